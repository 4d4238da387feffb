// What the library says about itself: the version the build gives its text
// and the one the header's macros give, and which headers it serves; and
// pagino_free, which releases every kind of buffer the library hands out.
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

TEST(Version, TheTextTheNumberAndTheMacrosAgree) {
    const std::string macros = std::to_string(PAGINO_VERSION_MAJOR) + "." +
                               std::to_string(PAGINO_VERSION_MINOR) + "." +
                               std::to_string(PAGINO_VERSION_PATCH);
    EXPECT_EQ(pagino_version(), macros) << "the project's version and the header's differ";
    EXPECT_EQ(pagino_version_number(), PAGINO_VERSION_NUMBER);
    // The number orders releases only while its parts stay below 100.
    EXPECT_LT(PAGINO_VERSION_MINOR, 100);
    EXPECT_LT(PAGINO_VERSION_PATCH, 100);
    // A program compares it in #if.
#if PAGINO_VERSION_NUMBER != PAGINO_VERSION_MAJOR * 10000 + PAGINO_VERSION_MINOR * 100 + PAGINO_VERSION_PATCH
#error "PAGINO_VERSION_NUMBER is not its parts"
#endif
}

TEST(Version, ServesTheHeadersItCanServe) {
    constexpr int major = PAGINO_VERSION_MAJOR, minor = PAGINO_VERSION_MINOR;
    // Before 1.0 only the same minor version is served; from 1.0 on every
    // older minor version of the same major one.
    const bool older_minor = major > 0;
    const struct {
        int major, minor;
        int served;
    } cases[] = {
        {major, minor, 1},
        {major, minor + 1, 0},
        {major, minor - 1, minor > 0 && older_minor},
        {major, 0, minor == 0 || older_minor},
        {major + 1, minor, 0},
        {major - 1, minor, 0},
        {major, -1, 0},
        {-1, -1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pagino_version_check(c.major, c.minor), c.served) << c.major << "." << c.minor;
}

// The bytes the C library's allocator holds for the program, or 0 where a
// sanitizer's allocator stands in (its leak check then does this job).
std::uint64_t allocated() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST(Buffers, PaginoFreeReleasesEveryBufferHandedOut) {
    pagino_free(nullptr);
    temp_dir dir;
    constexpr int kSide = 300;  // pictures of 360,000 bytes: far above the allocator's noise
    std::vector<std::uint8_t> rgba(std::size_t{kSide} * kSide * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 % 251);
    const std::string png = dir.file("a.png"), jpg = dir.file("a.jpg");
    ASSERT_EQ(zo_png_write(png.c_str(), kSide, kSide, rgba.data()), 1);
    ASSERT_EQ(zo_jpeg_write(jpg.c_str(), kSide, kSide, rgba.data()), 1);
    const bytes png_bytes = read_file(png);

    enum kind { png_pixels, jpeg_pixels, document };
    for (kind k : {png_pixels, jpeg_pixels, document}) {
        SCOPED_TRACE(k);
        const std::uint64_t before = allocated();
        std::int32_t w = 0, h = 0;
        const char *msg = nullptr;
        std::uint8_t *buffer = nullptr;
        std::uint64_t size = std::uint64_t{kSide} * kSide * 4;
        if (k == png_pixels) buffer = zo_png_decode(png.c_str(), &w, &h, &msg);
        if (k == jpeg_pixels) buffer = zo_jpeg_decode(jpg.c_str(), &w, &h, &msg);
        if (k == document) {
            pagino_context *ctx = pagino_context_new();
            ASSERT_NE(ctx, nullptr);
            const pagino_memory_image image = {png_bytes.data(), png_bytes.size()};
            ASSERT_EQ(pagino_convert_memory(ctx, &image, 1, pagino_output_buffer(&buffer, &size)), 1);
            pagino_context_free(ctx);
        }
        ASSERT_NE(buffer, nullptr);
        const std::uint64_t held = allocated();
        pagino_free(buffer);
        if (before == 0) continue;
        EXPECT_GE(held - allocated(), size) << "held " << held << ", before " << before;
    }
}

}  // namespace
