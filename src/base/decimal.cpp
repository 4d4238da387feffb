// Exact decimal text for doubles, and doubles from decimal text, with
// integers wide enough to hold every value exactly: a double is m * 2^e with
// an integer m below 2^53, so both directions are integer division with its
// remainder, rounded half to even as IEEE 754 and printf round.
#include "base/decimal.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace pagino {

namespace {

// An unsigned integer of N 32-bit words, least significant first.  Each
// caller keeps its values within N words and says why.
template <int N>
struct wide {
    std::uint32_t w[N] = {};

    static wide of(std::uint64_t v) {
        wide r;
        r.w[0] = static_cast<std::uint32_t>(v);
        r.w[1] = static_cast<std::uint32_t>(v >> 32);
        return r;
    }
    bool zero() const {
        for (std::uint32_t x : w)
            if (x) return false;
        return true;
    }
    int bits() const {
        for (int i = N - 1; i >= 0; --i)
            if (w[i]) return 32 * i + std::bit_width(w[i]);
        return 0;
    }
    void shift_left(int k) {
        const int words = k / 32, b = k % 32;
        for (int i = N - 1; i >= 0; --i) {
            const int from = i - words;
            std::uint32_t x = from >= 0 ? w[from] << b : 0;
            if (b && from > 0) x |= w[from - 1] >> (32 - b);
            w[i] = x;
        }
    }
    void shift_right_1() {
        for (int i = 0; i < N; ++i) w[i] = (w[i] >> 1) | (i + 1 < N ? w[i + 1] << 31 : 0);
    }
    // *this * m + a.
    void mul_add(std::uint32_t m, std::uint32_t a) {
        std::uint64_t carry = a;
        for (std::uint32_t &x : w) {
            carry += std::uint64_t{x} * m;
            x = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
    }
    // *this / d, returning the remainder.
    std::uint32_t div_small(std::uint32_t d) {
        std::uint64_t rest = 0;
        for (int i = N - 1; i >= 0; --i) {
            rest = rest << 32 | w[i];
            w[i] = static_cast<std::uint32_t>(rest / d);
            rest %= d;
        }
        return static_cast<std::uint32_t>(rest);
    }
    // *this - b, for b no greater.
    void sub(const wide &b) {
        std::int64_t borrow = 0;
        for (int i = 0; i < N; ++i) {
            const std::int64_t d = std::int64_t{w[i]} - b.w[i] - borrow;
            w[i] = static_cast<std::uint32_t>(d);
            borrow = d < 0;
        }
    }
    friend int compare(const wide &a, const wide &b) {
        for (int i = N - 1; i >= 0; --i)
            if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
        return 0;
    }
};

// The decimal digits of round(t * 2^e), t below 2^60, into digits (least
// significant first); returns how many.
int hundredths(std::uint64_t t, int e, char *digits) {
    int n = 0;
    if (e >= 0) {
        // Below 2^(60 + 971), the largest exponent of a finite double: 34
        // words hold it.
        wide<34> x = wide<34>::of(t);
        x.shift_left(e);
        while (!x.zero()) digits[n++] = static_cast<char>('0' + x.div_small(10));
        return n;
    }
    std::uint64_t q = 0;
    // Past 60 places t * 2^e is below one half, and rounds to zero.
    if (-e <= 60) {
        const int shift = -e;
        q = t >> shift;
        const std::uint64_t rest = t & ((std::uint64_t{1} << shift) - 1), half = std::uint64_t{1} << (shift - 1);
        if (rest > half || (rest == half && (q & 1))) ++q;
    }
    for (; q; q /= 10) digits[n++] = static_cast<char>('0' + q % 10);
    return n;
}

}  // namespace

std::size_t decimal_fixed2(double v, char *out) {
    // memcpy rather than std::bit_cast, which not every C++ library has yet.
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int biased = static_cast<int>(bits >> 52 & 0x7FF);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    char *p = out;
    if (bits >> 63) *p++ = '-';
    if (biased == 0x7FF) {
        for (const char *word = m ? "nan" : "inf"; *word;) *p++ = *word++;
        *p = '\0';
        return static_cast<std::size_t>(p - out);
    }
    int e = -1074;
    if (biased) {
        m |= std::uint64_t{1} << 52;
        e = biased - 1075;
    }
    char digits[kFixed2Size];
    int n = hundredths(m * 100, e, digits);
    while (n < 3) digits[n++] = '0';
    while (n > 2) *p++ = digits[--n];
    *p++ = '.';
    *p++ = digits[1];
    *p++ = digits[0];
    *p = '\0';
    return static_cast<std::size_t>(p - out);
}

bool decimal_parse(const char *first, const char *last, double *v) {
    // Below 10^40 < 2^133; scaled below, every value stays under 2^190.
    using number = wide<8>;
    number n;
    int digits = 0, significant = 0, fraction = 0;
    bool point = false;
    for (const char *p = first; p != last; ++p) {
        if (*p == '.') {
            if (point) return false;
            point = true;
            continue;
        }
        if (*p < '0' || *p > '9') return false;
        const auto d = static_cast<std::uint32_t>(*p - '0');
        ++digits;
        if (point) ++fraction;
        if (significant == 0 && d == 0) continue;
        if (++significant > kDecimalDigits) return false;
        n.mul_add(10, d);
    }
    if (digits == 0 || fraction > kDecimalDigits) return false;
    if (n.zero()) {
        *v = 0.0;
        return true;
    }
    number scale = number::of(1);
    for (int i = 0; i < fraction; ++i) scale.mul_add(10, 0);
    // q = n * 2^s / scale, to be rounded, with s chosen so that q lies in
    // [2^52, 2^54); once more one lower if it is 2^53 or more.
    int s = 53 + scale.bits() - n.bits();
    for (;;) {
        number num = n, den = scale;
        if (s >= 0)
            num.shift_left(s);
        else
            den.shift_left(-s);
        std::uint64_t q = 0;
        number step = den;
        step.shift_left(53);
        for (int i = 53; i >= 0; --i) {
            if (compare(num, step) >= 0) {
                num.sub(step);
                q |= std::uint64_t{1} << i;
            }
            step.shift_right_1();
        }
        if (q >> 53) {
            --s;
            continue;
        }
        num.shift_left(1);
        const int c = compare(num, den);
        if (c > 0 || (c == 0 && (q & 1))) ++q;
        // q * 2^-s is at least 10^-40, far above the subnormals: exact.
        *v = std::ldexp(static_cast<double>(q), -s);
        return true;
    }
}

}  // namespace pagino
