// The compact mode: every page renders, in MuPDF, poppler and Ghostscript,
// to the pixels of its source composited on white; PNG data goes through
// unchanged where the PDF can take it; damaged files fail as in the stored
// mode; and the documents are far smaller.
#include "flate_png.h"
#include "front/front.h"
#include "pdf/compact.h"
#include "jpeg/jpeg.h"
#include "flate/deflate.h"
#include "png/png.h"
#include "pagino.h"
#include "support.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace pagino;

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

// The document's text with its object streams' objects in the clear after it.
std::string objects_of(const std::string &pdf) {
    std::string all = pdf;
    for (const bytes &b : streams_with(pdf, "/Type/ObjStm")) all.append(b.begin(), b.end());
    return all;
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

namespace {

// A picture made for a test and what it looks like on white (RGB).
struct fixture {
    std::string what, path;
    image want;  // RGB on white
};

void put16(bytes *b, unsigned v) {
    b->push_back(std::uint8_t(v >> 8));
    b->push_back(std::uint8_t(v));
}

bytes be16_pair(unsigned v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }

// PNG files, each made in code with what it must look like: the pictures
// the reductions are for and the two faults found by rendering.
std::vector<fixture> made_fixtures(const temp_dir &tmp) {
    std::vector<fixture> out;
    auto add = [&](const std::string &what, const bytes &png, const image &want) {
        const std::string path = tmp.file(what + ".png");
        write_file(path, png);
        out.push_back({what, path, want});
    };
    auto rgb = [](int w, int h) { return image{w, h, 3, bytes(std::size_t(w) * h * 3, 0)}; };
    auto set = [](image &im, int x, int y, int r, int g, int b) {
        std::uint8_t *p = &im.pixels[(std::size_t(y) * im.width + x) * 3];
        p[0] = std::uint8_t(r);
        p[1] = std::uint8_t(g);
        p[2] = std::uint8_t(b);
    };
    {
        // 16-bit grey with a key whose high byte many pixels share: only
        // the three pixels of the exact key are transparent.
        const int w = 70, h = 46;
        png_layout l;
        l.width = w;
        l.height = h;
        l.depth = 16;
        l.color_type = 0;
        const unsigned key = 0x8012;
        l.before_idat = {{"tRNS", be16_pair(key)}};
        image want = rgb(w, h);
        for (int y = 0; y < h; ++y) {
            l.scanlines.push_back(0);
            for (int x = 0; x < w; ++x) {
                unsigned v = (x * 37 + y * 11) % 3 == 0 ? 0x8000 + unsigned(x % 7) : unsigned(x * 900 + y * 13) & 0xFFFF;
                if ((x == 5 && y == 3) || (x == 40 && y == 20) || (x == 69 && y == 45)) v = key;
                put16(&l.scanlines, v);
                const int g = v == key ? 255 : int(v >> 8);
                set(want, x, y, g, g, g);
            }
        }
        add("grey16-key", build_png(l), want);
    }
    {
        // 16-bit RGB with a key: the same, three channels.
        const int w = 40, h = 30;
        png_layout l;
        l.width = w;
        l.height = h;
        l.depth = 16;
        l.color_type = 2;
        const unsigned k[3] = {0x1234, 0x5678, 0x9ABC};
        bytes trns;
        for (unsigned v : k) put16(&trns, v);
        l.before_idat = {{"tRNS", trns}};
        image want = rgb(w, h);
        for (int y = 0; y < h; ++y) {
            l.scanlines.push_back(0);
            for (int x = 0; x < w; ++x) {
                unsigned v[3] = {0x1200 + unsigned(x), 0x5600 + unsigned(y), 0x9A00 + unsigned(x + y)};
                if ((x + y) % 9 == 0) std::copy(k, k + 3, v);
                for (unsigned c : v) put16(&l.scanlines, c);
                const bool clear = v[0] == k[0] && v[1] == k[1] && v[2] == k[2];
                set(want, x, y, clear ? 255 : int(v[0] >> 8), clear ? 255 : int(v[1] >> 8), clear ? 255 : int(v[2] >> 8));
            }
        }
        add("rgb16-key", build_png(l), want);
    }
    // The same grey picture behind zlib headers a strict reader refuses:
    // check bits that fail (78 00), a preset dictionary asked for (78 20,
    // check bits failing too), and a 512-byte window for data that reaches
    // farther back.
    for (int variant = 0; variant < 3; ++variant) {
        const int w = 300, h = 40;
        png_layout l;
        l.width = w;
        l.height = h;
        l.depth = 8;
        l.color_type = 0;
        image want = rgb(w, h);
        for (int y = 0; y < h; ++y) {
            l.scanlines.push_back(0);
            for (int x = 0; x < w; ++x) {
                // A row comes again three rows on: 903 bytes back.
                const int v = (x * 7 + ((y * 5) % 3) * 50) % 256;
                l.scanlines.push_back(std::uint8_t(v));
                set(want, x, y, v, v, v);
            }
        }
        std::vector<png_chunk_data> chunks = png_split(build_png(l));
        for (png_chunk_data &c : chunks)
            if (c.type == "IDAT") {
                if (variant == 0) c.data[1] = 0x00;
                if (variant == 1) c.data[1] = 0x20;
                if (variant == 2) {
                    c.data[0] = 0x18;
                    c.data[1] = std::uint8_t(31 - (0x18 * 256) % 31);
                }
            }
        add("zlib-header-" + std::to_string(variant), png_join(chunks), want);
    }
    {
        // A page of text as a scan leaves it: black marks on white, 8-bit grey.
        const int w = 400, h = 300;
        png_layout l;
        l.width = w;
        l.height = h;
        l.color_type = 0;
        image want = rgb(w, h);
        for (int y = 0; y < h; ++y) {
            l.scanlines.push_back(0);
            for (int x = 0; x < w; ++x) {
                const bool ink = (y % 20) < 12 && (y % 20) > 2 && ((x / 3) % 5 != 0) && ((x * 13 + y * 7) % 17 < 9) && x > 20 && x < 380;
                l.scanlines.push_back(ink ? 0 : 255);
                set(want, x, y, ink ? 0 : 255, ink ? 0 : 255, ink ? 0 : 255);
            }
        }
        add("bilevel-scan", build_png(l), want);
    }
    {
        // A palette whose bytes are a literal string's delimiters, escape
        // and line ends: every entry must reach the reader as it is.
        const int w = 48, h = 20;
        const std::uint8_t special[] = {'\n', '\r', '(', ')', '\\'};
        png_layout l;
        l.width = w;
        l.height = h;
        l.color_type = 3;
        bytes plte;
        for (int k = 0; k < 48; ++k) {
            plte.push_back(special[k % 5]);
            plte.push_back(k % 3 ? special[(k / 5) % 5] : std::uint8_t(255 - k));
            plte.push_back(std::uint8_t(k * 5));
        }
        l.before_idat = {{"PLTE", plte}};
        image want = rgb(w, h);
        for (int y = 0; y < h; ++y) {
            l.scanlines.push_back(0);
            for (int x = 0; x < w; ++x) {
                const int k = (x + y / 4) % 48;
                l.scanlines.push_back(std::uint8_t(k));
                set(want, x, y, plte[3 * k], plte[3 * k + 1], plte[3 * k + 2]);
            }
        }
        add("palette-delimiters", build_png(l), want);
    }
    {
        // Grey stored as RGB, few colours in RGB, two colours neither black
        // nor white, one colour, and RGBA of binary, constant and one
        // colour with varying alpha.
        struct gen {
            const char *what;
            int type;
            std::array<int, 4> (*px)(int x, int y);
        } gens[] = {
            {"grey-as-rgb", 2, [](int x, int y) { return std::array<int, 4>{(x * 3 + y) % 256, (x * 3 + y) % 256, (x * 3 + y) % 256, 255}; }},
            {"few-rgb", 2, [](int x, int y) { int k = (x / 8 + y / 8) % 12; return std::array<int, 4>{k * 20, 255 - k * 17, (k * 91) % 256, 255}; }},
            {"two-tones", 2, [](int x, int y) { bool a = (x / 5 + y / 3) % 2; return std::array<int, 4>{a ? 200 : 30, a ? 180 : 60, a ? 20 : 90, 255}; }},
            {"one-colour", 2, [](int, int) { return std::array<int, 4>{12, 200, 77, 255}; }},
            {"icon-binary-alpha", 6, [](int x, int y) { bool in = (x - 24) * (x - 24) + (y - 20) * (y - 20) < 300; return std::array<int, 4>{in ? (x * 9) % 256 : 7, in ? 100 : 200, in ? (y * 5) % 256 : 3, in ? 255 : 0}; }},
            {"constant-alpha", 6, [](int x, int y) { return std::array<int, 4>{(x * 5) % 256, (y * 7) % 256, 90, 128}; }},
            {"black-varying-alpha", 6, [](int x, int y) { return std::array<int, 4>{0, 0, 0, (x * 6 + y) % 256}; }},
            {"grey-alpha-few", 4, [](int x, int y) { return std::array<int, 4>{(x / 6) * 40, (x / 6) * 40, (x / 6) * 40, y < 10 ? 0 : 255}; }},
        };
        for (const gen &g : gens) {
            const int w = 48, h = 40;
            png_layout l;
            l.width = w;
            l.height = h;
            l.color_type = g.type;
            image want = rgb(w, h);
            for (int y = 0; y < h; ++y) {
                l.scanlines.push_back(0);
                for (int x = 0; x < w; ++x) {
                    std::array<int, 4> p = g.px(x, y);
                    if (g.type == 4) {
                        l.scanlines.push_back(std::uint8_t(p[0]));
                        l.scanlines.push_back(std::uint8_t(p[3]));
                    } else {
                        for (int c = 0; c < (g.type == 6 ? 4 : 3); ++c) l.scanlines.push_back(std::uint8_t(p[c]));
                    }
                    int o[3];
                    for (int c = 0; c < 3; ++c) o[c] = (p[c] * p[3] + 255 * (255 - p[3]) + 127) / 255;
                    set(want, x, y, o[0], o[1], o[2]);
                }
            }
            add(g.what, build_png(l), want);
        }
    }
    {
        // Widths that are no multiple of eight, so that the packed rows end
        // in part of a byte and the runs of a row stop short of its end:
        // a few RGB colours (a 4-bit palette), grey levels of 2 bits as
        // 8-bit grey, and a 6-entry palette of 8 bits (4 bits), each with
        // long runs and stretches that change at every pixel.
        struct odd {
            const char *what;
            int type, w, h;
        } odds[] = {{"odd-few-rgb", 2, 45, 37}, {"odd-grey-levels", 0, 61, 33}, {"odd-palette", 3, 23, 19}};
        const int pal[6][3] = {{250, 250, 250}, {10, 20, 30}, {200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {128, 128, 0}};
        for (const odd &o : odds) {
            png_layout l;
            l.width = o.w;
            l.height = o.h;
            l.color_type = o.type;
            if (o.type == 3) {
                bytes plte;
                for (const auto &e : pal)
                    for (int c : e) plte.push_back(std::uint8_t(c));
                l.before_idat = {{"PLTE", plte}};
            }
            image want = rgb(o.w, o.h);
            for (int y = 0; y < o.h; ++y) {
                l.scanlines.push_back(0);
                for (int x = 0; x < o.w; ++x) {
                    const int k = y % 3 == 0 ? (x + y) % 6 : x < o.w - 3 ? (y / 3) % 6 : 5 - (y / 3) % 6;
                    if (o.type == 0) {
                        const int g = (k % 4) * 85;
                        l.scanlines.push_back(std::uint8_t(g));
                        set(want, x, y, g, g, g);
                    } else if (o.type == 3) {
                        l.scanlines.push_back(std::uint8_t(k));
                        set(want, x, y, pal[k][0], pal[k][1], pal[k][2]);
                    } else {
                        for (int c : pal[k]) l.scanlines.push_back(std::uint8_t(c));
                        set(want, x, y, pal[k][0], pal[k][1], pal[k][2]);
                    }
                }
            }
            add(o.what, build_png(l), want);
        }
    }
    {
        // An RGB gradient of fewer than 256 colours, tall enough for the
        // colours' own samples to be judged on bands before a whole
        // compression beside the palette form.
        const int w = 64, h = 96;
        png_layout l;
        l.width = w;
        l.height = h;
        l.color_type = 2;
        image want = rgb(w, h);
        for (int y = 0; y < h; ++y) {
            l.scanlines.push_back(0);
            for (int x = 0; x < w; ++x) {
                const int r = (x / 8) * 32, g = (y / 16) * 40, b = (x + y) % 2 ? 60 : 61;
                l.scanlines.push_back(std::uint8_t(r));
                l.scanlines.push_back(std::uint8_t(g));
                l.scanlines.push_back(std::uint8_t(b));
                set(want, x, y, r, g, b);
            }
        }
        add("banded-gradient", build_png(l), want);
    }
    // Palettes of every depth whose transparent entry is the first, one in
    // the middle or the last, alone or with others: MuPDF applies a key on
    // indices below 8 bits only when it is 0.
    for (int bits : {1, 2, 4, 8})
        for (const char *where : {"first", "middle", "last"})
            for (bool several : {false, true}) {
                const int entries = 1 << bits, w = 37, h = 23;
                const int clear = std::string(where) == "first" ? 0 : std::string(where) == "last" ? entries - 1 : entries / 2;
                bytes plte, trns(std::size_t(entries), 255);
                for (int k = 0; k < entries; ++k)
                    for (int c = 0; c < 3; ++c) plte.push_back(std::uint8_t((k * 53 + c * 91 + 17) & 255));
                trns[std::size_t(clear)] = 0;
                if (several) trns[std::size_t((clear + 1) % entries)] = 0;
                png_layout l;
                l.width = w;
                l.height = h;
                l.depth = bits;
                l.color_type = 3;
                l.before_idat = {{"PLTE", plte}, {"tRNS", trns}};
                image want = rgb(w, h);
                const std::size_t rb = (std::size_t(w) * bits + 7) / 8;
                for (int y = 0; y < h; ++y) {
                    bytes row(rb, 0);
                    for (int x = 0; x < w; ++x) {
                        const int k = (x / 3 + y / 2) % entries;
                        row[std::size_t(x) * bits / 8] |= std::uint8_t(k << (8 - bits - int(std::size_t(x) * bits % 8)));
                        const bool shows = trns[std::size_t(k)] != 0;
                        set(want, x, y, shows ? plte[3 * k] : 255, shows ? plte[3 * k + 1] : 255, shows ? plte[3 * k + 2] : 255);
                    }
                    l.scanlines.push_back(0);
                    l.scanlines.insert(l.scanlines.end(), row.begin(), row.end());
                }
                add("palette" + std::to_string(bits) + "-key-" + where + (several ? "-several" : ""), build_png(l), want);
            }
    // Grey levels of few bits and palettes of every depth, with
    // transparency of each kind (binary over a patch, or partial), so that
    // every form the reductions choose between is met.
    for (int levels : {2, 3, 4, 15, 16, 40})
        for (int alpha : {0, 128}) {
            const int w = 45, h = 29;
            png_layout l;
            l.width = w;
            l.height = h;
            l.color_type = 4;
            image want = rgb(w, h);
            for (int y = 0; y < h; ++y) {
                l.scanlines.push_back(0);
                for (int x = 0; x < w; ++x) {
                    const int g = ((x / 4 + y / 3) % levels) * 255 / (levels - 1);
                    const int a = (x > 30 && y > 15) ? alpha : 255;
                    l.scanlines.push_back(std::uint8_t(g));
                    l.scanlines.push_back(std::uint8_t(a));
                    const int o = (g * a + 255 * (255 - a) + 127) / 255;
                    set(want, x, y, o, o, o);
                }
            }
            add("grey-" + std::to_string(levels) + "-alpha-" + std::to_string(alpha), build_png(l), want);
        }
    for (int bits : {1, 2, 4, 8}) {
        const int entries = 1 << bits, w = 41, h = 27;
        bytes plte, trns(std::size_t(entries), 255);
        for (int k = 0; k < entries; ++k)
            for (int c = 0; c < 3; ++c) plte.push_back(std::uint8_t((k * 71 + c * 37 + 5) & 255));
        trns[0] = 128;
        png_layout l;
        l.width = w;
        l.height = h;
        l.depth = bits;
        l.color_type = 3;
        l.before_idat = {{"PLTE", plte}, {"tRNS", trns}};
        image want = rgb(w, h);
        const std::size_t rb = (std::size_t(w) * bits + 7) / 8;
        for (int y = 0; y < h; ++y) {
            bytes row(rb, 0);
            for (int x = 0; x < w; ++x) {
                const int k = (x / 2 + y / 3) % entries;
                row[std::size_t(x) * bits / 8] |= std::uint8_t(k << (8 - bits - int(std::size_t(x) * bits % 8)));
                const int a = trns[std::size_t(k)];
                int o[3];
                for (int c = 0; c < 3; ++c) o[c] = (plte[3 * k + c] * a + 255 * (255 - a) + 127) / 255;
                set(want, x, y, o[0], o[1], o[2]);
            }
            l.scanlines.push_back(0);
            l.scanlines.insert(l.scanlines.end(), row.begin(), row.end());
        }
        add("palette" + std::to_string(bits) + "-partial-alpha", build_png(l), want);
    }
    return out;
}

}  // namespace

TEST_F(Compact, EveryPageRendersAsItsSourceOnWhiteInEveryReader) {
    // The valid suite files, and pictures made for the reductions and the
    // faults, in one document read by each program once.
    std::vector<std::string> files = suite();
    ASSERT_GT(files.size(), 100u);
    std::vector<image> want;
    for (const std::string &png : files) want.push_back(composite_on_white(ref_png_decode_every_key(png)));
    const std::vector<fixture> made = made_fixtures(tmp);
    for (const fixture &f : made) {
        files.push_back(f.path);
        want.push_back(f.want);
    }
    std::vector<const char *> list;
    for (const std::string &f : files) list.push_back(f.c_str());
    ASSERT_EQ(pagino_multiple(list.data(), int(list.size()), out.c_str()), 1) << pagino_last_error();
    std::string log;
    EXPECT_TRUE(qpdf_check(out, &log)) << log;
    // The document holds every form the pictures may take, so that the
    // readers are asked to draw each.
    const std::string pdf = objects_of(text_of(out));
    for (const char *form : {"/CCITTFaxDecode", "/ImageMask true", "/Width 1/Height 1", "[/Indexed /DeviceGray",
                             "[/Indexed /DeviceRGB", "/Mask [", "/SMask", "/BitsPerComponent 16",
                             "/BitsPerComponent 1/", "/BitsPerComponent 2/", "/BitsPerComponent 4/",
                             "/ColorSpace/DeviceGray/BitsPerComponent 8",
                             // samples without a predictor, of an image and of each mask
                             "R/BitsPerComponent 4/Filter/FlateDecode/Length",
                             "/ColorSpace/DeviceGray/BitsPerComponent 8/Filter/FlateDecode/Length",
                             "/ImageMask true/BitsPerComponent 1/Filter/FlateDecode/Length"})
        EXPECT_NE(pdf.find(form), std::string::npos) << form;
    for (pdf_reader r : {pdf_reader::mupdf, pdf_reader::splash, pdf_reader::cairo, pdf_reader::ghostscript}) {
        // Four rendered pixels to an image pixel, read at their middle:
        // poppler and Ghostscript smooth the edges between image pixels.
        std::vector<image> got = render_pages(out, int(files.size()), r, 4 * 72);
        ASSERT_EQ(got.size(), files.size()) << reader_name(r);
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i] + " in " + reader_name(r));
            // A picture of fewer than 3 pixels a side at 72 dpi is on a
            // page enlarged to 3 pt: k device pixels to an image pixel.
            const int least = std::min(want[i].width, want[i].height);
            const double k = least < 3 ? 4.0 * 3 / least : 4;
            ASSERT_EQ(got[i].width, int(std::lround(k * want[i].width)));
            ASSERT_EQ(got[i].height, int(std::lround(k * want[i].height)));
            int worst = 0;
            for (int y = 0; y < want[i].height; ++y)
                for (int x = 0; x < want[i].width; ++x)
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, std::abs(int(got[i].at(int(k * (x + 0.5)), int(k * (y + 0.5)), c)) -
                                                         int(want[i].at(x, y, c))));
            // One level for the readers' own rounding of 16-bit samples
            // and of soft masks.
            EXPECT_LE(worst, 1);
        }
    }
}

TEST_F(Compact, SixteenBitKeysAndStrictZlibHeadersComeOutRight) {
    // The two faults rendering found, by what the document holds: no key
    // array of 16-bit values, and no zlib data a strict inflater refuses.
    for (const fixture &f : made_fixtures(tmp)) {
        if (f.what.find("key") == std::string::npos && f.what.find("zlib") == std::string::npos) continue;
        SCOPED_TRACE(f.what);
        ASSERT_EQ(pagino_single(f.path.c_str(), out.c_str()), 1) << pagino_last_error();
        const std::string pdf = text_of(out);
        if (f.what.find("key") != std::string::npos) {
            const std::size_t at = pdf.find("/Mask [");
            if (at != std::string::npos) {
                const std::size_t end = pdf.find(']', at);
                for (const std::string &v : {std::string("32786"), std::string("4660")})
                    EXPECT_EQ(pdf.substr(at, end - at).find(v), std::string::npos) << pdf.substr(at, end - at);
            }
        }
        // Every Flate stream inflates by zlib's strict rules.
        for (std::size_t at = pdf.find("/FlateDecode"); at != std::string::npos;
             at = pdf.find("/FlateDecode", at + 1)) {
            const std::size_t len_at = pdf.find("/Length ", at), data = pdf.find(">>\nstream\n", at);
            ASSERT_NE(data, std::string::npos);
            const std::size_t len = std::stoul(pdf.substr(len_at + 8));
            const std::uint8_t *z = reinterpret_cast<const std::uint8_t *>(pdf.data() + data + 10);
            EXPECT_EQ((z[0] * 256 + z[1]) % 31, 0);
            EXPECT_EQ(z[1] & 0x20, 0);
            z_stream st{};
            // Small pieces: what lies farther back than one comes from the
            // window the header names.
            std::vector<std::uint8_t> sink(64);
            ASSERT_EQ(inflateInit(&st), Z_OK);
            st.next_in = const_cast<Bytef *>(z);
            st.avail_in = uInt(len);
            int rc = Z_OK;
            while (rc == Z_OK) {
                st.next_out = sink.data();
                st.avail_out = uInt(sink.size());
                rc = inflate(&st, Z_NO_FLUSH);
            }
            inflateEnd(&st);
            EXPECT_EQ(rc, Z_STREAM_END) << (st.msg ? st.msg : "");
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
            EXPECT_NE(pdf.find("/DecodeParms<</Predictor 15"), std::string::npos);
        } else {
            EXPECT_LT(first_image_length(pdf), len);
        }
        // Object streams came with PDF 1.5, as did 16-bit samples.
        EXPECT_EQ(pdf.substr(0, 8), "%PDF-1.5");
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
    // The stored mode writes device colours, with no profile.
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

TEST_F(Compact, LargerPicturesAreDecodedOnlyWhereTheirFirstRowsPromiseASmallerForm) {
    // Past the size at which every picture is looked at whole: noise goes
    // through as it stands; grey stored as RGB becomes grey, a few colours
    // a palette, whatever the rest of the picture holds.
    struct {
        const char *what;
        int (*value)(int x, int y, int c);
        const char *has;
    } cases[] = {
        {"noise", [](int x, int y, int c) { return int((unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(c) * 83492791u) % 251); }, nullptr},
        {"grey", [](int x, int y, int) { return (x + 2 * y) % 256; }, "/ColorSpace/DeviceGray"},
        {"few", [](int x, int y, int c) { return ((x / 16 + y / 16) % 5) * 50 + c * 3; }, "/Indexed /DeviceRGB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int w = 256, h = 256;
        png_layout l;
        l.width = w;
        l.height = h;
        l.color_type = 2;
        image want{w, h, 3, {}};
        for (int y = 0; y < h; ++y) {
            l.scanlines.push_back(0);
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) {
                    l.scanlines.push_back(std::uint8_t(c.value(x, y, k)));
                    want.pixels.push_back(std::uint8_t(c.value(x, y, k)));
                }
        }
        const bytes file = build_png(l);
        const std::string png = tmp.file(std::string(c.what) + ".png");
        write_file(png, file);
        ASSERT_EQ(pagino_single(png.c_str(), out.c_str()), 1) << pagino_last_error();
        const std::string pdf = objects_of(text_of(out));
        if (c.has) {
            EXPECT_NE(pdf.find(c.has), std::string::npos);
        } else {
            const std::vector<png_chunk_data> chunks = png_split(file);
            for (const png_chunk_data &k : chunks)
                if (k.type == "IDAT")
                    EXPECT_NE(pdf.find(std::string(k.data.begin(), k.data.end())), std::string::npos);
        }
        EXPECT_EQ(compare(mutool_render(out, 1, 72), want).max_diff, 0);
    }
}

TEST_F(Compact, LargePicturesLookedAtInPiecesKeepEveryColour) {
    // Pictures of over a million pixels, whose rows are looked at (and
    // packed) in pieces on several threads: RGB colours that first appear
    // far down, others that come back from above, grey levels, too many
    // colours only in the last rows; grey and palette samples of 8 bits
    // whose few levels or entries (the last of the 12 entries only far
    // down) are packed into fewer bits.  Each page is
    // its picture, pixel for pixel.
    static const auto entry = [](int i, int c) { return (i * (37 + 20 * c) + 11 * c) % 256; };
    struct {
        const char *what;
        int type;  // PNG colour type: 2 RGB (value gives each sample), 0 grey, 3 palette (value gives the index)
        int (*value)(int x, int y, int c);
        const char *has, *has_not;
    } cases[] = {
        {"few, new ones far down", 2,
         [](int x, int y, int c) {
             const int id = (x + y) % 7 == 0 ? (x / 90) % 5 : (y / 150) * 23 + (x / 100) % 23;
             return entry(id, c);
         },
         "/Indexed /DeviceRGB", nullptr},
        {"grey as RGB", 2, [](int x, int y, int) { return (x + 3 * y) % 256; }, "/ColorSpace/DeviceGray", "/Indexed"},
        {"too many at the bottom", 2,
         [](int x, int y, int c) {
             return y < 900 ? ((x / 64 + y / 64) % 6) * 40 + c : int((unsigned(x) * 2654435761u >> (8 * c)) % 256);
         },
         nullptr, "/Indexed"},
        {"grey of two levels", 0, [](int x, int y, int) { return ((x / 5) * (y / 7)) % 3 == 0 ? 255 : 0; }, nullptr,
         "/BitsPerComponent 8"},
        {"grey of four levels", 0, [](int x, int y, int) { return ((x / 9 + y / 4) % 4) * 85; },
         "/BitsPerComponent 2", nullptr},
        {"palette entries far down", 3,
         [](int x, int y, int) { return y < 700 ? (x / 50) % 3 : 3 + (x / 30 + y) % 9; }, "/BitsPerComponent 4", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int w = 1100, h = 1000;
        png_layout l;
        l.width = w;
        l.height = h;
        l.color_type = c.type;
        if (c.type == 3) {
            bytes plte;
            for (int i = 0; i < 12; ++i)
                for (int k = 0; k < 3; ++k) plte.push_back(std::uint8_t(entry(i, k)));
            l.before_idat = {{"PLTE", plte}};
        }
        image want{w, h, 3, {}};
        for (int y = 0; y < h; ++y) {
            l.scanlines.push_back(0);
            for (int x = 0; x < w; ++x) {
                for (int k = 0; k < (c.type == 2 ? 3 : 1); ++k) l.scanlines.push_back(std::uint8_t(c.value(x, y, k)));
                for (int k = 0; k < 3; ++k)
                    want.pixels.push_back(std::uint8_t(c.type == 2   ? c.value(x, y, k)
                                                       : c.type == 0 ? c.value(x, y, 0)
                                                                     : entry(c.value(x, y, 0), k)));
            }
        }
        const std::string png = tmp.file("large.png");
        write_file(png, build_png(l));
        ASSERT_EQ(pagino_single(png.c_str(), out.c_str()), 1) << pagino_last_error();
        const std::string pdf = objects_of(text_of(out));
        if (c.has) EXPECT_NE(pdf.find(c.has), std::string::npos);
        if (c.has_not) EXPECT_EQ(pdf.find(c.has_not), std::string::npos);
        std::string log;
        EXPECT_TRUE(qpdf_check(out, &log)) << log;
        EXPECT_EQ(compare(mutool_render(out, 1, 72), want).max_diff, 0);
    }
}

// The raw data of the first stream whose dictionary holds key.
bytes raw_stream_with(const std::string &pdf, const std::string &key) {
    const std::size_t at = pdf.find(key);
    if (at == std::string::npos) return {};
    const std::size_t len_at = pdf.find("/Length ", at), data = pdf.find(">>\nstream\n", at);
    if (len_at == std::string::npos || data == std::string::npos) return {};
    const std::size_t len = std::stoul(pdf.substr(len_at + 8));
    return bytes(pdf.begin() + long(data + 10), pdf.begin() + long(data + 10 + len));
}

TEST_F(Compact, LargeGreyPicturesMadeGreyWhileDecodedAsAfter) {
    // RGB pictures of over a million pixels whose first rows are grey are
    // made grey while they are decoded: a grey one of many levels gets the
    // stream that the encoder makes of its grey rows; one with a pixel of
    // colour far down, or few levels, or damaged data, comes out as the
    // decode of the whole would have it.  Each page is its picture.
    struct {
        const char *what;
        int (*value)(int x, int y, int c);
        const char *has;
        bool grey_stream;
    } cases[] = {
        {"photograph", [](int x, int y, int) { return int((x * 7 + y * 3 + (unsigned(x * y) * 2654435761u >> 27)) % 256); },
         "/ColorSpace/DeviceGray", true},
        {"smooth", [](int x, int y, int) { return (x / 4 + y / 5) % 256; }, "/ColorSpace/DeviceGray", true},
        {"colour in the last row", [](int x, int y, int c) { return (x + 2 * y) % 256 + (y == 999 && x == 1099 && c == 1); },
         "/DeviceRGB", false},
        {"colour half way", [](int x, int y, int c) { return (x ^ y) % 256 - (y == 500 && x == 3 && c == 2); },
         "/DeviceRGB", false},
        {"twelve levels", [](int x, int y, int) { return ((x / 30 + y / 20) % 12) * 20; }, "/BitsPerComponent 4", false},
    };
    const int w = 1100, h = 1000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        png_layout l;
        l.width = w;
        l.height = h;
        l.color_type = 2;
        image want{w, h, 3, {}};
        bytes grey;
        for (int y = 0; y < h; ++y) {
            l.scanlines.push_back(std::uint8_t(0));
            for (int x = 0; x < w; ++x) {
                for (int k = 0; k < 3; ++k) {
                    l.scanlines.push_back(std::uint8_t(c.value(x, y, k)));
                    want.pixels.push_back(std::uint8_t(c.value(x, y, k)));
                }
                grey.push_back(std::uint8_t(c.value(x, y, 0)));
            }
        }
        const std::string png = tmp.file("large.png");
        write_file(png, build_png(l));
        ASSERT_EQ(pagino_single(png.c_str(), out.c_str()), 1) << pagino_last_error();
        const std::string text = text_of(out), pdf = objects_of(text);
        EXPECT_NE(pdf.find(c.has), std::string::npos);
        if (c.grey_stream) {
            bytes z(zdeflate_bound(std::uint64_t(h) * (w + 1)));
            const std::uint64_t n = zdeflate_rows(grey.data(), w, h, 1, z.data());
            ASSERT_GT(n, 0u);
            z.resize(n);
            EXPECT_TRUE(raw_stream_with(text, "/ColorSpace/DeviceGray") == z);
        }
        std::string log;
        EXPECT_TRUE(qpdf_check(out, &log)) << log;
        EXPECT_EQ(compare(mutool_render(out, 1, 72), want).max_diff, 0);
        // Damaged: the same failure as the stored mode's.
        const bytes file = read_file(png);
        for (int flip = 0; flip < 2; ++flip) {
            bytes b = file;
            if (flip)
                b[b.size() * 3 / 4] ^= 0x5A;
            else
                b.resize(b.size() - 30);
            const std::string bad = tmp.file("bad.png");
            write_file(bad, b);
            pagino_set_compression(0);
            const int stored = pagino_single(bad.c_str(), out.c_str());
            const std::string stored_msg = pagino_last_error();
            pagino_set_compression(1);
            EXPECT_EQ(pagino_single(bad.c_str(), out.c_str()), stored) << flip;
            EXPECT_EQ(std::string(pagino_last_error()), stored_msg) << flip;
            EXPECT_EQ(stored, 0) << flip;
        }
    }
}

TEST_F(Compact, APeekAtTheFirstRowsGivesTheRowsTheDecoderGives) {
    int looked = 0;
    for (const std::string &png : suite()) {
        const bytes file = read_file(png);
        png_file_info info;
        if (png_read_file_info(file.data(), file.size(), true, &info) || info.interlaced) continue;
        SCOPED_TRACE(png);
        png_file_info again;
        std::uint64_t rb = 0, peek_rb = 0;
        pagino_status status = PAGINO_OK;
        malloc_ptr<std::uint8_t> whole(png_decode_native(file.data(), file.size(), &again, &rb, &status));
        ASSERT_TRUE(whole) << png_message(status);
        for (std::uint64_t rows : {std::uint64_t(1), std::uint64_t(5), std::uint64_t(1000)}) {
            malloc_ptr<std::uint8_t> some;
            const std::uint64_t got = png_peek_rows(info, rows, &some, &peek_rb);
            ASSERT_EQ(got, std::min<std::uint64_t>(rows, std::uint64_t(info.height)));
            ASSERT_EQ(peek_rb, rb);
            // The unused bits that end a row are the decoder's to clear.
            const unsigned used = unsigned(std::uint64_t(info.width) * std::uint64_t(info.bit_depth) *
                                           (info.color_type == 2 ? 3 : info.color_type == 6 ? 4 : info.color_type == 4 ? 2 : 1) % 8);
            for (std::uint64_t y = 0; y < got; ++y)
                for (std::uint64_t i = 0; i < rb; ++i) {
                    std::uint8_t a = some.get()[y * rb + i], b = whole.get()[y * rb + i];
                    if (i == rb - 1 && used) a = std::uint8_t(a & (0xFF00u >> used));
                    ASSERT_EQ(a, b) << "row " << y << " byte " << i;
                }
        }
        ++looked;
    }
    EXPECT_GT(looked, 80);
}

TEST_F(Compact, EveryFormTheWriterMakesIsOneTheReadersAreAskedToDraw) {
    // The pictures of the four readers' test, each loaded as a conversion
    // loads it: the form it takes must be one the writer names, and every
    // form it names must be among them, so that a new form cannot reach
    // documents without the readers drawing it.
    std::vector<std::string> files = suite();
    for (const fixture &f : made_fixtures(tmp)) files.push_back(f.path);
    std::set<std::string> made;
    for (const std::string &path : files) {
        load_context ctx;
        ctx.compression = kPdfCompact;
        loaded_page page;
        failure why;
        ASSERT_TRUE(load_page(path.c_str(), ctx, &page, &why)) << path << ": " << pagino_status_text(why.status);
        ASSERT_NE(page.page.prepared, nullptr) << path;
        made.insert(pdf_compact_form(*page.page.prepared));
    }
    const std::set<std::string> named(std::begin(kPdfCompactForms), std::end(kPdfCompactForms));
    for (const std::string &form : made) EXPECT_TRUE(named.count(form)) << form << ": a form the writer does not name";
    // Forms the reductions can make that no picture of the test takes yet:
    // a 1-bit mask beside grey or indices loses to a key on every picture
    // tried, and a key on a palette's entry 0 at 1 bit is a picture of one
    // colour (one pixel), at 8 bits a file's own palette kept as it is.
    const std::set<std::string> not_drawn = {
        "grey 1 key",       "grey 1 stencil",    "grey 2 stencil",    "grey 4 stencil",
        "grey 4 smask",     "grey 8 stencil",    "indexed 1 key0",    "indexed 1 stencil",
        "indexed 2 stencil", "indexed 4 stencil", "indexed 8 key0",   "indexed 8 stencil"};
    for (const char *form : kPdfCompactForms)
        EXPECT_TRUE(made.count(form) || not_drawn.count(form)) << form << ": no page of the readers' test takes it";
    for (const std::string &form : not_drawn) EXPECT_FALSE(made.count(form)) << form << ": drawn now, off the list";
}
