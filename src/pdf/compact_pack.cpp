// Packing a form's samples: the colour samples of a chosen form (grey,
// indices into its palette, RGB, of 1 to 16 bits) and the mask samples,
// rows packed as PNG packs them, most significant sample first, made from
// the source's bytes by the quickest way its kind allows.
#include "pdf/compact_stages.h"

#include "flate/workers.h"

#include <cstring>

namespace pagino {

namespace compact {

namespace {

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

// Pictures of one sample of at most 8 bits: one output sample for each
// entry; a transparent one takes the key, or a colour that shows.
void rows_from_table(const pdf_samples &s, const picture_facts &facts, const colour_form &f, colour_set &set,
                     std::uint8_t *out, std::uint64_t rb) {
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
        pack_rows(s.rows, s.row_bytes, bytes, f.width, f.height, f.bits, out, rb);
        return;
    }
    std::memset(out, 0, rb * std::uint64_t(f.height));
    const std::uint64_t w = static_cast<std::uint64_t>(f.width);
    for (std::int32_t y = 0; y < f.height; ++y) {
        const std::uint8_t *in = s.rows + std::uint64_t(y) * s.row_bytes;
        std::uint8_t *row = out + std::uint64_t(y) * rb;
        for (std::uint64_t x = 0; x < w; ++x) put_sample(row, x, f.bits, value[sample_at(in, x, s.bits)]);
    }
}

// From the places the look recorded: a table of what each becomes.
void rows_from_places(const picture_facts &facts, const colour_form &f, colour_set &set, std::uint8_t *out,
                      std::uint64_t rb) {
    const std::vector<colour_word> &colours = set.colours();
    std::uint8_t value[256] = {};
    for (std::size_t k = 0; k < colours.size(); ++k)
        value[k] = static_cast<std::uint8_t>(f.indexed ? f.index_of[k] : scaled(red(colours[k]), f.bits));
    pack_rows(facts.places.get(), std::uint64_t(f.width), value, f.width, f.height, f.bits, out, rb);
}

// Opaque 8-bit RGB as one sample a pixel (indices or grey), each new
// colour found in the set.  out is zeroed.
void rows_of_rgb8_indices(const pdf_samples &s, const colour_form &f, colour_set &set, std::uint8_t *out,
                          std::uint64_t rb) {
    for (std::int32_t y = 0; y < f.height; ++y) {
        const std::uint8_t *in = s.rows + std::uint64_t(y) * s.row_bytes;
        std::uint8_t *row = out + std::uint64_t(y) * rb;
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
}

// 8-bit RGB or RGBA to 8-bit RGB: the colour bytes, a wholly transparent
// pixel's taking those of the pixel before.  out is zeroed.
void rows_of_rgb8(const pdf_samples &s, const picture_facts &facts, const colour_form &f, std::uint8_t *out,
                  std::uint64_t rb) {
    // 8-bit RGB or RGBA to 8-bit RGB: the colour bytes, a wholly
    // transparent pixel's taking those of the pixel before.
    const unsigned step = s.alpha ? 4 : 3;
    std::uint8_t last8[3] = {static_cast<std::uint8_t>(red(facts.first_visible) >> 8),
                             static_cast<std::uint8_t>(green(facts.first_visible) >> 8),
                             static_cast<std::uint8_t>(blue(facts.first_visible) >> 8)};
    for (std::int32_t y = 0; y < f.height; ++y) {
        const std::uint8_t *in = s.rows + std::uint64_t(y) * s.row_bytes;
        std::uint8_t *o = out + std::uint64_t(y) * rb;
        for (std::int32_t x = 0; x < f.width; ++x, in += step, o += 3) {
            if (s.alpha && in[3] == 0) {
                std::memcpy(o, last8, 3);
            } else {
                std::memcpy(o, in, 3);
                std::memcpy(last8, in, 3);
            }
        }
    }
}

// Any other source and form, a row at a time through expand_row.  out is
// zeroed.
void rows_expanded(const pdf_samples &s, const picture_facts &facts, const colour_form &f, colour_set &set,
                   std::uint8_t *out, std::uint64_t rb, std::uint16_t *px) {
    const int samples = f.indexed ? 1 : f.colors;
    colour_word last = facts.first_visible;
    for (std::int32_t y = 0; y < f.height; ++y) {
        expand_row(s, y, px);
        std::uint8_t *row = out + std::uint64_t(y) * rb;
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
}

}  // namespace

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
        rows_from_table(s, facts, f, set, out.get(), rb);
        return out;
    }
    if (plain_rgb8(s) && samples == 1 && facts.places) {
        rows_from_places(facts, f, set, out.get(), rb);
        return out;
    }
    // The forms below set their samples a bit field at a time.
    std::memset(out.get(), 0, rb * std::uint64_t(f.height));
    if (plain_rgb8(s) && samples == 1)
        rows_of_rgb8_indices(s, f, set, out.get(), rb);
    else if (!s.palette && s.bits == 8 && s.colors == 3 && !s.has_key && !f.key && !f.indexed && f.colors == 3 &&
             f.bits == 8)
        rows_of_rgb8(s, facts, f, out.get(), rb);
    else
        rows_expanded(s, facts, f, set, out.get(), rb, px);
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

std::string palette_text(const colour_form &f) {
    std::string bytes;
    bytes.reserve(f.palette.size() * std::size_t(f.colors));
    for (colour_word c : f.palette)
        for (int k = 0; k < f.colors; ++k)
            bytes += static_cast<char>((k == 0 ? red(c) : k == 1 ? green(c) : blue(c)) >> 8);
    return lookup_text(bytes.data(), bytes.size(), f.palette.size());
}

}  // namespace compact

}  // namespace pagino
