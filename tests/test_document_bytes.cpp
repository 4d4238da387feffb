// The documents the writer makes, byte for byte: a table of conversions that
// between them reach every form the writer has (JPEG grey, RGB, CMYK,
// inverted and with profiles; PNG of every colour type and depth, with
// alpha, keys and palettes; the compact reductions, Group 4 and one-colour
// pictures; grids, paper, orientation and information; object streams past
// their first and shared content streams), each in both modes, checked
// against the size and SHA-256 digest it is pinned to.  A change to the
// writer that is meant to change bytes changes only the entries it must.
//
// PAGINO_PRINT_DIGESTS=1 prints the table as the code at hand writes it.
#include "flate_png.h"
#include "pagino.h"
#include "pdf/pdf.h"
#include "sha256.h"
#include "support.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

struct pinned {
    const char *name;
    std::uint64_t size;
    const char *sha256;
};

// Each document's size and digest as the writer wrote it when the table was
// made; entries change only with an intended change of bytes.
const pinned kPinned[] = {
#include "document_bytes.inc"
};

// ---- Pictures made for the table ------------------------------------------

// RGBA8 pictures from integer formulas only, so that they are the same on
// every build.
image made(int w, int h, const std::function<std::array<int, 4>(int, int)> &px) {
    image im{w, h, 4, bytes(std::size_t(w) * h * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::array<int, 4> p = px(x, y);
            for (int c = 0; c < 4; ++c) im.pixels[(std::size_t(y) * w + x) * 4 + c] = std::uint8_t(p[c]);
        }
    return im;
}

// A grainy photograph-like picture: many colours, smooth with noise.
image grainy(int w, int h, std::uint32_t seed, bool alpha) {
    std::uint32_t s = seed * 2654435761u + 1;
    return made(w, h, [&](int x, int y) {
        s = s * 1664525u + 1013904223u;
        const int n = int(s >> 28);
        return std::array<int, 4>{(x * 255 / w + n) & 255, (y * 255 / h + 2 * n) & 255, ((x + y) * 3 + n) & 255,
                                  alpha ? (x * 7 + y) & 255 : 255};
    });
}

// A PNG of the samples given (rows without filter bytes), through build_png.
bytes png_of(int w, int h, int depth, int type, const bytes &rows,
             std::vector<std::pair<std::string, bytes>> chunks = {}) {
    png_layout l;
    l.width = std::uint32_t(w);
    l.height = std::uint32_t(h);
    l.depth = depth;
    l.color_type = type;
    l.before_idat = std::move(chunks);
    const std::size_t row = rows.size() / std::size_t(h);
    for (int y = 0; y < h; ++y) {
        l.scanlines.push_back(0);
        l.scanlines.insert(l.scanlines.end(), rows.begin() + long(std::size_t(y) * row),
                           rows.begin() + long(std::size_t(y + 1) * row));
    }
    return build_png(l);
}

// Packed indices of `bits` bits from one index a pixel.
bytes pack_indices(const std::vector<int> &index, int w, int h, int bits) {
    const std::size_t rb = (std::size_t(w) * bits + 7) / 8;
    bytes rows(rb * std::size_t(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t bit = std::size_t(x) * bits;
            rows[std::size_t(y) * rb + bit / 8] |=
                std::uint8_t(index[std::size_t(y) * w + x] << (8 - bits - int(bit % 8)));
        }
    return rows;
}

bytes rgb_rows(const image &rgba, bool keep_alpha) {
    bytes rows;
    for (std::size_t i = 0; i < rgba.pixels.size(); i += 4)
        for (int c = 0; c < (keep_alpha ? 4 : 3); ++c) rows.push_back(rgba.pixels[i + std::size_t(c)]);
    return rows;
}

bytes be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// A real RGB profile, from a camera file of the corpus.
bytes camera_profile() {
    const bytes whole = read_file(corpus("jpeg/monkey12.jpg"));
    for (std::size_t i = 2; i + 18 < whole.size();) {
        if (whole[i] != 0xFF) break;
        const std::size_t len = std::size_t(whole[i + 2]) << 8 | whole[i + 3];
        if (whole[i + 1] == 0xE2 && std::memcmp(&whole[i + 4], "ICC_PROFILE", 12) == 0)
            return bytes(whole.begin() + long(i + 18), whole.begin() + long(i + 2 + len));
        i += 2 + len;
    }
    return {};
}

bytes with_app2_profile(const bytes &jpeg, const bytes &icc) {
    static const char kHead[] = "\xFF\xE2\0\0ICC_PROFILE\0\1\1";
    bytes app2(kHead, kHead + sizeof kHead - 1);
    app2.insert(app2.end(), icc.begin(), icc.end());
    app2[2] = std::uint8_t((app2.size() - 2) >> 8);
    app2[3] = std::uint8_t(app2.size() - 2);
    bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), app2.begin(), app2.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

bytes iccp_chunk(const bytes &icc) {
    bytes chunk = {'c', 'a', 'm', 0, 0};
    const bytes z = zlib_compress(icc);
    chunk.insert(chunk.end(), z.begin(), z.end());
    return chunk;
}

// An EXIF block naming one orientation.
bytes exif_orientation(int o) {
    return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, std::uint8_t(o), 0, 0, 0, 0, 0, 0};
}

// ---- The table ---------------------------------------------------------------

// A document to make: its inputs (files written into the folder given) and
// its settings, applied on a fresh context before the conversion.
struct document {
    std::string name;
    std::function<std::vector<std::string>(const temp_dir &)> inputs;
    std::function<void(pagino_context *)> settings;
};

std::vector<std::string> one(const temp_dir &tmp, const std::string &name, const bytes &data) {
    write_file(tmp.file(name), data);
    return {tmp.file(name)};
}

void set_text(pagino_context *ctx, const char *name, const char *value) {
    ASSERT_EQ(pagino_context_set_text(ctx, name, value), 1) << name << " " << value;
}

// The valid files of the PNG suite, each a document of its own.
std::vector<std::string> suite_names() {
    std::vector<std::string> names;
    for (const std::string &name : corpus_files("pngsuite", ".png"))
        if (name.size() == 12 && std::islower(static_cast<unsigned char>(name[0])) && name[0] != 'x')
            names.push_back(name);
    return names;
}

std::vector<document> documents() {
    std::vector<document> d;
    auto none = [](pagino_context *) {};
    for (const std::string &name : suite_names())
        d.push_back({"suite/" + name.substr(0, 8), [name](const temp_dir &) {
                         return std::vector<std::string>{corpus("pngsuite/" + name)};
                     },
                     none});
    for (const char *jpeg : {"testgray", "testorig", "testcmyk", "testprog", "test444"})
        d.push_back({std::string("jpeg/") + jpeg, [jpeg](const temp_dir &) {
                         return std::vector<std::string>{corpus(std::string("jpeg/") + jpeg + ".jpg")};
                     },
                     none});
    d.push_back({"jpeg/cmyk-prog", [](const temp_dir &) {
                     return std::vector<std::string>{corpus("jpeg-seeds/cmyk-prog.jpg")};
                 },
                 none});
    d.push_back({"jpeg/icc", [](const temp_dir &t) {
                     return one(t, "icc.jpg", with_app2_profile(read_file(corpus("jpeg/testorig.jpg")), camera_profile()));
                 },
                 none});
    // Large enough to be copied from its file into whole pages of the output.
    d.push_back({"jpeg/large", [](const temp_dir &t) {
                     image noise = noise_rgba(900, 700, 7);
                     image rgb{900, 700, 3, rgb_rows(noise, false)};
                     return one(t, "large.jpg", ref_jpeg_encode(rgb, 100));
                 },
                 none});
    d.push_back({"png/icc-rgb", [](const temp_dir &t) {
                     return one(t, "icc.png", png_of(40, 30, 8, 2, rgb_rows(grainy(40, 30, 3, false), false),
                                                     {{"iCCP", iccp_chunk(camera_profile())}}));
                 },
                 none});
    d.push_back({"png/rgba", [](const temp_dir &t) {
                     return one(t, "a.png", png_of(50, 40, 8, 6, rgb_rows(grainy(50, 40, 4, true), true)));
                 },
                 none});
    d.push_back({"png/binary-alpha", [](const temp_dir &t) {
                     image im = made(48, 40, [](int x, int y) {
                         const bool in = (x - 24) * (x - 24) + (y - 20) * (y - 20) < 300;
                         return std::array<int, 4>{in ? (x * 9) & 255 : 7, in ? 100 : 200, in ? (y * 5) & 255 : 3, in ? 255 : 0};
                     });
                     return one(t, "b.png", png_of(48, 40, 8, 6, rgb_rows(im, true)));
                 },
                 none});
    d.push_back({"png/constant-alpha", [](const temp_dir &t) {
                     image im = made(30, 20, [](int x, int y) { return std::array<int, 4>{(x * 5) & 255, (y * 7) & 255, 90, 128}; });
                     return one(t, "c.png", png_of(30, 20, 8, 6, rgb_rows(im, true)));
                 },
                 none});
    d.push_back({"png/one-colour", [](const temp_dir &t) {
                     return one(t, "o.png", png_of(64, 48, 8, 2, rgb_rows(solid_rgba(64, 48, 12, 200, 77), false)));
                 },
                 none});
    d.push_back({"png/grey-as-rgb", [](const temp_dir &t) {
                     image im = made(60, 40, [](int x, int y) { int g = (x * 3 + y) & 255; return std::array<int, 4>{g, g, g, 255}; });
                     return one(t, "g.png", png_of(60, 40, 8, 2, rgb_rows(im, false)));
                 },
                 none});
    d.push_back({"png/few-rgb", [](const temp_dir &t) {
                     image im = made(64, 48, [](int x, int y) {
                         int k = (x / 8 + y / 8) % 12;
                         return std::array<int, 4>{k * 20, 255 - k * 17, (k * 91) & 255, 255};
                     });
                     return one(t, "f.png", png_of(64, 48, 8, 2, rgb_rows(im, false)));
                 },
                 none});
    d.push_back({"png/bilevel-scan", [](const temp_dir &t) {
                     const int w = 400, h = 300;
                     bytes rows;
                     for (int y = 0; y < h; ++y)
                         for (int x = 0; x < w; ++x) {
                             const bool ink = (y % 20) < 12 && (y % 20) > 2 && ((x / 3) % 5 != 0) &&
                                              ((x * 13 + y * 7) % 17 < 9) && x > 20 && x < 380;
                             rows.push_back(ink ? 0 : 255);
                         }
                     return one(t, "s.png", png_of(w, h, 8, 0, rows));
                 },
                 none});
    d.push_back({"png/grey-key", [](const temp_dir &t) {
                     bytes rows;
                     for (int i = 0; i < 40 * 30; ++i) rows.push_back(std::uint8_t((i * 7) % 200));
                     return one(t, "k.png", png_of(40, 30, 8, 0, rows, {{"tRNS", {0, 14}}}));
                 },
                 none});
    d.push_back({"png/rgb-key", [](const temp_dir &t) {
                     image im = grainy(40, 30, 9, false);
                     for (int i = 0; i < 40 * 30; i += 7)
                         im.pixels[std::size_t(i) * 4] = 10, im.pixels[std::size_t(i) * 4 + 1] = 20,
                         im.pixels[std::size_t(i) * 4 + 2] = 30;
                     return one(t, "r.png", png_of(40, 30, 8, 2, rgb_rows(im, false), {{"tRNS", {0, 10, 0, 20, 0, 30}}}));
                 },
                 none});
    // Palettes of each depth with one transparent entry first, in the
    // middle and last, and with several.
    for (int bits : {1, 2, 4, 8})
        for (const char *where : {"first", "middle", "last", "several"}) {
            d.push_back({"png/palette" + std::to_string(bits) + "-key-" + where, [bits, where](const temp_dir &t) {
                             const int entries = 1 << bits, w = 37, h = 23;
                             bytes plte, trns(std::size_t(entries), 255);
                             for (int k = 0; k < entries; ++k)
                                 for (int c = 0; c < 3; ++c) plte.push_back(std::uint8_t((k * 53 + c * 91) & 255));
                             const std::string at = where;
                             const int clear = at == "first" ? 0 : at == "last" ? entries - 1 : entries / 2;
                             trns[std::size_t(clear)] = 0;
                             if (at == "several") trns[0] = 0, trns[std::size_t(entries - 1)] = 0;
                             std::vector<int> index;
                             for (int y = 0; y < h; ++y)
                                 for (int x = 0; x < w; ++x) index.push_back((x / 3 + y / 2) % entries);
                             return one(t, "p.png", png_of(w, h, bits, 3, pack_indices(index, w, h, bits),
                                                           {{"PLTE", plte}, {"tRNS", trns}}));
                         },
                         none});
        }
    // Large pictures, whose looks, packing and compression are shared out
    // on threads, and a grey one stored as RGB, made grey while decoded.
    d.push_back({"png/large-grey-as-rgb", [](const temp_dir &t) {
                     image im = made(1200, 1000, [](int x, int y) { int g = (x + 2 * y + (x * y) % 7) & 255; return std::array<int, 4>{g, g, g, 255}; });
                     return one(t, "lg.png", png_of(1200, 1000, 8, 2, rgb_rows(im, false)));
                 },
                 none});
    d.push_back({"png/large-few-rgb", [](const temp_dir &t) {
                     image im = made(1100, 1000, [](int x, int y) {
                         int k = (x / 40 + y / 30) % 20;
                         return std::array<int, 4>{k * 12, 255 - k * 11, (k * 91) & 255, 255};
                     });
                     return one(t, "lf.png", png_of(1100, 1000, 8, 2, rgb_rows(im, false)));
                 },
                 none});
    d.push_back({"png/large-photo", [](const temp_dir &t) {
                     return one(t, "lp.png", png_of(1000, 800, 8, 2, rgb_rows(grainy(1000, 800, 5, false), false)));
                 },
                 none});
    // Pages: paper, orientation, margins, grids, fit and alignment, EXIF
    // orientation, resolution from the file, and the information.
    auto mixed = [](const temp_dir &t) {
        std::vector<std::string> files;
        files.push_back(corpus("jpeg/testorig.jpg"));
        files.push_back(one(t, "wide.png", png_of(90, 30, 8, 2, rgb_rows(grainy(90, 30, 11, false), false)))[0]);
        files.push_back(one(t, "tall.png", png_of(20, 70, 8, 6, rgb_rows(grainy(20, 70, 12, true), true)))[0]);
        files.push_back(one(t, "turned.png", png_of(40, 25, 8, 2, rgb_rows(grainy(40, 25, 13, false), false),
                                                    {{"eXIf", exif_orientation(6)}}))[0]);
        files.push_back(one(t, "dense.png", png_of(60, 60, 8, 0, bytes(3600, 99),
                                                   {{"pHYs", [] { bytes b = be32(11811); bytes y = be32(5906);
                                                                  b.insert(b.end(), y.begin(), y.end()); b.push_back(1); return b; }()}}))[0]);
        return files;
    };
    d.push_back({"layout/image", mixed, none});
    d.push_back({"layout/a4", mixed, [](pagino_context *c) { set_text(c, "page-size", "a4"); }});
    d.push_back({"layout/letter-landscape-margins", mixed, [](pagino_context *c) {
                     set_text(c, "page-size", "letter");
                     set_text(c, "orientation", "landscape");
                     set_text(c, "margin", "1cm:2cm");
                 }});
    d.push_back({"layout/auto-fill-left", mixed, [](pagino_context *c) {
                     set_text(c, "page-size", "100mmx80mm");
                     set_text(c, "orientation", "auto");
                     set_text(c, "fit", "fill");
                     set_text(c, "align", "left");
                 }});
    d.push_back({"layout/grid-2x2-a3", mixed, [](pagino_context *c) {
                     set_text(c, "page-size", "a3");
                     set_text(c, "grid", "2x2");
                     set_text(c, "gap", "5mm");
                     set_text(c, "margin", "1cm");
                     set_text(c, "fit", "shrink");
                 }});
    d.push_back({"layout/image-grid-3x1", mixed, [](pagino_context *c) {
                     set_text(c, "grid", "3x1");
                     set_text(c, "gap", "20");
                     set_text(c, "margin", "40");
                 }});
    d.push_back({"layout/dpi-from-file-300", mixed, [](pagino_context *c) {
                     pagino_context_set(c, PAGINO_DPI, 300);
                     pagino_context_set(c, PAGINO_DPI_FROM_FILE, 1);
                     pagino_context_set(c, PAGINO_AUTO_ORIENT, 0);
                 }});
    d.push_back({"layout/info", mixed, [](pagino_context *c) {
                     pagino_context_set_info(c, "Title", "Minutes (draft)");
                     pagino_context_set_info(c, "Author", "J\xc3\xbcrgen");
                     pagino_context_set_info(c, "Keywords", "a, b");
                     pagino_context_set_info(c, "CreationDate", "D:20261225120000Z");
                 }});
    // Archival documents with every reader setting, and part 1's classic
    // structure with its pictures composed onto white.
    d.push_back({"archive/2b-reader", mixed, [](pagino_context *c) {
                     set_text(c, "pdfa", "2b");
                     set_text(c, "bookmarks", "on");
                     set_text(c, "page-labels", "i:2");
                     set_text(c, "direction", "r2l");
                     set_text(c, "page-layout", "two-right");
                     set_text(c, "page-mode", "outline");
                     set_text(c, "display-title", "on");
                     set_text(c, "title", "Archiv \xe2\x80\x94 1");
                     set_text(c, "date", "2026-12-25T12:00:00+01:00");
                 }});
    d.push_back({"archive/1b-flatten", mixed, [](pagino_context *c) {
                     set_text(c, "pdfa", "1b");
                     set_text(c, "flatten", "on");
                     set_text(c, "date", "2026-12-25");
                 }});
    // Many pages: object streams written as they fill, and pages placed
    // alike sharing their content stream (with others between them).
    d.push_back({"many/250-pages", [](const temp_dir &t) {
                     std::vector<std::string> files;
                     for (int i = 0; i < 250; ++i) {
                         const int w = 8 + i % 5, h = 6 + i % 3;
                         image im = made(w, h, [i](int x, int y) {
                             return std::array<int, 4>{(x * 30 + i) & 255, (y * 40 + 2 * i) & 255, (i * 7) & 255, i % 4 ? 255 : (x * 60) & 255};
                         });
                         const std::string name = "p" + std::to_string(i) + ".png";
                         files.push_back(one(t, name, png_of(w, h, 8, 6, rgb_rows(im, true)))[0]);
                     }
                     return files;
                 },
                 none});
    d.push_back({"many/250-pages-info", [](const temp_dir &t) {
                     std::vector<std::string> files;
                     const std::string a = one(t, "a.png", png_of(9, 7, 8, 2, rgb_rows(grainy(9, 7, 1, false), false)))[0];
                     const std::string b = corpus("jpeg/testgray.jpg");
                     for (int i = 0; i < 250; ++i) files.push_back(i % 3 ? a : b);
                     return files;
                 },
                 [](pagino_context *c) { pagino_context_set_info(c, "Subject", "many"); }});
    return d;
}

// The document the context's conversion makes of the files, or empty.
bytes convert(pagino_context *ctx, const std::vector<std::string> &files) {
    std::vector<const char *> list;
    for (const std::string &f : files) list.push_back(f.c_str());
    std::uint8_t *buf = nullptr;
    std::uint64_t size = 0;
    if (!pagino_convert_files(ctx, list.data(), std::int32_t(list.size()), pagino_output_buffer(&buf, &size))) {
        ADD_FAILURE() << pagino_context_last_error(ctx);
        return {};
    }
    bytes doc(buf, buf + size);
    std::free(buf);
    return doc;
}

// The documents pdf_write makes of records in memory, in both modes: RGBA
// with and without alpha, and a JPEG.
std::vector<std::pair<std::string, bytes>> record_documents(const temp_dir &tmp) {
    image opaque = grainy(33, 21, 21, false), see_through = grainy(25, 19, 22, true);
    bytes jpeg = read_file(corpus("jpeg/testorig.jpg"));
    pdf_image recs[3] = {{33, 21, opaque.pixels.data(), nullptr, 0, 0},
                         {25, 19, see_through.pixels.data(), nullptr, 0, 0},
                         {227, 149, nullptr, jpeg.data(), jpeg.size(), 3}};
    const pdf_image *list[3] = {&recs[0], &recs[1], &recs[2]};
    std::vector<std::pair<std::string, bytes>> out;
    for (int compression : {0, 1})
        for (int mode : {0, 1}) {
            const std::string path = tmp.file("records.pdf");
            const char *msg = nullptr;
            const int ok = pdf_write_records(path.c_str(), list, 3, mode, 100, compression, &msg);
            EXPECT_EQ(ok, 1) << msg;
            out.push_back({std::string("records/mode") + std::to_string(mode) +
                               (compression ? "/compact" : "/stored"),
                           ok ? read_file(path) : bytes{}});
        }
    return out;
}

TEST(DocumentBytes, EveryDocumentKeepsItsPinnedBytes) {
    std::map<std::string, const pinned *> want;
    for (const pinned &p : kPinned) want[p.name] = &p;
    const bool print = std::getenv("PAGINO_PRINT_DIGESTS") != nullptr;
    std::map<std::string, bool> seen;
    auto check = [&](const std::string &name, const bytes &doc) {
        ASSERT_FALSE(doc.empty()) << name;
        const std::string digest = sha256_hex(doc.data(), doc.size());
        if (print) std::printf("    {\"%s\", %zu, \"%s\"},\n", name.c_str(), doc.size(), digest.c_str());
        seen[name] = true;
        auto it = want.find(name);
        if (it == want.end()) {
            ADD_FAILURE() << name << ": no pinned bytes (" << doc.size() << " " << digest << ")";
            return;
        }
        EXPECT_EQ(doc.size(), it->second->size) << name;
        EXPECT_EQ(digest, it->second->sha256) << name;
    };
    temp_dir tmp;
    for (const document &d : documents()) {
        const std::vector<std::string> files = d.inputs(tmp);
        for (int compression : {0, 1}) {
            pagino_context *ctx = pagino_context_new();
            ASSERT_NE(ctx, nullptr);
            pagino_context_set(ctx, PAGINO_COMPRESSION, compression);
            d.settings(ctx);
            check(d.name + (compression ? "/compact" : "/stored"), convert(ctx, files));
            pagino_context_free(ctx);
        }
    }
    for (const auto &[name, doc] : record_documents(tmp)) check(name, doc);
    for (const pinned &p : kPinned) EXPECT_TRUE(seen[p.name]) << p.name << ": pinned but no longer made";
}

TEST(DocumentBytes, TheDigestIsSha256) {
    // The standard's own examples, so that a pinned digest means what it says.
    const struct {
        const char *text;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sha256_hex(reinterpret_cast<const std::uint8_t *>(c.text), std::strlen(c.text)), c.digest) << c.text;
    // A million a's: many blocks.
    const std::string million(1000000, 'a');
    EXPECT_EQ(sha256_hex(reinterpret_cast<const std::uint8_t *>(million.data()), million.size()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
