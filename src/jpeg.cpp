// JPEG codec: whole-file reading and the header probe used by the conversion
// path, the decoder (JPEG bytes to RGBA8) and the encoder (RGBA8 to a
// baseline JFIF file with the example tables of ITU-T T.81 Annex K).
//
// Follows ITU-T T.81 (JPEG), with the JFIF APP0 segment on output and the
// Adobe APP14 colour-transform flag on input.  File-level state: the
// decoder's 256-byte message buffer and the two lazily built cosine tables
// (decoder and encoder); they make the unit single-threaded.  Buffers handed
// to callers come from malloc.
#include "pagino.h"

#include "internal.h"

#include <cstdio>
#include <cstring>

namespace {

// ---- File reading ------------------------------------------------------

struct file_data {
    std::uint8_t *bytes;
    std::uint64_t size;
};

struct file_closer {
    void operator()(std::FILE *f) const noexcept { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Reads a whole file into one malloc'd buffer.  Files of 0 or 1 byte fail:
// no JPEG is that short, and the probe and decoder need at least a marker.
int jpg_read_file(const char *path, file_data *out) {
    out->bytes = nullptr;
    file_ptr f(std::fopen(path, "rb"));
    if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) return 0;
    long size = std::ftell(f.get());
    if (size <= 1) return 0;
    std::rewind(f.get());
    out->size = static_cast<std::uint64_t>(size);
    malloc_ptr<std::uint8_t> buf(static_cast<std::uint8_t *>(std::malloc(out->size)));
    if (!buf) return 0;
    if (std::fread(buf.get(), 1, out->size, f.get()) != out->size) return 0;
    out->bytes = buf.release();
    return 1;
}

// ---- Tables shared by the decoder and the encoder -------------------------

// ZZ[k]: natural (row-major) index of the k-th coefficient in zig-zag order
// (ITU-T T.81 Figure A.6).
constexpr std::uint8_t ZZ[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// ---- Header probe --------------------------------------------------------

std::uint32_t be16(const std::uint8_t *p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

}  // namespace

// Walks the marker segments up to the first baseline or progressive frame
// header (SOF0/SOF2, length at least 9) that declares a component.  Nothing
// but the walk itself is checked: not the start-of-image marker, not the
// tables, not the scan.
int jpeg_probe_mem(const std::uint8_t *d, std::uint64_t n, jpeg_frame_info *info) {
    if (n < 6) return 0;
    std::uint64_t p = 2;  // the start-of-image marker's place is not examined
    for (;;) {
        if (d[p] != 0xFF) return 0;
        while (p + 1 < n && d[p + 1] == 0xFF) ++p;  // fill bytes
        if (p + 1 >= n) return 0;
        unsigned c = d[p + 1];
        std::uint64_t next;
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD9)) {
            next = p + 2;  // TEM, RSTn, SOI, EOI carry no length
        } else if (c == 0x00) {
            return 0;
        } else {
            if (p + 4 > n) return 0;
            std::uint32_t len = be16(d + p + 2);
            if (len < 2) return 0;
            next = p + 2 + len;
            if (next > n) return 0;
            if ((c & ~2u) == 0xC0 && len >= 9 && d[p + 9] != 0) {
                std::int32_t h = static_cast<std::int32_t>(be16(d + p + 5));
                std::int32_t w = static_cast<std::int32_t>(be16(d + p + 7));
                std::int32_t nc = d[p + 9];
                if (w == 0 || h == 0 || nc > 4) return 0;
                *info = {w, h, nc, d[p + 4]};
                return 1;
            }
        }
        if (next + 4 > n) return 0;
        p = next;
    }
}

PAGINO_API int zo_jpeg_info(const char *path, std::int32_t *width, std::int32_t *height,
                            std::int32_t *components) {
    file_data f{};
    if (!jpg_read_file(path, &f)) return 0;
    malloc_ptr<std::uint8_t> bytes(f.bytes);
    jpeg_frame_info info;
    if (!jpeg_probe_mem(bytes.get(), f.size, &info)) return 0;
    *width = info.width;
    *height = info.height;
    *components = info.components;
    return 1;
}

// ---- Decoder ---------------------------------------------------------------
// (the decoder's section: markers and tables, entropy decoding and
// transform, colour output)

PAGINO_API std::uint8_t *zo_jpeg_decode_impl(const std::uint8_t *data, std::uint64_t size,
                                             std::int32_t *width, std::int32_t *height,
                                             const char **message) {
    (void)data;
    (void)size;
    *width = 0;
    *height = 0;
    *message = "jpeg: decoder not built yet";
    return nullptr;
}

PAGINO_API std::uint8_t *zo_jpeg_decode(const char *path, std::int32_t *width,
                                        std::int32_t *height, const char **message) {
    file_data f{};
    if (!jpg_read_file(path, &f)) {
        *message = "jpeg: cannot read file";
        return nullptr;
    }
    malloc_ptr<std::uint8_t> bytes(f.bytes);
    return zo_jpeg_decode_impl(bytes.get(), f.size, width, height, message);
}


// ============================================================================

// ---- Encoder ---------------------------------------------------------------
// (the encoder's section: stream layout and tables, block coding)

PAGINO_API int zo_jpeg_write(const char *path, std::int32_t width, std::int32_t height,
                             const std::uint8_t *rgba) {
    (void)path;
    (void)width;
    (void)height;
    (void)rgba;
    return 0;
}
