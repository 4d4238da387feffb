// The library's own decimal writing and reading against the C++ library's
// (std::to_chars, std::from_chars) and printf: the same text and the same
// doubles on hand-picked edges, on ties, and on many random values.
#include "base/decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace pagino;

namespace {

std::string ours(double v) {
    char text[kFixed2Size];
    const std::size_t n = decimal_fixed2(v, text);
    EXPECT_EQ(n, std::strlen(text));
    return text;
}

std::string std_fixed2(double v) {
    char text[kFixed2Size];
    auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 2);
    EXPECT_EQ(r.ec, std::errc{});
    return std::string(text, r.ptr);
}

std::string printf_fixed2(double v) {
    char text[kFixed2Size + 8];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

TEST(DecimalFixed2, EdgesAsPrintfWritesThem) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double v;
        const char *text;
    } cases[] = {
        {0.0, "0.00"},
        {-0.0, "-0.00"},
        {0.125, "0.12"},   // an exact tie: to the even digit
        {0.375, "0.38"},
        {2.5, "2.50"},
        {1.005, "1.00"},   // stored just below the tie
        {0.005, "0.01"},   // stored just above it
        {-0.004, "-0.00"},
        {595.28, "595.28"},
        {841.89, "841.89"},
        {4.94e-324, "0.00"},  // the least subnormal
        {9007199254740993.0, "9007199254740992.00"},
        {1e22, "10000000000000000000000.00"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ours(c.v), c.text) << c.text;
        EXPECT_EQ(std_fixed2(c.v), c.text) << c.text;
    }
    EXPECT_EQ(ours(std::numeric_limits<double>::quiet_NaN()), std_fixed2(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(ours(-std::numeric_limits<double>::quiet_NaN()), std_fixed2(-std::numeric_limits<double>::quiet_NaN()));
    const double max = std::numeric_limits<double>::max();
    EXPECT_EQ(ours(max), std_fixed2(max));
    EXPECT_EQ(ours(-max), printf_fixed2(-max));
    // The longest text, "-", 309 digits and the decimals, fits.
    EXPECT_EQ(ours(-max).size(), 313u);
    EXPECT_LE(ours(-max).size() + 1, kFixed2Size);
}

TEST(DecimalFixed2, SameAsToCharsAndPrintfOnRandomValues) {
    std::mt19937_64 rng(20270105);
    int checked = 0;
    auto check = [&](double v) {
        const std::string got = ours(v);
        ASSERT_EQ(got, std_fixed2(v)) << std::bit_cast<std::uint64_t>(v);
        ASSERT_EQ(got, printf_fixed2(v)) << std::bit_cast<std::uint64_t>(v);
        ++checked;
    };
    // Every finite double is as likely as any other: mostly tiny and huge.
    for (int i = 0; i < 20000; ++i) {
        const double v = std::bit_cast<double>(rng());
        if (std::isfinite(v)) check(v);
    }
    // Lengths on a page: hundredths with a little noise, so that many lie
    // within an ulp of a rounding boundary.
    for (int i = 0; i < 200000; ++i) {
        const double base = static_cast<double>(rng() % 100000000) / 100.0;
        const double v = base + static_cast<double>(static_cast<int>(rng() % 7) - 3) * 0x1p-40 * (base + 1);
        check(rng() & 1 ? v : -v);
    }
    // Exact ties at the third decimal: eighths.
    for (int i = 0; i < 20000; ++i) check(static_cast<double>(rng() % 80000000) / 8.0);
    // Around every power of two an exponent boundary lies.
    for (int e = -1074; e < 1024; ++e) {
        const double v = std::ldexp(1.0, e);
        check(v);
        check(std::nextafter(v, 0.0));
    }
    EXPECT_GT(checked, 240000);
}

double std_parse(const std::string &s) {
    double v = -1;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    EXPECT_EQ(r.ec, std::errc{}) << s;
    EXPECT_EQ(r.ptr, s.data() + s.size()) << s;
    return v;
}

bool parse(const std::string &s, double *v) { return decimal_parse(s.data(), s.data() + s.size(), v); }

TEST(DecimalParse, EdgesAndRefusals) {
    const struct {
        const char *text;
        double v;
    } read[] = {
        {"0", 0.0},
        {"0.", 0.0},
        {"000.000", 0.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"007.250", 7.25},
        {"0.1", 0.1},
        {"595.28", 595.28},
        {"9007199254740993", 9007199254740992.0},  // a tie: to the even neighbour
        {"9007199254740995", 9007199254740996.0},
        {"9007199254740993.0000000000000001", 9007199254740994.0},  // just past it
        {"1000000", 1e6},
    };
    for (const auto &c : read) {
        double v = -1;
        ASSERT_TRUE(parse(c.text, &v)) << c.text;
        EXPECT_EQ(v, c.v) << c.text;
        EXPECT_EQ(v, std_parse(c.text)) << c.text;
        EXPECT_FALSE(std::signbit(v)) << c.text;
    }
    // Each refusal beside a twin one character away that is read.
    const std::string forty(40, '7');
    const struct {
        std::string bad, good;
    } refused[] = {
        {"", "1"},
        {".", ".1"},
        {"1..2", "1.2"},
        {"1.2.3", "1.23"},
        {"-1", "1"},
        {"+1", "1"},
        {"1e5", "15"},
        {" 1", "1"},
        {"1 ", "1"},
        {"0x1", "01"},
        {"1,5", "1.5"},
        {forty + "7", forty},                                    // 41 digits
        {"0." + forty + "7", "0." + forty},                      // 41 decimals
        {"0." + std::string(41, '0'), "0." + std::string(40, '0')},
    };
    for (const auto &c : refused) {
        double v = 42;
        EXPECT_FALSE(parse(c.bad, &v)) << c.bad;
        EXPECT_EQ(v, 42) << c.bad;
        ASSERT_TRUE(parse(c.good, &v)) << c.good;
        EXPECT_EQ(v, std_parse(c.good)) << c.good;
    }
    // Leading zeros are not digits that count.
    double v = 0;
    ASSERT_TRUE(parse(std::string(60, '0') + forty, &v));
    EXPECT_EQ(v, std_parse(forty));
}

TEST(DecimalParse, SameAsFromCharsOnRandomText) {
    std::mt19937_64 rng(1951);
    for (int i = 0; i < 200000; ++i) {
        std::string s;
        const int len = 1 + static_cast<int>(rng() % 32);
        const int point = static_cast<int>(rng() % (len + 2)) - 1;  // none, or anywhere
        const int zeros = rng() % 4 == 0 ? static_cast<int>(rng() % 12) : 0;
        s.append(static_cast<std::size_t>(zeros), '0');
        for (int k = 0; k < len; ++k) {
            if (k == point) s += '.';
            s += static_cast<char>('0' + rng() % 10);
        }
        if (s.size() > static_cast<std::size_t>(kDecimalDigits)) s.resize(kDecimalDigits);
        double v = -1;
        ASSERT_TRUE(parse(s, &v)) << s;
        ASSERT_EQ(v, std_parse(s)) << s;
    }
}

// The decimal text of x / 10^places, x written out in full.
std::string decimal_of(unsigned __int128 x, int places) {
    std::string digits;
    for (; x; x /= 10) digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(x % 10)));
    while (static_cast<int>(digits.size()) <= places) digits.insert(digits.begin(), '0');
    if (places) digits.insert(digits.end() - places, '.');
    return digits;
}

TEST(DecimalParse, MidpointsGoToTheEvenNeighbour) {
    std::mt19937_64 rng(754);
    for (int i = 0; i < 50000; ++i) {
        const std::uint64_t m = (std::uint64_t{1} << 52) | (rng() & ((std::uint64_t{1} << 52) - 1));
        // (2m + 1) * 2^(k - 1): midway between m * 2^k and (m + 1) * 2^k.
        const int k = static_cast<int>(rng() % 24) - 12;
        unsigned __int128 x = 2 * static_cast<unsigned __int128>(m) + 1;
        int places = 0;
        if (k >= 1) {
            x <<= (k - 1);
        } else {
            // 2^-j is 5^j / 10^j.
            for (int j = 0; j < 1 - k; ++j) x *= 5;
            places = 1 - k;
        }
        const std::string tie = decimal_of(x, places);
        const double even = std::ldexp(static_cast<double>(m + (m & 1)), k);
        double v = 0;
        ASSERT_TRUE(parse(tie, &v)) << tie;
        ASSERT_EQ(v, even) << tie;
        ASSERT_EQ(v, std_parse(tie)) << tie;
        // One unit of the last place either side decides it.
        const std::string above = decimal_of(x * 10 + 1, places + 1), below = decimal_of(x * 10 - 1, places + 1);
        ASSERT_TRUE(parse(above, &v));
        ASSERT_EQ(v, std::ldexp(static_cast<double>(m + 1), k)) << above;
        ASSERT_TRUE(parse(below, &v));
        ASSERT_EQ(v, std::ldexp(static_cast<double>(m), k)) << below;
    }
}

}  // namespace
