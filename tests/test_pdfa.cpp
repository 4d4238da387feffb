// Archival documents: every kind of picture the library takes, in both
// modes, every page layout, with and without their information, is valid
// PDF/A-1b to PDFBox's Preflight (run once over the whole table) and keeps
// the rules of the later parts that bear on documents of pictures, each
// rule shown to fail on a document broken in that one way; what a part
// cannot hold is refused with the reason and no document; and the pages
// look as the same pictures' pages of an ordinary document.
#include "archive_check.h"
#include "flate_png.h"
#include "pdf/archive.h"
#include "pagino.h"
#include "pictures.h"
#include "support.h"
#include "tiff_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

using settings = std::vector<std::pair<const char *, const char *>>;

struct context_deleter {
    void operator()(pagino_context *c) const { pagino_context_free(c); }
};
using context_ptr = std::unique_ptr<pagino_context, context_deleter>;

context_ptr with(const settings &s) {
    context_ptr c(pagino_context_new());
    for (const auto &[name, value] : s) EXPECT_EQ(pagino_context_set_text(c.get(), name, value), 1) << name << " " << value;
    return c;
}

// Converts files into out with the settings; the call's result, and its
// message in *error.
int convert(const settings &s, const std::vector<std::string> &files, const std::string &out,
            std::string *error = nullptr) {
    context_ptr c = with(s);
    std::vector<const char *> paths;
    for (const std::string &f : files) paths.push_back(f.c_str());
    const int ok = pagino_convert_files(c.get(), paths.data(), int32_t(paths.size()), pagino_output_path(out.c_str()));
    if (error) *error = pagino_context_last_error(c.get());
    return ok;
}

std::string suite(const char *name) { return corpus(std::string("pngsuite/") + name + ".png"); }
std::string jpeg(const char *name) { return corpus(std::string("jpeg/") + name + ".jpg"); }

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Pictures the tables below draw on, made once.
class Archival : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new temp_dir;
        write_file(file("cmyk-profile.jpg"), with_app2_profile(read_file(jpeg("testcmyk")), cmyk_profile()));
        bytes v4 = cmyk_profile(4);
        write_file(file("cmyk-v4-profile.jpg"), with_app2_profile(read_file(jpeg("testcmyk")), v4));
        image alpha = photo_like_rgba(40, 30, 5, true);
        ref_png_write_rgba(file("alpha.png"), alpha);
        for (std::size_t i = 3; i < alpha.pixels.size(); i += 4) alpha.pixels[i] = alpha.pixels[i] < 128 ? 0 : 255;
        ref_png_write_rgba(file("binary.png"), alpha);
        image noise = noise_rgba(800, 600, 3);
        for (std::size_t i = 3; i < noise.pixels.size(); i += 4) noise.pixels[i] = 255;
        ref_png_write_rgba(file("noise.png"), noise);
        write_file(file("Kapitel \xC3\xBC.png"), read_file(suite("basn2c08")));
        // An RGB picture whose profile claims version 4: the library's
        // sRGB profile with its version byte raised.
        const srgb_profile_bytes srgb = srgb_profile();
        bytes v4_rgb(srgb.data, srgb.data + srgb.size);
        v4_rgb[8] = 4;
        bytes iccp = {'v', '4', 0, 0};
        const bytes z = zlib_compress(v4_rgb);
        iccp.insert(iccp.end(), z.begin(), z.end());
        std::vector<png_chunk_data> chunks = png_split(read_file(suite("basn2c08")));
        chunks.insert(chunks.begin() + 1, png_chunk_data{"iCCP", iccp});
        write_file(file("v4-profile.png"), png_join(chunks));
        // A page wider than 14,400 pt: 300 pixels at 1 dpi.
        ref_png_write_rgba(file("wide.png"), photo_like_rgba(300, 20, 9));
        make_other_formats();
    }
    // The other formats' pictures: TIFF files through libtiff (CMYK with
    // and without a profile of its own, CMYK and RGB with alpha, 16-bit
    // grey, Group 4 and JPEG data that go through as they stand, and two
    // pages of which the second is CMYK without a profile), a GIF with a
    // transparent entry through Pillow, JPEG 2000 through OpenJPEG.
    static void make_other_formats() {
        auto tiff = [](const std::string &name, std::vector<tifftest::page> pages) {
            std::string error;
            ASSERT_TRUE(tifftest::write_tiff(file(name), pages, false, false, &error)) << name << ": " << error;
        };
        auto shaped = [](int samples, int photometric, int compression, std::uint32_t seed) {
            tifftest::page p;
            p.s.width = 23, p.s.height = 17, p.s.samples = samples, p.s.photometric = photometric;
            p.s.compression = compression;
            if (samples == 2 || samples == 4 + (photometric == 5)) p.s.extra = {2};
            p.samples = tifftest::pattern(p.s, seed);
            return p;
        };
        const bytes profile = cmyk_profile(), v4 = cmyk_profile(4);
        tifftest::page rgb = shaped(3, 2, 5, 1), cmyk = shaped(4, 5, 5, 2), rgba = shaped(4, 2, 5, 3);
        tifftest::page cmyka = shaped(5, 5, 8, 4), g4 = shaped(1, 0, 4, 5), jpeg = shaped(3, 2, 7, 6);
        g4.s.bits = 1;
        g4.samples = tifftest::pattern(g4.s, 5);
        tifftest::page grey16 = shaped(1, 1, 8, 7);
        grey16.s.bits = 16;
        grey16.samples = tifftest::pattern(grey16.s, 7);
        tiff("rgb.tif", {rgb});
        tiff("cmyk.tif", {cmyk});
        tiff("pages.tif", {rgb, cmyk});
        cmyk.s.icc = profile;
        tiff("cmyk-profile.tif", {cmyk});
        cmyk.s.icc = v4;
        tiff("cmyk-v4-profile.tif", {cmyk});
        tiff("rgba.tif", {rgba});
        cmyka.s.icc = profile;
        tiff("cmyka-profile.tif", {cmyka});
        // The same inks composed onto white paper, which has none: each
        // ink's share by its alpha.
        tifftest::page flat = cmyka;
        flat.s.samples = 4;
        flat.s.extra.clear();
        flat.samples.clear();
        for (std::size_t i = 0; i < cmyka.samples.size(); i += 5)
            for (int c = 0; c < 4; ++c)
                flat.samples.push_back(std::uint16_t((cmyka.samples[i + c] * cmyka.samples[i + 4] + 127) / 255));
        tiff("cmyk-flat-profile.tif", {flat});
        tiff("grey16.tif", {grey16});
        tiff("g4.tif", {g4});
        tiff("jpeg.tif", {jpeg});
        ASSERT_EQ(run_python("import sys\n"
                             "from PIL import Image\n"
                             "im = Image.open(sys.argv[1]).convert('RGB').quantize(16)\n"
                             "im.save(sys.argv[2], transparency=3)\n"
                             "im.convert('RGB').save(sys.argv[3])\n",
                             shell_quote(suite("basn2c08")) + " " + shell_quote(file("t.gif")) + " " +
                                 shell_quote(file("a.ppm"))),
                  0);
        bytes cmyk_raw;
        for (std::size_t i = 0; i < 21 * 14 * 4; ++i) cmyk_raw.push_back(std::uint8_t(i * 37 % 251));
        write_file(file("cmyk.raw"), cmyk_raw);
        std::string made;
        ASSERT_EQ(run("cd " + shell_quote(dir_->path()) +
                          " && opj_compress -n 3 -i a.ppm -o a.jp2 && opj_compress -n 3 -i a.ppm -o a.j2k &&"
                          " opj_compress -i cmyk.raw -F 21,14,4,8,u -n 2 -o cmyk.j2k",
                      &made),
                  0)
            << made;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string file(const std::string &name) { return dir_->file(name); }

    temp_dir tmp;
    static temp_dir *dir_;
};

temp_dir *Archival::dir_ = nullptr;

// The inputs of every kind: RGB, grey, palette and bilevel PNG, PNG with a
// colour key, JPEG grey, RGB, and CMYK with its own profile.
std::vector<std::string> every_kind(const std::string &cmyk) {
    return {suite("basn2c08"), suite("basn0g08"), suite("basn3p04"), suite("basn0g01"),
            suite("tbrn2c08"), jpeg("testgray"),  jpeg("testorig"),  cmyk};
}

const settings kFullInfo = {{"title", "Archiv \xE2\x80\x94 Band 1 & <2>"},
                            {"author", "A. Autor"},
                            {"subject", "Scans"},
                            {"keywords", "archive, scan"},
                            {"creator", "scanner"},
                            {"date", "2024-03-15T09:30:45+05:30"}};

settings plus(settings a, const settings &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Archival, PreflightFindsEveryDocumentOfTheTableValid) {
    if (!preflight_available()) GTEST_SKIP() << "Preflight is not installed (scripts/deps.sh test)";
    struct doc {
        std::string name;
        settings s;
        std::vector<std::string> files;
    };
    std::vector<doc> docs;
    const std::vector<std::string> kinds = every_kind(file("cmyk-profile.jpg"));
    const std::vector<settings> layouts = {
        {},
        {{"page-size", "a4"}},
        {{"page-size", "letter"}, {"orientation", "landscape"}, {"margin", "1cm"}},
        {{"page-size", "a4"}, {"grid", "2x2"}, {"gap", "5mm"}, {"fit", "fill"}},
    };
    const std::vector<settings> infos = {
        {},
        kFullInfo,
        {{"title", "plain"}, {"date", "D:2024"}},
        {{"author", "x"}, {"date", "2024-03-15T09:30Z"}},
    };
    for (const char *mode : {"compact", "stored"}) {
        const settings base = {{"pdfa", "1b"}, {"compression", mode}};
        for (std::size_t k = 0; k < kinds.size(); ++k)
            docs.push_back({std::string(mode) + " kind " + std::to_string(k), base, {kinds[k]}});
        for (std::size_t l = 0; l < layouts.size(); ++l)
            docs.push_back({std::string(mode) + " layout " + std::to_string(l), plus(base, layouts[l]), kinds});
        for (std::size_t i = 0; i < infos.size(); ++i)
            docs.push_back({std::string(mode) + " info " + std::to_string(i), plus(base, infos[i]), {kinds[i]}});
        // The compact mode keeps whole pixels' transparency as a mask, no
        // soft mask: part 1 takes it.
        if (std::string(mode) == "compact")
            docs.push_back({"compact masks", base, {file("binary.png"), suite("tp1n3p08"), suite("tbrn2c08")}});
        docs.push_back({std::string(mode) + " flattened", plus(base, {{"flatten", "on"}}),
                        {file("alpha.png"), suite("tbrn2c08"), suite("tp1n3p08")}});
        // The other formats, with and without flattening.
        // 16-bit samples only where the stored mode makes them 8-bit, a
        // transparent palette entry where the compact mode makes it a mask.
        std::vector<std::string> formats = {file("rgb.tif"), file("cmyk-profile.tif"), file("g4.tif"),
                                            file("jpeg.tif")};
        formats.push_back(file(std::string(mode) == "stored" ? "grey16.tif" : "t.gif"));
        docs.push_back({std::string(mode) + " formats", base, formats});
        docs.push_back({std::string(mode) + " formats flattened", plus(base, {{"flatten", "on"}}),
                        {file("rgba.tif"), file("cmyka-profile.tif"), file("t.gif")}});
        docs.push_back({std::string(mode) + " reader settings",
                        plus(base, {{"bookmarks", "on"}, {"page-labels", "i:2,1"}, {"direction", "r2l"},
                                    {"page-layout", "two-right"}, {"page-mode", "outline"},
                                    {"fit-window", "on"}, {"center-window", "on"}, {"display-title", "on"},
                                    {"title", "Book"}}),
                        kinds});
    }
    std::vector<std::string> pdfs;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        pdfs.push_back(tmp.file(std::to_string(i) + ".pdf"));
        std::string error;
        ASSERT_EQ(convert(docs[i].s, docs[i].files, pdfs.back(), &error), 1) << docs[i].name << ": " << error;
        std::string log;
        EXPECT_TRUE(qpdf_check(pdfs.back(), &log)) << docs[i].name << "\n" << log;
        EXPECT_EQ(pdfa_rule_problems(pdfs.back(), 1, 'B'), std::vector<std::string>{}) << docs[i].name;
    }
    const std::vector<preflight_verdict> verdicts = preflight(pdfs);
    ASSERT_EQ(verdicts.size(), docs.size());
    for (std::size_t i = 0; i < docs.size(); ++i) {
        std::string errors;
        for (const std::string &e : verdicts[i].errors) errors += "\n  " + e;
        EXPECT_TRUE(verdicts[i].valid) << docs[i].name << errors;
    }
    // And Preflight can say no: an ordinary document is no PDF/A-1b.
    const std::string plain = tmp.file("plain.pdf");
    ASSERT_EQ(convert({}, {suite("basn2c08")}, plain), 1);
    EXPECT_FALSE(preflight({plain}).at(0).valid);
}

TEST_F(Archival, WhatAPartCannotHoldIsRefusedWithItsReasonAndNoDocument) {
    struct row {
        settings s;
        std::vector<std::string> files;
        pagino_status status;
        const char *message;  // part of the call's message
    } const rows[] = {
        {{{"pdfa", "1b"}}, {suite("basn2c08"), file("alpha.png")}, PAGINO_STATUS_PDFA_TRANSPARENCY,
         "not for PDF/A-1: transparency (--pdfa 2b allows it; --flatten composes it onto white)"},
        {{{"pdfa", "1b"}, {"compression", "stored"}}, {file("alpha.png")}, PAGINO_STATUS_PDFA_TRANSPARENCY,
         "not for PDF/A-1: transparency"},
        {{{"pdfa", "1b"}, {"flatten", "off"}, {"compression", "compact"}}, {suite("basn4a08")},
         PAGINO_STATUS_PDFA_TRANSPARENCY, "not for PDF/A-1: transparency"},
        {{{"pdfa", "1b"}, {"compression", "compact"}}, {suite("basn2c16")}, PAGINO_STATUS_PDFA_16_BIT,
         "not for PDF/A-1: 16-bit samples (--pdfa 2b allows them)"},
        {{{"pdfa", "1b"}}, {jpeg("testcmyk")}, PAGINO_STATUS_PDFA_CMYK_NO_PROFILE,
         "not for PDF/A: a CMYK JPEG without a CMYK profile of its own"},
        {{{"pdfa", "2b"}, {"compression", "stored"}}, {jpeg("testcmyk")}, PAGINO_STATUS_PDFA_CMYK_NO_PROFILE,
         "not for PDF/A: a CMYK JPEG without a CMYK profile"},
        {{{"pdfa", "1b"}}, {file("cmyk-v4-profile.jpg")}, PAGINO_STATUS_PDFA_1_PROFILE_VERSION,
         "not for PDF/A-1: an ICC profile of version 4 or later"},
        {{{"pdfa", "1b"}, {"compression", "compact"}}, {file("v4-profile.png")}, PAGINO_STATUS_PDFA_1_PROFILE_VERSION,
         "not for PDF/A-1: an ICC profile of version 4 or later"},
        {{{"pdfa", "1b"}, {"dpi", "1"}}, {file("wide.png")}, PAGINO_STATUS_PDFA_PAGE_UNIT,
         "needs PDF 1.6, which PDF/A-1 does not have"},
        {{{"pdfa", "2b"}, {"title", "bell \x07"}}, {suite("basn2c08")}, PAGINO_STATUS_PDFA_TEXT,
         "title: a control character, which PDF/A's XMP metadata cannot hold"},
        // The other formats.
        {{{"pdfa", "1b"}}, {file("a.jp2")}, PAGINO_STATUS_PDFA_1_JPEG2000,
         "not for PDF/A-1: a JPEG 2000 image, which needs PDF 1.5 (--pdfa 2b allows it)"},
        {{{"pdfa", "1b"}, {"compression", "compact"}}, {file("a.j2k")}, PAGINO_STATUS_PDFA_1_JPEG2000,
         "not for PDF/A-1: a JPEG 2000 image"},
        {{{"pdfa", "2b"}}, {file("cmyk.j2k")}, PAGINO_STATUS_PDFA_CMYK_PICTURE,
         "not for PDF/A: a CMYK picture without a CMYK profile of its own"},
        {{{"pdfa", "2b"}, {"compression", "stored"}}, {file("cmyk.tif")}, PAGINO_STATUS_PDFA_CMYK_PICTURE,
         "not for PDF/A: a CMYK picture without a CMYK profile of its own"},
        {{{"pdfa", "1b"}, {"compression", "compact"}}, {file("cmyk.tif")}, PAGINO_STATUS_PDFA_CMYK_PICTURE,
         "not for PDF/A: a CMYK picture without a CMYK profile of its own"},
        // A file's second page, found before the first byte of any output.
        {{{"pdfa", "2b"}}, {file("rgb.tif"), file("pages.tif")}, PAGINO_STATUS_PDFA_CMYK_PICTURE,
         "not for PDF/A: a CMYK picture without a CMYK profile of its own"},
        {{{"pdfa", "1b"}, {"compression", "compact"}}, {file("grey16.tif")}, PAGINO_STATUS_PDFA_16_BIT,
         "not for PDF/A-1: 16-bit samples"},
        {{{"pdfa", "1b"}, {"compression", "stored"}}, {file("rgba.tif")}, PAGINO_STATUS_PDFA_TRANSPARENCY,
         "not for PDF/A-1: transparency"},
        {{{"pdfa", "1b"}, {"compression", "stored"}}, {file("cmyk-v4-profile.tif")},
         PAGINO_STATUS_PDFA_1_PROFILE_VERSION, "not for PDF/A-1: an ICC profile of version 4 or later"},
        {{{"pdfa", "1b"}, {"compression", "compact"}}, {file("cmyk-v4-profile.tif")},
         PAGINO_STATUS_PDFA_1_PROFILE_VERSION, "not for PDF/A-1: an ICC profile of version 4 or later"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.message);
        const std::string out = tmp.file("refused.pdf");
        std::string error;
        EXPECT_EQ(convert(r.s, r.files, out, &error), 0);
        EXPECT_NE(error.find(r.message), std::string::npos) << error;
        EXPECT_FALSE(exists(out));
        // Nothing in a buffer either.
        context_ptr c = with(r.s);
        std::vector<const char *> paths;
        for (const std::string &f : r.files) paths.push_back(f.c_str());
        std::uint8_t *buffer = reinterpret_cast<std::uint8_t *>(1);
        std::uint64_t size = 1;
        EXPECT_EQ(pagino_convert_files(c.get(), paths.data(), int32_t(paths.size()), pagino_output_buffer(&buffer, &size)), 0);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(size, 0u);
        // Nor a byte on a descriptor, which takes a document as it is made,
        // even after a first page larger than what the output holds back.
        const std::string sink = tmp.file("sink");
        const int fd = open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<const char *> after_noise = paths;
        const std::string noise = file("noise.png");
        after_noise.insert(after_noise.begin(), noise.c_str());
        EXPECT_EQ(pagino_convert_files(c.get(), after_noise.data(), int32_t(after_noise.size()), pagino_output_fd(fd)), 0);
        close(fd);
        EXPECT_EQ(read_file(sink).size(), 0u);
        EXPECT_NE(std::string(pagino_context_last_error(c.get())).find(r.message), std::string::npos);
        EXPECT_EQ(pagino_context_last_status(c.get()), r.status);
        // Nor to a write callback, which takes it as it is made too.
        std::uint64_t passed = 0;
        const pagino_output2 to_callback = pagino_output_callback(
            [](void *user, const std::uint8_t *, std::size_t n) {
                *static_cast<std::uint64_t *>(user) += n;
                return 0;
            },
            &passed);
        EXPECT_EQ(pagino_convert_files2(c.get(), after_noise.data(), int32_t(after_noise.size()), &to_callback), 0);
        EXPECT_EQ(passed, 0u);
        EXPECT_EQ(pagino_context_last_status(c.get()), r.status);
    }
    // The same pictures the next parts take.
    for (const char *level : {"2b", "2u", "3b"}) {
        EXPECT_EQ(convert({{"pdfa", level}, {"compression", "compact"}, {"dpi", "1"}},
                          {file("alpha.png"), suite("basn2c16"), file("cmyk-v4-profile.jpg"), file("v4-profile.png"),
                           file("wide.png"), file("a.jp2"), file("a.j2k"), file("grey16.tif"), file("rgba.tif"),
                           file("cmyk-v4-profile.tif"), file("rgb.tif")},
                          tmp.file("later.pdf")),
                  1)
            << level;
        EXPECT_EQ(pdfa_rule_problems(tmp.file("later.pdf"), level[0] - '0', char(level[1] - 'a' + 'A')),
                  std::vector<std::string>{});
    }
}

// After a first bad entry the rest are checked as an archival document
// checks them, so that one run names every picture it cannot hold: on one
// thread, where every later entry is only checked, and to the outputs that
// take a document as it is made, where nothing is written at all.
TEST_F(Archival, EveryEntryAPartCannotHoldIsListed) {
    bytes cut = read_file(suite("basn2c08"));
    cut.resize(100);
    const std::string trunc = tmp.file("trunc.png");
    write_file(trunc, cut);
    const std::vector<std::string> files = {suite("basn2c08"), trunc, file("alpha.png"), jpeg("testcmyk"),
                                            jpeg("testorig")};
    std::vector<const char *> paths;
    for (const std::string &f : files) paths.push_back(f.c_str());
    const std::vector<std::string> want = {"1 PNG_TRUNCATED_CHUNK", "2 PDFA_TRANSPARENCY",
                                           "3 PDFA_CMYK_NO_PROFILE"};
    for (const char *compression : {"stored", "compact"}) {
        SCOPED_TRACE(compression);
        context_ptr c = with({{"pdfa", "1b"}, {"threads", "1"}, {"compression", compression}});
        auto listed = [&] {
            std::vector<std::string> got;
            for (int32_t i = 0; i < pagino_context_failure_count(c.get()); ++i) {
                const pagino_entry_report *r = pagino_context_failure_at(c.get(), i);
                got.push_back(std::to_string(r->index) + " " + pagino_status_name(pagino_status(r->status)));
            }
            return got;
        };
        const std::string out = tmp.file("refused.pdf");
        EXPECT_EQ(pagino_convert_files(c.get(), paths.data(), int32_t(paths.size()), pagino_output_path(out.c_str())), 0);
        EXPECT_EQ(listed(), want);
        EXPECT_FALSE(exists(out));
        const std::string sink = tmp.file("sink");
        const int fd = open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(pagino_convert_files(c.get(), paths.data(), int32_t(paths.size()), pagino_output_fd(fd)), 0);
        close(fd);
        EXPECT_EQ(read_file(sink).size(), 0u);
        EXPECT_EQ(listed(), want);
        std::uint64_t passed = 0;
        const pagino_output2 to_callback = pagino_output_callback(
            [](void *user, const std::uint8_t *, std::size_t n) {
                *static_cast<std::uint64_t *>(user) += n;
                return 0;
            },
            &passed);
        EXPECT_EQ(pagino_convert_files2(c.get(), paths.data(), int32_t(paths.size()), &to_callback), 0);
        EXPECT_EQ(passed, 0u);
        EXPECT_EQ(listed(), want);
        EXPECT_EQ(pagino_context_last_status(c.get()), PAGINO_STATUS_PNG_TRUNCATED_CHUNK);
    }
}

TEST_F(Archival, LaterPartsKeepTheRulesThatApplyToPictures) {
    const std::vector<std::string> kinds = every_kind(file("cmyk-profile.jpg"));
    std::vector<std::string> all = kinds;
    all.push_back(file("alpha.png"));
    all.push_back(suite("basn2c16"));
    all.push_back(suite("basn4a16"));
    for (const char *name : {"a.jp2", "a.j2k", "cmyk-profile.tif", "cmyka-profile.tif", "rgba.tif", "grey16.tif",
                             "g4.tif", "jpeg.tif", "t.gif"})
        all.push_back(file(name));
    int n = 0;
    for (const char *level : {"2b", "2u", "3b"})
        for (const char *mode : {"compact", "stored"})
            for (const settings &info : {settings{}, kFullInfo}) {
                SCOPED_TRACE(std::string(level) + " " + mode + (info.empty() ? "" : " info"));
                const std::string out = tmp.file(std::to_string(n++) + ".pdf");
                std::string error;
                ASSERT_EQ(convert(plus({{"pdfa", level}, {"compression", mode}, {"page-size", "a5"}}, info), all, out, &error), 1)
                    << error;
                EXPECT_EQ(pdfa_rule_problems(out, level[0] - '0', char(level[1] - 'a' + 'A')), std::vector<std::string>{});
                std::string log;
                EXPECT_TRUE(qpdf_check(out, &log)) << log;
            }
}

// A 2b document broken in one way at a time, by an edit of its bytes that
// keeps every offset, or through pikepdf: the checker names that rule.
TEST_F(Archival, EveryRuleFailsOnADocumentThatBreaksIt) {
    const std::string good = tmp.file("good.pdf");
    ASSERT_EQ(convert(plus({{"pdfa", "2b"}, {"compression", "compact"}}, kFullInfo), {suite("basn2c08"), file("alpha.png")},
                      good),
              1);
    ASSERT_EQ(pdfa_rule_problems(good, 2, 'B'), std::vector<std::string>{});
    static const char *program =
        "import sys, re, pikepdf\n"
        "src, rule, out = sys.argv[1:4]\n"
        "data = bytearray(open(src, 'rb').read())\n"
        "def swap(old, new):\n"
        "    assert len(old) == len(new)\n"
        "    at = data.find(old); assert at >= 0, old\n"
        "    data[at:at + len(old)] = new\n"
        "def blank(pattern):\n"
        "    m = re.search(pattern, bytes(data)); assert m, pattern\n"
        "    data[m.start():m.end()] = b' ' * (m.end() - m.start())\n"
        "def edit(f):\n"
        "    pdf = pikepdf.open(src); f(pdf); pdf.save(out, static_id=True, stream_decode_level=pikepdf.StreamDecodeLevel.none,\n"
        "             fix_metadata_version=False)\n"
        "    sys.exit(0)\n"
        "def image(pdf):\n"
        "    return next(o for o in pdf.objects if isinstance(o, pikepdf.Stream) and o.get('/Subtype') == '/Image')\n"
        "def profile(pdf):\n"
        "    return pdf.Root.OutputIntents[0].DestOutputProfile\n"
        "if rule == 'header': swap(b'%PDF-1.5', b'%PDF-1.8')\n"
        "elif rule == 'binary-comment': data[10:14] = b'abcd'\n"
        "elif rule == 'trailer-id': blank(rb'/ID\\[<[0-9A-F]+><[0-9A-F]+>\\]')\n"
        "elif rule == 'after-eof': data += b'%junk\\n'\n"
        "elif rule == 'stream-framing': swap(b'?>\\nendstream', b'?> endstream')\n"
        "elif rule == 'lzw': swap(b'/Filter/FlateDecode/DecodeParms', b'/Filter/LZWDecode  /DecodeParms')\n"
        "elif rule == 'pdfaid': swap(b'<pdfaid:part>2<', b'<pdfaid:part>3<')\n"
        "elif rule == 'info-xmp': swap(b'<pdf:Keywords>archive', b'<pdf:Keywords>archivE')\n"
        "elif rule == 'interpolate': edit(lambda pdf: image(pdf).__setattr__('Interpolate', True))\n"
        "elif rule == 'output-intent': edit(lambda pdf: pdf.Root.__delattr__('OutputIntents'))\n"
        "elif rule == 'icc-version':\n"
        "    def f(pdf):\n"
        "        icc = bytearray(profile(pdf).read_bytes()); icc[8] = 5; profile(pdf).write(bytes(icc))\n"
        "    edit(f)\n"
        "elif rule == 'icc-components': edit(lambda pdf: profile(pdf).__setattr__('N', 4))\n"
        // qpdf writes every stream it takes for XMP metadata unfiltered:
        // the stream goes through it under another key, put right after.
        "elif rule == 'metadata':\n"
        "    import zlib\n"
        "    pdf = pikepdf.open(src); m = pdf.Root.Metadata; xmp = m.read_bytes()\n"
        "    del m.Type; m.Tzzz = pikepdf.Name('/Metadatz')\n"
        "    m.write(zlib.compress(xmp), filter=pikepdf.Name.FlateDecode)\n"
        "    pdf.save(out, static_id=True, stream_decode_level=pikepdf.StreamDecodeLevel.none,\n"
        "             fix_metadata_version=False)\n"
        "    data = bytearray(open(out, 'rb').read()); swap(b'/Tzzz /Metadatz', b'/Type /Metadata')\n"
        "elif rule == 'page-boxes': edit(lambda pdf: pdf.pages[0].obj.__setattr__('MediaBox', [0, 0, 2, 2]))\n"
        "open(out, 'wb').write(data)\n";
    const char *rules[] = {"header",   "binary-comment", "trailer-id",  "after-eof",   "stream-framing",
                           "lzw",      "pdfaid",         "info-xmp",    "interpolate", "output-intent",
                           "icc-version", "icc-components", "metadata", "page-boxes"};
    for (const char *rule : rules) {
        SCOPED_TRACE(rule);
        const std::string broken = tmp.file(std::string(rule) + ".pdf");
        temp_dir script;
        write_file(script.file("p.py"), bytes(program, program + std::strlen(program)));
        std::string log;
        ASSERT_EQ(run(python_with_pillow() + " " + shell_quote(script.file("p.py")) + " " + shell_quote(good) + " " +
                          rule + " " + shell_quote(broken) + " 2>&1",
                      &log),
                  0)
            << log;
        const std::vector<std::string> problems = pdfa_rule_problems(broken, 2, 'B');
        bool named = false;
        for (const std::string &p : problems) named = named || p.rfind(std::string(rule) + ":", 0) == 0;
        EXPECT_TRUE(named) << ::testing::PrintToString(problems);
    }
    // An encrypted copy, and the compact document taken as part 1, which
    // allows neither its object streams nor its version.
    const std::string locked = tmp.file("locked.pdf");
    ASSERT_EQ(run("qpdf --encrypt '' owner 256 -- " + shell_quote(good) + " " + shell_quote(locked)), 0);
    bool encrypt = false;
    for (const std::string &p : pdfa_rule_problems(locked, 2, 'B')) encrypt = encrypt || p.rfind("encrypt:", 0) == 0;
    EXPECT_TRUE(encrypt);
    bool structure = false;
    for (const std::string &p : pdfa_rule_problems(good, 1, 'B')) structure = structure || p.rfind("part1-structure:", 0) == 0;
    EXPECT_TRUE(structure);
}

// The same pictures look the same in an archival document as in an
// ordinary one, in every renderer: the output intent changes no colour,
// the framing no data, and flattening composes as a reader does.
TEST_F(Archival, PagesLookAsTheOrdinaryDocumentsPages) {
    struct row {
        const char *what;
        settings archival, ordinary;
        std::vector<std::string> files;
        int tolerance;
        std::vector<std::string> ordinary_files = {};  // when not the same files
    } const rows[] = {
        // poppler takes a document's output intent as the profile it
        // renders into: the page with a profile of its own (the CMYK one)
        // comes out a level of rounding apart.
        {"1b compact", {{"pdfa", "1b"}, {"compression", "compact"}}, {{"compression", "compact"}},
         every_kind(file("cmyk-profile.jpg")), 1},
        {"1b stored", {{"pdfa", "1b"}, {"compression", "stored"}}, {{"compression", "stored"}},
         {suite("basn3p04"), jpeg("testorig")}, 0},
        {"2b alpha", {{"pdfa", "2b"}, {"compression", "compact"}}, {{"compression", "compact"}},
         {file("alpha.png"), suite("basn2c16")}, 0},
        // Composed onto white here, where the ordinary page's soft mask is
        // composed by the renderer: a level of rounding apart.
        {"1b flattened", {{"pdfa", "1b"}, {"flatten", "on"}, {"compression", "compact"}}, {{"compression", "compact"}},
         {file("alpha.png")}, 2},
        {"1b flattened stored", {{"pdfa", "1b"}, {"flatten", "on"}, {"compression", "stored"}},
         {{"compression", "stored"}}, {file("alpha.png")}, 2},
        // The other formats; CMYK composed onto white against the same inks
        // composed by the test, whose page has no mask to compose.
        {"2b formats", {{"pdfa", "2b"}, {"compression", "compact"}}, {{"compression", "compact"}},
         {file("a.jp2"), file("a.j2k"), file("cmyk-profile.tif"), file("g4.tif"), file("jpeg.tif"), file("grey16.tif")},
         1},
        {"2b formats stored", {{"pdfa", "2b"}, {"compression", "stored"}}, {{"compression", "stored"}},
         {file("a.jp2"), file("g4.tif"), file("jpeg.tif"), file("rgba.tif"), file("t.gif")}, 0},
        {"1b formats flattened", {{"pdfa", "1b"}, {"flatten", "on"}, {"compression", "compact"}},
         {{"compression", "compact"}}, {file("rgba.tif"), file("t.gif")}, 2},
        {"1b formats flattened stored", {{"pdfa", "1b"}, {"flatten", "on"}, {"compression", "stored"}},
         {{"compression", "stored"}}, {file("rgba.tif"), file("t.gif")}, 2},
        {"1b CMYK flattened", {{"pdfa", "1b"}, {"flatten", "on"}, {"compression", "compact"}},
         {{"compression", "compact"}}, {file("cmyka-profile.tif")}, 1, {file("cmyk-flat-profile.tif")}},
        {"1b CMYK flattened stored", {{"pdfa", "1b"}, {"flatten", "on"}, {"compression", "stored"}},
         {{"compression", "compact"}}, {file("cmyka-profile.tif")}, 1, {file("cmyk-flat-profile.tif")}},
    };
    // Each picture's pixel four device pixels wide, read at its centre:
    // renderers sample a picture between its pixels each their own way.
    using renderer = std::function<image(const std::string &, int, double)>;
    auto centres = [](const image &im) {
        image out{im.width / 4, im.height / 4, 3, {}};
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                for (int c = 0; c < 3; ++c) out.pixels.push_back(im.at(4 * x + 2, 4 * y + 2, c));
        return out;
    };
    const std::pair<const char *, renderer> renderers[] = {
        {"mupdf", mutool_render}, {"splash", poppler_render}, {"cairo", cairo_render}, {"ghostscript", ghostscript_render}};
    for (const row &r : rows) {
        const std::string a = tmp.file("a.pdf"), o = tmp.file("o.pdf");
        ASSERT_EQ(convert(r.archival, r.files, a), 1) << r.what;
        ASSERT_EQ(convert(r.ordinary, r.ordinary_files.empty() ? r.files : r.ordinary_files, o), 1) << r.what;
        for (int page = 1; page <= int(r.files.size()); ++page)
            for (const auto &[name, render] : renderers) {
                SCOPED_TRACE(std::string(r.what) + " page " + std::to_string(page) + " " + name);
                const image ia = centres(render(a, page, 600)), io = centres(render(o, page, 600));
                ASSERT_FALSE(ia.pixels.empty());
                ASSERT_EQ(ia.width, io.width);
                ASSERT_EQ(ia.height, io.height);
                EXPECT_LE(compare(ia, io).max_diff, r.tolerance);
            }
    }
}

}  // namespace
