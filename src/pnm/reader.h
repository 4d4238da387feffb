// What the files of the PNM decoder share.  The netpbm formats are a short
// text header of decimal numbers (with '#' comments running to the end of
// a line wherever whitespace may stand) followed by the samples: as text in
// the plain forms P1 to P3, as bytes in the raw forms P4 to P6 and in PAM
// (P7), whose header is lines of keywords ending with ENDHDR.  header.cpp
// reads the headers, decode.cpp the samples.  No state beyond the call.
#ifndef PAGINO_PNM_READER_H
#define PAGINO_PNM_READER_H

#include <cstdint>

namespace pagino {

namespace pnm {

// The messages of failures that are not damage, each one object's text by
// its kind, so that the stage's _fault call tells a failure by where its
// message lies.
struct other_texts {
    char not_pnm[23] = "pnm: not a netpbm file";
    char too_large[21] = "pnm: image too large";
    char out_of_memory[19] = "pnm: out of memory";
};
inline constexpr other_texts kOtherTexts{};
constexpr const char *kMsgNotPnm = kOtherTexts.not_pnm;
constexpr const char *kMsgTooLarge = kOtherTexts.too_large;
constexpr const char *kMsgOutOfMemory = kOtherTexts.out_of_memory;
struct refused_texts {
    char pfm[48] = "pnm: PFM (floating-point samples) not supported";
    char tuple_type[34] = "pnm: PAM tuple type not supported";
};
inline constexpr refused_texts kRefusedTexts{};
constexpr const char *kMsgPfm = kRefusedTexts.pfm;
constexpr const char *kMsgTupleType = kRefusedTexts.tuple_type;

constexpr const char *kMsgBadHeader = "pnm: bad header";
constexpr const char *kMsgTruncatedHeader = "pnm: truncated header";
constexpr const char *kMsgBadSize = "pnm: bad width or height";
constexpr const char *kMsgBadMaxval = "pnm: maxval not within 1 to 65535";
constexpr const char *kMsgPamField = "pnm: PAM header without WIDTH, HEIGHT, DEPTH or MAXVAL";
constexpr const char *kMsgDepth = "pnm: PAM depth does not match its tuple type";
constexpr const char *kMsgTruncated = "pnm: image data truncated";
constexpr const char *kMsgBadSample = "pnm: bad plain sample";
constexpr const char *kMsgAboveMaxval = "pnm: sample above maxval";
constexpr const char *kMsgNoImage = "pnm: no such image in the file";

// An image's header as read.
struct header {
    int kind = 0;             // the digit after 'P': 1 to 7
    bool plain = false;       // samples as text (P1, P2, P3)
    bool bilevel = false;     // PBM: one bit a sample, 1 black, rows padded to a byte
    std::int32_t width = 0, height = 0;
    int colors = 0;           // 1 grey or 3 RGB
    bool alpha = false;       // a last sample of each pixel is opacity
    std::uint32_t maxval = 0;
    std::uint64_t raster = 0; // where the samples begin
};

// The header of the image at data[at, size): null and *h filled, or a
// message.  Checks the size against the pixel limit.
const char *read_header(const std::uint8_t *data, std::uint64_t size, std::uint64_t at, header *h);

// The length of a raw image's samples (zero for a plain one, whose length
// only reading them tells); the size fits the pixel limit, so no overflow.
std::uint64_t raw_length(const header &h);

}  // namespace pnm

}  // namespace pagino

#endif
