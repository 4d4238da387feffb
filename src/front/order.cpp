// Natural name order.  Numbers are compared as digit strings (length without
// leading zeros, then digit by digit) because file names carry serials,
// dates and camera counters far longer than any integer type.
#include "front/order.h"

#include <cstring>

namespace pagino {

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
unsigned char fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

}  // namespace

int natural_compare(const char *a, const char *b) {
    const auto *p = reinterpret_cast<const unsigned char *>(a);
    const auto *q = reinterpret_cast<const unsigned char *>(b);
    int zeros = 0;  // fewer-leading-zeros verdict of the first run that differs so
    while (*p && *q) {
        if (is_digit(*p) && is_digit(*q)) {
            const unsigned char *zp = p, *zq = q;
            while (*p == '0') ++p;
            while (*q == '0') ++q;
            std::size_t lead_p = std::size_t(p - zp), lead_q = std::size_t(q - zq);
            const unsigned char *sp = p, *sq = q;
            while (is_digit(*p)) ++p;
            while (is_digit(*q)) ++q;
            std::size_t len_p = std::size_t(p - sp), len_q = std::size_t(q - sq);
            if (len_p != len_q) return len_p < len_q ? -1 : 1;
            int d = std::memcmp(sp, sq, len_p);
            if (d != 0) return d < 0 ? -1 : 1;
            if (zeros == 0 && lead_p != lead_q) zeros = lead_p < lead_q ? -1 : 1;
            continue;
        }
        unsigned char x = fold(*p), y = fold(*q);
        if (x != y) return x < y ? -1 : 1;
        ++p;
        ++q;
    }
    if (*p || *q) return *p ? 1 : -1;  // a proper prefix, in the folded sense, comes first
    if (zeros != 0) return zeros;
    // Everything so far ties only when the strings are equal but for the case
    // of letters, which strcasecmp would call equal too; the bytes decide.
    int d = std::strcmp(a, b);
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

}  // namespace pagino
