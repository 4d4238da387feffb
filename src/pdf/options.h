// What a document says of itself beyond its pages: the archival part it
// claims, its outline, its page labels and how a viewer opens it.  The
// front end fills one from its settings; the writer reads it.  Every field
// at its default writes nothing, so that documents without these settings
// keep their bytes.
#ifndef PAGINO_PDF_OPTIONS_H
#define PAGINO_PDF_OPTIONS_H

#include <cstdint>

namespace pagino {

// The archival parts and levels, numbered as PAGINO_PDFA takes them.
enum class pdfa_level : std::int32_t { none = 0, a1b = 1, a2b = 2, a2u = 3, a3b = 4 };

// The part (1 to 3) and conformance letter of a level other than none.
constexpr int pdfa_part(pdfa_level l) {
    return l == pdfa_level::a1b ? 1 : l == pdfa_level::a3b ? 3 : 2;
}
constexpr char pdfa_conformance(pdfa_level l) { return l == pdfa_level::a2u ? 'U' : 'B'; }

// Viewer preferences, numbered as their PAGINO_ options take them (0: not
// stated).
enum class reading_direction : std::int32_t { unset = 0, l2r = 1, r2l = 2 };
enum class page_layout : std::int32_t {
    unset = 0, single = 1, one_column = 2, two_left = 3, two_right = 4
};
enum class page_mode : std::int32_t { unset = 0, none = 1, outline = 2, fullscreen = 3 };

// The most pages page labels may number in roman: far more than any front
// matter, and few enough that a label's digits stay short.
constexpr std::int32_t kRomanPagesMax = 1000000;

struct pdf_options {
    pdfa_level pdfa = pdfa_level::none;
    bool flatten = false;    // part 1: alpha composed onto white rather than refused
    bool bookmarks = false;  // one outline entry per input, to its first page
    reading_direction direction = reading_direction::unset;
    page_layout layout = page_layout::unset;
    page_mode mode = page_mode::unset;
    bool fit_window = false, center_window = false, display_title = false;
    // Page labels: the first roman_pages pages numbered in roman (upper
    // case if roman_upper), the rest in arabic from arabic_start; none
    // when roman_pages is 0.
    std::int32_t roman_pages = 0;
    bool roman_upper = false;
    std::int32_t arabic_start = 1;

    bool viewer_preferences() const {
        return direction != reading_direction::unset || fit_window || center_window ||
               display_title;
    }
};

}  // namespace pagino

#endif
