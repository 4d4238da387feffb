// RLE8 and RLE4 data: pairs of a count and an index (RLE4: two indices in
// one byte, taken in turn), or after a zero count an escape: 0 ends the
// line, 1 ends the bitmap, 2 moves right and up by the next two bytes
// (down the picture, for data stored bottom-up), and 3 to 255 start that
// many literal indices, padded to an even number of bytes.  Runs past the
// end of a row are cut there, as readers do; data that ends before its
// end-of-bitmap leaves the rest unset.  Every pixel not set is transparent.
#include "base/picture_make.h"
#include "bmp/reader.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

namespace bmp {
namespace {

// The indices as decoded, a byte each, and which pixels were set.
struct canvas {
    malloc_ptr<std::uint8_t> index, set;
    std::uint64_t width = 0, height = 0;
    std::uint64_t x = 0, y = 0;  // y counts rows in file order
    bool any_unset = false;

    void put(std::uint8_t v) {
        if (x < width && y < height) {
            index.get()[y * width + x] = v;
            set.get()[y * width + x] = 1;
        }
        ++x;
    }
};

// Decodes the stream into c; returns when the bitmap ends or data runs out.
void decode_stream(const std::uint8_t *s, std::uint64_t len, bool four, canvas *c) {
    std::uint64_t p = 0;
    while (p + 2 <= len && c->y < c->height) {
        std::uint8_t count = s[p], value = s[p + 1];
        p += 2;
        if (count) {
            for (unsigned i = 0; i < count && c->x < c->width; ++i)
                c->put(four ? static_cast<std::uint8_t>(i % 2 ? value & 15 : value >> 4) : value);
            continue;
        }
        if (value == 0) {
            c->x = 0;
            ++c->y;
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            if (p + 2 > len) return;
            c->x += s[p];
            c->y += s[p + 1];
            p += 2;
        } else {
            std::uint64_t bytes = four ? (value + 1u) / 2 : value;
            if (bytes > len - p) return;
            for (unsigned i = 0; i < value; ++i) {
                std::uint8_t b = s[p + (four ? i / 2 : i)];
                if (c->x < c->width) c->put(four ? static_cast<std::uint8_t>(i % 2 ? b & 15 : b >> 4) : b);
            }
            p += (bytes + 1) & ~std::uint64_t{1};
        }
    }
}

// The picture of c in palette form at `bits`, where index t (if any pixel is
// unset) shows transparent.
const char *as_palette(const header &h, const canvas &c, int bits, int t, decoded_picture *out) {
    decoded_picture p;
    if (!picture_make_rows(&p, h.width, h.height, 1, bits, false) || !copy_palette(h, &p)) return kMsgOutOfMemory;
    for (std::uint64_t y = 0; y < c.height; ++y) {
        std::uint64_t to = h.top_down ? y : c.height - 1 - y;
        std::uint8_t *row = p.rows.get() + to * p.row_bytes;
        const std::uint8_t *idx = c.index.get() + y * c.width, *set = c.set.get() + y * c.width;
        for (std::uint64_t x = 0; x < c.width; ++x) {
            auto v = static_cast<std::uint8_t>(set[x] ? idx[x] : t);
            if (bits == 8) row[x] = v;
            else row[x / 2] = static_cast<std::uint8_t>(row[x / 2] | (x % 2 ? v : v << 4));
        }
    }
    if (c.any_unset) {
        // Index t becomes an entry of its own, past the file's palette if
        // need be, opaque entries before it.
        auto entries = static_cast<std::uint32_t>(t) + 1;
        if (entries > p.palette_entries) {
            auto *pal = static_cast<std::uint8_t *>(std::calloc(3 * std::size_t{entries}, 1));
            if (!pal) return kMsgOutOfMemory;
            std::memcpy(pal, p.palette.get(), 3 * std::size_t{p.palette_entries});
            p.palette.reset(pal);
            p.palette_entries = entries;
        }
        auto *alpha = static_cast<std::uint8_t *>(std::malloc(entries));
        if (!alpha) return kMsgOutOfMemory;
        std::memset(alpha, 255, entries);
        alpha[t] = 0;
        p.palette_alpha.reset(alpha);
        p.palette_alpha_len = entries;
    }
    *out = std::move(p);
    return nullptr;
}

// All 256 indices taken: RGBA, the unset pixels transparent black.
const char *as_rgba(const header &h, const canvas &c, decoded_picture *out) {
    decoded_picture p;
    if (!picture_make_rows(&p, h.width, h.height, 3, 8, true)) return kMsgOutOfMemory;
    for (std::uint64_t y = 0; y < c.height; ++y) {
        std::uint64_t to = h.top_down ? y : c.height - 1 - y;
        std::uint8_t *o = p.rows.get() + to * p.row_bytes;
        for (std::uint64_t x = 0; x < c.width; ++x, o += 4) {
            std::uint64_t i = y * c.width + x;
            if (!c.set.get()[i]) continue;
            std::uint8_t k = c.index.get()[i];
            if (k < h.entries) {
                const std::uint8_t *e = h.palette + std::size_t{k} * static_cast<std::size_t>(h.entry_size);
                o[0] = e[2], o[1] = e[1], o[2] = e[0];
            }
            o[3] = 255;
        }
    }
    *out = std::move(p);
    return nullptr;
}

}  // namespace

const char *read_rle(const header &h, const std::uint8_t *d, std::uint64_t n, decoded_picture *out) {
    canvas c;
    c.width = static_cast<std::uint64_t>(h.width);
    c.height = static_cast<std::uint64_t>(h.height);
    std::size_t pixels = static_cast<std::size_t>(c.width * c.height);
    c.index.reset(static_cast<std::uint8_t *>(std::calloc(pixels, 1)));
    c.set.reset(static_cast<std::uint8_t *>(std::calloc(pixels, 1)));
    if (!c.index || !c.set) return kMsgOutOfMemory;
    bool four = h.compression == kRle4;
    decode_stream(d + h.pixels, n - h.pixels, four, &c);

    // The first index no set pixel uses serves the unset ones.
    bool used[256] = {};
    for (std::size_t i = 0; i < pixels; ++i) {
        if (c.set.get()[i]) used[c.index.get()[i]] = true;
        else c.any_unset = true;
    }
    if (!c.any_unset) return as_palette(h, c, four ? 4 : 8, 0, out);
    for (int t = 0; t < 256; ++t)
        if (!used[t]) return as_palette(h, c, four && t < 16 ? 4 : 8, t, out);
    return as_rgba(h, c, out);
}

}  // namespace bmp

}  // namespace pagino
