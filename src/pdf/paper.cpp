// Paper names, sizes and lengths with units.  Numbers are read with
// std::from_chars, which ignores the caller's locale.
#include "pdf/paper.h"

#include <strings.h>

#include <charconv>
#include <cstring>

namespace {

// Turns text for paper sizes, margins and grids into numbers, with every length in points. Lengths
// go through one chain: parse_part reads the digits with parse_number and hands what follows to
// unit_scale, and both parse_length and parse_paper build on it. Each parser reports bad text by
// returning false and writes its results only once the whole text has been accepted. Nothing is
// kept between calls.
constexpr double kMm = 72.0 / 25.4;

struct named_paper {
    const char *name;
    double width, height;  // points
};

// The ISO series in millimetres (ISO 216 for A and B, ISO 269 for C).
struct iso_series {
    // Lower case, because parse_paper folds the text's first letter before comparing.
    char letter;
    // Indexed by the size number, width before height: mm[5] of 'b' is B5, 176 by 250.
    double mm[11][2];
};
constexpr iso_series kIso[] = {
    {'a',
     {{841, 1189}, {594, 841}, {420, 594}, {297, 420}, {210, 297}, {148, 210},
      {105, 148}, {74, 105}, {52, 74}, {37, 52}, {26, 37}}},
    {'b',
     {{1000, 1414}, {707, 1000}, {500, 707}, {353, 500}, {250, 353}, {176, 250},
      {125, 176}, {88, 125}, {62, 88}, {44, 62}, {31, 44}}},
    {'c',
     {{917, 1297}, {648, 917}, {458, 648}, {324, 458}, {229, 324}, {162, 229},
      {114, 162}, {81, 114}, {57, 81}, {40, 57}, {28, 40}}},
};

constexpr named_paper kNamed[] = {
    {"letter", 612, 792},      {"legal", 612, 1008},     {"tabloid", 792, 1224},
    {"ledger", 1224, 792},     {"executive", 522, 756},  {"half-letter", 396, 612},
    {"halfletter", 396, 612},
};

bool in_paper_range(double v) { return v >= kPaperMin && v <= kPaperMax; }

// A decimal number at the start of text: *end past it.
bool parse_number(const char *text, const char **end, double *v) {
    const char *p = text;
    int digits = 0;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p, ++digits;
    }
    // At least one digit is needed, so "." alone fails while ".5" and "5." pass. No sign, blank or
    // exponent gets this far: "1e3" stops at the e, which then fails as a unit.
    if (digits == 0 || p - text > 32) return false;
    auto r = std::from_chars(text, p, *v, std::chars_format::fixed);
    if (r.ec != std::errc{} || r.ptr != p) return false;
    *end = p;
    return true;
}

// Points per unit of a unit name of exactly len characters (0 for none: pt).
double unit_scale(const char *u, std::size_t len) {
    // Zero is kept apart from 1.0 so that parse_paper can tell a missing unit from a stated "pt";
    // -1 marks an unknown unit.
    if (len == 0) return 0;
    if (len != 2) return -1;
    if (strncasecmp(u, "pt", 2) == 0) return 1.0;
    if (strncasecmp(u, "in", 2) == 0) return 72.0;
    if (strncasecmp(u, "mm", 2) == 0) return kMm;
    if (strncasecmp(u, "cm", 2) == 0) return 10 * kMm;
    return -1;
}

// A length of exactly len characters: its number and its unit's scale
// (0 when it has none).
bool parse_part(const char *text, std::size_t len, double *number, double *scale) {
    const char *end = nullptr;
    if (len == 0 || !parse_number(text, &end, number)) return false;
    // parse_number doesn't know len, so this must come before the subtraction below, which would
    // wrap round if the number ran past the part.
    if (static_cast<std::size_t>(end - text) > len) return false;
    *scale = unit_scale(end, len - static_cast<std::size_t>(end - text));
    return *scale >= 0;
}

}  // namespace

bool parse_length(const char *text, double *pt) {
    double n = 0, scale = 0;
    if (!text || !parse_part(text, std::strlen(text), &n, &scale)) return false;
    const double v = n * (scale != 0.0 ? scale : 1.0);
    // Written as a negated comparison so that a NaN would be refused too.
    if (!(v <= 1e6)) return false;  // far beyond any page, and never infinite
    *pt = v;
    return true;
}

paper_size legacy_paper(std::int32_t mode) {
    switch (mode) {
    case 1: return {595.28, 841.89};
    case 2: return {612.0, 792.0};
    case 3: return {841.89, 1190.55};
    default: return {0, 0};
    }
}

// Tries fixed names first, then ISO sizes, then WIDTHxHEIGHT. out_of_range becomes true only when
// both lengths were read but a side lies outside the accepted range, which lets a caller tell that
// from unreadable text.
bool parse_paper(const char *text, paper_size *out, bool *out_of_range) {
    if (out_of_range) *out_of_range = false;
    if (!text) return false;
    if (strcasecmp(text, "image") == 0) {
        *out = {0, 0};
        return true;
    }
    // A4 and A3 keep the points the library has always written for them
    // (their millimetres to 0.01 pt, as every MediaBox is written).
    if (strcasecmp(text, "a4") == 0) return *out = legacy_paper(1), true;
    if (strcasecmp(text, "a3") == 0) return *out = legacy_paper(3), true;
    for (const named_paper &p : kNamed)
        if (strcasecmp(text, p.name) == 0) return *out = {p.width, p.height}, true;
    for (const iso_series &s : kIso) {
        // Setting bit 0x20 folds an ASCII capital to lower case, so "B5" finds 'b'.
        if ((text[0] | 0x20) != s.letter) continue;
        std::int32_t n = -1;
        if (text[1] >= '0' && text[1] <= '9' && !text[2])
            n = text[1] - '0';
        else if (text[1] == '1' && text[2] == '0' && !text[3])
            n = 10;
        // Text such as "a11" leaves the table here and is refused below, as it holds no x.
        if (n < 0) break;
        *out = {s.mm[n][0] * kMm, s.mm[n][1] * kMm};
        return true;
    }
    const char *x = std::strpbrk(text, "xX");
    if (!x) return false;
    double w = 0, ws = 0, h = 0, hs = 0;
    if (!parse_part(text, static_cast<std::size_t>(x - text), &w, &ws) ||
        !parse_part(x + 1, std::strlen(x + 1), &h, &hs))
        return false;
    // A width without a unit borrows the height's: "210x297mm" is 210 mm by 297 mm. A height
    // without one is in points, whatever the width has.
    if (ws == 0.0) ws = hs != 0.0 ? hs : 1.0;
    if (hs == 0.0) hs = 1.0;
    const paper_size p{w * ws, h * hs};
    if (!in_paper_range(p.width) || !in_paper_range(p.height)) {
        if (out_of_range) *out_of_range = true;
        return false;
    }
    *out = p;
    return true;
}

// Takes one, two or four lengths parted by colons. One serves all four entries; with two, "10:20"
// gives 10, 20, 10, 20.
bool parse_margins(const char *text, double m[4]) {
    if (!text) return false;
    double v[4];
    int n = 0;
    const char *p = text;
    for (;;) {
        const char *colon = std::strchr(p, ':');
        const std::size_t len = colon ? static_cast<std::size_t>(colon - p) : std::strlen(p);
        // Testing n here stops a fifth length before it is written past v. An empty part, as in
        // "10:" or "10::20", is refused, and 63 characters leave room for the terminator in part.
        if (n == 4 || len == 0 || len > 63) return false;
        char part[64];
        std::memcpy(part, p, len);
        part[len] = '\0';
        // parse_length needs terminated text, hence the copy. Zero is accepted as a margin.
        if (!parse_length(part, &v[n]) || v[n] > kPaperMax) return false;
        ++n;
        if (!colon) break;
        p = colon + 1;
    }
    if (n == 3) return false;
    if (n == 1) v[1] = v[2] = v[3] = v[0];
    if (n == 2) v[2] = v[0], v[3] = v[1];
    for (int i = 0; i < 4; ++i) m[i] = v[i];
    return true;
}

bool parse_grid(const char *text, std::int32_t *columns, std::int32_t *rows) {
    if (!text) return false;
    std::int32_t v[2] = {0, 0};
    const char *p = text;
    for (int k = 0; k < 2; ++k) {
        if (*p < '1' || *p > '9') return false;  // no zero, no leading zero
        std::int32_t n = 0;
        while (*p >= '0' && *p <= '9') {
            n = n * 10 + (*p++ - '0');
            // Checked after each digit, so n is at most 100 before the next multiplication and
            // cannot overflow, however many digits follow.
            if (n > kGridMax) return false;
        }
        v[k] = n;
        if (k == 0 && *p != 'x' && *p != 'X') return false;
        if (k == 0) ++p;
    }
    // Anything after the second number is refused, so "2x3" gives 2 columns and 3 rows but "2x3x4"
    // fails.
    if (*p) return false;
    *columns = v[0];
    *rows = v[1];
    return true;
}
