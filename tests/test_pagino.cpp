// The conversion calls: settings, extension test, loading, messages, list and
// directory conversion, and what the written pages look like when MuPDF
// renders them.
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

using namespace testsupport;

namespace {

class Conversion : public ::testing::Test {
protected:
    void SetUp() override { pagino_init(); }
    void TearDown() override { pagino_init(); }
    temp_dir tmp;
    std::string out = tmp.file("out.pdf");

    std::string jpeg(const std::string &name, int w, int h, int channels = 3) {
        image img;
        img.width = w;
        img.height = h;
        img.channels = channels;
        img.pixels.resize(std::size_t(w) * h * channels);
        for (std::size_t i = 0; i < img.pixels.size(); ++i)
            img.pixels[i] = static_cast<std::uint8_t>((i * 37) >> 3);
        std::string path = tmp.file(name);
        write_file(path, ref_jpeg_encode(img));
        return path;
    }
    std::string png(const std::string &name, int w, int h, bool alpha = false) {
        std::string path = tmp.file(name);
        ref_png_write_rgba(path, photo_like_rgba(w, h, 5, alpha));
        return path;
    }
    std::string error() const { return pagino_last_error(); }
    // The conversion calls writing to out; every document written must pass
    // qpdf's check.
    int checked(int result) {
        if (result) {
            std::string log;
            EXPECT_TRUE(qpdf_check(out, &log)) << log;
        }
        return result;
    }
    int single(const char *image) { return checked(pagino_single(image, out.c_str())); }
    int multiple(const char *const *list, int count) {
        return checked(pagino_multiple(list, count, out.c_str()));
    }
    int directory(const char *dir) { return checked(pagino_directory(dir, out.c_str())); }
    std::vector<page_box> pages() const { return pdfinfo_pages(out); }
};

std::string text_of(const bytes &b) { return std::string(b.begin(), b.end()); }

// Pages of an image-sized PDF at 72 dpi name their image's size.
std::vector<std::pair<int, int>> page_sizes(const std::vector<page_box> &boxes) {
    std::vector<std::pair<int, int>> out;
    for (auto b : boxes) out.emplace_back(int(std::lround(b.width)), int(std::lround(b.height)));
    return out;
}

}  // namespace

// ---- Settings -------------------------------------------------------------------

TEST_F(Conversion, SettersIgnoreValuesOutOfRange) {
    std::string in = jpeg("a.jpg", 144, 72);
    struct {
        int mode, dpi;
        double page_w, page_h;
    } steps[] = {
        {0, 72, 144, 72},        // accepted as given
        {4, 0, 144, 72},         // both ignored
        {-1, 10001, 144, 72},    // both ignored
        {2, 10000, 612, 792},    // letter; 10000 accepted
        {-7, -5, 612, 792},      // ignored
        {0, 1, 10368, 5184},     // 1 accepted: 144 px = 144 in
    };
    for (const auto &s : steps) {
        pagino_set_page_size(s.mode);
        pagino_set_dpi(s.dpi);
        ASSERT_EQ(single(in.c_str()), 1) << error();
        auto p = pages();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_NEAR(p[0].width, s.page_w, 0.01) << "after mode " << s.mode << " dpi " << s.dpi;
        EXPECT_NEAR(p[0].height, s.page_h, 0.01) << "after mode " << s.mode << " dpi " << s.dpi;
    }
}

TEST_F(Conversion, InitResetsAndCleanupKeepsSettings) {
    std::string in = jpeg("a.jpg", 300, 150);
    pagino_set_dpi(300);
    pagino_set_page_size(1);
    pagino_cleanup();
    ASSERT_EQ(single(in.c_str()), 1);
    EXPECT_NEAR(pages().at(0).width, 595.28, 0.01);
    pagino_set_page_size(0);
    ASSERT_EQ(single(in.c_str()), 1);
    EXPECT_NEAR(pages().at(0).width, 72, 0.01);  // still 300 dpi

    EXPECT_EQ(single("x.txt"), 0);
    EXPECT_NE(error(), "");
    pagino_cleanup();
    EXPECT_EQ(error(), "");
    EXPECT_EQ(pagino_init(), 1);
    ASSERT_EQ(single(in.c_str()), 1);
    EXPECT_NEAR(pages().at(0).width, 144, 0.01);  // back to 150 dpi, image-sized
}

// ---- Single images ---------------------------------------------------------------

// Paths that pass the extension test reach a loader (and fail there, since
// the files do not exist); the others are refused before anything is opened.
TEST_F(Conversion, ExtensionTest) {
    struct {
        const char *name;
        const char *message;
    } cases[] = {
        {"a.PNG", "png: cannot read file"},
        {"scan.Png", "png: cannot read file"},
        {".png", "png: cannot read file"},
        {"b.JpEg", "pagino_single: failed to read image"},
        {"photo.JPEG", "pagino_single: failed to read image"},
        {"dir.jpg.d/x.jpg", "pagino_single: failed to read image"},
        {"c.png.bak", "pagino_single: not a .png/.jpg image"},
        {"d.", "pagino_single: not a .png/.jpg image"},
        {"e.jpe", "pagino_single: not a .png/.jpg image"},
        {"dir.png/file", "pagino_single: not a .png/.jpg image"},
        {"notes.txt", "pagino_single: not a .png/.jpg image"},
        {"noextension", "pagino_single: not a .png/.jpg image"},
    };
    for (const auto &c : cases) {
        std::string path = tmp.file(c.name);
        EXPECT_EQ(single(path.c_str()), 0) << c.name;
        EXPECT_EQ(error(), c.message) << c.name;
        EXPECT_FALSE(file_exists(out)) << c.name;
    }
}

TEST_F(Conversion, NullPaths) {
    std::string in = jpeg("a.jpg", 8, 8);
    EXPECT_EQ(single(nullptr), 0);
    EXPECT_EQ(error(), "pagino_single: NULL path");
    EXPECT_EQ(pagino_single(in.c_str(), nullptr), 0);
    EXPECT_EQ(error(), "pagino_single: NULL path");
}

TEST_F(Conversion, JpegFileIsEmbeddedUnchangedAndSuccessEmptiesTheMessage) {
    std::string in = jpeg("photo.JPEG", 40, 30);
    EXPECT_EQ(single("nope.txt"), 0);
    ASSERT_EQ(single(in.c_str()), 1) << error();
    EXPECT_EQ(error(), "");
    bytes file = read_file(in), pdf = read_file(out);
    EXPECT_NE(text_of(pdf).find("\nstream\n" + text_of(file) + "\nendstream\n"), std::string::npos);
}

TEST_F(Conversion, LoaderFailures) {
    std::string empty = tmp.file("empty.jpg");
    write_file(empty, {});
    std::string garbage = tmp.file("garbage.jpg");
    write_file(garbage, bytes(100, 0x42));
    // JPEG data under a .png name goes to the PNG decoder.
    std::string misnamed = tmp.file("x.png");
    write_file(misnamed, read_file(jpeg("y.jpg", 8, 8)));
    // The probe finds no baseline or progressive frame in an arithmetic-coded
    // file, nor in a 12-bit extended-sequential (SOF1) one.
    std::string arithmetic = corpus("jpeg/testimgari.jpg");
    std::string extended = corpus("jpeg/monkey12.jpg");
    struct {
        std::string path;
        const char *message;
    } cases[] = {
        {empty, "pagino_single: failed to read image"},
        {garbage, "pagino_single: failed to read image"},
        {tmp.file("missing.jpg"), "pagino_single: failed to read image"},
        {arithmetic, "pagino_single: failed to read image"},
        {extended, "pagino_single: failed to read image"},
        {misnamed, "png: not a PNG file (bad signature)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(single(c.path.c_str()), 0) << c.path;
        EXPECT_EQ(error(), c.message) << c.path;
        EXPECT_FALSE(file_exists(out));
    }
}

// PDF embeds DCT data of 8-bit samples only and has no two-component colour
// space: such files are refused instead of giving documents nobody can show.
TEST_F(Conversion, RefusesJpegThatPdfCannotCarry) {
    // A progressive frame header of 12-bit samples passes the probe.
    const unsigned char twelve[] = {0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x0B, 0x0C, 0x00, 0x10,
                                    0x00, 0x10, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9};
    std::string deep = tmp.file("deep.jpg");
    write_file(deep, bytes(twelve, twelve + sizeof twelve));
    EXPECT_EQ(single(deep.c_str()), 0);
    EXPECT_EQ(error(), "pagino_single: only 8-bit JPEG can be embedded");
    // A frame header with two components is all the probe needs to see.
    const unsigned char two[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0E, 0x08, 0x00, 0x10, 0x00,
                                 0x10, 0x02, 0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0xFF, 0xD9};
    std::string path = tmp.file("two.jpg");
    write_file(path, bytes(two, two + sizeof two));
    EXPECT_EQ(single(path.c_str()), 0);
    EXPECT_EQ(error(), "pagino_single: a 2-component JPEG has no PDF colour space");
    const char *list[] = {path.c_str()};
    EXPECT_EQ(multiple(list, 1), 0);
    EXPECT_EQ(error(), "pagino_multiple: a 2-component JPEG has no PDF colour space: " + path);
    EXPECT_FALSE(file_exists(out));
}

TEST_F(Conversion, WriterMessagesReachTheCaller) {
    std::string in = jpeg("a.jpg", 8, 8);
    EXPECT_EQ(pagino_single(in.c_str(), tmp.file("no/dir/out.pdf").c_str()), 0);
    EXPECT_EQ(error(), "pdf_write: cannot open output file");
    const char *list[] = {in.c_str()};
    EXPECT_EQ(pagino_multiple(list, 1, tmp.file("no/dir/out.pdf").c_str()), 0);
    EXPECT_EQ(error(), "pdf_write: cannot open output file");
}

// Each failed call reports its own failure, even when an earlier failure's
// message is still there.
TEST_F(Conversion, EveryFailureReportsItself) {
    EXPECT_EQ(single(tmp.file("a.txt").c_str()), 0);
    EXPECT_EQ(single(tmp.file("missing.jpg").c_str()), 0);
    EXPECT_EQ(error(), "pagino_single: failed to read image");
    std::string missing = tmp.file("gone.jpg");
    const char *list[] = {missing.c_str()};
    EXPECT_EQ(multiple(list, 1), 0);
    EXPECT_EQ(error(), "pagino_multiple: failed on " + missing);
    std::string in = jpeg("a.jpg", 8, 8);
    EXPECT_EQ(pagino_single(in.c_str(), tmp.file("no/dir/x.pdf").c_str()), 0);
    EXPECT_EQ(error(), "pdf_write: cannot open output file");
}

// ---- Lists ----------------------------------------------------------------------

TEST_F(Conversion, ListKeepsTheCallersOrder) {
    std::string a = jpeg("a.jpg", 30, 10), b = jpeg("b.jpeg", 20, 40, 1), c = jpeg("c.JPG", 50, 50);
    pagino_set_dpi(72);
    const char *list[] = {c.c_str(), a.c_str(), b.c_str(), a.c_str()};
    EXPECT_EQ(single("x.txt"), 0);
    ASSERT_EQ(multiple(list, 4), 1) << error();
    EXPECT_EQ(error(), "");
    std::vector<std::pair<int, int>> expect = {{50, 50}, {30, 10}, {20, 40}, {30, 10}};
    EXPECT_EQ(page_sizes(pages()), expect);
}

TEST_F(Conversion, ListFailures) {
    std::string a = jpeg("a.jpg", 8, 8);
    std::string missing = tmp.file("missing.jpg");
    const char *bad_second[] = {a.c_str(), "notes.txt"};
    const char *null_entry[] = {a.c_str(), nullptr};
    const char *absent[] = {a.c_str(), missing.c_str()};
    struct {
        const char *const *list;
        int count;
        const char *pdf;
        std::string message;
    } cases[] = {
        {bad_second, 0, out.c_str(), "pagino_multiple: bad arguments"},
        {bad_second, -1, out.c_str(), "pagino_multiple: bad arguments"},
        {nullptr, 1, out.c_str(), "pagino_multiple: bad arguments"},
        {bad_second, 1, nullptr, "pagino_multiple: bad arguments"},
        {bad_second, 2, out.c_str(), "pagino_multiple: bad image path"},
        {null_entry, 2, out.c_str(), "pagino_multiple: bad image path"},
        {absent, 2, out.c_str(), "pagino_multiple: failed on " + missing},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pagino_multiple(c.list, c.count, c.pdf), 0) << c.message;
        EXPECT_EQ(error(), c.message);
        EXPECT_FALSE(file_exists(out)) << c.message;
    }
}

// Files of a list may load at once on several threads; the call still fails
// with the message of the first bad entry in list order, whatever comes later.
TEST_F(Conversion, ListFailsOnItsFirstBadEntryInListOrder) {
    std::vector<std::string> good;
    for (int i = 0; i < 24; ++i) good.push_back(png("p" + std::to_string(i) + ".png", 40 + i, 30));
    std::string missing = tmp.file("missing.jpg");
    std::string not_png = tmp.file("not.png");
    write_file(not_png, ref_jpeg_encode(image{8, 8, 3, bytes(192, 7)}));
    const std::string bad_path = "notes.txt";
    struct fault {
        int at;
        const std::string *path;
    };
    struct {
        std::vector<fault> faults;
        std::string message;
    } cases[] = {
        {{{5, &not_png}, {9, &missing}, {15, &bad_path}}, "png: not a PNG file (bad signature)"},
        {{{3, &bad_path}, {10, &not_png}}, "pagino_multiple: bad image path"},
        {{{23, &missing}}, "pagino_multiple: failed on " + missing},
        {{{0, &missing}, {1, &bad_path}}, "pagino_multiple: failed on " + missing},
        {{{12, &not_png}, {13, &not_png}, {2, &bad_path}}, "pagino_multiple: bad image path"},
    };
    for (const auto &c : cases)
        for (int round = 0; round < 4; ++round) {
            std::vector<const char *> list;
            for (const std::string &g : good) list.push_back(g.c_str());
            for (const fault &f : c.faults) list[std::size_t(f.at)] = f.path->c_str();
            EXPECT_EQ(multiple(list.data(), static_cast<int>(list.size())), 0);
            EXPECT_EQ(error(), c.message);
            EXPECT_FALSE(file_exists(out));
        }
    std::vector<const char *> all;
    for (const std::string &g : good) all.push_back(g.c_str());
    pagino_set_dpi(72);
    ASSERT_EQ(multiple(all.data(), static_cast<int>(all.size())), 1) << error();
    std::vector<page_box> boxes = pages();
    ASSERT_EQ(boxes.size(), good.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(std::lround(boxes[i].width), 40 + long(i));
}

TEST_F(Conversion, LongMessagesAreCutTo511Characters) {
    std::string missing = tmp.path() + "/" + std::string(300, 'a') + "/" + std::string(250, 'b') + ".jpg";
    const char *list[] = {missing.c_str()};
    EXPECT_EQ(multiple(list, 1), 0);
    std::string full = "pagino_multiple: failed on " + missing;
    ASSERT_GT(full.size(), 511u);
    EXPECT_EQ(error(), full.substr(0, 511));
}

// ---- Directories -------------------------------------------------------------------

TEST_F(Conversion, DirectoryPagesComeInCaseFoldedNameOrder) {
    std::string dir = tmp.file("pics");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // Sizes tell the pages apart.
    jpeg("pics/b.JPG", 20, 10);
    jpeg("pics/A.jpg", 10, 10);
    jpeg("pics/page10.jpeg", 30, 10);
    jpeg("pics/page2.jpg", 40, 10);
    jpeg("pics/.hidden.jpg", 50, 10);
    write_file(tmp.file("pics/c.txt"), {'x'});
    pagino_set_dpi(72);
    EXPECT_EQ(directory(dir.c_str()), 4) << error();
    EXPECT_EQ(error(), "");
    std::vector<std::pair<int, int>> expect = {{10, 10}, {20, 10}, {30, 10}, {40, 10}};
    EXPECT_EQ(page_sizes(pages()), expect);
    // A trailing slash joins with two slashes and still works.
    EXPECT_EQ(directory((dir + "/").c_str()), 4) << error();
}

TEST_F(Conversion, MixedDirectoryOfPngAndJpeg) {
    std::string dir = tmp.file("mixed");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    png("mixed/b.PNG", 20, 10, true);
    jpeg("mixed/A.jpg", 10, 10);
    png("mixed/page10.png", 30, 10);
    png("mixed/page2.png", 40, 10);
    png("mixed/.hidden.png", 50, 10);
    write_file(tmp.file("mixed/c.txt"), {'x'});
    pagino_set_dpi(72);
    EXPECT_EQ(directory(dir.c_str()), 4) << error();
    std::vector<std::pair<int, int>> expect = {{10, 10}, {20, 10}, {30, 10}, {40, 10}};
    EXPECT_EQ(page_sizes(pages()), expect);
    EXPECT_NE(text_of(read_file(out)).find("/SMask"), std::string::npos);
}

TEST_F(Conversion, DirectoryFailures) {
    std::string empty = tmp.file("empty"), texts = tmp.file("texts"), sub = tmp.file("sub");
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(texts.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    write_file(tmp.file("texts/a.txt"), {'x'});
    write_file(tmp.file("texts/.b.png"), {'x'});
    jpeg("sub/a.jpg", 8, 8);
    // A subdirectory is taken by its name and fails when it is loaded.
    ASSERT_EQ(mkdir(tmp.file("sub/x.jpg").c_str(), 0755), 0);
    std::string file = jpeg("plain.jpg", 8, 8);
    struct {
        const char *dir;
        const char *pdf;
        std::string message;
    } cases[] = {
        {nullptr, out.c_str(), "pagino_directory: bad arguments"},
        {empty.c_str(), nullptr, "pagino_directory: bad arguments"},
        {empty.c_str(), out.c_str(), "pagino_directory: no images in directory"},
        {texts.c_str(), out.c_str(), "pagino_directory: no images in directory"},
        {file.c_str(), out.c_str(), "pagino_directory: cannot open directory"},
        {"/no/such/dir", out.c_str(), "pagino_directory: cannot open directory"},
        {sub.c_str(), out.c_str(), "pagino_multiple: failed on " + sub + "/x.jpg"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pagino_directory(c.dir, c.pdf), 0) << c.message;
        EXPECT_EQ(error(), c.message);
        EXPECT_FALSE(file_exists(out));
    }
}

// A joined path that does not fit the join buffer is refused: cutting it
// would open another file than the one listed.
TEST_F(Conversion, DirectoryRefusesPathsItWouldHaveToCut) {
    std::string dir = tmp.file("d");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    jpeg("d/" + std::string(200, 'n') + ".jpg", 8, 8);
    // "./" components lengthen the directory path without changing it.
    std::string long_dir = dir;
    while (long_dir.size() < 3900) long_dir += "/.";
    EXPECT_EQ(directory(long_dir.c_str()), 0);
    EXPECT_EQ(error(), "pagino_directory: path of an entry is longer than 4095 characters");
    EXPECT_FALSE(file_exists(out));
    // The same directory under a shorter path converts.
    std::string short_dir = dir;
    while (short_dir.size() < 3800) short_dir += "/.";
    EXPECT_EQ(directory(short_dir.c_str()), 1) << error();
}

// ---- Rendering ----------------------------------------------------------------------

namespace {

struct mode_page {
    double width, height;
};
constexpr mode_page kModePages[4] = {{0, 0}, {595.28, 841.89}, {612, 792}, {841.89, 1190.55}};

// Renders page 1 so that every image pixel covers k x k device pixels and
// returns the image read back from the centres of those cells, plus whether
// everything outside the image is white.
image read_back(const std::string &pdf, int w, int h, int dpi, int mode, bool *margins_white) {
    const int k = mode == 0 ? 1 : 4;
    double iw = w * 72.0 / dpi, ih = h * 72.0 / dpi;
    double scale = 1, x = 0, y = 0, pw = iw, ph = ih;
    if (mode) {
        pw = kModePages[mode].width;
        ph = kModePages[mode].height;
        scale = std::min(pw / iw, ph / ih);
        x = (pw - iw * scale) / 2;
        y = (ph - ih * scale) / 2;
    }
    double res = k * dpi / scale;
    image page = mutool_render(pdf, 1, res);
    image out;
    if (page.pixels.empty()) return out;
    out.width = w;
    out.height = h;
    out.channels = 3;
    double left = x * res / 72, top = (ph - y - ih * scale) * res / 72;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            int px = std::min(page.width - 1, int(left + (c + 0.5) * k));
            int py = std::min(page.height - 1, int(top + (r + 0.5) * k));
            for (int ch = 0; ch < 3; ++ch) out.pixels.push_back(page.at(px, py, ch));
        }
    // Whole device pixels clear of the image's edges must show the white page.
    *margins_white = true;
    for (int py = 0; py < page.height; ++py)
        for (int px = 0; px < page.width; ++px) {
            bool inside = px >= left - 1 && px <= left + w * k + 1 && py >= top - 1 &&
                          py <= top + h * k + 1;
            if (!inside)
                for (int ch = 0; ch < 3; ++ch)
                    if (page.at(px, py, ch) != 255) *margins_white = false;
        }
    return out;
}

}  // namespace

// Every corpus JPEG the probe accepts renders, in every page-size mode, as
// libjpeg-turbo decodes it (MuPDF decodes the embedded file itself, with
// libjpeg's default method).
TEST_F(Conversion, CorpusJpegsRenderInEveryMode) {
    int rendered = 0;
    for (const std::string &name : corpus_files("jpeg", ".jpg")) {
        std::string path = corpus("jpeg/" + name);
        std::int32_t w, h, comps;
        if (!zo_jpeg_info(path.c_str(), &w, &h, &comps)) {
            EXPECT_EQ(single(path.c_str()), 0) << name;
            continue;
        }
        image expect = ref_jpeg_decode(read_file(path), false);
        if (comps == 4) {
            // The CMYK file was made from testorig.jpg.  Renderers convert
            // CMYK to RGB crudely (measured mean errors per channel: MuPDF
            // 19, Ghostscript 19, poppler 12); without the inverting /Decode
            // array they are near 100.
            expect = ref_jpeg_decode(read_file(corpus("jpeg/testorig.jpg")), false);
        }
        if (comps == 3 || comps == 1) ASSERT_EQ(expect.channels, 3) << name;
        for (int mode = 0; mode < 4; ++mode) {
            pagino_set_page_size(mode);
            pagino_set_dpi(mode == 0 ? 150 : 200);
            ASSERT_EQ(single(path.c_str()), 1) << name << ": " << error();
            auto boxes = pages();
            ASSERT_EQ(boxes.size(), 1u) << name;
            if (mode) {
                EXPECT_NEAR(boxes[0].width, kModePages[mode].width, 0.01);
                EXPECT_NEAR(boxes[0].height, kModePages[mode].height, 0.01);
            } else {
                EXPECT_NEAR(boxes[0].width, w * 72.0 / 150, 0.01);
                EXPECT_NEAR(boxes[0].height, h * 72.0 / 150, 0.01);
            }
            bool margins_white = false;
            image got = read_back(out, w, h, mode == 0 ? 150 : 200, mode, &margins_white);
            diff_stats d = compare(got, expect);
            if (comps == 4) {
                EXPECT_LE(d.mean_diff, 25) << name << " mode " << mode;
            } else {
                EXPECT_LE(d.max_diff, 2) << name << " mode " << mode << " mean " << d.mean_diff;
            }
            EXPECT_TRUE(margins_white) << name << " mode " << mode;
            ++rendered;
        }
    }
    EXPECT_EQ(rendered, 28);  // seven files pass the probe, four modes each
}
