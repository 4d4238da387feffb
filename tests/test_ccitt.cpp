// The Group 4 encoder against libtiff: every shape and content in the
// tables below goes into a TIFF as the raw strip of a CCITT T.6 image and
// must read back bit for bit, without a warning from libtiff's decoder, and
// be the very bytes libtiff's own encoder makes of the rows; and a PDF
// holding such an image renders to the same pixels in MuPDF, poppler and
// Ghostscript.
#include "g4_decode.h"
#include "pdf/ccitt.h"
#include "support.h"

#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

// A bilevel picture as the encoder takes it: packed rows, 0 black, 1 white,
// row_bytes apart.  The padding (the bits after the last pixel and any bytes
// past (width + 7) / 8) is filled with noise, which the encoder must ignore.
struct bilevel {
    std::int32_t width = 0, height = 0;
    std::uint64_t row_bytes = 0;
    bytes data;
    bool white(std::int32_t x, std::int32_t y) const {
        return data[std::size_t(y) * row_bytes + std::size_t(x) / 8] >> (7 - x % 8) & 1;
    }
};

// Whether pixel (x, y) of a picture width wide is white.
using content = std::function<bool(std::int32_t x, std::int32_t y, std::int32_t width, std::mt19937 &rng)>;

bilevel make(std::int32_t width, std::int32_t height, std::uint64_t extra, const content &white,
             std::uint32_t seed = 1) {
    bilevel b;
    b.width = width;
    b.height = height;
    b.row_bytes = (std::uint64_t(width) + 7) / 8 + extra;
    std::mt19937 noise(seed ^ 0x9e3779b9u), rng(seed);
    b.data.resize(std::size_t(b.row_bytes) * std::size_t(height));
    for (auto &byte : b.data) byte = static_cast<std::uint8_t>(noise());
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t &byte = b.data[std::size_t(y) * b.row_bytes + std::size_t(x) / 8];
            auto bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
            byte = static_cast<std::uint8_t>(white(x, y, width, rng) ? byte | bit : byte & ~bit);
        }
    return b;
}

bytes encode(const bilevel &b) {
    pdf_blob out;
    EXPECT_TRUE(ccitt_g4_encode(b.data.data(), b.width, b.height, b.row_bytes, &out));
    return bytes(out.data, out.data + out.size);
}

// libtiff's messages during one decode.
std::string g_tiff_log;
void tiff_handler(const char *module, const char *fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    g_tiff_log += std::string(module ? module : "") + ": " + text + "\n";
}

// libtiff's decode of the code as a T.6 strip of width x height, as packed
// rows of (width + 7) / 8 bytes, 1 white; empty if libtiff fails.
// The TIFF says MinIsWhite: libtiff hands the fax decoder's bits through as
// they are, white 0, and the rows are inverted to the input's 1 = white.
bytes tiff_decode(const bytes &code, std::int32_t width, std::int32_t height, const std::string &path) {
    g_tiff_log.clear();
    TIFFSetErrorHandler(tiff_handler);
    TIFFSetWarningHandler(tiff_handler);
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(height));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    bool ok = TIFFWriteRawStrip(t, 0, const_cast<std::uint8_t *>(code.data()), tmsize_t(code.size())) ==
              tmsize_t(code.size());
    TIFFClose(t);
    if (!ok) return {};
    t = TIFFOpen(path.c_str(), "r");
    if (!t) return {};
    std::size_t row = (std::size_t(width) + 7) / 8;
    bytes rows(row * std::size_t(height));
    tmsize_t got = TIFFReadEncodedStrip(t, 0, rows.data(), tmsize_t(rows.size()));
    TIFFClose(t);
    if (got != tmsize_t(rows.size())) return {};
    for (auto &byte : rows) byte = static_cast<std::uint8_t>(~byte);  // MinIsWhite: 1 black
    return rows;
}

// libtiff's own Group 4 code of the picture: the raw strip of a TIFF it
// wrote from the rows.  Its fax coder takes 1 bits as black, so it gets the
// rows inverted, (width + 7) / 8 bytes each.  Empty if libtiff fails.
bytes tiff_encode(const bilevel &b, const std::string &path) {
    g_tiff_log.clear();
    TIFFSetErrorHandler(tiff_handler);
    TIFFSetWarningHandler(tiff_handler);
    std::size_t row = (std::size_t(b.width) + 7) / 8;
    bytes rows(row * std::size_t(b.height));
    for (std::int32_t y = 0; y < b.height; ++y)
        for (std::size_t i = 0; i < row; ++i)
            rows[std::size_t(y) * row + i] = static_cast<std::uint8_t>(~b.data[std::size_t(y) * b.row_bytes + i]);
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(b.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(b.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(b.height));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    bool ok = TIFFWriteEncodedStrip(t, 0, rows.data(), tmsize_t(rows.size())) >= 0;
    TIFFClose(t);
    if (!ok) return {};
    t = TIFFOpen(path.c_str(), "r");
    if (!t) return {};
    bytes code(std::size_t(TIFFRawStripSize(t, 0)));
    tmsize_t got = TIFFReadRawStrip(t, 0, code.data(), tmsize_t(code.size()));
    TIFFClose(t);
    if (got != tmsize_t(code.size())) return {};
    return code;
}

// The first column where row y of the decode differs from the input, or -1.
std::int32_t first_difference(const bilevel &b, const bytes &rows, std::int32_t y) {
    std::size_t row = (std::size_t(b.width) + 7) / 8;
    for (std::int32_t x = 0; x < b.width; ++x) {
        bool got = rows[std::size_t(y) * row + std::size_t(x) / 8] >> (7 - x % 8) & 1;
        if (got != b.white(x, y)) return x;
    }
    return -1;
}

void expect_roundtrip(const bilevel &b, const std::string &tiff) {
    bytes code = encode(b);
    ASSERT_FALSE(code.empty());
    bytes rows = tiff_decode(code, b.width, b.height, tiff);
    ASSERT_FALSE(rows.empty()) << g_tiff_log;
    EXPECT_EQ(g_tiff_log, "");
    // The modes of T.6 leave the coder no choice: libtiff's coder gives the
    // same bytes, end of block and padding included.
    EXPECT_EQ(code, tiff_encode(b, tiff)) << g_tiff_log;
    for (std::int32_t y = 0; y < b.height; ++y) {
        std::int32_t x = first_difference(b, rows, y);
        ASSERT_EQ(x, -1) << "row " << y;
    }
    // The fuzz target's decoder reads the code as libtiff does.
    g4ref::result own = g4ref::decode(code.data(), code.size(), b.width, b.height);
    ASSERT_TRUE(own.ok) << own.problem;
    EXPECT_TRUE(own.end_of_block);
    for (std::int32_t y = 0; y < b.height; ++y) ASSERT_EQ(first_difference(b, own.rows, y), -1) << "row " << y;
}

struct content_case {
    const char *name;
    content white;
};

bool rand_below(std::mt19937 &rng, std::uint32_t per_mille) { return rng() % 1000 < per_mille; }

const content_case kContents[] = {
    {"white", [](std::int32_t, std::int32_t, std::int32_t, std::mt19937 &) { return true; }},
    {"black", [](std::int32_t, std::int32_t, std::int32_t, std::mt19937 &) { return false; }},
    {"checkerboard", [](std::int32_t x, std::int32_t y, std::int32_t, std::mt19937 &) { return ((x ^ y) & 1) == 0; }},
    {"checker 3x5", [](std::int32_t x, std::int32_t y, std::int32_t, std::mt19937 &) { return ((x / 3 ^ y / 5) & 1) == 0; }},
    {"vertical lines", [](std::int32_t x, std::int32_t, std::int32_t, std::mt19937 &) { return x % 7 != 0; }},
    {"horizontal lines", [](std::int32_t, std::int32_t y, std::int32_t, std::mt19937 &) { return y % 3 != 0; }},
    {"noise 50%", [](std::int32_t, std::int32_t, std::int32_t, std::mt19937 &r) { return rand_below(r, 500); }},
    {"noise 3% black", [](std::int32_t, std::int32_t, std::int32_t, std::mt19937 &r) { return !rand_below(r, 30); }},
    {"noise 3% white", [](std::int32_t, std::int32_t, std::int32_t, std::mt19937 &r) { return rand_below(r, 30); }},
    // Edges moving by 0 to 9 columns a row: every vertical mode, and
    // horizontal mode where the move is too far.
    {"slants", [](std::int32_t x, std::int32_t y, std::int32_t, std::mt19937 &) {
         std::int32_t s = (x + y * (y % 10)) % 97;
         return s < 40 || (s > 60 && s < 70);
     }},
    {"first column black", [](std::int32_t x, std::int32_t, std::int32_t, std::mt19937 &) { return x != 0; }},
    {"first column white", [](std::int32_t x, std::int32_t, std::int32_t, std::mt19937 &) { return x == 0; }},
    {"last column black", [](std::int32_t x, std::int32_t y, std::int32_t w, std::mt19937 &) {
         return x + 1 != w || y % 2 == 1;
     }},
    {"last column white", [](std::int32_t x, std::int32_t y, std::int32_t w, std::mt19937 &) {
         return x + 1 == w && y % 3 != 2;
     }},
    // Text-like: rare rows of short black runs, the rest white.
    {"text", [](std::int32_t x, std::int32_t y, std::int32_t, std::mt19937 &r) {
         if (y % 12 >= 8) return true;
         return !((x / 3 + y) % 5 == 0 && rand_below(r, 700));
     }},
    // Long runs of both colours at once: black halves, white halves, shifted.
    {"long runs", [](std::int32_t x, std::int32_t y, std::int32_t, std::mt19937 &) { return (x + 977 * y) % 6000 < 3100; }},
};

struct shape_case {
    std::int32_t width, height;
};
const shape_case kShapes[] = {
    {1, 1},    {1, 9},    {2, 5},    {3, 3},    {7, 4},    {8, 8},    {9, 3},   {15, 2},
    {16, 16},  {17, 9},   {31, 5},   {63, 3},   {64, 4},   {65, 5},   {100, 7}, {127, 3},
    {128, 2},  {129, 6},  {1728, 3}, {2559, 2}, {2560, 2}, {2561, 3}, {2623, 2}, {2624, 2},
    {2625, 2}, {5000, 3}, {5121, 2}, {8191, 2},
};

}  // namespace

TEST(CcittG4, RoundTripsThroughLibtiff) {
    temp_dir tmp;
    std::string tiff = tmp.file("g4.tif");
    for (const content_case &c : kContents)
        for (const shape_case &s : kShapes)
            for (std::uint64_t extra : {0, 3}) {
                SCOPED_TRACE(std::string(c.name) + " " + std::to_string(s.width) + "x" +
                             std::to_string(s.height) + " +" + std::to_string(extra));
                expect_roundtrip(make(s.width, s.height, extra, c.white, std::uint32_t(s.width * 31 + s.height)),
                                 tiff);
            }
}

// A page-sized scan of text: long, mostly white rows, black specks, lines.
TEST(CcittG4, RoundTripsAPageOfText) {
    temp_dir tmp;
    bilevel b = make(2550, 330, 0, [](std::int32_t x, std::int32_t y, std::int32_t, std::mt19937 &r) {
        if (x < 200 || x > 2350) return true;
        if (y % 40 == 0) return x > 1200;  // a rule over half the width
        if (y % 40 > 28) return true;     // between lines
        return !(((x / 4) * 7 + (y / 3) * 13) % 11 < 3 && rand_below(r, 900));
    });
    expect_roundtrip(b, tmp.file("page.tif"));
}

// Runs far longer than one make-up code: a 20000-wide row of one colour,
// then of the other with a speck, then alternating halves.
TEST(CcittG4, RoundTripsVeryLongRuns) {
    temp_dir tmp;
    bilevel b = make(20000, 6, 1, [](std::int32_t x, std::int32_t y, std::int32_t, std::mt19937 &) {
        switch (y) {
        case 0: return true;
        case 1: return false;
        case 2: return x == 7777;
        case 3: return x != 7777;
        case 4: return x < 10000;
        default: return x >= 2560 * 3;
        }
    });
    expect_roundtrip(b, tmp.file("long.tif"));
}

// The code is deterministic and small where it should be: an all-white
// page is one V0 bit a row (plus the end of block), whatever its width.
TEST(CcittG4, AllWhiteRowsTakeOneBitEach) {
    for (std::int32_t width : {1, 64, 2550, 9999}) {
        bilevel b = make(width, 80, 0, [](std::int32_t, std::int32_t, std::int32_t, std::mt19937 &) { return true; });
        bytes code = encode(b);
        // 80 bits of V0, then 000000000001 twice.
        const bytes want = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x10, 0x01};
        EXPECT_EQ(code, want) << width;
    }
}

TEST(CcittG4, EmptyImageIsTheEndOfBlockAlone) {
    pdf_blob out;
    ASSERT_TRUE(ccitt_g4_encode(nullptr, 16, 0, 2, &out));
    EXPECT_EQ(bytes(out.data, out.data + out.size), (bytes{0x00, 0x10, 0x01}));
}

// Every run length of both colours in horizontal mode, so that every
// terminating and make-up code is written at least once: under a white
// row, a row of white n then black n (horizontal mode, white first); under
// a row black in column 0 only, a row black n + 1 then white n (V0 at
// column 0, then horizontal mode, black first).  Runs past 2623 take
// repeated 2560 codes.
TEST(CcittG4, RoundTripsEveryRunLength) {
    temp_dir tmp;
    constexpr std::int32_t kLongest = 2700, kWidth = 2 * kLongest + 4;
    bilevel b = make(kWidth, 4 * (kLongest + 1), 0, [](std::int32_t x, std::int32_t y, std::int32_t, std::mt19937 &) {
        std::int32_t n = y / 4;
        switch (y % 4) {
        case 0: return true;
        case 1: return x < n || x >= 2 * n;
        case 2: return x != 0;
        default: return x > n && x <= 2 * n + 1;
        }
    });
    expect_roundtrip(b, tmp.file("runs.tif"));
    bilevel wide = make(3 * 5300, 4, 0, [](std::int32_t x, std::int32_t y, std::int32_t, std::mt19937 &) {
        return y % 2 == 0 || (x >= 5300 && x < 5300 + 5300 + y);
    });
    expect_roundtrip(wide, tmp.file("wide.tif"));
}

namespace {

// A one-page PDF, 1 point a pixel, showing one G4-coded 1-bit grey image.
bytes pdf_with_image(const bytes &code, std::int32_t width, std::int32_t height) {
    std::string w = std::to_string(width), h = std::to_string(height);
    std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
            "] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
            " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode"
            " /DecodeParms << /K -1 /Columns " + w + " /Rows " + h + " /BlackIs1 false >>"
            " /Length " + std::to_string(code.size()) + " >>\nstream\n" +
            std::string(code.begin(), code.end()) + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t at : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return bytes(pdf.begin(), pdf.end());
}

using renderer = image (*)(const std::string &, int, double);
struct named_renderer {
    const char *name;
    renderer render;
    // The renderer run for its messages only: the command before and
    // after the file's name.
    const char *quiet_before, *quiet_after;
};
const named_renderer kRenderers[] = {
    {"mupdf", mutool_render, "mutool draw -q -F pgm -o /dev/null ", ""},
    {"poppler", poppler_render, "pdftoppm -r 10 -gray ", " >/dev/null"},
    {"ghostscript", ghostscript_render, "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage ", ""},
};

}  // namespace

// The code as a PDF reader sees it: each picture renders in MuPDF, poppler
// and Ghostscript at four device pixels a pixel, read at their middle, to
// its own bits, and no reader has anything to say about the stream (the
// end-of-block code with /EndOfBlock left at its default included).
TEST(CcittG4, RendersAsItsBitsInPdfReaders) {
    struct picture {
        const char *name;
        bilevel b;
    };
    const picture pictures[] = {
        {"text 203x77", make(203, 77, 0, [](std::int32_t x, std::int32_t y, std::int32_t, std::mt19937 &r) {
             if (y % 13 > 9) return true;
             return !(((x / 2) * 7 + y * 3) % 11 < 4 && rand_below(r, 850));
         })},
        {"edges 61x33", make(61, 33, 2, [](std::int32_t x, std::int32_t y, std::int32_t w, std::mt19937 &r) {
             if (x == 0 || x + 1 == w) return y % 2 == 1;
             return rand_below(r, 500);
         })},
        {"slants 3000x9", make(3000, 9, 0, [](std::int32_t x, std::int32_t y, std::int32_t, std::mt19937 &) {
             return (x + 301 * y) % 2700 < 1400;
         })},
    };
    temp_dir tmp;
    std::string path = tmp.file("g4.pdf");
    for (const picture &p : pictures) {
        SCOPED_TRACE(p.name);
        write_file(path, pdf_with_image(encode(p.b), p.b.width, p.b.height));
        std::string log;
        EXPECT_TRUE(qpdf_check(path, &log)) << log;
        for (const named_renderer &r : kRenderers) {
            SCOPED_TRACE(r.name);
            std::string messages;
            EXPECT_EQ(run(r.quiet_before + shell_quote(path) + r.quiet_after, &messages), 0);
            // MuPDF built without colour management says so on every run.
            const std::string no_icc = "warning: ICC support is not available\n";
            if (messages.rfind(no_icc, 0) == 0) messages.erase(0, no_icc.size());
            EXPECT_EQ(messages, "");
            image got = r.render(path, 1, 4 * 72);
            ASSERT_EQ(got.width, 4 * p.b.width);
            ASSERT_EQ(got.height, 4 * p.b.height);
            int wrong = 0;
            for (std::int32_t y = 0; y < p.b.height; ++y)
                for (std::int32_t x = 0; x < p.b.width; ++x) {
                    std::uint8_t want = p.b.white(x, y) ? 255 : 0;
                    for (int c = 0; c < 3; ++c)
                        if (std::abs(got.at(4 * x + 2, 4 * y + 2, c) - want) > 8) {
                            if (wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y;
                            break;
                        }
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// The fuzz target's decoder finds fault where there is one: a code cut
// short, a stray bit after the end, a code for rows wider than they are,
// each beside its sound twin.
TEST(CcittG4, TestDecoderRefusesBrokenCode) {
    bilevel b = make(203, 40, 0, [](std::int32_t x, std::int32_t y, std::int32_t, std::mt19937 &r) {
        return (x + y) % 17 < 9 || rand_below(r, 100);
    });
    bytes code = encode(b);
    ASSERT_TRUE(g4ref::decode(code.data(), code.size(), b.width, b.height).ok);
    EXPECT_FALSE(g4ref::decode(code.data(), code.size() / 2, b.width, b.height).ok);
    bytes longer = code;
    longer.push_back(0x80);
    EXPECT_FALSE(g4ref::decode(longer.data(), longer.size(), b.width, b.height).ok);
    EXPECT_FALSE(g4ref::decode(code.data(), code.size(), b.width - 3, b.height).ok);
    g4ref::result short_one = g4ref::decode(code.data(), code.size(), b.width, b.height - 1);
    EXPECT_FALSE(short_one.ok && short_one.end_of_block);
}
