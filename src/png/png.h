// What the PNG stage offers the others beside the exported zo_png_decode and
// zo_png_write: decoding bytes in memory and encoding into memory, and for
// the PDF writer the file's information, the check of its image data and
// the decode to samples as stored.  Every failure is a status of the
// library's (base/status.h); png_message gives zo_png_decode's text for it.
#ifndef PAGINO_PNG_PNG_H
#define PAGINO_PNG_PNG_H

#include "base/file.h"
#include "base/follow.h"
#include "base/memory.h"
#include "base/status.h"

#include <cstdint>

namespace pagino {

// The eight bytes every PNG file starts with.
constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The PNG format's limit on one chunk's data length (2^31 - 1); zo_png_write
// splits the image data over IDAT chunks of at most this many bytes.
constexpr std::uint64_t kPngMaxChunk = 0x7FFFFFFF;

// Length of the file zo_png_write builds for a width x height image with
// IDAT chunks of at most max_idat (1 to kPngMaxChunk) bytes; 0 for
// non-positive sizes or a file no 64-bit length can hold.
std::uint64_t png_file_size(std::int32_t width, std::int32_t height, std::uint64_t max_idat);

// The whole PNG file of zo_png_write in new malloc'd storage, its length in
// *out_len; NULL for bad arguments, sizes png_file_size refuses, or out of
// memory.
std::uint8_t *png_encode_mem(std::int32_t width, std::int32_t height, const std::uint8_t *rgba,
                             std::uint64_t max_idat, std::uint64_t *out_len);

// The text zo_png_decode gives for a failure of the decoder: "png: " and
// the decoder's own words ("png: truncated chunk"); "" for PAGINO_OK and
// for a status the decoder never gives.
const char *png_message(pagino_status status);

// zo_png_decode on bytes already in memory (the file reading is the only
// difference), the failure as a status (PAGINO_OK on success); used by the
// fuzz target.
std::uint8_t *png_decode_mem(const std::uint8_t *data, std::uint64_t size,
                             std::int32_t *width, std::int32_t *height,
                             pagino_status *status);

// What a PNG file's header says, read without decoding the image.
struct png_header_info {
    std::int32_t bit_depth, color_type;
    bool interlaced;
    bool may_have_alpha;  // false: no pixel of the decoded image can have alpha below 255
};

// Reads the signature and IHDR of a PNG file in memory.  Returns 1, or 0
// when they are not there (the decoder then says what is wrong).
int png_probe_mem(const std::uint8_t *data, std::uint64_t size, png_header_info *info);

// The same on an open file, reading its chunk headers but none of its image
// data, so that may_have_alpha is exact about tRNS.
int png_probe_file(int fd, png_header_info *info);

// Reads a PNG file whole: PAGINO_OK, or the decoder's status for a file it
// cannot read (CANNOT_OPEN) or an empty one (NOT_PNG).
pagino_status png_read_file(const char *path, file_bytes *out);

// zo_png_decode on a file read by png_read_file, whose buffer it may reuse
// for its output (the file's bytes are then gone).
std::uint8_t *png_decode_file_bytes(file_bytes *file, std::int32_t *width, std::int32_t *height,
                                    pagino_status *status);

// ---- For the writer that passes a PNG's image data on or splits it ----

// What a PNG file holds besides its pixels, as png_read_file_info reads it.
struct png_file_info {
    std::int32_t width = 0, height = 0, bit_depth = 0, color_type = 0;
    bool interlaced = false;  // Adam7
    // PLTE as in the file, palette_entries RGB triples (1 to 256); also kept
    // for colour types 2 and 6, where it is only a suggestion.
    malloc_ptr<std::uint8_t> palette;
    std::uint32_t palette_entries = 0;
    // tRNS as in the file, whatever the colour type (the decoder uses it for
    // palette images and grey of depth 1 to 8 only).
    malloc_ptr<std::uint8_t> trns;
    std::uint32_t trns_len = 0;
    bool has_trns = false;
    // The first iCCP profile inflated, icc_len bytes; null when there is
    // none or it is malformed (see png_read_file_info).
    malloc_ptr<std::uint8_t> icc;
    std::uint64_t icc_len = 0;
    // From the first pHYs with unit metre and both values non-zero (pixels
    // per metre * 0.0254); both 0 otherwise.
    double x_dpi = 0, y_dpi = 0;
    // 1 to 8 from the first eXIf through exif_parse; 0 if none or invalid.
    int orientation = 0;
    // The concatenated IDAT data (the zlib stream), only when asked for;
    // idat_len is its length either way.
    malloc_ptr<std::uint8_t> idat;
    std::uint64_t idat_len = 0;
};

// The decoder's chunk walk and header checks without decoding: PAGINO_OK, or
// the status png_decode_mem gives for the same file when it fails before it
// looks at the image data (OUT_OF_MEMORY only if this call runs short
// itself).  iCCP: a name of 1 to 79 bytes, NUL, method 0, a zlib
// stream with a good header (FCHECK, no dictionary) and Adler-32, inflated
// to at most 64 MiB, of at least 128 bytes and as long as its header says;
// anything else drops the profile and is no error.  On failure *out is
// left empty.
pagino_status png_read_file_info(const std::uint8_t *data, std::uint64_t size, bool keep_idat, png_file_info *out);

// The image data of info (png_read_file_info with keep_idat) checked as
// png_decode_mem checks it - the zlib header, the inflating to exactly the
// expected length, the Adler-32 - through a window of its own of 256 KiB,
// never holding the whole inflated image.  Returns PAGINO_OK when
// png_decode_mem would succeed (bar running out of memory), else exactly
// its status.  info must be what png_read_file_info gave: its header is
// checked again and a bad one gives the decoder's status; image data not
// kept gives IMAGE_DATA_NOT_KEPT.  The decoder takes filter types above 4 as
// type 0; when unknown_filters is given it receives the number of scanlines
// that have one.
pagino_status png_check_image_data(const png_file_info &info, std::uint64_t *unknown_filters = nullptr);

// Up to `rows` first rows of the image of info (png_read_file_info with
// keep_idat; not interlaced), as png_decode_native lays them out, inflated
// from the start of its data: a look at the picture that costs a small
// part of a decode.  Returns the rows obtained, 0 if none or memory runs
// out; nothing is checked beyond what inflating them needs.
std::uint64_t png_peek_rows(const png_file_info &info, std::uint64_t rows, malloc_ptr<std::uint8_t> *out,
                            std::uint64_t *row_bytes);

// The image as stored: height rows of *row_bytes = ceil(width * channels *
// bit_depth / 8) bytes, no filter bytes, Adam7 passes put in place, 16-bit
// samples big-endian, samples below 8 bits packed from the most significant
// bit, palette indices as they are; the unused low bits that end a row are 0.
// A malloc'd buffer of height * row_bytes bytes, or null with *status the
// status png_decode_mem gives (on success PAGINO_OK).  *info is filled as
// png_read_file_info fills it (no idat) whenever the header passes, even if
// the image data then fails.  unknown_filters, when given, receives what
// png_check_image_data gives there (counted for images not interlaced only).
//
// A large picture not interlaced is unfiltered on one thread while another
// inflates it where follow is given or beside is true (the caller has the
// cores to itself: beside many decodes at once, the threads would only
// crowd them).  follow, when given, is handed the rows as they are
// reconstructed (a picture not interlaced, of whole bytes a row; for any
// other none) and told when the decode has ended, always; a large
// picture's rows come while it is still being inflated, and its helpers
// run meanwhile.
std::uint8_t *png_decode_native(const std::uint8_t *data, std::uint64_t size, png_file_info *info,
                                std::uint64_t *row_bytes, pagino_status *status,
                                std::uint64_t *unknown_filters = nullptr, rows_follower *follow = nullptr,
                                bool beside = false);

}  // namespace pagino

#endif
