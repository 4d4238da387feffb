// What the files of the PNG decoder share, and nothing the other stages see
// (that is png/png.h).  The decoder turns a PNG file (ISO/IEC 15948) into
// RGBA8 in two stages.
// The first (chunks.cpp) walks the chunks of a file read whole and keeps
// IHDR, PLTE, tRNS and the concatenated IDAT data in a png_parsed record
// (with where the iCCP, pHYs and eXIf data lie, for info.cpp), then
// checks the header against what the decoder supports: colour types 0, 2,
// 3, 4 and 6 at the bit depths PNG allows for each, not interlaced or
// interlaced with Adam7.  The second (unfilter.cpp) checks the zlib
// wrapper (RFC 1950), inflates exactly the expected number of bytes, then
// undoes the scanline filters and expands the pixels to RGBA8
// (expand.cpp) row by row in one pass that also takes the Adler-32, which
// is checked before anything is returned; the rows of an interlaced image
// are expanded pass by pass and their pixels put in place.  16-bit samples keep their high
// byte; tRNS applies to palette images and to grey images of depth 1 to 8
// only.  CRCs are not verified and unknown chunks are skipped, critical or
// not.  decode.cpp runs both stages and keeps the message text.
//
// State: the per-thread message buffer, and through zo_inflate the inflate
// decoder's statics; one decode at a time.  The returned pixels come from
// malloc and are the caller's; every other buffer is released before return.
#ifndef PAGINO_PNG_DECODER_H
#define PAGINO_PNG_DECODER_H

#include "base/memory.h"
#include "base/picture_make.h"
#include "base/status.h"
#include "png/png.h"

#include <cstddef>
#include <cstdint>

namespace pagino {

namespace pngdec {

// Every way a decode can fail is a status of the library's (base/status.h):
// PAGINO_STATUS_NOT_PNG, the PNG_ ones, IMAGE_TOO_LARGE, OUT_OF_MEMORY and,
// for a file, CANNOT_OPEN.  zo_png_decode's texts for them are in decode.cpp.

// The limit that every format's decoder shares.
constexpr std::uint64_t kMaxPixels = kMaxPicturePixels;

struct png_parsed {
    std::int32_t width = 0, height = 0;
    std::int32_t bit_depth = 0, color_type = 0, interlace = 0;

    malloc_ptr<std::uint8_t> palette;
    std::uint32_t palette_len = 0;
    bool has_palette = false;

    malloc_ptr<std::uint8_t> trns;
    std::int32_t trns_len = 0;
    bool has_trns = false;

    malloc_ptr<std::uint8_t> idat;
    std::uint64_t idat_len = 0, idat_cap = 0;
    bool has_idat = false;

    // Where the data of the first iCCP, pHYs and eXIf chunk lie in the file
    // (offset, length), for png_read_file_info; the decoder itself never reads them.
    struct span {
        std::uint64_t at = 0;
        std::uint32_t len = 0;
        bool found = false;
    };
    span iccp, phys, exif;

    std::int32_t channels = 0, sample_bytes = 0, bits_per_pixel = 0, pixel_bytes = 0;
    std::uint64_t row_bytes = 0, stride = 0, raw_size = 0;
};

inline std::uint32_t be32_at(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
           (std::uint32_t{p[2]} << 8) | p[3];
}
// Adam7: the seven passes of an interlaced image, each the pixels at x0 +
// i * dx, y0 + j * dy, stored one after the other as images of their own,
// each row with its filter byte.  A pass that holds no pixel (an image
// narrower than x0 + 1 or lower than y0 + 1) has no rows at all.
struct adam7_pass {
    std::uint32_t x0, y0, dx, dy;
};
constexpr adam7_pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// The number of columns (of width) or rows (of height) that a pass with
// start s and step d takes.
inline std::uint64_t adam7_count(std::int32_t size, std::uint32_t s, std::uint32_t d) {
    const auto n = static_cast<std::uint64_t>(size);
    return n > s ? (n - s + d - 1) / d : 0;
}

inline std::uint32_t be16_at(const std::uint8_t *p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

// ---- chunks.cpp ----

// Collects the chunks of a file whose signature has been checked.  Returns
// PAGINO_OK, or the status of the first offending chunk.  A chunk's CRC and the
// data of chunks that are not kept are never touched, but the whole chunk,
// CRC included, must lie inside the file.  Without keep_idat the IDAT data
// is only measured (idat_len, has_idat), never copied.
pagino_status walk_chunks(const std::uint8_t *d, std::uint64_t n, png_parsed *p, bool keep_idat = true);

// The signature test and the chunk walk, the decoder's first steps.
pagino_status read_chunks(const std::uint8_t *d, std::uint64_t n, png_parsed *p, bool keep_idat);

// Checks the header values after the walk, in a fixed order, and derives the
// scanline geometry (for an interlaced image, raw_size covers every pass;
// row_bytes and stride are those of a full-width row).  Returns PAGINO_OK, or
// the status of the first failed test.
pagino_status validate_header(png_parsed *p);

// ---- expand.cpp ----

// What the expansion of every row needs, worked out once per image.  Grey
// images of depth 1 to 8 and palette images go through a table of the
// RGBA8 pixel for every sample value.
struct expander {
    int color_type = 0, depth = 0;
    std::size_t sb = 1;  // sample bytes
    std::uint32_t lut[256] = {};
};

void make_expander(const png_parsed *p, expander *e);

// One reconstructed row of width pixels to RGBA8 at o.  16-bit samples are
// big-endian: only their first, high byte is used.
void expand_row(const expander &e, const std::uint8_t *row, std::uint8_t *o, std::size_t width);

// ---- info.cpp ----

// What png_read_file_info hands on, from a record whose header passed: the
// header values, PLTE and tRNS (moved out of p), the ancillary chunks read
// from the file d the walk ran over, and the IDAT data (moved) with
// keep_idat.  *out is cleared first.
void fill_info(png_parsed *p, const std::uint8_t *d, bool keep_idat, png_file_info *out);

// ---- unfilter.cpp ----

// The scanline filters undone for one row of n bytes, with the left
// neighbour pixel_bytes away (1 to 8): see unfilter_row in unfilter.cpp for
// how dst, src and prev may share a buffer.  Types above 4 leave the bytes.
using unfilter_fn = void (*)(std::uint8_t type, const std::uint8_t *src, std::uint8_t *dst,
                             const std::uint8_t *prev, std::size_t n);
unfilter_fn unfilter_for(int pixel_bytes);

// The routines that rebuild 8-bit RGB and RGBA rows in this process:
// 0 the portable ones, 1 SSE2, 2 SSE2 with SSSE3's shuffle for RGB.
int rgb8_row_kernels();

// RFC 1950: deflate, a window of at most 32 KiB; the second byte is not
// examined.  Followed by kZlibOverhead - 2 bytes of Adler-32.
constexpr std::uint64_t kZlibOverhead = 6;
inline bool zlib_header_ok(std::uint8_t cmf) { return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7; }

// The second stage on a validated record: returns the RGBA8 pixels, or null
// with the status in *failure.
std::uint8_t *reconstruct(png_parsed *p, pagino_status *failure);

}  // namespace pngdec

}  // namespace pagino

#endif
