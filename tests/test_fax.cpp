// The fax decoder (ITU-T T.4 and T.6) against libtiff and the PDF readers:
// pictures coded by libtiff's own coders in every TIFF form of CCITT data
// (modified Huffman, Group 3 one- and two-dimensional with and without fill
// bits, Group 4) and both fill orders decode to the picture, as libtiff
// decodes them; damaged streams fail with the rows before the fault as
// libtiff or the PDF readers read them; hand-made streams show the forms
// libtiff does not write and every way a decode fails; the writer's Group 4
// code decodes back to its rows.
#include "fax_tiff.h"
#include "pdf/ccitt.h"
#include "support.h"
#include "tiff/fax.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace pagino;

using testsupport::bytes;

namespace {

using coding_kind = enum fax_params::coding;

// A bilevel picture, packed rows of (width + 7) / 8 bytes, 1 for black:
// libtiff's samples of a MinIsWhite file.
struct picture {
    std::int32_t width = 0, height = 0;
    bytes rows;
    std::size_t row_bytes() const { return (std::size_t(width) + 7) / 8; }
};

// Whether pixel (x, y) of a picture width wide is black.
using content = std::function<bool(std::int32_t x, std::int32_t y, std::int32_t width, std::mt19937 &rng)>;

picture make(std::int32_t width, std::int32_t height, const content &black, std::uint32_t seed = 1) {
    picture p{width, height, {}};
    p.rows.assign(p.row_bytes() * std::size_t(height), 0);
    std::mt19937 rng(seed);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            if (black(x, y, width, rng))
                p.rows[std::size_t(y) * p.row_bytes() + std::size_t(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    return p;
}

bool one_in(std::mt19937 &rng, std::uint32_t n) { return rng() % n == 0; }

struct content_case {
    const char *name;
    content black;
};
const content_case kContents[] = {
    {"white", [](std::int32_t, std::int32_t, std::int32_t, std::mt19937 &) { return false; }},
    {"black", [](std::int32_t, std::int32_t, std::int32_t, std::mt19937 &) { return true; }},
    // Lines of glyph-like strokes with white between lines and margins.
    {"text", [](std::int32_t x, std::int32_t y, std::int32_t w, std::mt19937 &r) {
         if (y % 24 >= 16 || x < w / 10 || x > w - w / 10) return false;
         return ((x / 3) * 7 + (y / 2) * 5) % 13 < 4 && !one_in(r, 9);
     }},
    {"noise", [](std::int32_t, std::int32_t, std::int32_t, std::mt19937 &r) { return one_in(r, 2); }},
    {"specks", [](std::int32_t, std::int32_t, std::int32_t, std::mt19937 &r) { return one_in(r, 40); }},
    // Edges that move by 0 to 9 columns a row: every vertical offset, and
    // pass and horizontal modes where they move further.
    {"slants", [](std::int32_t x, std::int32_t y, std::int32_t, std::mt19937 &) {
         std::int32_t s = (x + y * (y % 10)) % 97;
         return s < 40 || (s > 60 && s < 70);
     }},
    {"first column", [](std::int32_t x, std::int32_t y, std::int32_t, std::mt19937 &) { return x == 0 && y % 2 == 0; }},
    {"all but first column", [](std::int32_t x, std::int32_t y, std::int32_t, std::mt19937 &) { return x != 0 || y % 3 == 0; }},
    {"last column", [](std::int32_t x, std::int32_t y, std::int32_t w, std::mt19937 &) { return x + 1 == w && y % 2 == 1; }},
    {"all but last column", [](std::int32_t x, std::int32_t y, std::int32_t w, std::mt19937 &) {
         return x + 1 != w || y % 3 == 1;
     }},
    // Runs of thousands of columns of both colours: the extended make-up
    // codes and make-up codes repeated.
    {"long runs", [](std::int32_t x, std::int32_t y, std::int32_t, std::mt19937 &) { return (x + 977 * y) % 6000 < 3100; }},
};

struct shape_case {
    std::int32_t width, height;
    std::uint32_t rows_per_strip;  // 0: one strip
};
const shape_case kShapes[] = {
    {1, 1, 0},     {1, 9, 4},     {7, 5, 0},     {8, 8, 0},    {17, 9, 0},   {64, 4, 0},
    {1727, 12, 0}, {1728, 12, 5}, {2480, 16, 0}, {2560, 3, 0}, {2561, 3, 0}, {5100, 10, 0},
};

// A TIFF form of CCITT data: how libtiff codes it, what the decoder is told.
struct variant {
    const char *name;
    std::uint16_t compression;
    std::uint32_t options;
    coding_kind coding;
    bool two_d, byte_aligned;
};
const variant kVariants[] = {
    {"mh", COMPRESSION_CCITTRLE, 0, fax_params::kModifiedHuffman, false, false},
    {"g3", COMPRESSION_CCITTFAX3, 0, fax_params::kGroup3, false, false},
    {"g3 fill", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, fax_params::kGroup3, false, true},
    {"g3 2d", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, fax_params::kGroup3, true, false},
    {"g3 2d fill", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, fax_params::kGroup3, true, true},
    {"g4", COMPRESSION_CCITTFAX4, 0, fax_params::kGroup4, false, false},
};

faxtiff::coding tiff_coding(const variant &v, bool lsb_first) { return {v.compression, v.options, lsb_first}; }

fax_params params(const variant &v, std::int32_t columns, std::int32_t rows, bool lsb_first, bool black_is_1) {
    fax_params p;
    p.columns = columns;
    p.rows = rows;
    p.coding = v.coding;
    p.two_d = v.two_d;
    p.byte_aligned = v.byte_aligned;
    p.lsb_first = lsb_first;
    p.black_is_1 = black_is_1;
    return p;
}

// A decode: the fault, the rows decoded whole, and the rows as 1 for
// black whatever black_is_1 (packed, the padding bytes dropped).  The data
// lies in an allocation of its own size, so a read past it is an error
// under the sanitizers; the output rows have pad bytes after them that the
// decoder must leave alone.
struct result {
    fax_fault error = kFaxOk;
    std::int32_t rows_done = -1;
    bytes rows;
    bool pads_kept = true;
    bool low_bits_zero = true;
};
constexpr std::uint8_t kPad = 0xA5;

result decode(const bytes &data, const fax_params &p, std::uint64_t pad = 3) {
    result r;
    const std::size_t packed = (std::size_t(p.columns) + 7) / 8, stride = packed + std::size_t(pad);
    bytes exact(data);
    bytes out(stride * std::size_t(p.rows), kPad);
    r.error = fax_decode(exact.data(), exact.size(), p, out.data(), stride, &r.rows_done);
    const auto low = static_cast<std::uint8_t>(p.columns % 8 ? 0xFF >> (p.columns % 8) : 0);
    for (std::int32_t y = 0; y < p.rows; ++y) {
        const std::uint8_t *row = out.data() + stride * std::size_t(y);
        for (std::size_t i = packed; i < stride; ++i) r.pads_kept = r.pads_kept && row[i] == kPad;
        r.low_bits_zero = r.low_bits_zero && (row[packed - 1] & low) == 0;
        for (std::size_t i = 0; i < packed; ++i) {
            auto b = static_cast<std::uint8_t>(p.black_is_1 ? row[i] : ~row[i]);
            if (i + 1 == packed) b &= static_cast<std::uint8_t>(~low);
            r.rows.push_back(b);
        }
    }
    return r;
}

// The first row where two sets of packed rows differ, from row `from` to
// row `to`, or -1.
std::int32_t first_difference(const bytes &a, const bytes &b, std::size_t row_bytes, std::int32_t from, std::int32_t to) {
    for (std::int32_t y = from; y < to; ++y)
        if (a.size() < row_bytes * std::size_t(y + 1) || b.size() < row_bytes * std::size_t(y + 1) ||
            std::memcmp(&a[row_bytes * std::size_t(y)], &b[row_bytes * std::size_t(y)], row_bytes) != 0)
            return y;
    return -1;
}

bool all_white(const bytes &rows, std::size_t row_bytes, std::int32_t from, std::int32_t to) {
    for (std::size_t i = row_bytes * std::size_t(from); i < row_bytes * std::size_t(to); ++i)
        if (rows[i]) return false;
    return true;
}

}  // namespace

// Every content, shape, TIFF form and fill order: the picture comes back
// from each strip, in both colour senses, as libtiff reads it back too.
// The pad bytes after each row are left as they were, the bits after the
// last column are 0.
TEST(FaxDecode, DecodesWhatLibtiffCodes) {
    int index = 0;
    for (const content_case &c : kContents)
        for (const shape_case &s : kShapes) {
            picture pic = make(s.width, s.height, c.black, std::uint32_t(s.width * 31 + s.height));
            for (const variant &v : kVariants)
                for (bool lsb : {false, true}) {
                    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                                 " " + v.name + (lsb ? " lsb" : ""));
                    bytes file = faxtiff::write(pic.rows, s.width, s.height, tiff_coding(v, lsb), s.rows_per_strip);
                    ASSERT_FALSE(file.empty()) << faxtiff::log();
                    std::vector<bytes> strips = faxtiff::raw_strips(file);
                    const std::int32_t per_strip = s.rows_per_strip ? std::int32_t(s.rows_per_strip) : s.height;
                    ASSERT_EQ(strips.size(), std::size_t((s.height + per_strip - 1) / per_strip));
                    for (std::size_t k = 0; k < strips.size(); ++k) {
                        const std::int32_t y0 = std::int32_t(k) * per_strip;
                        const std::int32_t n = std::min(per_strip, s.height - y0);
                        const bytes want(pic.rows.begin() + long(pic.row_bytes()) * y0,
                                         pic.rows.begin() + long(pic.row_bytes()) * (y0 + n));
                        faxtiff::decoded ref = faxtiff::decode_strip(file, tstrile_t(k));
                        // libtiff's decoder complains at a modified Huffman
                        // strip whose last byte holds one 4-bit code (a
                        // white row of 7 after a row of its own), and is no
                        // reference there; elsewhere it reads the picture.
                        if (faxtiff::log().empty()) ASSERT_EQ(ref.rows, want) << "libtiff, strip " << k;
                        else EXPECT_EQ(v.coding, fax_params::kModifiedHuffman) << faxtiff::log();
                        bool black_is_1 = ++index % 2 == 0;
                        result got = decode(strips[k], params(v, s.width, n, lsb, black_is_1));
                        ASSERT_EQ(got.error, kFaxOk) << fax_message(got.error) << ", strip " << k;
                        EXPECT_EQ(got.rows_done, n);
                        EXPECT_TRUE(got.pads_kept);
                        EXPECT_TRUE(got.low_bits_zero);
                        ASSERT_EQ(first_difference(got.rows, want, pic.row_bytes(), 0, n), -1) << "strip " << k;
                    }
                }
        }
}

// A scanned page of A4 at 300 dpi in the forms scanners write.
TEST(FaxDecode, DecodesAnA4PageAt300Dpi) {
    picture page = make(2480, 3508, [](std::int32_t x, std::int32_t y, std::int32_t, std::mt19937 &r) {
        if (one_in(r, 5000)) return true;                     // specks
        if (x < 250 || x > 2230 || y < 300 || y > 3200) return false;
        if (y % 50 >= 34) return false;                        // between lines
        return ((x / 4) * 7 + (y / 3) * 13) % 11 < 3 && !one_in(r, 10);
    });
    for (const variant &v : kVariants) {
        if (v.byte_aligned) continue;
        SCOPED_TRACE(v.name);
        bytes file = faxtiff::write(page.rows, page.width, page.height, tiff_coding(v, false));
        bytes strip = faxtiff::raw_strips(file).at(0);
        result got = decode(strip, params(v, page.width, page.height, false, false), 0);
        ASSERT_EQ(got.error, kFaxOk) << fax_message(got.error);
        EXPECT_EQ(first_difference(got.rows, page.rows, page.row_bytes(), 0, page.height), -1);
    }
}

namespace {

// A stream written out as bits ('0' and '1'; spaces, '|' and anything else
// only for reading), 0 bits to the byte's end; with lsb_first, each byte's
// bits in the other order.
bytes from_bits(const std::string &text, bool lsb_first) {
    bytes out;
    int n = 0;
    for (char c : text) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= static_cast<std::uint8_t>(lsb_first ? 1 << (n % 8) : 0x80 >> (n % 8));
        ++n;
    }
    return out;
}

// A row as runs, "3. 2x 3.": 3 white, 2 black, 3 white; packed, 1 black.
bytes from_runs(const std::string &text, std::int32_t columns) {
    bytes row((std::size_t(columns) + 7) / 8, 0);
    std::int32_t x = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = 0;
        long n = std::stol(text.substr(at), &end);
        at += end;
        bool black = text[at++] == 'x';
        for (long k = 0; k < n; ++k, ++x)
            if (black) row[std::size_t(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        while (at < text.size() && text[at] == ' ') ++at;
    }
    EXPECT_EQ(x, columns) << text;
    return row;
}

// Codes used below: white runs 3 1000, 5 1100, 7 1111, 8 10011, 9 10100,
// 11 01000, 13 000011, 0 00110101, 64 11011 (make-up), 16 101010; black runs
// 1 010, 2 11, 3 10, 8 000101, 0 0000110111; both colours' make-up 1792
// 00000001000 and 2560 000000011111; modes V0 1, VR1 011, VL1 010, VL3
// 0000010, H 001, P 0001; EOL 000000000001.
#define EOL " 000000000001 "
struct stream_case {
    const char *name;
    std::int32_t columns, rows;
    coding_kind coding;
    bool two_d, byte_aligned, lsb_first;
    const char *bits;
    fax_fault error;
    std::int32_t rows_done;
    std::vector<const char *> want;  // the rows decoded whole
    bool libtiff = true;             // a form libtiff reads
};
const stream_case kStreams[] = {
    // Modified Huffman: runs from white, each row from a byte boundary.
    {"mh rows from byte boundaries", 8, 2, fax_params::kModifiedHuffman, false, false, false,
     "1000 11 1000 000000 | 10011 000", kFaxOk, 2, {"3. 2x 3.", "8."}},
    {"mh the bits before a byte boundary are skipped", 8, 2, fax_params::kModifiedHuffman, false, false, false,
     "1000 11 1000 010100 | 10011 000", kFaxOk, 2, {"3. 2x 3.", "8."}},
    {"mh a row after the last byte", 8, 2, fax_params::kModifiedHuffman, false, false, false, "1000 11 1000 10011",
     kFaxShort, 1, {"3. 2x 3."}},
    {"mh the same, each byte from its low bit", 8, 2, fax_params::kModifiedHuffman, false, false, true,
     "1000 11 1000 000000 | 10011 000", kFaxOk, 2, {"3. 2x 3.", "8."}},
    {"mh a white run past the row", 8, 1, fax_params::kModifiedHuffman, false, false, false, "10100",
     kFaxRunPastRow, 0, {}},
    {"mh a row that starts black", 8, 1, fax_params::kModifiedHuffman, false, false, false, "00110101 10 1100",
     kFaxOk, 1, {"3x 5."}},
    {"mh a black run of 0 joins two white runs", 8, 1, fax_params::kModifiedHuffman, false, false, false,
     "1000 0000110111 1100", kFaxOk, 1, {"8."}},
    {"mh make-up codes both colours share", 1800, 2, fax_params::kModifiedHuffman, false, false, false,
     "00000001000 10011 | 00110101 00000001000 000101", kFaxOk, 2, {"1800.", "1800x"}},
    {"mh make-up codes one after another", 5200, 1, fax_params::kModifiedHuffman, false, false, false,
     "000000011111 000000011111 11011 101010", kFaxOk, 1, {"5200."}},
    {"mh the uncompressed mode", 8, 1, fax_params::kModifiedHuffman, false, false, false, "000000001111 0000",
     kFaxUncompressed, 0, {}},
    {"mh a code in no table", 8, 1, fax_params::kModifiedHuffman, false, false, false, "000000001000 0000",
     kFaxBadCode, 0, {}},

    // Group 3: EOL before each row, fill bits of any length before it.
    {"g3 EOLs and the end of page", 8, 2, fax_params::kGroup3, false, false, false,
     EOL "1000 11 1000" EOL "10011" EOL EOL EOL EOL EOL EOL, kFaxOk, 2, {"3. 2x 3.", "8."}},
    {"g3 fill bits", 8, 2, fax_params::kGroup3, false, true, false,
     "0000" EOL "1000 11 1000 0000000000000000000000" EOL "10011", kFaxOk, 2, {"3. 2x 3.", "8."}},
    {"g3 a row without an EOL", 8, 2, fax_params::kGroup3, false, false, false, EOL "1000 11 1000 | 10011",
     kFaxNoEol, 1, {"3. 2x 3."}},
    {"g3 the first row without an EOL", 8, 1, fax_params::kGroup3, false, false, false, "10011", kFaxNoEol, 0,
     {}},
    {"g3 the end of page before the last row", 8, 3, fax_params::kGroup3, false, false, false,
     EOL "10011" EOL EOL EOL EOL EOL EOL, kFaxShort, 1, {"8."}},
    {"g3 fill and nothing more before the last row", 8, 2, fax_params::kGroup3, false, false, false,
     EOL "10011" EOL "0000000000000000", kFaxShort, 1, {"8."}},
    {"g3 an EOL within a row", 8, 1, fax_params::kGroup3, false, false, false, EOL "1000" EOL, kFaxEolInRow, 0,
     {}},
    {"g3 2-d rows chosen by the tag bit", 8, 2, fax_params::kGroup3, true, false, false,
     EOL "1 1000 11 1000" EOL "0 1 1 1", kFaxOk, 2, {"3. 2x 3.", "3. 2x 3."}},
    // libtiff keeps the empty run as two changes at column 3, so that b1
    // lies there; the row has no change there, as T.4 counts changes and
    // the PDF readers read it (see the test after this).
    {"g3 2-d a black run of 0 leaves no change for the row below", 8, 2, fax_params::kGroup3, true, false, false,
     EOL "1 1000 0000110111 1100" EOL "0 1", kFaxOk, 2, {"8.", "8."}, false},
    {"g3 2-d the same, each byte from its low bit", 8, 2, fax_params::kGroup3, true, false, true,
     EOL "1 1000 11 1000" EOL "0 1 1 1", kFaxOk, 2, {"3. 2x 3.", "3. 2x 3."}},

    // Group 4.
    {"g4 pass mode", 8, 2, fax_params::kGroup4, false, false, false, "001 0111 11 1 | 0001 1", kFaxOk, 2,
     {"2. 2x 4.", "8."}},
    {"g4 vertical modes left and right", 8, 2, fax_params::kGroup4, false, false, false, "001 1000 11 1 | 010 011 1",
     kFaxOk, 2, {"3. 2x 3.", "2. 4x 2."}},
    {"g4 a change left of the one before", 20, 2, fax_params::kGroup4, false, false, false,
     "001 000011 11 1 | 001 01000 010 0000010", kFaxChangeBack, 1, {"13. 2x 5."}},
    {"g4 a change at the one before undoes it (twin)", 20, 2, fax_params::kGroup4, false, false, false,
     "001 000011 11 1 | 001 01000 010 010 1 1", kFaxOk, 2, {"13. 2x 5.", "11. 4x 5."}},
    {"g4 a change left of the row's start", 8, 2, fax_params::kGroup4, false, false, false,
     "001 00110101 11 1 | 010", kFaxChangeBack, 1, {"2x 6."}},
    {"g4 a change at the row's start (twin)", 8, 2, fax_params::kGroup4, false, false, false,
     "001 00110101 11 1 | 1 1 1", kFaxOk, 2, {"2x 6.", "2x 6."}},
    {"g4 a vertical code past the row", 8, 1, fax_params::kGroup4, false, false, false, "011", kFaxRunPastRow, 0,
     {}},
    {"g4 a horizontal run past the row", 8, 1, fax_params::kGroup4, false, false, false, "001 10011 010",
     kFaxRunPastRow, 0, {}},
    {"g4 the uncompressed mode", 8, 1, fax_params::kGroup4, false, false, false, "0000001111", kFaxUncompressed,
     0, {}},
    {"g4 another extension", 8, 1, fax_params::kGroup4, false, false, false, "0000001000 000", kFaxBadCode, 0, {}},
    {"g4 the end of block before the last row", 8, 2, fax_params::kGroup4, false, false, false, "1" EOL EOL,
     kFaxShort, 1, {"8."}},
    {"g4 rows from byte boundaries", 8, 2, fax_params::kGroup4, false, true, false,
     "001 0111 11 1 000000 | 0001 1 000", kFaxOk, 2, {"2. 2x 4.", "8."}, false},
    {"g4 the same, rows not aligned (twin)", 8, 2, fax_params::kGroup4, false, false, false,
     "001 0111 11 1 000000 | 0001 1 000", kFaxBadCode, 1, {"2. 2x 4."}},
    {"g4 what follows the last row is not read", 8, 1, fax_params::kGroup4, false, false, false,
     "1 0000000 11111111", kFaxOk, 1, {"8."}},
    {"g4 a code cut by the end of the data", 20, 1, fax_params::kGroup4, false, false, false, "001 0000",
     kFaxShort, 0, {}},
    {"g4 no data", 8, 1, fax_params::kGroup4, false, false, false, "", kFaxShort, 0, {}, false},
};
#undef EOL

}  // namespace

// Streams made by hand, for the forms libtiff does not write and for every
// fault: which it is, the rows decoded whole, and white for the rest; and
// where libtiff reads the form, its rows.
TEST(FaxDecode, HandMadeStreams) {
    for (const stream_case &c : kStreams) {
        SCOPED_TRACE(c.name);
        fax_params p;
        p.columns = c.columns;
        p.rows = c.rows;
        p.coding = c.coding;
        p.two_d = c.two_d;
        p.byte_aligned = c.byte_aligned;
        p.lsb_first = c.lsb_first;
        result got = decode(from_bits(c.bits, c.lsb_first), p);
        EXPECT_EQ(got.error, c.error) << fax_message(got.error);
        EXPECT_EQ(got.rows_done, c.rows_done);
        // A check, which draws no row, meets the same fault at the same row.
        const bytes data = from_bits(c.bits, c.lsb_first);
        std::int32_t checked = -1;
        EXPECT_EQ(fax_decode(data.data(), data.size(), p, nullptr, 0, &checked), c.error);
        EXPECT_EQ(checked, c.rows_done);
        ASSERT_EQ(c.want.size(), std::size_t(c.rows_done));
        const std::size_t row = (std::size_t(c.columns) + 7) / 8;
        for (std::size_t y = 0; y < c.want.size(); ++y)
            EXPECT_EQ(bytes(got.rows.begin() + long(row * y), got.rows.begin() + long(row * (y + 1))),
                      from_runs(c.want[y], c.columns))
                << "row " << y;
        EXPECT_TRUE(all_white(got.rows, row, c.rows_done, c.rows));
        EXPECT_TRUE(got.pads_kept);
        if (!c.libtiff) continue;
        // libtiff reads the same rows before the fault, and all of them
        // without a word where there is none.
        const std::uint16_t compression[] = {COMPRESSION_CCITTRLE, COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4};
        std::uint32_t options = c.coding == fax_params::kGroup3 ? (c.two_d ? GROUP3OPT_2DENCODING : 0) |
                                                                      (c.byte_aligned ? GROUP3OPT_FILLBITS : 0)
                                                                : 0;
        bytes file = faxtiff::write_raw(from_bits(c.bits, c.lsb_first), c.columns, c.rows,
                                        {compression[c.coding], options, c.lsb_first});
        faxtiff::decoded ref = faxtiff::decode_strip(file, 0);
        EXPECT_EQ(first_difference(ref.rows, got.rows, row, 0, c.rows_done), -1);
        if (!c.error) EXPECT_EQ(faxtiff::log(), "");
    }
}

// Sizes and row lengths the decoder cannot take, each beside one it takes.
TEST(FaxDecode, RefusesBadSizes) {
    const bytes v0 = {0x80};  // one all-white Group 4 row
    struct size_case {
        std::int32_t columns, rows;
        std::uint64_t row_bytes;
        fax_fault error;
    } cases[] = {
        {8, 1, 1, kFaxOk},          {0, 1, 1, kFaxParams},  {-8, 1, 1, kFaxParams},
        {9, 1, 2, kFaxOk},          {9, 1, 1, kFaxParams},  {8, -1, 1, kFaxParams},
        {8, 0, 1, kFaxOk},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + " in " + std::to_string(c.row_bytes));
        fax_params p;
        p.columns = c.columns;
        p.rows = c.rows;
        std::uint8_t out[4] = {};
        std::int32_t done = -1;
        EXPECT_EQ(fax_decode(v0.data(), v0.size(), p, out, c.row_bytes, &done), c.error);
        EXPECT_EQ(done, c.error ? 0 : c.rows);
    }
    fax_params p;
    p.columns = 8;
    p.rows = 1;
    std::uint8_t out[1];
    EXPECT_EQ(fax_decode(nullptr, 1, p, out, 1), kFaxParams);
    EXPECT_EQ(fax_decode(v0.data(), 1, p, nullptr, 1), kFaxParams);
    EXPECT_EQ(fax_decode(nullptr, 0, p, out, 1), kFaxShort);
}

namespace {

// A CCITT-coded image for a PDF: the parameters of its /DecodeParms (each
// byte from its high bit: a PDF filter knows no other order) and its data.
struct pdf_image {
    fax_params p;
    bytes data;
    bool end_of_line = false;  // EOLs before the rows (/EndOfLine)
};

// A PDF of one page, 1 point a pixel, that shows the images one above the
// other with a white row between; *tops has each one's first row.
bytes pdf_of_images(const std::vector<pdf_image> &images, std::int32_t *page_width, std::int32_t *page_height,
                    std::vector<std::int32_t> *tops) {
    std::int32_t width = 0, height = 0;
    for (const pdf_image &im : images) {
        width = std::max(width, im.p.columns);
        tops->push_back(height);
        height += im.p.rows + 1;
    }
    std::string content, resources;
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "", ""};
    for (std::size_t i = 0; i < images.size(); ++i) {
        const fax_params &p = images[i].p;
        const bytes &data = images[i].data;
        std::string name = "/Im" + std::to_string(i), w = std::to_string(p.columns), h = std::to_string(p.rows);
        content += "q " + w + " 0 0 " + h + " 0 " + std::to_string(height - (*tops)[i] - p.rows) + " cm " + name +
                   " Do Q\n";
        resources += name + " " + std::to_string(objects.size() + 1) + " 0 R ";
        int k = p.coding == fax_params::kGroup4 ? -1 : p.two_d ? 1 : 0;
        bool aligned = p.coding == fax_params::kModifiedHuffman || (p.coding == fax_params::kGroup4 && p.byte_aligned);
        objects.push_back("<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                          " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K " +
                          std::to_string(k) + " /Columns " + w + " /Rows " + h +
                          (images[i].end_of_line ? " /EndOfLine true" : "") +
                          (aligned ? " /EncodedByteAlign true" : "") + " >> /Length " + std::to_string(data.size()) +
                          " >>\nstream\n" + std::string(data.begin(), data.end()) + "\nendstream");
    }
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
                 std::to_string(height) + "] /Resources << /XObject << " + resources + ">> >> /Contents 4 0 R >>";
    objects[3] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream";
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
    *page_width = width;
    *page_height = height;
    return bytes(pdf.begin(), pdf.end());
}

using renderer = testsupport::image (*)(const std::string &, int, double);
struct named_renderer {
    const char *name;
    renderer render;
};
const named_renderer kReaders[] = {{"mupdf", testsupport::mutool_render},
                                   {"poppler", testsupport::poppler_render},
                                   {"ghostscript", testsupport::ghostscript_render}};

// Each image as a reader shows it: packed rows, 1 black, read at the middle
// of the four device pixels of each pixel.  Empty if the page did not render.
std::vector<bytes> read_in(const named_renderer &reader, const std::vector<pdf_image> &images) {
    std::int32_t width = 0, height = 0;
    std::vector<std::int32_t> tops;
    testsupport::temp_dir tmp;
    const std::string path = tmp.file("fax.pdf");
    testsupport::write_file(path, pdf_of_images(images, &width, &height, &tops));
    testsupport::image page = reader.render(path, 1, 4 * 72);
    if (page.width != 4 * width || page.height != 4 * height) return {};
    std::vector<bytes> out;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const fax_params &p = images[i].p;
        const std::size_t row = (std::size_t(p.columns) + 7) / 8;
        bytes rows(row * std::size_t(p.rows), 0);
        for (std::int32_t y = 0; y < p.rows; ++y)
            for (std::int32_t x = 0; x < p.columns; ++x)
                if (page.at(4 * x + 2, 4 * (tops[i] + y) + 2, 0) < 128)
                    rows[row * std::size_t(y) + std::size_t(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        out.push_back(rows);
    }
    return out;
}

}  // namespace

// The PDF readers' fax decoders read the hand-made streams that decode, in
// the forms a PDF can state (each byte from its high bit), as the decoder
// does.
TEST(FaxDecode, HandMadeStreamsReadAsPdfReadersReadThem) {
    std::vector<pdf_image> images;
    std::vector<const stream_case *> cases;
    for (const stream_case &c : kStreams) {
        if (c.error || c.lsb_first) continue;
        pdf_image im;
        im.p.columns = c.columns;
        im.p.rows = c.rows;
        im.p.coding = c.coding;
        im.p.two_d = c.two_d;
        im.p.byte_aligned = c.byte_aligned;
        im.data = from_bits(c.bits, false);
        im.end_of_line = std::strstr(c.bits, "000000000001") != nullptr;
        images.push_back(im);
        cases.push_back(&c);
    }
    for (const named_renderer &reader : kReaders) {
        SCOPED_TRACE(reader.name);
        std::vector<bytes> shown = read_in(reader, images);
        ASSERT_EQ(shown.size(), images.size());
        for (std::size_t i = 0; i < images.size(); ++i) {
            SCOPED_TRACE(cases[i]->name);
            result got = decode(images[i].data, images[i].p);
            ASSERT_EQ(got.error, kFaxOk);
            EXPECT_EQ(first_difference(got.rows, shown[i], (std::size_t(images[i].p.columns) + 7) / 8, 0,
                                       images[i].p.rows),
                      -1);
        }
    }
}

// The policy for damaged data: no guess.  A stream cut anywhere, or with
// any one bit flipped, decodes to a fault or to rows; the rows decoded
// whole are those the data codes, every row after them is white, and a
// longer cut keeps at least as many rows.  The rows decoded whole are
// checked against libtiff's decode of the same data where the rows are
// one-dimensional or the data is cut (and, cut, against the picture); a
// flipped bit in two-dimensional data may make a run of length 0, which
// libtiff keeps as two changes of the row above while the row has none
// there, so those rows are checked against the PDF readers' decoders.
TEST(FaxDecode, DamagedStreamsKeepTheRowsBeforeTheFault) {
    const picture pictures[] = {
        make(300, 40, kContents[2].black, 7),  // text
        make(61, 30, kContents[3].black, 8),   // noise
    };
    std::mt19937 rng(2024);
    std::vector<pdf_image> flipped_2d;
    std::vector<result> flipped_2d_got;
    for (const picture &pic : pictures)
        for (const variant &v : kVariants)
            for (bool lsb : {false, true}) {
                SCOPED_TRACE(std::to_string(pic.width) + " " + v.name + (lsb ? " lsb" : ""));
                const faxtiff::coding tc = tiff_coding(v, lsb);
                const bytes raw = faxtiff::raw_strips(faxtiff::write(pic.rows, pic.width, pic.height, tc)).at(0);
                const fax_params p = params(v, pic.width, pic.height, lsb, false);
                const std::size_t row = pic.row_bytes();
                const bool one_d = v.coding != fax_params::kGroup4 && !v.two_d;
                auto check = [&](const bytes &data, bool with_libtiff) {
                    result got = decode(data, p);
                    EXPECT_EQ(got.error == kFaxOk, got.rows_done == pic.height) << fax_message(got.error);
                    EXPECT_TRUE(all_white(got.rows, row, got.rows_done, pic.height));
                    if (with_libtiff && !data.empty()) {
                        faxtiff::decoded ref = faxtiff::decode_strip(faxtiff::write_raw(data, pic.width, pic.height, tc), 0);
                        EXPECT_EQ(first_difference(got.rows, ref.rows, row, 0, got.rows_done), -1);
                    }
                    return got;
                };
                std::int32_t kept = 0;
                for (std::size_t cut = 0; cut <= raw.size(); cut += 1 + raw.size() / 60) {
                    SCOPED_TRACE("cut at " + std::to_string(cut));
                    result got = check(bytes(raw.begin(), raw.begin() + long(cut)), true);
                    EXPECT_GE(got.rows_done, kept);
                    kept = got.rows_done;
                    EXPECT_EQ(first_difference(got.rows, pic.rows, row, 0, got.rows_done), -1);
                }
                EXPECT_EQ(check(raw, true).error, kFaxOk);
                for (int k = 0; k < 40; ++k) {
                    bytes flipped = raw;
                    std::size_t bit = rng() % (raw.size() * 8);
                    flipped[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
                    SCOPED_TRACE("bit " + std::to_string(bit) + " flipped");
                    result got = check(flipped, one_d);
                    if (one_d || lsb) continue;
                    flipped_2d.push_back({p, flipped, v.coding == fax_params::kGroup3});
                    flipped_2d_got.push_back(got);
                }
            }
    for (const named_renderer &reader : kReaders) {
        SCOPED_TRACE(reader.name);
        std::vector<bytes> shown = read_in(reader, flipped_2d);
        ASSERT_EQ(shown.size(), flipped_2d.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const fax_params &p = flipped_2d[i].p;
            EXPECT_EQ(first_difference(flipped_2d_got[i].rows, shown[i], (std::size_t(p.columns) + 7) / 8, 0,
                                       flipped_2d_got[i].rows_done),
                      -1)
                << "image " << i;
        }
    }
}

namespace {

std::string to_bits(const bytes &data) {
    std::string s;
    for (std::uint8_t b : data)
        for (int k = 7; k >= 0; --k) s += char('0' + (b >> k & 1));
    return s;
}

// The writer's Group 4 code of the picture (it takes 0 for black).
bytes writer_g4(const picture &pic, std::int32_t rows) {
    bytes white_is_1(pic.rows.begin(), pic.rows.begin() + long(pic.row_bytes()) * rows);
    for (auto &b : white_is_1) b = static_cast<std::uint8_t>(~b);
    pdf_blob out;
    EXPECT_TRUE(ccitt_g4_encode(white_is_1.data(), pic.width, rows, pic.row_bytes(), &out));
    return bytes(out.data, out.data + out.size);
}

// The same code with each row from a byte boundary.  The code of the first
// k rows is that of the whole picture up to where row k starts, then the
// end of block (two EOLs, the last bit 1) and 0 bits to the byte's end:
// so the rows' bounds come from the codes of the picture's first rows.
bytes writer_g4_aligned(const picture &pic) {
    std::string all = to_bits(writer_g4(pic, pic.height)), aligned;
    std::size_t start = 0;
    for (std::int32_t k = 1; k <= pic.height; ++k) {
        std::string first = to_bits(writer_g4(pic, k));
        std::size_t end = first.find_last_of('1') + 1 - 24;
        std::string row = all.substr(start, end - start);
        row.resize((row.size() + 7) / 8 * 8, '0');
        aligned += row;
        start = end;
    }
    return from_bits(aligned, false);
}

}  // namespace

// The writer's Group 4 coder and this decoder agree, and rows that start on
// byte boundaries (the form PDF's /EncodedByteAlign names) decode alike, as
// the PDF readers read them.
TEST(FaxDecode, ReadsTheWritersGroup4Code) {
    const picture pictures[] = {
        make(300, 40, kContents[2].black, 3),  make(61, 30, kContents[3].black, 4),
        make(1728, 20, kContents[5].black, 5), make(5100, 6, kContents[10].black, 6),
        make(9, 17, kContents[9].black, 7),
    };
    const variant &g4 = kVariants[5];
    std::vector<pdf_image> aligned_images;
    for (const picture &pic : pictures) {
        SCOPED_TRACE(std::to_string(pic.width) + "x" + std::to_string(pic.height));
        result plain = decode(writer_g4(pic, pic.height), params(g4, pic.width, pic.height, false, true));
        ASSERT_EQ(plain.error, kFaxOk) << fax_message(plain.error);
        EXPECT_EQ(first_difference(plain.rows, pic.rows, pic.row_bytes(), 0, pic.height), -1);
        fax_params p = params(g4, pic.width, pic.height, false, true);
        p.byte_aligned = true;
        bytes code = writer_g4_aligned(pic);
        result aligned = decode(code, p);
        ASSERT_EQ(aligned.error, kFaxOk) << fax_message(aligned.error);
        EXPECT_EQ(first_difference(aligned.rows, pic.rows, pic.row_bytes(), 0, pic.height), -1);
        aligned_images.push_back({p, code});
    }
    // The PDF readers read the aligned rows as the picture too.
    for (const named_renderer &reader : kReaders) {
        SCOPED_TRACE(reader.name);
        std::vector<bytes> shown = read_in(reader, aligned_images);
        ASSERT_EQ(shown.size(), std::size(pictures));
        for (std::size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(first_difference(shown[i], pictures[i].rows, pictures[i].row_bytes(), 0, pictures[i].height), -1)
                << "picture " << i;
    }
}
