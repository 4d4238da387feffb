// Paper names, sizes and lengths with units, read from text.  Numbers are
// read by the library's own decimal reader, which ignores the caller's
// locale.
#include "front/parse.h"

#include "base/decimal.h"

#include <strings.h>

#include <cstring>

namespace pagino {

namespace {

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
    if (digits == 0 || p - text > 32) return false;
    if (!decimal_parse(text, p, v)) return false;
    *end = p;
    return true;
}

// Points per unit of a unit name of exactly len characters (0 for none: pt).
double unit_scale(const char *u, std::size_t len) {
    if (len == 0) return 0;
    for (const length_unit &unit : kLengthUnits)
        if (len == std::strlen(unit.name) && strncasecmp(u, unit.name, len) == 0) return unit.points;
    return -1;
}

// A length of exactly len characters: its number and its unit's scale
// (0 when it has none).
bool parse_part(const char *text, std::size_t len, double *number, double *scale) {
    const char *end = nullptr;
    if (len == 0 || !parse_number(text, &end, number)) return false;
    if (static_cast<std::size_t>(end - text) > len) return false;
    *scale = unit_scale(end, len - static_cast<std::size_t>(end - text));
    return *scale >= 0;
}

}  // namespace

bool parse_length(const char *text, double *pt) {
    double n = 0, scale = 0;
    if (!text || !parse_part(text, std::strlen(text), &n, &scale)) return false;
    const double v = n * (scale != 0.0 ? scale : 1.0);
    if (!(v <= 1e6)) return false;  // far beyond any page, and never infinite
    *pt = v;
    return true;
}

bool parse_paper(const char *text, paper_size *out, bool *out_of_range, std::int32_t *mode) {
    if (out_of_range) *out_of_range = false;
    if (!text) return false;
    for (const paper_name &p : kPapers) {
        if ((p.flags & PAGINO_VALUE_FORM) || strcasecmp(text, p.name) != 0) continue;
        *out = {p.width, p.height};
        if (mode) *mode = p.mode;
        return true;
    }
    const char *x = std::strpbrk(text, "xX");
    if (!x) return false;
    double w = 0, ws = 0, h = 0, hs = 0;
    if (!parse_part(text, static_cast<std::size_t>(x - text), &w, &ws) ||
        !parse_part(x + 1, std::strlen(x + 1), &h, &hs))
        return false;
    if (ws == 0.0) ws = hs != 0.0 ? hs : 1.0;
    if (hs == 0.0) hs = 1.0;
    const paper_size p{w * ws, h * hs};
    if (!in_paper_range(p.width) || !in_paper_range(p.height)) {
        if (out_of_range) *out_of_range = true;
        return false;
    }
    *out = p;
    if (mode) *mode = -1;
    return true;
}

bool parse_margins(const char *text, double m[4]) {
    if (!text) return false;
    double v[4];
    int n = 0;
    const char *p = text;
    for (;;) {
        const char *colon = std::strchr(p, ':');
        const std::size_t len = colon ? static_cast<std::size_t>(colon - p) : std::strlen(p);
        if (n == 4 || len == 0 || len > 63) return false;
        char part[64];
        std::memcpy(part, p, len);
        part[len] = '\0';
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
            if (n > kGridMax) return false;
        }
        v[k] = n;
        if (k == 0 && *p != 'x' && *p != 'X') return false;
        if (k == 0) ++p;
    }
    if (*p) return false;
    *columns = v[0];
    *rows = v[1];
    return true;
}

}  // namespace pagino
