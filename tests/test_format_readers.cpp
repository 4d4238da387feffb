// Every kind of picture the new formats bring, as the readers draw its
// page: TIFF files written by libtiff (fax data in each coding, LZW,
// Deflate with and without differences, PackBits, JPEG, 1 to 16 bits,
// palettes, CMYK, alpha of both kinds, tiles, planes, orientations), GIF,
// BMP and netpbm files written by ImageMagick, JPEG 2000 files written by
// OpenJPEG's tools and a multi-picture JPEG, converted in both modes and
// rendered by MuPDF, poppler (Splash and Cairo) and Ghostscript at four
// device pixels to an image pixel, read at the pixels' centres.  Each page
// is held against its reference decode on white (libtiff's, Pillow's,
// ImageMagick's), or, for CMYK, whose conversion to RGB each reader makes
// its own way, against the same reader's drawing of the reference samples
// as a plain image.  The forms passed through hold the file's own bytes,
// and every form the writer names is drawn here.
#include "pagino.h"
#include "mpo_build.h"
#include "pictures.h"
#include "support.h"
#include "tiff_files.h"

#include "front/formats.h"
#include "front/pictures.h"
#include "jpeg/mpo.h"
#include "tiff/tiff.h"
#include "pdf/compact.h"
#include "pdf/pdf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

constexpr int kScale = 4;  // device pixels to an image pixel

// A page of the table: the file it comes from and what it must look like.
struct kind {
    std::string what, path;
    image want;            // RGB on white, or empty: drawn as `plain` is
    // CMYK and alpha, drawn as a plain image by the same reader: 5 channels
    // of 8-bit samples, or 9 of 16-bit CMYK (high byte first) and alpha.
    image plain_cmyk;
    image plain_cmyk8;  // the stored mode's: 16-bit samples by their high byte (empty: plain_cmyk)
    int tolerance = 1;     // levels; more only for JPEG data, which each reader decodes with its own IDCT
    // MuPDF smooths a JPEG 2000 image that it scales up: it is read where
    // it draws a pixel as a pixel.
    bool mupdf_at_one = false;
    std::vector<bytes> held;  // runs of the file's bytes the document must hold as they stand
};

// libtiff's RGBA (associated alpha) on white.
image on_white_premultiplied(const bytes &rgba, int w, int h) {
    image out{w, h, 3, bytes(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3)};
    for (std::size_t i = 0, o = 0; i < rgba.size(); i += 4, o += 3)
        for (int c = 0; c < 3; ++c) {
            const int v = rgba[i + static_cast<std::size_t>(c)] + 255 - rgba[i + 3];
            out.pixels[o + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
        }
    return out;
}

// A picture as a page with the EXIF orientation o shows it.
image oriented(const image &in, int o) {
    const bool swap = o >= 5;
    image out{swap ? in.height : in.width, swap ? in.width : in.height, in.channels, bytes(in.pixels.size())};
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            int X = x, Y = y;
            switch (o) {
            case 2: X = in.width - 1 - x; break;
            case 3: X = in.width - 1 - x, Y = in.height - 1 - y; break;
            case 4: Y = in.height - 1 - y; break;
            case 5: X = y, Y = x; break;
            case 6: X = in.height - 1 - y, Y = x; break;
            case 7: X = in.height - 1 - y, Y = in.width - 1 - x; break;
            case 8: X = y, Y = in.width - 1 - x; break;
            default: break;
            }
            for (int c = 0; c < in.channels; ++c)
                out.pixels[(static_cast<std::size_t>(Y) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(X)) * static_cast<std::size_t>(in.channels) + static_cast<std::size_t>(c)] =
                    in.at(x, y, c);
        }
    return out;
}

// A document of one page per picture, each an uncompressed DeviceCMYK
// image of 8 or 16 bits (with its alpha as a soft mask) at one point a
// pixel.
bytes plain_cmyk_pdf(const std::vector<const image *> &pages) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (const image *p : pages) {
        const std::size_t first = objects.size() + 1;
        const std::string w = std::to_string(p->width), h = std::to_string(p->height);
        kids += std::to_string(first) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
                          "] /Resources << /XObject << /I " + std::to_string(first + 1) + " 0 R >> >> /Contents " +
                          std::to_string(first + 3) + " 0 R >>");
        std::string cmyk, alpha;
        const std::size_t n = static_cast<std::size_t>(p->channels), colour = n - 1;
        for (std::size_t i = 0; i < p->pixels.size(); i += n) {
            cmyk.append(reinterpret_cast<const char *>(&p->pixels[i]), colour);
            alpha.push_back(static_cast<char>(p->pixels[i + colour]));
        }
        objects.push_back("<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                          " /ColorSpace /DeviceCMYK /BitsPerComponent " + (colour == 8 ? "16" : "8") + " /SMask " +
                          std::to_string(first + 2) +
                          " 0 R /Length " + std::to_string(cmyk.size()) + " >>\nstream\n" + cmyk + "\nendstream");
        objects.push_back("<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                          " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " + std::to_string(alpha.size()) +
                          " >>\nstream\n" + alpha + "\nendstream");
        const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /I Do Q";
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        at.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t o : at) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return bytes(out.begin(), out.end());
}

// JPEG strips go into a document as one stream, which a reader decodes as
// one: near a seam its chroma is smoothed across it, where libtiff decodes
// each strip alone.  The reference is libjpeg's decode of that stream,
// which must be libtiff's (per_strip) but for the rows beside the seams.
image joined_jpeg(const std::string &path, const image &per_strip, int rows_per_strip) {
    const bytes f = read_file(path);
    tiff_images listed;
    tiff_pass pass;
    EXPECT_EQ(tiff_list(f.data(), f.size(), &listed), nullptr);
    EXPECT_EQ(tiff_passthrough(f.data(), f.size(), listed.images.get()[0], &pass), nullptr);
    EXPECT_EQ(pass.kind, tiff_pass_kind::jpeg);
    const std::uint8_t *at = pass.owned ? pass.owned.get() : f.data() + pass.offset;
    const image joined = ref_jpeg_decode(bytes(at, at + pass.length), false);
    EXPECT_EQ(joined.width, per_strip.width);
    EXPECT_EQ(joined.height, per_strip.height);
    if (joined.width != per_strip.width || joined.height != per_strip.height) return per_strip;
    int worst = 0;
    for (int y = 0; y < joined.height; ++y) {
        const int from_seam = std::min(y % rows_per_strip, rows_per_strip - 1 - y % rows_per_strip);
        if (from_seam < 2) continue;
        for (int x = 0; x < joined.width; ++x)
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(joined.at(x, y, c) - per_strip.at(x, y, c)));
    }
    EXPECT_LE(worst, 3) << path;
    return joined;
}

class FormatReaders : public ::testing::Test {
protected:
    static temp_dir *dir;
    static std::vector<kind> *kinds;
    static std::string file(const std::string &name) { return dir->file(name); }

    static void add(const std::string &what, const std::string &path, image want, int tolerance = 1) {
        kind k;
        k.what = what;
        k.path = path;
        k.want = std::move(want);
        k.tolerance = tolerance;
        kinds->push_back(std::move(k));
    }

    // A TIFF of one page written by libtiff, drawn as libtiff's RGBA
    // interface reads it (or, for CMYK, as its samples are).
    static kind &tiff(const std::string &what, tifftest::shape s, std::uint32_t seed = 1,
                      std::vector<std::uint16_t> samples = {}) {
        tifftest::page p;
        p.s = s;
        if (s.photometric == 3 && s.colormap.empty()) {
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < (1 << s.bits); ++i) p.s.colormap.push_back(std::uint16_t((i * 40503u + c * 9973u) * 257u));
        }
        p.samples = samples.empty() ? tifftest::pattern(p.s, seed) : std::move(samples);
        const std::string path = file("t-" + std::to_string(kinds->size()) + ".tif");
        std::string error;
        EXPECT_TRUE(tifftest::write_tiff(path, {p}, s.width % 2 == 0, false, &error)) << what << ": " << error;
        kind k;
        k.what = what;
        k.path = path;
        if (s.photometric == 5) {
            const std::vector<std::uint16_t> v = tifftest::ref_samples(path, 0);
            k.plain_cmyk = image{s.width, s.height, s.bits == 16 ? 9 : 5, {}};
            for (std::size_t i = 0; i < v.size(); i += static_cast<std::size_t>(s.samples)) {
                for (int c = 0; c < 4; ++c) {
                    const std::uint16_t x = v[i + static_cast<std::size_t>(c)];
                    if (s.bits == 16) k.plain_cmyk.pixels.push_back(std::uint8_t(x >> 8));
                    k.plain_cmyk.pixels.push_back(std::uint8_t(x));
                }
                const std::uint16_t a = s.samples > 4 ? v[i + 4] : std::uint16_t(s.bits == 16 ? 65535 : 255);
                k.plain_cmyk.pixels.push_back(std::uint8_t(s.bits == 16 ? a >> 8 : a));
            }
            if (s.bits == 16) {
                k.plain_cmyk8 = image{s.width, s.height, 5, {}};
                for (std::size_t i = 0; i < k.plain_cmyk.pixels.size(); i += 9) {
                    for (std::size_t c = 0; c < 8; c += 2) k.plain_cmyk8.pixels.push_back(k.plain_cmyk.pixels[i + c]);
                    k.plain_cmyk8.pixels.push_back(k.plain_cmyk.pixels[i + 8]);
                }
            }
        } else if (s.samples == 2) {
            // libtiff's RGBA interface leaves a grey picture's alpha out:
            // its samples are the reference, 16-bit ones by their high byte
            // (as for PNG).
            const std::vector<std::uint16_t> v = tifftest::ref_samples(path, 0);
            image ga{s.width, s.height, 4, {}};
            for (std::size_t i = 0; i < v.size(); i += 2) {
                const auto g = std::uint8_t(s.bits == 16 ? v[i] >> 8 : v[i]), a = std::uint8_t(s.bits == 16 ? v[i + 1] >> 8 : v[i + 1]);
                ga.pixels.insert(ga.pixels.end(), {g, g, g, a});
            }
            k.want = composite_on_white(ga);
            // Readers round a 16-bit sample and its 16-bit soft mask each
            // their own way: MuPDF by their high bytes, Ghostscript at
            // full precision, a level apart at most each.
            if (s.bits == 16) k.tolerance = 2;
        } else {
            k.want = on_white_premultiplied(tifftest::ref_rgba(path, 0), s.width, s.height);
        }
        if (s.compression == 7) k.tolerance = 3;
        if (s.compression == 7 && s.rows_per_strip) k.want = joined_jpeg(path, k.want, s.rows_per_strip);
        kinds->push_back(std::move(k));
        return kinds->back();
    }

    static tifftest::shape shape(int samples, int bits, int photometric, int compression) {
        tifftest::shape s;
        s.width = 29, s.height = 19;
        s.samples = samples, s.bits = bits, s.photometric = photometric, s.compression = compression;
        return s;
    }

    static void SetUpTestSuite();
    static void TearDownTestSuite() {
        delete kinds;
        delete dir;
    }
};
// A page of a scan as a fax codes it: white, with lines of black marks
// (in sample values: 0 is white for min-is-white, black for min-is-black).
std::vector<std::uint16_t> scan(const tifftest::shape &s) {
    std::vector<std::uint16_t> v(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height));
    const std::uint16_t white = s.photometric == 0 ? 0 : 1;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const bool mark = y % 8 >= 2 && y % 8 <= 5 && x % 7 <= 3 && (x / 7 + y / 8) % 3 != 0;
            v[static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) + static_cast<std::size_t>(x)] =
                mark ? std::uint16_t(1 - white) : white;
        }
    return v;
}

// Samples no compressor shortens, so that a file's own Deflate stream is
// the smallest form of them.
std::vector<std::uint16_t> noise(const tifftest::shape &s, std::uint32_t seed) {
    std::vector<std::uint16_t> v(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height) * static_cast<std::size_t>(s.samples));
    std::uint32_t x = seed;
    for (std::uint16_t &e : v) {
        x = x * 1664525u + 1013904223u;
        e = std::uint16_t((x >> 16) & ((1u << s.bits) - 1));
    }
    return v;
}

temp_dir *FormatReaders::dir = nullptr;
std::vector<kind> *FormatReaders::kinds = nullptr;

void FormatReaders::SetUpTestSuite() {
    dir = new temp_dir;
    kinds = new std::vector<kind>;
    using S = tifftest::shape;
    auto with = [](S s, const std::function<void(S &)> &f) { f(s); return s; };
    // Fax data: one strip in each coding, both colours of 1 bits, the other
    // fill order, and strips that the compact mode codes again as one.
    auto fax = [&](const std::string &what, S s) {
        s.width = 70, s.height = 40;
        tiff(what, s, 1, scan(s));
    };
    fax("g4", shape(1, 1, 0, 4));
    fax("g4 min-is-black", shape(1, 1, 1, 4));
    fax("g4 fill order 2", with(shape(1, 1, 0, 4), [](S &s) { s.fill_order = 2; }));
    fax("g4 strips", with(shape(1, 1, 0, 4), [](S &s) { s.rows_per_strip = 5; }));
    fax("g3 1-d", shape(1, 1, 0, 3));
    fax("g3 1-d min-is-black", shape(1, 1, 1, 3));
    fax("g3 2-d", with(shape(1, 1, 0, 3), [](S &s) { s.t4_options = 1; }));
    fax("g3 2-d min-is-black", with(shape(1, 1, 1, 3), [](S &s) { s.t4_options = 1; }));
    fax("g3 fill bits", with(shape(1, 1, 0, 3), [](S &s) { s.t4_options = 4; }));
    fax("modified huffman", shape(1, 1, 0, 2));
    fax("modified huffman min-is-black", shape(1, 1, 1, 2));
    // Samples compressed otherwise, of every depth and colour model.
    tiff("lzw rgb differences", with(shape(3, 8, 2, 5), [](S &s) { s.predictor = 2; }));
    tiff("deflate rgb differences", with(shape(3, 8, 2, 8), [](S &s) { s.predictor = 2; }));
    tiff("deflate grey min-is-white", shape(1, 8, 0, 8), 1, noise(shape(1, 8, 0, 8), 7));
    tiff("deflate grey differences", with(shape(1, 8, 1, 8), [](S &s) { s.predictor = 2; }));
    tiff("deflate grey differences min-is-white", with(shape(1, 8, 0, 8), [](S &s) { s.predictor = 2; }));
    tiff("deflate bilevel min-is-white", shape(1, 1, 0, 32946));
    for (int bits : {2, 4, 16})
        tiff("deflate " + std::to_string(bits) + "-bit grey min-is-white",
             with(shape(1, bits, 0, 8), [](S &s) { s.width = 30; }), 1, noise(with(shape(1, bits, 0, 8), [](S &s) { s.width = 30; }), 9));
    tiff("deflate palette", shape(1, 8, 3, 8));
    tiff("deflate palette differences", with(shape(1, 8, 3, 8), [](S &s) { s.predictor = 2; }));
    tiff("deflate 16-bit grey big-endian", with(shape(1, 16, 1, 8), [](S &s) { s.width = 30; }));
    tiff("packbits grey", shape(1, 8, 1, 32773));
    tiff("uncompressed 2-bit grey", shape(1, 2, 1, 1));
    tiff("uncompressed 4-bit palette", shape(1, 4, 3, 1));
    tiff("lzw 16-bit rgb", shape(3, 16, 2, 5));
    tiff("lzw rgba unassociated", with(shape(4, 8, 2, 5), [](S &s) { s.extra = {2}; }));
    tiff("lzw rgba associated", with(shape(4, 8, 2, 5), [](S &s) { s.extra = {1}; }));
    tiff("deflate grey and alpha 16-bit", with(shape(2, 16, 1, 8), [](S &s) { s.extra = {2}; }));
    tiff("lzw tiles", with(shape(3, 8, 2, 5), [](S &s) { s.tile_w = 16, s.tile_h = 16, s.width = 37, s.height = 21; }));
    tiff("planes", with(shape(3, 8, 2, 8), [](S &s) { s.planar = 2; }));
    tiff("ycbcr subsampled", with(shape(3, 8, 6, 1), [](S &s) { s.subsample_h = 2, s.subsample_v = 2, s.width = 30, s.height = 20; }));
    tiff("cmyk", shape(4, 8, 5, 5));
    tiff("cmyk 16-bit", shape(4, 16, 5, 8));
    tiff("cmyk and alpha", with(shape(5, 8, 5, 5), [](S &s) { s.extra = {2}; }));
    tiff("cmyk and alpha 16-bit", with(shape(5, 16, 5, 8), [](S &s) { s.extra = {2}; }));
    tiff("jpeg cmyk", with(shape(4, 8, 5, 7), [](S &s) { s.width = 32, s.height = 16; }));
    tiff("jpeg ycbcr", with(shape(3, 8, 6, 7), [](S &s) { s.width = 32, s.height = 16, s.jpeg_rgb_in = true; }));
    tiff("jpeg ycbcr strips", with(shape(3, 8, 6, 7), [](S &s) { s.width = 32, s.height = 48, s.rows_per_strip = 16, s.jpeg_rgb_in = true; }));
    tiff("jpeg rgb", with(shape(3, 8, 2, 7), [](S &s) { s.width = 32, s.height = 16; }));
    tiff("jpeg grey", with(shape(1, 8, 1, 7), [](S &s) { s.width = 32, s.height = 16; }));
    for (int o : {2, 3, 6, 8}) {
        kind &k = tiff("orientation " + std::to_string(o), with(shape(3, 8, 2, 5), [o](S &s) { s.orientation = o; }));
        // libtiff's RGBA of an oriented file is not the picture as stored
        // for every orientation: the page is the stored picture turned.
        const std::string plain = file("plain-" + std::to_string(o) + ".tif");
        tifftest::page p;
        p.s = shape(3, 8, 2, 5);
        p.samples = tifftest::pattern(p.s, 1);
        EXPECT_TRUE(tifftest::write_tiff(plain, {p}, false, false));
        k.want = oriented(on_white_premultiplied(tifftest::ref_rgba(plain, 0), p.s.width, p.s.height), o);
    }
    // GIF, BMP and netpbm files from ImageMagick, JPEG 2000 from OpenJPEG.
    const image rgba = photo_like_rgba(27, 18, 9, true);
    image opaque = rgba;
    for (std::size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
    ref_png_write_rgba(file("src.png"), opaque);
    ref_png_write_rgba(file("alpha.png"), rgba);
    const struct {
        const char *what, *name, *command;
        bool magick;  // ImageMagick's decode is the reference, not Pillow's
    } made[] = {
        {"gif", "a.gif", "convert src.png a.gif", false},
        {"gif transparent", "t.gif", "convert alpha.png -channel A -threshold 50% t.gif", false},
        {"gif interlaced", "i.gif", "convert src.png -interlace GIF i.gif", false},
        {"bmp 24-bit", "a.bmp", "convert src.png -type TrueColor a.bmp", false},
        {"bmp 8-bit palette", "p.bmp", "convert src.png -colors 200 -type Palette p.bmp", false},
        {"bmp 4-bit rle", "r4.bmp", "convert src.png -colors 12 -type Palette -compress RLE BMP3:r4.bmp", false},
        {"bmp 8-bit rle", "r8.bmp", "convert src.png -colors 40 -type Palette -compress RLE BMP3:r8.bmp", false},
        {"bmp 1-bit", "m.bmp", "convert src.png -monochrome m.bmp", false},
        {"bmp 32-bit alpha", "a32.bmp", "convert alpha.png -define bmp:format=bmp4 a32.bmp", false},
        {"bmp 16-bit", "565.bmp", "convert src.png -define bmp:subtype=RGB565 565.bmp", false},
        {"pbm raw", "a.pbm", "convert src.png -monochrome a.pbm", false},
        {"pbm plain", "p.pbm", "convert src.png -monochrome -compress none p.pbm", false},
        {"pgm", "a.pgm", "convert src.png -colorspace gray a.pgm", false},
        // Pillow clips 16-bit grey to 255 where it converts it.
        {"pgm 16-bit", "d.pgm", "convert src.png -colorspace gray -depth 16 d.pgm", true},
        {"ppm plain", "p.ppm", "convert src.png -compress none p.ppm", false},
        {"ppm", "a.ppm", "convert src.png a.ppm", false},
        {"pam rgba", "a.pam", "convert alpha.png a.pam", true},
        {"pam grey and alpha", "g.pam", "convert alpha.png -colorspace gray g.pam", true},
        {"jp2 rgb", "rgb.jp2", "opj_compress -n 3 -i a.ppm -o rgb.jp2", false},
        {"jp2 grey", "grey.jp2", "opj_compress -n 3 -i a.pgm -o grey.jp2", false},
        {"j2k rgb", "rgb.j2k", "opj_compress -n 3 -i a.ppm -o rgb.j2k", false},
        {"j2k grey", "grey.j2k", "opj_compress -n 3 -i a.pgm -o grey.j2k", false},
    };
    for (const auto &m : made) {
        std::string log;
        ASSERT_EQ(run("cd " + shell_quote(dir->path()) + " && " + m.command + " 2>&1 >/dev/null", &log), 0) << m.what << log;
        const image ref = m.magick ? magick_rgba(file(m.name)) : pillow_rgba(file(m.name));
        ASSERT_FALSE(ref.pixels.empty()) << m.what;
        add(m.what, file(m.name), composite_on_white(ref));
        kinds->back().mupdf_at_one = std::string(m.name).find(".j") != std::string::npos;
    }
    // GIFs of few colours with a transparent entry that is not the first:
    // MuPDF applies a colour key to indices below 8 bits only on entry 0.
    for (const auto &[entries, clear] : {std::pair<int, int>{2, 1}, {4, 2}, {16, 9}}) {
        const std::string name = "key" + std::to_string(entries) + ".gif";
        ASSERT_EQ(run_python("import sys\n"
                             "from PIL import Image\n"
                             "n, clear = int(sys.argv[2]), int(sys.argv[3])\n"
                             "im = Image.new('P', (27, 18))\n"
                             "im.putpalette([(37 * i * (c + 1)) % 256 for i in range(n) for c in range(3)])\n"
                             "im.putdata([(x * 7 + x // 5) % n for x in range(27 * 18)])\n"
                             "im.save(sys.argv[1], transparency=clear)\n",
                             shell_quote(file(name)) + " " + std::to_string(entries) + " " + std::to_string(clear)),
                  0);
        add("gif " + std::to_string(entries) + " colours, entry " + std::to_string(clear) + " transparent", file(name),
            composite_on_white(pillow_rgba(file(name))));
    }
    {
        // A raw codestream of four components, which readers take as CMYK
        // when told so (no boxes can say it).
        kind k;
        k.what = "j2k cmyk";
        k.path = file("cmyk.j2k");
        k.plain_cmyk = image{21, 14, 5, {}};
        // OpenJPEG's raw input holds one component after another.
        bytes raw(21 * 14 * 4);
        std::uint32_t x = 5;
        for (std::size_t i = 0; i < 21 * 14; ++i) {
            for (std::size_t c = 0; c < 4; ++c) {
                x = x * 1664525u + 1013904223u;
                const auto v = std::uint8_t(c == 3 ? (x >> 26) : (x >> 24));
                raw[c * 21 * 14 + i] = v;
                k.plain_cmyk.pixels.push_back(v);
            }
            k.plain_cmyk.pixels.push_back(255);
        }
        write_file(file("cmyk.raw"), raw);
        ASSERT_EQ(run("opj_compress -i " + shell_quote(file("cmyk.raw")) + " -F 21,14,4,8,u -n 2 -o " + shell_quote(k.path) +
                      " >/dev/null"),
                  0);
        k.mupdf_at_one = true;
        kinds->push_back(std::move(k));
    }
    // The frames of an animation, each as the animation shows it.
    ASSERT_EQ(run("cd " + shell_quote(dir->path()) +
                  " && convert -delay 10 src.png \\( alpha.png -channel A -threshold 50% \\) a.pgm -dispose Background anim.gif"),
              0);
    for (int f = 0; f < 3; ++f) add("gif frame " + std::to_string(f), file("anim.gif"), composite_on_white(pillow_rgba(file("anim.gif"), f)));
    // A stereo camera's two pictures, and a JPEG file's grey and Adobe CMYK.
    std::vector<bytes> jpegs;
    for (std::uint32_t seed : {3u, 4u}) {
        const image p = photo_like_rgba(32, 24, seed);
        image rgb{p.width, p.height, 3, {}};
        for (std::size_t i = 0; i < p.pixels.size(); i += 4)
            rgb.pixels.insert(rgb.pixels.end(), p.pixels.begin() + static_cast<std::ptrdiff_t>(i), p.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
        jpegs.push_back(ref_jpeg_encode(rgb, 85));
    }
    write_file(file("stereo.jpg"), build_mpo(jpegs));
    for (int f = 0; f < 2; ++f) add("mpo picture " + std::to_string(f), file("stereo.jpg"), composite_on_white(pillow_rgba(file("stereo.jpg"), f)), 3);
    add("jpeg grey", corpus("jpeg/testgray.jpg"), composite_on_white(pillow_rgba(corpus("jpeg/testgray.jpg"))), 3);
    {
        kind k;
        k.what = "jpeg adobe cmyk";
        k.path = corpus("jpeg/testcmyk.jpg");
        const image cmyk = ref_jpeg_decode(read_file(k.path), false);
        k.plain_cmyk = image{cmyk.width, cmyk.height, 5, {}};
        // Adobe's inks are stored inverted.
        for (std::size_t i = 0; i < cmyk.pixels.size(); i += 4) {
            for (int c = 0; c < 4; ++c) k.plain_cmyk.pixels.push_back(std::uint8_t(255 - cmyk.pixels[i + static_cast<std::size_t>(c)]));
            k.plain_cmyk.pixels.push_back(255);
        }
        k.tolerance = 3;
        kinds->push_back(std::move(k));
    }
}

// The pages of one conversion of the table.
struct converted {
    std::string pdf;
    std::vector<std::string> forms;  // each page's, as the writer names them
};

std::vector<const char *> paths_of(const std::vector<kind> &ks) {
    // A file of several pictures (the animation, the stereo pair) is given
    // once for all of them.
    std::vector<const char *> list;
    std::string last;
    for (const kind &k : ks) {
        if (k.path == last) continue;
        list.push_back(k.path.c_str());
        last = k.path;
    }
    return list;
}

TEST_F(FormatReaders, EveryKindIsDrawnAsItsReferenceInEveryReader) {
    temp_dir out;
    std::vector<const char *> list = paths_of(*kinds);
    for (const char *mode : {"stored", "compact"}) {
        SCOPED_TRACE(mode);
        // The reference pages of the CMYK kinds, drawn by each reader as
        // plain images of the samples the mode keeps.
        const bool stored = std::string(mode) == "stored";
        std::vector<const image *> plain;
        for (const kind &k : *kinds)
            if (k.want.pixels.empty()) plain.push_back(stored && !k.plain_cmyk8.pixels.empty() ? &k.plain_cmyk8 : &k.plain_cmyk);
        const std::string plain_pdf = out.file(std::string(mode) + "-plain.pdf");
        write_file(plain_pdf, plain_cmyk_pdf(plain));
        pagino_context *ctx = pagino_context_new();
        ASSERT_EQ(pagino_context_set_text(ctx, "compression", mode), 1);
        ASSERT_EQ(pagino_context_set_text(ctx, "dpi", "72"), 1);
        ASSERT_EQ(pagino_context_set_text(ctx, "frames", "all"), 1);
        const std::string pdf = out.file(std::string(mode) + ".pdf");
        const int ok = pagino_convert_files(ctx, list.data(), int(list.size()), pagino_output_path(pdf.c_str()));
        ASSERT_EQ(ok, 1) << pagino_context_last_message(ctx);
        pagino_context_free(ctx);
        std::string log;
        EXPECT_TRUE(qpdf_check(pdf, &log)) << log;
        const int pages = int(kinds->size());
        ASSERT_EQ(int(pdfinfo_pages(pdf).size()), pages);
        for (pdf_reader r : {pdf_reader::mupdf, pdf_reader::splash, pdf_reader::cairo, pdf_reader::ghostscript}) {
            const std::vector<image> got = render_pages(pdf, pages, r, 72 * kScale);
            const std::vector<image> at_one = r == pdf_reader::mupdf ? render_pages(pdf, pages, r, 72) : got;
            const std::vector<image> plain_got = render_pages(plain_pdf, int(plain.size()), r, 72 * kScale);
            ASSERT_EQ(int(got.size()), pages) << reader_name(r);
            ASSERT_EQ(plain_got.size(), plain.size()) << reader_name(r);
            std::size_t next_plain = 0;
            for (std::size_t i = 0; i < kinds->size(); ++i) {
                const kind &k = (*kinds)[i];
                SCOPED_TRACE(k.what + " in " + reader_name(r));
                // The CMYK references come as device pixels already.
                const bool by_plain = k.want.pixels.empty();
                const image &ref = by_plain ? plain_got[next_plain++] : k.want;
                const int w = by_plain ? ref.width / kScale : ref.width, h = by_plain ? ref.height / kScale : ref.height;
                const bool one = k.mupdf_at_one && r == pdf_reader::mupdf;
                const int scale = one ? 1 : kScale;
                const image &page = one ? at_one[i] : got[i];
                ASSERT_EQ(page.width, scale * w);
                ASSERT_EQ(page.height, scale * h);
                int worst = 0;
                std::string where;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < 3; ++c) {
                            const int a = page.at(scale * x + scale / 2, scale * y + scale / 2, c);
                            const int b = by_plain ? ref.at(kScale * x + kScale / 2, kScale * y + kScale / 2, c) : ref.at(x, y, c);
                            if (std::abs(a - b) > worst) {
                                worst = std::abs(a - b);
                                where = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(a) +
                                        " for " + std::to_string(b);
                            }
                        }
                EXPECT_LE(worst, k.tolerance) << where;
            }
        }
    }
}

}  // namespace

namespace {

// Each page of the table as a conversion loads it, in one mode: the form
// the writer names for it.
std::vector<std::string> forms_of(const std::vector<kind> &ks, bool compact) {
    std::vector<const char *> list = paths_of(ks);
    input_list in;
    in.paths = list.data();
    in.count = std::int32_t(list.size());
    picture_list pics;
    EXPECT_TRUE(pics.make(in, true, 1));
    load_context ctx;
    ctx.compression = compact ? kPdfCompact : kPdfStored;
    std::vector<std::string> out;
    for (std::int64_t k = 0; k < pics.count(); ++k) {
        loaded_page page;
        failure why;
        EXPECT_TRUE(pics.load(k, ctx, &page, &why)) << k << ": " << pagino_status_text(why.status);
        const std::string embedded = pdf_embedded_form(page.page);
        out.push_back(page.page.prepared ? pdf_compact_form(*page.page.prepared)
                      : !embedded.empty()   ? embedded
                      : page.page.cmyka     ? "stored cmyk"
                                            : "stored rgb");
    }
    return out;
}

}  // namespace

TEST_F(FormatReaders, EveryFormTheNewFormatsTakeIsOneTheTableDraws) {
    // The form of every page the table's test draws is one the writer
    // names, and every form the writer names for the new formats is among
    // them, so that no form reaches documents without every reader drawing
    // it.  The stored mode's pixels are its one form, old and new alike.
    std::set<std::string> named(std::begin(kPdfCompactForms), std::end(kPdfCompactForms));
    std::set<std::string> owed(std::begin(kPdfCompactKeptForms), std::end(kPdfCompactKeptForms));
    owed.insert(std::begin(kPdfEmbeddedForms), std::end(kPdfEmbeddedForms));
    named.insert(owed.begin(), owed.end());
    named.insert({"stored rgb", "stored cmyk"});
    std::set<std::string> made;
    for (bool compact : {false, true}) {
        const std::vector<std::string> forms = forms_of(*kinds, compact);
        ASSERT_EQ(forms.size(), kinds->size());
        for (std::size_t i = 0; i < forms.size(); ++i) {
            EXPECT_TRUE(named.count(forms[i])) << (*kinds)[i].what << ": " << forms[i] << " is a form the writer does not name";
            made.insert(forms[i]);
        }
    }
    for (const std::string &form : owed) EXPECT_TRUE(made.count(form)) << form << ": no page of the table takes it";
}

TEST_F(FormatReaders, DataPassedThroughIsTheFilesOwnBytes) {
    auto held = [](const bytes &pdf, const bytes &run) {
        return !run.empty() && std::search(pdf.begin(), pdf.end(), run.begin(), run.end()) != pdf.end();
    };
    auto reversed = [](bytes b) {
        for (std::uint8_t &v : b) {
            unsigned r = 0;
            for (int k = 0; k < 8; ++k) r |= ((v >> k) & 1u) << (7 - k);
            v = std::uint8_t(r);
        }
        return b;
    };
    std::vector<const char *> list = paths_of(*kinds);
    int checked = 0;
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "stored");
        const std::vector<std::string> forms = forms_of(*kinds, compact);
        pagino_context *ctx = pagino_context_new();
        ASSERT_EQ(pagino_context_set_text(ctx, "compression", compact ? "compact" : "stored"), 1);
        ASSERT_EQ(pagino_context_set_text(ctx, "frames", "all"), 1);
        std::uint8_t *buf = nullptr;
        std::uint64_t size = 0;
        ASSERT_EQ(pagino_convert_files(ctx, list.data(), int(list.size()), pagino_output_buffer(&buf, &size)), 1);
        pagino_context_free(ctx);
        const bytes pdf(buf, buf + size);
        std::free(buf);
        int picture_of_file = 0;
        for (std::size_t i = 0; i < kinds->size(); ++i) {
            const kind &k = (*kinds)[i];
            const std::string &form = forms[i];
            picture_of_file = i > 0 && (*kinds)[i - 1].path == k.path ? picture_of_file + 1 : 0;
            SCOPED_TRACE(k.what + " as " + form);
            const bool tiff_file = k.path.size() > 4 && k.path.compare(k.path.size() - 4, 4, ".tif") == 0;
            bytes run;
            if (form.rfind("jpx", 0) == 0) {
                run = read_file(k.path);
            } else if (tiff_file && (form.rfind("ccitt", 0) == 0 || form.find("differences") != std::string::npos ||
                                     form.find("inverted") != std::string::npos)) {
                run = tifftest::ref_raw_chunk(k.path, 0, 0);
                if (k.what.find("fill order 2") != std::string::npos) run = reversed(run);
            } else if (tiff_file && form.rfind("dct", 0) == 0 && k.what.find("strips") == std::string::npos) {
                // One strip's stream goes in after the tables it shares:
                // all of it but its start of image.
                run = tifftest::ref_raw_chunk(k.path, 0, 0);
                run.erase(run.begin(), run.begin() + 2);
            } else if (k.what.rfind("mpo", 0) == 0) {
                malloc_ptr<mpo_picture> pics;
                const bytes file = read_file(k.path);
                ASSERT_EQ(mpo_pictures(file.data(), file.size(), &pics), 2u);
                const mpo_picture p = pics.get()[picture_of_file];
                run.assign(file.begin() + static_cast<std::ptrdiff_t>(p.at), file.begin() + static_cast<std::ptrdiff_t>(p.at + p.len));
            } else {
                continue;
            }
            EXPECT_TRUE(held(pdf, run)) << run.size() << " bytes not in the document";
            ++checked;
        }
    }
    EXPECT_GT(checked, 30);
}
