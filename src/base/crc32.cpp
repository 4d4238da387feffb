// CRC-32 of ISO 3309 / ITU-T V.42 (reflected polynomial 0xEDB88320), the
// checksum every PNG chunk carries over its type and data.  Three routines
// that give the same register: bytewise (the reference), sixteen bytes per
// step with tables, and carry-less multiply folding where the processor has
// it.  The tables are built at compile time.
#include "base/crc32.h"

#include "base/cpu.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <wmmintrin.h>  // carry-less multiply, used only behind a processor check
#endif

namespace pagino {

namespace {

std::uint32_t load_le32(const std::uint8_t *p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// Tables for taking 16 bytes per step ("slicing"): entry [k][v] is the CRC
// register after byte v followed by k zero bytes, so the 16 lookups of one
// step combine by XOR.  Row 0 is the table of one byte.
struct crc_slices {
    std::uint32_t t[16][256];
};
constexpr crc_slices make_crc_slices() {
    crc_slices s{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        s.t[0][n] = c;
    }
    for (int k = 1; k < 16; ++k)
        for (std::uint32_t n = 0; n < 256; ++n)
            s.t[k][n] = (s.t[k - 1][n] >> 8) ^ s.t[0][s.t[k - 1][n] & 0xFF];
    return s;
}
constexpr crc_slices kCrcSlices = make_crc_slices();

// Running CRC register (start 0xFFFFFFFF, final XOR by the caller), bytewise
// with the table of one byte: the reference the faster routines must agree with.
std::uint32_t crc_update_bytewise(std::uint32_t c, const std::uint8_t *p, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) c = kCrcSlices.t[0][(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c;
}

std::uint32_t crc_update_sliced(std::uint32_t c, const std::uint8_t *p, std::uint64_t n) {
    const auto &t = kCrcSlices.t;
    while (n >= 16) {
        std::uint32_t w0 = load_le32(p) ^ c, w1 = load_le32(p + 4), w2 = load_le32(p + 8),
                      w3 = load_le32(p + 12);
        c = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
            t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
            t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
            t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
        p += 16;
        n -= 16;
    }
    while (n--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

#if defined(__SSE2__)
// Carry-less multiplication folding (Gopal et al., "Fast CRC Computation for
// Generic Polynomials Using PCLMULQDQ Instruction", Intel, 2009), in the
// bit-reflected domain of this CRC: four 128-bit lanes are folded 64 bytes
// ahead, merged into one, folded 16 bytes at a time, reduced to 64 bits and
// then to 32 by Barrett reduction.  The constants are x^k mod P(x) for the
// fold distances, bit-reflected, from that paper: k1 = x^(4*128+32),
// k2 = x^(4*128-32), k3 = x^(128+32), k4 = x^(128-32), k5 = x^64 (each mod
// P, reflected and shifted by one), P' = the polynomial with its x^32 term,
// mu = floor(x^64 / P).  n is a multiple of 16, at least 64; takes and gives
// the running register.
// x * k (both halves) + next: the lane moved forward by the fold distance.
__attribute__((target("pclmul"))) inline __m128i clmul_fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}
inline __m128i load(const std::uint8_t *q) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)); }

__attribute__((target("pclmul"))) std::uint32_t crc_update_fold(std::uint32_t c, const std::uint8_t *p,
                                                                 std::uint64_t n) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);  // mu, P'
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
        x1 = clmul_fold(x1, k1k2, load(p));
        x2 = clmul_fold(x2, k1k2, load(p + 16));
        x3 = clmul_fold(x3, k1k2, load(p + 32));
        x4 = clmul_fold(x4, k1k2, load(p + 48));
    }
    x1 = clmul_fold(x1, k3k4, x2);
    x1 = clmul_fold(x1, k3k4, x3);
    x1 = clmul_fold(x1, k3k4, x4);
    for (; n >= 16; p += 16, n -= 16) x1 = clmul_fold(x1, k3k4, load(p));
    // 128 bits to 64: the low half times k4 onto the high half.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    // 64 to 32 more bits of remainder room, with k5.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00));
    // Barrett reduction: the quotient estimate (low 32 bits times mu), times P'.
    __m128i q = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10), low32);
    x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(q, poly, 0x00));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}
#endif

}  // namespace

bool crc32_folds() {
#if defined(__SSE2__)
    return cpu_has(cpu_pclmul);
#else
    return false;
#endif
}

// The fastest routine the processor has; all give the same register.
std::uint32_t crc32_update(std::uint32_t c, const std::uint8_t *p, std::uint64_t n) {
#if defined(__SSE2__)
    if (n >= 64 && crc32_folds()) {
        const std::uint64_t bulk = n & ~std::uint64_t{15};
        c = crc_update_fold(c, p, bulk);
        p += bulk;
        n -= bulk;
    }
#endif
    return crc_update_sliced(c, p, n);
}

std::uint32_t crc32_routine(const std::uint8_t *p, std::uint64_t n, int routine) {
    std::uint32_t c = 0xFFFFFFFFu;
    switch (routine) {
    case 0: c = crc_update_bytewise(c, p, n); break;
    case 1: c = crc_update_sliced(c, p, n); break;
    default: c = crc32_update(c, p, n); break;  // folding where the processor has it
    }
    return c ^ 0xFFFFFFFFu;
}

}  // namespace pagino
