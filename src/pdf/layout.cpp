// Page layout: the page's size and the pictures' places on it, in points.
#include "pdf/layout.h"

#include "pdf/paper.h"

#include <cstdio>
#include <utility>

namespace pagino {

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

// ---- Page layout settings -------------------------------------------------------

layout_settings layout_for_mode(std::int32_t mode) {
    layout_settings s;
    if (mode >= 1 && mode <= 3) {
        const paper_size p = legacy_paper(mode);
        s.paper_w = p.width;
        s.paper_h = p.height;
    }
    return s;
}

shown_size shown_size_of(std::int32_t width, std::int32_t height, double x_dpi, double y_dpi,
                         int orientation) {
    shown_size z{width * 72.0 / x_dpi, height * 72.0 / y_dpi};
    if (orientation_swaps_axes(orientation)) z = {z.h, z.w};
    return z;
}

namespace {

// The paper turned as the orientation asks; wide tells, for `auto`, which
// way the page's pictures want it (1 wide, -1 tall, 0 either).
void turn_paper(double *w, double *h, layout_orientation o, int wide) {
    bool turn = false;
    switch (o) {
    case layout_orientation::as_given: break;
    case layout_orientation::portrait: turn = *w > *h; break;
    case layout_orientation::landscape: turn = *h > *w; break;
    case layout_orientation::automatic: turn = (wide > 0 && *h > *w) || (wide < 0 && *w > *h); break;
    }
    if (turn) std::swap(*w, *h);
}

struct cell_grid {
    double cw, ch;  // one cell
};

cell_grid cells_of(const layout_settings &s, double page_w, double page_h) {
    const double *m = s.margin;
    return {(page_w - m[3] - m[1] - s.gap * (s.columns - 1)) / s.columns,
            (page_h - m[0] - m[2] - s.gap * (s.rows - 1)) / s.rows};
}

void scale_for(layout_fit fit, double cw, double ch, shown_size p, double *sx, double *sy) {
    const double rw = cw / p.w, rh = ch / p.h;
    const double into = rh < rw ? rh : rw, cover = rh < rw ? rw : rh;
    double k = 1.0;
    switch (fit) {
    case layout_fit::into: k = into; break;
    case layout_fit::shrink: k = into < 1.0 ? into : 1.0; break;
    case layout_fit::enlarge: k = into > 1.0 ? into : 1.0; break;
    case layout_fit::fill: k = cover; break;
    case layout_fit::none: k = 1.0; break;
    case layout_fit::exact:
        *sx = rw;
        *sy = rh;
        return;
    }
    *sx = *sy = k;
}

// Where the free space of a cell goes: the share left of (and below) the
// picture, as CSS object-position's percentages.
void align_shares(layout_align a, double *fx, double *fy) {
    *fx = 0.5;
    *fy = 0.5;
    switch (a) {
    case layout_align::center: break;
    case layout_align::top: *fy = 1; break;
    case layout_align::bottom: *fy = 0; break;
    case layout_align::left: *fx = 0; break;
    case layout_align::right: *fx = 1; break;
    case layout_align::top_left: *fx = 0, *fy = 1; break;
    case layout_align::top_right: *fx = 1, *fy = 1; break;
    case layout_align::bottom_left: *fx = 0, *fy = 0; break;
    case layout_align::bottom_right: *fx = 1, *fy = 0; break;
    }
}

// The area the pictures of a page cover when fitted into the cells of a
// page_w x page_h paper.
double covered(const layout_settings &s, double page_w, double page_h, const shown_size *p,
               std::int32_t n) {
    const cell_grid c = cells_of(s, page_w, page_h);
    double sum = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        double sx, sy;
        scale_for(layout_fit::into, c.cw, c.ch, p[i], &sx, &sy);
        sum += p[i].w * sx * p[i].h * sy;
    }
    return sum;
}

}  // namespace

page_plan layout_page(const layout_settings &s, const shown_size *p, std::int32_t n,
                      picture_place *place) {
    const double *m = s.margin;
    double page_w, page_h;
    cell_grid c;
    if (s.image_paper()) {
        c = {0, 0};
        for (std::int32_t i = 0; i < n; ++i) {
            if (p[i].w > c.cw) c.cw = p[i].w;
            if (p[i].h > c.ch) c.ch = p[i].h;
        }
        page_w = m[3] + (c.cw * s.columns + s.gap * (s.columns - 1)) + m[1];
        page_h = m[0] + (c.ch * s.rows + s.gap * (s.rows - 1)) + m[2];
    } else {
        page_w = s.paper_w;
        page_h = s.paper_h;
        int wide = 0;
        if (s.orientation == layout_orientation::automatic) {
            if (n == 1) {
                // The page's long side along the picture's.
                wide = p[0].w > p[0].h ? 1 : p[0].h > p[0].w ? -1 : 0;
            } else {
                // Several pictures: the way that shows them largest.
                double lw = page_w > page_h ? page_w : page_h, lh = page_w > page_h ? page_h : page_w;
                const double a_wide = covered(s, lw, lh, p, n), a_tall = covered(s, lh, lw, p, n);
                wide = a_wide > a_tall ? 1 : a_tall > a_wide ? -1 : 0;
            }
        }
        turn_paper(&page_w, &page_h, s.orientation, wide);
        c = cells_of(s, page_w, page_h);
    }
    double fx, fy;
    align_shares(s.align, &fx, &fy);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t col = i % s.columns, row = i / s.columns;
        const double cx = m[3] + col * (c.cw + s.gap);
        const double cy = page_h - m[0] - row * (c.ch + s.gap) - c.ch;
        double sx, sy;
        scale_for(s.fit, c.cw, c.ch, p[i], &sx, &sy);
        picture_place &q = place[i];
        q.w = p[i].w * sx;
        q.h = sy * p[i].h;
        q.x = cx + (c.cw - q.w) * fx;
        q.y = cy + (c.ch - q.h) * fy;
        // Rounding must not clip a picture that fits.
        constexpr double kSlack = 1e-9;
        q.clip = q.w > c.cw * (1 + kSlack) || q.h > c.ch * (1 + kSlack);
        q.clip_x = cx;
        q.clip_y = cy;
        q.clip_w = c.cw;
        q.clip_h = c.ch;
    }
    return {page_w, page_h};
}

bool layout_check(const layout_settings &s, char *why, std::size_t cap) {
    const double *m = s.margin;
    if (s.columns < 1 || s.rows < 1 || s.columns > kGridMax || s.rows > kGridMax) {
        std::snprintf(why, cap, "grid: %dx%d is not 1 to %d columns and rows", s.columns, s.rows,
                      kGridMax);
        return false;
    }
    if (s.image_paper()) return true;
    double w = s.paper_w, h = s.paper_h;
    // Every orientation the settings may give a page.
    const bool both = s.orientation == layout_orientation::automatic;
    for (int k = 0; k < (both ? 2 : 1); ++k) {
        double pw = w, ph = h;
        turn_paper(&pw, &ph, both ? layout_orientation::portrait : s.orientation, 0);
        if (k == 1) std::swap(pw, ph);
        const char *turned = pw > ph ? "landscape " : pw < ph ? "portrait " : "";
        const double lr = m[1] + m[3], tb = m[0] + m[2];
        if (lr >= pw || tb >= ph) {
            std::snprintf(why, cap,
                          "margin: %g:%g:%g:%g pt (top:right:bottom:left) leave no room on the "
                          "%s%gx%g pt page",
                          m[0], m[1], m[2], m[3], turned, pw, ph);
            return false;
        }
        const cell_grid c = cells_of(s, pw, ph);
        if (!(c.cw > 0) || !(c.ch > 0)) {
            std::snprintf(why, cap,
                          "gap: %g pt between %dx%d cells leaves no room inside the margins of the "
                          "%s%gx%g pt page",
                          s.gap, s.columns, s.rows, turned, pw, ph);
            return false;
        }
    }
    return true;
}

}  // namespace pagino
