// The headers of the netpbm formats: "P1" to "P6" followed by the width,
// the height and (but for PBM) the maxval as decimal numbers separated by
// whitespace and comments, then one whitespace byte before raw samples; and
// PAM's "P7" followed by lines of "KEYWORD value" up to "ENDHDR".
#include "base/picture_make.h"
#include "pnm/pnm.h"
#include "pnm/reader.h"

#include <cstring>

namespace pagino {

namespace pnm {
namespace {

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Skips whitespace and comments from *p; a comment runs to the end of its line.
void skip_blank(const std::uint8_t *d, std::uint64_t n, std::uint64_t *p) {
    while (*p < n) {
        if (is_space(d[*p])) {
            ++*p;
        } else if (d[*p] == '#') {
            while (*p < n && d[*p] != '\n' && d[*p] != '\r') ++*p;
        } else {
            return;
        }
    }
}

// A decimal number at *p, at most `most`: null, or why not.  Numbers past
// `most` are refused as they are read, so no digit string can overflow.
const char *read_number(const std::uint8_t *d, std::uint64_t n, std::uint64_t *p, std::uint64_t most,
                        std::uint64_t *value, const char *too_big) {
    skip_blank(d, n, p);
    if (*p >= n) return kMsgTruncatedHeader;
    if (!is_digit(d[*p])) return kMsgBadHeader;
    std::uint64_t v = 0;
    while (*p < n && is_digit(d[*p])) {
        v = v * 10 + (d[*p] - '0');
        if (v > most) return too_big;
        ++*p;
    }
    *value = v;
    return nullptr;
}

// The size and maxval checks that every kind shares.
const char *check_size(std::uint64_t w, std::uint64_t h) {
    if (w == 0 || h == 0) return kMsgBadSize;
    if (!picture_size_ok(static_cast<std::int64_t>(w), static_cast<std::int64_t>(h))) return kMsgTooLarge;
    return nullptr;
}

// One line of a PAM header from *p: its keyword and the rest of the line
// with the blanks around it trimmed.
struct pam_line {
    const std::uint8_t *key, *value;
    std::uint64_t key_len, value_len;
};

bool next_pam_line(const std::uint8_t *d, std::uint64_t n, std::uint64_t *p, pam_line *l) {
    for (;;) {
        while (*p < n && is_space(d[*p])) ++*p;
        if (*p >= n) return false;
        if (d[*p] != '#') break;
        while (*p < n && d[*p] != '\n') ++*p;
    }
    std::uint64_t s = *p;
    while (*p < n && !is_space(d[*p])) ++*p;
    l->key = d + s;
    l->key_len = *p - s;
    while (*p < n && d[*p] != '\n' && is_space(d[*p])) ++*p;
    s = *p;
    while (*p < n && d[*p] != '\n') ++*p;
    std::uint64_t e = *p;
    while (e > s && is_space(d[e - 1])) --e;
    l->value = d + s;
    l->value_len = e - s;
    return true;
}

bool key_is(const pam_line &l, const char *k) {
    return l.key_len == std::strlen(k) && std::memcmp(l.key, k, l.key_len) == 0;
}

// A PAM value as a number, at most `most`.
bool pam_number(const pam_line &l, std::uint64_t most, std::uint64_t *v) {
    if (l.value_len == 0) return false;
    std::uint64_t x = 0;
    for (std::uint64_t i = 0; i < l.value_len; ++i) {
        if (!is_digit(l.value[i])) return false;
        x = x * 10 + (l.value[i] - '0');
        if (x > most) return false;
    }
    *v = x;
    return true;
}

// The tuple types this decoder draws, their number of samples, and whether
// their samples are bits (a maxval of 1 alone).
struct tuple_type {
    const char *name;
    int colors;
    bool alpha;
    bool bilevel;
};
constexpr tuple_type kTupleTypes[] = {
    {"BLACKANDWHITE", 1, false, true}, {"GRAYSCALE", 1, false, false}, {"RGB", 3, false, false},
    {"BLACKANDWHITE_ALPHA", 1, true, true}, {"GRAYSCALE_ALPHA", 1, true, false}, {"RGB_ALPHA", 3, true, false},
};

const char *read_pam(const std::uint8_t *d, std::uint64_t n, std::uint64_t p, header *h) {
    // Values past these are refused as the lines are read: the pixel limit
    // bounds the sizes, and a depth above 4 is no type drawn here.
    constexpr std::uint64_t kMostNumber = 0xFFFFFFFF;
    std::uint64_t w = 0, ht = 0, depth = 0, maxval = 0;
    bool has_w = false, has_h = false, has_depth = false, has_maxval = false;
    const tuple_type *type = nullptr;
    bool has_type = false, ended = false;
    pam_line l{};
    while (next_pam_line(d, n, &p, &l)) {
        if (key_is(l, "ENDHDR")) {
            ended = true;
            break;
        }
        bool ok = true;
        if (key_is(l, "WIDTH")) ok = has_w = pam_number(l, kMostNumber, &w);
        else if (key_is(l, "HEIGHT")) ok = has_h = pam_number(l, kMostNumber, &ht);
        else if (key_is(l, "DEPTH")) ok = has_depth = pam_number(l, kMostNumber, &depth);
        else if (key_is(l, "MAXVAL")) ok = has_maxval = pam_number(l, kMostNumber, &maxval);
        else if (key_is(l, "TUPLTYPE")) {
            has_type = true;
            type = nullptr;
            for (const tuple_type &t : kTupleTypes)
                if (l.value_len == std::strlen(t.name) && std::memcmp(l.value, t.name, l.value_len) == 0) type = &t;
        } else {
            return kMsgBadHeader;
        }
        if (!ok) return kMsgBadHeader;
    }
    // ENDHDR ends its line; the samples start on the next.
    if (!ended || p >= n) return kMsgTruncatedHeader;
    ++p;
    if (!has_w || !has_h || !has_depth || !has_maxval) return kMsgPamField;
    if (const char *e = check_size(w, ht)) return e;
    if (maxval == 0 || maxval > 65535) return kMsgBadMaxval;
    if (has_type && !type) return kMsgTupleType;
    if (!has_type) {
        // Without a tuple type, the depth alone says what the samples are:
        // grey or RGB, each with or without alpha.
        static constexpr tuple_type kByDepth[] = {
            {"", 1, false, false}, {"", 1, true, false}, {"", 3, false, false}, {"", 3, true, false}};
        if (depth < 1 || depth > 4) return kMsgTupleType;
        type = &kByDepth[depth - 1];
    }
    if (depth != static_cast<std::uint64_t>(type->colors + type->alpha)) return kMsgDepth;
    if (type->bilevel && maxval != 1) return kMsgBadMaxval;
    h->kind = 7;
    h->plain = false;
    h->bilevel = false;
    h->width = static_cast<std::int32_t>(w);
    h->height = static_cast<std::int32_t>(ht);
    h->colors = type->colors;
    h->alpha = type->alpha;
    h->maxval = static_cast<std::uint32_t>(maxval);
    h->raster = p;
    return nullptr;
}

}  // namespace

const char *read_header(const std::uint8_t *d, std::uint64_t n, std::uint64_t at, header *h) {
    if (n - at < 2 || d[at] != 'P') return kMsgNotPnm;
    std::uint8_t k = d[at + 1];
    if (k == 'f' || k == 'F') return kMsgPfm;
    if (k < '1' || k > '7') return kMsgNotPnm;
    std::uint64_t p = at + 2;
    if (p < n && !is_space(d[p]) && d[p] != '#') return kMsgNotPnm;
    if (k == '7') return read_pam(d, n, p, h);
    header r;
    r.kind = k - '0';
    r.plain = r.kind <= 3;
    r.bilevel = r.kind == 1 || r.kind == 4;
    r.colors = (r.kind == 3 || r.kind == 6) ? 3 : 1;
    std::uint64_t w = 0, ht = 0, maxval = 1;
    constexpr std::uint64_t kMostNumber = 0xFFFFFFFF;
    if (const char *e = read_number(d, n, &p, kMostNumber, &w, kMsgTooLarge)) return e;
    if (const char *e = read_number(d, n, &p, kMostNumber, &ht, kMsgTooLarge)) return e;
    if (const char *e = check_size(w, ht)) return e;
    if (!r.bilevel) {
        if (const char *e = read_number(d, n, &p, 65535, &maxval, kMsgBadMaxval)) return e;
        if (maxval == 0) return kMsgBadMaxval;
    }
    // One whitespace byte ends the header; raw samples follow it directly.
    // (A plain raster is read as text, where more blanks do no harm.)
    // A comment there ends with its line's end, which is that byte.
    if (p < n && d[p] == '#')
        while (p < n && d[p] != '\n' && d[p] != '\r') ++p;
    if (p >= n) {
        if (!r.plain) return kMsgTruncatedHeader;
    } else if (!is_space(d[p])) {
        return kMsgBadHeader;
    } else {
        ++p;
    }
    r.width = static_cast<std::int32_t>(w);
    r.height = static_cast<std::int32_t>(ht);
    r.maxval = static_cast<std::uint32_t>(maxval);
    r.raster = p;
    *h = r;
    return nullptr;
}

std::uint64_t raw_length(const header &h) {
    if (h.plain) return 0;
    auto w = static_cast<std::uint64_t>(h.width), ht = static_cast<std::uint64_t>(h.height);
    if (h.bilevel) return (w + 7) / 8 * ht;
    std::uint64_t sample = h.maxval > 255 ? 2 : 1;
    return w * ht * static_cast<std::uint64_t>(h.colors + h.alpha) * sample;
}

}  // namespace pnm

bool pnm_signature(const std::uint8_t *data, std::uint64_t size) {
    if (size < 3 || data[0] != 'P' || data[1] < '1' || data[1] > '7') return false;
    std::uint8_t c = data[2];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#';
}

}  // namespace pagino
