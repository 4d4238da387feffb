// Compact image streams.  Rows are filtered with the PNG predictors (the
// filter chosen row by row) and deflated by the library's encoder, which is
// what /FlateDecode with /Predictor 15 undoes; the colour and the alpha of a
// pixel go into separate streams, since PDF keeps transparency in a mask of
// its own.  A mask is written only where some pixel is not opaque.
//
// Where the samples are at hand, the picture is first looked at whole, and
// written in the smallest of the forms that draw the same pixels: grey
// samples for a colour picture that has none, a palette of 1, 2, 4 or 8
// bits for a few colours (a two-colour one coded CCITT Group 4 where that
// is shorter), one pixel for one colour, 8 bits for 16-bit samples that
// repeat their high byte; transparency as no mask, a colour key, a 1-bit
// mask or a soft mask.  Each candidate is compressed and the sizes decide,
// the file's own data (when it may go through) included; the colours' own
// samples beside a palette are first judged on bands of their rows.
#include "pdf/compact.h"

#include "flate/bands.h"
#include "flate/deflate.h"
#include "flate/workers.h"
#include "pdf/ccitt.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// What a grey follower keeps (below, with its calls).
struct pdf_grey_follower::state {
    std::uint64_t w = 0, h = 0;
    malloc_ptr<std::uint8_t> grey;  // the 8-bit grey rows
    malloc_ptr<std::uint8_t> z;     // the stream
    std::uint64_t z_len = 0;
    bool levels[256] = {};          // the levels met (the unfiltering thread's until the end)
    bool colour = false;            // a pixel that is not grey met
    bool stopped = false;           // nothing more comes
    std::uint64_t published = 0;
    rows_feed feed;
    deflate_rows_job job;
    bool planned = false, made = false;
    std::atomic<std::uint64_t> next{0};  // the next task to hand out
};

namespace {

// n bytes of z as out's own stream.  A stream is usually far smaller than
// the bound it was made in: the rest is given back.
bool own_stream(malloc_ptr<std::uint8_t> z, std::uint64_t n, pdf_blob *out) {
    if (void *shrunk = std::realloc(z.get(), n)) {
        z.release();
        z.reset(static_cast<std::uint8_t *>(shrunk));
    }
    out->data = z.get();
    out->size = n;
    out->owned = std::move(z);
    return true;
}

// height rows of row_bytes bytes, filtered and deflated into out.
bool deflate_rows(const std::uint8_t *rows, std::uint64_t row_bytes, std::int32_t height,
                  unsigned bpp, pdf_blob *out, malloc_ptr<std::uint8_t> *coded = nullptr,
                  deflate_effort effort = deflate_effort::normal) {
    const std::uint64_t bound = zdeflate_bound(std::uint64_t(height) * (row_bytes + 1));
    malloc_ptr<std::uint8_t> z(static_cast<std::uint8_t *>(big_alloc(bound)));
    if (!z) return false;
    const std::uint64_t n = zdeflate_rows(rows, row_bytes, static_cast<std::uint64_t>(height), bpp, z.get(),
                                          effort, coded);
    return n != 0 && own_stream(std::move(z), n, out);
}

// The same, every row unfiltered: palette indices below 8 bits, whose
// neighbours' differences mean nothing, without the cost of trying the
// predictors.
bool deflate_unfiltered(const std::uint8_t *rows, std::uint64_t row_bytes, std::int32_t height, pdf_blob *out,
                        malloc_ptr<std::uint8_t> *coded = nullptr,
                        deflate_effort effort = deflate_effort::normal) {
    const std::uint64_t row = row_bytes + 1, size = std::uint64_t(height) * row;
    malloc_ptr<std::uint8_t> raw(static_cast<std::uint8_t *>(big_alloc(size ? size : 1)));
    malloc_ptr<std::uint8_t> z(static_cast<std::uint8_t *>(big_alloc(zdeflate_bound(size))));
    if (!raw || !z) return false;
    for (std::int32_t y = 0; y < height; ++y) {
        raw.get()[std::uint64_t(y) * row] = 0;
        std::memcpy(raw.get() + std::uint64_t(y) * row + 1, rows + std::uint64_t(y) * row_bytes, row_bytes);
    }
    const std::uint64_t n = zdeflate_bands(raw.get(), size, row, z.get(), 0, effort);
    if (coded) *coded = std::move(raw);
    return n != 0 && own_stream(std::move(z), n, out);
}

// Filtered rows kept to be compressed again: a small picture's forms are
// judged with the usual search, and the one chosen is coded with the
// thorough one.
struct kept_rows {
    malloc_ptr<std::uint8_t> data;
    std::uint64_t row_bytes = 0;  // filter byte included
    std::int32_t height = 0;

    // Codes the rows again into out where that is shorter.  Rows all left
    // unfiltered are also coded without their filter bytes, for a stream
    // with no predictor (*plain), where that is shorter by more than the
    // decode parameters it saves.
    bool recode(pdf_blob *out, bool *plain) const {
        if (!data) return true;
        const std::uint64_t size = row_bytes * std::uint64_t(height);
        malloc_ptr<std::uint8_t> z(static_cast<std::uint8_t *>(std::malloc(zdeflate_bound(size))));
        if (!z) return false;
        const std::uint64_t n = zdeflate(data.get(), size, row_bytes, z.get(), deflate_effort::thorough);
        if (n == 0) return false;
        std::uint64_t h = 0;
        while (h < std::uint64_t(height) && data.get()[h * row_bytes] == 0) ++h;
        if (h == std::uint64_t(height) && row_bytes > 1) {
            const std::uint64_t samples = row_bytes - 1, bare = samples * h;
            malloc_ptr<std::uint8_t> rows(static_cast<std::uint8_t *>(std::malloc(bare ? bare : 1)));
            malloc_ptr<std::uint8_t> zb(static_cast<std::uint8_t *>(std::malloc(zdeflate_bound(bare))));
            if (!rows || !zb) return false;
            for (std::uint64_t y = 0; y < h; ++y)
                std::memcpy(rows.get() + y * samples, data.get() + y * row_bytes + 1, samples);
            const std::uint64_t m = zdeflate(rows.get(), bare, samples, zb.get(), deflate_effort::thorough);
            if (m == 0) return false;
            if (m < n + kPredictorText && m < out->size + kPredictorText) {
                *plain = true;
                return own_stream(std::move(zb), m, out);
            }
        }
        if (n < out->size) return own_stream(std::move(z), n, out);
        return true;
    }
    // About what "/DecodeParms<</Predictor 15/Columns N>>" takes.
    static constexpr std::uint64_t kPredictorText = 36;
};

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

// A palette's " hival (bytes)", for /Indexed: the bytes as a literal
// string, half the size of hexadecimal digits.  Beside the delimiters, the
// line ends are escaped: a reader turns a bare carriage return in a string
// into a line feed, and Ghostscript loses bare line feeds of a string in an
// object stream.
std::string lookup_text(const char *bytes, std::size_t n, std::size_t entries) {
    char head[32];
    std::snprintf(head, sizeof head, " %zu (", entries ? entries - 1 : 0);
    std::string text(head);
    text.reserve(text.size() + n + n / 8 + 1);
    for (std::size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == '\\' || c == '(' || c == ')') {
            text += '\\';
            text += c;
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else {
            text += c;
        }
    }
    text += ')';
    return text;
}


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

namespace {

// ---- Looking at the picture ---------------------------------------------------

// A colour as 16-bit R, G and B in one word.
using colour_word = std::uint64_t;
constexpr colour_word pack(std::uint16_t r, std::uint16_t g, std::uint16_t b) {
    return (colour_word{r} << 32) | (colour_word{g} << 16) | b;
}
constexpr std::uint16_t red(colour_word c) { return static_cast<std::uint16_t>(c >> 32); }
constexpr std::uint16_t green(colour_word c) { return static_cast<std::uint16_t>(c >> 16); }
constexpr std::uint16_t blue(colour_word c) { return static_cast<std::uint16_t>(c); }

// One row of s as 16-bit R, G, B and A a pixel: 8-bit values and palette
// colours times 257, samples below 8 bits spread over the whole range (as a
// reader scales them), the colour key and the palette's alpha applied.
// false where a palette index has no entry.
bool expand_row(const pdf_samples &s, std::int32_t y, std::uint16_t *px) {
    const std::uint8_t *row = s.rows + std::uint64_t(y) * s.row_bytes;
    const std::uint64_t w = static_cast<std::uint64_t>(s.width);
    if (s.palette) {
        for (std::uint64_t x = 0; x < w; ++x, px += 4) {
            const unsigned i = sample_at(row, x, s.bits);
            if (i >= s.palette_entries) return false;
            const std::uint8_t *e = s.palette + 3 * i;
            px[0] = static_cast<std::uint16_t>(e[0] * 257);
            px[1] = static_cast<std::uint16_t>(e[1] * 257);
            px[2] = static_cast<std::uint16_t>(e[2] * 257);
            px[3] = static_cast<std::uint16_t>(
                (i < s.palette_alpha_len && s.palette_alpha ? s.palette_alpha[i] : 255) * 257);
        }
        return true;
    }
    const unsigned top = (1u << s.bits) - 1;
    const unsigned scale = s.bits == 16 ? 1 : 65535 / top;
    const int n = s.colors + (s.alpha ? 1 : 0);
    if (s.bits == 8 && !s.has_key) {
        // The usual files, without the general sample reading.
        const std::uint8_t *in = row;
        if (n == 1)
            for (std::uint64_t x = 0; x < w; ++x, px += 4, ++in)
                px[0] = px[1] = px[2] = static_cast<std::uint16_t>(in[0] * 257), px[3] = 65535;
        else if (n == 2)
            for (std::uint64_t x = 0; x < w; ++x, px += 4, in += 2)
                px[0] = px[1] = px[2] = static_cast<std::uint16_t>(in[0] * 257), px[3] = static_cast<std::uint16_t>(in[1] * 257);
        else if (n == 3)
            for (std::uint64_t x = 0; x < w; ++x, px += 4, in += 3) {
                px[0] = static_cast<std::uint16_t>(in[0] * 257);
                px[1] = static_cast<std::uint16_t>(in[1] * 257);
                px[2] = static_cast<std::uint16_t>(in[2] * 257);
                px[3] = 65535;
            }
        else
            for (std::uint64_t x = 0; x < w; ++x, px += 4, in += 4) {
                px[0] = static_cast<std::uint16_t>(in[0] * 257);
                px[1] = static_cast<std::uint16_t>(in[1] * 257);
                px[2] = static_cast<std::uint16_t>(in[2] * 257);
                px[3] = static_cast<std::uint16_t>(in[3] * 257);
            }
        return true;
    }
    for (std::uint64_t x = 0; x < w; ++x, px += 4) {
        unsigned v[4];
        for (int c = 0; c < n; ++c) v[c] = sample_at(row, x * std::uint64_t(n) + std::uint64_t(c), s.bits);
        bool keyed = s.has_key;
        for (int c = 0; c < s.colors && keyed; ++c) keyed = v[c] == (s.key[c] & top);
        for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint16_t>(v[s.colors == 3 ? c : 0] * scale);
        px[3] = keyed ? 0 : s.alpha ? static_cast<std::uint16_t>(v[s.colors] * scale) : 65535;
    }
    return true;
}

// The distinct colours of a picture, up to kMost, in the order they first
// appear.
class colour_set {
public:
    static constexpr std::uint32_t kMost = 256;
    colour_set() { std::fill(std::begin(slot_), std::end(slot_), kEmpty); }
    // The colour's place in the list, adding it; -1 once more than kMost.
    int find_or_add(colour_word c) {
        if (c == last_ && last_at_ >= 0) return last_at_;
        std::uint32_t h = hash(c);
        for (;; h = (h + 1) & (kSlots - 1)) {
            if (slot_[h] == kEmpty) {
                if (list_.size() >= kMost) return over_ = -1;
                slot_[h] = static_cast<std::uint16_t>(list_.size());
                list_.push_back(c);
                break;
            }
            if (list_[slot_[h]] == c) break;
        }
        last_ = c;
        return last_at_ = slot_[h];
    }
    int find(colour_word c) {
        if (c == last_ && last_at_ >= 0) return last_at_;
        for (std::uint32_t h = hash(c);; h = (h + 1) & (kSlots - 1))
            if (slot_[h] == kEmpty) return -1;
            else if (list_[slot_[h]] == c) {
                last_ = c;
                return last_at_ = slot_[h];
            }
    }
    bool overflowed() const { return over_ != 0; }
    const std::vector<colour_word> &colours() const { return list_; }
    // Room for every colour it may take, allocated now.
    void reserve() { list_.reserve(kMost); }

private:
    static constexpr std::uint32_t kSlots = 1024;
    static constexpr std::uint16_t kEmpty = 0xFFFF;
    static std::uint32_t hash(colour_word c) {
        return static_cast<std::uint32_t>((c * 0x9E3779B97F4A7C15ull) >> 54);
    }
    std::uint16_t slot_[kSlots];
    std::vector<colour_word> list_;
    colour_word last_ = 0;
    int last_at_ = -1;
    int over_ = 0;
};

// What one look over the picture finds.  Colours are those of the pixels
// that show at all: a wholly transparent pixel's colour draws nothing.
struct picture_facts {
    bool usable = true;        // false: a palette index without an entry
    bool grey = true;          // R = G = B
    bool colour8 = true;       // every colour sample repeats its high byte
    bool alpha8 = true;
    bool opaque = true;        // every alpha the highest
    bool alpha_binary = true;  // every alpha 0 or the highest
    bool alpha_constant = true;
    std::uint16_t alpha0 = 0;
    bool any_visible = false;
    colour_word first_visible = 0;
    colour_set set;
    // Where the look records them: each pixel's place in the set, rows of
    // width bytes, so that a form of few colours is written without a
    // second search of the set for every pixel.  Empty once the colours
    // are too many.
    malloc_ptr<std::uint8_t> places;
    // Or, for a large grey picture of many levels, its 8-bit grey samples
    // (rows of width bytes), which the one form it has is made of: handed
    // over to it once, without a second pass over the pixels.
    mutable malloc_ptr<std::uint8_t> grey_rows;
    // Or its form made while it was decoded.
    pdf_grey_follower *made = nullptr;
};

bool repeats_high_byte(std::uint16_t v) { return (v >> 8) == (v & 0xFF); }

// Pictures whose pixels are one sample of at most 8 bits and nothing else
// - palette indices, or grey levels - are looked at through a table of
// what each value draws.
bool table_source(const pdf_samples &s) {
    return s.palette || (s.colors == 1 && !s.alpha && s.bits <= 8);
}
unsigned table_entries(const pdf_samples &s) { return s.palette ? s.palette_entries : 1u << s.bits; }

// A palette entry, or grey level, as expand_row gives its pixels.
void entry_pixel(const pdf_samples &s, unsigned i, std::uint16_t *px) {
    if (!s.palette) {
        const unsigned top = (1u << s.bits) - 1;
        px[0] = px[1] = px[2] = static_cast<std::uint16_t>(i * (65535 / top));
        px[3] = s.has_key && i == (s.key[0] & top) ? 0 : 65535;
        return;
    }
    const std::uint8_t *e = s.palette + 3 * i;
    px[0] = static_cast<std::uint16_t>(e[0] * 257);
    px[1] = static_cast<std::uint16_t>(e[1] * 257);
    px[2] = static_cast<std::uint16_t>(e[2] * 257);
    px[3] = static_cast<std::uint16_t>((i < s.palette_alpha_len && s.palette_alpha ? s.palette_alpha[i] : 255) * 257);
}

// Pictures up to this many pixels are compressed in every form that may be
// the smallest; larger ones only in those that surely may.
constexpr std::uint64_t kTryAll = std::uint64_t{1} << 18;

// Pixels of a piece of the look shared out on threads, whole rows; only
// pictures of four pieces or more are shared out.
constexpr std::uint64_t kLookPiece = std::uint64_t{1} << 18;

// Rows first..end-1 of entries_used.
void entries_used_in(const pdf_samples &s, std::int32_t first, std::int32_t end, bool *used) {
    const std::uint64_t w = static_cast<std::uint64_t>(s.width);
    for (std::int32_t y = first; y < end; ++y) {
        const std::uint8_t *row = s.rows + std::uint64_t(y) * s.row_bytes;
        if (s.bits == 8) {
            // Eight bytes at a time where they repeat the eight before, as
            // in the runs of a drawing.
            std::uint64_t x = 0, before = 0;
            for (; x + 8 <= w; x += 8) {
                std::uint64_t word;
                std::memcpy(&word, row + x, 8);
                if (word == before && x > 0) continue;
                before = word;
                for (unsigned k = 0; k < 8; ++k) used[row[x + k]] = true;
            }
            for (; x < w; ++x) used[row[x]] = true;
        } else
            for (std::uint64_t x = 0; x < w; ++x) used[sample_at(row, x, s.bits)] = true;
    }
}

// The palette entries the pixels use; false where one has no entry.
bool entries_used(const pdf_samples &s, bool *used, unsigned *first) {
    const std::uint64_t w = static_cast<std::uint64_t>(s.width);
    if (s.height > 0) *first = sample_at(s.rows, 0, s.bits);
    if (w * std::uint64_t(s.height) < 4 * kLookPiece) {
        entries_used_in(s, 0, s.height, used);
    } else {
        // Pieces of rows on several threads, each with a table of its own.
        const std::int32_t per = static_cast<std::int32_t>(kLookPiece / w ? kLookPiece / w : 1);
        const std::uint64_t pieces = (std::uint64_t(s.height) + per - 1) / std::uint64_t(per);
        std::vector<std::array<bool, 256>> part(pieces);
        share_tasks(pieces, 0, [&](std::uint64_t k, int) {
            part[k].fill(false);
            const std::int32_t from = static_cast<std::int32_t>(k) * per;
            entries_used_in(s, from, s.height - from < per ? s.height : from + per, part[k].data());
            return true;
        });
        for (const auto &p : part)
            for (unsigned i = 0; i < 256; ++i) used[i] = used[i] || p[i];
    }
    for (unsigned i = table_entries(s); i < 256; ++i)
        if (used[i]) return false;
    return true;
}

bool plain_rgb8(const pdf_samples &s) {
    return !s.palette && s.bits == 8 && s.colors == 3 && !s.alpha && !s.has_key;
}

// Rows first..end-1 of an opaque 8-bit RGB picture looked at into f, the
// places of their pixels from at (nullptr: none).  The places stay only
// while the colours are few: nullptr then once they are too many, and the
// look ends there unless they are all grey.
std::uint8_t *look_rgb8_rows(const pdf_samples &s, std::int32_t first, std::int32_t end, picture_facts *f,
                             std::uint8_t *at) {
    const std::int32_t w = s.width;
    // Room for every colour a palette may take, four times over: the 256
    // levels of a grey photograph stay known, few sharing a place.
    constexpr unsigned kSeenBits = 10;
    std::uint32_t seen[1u << kSeenBits];
    std::uint8_t seen_place[1u << kSeenBits];
    std::fill(std::begin(seen), std::end(seen), 0xFFFFFFFFu);  // no colour of 24 bits
    for (std::int32_t y = first; y < end; ++y) {
        const std::uint8_t *in = s.rows + std::uint64_t(y) * s.row_bytes;
        std::uint32_t before = 0xFFFFFFFF;
        std::uint8_t place = 0;
        // Runs go four pixels at a step: the next four the same as the one
        // before (whose colour is `before`), compared with the picture's
        // own bytes, since loads of a copy just written would wait for its
        // stores.
        for (std::int32_t x = 0; x < w; ++x, in += 3) {
            if (at && x > 0 && x + 4 <= w && std::memcmp(in, in - 3, 12) == 0) {
                std::memset(at, place, 4);
                at += 4;
                x += 3;
                in += 9;
                continue;
            }
            const std::uint32_t c = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
            if (c != before) {
                before = c;
                // Colours met before, as the few of a drawing's edges come
                // back and forth, are known from a small table.
                const std::uint32_t h = (c * 0x9E3779B1u) >> (32 - kSeenBits);
                if (at && seen[h] == c) {
                    place = seen_place[h];
                    *at++ = place;
                    continue;
                }
                if (in[0] != in[1] || in[1] != in[2]) f->grey = false;
                const colour_word word = pack(static_cast<std::uint16_t>(in[0] * 257),
                                              static_cast<std::uint16_t>(in[1] * 257),
                                              static_cast<std::uint16_t>(in[2] * 257));
                if (!f->any_visible) {
                    f->any_visible = true;
                    f->first_visible = word;
                }
                if (!f->set.overflowed()) {
                    const int k = f->set.find_or_add(word);
                    if (k < 0) {
                        at = nullptr;
                        if (!f->grey) return nullptr;
                    }
                    place = static_cast<std::uint8_t>(k);
                    seen[h] = c;
                    seen_place[h] = place;
                }
            }
            if (at) *at++ = place;
        }
    }
    return at;
}

// The look at an opaque 8-bit RGB picture of few colours on several
// threads: each piece of rows with a set of its own, the sets then joined
// in the order of the pieces, which is the order the colours first appear
// in, and the places renumbered.  False, and f as it was but for its
// places' bytes, where the colours are too many: then the look over the
// whole tells which came first.
bool look_rgb8_shared(const pdf_samples &s, picture_facts *f) {
    const std::uint64_t w = std::uint64_t(s.width);
    const std::int32_t per = static_cast<std::int32_t>(kLookPiece / w ? kLookPiece / w : 1);
    const std::uint64_t pieces = (std::uint64_t(s.height) + per - 1) / std::uint64_t(per);
    std::vector<picture_facts> part(pieces);
    std::vector<std::uint8_t> kept(pieces, 0);
    for (picture_facts &p : part) p.set.reserve();  // no allocation on the threads
    std::uint8_t *const places = f->places.get();
    auto rows_of = [&](std::uint64_t k, std::int32_t *first, std::int32_t *end) {
        *first = static_cast<std::int32_t>(k) * per;
        *end = s.height - *first < per ? s.height : *first + per;
    };
    share_tasks(pieces, 0, [&](std::uint64_t k, int) {
        std::int32_t first, end;
        rows_of(k, &first, &end);
        kept[k] = look_rgb8_rows(s, first, end, &part[k], places + std::uint64_t(first) * w) != nullptr;
        return true;
    });
    colour_set joined;
    std::vector<std::uint8_t> renumber(pieces * colour_set::kMost);
    bool grey = true;
    for (std::uint64_t k = 0; k < pieces; ++k) {
        if (!kept[k]) return false;
        const std::vector<colour_word> &colours = part[k].set.colours();
        for (std::size_t i = 0; i < colours.size(); ++i) {
            const int at = joined.find_or_add(colours[i]);
            if (at < 0) return false;
            renumber[k * colour_set::kMost + i] = static_cast<std::uint8_t>(at);
        }
        grey = grey && part[k].grey;
    }
    share_tasks(pieces, 0, [&](std::uint64_t k, int) {
        std::int32_t first, end;
        rows_of(k, &first, &end);
        const std::uint8_t *to = renumber.data() + k * colour_set::kMost;
        std::uint8_t *p = places + std::uint64_t(first) * w;
        for (std::uint64_t i = 0, n = std::uint64_t(end - first) * w; i < n; ++i) p[i] = to[p[i]];
        return true;
    });
    f->set = std::move(joined);
    f->grey = grey;
    f->any_visible = part[0].any_visible;
    f->first_visible = part[0].first_visible;
    return true;
}

// The facts of a grey picture of the levels marked in any, where they are
// more than 4 bits hold; false, and f as it was, where they are not.
bool grey_facts(const pdf_samples &s, const bool *any, picture_facts *f) {
    unsigned levels = 0;
    for (unsigned v = 0; v < 256; ++v) levels += any[v];
    if (levels <= 16) return false;
    f->alpha0 = 65535;
    f->any_visible = true;
    const std::uint16_t g0 = static_cast<std::uint16_t>(s.rows[0] * 257);
    f->first_visible = pack(g0, g0, g0);
    for (unsigned v = 0; v < 256; ++v)
        if (any[v]) {
            const std::uint16_t g = static_cast<std::uint16_t>(v * 257);
            f->set.find_or_add(pack(g, g, g));
        }
    return true;
}

// A large opaque 8-bit RGB picture that is grey, of more levels than 4 bits
// hold: its facts, and its grey samples, in one pass over the pixels on
// several threads.  Such a picture has one reduced form, 8-bit grey, in
// which neither the order of its levels nor their places count, so the
// levels are listed from dark to light and no places are kept.  False, and
// f as it was, for any other picture: the pieces stop at their first pixel
// that is not grey.
bool look_grey_rgb8(const pdf_samples &s, picture_facts *f) {
    const std::uint64_t w = std::uint64_t(s.width), h = std::uint64_t(s.height);
    const std::int32_t per = static_cast<std::int32_t>(kLookPiece / w ? kLookPiece / w : 1);
    const std::uint64_t pieces = (h + per - 1) / std::uint64_t(per);
    malloc_ptr<std::uint8_t> grey(static_cast<std::uint8_t *>(big_alloc(w * h)));
    if (!grey) return false;
    std::vector<std::array<bool, 256>> used(pieces);
    std::atomic<bool> colour{false};
    share_tasks(pieces, 0, [&](std::uint64_t k, int) {
        std::array<bool, 256> &u = used[k];
        u.fill(false);
        const std::int32_t first = static_cast<std::int32_t>(k) * per;
        const std::int32_t end = s.height - first < per ? s.height : first + per;
        for (std::int32_t y = first; y < end; ++y) {
            if (colour.load(std::memory_order_relaxed)) return true;
            const std::uint8_t *in = s.rows + std::uint64_t(y) * s.row_bytes;
            std::uint8_t *o = grey.get() + std::uint64_t(y) * w;
            unsigned differ = 0;
            for (std::uint64_t x = 0; x < w; ++x) {
                const unsigned r = in[3 * x];
                differ |= (r ^ in[3 * x + 1]) | (r ^ in[3 * x + 2]);
                o[x] = static_cast<std::uint8_t>(r);
            }
            if (differ) {
                colour.store(true, std::memory_order_relaxed);
                return true;
            }
            for (std::uint64_t x = 0; x < w; ++x) u[o[x]] = true;
        }
        return true;
    });
    if (colour.load()) return false;
    bool any[256] = {};
    for (const auto &u : used)
        for (unsigned v = 0; v < 256; ++v) any[v] = any[v] || u[v];
    if (!grey_facts(s, any, f)) return false;
    f->grey_rows = std::move(grey);
    return true;
}

void look(const pdf_samples &s, std::uint16_t *px, picture_facts *f) {
    const std::int32_t w = s.width;
    if (table_source(s)) {
        // The facts of a palette picture are those of the entries it uses.
        bool used[256] = {};
        unsigned first = 0;
        if (!entries_used(s, used, &first)) {
            f->usable = false;
            return;
        }
        std::uint16_t e[4];
        entry_pixel(s, first, e);
        f->alpha0 = e[3];
        for (unsigned i = 0; i < table_entries(s); ++i) {
            if (!used[i]) continue;
            entry_pixel(s, i, e);
            const std::uint16_t a = e[3];
            if (a != 65535) {
                f->opaque = false;
                if (a != 0) f->alpha_binary = false;
            }
            if (a != f->alpha0) f->alpha_constant = false;
            if (a == 0) continue;
            if (e[0] != e[1] || e[1] != e[2]) f->grey = false;
            const colour_word c = pack(e[0], e[1], e[2]);
            if (!f->any_visible) {
                f->any_visible = true;
                f->first_visible = c;
            }
            f->set.find_or_add(c);
        }
        return;
    }
    if (plain_rgb8(s)) {
        // Opaque 8-bit RGB, the usual screenshot and photograph, from its
        // bytes; a picture of many colours that are not grey is known as
        // soon as its colours are too many.
        f->alpha0 = 65535;
        const std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(s.height);
        // A profile of RGB keeps the picture in RGB, where the levels'
        // order and places count again.
        const bool rgb_profile = s.icc && icc_components(s.icc, s.icc_len) == 3;
        const bool grey_candidate = pixels >= 4 * kLookPiece && pixels > kTryAll && !rgb_profile;
        if (grey_candidate && s.grey_made && grey_facts(s, s.grey_made->st()->levels, f)) {
            f->made = s.grey_made;
            return;
        }
        if (grey_candidate && look_grey_rgb8(s, f)) return;
        f->places.reset(static_cast<std::uint8_t *>(big_alloc(pixels ? pixels : 1)));
        if (f->places && pixels >= 4 * kLookPiece && look_rgb8_shared(s, f)) return;
        if (!look_rgb8_rows(s, 0, s.height, f, f->places.get())) f->places.reset();
        return;
    }
    if (!s.palette && s.bits == 8 && s.colors == 3 && s.alpha) {
        // 8-bit RGBA from its bytes; once its colours are many and not
        // grey, only its alpha is still looked at.
        f->alpha0 = static_cast<std::uint16_t>(s.rows[3] * 257);
        const std::uint8_t a0 = s.rows[3];
        bool colours_known = false;
        for (std::int32_t y = 0; y < s.height; ++y) {
            const std::uint8_t *in = s.rows + std::uint64_t(y) * s.row_bytes;
            std::uint32_t before = 0;
            bool have_before = false;
            for (std::int32_t x = 0; x < w; ++x, in += 4) {
                const std::uint8_t a = in[3];
                if (a != 255) {
                    f->opaque = false;
                    if (a != 0) f->alpha_binary = false;
                }
                if (a != a0) f->alpha_constant = false;
                if (a == 0 || colours_known) continue;
                const std::uint32_t c = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
                if (have_before && c == before) continue;
                before = c;
                have_before = true;
                if (in[0] != in[1] || in[1] != in[2]) f->grey = false;
                const colour_word word = pack(static_cast<std::uint16_t>(in[0] * 257), static_cast<std::uint16_t>(in[1] * 257),
                                              static_cast<std::uint16_t>(in[2] * 257));
                if (!f->any_visible) {
                    f->any_visible = true;
                    f->first_visible = word;
                }
                if (!f->set.overflowed()) f->set.find_or_add(word);
                colours_known = f->set.overflowed() && !f->grey;
            }
        }
        return;
    }
    for (std::int32_t y = 0; y < s.height; ++y) {
        if (!expand_row(s, y, px)) {
            f->usable = false;
            return;
        }
        if (y == 0) f->alpha0 = px[3];
        std::uint64_t before = ~std::uint64_t{0};  // no pixel is this: its alpha would be 65535 and its colour too
        for (std::int32_t x = 0; x < w; ++x) {
            const std::uint16_t *p = px + 4 * x;
            // Runs of one pixel, most of a scan or a screenshot, are looked
            // at once.
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word == before && x > 0) continue;
            before = word;
            const std::uint16_t a = p[3];
            if (a != 65535) {
                f->opaque = false;
                if (a != 0) f->alpha_binary = false;
                f->alpha8 = f->alpha8 && repeats_high_byte(a);
            }
            if (a != f->alpha0) f->alpha_constant = false;
            if (a == 0) continue;
            if (p[0] != p[1] || p[1] != p[2]) f->grey = false;
            f->colour8 = f->colour8 && repeats_high_byte(p[0]) && repeats_high_byte(p[1]) &&
                         repeats_high_byte(p[2]);
            const colour_word c = pack(p[0], p[1], p[2]);
            if (!f->any_visible) {
                f->any_visible = true;
                f->first_visible = c;
            }
            if (!f->set.overflowed()) f->set.find_or_add(c);
        }
    }
}

// ---- Writing a form of it -----------------------------------------------------

// A form of the colour samples.
struct colour_form {
    bool indexed = false;
    int colors = 3;   // direct: components; indexed: of each palette entry
    int bits = 8;
    std::int32_t width = 0, height = 0;
    std::vector<std::uint16_t> index_of;  // the set's place -> palette index
    std::vector<colour_word> palette;     // palette index -> colour
    // Wholly transparent pixels take this colour (a key the mask names) or
    // this palette index; else the colour of the pixel before them.
    bool key = false;
    colour_word key_colour = 0;
    unsigned key_index = 0;
};

void put_sample(std::uint8_t *row, std::uint64_t i, int bits, unsigned v) {
    switch (bits) {
    case 16:
        row[2 * i] = static_cast<std::uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<std::uint8_t>(v);
        break;
    case 8: row[i] = static_cast<std::uint8_t>(v); break;
    default: {
        const std::uint64_t bit = i * static_cast<std::uint64_t>(bits);
        const unsigned shift = 8 - static_cast<unsigned>(bits) - static_cast<unsigned>(bit % 8);
        row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | v << shift);
    }
    }
}

// A 16-bit value as a sample of `bits` bits (exact for the values the
// forms are chosen for).
unsigned scaled(std::uint16_t v, int bits) {
    return bits == 16 ? v : bits == 8 ? v >> 8 : v / (65535u / ((1u << bits) - 1));
}

std::uint64_t row_bytes_of(std::int32_t width, int samples, int bits) {
    return (std::uint64_t(width) * std::uint64_t(samples) * std::uint64_t(bits) + 7) / 8;
}

// Rows of one byte a pixel through a table into samples of `bits` bits,
// packed a byte at a time, most significant sample first; in's rows are
// in_row bytes, out's rb.
template <int kBits>
void pack_rows_of(const std::uint8_t *in, std::uint64_t in_row, const std::uint8_t *value, std::uint64_t w,
                  std::int32_t height, std::uint8_t *out, std::uint64_t rb) {
    constexpr unsigned kPer = 8u / kBits;
    for (std::int32_t y = 0; y < height; ++y, in += in_row) {
        std::uint8_t *o = out + std::uint64_t(y) * rb;
        std::uint64_t x = 0;
        // Eight pixels that repeat the eight before, as in the margins of
        // a page or the runs of a drawing, repeat their output bytes.
        std::uint64_t before = 0;
        for (; x + 8 <= w; x += 8, o += kBits) {
            std::uint64_t word;
            std::memcpy(&word, in + x, 8);
            if (x > 0 && word == before) {
                std::memcpy(o, o - kBits, kBits);
                continue;
            }
            before = word;
            for (unsigned b = 0; b < unsigned(kBits); ++b) {
                unsigned acc = 0;
                for (unsigned k = 0; k < kPer; ++k) acc = (acc << kBits) | value[in[x + b * kPer + k]];
                o[b] = static_cast<std::uint8_t>(acc);
            }
        }
        for (; x + kPer <= w; x += kPer) {
            unsigned acc = 0;
            for (unsigned k = 0; k < kPer; ++k) acc = (acc << kBits) | value[in[x + k]];
            *o++ = static_cast<std::uint8_t>(acc);
        }
        if (x < w) {
            unsigned acc = 0, held = 0;
            for (; x < w; ++x, held += kBits) acc = (acc << kBits) | value[in[x]];
            *o = static_cast<std::uint8_t>(acc << (8 - held));
        }
    }
}

void pack_rows_one(const std::uint8_t *in, std::uint64_t in_row, const std::uint8_t *value, std::uint64_t w,
                   std::int32_t height, int bits, std::uint8_t *out, std::uint64_t rb) {
    switch (bits) {
    case 1: return pack_rows_of<1>(in, in_row, value, w, height, out, rb);
    case 2: return pack_rows_of<2>(in, in_row, value, w, height, out, rb);
    case 4: return pack_rows_of<4>(in, in_row, value, w, height, out, rb);
    default: return pack_rows_of<8>(in, in_row, value, w, height, out, rb);
    }
}

// Each row is packed on its own: a large picture's rows are shared out in
// pieces of about kLookPiece pixels.
void pack_rows(const std::uint8_t *in, std::uint64_t in_row, const std::uint8_t *value, std::int32_t width,
               std::int32_t height, int bits, std::uint8_t *out, std::uint64_t rb) {
    const std::uint64_t w = static_cast<std::uint64_t>(width);
    if (w * std::uint64_t(height) < 4 * kLookPiece) return pack_rows_one(in, in_row, value, w, height, bits, out, rb);
    const std::int32_t per = static_cast<std::int32_t>(kLookPiece / w ? kLookPiece / w : 1);
    share_tasks((std::uint64_t(height) + per - 1) / std::uint64_t(per), 0, [&](std::uint64_t k, int) {
        const std::int32_t first = static_cast<std::int32_t>(k) * per;
        const std::int32_t rows = height - first < per ? height - first : per;
        pack_rows_one(in + std::uint64_t(first) * in_row, in_row, value, w, rows, bits, out + std::uint64_t(first) * rb,
                      rb);
        return true;
    });
}

// The samples of form f, rows packed as PNG packs them.
malloc_ptr<std::uint8_t> colour_rows(const pdf_samples &s, const picture_facts &facts, colour_form &f,
                                     colour_set &set, std::uint16_t *px, std::uint64_t *row_bytes) {
    const int samples = f.indexed ? 1 : f.colors;
    const std::uint64_t rb = row_bytes_of(f.width, samples, f.bits);
    *row_bytes = rb;
    if (facts.grey_rows && plain_rgb8(s) && samples == 1 && !f.indexed && !f.key && f.bits == 8 &&
        f.width == s.width && f.height == s.height)
        return std::move(facts.grey_rows);
    malloc_ptr<std::uint8_t> out(static_cast<std::uint8_t *>(big_alloc(rb * std::uint64_t(f.height))));
    if (!out) return out;
    if (table_source(s) && samples == 1) {
        // One output sample for each entry; a transparent one takes the
        // key, or a colour that shows.
        unsigned value[256] = {};
        for (unsigned i = 0; i < table_entries(s); ++i) {
            std::uint16_t e[4];
            entry_pixel(s, i, e);
            colour_word c = pack(e[0], e[1], e[2]);
            if (e[3] == 0) {
                if (f.key && f.indexed) {
                    value[i] = f.key_index;
                    continue;
                }
                c = f.key ? f.key_colour : facts.first_visible;
            }
            const int at = set.find(c);
            value[i] = f.indexed ? (at < 0 ? 0 : f.index_of[static_cast<std::size_t>(at)]) : scaled(red(c), f.bits);
        }
        if (s.bits == 8 && f.bits <= 8) {
            std::uint8_t bytes[256];
            for (unsigned i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(value[i]);
            pack_rows(s.rows, s.row_bytes, bytes, f.width, f.height, f.bits, out.get(), rb);
            return out;
        }
        std::memset(out.get(), 0, rb * std::uint64_t(f.height));
        const std::uint64_t w = static_cast<std::uint64_t>(f.width);
        for (std::int32_t y = 0; y < f.height; ++y) {
            const std::uint8_t *in = s.rows + std::uint64_t(y) * s.row_bytes;
            std::uint8_t *row = out.get() + std::uint64_t(y) * rb;
            for (std::uint64_t x = 0; x < w; ++x) put_sample(row, x, f.bits, value[sample_at(in, x, s.bits)]);
        }
        return out;
    }
    if (plain_rgb8(s) && samples == 1 && facts.places) {
        // From the places the look recorded: a table of what each becomes.
        const std::vector<colour_word> &colours = set.colours();
        std::uint8_t value[256] = {};
        for (std::size_t k = 0; k < colours.size(); ++k)
            value[k] = static_cast<std::uint8_t>(f.indexed ? f.index_of[k] : scaled(red(colours[k]), f.bits));
        pack_rows(facts.places.get(), std::uint64_t(f.width), value, f.width, f.height, f.bits, out.get(), rb);
        return out;
    }
    // The forms below set their samples a bit field at a time.
    std::memset(out.get(), 0, rb * std::uint64_t(f.height));
    if (plain_rgb8(s) && samples == 1) {
        for (std::int32_t y = 0; y < f.height; ++y) {
            const std::uint8_t *in = s.rows + std::uint64_t(y) * s.row_bytes;
            std::uint8_t *row = out.get() + std::uint64_t(y) * rb;
            std::uint32_t before = 0xFFFFFFFF;
            unsigned value = 0;
            for (std::int32_t x = 0; x < f.width; ++x, in += 3) {
                const std::uint32_t c = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
                if (c != before) {
                    before = c;
                    value = f.indexed ? f.index_of[static_cast<std::size_t>(set.find(pack(
                                            static_cast<std::uint16_t>(in[0] * 257), static_cast<std::uint16_t>(in[1] * 257),
                                            static_cast<std::uint16_t>(in[2] * 257))))]
                                      : scaled(static_cast<std::uint16_t>(in[0] * 257), f.bits);
                }
                if (f.bits == 8)
                    row[x] = static_cast<std::uint8_t>(value);
                else
                    put_sample(row, std::uint64_t(x), f.bits, value);
            }
        }
        return out;
    }
    if (!s.palette && s.bits == 8 && s.colors == 3 && !s.has_key && !f.key && !f.indexed && f.colors == 3 && f.bits == 8) {
        // 8-bit RGB or RGBA to 8-bit RGB: the colour bytes, a wholly
        // transparent pixel's taking those of the pixel before.
        const unsigned step = s.alpha ? 4 : 3;
        std::uint8_t last8[3] = {static_cast<std::uint8_t>(red(facts.first_visible) >> 8),
                                 static_cast<std::uint8_t>(green(facts.first_visible) >> 8),
                                 static_cast<std::uint8_t>(blue(facts.first_visible) >> 8)};
        for (std::int32_t y = 0; y < f.height; ++y) {
            const std::uint8_t *in = s.rows + std::uint64_t(y) * s.row_bytes;
            std::uint8_t *o = out.get() + std::uint64_t(y) * rb;
            for (std::int32_t x = 0; x < f.width; ++x, in += step, o += 3) {
                if (s.alpha && in[3] == 0) {
                    std::memcpy(o, last8, 3);
                } else {
                    std::memcpy(o, in, 3);
                    std::memcpy(last8, in, 3);
                }
            }
        }
        return out;
    }
    colour_word last = facts.first_visible;
    for (std::int32_t y = 0; y < f.height; ++y) {
        expand_row(s, y, px);
        std::uint8_t *row = out.get() + std::uint64_t(y) * rb;
        std::uint64_t before = 0;
        unsigned value = 0;  // what the pixel before became, for one sample a pixel
        for (std::int32_t x = 0; x < f.width; ++x) {
            const std::uint16_t *p = px + 4 * x;
            if (samples == 1) {
                std::uint64_t word;
                std::memcpy(&word, p, 8);
                if (x > 0 && word == before) {
                    put_sample(row, std::uint64_t(x), f.bits, value);
                    continue;
                }
                before = word;
            }
            colour_word c;
            if (p[3] == 0) {
                if (f.key && f.indexed) {
                    put_sample(row, std::uint64_t(x), f.bits, value = f.key_index);
                    continue;
                }
                c = f.key ? f.key_colour : last;
            } else {
                c = pack(p[0], p[1], p[2]);
                last = c;
            }
            if (f.indexed) {
                put_sample(row, std::uint64_t(x), f.bits, value = f.index_of[static_cast<std::size_t>(set.find(c))]);
            } else if (f.colors == 1) {
                put_sample(row, std::uint64_t(x), f.bits, value = scaled(red(c), f.bits));
            } else {
                put_sample(row, 3 * std::uint64_t(x), f.bits, scaled(red(c), f.bits));
                put_sample(row, 3 * std::uint64_t(x) + 1, f.bits, scaled(green(c), f.bits));
                put_sample(row, 3 * std::uint64_t(x) + 2, f.bits, scaled(blue(c), f.bits));
            }
        }
    }
    return out;
}

// The 1-bit explicit mask (1 where wholly transparent), or the soft mask of
// `bits` bits, of the picture.
malloc_ptr<std::uint8_t> alpha_rows(const pdf_samples &s, int bits, bool stencil, std::uint16_t *px,
                                    std::uint64_t *row_bytes) {
    const std::uint64_t rb = row_bytes_of(s.width, 1, bits);
    *row_bytes = rb;
    malloc_ptr<std::uint8_t> out(static_cast<std::uint8_t *>(big_alloc(rb * std::uint64_t(s.height))));
    if (!out) return out;
    std::memset(out.get(), 0, rb * std::uint64_t(s.height));
    if (table_source(s)) {
        unsigned value[256] = {};
        for (unsigned i = 0; i < table_entries(s); ++i) {
            std::uint16_t e[4];
            entry_pixel(s, i, e);
            value[i] = stencil ? (e[3] == 0 ? 1u : 0u) : scaled(e[3], bits);
        }
        for (std::int32_t y = 0; y < s.height; ++y) {
            const std::uint8_t *in = s.rows + std::uint64_t(y) * s.row_bytes;
            std::uint8_t *row = out.get() + std::uint64_t(y) * rb;
            for (std::int32_t x = 0; x < s.width; ++x)
                put_sample(row, std::uint64_t(x), bits, value[sample_at(in, std::uint64_t(x), s.bits)]);
        }
        return out;
    }
    if (!s.palette && s.bits == 8 && s.alpha && (stencil || bits == 8)) {
        // 8-bit alpha as it is, or a bit for each pixel, packed a byte at a time.
        const unsigned step = static_cast<unsigned>(s.colors) + 1;
        for (std::int32_t y = 0; y < s.height; ++y) {
            const std::uint8_t *in = s.rows + std::uint64_t(y) * s.row_bytes + s.colors;
            std::uint8_t *row = out.get() + std::uint64_t(y) * rb;
            if (!stencil && bits == 8) {
                for (std::int32_t x = 0; x < s.width; ++x, in += step) row[x] = *in;
                continue;
            }
            unsigned acc = 0, held = 0;
            for (std::int32_t x = 0; x < s.width; ++x, in += step) {
                acc = (acc << 1) | (*in == 0 ? 1u : 0u);
                if (++held == 8) {
                    *row++ = static_cast<std::uint8_t>(acc);
                    acc = held = 0;
                }
            }
            if (held) *row = static_cast<std::uint8_t>(acc << (8 - held));
        }
        return out;
    }
    for (std::int32_t y = 0; y < s.height; ++y) {
        expand_row(s, y, px);
        std::uint8_t *row = out.get() + std::uint64_t(y) * rb;
        for (std::int32_t x = 0; x < s.width; ++x) {
            const std::uint16_t a = px[4 * x + 3];
            put_sample(row, std::uint64_t(x), bits, stencil ? (a == 0 ? 1u : 0u) : scaled(a, bits));
        }
    }
    return out;
}

unsigned bytes_for(int samples, int bits) { return bytes_per_pixel(samples, bits); }

std::string palette_text(const colour_form &f) {
    std::string bytes;
    bytes.reserve(f.palette.size() * std::size_t(f.colors));
    for (colour_word c : f.palette)
        for (int k = 0; k < f.colors; ++k)
            bytes += static_cast<char>((k == 0 ? red(c) : k == 1 ? green(c) : blue(c)) >> 8);
    return lookup_text(bytes.data(), bytes.size(), f.palette.size());
}

int palette_bits(std::size_t entries) {
    return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
}

// Grey levels that a grey image of fewer bits draws exactly: the fewest
// bits, or 0 if none below 8.
int exact_grey_bits(const std::vector<colour_word> &colours, std::size_t room) {
    for (int bits : {1, 2, 4}) {
        const unsigned step = 65535u / ((1u << bits) - 1);
        if (colours.size() + room > (1u << bits)) continue;
        bool all = true;
        for (colour_word c : colours) all = all && red(c) % step == 0;
        if (all) return bits;
    }
    return 0;
}

// A candidate: the image stream and how the dictionary names it.
struct candidate {
    pdf_compact_image img;
    std::uint64_t cost = UINT64_MAX;  // the bytes it adds to the document
    kept_rows kept;                   // of a small picture's deflated image
};

std::uint64_t luminance(colour_word c) {
    return 299ull * red(c) + 587ull * green(c) + 114ull * blue(c);
}



// Pictures up to this many pixels (icons, thumbnails) have the form chosen
// coded again with the thorough search.
constexpr std::uint64_t kThorough = std::uint64_t{1} << 17;

// The samples as they are, the way the writer always took them.
bool prepare_as_stored(const pdf_samples &s, pdf_compact_image *out) {
    if (s.palette) {
        out->indexed = lookup_text(reinterpret_cast<const char *>(s.palette), 3 * std::size_t{s.palette_entries},
                                   s.palette_entries);
    }
    if (s.zlib) {
        out->image.data = s.zlib;
        out->image.size = s.zlib_len;
        return true;
    }
    if (!colour_and_alpha(s, out)) return false;
    if (out->has_smask) {
        out->smask_width = s.width;
        out->smask_height = s.height;
    }
    if (s.palette && s.palette_alpha && s.palette_alpha_len) {
        if (!palette_alpha(s, out)) return false;
        if (out->has_smask) {
            out->smask_width = s.width;
            out->smask_height = s.height;
        }
    }
    return true;
}

// The picture's transparency, in the forms that do not depend on the
// colour form: a soft mask (one pixel if constant) or a 1-bit mask.
struct alpha_forms {
    bool done = false;
    bool stencil = false;  // the 1-bit mask is the smaller
    bool constant = false;
    int bits = 8;
    pdf_blob blob;
    kept_rows kept;  // of a small picture's mask
};

bool make_alpha(const pdf_samples &s, const picture_facts &facts, std::uint16_t *px, alpha_forms *a) {
    if (a->done) return true;
    a->done = true;
    a->bits = facts.alpha8 ? 8 : 16;
    if (facts.alpha_constant) {
        a->constant = true;
        std::uint8_t one[2] = {static_cast<std::uint8_t>(facts.alpha0 >> 8), static_cast<std::uint8_t>(facts.alpha0)};
        return deflate_rows(one, std::uint64_t(a->bits / 8), 1, unsigned(a->bits / 8), &a->blob);
    }
    std::uint64_t rb = 0;
    const bool small = std::uint64_t(s.width) * std::uint64_t(s.height) <= kThorough;
    malloc_ptr<std::uint8_t> coded;
    malloc_ptr<std::uint8_t> *keep = small ? &coded : nullptr;
    const deflate_effort judge = small ? deflate_effort::quick : deflate_effort::normal;
    auto kept = [&] {
        a->kept.data = std::move(coded);
        a->kept.row_bytes = rb + 1;
        a->kept.height = s.height;
    };
    if (facts.alpha_binary) {
        malloc_ptr<std::uint8_t> rows = alpha_rows(s, 1, true, px, &rb);
        if (!rows || !deflate_rows(rows.get(), rb, s.height, 1, &a->blob, keep, judge)) return false;
        a->stencil = true;
        kept();
        if (std::uint64_t(s.width) * std::uint64_t(s.height) > kTryAll) return true;
    }
    malloc_ptr<std::uint8_t> rows = alpha_rows(s, a->bits, false, px, &rb);
    pdf_blob soft;
    if (!rows || !deflate_rows(rows.get(), rb, s.height, unsigned(a->bits / 8), &soft, keep, judge)) return false;
    if (!a->stencil || soft.size < a->blob.size) {
        a->stencil = false;
        a->blob = std::move(soft);
        kept();
    }
    return true;
}

void lend(const pdf_blob &from, pdf_blob *to) {
    to->owned.reset();
    to->data = from.data;
    to->size = from.size;
}

// The image's mask, as the transparency's forms chose it.
void attach_alpha(const alpha_forms &alpha, const pdf_samples &s, pdf_compact_image *im) {
    if (alpha.stencil) {
        im->has_stencil = true;
        im->stencil_width = s.width;
        im->stencil_height = s.height;
        lend(alpha.blob, &im->stencil);
    } else {
        im->has_smask = true;
        im->smask_bits = alpha.bits;
        im->smask_width = alpha.constant ? 1 : s.width;
        im->smask_height = alpha.constant ? 1 : s.height;
        lend(alpha.blob, &im->smask);
    }
}

// Compresses form f into a candidate, with the transparency it needs.
//
// With a bound (nonzero), a band of the middle rows is compressed first,
// and the form given up when the whole, reckoned from the band, would code
// its image a quarter longer than that.
bool try_form(const pdf_samples &s, const picture_facts &facts, colour_set &set, colour_form &f,
              alpha_forms &alpha, std::uint16_t *px, bool ccitt_too, candidate *best,
              std::uint64_t bound = 0) {
    candidate c;
    pdf_compact_image &im = c.img;
    im.width = f.width;
    im.height = f.height;
    im.bits = f.bits;
    if (f.indexed) {
        im.colors = 1;
        im.index_colors = f.colors;
        im.indexed = palette_text(f);
    } else {
        im.colors = f.colors;
    }
    std::uint64_t rb = 0;
    // The grey form made while the rows were decoded is what the lines
    // below would make of them.
    const bool premade = facts.made && plain_rgb8(s) && !f.indexed && f.colors == 1 && f.bits == 8 && !f.key &&
                         f.width == s.width && f.height == s.height && !bound && !ccitt_too &&
                         std::uint64_t(f.width) * std::uint64_t(f.height) > kThorough;
    malloc_ptr<std::uint8_t> rows;
    if (!premade) {
        rows = colour_rows(s, facts, f, set, px, &rb);
        if (!rows) return false;
    }
    const int samples = f.indexed ? 1 : f.colors;
    if (bound && f.bits >= 8 && f.height >= 32) {
        // Four bands of a sixteenth of the rows each, spread over the
        // picture, one after the other.
        const std::uint64_t band = std::uint64_t(f.height) / 16, h = std::uint64_t(f.height);
        malloc_ptr<std::uint8_t> sample(static_cast<std::uint8_t *>(std::malloc(4 * band * rb)));
        if (!sample) return false;
        for (std::uint64_t k = 0; k < 4; ++k)
            std::memcpy(sample.get() + k * band * rb, rows.get() + (h - band) * (2 * k + 1) / 8 * rb, band * rb);
        pdf_blob trial;
        if (!deflate_rows(sample.get(), rb, static_cast<std::int32_t>(4 * band), bytes_for(samples, f.bits), &trial))
            return false;
        if (trial.size * h / (4 * band) > bound + bound / 2) return true;
    }
    // One bit a pixel is an eighth of the bytes: a page of text is coded
    // thoroughly, at once (it has no other form of its size to lose to),
    // in the time its grey levels would take.
    const bool small = std::uint64_t(f.width) * std::uint64_t(f.height) <= kThorough;
    const bool bilevel = samples == 1 && f.bits == 1;
    malloc_ptr<std::uint8_t> *keep = small ? &c.kept.data : nullptr;
    const deflate_effort effort = small ? deflate_effort::quick : bilevel ? deflate_effort::best : deflate_effort::normal;
    if (premade) {
        if (!facts.made->take(&im.image)) return false;
    } else if (f.bits < 8 ? !deflate_unfiltered(rows.get(), rb, f.height, &im.image, keep, effort)
                          : !deflate_rows(rows.get(), rb, f.height, bytes_for(samples, f.bits), &im.image, keep,
                                          effort)) {
        return false;
    }
    c.kept.row_bytes = rb + 1;
    c.kept.height = f.height;
    if (ccitt_too && f.height >= 64) {
        // Group 4 on bands of the rows first, as the colours' own samples
        // above: a clean drawing or page of text, which deflate codes in
        // half the bytes, is not coded whole again.
        const std::uint64_t band = std::uint64_t(f.height) / 16, h = std::uint64_t(f.height);
        malloc_ptr<std::uint8_t> sample(static_cast<std::uint8_t *>(std::malloc(4 * band * rb)));
        if (!sample) return false;
        for (std::uint64_t k = 0; k < 4; ++k)
            std::memcpy(sample.get() + k * band * rb, rows.get() + (h - band) * (2 * k + 1) / 8 * rb, band * rb);
        pdf_blob trial;
        if (!ccitt_g4_encode(sample.get(), f.width, static_cast<std::int32_t>(4 * band), rb, &trial)) return false;
        if (trial.size * h / (4 * band) > im.image.size + im.image.size / 2) ccitt_too = false;
    }
    if (ccitt_too) {
        pdf_blob fax;
        if (!ccitt_g4_encode(rows.get(), f.width, f.height, rb, &fax)) return false;
        if (fax.size < im.image.size) {
            im.image = std::move(fax);
            im.filter = pdf_compact_image::kCcitt;
        }
    }
    if (im.filter == pdf_compact_image::kCcitt) c.kept.data.reset();
    rows.reset();
    c.cost = im.image.size + im.indexed.size();
    if (f.key) {
        char mask[96];
        if (f.indexed)
            std::snprintf(mask, sizeof mask, "[%u %u]", f.key_index, f.key_index);
        else if (f.colors == 1)
            std::snprintf(mask, sizeof mask, "[%u %u]", scaled(red(f.key_colour), f.bits), scaled(red(f.key_colour), f.bits));
        else {
            const unsigned r = scaled(red(f.key_colour), f.bits), g = scaled(green(f.key_colour), f.bits),
                           b = scaled(blue(f.key_colour), f.bits);
            std::snprintf(mask, sizeof mask, "[%u %u %u %u %u %u]", r, r, g, g, b, b);
        }
        im.mask = mask;
        c.cost += im.mask.size();
    } else if (!facts.opaque) {
        if (!make_alpha(s, facts, px, &alpha)) return false;
        // A per-object overhead the two kinds share is left out.
        c.cost += alpha.blob.size;
        attach_alpha(alpha, s, &im);
    }
    if (c.cost < best->cost) *best = std::move(c);
    return true;
}

// A palette form of the set's colours, in the order given, with a spare
// entry for the transparent pixels when a key may mark them.
colour_form palette_form(const pdf_samples &s, const picture_facts &facts, int components,
                         const std::vector<std::uint16_t> &order, bool keyed) {
    colour_form f;
    f.indexed = true;
    f.colors = components;
    f.width = s.width;
    f.height = s.height;
    const std::vector<colour_word> &colours = facts.set.colours();
    f.index_of.resize(colours.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        f.index_of[order[k]] = static_cast<std::uint16_t>(k);
        f.palette.push_back(colours[order[k]]);
    }
    if (keyed) {
        f.key = true;
        f.key_index = static_cast<unsigned>(f.palette.size());
        f.palette.push_back(f.palette.empty() ? 0 : f.palette.back());
    }
    f.bits = palette_bits(f.palette.size());
    return f;
}

bool prepare_reduced(const pdf_samples &s, pdf_compact_image *out, bool *done) {
    *done = false;
    const std::uint64_t pixels = std::uint64_t(s.width) * std::uint64_t(s.height);
    std::vector<std::uint16_t> row(4 * static_cast<std::size_t>(s.width));
    std::uint16_t *px = row.data();
    picture_facts facts;
    look(s, px, &facts);
    if (!facts.usable) return true;
    const int icc = s.icc ? icc_components(s.icc, s.icc_len) : 0;
    const int source_components = s.palette ? 3 : s.colors;
    const bool profile = icc == source_components;
    // A profile of RGB keeps the picture in RGB: grey samples would leave it.
    const int components = facts.grey && !(profile && icc == 3) ? 1 : 3;
    const bool binary = facts.alpha_binary && !facts.opaque && !facts.alpha_constant;
    const std::vector<colour_word> &colours = facts.set.colours();
    // A palette picture that would keep its depth and its colours' size
    // only gains what another order of the same entries gains: too little
    // to pay for compressing it again.
    if (s.palette && s.zlib && components == 3 && colours.size() > 1 &&
        palette_bits(colours.size()) >= s.bits)
        return true;

    candidate best;
    alpha_forms alpha;
    colour_set &set = facts.set;
    if (!facts.any_visible || (colours.size() == 1 && !set.overflowed())) {
        // One colour: one pixel of it.
        colour_form f;
        f.colors = components;
        f.bits = facts.colour8 ? 8 : 16;
        f.width = f.height = 1;
        std::uint16_t c[3] = {red(facts.first_visible), green(facts.first_visible), blue(facts.first_visible)};
        std::uint8_t bytes[6];
        for (int k = 0; k < 3; ++k) {
            bytes[2 * k] = static_cast<std::uint8_t>(c[k] >> 8);
            bytes[2 * k + 1] = static_cast<std::uint8_t>(c[k]);
        }
        // Written directly: one row of one pixel.
        std::uint8_t sample[6];
        const int n = components;
        for (int k = 0; k < n; ++k) {
            if (f.bits == 16) {
                sample[2 * k] = bytes[2 * k];
                sample[2 * k + 1] = bytes[2 * k + 1];
            } else {
                sample[k] = bytes[2 * k];
            }
        }
        candidate cand;
        cand.img.width = cand.img.height = 1;
        cand.img.colors = n;
        cand.img.bits = f.bits;
        if (!deflate_rows(sample, std::uint64_t(n * f.bits / 8), 1, bytes_for(n, f.bits), &cand.img.image))
            return false;
        cand.cost = cand.img.image.size;
        if (!facts.opaque) {
            if (!make_alpha(s, facts, px, &alpha)) return false;
            cand.cost += alpha.blob.size;
            attach_alpha(alpha, s, &cand.img);
        }
        best = std::move(cand);
    } else {
        const bool few = !set.overflowed() && facts.colour8;
        int index_bits = 0;
        if (few) {
            // Grey levels a grey image of fewer bits draws as they are need
            // no palette.
            const int exact = components == 1 ? exact_grey_bits(colours, binary ? 1 : 0) : 0;
            if (exact) {
                colour_form f;
                f.colors = 1;
                f.bits = exact;
                f.width = s.width;
                f.height = s.height;
                if (binary) {
                    // The key: a level no pixel that shows has.
                    const unsigned step = 65535u / ((1u << exact) - 1);
                    for (unsigned v = 0; v < (1u << exact); ++v) {
                        const std::uint16_t g = static_cast<std::uint16_t>(v * step);
                        if (set.find(pack(g, g, g)) < 0) {
                            f.key = true;
                            f.key_colour = pack(g, g, g);
                            break;
                        }
                    }
                }
                index_bits = exact;
                if (!try_form(s, facts, set, f, alpha, px, exact == 1 && !f.key, &best)) return false;
            }
            const bool keyed = binary && colours.size() < colour_set::kMost;
            if (!exact || pixels <= kTryAll) {
                // Two orders of the palette: dark to light, where
                // neighbouring shades get neighbouring indices that the
                // predictors turn into small steps; and the order the
                // colours come in, which keeps the indices of a region
                // together.  A small picture is compressed in both, a large
                // one in the second only: on the screenshots of the
                // benchmarks that order codes 0.7 % shorter than dark to
                // light, on the PNG suite and the icons 0.1 to 0.4 % longer.
                // Indices of 8 bits, which are filtered and compressed both
                // ways, are tried in a small picture dark to light only: the
                // benchmarks' 1,000 icons come out as small without the
                // other order, in two thirds of the time.
                std::vector<std::uint16_t> order(colours.size());
                for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::uint16_t>(k);
                colour_form g = palette_form(s, facts, components, order, keyed);
                index_bits = index_bits ? index_bits : g.bits;
                // Grey levels as 8-bit indices are the grey samples in
                // another order, which a large picture's predictors code
                // better as they are; the direct form below is tried instead.
                const bool grey_as_is = components == 1 && g.bits == 8 && pixels > kTryAll;
                const bool light_order_only = g.bits == 8 && pixels <= kTryAll;
                if (!grey_as_is && !light_order_only && !try_form(s, facts, set, g, alpha, px, g.bits == 1 && !g.key, &best))
                    return false;
                if (pixels <= kTryAll) {
                    std::sort(order.begin(), order.end(), [&](std::uint16_t a, std::uint16_t b) {
                        const std::uint64_t la = luminance(colours[a]), lb = luminance(colours[b]);
                        return la != lb ? la < lb : a < b;
                    });
                    colour_form f = palette_form(s, facts, components, order, keyed);
                    if (!try_form(s, facts, set, f, alpha, px, f.bits == 1 && !f.key, &best)) return false;
                }
            }
        }
        // Samples of their own colour: always where no palette serves, and
        // where a palette of 8 bits may lose to the predictors on shades.
        const int direct_bits = facts.colour8 ? 8 : 16;
        const bool same_as_source = !s.palette && components == s.colors && direct_bits == s.bits;
        if (!few || index_bits == 8 || pixels <= kTryAll) {
            if (!(same_as_source && s.zlib) && (!s.palette || components == 1 || !few)) {
                colour_form f;
                f.colors = components;
                f.bits = direct_bits;
                f.width = s.width;
                f.height = s.height;
                if (binary && direct_bits == 8) {
                    // A key: the source's own where it has one and it is of
                    // 8 bits, else for grey a level no pixel that shows has.
                    if (s.has_key && components == 3) {
                        const unsigned top = (1u << s.bits) - 1, scale = s.bits == 16 ? 1 : 65535 / top;
                        const std::uint16_t k0 = static_cast<std::uint16_t>((s.key[0] & top) * scale),
                                            k1 = static_cast<std::uint16_t>((s.key[s.colors == 3 ? 1 : 0] & top) * scale),
                                            k2 = static_cast<std::uint16_t>((s.key[s.colors == 3 ? 2 : 0] & top) * scale);
                        if (repeats_high_byte(k0) && repeats_high_byte(k1) && repeats_high_byte(k2)) {
                            f.key = true;
                            f.key_colour = pack(k0, k1, k2);
                        }
                    } else if (components == 1 && !set.overflowed() && colours.size() < 256) {
                        for (unsigned v = 0; v < 256 && !f.key; ++v) {
                            const std::uint16_t g = static_cast<std::uint16_t>(v * 257);
                            if (set.find(pack(g, g, g)) < 0) {
                                f.key = true;
                                f.key_colour = pack(g, g, g);
                            }
                        }
                    }
                }
                // Beside a palette, the colours' own samples, three times as
                // many bytes, seldom win: bands of them tell first.
                const std::uint64_t bound = few && components == 3 && best.cost != UINT64_MAX
                                                ? best.img.image.size + best.img.indexed.size()
                                                : 0;
                if (!try_form(s, facts, set, f, alpha, px, false, &best, bound)) return false;
            }
        }
        if (best.cost == UINT64_MAX) return true;  // the file's own data is all there is
    }
    if (best.kept.data || alpha.kept.data) {
        bool plain = false;
        if (!best.kept.recode(&best.img.image, &plain)) return false;
        if (plain) best.img.filter = pdf_compact_image::kFlatePlain;
        const bool masked = best.img.has_smask || best.img.has_stencil;
        if (masked && !alpha.constant) {
            bool mask_plain = false;
            if (!alpha.kept.recode(&alpha.blob, &mask_plain)) return false;
            best.img.has_smask = best.img.has_stencil = false;
            attach_alpha(alpha, s, &best.img);
            best.img.mask_plain = mask_plain;
        }
        best.cost = best.img.image.size + best.img.indexed.size() + best.img.mask.size() +
                    (masked ? alpha.blob.size : 0);
    }
    // The file's own data where it is no larger.
    if (s.zlib && s.zlib_len + (s.palette ? 6ull * s.palette_entries + 8 : 0) <= best.cost) return true;
    const bool keep_profile = profile && icc == (best.img.indexed.empty() ? best.img.colors : best.img.index_colors);
    pdf_blob icc_blob = std::move(out->icc);
    *out = std::move(best.img);
    // The blobs lent from alpha are made owned before it goes.
    if (out->has_stencil && !out->stencil.owned && alpha.blob.owned) out->stencil = std::move(alpha.blob);
    if (out->has_smask && !out->smask.owned && alpha.blob.owned) out->smask = std::move(alpha.blob);
    if (keep_profile) {
        out->icc = std::move(icc_blob);
        out->icc_components = icc;
    }
    *done = true;
    return true;
}

}  // namespace

// ---- The grey form made while the rows are decoded ----------------------------


namespace {
// Helpers beside the decode's two threads; the bands and trials of a
// large picture keep about this many busy.
constexpr int kGreyHelpers = kFlateThreads - 2;
// Rows made between two wakes of the tasks waiting for them.
constexpr std::uint64_t kPublishRows = 16;
}  // namespace

pdf_grey_follower::pdf_grey_follower(std::int32_t width, std::int32_t height) : st_(new state) {
    state &g = *st_;
    g.w = static_cast<std::uint64_t>(width);
    g.h = static_cast<std::uint64_t>(height);
    const std::uint64_t pixels = g.w * g.h;
    g.grey.reset(static_cast<std::uint8_t *>(big_alloc(pixels ? pixels : 1)));
    g.z.reset(static_cast<std::uint8_t *>(big_alloc(zdeflate_bound(g.h * (g.w + 1)))));
    bool failed = false;
    g.planned = g.grey && g.z && pixels > 0 && g.job.plan(g.grey.get(), g.w, g.h, 1, g.z.get(), &g.feed, &failed);
}

pdf_grey_follower::~pdf_grey_follower() { delete st_; }

void pdf_grey_follower::rows(const std::uint8_t *base, std::uint64_t row_bytes, std::uint64_t first,
                             std::uint64_t end) {
    state &g = *st_;
    if (!g.planned || g.colour || g.stopped) return;
    for (std::uint64_t y = first; y < end; ++y) {
        const std::uint8_t *in = base + y * row_bytes;
        std::uint8_t *o = g.grey.get() + y * g.w;
        unsigned differ = 0;
        for (std::uint64_t x = 0; x < g.w; ++x) {
            const unsigned r = in[3 * x];
            differ |= (r ^ in[3 * x + 1]) | (r ^ in[3 * x + 2]);
            o[x] = static_cast<std::uint8_t>(r);
        }
        if (differ) {
            g.colour = true;
            g.feed.publish(rows_feed::kStopped);
            return;
        }
        for (std::uint64_t x = 0; x < g.w; ++x) g.levels[o[x]] = true;
    }
    if (end - g.published >= kPublishRows || end == g.h) {
        g.published = end;
        g.feed.publish(end);
    }
}

void pdf_grey_follower::ended(bool all) {
    state &g = *st_;
    if (!g.planned || g.colour || g.stopped) return;
    if (!all) {
        g.stopped = true;
        g.feed.publish(rows_feed::kStopped);
    } else if (g.published < g.h) {
        g.published = g.h;
        g.feed.publish(g.h);
    }
}

int pdf_grey_follower::helpers() const { return st_->planned ? kGreyHelpers : 0; }

void pdf_grey_follower::help(int i) {
    state &g = *st_;
    for (;;) {
        const std::uint64_t k = g.next.fetch_add(1);
        if (k >= g.job.tasks() || !g.job.run(k, i)) return;
    }
}

bool pdf_grey_follower::complete() {
    state &g = *st_;
    if (!g.planned || g.colour || g.stopped || g.feed.ready() != g.h) return false;
    const std::uint64_t tasks = g.job.tasks(), done = std::min(g.next.load(), tasks);
    if (done < tasks &&
        !share_tasks(tasks - done, 0, [&](std::uint64_t k, int worker) { return g.job.run(done + k, worker); }))
        return false;
    g.z_len = g.job.finish();
    g.made = g.z_len != 0;
    return g.made;
}

bool pdf_grey_follower::take(pdf_blob *out) {
    state &g = *st_;
    if (!g.made || !g.z) return false;
    return own_stream(std::move(g.z), g.z_len, out);
}

bool pdf_compact_prepare(const pdf_samples &s, pdf_compact_image *out) try {
    out->width = s.width;
    out->height = s.height;
    out->colors = s.colors;
    out->bits = s.bits;
    // A profile serves the colour samples, or the palette's colours.
    const int wanted = s.palette ? 3 : s.colors;
    const bool profile = s.icc && icc_components(s.icc, s.icc_len) == wanted;
    if (profile && !pdf_compact_icc(s.icc, s.icc_len, &out->icc)) return false;
    if (s.rows) {
        bool done = false;
        if (!prepare_reduced(s, out, &done)) return false;
        if (done) return true;
    }
    if (profile) out->icc_components = wanted;
    return prepare_as_stored(s, out);
} catch (const std::bad_alloc &) {
    return false;
}
