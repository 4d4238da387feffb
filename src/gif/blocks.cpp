// The block structure: the header and logical screen, image descriptors
// with their colour tables, sub-block sequences, and the frame count that
// walks the blocks without decoding any image data.
#include "base/picture_make.h"
#include "gif/gif.h"
#include "gif/reader.h"

#include <cstring>

namespace pagino {

namespace gifdec {

const char *read_screen(const std::uint8_t *d, std::uint64_t n, screen *s) {
    if (!gif_signature(d, n)) return kMsgNotGif;
    if (n < 13) return kMsgTruncatedHeader;
    s->width = static_cast<std::int32_t>(le16(d + 6));
    s->height = static_cast<std::int32_t>(le16(d + 8));
    if (s->width == 0 || s->height == 0) return kMsgBadSize;
    if (!picture_size_ok(s->width, s->height)) return kMsgTooLarge;
    std::uint8_t flags = d[10];
    s->blocks = 13;
    if (flags & 0x80) {
        s->global_entries = 2u << (flags & 7);
        if (n - 13 < 3 * std::uint64_t{s->global_entries}) return kMsgTruncatedHeader;
        s->global = d + 13;
        s->blocks += 3 * std::uint64_t{s->global_entries};
    }
    return nullptr;
}

bool skip_sub_blocks(const std::uint8_t *d, std::uint64_t n, std::uint64_t *p) {
    while (*p < n) {
        std::uint8_t len = d[*p];
        if (len == 0) {
            ++*p;
            return true;
        }
        if (len >= n - *p) break;
        *p += 1 + std::uint64_t{len};
    }
    *p = n;
    return false;
}

const char *read_image_header(const std::uint8_t *d, std::uint64_t n, std::uint64_t p, image_header *h) {
    if (n - p < 10) return kMsgTruncatedHeader;
    const std::uint8_t *id = d + p + 1;
    h->x = static_cast<std::int32_t>(le16(id));
    h->y = static_cast<std::int32_t>(le16(id + 2));
    h->w = static_cast<std::int32_t>(le16(id + 4));
    h->h = static_cast<std::int32_t>(le16(id + 6));
    std::uint8_t flags = id[8];
    h->interlaced = flags & 0x40;
    p += 10;
    h->table = nullptr;
    h->entries = 0;
    if (flags & 0x80) {
        h->entries = 2u << (flags & 7);
        if (n - p < 3 * std::uint64_t{h->entries}) return kMsgTruncatedHeader;
        h->table = d + p;
        p += 3 * std::uint64_t{h->entries};
    }
    if (p >= n) return kMsgTruncatedHeader;
    h->min_code_size = d[p];
    h->data = p + 1;
    // Frames are held whole while they are decoded: the same limit as the
    // screen's, though a frame may lie partly off it.
    if (h->w == 0 || h->h == 0) return kMsgBadSize;
    if (!picture_size_ok(h->w, h->h)) return kMsgTooLarge;
    if (h->min_code_size < 1 || h->min_code_size > 8) return kMsgCodeSize;
    return nullptr;
}

}  // namespace gifdec

bool gif_signature(const std::uint8_t *data, std::uint64_t size) {
    return size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}

const char *gif_frame_count(const std::uint8_t *d, std::uint64_t n, std::uint32_t *count) {
    using namespace gifdec;
    screen s;
    if (const char *e = read_screen(d, n, &s)) return e;
    std::uint32_t frames = 0;
    std::uint64_t p = s.blocks;
    while (p < n && frames < UINT32_MAX) {
        if (d[p] == 0x21) {
            p += 2;
            if (p > n || !skip_sub_blocks(d, n, &p)) break;
        } else if (d[p] == 0x2C) {
            image_header h;
            // A frame counts when its descriptor, tables and code size are
            // there: what a reader would draw, if only in part.
            if (read_image_header(d, n, p, &h)) break;
            ++frames;
            p = h.data;
            if (!skip_sub_blocks(d, n, &p)) break;
        } else {
            break;  // the trailer, or bytes that are no block
        }
    }
    if (frames == 0) return kMsgNoImage;
    *count = frames;
    return nullptr;
}

decode_fault gif_fault(const char *message) {
    using namespace gifdec;
    if (message == nullptr) return decode_fault::damaged;
    if (message_in(message, kOtherTexts.not_gif)) return decode_fault::not_format;
    if (message_in(message, kOtherTexts.too_large)) return decode_fault::too_large;
    if (message_in(message, kOtherTexts.out_of_memory)) return decode_fault::out_of_memory;
    // A GIF decoder takes every kind of GIF: whatever else fails is damage.
    return decode_fault::damaged;
}

}  // namespace pagino
