// The TIFF reader against libtiff: files of every kind the reader takes,
// written through libtiff, must decode to the samples libtiff reads from
// them (mapped as decoded_picture holds them), or to the colours of its
// RGBA interface for palettes and YCbCr, with the tags' resolution,
// orientation and profile; and every image of a file, in order.
#include "support.h"
#include "tiff/tiff.h"
#include "tiff_check.h"
#include "tiff_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace pagino;

using namespace testsupport;
using namespace tifftest;

namespace {

// One row of the lossless table: what to write and what the decoded picture must report. The rows
// are filled by position, so `false, true, 3` means little-endian, BigTIFF, three colours, and a
// new field belongs at the end or the rows shift their meaning.
struct kind_case {
    std::string name;
    shape s;
    // These two shape the file only. The samples expected back are the same for either byte order
    // and either header size.
    bool big_endian = false, bigtiff = false;
    // Colours expected after decoding, alpha not counted: the five samples of cmyk8_alpha give 4
    // here, with alpha set.
    int colors = 1;
    bool alpha = false, premultiplied = false;
};

// Two tests walk this list: one writes a file for each case, the other gathers the cases as pages
// of four large files. A case added here is therefore checked in both ways, and must be one
// libtiff can write and read back sample for sample.
std::vector<kind_case> lossless_cases() {
    std::vector<kind_case> v;
    const int codecs[] = {kNone, kPackBits, kLzw, kDeflate, kAdobeDeflate};
    for (int c : codecs) {
        const std::string n = c == kNone ? "none" : c == kPackBits ? "packbits" : c == kLzw ? "lzw" : c == kDeflate ? "deflate" : "adobe_deflate";
        auto name = [&](const char *what) { return n + "_" + what; };
        // make takes samples per pixel, bits, photometric and compression. Photometric 0 is grey
        // with white at zero, 1 grey with black at zero, 2 RGB, 3 a palette, 5 CMYK and 6 YCbCr.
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
    // The number given to extra is TIFF's ExtraSamples value: 2 is alpha that leaves the colours
    // alone, 1 is alpha already multiplied into them, and 0 is a sample of no stated meaning,
    // which must not come out as alpha.
    v.push_back({"grey8_alpha", extra(make(2, 8, 1, kLzw), 2), false, false, 1, true});
    v.push_back({"grey8_white0_alpha", extra(make(2, 8, 0, kNone), 2), false, false, 1, true});
    v.push_back({"rgba8_unassociated", extra(make(4, 8, 2, kDeflate), 2), false, false, 3, true});
    v.push_back({"rgba8_associated", extra(make(4, 8, 2, kLzw), 1), false, false, 3, true, true});
    v.push_back({"rgba16_associated_be", extra(make(4, 16, 2, kNone), 1), true, false, 3, true, true});
    v.push_back({"rgb_extra_not_alpha", extra(make(4, 8, 2, kNone), 0), false, false, 3});
    // Five samples a pixel, the fourth alpha and the fifth unspecified: the picture must keep
    // three colours and the alpha, and drop the last.
    v.push_back({"rgb_two_extras", [] { shape s = make(5, 8, 2, kLzw); s.extra = {2, 0}; return s; }(), false, false, 3, true});
    v.push_back({"cmyk8", make(4, 8, 5, kLzw), false, false, 4});
    v.push_back({"cmyk16_be", make(4, 16, 5, kDeflate), true, false, 4});
    v.push_back({"cmyk8_alpha", extra(make(5, 8, 5, kPackBits), 2), false, false, 4, true});
    // Samples narrower than a byte pack across pixels: at 4 bits, two RGB pixels share three
    // bytes. The picture is expected to report 4 bits, not samples widened to 8.
    v.push_back({"rgb4", make(3, 4, 2, kNone), false, false, 3});
    v.push_back({"rgb2_lzw", make(3, 2, 2, kLzw), false, false, 3});
    v.push_back({"bigtiff_rgb8_le", make(3, 8, 2, kLzw), false, true, 3});
    v.push_back({"bigtiff_grey16_be", make(1, 16, 1, kDeflate), true, true});
    v.push_back({"strips_rgb8_rps1", strips(make(3, 8, 2, kPackBits), 1), false, false, 3});
    v.push_back({"strips_grey1_rps4", strips(make(1, 1, 0, kLzw), 4)});
    // TIFF wants tile sides in multiples of 16. Tiles that are not square, further down, catch a
    // width taken for a height.
    v.push_back({"tiles_grey8", tiles(make(1, 8, 1, kLzw), 16, 16)});
    v.push_back({"tiles_grey1", tiles(make(1, 1, 1, kNone), 16, 16)});
    v.push_back({"tiles_grey4", tiles(make(1, 4, 1, kDeflate), 16, 32)});
    v.push_back({"tiles_rgb16_be", tiles(make(3, 16, 2, kPackBits), 32, 16), true, false, 3});
    v.push_back({"tiles_rgba8", tiles(extra(make(4, 8, 2, kDeflate), 2), 16, 16), false, false, 3, true});
    v.push_back({"tiles_rgb2", tiles(make(3, 2, 2, kLzw), 16, 16), false, false, 3});
    v.push_back({"tiles_bigtiff_be", tiles(make(3, 8, 2, kLzw), 16, 16), true, true, 3});
    // In planar files each sample has strips or tiles of its own, so the reader has to gather one
    // pixel from several places.
    v.push_back({"planar_rgb8", planar(make(3, 8, 2, kLzw)), false, false, 3});
    v.push_back({"planar_rgb16_le", planar(strips(make(3, 16, 2, kDeflate), 4)), false, false, 3});
    v.push_back({"planar_rgba8", planar(extra(make(4, 8, 2, kNone), 2)), false, false, 3, true});
    // The fourth plane is no alpha, so it is left out and the picture has the three colours alone.
    v.push_back({"planar_rgb_extra_dropped", planar(extra(make(4, 8, 2, kPackBits), 0)), false, false, 3});
    v.push_back({"planar_rgb4", planar(make(3, 4, 2, kNone)), false, false, 3});
    v.push_back({"planar_tiles_cmyk", planar(tiles(make(4, 8, 5, kLzw), 16, 16)), false, false, 4});
    // The predictor stores each sample as its difference from the one before it in the row, so
    // these fail if the sums are left out or run on from one row to the next.
    v.push_back({"predictor_grey8_lzw", predictor(make(1, 8, 1, kLzw))});
    v.push_back({"predictor_rgb8_deflate", predictor(strips(make(3, 8, 2, kDeflate), 3)), false, false, 3});
    // With 16-bit samples the differences are between whole samples, so the bytes must be in the
    // machine's order before the sums are taken; adding byte by byte would lose the carries.
    v.push_back({"predictor_rgb16_le_lzw", predictor(make(3, 16, 2, kLzw)), false, false, 3});
    v.push_back({"predictor_grey16_be_deflate", predictor(make(1, 16, 1, kAdobeDeflate)), true});
    v.push_back({"predictor_rgba16_be_tiles", predictor(tiles(extra(make(4, 16, 2, kLzw), 2), 16, 16)), true, false, 3, true});
    // Within one plane the sample before is the neighbouring pixel's, one sample back, where
    // interleaved RGB goes back three.
    v.push_back({"predictor_planar_rgb8", predictor(planar(make(3, 8, 2, kDeflate))), false, false, 3});
    // Fax data: every coding, both photometric interpretations and fill
    // orders, strips and tiles.
    auto fax = [](int compression, int photometric, int t4) { shape s = make(1, 1, photometric, compression); s.t4_options = t4; s.width = 61; s.height = 13; return s; };
    // A width of 61 leaves 5 bits in the last byte of a row, so a decoder that counts rows in
    // whole bytes is caught.
    v.push_back({"fax_mh", fax(2, 0, 0)});
    v.push_back({"fax_g3_1d", fax(3, 0, 0)});
    v.push_back({"fax_g3_1d_fill", fax(3, 1, 4)});
    v.push_back({"fax_g3_2d", fax(3, 0, 1)});
    // The options are bits: 1 asks for two-dimensional coding and 4 for fill before the
    // end-of-line codes, so 5 is both.
    v.push_back({"fax_g3_2d_fill_be", fax(3, 0, 5), true});
    v.push_back({"fax_g4_white0", fax(4, 0, 0)});
    v.push_back({"fax_g4_black0", fax(4, 1, 0)});
    v.push_back({"fax_g4_lsb_first", lsb_first(fax(4, 0, 0))});
    v.push_back({"fax_g3_2d_lsb_first", lsb_first(fax(3, 1, 1))});
    v.push_back({"fax_mh_lsb_first", lsb_first(fax(2, 0, 0))});
    // Thirteen rows in strips of 5 give 5, 5 and 3. Each strip is coded by itself, so the Group 4
    // reference line starts again as white at each one.
    v.push_back({"fax_g4_strips", strips(fax(4, 0, 0), 5)});
    // Four tiles cover the 61 columns: the last holds 13 of them and 3 of padding, and all four
    // hold 13 rows of 16.
    v.push_back({"fax_g4_tiles", [&] { shape s = tiles(fax(4, 0, 0), 16, 16); return s; }()});
    // Large enough for every code width and several clears of the table.
    v.push_back({"lzw_large_rgb8", [] { shape s = make(3, 8, 2, kLzw); s.width = 300; s.height = 200; return s; }(), false, false, 3});
    // Fill order 2 reverses the bits of the bytes as stored. For compressed data that is the
    // codec's input, so the bits are turned before decompression, not in the samples after it.
    v.push_back({"fill_order2_grey1_none", lsb_first(make(1, 1, 0, kNone))});
    v.push_back({"fill_order2_rgb8_lzw", lsb_first(make(3, 8, 2, kLzw)), false, false, 3});
    v.push_back({"fill_order2_grey4_packbits", lsb_first(make(1, 4, 1, kPackBits))});
    v.push_back({"fill_order2_grey8_deflate", lsb_first(make(1, 8, 1, kDeflate))});
    return v;
}

// The pattern goes out through libtiff and comes back twice, once through libtiff and once through
// this reader, and the two must agree.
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
        // Checks the reference first: if libtiff itself does not return the pattern, the failure
        // is in the writing and says nothing about the reader.
        ASSERT_EQ(ref, pg.samples) << "libtiff reads back other samples";
        const listed l = list_file(path);
        ASSERT_EQ(l.error, nullptr) << l.error;
        ASSERT_EQ(l.images.count, 1u);
        const tiff_image &img = l.images.images.get()[0];
        // A refusal belongs to one image, apart from an error of the whole file, so both must be
        // null before decoding is tried.
        ASSERT_EQ(img.refusal, nullptr) << img.refusal;
        decoded_picture pic;
        // An empty string is success; otherwise the comparison prints the reason decode gave.
        ASSERT_EQ(decode(l, 0, &pic), "");
        EXPECT_EQ(pic.width, c.s.width);
        EXPECT_EQ(pic.height, c.s.height);
        EXPECT_EQ(pic.colors, c.colors);
        EXPECT_EQ(pic.bits, c.s.bits);
        EXPECT_EQ(pic.alpha, c.alpha);
        EXPECT_EQ(pic.premultiplied, c.premultiplied);
        // What the listing announces before any decoding has to match the picture that comes out.
        EXPECT_EQ(img.colors, pic.colors);
        EXPECT_EQ(img.out_alpha, pic.alpha);
        // The listing's figure may exceed the finished rows but not fall short of them:
        // lzw_large_rgb8 needs at least 300 * 3 * 200 = 180000 bytes. The product is taken in 64
        // bits.
        EXPECT_GE(img.decode_bytes, pic.row_bytes * static_cast<std::uint64_t>(pic.height));
        std::string why;
        // The reference holds samples as stored, so the shape goes along to tell how they map to
        // the picture, such as grey with white at zero.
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
        shape s = make(1, c.bits, 3, kLzw);
        // A TIFF colour map has 2^bits entries and lists all reds, then all greens, then all
        // blues, so 3 * n values are pushed: 48 for 4 bits.
        const std::size_t n = std::size_t{1} << c.bits;
        // The wide map starts at 1234, above 255, so even the two-entry map cannot pass for an
        // 8-bit one. Its second value, 41737, has the high byte 163. The small map starts 3, 100
        // and stays below 256.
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
                // The picture keeps indices, not colours. A wrong one ends the test here, before
                // it is used to look into the palette.
                ASSERT_EQ(idx, pg.samples[static_cast<std::size_t>(y * s.width + x)]);
                // The decoded palette is interleaved, unlike the file's map: the green of entry 5
                // is at 3 * 5 + 1 = 16. The reference has four bytes a pixel, and its alpha is not
                // compared.
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(pic.palette.get()[3 * idx + static_cast<unsigned>(k)], rgba[4 * static_cast<std::size_t>(y * s.width + x) + static_cast<std::size_t>(k)])
                        << x << "," << y;
            }
        // Taken by the high byte, a value of 255 or less is 0, so the small maps are held against
        // libtiff alone.
        if (!c.small_values) {
            // Pillow agrees on a map of 16-bit values.
            std::string out;
            // A python3 without Pillow makes the command exit with an error, and the test then
            // fails rather than skips.
            ASSERT_EQ(run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                          "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" " + shell_quote(path),
                          &out), 0);
            ASSERT_EQ(out.size(), static_cast<std::size_t>(s.width * s.height * 3));
            // Three bytes a pixel against four: byte 7 is the green of pixel 2, at 4 * 2 + 1 = 9
            // in the reference. The cast keeps a signed char from comparing as negative.
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(static_cast<std::uint8_t>(out[i]), rgba[4 * (i / 3) + i % 3]) << i;
        }
    }
}

// YCbCr stored as it is (not as JPEG) comes out as RGB, each pixel as
// libtiff's RGBA interface converts it.
TEST(TiffDecode, ycbcr_data_converts_as_libtiff_converts_it) {
    temp_dir dir;
    // The width of 17 leaves one column in the last unit when units are 2 or 4 wide, 19 leaves
    // three of four, and 20 fills units of 4 exactly.
    struct ycase {
        const char *name;
        int h, v, compression, rps, width;
    } cases[] = {{"ycc11", 1, 1, kNone, 0, 17}, {"ycc21", 2, 1, kLzw, 0, 17}, {"ycc22", 2, 2, kNone, 4, 17},
                 {"ycc42", 4, 2, kDeflate, 2, 17}, {"ycc42_w19", 4, 2, kNone, 0, 19}, {"ycc12", 1, 2, kNone, 0, 17},
                 {"ycc44", 4, 4, kNone, 4, 17}, {"ycc44_packbits", 4, 4, kPackBits, 0, 20}};
    for (const ycase &c : cases) {
        SCOPED_TRACE(c.name);
        shape s = make(3, 8, 6, c.compression);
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
        // For 4x4 units a width of 17 compares 16 columns, and so does 20, where (20 - 1) / 4 * 4
        // drops the whole last unit.
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < columns; ++x)
                for (int k = 0; k < 3; ++k) {
                    const int d = std::abs(static_cast<int>(sample_of(pic, static_cast<std::size_t>(x), static_cast<std::size_t>(y), k)) -
                                           static_cast<int>(rgba[4 * static_cast<std::size_t>(y * s.width + x) + static_cast<std::size_t>(k)]));
                    worst = d > worst ? d : worst;
                }
        // No rounding difference is allowed; the largest one found is reported once instead of a
        // failure for each sample.
        EXPECT_EQ(worst, 0);
    }
}

TEST(TiffDecode, resolution_orientation_and_profile_come_from_the_tags) {
    temp_dir dir;
    // Units are TIFF's: 1 none, 2 inch, 3 centimetre. 118 per centimetre is 299.72 dpi, while 72
    // with no unit is only a ratio and must give 0. Differing x and y show a swap.
    struct mcase {
        const char *name;
        int orientation, unit;
        double xr, yr, want_x, want_y;
    } cases[] = {{"inch", 6, 2, 300, 150, 300, 150}, {"cm", 8, 3, 118, 59, 118 * 2.54, 59 * 2.54},
                 {"no_unit", 1, 1, 72, 72, 0, 0}, {"none", 0, 2, 0, 0, 0, 0}};
    for (const mcase &c : cases) {
        SCOPED_TRACE(c.name);
        shape s = make(1, 8, 1, kNone);
        s.orientation = c.orientation;
        s.res_unit = c.unit;
        s.x_res = c.xr;
        s.y_res = c.yr;
        // Not a real profile, only bytes that must come through unchanged. As 7 is odd, the 200
        // values are all different modulo 256, so a shifted copy shows.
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
        // The length is asserted first, so the memcmp stays within both buffers.
        ASSERT_EQ(pic.icc_len, s.icc.size());
        EXPECT_EQ(std::memcmp(pic.icc.get(), s.icc.data(), s.icc.size()), 0);
    }
}

// Every image of the chain, in order, each of its own kind.
TEST(TiffDecode, every_image_of_a_file_in_order) {
    temp_dir dir;
    std::vector<page> pages;
    shape a = make(3, 8, 2, kLzw), b = tiles(make(1, 16, 1, kDeflate), 16, 16), c = make(1, 1, 0, kPackBits);
    // Twenty columns in tiles of 16 need two across, the second with only 4 columns in use.
    b.width = 20;
    b.subfile_type = 1;  // a thumbnail: still listed, its kind told
    pages.push_back({a, tifftest::pattern(a, 1)});
    pages.push_back({b, tifftest::pattern(b, 2)});
    pages.push_back({c, tifftest::pattern(c, 3)});
    for (int variant = 0; variant < 4; ++variant) {
        // The four variants are the two bits: 0 is classic little-endian, 1 big-endian, 2 BigTIFF
        // and 3 both.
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
            EXPECT_EQ(l.images.images.get()[i].subfile_type, i == 1 ? 1u : 0u);
            std::string why;
            EXPECT_TRUE(same_samples(pic, tifftest::ref_samples(path, static_cast<int>(i)), pages[i].s, &why)) << i << ": " << why;
        }
    }
}

// A file too large to hold whole is read in parts: each image's own, the
// rest of the buffer left as it was.  Every kind above, in files of many
// pages of each byte order, reads as the whole file does whatever the rest
// holds, and an image of a file of many costs about its own share.
TEST(TiffDecode, a_file_read_in_parts_reads_as_the_whole_file) {
    temp_dir dir;
    // One file has one byte order and one header size, so the cases are sorted by them: bit 0 of
    // the index is big-endian and bit 1 BigTIFF, the same bits handed to write_tiff below.
    // bigtiff_grey16_be lands in file 3.
    std::vector<std::vector<page>> files(4);
    for (const kind_case &c : lossless_cases())
        files[(c.big_endian ? 1 : 0) + (c.bigtiff ? 2 : 0)].push_back({c.s, tifftest::pattern(c.s, 7)});
    // Palettes, YCbCr, JPEG data with its tables, a profile and a resolution.
    shape pal = make(1, 4, 3, kLzw), ycc = make(3, 8, 6, kNone), jpeg = make(3, 8, 6, 7), jrgb = make(3, 8, 2, 7);
    // 48 values are the 16 entries of a 4-bit map; the largest, 47 * 1361 = 63967, still fits 16
    // bits.
    for (std::size_t i = 0; i < 48; ++i) pal.colormap.push_back(static_cast<std::uint16_t>(i * 1361));
    ycc.subsample_h = 2, ycc.subsample_v = 2, ycc.width = 18, ycc.height = 10;
    // Three strips of 16 rows, so one image has several pieces of JPEG data to fetch.
    jpeg.width = 32, jpeg.height = 48, jpeg.rows_per_strip = 16, jpeg.jpeg_rgb_in = true;
    jrgb.width = 32, jrgb.height = 16;
    shape meta = make(3, 8, 2, kDeflate);
    meta.x_res = meta.y_res = 300;
    // Six hundred bytes do not fit in a directory entry, so the profile lies elsewhere in the file
    // and is a range of its own to read.
    for (int i = 0; i < 600; ++i) meta.icc.push_back(static_cast<std::uint8_t>(i * 11));
    for (const shape &s : {pal, ycc, jpeg, jrgb, meta}) files[0].push_back({s, tifftest::pattern(s, 5)});
    for (std::size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE(f);
        const std::string path = dir.file("many" + std::to_string(f) + ".tif");
        std::string error;
        ASSERT_TRUE(tifftest::write_tiff(path, files[f], f & 1, f & 2, &error)) << error;
        std::string why;
        EXPECT_TRUE(parts_read_as_whole(read_file(path), &why)) << why;
    }
    // Forty pages alike: each reads its share, its directory and the
    // header, in whole pages.
    shape big = make(3, 8, 2, kNone);
    // Uncompressed, a page holds 200 * 50 * 3 = 30000 bytes of samples, which makes the file's
    // size, and so the limits below, easy to foresee.
    big.width = 200, big.height = 50;
    const std::string path = dir.file("alike.tif");
    ASSERT_TRUE(tifftest::write_tiff(path, std::vector<page>(40, page{big, tifftest::pattern(big, 2)}), false, false));
    const bytes file = read_file(path);
    const listed l = list_bytes(file);
    ASSERT_EQ(l.images.count, 40u);
    std::uint64_t listing = 0;
    tiff_images parts;
    ASSERT_EQ(list_in_parts(file, 0, &parts, &listing), nullptr);
    ASSERT_EQ(parts.count, 40u);
    // The listing: a directory and its values take a page or two each.
    EXPECT_LE(listing, (2u * 40 + 1) * 4096);
    // The tighter limit here: a quarter of some 1.2 million bytes is about 300000, against 81 *
    // 4096 = 331776 above.
    EXPECT_LT(listing, file.size() / 4);
    for (std::uint32_t i = 0; i < 40; ++i) {
        // Starts from zero for each image, so none is charged for what another read.
        std::uint64_t read = 0;
        ASSERT_FALSE(read_in_parts(file, l.images.images.get()[i].ifd, 0, &read).empty());
        // The image's share of the file is about 30000 bytes. The four pages over it allow for the
        // directory, the header and ranges widened to page bounds.
        EXPECT_LE(read, file.size() / 40 + 4 * 4096) << i;
    }
}

}  // namespace
