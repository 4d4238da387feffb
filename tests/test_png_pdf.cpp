// PNG pages in PDF files, end to end: pagino_single, pagino_multiple and
// pagino_directory on PNG files (and PNG beside JPEG files), checked with
// qpdf and by rendering the pages with MuPDF against libpng's decode of the
// same files composited on white.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "flate_png.h"
#include "pagino.h"

using testsupport::bytes;
using testsupport::image;

namespace {

// RGBA8 test picture with an opaque dark frame one pixel wide, so that the
// image's extent on a white page can be found; with_alpha gives the inside
// alpha falling from opaque to 0.
image framed(int w, int h, std::uint32_t seed, bool with_alpha) {
    image img = testsupport::photo_like_rgba(w, h, seed, with_alpha);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t *p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
                p[0] = 20, p[1] = 40, p[2] = 60, p[3] = 255;
            } else if (with_alpha) {
                p[3] = static_cast<std::uint8_t>(255 - 255 * x / (w - 1));
            }
        }
    return img;
}

struct fixture {
    std::string name;
    std::string path;
    bool transparent;
    bool framed = true;  // its border pixels are opaque and not white
};

// The PNG files every mode is tried on: RGBA with an alpha ramp, opaque RGB,
// a palette image with tRNS, 16-bit grey with alpha, and suite files.
std::vector<fixture> make_fixtures(const testsupport::temp_dir &tmp) {
    std::vector<fixture> f;
    image rgba = framed(80, 50, 1, true);
    testsupport::ref_png_write_rgba(tmp.file("rgba.png"), rgba);
    f.push_back({"RGBA 80x50 with alpha", tmp.file("rgba.png"), true});

    image rgb = framed(45, 70, 2, false);
    bytes rows;
    for (std::size_t i = 0; i < rgb.pixels.size(); i += 4)
        rows.insert(rows.end(), rgb.pixels.begin() + static_cast<long>(i),
                    rgb.pixels.begin() + static_cast<long>(i + 3));
    testsupport::libpng_write(tmp.file("rgb.png"), 45, 70, 8, 2, rows, {}, {}, {});
    f.push_back({"RGB 45x70", tmp.file("rgb.png"), false});

    bytes palette, trns = {0, 128, 255, 60};
    for (int i = 0; i < 16; ++i)
        palette.insert(palette.end(), {static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(200 - i * 8),
                                       static_cast<std::uint8_t>(i * i)});
    bytes idx;
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 60; x += 2)
            idx.push_back(static_cast<std::uint8_t>(((x + y) / 3 % 16) << 4 | ((x + 1 + y) / 3 % 16)));
    testsupport::libpng_write(tmp.file("pal.png"), 60, 31, 4, 3, idx, palette, trns, {});
    f.push_back({"palette 60x31 with tRNS", tmp.file("pal.png"), true});

    bytes ga16;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ga16.insert(ga16.end(), {static_cast<std::uint8_t>(x * 4 + y * 2), 0x7F,
                                     static_cast<std::uint8_t>(255 - x * 3), 0xFF});
    testsupport::libpng_write(tmp.file("ga16.png"), 40, 40, 16, 4, ga16, {}, {}, {});
    f.push_back({"grey and alpha 16-bit 40x40", tmp.file("ga16.png"), true});

    f.push_back({"suite basn3p08", testsupport::corpus("pngsuite/basn3p08.png"), false, false});
    f.push_back({"suite tbbn3p08", testsupport::corpus("pngsuite/tbbn3p08.png"), true, false});
    return f;
}

image expected_page(const std::string &png) {
    return testsupport::composite_on_white(testsupport::ref_png_decode(png));
}

std::string pdf_text(const std::string &pdf) {
    bytes b = testsupport::read_file(pdf);
    return std::string(b.begin(), b.end());
}

std::size_t count_of(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Page sizes in points of modes 1 to 3.
const double kPageW[4] = {0, 595.28, 612.0, 841.89};
const double kPageH[4] = {0, 841.89, 792.0, 1190.55};

struct placement {
    double page_w, page_h;       // points
    double left, top, w, h;      // the image on the rendered page, in pixels
};

// Where the writer puts a w x h image at the dpi and mode given, in pixels of
// a rendering at render_dpi (origin at the top left).
placement place(int w, int h, int dpi, int mode, double render_dpi) {
    double iw = w * 72.0 / dpi, ih = h * 72.0 / dpi;
    double pw = mode == 0 ? iw : kPageW[mode], ph = mode == 0 ? ih : kPageH[mode];
    double scale = mode == 0 ? 1.0 : std::min(pw / iw, ph / ih);
    double dw = iw * scale, dh = ih * scale;
    double xoff = (pw - dw) / 2, yoff = (ph - dh) / 2;
    double f = render_dpi / 72.0;
    return {pw, ph, xoff * f, (ph - yoff - dh) * f, dw * f, dh * f};
}

// Checks one rendered page against the PNG it was made from.  In mode 0 the
// rendering is at the conversion's dpi, so that image pixels map 1:1 onto
// rendered pixels, and the whole page must equal the composite.  In modes 1
// to 3 the image is scaled up several times: the extent of the non-white
// area must be where the layout puts it, within a pixel (inside it for an
// image whose border may be white or transparent), and the rendered
// pixel at the centre of each image pixel must hold that pixel's colour.
void check_page(const std::string &pdf, int page, const std::string &png, int dpi, int mode,
                bool framed = true) {
    image want = expected_page(png);
    ASSERT_GT(want.width, 0);
    double render_dpi = mode == 0 ? dpi : 72.0;
    image got = testsupport::mutool_render(pdf, page, render_dpi);
    ASSERT_GT(got.width, 0) << "mutool could not render page " << page;
    placement pl = place(want.width, want.height, dpi, mode, render_dpi);
    std::vector<testsupport::page_box> boxes = testsupport::pdfinfo_pages(pdf);
    ASSERT_GE(boxes.size(), static_cast<std::size_t>(page));
    // pdfinfo prints sizes with a few decimals; the writer's have two.
    EXPECT_NEAR(boxes[page - 1].width, std::round(pl.page_w * 100) / 100, 0.006);
    EXPECT_NEAR(boxes[page - 1].height, std::round(pl.page_h * 100) / 100, 0.006);

    if (mode == 0) {
        testsupport::diff_stats d = testsupport::compare(got, want);
        EXPECT_LE(d.max_diff, 1) << "page " << page << " mean " << d.mean_diff;
        return;
    }
    EXPECT_NEAR(got.width, pl.page_w, 1.0);
    EXPECT_NEAR(got.height, pl.page_h, 1.0);
    int x0 = got.width, y0 = got.height, x1 = -1, y1 = -1;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            if (got.at(x, y, 0) != 255 || got.at(x, y, 1) != 255 || got.at(x, y, 2) != 255) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    if (framed) {
        EXPECT_NEAR(x0, pl.left, 1.0);
        EXPECT_NEAR(y0, pl.top, 1.0);
        EXPECT_NEAR(x1 + 1, pl.left + pl.w, 1.0);
        EXPECT_NEAR(y1 + 1, pl.top + pl.h, 1.0);
    } else {
        EXPECT_GE(x0, pl.left - 1);
        EXPECT_GE(y0, pl.top - 1);
        EXPECT_LE(x1 + 1, pl.left + pl.w + 1);
        EXPECT_LE(y1 + 1, pl.top + pl.h + 1);
    }
    double sx = pl.w / want.width, sy = pl.h / want.height;
    ASSERT_GE(std::min(sx, sy), 3.0) << "the image must be scaled up for this check";
    int worst = 0;
    for (int j = 0; j < want.height; ++j)
        for (int i = 0; i < want.width; ++i) {
            int x = static_cast<int>(pl.left + (i + 0.5) * sx);
            int y = static_cast<int>(pl.top + (j + 0.5) * sy);
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(got.at(x, y, c)) - int(want.at(i, j, c))));
        }
    EXPECT_LE(worst, 1) << "page " << page;
}

TEST(PngPdf, SingleInEveryPageSizeMode) {
    testsupport::temp_dir tmp;
    std::vector<fixture> fixtures = make_fixtures(tmp);
    for (int mode = 0; mode <= 3; ++mode)
        for (int dpi : {72, 150}) {
            if (mode == 0 && dpi == 150) continue;  // below, together with 300 dpi
            for (const fixture &f : fixtures) {
                SCOPED_TRACE(f.name + " mode " + std::to_string(mode) + " dpi " + std::to_string(dpi));
                pagino_init();
                pagino_set_page_size(mode);
                pagino_set_dpi(dpi);
                std::string pdf = tmp.file("out.pdf");
                ASSERT_EQ(pagino_single(f.path.c_str(), pdf.c_str()), 1) << pagino_last_error();
                EXPECT_STREQ(pagino_last_error(), "");
                std::string log;
                EXPECT_TRUE(testsupport::qpdf_check(pdf, &log)) << log;
                // A soft mask exactly where some pixel is not opaque.
                EXPECT_EQ(count_of(pdf_text(pdf), "/SMask"), f.transparent ? 1u : 0u);
                check_page(pdf, 1, f.path, dpi, mode, f.framed);
            }
        }
    pagino_init();
}

TEST(PngPdf, ImageSizedPagesAtOtherResolutions) {
    testsupport::temp_dir tmp;
    std::vector<fixture> fixtures = make_fixtures(tmp);
    for (int dpi : {36, 150, 300})
        for (const fixture &f : {fixtures[0], fixtures[2]}) {
            SCOPED_TRACE(f.name + " dpi " + std::to_string(dpi));
            pagino_init();
            pagino_set_dpi(dpi);
            std::string pdf = tmp.file("out.pdf");
            ASSERT_EQ(pagino_single(f.path.c_str(), pdf.c_str()), 1) << pagino_last_error();
            EXPECT_TRUE(testsupport::qpdf_check(pdf));
            check_page(pdf, 1, f.path, dpi, 0);
        }
    pagino_init();
}

TEST(PngPdf, MultipleKeepsTheListOrder) {
    testsupport::temp_dir tmp;
    std::vector<fixture> fixtures = make_fixtures(tmp);
    std::vector<const char *> paths;
    for (auto it = fixtures.rbegin(); it != fixtures.rend(); ++it) paths.push_back(it->path.c_str());
    paths.push_back(fixtures[0].path.c_str());  // the same file twice
    pagino_init();
    pagino_set_dpi(72);
    std::string pdf = tmp.file("multi.pdf");
    ASSERT_EQ(pagino_multiple(paths.data(), static_cast<std::int32_t>(paths.size()), pdf.c_str()), 1)
        << pagino_last_error();
    EXPECT_TRUE(testsupport::qpdf_check(pdf));
    ASSERT_EQ(testsupport::pdfinfo_pages(pdf).size(), paths.size());
    std::size_t masks = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        check_page(pdf, static_cast<int>(i + 1), paths[i], 72, 0);
        for (const fixture &f : fixtures)
            if (f.path == paths[i]) masks += f.transparent;
    }
    EXPECT_EQ(count_of(pdf_text(pdf), "/SMask"), masks);
    pagino_init();
}

TEST(PngPdf, MixedDirectoryInNameOrder) {
    testsupport::temp_dir tmp;
    testsupport::temp_dir dir;
    std::vector<fixture> fixtures = make_fixtures(tmp);
    auto copy = [&](const std::string &from, const std::string &name) {
        testsupport::write_file(dir.file(name), testsupport::read_file(from));
    };
    copy(fixtures[0].path, "B.png");
    copy(testsupport::corpus("jpeg/testorig.jpg"), "a.jpg");
    copy(fixtures[1].path, "c.PNG");
    copy(testsupport::corpus("jpeg/testgray.jpg"), "D.jpeg");
    copy(fixtures[2].path, "e.png");
    copy(fixtures[3].path, ".hidden.png");     // skipped: a dot file
    testsupport::write_file(dir.file("notes.txt"), {'x'});  // skipped: not an image
    pagino_init();
    pagino_set_dpi(72);
    std::string pdf = tmp.file("dir.pdf");
    ASSERT_EQ(pagino_directory(dir.path().c_str(), pdf.c_str()), 5) << pagino_last_error();
    EXPECT_STREQ(pagino_last_error(), "");
    std::string log;
    EXPECT_TRUE(testsupport::qpdf_check(pdf, &log)) << log;
    std::vector<testsupport::page_box> pages = testsupport::pdfinfo_pages(pdf);
    ASSERT_EQ(pages.size(), 5u);
    // a.jpg (227 x 149), B.png (80 x 50), c.PNG (45 x 70), D.jpeg, e.png (60 x 31).
    const int sizes[5][2] = {{227, 149}, {80, 50}, {45, 70}, {227, 149}, {60, 31}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(pages[static_cast<std::size_t>(i)].width, sizes[i][0], 0.006) << "page " << i + 1;
        EXPECT_NEAR(pages[static_cast<std::size_t>(i)].height, sizes[i][1], 0.006) << "page " << i + 1;
    }
    check_page(pdf, 2, dir.file("B.png"), 72, 0);
    check_page(pdf, 3, dir.file("c.PNG"), 72, 0);
    check_page(pdf, 5, dir.file("e.png"), 72, 0);
    // The JPEG pages: MuPDF's JPEG decoding against libjpeg-turbo's, so
    // within a tolerance; the colour file and the grey one are told apart.
    for (int page : {1, 4}) {
        std::string name = page == 1 ? "a.jpg" : "D.jpeg";
        image want = testsupport::ref_jpeg_decode(testsupport::read_file(dir.file(name)), false);
        image got = testsupport::mutool_render(pdf, page, 72);
        testsupport::diff_stats d = testsupport::compare(got, want);
        EXPECT_GT(d.psnr, 30) << name;
    }
    EXPECT_EQ(count_of(pdf_text(pdf), "/SMask"), 2u);  // B.png and e.png
    pagino_init();
}

TEST(PngPdf, DecoderMessagesReachTheCaller) {
    testsupport::temp_dir tmp;
    std::string pdf = tmp.file("never.pdf");
    pagino_init();
    EXPECT_EQ(pagino_single(testsupport::corpus("pngsuite/xc9n2c08.png").c_str(), pdf.c_str()), 0);
    EXPECT_STREQ(pagino_last_error(), "png: unsupported color type");
    EXPECT_FALSE(testsupport::file_exists(pdf));
    // Interlaced files convert.
    EXPECT_EQ(pagino_single(testsupport::corpus("pngsuite/basi0g08.png").c_str(), pdf.c_str()), 1)
        << pagino_last_error();
    EXPECT_TRUE(testsupport::file_exists(pdf));
    std::remove(pdf.c_str());
    // A JPEG file named .png goes to the PNG decoder.
    testsupport::write_file(tmp.file("photo.png"),
                            testsupport::read_file(testsupport::corpus("jpeg/testorig.jpg")));
    EXPECT_EQ(pagino_single(tmp.file("photo.png").c_str(), pdf.c_str()), 0);
    EXPECT_STREQ(pagino_last_error(), "png: not a PNG file (bad signature)");
    // One bad PNG in a directory fails the whole conversion.
    testsupport::temp_dir dir;
    testsupport::write_file(dir.file("a.png"),
                            testsupport::read_file(testsupport::corpus("pngsuite/basn0g08.png")));
    testsupport::write_file(dir.file("b.png"),
                            testsupport::read_file(testsupport::corpus("pngsuite/xd3n2c08.png")));
    EXPECT_EQ(pagino_directory(dir.path().c_str(), pdf.c_str()), 0);
    EXPECT_STREQ(pagino_last_error(), "png: unsupported bit depth");
    EXPECT_FALSE(testsupport::file_exists(pdf));
    pagino_init();
}

}  // namespace
