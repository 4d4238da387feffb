// Both encoders on fuzzed sizes and pixels.  Input: width - 1 and height - 1
// (one byte each, so at most 256 x 256), a 32-bit little-endian IDAT limit
// for the PNG encoder (raised where it would give more than 256 chunks),
// then pixel bytes, repeated to fill the image.
//
// Checks beyond the sanitizers: the PNG file has the length png_file_size
// promises, well-formed chunks with correct CRCs, and IDAT data that parse
// as stored deflate blocks carrying exactly the filter-None rows; the JPEG
// file (written to a memfd) starts with SOI, ends with EOI right after the
// entropy-coded data, and that data holds no marker (every 0xFF is followed
// by 0x00).
#include "base/crc32.h"
#include "flate/flate.h"
#include "png/png.h"
#include "pagino.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace pagino;

namespace {

#define CHECK(c)                   \
    do {                           \
        if (!(c)) __builtin_trap(); \
    } while (0)

std::uint32_t be32(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t crc32_bitwise(const std::uint8_t *p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
}

void check_png(int w, int h, const std::uint8_t *px, std::uint64_t limit) {
    std::uint64_t len = 0;
    std::uint8_t *file = png_encode_mem(w, h, px, limit, &len);
    CHECK(file);
    CHECK(len == png_file_size(w, h, limit));
    const std::size_t row = static_cast<std::size_t>(w) * 4 + 1, n = row * static_cast<std::size_t>(h);
    auto *z = static_cast<std::uint8_t *>(std::malloc(len));
    std::size_t zlen = 0, p = 8, chunks = 0;
    bool iend = false;
    while (p < len) {
        CHECK(!iend && p + 12 <= len);
        std::uint32_t clen = be32(file + p);
        CHECK(p + 12 + clen <= len);
        CHECK(be32(file + p + 8 + clen) == crc32_bitwise(file + p + 4, 4 + std::size_t{clen}));
        const char *type = reinterpret_cast<const char *>(file + p + 4);
        if (chunks == 0) CHECK(std::memcmp(type, "IHDR", 4) == 0 && clen == 13);
        if (std::memcmp(type, "IDAT", 4) == 0) {
            CHECK(clen <= limit);
            std::memcpy(z + zlen, file + p + 8, clen);
            zlen += clen;
        }
        if (std::memcmp(type, "IEND", 4) == 0) iend = true;
        p += 12 + clen;
        ++chunks;
    }
    CHECK(iend && p == len);
    // Stored blocks: header byte, LEN, NLEN, data; the last one has BFINAL.
    CHECK(zlen >= 6 && z[0] == 0x78 && z[1] == 0x01);
    std::size_t q = 2, out = 0;
    for (;;) {
        CHECK(q + 5 <= zlen);
        unsigned final = z[q], blen = z[q + 1] | (z[q + 2] << 8), nlen = z[q + 3] | (z[q + 4] << 8);
        CHECK((final == 0 || final == 1) && (blen ^ nlen) == 0xFFFF);
        q += 5;
        CHECK(q + blen <= zlen);
        for (unsigned i = 0; i < blen; ++i, ++out) {
            std::size_t y = out / row, x = out % row;
            CHECK(z[q + i] == (x == 0 ? 0 : px[y * (row - 1) + x - 1]));
        }
        q += blen;
        if (final) break;
    }
    CHECK(out == n && q + 4 == zlen);
    std::free(z);
    std::free(file);
}

void check_jpeg(int w, int h, const std::uint8_t *px) {
    int fd = memfd_create("jpeg", 0);
    if (fd < 0) return;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    CHECK(zo_jpeg_write(path, w, h, px) == 1);
    off_t size = lseek(fd, 0, SEEK_END);
    CHECK(size >= 625);
    auto *f = static_cast<std::uint8_t *>(std::malloc(static_cast<std::size_t>(size)));
    CHECK(pread(fd, f, static_cast<std::size_t>(size), 0) == size);
    close(fd);
    CHECK(f[0] == 0xFF && f[1] == 0xD8 && f[size - 2] == 0xFF && f[size - 1] == 0xD9);
    CHECK(f[163] == (h >> 8) && f[164] == (h & 0xFF) && f[165] == (w >> 8) && f[166] == (w & 0xFF));
    for (off_t i = 623; i < size - 2; ++i)
        if (f[i] == 0xFF) CHECK(f[++i] == 0x00);
    std::free(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 6) return 0;
    const int w = data[0] + 1, h = data[1] + 1;
    std::uint64_t limit = data[2] | (std::uint32_t{data[3]} << 8) | (std::uint32_t{data[4]} << 16) |
                          (std::uint32_t{data[5]} << 24);
    limit = limit % kPngMaxChunk + 1;
    const std::uint8_t *src = data + 6;
    const std::size_t nsrc = size - 6, npx = static_cast<std::size_t>(w) * h * 4;
    // At most 256 IDAT chunks: each one reallocates the file image, and
    // thousands of them only make the run slow.
    const std::uint64_t zlen = zstored_size(npx + static_cast<std::size_t>(h));
    if (zlen / limit > 255) limit = zlen / 255;
    auto *px = static_cast<std::uint8_t *>(std::malloc(npx));
    for (std::size_t i = 0; i < npx; ++i) px[i] = nsrc ? src[i % nsrc] : static_cast<std::uint8_t>(i);
    check_png(w, h, px, limit);
    check_jpeg(w, h, px);
    std::free(px);
    return 0;
}
