// Page layout: the page's size and the image's place on it, in points.
#include "pdf/layout.h"

namespace {

struct page_size {
    double width, height;
};
constexpr page_size kPageSizes[4] = {
    {0, 0}, {595.28, 841.89}, {612.0, 792.0}, {841.89, 1190.55}};

}  // namespace

page_geometry page_layout(std::int32_t width, std::int32_t height, std::int32_t mode,
                          double x_dpi, double y_dpi, int orientation) {
    page_geometry g;
    g.image_w = width * 72.0 / x_dpi;
    g.image_h = height * 72.0 / y_dpi;
    if (orientation_swaps_axes(orientation)) {
        double w = g.image_w;
        g.image_w = g.image_h;
        g.image_h = w;
    }
    if (mode == 0) {
        g.page_w = g.image_w;
        g.page_h = g.image_h;
        g.scale = 1.0;
        g.x = g.y = 0.0;
    } else {
        g.page_w = kPageSizes[mode].width;
        g.page_h = kPageSizes[mode].height;
        double rw = g.page_w / g.image_w;
        double rh = g.page_h / g.image_h;
        g.scale = rh < rw ? rh : rw;
        g.x = (g.page_w - g.image_w * g.scale) * 0.5;
        g.y = (g.page_h - g.scale * g.image_h) * 0.5;
    }
    return g;
}

void orientation_matrix(int orientation, double w, double h, double m[6]) {
    // Each row is where the stored picture's axes go, in the displayed box
    // of width W and height H: the unit square's x axis (along stored row
    // 0, left to right) becomes (a, b), its y axis (stored bottom row up to
    // row 0) becomes (c, d), and its corner (0, 0) - the stored bottom-left
    // pixel - lands at (e, f).  Entries are multiples of W and H:
    // {aW, bH, cW, dH, eW, fH}.
    static constexpr signed char kAxes[9][6] = {
        {1, 0, 0, 1, 0, 0},    // not a value: as stored
        {1, 0, 0, 1, 0, 0},    // 1 stored top-left shown top-left
        {-1, 0, 0, 1, 1, 0},   // 2 ... top-right
        {-1, 0, 0, -1, 1, 1},  // 3 ... bottom-right
        {1, 0, 0, -1, 0, 1},   // 4 ... bottom-left
        {0, -1, -1, 0, 1, 1},  // 5 ... top-left, stored top-right shown bottom-left
        {0, -1, 1, 0, 0, 1},   // 6 ... top-right, stored top-right shown bottom-right
        {0, 1, 1, 0, 0, 0},    // 7 ... bottom-right, stored top-right shown top-right
        {0, 1, -1, 0, 1, 0},   // 8 ... bottom-left, stored top-right shown top-left
    };
    int o = orientation >= 1 && orientation <= 8 ? orientation : 0;
    double bw = orientation_swaps_axes(o) ? h : w;  // displayed width W
    double bh = orientation_swaps_axes(o) ? w : h;  // displayed height H
    const signed char *k = kAxes[o];
    m[0] = k[0] * bw;
    m[1] = k[1] * bh;
    m[2] = k[2] * bw;
    m[3] = k[3] * bh;
    m[4] = k[4] * bw;
    m[5] = k[5] * bh;
}
