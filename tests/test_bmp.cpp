// The BMP decoder against Pillow: files written by Pillow, ImageMagick and
// netpbm in every depth and header they make (OS/2 1.x, Windows 3, V5 with
// bit fields, RLE8), and hand-built files for the headers, depths and
// compressions those tools do not write, each held against Pillow or
// against the same pixels in a header Pillow reads.  Then the pixels that
// RLE skips, the profile and resolution, and every refusal.
#include "bmp/bmp.h"
#include "bmp/reader.h"
#include "pictures.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>

using namespace pagino;

using namespace testsupport;

namespace {

void put_le(bytes &b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A bitmap built field by field.
struct bmp_fields {
    std::uint32_t header_size = 40;
    std::int32_t width = 1, height = 1;
    int bits = 24;
    std::uint32_t compression = 0;
    std::vector<std::uint32_t> masks;  // inside the header from 52 bytes, else after it
    std::uint32_t clr_used = 0;
    std::int32_t ppm_x = 0, ppm_y = 0;
    bytes palette;  // as stored
    bytes pixels;   // as stored
    bytes icc;      // a V5 header's embedded profile, after the pixels
};

bytes build_bmp(const bmp_fields &s) {
    bytes info;
    put_le(info, s.header_size, 4);
    if (s.header_size == 12) {
        put_le(info, static_cast<std::uint32_t>(s.width), 2);
        put_le(info, static_cast<std::uint32_t>(s.height), 2);
        put_le(info, 1, 2);
        put_le(info, static_cast<std::uint32_t>(s.bits), 2);
    } else {
        put_le(info, static_cast<std::uint32_t>(s.width), 4);
        put_le(info, static_cast<std::uint32_t>(s.height), 4);
        put_le(info, 1, 2);
        put_le(info, static_cast<std::uint32_t>(s.bits), 2);
        if (s.header_size > 16) {
            put_le(info, s.compression, 4);
            put_le(info, s.pixels.size(), 4);
            put_le(info, static_cast<std::uint32_t>(s.ppm_x), 4);
            put_le(info, static_cast<std::uint32_t>(s.ppm_y), 4);
            put_le(info, s.clr_used, 4);
            put_le(info, 0, 4);
        }
    }
    bytes after;  // masks after a 40-byte header
    for (std::size_t i = 0; i < s.masks.size(); ++i) {
        if (s.header_size >= 52 && s.header_size != 64 && 40 + 4 * i < s.header_size) put_le(info, s.masks[i], 4);
        else if (s.header_size == 40) put_le(after, s.masks[i], 4);
    }
    info.resize(s.header_size, 0);
    std::uint64_t pixels_at = 14 + info.size() + after.size() + s.palette.size();
    if (s.header_size == 124 && !s.icc.empty()) {
        for (int i = 0; i < 4; ++i) info[56 + i] = static_cast<std::uint8_t>(0x4D424544u >> (8 * i));
        std::uint64_t at = pixels_at + s.pixels.size() - 14;
        for (int i = 0; i < 4; ++i) info[112 + i] = static_cast<std::uint8_t>(at >> (8 * i));
        for (int i = 0; i < 4; ++i) info[116 + i] = static_cast<std::uint8_t>(s.icc.size() >> (8 * i));
    }
    bytes f = {'B', 'M'};
    put_le(f, pixels_at + s.pixels.size() + s.icc.size(), 4);
    put_le(f, 0, 4);
    put_le(f, pixels_at, 4);
    f.insert(f.end(), info.begin(), info.end());
    f.insert(f.end(), after.begin(), after.end());
    f.insert(f.end(), s.palette.begin(), s.palette.end());
    f.insert(f.end(), s.pixels.begin(), s.pixels.end());
    f.insert(f.end(), s.icc.begin(), s.icc.end());
    return f;
}

// A palette of n entries of 4 bytes (blue, green, red, 0), distinct colours.
bytes palette4(int n) {
    bytes p;
    for (int i = 0; i < n; ++i) {
        p.push_back(static_cast<std::uint8_t>(i * 37));
        p.push_back(static_cast<std::uint8_t>(255 - i * 11));
        p.push_back(static_cast<std::uint8_t>(i * 73 + 5));
        p.push_back(0);
    }
    return p;
}

decoded_picture decode_ok(const bytes &b) {
    decoded_picture p;
    const char *e = bmp_decode(b.data(), b.size(), &p);
    EXPECT_EQ(e, nullptr) << e;
    return p;
}

// A picture Pillow and we decode from the same file, compared exactly.
void expect_as_pillow(const std::string &path, const decoded_picture &p) {
    image ref = pillow_rgba(path);
    ASSERT_EQ(ref.width, p.width);
    ASSERT_EQ(ref.height, p.height);
    EXPECT_EQ(compare(picture_rgba(p), ref).max_diff, 0);
}

struct tool_case {
    const char *name;
    const char *command;  // makes out.bmp from base.png (19 x 11, RGBA) in the folder
    bool palette;
    int bits;
    bool alpha;
};

const tool_case kToolFiles[] = {
    {"pillow_1bit", "PY Image.open('base.png').convert('1').save('out.bmp')", true, 1, false},
    {"pillow_grey", "PY Image.open('base.png').convert('L').save('out.bmp')", true, 8, false},
    {"pillow_palette", "PY Image.open('base.png').convert('RGB').convert('P').save('out.bmp')", true, 8, false},
    {"pillow_rgb", "PY Image.open('base.png').convert('RGB').save('out.bmp')", false, 8, false},
    {"pillow_rgba_unused_byte", "PY Image.open('base.png').save('out.bmp')", false, 8, false},
    {"magick_rle8", "convert base.png -alpha off -colors 200 -compress RLE BMP3:out.bmp", true, 8, false},
    {"magick_palette_16", "convert base.png -alpha off -colors 16 BMP3:out.bmp", true, 4, false},
    {"magick_os2_rgb", "convert base.png -alpha off BMP2:out.bmp", false, 8, false},
    {"magick_os2_palette", "convert base.png -alpha off -colors 9 -type palette BMP2:out.bmp", true, 4, false},
    {"magick_v5_alpha", "convert base.png BMP:out.bmp", false, 8, true},
    {"magick_rgb565", "convert base.png -alpha off -define bmp:subtype=RGB565 out.bmp", false, 8, false},
    {"magick_rgb555", "convert base.png -alpha off -define bmp:subtype=RGB555 out.bmp", false, 8, false},
    // Pillow takes this layout's colours but not its alpha bit.
    {"magick_argb1555", "convert base.png -define bmp:subtype=ARGB1555 out.bmp", false, 8, true},
    {"netpbm_os2_8bit", "pngtopnm base.png | pnmquant 40 2>/dev/null | ppmtobmp -os2 -bpp 8 > out.bmp", true, 8, false},
    {"netpbm_windows_1bit", "pngtopnm base.png | ppmtopgm | pgmtopbm | ppmtobmp -windows > out.bmp", true, 1, false},
};

TEST(BmpFiles, AsPillowReadsThem) {
    temp_dir dir;
    image base = photo_like_rgba(19, 11, 3, true);
    ref_png_write_rgba(dir.file("base.png"), base);
    for (const tool_case &c : kToolFiles) {
        SCOPED_TRACE(c.name);
        std::string cmd = c.command;
        if (cmd.rfind("PY ", 0) == 0)
            ASSERT_EQ(run_python("import os, sys\nfrom PIL import Image\nos.chdir(sys.argv[1])\n" + cmd.substr(3),
                                 shell_quote(dir.path())),
                      0);
        else
            ASSERT_EQ(run("cd " + shell_quote(dir.path()) + " && (" + cmd + ")"), 0);
        bytes f = read_file(dir.file("out.bmp"));
        decoded_picture p = decode_ok(f);
        EXPECT_EQ(p.palette != nullptr, c.palette);
        EXPECT_EQ(p.bits, c.bits);
        EXPECT_EQ(p.alpha, c.alpha);
        EXPECT_EQ(p.colors, c.palette ? 1 : 3);
        if (std::string(c.name) != "magick_argb1555") {
            expect_as_pillow(dir.file("out.bmp"), p);
            continue;
        }
        // The alpha bit against ImageMagick's reading of its own file.
        image ours = picture_rgba(p), pil = pillow_rgba(dir.file("out.bmp")), im = magick_rgba(dir.file("out.bmp"));
        ASSERT_EQ(pil.pixels.size(), ours.pixels.size());
        ASSERT_EQ(im.pixels.size(), ours.pixels.size());
        int clear = 0;
        for (std::size_t i = 0; i < ours.pixels.size(); i += 4) {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(ours.pixels[i + k], pil.pixels[i + k]);
            EXPECT_EQ(ours.pixels[i + 3], im.pixels[i + 3] ? 255 : 0);
            clear += ours.pixels[i + 3] == 0;
        }
        EXPECT_GT(clear, 0);
    }
}

// Rows stored bottom-up, or top-down under a negative height, are the same
// picture.
TEST(BmpRows, TopDownAndBottomUpAlike) {
    bmp_fields s;
    s.width = 3, s.height = 2, s.bits = 24;
    // Rows of 9 bytes padded to 12, the bottom row first.
    s.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
    decoded_picture up = decode_ok(build_bmp(s));
    bmp_fields t = s;
    t.height = -2;
    t.pixels = {11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
    decoded_picture down = decode_ok(build_bmp(t));
    std::vector<std::uint32_t> want = {13, 12, 11, 16, 15, 14, 19, 18, 17, 3, 2, 1, 6, 5, 4, 9, 8, 7};
    EXPECT_EQ(picture_samples(up), want);
    EXPECT_EQ(picture_samples(down), want);
    // The last row may come without its padding.
    bytes cut = build_bmp(s);
    cut.resize(cut.size() - 3);
    EXPECT_EQ(picture_samples(decode_ok(cut)), want);
    cut.pop_back();
    decoded_picture none;
    EXPECT_STREQ(bmp_decode(cut.data(), cut.size(), &none), bmp::kMsgTruncated);
}

// The same 32-bit bit-field pixels under each header that can carry masks
// give the same picture; where the header has no alpha mask, no alpha.
TEST(BmpHeaders, BitFieldsInEveryHeader) {
    bytes px = {0x10, 0x20, 0x30, 0x00, 0x40, 0x50, 0x60, 0x80, 0x70, 0x80, 0x90, 0xFF, 0xA0, 0xB0, 0xC0, 0x7F};
    std::vector<std::uint32_t> masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    auto fields = [&](std::uint32_t hs, std::uint32_t comp, std::size_t nmasks) {
        bmp_fields s;
        s.header_size = hs, s.width = 2, s.height = -2, s.bits = 32, s.compression = comp;
        s.masks.assign(masks.begin(), masks.begin() + static_cast<std::ptrdiff_t>(nmasks));
        s.pixels = px;
        return s;
    };
    temp_dir dir;
    bytes v4 = build_bmp(fields(108, 3, 4));
    write_file(dir.file("v4.bmp"), v4);
    decoded_picture ref = decode_ok(v4);
    expect_as_pillow(dir.file("v4.bmp"), ref);
    ASSERT_TRUE(ref.alpha);
    struct {
        const char *name;
        bmp_fields s;
        bool alpha;
    } cases[] = {
        {"v5", fields(124, 3, 4), true},
        {"v3_56", fields(56, 3, 4), true},
        {"alphabitfields_after_40", fields(40, 6, 4), true},
        {"bitfields_after_40", fields(40, 3, 3), false},
        {"v2_52", fields(52, 3, 3), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        decoded_picture p = decode_ok(build_bmp(c.s));
        EXPECT_EQ(p.alpha, c.alpha);
        image a = picture_rgba(p), b = picture_rgba(ref);
        if (!c.alpha)
            for (std::size_t i = 3; i < b.pixels.size(); i += 4) b.pixels[i] = 255;
        EXPECT_EQ(compare(a, b).max_diff, 0);
    }
}

// Channels of other widths, scaled down as Pillow scales 5 and 6 bits.
TEST(BmpHeaders, WideAndNarrowChannels) {
    bmp_fields s;
    s.width = 3, s.bits = 32, s.compression = 3;
    s.masks = {0x3FF00000, 0x000FFC00, 0x000003FF};  // 10-10-10
    for (std::uint32_t v : {0u, 512u, 1023u}) put_le(s.pixels, v << 20 | (1023 - v) << 10 | v / 3, 4);
    decoded_picture p = decode_ok(build_bmp(s));
    EXPECT_EQ(picture_samples(p), (std::vector<std::uint32_t>{0, 255, 0, 127, 127, 42, 255, 0, 85}));
    // 4-4-4-4 with alpha in the top bits (ImageMagick's ARGB4444).
    bmp_fields q;
    q.header_size = 56, q.width = 2, q.bits = 16, q.compression = 3;
    q.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
    q.pixels = {0x5A, 0xF3, 0x0F, 0x01};  // 0xF35A, 0x010F
    decoded_picture a = decode_ok(build_bmp(q));
    ASSERT_TRUE(a.alpha);
    EXPECT_EQ(picture_samples(a), (std::vector<std::uint32_t>{51, 85, 170, 255, 17, 0, 255, 0}));
}

// OS/2 2.x headers (16 and 64 bytes) and a 2-bit palette.
TEST(BmpHeaders, Os2AndTwoBits) {
    temp_dir dir;
    bmp_fields s;
    s.width = 5, s.height = 2, s.bits = 8;
    s.palette = palette4(6);
    s.clr_used = 6;
    s.pixels = {0, 1, 2, 3, 4, 0, 0, 0, 5, 4, 3, 2, 1, 0, 0, 0};
    bytes win = build_bmp(s);
    write_file(dir.file("win.bmp"), win);
    decoded_picture ref = decode_ok(win);
    expect_as_pillow(dir.file("win.bmp"), ref);
    for (std::uint32_t hs : {16u, 64u}) {
        SCOPED_TRACE(hs);
        bmp_fields o = s;
        o.header_size = hs;
        if (hs == 16) o.palette = palette4(256), o.clr_used = 0;  // no count field: the whole palette
        decoded_picture p = decode_ok(build_bmp(o));
        EXPECT_EQ(compare(picture_rgba(p), picture_rgba(ref)).max_diff, 0);
    }
    bmp_fields two;
    two.width = 5, two.height = 1, two.bits = 2, two.palette = palette4(4);
    two.pixels = {0x1B, 0x80, 0, 0};  // 0 1 2 3, 2
    decoded_picture p = decode_ok(build_bmp(two));
    EXPECT_EQ(p.bits, 2);
    EXPECT_EQ(picture_samples(p), (std::vector<std::uint32_t>{0, 1, 2, 3, 2}));
}

bytes rle_file(std::uint32_t compression, int entries, const bytes &data, std::int32_t width = 6) {
    bmp_fields s;
    s.width = width, s.height = 4, s.bits = compression == 1 ? 8 : 4, s.compression = compression;
    s.palette = palette4(entries), s.clr_used = static_cast<std::uint32_t>(entries);
    s.pixels = data;
    return build_bmp(s);
}

TEST(BmpRle, SkippedPixelsTransparentTheRestAsReadersShowThem) {
    temp_dir dir;
    // 6 x 4, bottom-up: runs, a literal, end of line, a delta of (1, 1)
    // up the picture, a run cut at the row's end, end of bitmap before the
    // last row is whole.  Against ImageMagick (Pillow stops at a delta),
    // which shows skipped pixels as index 0: where a pixel was set, both
    // show its colour.
    bytes f = rle_file(1, 5, {3, 1, 0, 0, 2, 3, 0, 2, 1, 1, 2, 2, 0, 0, 0, 3, 4, 1, 4, 0, 9, 2, 0, 1});
    write_file(dir.file("rle8.bmp"), f);
    decoded_picture p = decode_ok(f);
    EXPECT_EQ(p.bits, 8);
    ASSERT_TRUE(p.palette_alpha);
    image ours = picture_rgba(p), ref = magick_rgba(dir.file("rle8.bmp"));
    ASSERT_EQ(ref.width, 6);
    int transparent = 0;
    for (std::size_t i = 0; i < ours.pixels.size(); i += 4) {
        if (ours.pixels[i + 3] == 0) {
            ++transparent;
            continue;
        }
        for (int k = 0; k < 4; ++k) EXPECT_EQ(ours.pixels[i + k], ref.pixels[i + k]) << i / 4;
    }
    EXPECT_EQ(transparent, 24 - 3 - 2 - 2 - 6);

    // RLE4 runs of two alternating indices, every pixel set: exactly as
    // Pillow reads it, and no transparency.  (Pillow misreads RLE4
    // literals: those are held against RLE8 below.)
    f = rle_file(2, 7, {6, 0x12, 0, 0, 6, 0x34, 0, 0, 6, 0x56, 0, 0, 6, 0x61, 0, 1});
    write_file(dir.file("rle4.bmp"), f);
    p = decode_ok(f);
    EXPECT_EQ(p.bits, 4);
    EXPECT_FALSE(p.palette_alpha);
    expect_as_pillow(dir.file("rle4.bmp"), p);

    // All 16 indices of RLE4 used and pixels skipped: 8-bit indices, the
    // same picture as RLE8 data of the same indices; literals of even and
    // odd length (padded) among them.
    decoded_picture four = decode_ok(rle_file(2, 16, {0, 4, 0x01, 0x23, 2, 0x45, 0, 0, 0, 5, 0x67, 0x89, 0xA0, 0, 0, 0,
                                                      2, 0xBC, 2, 0xDE, 1, 0xF0, 0, 1}));
    decoded_picture eight = decode_ok(rle_file(1, 16, {0, 6, 0, 1, 2, 3, 4, 5, 0, 0, 0, 5, 6, 7, 8, 9, 10, 0, 0, 0,
                                                       0, 5, 11, 12, 13, 14, 15, 0, 0, 1}));
    EXPECT_EQ(four.bits, 8);
    EXPECT_EQ(compare(picture_rgba(four), picture_rgba(eight)).max_diff, 0);
    EXPECT_EQ(picture_rgba(four).at(0, 0, 3), 0);
    EXPECT_EQ(picture_rgba(four).at(5, 3, 3), 255);

    // All 256 indices used and pixels skipped: RGBA.
    bytes runs;
    for (int i = 0; i < 256; ++i) runs.push_back(1), runs.push_back(static_cast<std::uint8_t>(i));
    runs.push_back(0), runs.push_back(1);
    p = decode_ok(rle_file(1, 256, runs, 256));
    EXPECT_FALSE(p.palette);
    EXPECT_TRUE(p.alpha);
    image rgba = picture_rgba(p);
    EXPECT_EQ(rgba.at(0, 0, 3), 0);  // the top row, never reached
    EXPECT_EQ(rgba.at(255, 3, 3), 255);
    EXPECT_EQ(rgba.at(255, 3, 0), (255 * 73 + 5) % 256);
}

TEST(BmpMeta, ResolutionAndProfile) {
    temp_dir dir;
    ASSERT_EQ(run("cd " + shell_quote(dir.path()) + " && (" + python_with_pillow() +
                  " -c \"from PIL import Image; Image.new('RGB', (3, 2)).save('dpi.bmp', dpi=(300, 150))\")"),
              0);
    decoded_picture p = decode_ok(read_file(dir.file("dpi.bmp")));
    EXPECT_NEAR(p.x_dpi, 300, 0.01);
    EXPECT_NEAR(p.y_dpi, 150, 0.02);  // 5905.5 pixels a metre stored as 5906
    EXPECT_FALSE(p.icc);

    bmp_fields s;
    s.header_size = 124;
    s.pixels = {1, 2, 3, 0};
    for (int i = 0; i < 300; ++i) s.icc.push_back(static_cast<std::uint8_t>(i * 7));
    decoded_picture q = decode_ok(build_bmp(s));
    ASSERT_TRUE(q.icc);
    EXPECT_EQ(bytes(q.icc.get(), q.icc.get() + q.icc_len), s.icc);
    // ImageMagick's V5 file with a profile.
    const std::string icc = "/usr/share/color/icc/ghostscript/srgb.icc";
    if (file_exists(icc)) {
        ASSERT_EQ(run("cd " + shell_quote(dir.path()) + " && convert rose: -profile " + icc + " BMP:icc.bmp"), 0);
        decoded_picture r = decode_ok(read_file(dir.file("icc.bmp")));
        ASSERT_TRUE(r.icc);
        EXPECT_EQ(bytes(r.icc.get(), r.icc.get() + r.icc_len), read_file(icc));
    }
}

TEST(BmpRefusals, EachByItsMessage) {
    bmp_fields ok;
    ok.width = 2, ok.bits = 24, ok.pixels = {1, 2, 3, 4, 5, 6, 0, 0};
    auto with = [&](auto change) {
        bmp_fields s = ok;
        change(s);
        return build_bmp(s);
    };
    struct {
        const char *name;
        bytes file;
        const char *message;
    } cases[] = {
        {"jpeg", with([](bmp_fields &s) { s.compression = 4, s.bits = 0; }), bmp::kMsgJpeg},
        {"png", with([](bmp_fields &s) { s.compression = 5, s.bits = 0; }), bmp::kMsgPng},
        {"os2_huffman", with([](bmp_fields &s) { s.header_size = 64, s.compression = 3, s.bits = 1; }), bmp::kMsgHuffman},
        {"os2_rle24", with([](bmp_fields &s) { s.header_size = 64, s.compression = 4; }), bmp::kMsgRle24},
        {"cmyk", with([](bmp_fields &s) { s.compression = 11; }), bmp::kMsgCmyk},
        {"compression_7", with([](bmp_fields &s) { s.compression = 7; }), bmp::kMsgCompression},
        {"64_bits", with([](bmp_fields &s) { s.bits = 64; }), bmp::kMsg64Bit},
        {"3_bits", with([](bmp_fields &s) { s.bits = 3; }), bmp::kMsgBitCount},
        {"rle8_at_4_bits", with([](bmp_fields &s) { s.compression = 1, s.bits = 4, s.palette = palette4(16); }),
         bmp::kMsgCompressionBits},
        {"bitfields_at_24", with([](bmp_fields &s) { s.compression = 3, s.masks = {0xFF0000, 0xFF00, 0xFF}; }),
         bmp::kMsgCompressionBits},
        {"fields_overlap", with([](bmp_fields &s) { s.bits = 32, s.compression = 3, s.masks = {0xFF0000, 0x1FF00, 0xFF}; }),
         bmp::kMsgBitFields},
        {"field_not_contiguous", with([](bmp_fields &s) { s.bits = 32, s.compression = 3, s.masks = {0xFF0F00, 0, 0xFF}; }),
         bmp::kMsgBitFields},
        {"field_past_16_bits", with([](bmp_fields &s) { s.bits = 16, s.compression = 3, s.masks = {0x1F0000, 0x7E0, 0x1F}; }),
         bmp::kMsgBitFields},
        {"header_41", with([](bmp_fields &s) { s.header_size = 41; }), bmp::kMsgHeaderSize},
        {"zero_width", with([](bmp_fields &s) { s.width = 0; }), bmp::kMsgBadSize},
        {"too_large", with([](bmp_fields &s) { s.width = 100000, s.height = -100000; }), bmp::kMsgTooLarge},
        {"palette_cut", with([](bmp_fields &s) { s.bits = 8, s.clr_used = 200, s.palette = palette4(1), s.pixels.clear(); }),
         bmp::kMsgNoPalette},
        {"pixels_cut", with([](bmp_fields &s) { s.height = 2; }), bmp::kMsgTruncated},
    };
    decoded_picture good;
    bytes okf = build_bmp(ok);
    ASSERT_EQ(bmp_decode(okf.data(), okf.size(), &good), nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        decoded_picture p;
        EXPECT_STREQ(bmp_decode(c.file.data(), c.file.size(), &p), c.message);
        EXPECT_FALSE(p.rows);
    }
    // The headers cut anywhere short, and the pixel offset past the end.
    for (std::size_t n = 0; n < 14 + 40; ++n) {
        decoded_picture p;
        const char *e = bmp_decode(okf.data(), n, &p);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(std::string(e) == bmp::kMsgNotBmp || std::string(e) == bmp::kMsgTruncatedHeader) << n;
    }
    bytes far = okf;
    far[10] = 0xFF;
    decoded_picture p;
    EXPECT_STREQ(bmp_decode(far.data(), far.size(), &p), bmp::kMsgPixelOffset);
}

}  // namespace
