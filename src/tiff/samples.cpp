// The samples as decoded_picture holds them: 16-bit samples big-endian,
// grey with 0 for black, a palette of 8-bit colours, RGB for YCbCr data.
//
// The ColorMap's 16-bit values become 8 bits by their high byte, as
// libtiff's and Pillow's readers take them, unless no value exceeds 255:
// then the writer stored 8-bit values unscaled (some do) and they are kept.
// YCbCr becomes RGB by the TIFF formulas: each sample scaled by its
// ReferenceBlackWhite range (Y to 0..255, chroma to -127..127), then the
// luma coefficients of YCbCrCoefficients (Rec. 601 by default), each
// subsampled chroma pair serving every pixel of its data unit.
#include "tiff/reader.h"

#include <cmath>
#include <cstring>

namespace pagino {

namespace tiffdec {

bool make_palette(const source &s, const tiff_ifd &d, decoded_picture *out) {
    const std::uint64_t n = std::uint64_t{1} << d.bits;
    out->palette.reset(static_cast<std::uint8_t *>(std::malloc(3 * n)));
    if (!out->palette) return false;
    bool wide = false;
    for (std::uint64_t i = 0; i < 3 * n; ++i)
        if (view_uint(s, d.colormap, i) > 255) wide = true;
    std::uint8_t *p = out->palette.get();
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t c = 0; c < 3; ++c) {
            const std::uint64_t v = view_uint(s, d.colormap, c * n + i);
            p[3 * i + c] = static_cast<std::uint8_t>(wide ? v >> 8 : v);
        }
    out->palette_entries = static_cast<std::uint32_t>(n);
    return true;
}

void finish_rows(const source &s, const tiff_ifd &d, decoded_picture *pic) {
    const int keep = pic->colors + (pic->alpha ? 1 : 0);
    const std::uint64_t w = static_cast<std::uint64_t>(pic->width), h = static_cast<std::uint64_t>(pic->height);
    const std::uint64_t row_bits = w * static_cast<std::uint64_t>(keep) * static_cast<std::uint64_t>(pic->bits);
    const bool swap = pic->bits == 16 && !s.big_endian;
    const bool invert = pic->colors == 1 && !pic->palette && d.photometric == 0;
    for (std::uint64_t y = 0; y < h; ++y) {
        std::uint8_t *r = pic->rows.get() + y * pic->row_bytes;
        if (swap)
            for (std::uint64_t i = 0; i + 1 < pic->row_bytes; i += 2) {
                const std::uint8_t t = r[i];
                r[i] = r[i + 1];
                r[i + 1] = t;
            }
        if (invert) {
            if (keep == 1) {
                for (std::uint64_t i = 0; i < pic->row_bytes; ++i) r[i] = static_cast<std::uint8_t>(~r[i]);
            } else {
                // Grey and alpha: only the grey sample (8 or 16 bits here).
                const std::uint64_t sb = pic->bits / 8;
                for (std::uint64_t x = 0; x < w; ++x)
                    for (std::uint64_t b = 0; b < sb; ++b) r[x * 2 * sb + b] = static_cast<std::uint8_t>(~r[x * 2 * sb + b]);
            }
        }
        if (row_bits % 8) r[pic->row_bytes - 1] = static_cast<std::uint8_t>(r[pic->row_bytes - 1] & (0xFF00u >> (row_bits % 8)));
    }
}

std::uint64_t ycbcr_bytes(const tiff_ifd &d, std::uint64_t width, std::uint64_t rows) {
    const std::uint64_t h = static_cast<std::uint64_t>(d.subsample_h), v = static_cast<std::uint64_t>(d.subsample_v);
    return (width + h - 1) / h * ((rows + v - 1) / v) * (h * v + 2);
}

namespace {

// A value i of a RATIONAL entry, or its default when the entry lacks it.
double rational_or(const source &s, const tag_view &v, std::uint64_t i, double otherwise) {
    if (v.count <= i) return otherwise;
    return view_rational(s, v, i);
}

inline std::uint8_t clamp_round(double x) {
    if (!(x > 0)) return 0;
    if (x >= 255) return 255;
    return static_cast<std::uint8_t>(std::lround(x));
}

}  // namespace

void make_ycc_tables(const source &s, const tiff_ifd &d, ycc_tables *t) {
    const double lr = rational_or(s, d.ycbcr_coefficients, 0, 0.299);
    const double lg = rational_or(s, d.ycbcr_coefficients, 1, 0.587);
    const double lb = rational_or(s, d.ycbcr_coefficients, 2, 0.114);
    double rb[6] = {0, 255, 128, 255, 128, 255};
    for (std::uint64_t i = 0; i < 6; ++i) rb[i] = rational_or(s, d.reference_bw, i, rb[i]);
    auto scale = [](double c, double black, double white, double range) {
        const double span = white - black;
        return (c - black) * range / (span != 0 ? span : 1);
    };
    for (int c = 0; c < 256; ++c) {
        const double y = scale(c, rb[0], rb[1], 255), cb = scale(c, rb[2], rb[3], 127), cr = scale(c, rb[4], rb[5], 127);
        t->y[c] = y;
        t->cr_r[c] = cr * (2 - 2 * lr);
        t->cb_b[c] = cb * (2 - 2 * lb);
        // G = (Y - lb * B - lr * R) / lg, with B and R as above.
        t->cb_g[c] = lg != 0 ? -lb * (2 - 2 * lb) * cb / lg : 0;
        t->cr_g[c] = lg != 0 ? -lr * (2 - 2 * lr) * cr / lg : 0;
        t->y_g[c] = lg != 0 ? y * (1 - lb - lr) / lg : y;
    }
}

void ycbcr_chunk(const tiff_ifd &d, const ycc_tables &t, const std::uint8_t *src, const chunk_rows &g,
                 std::uint64_t x0, std::uint64_t y0, decoded_picture *pic) {
    const std::uint64_t h = static_cast<std::uint64_t>(d.subsample_h), v = static_cast<std::uint64_t>(d.subsample_v);
    const std::uint64_t unit = h * v + 2, across = (g.width + h - 1) / h;
    const std::uint64_t w = static_cast<std::uint64_t>(pic->width);
    for (std::uint64_t uy = 0; uy * v < g.rows; ++uy)
        for (std::uint64_t ux = 0; ux < across; ++ux) {
            const std::uint8_t *u = src + (uy * across + ux) * unit;
            const unsigned cb = u[h * v], cr = u[h * v + 1];
            for (std::uint64_t j = 0; j < v && uy * v + j < g.rows; ++j) {
                std::uint8_t *row = pic->rows.get() + (y0 + uy * v + j) * pic->row_bytes;
                for (std::uint64_t i = 0; i < h; ++i) {
                    const std::uint64_t x = x0 + ux * h + i;
                    if (x >= w || ux * h + i >= g.width) break;
                    const unsigned y = u[j * h + i];
                    std::uint8_t *px = row + 3 * x;
                    px[0] = clamp_round(t.y[y] + t.cr_r[cr]);
                    px[1] = clamp_round(t.y_g[y] + t.cb_g[cb] + t.cr_g[cr]);
                    px[2] = clamp_round(t.y[y] + t.cb_b[cb]);
                }
            }
        }
}

}  // namespace tiffdec

}  // namespace pagino
