// What the files of the GIF decoder share.  A GIF file is a 6-byte
// signature, the logical screen descriptor (width, height, flags with the
// global colour table's size, background index, aspect ratio) and the
// global colour table, then blocks: extensions (0x21, a label, data
// sub-blocks), images (0x2C, a descriptor of the frame's place, size and
// flags, its local colour table, the LZW minimum code size and the LZW data
// in sub-blocks) and the trailer (0x3B).  Each sub-block is a length byte
// and as many bytes; a length of 0 ends the sequence.  blocks.cpp walks
// this structure, lzw.cpp decodes image data, compose.cpp draws the frames.
#ifndef PAGINO_GIF_READER_H
#define PAGINO_GIF_READER_H

#include <cstdint>

namespace pagino {

namespace gifdec {

// The messages of failures that are not damage, each one object's text by
// its kind, so that the stage's _fault call tells a failure by where its
// message lies.
struct other_texts {
    char not_gif[20] = "gif: not a GIF file";
    char too_large[21] = "gif: image too large";
    char out_of_memory[19] = "gif: out of memory";
};
inline constexpr other_texts kOtherTexts{};
constexpr const char *kMsgNotGif = kOtherTexts.not_gif;
constexpr const char *kMsgTooLarge = kOtherTexts.too_large;
constexpr const char *kMsgOutOfMemory = kOtherTexts.out_of_memory;

constexpr const char *kMsgTruncatedHeader = "gif: truncated header";
constexpr const char *kMsgBadSize = "gif: bad screen or frame size";
constexpr const char *kMsgNoImage = "gif: no image in the file";
constexpr const char *kMsgNoPalette = "gif: frame without a colour table";
constexpr const char *kMsgCodeSize = "gif: LZW minimum code size not within 1 to 8";

inline std::uint32_t le16(const std::uint8_t *p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }

// The logical screen: its size and the global colour table.
struct screen {
    std::int32_t width = 0, height = 0;
    const std::uint8_t *global = nullptr;
    std::uint32_t global_entries = 0;
    std::uint64_t blocks = 0;  // where the first block begins
};
const char *read_screen(const std::uint8_t *d, std::uint64_t n, screen *s);

// Steps over a sequence of sub-blocks from p up to and past its
// terminator; false if the file ends first (p then at the end).
bool skip_sub_blocks(const std::uint8_t *d, std::uint64_t n, std::uint64_t *p);

// An image descriptor and what follows it, up to its LZW data.
struct image_header {
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    bool interlaced = false;
    const std::uint8_t *table = nullptr;  // the local colour table, or null
    std::uint32_t entries = 0;
    int min_code_size = 0;
    std::uint64_t data = 0;  // the first sub-block of LZW data
};
// The image whose 0x2C introducer stands at p: null, or a message.
const char *read_image_header(const std::uint8_t *d, std::uint64_t n, std::uint64_t p, image_header *h);

// Decodes the LZW data of h (sub-blocks from h.data) into out, up to
// `count` indices, the frame's pixels in stored order; *produced is how
// many came: fewer when the data ends, holds an end code or a code that no
// table entry has.  *end is set past the data's terminator, or to n.  Null,
// or the message for running out of memory.
const char *lzw_decode(const std::uint8_t *d, std::uint64_t n, const image_header &h, std::uint8_t *out,
                       std::uint64_t count, std::uint64_t *produced, std::uint64_t *end);

}  // namespace gifdec

}  // namespace pagino

#endif
