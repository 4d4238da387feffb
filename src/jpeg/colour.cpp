// The decoder's output: the colour model a frame's components stand for, each
// component's plane sampled up to the whole picture, and every row of pixels
// converted to RGBA8, for a whole frame or for one row of MCUs at a time.
#include "jpeg/decoder.h"
#include "jpeg/ycc.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

namespace jpg {

namespace {

// The colour model, as decoders commonly settle it from the component count
// and the Adobe transform flag: three components are YCbCr unless an Adobe
// segment says 0 (RGB); four are Adobe CMYK (inverted ink values) unless an
// Adobe segment gives a transform other than 0 (YCCK: YCbCr-coded inverted
// C, M and Y beside an untouched K).
colour colour_model(const jpeg_decoder &d) {
    if (d.ncomp == 1) return colour::grey;
    if (d.ncomp == 3) return d.adobe_seen && d.adobe_transform == 0 ? colour::rgb : colour::ycbcr;
    return d.adobe_seen && d.adobe_transform != 0 ? colour::ycck : colour::cmyk;
}

inline void put_pixel(std::uint8_t *out, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const std::uint8_t px[4] = {r, g, b, 255};
    std::memcpy(out, px, 4);  // one store
}

// x * k / 255 rounded to nearest: how an inverted ink value (255 = no ink)
// darkens under an inverted black.
inline std::uint8_t ink_multiply(std::uint32_t x, std::uint32_t k) {
    return static_cast<std::uint8_t>((x * k + 127) / 255);
}

}  // namespace

const jpeg_fault *pixels_start(const jpeg_decoder &d, pixel_writer &pw) {
    const std::size_t w = static_cast<std::size_t>(d.width);
    const std::int32_t nc = d.ncomp;
    pw.model = colour_model(d);
    // The usual YCbCr layouts read their planes in place: luma at full
    // width, chroma at full or half width.  Every other row is first widened
    // to w samples per component.
    pw.half = nc >= 3 && d.comp[1].H * 2 == d.hmax && d.comp[2].H * 2 == d.hmax;
    pw.in_place = pw.model == colour::ycbcr && d.comp[0].H == d.hmax &&
                  (pw.half || (d.comp[1].H == d.hmax && d.comp[2].H == d.hmax));
    pw.wide.reset(static_cast<std::uint8_t *>(std::malloc(w * 4 + 1)));
    if (!pw.wide) return &fault_out_of_memory;
    if (pw.model == colour::ycbcr || pw.model == colour::ycck) {
        pw.ycc.reset(static_cast<ycc_converter *>(std::malloc(sizeof(ycc_converter))));
        if (!pw.ycc || !ycc_start(*pw.ycc, w, &pw.ycc_rows)) return &fault_out_of_memory;
    }
    return nullptr;
}

namespace {

// Output rows y0..y1-1; plane row py of component i is row py - row0[i] of
// what its plane pointer holds.
void pixels_rows(const jpeg_decoder &d, pixel_writer &pw, std::uint8_t *out, std::int32_t y0, std::int32_t y1,
                 const std::int32_t *row0) {
    const std::size_t w = static_cast<std::size_t>(d.width);
    const std::int32_t nc = d.ncomp;
    const colour model = pw.model;
    const bool half = pw.half, in_place = pw.in_place;
    ycc_converter *ycc = pw.ycc.get();
    const std::uint8_t *row[4] = {nullptr, nullptr, nullptr, nullptr};
    const std::uint8_t *source[4] = {nullptr, nullptr, nullptr, nullptr};
    const std::uint8_t *terms_of[2] = {nullptr, nullptr};  // plane rows behind the chroma terms
    for (std::int32_t y = y0; y < y1; ++y) {
        for (std::int32_t i = 0; i < nc; ++i) {
            const jpeg_component &c = d.comp[i];
            std::int32_t py = y * c.V / d.vmax - row0[i];
            const std::uint8_t *src = c.plane + static_cast<std::size_t>(py) * static_cast<std::size_t>(c.plane_w);
            source[i] = src;
            if (in_place || c.H == d.hmax) {
                row[i] = src;
                continue;
            }
            std::uint8_t *dst = pw.wide.get() + w * static_cast<std::size_t>(i);
            if (d.hmax == 2 * c.H) {
                for (std::size_t x = 0; x < w; ++x) dst[x] = src[x >> 1];
            } else {
                for (std::size_t x = 0; x < w; ++x)
                    dst[x] = src[x * static_cast<std::size_t>(c.H) / static_cast<std::size_t>(d.hmax)];
            }
            row[i] = dst;
        }
        std::uint8_t *o = out + static_cast<std::size_t>(y) * w * 4;
        switch (model) {
        case colour::grey:
            for (std::size_t x = 0; x < w; ++x, o += 4) put_pixel(o, row[0][x], row[0][x], row[0][x]);
            break;
        case colour::ycbcr:
        case colour::ycck:
            if (terms_of[0] != source[1] || terms_of[1] != source[2]) {
                ycc_terms(*ycc, row[1], row[2], in_place && half ? 1 : 0, w, d.ycc);
                terms_of[0] = source[1];
                terms_of[1] = source[2];
            }
            ycc_convert(*ycc, row[0], o, w, d.ycc);
            if (model == colour::ycck) {
                // R'G'B' are inverted C, M and Y.
                for (std::size_t x = 0; x < w; ++x, o += 4) {
                    std::uint32_t k = row[3][x];
                    put_pixel(o, ink_multiply(255u - o[0], k), ink_multiply(255u - o[1], k),
                              ink_multiply(255u - o[2], k));
                }
            }
            break;
        case colour::rgb:
            for (std::size_t x = 0; x < w; ++x, o += 4) put_pixel(o, row[0][x], row[1][x], row[2][x]);
            break;
        case colour::cmyk:
            for (std::size_t x = 0; x < w; ++x, o += 4) {
                std::uint32_t k = row[3][x];
                put_pixel(o, ink_multiply(row[0][x], k), ink_multiply(row[1][x], k), ink_multiply(row[2][x], k));
            }
            break;
        }
    }
}

}  // namespace

const jpeg_fault *write_pixels(const jpeg_decoder &d, std::uint8_t *out) {
    pixel_writer pw;
    if (const jpeg_fault *e = pixels_start(d, pw)) return e;
    const std::int32_t row0[4] = {0, 0, 0, 0};
    pixels_rows(d, pw, out, 0, d.height, row0);
    return nullptr;
}

void finish_group(jpeg_decoder &d) {
    std::int32_t row0[4] = {0, 0, 0, 0};
    for (std::int32_t i = 0; i < d.ncomp; ++i) {
        jpeg_component &c = d.comp[i];
        const std::size_t across = static_cast<std::size_t>(c.blocks_w);
        const std::size_t n = across * static_cast<std::size_t>(d.group_blocks[i]);
        if (std::memchr(d.written[i], 0, n)) {
            const std::size_t stride = static_cast<std::size_t>(c.plane_w);
            for (std::size_t b = 0; b < n; ++b) {
                if (d.written[i][b]) continue;
                std::uint8_t *o = c.plane + (b / across) * 8 * stride + (b % across) * 8;
                for (int y = 0; y < 8; ++y) std::memset(o + static_cast<std::size_t>(y) * stride, 128, 8);
            }
        }
        std::memset(d.written[i], 0, n);
        row0[i] = d.group * 8 * d.group_blocks[i];
    }
    const std::int32_t y0 = d.group * d.group_rows;
    const std::int32_t y1 = d.height - y0 < d.group_rows ? d.height : y0 + d.group_rows;
    pixels_rows(d, *d.pixels, d.out, y0, y1, row0);
    ++d.group;
}

}  // namespace jpg

}  // namespace pagino
