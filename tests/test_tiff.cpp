// The TIFF reader against libtiff: files of every kind the reader takes,
// written through libtiff, must decode to the samples libtiff reads from
// them (mapped as decoded_picture holds them), or to the colours of its
// RGBA interface for palettes and YCbCr; every kind it does not take is
// refused by name; damaged and hostile files are refused before any large
// allocation.
#include "base/picture.h"
#include "pagino.h"
#include "support.h"
#include "tiff/fax.h"
#include "tiff/tiff.h"
#include "tiff_files.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;
using tifftest::maker;
using tifftest::page;
using tifftest::spec;

namespace {

constexpr int kNone = 1, kLzw = 5, kDeflate = 8, kAdobeDeflate = 32946, kPackBits = 32773;

unsigned sample_of(const decoded_picture &p, std::size_t x, std::size_t y, int k) {
    const int n = p.colors + (p.alpha ? 1 : 0);
    const std::uint8_t *row = p.rows.get() + y * p.row_bytes;
    const std::size_t i = x * static_cast<std::size_t>(n) + static_cast<std::size_t>(k);
    if (p.bits == 16) return (unsigned{row[2 * i]} << 8) | row[2 * i + 1];
    if (p.bits == 8) return row[i];
    const std::size_t bit = i * static_cast<std::size_t>(p.bits);
    return (row[bit / 8] >> (8 - p.bits - bit % 8)) & ((1u << p.bits) - 1);
}

struct listed {
    bytes file;
    tiff_images images;
    const char *error = nullptr;
};

listed list_file(const std::string &path) {
    listed l;
    l.file = read_file(path);
    l.error = tiff_list(l.file.data(), l.file.size(), &l.images);
    return l;
}

listed list_bytes(const bytes &b) {
    listed l;
    l.file = b;
    l.error = tiff_list(l.file.data(), l.file.size(), &l.images);
    return l;
}

// Decodes image i of a listed file; the message, or "" on success.
std::string decode(const listed &l, std::uint32_t i, decoded_picture *pic) {
    const char *e = tiff_decode(l.file.data(), l.file.size(), l.images.images.get()[i], pic);
    return e ? e : "";
}

// Whether every kept sample of the picture is what libtiff read, grey
// inverted where the file stores white as 0.  The first mismatch in *why.
bool same_samples(const decoded_picture &pic, const std::vector<std::uint16_t> &ref, const spec &s, std::string *why) {
    const int keep = pic.colors + (pic.alpha ? 1 : 0);
    const unsigned top = s.bits == 16 ? 65535u : (1u << s.bits) - 1;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int k = 0; k < keep; ++k) {
                unsigned want = ref[(static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) + static_cast<std::size_t>(x)) * static_cast<std::size_t>(s.samples) + static_cast<std::size_t>(k)];
                if (s.photometric == 0 && k == 0) want = top - want;
                const unsigned got = sample_of(pic, static_cast<std::size_t>(x), static_cast<std::size_t>(y), k);
                if (got != want) {
                    *why = "pixel " + std::to_string(x) + "," + std::to_string(y) + " sample " + std::to_string(k) +
                           ": " + std::to_string(got) + " instead of " + std::to_string(want);
                    return false;
                }
            }
    // The bits that end a row are 0.
    const std::size_t row_bits = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(keep) * static_cast<std::size_t>(pic.bits);
    if (row_bits % 8)
        for (int y = 0; y < s.height; ++y)
            if (pic.rows.get()[static_cast<std::size_t>(y) * pic.row_bytes + pic.row_bytes - 1] & (0xFFu >> (row_bits % 8))) {
                *why = "padding bits set in row " + std::to_string(y);
                return false;
            }
    return true;
}

struct kind_case {
    std::string name;
    spec s;
    bool big_endian = false, bigtiff = false;
    int colors = 1;
    bool alpha = false, premultiplied = false;
};

spec make(int samples, int bits, int photometric, int compression) {
    spec s;
    s.samples = samples;
    s.bits = bits;
    s.photometric = photometric;
    s.compression = compression;
    return s;
}
spec strips(spec s, int rps) { s.rows_per_strip = rps; return s; }
spec tiles(spec s, int w, int h) { s.tile_w = w; s.tile_h = h; s.width = 37; s.height = 21; return s; }
spec planar(spec s) { s.planar = 2; return s; }
spec predictor(spec s) { s.predictor = 2; return s; }
spec lsb_first(spec s) { s.fill_order = 2; return s; }
spec extra(spec s, std::uint16_t kind) { s.extra = {kind}; return s; }

std::vector<kind_case> lossless_cases() {
    std::vector<kind_case> v;
    const int codecs[] = {kNone, kPackBits, kLzw, kDeflate, kAdobeDeflate};
    for (int c : codecs) {
        const std::string n = c == kNone ? "none" : c == kPackBits ? "packbits" : c == kLzw ? "lzw" : c == kDeflate ? "deflate" : "adobe_deflate";
        auto name = [&](const char *what) { return n + "_" + what; };
        v.push_back({name("grey1"), make(1, 1, 1, c)});
        v.push_back({name("grey8_strips"), strips(make(1, 8, 1, c), 2)});
        v.push_back({name("rgb8"), make(3, 8, 2, c), false, false, 3});
        v.push_back({name("rgb16_be"), make(3, 16, 2, c), true, false, 3});
    }
    v.push_back({"grey1_white0", make(1, 1, 0, kNone)});
    v.push_back({"grey2", make(1, 2, 1, kLzw)});
    v.push_back({"grey4_white0", make(1, 4, 0, kPackBits)});
    v.push_back({"grey8_white0", make(1, 8, 0, kDeflate)});
    v.push_back({"grey16_le", make(1, 16, 1, kLzw)});
    v.push_back({"grey16_white0_be", make(1, 16, 0, kNone), true});
    v.push_back({"grey8_alpha", extra(make(2, 8, 1, kLzw), 2), false, false, 1, true});
    v.push_back({"grey8_white0_alpha", extra(make(2, 8, 0, kNone), 2), false, false, 1, true});
    v.push_back({"rgba8_unassociated", extra(make(4, 8, 2, kDeflate), 2), false, false, 3, true});
    v.push_back({"rgba8_associated", extra(make(4, 8, 2, kLzw), 1), false, false, 3, true, true});
    v.push_back({"rgba16_associated_be", extra(make(4, 16, 2, kNone), 1), true, false, 3, true, true});
    v.push_back({"rgb_extra_unspecified", extra(make(4, 8, 2, kNone), 0), false, false, 3});
    v.push_back({"rgb_two_extras", [] { spec s = make(5, 8, 2, kLzw); s.extra = {2, 0}; return s; }(), false, false, 3, true});
    v.push_back({"cmyk8", make(4, 8, 5, kLzw), false, false, 4});
    v.push_back({"cmyk16_be", make(4, 16, 5, kDeflate), true, false, 4});
    v.push_back({"cmyk8_alpha", extra(make(5, 8, 5, kPackBits), 2), false, false, 4, true});
    v.push_back({"rgb4", make(3, 4, 2, kNone), false, false, 3});
    v.push_back({"rgb2_lzw", make(3, 2, 2, kLzw), false, false, 3});
    v.push_back({"bigtiff_rgb8_le", make(3, 8, 2, kLzw), false, true, 3});
    v.push_back({"bigtiff_grey16_be", make(1, 16, 1, kDeflate), true, true});
    v.push_back({"strips_rgb8_rps1", strips(make(3, 8, 2, kPackBits), 1), false, false, 3});
    v.push_back({"strips_grey1_rps4", strips(make(1, 1, 0, kLzw), 4)});
    v.push_back({"tiles_grey8", tiles(make(1, 8, 1, kLzw), 16, 16)});
    v.push_back({"tiles_grey1", tiles(make(1, 1, 1, kNone), 16, 16)});
    v.push_back({"tiles_grey4", tiles(make(1, 4, 1, kDeflate), 16, 32)});
    v.push_back({"tiles_rgb16_be", tiles(make(3, 16, 2, kPackBits), 32, 16), true, false, 3});
    v.push_back({"tiles_rgba8", tiles(extra(make(4, 8, 2, kDeflate), 2), 16, 16), false, false, 3, true});
    v.push_back({"tiles_rgb2", tiles(make(3, 2, 2, kLzw), 16, 16), false, false, 3});
    v.push_back({"tiles_bigtiff_be", tiles(make(3, 8, 2, kLzw), 16, 16), true, true, 3});
    v.push_back({"planar_rgb8", planar(make(3, 8, 2, kLzw)), false, false, 3});
    v.push_back({"planar_rgb16_le", planar(strips(make(3, 16, 2, kDeflate), 4)), false, false, 3});
    v.push_back({"planar_rgba8", planar(extra(make(4, 8, 2, kNone), 2)), false, false, 3, true});
    v.push_back({"planar_rgb_extra_dropped", planar(extra(make(4, 8, 2, kPackBits), 0)), false, false, 3});
    v.push_back({"planar_rgb4", planar(make(3, 4, 2, kNone)), false, false, 3});
    v.push_back({"planar_tiles_cmyk", planar(tiles(make(4, 8, 5, kLzw), 16, 16)), false, false, 4});
    v.push_back({"predictor_grey8_lzw", predictor(make(1, 8, 1, kLzw))});
    v.push_back({"predictor_rgb8_deflate", predictor(strips(make(3, 8, 2, kDeflate), 3)), false, false, 3});
    v.push_back({"predictor_rgb16_le_lzw", predictor(make(3, 16, 2, kLzw)), false, false, 3});
    v.push_back({"predictor_grey16_be_deflate", predictor(make(1, 16, 1, kAdobeDeflate)), true});
    v.push_back({"predictor_rgba16_be_tiles", predictor(tiles(extra(make(4, 16, 2, kLzw), 2), 16, 16)), true, false, 3, true});
    v.push_back({"predictor_planar_rgb8", predictor(planar(make(3, 8, 2, kDeflate))), false, false, 3});
    // Fax data: every coding, both photometric interpretations and fill
    // orders, strips and tiles.
    auto fax = [](int compression, int photometric, int t4) { spec s = make(1, 1, photometric, compression); s.t4_options = t4; s.width = 61; s.height = 13; return s; };
    v.push_back({"fax_mh", fax(2, 0, 0)});
    v.push_back({"fax_g3_1d", fax(3, 0, 0)});
    v.push_back({"fax_g3_1d_fill", fax(3, 1, 4)});
    v.push_back({"fax_g3_2d", fax(3, 0, 1)});
    v.push_back({"fax_g3_2d_fill_be", fax(3, 0, 5), true});
    v.push_back({"fax_g4_white0", fax(4, 0, 0)});
    v.push_back({"fax_g4_black0", fax(4, 1, 0)});
    v.push_back({"fax_g4_lsb_first", lsb_first(fax(4, 0, 0))});
    v.push_back({"fax_g3_2d_lsb_first", lsb_first(fax(3, 1, 1))});
    v.push_back({"fax_mh_lsb_first", lsb_first(fax(2, 0, 0))});
    v.push_back({"fax_g4_strips", strips(fax(4, 0, 0), 5)});
    v.push_back({"fax_g4_tiles", [&] { spec s = tiles(fax(4, 0, 0), 16, 16); return s; }()});
    // Large enough for every code width and several clears of the table.
    v.push_back({"lzw_large_rgb8", [] { spec s = make(3, 8, 2, kLzw); s.width = 300; s.height = 200; return s; }(), false, false, 3});
    v.push_back({"fill_order2_grey1_none", lsb_first(make(1, 1, 0, kNone))});
    v.push_back({"fill_order2_rgb8_lzw", lsb_first(make(3, 8, 2, kLzw)), false, false, 3});
    v.push_back({"fill_order2_grey4_packbits", lsb_first(make(1, 4, 1, kPackBits))});
    v.push_back({"fill_order2_grey8_deflate", lsb_first(make(1, 8, 1, kDeflate))});
    return v;
}

TEST(TiffDecode, every_lossless_kind_reads_as_libtiff_reads_it) {
    temp_dir dir;
    for (const kind_case &c : lossless_cases()) {
        SCOPED_TRACE(c.name);
        page pg{c.s, tifftest::pattern(c.s, 7)};
        const std::string path = dir.file(c.name + ".tif");
        std::string error;
        ASSERT_TRUE(tifftest::write_tiff(path, {pg}, c.big_endian, c.bigtiff, &error)) << error;
        const std::vector<std::uint16_t> ref = tifftest::ref_samples(path, 0);
        ASSERT_FALSE(ref.empty());
        ASSERT_EQ(ref, pg.samples) << "libtiff reads back other samples";
        const listed l = list_file(path);
        ASSERT_EQ(l.error, nullptr) << l.error;
        ASSERT_EQ(l.images.count, 1u);
        const tiff_image &img = l.images.images.get()[0];
        ASSERT_EQ(img.refusal, nullptr) << img.refusal;
        decoded_picture pic;
        ASSERT_EQ(decode(l, 0, &pic), "");
        EXPECT_EQ(pic.width, c.s.width);
        EXPECT_EQ(pic.height, c.s.height);
        EXPECT_EQ(pic.colors, c.colors);
        EXPECT_EQ(pic.bits, c.s.bits);
        EXPECT_EQ(pic.alpha, c.alpha);
        EXPECT_EQ(pic.premultiplied, c.premultiplied);
        EXPECT_EQ(img.colors, pic.colors);
        EXPECT_EQ(img.out_alpha, pic.alpha);
        EXPECT_GE(img.decode_bytes, pic.row_bytes * static_cast<std::uint64_t>(pic.height));
        std::string why;
        EXPECT_TRUE(same_samples(pic, ref, c.s, &why)) << why;
    }
}


// Colour maps: 16-bit values by their high byte, as libtiff's RGBA
// interface and Pillow give them; a map with no value above 255 as the
// 8-bit map its writer meant, as libtiff takes it.
TEST(TiffDecode, palettes_match_libtiff_colours) {
    temp_dir dir;
    struct pcase {
        const char *name;
        int bits;
        bool small_values;
    } cases[] = {{"pal1", 1, false}, {"pal2", 2, false}, {"pal4", 4, false}, {"pal8", 8, false}, {"pal8_8bit_map", 8, true}, {"pal4_8bit_map", 4, true}};
    for (const pcase &c : cases) {
        SCOPED_TRACE(c.name);
        spec s = make(1, c.bits, 3, kLzw);
        const std::size_t n = std::size_t{1} << c.bits;
        for (std::size_t i = 0; i < 3 * n; ++i)
            s.colormap.push_back(static_cast<std::uint16_t>(c.small_values ? (i * 97 + 3) % 256 : (i * 40503u + 1234u) % 65536u));
        page pg{s, tifftest::pattern(s, 3)};
        const std::string path = dir.file(std::string(c.name) + ".tif");
        ASSERT_TRUE(tifftest::write_tiff(path, {pg}, false, false));
        const bytes rgba = tifftest::ref_rgba(path, 0);
        ASSERT_FALSE(rgba.empty());
        const listed l = list_file(path);
        ASSERT_EQ(l.error, nullptr);
        decoded_picture pic;
        ASSERT_EQ(decode(l, 0, &pic), "");
        ASSERT_TRUE(pic.palette);
        ASSERT_EQ(pic.palette_entries, n);
        EXPECT_EQ(pic.bits, c.bits);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const unsigned idx = sample_of(pic, static_cast<std::size_t>(x), static_cast<std::size_t>(y), 0);
                ASSERT_EQ(idx, pg.samples[static_cast<std::size_t>(y * s.width + x)]);
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(pic.palette.get()[3 * idx + static_cast<unsigned>(k)], rgba[4 * static_cast<std::size_t>(y * s.width + x) + static_cast<std::size_t>(k)])
                        << x << "," << y;
            }
        if (!c.small_values) {
            // Pillow agrees on a map of 16-bit values.
            std::string out;
            ASSERT_EQ(run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                          "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" " + shell_quote(path),
                          &out), 0);
            ASSERT_EQ(out.size(), static_cast<std::size_t>(s.width * s.height * 3));
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(static_cast<std::uint8_t>(out[i]), rgba[4 * (i / 3) + i % 3]) << i;
        }
    }
}

// YCbCr stored as it is (not as JPEG) comes out as RGB, each pixel as
// libtiff's RGBA interface converts it.
TEST(TiffDecode, ycbcr_data_converts_as_libtiff_converts_it) {
    temp_dir dir;
    struct ycase {
        const char *name;
        int h, v, compression, rps, width;
    } cases[] = {{"ycc11", 1, 1, kNone, 0, 17}, {"ycc21", 2, 1, kLzw, 0, 17}, {"ycc22", 2, 2, kNone, 4, 17},
                 {"ycc42", 4, 2, kDeflate, 2, 17}, {"ycc42_w19", 4, 2, kNone, 0, 19}, {"ycc12", 1, 2, kNone, 0, 17},
                 {"ycc44", 4, 4, kNone, 4, 17}, {"ycc44_packbits", 4, 4, kPackBits, 0, 20}};
    for (const ycase &c : cases) {
        SCOPED_TRACE(c.name);
        spec s = make(3, 8, 6, c.compression);
        s.subsample_h = c.h;
        s.subsample_v = c.v;
        s.rows_per_strip = c.rps;
        s.width = c.width;
        page pg{s, tifftest::pattern(s, 11)};
        const std::string path = dir.file(std::string(c.name) + ".tif");
        ASSERT_TRUE(tifftest::write_tiff(path, {pg}, false, false));
        const bytes rgba = tifftest::ref_rgba(path, 0);
        ASSERT_FALSE(rgba.empty());
        const listed l = list_file(path);
        ASSERT_EQ(l.error, nullptr);
        decoded_picture pic;
        ASSERT_EQ(decode(l, 0, &pic), "");
        ASSERT_EQ(pic.colors, 3);
        ASSERT_EQ(pic.bits, 8);
        int worst = 0;
        // libtiff 4.5's RGBA interface takes other chroma than the data
        // holds for the last column of 4x4 units (whole or cut, in strips of
        // any height; 4x2 units are right): that column is not compared.
        const int columns = c.h == 4 && c.v == 4 ? (s.width - 1) / 4 * 4 : s.width;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < columns; ++x)
                for (int k = 0; k < 3; ++k) {
                    const int d = std::abs(static_cast<int>(sample_of(pic, static_cast<std::size_t>(x), static_cast<std::size_t>(y), k)) -
                                           static_cast<int>(rgba[4 * static_cast<std::size_t>(y * s.width + x) + static_cast<std::size_t>(k)]));
                    worst = d > worst ? d : worst;
                }
        EXPECT_EQ(worst, 0);
    }
}

TEST(TiffDecode, resolution_orientation_and_profile_come_from_the_tags) {
    temp_dir dir;
    struct mcase {
        const char *name;
        int orientation, unit;
        double xr, yr, want_x, want_y;
    } cases[] = {{"inch", 6, 2, 300, 150, 300, 150}, {"cm", 8, 3, 118, 59, 118 * 2.54, 59 * 2.54},
                 {"no_unit", 1, 1, 72, 72, 0, 0}, {"none", 0, 2, 0, 0, 0, 0}};
    for (const mcase &c : cases) {
        SCOPED_TRACE(c.name);
        spec s = make(1, 8, 1, kNone);
        s.orientation = c.orientation;
        s.res_unit = c.unit;
        s.x_res = c.xr;
        s.y_res = c.yr;
        for (int i = 0; i < 200; ++i) s.icc.push_back(static_cast<std::uint8_t>(i * 7));
        const std::string path = dir.file(std::string(c.name) + ".tif");
        ASSERT_TRUE(tifftest::write_tiff(path, {page{s, tifftest::pattern(s, 1)}}, true, false));
        const listed l = list_file(path);
        ASSERT_EQ(l.error, nullptr);
        const tiff_image &img = l.images.images.get()[0];
        EXPECT_EQ(img.orientation, c.orientation);
        EXPECT_NEAR(img.x_dpi, c.want_x, 1e-6);
        EXPECT_NEAR(img.y_dpi, c.want_y, 1e-6);
        decoded_picture pic;
        ASSERT_EQ(decode(l, 0, &pic), "");
        EXPECT_EQ(pic.orientation, c.orientation);
        EXPECT_NEAR(pic.x_dpi, c.want_x, 1e-6);
        ASSERT_EQ(pic.icc_len, s.icc.size());
        EXPECT_EQ(std::memcmp(pic.icc.get(), s.icc.data(), s.icc.size()), 0);
    }
}

// Every image of the chain, in order, each of its own kind.
TEST(TiffDecode, every_image_of_a_file_in_order) {
    temp_dir dir;
    std::vector<page> pages;
    spec a = make(3, 8, 2, kLzw), b = tiles(make(1, 16, 1, kDeflate), 16, 16), c = make(1, 1, 0, kPackBits);
    b.width = 20;
    pages.push_back({a, tifftest::pattern(a, 1)});
    pages.push_back({b, tifftest::pattern(b, 2)});
    pages.push_back({c, tifftest::pattern(c, 3)});
    for (int variant = 0; variant < 4; ++variant) {
        const bool be = variant & 1, big = variant & 2;
        SCOPED_TRACE(variant);
        const std::string path = dir.file("pages" + std::to_string(variant) + ".tif");
        ASSERT_TRUE(tifftest::write_tiff(path, pages, be, big));
        const listed l = list_file(path);
        ASSERT_EQ(l.error, nullptr);
        ASSERT_EQ(l.images.count, 3u);
        for (std::uint32_t i = 0; i < 3; ++i) {
            decoded_picture pic;
            ASSERT_EQ(decode(l, i, &pic), "");
            EXPECT_EQ(pic.width, pages[i].s.width);
            std::string why;
            EXPECT_TRUE(same_samples(pic, tifftest::ref_samples(path, static_cast<int>(i)), pages[i].s, &why)) << i << ": " << why;
        }
    }
}


// ---- Files made entry by entry ---------------------------------------------

constexpr std::uint16_t kShortT = 3, kLongT = 4, kRationalT = 5, kUndefinedT = 7;

// A 4 x 2 grey image, one uncompressed strip, with entries replaced or added.
std::vector<maker::entry> base_entries(std::uint64_t data_at, const std::vector<maker::entry> &changes) {
    std::vector<maker::entry> e = {{256, kShortT, {4}},   {257, kShortT, {2}}, {258, kShortT, {8}},
                                   {259, kShortT, {1}},   {262, kShortT, {1}}, {273, kLongT, {data_at}},
                                   {277, kShortT, {1}},   {278, kShortT, {2}}, {279, kLongT, {8}}};
    for (const maker::entry &c : changes) {
        bool replaced = false;
        for (maker::entry &x : e)
            if (x.tag == c.tag) {
                x = c;
                replaced = true;
            }
        if (!replaced) e.push_back(c);
    }
    return e;
}

bytes small_file(const std::vector<maker::entry> &changes, bool big_endian = false, bool bigtiff = false) {
    maker m(big_endian, bigtiff);
    const std::uint64_t at = m.add({0, 40, 80, 120, 160, 200, 240, 255});
    m.add_ifd(base_entries(at, changes));
    return m.file();
}

TEST(TiffFiles, small_files_made_by_hand_decode_in_every_byte_order) {
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        const listed l = list_bytes(small_file({}, variant & 1, variant & 2));
        ASSERT_EQ(l.error, nullptr) << l.error;
        decoded_picture pic;
        ASSERT_EQ(decode(l, 0, &pic), "");
        EXPECT_EQ(std::memcmp(pic.rows.get(), "\x00\x28\x50\x78\xa0\xc8\xf0\xff", 8), 0);
    }
}

// Every kind the decoder does not take is refused by name, from the
// directory alone, by tiff_list's entry and by tiff_decode alike.
TEST(TiffFiles, kinds_not_taken_are_refused_by_name) {
    struct rcase {
        std::vector<maker::entry> changes;
        const char *message;
    };
    const std::uint16_t rgb_bits = 258;
    const rcase cases[] = {
        {{{259, kShortT, {6}}}, "tiff: compression 6 (old-style JPEG) is not supported"},
        {{{259, kShortT, {34925}}}, "tiff: compression 34925 (LZMA) is not supported"},
        {{{259, kShortT, {50000}}}, "tiff: compression 50000 (Zstandard) is not supported"},
        {{{259, kShortT, {34712}}}, "tiff: compression 34712 (JPEG 2000) is not supported"},
        {{{259, kShortT, {12345}}}, "tiff: unknown compression is not supported"},
        {{{259, kShortT, {5}}, {317, kShortT, {3}}}, "tiff: predictor 3 (floating point) is not supported"},
        {{{259, kShortT, {8}}, {317, kShortT, {7}}}, "tiff: unknown predictor"},
        {{{259, kShortT, {5}}, {317, kShortT, {2}}, {258, kShortT, {4}}}, "tiff: predictor 2 needs 8 or 16 bits per sample"},
        {{{262, kShortT, {8}}, {277, kShortT, {3}}, {rgb_bits, kShortT, {8, 8, 8}}}, "tiff: photometric 8 (CIE L*a*b*) is not supported"},
        {{{262, kShortT, {4}}}, "tiff: photometric 4 (transparency mask) is not supported"},
        {{{262, kShortT, {32844}}}, "tiff: photometric 32844 (LogL) is not supported"},
        {{{262, kShortT, {77}}}, "tiff: unknown photometric interpretation is not supported"},
        {{{262, kShortT, {5}}, {277, kShortT, {4}}, {rgb_bits, kShortT, {8, 8, 8, 8}}, {332, kShortT, {2}}},
         "tiff: separated images other than CMYK (InkSet 2) are not supported"},
        {{{262, kShortT, {2}}}, "tiff: fewer samples than the photometric interpretation needs"},
        {{{339, kShortT, {3}}}, "tiff: floating-point samples are not supported"},
        {{{339, kShortT, {2}}}, "tiff: signed integer samples are not supported"},
        {{{258, kShortT, {3}}}, "tiff: bits per sample other than 1, 2, 4, 8 and 16 are not supported"},
        {{{258, kShortT, {32}}}, "tiff: bits per sample other than 1, 2, 4, 8 and 16 are not supported"},
        {{{262, kShortT, {2}}, {277, kShortT, {3}}, {rgb_bits, kShortT, {8, 8, 16}}}, "tiff: samples of different bit depths are not supported"},
        {{{262, kShortT, {3}}, {258, kShortT, {16}}}, "tiff: 16-bit palette images are not supported"},
        {{{262, kShortT, {3}}}, "tiff: palette image without a colour map"},
        {{{277, kShortT, {2}}, {258, kShortT, {4, 4}}, {338, kShortT, {2}}}, "tiff: alpha with fewer than 8 bits per sample is not supported"},
        {{{259, kShortT, {4}}}, "tiff: fax compression needs one 1-bit sample"},
        {{{259, kShortT, {7}}, {258, kShortT, {16}}}, "tiff: JPEG compression needs 8 bits per sample"},
        {{{259, kShortT, {7}}, {277, kShortT, {2}}, {258, kShortT, {8, 8}}, {338, kShortT, {2}}},
         "tiff: JPEG-compressed images with extra samples are not supported"},
        {{{262, kShortT, {6}}, {277, kShortT, {3}}, {rgb_bits, kShortT, {16, 16, 16}}}, "tiff: YCbCr needs 8 bits per sample"},
        {{{262, kShortT, {6}}, {277, kShortT, {3}}, {rgb_bits, kShortT, {8, 8, 8}}, {284, kShortT, {2}}}, "tiff: planar YCbCr is not supported"},
        {{{262, kShortT, {6}}, {277, kShortT, {3}}, {rgb_bits, kShortT, {8, 8, 8}}, {530, kShortT, {3, 1}}},
         "tiff: YCbCr subsampling other than 1, 2 and 4 is not supported"},
        {{{284, kShortT, {3}}}, "tiff: unknown planar configuration"},
        {{{266, kShortT, {3}}}, "tiff: unknown fill order"},
    };
    for (const rcase &c : cases) {
        SCOPED_TRACE(c.message);
        const listed l = list_bytes(small_file(c.changes));
        ASSERT_EQ(l.error, nullptr) << l.error;
        ASSERT_EQ(l.images.count, 1u);
        ASSERT_NE(l.images.images.get()[0].refusal, nullptr);
        EXPECT_STREQ(l.images.images.get()[0].refusal, c.message);
        decoded_picture pic;
        EXPECT_EQ(decode(l, 0, &pic), c.message);
        EXPECT_FALSE(pic.rows);
    }
}

// Files that contradict themselves or point outside themselves: the whole
// file refused where its structure is broken, the image where its own
// directory is.
TEST(TiffFiles, damaged_and_hostile_files_are_refused) {
    struct hcase {
        const char *name;
        bytes file;
        const char *list_error;    // of tiff_list, or null
        const char *image_error;   // of the first image (refusal or decode), or null
    };
    std::vector<hcase> cases;
    cases.push_back({"not_tiff", {'I', 'I', 41, 0, 8, 0, 0, 0}, "tiff: not a TIFF file (bad header)", nullptr});
    cases.push_back({"bigtiff_bad_offset_size", {'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, "tiff: not a TIFF file (bad header)", nullptr});
    cases.push_back({"no_image", {'I', 'I', 42, 0, 0, 0, 0, 0}, "tiff: no image in the file", nullptr});
    cases.push_back({"first_ifd_past_end", {'I', 'I', 42, 0, 0, 1, 0, 0}, "tiff: image directory past the end of the file", nullptr});
    {
        bytes f = small_file({});
        f.resize(f.size() - 2);  // the next-directory offset cut short
        cases.push_back({"ifd_cut_short", f, "tiff: image directory past the end of the file", nullptr});
    }
    {
        maker m(false, false);
        const std::uint64_t at = m.add({1, 2, 3, 4, 5, 6, 7, 8});
        const std::uint64_t a = m.add_ifd(base_entries(at, {}));
        const std::uint64_t b = m.add_ifd(base_entries(at, {}), a);  // b -> a
        m.set_next(a, b);                                             // a -> b -> a
        cases.push_back({"ifd_loop", m.file(), "tiff: image directories form a loop", nullptr});
        maker self(true, true);
        const std::uint64_t at2 = self.add({1, 2, 3, 4, 5, 6, 7, 8});
        const std::uint64_t c = self.add_ifd(base_entries(at2, {}));
        self.set_next(c, c);
        cases.push_back({"ifd_self_loop_bigtiff", self.file(), "tiff: image directories form a loop", nullptr});
        maker far(false, false);
        const std::uint64_t at3 = far.add({1, 2, 3, 4, 5, 6, 7, 8});
        far.add_ifd(base_entries(at3, {}), 1u << 30);
        cases.push_back({"next_ifd_past_end", far.file(), "tiff: image directory past the end of the file", nullptr});
    }
    {
        // An entry whose values would lie past the end.
        maker m(false, false);
        const std::uint64_t at = m.add({1, 2, 3, 4, 5, 6, 7, 8});
        std::vector<maker::entry> e = base_entries(at, {});
        m.add_ifd(e);
        bytes f = m.file();
        // The StripOffsets entry (6th) made to hold 1000 values out of line.
        const std::size_t entry = f.size() - 4 - 12 * e.size() + 12 * 5;
        f[entry + 4] = 0xE8;
        f[entry + 5] = 0x03;
        f[entry + 8] = 0xF0;
        cases.push_back({"values_past_end", f, "tiff: directory entry values past the end of the file", nullptr});
    }
    cases.push_back({"huge_declared_size", small_file({{256, kLongT, {100000}}, {257, kLongT, {100000}}}), nullptr, "tiff: image too large"});
    cases.push_back({"width_past_32_bits", small_file({{256, kLongT, {0x80000000u}}, {257, kShortT, {1}}}), nullptr, "tiff: image too large"});
    cases.push_back({"no_width", small_file({{256, kShortT, {0}}}), nullptr, "tiff: image without a width or a height"});
    cases.push_back({"no_offsets", small_file({{273, kShortT, {}}}), nullptr, "tiff: image without strip or tile offsets"});
    cases.push_back({"too_few_strips", small_file({{278, kShortT, {1}}}), nullptr, "tiff: fewer strips or tiles than the image needs"});
    cases.push_back({"tile_size_zero", small_file({{322, kShortT, {0}}, {323, kShortT, {16}}, {324, kLongT, {8}}, {325, kLongT, {8}}}), nullptr, "tiff: bad tile size"});
    cases.push_back({"tiles_far_larger_than_image",
                     small_file({{256, kShortT, {1}}, {257, kShortT, {1}}, {277, kShortT, {4}}, {258, kShortT, {16, 16, 16, 16}}, {262, kShortT, {2}},
                                 {322, kLongT, {1u << 24}}, {323, kShortT, {16}}, {324, kLongT, {8}}, {325, kLongT, {8}}}),
                     nullptr, "tiff: strips or tiles far larger than the image"});
    cases.push_back({"strip_past_end", small_file({{273, kLongT, {1u << 20}}}), nullptr, "tiff: image data ends early"});
    // A single uncompressed strip is read to its rows' end whatever its
    // count says, as libtiff reads it; a strip of several is not.
    cases.push_back({"strip_short", small_file({{279, kLongT, {5}}}), nullptr, nullptr});
    cases.push_back({"strip_short_of_two", small_file({{278, kShortT, {1}}, {273, kLongT, {8, 12}}, {279, kLongT, {4, 3}}}), nullptr, "tiff: image data ends early"});
    cases.push_back({"strips_of_two", small_file({{278, kShortT, {1}}, {273, kLongT, {8, 12}}, {279, kLongT, {4, 4}}}), nullptr, nullptr});
    cases.push_back({"lzw_bad_code", [] {
        maker m(false, false);
        // Clear, then code 300 (no such entry yet), MSB-first 9-bit codes.
        const std::uint64_t at = m.add({0x80, 0x4B, 0x00, 0x00});
        m.add_ifd(base_entries(at, {{259, kShortT, {5}}, {279, kLongT, {4}}}));
        return m.file(); }(), nullptr, "tiff: corrupt compressed data"});
    cases.push_back({"deflate_bad_header", small_file({{259, kShortT, {8}}}), nullptr, "tiff: bad zlib header in Deflate data"});
    for (const hcase &c : cases) {
        SCOPED_TRACE(c.name);
        const listed l = list_bytes(c.file);
        if (c.list_error) {
            EXPECT_STREQ(l.error, c.list_error);
            EXPECT_EQ(l.images.count, 0u);
            continue;
        }
        ASSERT_EQ(l.error, nullptr) << l.error;
        ASSERT_GE(l.images.count, 1u);
        const tiff_image &img = l.images.images.get()[0];
        decoded_picture pic;
        EXPECT_EQ(decode(l, 0, &pic), c.image_error ? c.image_error : "");
        if (img.refusal) {
            EXPECT_STREQ(img.refusal, c.image_error);
            EXPECT_EQ(img.decode_bytes, 0u);  // nothing to budget: nothing is allocated
        }
    }
}

// The twins of the refusals above, one field away, decode.
TEST(TiffFiles, one_field_from_a_refusal_decodes) {
    const std::vector<std::vector<maker::entry>> twins = {
        {{256, kLongT, {4}}, {257, kLongT, {2}}},
        {{278, kShortT, {2}}},
        {{279, kLongT, {8}}},
        {{262, kShortT, {0}}},
        {{339, kShortT, {1}}},
    };
    for (std::size_t i = 0; i < twins.size(); ++i) {
        SCOPED_TRACE(i);
        const listed l = list_bytes(small_file(twins[i]));
        ASSERT_EQ(l.error, nullptr);
        decoded_picture pic;
        EXPECT_EQ(decode(l, 0, &pic), "");
    }
}


// ---- JPEG ------------------------------------------------------------------

// libjpeg's decode of a stream: RGB or grey, and the warnings it gave
// (-1 when it failed).
struct jpeg_read {
    int width = 0, height = 0, channels = 0, warnings = -1;
    bytes pixels;
};

struct jpeg_error_mgr_jump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

jpeg_read libjpeg_decode(const std::uint8_t *data, std::size_t n) {
    jpeg_read r;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr_jump err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<jpeg_error_mgr_jump *>(c->err)->jump, 1); };
    err.mgr.output_message = [](j_common_ptr) {};
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return jpeg_read{};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(n));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    r.width = static_cast<int>(cinfo.output_width);
    r.height = static_cast<int>(cinfo.output_height);
    r.channels = cinfo.output_components;
    r.pixels.resize(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) * static_cast<std::size_t>(r.channels));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = r.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * static_cast<std::size_t>(r.width * r.channels);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    r.warnings = static_cast<int>(err.mgr.num_warnings);
    jpeg_destroy_decompress(&cinfo);
    return r;
}

// Largest and mean difference of a picture's colour samples (8-bit, 1 or 3
// a pixel) from RGBA or grey/RGB pixels of `channels` each.
struct difference {
    int worst = 0;
    double mean = 0;
};
difference compare_to(const decoded_picture &pic, const std::uint8_t *ref, int channels) {
    difference d;
    double sum = 0;
    std::size_t n = 0;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x)
            for (int k = 0; k < pic.colors; ++k) {
                const int a = static_cast<int>(sample_of(pic, static_cast<std::size_t>(x), static_cast<std::size_t>(y), k));
                const int b = ref[(static_cast<std::size_t>(y) * static_cast<std::size_t>(pic.width) + static_cast<std::size_t>(x)) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(k)];
                d.worst = std::max(d.worst, std::abs(a - b));
                sum += std::abs(a - b);
                ++n;
            }
    d.mean = n ? sum / static_cast<double>(n) : 0;
    return d;
}

TEST(TiffJpeg, chunks_decode_and_join_into_one_stream_where_they_can) {
    temp_dir dir;
    struct jcase {
        const char *name;
        spec s;
        const char *why_not;  // null: joined
    };
    auto jpeg = [](int samples, int photometric, int w, int h, int rps) {
        spec s = make(samples, 8, photometric, 7);
        s.width = w;
        s.height = h;
        s.rows_per_strip = rps;
        s.jpeg_rgb_in = photometric == 6;
        return s;
    };
    const jcase cases[] = {
        {"ycc_one_strip", jpeg(3, 6, 41, 37, 0), nullptr},
        {"ycc_strips16", jpeg(3, 6, 41, 37, 16), nullptr},
        {"ycc_strips32", jpeg(3, 6, 64, 70, 32), nullptr},
        {"rgb_strips8", jpeg(3, 2, 33, 29, 8), nullptr},
        {"grey_strips8", jpeg(1, 1, 30, 27, 8), nullptr},
        {"grey_strips24", jpeg(1, 1, 30, 50, 24), nullptr},
        {"grey_tiles", tiles(jpeg(1, 1, 0, 0, 0), 16, 16), "tiff: JPEG tiles side by side are not one stream"},
        {"rgb_tile_column", [&] { spec s = tiles(jpeg(3, 2, 0, 0, 0), 32, 16); s.width = 32; s.height = 48; return s; }(), nullptr},
        {"rgb_tile_column_cut", [&] { spec s = tiles(jpeg(3, 2, 0, 0, 0), 32, 16); s.width = 32; s.height = 40; return s; }(),
         "tiff: JPEG strips are not whole rows of MCUs"},
        {"ycc_tiles", tiles(jpeg(3, 6, 0, 0, 0), 16, 16), "tiff: JPEG tiles side by side are not one stream"},
        {"rgb_planar", planar(jpeg(3, 2, 20, 18, 8)), "tiff: JPEG data in planes is not one stream"},
    };
    for (const jcase &c : cases) {
        SCOPED_TRACE(c.name);
        page pg{c.s, tifftest::pattern(c.s, 5)};
        // Smooth samples, as photographs have, so that the differences
        // measured are the decoders' and not the coding's ringing.
        for (std::size_t i = 0; i < pg.samples.size(); ++i) {
            const std::size_t px = i / static_cast<std::size_t>(c.s.samples), x = px % static_cast<std::size_t>(c.s.width), y = px / static_cast<std::size_t>(c.s.width);
            pg.samples[i] = static_cast<std::uint16_t>(20 + x * 120 / static_cast<std::size_t>(c.s.width) + y * 90 / static_cast<std::size_t>(c.s.height) + (i % static_cast<std::size_t>(c.s.samples)) * 10);
        }
        const std::string path = dir.file(std::string(c.name) + ".tif");
        std::string error;
        ASSERT_TRUE(tifftest::write_tiff(path, {pg}, false, false, &error)) << error;
        const bytes rgba = tifftest::ref_rgba(path, 0);
        ASSERT_FALSE(rgba.empty());
        const listed l = list_file(path);
        ASSERT_EQ(l.error, nullptr);
        const tiff_image &img = l.images.images.get()[0];
        ASSERT_EQ(img.refusal, nullptr) << img.refusal;
        decoded_picture pic;
        ASSERT_EQ(decode(l, 0, &pic), "");
        ASSERT_EQ(pic.colors, c.s.samples);
        // libtiff decodes through libjpeg (its own IDCT, smooth chroma
        // upsampling): close, not equal.
        const difference d = compare_to(pic, rgba.data(), 4);
        EXPECT_LE(d.worst, c.s.photometric == 6 ? 4 : 2);
        EXPECT_LE(d.mean, c.s.photometric == 6 ? 1.0 : 0.1);
        tiff_pass pass;
        ASSERT_EQ(tiff_passthrough(l.file.data(), l.file.size(), img, &pass), nullptr);
        if (c.why_not) {
            EXPECT_EQ(pass.kind, tiff_pass_kind::none);
            EXPECT_STREQ(pass.why_not, c.why_not);
            continue;
        }
        ASSERT_EQ(pass.kind, tiff_pass_kind::jpeg) << pass.why_not;
        ASSERT_TRUE(pass.owned);
        EXPECT_EQ(pass.components, c.s.samples);
        EXPECT_EQ(pass.color_transform, c.s.photometric == 6 ? 1 : 0);
        // Our decoder gives the joined stream exactly the chunks' pixels...
        std::int32_t w = 0, h = 0;
        const char *msg = nullptr;
        malloc_ptr<std::uint8_t> joined(zo_jpeg_decode_impl(pass.owned.get(), pass.length, &w, &h, &msg));
        ASSERT_TRUE(joined) << msg;
        ASSERT_EQ(w, c.s.width);
        ASSERT_EQ(h, c.s.height);
        EXPECT_EQ(compare_to(pic, joined.get(), 4).worst, 0);
        // ...and libjpeg reads it without a warning, as libtiff reads the strips.
        const jpeg_read r = libjpeg_decode(pass.owned.get(), pass.length);
        EXPECT_EQ(r.warnings, 0);
        ASSERT_EQ(r.width, c.s.width);
        ASSERT_EQ(r.height, c.s.height);
        const difference dj = compare_to(pic, r.pixels.data(), r.channels);
        EXPECT_LE(dj.worst, c.s.photometric == 6 ? 4 : 2);
    }
}


// ---- Fax and Deflate passthrough ------------------------------------------

// The bytes a passthrough form points at.
bytes pass_bytes(const listed &l, const tiff_pass &p) {
    const std::uint8_t *b = p.owned ? p.owned.get() : l.file.data() + p.offset;
    return bytes(b, b + p.length);
}

TEST(TiffPass, one_strip_of_fax_data_passes_with_the_parameters_that_read_it) {
    temp_dir dir;
    struct fcase {
        const char *name;
        int compression, photometric, t4, fill_order, rps;
        int k;
        bool black_is_1, byte_align, end_of_line;
        const char *why_not;
    } cases[] = {
        {"g4", 4, 0, 0, 1, 0, -1, false, false, false, nullptr},
        {"g4_black0", 4, 1, 0, 1, 0, -1, true, false, false, nullptr},
        {"g4_lsb_first", 4, 0, 0, 2, 0, -1, false, false, false, nullptr},
        {"g3_1d", 3, 0, 0, 1, 0, 0, false, false, true, nullptr},
        {"g3_1d_fill", 3, 0, 4, 1, 0, 0, false, true, true, nullptr},
        {"g3_2d", 3, 1, 1, 1, 0, 4, true, false, true, nullptr},
        {"g3_2d_fill_lsb_first", 3, 0, 5, 2, 0, 4, false, true, true, nullptr},
        {"mh", 2, 0, 0, 1, 0, 0, false, true, false, nullptr},
        {"g4_strips", 4, 0, 0, 1, 4, 0, false, false, false, "tiff: more than one strip or tile"},
    };
    for (const fcase &c : cases) {
        SCOPED_TRACE(c.name);
        spec s = make(1, 1, c.photometric, c.compression);
        s.width = 45;
        s.height = 11;
        s.t4_options = c.t4;
        s.fill_order = c.fill_order;
        s.rows_per_strip = c.rps;
        const std::string path = dir.file(std::string(c.name) + ".tif");
        ASSERT_TRUE(tifftest::write_tiff(path, {page{s, tifftest::pattern(s, 9)}}, false, false));
        const listed l = list_file(path);
        ASSERT_EQ(l.error, nullptr);
        const tiff_image &img = l.images.images.get()[0];
        tiff_pass p;
        ASSERT_EQ(tiff_passthrough(l.file.data(), l.file.size(), img, &p), nullptr);
        if (c.why_not) {
            EXPECT_EQ(p.kind, tiff_pass_kind::none);
            EXPECT_STREQ(p.why_not, c.why_not);
            continue;
        }
        ASSERT_EQ(p.kind, tiff_pass_kind::ccitt) << p.why_not;
        EXPECT_EQ(p.k, c.k);
        EXPECT_EQ(p.black_is_1, c.black_is_1);
        EXPECT_EQ(p.byte_align, c.byte_align);
        EXPECT_EQ(p.end_of_line, c.end_of_line);
        EXPECT_EQ(p.columns, 45);
        EXPECT_EQ(p.rows, 11);
        // The file's own bytes, in the order of most significant bit first.
        bytes raw = tifftest::ref_raw_chunk(path, 0, 0);
        ASSERT_FALSE(raw.empty());
        if (c.fill_order == 2)
            for (std::uint8_t &b : raw) {
                unsigned r = 0;
                for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
                b = static_cast<std::uint8_t>(r);
            }
        EXPECT_EQ(pass_bytes(l, p), raw);
        EXPECT_EQ(p.owned != nullptr, c.fill_order == 2);
        // Read as a document's fax filter reads it (the fax decoder takes
        // its parameters so), it shows the decoded picture: 0 black.
        fax_params fp;
        fp.columns = p.columns;
        fp.rows = p.rows;
        fp.coding = p.k < 0 ? fax_params::kGroup4 : p.k == 0 && !p.end_of_line ? fax_params::kModifiedHuffman : fax_params::kGroup3;
        fp.two_d = p.k > 0;
        fp.byte_aligned = p.byte_align && p.end_of_line;
        fp.black_is_1 = p.black_is_1;
        const std::uint64_t rb = (45 + 7) / 8;
        bytes shown(rb * 11);
        const bytes data = pass_bytes(l, p);
        ASSERT_EQ(fax_decode(data.data(), data.size(), fp, shown.data(), rb), nullptr);
        decoded_picture pic;
        ASSERT_EQ(decode(l, 0, &pic), "");
        EXPECT_EQ(bytes(pic.rows.get(), pic.rows.get() + rb * 11), shown);
    }
}

TEST(TiffPass, one_strip_of_deflate_data_passes_as_it_stands) {
    temp_dir dir;
    struct dcase {
        const char *name;
        spec s;
        bool big_endian;
        const char *why_not;
    } cases[] = {
        {"grey8", make(1, 8, 1, kDeflate), false, nullptr},
        {"grey8_white0_predictor", predictor(make(1, 8, 0, kAdobeDeflate)), false, nullptr},
        {"rgb8_predictor", predictor(make(3, 8, 2, kDeflate)), false, nullptr},
        {"rgb16_be_predictor", predictor(make(3, 16, 2, kDeflate)), true, nullptr},
        {"cmyk8", make(4, 8, 5, kDeflate), false, nullptr},
        {"grey4", make(1, 4, 1, kDeflate), false, nullptr},
        {"rgb16_le", make(3, 16, 2, kDeflate), false, "tiff: 16-bit samples in little-endian order"},
        {"rgba8", extra(make(4, 8, 2, kDeflate), 2), false, "tiff: samples beside the colours (alpha or extra)"},
        {"strips", strips(make(1, 8, 1, kDeflate), 3), false, "tiff: more than one strip or tile"},
        {"planar", planar(make(3, 8, 2, kDeflate)), false, "tiff: more than one strip or tile"},
        {"lsb_first", lsb_first(make(1, 8, 1, kDeflate)), false, "tiff: Deflate data in fill order 2"},
        {"lzw", make(1, 8, 1, kLzw), false, "tiff: compression that no document filter reads"},
    };
    for (const dcase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".tif");
        ASSERT_TRUE(tifftest::write_tiff(path, {page{c.s, tifftest::pattern(c.s, 4)}}, c.big_endian, false));
        const listed l = list_file(path);
        ASSERT_EQ(l.error, nullptr);
        tiff_pass p;
        ASSERT_EQ(tiff_passthrough(l.file.data(), l.file.size(), l.images.images.get()[0], &p), nullptr);
        if (c.why_not) {
            EXPECT_EQ(p.kind, tiff_pass_kind::none);
            EXPECT_STREQ(p.why_not, c.why_not);
            continue;
        }
        ASSERT_EQ(p.kind, tiff_pass_kind::deflate) << p.why_not;
        EXPECT_EQ(p.colors, c.s.samples);
        EXPECT_EQ(p.bits, c.s.bits);
        EXPECT_EQ(p.predictor, c.s.predictor);
        EXPECT_EQ(p.inverted, c.s.photometric == 0);
        EXPECT_FALSE(p.owned);
        EXPECT_EQ(pass_bytes(l, p), tifftest::ref_raw_chunk(path, 0, 0));
    }
}


// A JPEG chunk is decoded to no more than its strip's size: a frame header
// that declares more is refused before the JPEG decoder allocates for it.
TEST(TiffJpeg, a_frame_larger_than_its_strip_is_refused) {
    temp_dir dir;
    spec s = make(1, 8, 1, 7);
    s.width = 16;
    s.height = 16;
    s.rows_per_strip = 8;
    const std::string path = dir.file("j.tif");
    ASSERT_TRUE(tifftest::write_tiff(path, {page{s, tifftest::pattern(s, 2)}}, false, false));
    bytes file = read_file(path);
    for (const std::uint16_t height : {8, 9, 30000}) {
        SCOPED_TRACE(height);
        bytes f = file;
        for (std::size_t i = 0; i + 9 < f.size(); ++i)
            if (f[i] == 0xFF && f[i + 1] == 0xC0) {
                f[i + 5] = static_cast<std::uint8_t>(height >> 8);
                f[i + 6] = static_cast<std::uint8_t>(height);
            }
        const listed l = list_bytes(f);
        ASSERT_EQ(l.error, nullptr);
        decoded_picture pic;
        EXPECT_EQ(decode(l, 0, &pic), height == 8 ? "" : "tiff: JPEG strip or tile larger than the tags say");
    }
}


// Both forms of LZW, made by the test's own coder, read as libtiff reads
// them; the rows are long enough for every code width and several clears.
TEST(TiffFiles, lzw_in_both_bit_orders_reads_as_libtiff_reads_it) {
    temp_dir dir;
    const int w = 200, h = 160;
    bytes rows(static_cast<std::size_t>(w * h));
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        x = x * 1103515245u + 12345u;
        rows[i] = static_cast<std::uint8_t>((i % 300 < 100) ? (i / 13) % 7 : (x >> 24) % 50);
    }
    for (const bool old_style : {false, true}) {
        SCOPED_TRACE(old_style);
        const bytes code = tifftest::lzw_encode(rows, old_style);
        maker m(false, false);
        const std::uint64_t at = m.add(code);
        m.add_ifd(base_entries(at, {{256, kShortT, {w}}, {257, kShortT, {h}}, {259, kShortT, {5}}, {278, kShortT, {h}},
                                    {279, kLongT, {code.size()}}}));
        const std::string path = dir.file(old_style ? "old.tif" : "new.tif");
        write_file(path, m.file());
        const std::vector<std::uint16_t> ref = tifftest::ref_samples(path, 0);
        ASSERT_EQ(ref.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(ref[i], rows[i]) << "libtiff at " << i;
        const listed l = list_bytes(m.file());
        ASSERT_EQ(l.error, nullptr);
        decoded_picture pic;
        ASSERT_EQ(decode(l, 0, &pic), "");
        EXPECT_EQ(bytes(pic.rows.get(), pic.rows.get() + rows.size()), rows);
    }
}

}  // namespace
