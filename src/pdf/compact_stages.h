// What the stages of the compact reductions hand one another, inside
// pdf/: compressing streams (compact_streams.cpp), looking at a picture
// (compact_look.cpp), packing a form's samples (compact_pack.cpp) and
// choosing the form (compact_form.cpp).  Nothing here is for the rest of
// the library, which sees pdf/compact.h only.
#ifndef PAGINO_PDF_COMPACT_STAGES_H
#define PAGINO_PDF_COMPACT_STAGES_H

#include "base/memory.h"
#include "flate/deflate.h"
#include "pdf/compact.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <string>
#include <vector>

namespace pagino {

namespace compact {

// ---- Streams ---------------------------------------------------------------

// n bytes of z as out's own stream, the rest of z given back.
bool own_stream(malloc_ptr<std::uint8_t> z, std::uint64_t n, pdf_blob *out);

// height rows of row_bytes bytes, filtered and deflated into out; coded,
// when given, keeps the filtered rows.
bool deflate_rows(const std::uint8_t *rows, std::uint64_t row_bytes, std::int32_t height, unsigned bpp,
                  pdf_blob *out, malloc_ptr<std::uint8_t> *coded = nullptr,
                  deflate_effort effort = deflate_effort::normal);

// The same, every row unfiltered: palette indices below 8 bits, whose
// neighbours' differences mean nothing, without the cost of trying the
// predictors.
bool deflate_unfiltered(const std::uint8_t *rows, std::uint64_t row_bytes, std::int32_t height, pdf_blob *out,
                        malloc_ptr<std::uint8_t> *coded = nullptr, deflate_effort effort = deflate_effort::normal);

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
    bool recode(pdf_blob *out, bool *plain) const;
    // About what "/DecodeParms<</Predictor 15/Columns N>>" takes.
    static constexpr std::uint64_t kPredictorText = 36;
};

unsigned bytes_per_pixel(int samples, int bits);

// A palette's " hival (bytes)", for /Indexed: the bytes as a literal string.
std::string lookup_text(const char *bytes, std::size_t n, std::size_t entries);

// ---- Samples and colours ----------------------------------------------------

// Sample x of a row of packed samples of `bits` bits.
inline unsigned sample_at(const std::uint8_t *row, std::uint64_t x, int bits) {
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

// A colour as 16-bit R, G and B in one word.
using colour_word = std::uint64_t;
constexpr colour_word pack(std::uint16_t r, std::uint16_t g, std::uint16_t b) {
    return (colour_word{r} << 32) | (colour_word{g} << 16) | b;
}
constexpr std::uint16_t red(colour_word c) { return static_cast<std::uint16_t>(c >> 32); }
constexpr std::uint16_t green(colour_word c) { return static_cast<std::uint16_t>(c >> 16); }
constexpr std::uint16_t blue(colour_word c) { return static_cast<std::uint16_t>(c); }
inline colour_word grey_word(std::uint16_t g) { return pack(g, g, g); }

inline bool repeats_high_byte(std::uint16_t v) { return (v >> 8) == (v & 0xFF); }

// Pictures up to this many pixels are compressed in every form that may be
// the smallest; larger ones only in those that surely may.
constexpr std::uint64_t kTryAll = std::uint64_t{1} << 18;

// Pixels of a piece of work shared out on threads, whole rows; only
// pictures of four pieces or more are shared out.
constexpr std::uint64_t kLookPiece = std::uint64_t{1} << 18;

// Pictures whose pixels are one sample of at most 8 bits and nothing else
// - palette indices, or grey levels - are looked at through a table of
// what each value draws.
inline bool table_source(const pdf_samples &s) { return s.palette || (s.colors == 1 && !s.alpha && s.bits <= 8); }
inline unsigned table_entries(const pdf_samples &s) { return s.palette ? s.palette_entries : 1u << s.bits; }
inline bool plain_rgb8(const pdf_samples &s) {
    return !s.palette && s.bits == 8 && s.colors == 3 && !s.alpha && !s.has_key;
}

// A palette entry, or grey level, as expand_row gives its pixels.
void entry_pixel(const pdf_samples &s, unsigned i, std::uint16_t *px);

// One row of s as 16-bit R, G, B and A a pixel: 8-bit values and palette
// colours times 257, samples below 8 bits spread over the whole range (as a
// reader scales them), the colour key and the palette's alpha applied.
// false where a palette index has no entry.
bool expand_row(const pdf_samples &s, std::int32_t y, std::uint16_t *px);

// ---- Looking at the picture -------------------------------------------------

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

// Looks at the whole of s; px has room for one row of expand_row.
void look(const pdf_samples &s, std::uint16_t *px, picture_facts *f);

// ---- Packing a form's samples -------------------------------------------------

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

// A 16-bit value as a sample of `bits` bits (exact for the values the
// forms are chosen for).
inline unsigned scaled(std::uint16_t v, int bits) {
    return bits == 16 ? v : bits == 8 ? v >> 8 : v / (65535u / ((1u << bits) - 1));
}

// The samples of form f, rows packed as PNG packs them (*row_bytes each).
malloc_ptr<std::uint8_t> colour_rows(const pdf_samples &s, const picture_facts &facts, colour_form &f,
                                     colour_set &set, std::uint16_t *px, std::uint64_t *row_bytes);

// The 1-bit explicit mask (1 where wholly transparent), or the soft mask of
// `bits` bits, of the picture.
malloc_ptr<std::uint8_t> alpha_rows(const pdf_samples &s, int bits, bool stencil, std::uint16_t *px,
                                    std::uint64_t *row_bytes);

// The palette of form f as /Indexed's " hival (bytes)".
std::string palette_text(const colour_form &f);

// The bits of indices into a palette of that many entries.
inline int palette_bits(std::size_t entries) { return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8; }

}  // namespace compact

}  // namespace pagino

#endif
