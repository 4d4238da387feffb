// The inverse DCT: the portable reference and its SSE2, AVX and AVX2
// versions, which give the same bits, side by side so that they are read and
// changed together.  A progressive frame's blocks are transformed here too,
// all at once after its last scan.
#include "jpeg/decoder.h"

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

// C(u, x) = (c(u) / 2) cos((2x + 1) u pi / 16) at u * 8 + x, built on first
// use and kept for the life of the process.
double s_costab[64];
std::once_flag s_costab_once;

// The inverse DCT of one block of dequantised coefficients f into 8 rows of
// out (stride bytes apart): T[v][x] = sum over u of C(u, x) F[v][u], then
// s[y][x] = sum over v of C(v, y) T[v][x] + 128, each sum in double from 0.0
// in increasing u or v, clamped to 0..255 and rounded.  mask has bit i set
// for every natural index i that may be non-zero; only those are read.
// Terms whose coefficient (or whose whole row) is zero are left out: adding a
// product with a zero factor changes no sum, as no partial sum can be -0.0
// (they start at +0.0, and round-to-nearest gives +0.0 for exact
// cancellation).  Clamping to 0..255 before adding 0.5 gives what testing
// below 0 and above 255 first gives: 0.5 and 255.5 truncate to 0 and 255.
#if defined(__SSE2__)
// Two columns at a time: IEEE products and sums of pairs are those of single
// doubles.
void idct_sums_sse2(const std::int32_t *f, std::uint64_t mask, std::uint8_t *out, std::size_t stride) {
    __m128d rows[8][4];
    int row_index[8];
    int nrows = 0;
    for (int v = 0; v < 8; ++v) {
        auto bits = static_cast<unsigned>((mask >> (8 * v)) & 0xFF);
        if (!bits) continue;
        __m128d t0 = _mm_setzero_pd(), t1 = t0, t2 = t0, t3 = t0;
        for (; bits; bits &= bits - 1) {
            int u = __builtin_ctz(bits);
            if (f[v * 8 + u] == 0) continue;
            __m128d fv = _mm_set1_pd(static_cast<double>(f[v * 8 + u]));
            const double *c = s_costab + u * 8;
            t0 = _mm_add_pd(t0, _mm_mul_pd(_mm_loadu_pd(c), fv));
            t1 = _mm_add_pd(t1, _mm_mul_pd(_mm_loadu_pd(c + 2), fv));
            t2 = _mm_add_pd(t2, _mm_mul_pd(_mm_loadu_pd(c + 4), fv));
            t3 = _mm_add_pd(t3, _mm_mul_pd(_mm_loadu_pd(c + 6), fv));
        }
        rows[nrows][0] = t0;
        rows[nrows][1] = t1;
        rows[nrows][2] = t2;
        rows[nrows][3] = t3;
        row_index[nrows++] = v;
    }
    const __m128d bias = _mm_set1_pd(128.0), lo = _mm_setzero_pd(), hi = _mm_set1_pd(255.0),
                  half = _mm_set1_pd(0.5);
    auto round = [&](__m128d v) {
        v = _mm_min_pd(_mm_max_pd(_mm_add_pd(v, bias), lo), hi);
        return _mm_cvttpd_epi32(_mm_add_pd(v, half));
    };
    for (int y = 0; y < 8; ++y) {
        __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
        for (int i = 0; i < nrows; ++i) {
            __m128d c = _mm_set1_pd(s_costab[row_index[i] * 8 + y]);
            s0 = _mm_add_pd(s0, _mm_mul_pd(c, rows[i][0]));
            s1 = _mm_add_pd(s1, _mm_mul_pd(c, rows[i][1]));
            s2 = _mm_add_pd(s2, _mm_mul_pd(c, rows[i][2]));
            s3 = _mm_add_pd(s3, _mm_mul_pd(c, rows[i][3]));
        }
        __m128i a = _mm_unpacklo_epi64(round(s0), round(s1));
        __m128i b = _mm_unpacklo_epi64(round(s2), round(s3));
        __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + y * stride), bytes);
    }
}
#endif

#if defined(PAGINO_JPEG_AVX)
// Four columns at a time, for processors with AVX; the same arithmetic.
__attribute__((target("avx"))) void idct_sums_avx(const std::int32_t *f, std::uint64_t mask, std::uint8_t *out,
                                                  std::size_t stride) {
    __m256d rows[8][2];
    int row_index[8];
    int nrows = 0;
    for (int v = 0; v < 8; ++v) {
        auto bits = static_cast<unsigned>((mask >> (8 * v)) & 0xFF);
        if (!bits) continue;
        __m256d t0 = _mm256_setzero_pd(), t1 = t0;
        for (; bits; bits &= bits - 1) {
            int u = __builtin_ctz(bits);
            if (f[v * 8 + u] == 0) continue;
            __m256d fv = _mm256_set1_pd(static_cast<double>(f[v * 8 + u]));
            const double *c = s_costab + u * 8;
            t0 = _mm256_add_pd(t0, _mm256_mul_pd(_mm256_loadu_pd(c), fv));
            t1 = _mm256_add_pd(t1, _mm256_mul_pd(_mm256_loadu_pd(c + 4), fv));
        }
        rows[nrows][0] = t0;
        rows[nrows][1] = t1;
        row_index[nrows++] = v;
    }
    const __m256d bias = _mm256_set1_pd(128.0), lo = _mm256_setzero_pd(), hi = _mm256_set1_pd(255.0),
                  half = _mm256_set1_pd(0.5);
    for (int y = 0; y < 8; ++y) {
        __m256d s0 = _mm256_setzero_pd(), s1 = s0;
        for (int i = 0; i < nrows; ++i) {
            __m256d c = _mm256_set1_pd(s_costab[row_index[i] * 8 + y]);
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(c, rows[i][0]));
            s1 = _mm256_add_pd(s1, _mm256_mul_pd(c, rows[i][1]));
        }
        s0 = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(s0, bias), lo), hi);
        s1 = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(s1, bias), lo), hi);
        __m128i a = _mm256_cvttpd_epi32(_mm256_add_pd(s0, half));
        __m128i b = _mm256_cvttpd_epi32(_mm256_add_pd(s1, half));
        __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + y * stride), bytes);
    }
}
#endif

#if defined(PAGINO_JPEG_AVX)
// Four columns at a time for processors with AVX2, over the smallest
// rectangle of rows 0..nv-1 and columns 0..nu-1 that holds every non-zero
// coefficient, with no test per coefficient.  The terms it takes beyond the
// non-zero ones are products with a zero factor, which change no sum (see
// above); each sum still runs over u or v in increasing order.  A sum may
// start from its first product instead of 0.0: that product is never -0.0
// (C(0, x) is positive, and neither a coefficient nor a row-pass sum is
// -0.0), so adding it to 0.0 gives it back unchanged.
// F: the dequantised coefficients as doubles, rows 0..nv-1 filled.
__attribute__((target("avx2"))) void idct_rect_avx2(const double *F, int nu, int nv, std::uint8_t *out,
                                                    std::size_t stride) {
    __m256d rows[8][2];
    for (int v = 0; v < nv; ++v) {
        const double *fr = F + v * 8;
        __m256d fv = _mm256_broadcast_sd(fr);
        __m256d t0 = _mm256_mul_pd(_mm256_loadu_pd(s_costab), fv);
        __m256d t1 = _mm256_mul_pd(_mm256_loadu_pd(s_costab + 4), fv);
        for (int u = 1; u < nu; ++u) {
            fv = _mm256_broadcast_sd(fr + u);
            t0 = _mm256_add_pd(t0, _mm256_mul_pd(_mm256_loadu_pd(s_costab + u * 8), fv));
            t1 = _mm256_add_pd(t1, _mm256_mul_pd(_mm256_loadu_pd(s_costab + u * 8 + 4), fv));
        }
        rows[v][0] = t0;
        rows[v][1] = t1;
    }
    // Only the top is clamped before rounding: below 0 the sum plus 0.5
    // truncates to 0 or to a negative number (INT_MIN where it is out of
    // range), which the saturating packs turn into 0, as clamping first
    // would.
    const __m256d bias = _mm256_set1_pd(128.0), hi = _mm256_set1_pd(255.0), half = _mm256_set1_pd(0.5);
    for (int y = 0; y < 8; ++y) {
        __m256d c = _mm256_broadcast_sd(s_costab + y);
        __m256d s0 = _mm256_mul_pd(c, rows[0][0]), s1 = _mm256_mul_pd(c, rows[0][1]);
        for (int v = 1; v < nv; ++v) {
            c = _mm256_broadcast_sd(s_costab + v * 8 + y);
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(c, rows[v][0]));
            s1 = _mm256_add_pd(s1, _mm256_mul_pd(c, rows[v][1]));
        }
        s0 = _mm256_min_pd(_mm256_add_pd(s0, bias), hi);
        s1 = _mm256_min_pd(_mm256_add_pd(s1, bias), hi);
        __m128i a = _mm256_cvttpd_epi32(_mm256_add_pd(s0, half));
        __m128i b = _mm256_cvttpd_epi32(_mm256_add_pd(s1, half));
        __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + y * stride), bytes);
    }
}

// Rows and columns of the rectangle that holds the bits of mask.
inline void mask_rect(std::uint64_t mask, int *nu, int *nv) {
    std::uint64_t m = mask | (mask >> 32);
    m |= m >> 16;
    m |= m >> 8;
    *nu = 32 - __builtin_clz(static_cast<unsigned>(m & 0xFF) | 1u);
    *nv = 8 - (__builtin_clzll(mask | 1u) >> 3);
}

// Dequantises rows 0..nv-1 (all eight columns; the 32-bit products wrap as
// in the other routines) to doubles, then transforms.
__attribute__((target("avx2"))) inline __m256i load8_coef(const std::int32_t *c) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c));
}
__attribute__((target("avx2"))) inline __m256i load8_coef(const std::int16_t *c) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(c)));
}
template <typename Coef>
__attribute__((target("avx2"))) void idct_block_avx2(const Coef *coef, const std::int32_t *quant,
                                                     std::uint64_t mask, std::uint8_t *out, std::size_t stride) {
    int nu, nv;
    mask_rect(mask, &nu, &nv);
    alignas(32) double F[64];
    for (int v = 0; v < nv; ++v) {
        __m256i q = _mm256_mullo_epi32(load8_coef(coef + v * 8),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i *>(quant + v * 8)));
        _mm256_store_pd(F + v * 8, _mm256_cvtepi32_pd(_mm256_castsi256_si128(q)));
        _mm256_store_pd(F + v * 8 + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(q, 1)));
    }
    idct_rect_avx2(F, nu, nv, out, stride);
}
#endif

void idct_sums_plain(const std::int32_t *f, std::uint64_t mask, std::uint8_t *out, std::size_t stride) {
    double rows[8][8];
    int row_index[8];
    int nrows = 0;
    for (int v = 0; v < 8; ++v) {
        auto bits = static_cast<unsigned>((mask >> (8 * v)) & 0xFF);
        if (!bits) continue;
        double t[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        for (int u = 0; u < 8; ++u) {
            if (!(bits & (1u << u)) || f[v * 8 + u] == 0) continue;
            double fv = static_cast<double>(f[v * 8 + u]);
            const double *c = s_costab + u * 8;
            for (int x = 0; x < 8; ++x) t[x] += c[x] * fv;
        }
        std::memcpy(rows[nrows], t, sizeof t);
        row_index[nrows++] = v;
    }
    for (int y = 0; y < 8; ++y) {
        double s[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        for (int i = 0; i < nrows; ++i) {
            double c = s_costab[row_index[i] * 8 + y];
            for (int x = 0; x < 8; ++x) s[x] += c * rows[i][x];
        }
        std::uint8_t *o = out + y * stride;
        for (int x = 0; x < 8; ++x) {
            double v = s[x] + 128.0;
            v = v < 0.0 ? 0.0 : v;
            v = v > 255.0 ? 255.0 : v;
            o[x] = static_cast<std::uint8_t>(static_cast<int>(v + 0.5));
        }
    }
}

}  // namespace

void build_costab() {
    std::call_once(s_costab_once, [] {
        constexpr double pi = 3.14159265358979323846;
        for (int u = 0; u < 8; ++u) {
            double factor = (u == 0 ? 0.7071067811865476 : 1.0) / 2.0;
            for (int x = 0; x < 8; ++x)
                s_costab[u * 8 + x] = factor * std::cos(static_cast<double>((2 * x + 1) * u) * pi / 16.0);
        }
    });
}

idct_kind pick_idct(unsigned features) {
#if defined(PAGINO_JPEG_AVX)
    if (features & cpu_avx2) return idct_kind::avx2;
    if (features & cpu_avx) return idct_kind::avx;
#endif
#if defined(__SSE2__)
    if (features & cpu_sse2) return idct_kind::sse2;
#endif
    (void)features;
    return idct_kind::plain;
}

// Dequantises (the 32-bit product of coefficient and quantiser, which wraps
// only on corrupt input) and inverse-transforms one block.
template <typename Coef>
void idct_block(const Coef *coef, const std::int32_t *quant, std::uint64_t mask, std::uint8_t *out,
                std::size_t stride, idct_kind kind) {
    if ((mask & ~std::uint64_t{1}) == 0) {
        // DC alone: every sum has a single term, the same for all 64 samples.
        double f = 0.0;
        if (mask) {
            auto q = static_cast<std::int32_t>(static_cast<std::uint32_t>(coef[0]) *
                                               static_cast<std::uint32_t>(quant[0]));
            f = static_cast<double>(q);
        }
        double t = 0.0 + s_costab[0] * f;
        double s = (0.0 + s_costab[0] * t) + 128.0;
        std::uint8_t v = s < 0.0 ? 0 : s > 255.0 ? 255 : static_cast<std::uint8_t>(s + 0.5);
        for (int y = 0; y < 8; ++y) std::memset(out + y * stride, v, 8);
        return;
    }
#if defined(PAGINO_JPEG_AVX)
    if (kind == idct_kind::avx2) {
        idct_block_avx2(coef, quant, mask, out, stride);
        return;
    }
#endif
    std::int32_t f[64];
    for (std::uint64_t m = mask; m; m &= m - 1) {
        int i = __builtin_ctzll(m);
        f[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(coef[i]) * static_cast<std::uint32_t>(quant[i]));
    }
    switch (kind) {
#if defined(PAGINO_JPEG_AVX)
    case idct_kind::avx: idct_sums_avx(f, mask, out, stride); return;
#endif
#if defined(__SSE2__)
    case idct_kind::sse2: idct_sums_sse2(f, mask, out, stride); return;
#endif
    default: idct_sums_plain(f, mask, out, stride); return;
    }
}

template void idct_block<std::int32_t>(const std::int32_t *coef, const std::int32_t *quant, std::uint64_t mask,
                                       std::uint8_t *out, std::size_t stride, idct_kind kind);

void finish_progressive(jpeg_decoder &d) {
    for (std::int32_t i = 0; i < d.ncomp; ++i) {
        jpeg_component &c = d.comp[i];
        std::size_t stride = static_cast<std::size_t>(c.plane_w);
        for (std::int32_t by = 0; by < c.blocks_h; ++by) {
            for (std::int32_t bx = 0; bx < c.blocks_w; ++bx) {
                const std::int16_t *coef =
                    c.coef + (static_cast<std::size_t>(by) * static_cast<std::size_t>(c.blocks_w) +
                              static_cast<std::size_t>(bx)) * 64;
                std::uint64_t mask = nonzero_mask(coef);
                idct_block(coef, c.quant, mask,
                           c.plane + static_cast<std::size_t>(by) * 8 * stride + static_cast<std::size_t>(bx) * 8,
                           stride, d.idct);
            }
        }
        std::free(c.coef);
        c.coef = nullptr;
    }
}

}  // namespace jpg

using namespace jpg;

int jpeg_idct_routine(int routine, const std::int32_t *coef, std::uint8_t *out) {
    build_costab();
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        if (coef[i]) mask |= std::uint64_t{1} << i;
    switch (routine) {
    case 0: idct_sums_plain(coef, mask, out, 8); return 1;
#if defined(__SSE2__)
    case 1: idct_sums_sse2(coef, mask, out, 8); return 1;
#endif
#if defined(PAGINO_JPEG_AVX)
    case 2:
        if (pick_idct(cpu_detected()) != idct_kind::avx && pick_idct(cpu_detected()) != idct_kind::avx2) return 0;
        idct_sums_avx(coef, mask, out, 8);
        return 1;
    case 3: {
        if (pick_idct(cpu_detected()) != idct_kind::avx2) return 0;
        std::int32_t ones[64];
        for (std::int32_t &q : ones) q = 1;
        idct_block_avx2(coef, ones, mask, out, 8);
        return 1;
    }
#endif
    default: return 0;
    }
}

}  // namespace pagino
