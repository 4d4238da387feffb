// The compact mode: every page renders, in MuPDF, poppler and Ghostscript,
// to the pixels of its source composited on white; PNG data goes through
// unchanged where the PDF can take it; damaged files fail as in the stored
// mode; and the documents are far smaller.
#include "flate_png.h"
#include "jpeg/jpeg.h"
#include "pagino.h"
#include "support.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

class Compact : public ::testing::Test {
protected:
    void SetUp() override {
        pagino_init();
        pagino_set_compression(1);
        pagino_set_dpi(72);
    }
    void TearDown() override { pagino_init(); }
    temp_dir tmp;
    std::string out = tmp.file("out.pdf");
};

std::string text_of(const std::string &path) {
    bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// The valid files of the PNG suite (eight-letter names not starting with x).
std::vector<std::string> suite() {
    std::vector<std::string> files;
    for (const std::string &name : corpus_files("pngsuite", ".png"))
        if (name.size() == 12 && std::islower(static_cast<unsigned char>(name[0])) && name[0] != 'x')
            files.push_back(corpus("pngsuite/" + name));
    return files;
}

using renderer = image (*)(const std::string &, int, double);
struct named_renderer {
    const char *name;
    renderer render;
};
const named_renderer kRenderers[] = {
    {"mupdf", mutool_render}, {"poppler", poppler_render}, {"ghostscript", ghostscript_render}};

}  // namespace

TEST_F(Compact, EverySuiteFileRendersAsItsSourceOnWhite) {
    std::vector<std::string> files = suite();
    ASSERT_GT(files.size(), 100u);
    for (const std::string &png : files) {
        SCOPED_TRACE(png);
        image want = composite_on_white(ref_png_decode_every_key(png));
        ASSERT_GT(want.width, 0);
        ASSERT_EQ(pagino_single(png.c_str(), out.c_str()), 1) << pagino_last_error();
        std::string log;
        EXPECT_TRUE(qpdf_check(out, &log)) << log;
        for (const named_renderer &r : kRenderers) {
            // Four rendered pixels to an image pixel, read at their middle:
            // poppler and Ghostscript smooth the edges between image pixels.
            image got = r.render(out, 1, 4 * 72);
            ASSERT_EQ(got.width, 4 * want.width) << r.name;
            ASSERT_EQ(got.height, 4 * want.height) << r.name;
            int worst = 0;
            for (int y = 0; y < want.height; ++y)
                for (int x = 0; x < want.width; ++x)
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, std::abs(int(got.at(4 * x + 2, 4 * y + 2, c)) -
                                                         int(want.at(x, y, c))));
            // One level for the renderers' own rounding of 16-bit samples
            // and of soft masks.
            EXPECT_LE(worst, 1) << r.name;
        }
    }
}

TEST_F(Compact, FixedPageSizesPlaceTheImageAsTheStoredModeDoes) {
    const std::string files[] = {corpus("pngsuite/basn2c08.png"), corpus("pngsuite/tbrn2c08.png"),
                                 corpus("pngsuite/basi3p04.png"), corpus("jpeg/testorig.jpg")};
    for (int mode = 1; mode <= 3; ++mode)
        for (const std::string &f : files) {
            SCOPED_TRACE(f + " mode " + std::to_string(mode));
            pagino_set_page_size(mode);
            pagino_set_compression(0);
            std::string stored = tmp.file("stored.pdf");
            ASSERT_EQ(pagino_single(f.c_str(), stored.c_str()), 1) << pagino_last_error();
            pagino_set_compression(1);
            ASSERT_EQ(pagino_single(f.c_str(), out.c_str()), 1) << pagino_last_error();
            EXPECT_EQ(pdfinfo_pages(out).size(), 1u);
            image a = mutool_render(stored, 1, 36), b = mutool_render(out, 1, 36);
            diff_stats d = compare(a, b);
            // RGB tRNS applies only in the compact mode: tbrn2c08 differs
            // where its key colour is.
            if (f.find("tbrn") == std::string::npos) EXPECT_LE(d.max_diff, 2) << d.mean_diff;
            EXPECT_EQ(a.width, b.width);
            EXPECT_EQ(a.height, b.height);
        }
}

// The length of the first image stream of a compact document.
std::size_t first_image_length(const std::string &pdf) {
    const std::size_t at = pdf.find("/Subtype /Image");
    const std::size_t len = pdf.find("/Length ", at);
    return at == std::string::npos || len == std::string::npos ? 0 : std::stoul(pdf.substr(len + 8));
}

TEST_F(Compact, ImageDataWithoutTransparencyGoesThroughUnlessAFormIsSmaller) {
    int through = 0;
    for (const char *name : {"basn0g01.png", "basn0g16.png", "basn2c08.png", "basn3p02.png",
                             "basn2c16.png", "basn0g08.png", "basn3p08.png"}) {
        SCOPED_TRACE(name);
        std::string png = corpus(std::string("pngsuite/") + name);
        ASSERT_EQ(pagino_single(png.c_str(), out.c_str()), 1) << pagino_last_error();
        // The IDAT data of these files is one chunk: its bytes stand in the
        // PDF, or a smaller stream does.
        bytes file = read_file(png);
        std::string f(file.begin(), file.end()), pdf = text_of(out);
        std::size_t at = f.find("IDAT");
        ASSERT_NE(at, std::string::npos);
        std::size_t len = (std::size_t(file[at - 4]) << 24) | (std::size_t(file[at - 3]) << 16) |
                          (std::size_t(file[at - 2]) << 8) | file[at - 1];
        if (pdf.find(f.substr(at + 4, len)) != std::string::npos) {
            ++through;
            EXPECT_NE(pdf.find("/DecodeParms << /Predictor 15"), std::string::npos);
        } else {
            EXPECT_LT(first_image_length(pdf), len);
        }
        const bool sixteen = std::strstr(name, "16") != nullptr;
        EXPECT_EQ(pdf.substr(0, 8), sixteen ? "%PDF-1.5" : "%PDF-1.4");
    }
    EXPECT_GT(through, 0);
}

TEST_F(Compact, MasksOnlyWhereSomePixelIsNotOpaque) {
    struct {
        const char *file;
        const char *has;
        const char *lacks;
    } cases[] = {
        {"basn6a08.png", "/SMask", "/Mask ["},     // RGBA with alpha
        {"tbrn2c08.png", "/Mask [", "/SMask"},     // RGB colour key
        {"tbbn0g04.png", "/Mask [", "/SMask"},     // grey colour key
        {"tp0n3p08.png", "/DecodeParms", "/SMask"},  // palette with tRNS, all opaque
        {"tbbn3p08.png", "/Mask [", "/SMask"},     // palette, one entry wholly transparent
        {"tm3n3p02.png", "/SMask", "/Mask ["},     // palette alpha of several levels
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::string png = corpus(std::string("pngsuite/") + c.file);
        ASSERT_EQ(pagino_single(png.c_str(), out.c_str()), 1) << pagino_last_error();
        std::string pdf = text_of(out);
        EXPECT_NE(pdf.find(c.has), std::string::npos);
        EXPECT_EQ(pdf.find(c.lacks), std::string::npos);
    }
}

TEST_F(Compact, DamagedPngFailsAsInTheStoredModeAndLeavesTheOldFile) {
    const bytes old = {'o', 'l', 'd'};
    int damaged = 0;
    for (const char *name : {"basn0g08.png", "basn2c08.png", "basn3p04.png", "basn6a08.png",
                             "basi2c08.png", "tbrn2c08.png"}) {
        bytes file = read_file(corpus(std::string("pngsuite/") + name));
        for (std::size_t cut : {file.size() - 5, file.size() - 20, file.size() / 2, std::size_t(60)}) {
            for (int flip = 0; flip < 2; ++flip) {
                bytes b = file;
                if (flip)
                    b[cut] ^= 0x5A;
                else
                    b.resize(cut);
                std::string path = tmp.file("bad.png");
                write_file(path, b);
                write_file(out, old);
                pagino_set_compression(0);
                int stored = pagino_single(path.c_str(), out.c_str());
                std::string stored_msg = pagino_last_error();
                write_file(out, old);
                pagino_set_compression(1);
                int compact = pagino_single(path.c_str(), out.c_str());
                SCOPED_TRACE(std::string(name) + " cut " + std::to_string(cut) + " flip " +
                             std::to_string(flip));
                EXPECT_EQ(compact, stored);
                EXPECT_EQ(std::string(pagino_last_error()), stored_msg);
                if (!compact) {
                    ++damaged;
                    EXPECT_EQ(read_file(out), old);
                }
            }
        }
    }
    EXPECT_GT(damaged, 20);
}

TEST_F(Compact, DocumentsAreSmallerThanStoredOnes) {
    std::vector<std::string> files = suite();
    std::vector<const char *> list;
    for (const std::string &f : files) list.push_back(f.c_str());
    ASSERT_EQ(pagino_multiple(list.data(), static_cast<int>(list.size()), out.c_str()), 1)
        << pagino_last_error();
    std::string log;
    EXPECT_TRUE(qpdf_check(out, &log)) << log;
    const std::size_t compact = read_file(out).size();
    pagino_set_compression(0);
    ASSERT_EQ(pagino_multiple(list.data(), static_cast<int>(list.size()), out.c_str()), 1);
    const std::size_t stored = read_file(out).size();
    EXPECT_LT(compact * 3, stored) << compact << " against " << stored;
    // Every page of the list still renders as its file.
    pagino_set_compression(1);
    ASSERT_EQ(pagino_multiple(list.data(), static_cast<int>(list.size()), out.c_str()), 1);
    for (std::size_t i = 0; i < files.size(); i += 17) {
        image want = composite_on_white(ref_png_decode_every_key(files[i]));
        EXPECT_LE(compare(mutool_render(out, static_cast<int>(i) + 1, 72), want).max_diff, 1)
            << files[i];
    }
}

namespace {

// An 8-bit PNG of colour type 0 or 2 with an iCCP chunk holding the bytes
// given, as they are.
void write_png_icc(const std::string &path, int w, int h, int type, const bytes &rows,
                   const bytes &icc) {
    png_layout l;
    l.width = std::uint32_t(w);
    l.height = std::uint32_t(h);
    l.color_type = type;
    bytes chunk = {'c', 'a', 'm', 0, 0};
    bytes z = zlib_compress(icc);
    chunk.insert(chunk.end(), z.begin(), z.end());
    l.before_idat = {{"iCCP", chunk}};
    const std::size_t row = std::size_t(w) * (type == 2 ? 3 : 1);
    for (int y = 0; y < h; ++y) {
        l.scanlines.push_back(0);
        l.scanlines.insert(l.scanlines.end(), rows.begin() + long(y * row), rows.begin() + long((y + 1) * row));
    }
    write_file(path, build_png(l));
}

// A real RGB profile, taken from a camera file of the corpus.
bytes camera_profile() {
    const bytes whole = read_file(corpus("jpeg/monkey12.jpg"));
    jpeg_meta meta;
    jpeg_read_meta(whole.data(), whole.size(), &meta);
    return meta.icc ? bytes(meta.icc.get(), meta.icc.get() + meta.icc_len) : bytes{};
}

// A JPEG with the profile in one APP2 segment after its start.
bytes jpeg_with_profile(const bytes &jpeg, const bytes &icc) {
    bytes app2 = {0xFF, 0xE2, 0, 0};
    const char tag[] = "ICC_PROFILE";
    app2.insert(app2.end(), tag, tag + 12);
    app2.push_back(1);
    app2.push_back(1);
    app2.insert(app2.end(), icc.begin(), icc.end());
    app2[2] = std::uint8_t((app2.size() - 2) >> 8);
    app2[3] = std::uint8_t(app2.size() - 2);
    bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), app2.begin(), app2.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// The inflated data of every stream of a PDF whose dictionary holds key.
std::vector<bytes> streams_with(const std::string &pdf, const std::string &key) {
    std::vector<bytes> found;
    for (std::size_t at = pdf.find(key); at != std::string::npos; at = pdf.find(key, at + 1)) {
        std::size_t len_at = pdf.find("/Length ", at), data = pdf.find(">>\nstream\n", at);
        if (len_at == std::string::npos || data == std::string::npos) break;
        std::size_t len = std::stoul(pdf.substr(len_at + 8));
        bytes z(pdf.begin() + long(data + 10), pdf.begin() + long(data + 10 + len));
        uLongf cap = 1 << 24;
        bytes raw(cap);
        if (uncompress(raw.data(), &cap, z.data(), z.size()) == Z_OK) {
            raw.resize(cap);
            found.push_back(raw);
        }
    }
    return found;
}

}  // namespace

TEST_F(Compact, IccProfilesBecomeIccBasedColourSpaces) {
    const bytes icc = camera_profile();
    ASSERT_GT(icc.size(), 128u);
    image pic{16, 8, 3, bytes(16 * 8 * 3, 90)};
    const bytes jpeg = ref_jpeg_encode(pic);
    std::string path = tmp.file("p.jpg");
    write_file(path, jpeg_with_profile(jpeg, icc));
    ASSERT_EQ(pagino_single(path.c_str(), out.c_str()), 1) << pagino_last_error();
    std::string pdf = text_of(out);
    EXPECT_NE(pdf.find("/ColorSpace [/ICCBased"), std::string::npos);
    std::vector<bytes> profiles = streams_with(pdf, "<< /N 3 ");
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0], icc);
    std::string log;
    EXPECT_TRUE(qpdf_check(out, &log)) << log;
    // The stored mode keeps today's device colours.
    pagino_set_compression(0);
    ASSERT_EQ(pagino_single(path.c_str(), out.c_str()), 1);
    EXPECT_EQ(text_of(out).find("/ICCBased"), std::string::npos);
    pagino_set_compression(1);

    // PNG iCCP: the profile serves an RGB image; a grey one drops it; a
    // profile whose size field is wrong is dropped and the page still made.
    bytes rows(16 * 8 * 3, 77), grey_rows(16 * 8, 77);
    bytes bad = icc;
    bad[3] ^= 1;
    struct {
        const char *what;
        int type;
        const bytes *rows;
        const bytes *profile;
        bool kept;
    } cases[] = {{"rgb", 2, &rows, &icc, true},
                 {"grey", 0, &grey_rows, &icc, false},
                 {"bad size", 2, &rows, &bad, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string png = tmp.file("p.png");
        write_png_icc(png, 16, 8, c.type, *c.rows, *c.profile);
        ASSERT_EQ(pagino_single(png.c_str(), out.c_str()), 1) << pagino_last_error();
        pdf = text_of(out);
        EXPECT_EQ(pdf.find("/ICCBased") != std::string::npos, c.kept);
        EXPECT_TRUE(qpdf_check(out, &log)) << log;
    }
}
