// What the GIF stage offers: the frames of a GIF file (87a or 89a), each
// composed on the logical screen as the animation shows it, as decoded
// pictures; and the number of frames, found without decoding any.
#ifndef PAGINO_GIF_GIF_H
#define PAGINO_GIF_GIF_H

#include "base/memory.h"
#include "base/picture.h"

#include <cstdint>

namespace pagino {

// What a message of this stage says went wrong (see decode_fault).
decode_fault gif_fault(const char *message);

// Whether the bytes begin as a GIF file does ("GIF87a" or "GIF89a"): the
// test that tells the format by content.
bool gif_signature(const std::uint8_t *data, std::uint64_t size);

// The number of frames (image descriptors) of the file: null and *count at
// least 1, or a message when the header is unreadable or no frame is there.
// Reads the block structure only.
const char *gif_frame_count(const std::uint8_t *data, std::uint64_t size, std::uint32_t *count);

// The frames of one file, composed one after another in a single pass: a
// frame is drawn over what the previous frames left, after the previous
// frame's disposal (none, leave in place, restore to background, restore to
// previous) is applied.  The canvas starts transparent and restoring to
// background makes the frame's area transparent again, as browsers show
// it (the background colour index is not drawn).  Parts of a frame outside
// the screen are cut off; a frame whose image data ends early keeps the
// pixels decoded so far.
//
// Each frame comes out at the screen's size: in palette form while every
// frame so far was drawn with the same colour table, transparency then
// being a palette entry with alpha 0 (an index no pixel uses, past the
// table if need be); else as RGB, or RGBA where a pixel is transparent.
// An ICC profile from an ICCRGBG1 application extension goes with every
// frame.  The bytes must outlive the reader, which copies none of them.
class gif_reader {
public:
    gif_reader(const std::uint8_t *data, std::uint64_t size) : d_(data), n_(size) {}
    gif_reader(const gif_reader &) = delete;
    gif_reader &operator=(const gif_reader &) = delete;

    // Reads the header and the logical screen: null, or a message.
    const char *open();
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }

    // The next frame into *out: null, or a message (kGifMsgNoMoreFrames
    // after the last).  A frame that fails ends the reading.  With out
    // null the frame is composed but not handed out: the way to frame i
    // without the pictures of the frames before it.
    const char *next(decoded_picture *out);

private:
    struct rect {
        std::int32_t x = 0, y = 0, w = 0, h = 0;
    };
    struct frame;

    const char *read_to_image(frame *f);
    const char *draw(const frame &f);
    void dispose();
    bool to_rgba();
    const char *picture(decoded_picture *out) const;
    const char *palette_picture(decoded_picture *out, bool *fits) const;
    const char *rgba_picture(decoded_picture *out) const;

    const std::uint8_t *d_;
    std::uint64_t n_;
    std::uint64_t pos_ = 0;
    bool opened_ = false, ended_ = false;
    std::int32_t width_ = 0, height_ = 0;
    const std::uint8_t *global_ = nullptr;  // the global colour table, RGB triples
    std::uint32_t global_entries_ = 0;
    // The canvas: indices into the table of table_ (0x100: transparent)
    // while one table serves, else RGBA8.
    malloc_ptr<std::uint16_t> index_;
    malloc_ptr<std::uint8_t> rgba_;
    const std::uint8_t *table_ = nullptr;
    std::uint32_t table_entries_ = 0;
    // What the last frame drawn leaves for the next: its area, its disposal
    // and, for restoring to previous, the canvas under it as it was.
    rect last_{};
    int last_disposal_ = 0;
    malloc_ptr<std::uint8_t> saved_;
    malloc_ptr<std::uint8_t> icc_;
    std::uint64_t icc_len_ = 0;
};

constexpr const char *kGifMsgNoMoreFrames = "gif: no more frames";

// The first frame alone, as gif_reader gives it.
const char *gif_decode_first(const std::uint8_t *data, std::uint64_t size, decoded_picture *out);

}  // namespace pagino

#endif
