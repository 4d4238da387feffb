// The routines that the WebAssembly build writes with 128-bit vectors, held
// against plain loops where a plain answer exists (the Adler-32 against its
// definition, the Up filter against a byte at a time, in place and apart),
// and the deflate matcher's streams printed as digests: the same program
// built natively must print the same lines, which the package's tests
// check (js/test/kernels.test.mjs), since a match found shorter than it is
// still inflates to the input.  Every stream is inflated back as well.
//   wasm_kernels      exit status 0, or 1 with the failures on standard error
#include "base/adler32.h"
#include "flate/deflate.h"
#include "pagino.h"
#include "png/decoder.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

using namespace pagino;

namespace {

using bytes = std::vector<std::uint8_t>;
int failures = 0;

void fail(const char *what, std::size_t a, std::size_t b) {
    if (++failures <= 20) std::fprintf(stderr, "FAIL %s (%zu, %zu)\n", what, a, b);
}

bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b(n);
    for (auto &x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

void check_adler32() {
    const bytes noise = random_bytes(3 * 5552 + 100, 1);
    const bytes ones(3 * 5552 + 100, 0xFF);  // the largest sums
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 100; ++n) lengths.push_back(n);
    for (std::size_t n : {5551u, 5552u, 5553u, 5568u, 11104u, 11120u, 3u * 5552 + 99}) lengths.push_back(n);
    for (const bytes *b : {&noise, &ones})
        for (std::size_t n : lengths)
            for (std::size_t off : {0u, 1u, 15u}) {
                if (off + n > b->size()) continue;
                adler32_sum sum;
                sum.update(b->data() + off, n);
                if (sum.value() != adler32_bytewise(1, b->data() + off, n)) fail("adler32 length, offset", n, off);
            }
    // Pieces of every length up to 40 in turn, so that each piece's vector
    // part starts where the last left off.
    adler32_sum sum;
    std::size_t at = 0;
    for (std::size_t k = 1; at + k <= noise.size(); k = k % 40 + 1) {
        sum.update(noise.data() + at, k);
        at += k;
    }
    if (sum.value() != adler32_bytewise(1, noise.data(), at)) fail("adler32 in pieces", at, 0);
}

// Up in place (dst == src), one byte below src, and apart, for every pixel
// width and lengths around the vector's 16 bytes.
void check_up_filter() {
    const bytes above = random_bytes(200, 2), filtered = random_bytes(200, 3);
    for (int bpp : {1, 2, 3, 4, 6, 8})
        for (std::size_t n = 0; n <= 70; n += 1) {
            if (n % static_cast<std::size_t>(bpp)) continue;
            bytes want(n);
            for (std::size_t i = 0; i < n; ++i) want[i] = static_cast<std::uint8_t>(filtered[i] + above[i]);
            for (std::size_t below : {0u, 1u, 2u}) {
                bytes line(n + 2);
                std::memcpy(line.data() + 2, filtered.data(), n);
                std::uint8_t *dst = line.data() + 2 - below;
                pngdec::unfilter_for(bpp)(2, line.data() + 2, dst, above.data(), n);
                if (std::memcmp(dst, want.data(), n) != 0) fail("up filter bytes, dst below src by", n, below);
            }
            bytes apart(n);
            pngdec::unfilter_for(bpp)(2, filtered.data(), apart.data(), above.data(), n);
            if (apart != want) fail("up filter apart, bytes", n, 0);
        }
}

// Rows that repeat the one above but for a byte changed at each place in
// turn, and runs that end at every place within 16 bytes of their start:
// matches of every length the vector step can end in.
bytes matcher_input(std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out;
    bytes row = random_bytes(301, seed);
    for (std::size_t y = 0; y < 40; ++y) {
        row[(y * 37) % row.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        out.insert(out.end(), row.begin(), row.end());
        const std::size_t run = 3 + y % 40;
        const std::uint8_t v = static_cast<std::uint8_t>(rng());
        out.insert(out.end(), run, v);
        out.push_back(static_cast<std::uint8_t>(v + 1));
    }
    return out;
}

void print_deflate_digests() {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        const bytes in = matcher_input(seed);
        for (std::uint64_t row : {std::uint64_t{0}, std::uint64_t{301}}) {
            bytes z(zdeflate_bound(in.size()));
            const std::uint64_t n = zdeflate(in.data(), in.size(), row, z.data());
            adler32_sum d;
            d.update(z.data(), n);
            std::printf("deflate seed %u row %u: %llu bytes, sum %08x\n", seed, static_cast<unsigned>(row),
                        static_cast<unsigned long long>(n), d.value());
            bytes back(in.size());
            if (n < 6 || zo_inflate(z.data() + 2, n - 6, back.data(), back.size()) !=
                             static_cast<std::int64_t>(in.size()) ||
                back != in)
                fail("deflate round trip, seed", seed, row);
        }
    }
}

}  // namespace

int main() {
    check_adler32();
    check_up_filter();
    print_deflate_digests();
    return failures ? 1 : 0;
}
