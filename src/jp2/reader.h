// What the files of the JPEG 2000 reader share.  A JP2 file is a sequence
// of boxes, each a 4-byte length (1: an 8-byte length follows the type; 0:
// to the end of the file), a 4-byte type and its contents; boxes.cpp walks
// them.  The codestream starts with the SOC marker and the SIZ segment that
// gives the grid, the components and their depths; codestream.cpp reads it.
#ifndef PAGINO_JP2_READER_H
#define PAGINO_JP2_READER_H

#include "jp2/jp2.h"

#include <cstdint>

namespace pagino {

namespace jp2 {

// The messages of failures that are not damage, each one object's text by
// its kind, so that the stage's _fault call tells a failure by where its
// message lies.
struct other_texts {
    char not_jp2[26] = "jp2: not a JPEG 2000 file";
};
inline constexpr other_texts kOtherTexts{};
constexpr const char *kMsgNotJp2 = kOtherTexts.not_jp2;
struct refused_texts {
    char brand[37] = "jp2: file type without the jp2 brand";
    char channels[42] = "jp2: colour channels other than 1, 3 or 4";
    char mixed_depths[36] = "jp2: components of different depths";
    char depth[25] = "jp2: depth above 16 bits";
    char signed_samples[20] = "jp2: signed samples";
    char colour_space[51] = "jp2: colour space not sRGB, greyscale, sYCC or ICC";
};
inline constexpr refused_texts kRefusedTexts{};
constexpr const char *kMsgBrand = kRefusedTexts.brand;
constexpr const char *kMsgChannels = kRefusedTexts.channels;
constexpr const char *kMsgMixedDepths = kRefusedTexts.mixed_depths;
constexpr const char *kMsgDepth = kRefusedTexts.depth;
constexpr const char *kMsgSigned = kRefusedTexts.signed_samples;
constexpr const char *kMsgColourSpace = kRefusedTexts.colour_space;

constexpr const char *kMsgBadBox = "jp2: box runs past the end of the file";
constexpr const char *kMsgNoHeader = "jp2: no header box (jp2h with ihdr)";
constexpr const char *kMsgNoCodestream = "jp2: no codestream";
constexpr const char *kMsgBadSiz = "jp2: bad SIZ segment";
constexpr const char *kMsgBadSize = "jp2: bad width or height";
constexpr const char *kMsgMismatch = "jp2: image header and codestream disagree";
constexpr const char *kMsgBadPalette = "jp2: bad palette (pclr)";
constexpr const char *kMsgBadCdef = "jp2: bad channel definition (cdef)";

inline std::uint32_t be16(const std::uint8_t *p) { return std::uint32_t{p[0]} << 8 | p[1]; }
inline std::uint32_t be32(const std::uint8_t *p) { return be16(p) << 16 | be16(p + 2); }

// The components of a codestream as SIZ gives them.
struct siz {
    std::uint32_t width = 0, height = 0;
    int components = 0;
    int bits = 0;  // of every component
    bool is_signed = false;
};
// The SIZ segment of the codestream at d[0, n): null, or a message.
const char *read_siz(const std::uint8_t *d, std::uint64_t n, siz *s);

}  // namespace jp2

}  // namespace pagino

#endif
