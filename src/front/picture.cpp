// A decoded picture (TIFF, GIF, BMP, netpbm) as the page of either mode.
// The stored mode takes pixels as it takes a PNG's: 8-bit RGB (16-bit
// samples by their high byte, as for PNG) and alpha, or 8-bit CMYK and
// alpha for CMYK pictures, whose inks no conversion to RGB would keep; the
// compact mode hands the samples as they are to its choice of the
// smallest lossless form.
//
// Premultiplied (associated) alpha becomes unassociated before either
// mode sees it: /Matte, which would keep the samples as they are, is not
// drawn by poppler's Cairo backend.  Each colour is divided by its alpha,
// rounded to nearest: multiplying again gives the file's sample back for
// every sample that is no greater than its alpha (all that premultiplying
// makes), so nothing of the picture is lost and every reader shows it as
// a reader of premultiplied samples would.
#include "front/formats.h"

#include "base/picture_make.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

namespace {

std::uint32_t sample(const std::uint8_t *row, std::uint64_t i, int bits) {
    switch (bits) {
    case 16: return (std::uint32_t{row[2 * i]} << 8) | row[2 * i + 1];
    case 8: return row[i];
    default: {
        const std::uint64_t bit = i * static_cast<std::uint64_t>(bits);
        const unsigned shift = 8 - static_cast<unsigned>(bits) - static_cast<unsigned>(bit % 8);
        return (row[bit / 8] >> shift) & ((1u << bits) - 1);
    }
    }
}

void put16(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// Colour samples divided by their pixel's alpha (8 or 16 bits), in place.
void unpremultiply(decoded_picture *p) {
    const int n = p->colors + 1;
    const std::uint32_t top = p->bits == 16 ? 65535 : 255;
    const std::uint64_t w = static_cast<std::uint64_t>(p->width);
    for (std::int32_t y = 0; y < p->height; ++y) {
        std::uint8_t *row = p->rows.get() + static_cast<std::uint64_t>(y) * p->row_bytes;
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint64_t at = x * static_cast<std::uint64_t>(n);
            const std::uint32_t a = sample(row, at + static_cast<std::uint64_t>(p->colors), p->bits);
            if (a == 0 || a == top) continue;
            for (int c = 0; c < p->colors; ++c) {
                const std::uint64_t v = sample(row, at + static_cast<std::uint64_t>(c), p->bits);
                std::uint64_t u = (v * top + a / 2) / a;
                if (u > top) u = top;
                if (p->bits == 16)
                    put16(row + 2 * (at + static_cast<std::uint64_t>(c)), static_cast<std::uint32_t>(u));
                else
                    row[at + static_cast<std::uint64_t>(c)] = static_cast<std::uint8_t>(u);
            }
        }
    }
    p->premultiplied = false;
}

// One row of a grey, RGB or palette picture as RGBA8, as a reader shows it:
// samples below 8 bits spread over 0 to 255, 16-bit ones by their high
// byte, palettes looked up (an index past the end black), the palette's
// alpha and the colour key applied.
void rgba_row(const decoded_picture &p, const std::uint8_t *row, std::uint8_t *out) {
    const std::uint64_t w = static_cast<std::uint64_t>(p.width);
    const int n = p.colors + (p.alpha ? 1 : 0);
    const std::uint32_t top = p.bits == 16 ? 65535 : (1u << p.bits) - 1;
    auto eight = [&](std::uint32_t v) {
        return static_cast<std::uint8_t>(p.bits == 16 ? v >> 8 : p.bits == 8 ? v : v * 255 / top);
    };
    for (std::uint64_t x = 0; x < w; ++x, out += 4) {
        const std::uint64_t at = x * static_cast<std::uint64_t>(n);
        if (p.palette) {
            const std::uint32_t i = sample(row, at, p.bits);
            const bool in = i < p.palette_entries;
            for (int c = 0; c < 3; ++c) out[c] = in ? p.palette.get()[3 * i + static_cast<std::uint32_t>(c)] : 0;
            out[3] = i < p.palette_alpha_len && p.palette_alpha ? p.palette_alpha.get()[i] : 255;
            continue;
        }
        std::uint32_t v[4] = {};
        for (int c = 0; c < n; ++c) v[c] = sample(row, at + static_cast<std::uint64_t>(c), p.bits);
        for (int c = 0; c < 3; ++c) out[c] = eight(v[p.colors == 3 ? c : 0]);
        out[3] = p.alpha ? eight(v[p.colors]) : 255;
        if (p.has_key) {
            bool keyed = true;
            for (int c = 0; c < p.colors && keyed; ++c) keyed = v[c] == p.key[c];
            if (keyed) out[3] = 0;
        }
    }
}

// One row of a CMYK picture as CMYK and alpha, 8 bits each.
void cmyka_row(const decoded_picture &p, const std::uint8_t *row, std::uint8_t *out) {
    const std::uint64_t w = static_cast<std::uint64_t>(p.width);
    const std::uint64_t n = p.alpha ? 5 : 4;
    for (std::uint64_t x = 0; x < w; ++x, out += 5) {
        for (std::uint64_t c = 0; c < n; ++c) {
            const std::uint32_t v = sample(row, x * n + c, p.bits);
            out[c] = static_cast<std::uint8_t>(p.bits == 16 ? v >> 8 : v);
        }
        if (!p.alpha) out[4] = 255;
    }
}

bool any_alpha_below_top(const std::uint8_t *px, std::uint64_t pixels, unsigned stride) {
    for (std::uint64_t i = 0; i < pixels; ++i)
        if (px[i * stride + stride - 1] != 255) return true;
    return false;
}

// An archival document checks a decoded picture's profile, and the stored
// mode embeds a CMYK one's: the page keeps it.
void keep_profile(decoded_picture &pic, loaded_page *out) {
    out->icc = std::move(pic.icc);
    out->page.icc = out->icc.get();
    out->page.icc_len = out->icc ? pic.icc_len : 0;
}

bool stored_page(decoded_picture &pic, const load_context &ctx, loaded_page *out) {
    const bool cmyk = pic.colors == 4;
    const unsigned stride = cmyk ? 5 : 4;
    const std::uint64_t w = static_cast<std::uint64_t>(pic.width), h = static_cast<std::uint64_t>(pic.height);
    malloc_ptr<std::uint8_t> px(static_cast<std::uint8_t *>(big_alloc(alloc_size(w * h * stride))));
    if (!px) return false;
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint8_t *row = pic.rows.get() + y * pic.row_bytes;
        if (cmyk)
            cmyka_row(pic, row, px.get() + y * w * stride);
        else
            rgba_row(pic, row, px.get() + y * w * stride);
    }
    pdf_page &page = out->page;
    page.width = pic.width;
    page.height = pic.height;
    page.has_alpha = cmyk ? any_alpha_below_top(px.get(), w * h, stride) : rgba_has_alpha(px.get(), pic.width, pic.height);
    (cmyk ? page.cmyka : page.rgba) = px.get();
    out->pixels = std::move(px);
    if (ctx.pdfa != pdfa_level::none && cmyk) keep_profile(pic, out);
    return true;
}

bool compact_page(decoded_picture &pic, const load_context &ctx, loaded_page *out) {
    pdf_samples s;
    s.width = pic.width;
    s.height = pic.height;
    s.colors = pic.colors;
    s.bits = pic.bits;
    s.alpha = pic.alpha;
    s.palette = pic.palette.get();
    s.palette_entries = pic.palette_entries;
    s.palette_alpha = pic.palette_alpha.get();
    s.palette_alpha_len = pic.palette_alpha_len;
    s.has_key = pic.has_key;
    for (int c = 0; c < 3; ++c) s.key[c] = pic.key[c];
    s.rows = pic.rows.get();
    s.row_bytes = pic.row_bytes;
    s.icc = pic.icc.get();
    s.icc_len = pic.icc_len;
    malloc_ptr<std::uint8_t> flat_rows, flat_palette;
    if (ctx.flatten && !flatten_samples(s, &flat_rows, &flat_palette)) return false;
    if (!pdf_compact_prepare(s, &out->prepared)) return false;
    out->page.width = pic.width;
    out->page.height = pic.height;
    out->page.prepared = &out->prepared;
    if (ctx.pdfa != pdfa_level::none && out->prepared.icc_components) keep_profile(pic, out);
    return true;
}

}  // namespace

bool picture_page(decoded_picture &&taken, const load_context &ctx, loaded_page *out, failure *why) {
    // The check of a conversion that has failed: the decode has found the
    // picture whole, and no page is made of it.
    if (ctx.check_only) return true;
    decoded_picture pic = std::move(taken);
    if (pic.alpha && pic.premultiplied) unpremultiply(&pic);
    const bool ok = ctx.compression == kPdfCompact ? compact_page(pic, ctx, out) : stored_page(pic, ctx, out);
    if (!ok) {
        why->status = PAGINO_STATUS_OUT_OF_MEMORY;
        why->origin = ctx.compression == kPdfCompact ? failure_origin::writer : failure_origin::front;
        return false;
    }
    apply_meta(ctx, pic.orientation, pic.x_dpi, pic.y_dpi, &out->page);
    return true;
}

bool decoder_failed(const char *message, decode_fault fault, const decoder_statuses &st, failure *why) {
    switch (fault) {
    case decode_fault::not_format: why->status = st.not_format; break;
    case decode_fault::too_large: why->status = PAGINO_STATUS_IMAGE_TOO_LARGE; break;
    case decode_fault::out_of_memory: why->status = PAGINO_STATUS_OUT_OF_MEMORY; break;
    case decode_fault::unsupported: why->status = st.unsupported; break;
    case decode_fault::damaged: why->status = st.damaged; break;
    }
    why->err = 0;
    // The stage's words without its name ("tiff: "), which the status says:
    // every message of a stage begins with it.
    why->detail = message ? message + st.prefix : nullptr;
    return false;
}

bool picture_has_alpha(const decoded_picture &p) {
    if (!p.alpha && !p.has_key && !(p.palette && p.palette_alpha_len)) return false;
    const bool cmyk = p.colors == 4;
    const unsigned stride = cmyk ? 5 : 4;
    const std::uint64_t w = static_cast<std::uint64_t>(p.width);
    malloc_ptr<std::uint8_t> row(static_cast<std::uint8_t *>(std::malloc(alloc_size(w * stride))));
    if (!row) return true;  // a soft mask too many costs bytes, never a wrong page
    for (std::int32_t y = 0; y < p.height; ++y) {
        const std::uint8_t *in = p.rows.get() + static_cast<std::uint64_t>(y) * p.row_bytes;
        if (cmyk)
            cmyka_row(p, in, row.get());
        else
            rgba_row(p, in, row.get());
        if (any_alpha_below_top(row.get(), w, stride)) return true;
    }
    return false;
}

}  // namespace pagino
