// The PNG encoder: RGBA8 pixels to an 8-bit RGBA PNG whose image data is
// one stored zlib stream (RFC 1950/1951), built whole in memory
// (png_encode_mem) or written to a file (zo_png_write), and the exact
// length of that file (png_file_size).  No state of its own.
#include "pagino.h"

#include "base/adler32.h"
#include "base/crc32.h"
#include "base/memory.h"
#include "png/png.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pagino {

// 8-bit RGBA (colour type 6), no interlace, filter type 0 (None) on every
// row, and the image data as one stored zlib stream (RFC 1950/1951, the
// same bytes the PDF writer uses), in a single IDAT chunk whenever it fits
// one.  The file is built whole in memory, in one buffer of its exact
// length filled in one pass (pixels copied into place, block headers,
// checksums and CRCs computed as the bytes go by), and written with one
// write.

namespace {

void put_be32(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Frames one chunk at p, inside a file image already sized for it: length,
// type, data, CRC of type and data.  Returns the position after the chunk.
std::uint8_t *png_chunk(std::uint8_t *p, const char type[4], const std::uint8_t *data,
                        std::uint32_t size) {
    put_be32(p, size);
    std::memcpy(p + 4, type, 4);
    if (size) std::memcpy(p + 8, data, size);
    std::uint32_t crc = crc32_update(0xFFFFFFFFu, p + 4, 4 + std::uint64_t{size});
    put_be32(p + 8 + size, crc ^ 0xFFFFFFFFu);
    return p + 12 + size;
}

// Writes the zlib stream straight into the file image as the data of
// consecutive IDAT chunks of at most max_idat bytes, framing each chunk and
// taking its CRC over every piece just after copying it, while it is still
// in cache.
struct idat_writer {
    std::uint8_t *p;             // next byte of the file image
    std::uint64_t stream_left;   // zlib stream bytes not yet written
    std::uint64_t max_idat;
    std::uint64_t chunk_left = 0;  // data bytes still to come in the open chunk
    bool open = false;
    std::uint32_t crc = 0;

    void close_chunk() {
        put_be32(p, crc ^ 0xFFFFFFFFu);
        p += 4;
        open = false;
    }
    void open_chunk() {
        std::uint64_t len = stream_left < max_idat ? stream_left : max_idat;
        put_be32(p, static_cast<std::uint32_t>(len));
        std::memcpy(p + 4, "IDAT", 4);
        crc = crc32_update(0xFFFFFFFFu, p + 4, 4);
        p += 8;
        chunk_left = len;
        open = true;
    }
    void put(const std::uint8_t *src, std::uint64_t n) {
        while (n > 0) {
            if (chunk_left == 0) {
                if (open) close_chunk();
                open_chunk();
            }
            std::uint64_t k = n < chunk_left ? n : chunk_left;
            std::memcpy(p, src, held_size(k));
            crc = crc32_update(crc, p, k);
            p += k;
            src += k;
            n -= k;
            chunk_left -= k;
            stream_left -= k;
        }
    }
    // After the last byte of the stream.
    void finish() {
        if (open) close_chunk();
    }
};

// The filtered image data (every row: filter byte 0, then its pixels) as
// stored deflate blocks of at most 65535 bytes, the same bytes zo_deflate
// gives for it; the Adler-32 of the data is taken piece by piece as it goes.
struct stored_writer {
    idat_writer *out;
    std::uint64_t data_left;       // filtered bytes not yet written
    std::uint64_t block_left = 0;  // bytes still to come in the open block
    adler32_sum sum;

    void put(const std::uint8_t *src, std::uint64_t n) {
        while (n > 0) {
            if (block_left == 0) {
                // 65535: the largest LEN of a stored block (RFC 1951, 3.2.4).
                std::uint64_t len = data_left < 65535 ? data_left : 65535;
                auto len16 = static_cast<std::uint16_t>(len);
                auto nlen16 = static_cast<std::uint16_t>(~len16);
                const std::uint8_t head[5] = {
                    static_cast<std::uint8_t>(data_left == len ? 1 : 0),  // BFINAL, BTYPE 00
                    static_cast<std::uint8_t>(len16), static_cast<std::uint8_t>(len16 >> 8),
                    static_cast<std::uint8_t>(nlen16), static_cast<std::uint8_t>(nlen16 >> 8)};
                out->put(head, sizeof head);
                block_left = len;
            }
            std::uint64_t k = n < block_left ? n : block_left;
            sum.update(src, k);
            out->put(src, k);
            src += k;
            n -= k;
            block_left -= k;
            data_left -= k;
        }
    }
};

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

    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t row = 4 * w;
    const std::uint64_t n = std::uint64_t{h} * (row + 1);
    // One buffer of the file's exact length, filled front to back in one pass.
    malloc_ptr<std::uint8_t> file(static_cast<std::uint8_t *>(big_alloc(alloc_size(total))));
    if (!file) return nullptr;
    std::uint8_t *p = file.get();
    std::memcpy(p, kPngSignature, sizeof kPngSignature);
    p += sizeof kPngSignature;
    std::uint8_t ihdr[13];
    put_be32(ihdr, static_cast<std::uint32_t>(width));
    put_be32(ihdr + 4, static_cast<std::uint32_t>(height));
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 6;   // colour type: truecolour with alpha
    ihdr[10] = 0;  // compression method: deflate
    ihdr[11] = 0;  // filter method: adaptive, type per row
    ihdr[12] = 0;  // no interlace
    p = png_chunk(p, "IHDR", ihdr, sizeof ihdr);

    // Consecutive IDAT chunks concatenate into one zlib stream, so a stream
    // beyond one chunk's length limit is simply cut at max_idat bytes.
    const std::uint64_t blocks = n / 65535 + (n % 65535 != 0);
    idat_writer idat{p, n + 5 * blocks + 6, max_idat};
    static constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB window, no dictionary
    idat.put(kZlibHeader, 2);
    stored_writer stored{&idat, n, 0, {}};
    static constexpr std::uint8_t kFilterNone = 0;
    for (std::size_t y = 0; y < h; ++y) {
        stored.put(&kFilterNone, 1);
        stored.put(rgba + y * row, row);
    }
    std::uint8_t trailer[4];
    put_be32(trailer, stored.sum.value());
    idat.put(trailer, 4);
    idat.finish();
    p = png_chunk(idat.p, "IEND", nullptr, 0);
    // png_file_size counted every byte written above.
    if (static_cast<std::uint64_t>(p - file.get()) != total) return nullptr;
    *out_len = total;
    return file.release();
}

}  // namespace pagino

using namespace pagino;

PAGINO_API int zo_png_write(const char *path, std::int32_t width, std::int32_t height,
                            const std::uint8_t *rgba) {
    std::uint64_t len = 0;
    malloc_ptr<std::uint8_t> file(png_encode_mem(width, height, rgba, kPngMaxChunk, &len));
    if (!file) return 0;
    // Opened only now: a failure above leaves any existing file untouched.
    std::FILE *f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) return 0;
    std::size_t written = std::fwrite(file.get(), 1, held_size(len), f);
    // A small file sits in the stream's buffer until it is closed: a failed
    // close is a failed write.
    int closed = std::fclose(f);
    return written == len && closed == 0 ? 1 : 0;
}
