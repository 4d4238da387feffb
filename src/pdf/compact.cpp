// Compact image streams.  Rows are filtered with the PNG predictors (the
// filter chosen row by row) and deflated by the library's encoder, which is
// what /FlateDecode with /Predictor 15 undoes; the colour and the alpha of a
// pixel go into separate streams, since PDF keeps transparency in a mask of
// its own.  A mask is written only where some pixel is not opaque.
#include "pdf/compact.h"

#include "flate/deflate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// height rows of row_bytes bytes, filtered and deflated into out.
bool deflate_rows(const std::uint8_t *rows, std::uint64_t row_bytes, std::int32_t height,
                  unsigned bpp, pdf_blob *out) {
    const std::uint64_t bound = zdeflate_bound(std::uint64_t(height) * (row_bytes + 1));
    malloc_ptr<std::uint8_t> z(static_cast<std::uint8_t *>(big_alloc(bound)));
    if (!z) return false;
    const std::uint64_t n = zdeflate_rows(rows, row_bytes, static_cast<std::uint64_t>(height), bpp, z.get());
    if (n == 0) return false;
    // The stream is usually far smaller than its bound: give the rest back.
    if (void *shrunk = std::realloc(z.get(), n)) {
        z.release();
        z.reset(static_cast<std::uint8_t *>(shrunk));
    }
    out->data = z.get();
    out->size = n;
    out->owned = std::move(z);
    return true;
}

unsigned bytes_per_pixel(int samples, int bits) {
    unsigned b = static_cast<unsigned>(samples * bits / 8);
    return b ? b : 1;
}

// Sample x of a row of packed samples of `bits` bits.
unsigned sample_at(const std::uint8_t *row, std::uint64_t x, int bits) {
    switch (bits) {
    case 16: return (unsigned{row[2 * x]} << 8) | row[2 * x + 1];
    case 8: return row[x];
    default: {
        const std::uint64_t bit = x * static_cast<std::uint64_t>(bits);
        const unsigned shift = 8 - static_cast<unsigned>(bits) - static_cast<unsigned>(bit % 8);
        return (row[bit / 8] >> shift) & ((1u << bits) - 1);
    }
    }
}

// Whether any pixel has the key colour.
bool key_used(const pdf_samples &s) {
    const unsigned top = (1u << s.bits) - 1;
    for (std::int32_t y = 0; y < s.height; ++y) {
        const std::uint8_t *row = s.rows + std::uint64_t(y) * s.row_bytes;
        for (std::int32_t x = 0; x < s.width; ++x) {
            bool all = true;
            for (int c = 0; c < s.colors && all; ++c)
                all = sample_at(row, std::uint64_t(x) * s.colors + c, s.bits) == (s.key[c] & top);
            if (all) return true;
        }
    }
    return false;
}

constexpr char kHex[] = "0123456789ABCDEF";


// The samples' own colour stream, and the alpha channel split from it.
bool colour_and_alpha(const pdf_samples &s, pdf_compact_image *out) {
    const std::int32_t w = s.width, h = s.height;
    if (!s.alpha)
        return deflate_rows(s.rows, s.row_bytes, h, bytes_per_pixel(s.colors, s.bits), &out->image);
    // 8 or 16 bits: whole bytes per sample.
    const unsigned sb = static_cast<unsigned>(s.bits / 8);
    const std::uint64_t colour_row = std::uint64_t(w) * s.colors * sb, alpha_row = std::uint64_t(w) * sb;
    malloc_ptr<std::uint8_t> colour(static_cast<std::uint8_t *>(big_alloc(colour_row * h)));
    malloc_ptr<std::uint8_t> alpha(static_cast<std::uint8_t *>(big_alloc(alpha_row * h)));
    if (!colour || !alpha) return false;
    bool opaque = true;
    const unsigned px = static_cast<unsigned>(s.colors + 1) * sb;
    for (std::int32_t y = 0; y < h; ++y) {
        const std::uint8_t *in = s.rows + std::uint64_t(y) * s.row_bytes;
        std::uint8_t *c = colour.get() + std::uint64_t(y) * colour_row;
        std::uint8_t *a = alpha.get() + std::uint64_t(y) * alpha_row;
        std::uint8_t all = 0xFF;
        for (std::int32_t x = 0; x < w; ++x, in += px) {
            std::memcpy(c, in, px - sb);
            c += px - sb;
            for (unsigned k = 0; k < sb; ++k) all &= a[k] = in[px - sb + k];
            a += sb;
        }
        opaque = opaque && all == 0xFF;
    }
    if (!deflate_rows(colour.get(), colour_row, h, static_cast<unsigned>(s.colors) * sb, &out->image))
        return false;
    colour.reset();
    if (opaque) return true;
    out->has_smask = true;
    out->smask_bits = s.bits;
    return deflate_rows(alpha.get(), alpha_row, h, sb, &out->smask);
}

// Transparency from the palette: none when every pixel's entry is opaque, a
// colour-key mask when the pixels that are not are all of one entry and
// wholly transparent, else a soft mask of each pixel's entry's alpha.
bool palette_alpha(const pdf_samples &s, pdf_compact_image *out) {
    bool used[256] = {};
    for (std::int32_t y = 0; y < s.height; ++y) {
        const std::uint8_t *row = s.rows + std::uint64_t(y) * s.row_bytes;
        for (std::int32_t x = 0; x < s.width; ++x) used[sample_at(row, std::uint64_t(x), s.bits)] = true;
    }
    int clear = -1, see_through = 0;
    bool partial = false;
    for (std::uint32_t i = 0; i < s.palette_alpha_len && i < 256; ++i) {
        if (!used[i] || s.palette_alpha[i] == 255) continue;
        ++see_through;
        if (s.palette_alpha[i] == 0)
            clear = static_cast<int>(i);
        else
            partial = true;
    }
    if (see_through == 0) return true;
    if (see_through == 1 && !partial) {
        char mask[32];
        std::snprintf(mask, sizeof mask, "[%d %d]", clear, clear);
        out->mask = std::string(mask);
        return true;
    }
    const std::uint64_t row = std::uint64_t(s.width);
    malloc_ptr<std::uint8_t> alpha(static_cast<std::uint8_t *>(big_alloc(row * s.height)));
    if (!alpha) return false;
    for (std::int32_t y = 0; y < s.height; ++y) {
        const std::uint8_t *in = s.rows + std::uint64_t(y) * s.row_bytes;
        std::uint8_t *a = alpha.get() + std::uint64_t(y) * row;
        for (std::int32_t x = 0; x < s.width; ++x) {
            unsigned i = sample_at(in, std::uint64_t(x), s.bits);
            a[x] = i < s.palette_alpha_len ? s.palette_alpha[i] : 255;
        }
    }
    out->has_smask = true;
    out->smask_bits = 8;
    return deflate_rows(alpha.get(), row, s.height, 1, &out->smask);
}

}  // namespace

int icc_components(const std::uint8_t *icc, std::uint64_t n) {
    if (!icc || n < 128) return 0;
    const std::uint64_t size = (std::uint64_t{icc[0]} << 24) | (std::uint64_t{icc[1]} << 16) |
                               (std::uint64_t{icc[2]} << 8) | icc[3];
    if (size != n) return 0;
    if (std::memcmp(icc + 16, "GRAY", 4) == 0) return 1;
    if (std::memcmp(icc + 16, "RGB ", 4) == 0) return 3;
    if (std::memcmp(icc + 16, "CMYK", 4) == 0) return 4;
    return 0;
}

bool pdf_compact_icc(const std::uint8_t *icc, std::uint64_t n, pdf_blob *out) {
    malloc_ptr<std::uint8_t> z(static_cast<std::uint8_t *>(std::malloc(zdeflate_bound(n))));
    if (!z) return false;
    const std::uint64_t len = zdeflate(icc, n, 0, z.get());
    if (len == 0) return false;
    out->data = z.get();
    out->size = len;
    out->owned = std::move(z);
    return true;
}

bool pdf_compact_prepare(const pdf_samples &s, pdf_compact_image *out) try {
    out->width = s.width;
    out->height = s.height;
    out->colors = s.colors;
    out->bits = s.bits;
    if (s.palette) {
        const std::uint32_t n = s.palette_entries;
        char head[32];
        std::snprintf(head, sizeof head, " %u <", n ? n - 1 : 0);
        std::string text(head);
        text.reserve(text.size() + 6 * std::size_t{n} + 1);
        for (std::uint32_t i = 0; i < 3 * n; ++i) {
            text += kHex[s.palette[i] >> 4];
            text += kHex[s.palette[i] & 15];
        }
        text += '>';
        out->indexed = std::move(text);
    }
    // A profile serves the colour samples, or the palette's colours.
    const int wanted = s.palette ? 3 : s.colors;
    if (s.icc && icc_components(s.icc, s.icc_len) == wanted) {
        if (!pdf_compact_icc(s.icc, s.icc_len, &out->icc)) return false;
        out->icc_components = wanted;
    }
    if (s.zlib) {
        out->image.data = s.zlib;
        out->image.size = s.zlib_len;
        return true;
    }
    if (!colour_and_alpha(s, out)) return false;
    if (s.palette && s.palette_alpha && s.palette_alpha_len) return palette_alpha(s, out);
    if (s.has_key && !s.alpha && !s.palette && key_used(s)) {
        const unsigned top = (1u << s.bits) - 1;
        unsigned k[3] = {};
        for (int c = 0; c < s.colors; ++c) k[c] = s.key[c] & top;
        char mask[96];
        if (s.colors == 3)
            std::snprintf(mask, sizeof mask, "[%u %u %u %u %u %u]", k[0], k[0], k[1], k[1], k[2], k[2]);
        else
            std::snprintf(mask, sizeof mask, "[%u %u]", k[0], k[0]);
        out->mask = std::string(mask);
    }
    return true;
} catch (const std::bad_alloc &) {
    return false;
}
