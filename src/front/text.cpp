// Settings by text: every setting under the name of the tool's flag, parsed
// here once, so that the tool, the bindings and C callers accept exactly the
// same texts and give the same reasons for the ones they refuse.
#include "front/front.h"
#include "pdf/paper.h"

#include <strings.h>

#include <cstring>

namespace {

struct keyword {
    const char *text;
    std::int32_t value;
};

constexpr keyword kSwitch[] = {{"on", 1},   {"off", 0}, {"yes", 1}, {"no", 0},
                               {"true", 1}, {"false", 0}, {"1", 1}, {"0", 0}};
constexpr keyword kCompression[] = {{"stored", kPdfStored}, {"compact", kPdfCompact}};
constexpr keyword kOrder[] = {{"name", 0}, {"natural", 1}};
constexpr keyword kPageMode[] = {{"image", 0}, {"a4", 1}, {"letter", 2}, {"a3", 3}};
// "as-given" restores the default: the paper as its name or size gives it.
constexpr keyword kOrientation[] = {{"as-given", 0}, {"portrait", 1}, {"landscape", 2}, {"auto", 3}};
constexpr keyword kFit[] = {{"into", 0}, {"shrink", 1}, {"enlarge", 2},
                            {"fill", 3}, {"exact", 4},  {"none", 5}};
constexpr keyword kAlign[] = {{"center", 0},      {"top", 1},          {"bottom", 2},
                              {"left", 3},        {"right", 4},        {"top-left", 5},
                              {"top-right", 6},   {"bottom-left", 7},  {"bottom-right", 8}};

template <std::size_t N>
bool find_keyword(const keyword (&table)[N], const char *text, std::int32_t *value) {
    for (const keyword &k : table)
        if (strcasecmp(k.text, text) == 0) {
            *value = k.value;
            return true;
        }
    return false;
}

// A whole number from lo to hi: digits only, no sign, blank or leading
// zero beyond a single 0.
bool parse_int(const char *text, std::int32_t lo, std::int32_t hi, std::int32_t *value) {
    if (!*text || (text[0] == '0' && text[1])) return false;
    std::int64_t v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > hi) return false;
    }
    if (v < lo) return false;
    *value = static_cast<std::int32_t>(v);
    return true;
}

bool refuse(front_state &s, const char *name, const char *value, const char *expected) {
    refuse_setting(s, name, "\"%s\" is not %s", value, expected);
    return false;
}

struct info_name {
    const char *flag, *key;
};
constexpr info_name kInfo[] = {{"title", "Title"},       {"author", "Author"},
                               {"subject", "Subject"},   {"keywords", "Keywords"},
                               {"creator", "Creator"},   {"date", "CreationDate"}};

}  // namespace

bool set_text(front_state &s, const char *name, const char *value) {
    if (!name || !value) {
        report(s, front_call::set_text, {PAGINO_STATUS_BAD_ARGUMENTS});
        return false;
    }
    std::int32_t v = 0;
    if (strcasecmp(name, "dpi") == 0)
        return (parse_int(value, 1, 10000, &v) && set_option(s, PAGINO_DPI, v)) ||
               refuse(s, "dpi", value, "a whole number from 1 to 10000");
    if (strcasecmp(name, "compression") == 0)
        return (find_keyword(kCompression, value, &v) && set_option(s, PAGINO_COMPRESSION, v)) ||
               refuse(s, "compression", value, "stored or compact");
    if (strcasecmp(name, "threads") == 0)
        return ((strcasecmp(value, "auto") == 0 ? (v = 0, true) : parse_int(value, 1, kThreadsMax, &v)) &&
                set_option(s, PAGINO_THREADS, v)) ||
               refuse(s, "threads", value, "auto or a whole number from 1 to 1024");
    if (strcasecmp(name, "order") == 0)
        return (find_keyword(kOrder, value, &v) && set_option(s, PAGINO_ORDER, v)) ||
               refuse(s, "order", value, "name or natural");
    static constexpr struct {
        const char *name;
        pagino_option option;
    } kSwitches[] = {{"auto-orient", PAGINO_AUTO_ORIENT},
                     {"dpi-from-file", PAGINO_DPI_FROM_FILE},
                     {"format-by-content", PAGINO_FORMAT_BY_CONTENT}};
    for (const auto &sw : kSwitches)
        if (strcasecmp(name, sw.name) == 0)
            return (find_keyword(kSwitch, value, &v) && set_option(s, sw.option, v)) ||
                   refuse(s, sw.name, value, "on or off");
    if (strcasecmp(name, "page-size") == 0) {
        // The old modes' names keep their mode, and so their exact bytes.
        if (find_keyword(kPageMode, value, &v)) return set_option(s, PAGINO_PAGE_SIZE, v);
        paper_size p;
        bool out_of_range = false;
        if (parse_paper(value, &p, &out_of_range) && set_paper(s, p.width, p.height)) return true;
        if (out_of_range)
            return refuse(s, "page-size", value, "a size of 3 to 14400 pt a side");
        return refuse(s, "page-size", value,
                      "image, a paper name (A0-A10, B0-B10, C0-C10, letter, legal, tabloid, "
                      "ledger, executive, half-letter) or WxH with units pt, in, mm or cm");
    }
    if (strcasecmp(name, "orientation") == 0)
        return (find_keyword(kOrientation, value, &v) && set_option(s, PAGINO_ORIENTATION, v)) ||
               refuse(s, "orientation", value, "portrait, landscape, auto or as-given");
    if (strcasecmp(name, "fit") == 0)
        return (find_keyword(kFit, value, &v) && set_option(s, PAGINO_FIT, v)) ||
               refuse(s, "fit", value, "into, shrink, enlarge, fill, exact or none");
    if (strcasecmp(name, "align") == 0)
        return (find_keyword(kAlign, value, &v) && set_option(s, PAGINO_ALIGN, v)) ||
               refuse(s, "align", value,
                      "center, top, bottom, left, right, top-left, top-right, bottom-left or "
                      "bottom-right");
    if (strcasecmp(name, "margin") == 0) {
        double m[4];
        return (parse_margins(value, m) && set_margins(s, m)) ||
               refuse(s, "margin", value,
                      "L, V:H or T:R:B:L of lengths from 0 to 14400 pt (units pt, in, mm, cm)");
    }
    if (strcasecmp(name, "gap") == 0) {
        double g = 0;
        return (parse_length(value, &g) && set_gap(s, g)) ||
               refuse(s, "gap", value, "a length from 0 to 14400 pt (units pt, in, mm, cm)");
    }
    if (strcasecmp(name, "grid") == 0) {
        std::int32_t c = 0, r = 0;
        if (parse_grid(value, &c, &r)) {
            s.layout.columns = c;
            s.layout.rows = r;
            return true;
        }
        return refuse(s, "grid", value, "CxR of 1 to 100 columns and rows");
    }
    for (const info_name &k : kInfo)
        if (strcasecmp(name, k.flag) == 0) {
            if (set_info(s, k.key, value)) return true;
            if (std::strcmp(k.flag, "date") != 0) return refuse(s, k.flag, value, "a text the library can store");
            char why[64];
            const char *problem = date_problem(value, why, sizeof why);
            if (problem == why) {
                refuse_setting(s, "date", "\"%s\" is not a real date (%s)", value, why);
                return false;
            }
            return refuse(s, "date", value, "a date D:YYYYMMDDHHmmSS");
        }
    report(s, front_call::set_text, {PAGINO_STATUS_UNKNOWN_SETTING}, name);
    return false;
}

bool check_settings(front_state &s) {
    char why[kErrSize];
    if (layout_check(s.layout, why, sizeof why)) return true;
    report(s, front_call::check, {PAGINO_STATUS_NO_ROOM}, nullptr, why);
    return false;
}
