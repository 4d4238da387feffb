// Settings by text: every setting under the name of the tool's flag, parsed
// here once by the table of settings, so that the tool, the bindings and C
// callers accept exactly the same texts and give the same reasons for the
// ones they refuse.  The presets and the warnings about settings that do
// nothing together are read from the same table.
#include "front/front.h"
#include "front/parse.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace pagino {

namespace {

// A whole number from lo to hi: digits only, no sign, blank or leading
// zero beyond a single 0.
bool parse_int(const char *text, std::int64_t lo, std::int64_t hi, std::int32_t *value) {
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

// "i:N" or "I:N", then ",S" if the arabic numbers start elsewhere than 1.
bool parse_page_labels(const char *text, pdf_options *doc) {
    if ((text[0] != 'i' && text[0] != 'I') || text[1] != ':') return false;
    char count[16];
    const char *comma = std::strchr(text + 2, ',');
    const std::size_t n = comma ? std::size_t(comma - text - 2) : std::strlen(text + 2);
    if (n >= sizeof count) return false;
    std::memcpy(count, text + 2, n);
    count[n] = '\0';
    std::int32_t pages = 0, start = 1;
    if (!parse_int(count, 1, kRomanPagesMax, &pages) ||
        (comma && !parse_int(comma + 1, 1, kRomanPagesMax, &start)))
        return false;
    doc->roman_pages = pages;
    doc->roman_upper = text[0] == 'I';
    doc->arabic_start = start;
    return true;
}

bool refuse(front_state &s, const char *name, const char *value, const char *expected) {
    refuse_setting(s, name, "\"%s\" is not %s", value, expected);
    return false;
}

bool apply_preset(front_state &s, bool tool);

// One setting of the table from its text.  Refusals are the caller's.
bool apply(front_state &s, const setting_def &d, const char *value) {
    const pagino_setting_info &info = d.info;
    const auto option = static_cast<pagino_option>(info.option);
    const pagino_setting_value *named = d.values ? value_named(d, value) : nullptr;
    switch (static_cast<pagino_setting_kind>(info.kind)) {
    case PAGINO_SETTING_KEYWORD:
    case PAGINO_SETTING_SWITCH:
        return named && set_option(s, option, named->number);
    case PAGINO_SETTING_INTEGER: {
        if (named) return set_option(s, option, named->number);
        std::int32_t v = 0;
        return parse_int(value, static_cast<std::int64_t>(info.min),
                         static_cast<std::int64_t>(info.max), &v) &&
               set_option(s, option, v);
    }
    case PAGINO_SETTING_PAPER: {
        paper_size p;
        std::int32_t mode = -1;
        if (!parse_paper(value, &p, nullptr, &mode)) return false;
        // The old modes' names keep their mode, and so their exact bytes.
        return mode >= 0 ? set_option(s, option, mode) : set_paper(s, p.width, p.height);
    }
    case PAGINO_SETTING_MARGINS: {
        double m[4];
        return parse_margins(value, m) && set_margins(s, m);
    }
    case PAGINO_SETTING_LENGTH: {
        double g = 0;
        return parse_length(value, &g) && set_gap(s, g);
    }
    case PAGINO_SETTING_GRID: {
        std::int32_t c = 0, r = 0;
        if (!parse_grid(value, &c, &r)) return false;
        s.layout.columns = c;
        s.layout.rows = r;
        return true;
    }
    case PAGINO_SETTING_TEXT:
        return set_info(s, d.info_key, value) != 0;
    case PAGINO_SETTING_DATE: {
        if (!*value) return set_info(s, d.info_key, value) != 0;
        char pdf[kDateSize], why[64];
        return !date_text(value, pdf, why, sizeof why) && set_info(s, d.info_key, pdf) != 0;
    }
    case PAGINO_SETTING_PRESET:
        return named && apply_preset(s, named->number == 1);
    case PAGINO_SETTING_PAGE_LABELS:
        if (named) {
            s.doc.roman_pages = 0;
            s.doc.roman_upper = false;
            s.doc.arabic_start = 1;
            return true;
        }
        return parse_page_labels(value, &s.doc);
    }
    return false;
}

// Every setting whose tool default differs from its default, to the one or
// the other; all or nothing.
bool apply_preset(front_state &s, bool tool) {
    front_state next = s;
    for (const setting_def &d : settings_table()) {
        if (d.info.kind == PAGINO_SETTING_PRESET ||
            std::strcmp(d.info.default_text, d.info.tool_default) == 0)
            continue;
        if (!apply(next, d, tool ? d.info.tool_default : d.info.default_text)) return false;
    }
    s = next;
    return true;
}

// Why a text was refused, in the words of the table.
bool refuse_text(front_state &s, const setting_def &d, const char *value) {
    const char *name = d.info.name;
    if (d.info.kind == PAGINO_SETTING_PAPER) {
        paper_size p;
        bool out_of_range = false;
        if (!parse_paper(value, &p, &out_of_range) && out_of_range)
            return refuse(s, name, value, d.range_expected);
    }
    if (d.info.kind == PAGINO_SETTING_DATE) {
        char pdf[kDateSize], why[64];
        const char *problem = date_text(value, pdf, why, sizeof why);
        if (problem == why) {
            refuse_setting(s, name, "\"%s\" is not a real date (%s)", value, why);
            return false;
        }
    }
    return refuse(s, name, value, d.info.expected);
}

}  // namespace

bool set_text(front_state &s, const char *name, const char *value) {
    if (!name || !value) {
        report(s, front_call::set_text, {PAGINO_STATUS_BAD_ARGUMENTS});
        return false;
    }
    const setting_def *d = find_setting(name);
    if (!d) {
        report(s, front_call::set_text, {PAGINO_STATUS_UNKNOWN_SETTING}, name);
        return false;
    }
    return apply(s, *d, value) || refuse_text(s, *d, value);
}

bool check_settings(front_state &s) {
    char why[kErrSize];
    if (!check_archival_settings(s, front_call::check)) return false;
    if (layout_check(s.layout, why, sizeof why)) return true;
    report(s, front_call::check, {PAGINO_STATUS_NO_ROOM}, nullptr, why);
    return false;
}

namespace {

// The keyword of a setting's value, as the warning names it.
const char *keyword_of(pagino_option option, std::int32_t number) {
    const setting_def *d = setting_of(option);
    const pagino_setting_value *v = d ? value_numbered(*d, number) : nullptr;
    return v ? v->text : "?";
}

}  // namespace

bool setting_warning(const front_state &s, std::int32_t i, const setting_def **about, char *what) {
    const layout_settings &l = s.layout;
    const layout_settings plain;
    const bool image = l.image_paper(), single = l.cells() == 1;
    // On image paper a page is its picture: nothing is left over to fit
    // into or to align in, and there is no paper to turn; without a grid
    // nothing lies between the cells.
    const fixed2 gap(l.gap);
    struct candidate {
        bool applies;
        const char *name, *value, *where;
    } const list[] = {
        {image && single && l.fit != plain.fit, "fit",
         keyword_of(PAGINO_FIT, static_cast<std::int32_t>(l.fit)),
         "on image-sized pages without a grid"},
        {image && single && l.align != plain.align, "align",
         keyword_of(PAGINO_ALIGN, static_cast<std::int32_t>(l.align)),
         "on image-sized pages without a grid"},
        {image && l.orientation != plain.orientation, "orientation",
         keyword_of(PAGINO_ORIENTATION, static_cast<std::int32_t>(l.orientation)),
         "on image-sized pages"},
        {single && l.gap != plain.gap, "gap", nullptr, "without a grid"},
        // Only the first part forbids transparency.
        {s.doc.flatten && s.doc.pdfa != pdfa_level::a1b, "flatten", "on", "without pdfa 1b"},
    };
    std::int32_t seen = 0;
    for (const candidate &c : list) {
        if (!c.applies || seen++ != i) continue;
        *about = find_setting(c.name);
        if (c.value)
            std::snprintf(what, kErrSize, "\"%s\" has no effect %s", c.value, c.where);
        else
            std::snprintf(what, kErrSize, "%s pt has no effect %s", gap.text, c.where);
        return true;
    }
    return false;
}

}  // namespace pagino
