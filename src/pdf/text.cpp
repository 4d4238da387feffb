// Information dictionary strings.  The literal form is kept for plain ASCII
// because every reader shows it as is and a person reading the file can too;
// everything else goes as UTF-16 with a byte-order mark, the one encoding of
// text strings that covers all of Unicode.
#include "pdf/text.h"

#include <ctime>

namespace pagino {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Calls emit(code point) for each character of the UTF-8 text, dropping NUL
// and replacing each maximal invalid subpart with U+FFFD: a sequence stops
// at the first byte that cannot continue it, that byte starts afresh.
template <typename Emit>
void decode_utf8(const unsigned char *s, std::size_t n, Emit emit) {
    std::size_t i = 0;
    while (i < n) {
        unsigned b = s[i];
        if (b == 0) {
            ++i;
            continue;
        }
        if (b < 0x80) {
            emit(char32_t(b));
            ++i;
            continue;
        }
        // Continuation bytes, and the narrower range the second one must lie
        // in after E0 and F0 (no overlongs), ED (no surrogates) and F4 (no
        // value past U+10FFFF).
        int need;
        unsigned lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {  // 80-BF alone, C0 and C1 (always overlong), F5-FF
            emit(kReplacement);
            ++i;
            continue;
        }
        char32_t cp = b & (0x3Fu >> need);
        std::size_t j = i + 1;
        int got = 0;
        while (got < need && j < n && s[j] >= lo && s[j] <= hi) {
            cp = cp << 6 | (s[j] & 0x3Fu);
            ++j;
            ++got;
            lo = 0x80;
            hi = 0xBF;
        }
        emit(got == need ? cp : kReplacement);
        i = j;
    }
}

}  // namespace

std::string pdf_text_string(const char *utf8, std::size_t n) {
    const auto *s = reinterpret_cast<const unsigned char *>(utf8);
    bool plain = true;
    for (std::size_t i = 0; i < n && plain; ++i)
        plain = s[i] == 0 || (s[i] >= 0x20 && s[i] <= 0x7E);
    std::string out;
    if (plain) {
        out.reserve(n + 2);
        out += '(';
        for (std::size_t i = 0; i < n; ++i) {
            if (s[i] == 0) continue;
            if (s[i] == '\\' || s[i] == '(' || s[i] == ')') out += '\\';
            out += char(s[i]);
        }
        out += ')';
        return out;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto unit = [&out](unsigned u) {
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 15];
    };
    out.reserve(4 * n + 7);
    out += '<';
    unit(0xFEFF);
    decode_utf8(s, n, [&unit](char32_t cp) {
        if (cp < 0x10000) {
            unit(unsigned(cp));
        } else {
            unsigned v = unsigned(cp) - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        }
    });
    out += '>';
    return out;
}

std::string utf8_cleaned(const char *utf8, std::size_t n) {
    std::string out;
    out.reserve(n);
    decode_utf8(reinterpret_cast<const unsigned char *>(utf8), n, [&out](char32_t cp) {
        const auto u = static_cast<std::uint32_t>(cp);
        auto more = [&out, u](int shift) { out += char(0x80 | ((u >> shift) & 0x3F)); };
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6)), more(0);
        } else if (u < 0x10000) {
            out += char(0xE0 | (u >> 12)), more(6), more(0);
        } else {
            out += char(0xF0 | (u >> 18)), more(12), more(6), more(0);
        }
    });
    return out;
}

std::string pdf_date(std::int64_t unix_seconds) {
    constexpr std::int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
    constexpr std::int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
    std::int64_t t = unix_seconds < kFirst ? kFirst : unix_seconds > kLast ? kLast : unix_seconds;
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!gmtime_r(&tt, &tm)) return "(D:19700101000000Z)";  // unreachable inside the range
    // Each field is built digit by digit: no locale, no printf width guesses.
    auto digits = [](std::string &s, int v, int width) {
        char buf[4];
        for (int i = width - 1; i >= 0; --i) {
            buf[i] = char('0' + v % 10);
            v /= 10;
        }
        s.append(buf, std::size_t(width));
    };
    std::string out = "(D:";
    digits(out, tm.tm_year + 1900, 4);
    digits(out, tm.tm_mon + 1, 2);
    digits(out, tm.tm_mday, 2);
    digits(out, tm.tm_hour, 2);
    digits(out, tm.tm_min, 2);
    digits(out, tm.tm_sec, 2);
    out += "Z)";
    return out;
}

}  // namespace pagino
