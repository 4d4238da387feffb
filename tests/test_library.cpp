// What the library says about itself: the version the build gives its text
// and the one the header's macros give, and which headers it serves.
#include "pagino.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
