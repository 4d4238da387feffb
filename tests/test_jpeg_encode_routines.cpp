// zo_jpeg_write's routines against the straightforward encoder of
// jpeg_encode_ref.h (three planes, direct FDCT, a division per coefficient,
// codes walked out of the tables, one bit at a time): every routine this
// processor has must give the reference's file byte for byte, on generated
// images of awkward sizes and contents, on random blocks and on the pixels of
// the test corpus.  zo_jpeg_write itself must write the same file.
#include "jpeg/jpeg.h"
#include "jpeg_encode_ref.h"
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

constexpr int kRoutines = 2;  // 0 portable, 1 AVX2

// The file by one routine; empty when the routine is missing here.
bytes by_routine(int routine, const image &img) {
    std::uint64_t size = 0;
    std::uint8_t *p = jpeg_encode_routine(routine, img.width, img.height, img.pixels.data(), &size);
    if (!p) return {};
    bytes b(p, p + size);
    std::free(p);
    return b;
}

// Number of routines compared; a failure names the routine and the image.
int expect_all_routines_match(const image &img, const std::string &what) {
    const std::vector<std::uint8_t> want = jpeg_encode_ref::encode(img.width, img.height, img.pixels.data());
    int compared = 0;
    for (int r = 0; r < kRoutines; ++r) {
        bytes got = by_routine(r, img);
        if (got.empty()) {
            EXPECT_NE(r, 0) << "the portable routine is always there";
            continue;
        }
        ++compared;
        EXPECT_TRUE(got == want) << what << ": routine " << r << " gives " << got.size()
                                 << " bytes, the reference " << want.size();
    }
    return compared;
}

image blank(int w, int h) {
    image img;
    img.width = w;
    img.height = h;
    img.channels = 4;
    img.pixels.assign(static_cast<std::size_t>(w) * h * 4, 255);
    return img;
}

std::uint32_t next(std::uint32_t &s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Each 8x8 block of its own kind: uniform noise, black and white noise
// (the largest coefficients), small noise around mid-grey (coefficients
// close to the quantiser's rounding boundaries), flat, a ramp, and one
// lone sample; alpha random throughout.
image random_blocks(int w, int h, std::uint32_t seed) {
    image img = blank(w, h);
    std::uint32_t s = seed * 2654435761u + 1;
    const int bw = (w + 7) / 8, bh = (h + 7) / 8;
    std::vector<std::uint32_t> kind(static_cast<std::size_t>(bw) * bh), base(kind.size());
    for (std::size_t i = 0; i < kind.size(); ++i) {
        kind[i] = next(s) % 6;
        base[i] = next(s);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::size_t b = static_cast<std::size_t>(y / 8) * bw + x / 8;
            std::uint8_t *p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c) {
                std::uint32_t r = next(s), v = 0;
                std::uint32_t flat = (base[b] >> (8 * c)) & 0xFF;
                switch (kind[b]) {
                case 0: v = r & 0xFF; break;
                case 1: v = (r & 1) ? 255 : 0; break;
                case 2: v = 128 + (r % 5) - 2; break;
                case 3: v = flat; break;
                case 4: v = (flat + static_cast<std::uint32_t>(x % 8) * 9 + static_cast<std::uint32_t>(y % 8) * 5) & 0xFF; break;
                default: v = (x % 8 == static_cast<int>(base[b] % 8) && y % 8 == static_cast<int>((base[b] >> 3) % 8)) ? flat : 128; break;
                }
                p[c] = static_cast<std::uint8_t>(v);
            }
            p[3] = static_cast<std::uint8_t>(next(s));
        }
    return img;
}

struct sized {
    int w, h;
};
// 1x1, single rows and columns, widths and heights on both sides of the
// block size and of the eight-pixel groups the conversion works in.
constexpr sized kSizes[] = {{1, 1},  {2, 1},   {1, 2},  {7, 1},  {8, 1},  {9, 1},   {1, 9},
                            {7, 7},  {8, 8},   {9, 9},  {15, 17}, {16, 16}, {17, 3}, {23, 8},
                            {31, 33}, {40, 24}, {63, 5}, {65, 66}, {3, 100}, {129, 7}};

TEST(JpegEncodeRoutines, GeneratedImagesOfEverySize) {
    int compared = 0;
    for (const sized &z : kSizes) {
        const std::string at = std::to_string(z.w) + "x" + std::to_string(z.h);
        compared += expect_all_routines_match(noise_rgba(z.w, z.h, 7u + static_cast<std::uint32_t>(z.w)), "noise " + at);
        compared += expect_all_routines_match(photo_like_rgba(z.w, z.h, 3, true), "photo " + at);
        compared += expect_all_routines_match(solid_rgba(z.w, z.h, 0, 0, 0), "black " + at);
        compared += expect_all_routines_match(solid_rgba(z.w, z.h, 255, 255, 255), "white " + at);
        compared += expect_all_routines_match(solid_rgba(z.w, z.h, 255, 0, 128), "flat colour " + at);
        compared += expect_all_routines_match(random_blocks(z.w, z.h, static_cast<std::uint32_t>(z.h)), "blocks " + at);
    }
    EXPECT_GE(compared, static_cast<int>(std::size(kSizes)) * 6);
}

TEST(JpegEncodeRoutines, RandomBlocks) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed)
        expect_all_routines_match(random_blocks(96, 80, seed), "random blocks, seed " + std::to_string(seed));
}

// Every value of each channel against every value of the others, in one
// picture: 4096 x 4096 pixels would be too slow, so 256 x 256 images with
// the third channel stepping through its values across images.
TEST(JpegEncodeRoutines, EveryColourCombinationOfTwoChannels) {
    for (int third = 0; third < 256; third += 51)
        for (int layout = 0; layout < 3; ++layout) {
            image img = blank(256, 256);
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 256; ++x) {
                    std::uint8_t *p = &img.pixels[(static_cast<std::size_t>(y) * 256 + x) * 4];
                    int v[3];
                    v[layout] = x;
                    v[(layout + 1) % 3] = y;
                    v[(layout + 2) % 3] = third;
                    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(v[c]);
                }
            expect_all_routines_match(img, "channels " + std::to_string(layout) + ", third " + std::to_string(third));
        }
}

// A million random colours: a conversion that rounds differently from the
// reference for a rare few of them shows up here.
TEST(JpegEncodeRoutines, AMillionRandomColours) {
    expect_all_routines_match(noise_rgba(1024, 1024, 11), "1024x1024 noise");
}

// Grey blocks (so the luma samples are exactly these) whose coefficient at
// natural index 4, 11.999999999999998 or its negative, divided by 24 rounds
// to just under one half, while times the rounded reciprocal of 24 it rounds
// to one half exactly: a quantiser that multiplied instead of dividing would
// code a 0 where the quotient gives +1 or -1.
constexpr std::uint8_t kHalfwayBlocks[5][64] = {
    {173, 157, 157, 173, 173, 157, 157, 173, 157, 157, 173, 173, 157, 157, 157, 157, 173, 173, 157, 173, 157, 157, 173, 157, 157, 157, 173, 173, 157, 157, 157, 157, 173, 173, 173, 173, 157, 157, 157, 173, 157, 157, 157, 157, 157, 157, 157, 157, 173, 173, 173, 157, 157, 173, 157, 173, 157, 157, 173, 173, 173, 157, 157, 173},
    {142, 142, 142, 94, 94, 142, 142, 142, 94, 142, 94, 142, 142, 94, 94, 142, 94, 94, 94, 142, 94, 94, 94, 142, 142, 94, 94, 94, 94, 94, 94, 94, 142, 94, 94, 94, 142, 142, 142, 94, 142, 94, 94, 94, 94, 94, 94, 94, 94, 142, 142, 142, 142, 142, 142, 142, 94, 142, 94, 142, 94, 142, 94, 94},
    {144, 144, 168, 168, 168, 144, 144, 144, 144, 144, 168, 144, 144, 144, 168, 168, 144, 144, 144, 144, 144, 144, 144, 144, 168, 168, 168, 168, 144, 168, 144, 168, 144, 144, 168, 144, 144, 144, 168, 144, 168, 168, 144, 144, 144, 168, 144, 144, 168, 144, 168, 144, 144, 144, 168, 144, 144, 168, 144, 144, 168, 144, 168, 168},
    {138, 138, 138, 138, 170, 138, 138, 138, 170, 170, 170, 170, 170, 170, 170, 170, 170, 138, 138, 138, 138, 138, 138, 138, 138, 170, 138, 138, 138, 170, 170, 138, 170, 170, 170, 138, 138, 170, 170, 170, 138, 138, 170, 170, 170, 170, 170, 138, 138, 138, 170, 138, 170, 138, 138, 170, 138, 138, 170, 170, 138, 138, 170, 170},
    {187, 187, 187, 91, 91, 91, 187, 187, 91, 91, 91, 91, 187, 91, 187, 91, 187, 187, 91, 91, 187, 91, 91, 187, 91, 187, 91, 91, 91, 187, 187, 187, 91, 187, 91, 187, 187, 187, 91, 91, 91, 91, 91, 187, 91, 91, 91, 91, 187, 187, 187, 187, 187, 91, 187, 187, 91, 91, 187, 91, 187, 187, 187, 91},
};

TEST(JpegEncodeRoutines, QuotientsJustBelowOneHalf) {
    image img = blank(8 * 5, 8);
    for (int b = 0; b < 5; ++b)
        for (int i = 0; i < 64; ++i) {
            std::uint8_t *p = &img.pixels[(static_cast<std::size_t>(i / 8) * img.width + b * 8 + i % 8) * 4];
            p[0] = p[1] = p[2] = kHalfwayBlocks[b][i];
        }
    expect_all_routines_match(img, "blocks with quotients just below one half");
}

// The colour conversion alone on all 2^24 colours: every routine against
// the double formula (with its truncation and clamping), colour by colour.
TEST(JpegEncodeRoutines, ConversionOfEveryColour) {
    constexpr std::size_t kColours = std::size_t{1} << 24, kGroups = kColours / 8;
    std::vector<std::uint8_t> rgba(kColours * 4), want(kGroups * 24), got(kGroups * 24);
    for (std::size_t c = 0; c < kColours; ++c) {
        rgba[c * 4] = static_cast<std::uint8_t>(c >> 16);
        rgba[c * 4 + 1] = static_cast<std::uint8_t>(c >> 8);
        rgba[c * 4 + 2] = static_cast<std::uint8_t>(c);
        rgba[c * 4 + 3] = static_cast<std::uint8_t>(c * 7);
        double r = rgba[c * 4], g = rgba[c * 4 + 1], b = rgba[c * 4 + 2];
        std::uint8_t *w = &want[(c / 8) * 24 + c % 8];
        w[0] = static_cast<std::uint8_t>(jpeg_encode_ref::clamp_byte(0.299 * r + 0.587 * g + 0.114 * b + 0.5));
        w[8] = static_cast<std::uint8_t>(jpeg_encode_ref::clamp_byte(-0.168736 * r - 0.331264 * g + 0.5 * b + 128));
        w[16] = static_cast<std::uint8_t>(jpeg_encode_ref::clamp_byte(0.5 * r - 0.418688 * g - 0.081312 * b + 128));
    }
    for (int r = 0; r < kRoutines; ++r) {
        if (!jpeg_convert_routine(r, rgba.data(), kGroups, got.data())) {
            EXPECT_NE(r, 0);
            continue;
        }
        std::size_t wrong = 0, first = kGroups * 24;
        for (std::size_t i = 0; i < got.size(); ++i)
            if (got[i] != want[i]) {
                ++wrong;
                if (first == kGroups * 24) first = i;
            }
        EXPECT_EQ(wrong, 0u) << "routine " << r << ", first at byte " << first;
    }
    EXPECT_EQ(jpeg_convert_routine(kRoutines, rgba.data(), 1, got.data()), 0);
}

TEST(JpegEncodeRoutines, PngCorpus) {
    int images = 0;
    for (const std::string &name : corpus_files("pngsuite", ".png")) {
        const std::string path = corpus("pngsuite/" + name);
        image img = ref_png_decode(path);
        if (img.pixels.empty()) continue;  // the suite's broken files
        ASSERT_EQ(img.channels, 4);
        expect_all_routines_match(img, path);
        ++images;
    }
    EXPECT_GT(images, 100);
}

TEST(JpegEncodeRoutines, JpegCorpus) {
    int images = 0;
    for (const std::string &name : corpus_files("jpeg", ".jpg")) {
        const std::string path = corpus("jpeg/" + name);
        image rgb = ref_jpeg_decode(read_file(path), true);
        if (rgb.pixels.empty() || rgb.channels != 3) continue;
        image img = blank(rgb.width, rgb.height);
        for (std::size_t i = 0; i < static_cast<std::size_t>(rgb.width) * rgb.height; ++i)
            std::memcpy(&img.pixels[i * 4], &rgb.pixels[i * 3], 3);
        expect_all_routines_match(img, path);
        ++images;
    }
    EXPECT_GE(images, 5);
}

TEST(JpegEncodeRoutines, AlphaNeverReachesTheOutput) {
    image a = photo_like_rgba(37, 21, 5, true), b = a;
    for (std::size_t i = 3; i < b.pixels.size(); i += 4) b.pixels[i] = static_cast<std::uint8_t>(i * 31);
    for (int r = 0; r < kRoutines; ++r) {
        bytes fa = by_routine(r, a), fb = by_routine(r, b);
        EXPECT_TRUE(fa == fb) << "routine " << r;
    }
}

TEST(JpegEncodeRoutines, ZoJpegWriteWritesTheSameFile) {
    temp_dir tmp;
    for (const sized &z : {sized{1, 1}, sized{13, 11}, sized{200, 150}}) {
        image img = random_blocks(z.w, z.h, 9);
        const std::string path = tmp.file("out.jpg");
        ASSERT_EQ(zo_jpeg_write(path.c_str(), z.w, z.h, img.pixels.data()), 1);
        const std::vector<std::uint8_t> want = jpeg_encode_ref::encode(z.w, z.h, img.pixels.data());
        EXPECT_TRUE(read_file(path) == bytes(want.begin(), want.end())) << z.w << "x" << z.h;
    }
}

TEST(JpegEncodeRoutines, RefusalsAndMissingRoutines) {
    image img = solid_rgba(4, 4, 1, 2, 3);
    std::uint64_t size = 99;
    EXPECT_EQ(jpeg_encode_routine(kRoutines, 4, 4, img.pixels.data(), &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(jpeg_encode_routine(-1, 4, 4, img.pixels.data(), &size), nullptr);
    for (int r = 0; r < kRoutines; ++r) {
        EXPECT_EQ(jpeg_encode_routine(r, 0, 4, img.pixels.data(), &size), nullptr);
        EXPECT_EQ(jpeg_encode_routine(r, 4, -1, img.pixels.data(), &size), nullptr);
        EXPECT_EQ(jpeg_encode_routine(r, 4, 4, nullptr, &size), nullptr);
        EXPECT_EQ(jpeg_encode_routine(r, 65536, 1, img.pixels.data(), &size), nullptr);
    }
}

}  // namespace
