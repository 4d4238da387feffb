// The TIFF reader against libtiff: files of every kind the reader takes,
// written through libtiff, must decode to the samples libtiff reads from
// them (mapped as decoded_picture holds them), or to the colours of its
// RGBA interface for palettes and YCbCr; every kind it does not take is
// refused by name; damaged and hostile files are refused before any large
// allocation.
#include "base/picture.h"
#include "support.h"
#include "tiff/tiff.h"
#include "tiff_files.h"

#include <gtest/gtest.h>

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
    const char *name;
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
        auto name = [&](const char *what) { return strdup((n + "_" + what).c_str()); };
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
        const std::string path = dir.file(std::string(c.name) + ".tif");
        std::string error;
        ASSERT_TRUE(tifftest::write_tiff(path, {pg}, c.big_endian, c.bigtiff, &error)) << error;
        bool warned = false;
        const std::vector<std::uint16_t> ref = tifftest::ref_samples(path, 0, &warned);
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

}  // namespace
