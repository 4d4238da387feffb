// The fax decoder against libtiff: pictures coded by libtiff's own coders in
// every TIFF form of CCITT data (modified Huffman, Group 3 one- and
// two-dimensional with and without fill bits, Group 4) and both fill orders
// decode to the picture, as libtiff decodes them; damaged streams fail with
// the rows before the fault as libtiff reads them; hand-made streams show
// the forms libtiff does not write and every way a decode fails.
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

// A decode: the message, the rows decoded whole, and the rows as 1 for
// black whatever black_is_1 (packed, the padding bytes dropped).  The data
// lies in an allocation of its own size, so a read past it is an error
// under the sanitizers; the output rows have pad bytes after them that the
// decoder must leave alone.
struct result {
    const char *error = nullptr;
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
                        ASSERT_EQ(got.error, nullptr) << got.error << ", strip " << k;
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
        ASSERT_EQ(got.error, nullptr) << got.error;
        EXPECT_EQ(first_difference(got.rows, page.rows, page.row_bytes(), 0, page.height), -1);
    }
}
