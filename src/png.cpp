// PNG codec: decoder to RGBA8 and encoder from RGBA8.
#include "pagino.h"

#include "internal.h"

// ---- Decoder ---------------------------------------------------------------
// (the decoder's section: chunk walk, zlib wrapper and checksum, unfiltering,
// expansion to RGBA8)

std::uint8_t *png_decode_mem(const std::uint8_t *data, std::uint64_t size,
                             std::int32_t *width, std::int32_t *height,
                             const char **message) {
    (void)data;
    (void)size;
    *width = 0;
    *height = 0;
    *message = "png: decoder not built yet";
    return nullptr;
}

PAGINO_API std::uint8_t *zo_png_decode(const char *path, std::int32_t *width,
                                       std::int32_t *height, const char **message) {
    (void)path;
    *width = 0;
    *height = 0;
    *message = "png: decoder not built yet";
    return nullptr;
}


// ============================================================================

// ---- Encoder ---------------------------------------------------------------
// 8-bit RGBA (colour type 6), no interlace, filter type 0 (None) on every
// row, and the image data as one stored zlib stream (RFC 1950/1951, the
// same bytes the PDF writer uses), in a single IDAT chunk whenever it fits
// one.  The file is built whole in memory and written with one write.

#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// CRC-32 of ISO 3309 / ITU-T V.42 (reflected polynomial 0xEDB88320), as
// every PNG chunk carries it over its type and data.  Built on first use,
// never released.
std::uint32_t s_crc_table[256];
bool s_crc_ready = false;

void build_crc_table() {
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        s_crc_table[n] = c;
    }
    s_crc_ready = true;
}

// Running CRC register (start 0xFFFFFFFF, final XOR by the caller).
std::uint32_t crc_update(std::uint32_t c, const std::uint8_t *p, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) c = s_crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c;
}

void put_be32(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Appends one chunk: length, type, data, CRC of type and data.  The file
// image grows by exactly the chunk.  Returns false (image unchanged) if it
// cannot grow.
bool png_chunk(std::uint8_t **file, std::uint64_t *length, const char type[4],
               const std::uint8_t *data, std::uint32_t size) {
    if (!s_crc_ready) build_crc_table();
    std::uint64_t grown_len = *length + 12 + size;
    if (grown_len < *length) return false;
    auto *grown = static_cast<std::uint8_t *>(std::realloc(*file, grown_len));
    if (!grown) return false;
    std::uint8_t *p = grown + *length;
    put_be32(p, size);
    std::memcpy(p + 4, type, 4);
    if (size) std::memcpy(p + 8, data, size);
    std::uint32_t crc = crc_update(0xFFFFFFFFu, p + 4, 4 + std::uint64_t{size});
    put_be32(p + 8 + size, crc ^ 0xFFFFFFFFu);
    *file = grown;
    *length = grown_len;
    return true;
}

}  // namespace

// Sizes: filtered data n = height * (1 + 4 * width); the stored zlib stream
// adds 6 bytes and 5 per block of at most 65535; the file adds the signature,
// IHDR and IEND (8 + 25 + 12) and 12 per IDAT chunk.
std::uint64_t png_file_size(std::int32_t width, std::int32_t height, std::uint64_t max_idat) {
    if (width <= 0 || height <= 0 || max_idat == 0 || max_idat > kPngMaxChunk) return 0;
    std::uint64_t n, blocks, zlen, chunks, total;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(height),
                               4 * static_cast<std::uint64_t>(width) + 1, &n))
        return 0;
    blocks = n / 65535 + (n % 65535 != 0);
    if (__builtin_mul_overflow(blocks, std::uint64_t{5}, &zlen) ||
        __builtin_add_overflow(zlen, n, &zlen) || __builtin_add_overflow(zlen, 6u, &zlen))
        return 0;
    chunks = zlen / max_idat + (zlen % max_idat != 0);
    if (__builtin_mul_overflow(chunks, std::uint64_t{12}, &total) ||
        __builtin_add_overflow(total, zlen, &total) || __builtin_add_overflow(total, 45u, &total))
        return 0;
    // Every buffer of the encoder is indexed with size_t.
    if (total > SIZE_MAX) return 0;
    return total;
}

std::uint8_t *png_encode_mem(std::int32_t width, std::int32_t height, const std::uint8_t *rgba,
                             std::uint64_t max_idat, std::uint64_t *out_len) {
    if (height <= 0 || !rgba || width <= 0) return nullptr;
    // Refused before anything is allocated: sizes that no 64-bit length
    // can hold, or a chunk limit beyond the PNG format's 2^31 - 1.
    const std::uint64_t total = png_file_size(width, height, max_idat);
    if (total == 0) return nullptr;
    if (!s_crc_ready) build_crc_table();

    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t row = 4 * w, stride = row + 1;
    std::uint64_t zlen = 0;
    malloc_ptr<std::uint8_t> zlib;
    {
        malloc_ptr<std::uint8_t> filtered(static_cast<std::uint8_t *>(std::malloc(h * stride)));
        if (!filtered) return nullptr;
        for (std::size_t y = 0; y < h; ++y) {
            std::uint8_t *dst = filtered.get() + y * stride;
            dst[0] = 0;  // filter type None
            std::memcpy(dst + 1, rgba + y * row, row);
        }
        zlib.reset(zo_deflate(filtered.get(), h * stride, &zlen));
        if (!zlib) return nullptr;
    }

    std::uint64_t len = sizeof kSignature;
    malloc_ptr<std::uint8_t> file(static_cast<std::uint8_t *>(std::malloc(len)));
    if (!file) return nullptr;
    std::memcpy(file.get(), kSignature, len);
    std::uint8_t ihdr[13];
    put_be32(ihdr, static_cast<std::uint32_t>(width));
    put_be32(ihdr + 4, static_cast<std::uint32_t>(height));
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 6;   // colour type: truecolour with alpha
    ihdr[10] = 0;  // compression method: deflate
    ihdr[11] = 0;  // filter method: adaptive, type per row
    ihdr[12] = 0;  // no interlace
    auto append = [&file, &len](const char *type, const std::uint8_t *data, std::uint64_t size) {
        std::uint8_t *p = file.release();
        bool ok = png_chunk(&p, &len, type, data, static_cast<std::uint32_t>(size));
        file.reset(p);
        return ok;
    };
    if (!append("IHDR", ihdr, sizeof ihdr)) return nullptr;
    // Consecutive IDAT chunks concatenate into one zlib stream, so a stream
    // beyond one chunk's length limit is simply cut at max_idat bytes.
    for (std::uint64_t at = 0; at < zlen; at += max_idat)
        if (!append("IDAT", zlib.get() + at, zlen - at < max_idat ? zlen - at : max_idat))
            return nullptr;
    zlib.reset();
    if (!append("IEND", nullptr, 0)) return nullptr;
    *out_len = len;
    return file.release();
}

PAGINO_API int zo_png_write(const char *path, std::int32_t width, std::int32_t height,
                            const std::uint8_t *rgba) {
    std::uint64_t len = 0;
    malloc_ptr<std::uint8_t> file(png_encode_mem(width, height, rgba, kPngMaxChunk, &len));
    if (!file) return 0;
    // Opened only now: a failure above leaves any existing file untouched.
    std::FILE *f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) return 0;
    std::size_t written = std::fwrite(file.get(), 1, len, f);
    std::fclose(f);
    return written == len ? 1 : 0;
}
