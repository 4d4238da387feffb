// Choosing the form: every form that draws the picture's pixels as they
// are and may be the smallest is compressed, and the sizes decide - grey
// samples for a colour picture that has none, a palette of 1, 2, 4 or 8
// bits for a few colours (a two-colour one coded CCITT Group 4 where that
// is shorter), one pixel for one colour, 8 bits for 16-bit samples that
// repeat their high byte; transparency as no mask, a colour key, a 1-bit
// mask or a soft mask.  The file's own data, where they may go through,
// compete too; the colours' own samples beside a palette are first judged
// on bands of their rows.  A picture that cannot be looked at (a palette
// index without an entry) keeps the form it came in.
#include "pdf/ccitt.h"
#include "pdf/compact_stages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace pagino {

namespace compact {

namespace {

// ---- The form the samples came in ----------------------------------------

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
    // A key where every reader applies it: at 8 bits, or on entry 0 (see
    // palette_form); else a soft mask.
    if (see_through == 1 && !partial && (clear == 0 || s.bits == 8)) {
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

// Pictures up to this many pixels (icons, thumbnails) have the form chosen
// coded again with the thorough search.
constexpr std::uint64_t kThorough = std::uint64_t{1} << 17;

// The samples as they are: the form every picture can take, where no
// reduction is smaller or the samples come without rows to look at.
bool prepare_as_stored(const pdf_samples &s, pdf_compact_image *out) {
    if (s.palette) {
        out->indexed = lookup_text(reinterpret_cast<const char *>(s.palette), 3 * std::size_t{s.palette_entries},
                                   s.palette_entries);
    }
    if (s.zlib) {
        out->image.data = s.zlib;
        out->image.size = s.zlib_len;
        out->filter = s.zlib_predictor == 1   ? pdf_compact_image::kFlatePlain
                      : s.zlib_predictor == 2 ? pdf_compact_image::kFlateDifferences
                                              : pdf_compact_image::kFlate;
        out->decode_inverted = s.zlib_inverted;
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

// ---- Reduced forms ------------------------------------------------------------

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

// A palette form of the set's colours, in the order given, with a spare
// entry for the transparent pixels when a key may mark them.  Below 8 bits
// the spare entry is the first: MuPDF applies a colour key to indices of
// 1, 2 or 4 bits only when it is 0.
colour_form palette_form(const pdf_samples &s, const picture_facts &facts, int components,
                         const std::vector<std::uint16_t> &order, bool keyed) {
    colour_form f;
    f.indexed = true;
    f.colors = components;
    f.width = s.width;
    f.height = s.height;
    const std::vector<colour_word> &colours = facts.set.colours();
    const bool key_first = keyed && palette_bits(colours.size() + 1) < 8;
    const unsigned shift = key_first ? 1 : 0;
    f.index_of.resize(colours.size());
    if (key_first) f.palette.push_back(order.empty() ? 0 : colours[order[0]]);
    for (std::size_t k = 0; k < order.size(); ++k) {
        f.index_of[order[k]] = static_cast<std::uint16_t>(k + shift);
        f.palette.push_back(colours[order[k]]);
    }
    if (keyed) {
        f.key = true;
        f.key_index = key_first ? 0 : static_cast<unsigned>(f.palette.size());
        if (!key_first) f.palette.push_back(f.palette.empty() ? 0 : f.palette.back());
    }
    f.bits = palette_bits(f.palette.size());
    return f;
}

// Four bands of a sixteenth of the rows each, spread over the picture, one
// after the other: what a trial compresses to judge the whole.
malloc_ptr<std::uint8_t> bands_of(const std::uint8_t *rows, std::uint64_t rb, std::int32_t height,
                                  std::uint64_t *band) {
    const std::uint64_t h = std::uint64_t(height);
    *band = h / 16;
    malloc_ptr<std::uint8_t> sample(static_cast<std::uint8_t *>(std::malloc(4 * *band * rb)));
    if (sample)
        for (std::uint64_t k = 0; k < 4; ++k)
            std::memcpy(sample.get() + k * *band * rb, rows + (h - *band) * (2 * k + 1) / 8 * rb, *band * rb);
    return sample;
}

// The colour-key mask array of form f.
std::string key_mask_text(const colour_form &f) {
    char mask[96];
    if (f.indexed) {
        std::snprintf(mask, sizeof mask, "[%u %u]", f.key_index, f.key_index);
    } else if (f.colors == 1) {
        const unsigned k = scaled(red(f.key_colour), f.bits);
        std::snprintf(mask, sizeof mask, "[%u %u]", k, k);
    } else {
        const unsigned r = scaled(red(f.key_colour), f.bits), g = scaled(green(f.key_colour), f.bits),
                       b = scaled(blue(f.key_colour), f.bits);
        std::snprintf(mask, sizeof mask, "[%u %u %u %u %u %u]", r, r, g, g, b, b);
    }
    return mask;
}

// A grey level of `bits` bits that no pixel that shows has, for a key.
bool free_grey_key(colour_set &set, int bits, colour_word *key) {
    const unsigned step = 65535u / ((1u << bits) - 1);
    for (unsigned v = 0; v < (1u << bits); ++v) {
        const colour_word g = grey_word(static_cast<std::uint16_t>(v * step));
        if (set.find(g) < 0) {
            *key = g;
            return true;
        }
    }
    return false;
}

// The search for the smallest form of one picture, after its look.
struct form_search {
    const pdf_samples &s;
    picture_facts &facts;
    std::uint16_t *px;  // a row of expand_row
    int components;     // of the colours: 1 grey, 3 RGB
    bool binary;        // every alpha 0 or the highest, some of each
    std::uint64_t pixels;
    alpha_forms alpha;
    candidate best;

    colour_set &set() { return facts.set; }
    const std::vector<colour_word> &colours() { return facts.set.colours(); }
    colour_form image_form(int colors, int bits) const {
        colour_form f;
        f.colors = colors;
        f.bits = bits;
        f.width = s.width;
        f.height = s.height;
        return f;
    }

    bool try_form(colour_form &f, bool ccitt_too, std::uint64_t bound = 0);
    bool try_ccitt(const std::uint8_t *rows, std::uint64_t rb, const colour_form &f, pdf_compact_image *im);
    bool one_colour();
    bool exact_grey(int exact, int *index_bits);
    bool palettes(bool exact, int *index_bits);
    bool try_keyed_palette(const std::vector<std::uint16_t> &order, bool keyed, colour_form &f);
    bool direct(bool few);
    bool finish(pdf_compact_image *out, bool profile, int icc, bool *taken);
};

// Compresses form f into a candidate, with the transparency it needs, and
// keeps it if it is the smallest yet.
//
// With a bound (nonzero), bands of the rows are compressed first, and the
// form given up when the whole, reckoned from them, would code its image
// half as long again as the bound.
bool form_search::try_form(colour_form &f, bool ccitt_too, std::uint64_t bound) {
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
        rows = colour_rows(s, facts, f, set(), px, &rb);
        if (!rows) return false;
    }
    const int samples = f.indexed ? 1 : f.colors;
    if (bound && f.bits >= 8 && f.height >= 32) {
        std::uint64_t band = 0;
        malloc_ptr<std::uint8_t> sample = bands_of(rows.get(), rb, f.height, &band);
        if (!sample) return false;
        pdf_blob trial;
        if (!deflate_rows(sample.get(), rb, static_cast<std::int32_t>(4 * band), bytes_per_pixel(samples, f.bits),
                          &trial))
            return false;
        if (trial.size * std::uint64_t(f.height) / (4 * band) > bound + bound / 2) return true;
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
                          : !deflate_rows(rows.get(), rb, f.height, bytes_per_pixel(samples, f.bits), &im.image, keep,
                                          effort)) {
        return false;
    }
    c.kept.row_bytes = rb + 1;
    c.kept.height = f.height;
    if (ccitt_too && !try_ccitt(rows.get(), rb, f, &im)) return false;
    if (im.filter == pdf_compact_image::kCcitt) c.kept.data.reset();
    rows.reset();
    c.cost = im.image.size + im.indexed.size();
    if (f.key) {
        im.mask = key_mask_text(f);
        c.cost += im.mask.size();
    } else if (!facts.opaque) {
        if (!make_alpha(s, facts, px, &alpha)) return false;
        // A per-object overhead the two kinds share is left out.
        c.cost += alpha.blob.size;
        attach_alpha(alpha, s, &im);
    }
    if (c.cost < best.cost) best = std::move(c);
    return true;
}

// Group 4 in place of im's deflated 1-bit rows where it is shorter; judged
// on bands of the rows first, as the colours' own samples are: a clean
// drawing or page of text, which deflate codes in half the bytes, is not
// coded whole again.
bool form_search::try_ccitt(const std::uint8_t *rows, std::uint64_t rb, const colour_form &f, pdf_compact_image *im) {
    if (f.height >= 64) {
        std::uint64_t band = 0;
        malloc_ptr<std::uint8_t> sample = bands_of(rows, rb, f.height, &band);
        if (!sample) return false;
        pdf_blob trial;
        if (!ccitt_g4_encode(sample.get(), f.width, static_cast<std::int32_t>(4 * band), rb, &trial)) return false;
        if (trial.size * std::uint64_t(f.height) / (4 * band) > im->image.size + im->image.size / 2) return true;
    }
    pdf_blob fax;
    if (!ccitt_g4_encode(rows, f.width, f.height, rb, &fax)) return false;
    if (fax.size < im->image.size) {
        im->image = std::move(fax);
        im->filter = pdf_compact_image::kCcitt;
    }
    return true;
}

// A picture of one colour, or none that shows: one pixel of it.
bool form_search::one_colour() {
    const int n = components, bits = facts.colour8 ? 8 : 16;
    const std::uint16_t c[3] = {red(facts.first_visible), green(facts.first_visible), blue(facts.first_visible)};
    std::uint8_t sample[6];
    for (int k = 0; k < n; ++k) {
        if (bits == 16) {
            sample[2 * k] = static_cast<std::uint8_t>(c[k] >> 8);
            sample[2 * k + 1] = static_cast<std::uint8_t>(c[k]);
        } else {
            sample[k] = static_cast<std::uint8_t>(c[k] >> 8);
        }
    }
    candidate cand;
    cand.img.width = cand.img.height = 1;
    cand.img.colors = n;
    cand.img.bits = bits;
    if (!deflate_rows(sample, std::uint64_t(n * bits / 8), 1, bytes_per_pixel(n, bits), &cand.img.image))
        return false;
    cand.cost = cand.img.image.size;
    if (!facts.opaque) {
        if (!make_alpha(s, facts, px, &alpha)) return false;
        cand.cost += alpha.blob.size;
        attach_alpha(alpha, s, &cand.img);
    }
    best = std::move(cand);
    return true;
}

// Grey levels that a grey image of `exact` bits draws as they are need no
// palette; a key, where one is wanted, is a level no pixel that shows has.
bool form_search::exact_grey(int exact, int *index_bits) {
    colour_form f = image_form(1, exact);
    if (binary) f.key = free_grey_key(set(), exact, &f.key_colour);
    *index_bits = exact;
    return try_form(f, exact == 1 && !f.key);
}

// Two orders of the palette: dark to light, where neighbouring shades get
// neighbouring indices that the predictors turn into small steps; and the
// order the colours come in, which keeps the indices of a region together.
// A small picture is compressed in both, a large one in the second only:
// on the screenshots of the benchmarks that order codes 0.7 % shorter than
// dark to light, on the PNG suite and the icons 0.1 to 0.4 % longer.
// Indices of 8 bits, which are filtered and compressed both ways, are
// tried in a small picture dark to light only: the benchmarks' 1,000 icons
// come out as small without the other order, in two thirds of the time.
bool form_search::palettes(bool exact, int *index_bits) {
    const bool keyed = binary && colours().size() < colour_set::kMost;
    if (exact && pixels > kTryAll) return true;
    std::vector<std::uint16_t> order(colours().size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::uint16_t>(k);
    colour_form g = palette_form(s, facts, components, order, keyed);
    *index_bits = *index_bits ? *index_bits : g.bits;
    // Grey levels as 8-bit indices are the grey samples in another order,
    // which a large picture's predictors code better as they are; the
    // direct form is tried instead.
    const bool grey_as_is = components == 1 && g.bits == 8 && pixels > kTryAll;
    const bool light_order_only = g.bits == 8 && pixels <= kTryAll;
    if (!grey_as_is && !light_order_only && !try_keyed_palette(order, keyed, g)) return false;
    if (pixels > kTryAll) return true;
    const std::vector<colour_word> &c = colours();
    std::sort(order.begin(), order.end(), [&](std::uint16_t a, std::uint16_t b) {
        const std::uint64_t la = luminance(c[a]), lb = luminance(c[b]);
        return la != lb ? la < lb : a < b;
    });
    colour_form f = palette_form(s, facts, components, order, keyed);
    return try_keyed_palette(order, keyed, f);
}

// Palette form f and, where its key marks indices below 8 bits, the other
// form every reader draws that may be smaller: the palette without the
// key's entry and a 1-bit mask beside it.  The third, 8-bit indices with
// the key last, is not tried: over 5,337 PNG files of a Debian system it
// made 3 documents 10 to 12 bytes smaller and 2 larger (it wins the quick
// judging and loses the thorough coding), for one compression more of
// every keyed palette.
bool form_search::try_keyed_palette(const std::vector<std::uint16_t> &order, bool keyed, colour_form &f) {
    if (!try_form(f, f.bits == 1 && !f.key)) return false;
    if (!keyed || f.bits == 8) return true;
    colour_form unkeyed = palette_form(s, facts, components, order, false);
    return try_form(unkeyed, unkeyed.bits == 1);
}

// Samples of their own colour: where no palette serves, and where a
// palette of 8 bits may lose to the predictors on shades.  A key, where one
// is wanted, is the source's own where it is of 8 bits, else for grey a
// level no pixel that shows has.
bool form_search::direct(bool few) {
    const int direct_bits = facts.colour8 ? 8 : 16;
    // The file's own stream of PNG-filtered rows is this form already;
    // rows coded otherwise (a TIFF's) may code shorter with the predictors.
    const bool same_as_source = !s.palette && components == s.colors && direct_bits == s.bits;
    if ((same_as_source && s.zlib && s.zlib_predictor == 15) || (s.palette && components != 1 && few)) return true;
    colour_form f = image_form(components, direct_bits);
    if (binary && direct_bits == 8) {
        if (s.has_key && components == 3) {
            const unsigned top = (1u << s.bits) - 1, scale = s.bits == 16 ? 1 : 65535 / top;
            const std::uint16_t k0 = static_cast<std::uint16_t>((s.key[0] & top) * scale),
                                k1 = static_cast<std::uint16_t>((s.key[s.colors == 3 ? 1 : 0] & top) * scale),
                                k2 = static_cast<std::uint16_t>((s.key[s.colors == 3 ? 2 : 0] & top) * scale);
            if (repeats_high_byte(k0) && repeats_high_byte(k1) && repeats_high_byte(k2)) {
                f.key = true;
                f.key_colour = pack(k0, k1, k2);
            }
        } else if (components == 1 && !set().overflowed() && colours().size() < 256) {
            f.key = free_grey_key(set(), 8, &f.key_colour);
        }
    }
    // Beside a palette, the colours' own samples, three times as many
    // bytes, seldom win: bands of them tell first.
    const std::uint64_t bound =
        few && components == 3 && best.cost != UINT64_MAX ? best.img.image.size + best.img.indexed.size() : 0;
    return try_form(f, false, bound);
}

// The form chosen, coded again more thoroughly where it is small, into out
// (*taken) unless the file's own data are no larger.
bool form_search::finish(pdf_compact_image *out, bool profile, int icc, bool *taken) {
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
    if (s.zlib && s.zlib_len + (s.palette ? 6ull * s.palette_entries + 8 : 0) <= best.cost) return true;
    *taken = true;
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
    return true;
}

// The smallest reduced form of s into out (*done), or nothing where the
// form s came in is to be kept.
bool prepare_reduced(const pdf_samples &s, pdf_compact_image *out, bool *done) {
    *done = false;
    std::vector<std::uint16_t> row(4 * static_cast<std::size_t>(s.width));
    picture_facts facts;
    look(s, row.data(), &facts);
    if (!facts.usable) return true;
    const int icc = s.icc ? icc_components(s.icc, s.icc_len) : 0;
    const bool profile = icc == (s.palette ? 3 : s.colors);
    // A profile of RGB keeps the picture in RGB: grey samples would leave it.
    const int components = facts.grey && !(profile && icc == 3) ? 1 : 3;
    const bool binary = facts.alpha_binary && !facts.opaque && !facts.alpha_constant;
    const std::size_t colours = facts.set.colours().size();
    // A palette picture that would keep its depth and its colours' size
    // only gains what another order of the same entries gains: too little
    // to pay for compressing it again.
    if (s.palette && s.zlib && components == 3 && colours > 1 && palette_bits(colours) >= s.bits) return true;
    form_search search{s, facts, row.data(), components, binary, std::uint64_t(s.width) * std::uint64_t(s.height),
                       {}, {}};
    if (!facts.any_visible || (colours == 1 && !facts.set.overflowed())) {
        if (!search.one_colour()) return false;
    } else {
        const bool few = !facts.set.overflowed() && facts.colour8;
        int index_bits = 0;
        if (few) {
            const int exact = components == 1 ? exact_grey_bits(facts.set.colours(), binary ? 1 : 0) : 0;
            if (exact && !search.exact_grey(exact, &index_bits)) return false;
            if (!search.palettes(exact != 0, &index_bits)) return false;
        }
        if ((!few || index_bits == 8 || search.pixels <= kTryAll) && !search.direct(few)) return false;
        if (search.best.cost == UINT64_MAX) return true;  // the file's own data is all there is
    }
    return search.finish(out, profile, icc, done);
}

}  // namespace

}  // namespace compact

using namespace compact;

// The samples as they are, the form every picture may take, and as many
// components of profile as the samples have.
bool pdf_compact_prepare(const pdf_samples &s, pdf_compact_image *out) try {
    out->width = s.width;
    out->height = s.height;
    out->colors = s.colors;
    out->bits = s.bits;
    // A profile serves the colour samples, or the palette's colours.
    const int wanted = s.palette ? 3 : s.colors;
    const bool profile = s.icc && icc_components(s.icc, s.icc_len) == wanted;
    if (profile && !pdf_compact_icc(s.icc, s.icc_len, &out->icc)) return false;
    // The reductions look at grey and RGB; CMYK keeps its own samples.
    if (s.rows && s.colors != 4) {
        bool done = false;
        if (!prepare_reduced(s, out, &done)) return false;
        if (done) return true;
    }
    if (profile) out->icc_components = wanted;
    return prepare_as_stored(s, out);
} catch (const std::bad_alloc &) {
    return false;
}

bool pdf_compact_prepare_rgba(const std::uint8_t *rgba, std::int32_t width, std::int32_t height,
                              pdf_compact_image *out) {
    pdf_samples s;
    s.width = width;
    s.height = height;
    s.colors = 3;
    s.bits = 8;
    s.alpha = true;
    s.rows = rgba;
    s.row_bytes = 4 * std::uint64_t(width);
    return pdf_compact_prepare(s, out);
}

std::string pdf_compact_form(const pdf_compact_image &im) {
    const bool indexed = !im.indexed.empty();
    char bits[16];
    std::snprintf(bits, sizeof bits, "%d", im.bits);
    std::string name = indexed ? "indexed " : im.colors == 1 ? "grey " : im.colors == 4 ? "cmyk " : "rgb ";
    name += bits;
    if (!im.mask.empty())
        name += indexed && im.mask == "[0 0]" ? " key0" : " key";
    else if (im.has_stencil)
        name += " stencil";
    else if (im.has_smask)
        name += " smask";
    else
        name += " none";
    if (im.filter == pdf_compact_image::kFlateDifferences) name += " differences";
    if (im.decode_inverted) name += " inverted";
    return name;
}

}  // namespace pagino
