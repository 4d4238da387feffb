// The EXIF block reader on hand-built TIFF structures in both byte orders
// (every orientation value, resolutions and units, each kind of damage and
// every truncation), and the orientation placement matrix: pixel by pixel
// against the EXIF meaning of each value, and through MuPDF's rendering.
#include "exif/exif.h"
#include "pdf/layout.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

// ---- A small TIFF builder ---------------------------------------------------

constexpr std::uint16_t kShort = 3, kLong = 4, kRational = 5, kAscii = 2;

struct entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::uint32_t value;    // a SHORT's value, or an offset as given
    bool rational = false;  // value becomes the offset of {num, den}, placed after the IFD
    std::uint32_t num = 0, den = 0;
};

entry short_entry(std::uint16_t tag, std::uint32_t v) { return {tag, kShort, 1, v}; }
entry rational_entry(std::uint16_t tag, std::uint32_t num, std::uint32_t den) {
    return {tag, kRational, 1, 0, true, num, den};
}

void put16(bytes &b, std::size_t at, std::uint32_t v, bool big) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at + (big ? 0 : 1)] = std::uint8_t(v >> 8);
    b[at + (big ? 1 : 0)] = std::uint8_t(v);
}
void put32(bytes &b, std::size_t at, std::uint32_t v, bool big) {
    put16(b, at + (big ? 0 : 2), v >> 16, big);
    put16(b, at + (big ? 2 : 0), v & 0xFFFF, big);
}

// Header, IFD0 at ifd0 (zero-filled gap before it), its entries, a zero
// next-IFD offset, then the rationals.
bytes build(bool big, const std::vector<entry> &entries, std::uint32_t ifd0 = 8) {
    bytes b(ifd0, 0);
    b[0] = b[1] = big ? 'M' : 'I';
    put16(b, 2, 42, big);
    put32(b, 4, ifd0, big);
    put16(b, ifd0, std::uint32_t(entries.size()), big);
    std::size_t data = ifd0 + 2 + 12 * entries.size() + 4;
    b.resize(data, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const entry &e = entries[i];
        std::size_t at = ifd0 + 2 + 12 * i;
        put16(b, at, e.tag, big);
        put16(b, at + 2, e.type, big);
        put32(b, at + 4, e.count, big);
        if (e.rational) {
            std::size_t off = b.size();
            put32(b, off, e.num, big);
            put32(b, off + 4, e.den, big);
            put32(b, at + 8, std::uint32_t(off), big);
        } else if (e.type == kShort && e.count == 1) {
            put16(b, at + 8, e.value, big);  // first half of the value field
        } else {
            put32(b, at + 8, e.value, big);
        }
    }
    return b;
}

// Parses a copy of exactly n bytes in its own allocation, so that a read past
// the end reaches the sanitizer's red zone.
bool parse_exact(const bytes &b, std::size_t n, exif_info *out) {
    auto *copy = static_cast<std::uint8_t *>(std::malloc(n ? n : 1));
    if (n) std::memcpy(copy, b.data(), n);
    bool ok = exif_parse(copy, n, out);
    std::free(copy);
    return ok;
}

constexpr std::uint16_t kOrientation = 0x0112, kXRes = 0x011A, kYRes = 0x011B, kUnit = 0x0128;

std::vector<entry> full_entries() {
    return {short_entry(0x0100, 640), short_entry(kOrientation, 6),
            rational_entry(kXRes, 300, 1), rational_entry(kYRes, 600, 2),
            short_entry(kUnit, 2), entry{0x0132, kAscii, 20, 0}};
}

// ---- Tables of blocks ---------------------------------------------------------

struct parse_case {
    const char *name;
    bytes block;
    bool ok;
    exif_info want;
};

// Offsets of the first entry's value field and of the data after the IFD
// for an IFD0 at 8 with k entries.
std::size_t value_field(std::size_t i) { return 8 + 2 + 12 * i + 8; }
std::size_t after_ifd(std::size_t k) { return 8 + 2 + 12 * k + 4; }

std::vector<parse_case> cases(bool big) {
    std::vector<parse_case> t;
    for (std::uint32_t o = 0; o <= 9; ++o)
        t.push_back({"orientation", build(big, {short_entry(kOrientation, o)}), true,
                     {o >= 1 && o <= 8 ? int(o) : 0, 0, 0, 0}});
    t.push_back({"orientation 65535", build(big, {short_entry(kOrientation, 65535)}), true, {}});
    t.push_back({"orientation 0x0106 (only the low half looked at would give 6)",
                 build(big, {short_entry(kOrientation, 0x0106)}), true, {}});
    t.push_back({"orientation as LONG", build(big, {entry{kOrientation, kLong, 1, 6}}), true, {}});
    t.push_back({"orientation count 2", build(big, {entry{kOrientation, kShort, 2, 6}}), true, {}});
    t.push_back({"orientation count 0", build(big, {entry{kOrientation, kShort, 0, 6}}), true, {}});
    t.push_back({"first orientation counts",
                 build(big, {short_entry(kOrientation, 3), short_entry(kOrientation, 8)}), true,
                 {3, 0, 0, 0}});
    t.push_back({"bad first orientation is not replaced",
                 build(big, {short_entry(kOrientation, 12), short_entry(kOrientation, 8)}), true,
                 {}});

    t.push_back({"300 dpi",
                 build(big, {rational_entry(kXRes, 300, 1), rational_entry(kYRes, 300, 1),
                             short_entry(kUnit, 2)}),
                 true, {0, 300, 300, 2}});
    t.push_back({"72 dpcm as 7200/100, x and y differ",
                 build(big, {rational_entry(kXRes, 7200, 100), rational_entry(kYRes, 3600, 100),
                             short_entry(kUnit, 3)}),
                 true, {0, 72, 36, 3}});
    t.push_back({"large rational", build(big, {rational_entry(kXRes, 0xFFFFFFFF, 0xFFFFFFFF)}),
                 true, {0, 1, 0, 0}});
    t.push_back({"unit 1 (none)", build(big, {short_entry(kUnit, 1)}), true, {}});
    t.push_back({"unit 4", build(big, {short_entry(kUnit, 4)}), true, {}});
    t.push_back({"unit as LONG", build(big, {entry{kUnit, kLong, 1, 2}}), true, {}});
    t.push_back({"denominator 0",
                 build(big, {rational_entry(kXRes, 300, 0), rational_entry(kYRes, 300, 1)}), true,
                 {0, 0, 300, 0}});
    t.push_back({"numerator 0", build(big, {rational_entry(kXRes, 0, 1)}), true, {}});
    t.push_back({"resolution as SHORT", build(big, {short_entry(kXRes, 300)}), true, {}});
    t.push_back({"resolution count 2", build(big, {entry{kXRes, kRational, 2, 0, true, 300, 1}}),
                 true, {}});

    {  // Rational offsets: past the end, half past it, at the top of the range, in the header.
        auto with_offset = [&](std::uint32_t off) {
            bytes b = build(big, {rational_entry(kXRes, 300, 1), short_entry(kOrientation, 5)});
            put32(b, value_field(0), off, big);
            return b;
        };
        std::uint32_t n = std::uint32_t(after_ifd(2) + 8);
        t.push_back({"rational at n - 8 (valid)", with_offset(n - 8), true, {5, 300, 0, 0}});
        t.push_back({"rational at n - 4", with_offset(n - 4), true, {5, 0, 0, 0}});
        t.push_back({"rational at n - 7", with_offset(n - 7), true, {5, 0, 0, 0}});
        t.push_back({"rational at n", with_offset(n), true, {5, 0, 0, 0}});
        t.push_back({"rational at 0xFFFFFFFC", with_offset(0xFFFFFFFC), true, {5, 0, 0, 0}});
        t.push_back({"rational at 0xFFFFFFFF", with_offset(0xFFFFFFFF), true, {5, 0, 0, 0}});
        t.push_back({"rational in the header", with_offset(0), true, {5, 0, 0, 0}});
    }

    t.push_back({"no entries", build(big, {}), true, {}});
    t.push_back({"other tags only",
                 build(big, {short_entry(0x0100, 6), entry{0x010F, kAscii, 6, 100}}), true, {}});
    {
        // IFD0 further in, after its own data.
        bytes b = build(big, {rational_entry(kXRes, 96, 1), short_entry(kOrientation, 2)}, 200);
        t.push_back({"IFD0 at 200", b, true, {2, 96, 0, 0}});
    }

    // Damage to the header and to IFD0 itself: nothing is given.
    const std::vector<entry> one = {short_entry(kOrientation, 6)};
    {
        bytes b = build(big, one);
        b[1] = big ? 'I' : 'M';
        t.push_back({"mixed byte-order mark", b, false, {}});
    }
    {
        bytes b = build(big, one);
        put16(b, 2, 43, big);
        t.push_back({"not 42", b, false, {}});
    }
    {
        bytes b = build(big, one);
        b[0] = b[1] = big ? 'I' : 'M';  // the other order reads 42 as 0x2A00
        t.push_back({"other byte order's mark", b, false, {}});
    }
    for (std::uint32_t off : {0u, 4u, 7u}) {
        bytes b = build(big, one);
        put32(b, 4, off, big);
        t.push_back({"IFD0 in the header", b, false, {}});
    }
    for (std::uint32_t off : {std::uint32_t(after_ifd(1)), std::uint32_t(after_ifd(1) - 1),
                              0x7FFFFFFFu, 0xFFFFFFFFu}) {
        bytes b = build(big, one);
        put32(b, 4, off, big);
        t.push_back({"IFD0 past the end", b, false, {}});
    }
    for (std::uint32_t count : {2u, 0xFFFFu}) {
        bytes b = build(big, one);
        put16(b, 8, count, big);
        t.push_back({"entry count past the end", b, false, {}});
    }
    {
        bytes b = build(big, one);
        b.resize(after_ifd(1) - 5);  // the one entry lacks its last byte
        t.push_back({"entry cut short", b, false, {}});
    }
    {
        bytes b = build(big, one);
        b.resize(8);
        t.push_back({"header only", b, false, {}});
    }
    return t;
}

void expect_info(const exif_info &got, const exif_info &want, const std::string &what) {
    EXPECT_EQ(got.orientation, want.orientation) << what;
    EXPECT_EQ(got.x_res, want.x_res) << what;
    EXPECT_EQ(got.y_res, want.y_res) << what;
    EXPECT_EQ(got.res_unit, want.res_unit) << what;
}

TEST(ExifParse, TableInBothByteOrders) {
    for (bool big : {false, true}) {
        for (const parse_case &c : cases(big)) {
            std::string what = std::string(big ? "MM " : "II ") + c.name;
            exif_info got{-1, -1, -1, -1};
            EXPECT_EQ(parse_exact(c.block, c.block.size(), &got), c.ok) << what;
            expect_info(got, c.want, what);
        }
    }
}

TEST(ExifParse, ByteOrdersReadTheSameValuesFromDifferentBytes) {
    bytes ii = build(false, full_entries()), mm = build(true, full_entries());
    ASSERT_EQ(ii.size(), mm.size());
    EXPECT_NE(ii, mm);
    EXPECT_EQ(std::string(ii.begin(), ii.begin() + 4), std::string("II*\0", 4));
    EXPECT_EQ(std::string(mm.begin(), mm.begin() + 4), std::string("MM\0*", 4));
    for (const bytes *b : {&ii, &mm}) {
        exif_info got;
        ASSERT_TRUE(parse_exact(*b, b->size(), &got));
        expect_info(got, {6, 300, 300, 2}, "full block");
    }
}

// Every prefix of a sound block: each field is either unset or right.
TEST(ExifParse, EveryTruncation) {
    for (bool big : {false, true}) {
        bytes b = build(big, full_entries());
        const exif_info full{6, 300, 300, 2};
        for (std::size_t n = 0; n <= b.size(); ++n) {
            exif_info got{-1, -1, -1, -1};
            bool ok = parse_exact(b, n, &got);
            std::string what = (big ? "MM cut at " : "II cut at ") + std::to_string(n);
            EXPECT_TRUE(got.orientation == 0 || got.orientation == full.orientation) << what;
            EXPECT_TRUE(got.x_res == 0 || got.x_res == full.x_res) << what;
            EXPECT_TRUE(got.y_res == 0 || got.y_res == full.y_res) << what;
            EXPECT_TRUE(got.res_unit == 0 || got.res_unit == full.res_unit) << what;
            // The entry table ends at after_ifd(6) - 4; before that the IFD is damaged.
            EXPECT_EQ(ok, n >= after_ifd(6) - 4) << what;
            if (!ok) expect_info(got, {}, what);
            if (n == b.size()) expect_info(got, full, what);
        }
    }
}

// Bytes after n that would complete a value are never looked at.
TEST(ExifParse, ValuesJustPastTheBlockAreNotRead) {
    for (bool big : {false, true}) {
        bytes b = build(big, {short_entry(kOrientation, 3), rational_entry(kXRes, 300, 1)});
        std::size_t n = b.size() - 1;  // the rational's last byte lies just outside
        exif_info got;
        EXPECT_TRUE(exif_parse(b.data(), n, &got));
        expect_info(got, {3, 0, 0, 0}, big ? "MM" : "II");
    }
}

TEST(ExifParse, NullOrEmpty) {
    exif_info got{-1, -1, -1, -1};
    EXPECT_FALSE(exif_parse(nullptr, 100, &got));
    expect_info(got, {}, "null");
    got = {-1, -1, -1, -1};
    std::uint8_t one = 'I';
    EXPECT_FALSE(exif_parse(&one, 0, &got));
    expect_info(got, {}, "empty");
}

TEST(ExifApp1, PrefixChecked) {
    bytes tiff = build(true, full_entries());
    struct app1_case {
        std::string prefix;
        bool ok;
    } table[] = {
        {std::string("Exif\0\0", 6), true},
        {std::string("Exif\0\xff", 6), false},
        {std::string("exif\0\0", 6), false},
        {std::string("Exif", 4), false},
        {std::string("XMP\0\0\0", 6), false},
    };
    for (const app1_case &c : table) {
        bytes payload(c.prefix.begin(), c.prefix.end());
        payload.insert(payload.end(), tiff.begin(), tiff.end());
        exif_info got{-1, -1, -1, -1};
        EXPECT_EQ(exif_from_jpeg_app1(payload.data(), payload.size(), &got), c.ok)
            << c.prefix.size();
        expect_info(got, c.ok ? exif_info{6, 300, 300, 2} : exif_info{}, "app1");
    }
    for (std::size_t n = 0; n <= 6; ++n) {
        auto *payload = static_cast<std::uint8_t *>(std::malloc(n ? n : 1));
        std::memcpy(payload, "Exif\0\0", n);
        exif_info got{-1, -1, -1, -1};
        EXPECT_FALSE(exif_from_jpeg_app1(payload, n, &got)) << n;
        std::free(payload);
        expect_info(got, {}, "short payload");
    }
}

// ---- The orientation matrix ---------------------------------------------------

// Where an orientation puts stored row 0 and stored column 0 on the
// displayed picture, as the EXIF tag defines each value.
enum side { top, bottom, left, right };
struct exif_meaning {
    side row0, col0;
};
constexpr exif_meaning kMeaning[9] = {
    {top, left},                                        // (unused)
    {top, left},     {top, right},    {bottom, right},  {bottom, left},
    {left, top},     {right, top},    {right, bottom},  {left, bottom},
};

// Displayed (row, column) of stored pixel (r, c) of a pw x ph image, from
// the meaning above alone.
void displayed_pixel(int o, int pw, int ph, int r, int c, int *dr, int *dc) {
    exif_meaning m = kMeaning[o];
    if (m.row0 == top || m.row0 == bottom) {
        *dr = m.row0 == top ? r : ph - 1 - r;
        *dc = m.col0 == left ? c : pw - 1 - c;
    } else {
        *dc = m.row0 == left ? r : ph - 1 - r;
        *dr = m.col0 == top ? c : pw - 1 - c;
    }
}

// The page point the matrix sends a point of the unit square to.
void apply(const double m[6], double x, double y, double *px, double *py) {
    *px = m[0] * x + m[2] * y + m[4];
    *py = m[1] * x + m[3] * y + m[5];
}

// Where the four stored corners are shown, written out for each value.
enum corner { TL, TR, BL, BR };
struct corner_case {
    int orientation;
    corner tl, tr, bl, br;  // displayed corner of the stored top-left, top-right, ...
};
constexpr corner_case kCorners[] = {
    {1, TL, TR, BL, BR},  // as stored
    {2, TR, TL, BR, BL},  // mirrored left-right
    {3, BR, BL, TR, TL},  // turned 180
    {4, BL, BR, TL, TR},  // mirrored top-bottom
    {5, TL, BL, TR, BR},  // transposed about the top-left to bottom-right diagonal
    {6, TR, BR, TL, BL},  // turned 90 clockwise: the top edge becomes the right edge
    {7, BR, TR, BL, TL},  // transverse: about the top-right to bottom-left diagonal
    {8, BL, TL, BR, TR},  // turned 90 counter-clockwise: the top edge becomes the left edge
};

TEST(OrientationMatrix, StoredCornersLandWhereTheTagSays) {
    const double w = 40, h = 30;  // stored size in points
    for (const corner_case &c : kCorners) {
        double m[6];
        orientation_matrix(c.orientation, w, h, m);
        bool swap = c.orientation >= 5;
        EXPECT_EQ(orientation_swaps_axes(c.orientation), swap);
        double W = swap ? h : w, H = swap ? w : h;
        // Page positions of the displayed box's corners (PDF's y runs up).
        auto page_of = [&](corner k, double *x, double *y) {
            *x = (k == TR || k == BR) ? W : 0;
            *y = (k == TL || k == TR) ? H : 0;
        };
        // Stored corners in the unit square: row 0 is at y = 1.
        struct {
            double x, y;
            corner want;
        } stored[] = {{0, 1, c.tl}, {1, 1, c.tr}, {0, 0, c.bl}, {1, 0, c.br}};
        for (const auto &s : stored) {
            double px, py, wx, wy;
            apply(m, s.x, s.y, &px, &py);
            page_of(s.want, &wx, &wy);
            EXPECT_EQ(px, wx) << "orientation " << c.orientation << " corner " << s.x << "," << s.y;
            EXPECT_EQ(py, wy) << "orientation " << c.orientation << " corner " << s.x << "," << s.y;
        }
        // Mirror images reverse the handedness; turns keep it.
        double det = m[0] * m[3] - m[1] * m[2];
        bool mirrored = c.orientation == 2 || c.orientation == 4 || c.orientation == 5 ||
                        c.orientation == 7;
        EXPECT_EQ(det < 0, mirrored) << c.orientation;
        EXPECT_EQ(std::abs(det), w * h) << c.orientation;
    }
}

// Every pixel centre of a small non-square image against the EXIF meaning.
TEST(OrientationMatrix, EveryPixelMatchesTheTagsMeaning) {
    const int pw = 5, ph = 3;
    const double scale = 2;  // points per pixel
    for (int o = 1; o <= 8; ++o) {
        double m[6];
        orientation_matrix(o, pw * scale, ph * scale, m);
        int dw = o >= 5 ? ph : pw, dh = o >= 5 ? pw : ph;  // displayed size in pixels
        double H = dh * scale;
        for (int r = 0; r < ph; ++r)
            for (int c = 0; c < pw; ++c) {
                double px, py;
                apply(m, (c + 0.5) / pw, 1 - (r + 0.5) / ph, &px, &py);
                int got_c = int(px / scale), got_r = int((H - py) / scale);
                int want_r, want_c;
                displayed_pixel(o, pw, ph, r, c, &want_r, &want_c);
                ASSERT_TRUE(got_c >= 0 && got_c < dw && got_r >= 0 && got_r < dh);
                EXPECT_EQ(got_r, want_r) << "orientation " << o << " pixel " << r << "," << c;
                EXPECT_EQ(got_c, want_c) << "orientation " << o << " pixel " << r << "," << c;
            }
    }
}

TEST(OrientationMatrix, OtherValuesAreDrawnAsStored) {
    for (int o : {0, 9, -1, 1000}) {
        double m[6];
        orientation_matrix(o, 7, 3, m);
        EXPECT_FALSE(orientation_swaps_axes(o));
        const double want[6] = {7, 0, 0, 3, 0, 0};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(m[i], want[i]) << o << " entry " << i;
    }
}

// A one-page PDF showing a stored pw x ph RGB image (1 point per pixel)
// through the orientation matrix, on a page the size of the displayed box.
bytes oriented_pdf(int o, int pw, int ph, const bytes &rgb) {
    double m[6];
    orientation_matrix(o, pw, ph, m);
    int W = orientation_swaps_axes(o) ? ph : pw, H = orientation_swaps_axes(o) ? pw : ph;
    char content[128];
    std::snprintf(content, sizeof content, "q %g %g %g %g %g %g cm /Im0 Do Q\n", m[0], m[1], m[2],
                  m[3], m[4], m[5]);
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    auto obj = [&](const std::string &body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(W) + " " +
        std::to_string(H) + "] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
    obj("<< /Length " + std::to_string(std::strlen(content)) + " >>\nstream\n" + content +
        "endstream");
    obj("<< /Type /XObject /Subtype /Image /Width " + std::to_string(pw) + " /Height " +
        std::to_string(ph) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
        std::to_string(rgb.size()) + " >>\nstream\n" + std::string(rgb.begin(), rgb.end()) +
        "\nendstream");
    std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return bytes(pdf.begin(), pdf.end());
}

// MuPDF draws each page; every displayed pixel has the colour of the stored
// pixel the EXIF meaning puts there.
TEST(OrientationMatrix, MuPdfShowsWhatTheTagMeans) {
    const int pw = 4, ph = 3;
    bytes rgb;
    for (int r = 0; r < ph; ++r)
        for (int c = 0; c < pw; ++c) {  // a distinct colour per pixel
            rgb.push_back(std::uint8_t(40 + 60 * c));
            rgb.push_back(std::uint8_t(30 + 90 * r));
            rgb.push_back(std::uint8_t((r * pw + c) * 20));
        }
    temp_dir tmp;
    const double dpi = 720;  // ten device pixels per image pixel
    for (int o = 1; o <= 8; ++o) {
        std::string path = tmp.file("o" + std::to_string(o) + ".pdf");
        bytes pdf = oriented_pdf(o, pw, ph, rgb);
        ASSERT_EQ(pdf_structure_problem(pdf), "");
        write_file(path, pdf);
        ASSERT_TRUE(qpdf_check(path)) << o;
        image page = mutool_render(path, 1, dpi);
        int dw = orientation_swaps_axes(o) ? ph : pw, dh = orientation_swaps_axes(o) ? pw : ph;
        ASSERT_EQ(page.width, dw * 10) << o;
        ASSERT_EQ(page.height, dh * 10) << o;
        for (int r = 0; r < ph; ++r)
            for (int c = 0; c < pw; ++c) {
                int dr, dc;
                displayed_pixel(o, pw, ph, r, c, &dr, &dc);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(page.at(dc * 10 + 5, dr * 10 + 5, k), rgb[(r * pw + c) * 3 + k], 2)
                        << "orientation " << o << " stored " << r << "," << c << " channel " << k;
            }
    }
}

}  // namespace
