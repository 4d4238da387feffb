// What the PNG stage offers the others beside the exported zo_png_decode and
// zo_png_write: decoding bytes in memory and encoding into memory.
#ifndef PAGINO_PNG_PNG_H
#define PAGINO_PNG_PNG_H

#include <cstdint>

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

// zo_png_decode on bytes already in memory (the file reading is the only
// difference); used by the fuzz target.
std::uint8_t *png_decode_mem(const std::uint8_t *data, std::uint64_t size,
                             std::int32_t *width, std::int32_t *height,
                             const char **message);

// What a PNG file's header says, read without decoding the image.
struct png_header_info {
    std::int32_t bit_depth, color_type;
    bool interlaced;
    bool may_have_alpha;  // false: no pixel of the decoded image can have alpha below 255
};

// Reads the signature and IHDR of a PNG file in memory.  Returns 1, or 0
// when they are not there (the decoder then says what is wrong).
int png_probe_mem(const std::uint8_t *data, std::uint64_t size, png_header_info *info);

#endif
