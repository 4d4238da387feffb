// The netpbm decoder against netpbm's own tools: every form (plain and raw
// PBM, PGM, PPM, PAM with each tuple type) made from one picture by the
// netpbm converters, decoded by us and read back by pamtable (after
// pamdepth to our depth where the maxval is scaled), sample for sample;
// the 8-bit forms Pillow reads also against Pillow.  Then several images
// in one file, comments where the header allows them, and every refusal.
#include "pictures.h"
#include "pnm/pnm.h"
#include "pnm/reader.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>

using namespace pagino;

using namespace testsupport;

namespace {

// A 13 x 7 RGB picture (odd sizes: PBM rows end inside a byte) with
// an alpha plane, written as PPM and PGM.
void make_sources(const temp_dir &dir) {
    image rgba = photo_like_rgba(13, 7, 5, true);
    bytes ppm, alpha;
    std::string head = "P6\n13 7\n255\n", ahead = "P5\n13 7\n255\n";
    ppm.assign(head.begin(), head.end());
    alpha.assign(ahead.begin(), ahead.end());
    for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
        ppm.insert(ppm.end(), rgba.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                   rgba.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
        alpha.push_back(rgba.pixels[i + 3]);
    }
    write_file(dir.file("base.ppm"), ppm);
    write_file(dir.file("alpha.pgm"), alpha);
}

struct form_case {
    const char *name;
    const char *command;  // makes out.pnm in the folder from base.ppm and alpha.pgm
    int colors, bits;
    bool alpha;
    bool pillow;          // Pillow reads it at 8 bits as netpbm does
};

const form_case kForms[] = {
    {"ppm_raw", "cp base.ppm out.pnm", 3, 8, false, true},
    {"ppm_plain", "pnmtoplainpnm base.ppm > out.pnm", 3, 8, false, true},
    {"pgm_raw", "ppmtopgm base.ppm > out.pnm", 1, 8, false, true},
    {"pgm_plain", "ppmtopgm base.ppm | pnmtoplainpnm > out.pnm", 1, 8, false, true},
    {"pbm_raw", "ppmtopgm base.ppm | pgmtopbm -threshold > out.pnm", 1, 1, false, true},
    {"pbm_plain", "ppmtopgm base.ppm | pgmtopbm -threshold | pnmtoplainpnm > out.pnm", 1, 1, false, true},
    {"pgm_maxval_3", "ppmtopgm base.ppm | pamdepth 3 > out.pnm", 1, 2, false, false},
    {"pgm_maxval_15", "ppmtopgm base.ppm | pamdepth 15 > out.pnm", 1, 4, false, false},
    // Pillow scales in floating point, so that a sample whose exact scaled
    // value ends in one half (30 of 100 is 76.5) may round down.
    {"pgm_maxval_100", "ppmtopgm base.ppm | pamdepth 100 > out.pnm", 1, 8, false, false},
    {"ppm_maxval_31_plain", "pamdepth 31 base.ppm | pnmtoplainpnm > out.pnm", 3, 8, false, true},
    {"pgm_16", "ppmtopgm base.ppm | pamdepth 65535 > out.pnm", 1, 16, false, false},
    {"ppm_16", "pamdepth 65535 base.ppm > out.pnm", 3, 16, false, false},
    {"ppm_maxval_1000", "pamdepth 1000 base.ppm > out.pnm", 3, 16, false, false},
    {"ppm_maxval_1000_plain", "pamdepth 1000 base.ppm | pnmtoplainpnm > out.pnm", 3, 16, false, false},
    {"pam_rgb", "pamtopam < base.ppm > out.pnm", 3, 8, false, false},
    {"pam_grayscale", "ppmtopgm base.ppm | pamtopam > out.pnm", 1, 8, false, false},
    {"pam_blackandwhite", "ppmtopgm base.ppm | pgmtopbm -threshold | pamtopam > out.pnm", 1, 1, false, false},
    {"pam_rgb_alpha", "pamstack -tupletype RGB_ALPHA base.ppm alpha.pgm > out.pnm", 3, 8, true, false},
    {"pam_grayscale_alpha",
     "ppmtopgm base.ppm > g.pgm && pamstack -tupletype GRAYSCALE_ALPHA g.pgm alpha.pgm | pamdepth 4000 > out.pnm",
     1, 16, true, false},
    {"pam_blackandwhite_alpha",
     "ppmtopgm base.ppm | pgmtopbm -threshold | pamtopam > b.pam && pgmtopbm -threshold alpha.pgm | pamtopam > a.pam && "
     "pamstack -tupletype BLACKANDWHITE_ALPHA b.pam a.pam > out.pnm",
     1, 8, true, false},
};

TEST(PnmForms, SamplesAsNetpbmReadsThem) {
    temp_dir dir;
    make_sources(dir);
    for (const form_case &c : kForms) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run("cd " + shell_quote(dir.path()) + " && (" + c.command + ")"), 0);
        bytes file = read_file(dir.file("out.pnm"));
        decoded_picture p;
        ASSERT_EQ(pnm_decode(file.data(), file.size(), 0, &p), nullptr);
        EXPECT_EQ(p.width, 13);
        EXPECT_EQ(p.height, 7);
        EXPECT_EQ(p.colors, c.colors);
        EXPECT_EQ(p.bits, c.bits);
        EXPECT_EQ(p.alpha, c.alpha);
        EXPECT_FALSE(p.palette);
        // pamdepth scales as netpbm does; a maxval that a depth holds as
        // it is is read back unscaled.
        std::uint32_t depth_max = c.bits == 16 ? 65535 : (1u << c.bits) - 1;
        std::vector<std::uint32_t> want = netpbm_samples(dir.file("out.pnm"), c.bits >= 8 ? depth_max : 0);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(picture_samples(p), want);
        if (c.pillow) {
            image ref = pillow_rgba(dir.file("out.pnm"));
            ASSERT_EQ(ref.width, 13);
            EXPECT_EQ(compare(picture_rgba(p), ref).max_diff, 0);
        }
    }
}

bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

TEST(PnmHeader, CommentsWhereverBlanksMayStand) {
    // Before each number, inside the blank runs, after the maxval with the
    // raster on the next line, and inside a plain raster.
    struct {
        const char *name;
        std::string file;
        std::vector<std::uint32_t> samples;
    } cases[] = {
        {"plain", "P2#a\n# b\n3 #c\n1# d\n#e\n200\n0 # f\n100\n#g\n200", {0, 128, 255}},
        {"raw_after_maxval", std::string("P5 2 1 255#h\n") + "\x07\x09", {7, 9}},
        {"pbm_plain_packed", "P1\n5 1\n1#x\n0101", {0, 1, 0, 1, 0}},
        {"pam", "P7\n# c\nWIDTH 2\nHEIGHT 1\n# d\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x05\x06", {5, 6}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bytes b = text(c.file);
        decoded_picture p;
        ASSERT_EQ(pnm_decode(b.data(), b.size(), 0, &p), nullptr);
        EXPECT_EQ(picture_samples(p), c.samples);
    }
}

TEST(PnmImages, CountedAndEachDecoded) {
    temp_dir dir;
    make_sources(dir);
    ASSERT_EQ(run("cd " + shell_quote(dir.path()) +
                  " && (ppmtopgm base.ppm > a && pnmtoplainpnm base.ppm > b && pamdepth 1000 base.ppm > c)"),
              0);
    bytes a = read_file(dir.file("a")), b = read_file(dir.file("b")), c = read_file(dir.file("c"));
    bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    std::uint32_t count = 0;
    ASSERT_EQ(pnm_count(all.data(), all.size(), &count), nullptr);
    EXPECT_EQ(count, 3u);
    const bytes *parts[] = {&a, &b, &c};
    for (std::uint32_t i = 0; i < 3; ++i) {
        decoded_picture whole, alone;
        ASSERT_EQ(pnm_decode(all.data(), all.size(), i, &whole), nullptr);
        ASSERT_EQ(pnm_decode(parts[i]->data(), parts[i]->size(), 0, &alone), nullptr);
        EXPECT_EQ(picture_samples(whole), picture_samples(alone));
    }
    decoded_picture none;
    EXPECT_STREQ(pnm_decode(all.data(), all.size(), 3, &none), pnm::kMsgNoImage);

    // What follows the last whole image is not counted: a cut image, or
    // bytes that are no header.
    bytes cut(all.begin(), all.end() - 1);
    ASSERT_EQ(pnm_count(cut.data(), cut.size(), &count), nullptr);
    EXPECT_EQ(count, 2u);
    bytes junk = a;
    for (char ch : std::string("\n\ntrailing words")) junk.push_back(static_cast<std::uint8_t>(ch));
    ASSERT_EQ(pnm_count(junk.data(), junk.size(), &count), nullptr);
    EXPECT_EQ(count, 1u);
}

TEST(PnmRefusals, EachByItsMessage) {
    // Each failing file beside a twin one byte away that decodes, so that
    // the check named is the one that fired.
    struct {
        const char *name;
        std::string bad, good;
        const char *message;
    } cases[] = {
        {"not_netpbm", "P8 1 1 255\n\x01", "P5 1 1 255\n\x01", pnm::kMsgNotPnm},
        {"pfm", "Pf 1 1 -1\n\x01\x01\x01\x01", "", pnm::kMsgPfm},
        {"zero_width", "P5 0 1 255\n\x01", "P5 1 1 255\n\x01", pnm::kMsgBadSize},
        {"too_large", "P5 100000 100000 255\n\x01", "", pnm::kMsgTooLarge},
        {"maxval_0", "P2 1 1 0\n0", "P2 1 1 1\n0", pnm::kMsgBadMaxval},
        {"maxval_65536", "P2 1 1 65536\n0", "P2 1 1 65535\n0", pnm::kMsgBadMaxval},
        {"raw_truncated", "P5 2 1 255\n\x01", "P5 2 1 255\n\x01\x02", pnm::kMsgTruncated},
        {"raw_above_maxval", "P5 1 1 100\n\x65", "P5 1 1 100\n\x64", pnm::kMsgAboveMaxval},
        {"raw16_above_maxval", std::string("P5 1 1 1000\n\x03\xe9", 14), std::string("P5 1 1 1000\n\x03\xe8", 14),
         pnm::kMsgAboveMaxval},
        {"plain_above_maxval", "P2 1 1 100\n101", "P2 1 1 100\n100", pnm::kMsgAboveMaxval},
        {"plain_bad_sample", "P2 1 1 100\nx", "P2 1 1 100\n9", pnm::kMsgBadSample},
        {"pbm_plain_bad_sample", "P1 1 1\n2", "P1 1 1\n1", pnm::kMsgBadSample},
        {"plain_truncated", "P2 2 1 100\n1 ", "P2 2 1 100\n1 2", pnm::kMsgTruncated},
        {"plain_short_for_size", "P2 10000 10000 100\n1", "", pnm::kMsgTruncated},
        {"header_truncated", "P5 1 1", "P5 1 1 9\n\x01", pnm::kMsgTruncatedHeader},
        {"header_bad", "P5 1 x 255\n\x01", "P5 1 1 255\n\x01", pnm::kMsgBadHeader},
        {"header_no_blank", "P5 1 1 255x\x01", "P5 1 1 255 \x01", pnm::kMsgBadHeader},
        {"pam_no_depth", "P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n\x01",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x01", pnm::kMsgPamField},
        {"pam_cmyk", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n\x01\x02\x03\x04",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\x01\x02\x03\x04",
         pnm::kMsgTupleType},
        {"pam_depth_mismatch", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\x01\x02",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\x01\x02", pnm::kMsgDepth},
        {"pam_bw_maxval", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 2\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01", pnm::kMsgBadMaxval},
        {"pam_unknown_key", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOUR 1\nENDHDR\n\x01",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n#OLOUR 1\nENDHDR\n\x01", pnm::kMsgBadHeader},
        {"pam_no_endhdr", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDX\n\x01",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x01", pnm::kMsgBadHeader},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bytes bad = text(c.bad);
        decoded_picture p;
        EXPECT_STREQ(pnm_decode(bad.data(), bad.size(), 0, &p), c.message);
        EXPECT_FALSE(p.rows);
        std::uint32_t count = 0;
        const char *counted = pnm_count(bad.data(), bad.size(), &count);
        // The count reads every sample of a plain image but checks raw ones
        // only for length, so a raw sample above maxval passes it.
        if (std::string(c.name).find("raw") == std::string::npos || std::string(c.message) == pnm::kMsgTruncated)
            EXPECT_STREQ(counted, c.message);
        if (!c.good.empty()) {
            bytes good = text(c.good);
            EXPECT_EQ(pnm_decode(good.data(), good.size(), 0, &p), nullptr);
        }
    }
}

TEST(PnmSignature, ToldByContent) {
    EXPECT_TRUE(pnm_signature(reinterpret_cast<const std::uint8_t *>("P6\n"), 3));
    EXPECT_TRUE(pnm_signature(reinterpret_cast<const std::uint8_t *>("P1#"), 3));
    EXPECT_FALSE(pnm_signature(reinterpret_cast<const std::uint8_t *>("P8\n"), 3));
    EXPECT_FALSE(pnm_signature(reinterpret_cast<const std::uint8_t *>("P6x"), 3));
    EXPECT_FALSE(pnm_signature(reinterpret_cast<const std::uint8_t *>("P6"), 2));
}

}  // namespace
