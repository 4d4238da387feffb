// What the files of the BMP decoder share.  A bitmap file is a 14-byte file
// header ("BM", the file size, the offset of the pixel data), an info
// header whose length tells its kind (12: OS/2 1.x; 16 and 64: OS/2 2.x;
// 40, 52, 56: Windows, with bit fields inside from 52; 108: V4; 124: V5),
// bit-field masks after a 40-byte header, the palette (3 bytes an entry
// after an OS/2 1.x header, else 4), then rows of pixels, bottom-up unless
// the height is negative, each padded to 4 bytes; or RLE data.
// header.cpp reads the headers, rows.cpp the uncompressed pixels, rle.cpp
// the run-length data, decode.cpp puts them together.  No state beyond the
// call.
#ifndef PAGINO_BMP_READER_H
#define PAGINO_BMP_READER_H

#include "base/picture.h"

#include <cstdint>

namespace pagino {

namespace bmp {

// The messages of failures that are not damage, each one object's text by
// its kind, so that the stage's _fault call tells a failure by where its
// message lies.
struct other_texts {
    char not_bmp[20] = "bmp: not a BMP file";
    char too_large[21] = "bmp: image too large";
    char out_of_memory[19] = "bmp: out of memory";
};
inline constexpr other_texts kOtherTexts{};
constexpr const char *kMsgNotBmp = kOtherTexts.not_bmp;
constexpr const char *kMsgTooLarge = kOtherTexts.too_large;
constexpr const char *kMsgOutOfMemory = kOtherTexts.out_of_memory;
struct refused_texts {
    char bit_count[29] = "bmp: bit count not supported";
    char n64_bit[34] = "bmp: 64-bit samples not supported";
    char jpeg[38] = "bmp: embedded JPEG data not supported";
    char png[37] = "bmp: embedded PNG data not supported";
    char huffman[44] = "bmp: OS/2 Huffman compression not supported";
    char rle24[42] = "bmp: OS/2 RLE24 compression not supported";
    char cmyk[32] = "bmp: CMYK bitmaps not supported";
};
inline constexpr refused_texts kRefusedTexts{};
constexpr const char *kMsgBitCount = kRefusedTexts.bit_count;
constexpr const char *kMsg64Bit = kRefusedTexts.n64_bit;
constexpr const char *kMsgJpeg = kRefusedTexts.jpeg;
constexpr const char *kMsgPng = kRefusedTexts.png;
constexpr const char *kMsgHuffman = kRefusedTexts.huffman;
constexpr const char *kMsgRle24 = kRefusedTexts.rle24;
constexpr const char *kMsgCmyk = kRefusedTexts.cmyk;

constexpr const char *kMsgHeaderSize = "bmp: unknown info header size";
constexpr const char *kMsgTruncatedHeader = "bmp: truncated header";
constexpr const char *kMsgBadSize = "bmp: bad width or height";
constexpr const char *kMsgCompression = "bmp: unknown compression";
constexpr const char *kMsgCompressionBits = "bmp: compression does not suit the bit count";
constexpr const char *kMsgBitFields = "bmp: bad bit fields";
constexpr const char *kMsgNoPalette = "bmp: palette missing or truncated";
constexpr const char *kMsgPixelOffset = "bmp: pixel data offset past the end";
constexpr const char *kMsgTruncated = "bmp: pixel data truncated";

// The compression codes of the info header.
enum : std::uint32_t {
    kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6,
};

struct header {
    std::int32_t width = 0, height = 0;  // height positive
    bool top_down = false;
    int bits = 0;
    std::uint32_t compression = kRgb;
    // Red, green, blue and alpha masks of 16- and 32-bit pixels (an alpha
    // mask of 0: none).
    std::uint32_t masks[4] = {};
    // The palette as in the file: entries of entry_size bytes, blue, green,
    // red (and a reserved byte).
    const std::uint8_t *palette = nullptr;
    std::uint32_t entries = 0;
    int entry_size = 4;
    std::uint64_t pixels = 0;  // offset of the pixel data
    double x_dpi = 0, y_dpi = 0;
    std::uint64_t icc_at = 0, icc_len = 0;  // an embedded profile; length 0: none
};

// The headers of the file: null and *h filled, or a message.  Checks the
// size against the pixel limit and that the palette lies in the file.
const char *read_header(const std::uint8_t *data, std::uint64_t size, header *h);

// The length of one stored row of uncompressed pixels, padded to 4 bytes.
std::uint64_t row_stride(const header &h);

// The uncompressed pixels of h into a new picture (palette form for up to
// 8 bits, else RGB or RGBA at 8 bits): null, or a message.
const char *read_rows(const header &h, const std::uint8_t *data, std::uint64_t size, decoded_picture *out);

// The RLE8 or RLE4 pixels of h into a new picture in palette form (RGBA
// when no index is left for the skipped pixels): null, or a message.
const char *read_rle(const header &h, const std::uint8_t *data, std::uint64_t size, decoded_picture *out);

// The palette of h as RGB triples in *out (the entries count): false when
// memory runs out.
bool copy_palette(const header &h, decoded_picture *out);

}  // namespace bmp

}  // namespace pagino

#endif
