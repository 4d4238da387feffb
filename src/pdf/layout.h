// Page layout: where pictures go on their page, and how numbers are written.
#ifndef PAGINO_PDF_LAYOUT_H
#define PAGINO_PDF_LAYOUT_H

#include "base/decimal.h"

#include <cstddef>
#include <cstdint>

namespace pagino {

// ---- Page layout settings ---------------------------------------------------
// The values are those of the C interface (PAGINO_ORIENTATION, PAGINO_FIT,
// PAGINO_ALIGN).
enum class layout_orientation : std::int32_t { as_given = 0, portrait = 1, landscape = 2, automatic = 3 };
enum class layout_fit : std::int32_t { into = 0, shrink = 1, enlarge = 2, fill = 3, exact = 4, none = 5 };
enum class layout_align : std::int32_t {
    center = 0, top = 1, bottom = 2, left = 3, right = 4,
    top_left = 5, top_right = 6, bottom_left = 7, bottom_right = 8
};

// Everything that decides where pictures go, in points.  paper 0 x 0 is
// the image paper: a cell is the size of the page's largest picture at its
// resolution (each side on its own), the page is the cells, the gaps and the
// margins.  The defaults are page-size mode 0: each page is its picture.
struct layout_settings {
    double paper_w = 0, paper_h = 0;
    layout_orientation orientation = layout_orientation::as_given;
    double margin[4] = {0, 0, 0, 0};  // top, right, bottom, left
    layout_fit fit = layout_fit::into;
    layout_align align = layout_align::center;
    std::int32_t columns = 1, rows = 1;
    double gap = 0;
    bool image_paper() const { return paper_w == 0 && paper_h == 0; }
    std::int32_t cells() const { return columns * rows; }
};

// The settings of the old page-size modes 0 to 3.
layout_settings layout_for_mode(std::int32_t mode);

// True when the settings can lay out a page, else false with what is wrong
// in why (cap bytes), naming the setting ("margin", "gap", "grid",
// "page-size") and its value.  Fixed paper is checked in every orientation
// the settings allow.
bool layout_check(const layout_settings &s, char *why, std::size_t cap);

// A picture's size on the page at its resolution, as shown (after its
// orientation is applied).
struct shown_size {
    double w, h;
};

// Where one picture goes: the box it is drawn into (x, y from the page's
// bottom-left, w x h, its shown orientation), and the rectangle it is
// clipped to when it overflows its cell (clip false: drawn whole).
struct picture_place {
    double x, y, w, h;
    bool clip;
    double clip_x, clip_y, clip_w, clip_h;
};

struct page_plan {
    double page_w, page_h;
};

// The geometry of one page: its size, and the place of each of its n
// pictures (1 to s.cells(), in reading order, into place[0..n)).  A pure
// function of the settings and the pictures' shown sizes; with the old
// modes' settings and one picture it gives the numbers those modes always
// gave (so their documents keep their bytes).
page_plan layout_page(const layout_settings &s, const shown_size *pictures, std::int32_t n,
                      picture_place *place);

// A picture's shown size from its stored pixels, resolution and orientation.
shown_size shown_size_of(std::int32_t width, std::int32_t height, double x_dpi, double y_dpi,
                         int orientation);

// "%.2f" with '.' whatever the locale, rounded exactly as printf does in
// the C locale.
struct fixed2 {
    char text[kFixed2Size];
    explicit fixed2(double v) { decimal_fixed2(v, text); }
};

// The PDF placement matrix [a b c d e f] (as for "a b c d e f cm") that
// draws an image XObject - the unit square, stored row 0 along y = 1 and
// stored column 0 along x = 0 - of stored size w x h onto the box
// [0, W] x [0, H] so that the page shows what an orientation-aware viewer
// shows.  W, H are w, h for orientations 1 to 4 and h, w for 5 to 8:
//   1 as stored            2 mirrored left-right   3 turned 180 degrees
//   4 mirrored top-bottom  5 transposed (stored top-left stays top-left)
//   6 turned 90 degrees clockwise   7 transverse (stored top-left ends
//   bottom-right)                   8 turned 90 degrees counter-clockwise
// Any other value is drawn as 1.
void orientation_matrix(int orientation, double w, double h, double m[6]);

// True when the displayed box is the stored one turned a quarter, so that
// its width is the stored height (orientations 5 to 8).
inline bool orientation_swaps_axes(int orientation) { return orientation >= 5 && orientation <= 8; }

}  // namespace pagino

#endif
