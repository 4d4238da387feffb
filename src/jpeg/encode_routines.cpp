// The encoder's arithmetic: the colour conversion and the forward DCT with
// quantisation, in the portable version and the AVX2 version, side by side so
// that both keep forming every double the same way (the tests hold them
// against a plain reference encoder).
#include "jpeg/encoder.h"

#include "base/cpu.h"

#include <cmath>
#include <cstring>
#include <mutex>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pagino {

namespace jpg {

namespace {

// costab[u][x] = c(u)/2 * cos((2x+1) u pi / 16): the FDCT basis of T.81
// A.3.3, and costab_t its transpose (costab_t[x*8+u] = costab[u][x]), so
// that the row pass runs with u contiguous.  Built once, on first
// use, never released.
double costab[8][8];
double costab_t[64];
std::once_flag costab_once;

std::uint8_t clamp_byte(double v) {
    auto i = static_cast<std::int32_t>(v);  // truncation toward zero
    return static_cast<std::uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

// JFIF YCbCr (T.871): Y rounded to nearest by the + 0.5, Cb and Cr
// truncated.  Grey stays exactly (v, 128, 128).
void convert_plain(const std::uint8_t *src, std::size_t ngroups, std::uint8_t *out, int y) {
    for (std::size_t j = 0; j < ngroups; ++j, src += 32) {
        std::uint8_t *o = out + j * 192 + static_cast<std::size_t>(y) * 8;
        for (int x = 0; x < 8; ++x) {
            const std::uint8_t *p = src + 4 * x;
            double r = p[0], g = p[1], b = p[2];
            o[x] = clamp_byte(0.299 * r + 0.587 * g + 0.114 * b + 0.5);
            o[64 + x] = clamp_byte(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
            o[128 + x] = clamp_byte(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
        }
    }
}

// Two 8x8 matrix products, F = C * D * C^T, each output the sum of its
// terms in increasing index, starting at 0.  Starting at 0 and starting at
// the first term give the same double unless that term is -0.0 (0.0 + -0.0
// is +0.0), and no first term is: it is costab[.][0], positive for every
// frequency (cos(u pi / 16) > 0 for u < 8), times a level-shifted sample
// (an integer, never -0.0) in the row pass, or times a row-pass sum in the
// column pass, and a rounded sum is -0.0 only when both addends are, which
// a sum that did not start with -0.0 never gives.  Then rounding half away
// from zero, with the divisor as stored; adding -0.5 is the same operation
// as subtracting 0.5.
std::uint64_t fdct_quant_plain(const std::uint8_t *block, const quantiser &quant, std::int32_t *qn) {
    const double *ct = costab_t;
    double d[64], t[64], f[64];
    for (int i = 0; i < 64; ++i) d[i] = static_cast<double>(block[i] - 128);
    for (int y = 0; y < 8; ++y) {  // t(y,u) = sum_x costab[u][x] d(y,x)
        double *ty = t + y * 8;
        for (int u = 0; u < 8; ++u) ty[u] = ct[u] * d[y * 8];
        for (int x = 1; x < 8; ++x) {
            double dv = d[y * 8 + x];
            for (int u = 0; u < 8; ++u) ty[u] += ct[x * 8 + u] * dv;
        }
    }
    for (int v = 0; v < 8; ++v) {  // F(v,u) = sum_y costab[v][y] t(y,u)
        double *fv = f + v * 8;
        for (int u = 0; u < 8; ++u) fv[u] = costab[v][0] * t[u];
        for (int y = 1; y < 8; ++y) {
            double c = costab[v][y];
            for (int u = 0; u < 8; ++u) fv[u] += c * t[y * 8 + u];
        }
    }
    // Two loops: the first has no branch and vectorises.
    for (int n = 0; n < 64; ++n) {
        double v = f[n] / quant.divisor[n];
        qn[n] = static_cast<std::int32_t>(v + (f[n] >= 0 ? 0.5 : -0.5));
    }
    std::uint64_t nonzero = 0;
    for (int n = 0; n < 64; ++n) nonzero |= std::uint64_t{qn[n] != 0} << n;
    return nonzero;
}

constexpr enc_routines s_plain_routines = {convert_plain, fdct_quant_plain};

#if defined(PAGINO_JPEG_ENC_AVX2)

// Eight pixels at a time, four per vector of doubles: the same products and
// sums as convert_plain.  Truncation toward zero (cvttpd) and then the
// saturating packs give clamp_byte's result for every 32-bit value.
__attribute__((target("avx2"))) void convert_avx2(const std::uint8_t *src, std::size_t ngroups,
                                                  std::uint8_t *out, int y) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256d yr = _mm256_set1_pd(0.299), yg = _mm256_set1_pd(0.587), yb = _mm256_set1_pd(0.114),
                  half = _mm256_set1_pd(0.5), br = _mm256_set1_pd(-0.168736),
                  bg = _mm256_set1_pd(0.331264), c128 = _mm256_set1_pd(128.0),
                  rg = _mm256_set1_pd(0.418688), rb = _mm256_set1_pd(0.081312);
    for (std::size_t j = 0; j < ngroups; ++j, src += 32) {
        __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
        __m256i ri = _mm256_and_si256(px, low), gi = _mm256_and_si256(_mm256_srli_epi32(px, 8), low),
                bi = _mm256_and_si256(_mm256_srli_epi32(px, 16), low);
        __m128i yv[2], cbv[2], crv[2];
        for (int h = 0; h < 2; ++h) {
            __m256d r = _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(ri, 1) : _mm256_castsi256_si128(ri));
            __m256d g = _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(gi, 1) : _mm256_castsi256_si128(gi));
            __m256d b = _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(bi, 1) : _mm256_castsi256_si128(bi));
            __m256d vy = _mm256_add_pd(
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(yr, r), _mm256_mul_pd(yg, g)), _mm256_mul_pd(yb, b)),
                half);
            __m256d vcb = _mm256_add_pd(
                _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(br, r), _mm256_mul_pd(bg, g)), _mm256_mul_pd(half, b)),
                c128);
            __m256d vcr = _mm256_add_pd(
                _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(half, r), _mm256_mul_pd(rg, g)), _mm256_mul_pd(rb, b)),
                c128);
            yv[h] = _mm256_cvttpd_epi32(vy);
            cbv[h] = _mm256_cvttpd_epi32(vcb);
            crv[h] = _mm256_cvttpd_epi32(vcr);
        }
        std::uint8_t *o = out + j * 192 + static_cast<std::size_t>(y) * 8;
        __m128i yw = _mm_packs_epi32(yv[0], yv[1]), cbw = _mm_packs_epi32(cbv[0], cbv[1]),
                crw = _mm_packs_epi32(crv[0], crv[1]);
        __m128i ycb = _mm_packus_epi16(yw, cbw), cr = _mm_packus_epi16(crw, crw);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o), ycb);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o + 64), _mm_unpackhi_epi64(ycb, ycb));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o + 128), cr);
    }
}

// fdct_quant_plain four outputs at a time: the row pass across u, the
// column pass across u, each lane adding its terms in the same order.
//
// The quantiser multiplies by the reciprocal of the divisor instead of
// dividing, and keeps the result only where it provably truncates to the
// same integer.  With |F| at most 2048 (8 samples of magnitude 128 times
// basis values whose magnitudes sum to at most 4, in each pass) and q at
// least 10, F/q is below 205 in magnitude; F * (1/q), with the reciprocal
// rounded, differs from the rounded quotient by at most about 3 units in
// the 53rd bit of that magnitude, under 7e-14, and the two additions of the
// rounding constant add at most half a unit of 2^-45 each: under 1e-13 in
// all.  When the approximate sum lies farther than 2^-30 from every
// integer, the exact one lies in the same open interval between two
// integers, where truncation is constant.  Otherwise (a flat block whose
// DC quotient is a half integer, say) the block is quantised again with the
// division itself.
__attribute__((target("avx2"))) std::uint64_t fdct_quant_avx2(const std::uint8_t *block, const quantiser &quant,
                                                              std::int32_t *qn) {
    alignas(32) double d[64], t[64], f[64];
    const __m128i bias = _mm_set1_epi32(128);
    for (int i = 0; i < 64; i += 4) {
        std::int32_t four;
        std::memcpy(&four, block + i, 4);
        __m128i s = _mm_sub_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)), bias);
        _mm256_store_pd(d + i, _mm256_cvtepi32_pd(s));
    }
    // Row pass, four rows at a time: each basis row is loaded once for the
    // four rows it multiplies, and eight independent sums hide the latency
    // of the additions.  (The loops are kept rolled: unrolled, the compiler
    // spills the accumulators.)
#pragma GCC unroll 1
    for (int y0 = 0; y0 < 8; y0 += 4) {
        const double *d0 = d + y0 * 8;
        __m256d c0 = _mm256_loadu_pd(costab_t), c1 = _mm256_loadu_pd(costab_t + 4), b;
        b = _mm256_broadcast_sd(d0);
        __m256d a00 = _mm256_mul_pd(c0, b), a01 = _mm256_mul_pd(c1, b);
        b = _mm256_broadcast_sd(d0 + 8);
        __m256d a10 = _mm256_mul_pd(c0, b), a11 = _mm256_mul_pd(c1, b);
        b = _mm256_broadcast_sd(d0 + 16);
        __m256d a20 = _mm256_mul_pd(c0, b), a21 = _mm256_mul_pd(c1, b);
        b = _mm256_broadcast_sd(d0 + 24);
        __m256d a30 = _mm256_mul_pd(c0, b), a31 = _mm256_mul_pd(c1, b);
#pragma GCC unroll 1
        for (int x = 1; x < 8; ++x) {
            c0 = _mm256_loadu_pd(costab_t + x * 8);
            c1 = _mm256_loadu_pd(costab_t + x * 8 + 4);
            b = _mm256_broadcast_sd(d0 + x);
            a00 = _mm256_add_pd(a00, _mm256_mul_pd(c0, b));
            a01 = _mm256_add_pd(a01, _mm256_mul_pd(c1, b));
            b = _mm256_broadcast_sd(d0 + 8 + x);
            a10 = _mm256_add_pd(a10, _mm256_mul_pd(c0, b));
            a11 = _mm256_add_pd(a11, _mm256_mul_pd(c1, b));
            b = _mm256_broadcast_sd(d0 + 16 + x);
            a20 = _mm256_add_pd(a20, _mm256_mul_pd(c0, b));
            a21 = _mm256_add_pd(a21, _mm256_mul_pd(c1, b));
            b = _mm256_broadcast_sd(d0 + 24 + x);
            a30 = _mm256_add_pd(a30, _mm256_mul_pd(c0, b));
            a31 = _mm256_add_pd(a31, _mm256_mul_pd(c1, b));
        }
        double *t0 = t + y0 * 8;
        _mm256_store_pd(t0, a00);
        _mm256_store_pd(t0 + 4, a01);
        _mm256_store_pd(t0 + 8, a10);
        _mm256_store_pd(t0 + 12, a11);
        _mm256_store_pd(t0 + 16, a20);
        _mm256_store_pd(t0 + 20, a21);
        _mm256_store_pd(t0 + 24, a30);
        _mm256_store_pd(t0 + 28, a31);
    }
    // Column pass, four frequencies v at a time, each row of t loaded once.
#pragma GCC unroll 1
    for (int v0 = 0; v0 < 8; v0 += 4) {
        const double *c = costab[v0];  // costab[v0 + r][y] at c[r * 8 + y]
        __m256d t0 = _mm256_load_pd(t), t1 = _mm256_load_pd(t + 4), b;
        b = _mm256_broadcast_sd(c);
        __m256d a00 = _mm256_mul_pd(b, t0), a01 = _mm256_mul_pd(b, t1);
        b = _mm256_broadcast_sd(c + 8);
        __m256d a10 = _mm256_mul_pd(b, t0), a11 = _mm256_mul_pd(b, t1);
        b = _mm256_broadcast_sd(c + 16);
        __m256d a20 = _mm256_mul_pd(b, t0), a21 = _mm256_mul_pd(b, t1);
        b = _mm256_broadcast_sd(c + 24);
        __m256d a30 = _mm256_mul_pd(b, t0), a31 = _mm256_mul_pd(b, t1);
#pragma GCC unroll 1
        for (int y = 1; y < 8; ++y) {
            t0 = _mm256_load_pd(t + y * 8);
            t1 = _mm256_load_pd(t + y * 8 + 4);
            b = _mm256_broadcast_sd(c + y);
            a00 = _mm256_add_pd(a00, _mm256_mul_pd(b, t0));
            a01 = _mm256_add_pd(a01, _mm256_mul_pd(b, t1));
            b = _mm256_broadcast_sd(c + 8 + y);
            a10 = _mm256_add_pd(a10, _mm256_mul_pd(b, t0));
            a11 = _mm256_add_pd(a11, _mm256_mul_pd(b, t1));
            b = _mm256_broadcast_sd(c + 16 + y);
            a20 = _mm256_add_pd(a20, _mm256_mul_pd(b, t0));
            a21 = _mm256_add_pd(a21, _mm256_mul_pd(b, t1));
            b = _mm256_broadcast_sd(c + 24 + y);
            a30 = _mm256_add_pd(a30, _mm256_mul_pd(b, t0));
            a31 = _mm256_add_pd(a31, _mm256_mul_pd(b, t1));
        }
        double *f0 = f + v0 * 8;
        _mm256_store_pd(f0, a00);
        _mm256_store_pd(f0 + 4, a01);
        _mm256_store_pd(f0 + 8, a10);
        _mm256_store_pd(f0 + 12, a11);
        _mm256_store_pd(f0 + 16, a20);
        _mm256_store_pd(f0 + 20, a21);
        _mm256_store_pd(f0 + 24, a30);
        _mm256_store_pd(f0 + 28, a31);
    }
    const __m256d zero = _mm256_setzero_pd(), plus = _mm256_set1_pd(0.5), minus = _mm256_set1_pd(-0.5),
                  magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF)),
                  margin = _mm256_set1_pd(0x1p-30);
    const double *recip = quant.reciprocal;
    const __m256i izero = _mm256_setzero_si256();
    __m256d near = zero;
    std::uint64_t zero_mask = 0;
#pragma GCC unroll 1
    for (int n = 0; n < 64; n += 8) {
        __m256d f0 = _mm256_load_pd(f + n), f1 = _mm256_load_pd(f + n + 4);
        __m256d q0 = _mm256_add_pd(_mm256_mul_pd(f0, _mm256_loadu_pd(recip + n)),
                                   _mm256_blendv_pd(minus, plus, _mm256_cmp_pd(f0, zero, _CMP_GE_OQ)));
        __m256d q1 = _mm256_add_pd(_mm256_mul_pd(f1, _mm256_loadu_pd(recip + n + 4)),
                                   _mm256_blendv_pd(minus, plus, _mm256_cmp_pd(f1, zero, _CMP_GE_OQ)));
        __m256d off0 = _mm256_and_pd(
            _mm256_sub_pd(q0, _mm256_round_pd(q0, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)), magnitude);
        __m256d off1 = _mm256_and_pd(
            _mm256_sub_pd(q1, _mm256_round_pd(q1, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)), magnitude);
        near = _mm256_or_pd(near, _mm256_or_pd(_mm256_cmp_pd(off0, margin, _CMP_LT_OQ),
                                               _mm256_cmp_pd(off1, margin, _CMP_LT_OQ)));
        __m256i qi = _mm256_set_m128i(_mm256_cvttpd_epi32(q1), _mm256_cvttpd_epi32(q0));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(qn + n), qi);
        auto zeros =
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(qi, izero))));
        zero_mask |= std::uint64_t{zeros} << n;
    }
    if (_mm256_movemask_pd(near) == 0) return ~zero_mask;
    zero_mask = 0;
    for (int n = 0; n < 64; n += 4) {
        __m256d fv = _mm256_load_pd(f + n);
        __m256d q = _mm256_add_pd(_mm256_div_pd(fv, _mm256_loadu_pd(quant.divisor + n)),
                                  _mm256_blendv_pd(minus, plus, _mm256_cmp_pd(fv, zero, _CMP_GE_OQ)));
        __m128i qi = _mm256_cvttpd_epi32(q);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(qn + n), qi);
        auto zeros =
            static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(qi, _mm_setzero_si128()))));
        zero_mask |= std::uint64_t{zeros} << n;
    }
    return ~zero_mask;
}

constexpr enc_routines s_avx2_routines = {convert_avx2, fdct_quant_avx2};
#endif

}  // namespace

void build_fdct_costab() {
    std::call_once(costab_once, [] {
        const double pi = 3.14159265358979323846;
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x) {
                double cu = u == 0 ? 0.7071067811865476 : 1.0;
                costab[u][x] = (0.5 * cu) * std::cos(((2 * x + 1) * u * pi) * 0.0625);
            }
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x) costab_t[x * 8 + u] = costab[u][x];
    });
}

enc_kind pick_enc(unsigned features) {
#if defined(PAGINO_JPEG_ENC_AVX2)
    if (features & cpu_avx2) return enc_kind::avx2;
#endif
    (void)features;
    return enc_kind::plain;
}

const enc_routines &routines_of(enc_kind kind) {
#if defined(PAGINO_JPEG_ENC_AVX2)
    if (kind == enc_kind::avx2) return s_avx2_routines;
#endif
    (void)kind;
    return s_plain_routines;
}

}  // namespace jpg

}  // namespace pagino
