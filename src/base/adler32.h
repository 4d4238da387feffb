// Adler-32 (RFC 1950), the checksum of zlib streams: a portable routine
// (SSE2 where the target has it, as every x86-64 does, and 128-bit
// WebAssembly vectors where the build asks for them), and AVX2 and
// AVX-512 ones chosen at run time, which must give the same sums.
#ifndef PAGINO_BASE_ADLER32_H
#define PAGINO_BASE_ADLER32_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define PAGINO_ADLER32_AVX2 1
#endif

#include "base/cpu.h"

#include <cstdint>

namespace pagino {

// Adler-32 of RFC 1950, the checksum that ends every zlib stream; update()
// may be called on consecutive pieces.
struct adler32_sum {
    // 65521: the largest prime below 2^16.  5552: the longest run of bytes
    // for which neither 32-bit sum can overflow before it is reduced.
    static constexpr std::uint32_t kMod = 65521;
    static constexpr std::uint64_t kRun = 5552;
    std::uint32_t s1 = 1, s2 = 0;
    // The fastest routine the processor runs.
    void update(const std::uint8_t *p, std::uint64_t n) {
#if defined(PAGINO_ADLER32_AVX2)
        if (has_avx512()) {
            update_avx512(p, n);
            return;
        }
        if (has_avx2()) {
            update_avx2(p, n);
            return;
        }
#endif
        update_portable(p, n);
    }
#if defined(PAGINO_ADLER32_AVX2)
    static bool has_avx2() {
        static const bool yes = cpu_has(cpu_avx2);
        return yes;
    }
    static bool has_avx512() {
        static const bool yes = cpu_has(cpu_avx512bw);
        return yes;
    }
    // The AVX2 routine's sums with pieces of 64 bytes and weights 64..1
    // (pairs of at most 255 * 127, within 16 bits), in runs of 32 KiB: 512
    // pieces, so the lanes of earlier s1 sums stay below 512^2 / 2 * 2040.
    __attribute__((target("avx512bw"))) void update_avx512(const std::uint8_t *p, std::uint64_t n) {
        constexpr std::uint64_t kRun64 = 32768;
        const __m512i zero = _mm512_setzero_si512();
        const __m512i ones = _mm512_set1_epi16(1);
        const __m512i weights = _mm512_set_epi8(
            1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
            30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
            57, 58, 59, 60, 61, 62, 63, 64);
        while (n >= 64) {
            const std::uint64_t vec = (n < kRun64 ? n : kRun64) & ~std::uint64_t{63};
            // As in the AVX2 routine: two pieces a turn, vprev counting the s1
            // before the first twice and va the first piece's bytes; the two
            // pieces' pairs are widened apart.
            __m512i v1 = zero, vprev = zero, va = zero, v2a = zero, v2b = zero, vtail = zero;
            std::uint64_t i = 0;
            for (; i + 128 <= vec; i += 128) {
                const __m512i a = _mm512_loadu_si512(p + i);
                const __m512i b = _mm512_loadu_si512(p + i + 64);
                const __m512i sa = _mm512_sad_epu8(a, zero);
                vprev = _mm512_add_epi32(vprev, v1);
                va = _mm512_add_epi32(va, sa);
                v1 = _mm512_add_epi32(v1, _mm512_add_epi32(sa, _mm512_sad_epu8(b, zero)));
                v2a = _mm512_add_epi32(v2a, _mm512_madd_epi16(_mm512_maddubs_epi16(a, weights), ones));
                v2b = _mm512_add_epi32(v2b, _mm512_madd_epi16(_mm512_maddubs_epi16(b, weights), ones));
            }
            if (i < vec) {
                const __m512i a = _mm512_loadu_si512(p + i);
                vtail = v1;
                v1 = _mm512_add_epi32(v1, _mm512_sad_epu8(a, zero));
                v2a = _mm512_add_epi32(v2a, _mm512_madd_epi16(_mm512_maddubs_epi16(a, weights), ones));
            }
            vprev = _mm512_add_epi32(_mm512_add_epi32(vprev, vprev), _mm512_add_epi32(va, vtail));
            // sad fills the low halves of the eight 64-bit lanes.
            alignas(64) std::uint64_t l1[8], lp[8];
            alignas(64) std::uint32_t l2[16];
            _mm512_store_si512(l1, v1);
            _mm512_store_si512(lp, vprev);
            _mm512_store_si512(l2, _mm512_add_epi32(v2a, v2b));
            std::uint64_t sum1 = 0, prev = 0, sum2 = 0;
            for (int k = 0; k < 8; ++k) {
                sum1 += l1[k];
                prev += lp[k];
            }
            for (std::uint32_t v : l2) sum2 += v;
            const std::uint64_t t2 = s2 + std::uint64_t{s1} * vec + 64 * prev + sum2;
            s1 = static_cast<std::uint32_t>((s1 + sum1) % kMod);
            s2 = static_cast<std::uint32_t>(t2 % kMod);
            p += vec;
            n -= vec;
        }
        update_avx2(p, n);  // the last bytes, fewer than 64
    }
    // 32 bytes b[0..31] at a time, as in the portable routine with weights
    // 32..1 (vpmaddubsw multiplies the unsigned bytes by the signed weights
    // into pairs of at most 255 * 63, within 16 bits).  Runs of up to 32 KiB
    // (1024 pieces) keep every 32-bit lane in range even for bytes of 255:
    // the s1 lanes grow by at most 8 * 255 per piece, the lanes of earlier
    // s1 sums by at most 1024 times that per piece (1024^2 / 2 * 2040 < 2^31),
    // the s2 lanes by 4 * 255 * 32 per piece.  The lanes are combined in
    // 64 bits and reduced once per run.
    __attribute__((target("avx2"))) void update_avx2(const std::uint8_t *p, std::uint64_t n) {
        constexpr std::uint64_t kRun32 = 32768;
        const __m256i zero = _mm256_setzero_si256();
        const __m256i ones = _mm256_set1_epi16(1);
        const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                                 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
        while (n >= 32) {
            const std::uint64_t vec = (n < kRun32 ? n : kRun32) & ~std::uint64_t{31};
            // Two pieces a and b a turn: the sum of s1 before each piece
            // grows by twice the s1 before a plus a's bytes, so vprev counts
            // the first term once (doubled at the end) and va the second;
            // the two pieces' weighted pairs are added in 16 bits (at most
            // 2 * 255 * 63) before widening.
            __m256i v1 = zero, vprev = zero, va = zero, v2 = zero, vtail = zero;
            std::uint64_t i = 0;
            for (; i + 64 <= vec; i += 64) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32));
                const __m256i sa = _mm256_sad_epu8(a, zero);
                vprev = _mm256_add_epi32(vprev, v1);
                va = _mm256_add_epi32(va, sa);
                v1 = _mm256_add_epi32(v1, _mm256_add_epi32(sa, _mm256_sad_epu8(b, zero)));
                const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(a, weights), _mm256_maddubs_epi16(b, weights));
                v2 = _mm256_add_epi32(v2, _mm256_madd_epi16(pairs, ones));
            }
            if (i < vec) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
                vtail = v1;
                v1 = _mm256_add_epi32(v1, _mm256_sad_epu8(a, zero));
                v2 = _mm256_add_epi32(v2, _mm256_madd_epi16(_mm256_maddubs_epi16(a, weights), ones));
            }
            vprev = _mm256_add_epi32(_mm256_add_epi32(vprev, vprev), _mm256_add_epi32(va, vtail));
            alignas(32) std::uint32_t l1[8], lp[8], l2[8];
            _mm256_store_si256(reinterpret_cast<__m256i *>(l1), v1);
            _mm256_store_si256(reinterpret_cast<__m256i *>(lp), vprev);
            _mm256_store_si256(reinterpret_cast<__m256i *>(l2), v2);
            // sad fills the low halves of the four 64-bit lanes.
            const std::uint64_t sum1 = std::uint64_t{l1[0]} + l1[2] + l1[4] + l1[6];
            const std::uint64_t prev = std::uint64_t{lp[0]} + lp[2] + lp[4] + lp[6];
            std::uint64_t sum2 = 0;
            for (std::uint32_t v : l2) sum2 += v;
            const std::uint64_t t2 = s2 + std::uint64_t{s1} * vec + 32 * prev + sum2;
            s1 = static_cast<std::uint32_t>((s1 + sum1) % kMod);
            s2 = static_cast<std::uint32_t>(t2 % kMod);
            p += vec;
            n -= vec;
        }
        // Fewer than 32 bytes: the sums stay far below 2^32 before reducing.
        while (n--) {
            s1 += *p++;
            s2 += s1;
        }
        s1 %= kMod;
        s2 %= kMod;
    }
#endif
    // The routine every processor runs.
    void update_portable(const std::uint8_t *p, std::uint64_t n) {
        while (n > 0) {
            std::uint64_t run = n < kRun ? n : kRun;
            n -= run;
#if defined(__SSE2__)
            // 16 bytes b[0..15] at a time: s2 gains 16 * s1 + sum (16 - i) * b[i]
            // and s1 gains sum b[i].  The lanes hold partial sums that are
            // combined in 64 bits once per run (5552 is a multiple of 16).
            std::uint64_t vec = run & ~std::uint64_t{15};
            if (vec) {
                const __m128i zero = _mm_setzero_si128();
                const __m128i w_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
                const __m128i w_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
                __m128i v1 = zero, vprev = zero, v2 = zero;
                for (std::uint64_t i = 0; i < vec; i += 16) {
                    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
                    vprev = _mm_add_epi32(vprev, v1);
                    v1 = _mm_add_epi32(v1, _mm_sad_epu8(b, zero));
                    v2 = _mm_add_epi32(v2, _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), w_lo));
                    v2 = _mm_add_epi32(v2, _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), w_hi));
                }
                alignas(16) std::uint32_t l1[4], lp[4], l2[4];
                _mm_store_si128(reinterpret_cast<__m128i *>(l1), v1);
                _mm_store_si128(reinterpret_cast<__m128i *>(lp), vprev);
                _mm_store_si128(reinterpret_cast<__m128i *>(l2), v2);
                std::uint64_t sum1 = std::uint64_t{l1[0]} + l1[2];  // sad fills lanes 0 and 2
                std::uint64_t prev = std::uint64_t{lp[0]} + lp[2];
                std::uint64_t sum2 = std::uint64_t{l2[0]} + l2[1] + l2[2] + l2[3];
                std::uint64_t t2 = s2 + std::uint64_t{s1} * vec + 16 * prev + sum2;
                s1 = static_cast<std::uint32_t>((s1 + sum1) % kMod);
                s2 = static_cast<std::uint32_t>(t2 % kMod);
                p += vec;
                run -= vec;
            }
#elif defined(__wasm_simd128__)
            // As with SSE2, 16 bytes at a time, the byte sums made by pairwise
            // widening adds (a lane holds four bytes' sum) and the weighted
            // sums by dot products of 16-bit halves: the loop of bytes below
            // took three times as long, and the build has no other routine.
            std::uint64_t vec = run & ~std::uint64_t{15};
            if (vec) {
                const v128_t w_lo = wasm_i16x8_make(16, 15, 14, 13, 12, 11, 10, 9);
                const v128_t w_hi = wasm_i16x8_make(8, 7, 6, 5, 4, 3, 2, 1);
                v128_t v1 = wasm_i32x4_splat(0), vprev = v1, v2 = v1;
                for (std::uint64_t i = 0; i < vec; i += 16) {
                    const v128_t b = wasm_v128_load(p + i);
                    vprev = wasm_i32x4_add(vprev, v1);
                    v1 = wasm_i32x4_add(v1, wasm_u32x4_extadd_pairwise_u16x8(wasm_u16x8_extadd_pairwise_u8x16(b)));
                    v2 = wasm_i32x4_add(v2, wasm_i32x4_dot_i16x8(wasm_u16x8_extend_low_u8x16(b), w_lo));
                    v2 = wasm_i32x4_add(v2, wasm_i32x4_dot_i16x8(wasm_u16x8_extend_high_u8x16(b), w_hi));
                }
                const auto lanes = [](v128_t v) {
                    return std::uint64_t{wasm_u32x4_extract_lane(v, 0)} + wasm_u32x4_extract_lane(v, 1) +
                           wasm_u32x4_extract_lane(v, 2) + wasm_u32x4_extract_lane(v, 3);
                };
                const std::uint64_t t2 = s2 + std::uint64_t{s1} * vec + 16 * lanes(vprev) + lanes(v2);
                s1 = static_cast<std::uint32_t>((s1 + lanes(v1)) % kMod);
                s2 = static_cast<std::uint32_t>(t2 % kMod);
                p += vec;
                run -= vec;
            }
#endif
            while (run--) {
                s1 += *p++;
                s2 += s1;
            }
            s1 %= kMod;
            s2 %= kMod;
        }
    }
    std::uint32_t value() const { return (s2 << 16) | s1; }
};

// The plain loop of the definition, one byte at a time: the reference the
// faster update() is held against.
inline std::uint32_t adler32_bytewise(std::uint32_t start, const std::uint8_t *p, std::uint64_t n) {
    std::uint32_t s1 = start & 0xFFFF, s2 = start >> 16;
    for (std::uint64_t i = 0; i < n; ++i) {
        s1 = (s1 + p[i]) % adler32_sum::kMod;
        s2 = (s2 + s1) % adler32_sum::kMod;
    }
    return (s2 << 16) | s1;
}

// The sums of a run of bytes followed by the sums, started from zero, of the
// n bytes after it: s1 grows by the later bytes, and s2 by their own sums
// plus n times the s1 each of them started from.
inline void adler_join(adler32_sum &sum, const adler32_sum &later, std::uint64_t n) {
    std::uint64_t s2 = sum.s2 + (n % adler32_sum::kMod) * sum.s1 + later.s2;
    sum.s1 = static_cast<std::uint32_t>((sum.s1 + later.s1) % adler32_sum::kMod);
    sum.s2 = static_cast<std::uint32_t>(s2 % adler32_sum::kMod);
}

}  // namespace pagino

#endif
