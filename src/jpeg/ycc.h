// The YCbCr to RGB conversion of the decoder, shared by its colour output
// and the test hooks that hold every routine against the formula.
#ifndef PAGINO_JPEG_YCC_H
#define PAGINO_JPEG_YCC_H

#include "base/cpu.h"
#include "base/memory.h"

#include <cstddef>
#include <cstdint>

namespace pagino {

namespace jpg {

// YCbCr to RGB: red = Y + 1.402 Cr, green = (Y - 0.344136 Cb) - 0.714136 Cr,
// blue = Y + 1.772 Cb, with Cb and Cr less 128, evaluated in double,
// truncated toward zero and clamped to 0..255.  The same results come from
// integers:
//  - Y + 1.402 Cr is never within 2^-40 of an integer unless Cr is 0 (1.402
//    Cr is a multiple of 1/500), so its truncation is Y + floor(1.402 Cr)
//    wherever it is not clamped to 0; likewise blue (multiples of 1/250);
//  - green's exact value is a multiple of 10^-6; unless it is an integer its
//    truncation is the floor of a fixed-point sum with 22 fraction bits,
//    whose error stays below 2^-21 < 10^-6.  Where it is an integer
//    (344136 Cb + 714136 Cr divisible by 10^6, a handful of pairs) the double
//    evaluation may land just below it, depending on Y, so those pixels take
//    the double formula itself.
struct ycc_tables {
    std::int32_t red[256], blue[256];          // floor(1.402 Cr), floor(1.772 Cb)
    std::int32_t green_cb[256], green_cr[256];  // 0.344136 Cb, 0.714136 Cr, 22 fraction bits
    std::int32_t residue_cb[256], residue_cr[256];  // 344136 Cb, 714136 Cr mod 10^6
    double cb_g[256], cr_g[256];                // the double products for those pairs
};

// Row-at-a-time YCbCr conversion: the three chroma terms of a row of chroma
// samples are laid out once per chroma row as 16-bit integers (red = Y +
// term, green = Y + term, blue = Y + term, then clamped), and every luma row
// using them converts in one loop of 16-bit additions with saturation.
// Green's term is floor(-green / 2^22): ((Y << 22) - green) >> 22 is Y plus
// that, since Y << 22 is a multiple of 2^22.
struct ycc_converter {
    ycc_tables t;
    std::int16_t *red, *green, *blue;  // per chroma sample of the row
    std::uint32_t *special;            // pixels whose green needs the double formula
    std::size_t nspecial;
    const std::uint8_t *cb, *cr;  // the chroma rows the terms belong to
    int shift;
};

// Buffers for rows of w pixels; false if out of memory.
bool ycc_start(ycc_converter &c, std::size_t w, malloc_ptr<std::int32_t> *storage);
// The chroma terms of a row: chroma sample x >> shift serves pixel x (shift
// 0: full width, 1: half), by routine as for ycc_convert.
void ycc_terms(ycc_converter &c, const std::uint8_t *cb, const std::uint8_t *cr, int shift, std::size_t w,
               int routine);
// One row of w pixels from its luma row and the terms in c; routine 0 one
// pixel at a time, 1 sixteen at a time (SSE2), 2 thirty-two at a time (AVX2).
void ycc_convert(const ycc_converter &c, const std::uint8_t *y, std::uint8_t *out, std::size_t w, int routine);
// The widest YCbCr routine of this build that the features allow (as for
// pick_idct).
int pick_ycc(unsigned features = cpu_features());

}  // namespace jpg

}  // namespace pagino

#endif
