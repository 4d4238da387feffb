// Adler-32 (RFC 1950), the checksum of zlib streams.
#ifndef PAGINO_BASE_ADLER32_H
#define PAGINO_BASE_ADLER32_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>

// Adler-32 of RFC 1950, the checksum that ends every zlib stream; update()
// may be called on consecutive pieces.
struct adler32_sum {
    // 65521: the largest prime below 2^16.  5552: the longest run of bytes
    // for which neither 32-bit sum can overflow before it is reduced.
    static constexpr std::uint32_t kMod = 65521;
    static constexpr std::uint64_t kRun = 5552;
    std::uint32_t s1 = 1, s2 = 0;
    void update(const std::uint8_t *p, std::uint64_t n) {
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

#endif
