// The formats beside PNG and JPEG as pages: told by their first bytes and by
// their names, each file's pictures counted as the document's pages (every
// page of a TIFF file but its thumbnails; a GIF's frames, a netpbm file's
// images and a multi-picture JPEG's pictures with frames=all), their
// failures in their decoders' words, the entry a failing picture came from
// named, and the same documents whatever the threads and the memory the
// loaders may hold.  Fixtures are made with libtiff, Pillow, ImageMagick
// and OpenJPEG's tools.
#include "pagino.h"
#include "mpo_build.h"
#include "pictures.h"
#include "support.h"
#include "tiff_files.h"

#include "front/front.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

struct context_deleter {
    void operator()(pagino_context *c) const { pagino_context_free(c); }
};
using context_ptr = std::unique_ptr<pagino_context, context_deleter>;

context_ptr context(const char *compression = "compact") {
    context_ptr c(pagino_context_new());
    EXPECT_EQ(pagino_context_set_text(c.get(), "compression", compression), 1);
    return c;
}

// One picture of each kind, in a folder made once for the whole program.
class Formats : public ::testing::Test {
protected:
    static temp_dir *dir;
    static std::string file(const std::string &name) { return dir->file(name); }

    static void SetUpTestSuite() {
        dir = new temp_dir;
        const image rgba = photo_like_rgba(23, 17, 5, true);
        image opaque = rgba;
        for (std::size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
        ref_png_write_rgba(file("a.png"), opaque);
        ref_png_write_rgba(file("alpha.png"), rgba);
        std::string made;
        ASSERT_EQ(run("cd " + shell_quote(dir->path()) +
                      " && convert a.png a.bmp && convert a.png a.ppm && convert a.png -colorspace gray a.pgm &&"
                      " convert a.png -monochrome a.pbm && convert alpha.png a.pam && convert a.png a.gif &&"
                      " convert a.png -compress lzw a.tif && convert a.png a.ppm && opj_compress -n 3 -i a.ppm -o a.jp2"
                      " >/dev/null && opj_compress -n 3 -i a.ppm -o a.j2k >/dev/null &&"
                      " convert -delay 10 a.png a.pgm alpha.png anim.gif && cat a.ppm a.pgm a.ppm > three.ppm",
                      &made),
                  0)
            << made;
        // A three-page TIFF with a thumbnail after its first page.
        tifftest::page p;
        p.s.width = 23, p.s.height = 17, p.s.samples = 3, p.s.photometric = 2, p.s.compression = 8;
        p.samples = tifftest::pattern(p.s, 1);
        tifftest::page thumb = p;
        thumb.s.width = 5, thumb.s.height = 4, thumb.s.subfile_type = 1;
        thumb.samples = tifftest::pattern(thumb.s, 2);
        tifftest::page grey = p;
        grey.s.samples = 1, grey.s.photometric = 1, grey.s.compression = 5;
        grey.samples = tifftest::pattern(grey.s, 3);
        tifftest::page fax = grey;
        fax.s.bits = 1, fax.s.photometric = 0, fax.s.compression = 4;
        fax.samples = tifftest::pattern(fax.s, 4);
        std::string error;
        ASSERT_TRUE(tifftest::write_tiff(file("pages.tif"), {p, thumb, grey, fax}, false, false, &error)) << error;
        // Two pictures of a stereo camera.
        std::vector<bytes> jpegs;
        for (std::uint32_t seed : {1u, 2u}) {
            image rgb = photo_like_rgba(24, 16, seed);
            image three{rgb.width, rgb.height, 3, {}};
            for (std::size_t i = 0; i < rgb.pixels.size(); i += 4)
                three.pixels.insert(three.pixels.end(), rgb.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                                    rgb.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
            jpegs.push_back(ref_jpeg_encode(three, 80));
        }
        write_file(file("stereo.jpg"), build_mpo(jpegs));
        write_file(file("first.jpg"), jpegs[0]);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
};
temp_dir *Formats::dir = nullptr;

int pages_of(const bytes &pdf) {
    temp_dir t;
    write_file(t.file("d.pdf"), pdf);
    return int(pdfinfo_pages(t.file("d.pdf")).size());
}

bytes convert(pagino_context *ctx, const std::vector<std::string> &paths, int *status = nullptr) {
    std::vector<const char *> list;
    for (const std::string &p : paths) list.push_back(p.c_str());
    std::uint8_t *buf = nullptr;
    std::uint64_t size = 0;
    const int ok = pagino_convert_files(ctx, list.data(), int(list.size()), pagino_output_buffer(&buf, &size));
    if (status) *status = pagino_context_last_status(ctx);
    bytes out(buf, buf + size);
    std::free(buf);
    if (!ok) out.clear();
    return out;
}

TEST_F(Formats, FileFormatNamesEachByItsFirstBytes) {
    const struct {
        const char *name;
        int format;
    } cases[] = {{"a.png", 1}, {"first.jpg", 2}, {"stereo.jpg", 2}, {"a.tif", 3}, {"pages.tif", 3}, {"a.gif", 4},
                 {"a.bmp", 5}, {"a.ppm", 6}, {"a.pgm", 6}, {"a.pbm", 6}, {"a.pam", 6}, {"a.jp2", 7}, {"a.j2k", 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The name says nothing: a copy without an extension tells the same.
        const std::string bare = file(std::string("bare-") + c.name);
        write_file(bare, read_file(file(c.name)));
        int err = -1;
        EXPECT_EQ(pagino_file_format(bare.c_str(), &err), c.format);
        EXPECT_EQ(err, 0);
    }
    // A BMP is told by its 14-byte file header, no less.
    bytes bmp = read_file(file("a.bmp"));
    bmp.resize(13);
    write_file(file("cut.bmp"), bmp);
    EXPECT_EQ(pagino_file_format(file("cut.bmp").c_str(), nullptr), 0);
    bmp = read_file(file("a.bmp"));
    bmp.resize(14);
    write_file(file("cut.bmp"), bmp);
    EXPECT_EQ(pagino_file_format(file("cut.bmp").c_str(), nullptr), 5);
}

TEST_F(Formats, EveryExtensionIsTakenByNameAndANameThatLiesIsRefusedByIt) {
    const struct {
        const char *source, *name;
        pagino_status status;  // PAGINO_OK: a page
    } cases[] = {
        {"a.tif", "x.TIF", PAGINO_OK},           {"a.tif", "x.tiff", PAGINO_OK},
        {"a.gif", "x.gif", PAGINO_OK},           {"a.bmp", "x.Bmp", PAGINO_OK},
        {"a.pbm", "x.pbm", PAGINO_OK},           {"a.pgm", "x.pgm", PAGINO_OK},
        {"a.ppm", "x.ppm", PAGINO_OK},           {"a.pam", "x.pam", PAGINO_OK},
        {"a.ppm", "x.pnm", PAGINO_OK},           {"a.jp2", "x.jp2", PAGINO_OK},
        {"a.j2k", "x.j2k", PAGINO_OK},           {"a.jp2", "x.jpx", PAGINO_OK},
        {"a.png", "x.tif", PAGINO_STATUS_NOT_TIFF}, {"a.png", "x.gif", PAGINO_STATUS_NOT_GIF},
        {"a.png", "x.bmp", PAGINO_STATUS_NOT_BMP},  {"a.png", "x.pgm", PAGINO_STATUS_NOT_PNM},
        {"a.png", "x.jp2", PAGINO_STATUS_NOT_JP2},  {"a.tif", "x.png", PAGINO_STATUS_NOT_PNG},
        {"a.png", "x.txt", PAGINO_STATUS_NOT_IMAGE_NAME},
    };
    temp_dir named;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " as " + c.name);
        const std::string path = named.file(c.name);
        write_file(path, read_file(file(c.source)));
        context_ptr ctx = context();
        int status = -1;
        const bytes pdf = convert(ctx.get(), {path}, &status);
        EXPECT_EQ(status, c.status) << pagino_context_last_message(ctx.get());
        EXPECT_EQ(pdf.empty(), c.status != PAGINO_OK);
        // By content the same files are all pages.
        ASSERT_EQ(pagino_context_set_text(ctx.get(), "format-by-content", "on"), 1);
        EXPECT_EQ(pages_of(convert(ctx.get(), {path}, &status)), 1) << pagino_context_last_message(ctx.get());
    }
}

TEST_F(Formats, ADirectoryTakesEveryImageFileByNameOrByContent) {
    temp_dir d;
    for (const char *name : {"a.tif", "a.gif", "a.bmp", "a.pgm", "a.pam", "a.jp2", "a.j2k", "a.png"})
        write_file(d.file(std::string("p-") + name), read_file(file(name)));
    write_file(d.file("notes.txt"), bytes(20, 'n'));
    write_file(d.file("scan"), read_file(file("a.tif")));  // no extension: a page by content only
    for (const char *by_content : {"off", "on"}) {
        SCOPED_TRACE(by_content);
        context_ptr ctx = context();
        ASSERT_EQ(pagino_context_set_text(ctx.get(), "format-by-content", by_content), 1);
        std::uint8_t *buf = nullptr;
        std::uint64_t size = 0;
        const int want = std::string(by_content) == "on" ? 9 : 8;
        EXPECT_EQ(pagino_convert_directory(ctx.get(), d.path().c_str(), pagino_output_buffer(&buf, &size)), want)
            << pagino_context_last_message(ctx.get());
        EXPECT_EQ(pages_of(bytes(buf, buf + size)), want);
        std::free(buf);
    }
    // The pages written: each of a file's pictures, two to a page of a grid.
    temp_dir m;
    write_file(m.file("a.tif"), read_file(file("pages.tif")));
    write_file(m.file("b.png"), read_file(file("a.png")));
    for (const auto &[grid, want] : {std::pair<const char *, int>{"1x1", 4}, {"2x1", 2}, {"3x1", 2}}) {
        SCOPED_TRACE(grid);
        context_ptr ctx = context();
        ASSERT_EQ(pagino_context_set_text(ctx.get(), "page-size", "a4"), 1);
        ASSERT_EQ(pagino_context_set_text(ctx.get(), "grid", grid), 1);
        std::uint8_t *buf = nullptr;
        std::uint64_t size = 0;
        EXPECT_EQ(pagino_convert_directory(ctx.get(), m.path().c_str(), pagino_output_buffer(&buf, &size)), want)
            << pagino_context_last_message(ctx.get());
        EXPECT_EQ(pages_of(bytes(buf, buf + size)), want);
        std::free(buf);
    }
}

TEST_F(Formats, FailuresAreTheFormatsStatusesInTheirDecodersWords) {
    bytes tiff = read_file(file("a.tif"));
    bytes cut_tiff(tiff.begin(), tiff.begin() + 40);
    // Compression 6, old-style JPEG, which no one should write any more.
    tifftest::maker m(false, false);
    const std::uint64_t strip = m.add(bytes(64, 0));
    m.add_ifd({{256, 3, {4}}, {257, 3, {4}}, {258, 3, {8}}, {259, 3, {6}}, {262, 3, {1}}, {273, 4, {strip}},
               {277, 3, {1}}, {278, 3, {4}}, {279, 4, {64}}});
    bytes gif = read_file(file("a.gif"));
    bytes cut_gif(gif.begin(), gif.begin() + 12);
    bytes bmp = read_file(file("a.bmp"));
    bytes jpeg_bmp = bmp;
    jpeg_bmp[30] = 4;  // BI_JPEG: the data would be a JPEG file, refused by name
    const bytes pfm = {'P', 'f', '\n', '2', ' ', '2', '\n', '-', '1', '\n', 0, 0, 0, 0};
    bytes pgm = read_file(file("a.pgm"));
    bytes cut_pgm(pgm.begin(), pgm.begin() + 20);
    bytes jp2 = read_file(file("a.jp2"));
    bytes cut_jp2(jp2.begin(), jp2.begin() + 60);
    // Data that would go through as it stands, damaged: each is decoded
    // once, so that it fails here instead of drawing a broken page.
    auto damaged_strip = [&](int compression, int samples, int photometric, int bits) {
        tifftest::page p;
        p.s.width = 40, p.s.height = 24, p.s.samples = samples, p.s.photometric = photometric, p.s.bits = bits;
        p.s.compression = compression;
        p.samples = tifftest::pattern(p.s, 3);
        const std::string path = dir->file("strip-" + std::to_string(compression) + ".tif");
        EXPECT_TRUE(tifftest::write_tiff(path, {p}, true, false));
        // The strip's byte count halved (a big-endian file, its one strip's
        // count in the directory entry itself): its data ends early.
        bytes f = read_file(path);
        auto be = [&](std::size_t at, int n) {
            std::uint32_t v = 0;
            for (int i = 0; i < n; ++i) v = v << 8 | f[at + static_cast<std::size_t>(i)];
            return v;
        };
        const std::size_t ifd = be(4, 4);
        for (std::size_t e = ifd + 2; e < ifd + 2 + 12 * be(ifd, 2); e += 12) {
            if (be(e, 2) != 279) continue;
            const bool is_short = be(e + 2, 2) == 3;
            const std::uint32_t half = be(e + 8, is_short ? 2 : 4) / 2;
            for (int i = 0; i < 4; ++i) f[e + 8 + static_cast<std::size_t>(i)] = 0;
            for (int i = 0, n = is_short ? 2 : 4; i < n; ++i)
                f[e + 8 + static_cast<std::size_t>(i)] = std::uint8_t(half >> (8 * (n - 1 - i)));
        }
        return f;
    };
    ASSERT_EQ(run("cd " + shell_quote(dir->path()) + " && opj_compress -n 3 -i alpha.png -o rgba.jp2 >/dev/null"), 0);
    const struct {
        const char *what, *name;
        bytes data;
        pagino_status status;
        const char *words;  // the message after the name
    } cases[] = {
        {"cut TIFF", "cut.tif", cut_tiff, PAGINO_STATUS_TIFF_DAMAGED, "damaged TIFF: image directory past the end of the file"},
        {"old-style JPEG", "old.tif", m.file(), PAGINO_STATUS_TIFF_UNSUPPORTED,
         "unsupported TIFF: compression 6 (old-style JPEG) is not supported"},
        {"cut GIF", "cut.gif", cut_gif, PAGINO_STATUS_GIF_DAMAGED, "damaged GIF: truncated header"},
        {"JPEG in a BMP", "jpeg.bmp", jpeg_bmp, PAGINO_STATUS_BMP_UNSUPPORTED,
         "unsupported BMP: embedded JPEG data not supported"},
        {"PFM", "float.pgm", pfm, PAGINO_STATUS_PNM_UNSUPPORTED,
         "unsupported netpbm file: PFM (floating-point samples) not supported"},
        {"cut PGM", "cut.pgm", cut_pgm, PAGINO_STATUS_PNM_DAMAGED, "damaged netpbm file: image data truncated"},
        {"cut JP2", "cut.jp2", cut_jp2, PAGINO_STATUS_JP2_DAMAGED, "damaged JPEG 2000 file: box runs past the end of the file"},
        {"JP2 with alpha", "rgba.jp2", read_file(file("rgba.jp2")), PAGINO_STATUS_JP2_ALPHA,
         "unsupported JPEG 2000 file: an alpha channel, which PDF readers do not all draw"},
        {"damaged fax strip", "g4.tif", damaged_strip(4, 1, 0, 1), PAGINO_STATUS_TIFF_DAMAGED, "damaged TIFF: image data ends early"},
        {"damaged JPEG strip", "jpeg.tif", damaged_strip(7, 1, 1, 8), PAGINO_STATUS_TIFF_DAMAGED,
         "damaged TIFF: JPEG strip or tile is damaged"},
        {"damaged Deflate strip", "deflate.tif", damaged_strip(8, 1, 1, 8), PAGINO_STATUS_TIFF_DAMAGED,
         "damaged TIFF: corrupt compressed data"},
    };
    temp_dir bad;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = bad.file(c.name);
        write_file(path, c.data);
        for (const char *mode : {"stored", "compact"}) {
            context_ptr ctx = context(mode);
            int status = -1;
            EXPECT_TRUE(convert(ctx.get(), {file("a.png"), path}, &status).empty());
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(std::string(pagino_context_last_message(ctx.get())), path + ": " + c.words);
            EXPECT_EQ(pagino_context_last_failed_index(ctx.get()), 1);
            EXPECT_EQ(pagino_status_kind(static_cast<pagino_status>(status)), pagino_context_last_error_kind(ctx.get()));
        }
    }
}

TEST_F(Formats, EveryPageOfATiffAndEveryFrameOnRequestAreThePages) {
    const struct {
        const char *name;
        int first, all;  // pictures with frames=first and with frames=all
    } cases[] = {{"pages.tif", 3, 3}, {"anim.gif", 1, 3}, {"three.ppm", 1, 3}, {"stereo.jpg", 1, 2}, {"a.png", 1, 1}};
    for (const auto &c : cases) {
        for (const char *frames : {"first", "all"})
            for (const char *mode : {"stored", "compact"}) {
                SCOPED_TRACE(std::string(c.name) + " frames=" + frames + " " + mode);
                context_ptr ctx = context(mode);
                ASSERT_EQ(pagino_context_set_text(ctx.get(), "frames", frames), 1);
                struct seen {
                    int last_done = 0, total = -1;
                } s;
                pagino_context_set_progress(
                    ctx.get(),
                    [](std::int32_t done, std::int32_t total, void *u) {
                        auto *p = static_cast<seen *>(u);
                        p->last_done = done;
                        p->total = total;
                    },
                    &s);
                const int want = std::string(frames) == "all" ? c.all : c.first;
                const bytes pdf = convert(ctx.get(), {file(c.name)});
                ASSERT_FALSE(pdf.empty()) << pagino_context_last_message(ctx.get());
                EXPECT_EQ(pages_of(pdf), want);
                EXPECT_EQ(s.total, want);
                EXPECT_EQ(s.last_done, want);
                temp_dir t;
                write_file(t.file("d.pdf"), pdf);
                std::string log;
                EXPECT_TRUE(qpdf_check(t.file("d.pdf"), &log)) << log;
            }
    }
}

TEST_F(Formats, AMultiPictureJpegsFirstPictureAloneIsItsPageByDefault) {
    // The second picture's bytes stay out of the document.
    const bytes first = read_file(file("first.jpg")), whole = read_file(file("stereo.jpg"));
    context_ptr ctx = context();
    const bytes pdf = convert(ctx.get(), {file("stereo.jpg")});
    const bytes tail(whole.end() - 200, whole.end());
    EXPECT_EQ(std::search(pdf.begin(), pdf.end(), tail.begin(), tail.end()), pdf.end());
    const bytes scan(first.end() - 200, first.end());
    EXPECT_NE(std::search(pdf.begin(), pdf.end(), scan.begin(), scan.end()), pdf.end());
}

TEST_F(Formats, AFailingPictureNamesTheEntryItCameFrom) {
    // The third page of the TIFF holds bytes that are no LZW data: the
    // failure is the file's, the entry after the two before it.
    bytes tiff = read_file(file("pages.tif"));
    const bytes raw = tifftest::ref_raw_chunk(file("pages.tif"), 2, 0);
    ASSERT_GT(raw.size(), 4u);
    const auto at = std::search(tiff.begin(), tiff.end(), raw.begin(), raw.end());
    ASSERT_NE(at, tiff.end());
    std::fill(at, at + static_cast<std::ptrdiff_t>(raw.size()), std::uint8_t(0xFF));
    temp_dir t;
    const std::string broken = t.file("broken.tif");
    write_file(broken, tiff);
    const std::vector<std::string> list = {file("a.png"), file("a.gif"), broken, file("a.bmp")};
    for (const char *threads : {"1", "auto"}) {
        SCOPED_TRACE(threads);
        context_ptr ctx = context();
        ASSERT_EQ(pagino_context_set_text(ctx.get(), "threads", threads), 1);
        int status = -1;
        EXPECT_TRUE(convert(ctx.get(), list, &status).empty());
        EXPECT_EQ(status, PAGINO_STATUS_TIFF_DAMAGED);
        EXPECT_EQ(pagino_context_last_failed_index(ctx.get()), 2);
        EXPECT_STREQ(pagino_context_last_failed_path(ctx.get()), broken.c_str());
        // In memory the entry is "image 3".
        std::vector<bytes> held;
        std::vector<pagino_memory_image> images;
        for (const std::string &p : list) held.push_back(read_file(p));
        for (const bytes &b : held) images.push_back({b.data(), b.size()});
        std::uint8_t *buf = nullptr;
        std::uint64_t size = 0;
        EXPECT_EQ(pagino_convert_memory(ctx.get(), images.data(), int(images.size()), pagino_output_buffer(&buf, &size)), 0);
        EXPECT_STREQ(pagino_context_last_failed_path(ctx.get()), "image 3");
        EXPECT_EQ(std::string(pagino_context_last_message(ctx.get())).rfind("image 3: damaged TIFF: ", 0), 0u);
    }
}

TEST_F(Formats, TheDocumentIsTheSameWhateverTheThreadsAndTheLoadersMemory) {
    // Pages of one file load side by side and share its bytes; a budget of
    // one byte makes every picture wait for the one before it.  A TIFF
    // file too large to hold whole is read in parts, each picture its own:
    // here every TIFF file is, one of pages far larger than the reads'
    // pages among them.
    tifftest::page rgba;
    rgba.s.width = 150, rgba.s.height = 100, rgba.s.samples = 4, rgba.s.photometric = 2, rgba.s.compression = 5;
    rgba.s.extra = {2};
    rgba.samples = tifftest::pattern(rgba.s, 8);
    tifftest::page jpeg = rgba;
    jpeg.s.samples = 3, jpeg.s.extra.clear(), jpeg.s.compression = 7, jpeg.s.width = 256, jpeg.s.height = 128;
    jpeg.samples = tifftest::pattern(jpeg.s, 9);
    temp_dir t;
    ASSERT_TRUE(tifftest::write_tiff(t.file("alpha-pages.tif"), {rgba, jpeg, rgba}, true, false));
    std::vector<std::string> list = {file("pages.tif"), file("anim.gif"), file("a.png"), file("pages.tif"),
                                     file("three.ppm"), file("stereo.jpg"), file("a.jp2"), t.file("alpha-pages.tif")};
    for (const char *mode : {"stored", "compact"}) {
        SCOPED_TRACE(mode);
        bytes first;
        for (const char *threads : {"1", "2", "auto"})
            for (std::uint64_t budget : {std::uint64_t(0), std::uint64_t(1)})
                for (std::uint64_t parts_from : {std::uint64_t(0), std::uint64_t(1)}) {
                    context_ptr ctx = context(mode);
                    ASSERT_EQ(pagino_context_set_text(ctx.get(), "frames", "all"), 1);
                    ASSERT_EQ(pagino_context_set_text(ctx.get(), "threads", threads), 1);
                    ctx->state.load_budget = budget;
                    ctx->state.least_in_flight = budget ? 1 : 0;
                    ctx->state.tiff_parts_from = parts_from;
                    const bytes pdf = convert(ctx.get(), list);
                    ASSERT_FALSE(pdf.empty()) << pagino_context_last_message(ctx.get());
                    if (first.empty()) {
                        first = pdf;
                        EXPECT_EQ(pages_of(pdf), 3 + 3 + 1 + 3 + 3 + 2 + 1 + 3);
                    } else {
                        EXPECT_EQ(pdf, first) << threads << " threads, budget " << budget << ", parts from " << parts_from;
                    }
                }
    }
    // A file cut short fails alike read whole or in parts.
    const bytes pages = read_file(t.file("alpha-pages.tif"));
    for (std::size_t cut : {pages.size() / 3, pages.size() / 2, pages.size() - 40}) {
        SCOPED_TRACE(cut);
        write_file(t.file("cut.tif"), bytes(pages.begin(), pages.begin() + std::ptrdiff_t(cut)));
        std::string said[2];
        for (std::uint64_t parts_from : {std::uint64_t(0), std::uint64_t(1)}) {
            context_ptr ctx = context("stored");
            ctx->state.tiff_parts_from = parts_from;
            int status = 0;
            EXPECT_TRUE(convert(ctx.get(), {t.file("cut.tif")}, &status).empty());
            said[parts_from] = std::to_string(status) + " " + pagino_context_last_message(ctx.get());
        }
        EXPECT_EQ(said[1], said[0]);
        EXPECT_NE(said[0].find("cut.tif: "), std::string::npos) << said[0];
    }
}

}  // namespace

namespace {

// The page sizes in points of a document, as pdfinfo reads them.
std::vector<page_box> boxes_of(const bytes &pdf) {
    temp_dir t;
    write_file(t.file("d.pdf"), pdf);
    return pdfinfo_pages(t.file("d.pdf"));
}

}  // namespace

TEST_F(Formats, PagesTakeTheResolutionAndOrientationTheirFilesState) {
    // A TIFF at 300 by 100 dpi turned by its Orientation tag (6: a quarter
    // turn clockwise), a BMP at 3780 pixels a metre (96 dpi).
    tifftest::page p;
    p.s.width = 60, p.s.height = 40, p.s.samples = 3, p.s.photometric = 2, p.s.compression = 5;
    p.s.x_res = 300, p.s.y_res = 100, p.s.res_unit = 2, p.s.orientation = 6;
    p.samples = tifftest::pattern(p.s, 2);
    temp_dir t;
    ASSERT_TRUE(tifftest::write_tiff(t.file("r.tif"), {p}, false, false));
    ASSERT_EQ(run("convert " + shell_quote(file("a.png")) + " -density 96 -units PixelsPerInch " + shell_quote(t.file("r.bmp"))),
              0);
    const struct {
        const char *name, *from_file, *auto_orient;
        double w, h;  // points
    } cases[] = {
        // Turned: the page is the stored picture's height wide, at 300 dpi
        // along its stored rows and 100 down them.
        {"r.tif", "on", "on", 40 * 72.0 / 100, 60 * 72.0 / 300},
        {"r.tif", "on", "off", 60 * 72.0 / 300, 40 * 72.0 / 100},
        {"r.tif", "off", "on", 40 * 72.0 / 150, 60 * 72.0 / 150},
        {"r.bmp", "on", "on", 23 * 72.0 / 96, 17 * 72.0 / 96},
        {"r.bmp", "off", "on", 23 * 72.0 / 150, 17 * 72.0 / 150},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " dpi-from-file " + c.from_file + " auto-orient " + c.auto_orient);
        for (const char *mode : {"stored", "compact"}) {
            context_ptr ctx = context(mode);
            ASSERT_EQ(pagino_context_set_text(ctx.get(), "dpi-from-file", c.from_file), 1);
            ASSERT_EQ(pagino_context_set_text(ctx.get(), "auto-orient", c.auto_orient), 1);
            const std::vector<page_box> b = boxes_of(convert(ctx.get(), {t.file(c.name)}));
            ASSERT_EQ(b.size(), 1u);
            EXPECT_NEAR(b[0].width, c.w, 0.01);
            EXPECT_NEAR(b[0].height, c.h, 0.01);
        }
    }
}

TEST_F(Formats, AFileDeclaringMorePixelsThanTheLimitIsRefusedAtOnce) {
    // Each a few hundred bytes declaring 100,000 x 100,000 pixels: refused
    // from its header, before any picture's memory is asked for.
    tifftest::maker m(false, false);
    const std::uint64_t strip = m.add(bytes(64, 0));
    m.add_ifd({{256, 4, {100000}}, {257, 4, {100000}}, {258, 3, {8}}, {259, 3, {1}}, {262, 3, {1}},
               {273, 4, {strip}}, {277, 3, {1}}, {278, 4, {100000}}, {279, 4, {64}}});
    bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xA0, 0x86, 0xA0, 0x86, 0, 0, 0};
    gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 0xA0, 0x86, 0xA0, 0x86, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});
    bytes bmp = read_file(file("a.bmp"));
    for (int i = 0; i < 4; ++i) bmp[18 + static_cast<std::size_t>(i)] = std::uint8_t(100000 >> (8 * i)), bmp[22 + static_cast<std::size_t>(i)] = std::uint8_t(100000 >> (8 * i));
    const std::string pgm = "P5\n100000 100000\n255\n" + std::string(64, 'x');
    const struct {
        const char *name;
        bytes data;
    } cases[] = {{"huge.tif", m.file()}, {"huge.gif", gif}, {"huge.bmp", bmp}, {"huge.pgm", bytes(pgm.begin(), pgm.end())}};
    temp_dir t;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(t.file(c.name), c.data);
        for (const char *mode : {"stored", "compact"}) {
            context_ptr ctx = context(mode);
            int status = -1;
            EXPECT_TRUE(convert(ctx.get(), {t.file(c.name)}, &status).empty());
            EXPECT_EQ(status, PAGINO_STATUS_IMAGE_TOO_LARGE) << pagino_context_last_message(ctx.get());
        }
    }
}

TEST_F(Formats, AJpeg2000FileWhoseHeadersLieFarInGoesInAsItStands) {
    // A box of 200 KiB before the header: the page's load reads the file
    // in growing pieces until it holds every header, then the document
    // takes the whole file as it stands.
    const bytes jp2 = read_file(file("a.jp2"));
    const std::size_t ftyp_end = 12 + ((std::size_t{jp2[12]} << 24) | (std::size_t{jp2[13]} << 16) | (std::size_t{jp2[14]} << 8) | jp2[15]);
    bytes file_bytes(jp2.begin(), jp2.begin() + static_cast<std::ptrdiff_t>(ftyp_end));
    const std::uint32_t len = 8 + 200 * 1024;
    file_bytes.insert(file_bytes.end(), {std::uint8_t(len >> 24), std::uint8_t(len >> 16), std::uint8_t(len >> 8),
                                         std::uint8_t(len), 'x', 'm', 'l', ' '});
    file_bytes.insert(file_bytes.end(), len - 8, ' ');
    file_bytes.insert(file_bytes.end(), jp2.begin() + static_cast<std::ptrdiff_t>(ftyp_end), jp2.end());
    temp_dir t;
    const std::string path = t.file("far.jp2");
    write_file(path, file_bytes);
    for (const char *mode : {"stored", "compact"}) {
        SCOPED_TRACE(mode);
        context_ptr ctx = context(mode);
        const bytes pdf = convert(ctx.get(), {path});
        ASSERT_FALSE(pdf.empty()) << pagino_context_last_message(ctx.get());
        EXPECT_NE(std::search(pdf.begin(), pdf.end(), file_bytes.begin(), file_bytes.end()), pdf.end());
        write_file(t.file("d.pdf"), pdf);
        std::string log;
        EXPECT_TRUE(qpdf_check(t.file("d.pdf"), &log)) << log;
    }
}

TEST_F(Formats, ThePicturesOfSeveralFilesFillAGridsCellsInOrder) {
    // Three TIFF pages, three GIF frames and a PNG, four to a page: two
    // pages, the second of three pictures, each picture where a one-a-page
    // document puts it, in the same order.
    const std::vector<std::string> list = {file("pages.tif"), file("anim.gif"), file("a.png")};
    for (const char *mode : {"stored", "compact"}) {
        SCOPED_TRACE(mode);
        context_ptr grid = context(mode), single = context(mode);
        for (pagino_context *c : {grid.get(), single.get()}) {
            ASSERT_EQ(pagino_context_set_text(c, "frames", "all"), 1);
            ASSERT_EQ(pagino_context_set_text(c, "dpi", "72"), 1);
        }
        ASSERT_EQ(pagino_context_set_text(grid.get(), "grid", "2x2"), 1);
        const bytes four = convert(grid.get(), list), one = convert(single.get(), list);
        ASSERT_EQ(pages_of(four), 2);
        ASSERT_EQ(pages_of(one), 7);
        temp_dir t;
        write_file(t.file("four.pdf"), four);
        write_file(t.file("one.pdf"), one);
        // Each cell is as wide and tall as the page's largest picture
        // (23 x 17 for every picture here): picture k at cell k % 4.
        for (int k = 0; k < 7; ++k) {
            SCOPED_TRACE(k);
            const image cell_page = mutool_render(t.file("four.pdf"), 1 + k / 4, 72);
            const image alone = mutool_render(t.file("one.pdf"), 1 + k, 72);
            ASSERT_EQ(alone.width, 23);
            ASSERT_EQ(cell_page.width, 46);
            const int x0 = 23 * (k % 4 % 2), y0 = 17 * (k % 4 / 2);
            int worst = 0;
            for (int y = 0; y < 17; ++y)
                for (int x = 0; x < 23; ++x)
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, std::abs(int(cell_page.at(x0 + x, y0 + y, c)) - int(alone.at(x, y, c))));
            EXPECT_LE(worst, 1);
        }
    }
}

TEST_F(Formats, ATiffsProfileIsItsColourSpaceInTheCompactMode) {
    // Ghostscript's sRGB profile in decoded samples and in JPEG data passed
    // through; the stored mode keeps no profile, as for PNG and JPEG.
    const bytes icc = read_file("/usr/share/color/icc/ghostscript/srgb.icc");
    ASSERT_GT(icc.size(), 128u);
    temp_dir t;
    for (int compression : {5, 7}) {
        SCOPED_TRACE(compression);
        tifftest::page p;
        p.s.width = 32, p.s.height = 16, p.s.samples = 3, p.s.photometric = 2, p.s.compression = compression;
        p.s.icc = icc;
        p.samples = tifftest::pattern(p.s, 4);
        const std::string path = t.file("icc" + std::to_string(compression) + ".tif");
        ASSERT_TRUE(tifftest::write_tiff(path, {p}, false, false));
        for (const char *mode : {"stored", "compact"}) {
            context_ptr ctx = context(mode);
            const bytes pdf = convert(ctx.get(), {path});
            const std::string text(pdf.begin(), pdf.end());
            EXPECT_EQ(text.find("/ICCBased") != std::string::npos, std::string(mode) == "compact") << mode;
        }
    }
}

TEST_F(Formats, AGroup4PageInStripsBecomesOneGroup4StreamInTheCompactMode) {
    // A page in strips of 64 rows: decoded, and coded again as one Group 4
    // stream, the shortest form of such a page.
    constexpr int kW = 1200, kH = 800;
    tifftest::page p;
    p.s.width = kW, p.s.height = kH, p.s.bits = 1, p.s.photometric = 0, p.s.compression = 4;
    p.s.rows_per_strip = 64;
    p.samples.assign(std::size_t(kW) * std::size_t(kH), 0);
    std::uint32_t seed = 7;
    auto r = [&](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % n);
    };
    auto mark = [&](int x0, int y0, int w, int h) {
        for (int y = y0; y < y0 + h && y < kH; ++y)
            for (int x = x0; x < x0 + w && x < kW; ++x) p.samples[std::size_t(y) * kW + std::size_t(x)] = 1;
    };
    // Shapes whose edges wander a pixel from row to row, as the edges of
    // scanned marks do: what Group 4 codes in a few bits a row and deflate
    // finds no repeats in.
    int edges[16];
    for (int k = 0; k < 16; ++k) edges[k] = 40 + 70 * k;
    for (int y = 0; y < kH; ++y) {
        for (int k = 0; k < 16; ++k) edges[k] += r(3) - 1;
        for (int k = 0; k + 1 < 16; k += 2) mark(edges[k], y, edges[k + 1] - edges[k], 1);
    }
    temp_dir t;
    ASSERT_TRUE(tifftest::write_tiff(t.file("strips.tif"), {p}, false, false));
    context_ptr ctx = context("compact");
    const bytes pdf = convert(ctx.get(), {t.file("strips.tif")});
    const std::string text(pdf.begin(), pdf.end());
    EXPECT_NE(text.find("/CCITTFaxDecode"), std::string::npos);
    EXPECT_NE(text.find("/K -1"), std::string::npos);
    // About the size of the file's own strips of Group 4 data.
    EXPECT_LT(pdf.size(), read_file(t.file("strips.tif")).size() + 1500);
}

TEST_F(Formats, AStoredDocumentOfJpeg2000PagesSaysItIsPdf15) {
    // The stored mode's header says PDF 1.4 before any page is known: a
    // JPEG 2000 page (PDF 1.5's /JPXDecode) makes its catalog say 1.5.
    for (const char *name : {"a.jp2", "a.png"}) {
        SCOPED_TRACE(name);
        context_ptr ctx = context("stored");
        const bytes pdf = convert(ctx.get(), {file("a.png"), file(name)});
        const std::string text(pdf.begin(), pdf.end());
        EXPECT_EQ(text.rfind("%PDF-1.4", 0), 0u);
        EXPECT_EQ(text.find("/Version /1.5") != std::string::npos, std::string(name) == "a.jp2");
        temp_dir t;
        write_file(t.file("d.pdf"), pdf);
        std::string info;
        ASSERT_EQ(run("pdfinfo " + shell_quote(t.file("d.pdf")), &info), 0);
        EXPECT_NE(info.find(std::string(name) == "a.jp2" ? "PDF version:     1.5" : "PDF version:     1.4"), std::string::npos) << info;
    }
}
