// zo_inflate on arbitrary bytes, against zlib's raw inflate.
//
// Input: 3 bytes of output capacity (little-endian, the low 20 bits: up to 1
// MiB, which keeps the fuzzer fast), then the deflate stream.  Whenever zlib
// decodes the stream completely within the capacity, zo_inflate must give the
// same bytes; zo_inflate may accept more than zlib (incomplete Huffman codes,
// a block without an end-of-block code that it never reaches) but never
// anything else.  The result must never exceed the capacity.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pagino.h"

namespace {

volatile std::uint8_t g_sink;

// zlib's decode: the byte count, or -1 unless the stream ended within the
// capacity.
std::int64_t zlib_inflate(const std::uint8_t *src, std::size_t n, std::uint8_t *dst,
                          std::size_t capacity) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return -1;
    z.next_in = const_cast<Bytef *>(src);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = dst;
    z.avail_out = static_cast<uInt>(capacity);
    int rc = inflate(&z, Z_FINISH);
    std::int64_t out = rc == Z_STREAM_END ? static_cast<std::int64_t>(z.total_out) : -1;
    inflateEnd(&z);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3) return 0;
    std::size_t capacity =
        (data[0] | std::size_t{data[1]} << 8 | std::size_t{data[2]} << 16) & 0xFFFFF;
    std::size_t n = size - 3;
    // The stream and the output in allocations of exactly their size, so a
    // read or write past either end reaches the sanitizer's red zone.
    auto *src = static_cast<std::uint8_t *>(std::malloc(n ? n : 1));
    auto *dst = static_cast<std::uint8_t *>(std::malloc(capacity ? capacity : 1));
    auto *ref = static_cast<std::uint8_t *>(std::malloc(capacity ? capacity : 1));
    if (n) std::memcpy(src, data + 3, n);

    std::int64_t got = zo_inflate(src, n, dst, capacity);
    if (got < -1 || got > static_cast<std::int64_t>(capacity)) __builtin_trap();
    std::uint8_t sum = 0;
    for (std::int64_t i = 0; i < got; ++i) sum = static_cast<std::uint8_t>(sum + dst[i]);
    g_sink = sum;

    std::int64_t want = zlib_inflate(src, n, ref, capacity);
    if (want >= 0) {
        if (got != want) __builtin_trap();
        if (want > 0 && std::memcmp(dst, ref, static_cast<std::size_t>(want)) != 0) __builtin_trap();
    }
    std::free(src);
    std::free(dst);
    std::free(ref);
    return 0;
}
