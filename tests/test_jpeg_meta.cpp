// The JPEG header metadata reader: orientation, resolution and ICC profile
// from segments spliced into a libjpeg-turbo encoded file, held against
// libjpeg-turbo's own reading of the JFIF density and the ICC profile, and
// the same answer on every prefix jpeg_headers_complete accepts.
#include "jpeg/jpeg.h"
#include "jpeg_builder.h"
#include "support.h"

#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

// ---- Fixtures --------------------------------------------------------------

// A small real JPEG (libjpeg-turbo's, with its JFIF segment taken out) with
// the given segments right after its start-of-image marker.
bytes with_segments(const bytes &segments) {
    // The encoder runs once, on the first call, and later calls share its result. The image is
    // 16x8 RGB, 384 samples, filled with i * 7, which wraps past 255 in the cast to a byte.
    static const bytes encoded = [] {
        image img;
        img.width = 16;
        img.height = 8;
        img.channels = 3;
        for (int i = 0; i < img.width * img.height * 3; ++i) img.pixels.push_back(static_cast<std::uint8_t>(i * 7));
        return ref_jpeg_encode(img, 90);
    }();
    // Offset 2 is just behind the start-of-image marker. If an APP0 marker follows, its length
    // sits at offsets 4 and 5 and counts those two bytes itself, so 4 plus the length is the first
    // byte after the segment: a length of 16 gives 20. Left in, that segment would be an extra
    // JFIF in each case, even those that expect none.
    std::size_t rest = 2;
    if (encoded[2] == 0xFF && encoded[3] == 0xE0) rest = 4 + (std::size_t{encoded[4]} << 8 | encoded[5]);
    bytes out = {0xFF, 0xD8};
    append(out, segments);
    out.insert(out.end(), encoded.begin() + static_cast<std::ptrdiff_t>(rest), encoded.end());
    return out;
}

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto &p : parts) append(out, p);
    return out;
}

// JPEG segment fields are big-endian, so the high byte goes first: 300 becomes 0x01 0x2C. Bits
// above the low 16 are dropped.
void put16(bytes &b, unsigned v) {
    b.insert(b.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

// Unit 1 means dots per inch and 2 dots per centimetre. The payload is 14 bytes: the five-byte
// identifier, a two-byte version, the unit, both densities and an empty thumbnail's two
// dimensions. With marker and length the segment takes 18 bytes, which TruncatedSegments relies on
// for its offsets.
bytes jfif(int units, unsigned x, unsigned y) {
    bytes p = {'J', 'F', 'I', 'F', 0, 1, 2, static_cast<std::uint8_t>(units)};
    put16(p, x);
    put16(p, y);
    p.insert(p.end(), {0, 0});
    return jpeg_segment(0xE0, p);
}

// An APP1 "Exif\0\0" segment whose IFD0 holds the given tags (absent when
// negative): Orientation and ResolutionUnit as SHORTs, X/YResolution as
// RATIONALs num/1, in either byte order.
struct exif_tags {
    // Absence is marked by -1 rather than 0, because zero is a value the tests need to write: an
    // orientation of 0 and a resolution of 0/1 are both cases.
    int orientation = -1;
    long x_res = -1, y_res = -1;
    int unit = -1;
};
bytes exif(bool big, const exif_tags &t) {
    auto u16 = [big](bytes &b, std::uint32_t v) {
        if (big)
            b.insert(b.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
        else
            b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    };
    // The two halves swap along with the bytes inside them, so 0x01020304 is written 01 02 03 04
    // in big-endian and 04 03 02 01 in little-endian order.
    auto u32 = [&](bytes &b, std::uint32_t v) {
        if (big) {
            u16(b, v >> 16);
            u16(b, v & 0xFFFF);
        } else {
            u16(b, v & 0xFFFF);
            u16(b, v >> 16);
        }
    };
    struct entry {
        unsigned tag, type;
        long value;
    };
    // The tags are added in ascending order, as TIFF asks of a directory. Keep that order when
    // adding a tag.
    std::vector<entry> entries;
    if (t.orientation >= 0) entries.push_back({0x0112, 3, t.orientation});
    if (t.x_res >= 0) entries.push_back({0x011A, 5, t.x_res});
    if (t.y_res >= 0) entries.push_back({0x011B, 5, t.y_res});
    if (t.unit >= 0) entries.push_back({0x0128, 3, t.unit});
    bytes tiff = big ? bytes{'M', 'M'} : bytes{'I', 'I'};
    u16(tiff, 42);
    u32(tiff, 8);
    u16(tiff, static_cast<std::uint32_t>(entries.size()));
    // Offset of the first rational, counted from the TIFF header: 8 bytes of header, 2 for the
    // entry count, 12 per entry and 4 for the next-directory offset. With all four tags that is 8
    // + 2 + 48 + 4 = 62, so the X rational lies at 62 and the Y rational at 70.
    std::uint32_t data_at = static_cast<std::uint32_t>(8 + 2 + entries.size() * 12 + 4);
    bytes data;
    for (const entry &e : entries) {
        u16(tiff, e.tag);
        u16(tiff, e.type);
        u32(tiff, 1);
        // A SHORT fits in the entry's four-byte value field and is left-justified there in either
        // byte order, so the value comes first and the padding after it. Writing it with u32 would
        // put it in the wrong half in a big-endian block.
        if (e.type == 3) {
            u16(tiff, static_cast<std::uint32_t>(e.value));
            u16(tiff, 0);
        } else {
            // A rational takes 8 bytes and does not fit in the entry, which holds its offset
            // instead. The offset must be taken before the two u32 calls below make data longer.
            u32(tiff, data_at + static_cast<std::uint32_t>(data.size()));
            u32(data, static_cast<std::uint32_t>(e.value));
            u32(data, 1);
        }
    }
    u32(tiff, 0);  // no IFD1
    append(tiff, data);
    // TIFF offsets count from the byte-order mark, not from this identifier, so putting six bytes
    // in front leaves data_at right.
    bytes p = {'E', 'x', 'i', 'f', 0, 0};
    append(p, tiff);
    return jpeg_segment(0xE1, p);
}

// A profile of len bytes whose header gives size (its own length unless
// told otherwise), the rest a pattern.
bytes profile(std::size_t len, long size = -1) {
    // A negative size stands for the real length; any other value is written as it is, so a test
    // can make the header lie. The pattern repeats every 256 bytes, so chunks cut at other
    // distances and joined in the wrong order give different bytes.
    bytes b(len);
    for (std::size_t i = 0; i < len; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 5);
    std::uint32_t s = size < 0 ? static_cast<std::uint32_t>(len) : static_cast<std::uint32_t>(size);
    // The size is big-endian in the first four bytes, over the pattern: 200 becomes 00 00 00 C8.
    // The second condition keeps a profile shorter than four bytes from being written past its
    // end.
    for (int k = 0; k < 4 && k < static_cast<int>(len); ++k) b[k] = static_cast<std::uint8_t>(s >> (24 - 8 * k));
    return b;
}

// Neither seq nor count is checked, so the tests can number chunks wrongly. The 12-byte signature
// and these two bytes take 14 of the payload, which leaves 65535 - 2 - 14 = 65519 bytes for the
// largest chunk.
bytes icc_segment(int seq, int count, const bytes &chunk) {
    bytes p = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, static_cast<std::uint8_t>(seq),
               static_cast<std::uint8_t>(count)};
    append(p, chunk);
    return jpeg_segment(0xE2, p);
}

// Bytes [from, to) of a profile: one chunk of it.
bytes piece(const bytes &prof, std::size_t from, std::size_t to) {
    return bytes(prof.begin() + static_cast<std::ptrdiff_t>(from), prof.begin() + static_cast<std::ptrdiff_t>(to));
}

// ---- Results ---------------------------------------------------------------

struct meta_result {
    // A value copy of what the reader found, so that two readings can be compared whole. The
    // densities are compared exactly, which suits check_prefixes: the same segments must go
    // through the same arithmetic.
    int orientation;
    double x_dpi, y_dpi;
    bool has_icc;
    bytes icc;
    bool operator==(const meta_result &) const = default;
};

// jpeg_read_meta on the first n bytes, copied to exactly n bytes of their
// own unless told not to, so that a read past them reaches the sanitizer's
// red zone.
meta_result read_meta(const bytes &file, std::size_t n, bool copy = true) {
    std::vector<std::uint8_t> own;
    // n must not exceed the size of the file. Without the copy, a read past n would land in the
    // rest of the file's own bytes and go unnoticed.
    if (copy) own.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    jpeg_meta m;
    jpeg_read_meta(copy ? own.data() : file.data(), n, &m);
    meta_result r{m.orientation, m.x_dpi, m.y_dpi, m.icc != nullptr, {}};
    EXPECT_EQ(m.icc == nullptr, m.icc_len == 0);
    // The bytes are copied out because m, which holds the profile, ends with this function.
    if (m.icc) r.icc.assign(m.icc.get(), m.icc.get() + m.icc_len);
    return r;
}
meta_result read_meta(const bytes &file) { return read_meta(file, file.size()); }

// ---- libjpeg-turbo ---------------------------------------------------------

struct jpeg_fail {
    // This must stay the first member: libjpeg knows just the address of mgr, and on_error casts
    // that address back to the whole struct to reach jump.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
// libjpeg does not expect error_exit to return, so control goes straight back to the setjmp in
// libjpeg_read.
void on_error(j_common_ptr c) { std::longjmp(reinterpret_cast<jpeg_fail *>(c->err)->jump, 1); }
// Replaces the default output, which would print the warnings for damaged files to stderr.
void on_message(j_common_ptr) {}

struct libjpeg_view {
    bool read = false;  // the headers were read
    bool saw_jfif = false;
    int units = 0, x = 0, y = 0;
    bool has_icc = false;
    bytes icc;
};

libjpeg_view libjpeg_read(const bytes &file) {
    libjpeg_view v;
    jpeg_decompress_struct cinfo;
    jpeg_fail err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    err.mgr.output_message = on_message;
    // A fatal error from the calls below comes back here with a nonzero value. A fresh view is
    // returned, with read false, since a local changed after setjmp has no dependable value after
    // the jump.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return libjpeg_view{};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    // This has to come before jpeg_read_header: libjpeg skips APP2 segments unless told to keep
    // them, and jpeg_read_icc_profile would then find none. The 0xFFFF limit keeps segments of
    // full length.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    v.read = true;
    v.saw_jfif = cinfo.saw_JFIF_marker;
    v.units = cinfo.density_unit;
    v.x = cinfo.X_density;
    v.y = cinfo.Y_density;
    JOCTET *icc = nullptr;
    unsigned int len = 0;
    // The profile is joined from the saved markers into a malloc'd buffer that the caller owns,
    // hence the copy and the free. It must happen before the destroy call below, which releases
    // those markers.
    if (jpeg_read_icc_profile(&cinfo, &icc, &len)) {
        v.has_icc = true;
        v.icc.assign(icc, icc + len);
        std::free(icc);
    }
    jpeg_destroy_decompress(&cinfo);
    return v;
}

// Every prefix that jpeg_headers_complete accepts gives the whole file's
// answer; returns how many were accepted.  The first few hundred accepted
// are read from copies of their own size (the rest only add entropy-coded
// data that the walk never reaches).
int check_prefixes(const bytes &file, const std::string &name) {
    const meta_result whole = read_meta(file);
    int accepted = 0;
    // The upper bound is inclusive, so the whole file is itself one of the prefixes. The loop
    // stops at the first difference, and the returned count then covers just the prefixes up to
    // there.
    for (std::size_t n = 0; n <= file.size(); ++n) {
        if (!jpeg_headers_complete(file.data(), n)) continue;
        ++accepted;
        if (!(read_meta(file, n, accepted <= 300) == whole)) {
            ADD_FAILURE() << name << ": prefix of " << n << " of " << file.size() << " bytes differs";
            break;
        }
    }
    return accepted;
}

}  // namespace

// The table sets out the rules: a resolution counts when its unit is inch or centimetre and both
// values are above zero, otherwise both results are 0. A usable JFIF density wins over EXIF
// wherever it stands, and an unusable one lets EXIF speak. Orientation comes from EXIF whichever
// of the two gives the resolution.
TEST(JpegMeta, Resolution) {
    // jfif_oracle: the case has at most one JFIF segment and no EXIF, so
    // libjpeg-turbo's density must say the same.
    struct {
        const char *name;
        bytes segments;
        double x, y;
        int orientation;
        bool jfif_oracle;
    } cases[] = {
        {"nothing", {}, 0, 0, 0, true},
        {"JFIF aspect only", jfif(0, 1, 1), 0, 0, 0, true},
        {"JFIF aspect 2:1", jfif(0, 2, 1), 0, 0, 0, true},
        {"JFIF inch", jfif(1, 300, 150), 300, 150, 0, true},
        {"JFIF cm", jfif(2, 100, 50), 254, 127, 0, true},
        {"JFIF unknown unit", jfif(3, 300, 300), 0, 0, 0, true},
        {"JFIF zero x", jfif(1, 0, 72), 0, 0, 0, true},
        {"JFIF zero y", jfif(1, 72, 0), 0, 0, 0, true},
        {"JFIF largest", jfif(1, 65535, 65535), 65535, 65535, 0, true},
        {"JFIF too short", jpeg_segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 1, 0, 72, 0, 72, 0}), 0, 0, 0, true},
        {"JFXX is no JFIF", jpeg_segment(0xE0, {'J', 'F', 'X', 'X', 0, 1, 2, 1, 0, 72, 0, 72, 0, 0}), 0, 0, 0, true},
        {"first JFIF counts", cat({jfif(1, 96, 96), jfif(1, 300, 300)}), 96, 96, 0, false},
        {"EXIF inch", exif(false, {1, 300, 300, 2}), 300, 300, 1, false},
        {"EXIF cm, big-endian", exif(true, {-1, 100, 200, 3}), 254, 508, 0, false},
        {"EXIF unit none", exif(false, {-1, 300, 300, 1}), 0, 0, 0, false},
        {"EXIF unit missing", exif(true, {-1, 300, 300, -1}), 0, 0, 0, false},
        {"EXIF x only", exif(false, {-1, 300, -1, 2}), 0, 0, 0, false},
        {"EXIF zero x", exif(true, {-1, 0, 300, 2}), 0, 0, 0, false},
        {"JFIF wins over EXIF", cat({jfif(1, 72, 72), exif(false, {6, 300, 300, 2})}), 72, 72, 6, false},
        {"JFIF wins, EXIF first", cat({exif(true, {-1, 300, 300, 3}), jfif(2, 10, 20)}), 25.4, 50.8, 0, false},
        {"unusable JFIF gives way", cat({jfif(0, 1, 1), exif(false, {-1, 240, 120, 2})}), 240, 120, 0, false},
        {"JFIF with a zero gives way", cat({jfif(1, 0, 96), exif(true, {-1, 180, 180, 2})}), 180, 180, 0, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bytes file = with_segments(c.segments);
        const meta_result r = read_meta(file);
        EXPECT_DOUBLE_EQ(r.x_dpi, c.x);
        EXPECT_DOUBLE_EQ(r.y_dpi, c.y);
        EXPECT_EQ(r.orientation, c.orientation);
        EXPECT_FALSE(r.has_icc);
        // Parsed even for cases without the density comparison, to show that the spliced file is
        // still one libjpeg-turbo accepts.
        const libjpeg_view lj = libjpeg_read(file);
        ASSERT_TRUE(lj.read);
        if (c.jfif_oracle) {
            // The reader's rule restated on libjpeg's raw fields. Units 0 and 3 give no
            // resolution, and per-centimetre values are scaled by 2.54, so 100 becomes 254.
            const bool usable = lj.saw_jfif && (lj.units == 1 || lj.units == 2) && lj.x > 0 && lj.y > 0;
            const double scale = lj.units == 2 ? 2.54 : 1.0;
            EXPECT_DOUBLE_EQ(r.x_dpi, usable ? lj.x * scale : 0.0);
            EXPECT_DOUBLE_EQ(r.y_dpi, usable ? lj.y * scale : 0.0);
        }
    }
}

TEST(JpegMeta, Orientation) {
    for (bool big : {false, true}) {
        // The range goes one step past each end of the valid 1 to 8, so 0 and 9 must both be
        // reported as 0. The JFIF density is there to show that an EXIF block without resolution
        // tags leaves it alone.
        for (int o = 0; o <= 9; ++o) {
            SCOPED_TRACE(std::string(big ? "MM" : "II") + " orientation " + std::to_string(o));
            const meta_result r = read_meta(with_segments(cat({jfif(1, 72, 72), exif(big, {o, -1, -1, -1})})));
            EXPECT_EQ(r.orientation, o >= 1 && o <= 8 ? o : 0);
            EXPECT_DOUBLE_EQ(r.x_dpi, 72);
        }
    }
    // APP1 is shared by EXIF and XMP, so the marker alone does not tell them apart. This segment
    // has the marker without the EXIF identifier.
    const bytes xmp = jpeg_segment(0xE1, {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0});
    struct {
        const char *name;
        bytes segments;
        int orientation;
    } cases[] = {
        {"XMP before EXIF is passed over", cat({xmp, exif(true, {5, -1, -1, -1})}), 5},
        {"first EXIF counts", cat({exif(false, {3, -1, -1, -1}), exif(false, {6, -1, -1, -1})}), 3},
        {"damaged first EXIF still counts",
         cat({jpeg_segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'I', 'I'}), exif(false, {6, -1, -1, -1})}), 0},
        {"EXIF in APP2 is not read",
         [] {
             // Byte 1 is the low byte of the marker, so this turns FF E1 into FF E2 and leaves a
             // perfectly good EXIF payload under the wrong marker.
             bytes s = exif(false, {6, -1, -1, -1});
             s[1] = 0xE2;
             return s;
         }(),
         0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_meta(with_segments(c.segments)).orientation, c.orientation);
    }
    // Behind the first scan: not a header.
    bytes late = with_segments({});
    const bytes late_exif = exif(false, {8, 72, 72, 2});
    // The last two bytes are the end-of-image marker, so the segment lands between the scan data
    // and that marker. The file has no JFIF segment, so a nonzero x_dpi could come just from this
    // block.
    late.insert(late.end() - 2, late_exif.begin(), late_exif.end());
    const meta_result r = read_meta(late);
    EXPECT_EQ(r.orientation, 0);
    EXPECT_EQ(r.x_dpi, 0);
}

// A profile is given when the chunks agree on the count, each number from 1 to that count appears
// once, the joined length equals the size in the profile header, and there are at least 128 bytes.
// If one of these fails, there is no profile at all rather than a part of one.
TEST(JpegMeta, IccProfile) {
    const bytes p1 = profile(200);
    const bytes p3 = profile(3000);
    // Chunks of 1000, 1 and 1999 bytes. The uneven sizes would expose a reader that places a chunk
    // by its number times a fixed length.
    const bytes a = piece(p3, 0, 1000), b = piece(p3, 1000, 1001), c = piece(p3, 1001, 3000);
    const bytes empty;
    // What libjpeg-turbo's jpeg_read_icc_profile gives: the same profile
    // (same), none (none), or the chunks joined, as it checks no profile
    // header (joined).
    enum oracle { same, none, joined };
    struct {
        const char *name;
        bytes segments;
        const bytes *expect;  // nullptr: no profile
        oracle libjpeg;
    } cases[] = {
        {"one segment", icc_segment(1, 1, p1), &p1, same},
        {"three in order", cat({icc_segment(1, 3, a), icc_segment(2, 3, b), icc_segment(3, 3, c)}), &p3, same},
        {"three out of order", cat({icc_segment(3, 3, c), icc_segment(1, 3, a), icc_segment(2, 3, b)}), &p3, same},
        {"three among others",
         cat({icc_segment(2, 3, b), jfif(1, 72, 72), icc_segment(3, 3, c), exif(false, {2, -1, -1, -1}),
              icc_segment(1, 3, a)}),
         &p3, same},
        {"an empty chunk",
         cat({icc_segment(1, 4, a), icc_segment(2, 4, empty), icc_segment(3, 4, b), icc_segment(4, 4, c)}), &p3,
         same},
        {"a short APP2 is no chunk",
         cat({jpeg_segment(0xE2, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 2}),
              icc_segment(1, 1, p1)}),
         &p1, same},
        {"other APP2 passed over",
         cat({jpeg_segment(0xE2, {'F', 'P', 'X', 'R', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), icc_segment(1, 1, p1)}), &p1,
         same},
        {"missing segment", cat({icc_segment(1, 3, a), icc_segment(3, 3, c)}), nullptr, none},
        {"duplicate seq",
         cat({icc_segment(1, 3, a), icc_segment(2, 3, b), icc_segment(2, 3, b), icc_segment(3, 3, c)}), nullptr,
         none},
        {"count mismatch", cat({icc_segment(1, 3, a), icc_segment(2, 2, b), icc_segment(3, 3, c)}), nullptr, none},
        {"count mismatch, all seqs there", cat({icc_segment(1, 2, a), icc_segment(2, 2, b), icc_segment(3, 3, c)}),
         nullptr, none},
        {"seq zero", cat({icc_segment(0, 1, p1), icc_segment(1, 1, p1)}), nullptr, none},
        {"seq past count", cat({icc_segment(1, 1, p1), icc_segment(2, 1, p1)}), nullptr, none},
        {"count zero", icc_segment(1, 0, p1), nullptr, none},
        {"size field too large", icc_segment(1, 1, profile(200, 201)), nullptr, joined},
        {"size field too small", icc_segment(1, 1, profile(200, 199)), nullptr, joined},
        {"size field of a lost chunk", cat({icc_segment(1, 2, a), icc_segment(2, 2, b)}), nullptr, joined},
        {"shorter than a profile header", icc_segment(1, 1, profile(127)), nullptr, joined},
    };
    for (auto &cs : cases) {
        SCOPED_TRACE(cs.name);
        const bytes file = with_segments(cs.segments);
        const meta_result r = read_meta(file);
        ASSERT_EQ(r.has_icc, cs.expect != nullptr);
        if (cs.expect) EXPECT_EQ(r.icc, *cs.expect);
        const libjpeg_view lj = libjpeg_read(file);
        ASSERT_TRUE(lj.read);
        // In the joined cases the two readers differ on purpose: libjpeg-turbo returns a profile
        // that ours refuses. For the lost chunk, a and b join to 1001 bytes while the header still
        // says 3000.
        EXPECT_EQ(lj.has_icc, cs.libjpeg != none);
        if (cs.libjpeg == same) EXPECT_EQ(lj.icc, r.icc);
    }
    // The smallest accepted length, one byte above the 127 refused in the table; 128 bytes is the
    // size of an ICC profile header.
    const meta_result boundary = read_meta(with_segments(icc_segment(1, 1, profile(128))));
    EXPECT_EQ(boundary.icc, profile(128));
    // The largest chunks a segment holds.
    const bytes big = profile(3 * 65519);
    const bytes file = with_segments(cat({icc_segment(2, 3, piece(big, 65519, 2 * 65519)),
                                          icc_segment(3, 3, piece(big, 2 * 65519, 3 * 65519)),
                                          icc_segment(1, 3, piece(big, 0, 65519))}));
    EXPECT_EQ(read_meta(file).icc, big);
    EXPECT_EQ(libjpeg_read(file).icc, big);
}

// A real profile: the one segment of a camera-made file, and the same bytes
// split over three segments out of order, read by us and by libjpeg-turbo.
TEST(JpegMeta, RealProfile) {
    const bytes whole = read_file(corpus("jpeg/monkey12.jpg"));
    const meta_result real = read_meta(whole);
    ASSERT_TRUE(real.has_icc);
    // An assertion rather than an expectation, because the offsets below, up to 2000, index into
    // these bytes.
    ASSERT_EQ(real.icc.size(), 3024u);
    EXPECT_EQ(std::string(real.icc.begin() + 36, real.icc.begin() + 40), "acsp");  // the profile signature
    const bytes &p = real.icc;
    const bytes file = with_segments(cat({icc_segment(3, 3, piece(p, 2000, p.size())), jfif(1, 72, 72),
                                          icc_segment(1, 3, piece(p, 0, 1500)),
                                          icc_segment(2, 3, piece(p, 1500, 2000))}));
    EXPECT_EQ(read_meta(file).icc, p);
    const libjpeg_view lj = libjpeg_read(file);
    ASSERT_TRUE(lj.has_icc);
    EXPECT_EQ(lj.icc, p);
}

TEST(JpegMeta, TruncatedSegments) {
    const bytes p3 = profile(600);
    const bytes segments = cat({jfif(2, 118, 118), exif(true, {7, -1, -1, -1}), icc_segment(1, 2, piece(p3, 0, 300)),
                                icc_segment(2, 2, piece(p3, 300, 600))});
    const bytes file = with_segments(segments);
    const meta_result whole = read_meta(file);
    ASSERT_EQ(whole.orientation, 7);
    ASSERT_EQ(whole.icc, p3);
    ASSERT_DOUBLE_EQ(whole.x_dpi, 118 * 2.54);
    // Each ICC segment takes 4 bytes of marker and length, 14 of signature and numbering and 300
    // of data, 318 in all. Taking two of them off the end gives the end of the EXIF segment: 2 +
    // 690 - 636 = 56, with the JFIF segment ending at 20.
    const std::size_t jfif_end = 2 + 18, exif_end = 2 + segments.size() - 2 * (4 + 14 + 300);
    struct {
        const char *name;
        std::size_t n;
        int orientation;
        double dpi;
    } cases[] = {
        {"inside JFIF", 2 + 10, 0, 0},
        {"inside EXIF", jfif_end + 20, 0, 118 * 2.54},
        {"inside the first chunk", exif_end + 100, 7, 118 * 2.54},
        {"inside the second chunk", exif_end + 318 + 200, 7, 118 * 2.54},
        {"before the second chunk's length", exif_end + 318 + 3, 7, 118 * 2.54},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(jpeg_headers_complete(file.data(), c.n));
        // The reader is called although the headers are incomplete: segments that are whole before
        // the cut still count, while the cut one gives nothing. The profile is absent in all these
        // cases because its second chunk is never whole. The last case ends after one of that
        // chunk's two length bytes.
        const meta_result r = read_meta(file, c.n);
        EXPECT_EQ(r.orientation, c.orientation);
        EXPECT_DOUBLE_EQ(r.x_dpi, c.dpi);
        EXPECT_FALSE(r.has_icc);
    }
    // A segment whose length runs past its own contents into the next one:
    // the walk loses its step and reads what it lands on as damage.
    bytes overlong = exif(false, {4, -1, -1, -1});
    overlong[3] = static_cast<std::uint8_t>(overlong[3] + 6);  // swallows the ICC segment's head
    const meta_result r = read_meta(with_segments(cat({overlong, icc_segment(1, 1, profile(200)), jfif(1, 50, 50)})));
    EXPECT_EQ(r.orientation, 4);
    EXPECT_FALSE(r.has_icc);
    EXPECT_EQ(r.x_dpi, 0);
    // An EXIF block cut short inside its own segment costs only itself.
    bytes cut = exif(true, {6, 300, 300, 2});
    // The 20 bytes removed are the two rationals, 16 bytes, and the 4-byte next-directory offset
    // before them, so the block ends exactly behind its fourth entry. The length in byte 3 is
    // lowered by the same amount, 86 to 66, which lets the walk find the ICC segment that follows.
    cut.resize(cut.size() - 20);
    cut[3] = static_cast<std::uint8_t>(cut[3] - 20);
    const meta_result rc = read_meta(with_segments(cat({cut, icc_segment(1, 1, profile(200))})));
    EXPECT_EQ(rc.orientation, 6);  // the entry table is whole, the rationals are not
    EXPECT_EQ(rc.x_dpi, 0);
    EXPECT_EQ(rc.icc, profile(200));
}

TEST(JpegMeta, PrefixesGiveTheWholeAnswer) {
    const bytes p3 = profile(700);
    // The order matters: the check at the end picks the second entry by its index. The last
    // fixture puts extra 0xFF fill bytes before a marker and a restart marker, which has no length
    // field, between two segments.
    std::vector<std::pair<std::string, bytes>> files = {
        {"plain", with_segments({})},
        {"all three",
         with_segments(cat({jfif(1, 300, 300), exif(false, {8, 72, 72, 2}), icc_segment(2, 2, piece(p3, 350, 700)),
                            icc_segment(1, 2, piece(p3, 0, 350))}))},
        {"broken ICC", with_segments(cat({exif(true, {3, 10, 10, 3}), icc_segment(1, 2, p3)}))},
        {"fill bytes and stray markers",
         with_segments(cat({{0xFF, 0xFF, 0xFF}, exif(true, {2, -1, -1, -1}), {0xFF, 0xD0}, icc_segment(1, 1, p3)}))},
    };
    for (const char *folder : {"jpeg", "jpeg-seeds", "jpeg-regressions"})
        for (const std::string &name : corpus_files(folder, ".jpg")) {
            const std::string relative = std::string(folder) + "/" + name;
            files.push_back({relative, read_file(corpus(relative))});
        }
    // The four fixtures alone do not reach this number, so the test fails if the corpus folders
    // turn up empty instead of passing on almost nothing.
    ASSERT_GE(files.size(), 20u);
    for (const auto &[name, file] : files) {
        SCOPED_TRACE(name);
        // A file the probe refuses (an arithmetic-coded frame) has no
        // accepted prefix; every other one has at least itself.
        jpeg_frame_info info;
        const int accepted = check_prefixes(file, name);
        if (jpeg_probe_mem(file.data(), file.size(), &info)) EXPECT_GT(accepted, 0);
    }
    // The fixtures really say something on their prefixes.
    const meta_result all = read_meta(files[1].second);
    // Without these checks the prefix comparison could pass on a reader that finds nothing in any
    // file, since empty answers are equal too. The 300 is the JFIF density, which wins over the 72
    // in the EXIF block.
    EXPECT_EQ(all.orientation, 8);
    EXPECT_EQ(all.x_dpi, 300);
    EXPECT_EQ(all.icc, p3);
}

// One jpeg_meta is used for several files in a row, so each field the new file does not set must
// go back to its empty value rather than keep the last file's.
TEST(JpegMeta, OverwritesWhatWasThere) {
    jpeg_meta m;
    const bytes full =
        with_segments(cat({jfif(1, 300, 300), exif(false, {8, -1, -1, -1}), icc_segment(1, 1, profile(300))}));
    jpeg_read_meta(full.data(), full.size(), &m);
    ASSERT_EQ(m.orientation, 8);
    ASSERT_EQ(m.icc_len, 300u);
    const bytes plain = with_segments({});
    jpeg_read_meta(plain.data(), plain.size(), &m);
    EXPECT_EQ(m.orientation, 0);
    EXPECT_EQ(m.x_dpi, 0);
    EXPECT_EQ(m.y_dpi, 0);
    EXPECT_EQ(m.icc, nullptr);
    EXPECT_EQ(m.icc_len, 0u);
    // A null pointer with length 0 is a valid call that finds no profile.
    jpeg_read_meta(nullptr, 0, &m);
    EXPECT_EQ(m.icc, nullptr);
}
