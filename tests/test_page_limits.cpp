// Pages within the sides PDF readers take, 3 to 14,400 units: a page that
// would be smaller is enlarged to 3 pt with its picture filling it, and one
// that would be larger is measured in a larger unit (UserUnit, PDF 1.6), so
// that every reader draws it at its size.  Both modes, checked with qpdf
// and drawn by MuPDF, poppler (Splash and Cairo) and Ghostscript.
#include "flate_png.h"
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>

using namespace testsupport;

namespace {

std::string text_of(const std::string &path) {
    const bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// An RGB picture of w x h pixels, each of its own colour.
image picture(int w, int h) {
    image im{w, h, 3, bytes(std::size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                im.pixels[(std::size_t(y) * w + x) * 3 + c] = std::uint8_t((x * 37 + y * 91 + c * 70) & 255);
    return im;
}

bytes png_of(const image &im) {
    png_layout l;
    l.width = std::uint32_t(im.width);
    l.height = std::uint32_t(im.height);
    l.color_type = 2;
    for (int y = 0; y < im.height; ++y) {
        l.scanlines.push_back(0);
        l.scanlines.insert(l.scanlines.end(), im.pixels.begin() + long(std::size_t(y) * im.width * 3),
                           im.pixels.begin() + long(std::size_t(y + 1) * im.width * 3));
    }
    return build_png(l);
}

image cairo_render(const std::string &pdf, double dpi) {
    temp_dir tmp;
    char res[32];
    std::snprintf(res, sizeof res, "%g", dpi);
    if (run("pdftocairo -png -singlefile -r " + std::string(res) + " " + shell_quote(pdf) + " " +
            shell_quote(tmp.file("p"))) != 0)
        return {};
    return composite_on_white(ref_png_decode(tmp.file("p.png")));
}

// poppler (22.12) draws a page in units whatever its UserUnit: a page of
// unit 2 comes out at half its size, whole and in its shape.
struct named_reader {
    const char *name;
    image (*render)(const std::string &, double);
    bool honours_user_unit;
};
const named_reader kReaders[] = {
    {"mupdf", [](const std::string &pdf, double dpi) { return mutool_render(pdf, 1, dpi); }, true},
    {"poppler splash", [](const std::string &pdf, double dpi) { return poppler_render(pdf, 1, dpi); }, false},
    {"poppler cairo", cairo_render, false},
    {"ghostscript", [](const std::string &pdf, double dpi) { return ghostscript_render(pdf, 1, dpi); }, true},
};

}  // namespace

TEST(PageLimits, PagesOutsideThreeTo14400UnitsAreBroughtWithinThemInEveryReader) {
    const struct {
        const char *what;
        int w, h, dpi;
        double page_w, page_h;  // the page's size in points, as it shows
        int unit;               // the UserUnit written (1: none)
    } cases[] = {
        // 0.48 pt: enlarged to 3 pt, the picture filling it.
        {"one pixel at 150 dpi", 1, 1, 150, 3, 3, 1},
        // 0.48 x 1.92 pt: the short side made 3 pt, the picture's shape kept.
        {"a narrow strip", 1, 4, 150, 3, 12, 1},
        // 18,000 x 1,440 pt: in units of 2 pt.
        {"a wide banner at 1 dpi", 250, 20, 1, 18000, 1440, 2},
        // 14,400 pt exactly is within the limit.
        {"the largest side", 200, 3, 1, 14400, 216, 1},
        // 43,200 x 720 pt: units of 3 pt.
        {"three times too wide", 600, 10, 1, 43200, 720, 3},
        // Both at once: 0.72 x 216 pt, enlarged by 4.1667 to 3 x 900 pt.
        {"a thin line", 1, 300, 100, 3, 900, 1},
    };
    temp_dir tmp;
    for (const auto &c : cases)
        for (int compression : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (compression ? " compact" : " stored"));
            const image pic = picture(c.w, c.h);
            const std::string png = tmp.file("p.png"), pdf = tmp.file("p.pdf");
            write_file(png, png_of(pic));
            pagino_context *ctx = pagino_context_new();
            pagino_context_set(ctx, PAGINO_COMPRESSION, compression);
            pagino_context_set(ctx, PAGINO_DPI, c.dpi);
            const char *list[] = {png.c_str()};
            ASSERT_EQ(pagino_convert_files(ctx, list, 1, pagino_output_path(pdf.c_str())), 1)
                << pagino_context_last_error(ctx);
            pagino_context_free(ctx);
            std::string log;
            EXPECT_TRUE(qpdf_check(pdf, &log)) << log;
            // The page's own numbers: its box in units, the unit, and the
            // version that brought the unit where it is used.
            const std::string text = text_of(pdf);
            std::string q;  // what m matches in, for the compact mode
            std::smatch m;
            const std::string box = compression ? "/MediaBox\\[0 0 ([0-9.]+) ([0-9.]+)\\]"
                                                 : "/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]";
            if (compression) {
                // The page dictionary is in a deflated object stream: read
                // what qpdf shows of it.
                ASSERT_EQ(run("qpdf --qdf --object-streams=disable " + shell_quote(pdf) + " " +
                                  shell_quote(tmp.file("q.pdf"))),
                          0);
                q = text_of(tmp.file("q.pdf"));
                ASSERT_TRUE(std::regex_search(q, m, std::regex("/MediaBox \\[\\s*0\\s+0\\s+([0-9.]+)\\s+([0-9.]+)\\s*\\]")));
                const bool has_unit = std::regex_search(q, std::regex("/UserUnit " + std::to_string(c.unit) + "\\b"));
                EXPECT_EQ(has_unit, c.unit > 1);
                EXPECT_EQ(q.find("/Version /1.6") != std::string::npos, c.unit > 1);
            } else {
                EXPECT_EQ(pdf_structure_problem(read_file(pdf)), "");
                ASSERT_TRUE(std::regex_search(text, m, std::regex(box)));
                EXPECT_EQ(text.find("/UserUnit " + std::to_string(c.unit) + " ") != std::string::npos, c.unit > 1);
                EXPECT_EQ(text.find("/Version /1.6") != std::string::npos, c.unit > 1);
            }
            const double units_w = std::stod(m[1]), units_h = std::stod(m[2]);
            EXPECT_NEAR(units_w * c.unit, c.page_w, 0.01 * c.unit);
            EXPECT_NEAR(units_h * c.unit, c.page_h, 0.01 * c.unit);
            EXPECT_GE(std::min(units_w, units_h), 3.0);
            EXPECT_LE(std::max(units_w, units_h), 14400.0);
            // Drawn at four device pixels to a picture pixel, read at their
            // middles: the readers that take UserUnit give the page its
            // size in points, the others in units.
            const double dpi = 4.0 * 72.0 * c.w / c.page_w;
            for (const named_reader &r : kReaders) {
                SCOPED_TRACE(r.name);
                const image got = r.render(pdf, r.honours_user_unit ? dpi : dpi * c.unit);
                ASSERT_EQ(got.width, 4 * c.w);
                ASSERT_EQ(got.height, 4 * c.h);
                int worst = 0;
                for (int y = 0; y < c.h; ++y)
                    for (int x = 0; x < c.w; ++x)
                        for (int k = 0; k < 3; ++k)
                            worst = std::max(worst, std::abs(int(got.at(4 * x + 2, 4 * y + 2, k)) - int(pic.at(x, y, k))));
                EXPECT_LE(worst, 1);
            }
        }
}
