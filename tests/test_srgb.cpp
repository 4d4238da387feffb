// The library's sRGB profile, read back field by field and held against the
// colour space's definition, and then against LittleCMS (through Pillow's
// ImageCms): a colour engine must take it and map colours through it as it
// maps them through its own built-in sRGB.
#include "pdf/archive.h"
#include "pictures.h"
#include "sha256.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

using namespace pagino;

namespace {

using namespace testsupport;

std::uint32_t be32(const std::uint8_t *p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t be16(const std::uint8_t *p) { return std::uint32_t(p[0]) << 8 | p[1]; }
double s15f16(const std::uint8_t *p) { return std::int32_t(be32(p)) / 65536.0; }
std::string sig(const std::uint8_t *p) { return std::string(reinterpret_cast<const char *>(p), 4); }

struct tag {
    std::uint32_t offset, size;
};

// The tag table, by signature; every element inside the profile, on a
// four-byte boundary.
std::map<std::string, tag> tag_table(const srgb_profile_bytes &p) {
    std::map<std::string, tag> tags;
    const std::uint32_t n = be32(p.data + 128);
    EXPECT_LE(132 + 12 * std::size_t(n), p.size);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t *e = p.data + 132 + 12 * i;
        const tag t{be32(e + 4), be32(e + 8)};
        EXPECT_EQ(t.offset % 4, 0u) << sig(e);
        EXPECT_LE(std::size_t(t.offset) + t.size, p.size) << sig(e);
        tags[sig(e)] = t;
    }
    return tags;
}

TEST(SrgbProfile, HeaderIsAVersion2RgbDisplayProfile) {
    const srgb_profile_bytes p = srgb_profile();
    ASSERT_GE(p.size, 132u);
    EXPECT_EQ(be32(p.data), p.size);
    EXPECT_EQ(p.data[8], 2) << "major version";
    EXPECT_EQ(sig(p.data + 12), "mntr");
    EXPECT_EQ(sig(p.data + 16), "RGB ");
    EXPECT_EQ(sig(p.data + 20), "XYZ ");
    EXPECT_EQ(sig(p.data + 36), "acsp");
    // The connection space's illuminant, D50 in the encoding every profile uses.
    EXPECT_EQ(be32(p.data + 68), 0x0000F6D6u);
    EXPECT_EQ(be32(p.data + 72), 0x00010000u);
    EXPECT_EQ(be32(p.data + 76), 0x0000D32Du);
    // The profile identifier is a later version's: zero here.
    for (int i = 84; i < 100; ++i) EXPECT_EQ(p.data[i], 0) << i;
    // Made at compile time, so the same bytes from every compiler and
    // maths library (g++, clang and Emscripten gave these).
    EXPECT_EQ(sha256_hex(p.data, p.size), "83e09905c3bc3131eaa9d9aba0904de87091bff69a42f79ebf488b68676edf93");
}

TEST(SrgbProfile, HasTheTagsOfAMatrixDisplayProfileWithTheirTypes) {
    const srgb_profile_bytes p = srgb_profile();
    const auto tags = tag_table(p);
    const std::map<std::string, std::string> want = {
        {"desc", "desc"}, {"cprt", "text"}, {"wtpt", "XYZ "}, {"rXYZ", "XYZ "},
        {"gXYZ", "XYZ "}, {"bXYZ", "XYZ "}, {"rTRC", "curv"}, {"gTRC", "curv"},
        {"bTRC", "curv"}, {"chad", "sf32"}};
    ASSERT_EQ(tags.size(), want.size());
    for (const auto &[name, type] : want) {
        ASSERT_TRUE(tags.count(name)) << name;
        EXPECT_EQ(sig(p.data + tags.at(name).offset), type) << name;
    }
    const tag d = tags.at("desc");
    const std::uint32_t ascii = be32(p.data + d.offset + 8);
    ASSERT_GT(ascii, 1u);
    EXPECT_EQ(p.data[d.offset + 12 + ascii - 1], 0) << "the description ends with its NUL";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.data + d.offset + 12)).substr(0, 4), "sRGB");
    EXPECT_EQ(d.size, 12 + ascii + 8 + 3 + 67);
}

// The white, the primaries and the adaptation against sRGB's values in the
// D50 connection space, Bradford-adapted from D65, to four places.  (Tables
// that start from D50 as 0.96422, 1, 0.82521 rather than the profile
// encoding's 0.9642, 1, 0.8249 differ in the fourth place in Z.)
TEST(SrgbProfile, WhitePrimariesAndAdaptationAreSrgbs) {
    const srgb_profile_bytes p = srgb_profile();
    const auto tags = tag_table(p);
    auto xyz = [&](const char *name, int i) { return s15f16(p.data + tags.at(name).offset + 8 + 4 * i); };
    const double d50[3] = {0.9642, 1.0, 0.8249};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(xyz("wtpt", i), d50[i], 1.0 / 65536) << i;

    const char *columns[3] = {"rXYZ", "gXYZ", "bXYZ"};
    const double rgb[3][3] = {{0.4360, 0.3851, 0.1431},
                              {0.2225, 0.7169, 0.0606},
                              {0.0139, 0.0971, 0.7139}};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(xyz(columns[c], r), rgb[r][c], 1e-4) << columns[c] << r;
    // Full red, green and blue together are the white, to the rounding of
    // three entries.
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(xyz("rXYZ", r) + xyz("gXYZ", r) + xyz("bXYZ", r), d50[r], 2.0 / 65536) << r;

    const double bradford[3][3] = {{1.0479, 0.0229, -0.0502},
                                   {0.0296, 0.9905, -0.0171},
                                   {-0.0092, 0.0151, 0.7517}};
    const std::uint8_t *chad = p.data + tags.at("chad").offset + 8;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(s15f16(chad + 4 * (3 * r + c)), bradford[r][c], 1e-4) << r << c;
}

TEST(SrgbProfile, ToneCurveFollowsSrgbsAtEveryPoint) {
    const srgb_profile_bytes p = srgb_profile();
    const auto tags = tag_table(p);
    const std::uint32_t at = tags.at("rTRC").offset;
    EXPECT_EQ(tags.at("gTRC").offset, at);
    EXPECT_EQ(tags.at("bTRC").offset, at);
    const std::uint32_t n = be32(p.data + at + 8);
    ASSERT_GE(n, 256u) << "a table, not a gamma: sRGB has a linear toe";
    ASSERT_EQ(tags.at("rTRC").size, 12 + 2 * n);
    auto curve = [&](double v) {  // the table read as a colour engine reads it
        const double x = v * (n - 1);
        const std::uint32_t i = std::min<std::uint32_t>(std::uint32_t(x), n - 2);
        const double a = be16(p.data + at + 12 + 2 * i), b = be16(p.data + at + 14 + 2 * i);
        return (a + (b - a) * (x - i)) / 65535.0;
    };
    // Encoded value and linear light, from sRGB's formula.
    const struct {
        double v, linear;
    } points[] = {{0, 0},           {0.02, 0.0015480}, {0.04045, 0.0031308}, {0.1, 0.0100228},
                  {0.2, 0.0331048}, {0.5, 0.2140411},  {0.8, 0.6038273},     {1.0, 1.0}};
    for (const auto &pt : points) EXPECT_NEAR(curve(pt.v), pt.linear, 1.5e-5) << pt.v;
    // And every entry against the formula, with no step backwards.
    std::uint32_t last = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double v = double(i) / (n - 1);
        const double want = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        const std::uint32_t got = be16(p.data + at + 12 + 2 * i);
        EXPECT_NEAR(got / 65535.0, want, 0.51 / 65535) << i;
        EXPECT_GE(got, last) << i;
        last = got;
    }
}

// LittleCMS opens the profile, reads its description and white, and a
// transform from it to LittleCMS's own sRGB leaves every colour of a grid,
// and every grey, within one level of where it was.
TEST(SrgbProfile, AColourEngineTakesItAsSrgb) {
    const srgb_profile_bytes p = srgb_profile();
    temp_dir dir;
    const std::string path = dir.file("srgb.icc");
    write_file(path, bytes(p.data, p.data + p.size));
    static const char *program =
        "import sys\n"
        "from PIL import Image, ImageCms\n"
        "ours = ImageCms.getOpenProfile(sys.argv[1])\n"
        "print(ImageCms.getProfileDescription(ours).strip())\n"
        "print(ours.profile.version, ours.profile.device_class, ours.profile.xcolor_space)\n"
        "print('%.4f %.4f %.4f' % ours.profile.media_white_point[0])\n"
        "steps = [0, 1, 2, 5, 10, 20, 35, 50, 64, 90, 128, 160, 200, 230, 250, 254, 255]\n"
        "cols = [(r, g, b) for r in steps for g in steps for b in steps] + [(v, v, v) for v in range(256)]\n"
        "im = Image.new('RGB', (len(cols), 1)); im.putdata(cols)\n"
        "worst = 0\n"
        "for intent in (ImageCms.Intent.PERCEPTUAL, ImageCms.Intent.RELATIVE_COLORIMETRIC):\n"
        "    t = ImageCms.buildTransform(ours, ImageCms.createProfile('sRGB'), 'RGB', 'RGB', intent)\n"
        "    out = list(ImageCms.applyTransform(im, t).getdata())\n"
        "    worst = max([worst] + [abs(a - b) for c, o in zip(cols, out) for a, b in zip(c, o)])\n"
        "print(worst)\n";
    std::string out;
    ASSERT_EQ(run_python(program, shell_quote(path), &out), 0) << out;
    std::istringstream lines(out);
    std::string desc, header, white;
    int worst = -1;
    std::getline(lines, desc);
    std::getline(lines, header);
    std::getline(lines, white);
    lines >> worst;
    EXPECT_EQ(desc, "sRGB IEC61966-2.1");
    EXPECT_EQ(header, "2.1 mntr RGB ");
    EXPECT_EQ(white, "0.9642 1.0000 0.8249");
    EXPECT_GE(worst, 0) << out;
    EXPECT_LE(worst, 1) << out;
}

}  // namespace
