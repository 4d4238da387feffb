// Uncompressed pixels: palette indices packed most significant bit first,
// which is the picture's own row layout; 24-bit blue, green, red; 16- and
// 32-bit little-endian words split by their masks.
#include "base/picture_make.h"
#include "bmp/reader.h"

#include <cstring>

namespace pagino {

namespace bmp {
namespace {

// One channel of a bit-field pixel: its mask's place and its largest value
// (the masks are known contiguous), which scales its values to 8 bits.
struct channel {
    int shift = 0;
    std::uint32_t mask = 0;
    std::uint32_t max = 0;

    explicit channel(std::uint32_t m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        max = m >> shift;
    }
    std::uint8_t get(std::uint32_t px) const {
        if (!mask) return 0;
        std::uint64_t v = (px & mask) >> shift;
        // Rounded down as Pillow scales its 5- and 6-bit channels.
        return static_cast<std::uint8_t>(v * 255 / max);
    }
};

const std::uint8_t *stored_row(const header &h, const std::uint8_t *d, std::int32_t y) {
    std::int32_t from = h.top_down ? y : h.height - 1 - y;
    return d + h.pixels + static_cast<std::uint64_t>(from) * row_stride(h);
}

const char *read_indices(const header &h, const std::uint8_t *d, decoded_picture *out) {
    decoded_picture p;
    if (!picture_make_rows(&p, h.width, h.height, 1, h.bits, false) || !copy_palette(h, &p)) return kMsgOutOfMemory;
    auto tail = static_cast<unsigned>((static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.bits)) % 8);
    std::uint8_t last_mask = static_cast<std::uint8_t>(tail ? 0xFF << (8 - tail) : 0xFF);
    for (std::int32_t y = 0; y < h.height; ++y) {
        std::uint8_t *row = p.rows.get() + static_cast<std::uint64_t>(y) * p.row_bytes;
        std::memcpy(row, stored_row(h, d, y), p.row_bytes);
        row[p.row_bytes - 1] &= last_mask;
    }
    *out = std::move(p);
    return nullptr;
}

const char *read_direct(const header &h, const std::uint8_t *d, decoded_picture *out) {
    bool alpha = h.bits != 24 && h.masks[3] != 0;
    decoded_picture p;
    if (!picture_make_rows(&p, h.width, h.height, 3, 8, alpha)) return kMsgOutOfMemory;
    const channel r(h.masks[0]), g(h.masks[1]), b(h.masks[2]), a(h.masks[3]);
    bool opaque = true;
    int step = h.bits / 8;
    for (std::int32_t y = 0; y < h.height; ++y) {
        const std::uint8_t *s = stored_row(h, d, y);
        std::uint8_t *o = p.rows.get() + static_cast<std::uint64_t>(y) * p.row_bytes;
        for (std::int32_t x = 0; x < h.width; ++x, s += step) {
            if (h.bits == 24) {
                *o++ = s[2], *o++ = s[1], *o++ = s[0];
                continue;
            }
            std::uint32_t px = std::uint32_t{s[0]} | std::uint32_t{s[1]} << 8;
            if (h.bits == 32) px |= std::uint32_t{s[2]} << 16 | std::uint32_t{s[3]} << 24;
            *o++ = r.get(px), *o++ = g.get(px), *o++ = b.get(px);
            if (alpha) {
                *o = a.get(px);
                opaque &= *o++ == 255;
            }
        }
    }
    if (alpha && opaque) {
        // Every pixel opaque: the same picture without its alpha samples.
        decoded_picture rgb;
        if (!picture_make_rows(&rgb, h.width, h.height, 3, 8, false)) return kMsgOutOfMemory;
        std::uint64_t pixels = static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height);
        const std::uint8_t *s = p.rows.get();
        std::uint8_t *o = rgb.rows.get();
        for (std::uint64_t i = 0; i < pixels; ++i, s += 4, o += 3) o[0] = s[0], o[1] = s[1], o[2] = s[2];
        p = std::move(rgb);
    }
    *out = std::move(p);
    return nullptr;
}

}  // namespace

const char *read_rows(const header &h, const std::uint8_t *d, std::uint64_t n, decoded_picture *out) {
    // The last row needs only its pixels, not its padding: some writers
    // leave that off.
    std::uint64_t stride = row_stride(h);
    std::uint64_t last = (static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.bits) + 7) / 8;
    if (stride * static_cast<std::uint64_t>(h.height - 1) + last > n - h.pixels) return kMsgTruncated;
    if (h.bits <= 8) return read_indices(h, d, out);
    return read_direct(h, d, out);
}

}  // namespace bmp

}  // namespace pagino
