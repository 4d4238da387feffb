// What the BMP stage offers: Windows and OS/2 bitmaps decoded into a
// decoded_picture.
#ifndef PAGINO_BMP_BMP_H
#define PAGINO_BMP_BMP_H

#include "base/picture.h"

#include <cstdint>

namespace pagino {

// What a message of this stage says went wrong (see decode_fault).
decode_fault bmp_fault(const char *message);

// Whether the bytes begin as a bitmap file does ("BM" and room for the
// file header): the test that tells the format by content.
bool bmp_signature(const std::uint8_t *data, std::uint64_t size);

// The bitmap decoded.  Null on success, else a constant "bmp: ..." message
// and *out untouched.
//  - 1, 2, 4 and 8 bits: palette form at the file's depth.  RLE8 and RLE4
//    data too, where the pixels that a delta, an end of line or the end of
//    the bitmap skips are transparent, as browsers show them: they get a
//    palette index of their own with alpha 0 (RLE4 data moves to 8-bit
//    indices when all 16 are taken, RLE8 data to RGBA when all 256 are).
//  - 16, 24 and 32 bits: RGB at 8 bits, with alpha where the header gives
//    an alpha mask for bit fields (BI_BITFIELDS in a V3 header or later,
//    or BI_ALPHABITFIELDS); dropped again when every pixel is opaque.
//    32-bit BI_RGB data has no alpha: its fourth byte is unused, as
//    Windows and Pillow read it.  Channels other than 8 bits wide are
//    scaled as v * 255 / max rounded down, as Pillow scales them.
//  - Pixels per metre become dots per inch; a V5 header's embedded
//    profile becomes icc.
//  - Embedded JPEG or PNG data, OS/2 Huffman and RLE24 compression, CMYK
//    bitmaps and 64-bit samples are refused by name.
const char *bmp_decode(const std::uint8_t *data, std::uint64_t size, decoded_picture *out);

}  // namespace pagino

#endif
