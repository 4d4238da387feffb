// Page geometry as a pure function of the settings and the pictures' shown
// sizes, checked against numbers worked out by hand; the one parser of
// paper names, lengths, margins and grids; the settings by text and by
// typed calls, and the check every conversion makes before reading input.
#include "front/front.h"
#include "front/parse.h"
#include "pagino.h"
#include "pdf/layout.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

// There are 72 points and 25.4 mm to the inch, so 210 mm is about 595.2756 pt. The named A4 is
// expected as 595.28 instead, and at a tolerance of 1e-9 the two are different widths.
constexpr double kPtPerMm = 72.0 / 25.4;

// x and y are the lower left corner in points, with y growing upwards: a 50 pt high picture
// aligned to the top of a 300 pt page has y 250. clip is set when the picture is expected to run
// over its cell.
struct want_place {
    double x, y, w, h;
    bool clip;
};

// One row describes one page. places holds one entry for each picture, in the same order, and all
// sizes are in points.
struct geometry_case {
    const char *what;
    layout_settings s;
    std::vector<shown_size> pictures;
    double page_w, page_h;
    std::vector<want_place> places;
};

// Leaves the other settings at their defaults. This and the helpers below take the settings by
// value and return the changed copy, so calls can be nested inside one table row.
layout_settings paper(double w, double h) {
    layout_settings s;
    s.paper_w = w;
    s.paper_h = h;
    return s;
}

// Sets the alignment on every call, so leaving out the last argument puts it back to center even
// if the settings passed in had another one.
layout_settings with(layout_settings s, layout_fit f, layout_align a = layout_align::center) {
    s.fit = f;
    s.align = a;
    return s;
}

layout_settings turned(layout_settings s, layout_orientation o) {
    s.orientation = o;
    return s;
}

// The order is top, right, bottom, left. With 10, 20, 30, 40 around a 100x50 picture the page is
// 40 + 100 + 20 = 160 wide and 10 + 50 + 30 = 90 high, and the picture starts at the left and
// bottom margins, (40, 30).
layout_settings margins(layout_settings s, double t, double r, double b, double l) {
    s.margin[0] = t, s.margin[1] = r, s.margin[2] = b, s.margin[3] = l;
    return s;
}

// Columns come before rows, as in the CxR text form. The gap lies between cells only, not around
// the outside of the grid.
layout_settings grid(layout_settings s, int c, int r, double gap) {
    s.columns = c, s.rows = r, s.gap = gap;
    return s;
}

using F = layout_fit;
using A = layout_align;
using O = layout_orientation;

// For a 100x50 picture on 400x300 the two ratios are 4 and 6. Into takes the smaller, giving
// 400x200 with y = (300 - 200) / 2 = 50. Fill takes the larger, giving 600x300 with x = (400 -
// 600) / 2 = -100, and so it needs the clip.
const std::vector<geometry_case> &geometry_cases() {
    // Grid cells fill from the top left, row by row. On 410x310 with a gap of 10 a 2x2 cell is
    // 200x150, so the first row sits at y 160, and a 400x150 picture there shrinks to 200x75 at y
    // 160 + 37.5 = 197.5. On image paper a cell takes the largest width and the largest height
    // separately: 100x50 and 60x80 give 100x80 cells and a page of 5 + 100 + 10 + 100 + 5 = 220 by
    // 90.
    static const std::vector<geometry_case> cases = {
        {"image paper", layout_settings{}, {{100, 50}}, 100, 50, {{0, 0, 100, 50, false}}},
        {"image paper, margins make a border",
         margins(layout_settings{}, 10, 20, 30, 40), {{100, 50}}, 160, 90,
         {{40, 30, 100, 50, false}}},
        {"into, smaller picture", paper(400, 300), {{100, 50}}, 400, 300, {{0, 50, 400, 200, false}}},
        {"into, larger picture", paper(400, 300), {{800, 1200}}, 400, 300,
         {{100, 0, 200, 300, false}}},
        {"shrink, smaller picture", with(paper(400, 300), F::shrink), {{100, 50}}, 400, 300,
         {{150, 125, 100, 50, false}}},
        {"shrink, larger picture", with(paper(400, 300), F::shrink), {{800, 100}}, 400, 300,
         {{0, 125, 400, 50, false}}},
        {"enlarge, smaller picture", with(paper(400, 300), F::enlarge), {{100, 50}}, 400, 300,
         {{0, 50, 400, 200, false}}},
        {"enlarge, larger picture", with(paper(400, 300), F::enlarge), {{800, 100}}, 400, 300,
         {{-200, 100, 800, 100, true}}},
        {"fill, smaller picture", with(paper(400, 300), F::fill), {{100, 50}}, 400, 300,
         {{-100, 0, 600, 300, true}}},
        {"fill, larger picture", with(paper(400, 300), F::fill), {{1600, 600}}, 400, 300,
         {{-200, 0, 800, 300, true}}},
        {"exact", with(paper(400, 300), F::exact), {{100, 50}}, 400, 300, {{0, 0, 400, 300, false}}},
        {"exact, larger", with(paper(400, 300), F::exact), {{1000, 1000}}, 400, 300,
         {{0, 0, 400, 300, false}}},
        {"none, smaller", with(paper(400, 300), F::none), {{100, 50}}, 400, 300,
         {{150, 125, 100, 50, false}}},
        {"none, larger", with(paper(400, 300), F::none), {{500, 100}}, 400, 300,
         {{-50, 100, 500, 100, true}}},
        // Alignment, with room to spare and with a picture larger than its area.
        {"top-left", with(paper(400, 300), F::none, A::top_left), {{100, 50}}, 400, 300,
         {{0, 250, 100, 50, false}}},
        {"top-right", with(paper(400, 300), F::none, A::top_right), {{100, 50}}, 400, 300,
         {{300, 250, 100, 50, false}}},
        {"bottom-left", with(paper(400, 300), F::none, A::bottom_left), {{100, 50}}, 400, 300,
         {{0, 0, 100, 50, false}}},
        {"bottom-right", with(paper(400, 300), F::none, A::bottom_right), {{100, 50}}, 400, 300,
         {{300, 0, 100, 50, false}}},
        {"top", with(paper(400, 300), F::none, A::top), {{100, 50}}, 400, 300,
         {{150, 250, 100, 50, false}}},
        {"bottom", with(paper(400, 300), F::none, A::bottom), {{100, 50}}, 400, 300,
         {{150, 0, 100, 50, false}}},
        {"left", with(paper(400, 300), F::none, A::left), {{100, 50}}, 400, 300,
         {{0, 125, 100, 50, false}}},
        {"right", with(paper(400, 300), F::none, A::right), {{100, 50}}, 400, 300,
         {{300, 125, 100, 50, false}}},
        {"fill, top keeps the top in view", with(paper(400, 300), F::fill, A::top), {{50, 100}},
         400, 300, {{0, -500, 400, 800, true}}},
        {"fill, bottom keeps the bottom", with(paper(400, 300), F::fill, A::bottom), {{50, 100}},
         400, 300, {{0, 0, 400, 800, true}}},
        {"fill, center", with(paper(400, 300), F::fill), {{50, 100}}, 400, 300,
         {{0, -250, 400, 800, true}}},
        {"fill, right keeps the right", with(paper(400, 300), F::fill, A::right), {{100, 50}}, 400,
         300, {{-200, 0, 600, 300, true}}},
        // Orientation.
        {"landscape turns a tall paper", turned(paper(300, 400), O::landscape), {{100, 100}}, 400,
         300, {{50, 0, 300, 300, false}}},
        {"landscape keeps a wide paper", turned(paper(400, 300), O::landscape), {{100, 100}}, 400,
         300, {{50, 0, 300, 300, false}}},
        {"portrait turns a wide paper", turned(paper(400, 300), O::portrait), {{100, 100}}, 300,
         400, {{0, 50, 300, 300, false}}},
        {"landscape keeps a square paper", turned(paper(300, 300), O::landscape), {{100, 50}}, 300,
         300, {{0, 75, 300, 150, false}}},
        {"auto, wide picture on tall paper", turned(paper(300, 400), O::automatic), {{100, 50}},
         400, 300, {{0, 50, 400, 200, false}}},
        {"auto, tall picture on wide paper", turned(paper(400, 300), O::automatic), {{50, 100}},
         300, 400, {{50, 0, 200, 400, false}}},
        {"auto, square picture keeps the paper", turned(paper(400, 300), O::automatic), {{50, 50}},
         400, 300, {{50, 0, 300, 300, false}}},
        {"auto, a grid of two squares goes wide", turned(grid(paper(300, 400), 2, 1, 0), O::automatic),
         {{100, 100}, {100, 100}}, 400, 300,
         {{0, 50, 200, 200, false}, {200, 50, 200, 200, false}}},
        // Margins leave the area inside them.
        {"margins V:H", margins(paper(400, 300), 10, 20, 10, 20), {{100, 50}}, 400, 300,
         {{20, 60, 360, 180, false}}},
        {"margins T:R:B:L", margins(paper(400, 300), 0, 0, 100, 200), {{100, 100}}, 400, 300,
         {{200, 100, 200, 200, false}}},
        // Grids.
        {"2x2 grid with a gap", grid(paper(410, 310), 2, 2, 10),
         {{200, 150}, {200, 150}, {200, 150}, {200, 150}}, 410, 310,
         {{0, 160, 200, 150, false}, {210, 160, 200, 150, false}, {0, 0, 200, 150, false},
          {210, 0, 200, 150, false}}},
        {"2x2 grid, partly empty last page", grid(paper(410, 310), 2, 2, 10),
         {{100, 150}, {400, 150}, {200, 300}}, 410, 310,
         {{50, 160, 100, 150, false}, {210, 197.5, 200, 75, false}, {50, 0, 100, 150, false}}},
        {"grid on image paper: cells of the largest picture",
         margins(grid(layout_settings{}, 2, 1, 10), 5, 5, 5, 5), {{100, 50}, {60, 80}}, 220, 90,
         {{5, 20, 100, 50, false}, {135, 5, 60, 80, false}}},
        {"grid cells with margins and fill", margins(grid(with(paper(420, 320), F::fill), 2, 1, 20), 10, 10, 10, 10),
         {{100, 100}, {300, 100}}, 420, 320,
         {{10 + (190 - 300) / 2.0, 10, 300, 300, true}, {10 + 190 + 20 - 355, 10, 900, 300, true}}},
    };
    return cases;
}

}  // namespace

TEST(Layout, GeometryTable) {
    for (const geometry_case &c : geometry_cases()) {
        SCOPED_TRACE(c.what);
        // Must be an assertion that stops the test, because the loop below indexes places by the
        // number of pictures.
        ASSERT_EQ(c.pictures.size(), c.places.size());
        // layout_page writes its places into this caller-owned array, so it needs room for one
        // entry per picture before the call.
        std::vector<picture_place> got(c.pictures.size());
        const page_plan p =
            layout_page(c.s, c.pictures.data(), static_cast<std::int32_t>(c.pictures.size()), got.data());
        EXPECT_NEAR(p.page_w, c.page_w, 1e-9);
        EXPECT_NEAR(p.page_h, c.page_h, 1e-9);
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(got[i].x, c.places[i].x, 1e-9);
            EXPECT_NEAR(got[i].y, c.places[i].y, 1e-9);
            EXPECT_NEAR(got[i].w, c.places[i].w, 1e-9);
            EXPECT_NEAR(got[i].h, c.places[i].h, 1e-9);
            EXPECT_EQ(got[i].clip, c.places[i].clip);
            // The clip is the picture's cell: inside the page and the margins.
            EXPECT_GE(got[i].clip_x, c.s.margin[3] - 1e-9);
            // Since y grows upwards, the lower edge is held against the bottom margin, margin[2],
            // and the upper edge further down against the top margin, margin[0].
            EXPECT_GE(got[i].clip_y, c.s.margin[2] - 1e-9);
            EXPECT_LE(got[i].clip_x + got[i].clip_w, p.page_w - c.s.margin[1] + 1e-9);
            EXPECT_LE(got[i].clip_y + got[i].clip_h, p.page_h - c.s.margin[0] + 1e-9);
            // A place without the clip flag must stay within its cell from left to right. With the
            // flag it may run over, as the 600 pt wide fill picture does on a 400 pt page.
            if (!got[i].clip) {
                EXPECT_GE(got[i].x, got[i].clip_x - 1e-9);
                EXPECT_LE(got[i].x + got[i].w, got[i].clip_x + got[i].clip_w + 1e-9);
            }
        }
    }
}

// The one-picture layout of the old page-size modes, as the library
// computed it before there were layout settings.
struct old_geometry {
    // image_w and image_h are the picture's size in points after any quarter turn but before
    // scaling. The drawn size is that times scale.
    double image_w, image_h, page_w, page_h, x, y, scale;
};
// Mode 0 makes the page as large as the picture. Modes 1 to 3 fit the whole picture on a fixed
// page and center it. Resolution is applied to each axis by itself: 640x480 pixels at 72 by 108
// dpi become 640x320 pt.
old_geometry old_layout(int width, int height, int mode, double x_dpi, double y_dpi, int orientation) {
    // Indexed by mode. The first entry only keeps the places in step, since mode 0 takes the
    // branch that does not read the table.
    static constexpr double kSizes[4][2] = {{0, 0}, {595.28, 841.89}, {612.0, 792.0}, {841.89, 1190.55}};
    old_geometry g;
    // The results are compared for exact equality, so the order of operations matters: multiplying
    // by 72 / x_dpi worked out first could round differently and fail the comparison.
    g.image_w = width * 72.0 / x_dpi;
    g.image_h = height * 72.0 / y_dpi;
    // Orientations 5 to 8 turn the picture by a quarter. The swap comes after the conversion to
    // points so that each resolution stays with the axis it belongs to: 640x320 pt turns into
    // 320x640 pt.
    if (orientation >= 5 && orientation <= 8) std::swap(g.image_w, g.image_h);
    if (mode == 0) {
        g.page_w = g.image_w;
        g.page_h = g.image_h;
        g.scale = 1.0;
        g.x = g.y = 0.0;
    } else {
        g.page_w = kSizes[mode][0];
        g.page_h = kSizes[mode][1];
        double rw = g.page_w / g.image_w;
        double rh = g.page_h / g.image_h;
        // The smaller ratio keeps both sides on the page. For 640x320 pt on 595.28x841.89 the
        // ratios are about 0.93 and 2.63, so the width decides and the height has room left over.
        g.scale = rh < rw ? rh : rw;
        g.x = (g.page_w - g.image_w * g.scale) * 0.5;
        g.y = (g.page_h - g.scale * g.image_h) * 0.5;
    }
    return g;
}

// The old modes' settings give exactly the numbers of the old layout, so
// the old documents keep their bytes.
TEST(Layout, OldModesGiveTheOldNumbers) {
    const double dpis[] = {72, 150, 300, 96.5};
    // The sizes include a single pixel, a pair that differs only by a turn, and very wide and very
    // tall strips, so that each page side gets its turn at limiting the scale.
    const int sizes[][2] = {{1, 1}, {640, 480}, {480, 640}, {1234, 77}, {3, 5000}};
    for (int mode = 0; mode <= 3; ++mode)
        for (double dpi : dpis)
            for (const auto &sz : sizes)
                for (int o = 1; o <= 8; ++o) {
                    // The vertical resolution is 1.5 times the horizontal one so that mixing up
                    // the axes changes the numbers, which equal resolutions would hide.
                    const old_geometry g = old_layout(sz[0], sz[1], mode, dpi, dpi * 1.5, o);
                    const shown_size z = shown_size_of(sz[0], sz[1], dpi, dpi * 1.5, o);
                    picture_place q;
                    const page_plan p = layout_page(layout_for_mode(mode), &z, 1, &q);
                    // Exact comparison on purpose, unlike the 1e-9 used in the geometry table: a
                    // difference in the last bit of a number counts as a failure here.
                    EXPECT_EQ(p.page_w, g.page_w);
                    EXPECT_EQ(p.page_h, g.page_h);
                    EXPECT_EQ(q.x, g.x);
                    EXPECT_EQ(q.y, g.y);
                    EXPECT_EQ(q.w, g.image_w * g.scale);
                    EXPECT_EQ(q.h, g.scale * g.image_h);
                    // These modes either match the page to the picture or fit the picture inside
                    // it, so nothing can overhang and no clip may be asked for.
                    EXPECT_FALSE(q.clip);
                }
}

// A bare number is in points, and units are read in either case. Digits may be missing on one side
// of the decimal point, as in ".5" and "3.", but not on both.
TEST(Paper, Lengths) {
    struct {
        const char *text;
        double pt;
    } good[] = {{"12", 12},       {"12pt", 12},    {"1in", 72},     {"25.4mm", 72},
                {"2.54cm", 72},   {".5", 0.5},     {"0", 0},        {"10PT", 10},
                {"0.25in", 18},   {"3.", 3},       {"297mm", 297 * kPtPerMm}};
    for (const auto &g : good) {
        double v = -1;
        EXPECT_TRUE(parse_length(g.text, &v)) << g.text;
        EXPECT_NEAR(v, g.pt, 1e-9) << g.text;
    }
    // Signs, exponents, "nan" and "inf" are forms strtod would take, so a parser that merely
    // handed the text over would wrongly accept them. The others hold a space, an unknown unit, a
    // second point, a comma or no digits.
    const char *bad[] = {"", "-1", "+1", "1e3", "1 mm", "mm", "1.2.3", "1km", "1inch", ".", "1,5", "nan", "inf"};
    for (const char *b : bad) {
        double v = -1;
        EXPECT_FALSE(parse_length(b, &v)) << b;
        EXPECT_EQ(v, -1) << b;
    }
}

// A unit given only on the second side applies to both, so "210x297mm" equals "210mmx297mm", while
// "200inx1pt" uses a unit for each side. "image" gives 0 by 0, the value that stands for paper
// sized by the picture.
TEST(Paper, NamesAndSizes) {
    struct {
        const char *text;
        double w, h;
    } good[] = {
        {"A4", 595.28, 841.89}, {"a3", 841.89, 1190.55}, {"A0", 841 * kPtPerMm, 1189 * kPtPerMm},
        {"a5", 148 * kPtPerMm, 210 * kPtPerMm}, {"A10", 26 * kPtPerMm, 37 * kPtPerMm}, {"B0", 1000 * kPtPerMm, 1414 * kPtPerMm},
        {"b5", 176 * kPtPerMm, 250 * kPtPerMm}, {"B10", 31 * kPtPerMm, 44 * kPtPerMm}, {"C0", 917 * kPtPerMm, 1297 * kPtPerMm},
        {"c4", 229 * kPtPerMm, 324 * kPtPerMm}, {"C10", 28 * kPtPerMm, 40 * kPtPerMm}, {"Letter", 612, 792},
        {"LEGAL", 612, 1008}, {"tabloid", 792, 1224}, {"Ledger", 1224, 792},
        {"executive", 522, 756}, {"Half-Letter", 396, 612}, {"halfletter", 396, 612},
        {"210mmx297mm", 210 * kPtPerMm, 297 * kPtPerMm}, {"8.5inx11in", 612, 792}, {"400x300", 400, 300},
        {"210x297mm", 210 * kPtPerMm, 297 * kPtPerMm}, {"21cmX29.7cm", 210 * kPtPerMm, 297 * kPtPerMm},
        {"3x3", 3, 3}, {"14400x14400", 14400, 14400}, {"200inx1pt", 14400, 1},
        {"image", 0, 0}, {"IMAGE", 0, 0},
    };
    for (const auto &g : good) {
        paper_size p{-1, -1};
        // Starts as the opposite of the expected answer, so the check below also proves that
        // parse_paper sets the flag on success.
        bool range = true;
        const bool ok = parse_paper(g.text, &p, &range);
        // 200in x 1pt is beyond the limits: the one sized case refused.
        if (g.h == 1) {
            EXPECT_FALSE(ok);
            // 200 inches is exactly 14400 pt, which is still allowed. It is the 1 pt side, under
            // the minimum of 3, that puts this size out of range.
            EXPECT_TRUE(range);
            continue;
        }
        EXPECT_TRUE(ok) << g.text;
        EXPECT_FALSE(range) << g.text;
        EXPECT_NEAR(p.width, g.w, 1e-9) << g.text;
        EXPECT_NEAR(p.height, g.h, 1e-9) << g.text;
    }
    // Two kinds of refusal are kept apart: text that is no size at all, and a readable size with a
    // side outside 3 to 14400 pt. The error messages for page-size depend on this difference.
    struct {
        const char *text;
        bool out_of_range;
    } bad[] = {{"A11", false}, {"a", false},      {"D4", false},      {"10xx", false},
               {"x10", false}, {"10x", false},    {"", false},        {"10", false},
               {"-10x10", false}, {"10x10km", false}, {"0x100", true}, {"2.9x100", true},
               {"14400.01x10", true}, {"14401x10", true}, {"letterx", false}};
    for (const auto &b : bad) {
        paper_size p{-1, -1};
        // Again the opposite of what is expected, so a flag the parser never wrote cannot pass.
        bool range = !b.out_of_range;
        EXPECT_FALSE(parse_paper(b.text, &p, &range)) << b.text;
        EXPECT_EQ(range, b.out_of_range) << b.text;
        EXPECT_EQ(p.width, -1) << b.text;
    }
}

// One value sets all four sides, two are vertical then horizontal, and four are top, right,
// bottom, left. So "1in:2in" gives 72, 144, 72, 144. Each value carries its own unit, as
// "1cm:0:5mm:2pt" shows.
TEST(Paper, MarginsAndGrids) {
    struct {
        const char *text;
        double m[4];
    } good[] = {{"10", {10, 10, 10, 10}},
                {"0", {0, 0, 0, 0}},
                {"1in:2in", {72, 144, 72, 144}},
                {"1:2:3:4", {1, 2, 3, 4}},
                {"1cm:0:5mm:2pt", {10 * kPtPerMm, 0, 5 * kPtPerMm, 2}}};
    for (const auto &g : good) {
        double m[4] = {-1, -1, -1, -1};
        EXPECT_TRUE(parse_margins(g.text, m)) << g.text;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(m[i], g.m[i], 1e-9) << g.text;
    }
    // Three values are refused because only one, two or four have a meaning. Empty parts are
    // refused wherever they stand, and 20000 is a proper number that is simply too large.
    const char *bad[] = {"", "-1", "1:2:3", "1:2:3:4:5", "1::2", ":1", "1:", "1:-2", "20000", "1x"};
    for (const char *b : bad) {
        double m[4] = {-1, -1, -1, -1};
        EXPECT_FALSE(parse_margins(b, m)) << b;
        // A later part may be the bad one, as in "1:-2", and still the first margin must not have
        // been stored.
        EXPECT_EQ(m[0], -1) << b;
    }
    std::int32_t c = -1, r = -1;
    EXPECT_TRUE(parse_grid("2x2", &c, &r));
    EXPECT_EQ(c, 2);
    EXPECT_EQ(r, 2);
    EXPECT_TRUE(parse_grid("1X100", &c, &r));
    EXPECT_EQ(c, 1);
    EXPECT_EQ(r, 100);
    // Both counts must be 1 to 100 with nothing before, between or after them. A leading zero, as
    // in "02x3", is refused too.
    for (const char *b : {"0x3", "3x0", "101x1", "02x3", "2x", "x2", "2x3x", "2", "", "-1x2", "2 x 3"}) {
        c = r = -1;
        EXPECT_FALSE(parse_grid(b, &c, &r)) << b;
        EXPECT_EQ(c, -1) << b;
    }
}

TEST(Layout, ChecksRoomInEveryAllowedOrientation) {
    char why[256];
    // Margins of 140 on each side leave 120 by 20 pt on 400x300, which is little but enough. The
    // next case takes 150 + 150 = 300 from the height and leaves nothing.
    layout_settings s = margins(paper(400, 300), 140, 140, 140, 140);
    EXPECT_TRUE(layout_check(s, why, sizeof why));
    s = margins(paper(400, 300), 150, 10, 150, 10);
    EXPECT_FALSE(layout_check(s, why, sizeof why));
    // The message names the setting to blame first, then gives the four values as
    // top:right:bottom:left in points.
    EXPECT_EQ(std::strncmp(why, "margin: 150:10:150:10 pt", 24), 0) << why;
    // Left and right margins of 320 fit across 400 but not across 300.
    s = margins(paper(400, 300), 0, 160, 0, 160);
    EXPECT_TRUE(layout_check(s, why, sizeof why));
    EXPECT_TRUE(layout_check(turned(s, O::landscape), why, sizeof why));
    EXPECT_FALSE(layout_check(turned(s, O::portrait), why, sizeof why));
    EXPECT_NE(std::strstr(why, "portrait 300x400 pt"), nullptr) << why;
    // With automatic orientation the pictures decide which way the paper turns, and they are not
    // known yet. The check therefore asks for room both ways, and the portrait way fails.
    EXPECT_FALSE(layout_check(turned(s, O::automatic), why, sizeof why));
    // A gap that leaves cells of no width.
    s = grid(paper(400, 300), 2, 1, 400);
    EXPECT_FALSE(layout_check(s, why, sizeof why));
    EXPECT_EQ(std::strncmp(why, "gap: 400 pt", 11), 0) << why;
    EXPECT_TRUE(layout_check(grid(paper(400, 300), 2, 1, 399), why, sizeof why));
    // Image paper has room whatever the margins.
    EXPECT_TRUE(layout_check(margins(layout_settings{}, 9000, 9000, 9000, 9000), why, sizeof why));
    // A grid of no columns can be built in code although the text parser refuses it, so
    // layout_check has to catch it as well.
    s = grid(paper(400, 300), 0, 1, 0);
    EXPECT_FALSE(layout_check(s, why, sizeof why));
    EXPECT_EQ(std::strncmp(why, "grid:", 5), 0) << why;
}

// ---- Settings by text and typed calls -------------------------------------

namespace {

// Owns a context for the length of one test or one loop pass. layout() reads the stored settings
// directly, so the tests see what a call really changed and not only what it returned.
struct context {
    pagino_context *ctx = pagino_context_new();
    ~context() { pagino_context_free(ctx); }
    const layout_settings &layout() const { return ctx->state.layout; }
};

// Compares every setting field by field, with exact values. A setting added to layout_settings has
// to be added here too, or a refused call that changes it would go unnoticed.
bool same(const layout_settings &a, const layout_settings &b) {
    return a.paper_w == b.paper_w && a.paper_h == b.paper_h && a.orientation == b.orientation &&
           std::memcmp(a.margin, b.margin, sizeof a.margin) == 0 && a.fit == b.fit &&
           a.align == b.align && a.columns == b.columns && a.rows == b.rows && a.gap == b.gap;
}

}  // namespace

TEST(LayoutSettings, TextsSetEverySetting) {
    context c;
    ASSERT_TRUE(c.ctx);
    EXPECT_EQ(pagino_context_set_text(c.ctx, "page-size", "b5"), 1);
    EXPECT_NEAR(c.layout().paper_w, 176 * kPtPerMm, 1e-9);
    EXPECT_EQ(pagino_context_set_text(c.ctx, "page-size", "A4"), 1);
    // Exact, because a named A4 is stored as the listed numbers, whereas b5 above is worked out
    // from millimetres and needs a tolerance.
    EXPECT_EQ(c.layout().paper_h, 841.89);
    EXPECT_EQ(c.layout().paper_w, 595.28);
    EXPECT_EQ(pagino_context_set_text(c.ctx, "orientation", "Landscape"), 1);
    EXPECT_EQ(c.layout().orientation, O::landscape);
    EXPECT_EQ(pagino_context_set_text(c.ctx, "orientation", "as-given"), 1);
    EXPECT_EQ(c.layout().orientation, O::as_given);
    EXPECT_EQ(pagino_context_set_text(c.ctx, "margin", "1cm:2mm"), 1);
    EXPECT_NEAR(c.layout().margin[0], 10 * kPtPerMm, 1e-9);
    EXPECT_NEAR(c.layout().margin[1], 2 * kPtPerMm, 1e-9);
    EXPECT_EQ(pagino_context_set_text(c.ctx, "fit", "fill"), 1);
    EXPECT_EQ(c.layout().fit, F::fill);
    EXPECT_EQ(pagino_context_set_text(c.ctx, "align", "bottom-right"), 1);
    EXPECT_EQ(c.layout().align, A::bottom_right);
    EXPECT_EQ(pagino_context_set_text(c.ctx, "grid", "3x2"), 1);
    EXPECT_EQ(c.layout().columns, 3);
    EXPECT_EQ(c.layout().rows, 2);
    EXPECT_EQ(pagino_context_set_text(c.ctx, "gap", "0.5in"), 1);
    EXPECT_EQ(c.layout().gap, 36);
    // All the settings above are now in force together. Landscape A4 is 841.89 by 595.28 pt, and
    // the margins and gaps leave about 758 by 503 pt for the 3x2 cells, so there is room.
    EXPECT_EQ(pagino_context_check(c.ctx), 1);
}

// message_start needs to match only the beginning of the message. The page-size rows expect two
// different texts, one for a value that is no size and one for a size outside the limits.
TEST(LayoutSettings, BadTextsChangeNothingAndSayWhy) {
    struct {
        const char *name, *value, *message_start;
    } bad[] = {
        {"page-size", "a11", "page-size: \"a11\" is not image, a paper name"},
        {"page-size", "10xx", "page-size: \"10xx\" is not image"},
        {"page-size", "0x300", "page-size: \"0x300\" is not a size of 3 to 14400 pt a side"},
        {"page-size", "20000x300", "page-size: \"20000x300\" is not a size of 3 to 14400 pt"},
        {"page-size", "-5x300", "page-size: \"-5x300\" is not image"},
        {"orientation", "sideways", "orientation: \"sideways\" is not portrait, landscape, auto"},
        {"margin", "-1", "margin: \"-1\" is not L, V:H or T:R:B:L"},
        {"margin", "1:2:3", "margin: \"1:2:3\" is not"},
        {"fit", "stretch", "fit: \"stretch\" is not into, shrink"},
        {"align", "middle", "align: \"middle\" is not center"},
        {"grid", "0x3", "grid: \"0x3\" is not CxR of 1 to 100"},
        {"grid", "2x", "grid: \"2x\" is not"},
        {"gap", "-2", "gap: \"-2\" is not a length"},
        {"gap", "0x", "gap: \"0x\" is not"},
    };
    for (const auto &b : bad) {
        // A fresh context for each row, so that an error left by an earlier row cannot satisfy the
        // checks on the message and its kind.
        context c;
        // Paper and margins are moved away from their defaults first. Otherwise a refused call
        // that reset the settings would look the same as one that left them alone.
        ASSERT_EQ(pagino_context_set_text(c.ctx, "page-size", "letter"), 1);
        ASSERT_EQ(pagino_context_set_text(c.ctx, "margin", "5"), 1);
        const layout_settings before = c.layout();
        EXPECT_EQ(pagino_context_set_text(c.ctx, b.name, b.value), 0) << b.name << " " << b.value;
        EXPECT_TRUE(same(before, c.layout())) << b.name << " " << b.value;
        const std::string err = pagino_context_last_error(c.ctx);
        // Searching backwards from position 0 can only match at the very start, so this is a test
        // for a prefix.
        EXPECT_EQ(err.rfind(b.message_start, 0), 0u) << err;
        EXPECT_EQ(pagino_context_last_error_kind(c.ctx), PAGINO_ERROR_ARGUMENTS);
    }
}

TEST(LayoutSettings, TypedCallsAndOptions) {
    context c;
    EXPECT_EQ(pagino_context_set_paper(c.ctx, 300, 200), 1);
    EXPECT_EQ(c.layout().paper_w, 300);
    // Taken after the one good call. Every refused call that follows must leave the settings equal
    // to this copy.
    const layout_settings before = c.layout();
    EXPECT_EQ(pagino_context_set_paper(c.ctx, 2.99, 200), 0);
    EXPECT_EQ(pagino_context_set_paper(c.ctx, 300, 14400.5), 0);
    // Zero on one side only is refused. Zero on both sides, further down, is accepted and selects
    // image paper.
    EXPECT_EQ(pagino_context_set_paper(c.ctx, 0, 200), 0);
    // Comparisons with NaN are false, so a check written as "below the minimum or above the
    // maximum" would let it through. The margins are tried with one for the same reason.
    EXPECT_EQ(pagino_context_set_paper(c.ctx, NAN, 200), 0);
    EXPECT_EQ(pagino_context_set_margins(c.ctx, 1, 2, -3, 4), 0);
    EXPECT_EQ(pagino_context_set_margins(c.ctx, 1, 2, NAN, 4), 0);
    EXPECT_EQ(pagino_context_set_gap(c.ctx, -1), 0);
    // The numbers here are one past the last value of each choice. The calls further down take 3,
    // 5 and 8, the last valid ones, and show which settings they map to.
    EXPECT_EQ(pagino_context_set(c.ctx, PAGINO_ORIENTATION, 4), 0);
    EXPECT_EQ(pagino_context_set(c.ctx, PAGINO_FIT, 6), 0);
    EXPECT_EQ(pagino_context_set(c.ctx, PAGINO_ALIGN, 9), 0);
    EXPECT_EQ(pagino_context_set(c.ctx, PAGINO_GRID_COLUMNS, 0), 0);
    EXPECT_EQ(pagino_context_set(c.ctx, PAGINO_GRID_ROWS, 101), 0);
    EXPECT_EQ(pagino_context_set(c.ctx, static_cast<pagino_option>(7), 0), 0);
    EXPECT_TRUE(same(before, c.layout()));
    EXPECT_EQ(pagino_context_set_paper(c.ctx, 0, 0), 1);
    EXPECT_TRUE(c.layout().image_paper());
    EXPECT_EQ(pagino_context_set_margins(c.ctx, 1, 2, 3, 4), 1);
    EXPECT_EQ(c.layout().margin[2], 3);
    EXPECT_EQ(pagino_context_set_gap(c.ctx, 7), 1);
    EXPECT_EQ(pagino_context_set(c.ctx, PAGINO_ORIENTATION, 3), 1);
    EXPECT_EQ(pagino_context_set(c.ctx, PAGINO_FIT, 5), 1);
    EXPECT_EQ(pagino_context_set(c.ctx, PAGINO_ALIGN, 8), 1);
    EXPECT_EQ(pagino_context_set(c.ctx, PAGINO_GRID_COLUMNS, 100), 1);
    EXPECT_EQ(pagino_context_set(c.ctx, PAGINO_GRID_ROWS, 3), 1);
    EXPECT_EQ(c.layout().orientation, O::automatic);
    EXPECT_EQ(c.layout().fit, F::none);
    EXPECT_EQ(c.layout().align, A::bottom_right);
    EXPECT_EQ(c.layout().columns, 100);
    EXPECT_EQ(c.layout().rows, 3);
    // The old mode call sets the paper only.
    EXPECT_EQ(pagino_context_set(c.ctx, PAGINO_PAGE_SIZE, 2), 1);
    // Mode 2 is Letter, 612 pt wide. The bottom margin set earlier is still 3.
    EXPECT_EQ(c.layout().paper_w, 612);
    EXPECT_EQ(c.layout().margin[2], 3);
    // The default context through the global call.
    pagino_init();
    // Changes the default context, which outlives the test. The pagino_init calls on both sides
    // make sure it starts and ends with default settings, where the grid has one column.
    EXPECT_EQ(pagino_set_text("grid", "2x1"), 1);
    EXPECT_EQ(default_state().layout.columns, 2);
    pagino_init();
    EXPECT_EQ(default_state().layout.columns, 1);
}

// Settings that leave no room fail every conversion before it reads any
// input, and write nothing.
TEST(LayoutSettings, NoRoomFailsBeforeReading) {
    temp_dir tmp;
    context c;
    ASSERT_EQ(pagino_context_set_text(c.ctx, "page-size", "a6"), 1);
    ASSERT_EQ(pagino_context_set_text(c.ctx, "margin", "0:2in"), 1);  // 288 pt across A6's 298
    ASSERT_EQ(pagino_context_set_text(c.ctx, "orientation", "auto"), 1);
    EXPECT_EQ(pagino_context_check(c.ctx), 1);
    // Twice 2.1 in is 302.4 pt, more than the 297.6 pt width of an upright A6. The sheet turned
    // sideways would have room, but automatic orientation needs both ways to work.
    ASSERT_EQ(pagino_context_set_text(c.ctx, "margin", "0:2.1in"), 1);
    EXPECT_EQ(pagino_context_check(c.ctx), 0);
    // Kept as a copy, since the conversions below must fail with exactly this text.
    std::string err = pagino_context_last_error(c.ctx);
    EXPECT_EQ(err.rfind("margin: 0:151.2:0:151.2 pt (top:right:bottom:left) leave no room", 0), 0u) << err;
    // The input does not exist: the message is still the settings'.
    const std::string out = tmp.file("out.pdf");
    const char *paths[] = {"/nonexistent/picture.png"};
    EXPECT_EQ(pagino_convert_files(c.ctx, paths, 1, pagino_output_path(out.c_str())), 0);
    // If the input had been opened first, the error would be about the missing file. The same text
    // as before shows that the settings are checked earlier.
    EXPECT_EQ(std::string(pagino_context_last_error(c.ctx)), err);
    EXPECT_EQ(pagino_context_last_error_kind(c.ctx), PAGINO_ERROR_ARGUMENTS);
    // The refused call must not leave even an empty output file behind. The next call uses the
    // same path, so a file found there later would be its own doing.
    EXPECT_FALSE(file_exists(out));
    EXPECT_EQ(pagino_convert_directory(c.ctx, "/nonexistent", pagino_output_path(out.c_str())), 0);
    EXPECT_EQ(std::string(pagino_context_last_error(c.ctx)), err);
    EXPECT_FALSE(file_exists(out));
    // The same through the default context's calls.
    pagino_init();
    ASSERT_EQ(pagino_set_text("page-size", "400x300"), 1);
    ASSERT_EQ(pagino_set_text("grid", "2x1"), 1);
    // A gap of 400 uses up the whole width of 400 pt between two columns. The text is accepted on
    // its own, and only the check made by the conversion sees the settings together.
    ASSERT_EQ(pagino_set_text("gap", "400"), 1);
    EXPECT_EQ(pagino_multiple(paths, 1, out.c_str()), 0);
    EXPECT_EQ(std::string(pagino_last_error()).rfind("gap: 400 pt", 0), 0u) << pagino_last_error();
    EXPECT_EQ(pagino_single("/nonexistent/picture.png", out.c_str()), 0);
    EXPECT_EQ(std::string(pagino_last_error()).rfind("gap: 400 pt", 0), 0u) << pagino_last_error();
    EXPECT_FALSE(file_exists(out));
    // Puts the shared default context back, so that tests run later in the same process do not
    // inherit a layout without room.
    pagino_init();
}
