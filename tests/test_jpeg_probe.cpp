// The JPEG header probe: the marker walk on hand-made streams, and the corpus
// against libjpeg-turbo's reading of the same headers.
#include "jpeg/jpeg.h"
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace pagino;

using namespace testsupport;

namespace {

// Stream pieces: a marker with a length-prefixed payload, and a frame header.
bytes seg(std::uint8_t code, const bytes &payload) {
    bytes b(payload.size() + 4);
    b[0] = 0xFF;
    b[1] = code;
    // The length counts its own two bytes but not the marker, so the stored value is the payload
    // plus 2, high byte first. The 14-byte payload of kApp0 is stored as 0x00 0x10.
    b[2] = static_cast<std::uint8_t>((payload.size() + 2) >> 8);
    b[3] = static_cast<std::uint8_t>(payload.size() + 2);
    std::copy(payload.begin(), payload.end(), b.begin() + 4);
    return b;
}
// Height comes before width, as in the stream, while probe_result and the case table put width
// first. So sof(0xC0, 8, 480, 640, 3) must be read back as 640, 480, 3.
bytes sof(std::uint8_t code, int precision, int height, int width, int comps) {
    bytes p = {static_cast<std::uint8_t>(precision), static_cast<std::uint8_t>(height >> 8),
               static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(width >> 8),
               static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(comps)};
    // Three bytes follow for each component, with ids counted from 1. With comps 0 the payload is
    // just the six fixed bytes, which the zero-components case relies on.
    for (int i = 0; i < comps; ++i) p.insert(p.end(), {static_cast<std::uint8_t>(i + 1), 0x11, 0});
    return seg(code, p);
}
// Joins the pieces as they are and checks nothing, so a case can put stray bytes, cut-off segments
// or wrong lengths anywhere in a stream.
bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
const bytes kSoi = {0xFF, 0xD8};
const bytes kEoi = {0xFF, 0xD9};
const bytes kApp0 = seg(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});

struct probe_result {
    int ok;
    std::int32_t w, h, c;
};
// Goes through a real file because zo_jpeg_info takes a path. The outputs start at -1, which no
// case expects on success, so an output the call left alone can be told from one it wrote.
probe_result probe_file(const temp_dir &tmp, const bytes &data) {
    std::string path = tmp.file("probe.jpg");
    write_file(path, data);
    probe_result r{0, -1, -1, -1};
    r.ok = zo_jpeg_info(path.c_str(), &r.w, &r.h, &r.c);
    return r;
}

}  // namespace

// Each row ends with ok, width, height and components, and for refused rows the last three are
// fillers that nothing compares. In the big-endian row, 0x0102 is height 258 and 0xFFFF is width
// 65535. The short frame header announces one component but has no bytes for it, so the walk goes
// on and reports the 8x8 frame behind it.
TEST(JpegProbe, Walk) {
    struct {
        const char *name;
        bytes data;
        int ok, w, h, c;
    } cases[] = {
        {"baseline", cat({kSoi, kApp0, sof(0xC0, 8, 480, 640, 3), kEoi}), 1, 640, 480, 3},
        {"progressive", cat({kSoi, sof(0xC2, 8, 2, 1, 1), kEoi}), 1, 1, 2, 1},
        {"start marker not examined", cat({{0x00, 0x00}, sof(0xC0, 8, 7, 9, 4), kEoi}), 1, 9, 7, 4},
        {"fill bytes", cat({kSoi, {0xFF, 0xFF}, sof(0xC0, 8, 5, 6, 3), kEoi}), 1, 6, 5, 3},
        {"12-bit precision is not read", cat({kSoi, sof(0xC2, 12, 4, 4, 3), kEoi}), 1, 4, 4, 3},
        {"big-endian sizes", cat({kSoi, sof(0xC0, 8, 0x0102, 0xFFFF, 1), kEoi}), 1, 65535, 258, 1},
        {"markers without length", cat({kSoi, {0xFF, 0xD0, 0xFF, 0x01}, sof(0xC0, 8, 3, 3, 1), kEoi}),
         1, 3, 3, 1},
        {"zero components passed over",
         cat({kSoi, sof(0xC0, 8, 9, 9, 0), sof(0xC0, 8, 3, 4, 1), kEoi}), 1, 4, 3, 1},
        {"short frame header skipped",
         cat({kSoi, seg(0xC0, {8, 0, 1, 0, 1, 1}), sof(0xC2, 8, 8, 8, 3), kEoi}), 1, 8, 8, 3},
        {"damage after the frame header is never seen",
         cat({kSoi, sof(0xC0, 8, 2, 2, 3), {0xFF, 0xDB, 0x7F, 0xFF}}), 1, 2, 2, 3},
        {"only SOF1", cat({kSoi, sof(0xC1, 8, 2, 2, 3), kEoi}), 0, 0, 0, 0},
        {"only SOF3", cat({kSoi, sof(0xC3, 8, 2, 2, 3), kEoi}), 0, 0, 0, 0},
        {"five components stop the walk",
         cat({kSoi, sof(0xC0, 8, 2, 2, 5), sof(0xC0, 8, 2, 2, 3), kEoi}), 0, 0, 0, 0},
        {"zero width", cat({kSoi, sof(0xC0, 8, 2, 0, 3), kEoi}), 0, 0, 0, 0},
        {"zero height", cat({kSoi, sof(0xC0, 8, 0, 2, 3), kEoi}), 0, 0, 0, 0},
        {"not a marker", cat({kSoi, {0x12, 0x34}, sof(0xC0, 8, 2, 2, 3)}), 0, 0, 0, 0},
        {"zero after fill bytes", cat({kSoi, {0xFF, 0xFF, 0x00, 0x00}, sof(0xC0, 8, 2, 2, 3)}), 0, 0, 0, 0},
        {"fill bytes to the end", cat({kSoi, {0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}}), 0, 0, 0, 0},
        {"length below 2", cat({kSoi, {0xFF, 0xE0, 0x00, 0x01}, sof(0xC0, 8, 2, 2, 3)}), 0, 0, 0, 0},
        {"segment past the end", cat({kSoi, {0xFF, 0xE0, 0x00, 0x40, 1, 2, 3, 4}}), 0, 0, 0, 0},
        {"fewer than 4 bytes after a segment", cat({kSoi, kApp0, {0xFF, 0xC0, 0x00}}), 0, 0, 0, 0},
        {"five bytes", {0xFF, 0xD8, 0xFF, 0xC0, 0x00}, 0, 0, 0, 0},
        {"one byte", {0xFF}, 0, 0, 0, 0},
        {"empty", {}, 0, 0, 0, 0},
    };
    temp_dir tmp;
    for (const auto &c : cases) {
        probe_result r = probe_file(tmp, c.data);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(r.w, c.w) << c.name;
            EXPECT_EQ(r.h, c.h) << c.name;
            EXPECT_EQ(r.c, c.c) << c.name;
        } else {
            // Failures leave the outputs untouched.
            EXPECT_EQ(r.w, -1) << c.name;
            EXPECT_EQ(r.h, -1) << c.name;
            EXPECT_EQ(r.c, -1) << c.name;
        }
    }
    // A file that cannot be opened gives the same result as a bad stream: 0, with the output still
    // at its starting value.
    std::int32_t w = -1, h = -1, c = -1;
    EXPECT_EQ(zo_jpeg_info(tmp.file("missing.jpg").c_str(), &w, &h, &c), 0);
    EXPECT_EQ(w, -1);
}

// The file call has no output for precision, so the 12 can only be seen here. Height 4 and width 5
// differ so that swapped fields would show.
TEST(JpegProbe, InMemoryWalkAlsoReportsThePrecision) {
    bytes twelve = cat({kSoi, sof(0xC2, 12, 4, 5, 3), kEoi});
    jpeg_frame_info info{};
    ASSERT_EQ(jpeg_probe_mem(twelve.data(), twelve.size(), &info), 1);
    EXPECT_EQ(info.precision, 12);
    EXPECT_EQ(info.width, 5);
    EXPECT_EQ(info.height, 4);
    EXPECT_EQ(info.components, 3);
}

// Files the probe accepts agree with libjpeg-turbo's header; the two it
// refuses have no baseline or progressive frame header.
TEST(JpegProbe, CorpusAgreesWithLibjpeg) {
    int accepted = 0;
    for (const std::string &name : corpus_files("jpeg", ".jpg")) {
        std::string path = corpus("jpeg/" + name);
        std::int32_t w = 0, h = 0, c = 0;
        int ok = zo_jpeg_info(path.c_str(), &w, &h, &c);
        // These two must be refused, and they skip the comparison because the probe has set no
        // sizes to compare.
        if (name == "testimgari.jpg" || name == "monkey12.jpg") {
            EXPECT_EQ(ok, 0) << name;
            continue;
        }
        // Stops the whole test at the first file wrongly refused, before its zeros are compared
        // with the reference.
        ASSERT_EQ(ok, 1) << name;
        image ref = ref_jpeg_decode(read_file(path), false, true);
        EXPECT_EQ(w, ref.width) << name;
        EXPECT_EQ(h, ref.height) << name;
        EXPECT_EQ(c, ref.channels) << name;
        ++accepted;
    }
    // Without this count an empty corpus listing would pass with nothing compared. Adding or
    // removing an accepted picture means changing the number.
    EXPECT_EQ(accepted, 7);
}
