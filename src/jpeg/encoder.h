// What the encoder's files share: the quantiser's divisors and the two
// routines (colour conversion, transform with quantisation) that come in a
// portable and an AVX2 version, picked at run time.
#ifndef PAGINO_JPEG_ENCODER_H
#define PAGINO_JPEG_ENCODER_H

#include "base/cpu.h"

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define PAGINO_JPEG_ENC_AVX2 1
#endif

namespace pagino {

namespace jpg {

// The quantiser's divisors: the table values as doubles (exact, they are
// small integers), natural order; and their reciprocals, correctly
// rounded, for the vector quantiser (which checks where they could give
// another integer than the division).
struct quantiser {
    double divisor[64];
    double reciprocal[64];
};

// ---- Encoder routines ------------------------------------------------------
// The colour conversion and the transform with quantisation come in a
// portable version and, on x86, an AVX2 version picked at run time.  Every
// version forms each double from the same operands with the same operations
// in the same order (the vector ones compute several independent results
// side by side), and -ffp-contract=off keeps multiply and add apart, so the
// results are the same bits; the tests hold each version against a plain
// reference encoder.
//
// Block-row layout: for block column j, component c (0 Y, 1 Cb, 2 Cr) at
// row y, column x of the block, the sample sits at (j*3 + c)*64 + y*8 + x,
// so that the three blocks of one coding unit are 192 contiguous bytes.

// Converts groups of eight RGBA8 pixels (ngroups * 32 bytes from src) into
// row y of the blocks of the block row at out.
using convert_fn = void (*)(const std::uint8_t *src, std::size_t ngroups, std::uint8_t *out, int y);
// The FDCT of one block of 64 samples, then the quantised coefficients in
// natural order into qn; returns the mask of the nonzero ones (bit n for
// natural index n).
using fdct_fn = std::uint64_t (*)(const std::uint8_t *block, const quantiser &quant, std::int32_t *qn);

struct enc_routines {
    convert_fn convert;
    fdct_fn fdct_quant;
};

enum class enc_kind { plain, avx2 };

// The widest routines that the features allow (by default those PAGINO_CPU
// leaves), and the routines of a kind.
enc_kind pick_enc(unsigned features = cpu_features());
const enc_routines &routines_of(enc_kind kind);

// The FDCT basis tables, built once per process; called before the first
// transform.
void build_fdct_costab();

}  // namespace jpg

}  // namespace pagino

#endif
