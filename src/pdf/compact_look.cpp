// Looking at a picture: one pass over its samples finds whether it is
// grey, how many colours it has and which (up to a palette's 256), whether
// its samples need 16 bits, and what its transparency is, so that the
// forms that draw the same pixels can be chosen without looking again.
// The usual kinds (palettes, opaque 8-bit RGB, 8-bit RGBA) are read from
// their bytes; large ones in pieces on several threads.
#include "pdf/compact_stages.h"

#include "flate/workers.h"

#include <array>
#include <atomic>
#include <cstring>

namespace pagino {

namespace compact {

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

namespace {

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

// Whether the four pixels at `in` are each the one before them: the 12
// bytes compared with the 12 three before in two loads apiece, which every
// compiler makes of it (a memcmp of 12 bytes is a call on some targets, to
// a loop of bytes).
inline bool repeats_pixel_before(const std::uint8_t *in) {
    std::uint64_t a, b;
    std::uint32_t c, d;
    std::memcpy(&a, in, 8);
    std::memcpy(&b, in - 3, 8);
    std::memcpy(&c, in + 8, 4);
    std::memcpy(&d, in + 5, 4);
    return a == b && c == d;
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
            if (at && x > 0 && x + 4 <= w && repeats_pixel_before(in)) {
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

// The facts of a palette picture, or one of grey levels below 8 bits,
// are those of the entries it uses.
void look_table(const pdf_samples &s, picture_facts *f) {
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
}

// Opaque 8-bit RGB, the usual screenshot and photograph, from its bytes; a
// picture of many colours that are not grey is known as soon as its
// colours are too many.
void look_plain_rgb8(const pdf_samples &s, picture_facts *f) {
    const std::int32_t w = s.width;
    f->alpha0 = 65535;
    const std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(s.height);
    // A profile of RGB keeps the picture in RGB, where the levels'
    // order and places count again.
    const bool rgb_profile = s.icc && icc_components(s.icc, s.icc_len) == 3;
    const bool grey_candidate = pixels >= 4 * kLookPiece && pixels > kTryAll && !rgb_profile;
    if (grey_candidate && s.grey_made && grey_facts(s, s.grey_made->levels(), f)) {
        f->made = s.grey_made;
        return;
    }
    if (grey_candidate && look_grey_rgb8(s, f)) return;
    f->places.reset(static_cast<std::uint8_t *>(big_alloc(pixels ? pixels : 1)));
    if (f->places && pixels >= 4 * kLookPiece && look_rgb8_shared(s, f)) return;
    if (!look_rgb8_rows(s, 0, s.height, f, f->places.get())) f->places.reset();
}

// 8-bit RGBA from its bytes; once its colours are many and not grey, only
// its alpha is still looked at.
void look_rgba8(const pdf_samples &s, picture_facts *f) {
    const std::int32_t w = s.width;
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
}

// Any other picture, a row at a time through expand_row.
void look_expanded(const pdf_samples &s, std::uint16_t *px, picture_facts *f) {
    const std::int32_t w = s.width;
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

}  // namespace

void look(const pdf_samples &s, std::uint16_t *px, picture_facts *f) {
    if (table_source(s)) return look_table(s, f);
    if (plain_rgb8(s)) return look_plain_rgb8(s, f);
    if (!s.palette && s.bits == 8 && s.colors == 3 && s.alpha) return look_rgba8(s, f);
    look_expanded(s, px, f);
}

}  // namespace compact

}  // namespace pagino
