// Pages as photos and scans ask to be shown: the EXIF orientation of JPEG
// (APP1) and PNG (eXIf) files, rendered by MuPDF against the stored picture
// turned as the tag says, and the resolution the files state.
#include "flate_png.h"
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// A TIFF block (little- or big-endian) whose IFD0 holds an orientation
// (when not negative) and a resolution (when x is not zero).
bytes tiff_block(bool big, int orientation, std::uint32_t x = 0, std::uint32_t y = 0, int unit = 2) {
    bytes t;
    // Writes the low 16 bits of v in the byte order that big selects: 0x0112 becomes 01 12 for
    // big-endian and 12 01 for little-endian.
    auto u16 = [&](std::uint32_t v) {
        if (big) t.push_back(std::uint8_t(v >> 8));
        t.push_back(std::uint8_t(v));
        if (!big) t.push_back(std::uint8_t(v >> 8));
    };
    // Built from two u16 calls, so only the order of the halves is decided here.
    auto u32 = [&](std::uint32_t v) {
        if (big) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    t = big ? bytes{'M', 'M'} : bytes{'I', 'I'};
    u16(42);
    u32(8);
    // An orientation of 0 is still written, since only negative values leave the entry out. A
    // resolution adds three entries: x, y and unit.
    const int entries = (orientation >= 0) + (x ? 3 : 0);
    u16(static_cast<std::uint32_t>(entries));
    // Header 8, entry count 2, 12 bytes an entry, and 4 for the next-IFD offset. With a resolution
    // alone that is 8 + 2 + 36 + 4 = 50, so x lies at 50 and y at 58.
    const std::uint32_t data = 8 + 2 + 12 * entries + 4;  // the rationals follow the IFD
    if (orientation >= 0) {
        // An entry is tag, type, count and a four-byte value field. A 16-bit value sits at the
        // front of that field in either byte order, hence the u16 followed by a zero u16; a single
        // u32 would put it in the wrong half for big-endian.
        u16(0x0112), u16(3), u32(1), u16(static_cast<std::uint32_t>(orientation)), u16(0);
    }
    if (x) {
        u16(0x011A), u16(5), u32(1), u32(data);
        u16(0x011B), u16(5), u32(1), u32(data + 8);
        u16(0x0128), u16(3), u32(1), u16(static_cast<std::uint32_t>(unit)), u16(0);
    }
    // No further IFD. These four bytes are already counted in data, so they must be written even
    // when nothing follows.
    u32(0);
    // Each rational is a numerator over 1 and takes 8 bytes, which is why the y entry points to
    // data + 8.
    if (x) u32(x), u32(1), u32(y), u32(1);
    return t;
}

// A JPEG file with an APP1 Exif segment right after its start.
bytes with_exif(const bytes &jpeg, const bytes &tiff) {
    bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // The segment length counts its own two bytes but not the marker's two. An orientation-only
    // block has 26 bytes, so app1 has 36 and the length is 34.
    app1[2] = std::uint8_t((app1.size() - 2) >> 8);
    app1[3] = std::uint8_t(app1.size() - 2);
    // The first two bytes are the start-of-image marker, which must stay in front; the JFIF
    // segment then comes after the Exif one.
    bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// An RGB picture in which every pixel differs from every other.
image distinct(int w, int h) {
    image img{w, h, 3, bytes(std::size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t *p = &img.pixels[(std::size_t(y) * w + x) * 3];
            // Values wrap at 256 in wide pictures: red repeats every 32 columns (x = 0 and x = 32
            // both give 10), but blue then differs, 200 against 40. Red is even for every x, so no
            // pixel is pure white.
            p[0] = std::uint8_t(40 * x + 10);
            p[1] = std::uint8_t(50 * y + 20);
            p[2] = std::uint8_t(200 - 13 * (x + y));
        }
    return img;
}

// A PNG of img with the chunks given before its image data.
bytes png_of(const image &img, std::vector<std::pair<std::string, bytes>> chunks) {
    png_layout l;
    l.width = std::uint32_t(img.width);
    l.height = std::uint32_t(img.height);
    // Truecolour, three bytes a pixel, so img must have three channels.
    l.color_type = 2;
    l.before_idat = std::move(chunks);
    for (int y = 0; y < img.height; ++y) {
        // Each row starts with its filter byte; 0 means the row is stored as it is.
        l.scanlines.push_back(0);
        l.scanlines.insert(l.scanlines.end(), img.pixels.begin() + std::size_t(y) * img.width * 3,
                           img.pixels.begin() + std::size_t(y + 1) * img.width * 3);
    }
    return build_png(l);
}

// The picture a viewer shows for a stored picture and its orientation.
image displayed(const image &s, int o) {
    // Orientations 5 to 8 exchange width and height. The pixel count stays the same, so the stored
    // buffer size fits the result too.
    const bool turn = o >= 5 && o <= 8;
    image d{turn ? s.height : s.width, turn ? s.width : s.height, s.channels, bytes(s.pixels.size())};
    const int W = s.width, H = s.height;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            int sx = x, sy = y;  // the stored pixel shown at (x, y)
            // The mapping runs backwards, from shown to stored, so every shown pixel is filled
            // exactly once. For a 6 x 4 picture and orientation 6, the shown corner (0, 0) reads
            // stored (0, 3), the bottom left, and shown (3, 0) reads stored (0, 0): a quarter turn
            // clockwise.
            switch (o) {
            case 2: sx = W - 1 - x; break;
            case 3: sx = W - 1 - x, sy = H - 1 - y; break;
            case 4: sy = H - 1 - y; break;
            case 5: sx = y, sy = x; break;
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

// The rendered page read at the middle of each image pixel, rendered at
// four pixels to one.
image sampled(const std::string &pdf, int w, int h) {
    // This holds only for pages made at 72 dpi, where an image pixel is one point and so a 4 x 4
    // block here. Reading at offset 2 keeps clear of the block's edges.
    image got = mutool_render(pdf, 1, 4 * 72);
    image s{w, h, 3, bytes(std::size_t(w) * h * 3)};
    // A page of another size gives an empty image, before any read could fall outside the
    // rendering.
    if (got.width != 4 * w || got.height != 4 * h) return image{};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                s.pixels[(std::size_t(y) * w + x) * 3 + c] = got.at(4 * x + 2, 4 * y + 2, c);
    return s;
}

class Orientation : public ::testing::Test {
protected:
    // At 72 dpi a page measures as many points as the picture has pixels, which sampled() and the
    // page size checks count on.
    void SetUp() override {
        pagino_init();
        pagino_set_dpi(72);
    }
    void TearDown() override { pagino_init(); }
    temp_dir tmp;
    // Initialised from tmp, so it must stay declared after it.
    std::string out = tmp.file("out.pdf");
};

}  // namespace

TEST_F(Orientation, PngPagesShowThePictureAsTheTagSays) {
    // Unequal sides reveal a missing quarter turn in the page size, and distinct pixels reveal a
    // wrong mirroring.
    const image pic = distinct(6, 4);
    for (int mode : {0, 1})
        for (int o = 0; o <= 9; ++o) {
            SCOPED_TRACE("orientation " + std::to_string(o) + " compression " + std::to_string(mode));
            std::string png = tmp.file("o.png");
            // Even orientations are big-endian here and odd ones little-endian. The JPEG test does
            // the reverse, so between them 1 to 8 are read in both byte orders.
            write_file(png, png_of(pic, {{"eXIf", tiff_block(o % 2 == 0, o)}}));
            pagino_set_compression(mode);
            ASSERT_EQ(pagino_single(png.c_str(), out.c_str()), 1) << pagino_last_error();
            const int shown = o >= 1 && o <= 8 ? o : 1;  // 0 and 9 are no orientations
            image want = displayed(pic, shown);
            std::vector<page_box> pages = pdfinfo_pages(out);
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_NEAR(pages[0].width, want.width, 0.01);
            EXPECT_NEAR(pages[0].height, want.height, 0.01);
            image got = sampled(out, want.width, want.height);
            // PNG is lossless, so the match must be exact.
            EXPECT_EQ(compare(got, want).max_diff, 0);
            std::string log;
            EXPECT_TRUE(qpdf_check(out, &log)) << log;
        }
}

TEST_F(Orientation, JpegPagesTurnTooAndKeepTheirBytes) {
    // Large flat squares, so that the JPEG's own error stays small.
    image pic{48, 32, 3, bytes(48 * 32 * 3)};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x)
            for (int c = 0; c < 3; ++c)
                pic.pixels[(std::size_t(y) * 48 + x) * 3 + c] =
                    std::uint8_t(c == 0 ? (x / 16) * 100 : c == 1 ? (y / 16) * 200 : 60);
    const bytes jpeg = ref_jpeg_encode(pic, 95);
    // The expected picture comes from the decoded JPEG, not from pic, so that the encoder's loss
    // does not count as a rendering error.
    const image stored = ref_jpeg_decode(jpeg, false);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        const bytes file = with_exif(jpeg, tiff_block(o % 2 == 1, o));
        std::string path = tmp.file("o.jpg");
        write_file(path, file);
        ASSERT_EQ(pagino_single(path.c_str(), out.c_str()), 1) << pagino_last_error();
        bytes pdf = read_file(out);
        // The search covers the whole file, Exif segment included, so the turn has to come from
        // how the page places the image and not from re-encoding it.
        EXPECT_NE(std::search(pdf.begin(), pdf.end(), file.begin(), file.end()), pdf.end())
            << "the file is embedded unchanged";
        image want = displayed(stored, o);
        image got = sampled(out, want.width, want.height);
        ASSERT_EQ(got.width, want.width);
        const double right = compare(got, want).mean_diff;
        EXPECT_LT(right, 4);
        // Every other orientation shows something else.
        for (int other = 1; other <= 8; ++other) {
            image wrong = displayed(stored, other);
            // Only orientations of the same shape can be compared, 1 to 4 or 5 to 8. The bar rises
            // with the measured error: if the right one differs by 1 on average, a wrong one must
            // differ by more than 14.
            if (other != o && wrong.width == want.width)
                EXPECT_GT(compare(got, wrong).mean_diff, 4 * right + 10) << "looks like " << other;
        }
    }
}

TEST_F(Orientation, OffAndDamagedTagsShowThePictureAsStored) {
    const image pic = distinct(5, 3);
    bytes cut = tiff_block(false, 6);
    cut[4] = 200;  // IFD0 beyond the block
    bytes loop = tiff_block(true, 6);
    loop[7] = 0;   // IFD0 at offset 0: the header itself
    // The third block ends inside its header. The intact one must come last: it switches
    // orientation off, and damaged blocks tried after that would prove nothing.
    for (const bytes &tiff : {cut, loop, bytes{'I', 'I', 42}, tiff_block(false, 6)}) {
        std::string png = tmp.file("o.png");
        write_file(png, png_of(pic, {{"eXIf", tiff}}));
        const bool good = tiff == tiff_block(false, 6);
        if (good) pagino_set_auto_orient(0);
        ASSERT_EQ(pagino_single(png.c_str(), out.c_str()), 1) << pagino_last_error();
        // Had orientation 6 been applied, the page would be 3 x 5 and sampled() would return an
        // empty image.
        EXPECT_EQ(compare(sampled(out, 5, 3), pic).max_diff, 0);
    }
}

TEST_F(Orientation, FixedPagesFitTheTurnedPicture) {
    const image pic = distinct(60, 20);  // wide as stored, tall as shown
    std::string png = tmp.file("o.png");
    write_file(png, png_of(pic, {{"eXIf", tiff_block(false, 8)}}));
    pagino_set_page_size(1);
    ASSERT_EQ(pagino_single(png.c_str(), out.c_str()), 1) << pagino_last_error();
    image got = mutool_render(out, 1, 72);
    ASSERT_GT(got.width, 0);
    // The bounds of all pixels that are not white start inverted, so a blank page gives a negative
    // extent and fails the checks below.
    int x0 = got.width, x1 = -1, y0 = got.height, y1 = -1;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            if (got.at(x, y, 0) != 255 || got.at(x, y, 1) != 255 || got.at(x, y, 2) != 255)
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    // A4 is 595.28 x 841.89: a 20 x 60 picture fills its height.
    EXPECT_NEAR(y1 - y0 + 1, 842, 2);
    // The scale is 842 / 60, about 14.03, so 20 pixels become about 281 points. Left unturned, the
    // picture would fill the width instead, 595 by about 198.
    EXPECT_NEAR(x1 - x0 + 1, 842.0 / 3, 2);
}

TEST_F(Orientation, ResolutionFromTheFile) {
    const image pic = distinct(30, 20);
    bytes jpeg = ref_jpeg_encode(pic, 90);
    // jfif() patches fixed offsets, which are right only if the JFIF segment comes first. The
    // explicit length 5 keeps the terminating zero in the comparison.
    ASSERT_EQ(std::string(jpeg.begin() + 6, jpeg.begin() + 11), std::string("JFIF\0", 5));
    auto jfif = [&](int units, int x, int y) {
        bytes j = jpeg;
        j[13] = std::uint8_t(units);
        j[14] = std::uint8_t(x >> 8), j[15] = std::uint8_t(x);
        j[16] = std::uint8_t(y >> 8), j[17] = std::uint8_t(y);
        return j;
    };
    auto phys = [](std::uint32_t x, std::uint32_t y, int unit) {
        bytes b;
        put_be32(b, x);
        put_be32(b, y);
        b.push_back(std::uint8_t(unit));
        return b;
    };
    // Per-centimetre values are multiplied by 2.54, so 100 gives 254 and 40 gives 101.6; pHYs
    // counts per metre, so 11811 gives about 300. The EXIF cases carry a JFIF header without a
    // unit, which leaves the EXIF block as the only usable source.
    struct {
        const char *what;
        bytes file;
        const char *ext;
        double x_dpi, y_dpi;  // what the page must use (the set 150 when unusable)
    } cases[] = {
        {"JFIF per inch", jfif(1, 300, 300), ".jpg", 300, 300},
        {"JFIF per cm", jfif(2, 100, 50), ".jpg", 254, 127},
        {"JFIF no unit", jfif(0, 300, 300), ".jpg", 150, 150},
        {"JFIF absurd", jfif(1, 20000, 20000), ".jpg", 150, 150},
        {"EXIF per inch", with_exif(jfif(0, 1, 1), tiff_block(false, -1, 200, 100, 2)), ".jpg", 200, 100},
        {"EXIF per cm", with_exif(jfif(0, 1, 1), tiff_block(true, -1, 40, 40, 3)), ".jpg", 101.6, 101.6},
        {"pHYs", png_of(pic, {{"pHYs", phys(11811, 11811, 1)}}), ".png", 11811 * 0.0254, 11811 * 0.0254},
        {"pHYs unequal", png_of(pic, {{"pHYs", phys(3937, 7874, 1)}}), ".png", 3937 * 0.0254, 7874 * 0.0254},
        {"pHYs zero", png_of(pic, {{"pHYs", phys(0, 0, 1)}}), ".png", 150, 150},
        {"pHYs no unit", png_of(pic, {{"pHYs", phys(3000, 3000, 0)}}), ".png", 150, 150},
    };
    // Replaces the fixture's 72, so that a fallback to the set value can be told from the files'
    // own resolutions.
    pagino_set_dpi(150);
    for (const auto &c : cases)
        for (int from_file : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (from_file ? " from the file" : " set"));
            std::string path = tmp.file(std::string("r") + c.ext);
            write_file(path, c.file);
            pagino_set_dpi_from_file(from_file);
            ASSERT_EQ(pagino_single(path.c_str(), out.c_str()), 1) << pagino_last_error();
            std::vector<page_box> pages = pdfinfo_pages(out);
            ASSERT_EQ(pages.size(), 1u);
            const double xd = from_file ? c.x_dpi : 150, yd = from_file ? c.y_dpi : 150;
            // Points are pixels * 72 / dpi, rounded to two decimals: 30 pixels give 7.2 at 300 dpi
            // and 14.4 at 150. The tolerance allows one step in the last decimal.
            EXPECT_NEAR(pages[0].width, std::round(30 * 72 / xd * 100) / 100, 0.011);
            EXPECT_NEAR(pages[0].height, std::round(20 * 72 / yd * 100) / 100, 0.011);
        }
}
