// The library's encoders read back by the library's own decoders: PNG files
// of zo_png_write through zo_png_decode, pixel for pixel; JPEG files of
// zo_jpeg_write through zo_jpeg_decode, within rounding of libjpeg-turbo's
// decode of the same file.
#include "base/memory.h"
#include "png/png.h"
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace pagino;

using namespace testsupport;

namespace {

// Our decoder's RGBA output as RGB, to compare with libjpeg's RGB.
image rgb_of(const std::uint8_t *rgba, int w, int h) {
    image out;
    out.width = w;
    out.height = h;
    out.channels = 3;
    // The cast comes before the multiplication, so w * h is computed in size_t and cannot overflow
    // int. Each step copies three of four bytes: pixel 2 gives bytes 8 to 10, and its alpha at 11
    // is dropped.
    for (std::size_t i = 0, n = static_cast<std::size_t>(w) * h; i < n; ++i)
        out.pixels.insert(out.pixels.end(), rgba + 4 * i, rgba + 4 * i + 3);
    return out;
}

// The name is only for failure messages; img is both the encoder's input and the source of the
// expected size.
struct case_ {
    const char *name;
    image img;
};

class EncodeRoundTrip : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so tests share no directory; the cases within
    // a test write the same file name in turn.
    temp_dir tmp;
};

TEST_F(EncodeRoundTrip, PngDecodesToTheSamePixels) {
    const case_ cases[] = {
        {"1x1", noise_rgba(1, 1, 1)},
        {"3x2", noise_rgba(3, 2, 2)},
        {"17x9 alpha", photo_like_rgba(17, 9, 3, true)},
        {"128x128", noise_rgba(128, 128, 4)},
        {"1x5000", noise_rgba(1, 5000, 5)},
        {"5000x1", noise_rgba(5000, 1, 6)},
        {"401x300 alpha", photo_like_rgba(401, 300, 7, true)},
    };
    for (const case_ &c : cases) {
        std::string path = tmp.file("r.png");
        ASSERT_EQ(zo_png_write(path.c_str(), c.img.width, c.img.height, c.img.pixels.data()), 1)
            << c.name;
        // No case has a side of -1, so a decoder that returns pixels without setting the size
        // fails the checks below.
        std::int32_t w = -1, h = -1;
        const char *msg = nullptr;
        malloc_ptr<std::uint8_t> px(zo_png_decode(path.c_str(), &w, &h, &msg));
        ASSERT_TRUE(px) << c.name << ": " << (msg ? msg : "(null)");
        // Success must leave an empty string: a message still null fails here too.
        EXPECT_STREQ(msg, "");
        // The size checks must stop the test: memcmp reads as many bytes as the source picture
        // has, which would run past the buffer of a smaller decoded one.
        ASSERT_EQ(w, c.img.width) << c.name;
        ASSERT_EQ(h, c.img.height) << c.name;
        EXPECT_EQ(0, std::memcmp(px.get(), c.img.pixels.data(), c.img.pixels.size())) << c.name;
    }
}

TEST_F(EncodeRoundTrip, PngWithSplitImageDataDecodesToTheSamePixels) {
    // The limits are written as std::uint64_t because the elements of a braced list must all
    // deduce to one pair type. The limit of 1 goes with the smallest picture, 16x12.
    for (auto [img, limit] : {std::pair{photo_like_rgba(16, 12, 8, true), std::uint64_t{1}},
                              std::pair{photo_like_rgba(150, 120, 8, true), std::uint64_t{1000}},
                              std::pair{photo_like_rgba(150, 120, 8, true), std::uint64_t{65535}}}) {
        std::uint64_t len = 0;
        malloc_ptr<std::uint8_t> file(
            png_encode_mem(img.width, img.height, img.pixels.data(), limit, &len));
        ASSERT_TRUE(file);
        std::string path = tmp.file("s.png");
        // The decoder takes a path, so the encoded bytes go through a file, cut to the length the
        // encoder reported.
        write_file(path, bytes(file.get(), file.get() + len));
        std::int32_t w = 0, h = 0;
        const char *msg = nullptr;
        malloc_ptr<std::uint8_t> px(zo_png_decode(path.c_str(), &w, &h, &msg));
        ASSERT_TRUE(px) << limit << ": " << (msg ? msg : "(null)");
        ASSERT_EQ(w, img.width);
        ASSERT_EQ(h, img.height);
        EXPECT_EQ(0, std::memcmp(px.get(), img.pixels.data(), img.pixels.size())) << limit;
    }
}

TEST_F(EncodeRoundTrip, JpegDecodesWithinRoundingOfLibjpeg) {
    // JPEG codes blocks of 8x8 samples, so sizes such as 7x5, 9x9 and 33x15 leave partly filled
    // blocks at the edges, while 640x480 and 64x40 fill theirs.
    const case_ cases[] = {
        {"grey1x1", solid_rgba(1, 1, 128, 128, 128)},
        {"red1x1", solid_rgba(1, 1, 255, 0, 0)},
        {"photo7x5", photo_like_rgba(7, 5, 1)},
        {"photo9x9", photo_like_rgba(9, 9, 2)},
        {"photo33x15", photo_like_rgba(33, 15, 3)},
        {"photo640x480", photo_like_rgba(640, 480, 4)},
        {"photo1500x7", photo_like_rgba(1500, 7, 5)},
        {"noise64x40", noise_rgba(64, 40, 6)},
        {"white11x13", solid_rgba(11, 13, 255, 255, 255)},
    };
    for (const case_ &c : cases) {
        std::string path = tmp.file("r.jpg");
        ASSERT_EQ(zo_jpeg_write(path.c_str(), c.img.width, c.img.height, c.img.pixels.data()), 1)
            << c.name;
        std::int32_t w = -1, h = -1;
        const char *msg = nullptr;
        malloc_ptr<std::uint8_t> px(zo_jpeg_decode(path.c_str(), &w, &h, &msg));
        ASSERT_TRUE(px) << c.name << ": " << (msg ? msg : "(null)");
        EXPECT_STREQ(msg, "");
        ASSERT_EQ(w, c.img.width) << c.name;
        ASSERT_EQ(h, c.img.height) << c.name;
        // JPEG stores no alpha, so the decoder has to supply 255 at bytes 3, 7, 11 and so on.
        for (std::size_t i = 3; i < c.img.pixels.size(); i += 4) ASSERT_EQ(px.get()[i], 255) << c.name;
        image ours = rgb_of(px.get(), w, h);
        // Both decoders read the same file, so what the encoder lost cancels out and the bounds
        // measure the decoders alone.
        image peer = ref_jpeg_decode(read_file(path), true);
        diff_stats s = compare(ours, peer);
        // Both transform in floating point; the colour conversions differ in
        // rounding (truncation here, rounding in libjpeg), amplified by up
        // to 1.772 on the way to blue.
        EXPECT_LE(s.max_diff, 3) << c.name;
        // The mean catches a small error spread everywhere: a picture off by 1 in every sample
        // passes the maximum of 3 but not this.
        EXPECT_LE(s.mean_diff, 0.75) << c.name;
    }
}

TEST_F(EncodeRoundTrip, JpegOfTheLongestSideDecodes) {
    // Wider than libjpeg-turbo reads (65500); the library's decoder must.
    image img = photo_like_rgba(65535, 1, 9);
    std::string path = tmp.file("wide.jpg");
    ASSERT_EQ(zo_jpeg_write(path.c_str(), 65535, 1, img.pixels.data()), 1);
    std::int32_t w = 0, h = 0;
    const char *msg = nullptr;
    malloc_ptr<std::uint8_t> px(zo_jpeg_decode(path.c_str(), &w, &h, &msg));
    ASSERT_TRUE(px) << (msg ? msg : "(null)");
    ASSERT_EQ(w, 65535);
    ASSERT_EQ(h, 1);
    image in = rgb_of(img.pixels.data(), 65535, 1);
    // With no second decoder to compare with, the reference is the source picture, so encoding
    // loss counts here and the bound is a loose PSNR instead of a few levels.
    EXPECT_GT(compare(rgb_of(px.get(), w, h), in).psnr, 24);
}

}  // namespace
