// Texts put together while the library is compiled: the settings' refusals,
// forms and listings are made from their limits and keywords, so that a
// changed limit or a new keyword changes every text that names it, and the
// texts still sit in constant storage that needs no start-up and no lock.
#ifndef PAGINO_FRONT_FIXED_TEXT_H
#define PAGINO_FRONT_FIXED_TEXT_H

#include <cstddef>
#include <cstdint>

namespace pagino {

// At most N - 1 characters and a terminator.  Meant for constant
// expressions only: a text that outgrows N stops the compilation there.
template <std::size_t N>
struct fixed_text {
    char s[N] = {};
    std::size_t n = 0;

    constexpr fixed_text &add(const char *t) {
        for (; *t; ++t) put(*t);
        return *this;
    }
    // Whole numbers in decimal, as the parser reads them back.
    constexpr fixed_text &add(std::int64_t v) {
        if (v < 0) {
            put('-');
            v = -v;
        }
        char digits[20] = {};
        int k = 0;
        do {
            digits[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (k) put(digits[--k]);
        return *this;
    }
    // A number that must be whole (a limit in points written as the
    // messages give it).
    constexpr fixed_text &add_whole(double v) {
        const auto w = static_cast<std::int64_t>(v);
        const bool whole = static_cast<double>(w) == v;
        if (!whole) throw "fixed_text: the number is not whole";
        return add(w);
    }

private:
    constexpr void put(char c) {
        if (n + 1 >= N) throw "fixed_text: the text is longer than its room";
        s[n++] = c;
    }
};

}  // namespace pagino

#endif
