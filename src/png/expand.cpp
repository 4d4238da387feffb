// The PNG decoder's expansion of reconstructed scanlines to RGBA8: the
// table of the RGBA8 pixel of every sample value for palette and low-depth
// grey images (tRNS folded in), and the row routine for every colour type
// and depth.  No state of its own.
#include "png/decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pagino {

namespace pngdec {

namespace {

// One RGBA8 pixel as the 32-bit word that memcpy stores in R, G, B, A order.
std::uint32_t rgba_word(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    const std::uint8_t px[4] = {r, g, b, a};
    std::uint32_t w;
    std::memcpy(&w, px, 4);
    return w;
}

}  // namespace

void make_expander(const png_parsed *p, expander *e) {
    e->color_type = p->color_type;
    e->depth = p->bit_depth;
    e->sb = static_cast<std::size_t>(p->sample_bytes);
    const int depth = p->bit_depth;
    if (p->color_type == 0 && depth <= 8) {
        // Transparent grey level, compared with the sample before scaling;
        // -1 when there is none.
        std::int32_t grey_key = -1;
        if (p->has_trns && p->trns_len >= 2) grey_key = static_cast<std::int32_t>(be16_at(p->trns.get()));
        const int top = (1 << depth) - 1;
        // 255 / (2^depth - 1) is exact for depths 1, 2, 4 and 8.
        for (int v = 0; v <= top; ++v) {
            auto grey = static_cast<std::uint8_t>(v * (255 / top));
            e->lut[v] = rgba_word(grey, grey, grey, v == grey_key ? 0 : 255);
        }
    } else if (p->color_type == 3) {
        const std::uint32_t entries = p->palette_len / 3;
        const std::uint32_t trns_len = p->has_trns ? static_cast<std::uint32_t>(p->trns_len) : 0;
        for (std::uint32_t index = 0; index < 256; ++index) {
            if (index < entries) {
                const std::uint8_t *c = p->palette.get() + 3 * index;
                e->lut[index] = rgba_word(c[0], c[1], c[2], index < trns_len ? p->trns.get()[index] : 255);
            } else {
                // An index past the palette has no colour of its own:
                // opaque black, whatever tRNS says.
                e->lut[index] = rgba_word(0, 0, 0, 255);
            }
        }
    }
}

void expand_row(const expander &e, const std::uint8_t *row, std::uint8_t *o, std::size_t width) {
    const std::size_t sb = e.sb;
    switch (e.color_type) {
    case 0:
    case 3:
        if (e.color_type == 0 && e.depth == 16) {
            for (std::size_t x = 0; x < width; ++x, o += 4) {
                std::uint32_t w = rgba_word(row[2 * x], row[2 * x], row[2 * x], 255);
                std::memcpy(o, &w, 4);
            }
        } else if (e.depth == 8) {
            for (std::size_t x = 0; x < width; ++x) std::memcpy(o + 4 * x, &e.lut[row[x]], 4);
        } else {
            // Samples packed 8 / depth to a byte, the first in the high bits;
            // bits after the last pixel are ignored.
            const int depth = e.depth;
            const std::size_t per_byte = static_cast<std::size_t>(8 / depth);
            const unsigned mask = (1u << depth) - 1;
            for (std::size_t x = 0; x < width; ++x) {
                const std::size_t k = x % per_byte;
                const unsigned shift = static_cast<unsigned>(8 - depth * static_cast<int>(k + 1));
                std::memcpy(o + 4 * x, &e.lut[(row[x / per_byte] >> shift) & mask], 4);
            }
        }
        break;
    case 2:
        if (sb == 1) {
            for (std::size_t x = 0; x < width; ++x, row += 3) {
                std::uint32_t w = rgba_word(row[0], row[1], row[2], 255);
                std::memcpy(o + 4 * x, &w, 4);
            }
        } else {
            for (std::size_t x = 0; x < width; ++x, row += 6) {
                std::uint32_t w = rgba_word(row[0], row[2], row[4], 255);
                std::memcpy(o + 4 * x, &w, 4);
            }
        }
        break;
    case 4:
        for (std::size_t x = 0; x < width; ++x, row += 2 * sb) {
            std::uint32_t w = rgba_word(row[0], row[0], row[0], row[sb]);
            std::memcpy(o + 4 * x, &w, 4);
        }
        break;
    default:  // 6
        if (sb == 1) {
            std::memcpy(o, row, 4 * width);
        } else {
            for (std::size_t x = 0; x < width; ++x, row += 8) {
                std::uint32_t w = rgba_word(row[0], row[2], row[4], row[6]);
                std::memcpy(o + 4 * x, &w, 4);
            }
        }
        break;
    }
}

}  // namespace pngdec

}  // namespace pagino
