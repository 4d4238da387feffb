// The frames drawn on the canvas in file order: the graphic control
// extension before an image gives its disposal and transparent index, the
// previous frame's disposal is applied before the next is drawn, and the
// canvas is handed out as a picture after each frame.
#include "base/picture_make.h"
#include "gif/gif.h"
#include "gif/reader.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

using namespace gifdec;

namespace {

// One above the largest byte value, so no decoded index can equal it; this is why the index canvas
// needs 16-bit cells.
constexpr std::uint16_t kClear = 0x100;  // a canvas index: transparent
// The application extension that carries an ICC profile in its sub-blocks.
constexpr std::uint8_t kIccApp[11] = {'I', 'C', 'C', 'R', 'G', 'B', 'G', '1', '0', '1', '2'};

// The sub-blocks from p concatenated, or null (and *len 0) if they are
// damaged or memory runs out.
malloc_ptr<std::uint8_t> gather(const std::uint8_t *d, std::uint64_t n, std::uint64_t p, std::uint64_t *len) {
    // A first pass measures and checks, a second copies into one exact allocation. *len stays 0
    // unless the whole run was gathered.
    std::uint64_t total = 0, q = p;
    *len = 0;
    while (q < n && d[q] != 0) {
        // With n - q bytes left including the length byte, at most n - q - 1 can be data: at q = 5
        // of n = 10 a length of 4 fits and 5 does not.
        if (d[q] >= n - q) return nullptr;
        total += d[q];
        q += 1 + std::uint64_t{d[q]};
    }
    // Passing this test proves that a terminator lies inside the data, which is what lets the copy
    // loop below run without bounds checks.
    if (q >= n || total == 0) return nullptr;
    malloc_ptr<std::uint8_t> out(static_cast<std::uint8_t *>(std::malloc(total)));
    if (!out) return nullptr;
    for (std::uint64_t at = 0; d[p] != 0; p += 1 + std::uint64_t{d[p]}) {
        std::memcpy(out.get() + at, d + p + 1, d[p]);
        at += d[p];
    }
    *len = total;
    return out;
}

}  // namespace

// What is known about one image before it is drawn. next() makes a fresh one for each call, so the
// defaults hold for an image without a graphic control extension and nothing carries over from the
// frame before.
struct gif_reader::frame {
    image_header image;
    int disposal = 0;
    bool has_transparent = false;
    std::uint8_t transparent = 0;
};

const char *gif_reader::open() {
    screen s;
    if (const char *e = read_screen(d_, n_, &s)) return e;
    width_ = s.width;
    height_ = s.height;
    global_ = s.global;
    global_entries_ = s.global_entries;
    pos_ = s.blocks;
    std::size_t pixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    index_.reset(static_cast<std::uint16_t *>(std::malloc(pixels * sizeof(std::uint16_t))));
    if (!index_) return kMsgOutOfMemory;
    for (std::size_t i = 0; i < pixels; ++i) index_.get()[i] = kClear;
    // Set last, so that after a failure above next() runs open() again instead of drawing on a
    // missing canvas.
    opened_ = true;
    return nullptr;
}

// Walks the blocks up to the next image: null and *f, or why there is none.
const char *gif_reader::read_to_image(frame *f) {
    // draw() picks a table or converts to RGBA on the first frame, so either one shows that an
    // image came earlier; this chooses between the two messages at the end.
    bool any = table_ != nullptr || rgba_;
    while (pos_ < n_) {
        std::uint64_t p = pos_;
        if (d_[p] == 0x2C) {
            if (const char *e = read_image_header(d_, n_, p, &f->image)) return e;
            pos_ = f->image.data;
            return nullptr;
        }
        if (d_[p] != 0x21 || n_ - p < 2) break;
        std::uint8_t label = d_[p + 1];
        p += 2;
        // The length tests cover the bytes up to p + 4 that are read here. Flags of 0x09, for
        // example, give disposal 2 and a transparent index. If several such extensions precede one
        // image, the last wins.
        if (label == 0xF9 && p < n_ && d_[p] >= 4 && n_ - p > 4) {
            std::uint8_t flags = d_[p + 1];
            f->disposal = (flags >> 2) & 7;
            f->has_transparent = flags & 1;
            f->transparent = d_[p + 4];
        } else if (label == 0xFF && !icc_ && p < n_ && d_[p] == 11 && n_ - p > 12 &&
                   std::memcmp(d_ + p + 1, kIccApp, 11) == 0) {
            // The profile starts after the 11 identifier bytes and their length byte. A failed
            // gather leaves icc_ null, so a later extension may still supply one; p is not moved,
            // and the skip below passes over the whole extension either way.
            icc_ = gather(d_, n_, p + 12, &icc_len_);
        }
        if (!skip_sub_blocks(d_, n_, &p)) break;
        pos_ = p;
    }
    // Nothing more can be read, so the position goes to the end and a further call would find no
    // block.
    pos_ = n_;
    return any ? kGifMsgNoMoreFrames : kMsgNoImage;
}

// Works on the canvas in the form the last frame was drawn in. draw() must therefore call it
// before any switch to RGBA: saved_ holds pixels of that form, and its row size is computed from
// px.
void gif_reader::dispose() {
    int how = last_disposal_;
    // Cleared first, so that one frame's disposal is applied at most once.
    last_disposal_ = 0;
    if (how != 2 && how != 3) return;
    const rect &r = last_;
    std::size_t px = rgba_ ? 4 : sizeof(std::uint16_t);
    auto *canvas = rgba_ ? rgba_.get() : reinterpret_cast<std::uint8_t *>(index_.get());
    for (std::int32_t y = 0; y < r.h; ++y) {
        std::uint8_t *row = canvas + (static_cast<std::size_t>(r.y + y) * static_cast<std::size_t>(width_) +
                                      static_cast<std::size_t>(r.x)) * px;
        std::size_t bytes = static_cast<std::size_t>(r.w) * px;
        if (how == 3 && saved_) {
            // Saved rows are packed at the width of the clipped area, without the canvas stride.
            std::memcpy(row, saved_.get() + static_cast<std::size_t>(y) * bytes, bytes);
        } else if (rgba_) {
            std::memset(row, 0, bytes);
        } else {
            auto *ix = reinterpret_cast<std::uint16_t *>(row);
            for (std::int32_t x = 0; x < r.w; ++x) ix[x] = kClear;
        }
    }
    saved_.reset();
}

// From indices of one table to RGBA, for a frame drawn with another.
bool gif_reader::to_rgba() {
    std::size_t pixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    malloc_ptr<std::uint8_t> rgba(static_cast<std::uint8_t *>(std::malloc(pixels * 4)));
    if (!rgba) return false;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint16_t k = index_.get()[i];
        std::uint8_t *o = rgba.get() + 4 * i;
        if (k == kClear) {
            std::memset(o, 0, 4);
        } else if (k < table_entries_) {
            std::memcpy(o, table_ + 3 * std::size_t{k}, 3);
            o[3] = 255;
        } else {
            // An index past the end of the table becomes opaque black, as in the other places
            // where colours are looked up.
            o[0] = o[1] = o[2] = 0, o[3] = 255;
        }
    }
    // A non-null rgba_ is what tells the other methods which canvas is in use. The change is one
    // way: index_ is freed and no later frame brings it back.
    rgba_ = std::move(rgba);
    index_.reset();
    return true;
}

// The order matters: dispose of the last frame, settle the canvas form, save the area if this
// frame will need it back, then decode and draw. last_ and last_disposal_ are recorded only once
// drawing has succeeded.
const char *gif_reader::draw(const frame &f) {
    dispose();
    const image_header &im = f.image;
    const std::uint8_t *table = im.table ? im.table : global_;
    std::uint32_t entries = im.table ? im.entries : global_entries_;
    if (!table) return kMsgNoPalette;
    if (!rgba_) {
        // The first frame's table becomes the canvas's. Later tables are compared by content, not
        // by address, so a local table that repeats the same colours keeps the palette form. The
        // sizes are compared first, which keeps memcmp inside both tables.
        if (!table_) {
            table_ = table;
            table_entries_ = entries;
        } else if (entries != table_entries_ || std::memcmp(table, table_, 3 * std::size_t{entries}) != 0) {
            if (!to_rgba()) return kMsgOutOfMemory;
        }
    }
    // The frame's area on the screen.
    rect r;
    // Clipping never gives a negative size. On a screen 100 wide, a frame at x 90 of width 20 gets
    // r.x 90 and r.w 10; one at x 120 gets r.x 100 and r.w 0.
    r.x = im.x < width_ ? im.x : width_;
    r.y = im.y < height_ ? im.y : height_;
    r.w = (im.x + im.w < width_ ? im.x + im.w : width_) - r.x;
    r.h = (im.y + im.h < height_ ? im.y + im.h : height_) - r.y;
    std::size_t px = rgba_ ? 4 : sizeof(std::uint16_t);
    auto *canvas = rgba_ ? rgba_.get() : reinterpret_cast<std::uint8_t *>(index_.get());
    if (f.disposal == 3 && r.w > 0 && r.h > 0) {
        std::size_t bytes = static_cast<std::size_t>(r.w) * px;
        saved_.reset(static_cast<std::uint8_t *>(std::malloc(bytes * static_cast<std::size_t>(r.h))));
        if (!saved_) return kMsgOutOfMemory;
        for (std::int32_t y = 0; y < r.h; ++y)
            std::memcpy(saved_.get() + static_cast<std::size_t>(y) * bytes,
                        canvas + (static_cast<std::size_t>(r.y + y) * static_cast<std::size_t>(width_) +
                                  static_cast<std::size_t>(r.x)) * px,
                        bytes);
    }

    // The whole image is decoded, even what lies off the screen, because the stored indices follow
    // the image's own width.
    std::uint64_t count = static_cast<std::uint64_t>(im.w) * static_cast<std::uint64_t>(im.h);
    malloc_ptr<std::uint8_t> indices(static_cast<std::uint8_t *>(std::malloc(static_cast<std::size_t>(count))));
    if (!indices) return kMsgOutOfMemory;
    std::uint64_t produced = 0;
    // This also moves pos_ past the image's sub-blocks, ready for the next walk. Data that ends
    // early is no error; it only leaves produced below count.
    if (const char *e = lzw_decode(d_, n_, im, indices.get(), count, &produced, &pos_)) return e;

    // Rows in stored order; interlaced images store every 8th row from 0,
    // every 8th from 4, every 4th from 2, then every 2nd from 1.
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    int passes = im.interlaced ? 4 : 1;
    // Counts rows as stored, while y is where they belong. An interlaced image of height 10 stores
    // rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9, so k = 3 lands on row 2.
    std::uint64_t k = 0;
    for (int pass = 0; pass < passes; ++pass) {
        int start = im.interlaced ? kStart[pass] : 0, step = im.interlaced ? kStep[pass] : 1;
        for (std::int32_t y = start; y < im.h; y += step, ++k) {
            std::uint64_t at = k * static_cast<std::uint64_t>(im.w);
            if (at >= produced) break;
            std::int32_t sy = im.y + y;
            // The row is off the screen, but k still advances, so later interlaced rows find their
            // data.
            if (sy >= height_) continue;
            // The last decoded row may be partial: with width 10 and 25 indices produced, row k =
            // 2 starts at 20 and has 5 pixels.
            std::uint64_t have = produced - at < static_cast<std::uint64_t>(r.w) ? produced - at : static_cast<std::uint64_t>(r.w);
            const std::uint8_t *src = indices.get() + at;
            std::size_t base = static_cast<std::size_t>(sy) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(r.x);
            for (std::uint64_t x = 0; x < have; ++x) {
                std::uint8_t v = src[x];
                // A transparent pixel leaves what the earlier frames put there.
                if (f.has_transparent && v == f.transparent) continue;
                if (!rgba_) {
                    index_.get()[base + x] = v;
                } else {
                    std::uint8_t *o = rgba_.get() + 4 * (base + x);
                    if (v < entries) std::memcpy(o, table + 3 * std::size_t{v}, 3);
                    else o[0] = o[1] = o[2] = 0;
                    o[3] = 255;
                }
            }
        }
    }
    last_ = r;
    // An empty area has nothing to restore, and no copy was saved for it.
    last_disposal_ = r.w > 0 && r.h > 0 ? f.disposal : 0;
    return nullptr;
}

// A null return does not by itself mean that *out was filled: with *fits false the palette cannot
// express the canvas, and picture() turns to RGB or RGBA.
const char *gif_reader::palette_picture(decoded_picture *out, bool *fits) const {
    std::size_t pixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    const std::uint16_t *ix = index_.get();
    bool used[256] = {};
    bool clear = false;
    int top = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        if (ix[i] == kClear) {
            clear = true;
        } else {
            used[ix[i]] = true;
            if (ix[i] > top) top = ix[i];
        }
    }
    int t = -1;
    // The lowest unused index stands for transparency. The search fails only when all 256 are in
    // use.
    for (int i = 0; clear && i < 256 && t < 0; ++i)
        if (!used[i]) t = i;
    *fits = !clear || t >= 0;
    if (!*fits) return nullptr;
    // The transparent index counts towards the depth: pixels using 0 to 3 plus a clear one give t
    // = 4, hence 4 bits instead of 2.
    if (t > top) top = t;
    int bits = top <= 1 ? 1 : top <= 3 ? 2 : top <= 15 ? 4 : 8;
    decoded_picture p;
    if (!picture_make_rows(&p, width_, height_, 1, bits, false)) return kMsgOutOfMemory;
    // The table cut to what the depth indexes, or grown to the transparent entry.
    std::uint32_t entries = table_entries_ < (1u << bits) ? table_entries_ : 1u << bits;
    // In that example a table of 4 entries grows to 5; calloc leaves the added colour black.
    if (t >= 0 && static_cast<std::uint32_t>(t) >= entries) entries = static_cast<std::uint32_t>(t) + 1;
    auto *pal = static_cast<std::uint8_t *>(std::calloc(3 * std::size_t{entries}, 1));
    if (!pal) return kMsgOutOfMemory;
    std::memcpy(pal, table_, 3 * std::size_t{entries < table_entries_ ? entries : table_entries_});
    p.palette.reset(pal);
    p.palette_entries = entries;
    if (t >= 0) {
        auto *alpha = static_cast<std::uint8_t *>(std::malloc(static_cast<std::size_t>(t) + 1));
        if (!alpha) return kMsgOutOfMemory;
        std::memset(alpha, 255, static_cast<std::size_t>(t));
        alpha[t] = 0;
        p.palette_alpha.reset(alpha);
        p.palette_alpha_len = static_cast<std::uint32_t>(t) + 1;
    }
    for (std::int32_t y = 0; y < height_; ++y) {
        std::uint8_t *row = p.rows.get() + static_cast<std::uint64_t>(y) * p.row_bytes;
        const std::uint16_t *src = ix + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
        for (std::int32_t x = 0; x < width_; ++x) {
            auto v = static_cast<unsigned>(src[x] == kClear ? t : src[x]);
            if (bits == 8) {
                row[x] = static_cast<std::uint8_t>(v);
            } else {
                unsigned bit = static_cast<unsigned>(x) * static_cast<unsigned>(bits);
                // Pixels are packed from the high bits down. At 4 bits, x = 2 goes to the high
                // half of byte 1 and x = 3 to its low half. The OR needs row bytes that start at
                // zero.
                row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | v << (8 - bits - bit % 8));
            }
        }
    }
    *out = std::move(p);
    return nullptr;
}

const char *gif_reader::rgba_picture(decoded_picture *out) const {
    std::size_t pixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    // From the index canvas only when every palette index is taken and a
    // pixel is transparent.
    auto pixel = [&](std::size_t i, std::uint8_t *o) {
        if (rgba_) {
            std::memcpy(o, rgba_.get() + 4 * i, 4);
            return;
        }
        std::uint16_t k = index_.get()[i];
        if (k == kClear) std::memset(o, 0, 4);
        else if (k < table_entries_) std::memcpy(o, table_ + 3 * std::size_t{k}, 3), o[3] = 255;
        else o[0] = o[1] = o[2] = 0, o[3] = 255;
    };
    // A first pass stops at the first pixel that is not opaque; its result fixes three or four
    // channels before the rows are allocated.
    bool alpha = false;
    std::uint8_t px[4];
    for (std::size_t i = 0; i < pixels && !alpha; ++i) {
        pixel(i, px);
        alpha = px[3] != 255;
    }
    decoded_picture p;
    if (!picture_make_rows(&p, width_, height_, 3, 8, alpha)) return kMsgOutOfMemory;
    std::uint8_t *o = p.rows.get();
    for (std::size_t i = 0; i < pixels; ++i) {
        pixel(i, px);
        std::memcpy(o, px, alpha ? 4 : 3);
        o += alpha ? 4 : 3;
    }
    *out = std::move(p);
    return nullptr;
}

const char *gif_reader::picture(decoded_picture *out) const {
    if (!rgba_) {
        bool fits = false;
        if (const char *e = palette_picture(out, &fits)) return e;
        if (fits) return nullptr;
    }
    return rgba_picture(out);
}

const char *gif_reader::next(decoded_picture *out) {
    if (!opened_) {
        if (const char *e = open()) return e;
    }
    if (ended_) return kGifMsgNoMoreFrames;
    frame f;
    const char *e = read_to_image(&f);
    if (!e) e = draw(f);
    // Leaves before any picture or profile copy is made; the canvas and the disposal state are
    // already up to date for the next frame.
    if (!e && !out) return nullptr;
    decoded_picture p;
    if (!e) e = picture(&p);
    if (!e && icc_) {
        // Each picture owns its copy of the profile, since the reader keeps its own for later
        // frames.
        auto *icc = static_cast<std::uint8_t *>(std::malloc(icc_len_));
        if (!icc) {
            e = kMsgOutOfMemory;
        } else {
            std::memcpy(icc, icc_.get(), icc_len_);
            p.icc.reset(icc);
            p.icc_len = icc_len_;
        }
    }
    if (e) {
        // The canvas may be half updated after a failure, so every later call stops at the check
        // above. *out is left untouched.
        ended_ = true;
        return e;
    }
    *out = std::move(p);
    return nullptr;
}

// The reader is gone on return, but the picture stays valid: its rows, palette and profile are its
// own copies.
const char *gif_decode_first(const std::uint8_t *data, std::uint64_t size, decoded_picture *out) {
    gif_reader r(data, size);
    return r.next(out);
}

}  // namespace pagino
