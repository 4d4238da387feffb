// Compact documents keep their page dictionaries, catalog, page tree and
// information in deflated object streams and end with a cross-reference
// stream: qpdf finds no fault in documents of one, several and many pages;
// every entry of the cross-reference stream, read here byte by byte, points
// at the object it names, whether plain or inside an object stream; the
// pages render in MuPDF, poppler and Ghostscript as the same pages of a
// stored document do; pages placed alike share what they can; and the
// writer's memory does not grow with the pages.
#include "pagino.h"
#include "pdf/pdf.h"
#include "support.h"

#include <malloc.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

class ObjectStreams : public ::testing::Test {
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

bytes inflate(const std::string &z) {
    uLongf cap = 1 << 24;
    bytes raw(cap);
    if (uncompress(raw.data(), &cap, reinterpret_cast<const Bytef *>(z.data()), z.size()) != Z_OK)
        return {};
    raw.resize(cap);
    return raw;
}

// A stream's dictionary and data, given where its object starts.
struct stream_at {
    std::string dict, data;
};
stream_at stream_of(const std::string &pdf, std::size_t obj) {
    stream_at s;
    const std::size_t open = pdf.find("<<", obj), start = pdf.find("\nstream\n", obj);
    if (open == std::string::npos || start == std::string::npos) return s;
    s.dict = pdf.substr(open, start - open);
    std::smatch m;
    if (!std::regex_search(s.dict, m, std::regex("/Length (\\d+)>>$"))) return s;
    s.data = pdf.substr(start + 8, std::stoul(m[1]));
    return s;
}

// An integer field of a dictionary's text ("/Size 12"), -1 if absent.
long field(const std::string &dict, const std::string &key) {
    std::smatch m;
    if (!std::regex_search(dict, m, std::regex(key + " (\\d+)"))) return -1;
    return std::stol(m[1]);
}

// Reads the cross-reference stream of a compact document by hand and
// checks every entry: a plain object starts where its offset says, an
// object in a stream is listed at its index in that object stream's own
// table.  Returns "" or what is wrong; counts the object streams.
std::string xref_problem(const std::string &pdf, int *object_streams, std::string *trailer,
                         std::string *entries = nullptr) {
    if (pdf.compare(0, 9, "%PDF-1.5\n") != 0) return "header";
    const std::size_t sx = pdf.rfind("startxref\n");
    if (sx == std::string::npos || pdf.compare(pdf.size() - 6, 6, "%%EOF\n") != 0) return "end";
    const std::size_t xref = std::stoul(pdf.substr(sx + 10));
    const stream_at x = stream_of(pdf, xref);
    *trailer = x.dict;
    if (x.dict.find("/Type/XRef") == std::string::npos) return "no cross-reference stream";
    std::smatch m;
    if (!std::regex_search(x.dict, m, std::regex("/W\\[1 (\\d) (\\d)\\]"))) return "widths";
    const int w2 = std::stoi(m[1]), w3 = std::stoi(m[2]), row = 1 + w2 + w3;
    const long size = field(x.dict, "/Size");
    bytes table;
    if (x.dict.find("/FlateDecode") == std::string::npos)
        table.assign(x.data.begin(), x.data.end());
    else
        table = inflate(x.data);
    const long columns = field(x.dict, "/Columns");
    if (columns >= 0) {  // undo the PNG Up predictor
        if (columns != row) return "predictor columns";
        bytes plain;
        for (std::size_t r = 0; (r + 1) * std::size_t(row + 1) <= table.size(); ++r) {
            if (table[r * (row + 1)] != 2) return "predictor";
            for (int k = 0; k < row; ++k)
                plain.push_back(std::uint8_t(table[r * (row + 1) + 1 + k] + (r ? plain[(r - 1) * row + k] : 0)));
        }
        table = plain;
    }
    if (long(table.size()) != size * row) return "table size";
    auto at = [&](long r, int from, int w) {
        std::uint64_t v = 0;
        for (int k = 0; k < w; ++k) v = v << 8 | table[std::size_t(r * row + from + k)];
        return v;
    };
    // The object streams' own tables, read when first named.
    std::map<std::uint64_t, std::vector<long>> listed;
    *object_streams = 0;
    if (at(0, 0, 1) != 0) return "entry 0 is not free";
    for (long n = 1; n < size; ++n) {
        const std::uint64_t type = at(n, 0, 1), f2 = at(n, 1, w2), f3 = at(n, 1 + w2, w3);
        const std::string label = "object " + std::to_string(n) + ": ";
        if (entries)
            *entries += std::to_string(n) + "/0: " +
                        (type == 1 ? "uncompressed; offset = " + std::to_string(f2)
                                   : "compressed; stream = " + std::to_string(f2) + ", index = " + std::to_string(f3)) +
                        "\n";
        if (type == 1) {
            if (f3 != 0) return label + "generation";
            if (pdf.compare(f2, std::to_string(n).size() + 7, std::to_string(n) + " 0 obj\n") != 0)
                return label + "not at its offset";
        } else if (type == 2) {
            auto found = listed.find(f2);
            if (found == listed.end()) {
                if (at(long(f2), 0, 1) != 1) return label + "its object stream is not a plain object";
                const stream_at s = stream_of(pdf, at(long(f2), 1, w2));
                if (s.dict.find("/Type/ObjStm") == std::string::npos) return label + "not in an object stream";
                const bytes body = inflate(s.data);
                const long count = field(s.dict, "/N"), first = field(s.dict, "/First");
                if (first < 0 || first > long(body.size())) return label + "/First";
                const std::string head(body.begin(), body.begin() + first);
                std::vector<long> numbers;
                std::size_t p = 0;
                for (long k = 0; k < count; ++k) {
                    std::size_t used = 0;
                    numbers.push_back(std::stol(head.substr(p), &used));
                    p += used;
                    const long off = std::stol(head.substr(p), &used);
                    p += used;
                    // Each object's text starts at its offset after /First,
                    // after a blank.
                    const std::size_t o = std::size_t(first + off);
                    if (o >= body.size() || std::isspace(body[o]) || !std::isspace(body[o - 1]))
                        return label + "object stream offset";
                }
                found = listed.emplace(f2, numbers).first;
                ++*object_streams;
            }
            if (f3 >= found->second.size() || found->second[f3] != n) return label + "not at its index";
        } else {
            return label + "free";
        }
    }
    return "";
}

// A list of pages: RGBA pictures with soft masks of two sizes, an opaque
// RGB one, a palette and a JPEG file, repeated up to count pages.
std::vector<std::string> page_files(const temp_dir &tmp, int count) {
    std::vector<std::string> kinds;
    for (int k = 0; k < 4; ++k) {
        const std::string p = tmp.file("a" + std::to_string(k) + ".png");
        ref_png_write_rgba(p, photo_like_rgba(k < 2 ? 20 : 13, k < 2 ? 14 : 9, std::uint32_t(k + 1), true));
        kinds.push_back(p);
    }
    const std::string rgb = tmp.file("rgb.png");
    ref_png_write_rgba(rgb, photo_like_rgba(16, 16, 9, false));
    kinds.push_back(rgb);
    kinds.push_back(corpus("pngsuite/basn3p04.png"));
    kinds.push_back(corpus("jpeg/testorig.jpg"));
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) files.push_back(kinds[std::size_t(i) % kinds.size()]);
    return files;
}

int convert(const std::vector<std::string> &files, const std::string &pdf) {
    std::vector<const char *> list;
    for (const std::string &f : files) list.push_back(f.c_str());
    return pagino_multiple(list.data(), static_cast<int>(list.size()), pdf.c_str());
}

}  // namespace

TEST_F(ObjectStreams, EveryEntryOfTheCrossReferenceStreamPointsAtItsObject) {
    struct {
        const char *what;
        int pages;
        bool info;
        int least_streams;
    } cases[] = {{"one page", 1, false, 1},        {"one page, information", 1, true, 1},
                 {"seven pages", 7, false, 1},     {"seven pages, information", 7, true, 1},
                 {"450 pages", 450, false, 3},     {"450 pages, information", 450, true, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pagino_set_info("Title", c.info ? "Objets" : nullptr);
        const std::vector<std::string> files = page_files(tmp, c.pages);
        ASSERT_EQ(convert(files, out), 1) << pagino_last_error();
        std::string log;
        EXPECT_TRUE(qpdf_check(out, &log)) << log;
        const std::string pdf = text_of(out);
        int streams = 0;
        std::string trailer, entries;
        EXPECT_EQ(xref_problem(pdf, &streams, &trailer, &entries), "");
        EXPECT_GE(streams, c.least_streams);
        EXPECT_EQ(trailer.find("/Info ") != std::string::npos, c.info);
        // Every compact document has its identifier, with or without
        // information: an archive asks for one of every document.
        EXPECT_NE(trailer.find("/ID[<"), std::string::npos);
        EXPECT_EQ(pdfinfo_pages(out).size(), std::size_t(c.pages));
        // qpdf reads the same entries; every page dictionary is in an
        // object stream, every image and content stream a plain object.
        std::string shown, pages;
        ASSERT_EQ(run("qpdf --show-xref " + shell_quote(out), &shown), 0);
        ASSERT_EQ(run("qpdf --show-pages --with-images " + shell_quote(out), &pages), 0);
        EXPECT_EQ(shown, entries);
        std::smatch m;
        int page_dicts = 0, plain = 0;
        const std::regex ref("(page \\d+: |/Im0: |\n    )(\\d+) 0 R");
        for (auto from = pages.cbegin(); std::regex_search(from, pages.cend(), m, ref); from = m.suffix().first) {
            const std::string line = "\n" + m[2].str() + "/0: " + (m[1].str()[0] == 'p' ? "compressed" : "uncompressed");
            EXPECT_NE(("\n" + shown).find(line), std::string::npos) << m.str();
            ++(m[1].str()[0] == 'p' ? page_dicts : plain);
        }
        EXPECT_EQ(page_dicts, c.pages);
        EXPECT_GE(plain, 2 * c.pages);
    }
    pagino_set_info("Title", nullptr);
}

TEST_F(ObjectStreams, PagesRenderAsTheStoredDocumentsPagesInEveryRenderer) {
    std::vector<std::string> files = page_files(tmp, 7);
    files.push_back(corpus("pngsuite/tbbn0g04.png"));  // grey with a transparent colour
    files.push_back(files[0]);
    const std::string stored = tmp.file("stored.pdf");
    pagino_set_compression(0);
    ASSERT_EQ(convert(files, stored), 1) << pagino_last_error();
    pagino_set_compression(1);
    ASSERT_EQ(convert(files, out), 1) << pagino_last_error();
    using renderer = image (*)(const std::string &, int, double);
    const struct {
        const char *name;
        renderer render;
    } renderers[] = {{"mupdf", mutool_render}, {"poppler", poppler_render}, {"ghostscript", ghostscript_render}};
    for (const auto &r : renderers)
        for (int page = 1; page <= int(files.size()); ++page) {
            SCOPED_TRACE(std::string(r.name) + " page " + std::to_string(page));
            const image want = r.render(stored, page, 4 * 72), got = r.render(out, page, 4 * 72);
            ASSERT_GT(want.width, 0);
            ASSERT_EQ(got.width, want.width);
            ASSERT_EQ(got.height, want.height);
            EXPECT_LE(compare(got, want).max_diff, 1);
        }
}

TEST_F(ObjectStreams, PagesPlacedAlikeShareTheirContentStreamAndDecodeParameters) {
    // Twelve pictures of one size, with soft masks, each different.
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back(tmp.file("i" + std::to_string(i) + ".png"));
        ref_png_write_rgba(files.back(), photo_like_rgba(24, 24, std::uint32_t(40 + i), true));
    }
    ASSERT_EQ(convert(files, out), 1) << pagino_last_error();
    std::string pages;
    ASSERT_EQ(run("qpdf --show-pages --with-images " + shell_quote(out), &pages), 0);
    std::set<std::string> contents, images;
    std::smatch m;
    const std::regex content("content:\n    (\\d+) 0 R");
    for (auto from = pages.cbegin(); std::regex_search(from, pages.cend(), m, content); from = m.suffix().first)
        contents.insert(m[1]);
    const std::regex object("/Im0: (\\d+) 0 R");
    for (auto from = pages.cbegin(); std::regex_search(from, pages.cend(), m, object); from = m.suffix().first)
        images.insert(m[1]);
    EXPECT_EQ(contents.size(), 1u);
    EXPECT_EQ(images.size(), 12u);
    // The decode parameters are written out twice at most (the first image
    // and its mask), then referred to.
    const std::string pdf = text_of(out);
    std::size_t inline_parms = 0;
    for (std::size_t at = pdf.find("/DecodeParms <<"); at != std::string::npos; at = pdf.find("/DecodeParms <<", at + 1))
        ++inline_parms;
    EXPECT_LE(inline_parms, 2u);
    std::string log;
    EXPECT_TRUE(qpdf_check(out, &log)) << log;
    // And every page still shows its own picture.
    for (int page : {1, 7, 12}) {
        const image want = composite_on_white(ref_png_decode(files[std::size_t(page - 1)]));
        EXPECT_LE(compare(mutool_render(out, page, 72), want).max_diff, 1) << page;
    }
}

TEST_F(ObjectStreams, TheWritersMemoryDoesNotGrowWithThePages) {
    // 5,000 small pages with soft masks, written into a file: between the
    // 1,000th and the last page the heap may grow by the few bytes a page
    // the cross-reference needs, not by the pages' dictionaries.
    constexpr int kCount = 5000;
    std::vector<image> pictures;
    for (int k = 0; k < 16; ++k) pictures.push_back(photo_like_rgba(6 + k % 3, 5, std::uint32_t(k + 3), true));
    output_file file;
    ASSERT_TRUE(file.open(out.c_str()));
    pdf_document doc;
    ASSERT_EQ(doc.begin(&file, kCount, nullptr, 0, 72, nullptr, kPdfCompact), PAGINO_OK);
    std::size_t at_1000 = 0, most = 0;
    for (int i = 0; i < kCount; ++i) {
        const image &pic = pictures[std::size_t(i) % pictures.size()];
        pdf_compact_image prepared;
        ASSERT_TRUE(pdf_compact_prepare_rgba(pic.pixels.data(), pic.width, pic.height, &prepared));
        pdf_page page;
        page.width = pic.width;
        page.height = pic.height;
        page.prepared = &prepared;
        ASSERT_EQ(doc.add(page), PAGINO_OK);
        const std::size_t used = mallinfo2().uordblks;
        if (i == 1000) at_1000 = used;
        if (i > 1000) most = std::max(most, used);
    }
    ASSERT_EQ(doc.finish(), PAGINO_OK);
    ASSERT_TRUE(file.commit());
    EXPECT_LT(most, at_1000 + 128 * 1024) << "grew by " << most - at_1000;
    std::string log;
    EXPECT_TRUE(qpdf_check(out, &log)) << log;
    int streams = 0;
    std::string trailer;
    EXPECT_EQ(xref_problem(text_of(out), &streams, &trailer), "");
    EXPECT_GE(streams, kCount / 200);
}
