// YCbCr to RGB in integers that give the bits of the double-precision
// formula, row by row: the portable version and its SSE2 and AVX2 versions
// side by side, as a test holds each of them against the formula on every
// input.
#include "jpeg/decoder.h"
#include "jpeg/ycc.h"

#include "base/cpu.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pagino {

namespace jpg {

namespace {

void build_ycc(ycc_tables &t) {
    for (int i = 0; i < 256; ++i) {
        double c = static_cast<double>(i - 128);
        t.red[i] = static_cast<std::int32_t>(std::floor(1.402 * c));
        t.blue[i] = static_cast<std::int32_t>(std::floor(1.772 * c));
        t.cb_g[i] = 0.344136 * c;
        t.cr_g[i] = 0.714136 * c;
        std::int64_t n = i - 128;
        t.green_cb[i] = static_cast<std::int32_t>(n * 344136 * (std::int64_t{1} << 22) / 1000000);
        t.green_cr[i] = static_cast<std::int32_t>(n * 714136 * (std::int64_t{1} << 22) / 1000000);
        t.residue_cb[i] = static_cast<std::int32_t>(((n * 344136) % 1000000 + 1000000) % 1000000);
        t.residue_cr[i] = static_cast<std::int32_t>(((n * 714136) % 1000000 + 1000000) % 1000000);
    }
}

inline std::uint8_t clamp_trunc(double v) {
    int i = static_cast<int>(v);
    return static_cast<std::uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

inline std::int32_t clamp255(std::int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// One RGBA8 pixel as a 32-bit word in memory order.
inline std::uint32_t rgba_word(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    if constexpr (std::endian::native == std::endian::little)
        return r | (g << 8) | (b << 16) | 0xFF000000u;
    else
        return (r << 24) | (g << 16) | (b << 8) | 0xFFu;
}

}  // namespace

// Buffers for rows of w pixels; false if out of memory.
bool ycc_start(ycc_converter &c, std::size_t w, malloc_ptr<std::int32_t> *storage) {
    build_ycc(c.t);
    // Three rows of 16-bit terms and the list of special pixels.
    storage->reset(static_cast<std::int32_t *>(std::malloc(w * (3 * sizeof(std::int16_t) + sizeof(std::uint32_t)) + 8)));
    if (!*storage) return false;
    c.special = reinterpret_cast<std::uint32_t *>(storage->get());
    c.red = reinterpret_cast<std::int16_t *>(c.special + w);
    c.green = c.red + w;
    c.blue = c.green + w;
    c.cb = c.cr = nullptr;
    return true;
}

namespace {

// Chroma samples [from, n) from the tables.
void ycc_terms_plain(ycc_converter &c, std::size_t from, std::size_t n, std::size_t w) {
    for (std::size_t i = from; i < n; ++i) {
        unsigned b = c.cb[i], r = c.cr[i];
        c.red[i] = static_cast<std::int16_t>(c.t.red[r]);
        c.blue[i] = static_cast<std::int16_t>(c.t.blue[b]);
        c.green[i] = static_cast<std::int16_t>(-(c.t.green_cb[b] + c.t.green_cr[r]) >> 22);
        const std::int32_t residue = c.t.residue_cb[b] + c.t.residue_cr[r];
        if (residue == 0 || residue == 1000000) {
            for (std::size_t x = i << c.shift; x < w && x < (i + 1) << c.shift; ++x)
                c.special[c.nspecial++] = static_cast<std::uint32_t>(x);
        }
    }
}

#if defined(__SSE2__)
// Eight chroma samples at a time, by arithmetic instead of tables; the same
// values for every Cb and Cr (a test holds both against the formula on every
// input):
//  - floor(1.402 Cr) = Cr + floor(26346 Cr / 2^16) and floor(1.772 Cb) =
//    2 Cb + floor(-14941 Cb / 2^16): the products err by less than 0.001
//    from 0.402 Cr and -0.228 Cb, which are at least 0.002 from any integer
//    unless they are one (only at 0);
//  - green's term floor(-(0.344136 Cb + 0.714136 Cr)) with 23 fraction bits
//    (the coefficients 704 * 2^12 + 3238 and 1462 * 2^12 + 2255, taken by
//    two 16-bit multiply-adds); the sum errs by less than 8 * 10^-6, the
//    least distance of 0.344136 Cb + 0.714136 Cr from an integer where it is
//    not one.  Where it is one (Cb, Cr = 128, 128; 28, 228; 228, 28) the
//    pixels are special anyway.
// Starts at sample from; returns the sample where it stopped.
std::size_t ycc_terms_sse2(ycc_converter &c, std::size_t from, std::size_t n, std::size_t w) {
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
    const __m128i k_red = _mm_set1_epi16(26346), k_blue = _mm_set1_epi16(-14941);
    const __m128i g_hi = _mm_set1_epi32((1462 << 16) | 704), g_lo = _mm_set1_epi32((2255 << 16) | 3238);
    const __m128i sp0 = _mm_set1_epi16(static_cast<std::int16_t>(128 | (128 << 8))),
                  sp1 = _mm_set1_epi16(static_cast<std::int16_t>(28 | (228 << 8))),
                  sp2 = _mm_set1_epi16(static_cast<std::int16_t>(228 | (28 << 8)));
    std::size_t i = from;
    for (; i + 8 <= n; i += 8) {
        __m128i b8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(c.cb + i)), zero);
        __m128i r8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(c.cr + i)), zero);
        __m128i b = _mm_sub_epi16(b8, bias), r = _mm_sub_epi16(r8, bias);
        __m128i red = _mm_add_epi16(r, _mm_mulhi_epi16(r, k_red));
        __m128i blue = _mm_add_epi16(_mm_add_epi16(b, b), _mm_mulhi_epi16(b, k_blue));
        __m128i br_lo = _mm_unpacklo_epi16(b, r), br_hi = _mm_unpackhi_epi16(b, r);
        auto green = [&](__m128i br) {
            __m128i sum = _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(br, g_hi), 12), _mm_madd_epi16(br, g_lo));
            return _mm_srai_epi32(_mm_sub_epi32(_mm_setzero_si128(), sum), 23);
        };
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c.red + i), red);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c.blue + i), blue);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c.green + i), _mm_packs_epi32(green(br_lo), green(br_hi)));
        __m128i key = _mm_or_si128(b8, _mm_slli_epi16(r8, 8));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi16(key, sp0), _mm_or_si128(_mm_cmpeq_epi16(key, sp1),
                                                                            _mm_cmpeq_epi16(key, sp2)));
        for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(hit, zero))); bits;
             bits &= bits - 1) {
            std::size_t j = i + static_cast<std::size_t>(__builtin_ctz(bits));
            for (std::size_t x = j << c.shift; x < w && x < (j + 1) << c.shift; ++x)
                c.special[c.nspecial++] = static_cast<std::uint32_t>(x);
        }
    }
    return i;
}
#endif

#if defined(PAGINO_JPEG_AVX)
// Sixteen chroma samples at a time for processors with AVX2: the arithmetic
// of ycc_terms_sse2.  The multiply-adds work on the two halves of each lane,
// which the 32-bit pack puts back in order.
__attribute__((target("avx2"))) std::size_t ycc_terms_avx2(ycc_converter &c, std::size_t n, std::size_t w) {
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i k_red = _mm256_set1_epi16(26346), k_blue = _mm256_set1_epi16(-14941);
    const __m256i g_hi = _mm256_set1_epi32((1462 << 16) | 704), g_lo = _mm256_set1_epi32((2255 << 16) | 3238);
    const __m256i sp0 = _mm256_set1_epi16(static_cast<std::int16_t>(128 | (128 << 8))),
                  sp1 = _mm256_set1_epi16(static_cast<std::int16_t>(28 | (228 << 8))),
                  sp2 = _mm256_set1_epi16(static_cast<std::int16_t>(228 | (28 << 8)));
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i b16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(c.cb + i)));
        __m256i r16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(c.cr + i)));
        __m256i b = _mm256_sub_epi16(b16, bias), r = _mm256_sub_epi16(r16, bias);
        __m256i red = _mm256_add_epi16(r, _mm256_mulhi_epi16(r, k_red));
        __m256i blue = _mm256_add_epi16(_mm256_add_epi16(b, b), _mm256_mulhi_epi16(b, k_blue));
        // Samples 0-3 | 8-11 and 4-7 | 12-15.
        __m256i br_lo = _mm256_unpacklo_epi16(b, r), br_hi = _mm256_unpackhi_epi16(b, r);
        __m256i sum_lo = _mm256_add_epi32(_mm256_slli_epi32(_mm256_madd_epi16(br_lo, g_hi), 12),
                                          _mm256_madd_epi16(br_lo, g_lo));
        __m256i sum_hi = _mm256_add_epi32(_mm256_slli_epi32(_mm256_madd_epi16(br_hi, g_hi), 12),
                                          _mm256_madd_epi16(br_hi, g_lo));
        __m256i green = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), sum_lo), 23),
                                           _mm256_srai_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), sum_hi), 23));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c.red + i), red);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c.blue + i), blue);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c.green + i), green);
        __m256i key = _mm256_or_si256(b16, _mm256_slli_epi16(r16, 8));
        __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi16(key, sp0),
                                      _mm256_or_si256(_mm256_cmpeq_epi16(key, sp1), _mm256_cmpeq_epi16(key, sp2)));
        // Two mask bits per sample; the even ones name it.
        for (auto bits = static_cast<unsigned>(_mm256_movemask_epi8(hit)) & 0x55555555u; bits; bits &= bits - 1) {
            std::size_t j = i + static_cast<std::size_t>(__builtin_ctz(bits)) / 2;
            for (std::size_t x = j << c.shift; x < w && x < (j + 1) << c.shift; ++x)
                c.special[c.nspecial++] = static_cast<std::uint32_t>(x);
        }
    }
    return i;
}
#endif

}  // namespace

// Chroma sample x >> shift serves pixel x (shift 0: full width, 1: half).
void ycc_terms(ycc_converter &c, const std::uint8_t *cb, const std::uint8_t *cr, int shift, std::size_t w,
               int routine) {
    c.cb = cb;
    c.cr = cr;
    c.shift = shift;
    c.nspecial = 0;
    const std::size_t n = (w + (std::size_t{1} << shift) - 1) >> shift;
    std::size_t done = 0;
#if defined(PAGINO_JPEG_AVX)
    if (routine == 2) done = ycc_terms_avx2(c, n, w);
#endif
#if defined(__SSE2__)
    if (routine >= 1) done = ycc_terms_sse2(c, done, n, w);
#else
    (void)routine;
#endif
    ycc_terms_plain(c, done, n, w);
}

namespace {

// Pixels [from, w) one at a time.
void ycc_pixels_plain(const ycc_converter &c, const std::uint8_t *y, std::uint8_t *out, std::size_t from,
                      std::size_t w) {
    for (std::size_t x = from; x < w; ++x) {
        std::size_t i = x >> c.shift;
        std::int32_t yy = y[x];
        std::uint32_t word = rgba_word(static_cast<std::uint32_t>(clamp255(yy + c.red[i])),
                                       static_cast<std::uint32_t>(clamp255(yy + c.green[i])),
                                       static_cast<std::uint32_t>(clamp255(yy + c.blue[i])));
        std::memcpy(out + 4 * x, &word, 4);
    }
}

#if defined(__SSE2__)
// Sixteen pixels at a time: the same sums in 16-bit lanes (none overflows:
// Y is 0..255 and every term lies within -227..225), clamped to 0..255 by
// the saturating pack.
std::size_t ycc_pixels_sse2(const ycc_converter &c, const std::uint8_t *y, std::uint8_t *out, std::size_t w) {
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi8(-1);
    std::size_t x = 0;
    for (; x + 16 <= w; x += 16) {
        __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x));
        __m128i ylo = _mm_unpacklo_epi8(yv, zero), yhi = _mm_unpackhi_epi8(yv, zero);
        auto channel = [&](const std::int16_t *term) {
            __m128i lo, hi;
            if (c.shift) {
                __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(term + x / 2));
                lo = _mm_unpacklo_epi16(t, t);
                hi = _mm_unpackhi_epi16(t, t);
            } else {
                lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(term + x));
                hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(term + x + 8));
            }
            return _mm_packus_epi16(_mm_add_epi16(ylo, lo), _mm_add_epi16(yhi, hi));
        };
        __m128i r = channel(c.red), g = channel(c.green), b = channel(c.blue);
        __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
        __m128i ba_lo = _mm_unpacklo_epi8(b, opaque), ba_hi = _mm_unpackhi_epi8(b, opaque);
        auto *o = reinterpret_cast<__m128i *>(out + 4 * x);
        _mm_storeu_si128(o, _mm_unpacklo_epi16(rg_lo, ba_lo));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(rg_lo, ba_lo));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(rg_hi, ba_hi));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(rg_hi, ba_hi));
    }
    return x;
}
#endif

#if defined(PAGINO_JPEG_AVX)
// Thirty-two pixels at a time for processors with AVX2: the sums of the
// SSE2 routine.  The 16-bit halves come out of the saturating pack with
// their 128-bit lanes crossed (pixels 0-7 and 16-23 in one register), which
// the interleaving below follows until the last permute puts each group of
// eight pixels in place.
// Luma plus one term for pixels x..x+31: pixels 0-7, 16-23 | 8-15, 24-31.
__attribute__((target("avx2"))) inline __m256i ycc_channel_avx2(const std::int16_t *term, std::size_t x, int shift,
                                                                __m256i ylo, __m256i yhi) {
    __m256i lo, hi;
    if (shift) {
        __m256i t = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(term + x / 2)), 0xD8);
        lo = _mm256_unpacklo_epi16(t, t);  // terms 0-7, each twice
        hi = _mm256_unpackhi_epi16(t, t);  // terms 8-15
    } else {
        lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(term + x));
        hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(term + x + 16));
    }
    return _mm256_packus_epi16(_mm256_add_epi16(ylo, lo), _mm256_add_epi16(yhi, hi));
}

__attribute__((target("avx2"))) std::size_t ycc_pixels_avx2(const ycc_converter &c, const std::uint8_t *y,
                                                            std::uint8_t *out, std::size_t w) {
    const __m256i opaque = _mm256_set1_epi8(-1);
    std::size_t x = 0;
    for (; x + 32 <= w; x += 32) {
        __m256i ylo = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x)));
        __m256i yhi = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x + 16)));
        __m256i r = ycc_channel_avx2(c.red, x, c.shift, ylo, yhi), g = ycc_channel_avx2(c.green, x, c.shift, ylo, yhi),
                b = ycc_channel_avx2(c.blue, x, c.shift, ylo, yhi);
        __m256i rg_lo = _mm256_unpacklo_epi8(r, g), rg_hi = _mm256_unpackhi_epi8(r, g);  // 0-7 | 8-15, 16-23 | 24-31
        __m256i ba_lo = _mm256_unpacklo_epi8(b, opaque), ba_hi = _mm256_unpackhi_epi8(b, opaque);
        __m256i p0 = _mm256_unpacklo_epi16(rg_lo, ba_lo), p1 = _mm256_unpackhi_epi16(rg_lo, ba_lo);  // 0-3 | 8-11, 4-7 | 12-15
        __m256i p2 = _mm256_unpacklo_epi16(rg_hi, ba_hi), p3 = _mm256_unpackhi_epi16(rg_hi, ba_hi);  // 16-19 | 24-27, 20-23 | 28-31
        auto *o = reinterpret_cast<__m256i *>(out + 4 * x);
        _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
    return x;
}
#endif

}  // namespace

int pick_ycc(unsigned features) {
#if defined(PAGINO_JPEG_AVX)
    if (features & cpu_avx2) return 2;
#endif
#if defined(__SSE2__)
    if (features & cpu_sse2) return 1;
#endif
    (void)features;
    return 0;
}

// One row of w pixels from its luma row and the terms in c; routine 0 one
// pixel at a time, 1 sixteen at a time (SSE2), 2 thirty-two at a time (AVX2).
void ycc_convert(const ycc_converter &c, const std::uint8_t *y, std::uint8_t *out, std::size_t w, int routine) {
    std::size_t done = 0;
#if defined(PAGINO_JPEG_AVX)
    if (routine == 2) done = ycc_pixels_avx2(c, y, out, w);
#endif
#if defined(__SSE2__)
    if (routine == 1) done = ycc_pixels_sse2(c, y, out, w);
#else
    (void)routine;
#endif
    ycc_pixels_plain(c, y, out, done, w);
    for (std::size_t i = 0; i < c.nspecial; ++i) {
        std::size_t x = c.special[i];
        unsigned b = c.cb[x >> c.shift], r = c.cr[x >> c.shift];
        out[4 * x + 1] = clamp_trunc((static_cast<double>(y[x]) - c.t.cb_g[b]) - c.t.cr_g[r]);
    }
}

}  // namespace jpg

using namespace jpg;

int jpeg_ycc_routine(int routine, const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr,
                     std::uint8_t *rgba, std::size_t n, int half) {
    if (routine < 0 || routine > pick_ycc(cpu_detected())) return 0;
    malloc_ptr<ycc_converter> c(static_cast<ycc_converter *>(std::malloc(sizeof(ycc_converter))));
    malloc_ptr<std::int32_t> rows;
    if (!c || !ycc_start(*c, n, &rows)) return 0;
    ycc_terms(*c, cb, cr, half ? 1 : 0, n, routine);
    ycc_convert(*c, y, rgba, n, routine);
    return 1;
}

int jpeg_ycc_to_rgba(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr, std::uint8_t *rgba,
                     std::size_t n) {
    return jpeg_ycc_routine(pick_ycc(), y, cb, cr, rgba, n, 0);
}

}  // namespace pagino
