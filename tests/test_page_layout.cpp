// Pages laid out as asked - paper families, orientations, margins, fit
// modes, alignments, grids - rendered by MuPDF, poppler and Ghostscript at
// four pixels to the point and read at pixel centres against the page
// composed here from the pictures and the page's geometry.  PNG and JPEG
// pictures, EXIF-turned ones, both compression modes; qpdf checks each file.
#include "flate_png.h"
#include "front/front.h"
#include "pagino.h"
#include "pdf/layout.h"
#include "support.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

// At 288 dpi, the resolution the pages are rendered at, these 4 pt are 16 device pixels. With a
// picture pixel lined up on the device grid, compare_page drops three samples at each side and
// keeps 10 of 16 across. The value is cast to an integer for PAGINO_DPI, so a fractional one would
// make the converter and the expected sizes disagree.
constexpr double kDpi = 18;  // a picture's pixel is 4 pt at its own size

// A TIFF block (little-endian) whose IFD0 holds an orientation.
bytes tiff_orientation(int orientation) {
    // The header sends the reader to offset 8, where one entry follows: tag 0x0112, type 3 (a
    // 16-bit value), count 1. The value sits in the low byte of a four-byte field, and the last
    // four zeros say that no further IFD follows. The block is 26 bytes long, which the APP1
    // length depends on.
    bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
               std::uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0};
    return t;
}

// Expects three channels: the row stride is width * 3 whatever img.channels says. Orientation 0
// stands for a file without the tag, not for a tag holding 0.
bytes png_of(const image &img, int orientation) {
    png_layout l;
    l.width = std::uint32_t(img.width);
    l.height = std::uint32_t(img.height);
    l.color_type = 2;
    if (orientation) l.before_idat.push_back({"eXIf", tiff_orientation(orientation)});
    for (int y = 0; y < img.height; ++y) {
        // A PNG row starts with its filter type; 0 means the samples that follow are stored as
        // they are.
        l.scanlines.push_back(0);
        l.scanlines.insert(l.scanlines.end(), img.pixels.begin() + std::size_t(y) * img.width * 3,
                           img.pixels.begin() + std::size_t(y + 1) * img.width * 3);
    }
    return build_png(l);
}

// Splices an Exif segment into a finished JPEG without touching the coded data, so the tagged and
// the plain file decode to the same stored pixels.
bytes jpeg_with_orientation(const bytes &jpeg, int orientation) {
    const bytes tiff = tiff_orientation(orientation);
    bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // A segment's length counts its own two bytes but not the FF E1 marker, and is big-endian. It
    // can be filled in only after the TIFF block is appended: 10 + 26 = 36 bytes in all give 34,
    // stored as 00 22.
    app1[2] = std::uint8_t((app1.size() - 2) >> 8);
    app1[3] = std::uint8_t(app1.size() - 2);
    // The first two bytes are the start-of-image marker, which has to stay in front; the new
    // segment goes directly behind it, ahead of whatever the encoder wrote.
    bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// The picture a viewer shows for a stored picture and its orientation.
image displayed(const image &s, int o) {
    // Orientations 5 to 8 exchange rows and columns, so width and height swap; the pixel count,
    // and with it the buffer size, stays the same.
    const bool turn = o >= 5 && o <= 8;
    image d{turn ? s.height : s.width, turn ? s.width : s.height, s.channels, bytes(s.pixels.size())};
    const int W = s.width, H = s.height;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            // The mapping runs backwards, from a shown pixel to the stored one, so the loops fill
            // each shown pixel once. W and H are the stored sizes, not the shown ones.
            int sx = x, sy = y;
            switch (o) {
            case 2: sx = W - 1 - x; break;
            case 3: sx = W - 1 - x, sy = H - 1 - y; break;
            case 4: sy = H - 1 - y; break;
            case 5: sx = y, sy = x; break;
            // A quarter turn clockwise. For a 3x2 picture the result is 2x3: shown (0,0) reads
            // stored (0,1), the bottom-left corner, and shown (1,0) reads stored (0,0), so the top
            // left ends up at the top right.
            case 6: sx = y, sy = H - 1 - x; break;
            case 7: sx = W - 1 - y, sy = H - 1 - x; break;
            case 8: sx = W - 1 - y, sy = x; break;
            default: break;
            }
            for (int c = 0; c < s.channels; ++c)
                d.pixels[(std::size_t(y) * d.width + x) * s.channels + c] = s.at(sx, sy, c);
        }
    return d;
}

// Every pixel its own colour, so that a picture misplaced by one pixel,
// turned or mirrored shows.
image distinct(int w, int h, int seed) {
    image img{w, h, 3, bytes(std::size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t *p = &img.pixels[(std::size_t(y) * w + x) * 3];
            // The sums are allowed to leave 0..255 and wrap on the cast: with seed 0, x = 11 gives
            // 263, stored as 7, and the blue formula can go below zero and comes back from the
            // top. Successive seeds move blue by 31 at the same position, more than the tolerance
            // of 24 in compare_page.
            p[0] = std::uint8_t(23 * x + 7 * seed + 10);
            p[1] = std::uint8_t(37 * y + 40);
            p[2] = std::uint8_t(200 - 11 * (x + 2 * y) + 31 * seed);
        }
    return img;
}

// Flat 16-pixel squares, so that the JPEG's own error stays small.
image squares(int w, int h, int seed) {
    // Red steps with the column of squares, green with the row, blue with the seed. A 16-pixel
    // square covers whole 8x8 blocks, so no luma block holds an edge between two colours. Values
    // wrap as in distinct: the fifth column has 4 * 70 + 20 = 300, stored as 44.
    image img{w, h, 3, bytes(std::size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                img.pixels[(std::size_t(y) * w + x) * 3 + c] =
                    std::uint8_t(c == 0 ? (x / 16) * 70 + 20 : c == 1 ? (y / 16) * 90 + 10 : 40 * seed + 30);
    return img;
}

struct picture {
    std::string path;
    image shown;  // what a viewer shows, decoded by the reference decoder
    bool jpeg;
};

// The pictures of one case and the directory that holds their files. A picture's index is its seed
// and its file name, so p0, p1 and so on sort in list order; that holds up to ten pictures, since
// p10 would sort before p2. Callers keep pointers to the elements and to their path texts, so
// nothing may be added once a conversion is being set up.
struct fixture_set {
    temp_dir tmp;
    std::vector<picture> pictures;
    void png(int w, int h, int orientation = 0) {
        const int seed = static_cast<int>(pictures.size());
        const image img = distinct(w, h, seed);
        const std::string path = tmp.file("p" + std::to_string(seed) + ".png");
        write_file(path, png_of(img, orientation));
        // The expected picture is turned here from the same pixels that were written, without
        // reading the file back. Orientation 0 becomes 1, upright, since an untagged file is shown
        // as stored.
        pictures.push_back({path, displayed(img, orientation ? orientation : 1), false});
    }
    // A picture with transparency: a soft mask in either mode.
    void rgba(int w, int h) {
        const int seed = static_cast<int>(pictures.size());
        image img = distinct(w, h, seed);
        image with_alpha{w, h, 4, bytes(std::size_t(w) * h * 4)};
        for (int i = 0; i < w * h; ++i) {
            for (int c = 0; c < 3; ++c) with_alpha.pixels[std::size_t(i) * 4 + c] = img.pixels[std::size_t(i) * 3 + c];
            // Alpha cycles through opaque, half and clear along the pixel index, so a picture
            // holds values a one-bit mask could not express. With a width that is a multiple of 3
            // this makes columns; otherwise the pattern shifts from row to row.
            with_alpha.pixels[std::size_t(i) * 4 + 3] = std::uint8_t(i % 3 == 0 ? 255 : i % 3 == 1 ? 128 : 0);
        }
        const std::string path = tmp.file("p" + std::to_string(seed) + ".png");
        ref_png_write_rgba(path, with_alpha);
        // The page behind a picture is white and compare_page knows no alpha, so the expected
        // picture is flattened beforehand.
        pictures.push_back({path, composite_on_white(with_alpha), false});
    }
    void jpeg(int w, int h, int orientation = 0) {
        const int seed = static_cast<int>(pictures.size());
        const bytes file = ref_jpeg_encode(squares(w, h, seed), 95);
        const std::string path = tmp.file("p" + std::to_string(seed) + ".jpg");
        write_file(path, orientation ? jpeg_with_orientation(file, orientation) : file);
        // The untagged bytes are decoded and then turned by displayed, so the expectation carries
        // the JPEG's own losses but does not depend on how the reference decoder treats an
        // orientation tag.
        pictures.push_back({path, displayed(ref_jpeg_decode(file, false), orientation ? orientation : 1), true});
    }
};

// The settings of a case as the texts the tool passes.
using texts = std::vector<std::pair<const char *, const char *>>;

// The tally of one page. A sample that is skipped as ambiguous is in none of the counts,
// picture_pixels is the part of pixels that fell on a picture, and wrong counts samples rather
// than channels.
struct compared {
    long pixels = 0, picture_pixels = 0, wrong = 0;
    std::string first_wrong;
};

// Compares a rendered page against the page composed from its pictures
// placed as the geometry says.  Samples less than 0.75 pt from an edge of a
// picture's box, of its clip, or of one of its pixels are ambiguous and
// skipped; everything else must be the picture's pixel, or white.
//
// MuPDF draws a picture scaled up by a fractional factor with rows and
// columns of whole device pixels, each up to one device pixel off, so its
// boundaries drift by up to a picture pixel across the picture: with
// `neighbours` a sample may also be one of the pixel's eight neighbours.
compared compare_page(const image &got, double page_w, double page_h, const layout_settings &s,
                      const std::vector<const picture *> &pics, bool neighbours) {
    compared r;
    std::vector<shown_size> sizes;
    // A picture's own size in points is taken after turning: 12 pixels at 18 dpi are 48 pt.
    // run_case computes the same sizes for its page plan, and the two have to agree.
    for (const picture *p : pics) sizes.push_back({p->shown.width * 72.0 / kDpi, p->shown.height * 72.0 / kDpi});
    std::vector<picture_place> place(pics.size());
    // The places come from layout_page itself, so the comparison tells whether the rendered file
    // agrees with that geometry; the geometry's own numbers are taken as given.
    layout_page(s, sizes.data(), static_cast<std::int32_t>(pics.size()), place.data());
    const int W = static_cast<int>(std::floor(page_w * 4)), H = static_cast<int>(std::floor(page_h * 4));
    // Renderers round a fractional page size differently, so up to two extra pixels are accepted.
    // A page 170.08 pt wide gives 680.3, hence W = 680 and widths from 680 to 682. Any other size
    // ends the comparison here, because the loops below read got at every position up to W and H.
    if (got.width < W || got.height < H || got.width > W + 2 || got.height > H + 2) {
        r.wrong = 1;
        r.first_wrong = "rendered " + std::to_string(got.width) + "x" + std::to_string(got.height) +
                        " for " + std::to_string(W) + "x" + std::to_string(H);
        return r;
    }
    constexpr double kEdge = 0.75;
    auto near = [](double v, double edge) { return std::fabs(v - edge) < kEdge; };
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            // Device rows run down from the top while PDF coordinates run up from the bottom: row
            // 0 lies at page_h - 0.125 pt. The half picks the pixel's centre.
            const double px = (X + 0.5) / 4, py = page_h - (Y + 0.5) / 4;
            int want[3] = {255, 255, 255};
            // Stays null for a sample on bare page. The neighbour search below tests it, so white
            // has to match as white even for a renderer that is given leeway.
            const image *src = nullptr;
            int iu = 0, iv = 0;
            bool ambiguous = false, on_picture = false;
            // A later picture that covers the sample replaces an earlier one, as it would when
            // painted in order. One ambiguous answer settles the sample, so the loop stops there.
            for (std::size_t i = 0; i < pics.size() && !ambiguous; ++i) {
                const picture_place &q = place[i];
                double x0 = q.x, y0 = q.y, x1 = q.x + q.w, y1 = q.y + q.h;
                if (q.clip) {
                    // near measures the distance to an endless line, so a sample can be close to
                    // the line of a clip edge and yet far from the picture. The box test, widened
                    // by the same margin, keeps such samples in play as white page or as part of
                    // another picture.
                    if (near(px, q.clip_x) || near(px, q.clip_x + q.clip_w) || near(py, q.clip_y) ||
                        near(py, q.clip_y + q.clip_h)) {
                        // On the clip's edge: ambiguous only where the picture is.
                        if (px > x0 - kEdge && px < x1 + kEdge && py > y0 - kEdge && py < y1 + kEdge)
                            ambiguous = true;
                        continue;
                    }
                    // Outside the clip nothing of this picture may show, even where its box
                    // extends there; the sample is then expected to be white unless another
                    // picture covers it.
                    if (px < q.clip_x || px > q.clip_x + q.clip_w || py < q.clip_y ||
                        py > q.clip_y + q.clip_h)
                        continue;
                }
                if (near(px, x0) || near(px, x1) || near(py, y0) || near(py, y1)) {
                    if (px > x0 - kEdge && px < x1 + kEdge && py > y0 - kEdge && py < y1 + kEdge)
                        ambiguous = true;
                    continue;
                }
                if (px < x0 || px > x1 || py < y0 || py > y1) continue;
                const image &img = pics[i]->shown;
                // Picture rows count from the top, so v is measured down from the upper edge y1.
                // For a 12-pixel picture drawn 48 pt wide, a sample 10 pt from its left edge gives
                // u = 2.5, the middle of column 2.
                const double u = (px - x0) / q.w * img.width, v = (y1 - py) / q.h * img.height;
                const double su = q.w / img.width, sv = q.h / img.height;  // a pixel in points
                // The distances to the pixel's borders are turned back into points before the
                // test. At 4 pt a pixel, u = 2.5 is 2 pt away and is kept, while u = 2.125 is 0.5
                // pt away and is skipped. A picture pixel under 1.5 pt across would leave no
                // sample at all, which limits how far a case may shrink a picture.
                if ((u - std::floor(u)) * su < kEdge || (std::ceil(u) - u) * su < kEdge ||
                    (v - std::floor(v)) * sv < kEdge || (std::ceil(v) - v) * sv < kEdge) {
                    ambiguous = true;
                    continue;
                }
                // Truncation is enough: the sample is at least kEdge inside the box, so u and v
                // are positive and below the picture's width and height.
                iu = static_cast<int>(u);
                iv = static_cast<int>(v);
                src = &img;
                for (int c = 0; c < 3; ++c) want[c] = img.at(iu, iv, c);
                on_picture = true;
            }
            if (ambiguous) continue;
            ++r.pixels;
            if (on_picture) ++r.picture_pixels;
            const int tolerance = 24;
            auto matches = [&](const int *w) {
                for (int c = 0; c < 3; ++c)
                    if (std::abs(got.at(X, Y, c) - w[c]) > tolerance) return false;
                return true;
            };
            bool ok = matches(want);
            // The search starts only after the exact pixel has failed and ends at the first
            // neighbour that matches. All three channels have to match the same neighbour; they
            // are not mixed from several.
            for (int dv = -1; !ok && neighbours && src && dv <= 1; ++dv)
                for (int du = -1; !ok && du <= 1; ++du) {
                    const int u2 = iu + du, v2 = iv + dv;
                    if (u2 < 0 || v2 < 0 || u2 >= src->width || v2 >= src->height) continue;
                    const int w[3] = {src->at(u2, v2, 0), src->at(u2, v2, 1), src->at(u2, v2, 2)};
                    ok = matches(w);
                }
            for (int c = 0; c < 3 && !ok; ++c)
                if (std::abs(got.at(X, Y, c) - want[c]) > tolerance) {
                    // The old value of the counter is tested, so the text keeps the first mismatch
                    // while the count goes on. The break after it makes a sample count once even
                    // when several channels are off.
                    if (!r.wrong++)
                        r.first_wrong = "at " + std::to_string(X) + "," + std::to_string(Y) +
                                        " channel " + std::to_string(c) + ": " +
                                        std::to_string(got.at(X, Y, c)) + " for " +
                                        std::to_string(want[c]);
                    break;
                }
        }
    return r;
}

// One layout to try. The settings are applied in list order, and a key may appear twice, as in the
// case that asks for landscape and then auto. all_renderers adds MuPDF and Ghostscript to poppler,
// for the compact file alone.
struct render_case {
    const char *what;
    texts settings;
    std::function<void(fixture_set &)> make;
    bool all_renderers = false;
};

// The layout settings the texts give, as the conversion will read them.
layout_settings settings_of(const texts &t) {
    pagino_context *ctx = pagino_context_new();
    for (const auto &kv : t) EXPECT_EQ(pagino_context_set_text(ctx, kv.first, kv.second), 1) << kv.first;
    // Reads the parsed values straight out of the context, through the internal header, and copies
    // them before the context is freed. The expected layout thus starts from the library's own
    // reading of the texts.
    const layout_settings s = ctx->state.layout;
    pagino_context_free(ctx);
    return s;
}

// Converts one set of pictures in both compression modes and compares each resulting page. The
// pictures are made once, so both modes read the same files and are held to the same expectation.
void run_case(const render_case &c) {
    SCOPED_TRACE(c.what);
    fixture_set f;
    c.make(f);
    const layout_settings s = settings_of(c.settings);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode ? "compact" : "stored");
        pagino_context *ctx = pagino_context_new();
        ASSERT_TRUE(ctx);
        // This has to be the resolution used for the expected sizes; otherwise the fits that keep
        // a picture's own size would place it differently.
        pagino_context_set(ctx, PAGINO_DPI, static_cast<std::int32_t>(kDpi));
        pagino_context_set(ctx, PAGINO_COMPRESSION, mode);
        for (const auto &kv : c.settings) ASSERT_EQ(pagino_context_set_text(ctx, kv.first, kv.second), 1);
        std::vector<const char *> paths;
        for (const picture &p : f.pictures) paths.push_back(p.path.c_str());
        const std::string out = f.tmp.file(std::string("out") + std::to_string(mode) + ".pdf");
        ASSERT_EQ(pagino_convert_files(ctx, paths.data(), static_cast<std::int32_t>(paths.size()),
                                       pagino_output_path(out.c_str())),
                  1)
            << pagino_context_last_error(ctx);
        // Freed only after the assertion above, whose message reads the error text from the
        // context.
        pagino_context_free(ctx);
        std::string log;
        EXPECT_TRUE(qpdf_check(out, &log)) << log;
        const std::vector<page_box> boxes = pdfinfo_pages(out);
        const std::size_t cells = static_cast<std::size_t>(s.cells());
        // The number of pages is rounded up: five pictures in four cells give (5 + 3) / 4 = 2. It
        // is an assertion because the loop below takes its pictures by page number.
        ASSERT_EQ(boxes.size(), (f.pictures.size() + cells - 1) / cells);
        for (std::size_t page = 0; page < boxes.size(); ++page) {
            SCOPED_TRACE("page " + std::to_string(page + 1));
            std::vector<const picture *> on;
            std::vector<shown_size> sizes;
            // The pictures of this page, cut off at the end of the list: for five pictures on a
            // 2x2 grid the second page runs from 4 to 4, one picture. layout_page is then given
            // that smaller count.
            for (std::size_t i = page * cells; i < f.pictures.size() && i < (page + 1) * cells; ++i) {
                on.push_back(&f.pictures[i]);
                sizes.push_back({f.pictures[i].shown.width * 72.0 / kDpi,
                                 f.pictures[i].shown.height * 72.0 / kDpi});
            }
            std::vector<picture_place> place(on.size());
            const page_plan plan = layout_page(s, sizes.data(), static_cast<std::int32_t>(on.size()), place.data());
            EXPECT_NEAR(boxes[page].width, plan.page_w, 0.006);
            EXPECT_NEAR(boxes[page].height, plan.page_h, 0.006);
            struct render {
                const char *name;
                image got;
                bool neighbours;
            };
            std::vector<render> renders;
            // 288 dpi is four pixels to the point, the factor written into compare_page; the two
            // have to change together. The renderers count pages from 1.
            renders.push_back({"pdftoppm", poppler_render(out, int(page) + 1, 288), false});
            if (c.all_renderers && mode == 1) {
                renders.push_back({"mutool", mutool_render(out, int(page) + 1, 288), true});
                renders.push_back({"gs", ghostscript_render(out, int(page) + 1, 288), false});
            }
            for (const render &r : renders) {
                SCOPED_TRACE(r.name);
                const compared k = compare_page(r.got, plan.page_w, plan.page_h, s, on, r.neighbours);
                EXPECT_EQ(k.wrong, 0) << k.first_wrong;
                // Enough of every picture was read to tell it from any other.
                EXPECT_GT(k.picture_pixels, 400 * long(on.size())) << k.pixels;
            }
        }
    }
}

}  // namespace

TEST(PageLayout, PaperFamiliesOrientationsAndFits) {
    // Picture sizes are chosen against 4 pt a pixel. The 50x40 PNG with orientation 8 is shown as
    // 40x50, thus 160x200 pt, and exceeds its 150x120 page both ways; the 32x16 JPEG is 128x64 pt
    // and leaves room to be enlarged. A change to kDpi would change which branch of a fit these
    // cases reach.
    const std::vector<render_case> cases = {
        {"A6, into, PNG", {{"page-size", "a6"}}, [](fixture_set &f) { f.png(12, 9); }, true},
        {"B7 landscape, 1cm margins, shrink of a larger JPEG",
         {{"page-size", "B7"}, {"orientation", "landscape"}, {"margin", "1cm"}, {"fit", "shrink"}},
         [](fixture_set &f) { f.jpeg(160, 96); }},
        {"C7, auto on a portrait picture turned by EXIF",
         {{"page-size", "c7"}, {"orientation", "landscape"}, {"orientation", "auto"}},
         [](fixture_set &f) { f.png(15, 10, 6); }, true},
        {"half-letter, auto on a landscape JPEG",
         {{"page-size", "half-letter"}, {"orientation", "auto"}, {"margin", "0.25in:0.5in"}},
         [](fixture_set &f) { f.jpeg(96, 64); }},
        {"portrait turns a wide size; shrink keeps a small picture",
         {{"page-size", "200x150"}, {"orientation", "portrait"}, {"fit", "shrink"}, {"align", "top"}},
         [](fixture_set &f) { f.png(6, 5); }},
        {"fill clips to the area inside mm margins, top-left in view",
         {{"page-size", "60mmx50mm"}, {"margin", "2mm:3mm:4mm:5mm"}, {"fit", "fill"}, {"align", "top-left"}},
         [](fixture_set &f) { f.png(10, 20); }, true},
        {"enlarge leaves a larger picture at its size, clipped, bottom-right in view",
         {{"page-size", "150x120"}, {"margin", "10"}, {"fit", "enlarge"}, {"align", "bottom-right"}},
         [](fixture_set &f) { f.png(50, 40, 8); }},
        {"enlarge scales a smaller picture up",
         {{"page-size", "150x120"}, {"fit", "enlarge"}, {"align", "left"}},
         [](fixture_set &f) { f.jpeg(32, 16); }},
        {"exact stretches, cm margins", {{"page-size", "8cmx6cm"}, {"margin", "0.5cm:1cm"}, {"fit", "exact"}},
         [](fixture_set &f) { f.png(8, 8); }},
        {"none keeps the size, right", {{"page-size", "150x120"}, {"fit", "none"}, {"align", "right"}},
         [](fixture_set &f) { f.png(10, 12); }},
        {"none on a smaller area, bottom", {{"page-size", "100x100"}, {"fit", "none"}, {"align", "bottom"}},
         [](fixture_set &f) { f.png(40, 40); }},
        {"exact squeezes a larger picture", {{"page-size", "100x80"}, {"margin", "5pt:10pt"}, {"fit", "exact"}},
         [](fixture_set &f) { f.png(40, 10); }},
        {"fill of a larger picture, bottom-left in view",
         {{"page-size", "120x90"}, {"fit", "fill"}, {"align", "bottom-left"}},
         [](fixture_set &f) { f.jpeg(32, 48); }},
        {"none of a larger picture, top-right in view",
         {{"page-size", "120x90"}, {"fit", "none"}, {"align", "top-right"}, {"margin", "4"}},
         [](fixture_set &f) { f.png(40, 30); }},
        {"center of a larger picture with none", {{"page-size", "120x90"}, {"fit", "none"}},
         [](fixture_set &f) { f.png(45, 35, 5); }},
        {"image paper with a border", {{"margin", "8pt:0.25in:3mm:0"}},
         [](fixture_set &f) { f.png(9, 7, 3); }},
    };
    for (const render_case &c : cases) run_case(c);
}

TEST(PageLayout, GridsWithAPartialLastPage) {
    // Four of the five cases end in a part-filled page: 5 and 7 pictures in four cells, 4 in three
    // and 3 in two. The last one fills its single page.
    const std::vector<render_case> cases = {
        {"2x2 grid, gap, margins, 5 pictures of both kinds, one turned",
         {{"page-size", "a7"}, {"grid", "2x2"}, {"gap", "3mm"}, {"margin", "0.1in"}},
         [](fixture_set &f) {
             f.png(12, 8);
             f.jpeg(48, 80);
             f.png(10, 10, 6);
             f.jpeg(64, 32, 3);
             f.png(5, 9);
         },
         true},
        {"2x2 grid of pictures with and without soft masks",
         {{"page-size", "300x300"}, {"grid", "2x2"}, {"gap", "10"}, {"margin", "5"}},
         [](fixture_set &f) {
             // Masked and opaque pictures alternate, two of each on the first page, so a mask
             // applied to the wrong picture would show in the comparison.
             f.rgba(6, 4);
             f.png(8, 8);
             f.rgba(5, 7);
             f.jpeg(32, 48);
             f.rgba(9, 3);
             f.png(4, 4);
             f.rgba(7, 7);
         },
         true},
        {"3x1 grid, fill and clip in each cell",
         {{"page-size", "300x120"}, {"grid", "3x1"}, {"gap", "6"}, {"fit", "fill"}},
         [](fixture_set &f) {
             f.png(10, 20);
             f.png(30, 10);
             f.png(8, 8);
             f.png(12, 6);
         }},
        {"2x1 grid on image paper", {{"grid", "2x1"}, {"gap", "5"}, {"margin", "4"}, {"fit", "none"}},
         [](fixture_set &f) {
             f.png(10, 6);
             f.png(6, 12);
             f.png(7, 7);
         }},
        {"auto orientation of a grid", {{"page-size", "a7"}, {"grid", "1x2"}, {"orientation", "auto"}},
         [](fixture_set &f) {
             f.png(16, 6);
             f.png(16, 7);
         }},
    };
    for (const render_case &c : cases) run_case(c);
}

// The old modes, through their texts or with every other setting written
// out at its default, give the very bytes of the old calls.
TEST(PageLayout, DefaultsKeepTheOldBytes) {
    fixture_set f;
    f.png(7, 5);
    f.jpeg(32, 16, 6);
    f.rgba(4, 9);
    std::vector<const char *> paths;
    for (const picture &p : f.pictures) paths.push_back(p.path.c_str());
    // The position in this list is the value passed for PAGINO_PAGE_SIZE, so the order has to
    // follow that option's numbering.
    const char *names[] = {"image", "a4", "letter", "a3"};
    for (int mode = 0; mode <= 3; ++mode)
        for (int compression : {0, 1}) {
            SCOPED_TRACE(std::string(names[mode]) + (compression ? " compact" : " stored"));
            // Converts the same three files with a fresh context and returns the document's bytes.
            // by_option picks the page size through the numeric option; otherwise it comes from
            // the texts.
            auto convert = [&](const texts &t, bool by_option) {
                pagino_context *ctx = pagino_context_new();
                pagino_context_set(ctx, PAGINO_COMPRESSION, compression);
                if (by_option) pagino_context_set(ctx, PAGINO_PAGE_SIZE, mode);
                for (const auto &kv : t) EXPECT_EQ(pagino_context_set_text(ctx, kv.first, kv.second), 1);
                std::uint8_t *buf = nullptr;
                std::uint64_t size = 0;
                EXPECT_EQ(pagino_convert_files(ctx, paths.data(), 3, pagino_output_buffer(&buf, &size)), 1)
                    << pagino_context_last_error(ctx);
                // The buffer belongs to the caller after the call: it is copied and then released
                // with std::free.
                bytes out(buf, buf + size);
                std::free(buf);
                pagino_context_free(ctx);
                return out;
            };
            const bytes old = convert({}, true);
            // Without this, conversions that all came back empty would compare as equal.
            ASSERT_FALSE(old.empty());
            EXPECT_EQ(convert({{"page-size", names[mode]}}, false), old);
            EXPECT_EQ(convert({{"page-size", names[mode]}, {"orientation", "as-given"}, {"margin", "0"},
                               {"fit", "into"}, {"align", "center"}, {"grid", "1x1"}, {"gap", "0"}},
                              false),
                      old);
            // Built from a pair of iterators, so zero bytes inside the document do not cut the
            // search short. The text searched for is the end of a rectangle followed by the
            // operators that make it a clip without painting it.
            const std::string text(old.begin(), old.end());
            EXPECT_EQ(text.find(" re W n"), std::string::npos) << "no clip where nothing overflows";
        }
}

// A directory's calls return the pages written, which a grid makes fewer
// than the pictures; the last page may be part full.
TEST(PageLayout, DirectoryCallsReturnThePagesWritten) {
    fixture_set f;
    for (int i = 0; i < 7; ++i) f.png(3 + i, 2);
    // The output gets a directory of its own, so that the PDF of one case is not among the files
    // the next call reads.
    temp_dir elsewhere;
    const std::string out = elsewhere.file("out.pdf");
    struct {
        const char *grid;
        int pages;
    } cases[] = {{"1x1", 7}, {"2x2", 2}, {"3x1", 3}, {"7x1", 1}, {"4x2", 1}};
    // Seven pictures divided by the cells and rounded up: 2x2 gives 2, 3x1 gives 3, and 4x2 has
    // one cell to spare on its single page.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.grid);
        pagino_context *ctx = pagino_context_new();
        ASSERT_EQ(pagino_context_set_text(ctx, "page-size", "a4"), 1);
        ASSERT_EQ(pagino_context_set_text(ctx, "grid", c.grid), 1);
        EXPECT_EQ(pagino_convert_directory(ctx, f.tmp.path().c_str(), pagino_output_path(out.c_str())),
                  c.pages) << pagino_context_last_error(ctx);
        EXPECT_EQ(pdfinfo_pages(out).size(), std::size_t(c.pages));
        pagino_context_free(ctx);
        // The same conversion through the calls that take no context. Their settings outlive a
        // case, so pagino_init runs before they are set and once more after the last case.
        pagino_init();
        ASSERT_EQ(pagino_set_text("page-size", "a4"), 1);
        ASSERT_EQ(pagino_set_text("grid", c.grid), 1);
        EXPECT_EQ(pagino_directory(f.tmp.path().c_str(), out.c_str()), c.pages) << pagino_last_error();
        // The file exists from the call before, so no creation flag is needed. Emptying it makes
        // sure that the pages counted afterwards were written through the descriptor.
        const int fd = open(out.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(pagino_directory_fd(f.tmp.path().c_str(), fd), c.pages) << pagino_last_error();
        // The descriptor stays the caller's to close, and is closed before the file is read back.
        close(fd);
        EXPECT_EQ(pdfinfo_pages(out).size(), std::size_t(c.pages));
    }
    pagino_init();
}

// A grid reads its pictures the same from files, from memory and from a
// directory: the same document each way, in both modes.
TEST(PageLayout, GridsFromMemoryAndDirectories) {
    fixture_set f;
    f.png(7, 5);
    f.jpeg(32, 16, 6);
    f.rgba(4, 9);
    f.jpeg(16, 48);
    f.png(3, 3, 8);
    std::vector<const char *> paths;
    std::vector<bytes> data;
    std::vector<pagino_memory_image> images;
    for (const picture &p : f.pictures) {
        paths.push_back(p.path.c_str());
        data.push_back(read_file(p.path));
    }
    // The entries point into the buffers held by data, so data has to stay alive and unchanged
    // until the last conversion from memory.
    for (const bytes &d : data) images.push_back({d.data(), d.size()});
    for (int compression : {0, 1}) {
        SCOPED_TRACE(compression ? "compact" : "stored");
        auto context = [&] {
            pagino_context *ctx = pagino_context_new();
            pagino_context_set(ctx, PAGINO_COMPRESSION, compression);
            EXPECT_EQ(pagino_context_set_text(ctx, "page-size", "letter"), 1);
            EXPECT_EQ(pagino_context_set_text(ctx, "grid", "2x2"), 1);
            EXPECT_EQ(pagino_context_set_text(ctx, "gap", "0.5cm"), 1);
            return ctx;
        };
        auto take = [](std::uint8_t *buf, std::uint64_t size) {
            bytes out(buf, buf + size);
            std::free(buf);
            return out;
        };
        // One context serves all three conversions, so equal results also show that a conversion
        // leaves the settings as they were for the next one.
        pagino_context *ctx = context();
        std::uint8_t *buf = nullptr;
        std::uint64_t size = 0;
        ASSERT_EQ(pagino_convert_files(ctx, paths.data(), 5, pagino_output_buffer(&buf, &size)), 1)
            << pagino_context_last_error(ctx);
        const bytes from_files = take(buf, size);
        ASSERT_EQ(pagino_convert_memory(ctx, images.data(), 5, pagino_output_buffer(&buf, &size)), 1)
            << pagino_context_last_error(ctx);
        EXPECT_EQ(take(buf, size), from_files);
        // The fixture names sort in list order; five pictures four a page
        // are two pages written.
        ASSERT_EQ(pagino_convert_directory(ctx, f.tmp.path().c_str(), pagino_output_buffer(&buf, &size)), 2)
            << pagino_context_last_error(ctx);
        EXPECT_EQ(take(buf, size), from_files);
        pagino_context_free(ctx);
        // This file lands in the directory that the second round reads again. There the directory
        // call meets a file that is not a picture beside the five that are, and still has to
        // return 2 pages and the same bytes.
        const std::string out = f.tmp.file("grid.pdf.out");
        write_file(out, from_files);
        std::string log;
        EXPECT_TRUE(qpdf_check(out, &log)) << log;
        EXPECT_EQ(pdfinfo_pages(out).size(), 2u);
    }
}
