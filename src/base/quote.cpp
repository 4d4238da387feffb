// Names as messages show them.  A name may hold anything but NUL: a carriage
// return from a list written on another system, an escape sequence that
// would drive the terminal, bytes of another encoding.  Printed raw, such a
// name looks like another one, or like nothing.  Those names are quoted as
// GNU ls and coreutils' quotearg quote them for a shell
// ("shell-escape-always"), so that what a person sees can be pasted back:
// the name in single quotes, a quote as '\'', and every run of control
// characters and invalid bytes as $'...' with C escapes.  Every other name
// is shown as it is, so that the messages people know stay the same.
//
// Which characters count does not follow the locale: C0 controls, DEL and
// the C1 controls (U+0080 to U+009F), and any byte that does not belong to
// a well-formed UTF-8 sequence (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF).
#include "base/status.h"

#include <cstdint>
#include <cstring>

namespace pagino {

namespace {

// The length of the well-formed UTF-8 sequence at p (at least one byte,
// NUL-terminated), or 0 when its first byte starts none.
std::size_t sequence_length(const unsigned char *p) {
    const unsigned c = p[0];
    auto cont = [&](int i, unsigned lo, unsigned hi) { return p[i] >= lo && p[i] <= hi; };
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // E0 needs A0 and up (no overlong form), ED at most 9F (no surrogate).
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // F0 needs 90 and up (no overlong form), F4 at most 8F (U+10FFFF).
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// Whether the unit at p of n bytes (n from sequence_length, 0 for a stray
// byte) is shown escaped.
bool escaped(const unsigned char *p, std::size_t n) {
    if (n == 0) return true;
    if (n == 1) return p[0] < 0x20 || p[0] == 0x7F;
    return n == 2 && p[0] == 0xC2 && p[1] <= 0x9F;  // U+0080 to U+009F
}

struct sink {
    char *out;
    std::size_t cap, len = 0;
    void put(const char *s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, ++len)
            if (len + 1 < cap) out[len] = s[i];
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    void put(char c) { put(&c, 1); }
    std::size_t end() {
        if (cap) out[len < cap ? len : cap - 1] = '\0';
        return len;
    }
};

// One byte as an escape within $'...'.
void put_escape(sink &s, unsigned char c) {
    constexpr struct {
        unsigned char byte;
        char letter;
    } kLetters[] = {{'\a', 'a'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'},
                    {'\r', 'r'}, {'\t', 't'}, {'\v', 'v'}};
    s.put('\\');
    for (const auto &l : kLetters)
        if (l.byte == c) return s.put(l.letter);
    s.put(char('0' + (c >> 6)));
    s.put(char('0' + ((c >> 3) & 7)));
    s.put(char('0' + (c & 7)));
}

}  // namespace

bool name_needs_quoting(const char *name) {
    const auto *p = reinterpret_cast<const unsigned char *>(name);
    while (*p) {
        const std::size_t n = sequence_length(p);
        if (escaped(p, n)) return true;
        p += n;
    }
    return false;
}

std::size_t quote_name(char *out, std::size_t cap, const char *name) {
    if (!name) name = "";
    sink s{out, cap};
    if (!name_needs_quoting(name)) {
        s.put(name);
        return s.end();
    }
    const auto *p = reinterpret_cast<const unsigned char *>(name);
    bool in_escapes = false;  // within $'...'
    s.put('\'');
    while (*p) {
        const std::size_t n = sequence_length(p);
        if (escaped(p, n)) {
            if (!in_escapes) s.put("'$'");
            in_escapes = true;
            // A stray byte alone; a C1 control as its two bytes.
            for (std::size_t i = 0; i < (n ? n : 1); ++i) put_escape(s, p[i]);
            p += n ? n : 1;
            continue;
        }
        if (*p == '\'') {
            // Ends the quoted run (or the escapes), an escaped quote, and a
            // new quoted run.
            s.put("'\\''");
            in_escapes = false;
        } else {
            if (in_escapes) s.put("''");
            in_escapes = false;
            s.put(reinterpret_cast<const char *>(p), n);
        }
        p += n;
    }
    s.put('\'');
    return s.end();
}

}  // namespace pagino

using namespace pagino;

PAGINO_API std::size_t pagino_quote_name(const char *name, char *buf, std::size_t cap) {
    if (!buf) cap = 0;
    if (buf_past_memory(buf, cap)) return 0;
    return quote_name(buf, cap, name);
}
