// The JPEG decoder: marker walk and segment errors on hand-made streams,
// entropy decoding edge cases (stuffing, restart markers, markers inside the
// data, end of image inside a scan), block order, sampling and colour, and
// comparisons with libjpeg-turbo on the corpus and on files it writes in
// every layout: exactly against the defined arithmetic applied to the
// coefficients libjpeg-turbo reads, and within rounding against its own
// floating-point decode without fancy upsampling.
#include "jpeg/jpeg.h"
#include "jpeg_builder.h"
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

// ---- Hand-made streams ------------------------------------------------------

struct stream_layout {
    int width = 8, height = 8;
    std::uint8_t sof = 0xC0;
    std::vector<jpeg_frame_component> comps = {{1, 1, 1, 0}};
    int quant = 1;
    int restart = -1;  // no DRI segment
    huff_counts dc = dc_table(), ac = ac_table();
    bytes before_frame;  // segments between SOI and the tables
    std::vector<jpeg_scan_component> scan;  // empty: every component, tables 0
};

// SOI, [before_frame], DQT 0, DHT DC 0 and AC 0, SOF, [DRI], SOS, data, [EOI].
bytes make_stream(const stream_layout &s, const bytes &data, bool eoi = true) {
    bytes out = jpeg_marker(0xD8);
    append(out, s.before_frame);
    append(out, jpeg_dqt(0, flat_quant(s.quant)));
    append(out, jpeg_dht(0, 0, s.dc));
    append(out, jpeg_dht(1, 0, s.ac));
    append(out, jpeg_sof(s.sof, s.width, s.height, s.comps));
    if (s.restart >= 0) append(out, jpeg_dri(s.restart));
    std::vector<jpeg_scan_component> scan = s.scan;
    if (scan.empty())
        for (const auto &c : s.comps) scan.push_back({c.id, 0, 0});
    append(out, jpeg_sos(scan));
    append(out, data);
    if (eoi) append(out, jpeg_marker(0xD9));
    return out;
}

// An all-zero coefficient image for a frame (visible blocks only).
coef_image blank_image(const stream_layout &s, jpeg_colour colour) {
    coef_image img;
    img.width = s.width;
    img.height = s.height;
    img.colour = colour;
    int hmax = 1, vmax = 1;
    for (const auto &c : s.comps) {
        hmax = std::max(hmax, c.h);
        vmax = std::max(vmax, c.v);
    }
    for (const auto &fc : s.comps) {
        coef_component c;
        c.h = fc.h;
        c.v = fc.v;
        c.quant = flat_quant(s.quant);
        c.blocks_w = ((s.width * fc.h + hmax - 1) / hmax + 7) / 8;
        c.blocks_h = ((s.height * fc.v + vmax - 1) / vmax + 7) / 8;
        c.coef.assign(static_cast<std::size_t>(c.blocks_w) * c.blocks_h * 64, 0);
        img.components.push_back(std::move(c));
    }
    return img;
}

// Sequential scan data for a coefficient image with the tables of
// stream_layout: every component interleaved in MCUs (dummy blocks past the
// picture coded as DC difference 0), or the one component `only` in its own
// block raster; a restart marker RST0, RST1, ... after every `restart` MCUs.
bytes encode_scan(const coef_image &img, const stream_layout &s, int restart = 0, int only = -1) {
    int hmax = 1, vmax = 1;
    for (const auto &c : img.components) {
        hmax = std::max(hmax, c.h);
        vmax = std::max(vmax, c.v);
    }
    int mcux = (img.width + 8 * hmax - 1) / (8 * hmax), mcuy = (img.height + 8 * vmax - 1) / (8 * vmax);
    std::vector<int> pred(img.components.size(), 0);
    jpeg_bits bits;
    auto code = [&](int ci, int bx, int by) {
        const coef_component &c = img.components[ci];
        int natural[64] = {};
        if (bx < c.blocks_w && by < c.blocks_h) {
            const std::int32_t *b = c.coef.data() + (static_cast<std::size_t>(by) * c.blocks_w + bx) * 64;
            for (int i = 0; i < 64; ++i) natural[i] = b[i];
        } else {
            natural[0] = pred[ci];
        }
        int diff = natural[0] - pred[ci];
        pred[ci] = natural[0];
        bits.block(s.dc, s.ac, diff, natural);
    };
    int count = 0, rst = 0;
    auto after_mcu = [&](bool last) {
        if (!restart || last || ++count < restart) return;
        bits.marker(static_cast<std::uint8_t>(0xD0 + rst));
        rst = (rst + 1) & 7;
        count = 0;
        std::fill(pred.begin(), pred.end(), 0);
    };
    if (only >= 0) {
        const coef_component &c = img.components[only];
        for (int by = 0; by < c.blocks_h; ++by)
            for (int bx = 0; bx < c.blocks_w; ++bx) {
                code(only, bx, by);
                after_mcu(by == c.blocks_h - 1 && bx == c.blocks_w - 1);
            }
    } else {
        for (int my = 0; my < mcuy; ++my)
            for (int mx = 0; mx < mcux; ++mx) {
                for (std::size_t ci = 0; ci < img.components.size(); ++ci) {
                    const coef_component &c = img.components[ci];
                    for (int v = 0; v < c.v; ++v)
                        for (int h = 0; h < c.h; ++h) code(static_cast<int>(ci), mx * c.h + h, my * c.v + v);
                }
                after_mcu(my == mcuy - 1 && mx == mcux - 1);
            }
    }
    return bits.finish();
}

std::int32_t *block_at(coef_image &img, int ci, int bx, int by) {
    return img.components[ci].block(bx, by);
}

std::string decode_message(const bytes &jpeg) {
    std::string msg;
    pagino_jpeg_decode(jpeg, &msg);
    return msg;
}

// Expects a successful decode equal, byte for byte, to the expected pixels.
void expect_pixels(const bytes &jpeg, const image &expected) {
    std::string msg;
    image got = pagino_jpeg_decode(jpeg, &msg);
    ASSERT_EQ(msg, "");
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    diff_stats d = compare(got, expected);
    EXPECT_EQ(d.max_diff, 0) << "mean " << d.mean_diff;
}

// ---- Segment and header errors ------------------------------------------------

struct message_case {
    const char *name;
    bytes input;
    const char *message;
    pagino_status status = PAGINO_STATUS_JPEG_DAMAGED;  // by which the other stages tell it
};

bytes with_frame_segments(const bytes &frame_and_rest) {
    bytes out = jpeg_marker(0xD8);
    append(out, jpeg_dqt(0, flat_quant(1)));
    append(out, jpeg_dht(0, 0, dc_table()));
    append(out, jpeg_dht(1, 0, ac_table()));
    append(out, frame_and_rest);
    return out;
}

bytes grey_sof(int w = 8, int h = 8, int precision = 8) {
    return jpeg_sof(0xC0, w, h, {{1, 1, 1, 0}}, precision);
}

// A valid one-block grey image: DC 0, end of block.
bytes grey_data() {
    jpeg_bits b;
    int zero[64] = {};
    b.block(dc_table(), ac_table(), 0, zero);
    return b.finish();
}

bytes valid_grey() {
    stream_layout s;
    return make_stream(s, grey_data());
}

std::vector<message_case> header_cases() {
    std::vector<message_case> v;
    v.push_back({"five bytes", {0xFF, 0xD8, 0xFF, 0xD9, 0x00}, "jpeg: no scan data"});
    v.push_back({"no marker at 2", {0xFF, 0xD8, 0x00, 0x01, 0x02, 0x03}, "jpeg: corrupt stream"});
    v.push_back({"fill bytes to the end", {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF}, "jpeg: no scan data"});
    v.push_back({"marker code 0, short", {0xFF, 0xD8, 0xFF, 0x00, 0x00, 0x00}, "jpeg: no scan data"});
    v.push_back({"marker code 0", {0xFF, 0xD8, 0xFF, 0x00, 0x00, 0x00, 0x00}, "jpeg: corrupt stream"});
    v.push_back({"length field past the end", {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xE0, 0x00}, "jpeg: no scan data"});
    v.push_back({"under 4 bytes after a marker", {0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xE0, 0x00}, "jpeg: no scan data"});
    v.push_back({"segment length 1", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0x00, 0x00}, "jpeg: bad segment length"});
    v.push_back({"segment past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x00, 0x00}, "jpeg: truncated segment"});
    // Tables and a frame, then the input ends or holds no marker.
    {
        bytes b = with_frame_segments(grey_sof());
        v.push_back({"no scan header, end", b, "jpeg: no scan data"});
        append(b, {0x12, 0x34, 0x56, 0x78});
        v.push_back({"no scan header, junk", b, "jpeg: corrupt stream"});
    }
    v.push_back({"frame payload of 6 bytes", with_frame_segments(jpeg_segment(0xC0, {8, 0, 8, 0, 8, 1})),
                 "jpeg: bad SOF"});
    v.push_back({"12-bit frame", with_frame_segments(grey_sof(8, 8, 12)), "jpeg: only 8-bit samples supported",
                 PAGINO_STATUS_JPEG_12_BIT});
    v.push_back({"five components",
                 with_frame_segments(jpeg_sof(0xC0, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}, {5, 1, 1, 0}})),
                 "jpeg: unsupported SOF"});
    v.push_back({"zero components", with_frame_segments(jpeg_segment(0xC0, {8, 0, 8, 0, 8, 0, 1})),
                 "jpeg: unsupported SOF"});
    v.push_back({"width 0", with_frame_segments(grey_sof(0, 8)), "jpeg: unsupported SOF"});
    v.push_back({"height 0", with_frame_segments(grey_sof(8, 0)), "jpeg: unsupported SOF"});
    v.push_back({"20000 x 10001", with_frame_segments(grey_sof(20000, 10001)), "jpeg: unsupported SOF",
                 PAGINO_STATUS_IMAGE_TOO_LARGE});
    // 20000 x 10000 passes the frame test; the scan header's missing
    // quantisation table is the next failure.
    {
        bytes b = jpeg_marker(0xD8);
        append(b, jpeg_sof(0xC0, 20000, 10000, {{1, 1, 1, 2}}));
        append(b, jpeg_sos({{1, 0, 0}}));
        v.push_back({"20000 x 10000", b, "jpeg: missing quant table"});
    }
    v.push_back({"component list cut short",
                 with_frame_segments(jpeg_segment(0xC0, {8, 0, 8, 0, 8, 3, 1, 0x11, 0})), "jpeg: bad SOF"});
    v.push_back({"H 0", with_frame_segments(jpeg_sof(0xC0, 8, 8, {{1, 0, 1, 0}})), "jpeg: bad component spec"});
    v.push_back({"V 0", with_frame_segments(jpeg_sof(0xC0, 8, 8, {{1, 1, 0, 0}})), "jpeg: bad component spec"});
    v.push_back({"Tq 4", with_frame_segments(jpeg_sof(0xC0, 8, 8, {{1, 1, 1, 4}})), "jpeg: bad component spec"});
    v.push_back({"two components", with_frame_segments(jpeg_sof(0xC0, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}})),
                 "jpeg: 2-component JPEG not supported", PAGINO_STATUS_JPEG_TWO_COMPONENTS});
    // Quantisation tables.
    auto dqt_stream = [](const bytes &dqt_payload) {
        bytes b = jpeg_marker(0xD8);
        append(b, jpeg_segment(0xDB, dqt_payload));
        return b;
    };
    {
        bytes p(65, 1);
        p[0] = 0x04;
        v.push_back({"quant table id 4", dqt_stream(p), "jpeg: bad quant table id"});
        p[0] = 0x00;
        p[10] = 0;
        v.push_back({"quant value 0", dqt_stream(p), "jpeg: bad quant value"});
        bytes wide(129, 0);
        wide[0] = 0x10;
        for (int k = 0; k < 64; ++k) wide[2 + 2 * k] = 1;
        wide[1 + 2 * 5] = 1;  // value 257
        v.push_back({"two-byte quant value above 255", dqt_stream(wide), "jpeg: bad quant value"});
        bytes two(65 + 30, 1);
        two[0] = 0x00;
        two[65] = 0x01;
        v.push_back({"trailing partial quant table", dqt_stream(two), "jpeg: truncated DQT"});
    }
    // Huffman tables.
    auto dht_stream = [](const bytes &payload) {
        bytes b = jpeg_marker(0xD8);
        append(b, jpeg_segment(0xC4, payload));
        return b;
    };
    {
        bytes p(17, 0);
        p[1] = 1;
        p.push_back(0);
        p[0] = 0x20;
        v.push_back({"DHT class 2", dht_stream(p), "jpeg: bad DHT"});
        p[0] = 0x04;
        v.push_back({"DHT id 4", dht_stream(p), "jpeg: bad DHT"});
        p[0] = 0x00;
        p[2] = 3;  // four symbols announced, one present
        v.push_back({"DHT counts past the segment", dht_stream(p), "jpeg: truncated DHT"});
        v.push_back({"DHT counts cut short", dht_stream({0x00, 1, 0, 0}), "jpeg: truncated DHT"});
        bytes over(17, 0);
        over[1] = 3;  // three codes of one bit
        over.insert(over.end(), {0, 1, 2});
        v.push_back({"DHT over-subscribed at length 1", dht_stream(over), "jpeg: bad DHT"});
        bytes over2(17, 0);
        over2[1] = 1;
        over2[2] = 3;  // "0", then 10, 11 and a third two-bit code
        over2.insert(over2.end(), {0, 1, 2, 3});
        v.push_back({"DHT over-subscribed at length 2", dht_stream(over2), "jpeg: bad DHT"});
    }
    // Scan headers.
    {
        bytes b = with_frame_segments(grey_sof());
        auto with = [&](const bytes &sos) {
            bytes s = b;
            append(s, sos);
            append(s, grey_data());
            append(s, jpeg_marker(0xD9));
            return s;
        };
        v.push_back({"empty scan header", with(jpeg_segment(0xDA, {})), "jpeg: bad SOS"});
        v.push_back({"five scan components", with(jpeg_segment(0xDA, {5, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 63, 0})),
                     "jpeg: bad SOS count"});
        v.push_back({"scan component list cut short", with(jpeg_segment(0xDA, {2, 1, 0, 1})), "jpeg: bad SOS"});
        v.push_back({"unknown scan component", with(jpeg_sos({{9, 0, 0}})), "jpeg: unknown SOS component"});
        v.push_back({"missing DC table", with(jpeg_sos({{1, 1, 0}})), "jpeg: missing Huffman table"});
        v.push_back({"missing AC table", with(jpeg_sos({{1, 0, 2}})), "jpeg: missing Huffman table"});
        v.push_back({"table id above 3", with(jpeg_sos({{1, 5, 0}})), "jpeg: missing Huffman table"});
    }
    {
        bytes b = jpeg_marker(0xD8);
        append(b, jpeg_dht(0, 0, dc_table()));
        append(b, jpeg_dht(1, 0, ac_table()));
        append(b, jpeg_sof(0xC0, 8, 8, {{1, 1, 1, 1}}));
        append(b, jpeg_sos({{1, 0, 0}}));
        v.push_back({"quant table never defined", b, "jpeg: missing quant table"});
    }
    {
        bytes b = jpeg_marker(0xD8);
        append(b, jpeg_sos({{1, 0, 0}}));
        append(b, {0, 0, 0, 0});
        v.push_back({"scan before any frame", b, "jpeg: unknown SOS component"});
    }
    {
        // SOF1 has no handler: its component is unknown to the scan.
        bytes b = with_frame_segments(jpeg_sof(0xC1, 8, 8, {{1, 1, 1, 0}}));
        append(b, jpeg_sos({{1, 0, 0}}));
        append(b, grey_data());
        v.push_back({"extended sequential frame", b, "jpeg: unknown SOS component"});
    }
    // Progressive scan parameters.
    {
        bytes b = with_frame_segments(jpeg_sof(0xC2, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}));
        auto with = [&](const bytes &sos) {
            bytes s = b;
            append(s, sos);
            append(s, {0x00, 0x00});
            return s;
        };
        const char *bad = "jpeg: bad progressive scan parameters";
        v.push_back({"DC scan with AC band", with(jpeg_sos({{1, 0, 0}}, 0, 5)), bad});
        v.push_back({"AC band past 63", with(jpeg_sos({{1, 0, 0}}, 1, 64)), bad});
        v.push_back({"AC band reversed", with(jpeg_sos({{1, 0, 0}}, 9, 5)), bad});
        v.push_back({"interleaved AC scan", with(jpeg_sos({{1, 0, 0}, {2, 0, 0}}, 1, 5)), bad});
        v.push_back({"refinement skipping a bit", with(jpeg_sos({{1, 0, 0}}, 0, 0, 3, 1)), bad});
        v.push_back({"point transform 14", with(jpeg_sos({{1, 0, 0}}, 0, 0, 0, 14)), bad});
        v.push_back({"progressive header without spectral fields", with(jpeg_segment(0xDA, {1, 1, 0})),
                     "jpeg: bad SOS"});
        v.push_back({"AC scan without AC table", with(jpeg_sos({{1, 0, 3}}, 1, 5)), "jpeg: missing Huffman table"});
        v.push_back({"DC first scan without DC table", with(jpeg_sos({{1, 3, 0}}, 0, 0)),
                     "jpeg: missing Huffman table"});
    }
    return v;
}

TEST(JpegDecode, HeaderErrors) {
    for (const auto &c : header_cases()) {
        std::int32_t w = 7, h = 7;
        const char *msg = nullptr;
        std::uint8_t *p = zo_jpeg_decode_impl(c.input.data(), c.input.size(), &w, &h, &msg);
        EXPECT_EQ(p, nullptr) << c.name;
        std::free(p);
        ASSERT_NE(msg, nullptr) << c.name;
        EXPECT_STREQ(msg, c.message) << c.name;
        EXPECT_EQ(w, 0) << c.name;
        EXPECT_EQ(h, 0) << c.name;
        pagino_status status = PAGINO_OK;
        p = jpeg_decode_mem(c.input.data(), c.input.size(), &w, &h, &status);
        EXPECT_EQ(p, nullptr) << c.name;
        std::free(p);
        EXPECT_EQ(status, c.status) << c.name;
    }
    pagino_status status = PAGINO_STATUS_JPEG_DAMAGED;
    std::int32_t w = 0, h = 0;
    const bytes good = valid_grey();
    std::uint8_t *p = jpeg_decode_mem(good.data(), good.size(), &w, &h, &status);
    EXPECT_NE(p, nullptr);
    std::free(p);
    EXPECT_EQ(status, PAGINO_OK);
    EXPECT_EQ(w, 8);
}

// Each refused header has a twin one step away that is accepted.
TEST(JpegDecode, HeaderTwinsDecode) {
    EXPECT_EQ(decode_message(valid_grey()), "");
    // Any first two bytes; fill bytes before a marker.
    {
        bytes b = valid_grey();
        b[0] = 0x12;
        b[1] = 0x34;
        EXPECT_EQ(decode_message(b), "");
        bytes f = valid_grey();
        f.insert(f.begin() + 2, {0xFF, 0xFF});
        EXPECT_EQ(decode_message(f), "");
    }
    // A quantisation table of two-byte values in 1..255 and a segment with
    // two tables, the second used.
    {
        stream_layout s;
        s.comps = {{1, 1, 1, 1}};
        bytes pay = {0x10};
        for (int k = 0; k < 64; ++k) pay.insert(pay.end(), {0, 255});
        pay.push_back(0x01);
        for (int k = 0; k < 64; ++k) pay.push_back(static_cast<std::uint8_t>(1 + k));
        s.before_frame = jpeg_segment(0xDB, pay);
        EXPECT_EQ(decode_message(make_stream(s, grey_data())), "");
    }
    // A Huffman table that fills its code space exactly.
    {
        stream_layout s;
        s.dc = unary_table({0});
        s.dc.counts = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        s.dc.symbols = {0, 1};
        jpeg_bits b;
        b.symbol(s.dc, 0);
        b.symbol(s.ac, 0);
        EXPECT_EQ(decode_message(make_stream(s, b.finish())), "");
    }
    // An empty scan-component list before any frame: nothing to decode, a
    // 0 x 0 image.
    {
        bytes b = jpeg_marker(0xD8);
        append(b, jpeg_segment(0xDA, {0, 0, 63, 0}));
        append(b, jpeg_marker(0xD9));
        std::int32_t w = 5, h = 5;
        const char *msg = nullptr;
        std::uint8_t *p = zo_jpeg_decode_impl(b.data(), b.size(), &w, &h, &msg);
        EXPECT_NE(p, nullptr);
        EXPECT_STREQ(msg, "");
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        std::free(p);
    }
    // SOF1 before SOF0: passed over; the baseline frame is used.
    {
        stream_layout s;
        s.before_frame = jpeg_sof(0xC1, 16, 16, {{1, 1, 1, 0}});
        EXPECT_EQ(decode_message(make_stream(s, grey_data())), "");
    }
}

// ---- Blocks -------------------------------------------------------------------

TEST(JpegDecode, FlatBlockIs128) {
    image got = pagino_jpeg_decode(valid_grey());
    ASSERT_EQ(got.width, 8);
    for (std::size_t i = 0; i < got.pixels.size(); ++i) ASSERT_EQ(got.pixels[i], i % 4 == 3 ? 255 : 128);
}

TEST(JpegDecode, ZeroRunLengthSkipsSixteen) {
    stream_layout s;
    s.quant = 16;
    jpeg_bits b;
    b.symbol(s.dc, 0);
    b.symbol(s.ac, 0xF0);
    b.symbol(s.ac, 0x01);
    b.value(1, 1);
    b.symbol(s.ac, 0x00);
    coef_image expected = blank_image(s, jpeg_colour::grey);
    block_at(expected, 0, 0, 0)[19] = 1;  // zig-zag position 17 is row 2, column 3
    bytes jpeg = make_stream(s, b.finish());
    expect_pixels(jpeg, render_reference(expected));
    image got = pagino_jpeg_decode(jpeg);
    EXPECT_NE(got.pixels[0], got.pixels[4 * 3]) << "the coefficient must show";
}

TEST(JpegDecode, DcExtraBitsAllZeroAreNegative) {
    for (const char *bits : {"000", "111"}) {
        stream_layout s;
        jpeg_bits b;
        b.symbol(s.dc, 3);
        b.put_string(bits);
        b.symbol(s.ac, 0x00);
        image got = pagino_jpeg_decode(make_stream(s, b.finish()));
        ASSERT_EQ(got.width, 8);
        // DC -7: 0.125 * -7 + 128 = 127.125; DC +7: 128.875.
        EXPECT_EQ(got.pixels[0], bits[0] == '0' ? 127 : 129) << bits;
        EXPECT_EQ(got.pixels[4 * 63], got.pixels[0]);
    }
}

// DC categories above 16 cannot occur in 8-bit data; they are read whole
// (their value is free) and decoding goes on after their bits.
TEST(JpegDecode, OversizedDcCategoryIsRead) {
    stream_layout s;
    s.width = 16;
    s.dc = unary_table({40, 0});  // "0": category 40, "10": category 0
    s.ac = unary_table({0x00});
    jpeg_bits b;
    b.put_string("0");
    b.put_string("1011001110001111000010110011100011110000");  // 40 bits
    b.put_string("0");                                         // EOB
    b.put_string("10");                                        // block 2: DC category 0
    b.put_string("0");                                         // EOB
    std::string msg;
    image got = pagino_jpeg_decode(make_stream(s, b.finish()), &msg);
    EXPECT_EQ(msg, "");
    EXPECT_EQ(got.width, 16);
}

TEST(JpegDecode, StuffedByteIsData) {
    stream_layout s;
    jpeg_bits b;
    b.symbol(s.dc, 9);  // 1111110
    b.value(511, 9);    // 111111111: the second byte is 0xFF
    b.symbol(s.ac, 0x00);
    bytes data = b.finish();
    bool stuffed = false;
    for (std::size_t i = 0; i + 1 < data.size(); ++i) stuffed |= data[i] == 0xFF && data[i + 1] == 0x00;
    ASSERT_TRUE(stuffed);
    image got = pagino_jpeg_decode(make_stream(s, data));
    ASSERT_EQ(got.width, 8);
    EXPECT_EQ(got.pixels[0], 192);  // 0.125 * 511 + 128 = 191.875
}

// Four blocks in a row with a restart marker after every second MCU.
struct restart_fixture {
    stream_layout layout;
    coef_image img;
    bytes data;
    restart_fixture() {
        layout.width = 32;
        layout.quant = 2;
        layout.restart = 2;
        img = blank_image(layout, jpeg_colour::grey);
        const int dc[4] = {80, 160, -80, 240};
        for (int i = 0; i < 4; ++i) {
            block_at(img, 0, i, 0)[0] = dc[i];
            block_at(img, 0, i, 0)[1] = 3 * i - 4;
        }
        data = encode_scan(img, layout, 2);
    }
    std::size_t marker_at() const {
        for (std::size_t i = 0; i + 1 < data.size(); ++i)
            if (data[i] == 0xFF && (data[i + 1] & 0xF8) == 0xD0) return i;
        return 0;
    }
};

TEST(JpegDecode, RestartIntervals) {
    restart_fixture f;
    std::size_t at = f.marker_at();
    ASSERT_GT(at, 0u);
    image want = render_reference(f.img);
    // Predictors start again at 0 after the marker.
    expect_pixels(make_stream(f.layout, f.data), want);
    // The marker's number is not checked.
    bytes wrong = f.data;
    wrong[at + 1] = 0xD5;
    expect_pixels(make_stream(f.layout, wrong), want);
    // No marker where the countdown ends.
    bytes missing = f.data;
    missing.erase(missing.begin() + static_cast<long>(at), missing.begin() + static_cast<long>(at) + 2);
    EXPECT_EQ(decode_message(make_stream(f.layout, missing)), "jpeg: decode error in scan data");
    // DRI 0 turns restarts off: the same data without its marker decodes.
    restart_fixture g;
    g.layout.restart = 0;
    g.data = encode_scan(g.img, g.layout, 0);
    expect_pixels(make_stream(g.layout, g.data), want);
}

TEST(JpegDecode, EndOfImageAtRestartPointEndsTheScan) {
    restart_fixture f;
    std::size_t at = f.marker_at();
    bytes cut(f.data.begin(), f.data.begin() + static_cast<long>(at));
    image got = pagino_jpeg_decode(make_stream(f.layout, cut));
    ASSERT_EQ(got.width, 32);
    ASSERT_EQ(got.height, 8);
    // The first interval is there; the rest was never decoded and shows
    // the value of an empty block.
    coef_image first = f.img;
    for (int i = 2; i < 4; ++i)
        for (int k = 0; k < 64; ++k) block_at(first, 0, i, 0)[k] = 0;
    EXPECT_EQ(compare(got, render_reference(first)).max_diff, 0);
}

// A 4:2:0 picture of 3 x 3 MCUs ended by an end-of-image marker at each of
// its restart points in turn, inside and at the end of rows of MCUs: the
// MCUs before it are there, every block after it shows 128.
TEST(JpegDecode, EndOfImageAtEachRestartPointOfSeveralRows) {
    stream_layout s;
    s.width = 40;
    s.height = 40;
    s.quant = 2;
    s.restart = 2;
    s.comps = {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    coef_image img = blank_image(s, jpeg_colour::ycbcr);
    for (int ci = 0; ci < 3; ++ci) {
        coef_component &c = img.components[static_cast<std::size_t>(ci)];
        for (int by = 0; by < c.blocks_h; ++by)
            for (int bx = 0; bx < c.blocks_w; ++bx) {
                c.block(bx, by)[0] = 37 * bx - 29 * by + 11 * ci - 40;
                c.block(bx, by)[1] = (bx + by + ci) % 5 - 2;
                c.block(bx, by)[8] = (bx * by) % 3 - 1;
            }
    }
    const bytes data = encode_scan(img, s, 2);
    std::vector<std::size_t> markers;
    for (std::size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == 0xFF && (data[i + 1] & 0xF8) == 0xD0) markers.push_back(i);
    ASSERT_EQ(markers.size(), 4u);  // after MCUs 2, 4, 6 and 8 of 9
    for (std::size_t k = 0; k < markers.size(); ++k) {
        const int kept = 2 * static_cast<int>(k + 1);  // MCUs before the marker
        coef_image want = img;
        for (int ci = 0; ci < 3; ++ci) {
            coef_component &c = want.components[static_cast<std::size_t>(ci)];
            for (int by = 0; by < c.blocks_h; ++by)
                for (int bx = 0; bx < c.blocks_w; ++bx) {
                    int mcu = ci == 0 ? (by / 2) * 3 + bx / 2 : by * 3 + bx;
                    if (mcu >= kept) std::fill(c.block(bx, by), c.block(bx, by) + 64, 0);
                }
        }
        bytes cut(data.begin(), data.begin() + static_cast<long>(markers[k]));
        expect_pixels(make_stream(s, cut), render_reference(want));
    }
}

TEST(JpegDecode, DataEndingEarlyFails) {
    restart_fixture f;
    f.layout.restart = -1;
    bytes data = encode_scan(f.img, f.layout, 0);
    bytes cut(data.begin(), data.begin() + static_cast<long>(data.size() / 2));
    EXPECT_EQ(decode_message(make_stream(f.layout, cut, false)), "jpeg: decode error in scan data");
    EXPECT_EQ(decode_message(make_stream(f.layout, data, false)), "") << "the whole scan needs no end marker";
    // A complete sequential frame is not read past its last MCU.
    bytes junk = make_stream(f.layout, data, false);
    append(junk, {0x12, 0x34, 0x56});
    EXPECT_EQ(decode_message(junk), "");
}

// A code that cannot be a prefix of any code of the table ends the scan; an
// end-of-image marker right where the reader stopped turns that into a
// shortened image, anything else into a failure.
TEST(JpegDecode, UnmatchedCodeEndsTheScan) {
    stream_layout s;
    s.width = 16;
    s.dc = unary_table({0, 1});  // "0", "10"; "11" matches nothing
    s.ac = unary_table({0x00});  // "0"
    EXPECT_EQ(decode_message(make_stream(s, {0x00}, true)), "");
    // Block 1: "0" "0"; block 2's DC code is sixteen 1 bits, which match
    // nothing; they end with the fourth data byte (0xFF 0x00 is one).
    bytes cut = {0x3F, 0xFF, 0x00, 0xC0, 0xFF, 0xD9};
    std::string msg;
    image got = pagino_jpeg_decode(make_stream(s, cut, false), &msg);
    EXPECT_EQ(msg, "");
    EXPECT_EQ(got.width, 16);
    bytes bad = {0x3F, 0xFF, 0x00, 0xC0, 0x12, 0x34};
    EXPECT_EQ(decode_message(make_stream(s, bad, false)), "jpeg: decode error in scan data");
    // The reader's position is the byte after the last one it loaded: one
    // more data byte before the marker makes it a failure.
    bytes early = {0x3F, 0xFF, 0x00, 0xC0, 0x00, 0xFF, 0xD9};
    EXPECT_EQ(decode_message(make_stream(s, early, false)), "jpeg: decode error in scan data");
}

// 17 x 9 pixels, luma 2 x 2 and chroma 1 x 1: 2 x 1 MCUs, a 32 x 16 luma plane,
// 16 x 8 chroma planes; pixel (16, 8) takes luma (16, 8) and chroma (8, 4).
TEST(JpegDecode, SubsampledOddSize) {
    stream_layout s;
    s.width = 17;
    s.height = 9;
    s.quant = 4;
    s.comps = {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    coef_image img = blank_image(s, jpeg_colour::ycbcr);
    ASSERT_EQ(img.components[0].blocks_w, 3);
    ASSERT_EQ(img.components[0].blocks_h, 2);
    ASSERT_EQ(img.components[1].blocks_w, 2);
    ASSERT_EQ(img.components[1].blocks_h, 1);
    for (int ci = 0; ci < 3; ++ci) {
        coef_component &c = img.components[ci];
        for (int by = 0; by < c.blocks_h; ++by)
            for (int bx = 0; bx < c.blocks_w; ++bx) {
                std::int32_t *b = c.block(bx, by);
                b[0] = 20 * (ci + 1) * (bx + 2 * by) - 60;
                b[1] = bx - by + ci;
                b[8] = 2 - ci;
            }
    }
    bytes jpeg = make_stream(s, encode_scan(img, s));
    image want = render_reference(img);
    expect_pixels(jpeg, want);
    // Pixel (16, 8) from luma block (2, 1) and chroma block (1, 0).
    coef_image only = blank_image(s, jpeg_colour::ycbcr);
    for (int k = 0; k < 64; ++k) {
        only.components[0].block(2, 1)[k] = img.components[0].block(2, 1)[k];
        only.components[1].block(1, 0)[k] = img.components[1].block(1, 0)[k];
        only.components[2].block(1, 0)[k] = img.components[2].block(1, 0)[k];
    }
    image part = render_reference(only);
    image got = pagino_jpeg_decode(jpeg);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(got.at(16, 8, c), part.at(16, 8, c));
}

// A marker met inside the data (RST0 without a restart interval): the code
// being read fails and the block ends; the next block reads on from the
// marker's second byte as data.
TEST(JpegDecode, MarkerInsideAcData) {
    stream_layout s;
    s.width = 16;
    s.quant = 8;
    s.dc = unary_table({0, 1, 2});  // "0", "10", "110"
    s.ac = unary_table({0x00, 0x01});  // EOB "0", run 0 size 1 "10"
    // Block 1: DC "0"; AC "10" "1" (+1), "10" "1" (+1), then "1" and the
    // marker.  Block 2 from 0xD0 = 110 10 0 00: DC category 2, bits 10 (+2),
    // EOB.
    bytes data = {0x5B, 0xFF, 0xD0};
    coef_image want = blank_image(s, jpeg_colour::grey);
    block_at(want, 0, 0, 0)[1] = 1;
    block_at(want, 0, 0, 0)[8] = 1;
    block_at(want, 0, 1, 0)[0] = 2;
    expect_pixels(make_stream(s, data), render_reference(want));
}

// A marker met while decoding a DC code abandons that block and the rest of
// its component's row of blocks in the MCU; the next component reads on from
// the marker's second byte.
TEST(JpegDecode, MarkerInsideDcDataAbandonsTheRow) {
    stream_layout s;
    s.width = 16;
    s.quant = 8;
    s.comps = {{1, 2, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    s.dc = unary_table({0, 1, 2});
    s.ac = unary_table({0x00, 0x01});
    // Y0 meets FF D0 at once (Y1 is skipped too); Cb from 0xD0: 110 10 0 (DC
    // +2, EOB); Cr: 0 0 (DC 0, EOB).
    bytes data = {0xFF, 0xD0};
    coef_image want = blank_image(s, jpeg_colour::ycbcr);
    block_at(want, 1, 0, 0)[0] = 2;
    expect_pixels(make_stream(s, data), render_reference(want));
}

// Blocks of one component follow in the frame's order whatever order the
// scan header names them in.
TEST(JpegDecode, ScanHeaderOrderIgnored) {
    stream_layout s;
    s.comps = {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    s.scan = {{3, 0, 0}, {2, 0, 0}, {1, 0, 0}};
    coef_image img = blank_image(s, jpeg_colour::ycbcr);
    block_at(img, 0, 0, 0)[0] = 300;
    block_at(img, 1, 0, 0)[0] = -200;
    block_at(img, 2, 0, 0)[0] = 100;
    expect_pixels(make_stream(s, encode_scan(img, s)), render_reference(img));
}

// A one-component frame with sampling 2 x 2 codes its blocks in their own
// raster, not in 2 x 2 groups.
TEST(JpegDecode, GreyWithSamplingFactorsIsNonInterleaved) {
    stream_layout s;
    s.width = 32;
    s.height = 8;
    s.comps = {{1, 2, 2, 0}};
    coef_image img = blank_image(s, jpeg_colour::grey);
    ASSERT_EQ(img.components[0].blocks_w, 4);
    ASSERT_EQ(img.components[0].blocks_h, 1);
    for (int i = 0; i < 4; ++i) block_at(img, 0, i, 0)[0] = 200 * i - 300;
    expect_pixels(make_stream(s, encode_scan(img, s, 0, 0)), render_reference(img));
}

// A sequential frame whose scans each code some of its components.
TEST(JpegDecode, SequentialScanPerComponent) {
    stream_layout s;
    s.width = 24;
    s.height = 16;
    s.quant = 3;
    s.comps = {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    coef_image img = blank_image(s, jpeg_colour::ycbcr);
    for (int ci = 0; ci < 3; ++ci) {
        coef_component &c = img.components[ci];
        for (int by = 0; by < c.blocks_h; ++by)
            for (int bx = 0; bx < c.blocks_w; ++bx) {
                c.block(bx, by)[0] = 40 * (bx + by) - 50 * ci;
                c.block(bx, by)[9] = ci - 1;
            }
    }
    s.scan = {{1, 0, 0}};
    bytes jpeg = make_stream(s, encode_scan(img, s, 0, 0), false);
    append(jpeg, jpeg_sos({{2, 0, 0}}));
    append(jpeg, encode_scan(img, s, 0, 1));
    // Tables may change between scans.
    append(jpeg, jpeg_dqt(0, flat_quant(3)));
    append(jpeg, jpeg_sos({{3, 0, 0}}));
    append(jpeg, encode_scan(img, s, 0, 2));
    append(jpeg, jpeg_marker(0xD9));
    expect_pixels(jpeg, render_reference(img));
    // Only the first scan, then the end of the image: the other components
    // show the value of empty blocks.
    bytes first = make_stream(s, encode_scan(img, s, 0, 0));
    coef_image luma = img;
    for (int ci = 1; ci < 3; ++ci) std::fill(luma.components[ci].coef.begin(), luma.components[ci].coef.end(), 0);
    expect_pixels(first, render_reference(luma));
    // Between scans the walk needs markers.
    bytes junk = make_stream(s, encode_scan(img, s, 0, 0), false);
    append(junk, {0x00, 0x11});
    EXPECT_EQ(decode_message(junk), "jpeg: corrupt stream");
    bytes ended = make_stream(s, encode_scan(img, s, 0, 0), false);
    EXPECT_EQ(decode_message(ended), "jpeg: no scan data");
}

// A progressive frame needs only the tables of its scan's kind.
TEST(JpegDecode, ProgressiveDcOnlyByHand) {
    bytes jpeg = jpeg_marker(0xD8);
    append(jpeg, jpeg_dqt(0, flat_quant(2)));
    append(jpeg, jpeg_dht(0, 0, dc_table()));
    append(jpeg, jpeg_sof(0xC2, 16, 8, {{1, 1, 1, 0}}));
    append(jpeg, jpeg_sos({{1, 0, 0}}, 0, 0, 0, 1));  // DC first, point transform 1
    jpeg_bits b;
    b.symbol(dc_table(), 5);
    b.value(20, 5);   // DC 20, stored as 40
    b.symbol(dc_table(), 6);
    b.value(-40, 6);  // DC -20, stored as -40
    append(jpeg, b.finish());
    append(jpeg, jpeg_sos({{1, 0, 0}}, 0, 0, 1, 0));  // DC refinement: bit 0
    jpeg_bits r;
    r.put_string("10");
    append(jpeg, r.finish());
    append(jpeg, jpeg_marker(0xD9));
    stream_layout s;
    s.width = 16;
    s.quant = 2;
    coef_image want = blank_image(s, jpeg_colour::grey);
    block_at(want, 0, 0, 0)[0] = 41;
    block_at(want, 0, 1, 0)[0] = -40;
    expect_pixels(jpeg, render_reference(want));
    // Without its end-of-image marker the progressive walk runs out.
    jpeg.erase(jpeg.end() - 2, jpeg.end());
    EXPECT_EQ(decode_message(jpeg), "jpeg: no scan data");
}

// ---- Colour -------------------------------------------------------------------

struct colour_case {
    const char *name;
    int ncomp;
    int transform;  // -1: no Adobe segment
    std::vector<int> dc;  // per component, with quantiser 1: 0 gives 128, 1016 gives 255, -1024 gives 0
    std::array<int, 3> rgb;
};

TEST(JpegDecode, ColourConversions) {
    const colour_case cases[] = {
        {"grey", 1, -1, {-1024}, {0, 0, 0}},
        {"YCbCr 128 128 128", 3, -1, {0, 0, 0}, {128, 128, 128}},
        {"YCbCr Y 255 Cr 255", 3, -1, {1016, 0, 1016}, {255, 164, 255}},
        {"YCbCr 0 0 0", 3, -1, {-1024, -1024, -1024}, {0, 135, 0}},
        {"Adobe transform 1 is YCbCr", 3, 1, {-1024, -1024, -1024}, {0, 135, 0}},
        {"Adobe transform 0 is RGB", 3, 0, {1016, 0, -1024}, {255, 128, 0}},
        {"CMYK no ink", 4, 0, {1016, 1016, 1016, 1016}, {255, 255, 255}},
        {"CMYK full black", 4, 0, {1016, 1016, 1016, -1024}, {0, 0, 0}},
        {"CMYK half cyan", 4, -1, {0, 1016, 1016, 1016}, {128, 255, 255}},
        {"YCCK Y 0 is no ink", 4, 2, {-1024, 0, 0, 1016}, {255, 255, 255}},
        {"YCCK Y 255 is full ink", 4, 2, {1016, 0, 0, 1016}, {0, 0, 0}},
        {"YCCK K 0", 4, 2, {-1024, 0, 0, -1024}, {0, 0, 0}},
    };
    for (const auto &c : cases) {
        stream_layout s;
        s.comps.clear();
        for (int i = 0; i < c.ncomp; ++i) s.comps.push_back({i + 1, 1, 1, 0});
        if (c.transform >= 0) s.before_frame = jpeg_app14(c.transform);
        coef_image img = blank_image(s, jpeg_colour::grey);
        for (int i = 0; i < c.ncomp; ++i) block_at(img, i, 0, 0)[0] = c.dc[static_cast<std::size_t>(i)];
        image got = pagino_jpeg_decode(make_stream(s, encode_scan(img, s)));
        ASSERT_EQ(got.width, 8) << c.name;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(got.at(5, 3, k), c.rgb[static_cast<std::size_t>(k)]) << c.name << " " << k;
        EXPECT_EQ(got.at(5, 3, 3), 255) << c.name;
    }
}

// Every inverse DCT routine gives the defined sums' bits, on sparse and dense
// blocks, small and large coefficients (clamped at both ends).
TEST(JpegDecode, InverseDctRoutinesExact) {
    std::uint32_t state = 12345;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    int routines = 0;
    for (int routine = 0; routine < 4; ++routine) {
        std::int32_t probe[64] = {1};
        std::uint8_t scratch[64];
        if (!jpeg_idct_routine(routine, probe, scratch)) continue;
        ++routines;
        for (int trial = 0; trial < 3000; ++trial) {
            stream_layout s;
            coef_image img = blank_image(s, jpeg_colour::grey);
            std::int32_t *b = block_at(img, 0, 0, 0);
            int density = 1 + trial % 64, range = trial % 3 == 0 ? 3000 : trial % 3 == 1 ? 200 : 12;
            for (int i = 0; i < 64; ++i)
                if (static_cast<int>(next() % 64) < density)
                    b[i] = static_cast<std::int32_t>(next() % (2 * range + 1)) - range;
            std::uint8_t got[64];
            ASSERT_EQ(jpeg_idct_routine(routine, b, got), 1);
            image want = render_reference(img);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(got[i], want.pixels[4 * i]) << "routine " << routine << " trial " << trial << " sample " << i;
        }
    }
    EXPECT_GE(routines, 1);
}

// The integer YCbCr conversion gives the double formula's results for every
// Y, Cb and Cr.
TEST(JpegDecode, YCbCrConversionExhaustive) {
    const std::size_t n = 65536;
    std::vector<std::uint8_t> y(n), cb(n), cr(n), out(4 * n);
    long wrong = 0;
    for (int b = 0; b < 256; ++b) {
        for (std::size_t i = 0; i < n; ++i) {
            y[i] = static_cast<std::uint8_t>(i >> 8);
            cr[i] = static_cast<std::uint8_t>(i);
            cb[i] = static_cast<std::uint8_t>(b);
        }
        ASSERT_EQ(jpeg_ycc_to_rgba(y.data(), cb.data(), cr.data(), out.data(), n), 1);
        for (std::size_t i = 0; i < n; ++i) {
            double Y = y[i], Cb = cb[i] - 128, Cr = cr[i] - 128;
            auto tc = [](double v) { return std::clamp(static_cast<int>(v), 0, 255); };
            int want[4] = {tc(Y + 1.402 * Cr), tc((Y - 0.344136 * Cb) - 0.714136 * Cr), tc(Y + 1.772 * Cb), 255};
            for (int k = 0; k < 4; ++k) {
                if (out[4 * i + k] != want[k] && wrong++ < 5)
                    ADD_FAILURE() << "Y " << int(y[i]) << " Cb " << b << " Cr " << int(cr[i]) << " channel " << k
                                  << ": " << int(out[4 * i + k]) << " instead of " << want[k];
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Every YCbCr routine, with chroma at full and at half width, gives the
// double formula's results for every Y, Cb and Cr: the portable routine
// checked against the formula, the others byte for byte against it.  An odd
// row length leaves a tail for the one-pixel path and a lone chroma sample
// at the end.
TEST(JpegDecode, YCbCrRoutinesExhaustive) {
    const std::size_t n = 65536 + 13;
    std::vector<std::uint8_t> y(n), cb(n), cr(n), plain(4 * n), other(4 * n);
    int routines = 0;
    for (int routine = 1; routine < 4; ++routine)
        if (jpeg_ycc_routine(routine, y.data(), cb.data(), cr.data(), other.data(), 1, 0)) ++routines;
    EXPECT_GE(routines, 1) << "no routine beside the portable one";
    for (int half = 0; half < 2; ++half) {
        long wrong = 0;
        for (int b = 0; b < 256; ++b) {
            // Pixel x: Y = (x + b) mod 256, Cr = x / 256 (mod 256); at half
            // width chroma sample j serves pixels 2j and 2j + 1, which want
            // the same Cr.
            for (std::size_t x = 0; x < n; ++x) y[x] = static_cast<std::uint8_t>(x + static_cast<std::size_t>(b));
            for (std::size_t j = 0; j < n; ++j) {
                cr[j] = static_cast<std::uint8_t>((half ? 2 * j : j) >> 8);
                cb[j] = static_cast<std::uint8_t>(b);
            }
            ASSERT_EQ(jpeg_ycc_routine(0, y.data(), cb.data(), cr.data(), plain.data(), n, half), 1);
            for (std::size_t x = 0; x < n; ++x) {
                std::size_t j = half ? x / 2 : x;
                double Y = y[x], Cb = cb[j] - 128, Cr = cr[j] - 128;
                auto tc = [](double v) { return std::clamp(static_cast<int>(v), 0, 255); };
                int want[4] = {tc(Y + 1.402 * Cr), tc((Y - 0.344136 * Cb) - 0.714136 * Cr), tc(Y + 1.772 * Cb), 255};
                for (int k = 0; k < 4; ++k)
                    if (plain[4 * x + k] != want[k] && wrong++ < 5)
                        ADD_FAILURE() << "half " << half << " pixel " << x << " Y " << int(y[x]) << " Cb " << b
                                      << " Cr " << int(cr[j]) << " channel " << k << ": " << int(plain[4 * x + k])
                                      << " instead of " << want[k];
            }
            for (int routine = 1; routine < 4; ++routine) {
                std::fill(other.begin(), other.end(), 0);
                if (!jpeg_ycc_routine(routine, y.data(), cb.data(), cr.data(), other.data(), n, half)) continue;
                ASSERT_EQ(std::memcmp(other.data(), plain.data(), plain.size()), 0)
                    << "routine " << routine << " half " << half << " Cb " << b;
            }
        }
        EXPECT_EQ(wrong, 0) << "half " << half;
    }
}

// Only an APP14 segment of at least 12 bytes that begins "Adobe" sets the
// transform; an RGB-looking file stays YCbCr otherwise.
TEST(JpegDecode, OnlyAdobeSegmentsSetTheTransform) {
    const bytes adobe = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
    bytes other = adobe;
    other[4] = 'x';
    bytes shorter(adobe.begin(), adobe.end() - 1);
    const struct {
        const char *name;
        bytes payload;
        int red;
    } cases[] = {{"Adobe, transform 0", adobe, 255}, {"not Adobe", other, 0}, {"11 bytes", shorter, 0}};
    for (const auto &c : cases) {
        stream_layout s;
        s.comps = {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
        s.before_frame = jpeg_segment(0xEE, c.payload);
        coef_image img = blank_image(s, jpeg_colour::rgb);
        block_at(img, 0, 0, 0)[0] = 1016;   // 255
        block_at(img, 1, 0, 0)[0] = -1024;  // 0
        block_at(img, 2, 0, 0)[0] = -1024;  // 0
        image got = pagino_jpeg_decode(make_stream(s, encode_scan(img, s)));
        ASSERT_EQ(got.width, 8) << c.name;
        // As RGB: (255, 0, 0); as YCbCr (255, 0, 0): red 255 - 179.456 = 75.
        EXPECT_EQ(got.at(0, 0, 0), c.red == 255 ? 255 : 75) << c.name;
    }
}

// Luma sampled 1 x 1 beside chroma 2 x 2: every component covers the whole
// picture at its own scale.
TEST(JpegDecode, LargestFactorsNotOnFirstComponent) {
    stream_layout s;
    s.width = 20;
    s.height = 12;
    s.comps = {{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 1, 2, 0}};
    coef_image img = blank_image(s, jpeg_colour::ycbcr);
    for (int ci = 0; ci < 3; ++ci) {
        coef_component &c = img.components[ci];
        for (int by = 0; by < c.blocks_h; ++by)
            for (int bx = 0; bx < c.blocks_w; ++bx) {
                c.block(bx, by)[0] = 100 * bx - 90 * by + 30 * ci;
                c.block(bx, by)[1] = 7 - 3 * ci;
            }
    }
    expect_pixels(make_stream(s, encode_scan(img, s)), render_reference(img));
}

// ---- Entry points ---------------------------------------------------------------

TEST(JpegDecode, MessagesAndOutputs) {
    bytes bad = {0xFF, 0xD8, 0x00, 0x00, 0x00, 0x00};
    std::int32_t w = 3, h = 4;
    const char *first = nullptr;
    EXPECT_EQ(zo_jpeg_decode_impl(bad.data(), bad.size(), &w, &h, &first), nullptr);
    ASSERT_STREQ(first, "jpeg: corrupt stream");
    bytes good = valid_grey();
    const char *msg = nullptr;
    std::uint8_t *p = zo_jpeg_decode_impl(good.data(), good.size(), &w, &h, &msg);
    ASSERT_NE(p, nullptr);
    std::free(p);
    EXPECT_STREQ(msg, "");
    EXPECT_NE(msg, first);
    EXPECT_STREQ(first, "jpeg: corrupt stream") << "the message buffer keeps its text after a success";
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);

    temp_dir dir;
    write_file(dir.file("a.jpg"), good);
    w = h = 0;
    p = zo_jpeg_decode(dir.file("a.jpg").c_str(), &w, &h, &msg);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 8);
    EXPECT_STREQ(msg, "");
    std::free(p);
    w = h = 77;
    EXPECT_EQ(zo_jpeg_decode(dir.file("missing.jpg").c_str(), &w, &h, &msg), nullptr);
    EXPECT_STREQ(msg, "jpeg: cannot read file");
    EXPECT_EQ(w, 77) << "a file that cannot be read leaves the outputs alone";
    write_file(dir.file("one.jpg"), {0xFF});
    EXPECT_EQ(zo_jpeg_decode(dir.file("one.jpg").c_str(), &w, &h, &msg), nullptr);
    EXPECT_STREQ(msg, "jpeg: cannot read file");
    write_file(dir.file("bad.jpg"), bad);
    EXPECT_EQ(zo_jpeg_decode(dir.file("bad.jpg").c_str(), &w, &h, &msg), nullptr);
    EXPECT_STREQ(msg, "jpeg: corrupt stream");
    EXPECT_EQ(w, 0);
}

// ---- Against libjpeg-turbo ----------------------------------------------------------

struct peer_result {
    int max_diff;
    double psnr;
};

// Decodes with both; checks our pixels against the defined arithmetic on
// libjpeg-turbo's coefficients (exact) and against its float decode without
// fancy upsampling (within rounding).  Prints one table row.
peer_result check_against_peer(const std::string &name, const bytes &jpeg) {
    std::string msg;
    image ours = pagino_jpeg_decode(jpeg, &msg);
    EXPECT_EQ(msg, "") << name;
    if (ours.pixels.empty()) return {-1, 0};
    coef_image coefs;
    EXPECT_TRUE(ref_jpeg_coefficients(jpeg, &coefs)) << name;
    diff_stats exact = compare(ours, render_reference(coefs));
    EXPECT_EQ(exact.max_diff, 0) << name << ": not the defined arithmetic";
    image peer = ref_jpeg_decode(jpeg, true);
    image peer_rgb = peer.channels == 4 ? cmyk_to_rgb(peer) : peer;
    diff_stats d = compare(drop_alpha(ours), peer_rgb);
    std::printf("  %-44s %4dx%-4d max %d  PSNR %6.2f dB\n", name.c_str(), ours.width, ours.height, d.max_diff,
                d.psnr);
    EXPECT_LE(d.max_diff, 3) << name;
    EXPECT_GE(d.psnr, 45.0) << name;
    return {d.max_diff, d.psnr};
}

TEST(JpegDecode, CorpusAgainstLibjpeg) {
    for (const std::string &name : corpus_files("jpeg", ".jpg")) {
        bytes jpeg = read_file(corpus("jpeg/" + name));
        if (name == "testimgari.jpg" || name == "monkey12.jpg") {
            // Arithmetic coding (SOF9) and 12-bit samples (SOF1) have no
            // frame header this decoder reads, so their scans name unknown
            // components.
            EXPECT_EQ(decode_message(jpeg), "jpeg: unknown SOS component") << name;
            continue;
        }
        check_against_peer(name, jpeg);
    }
}

// The fuzz seeds: small files in many layouts written by cjpeg and jpegtran.
TEST(JpegDecode, SeedsAgainstLibjpeg) {
    std::vector<std::string> seeds = corpus_files("jpeg-seeds", ".jpg");
    EXPECT_GE(seeds.size(), 10u);
    for (const std::string &name : seeds) check_against_peer(name, read_file(corpus("jpeg-seeds/" + name)));
}

TEST(JpegDecode, CmykCorpusMatchesItsOriginal) {
    image cmyk = pagino_jpeg_decode(read_file(corpus("jpeg/testcmyk.jpg")));
    image orig = pagino_jpeg_decode(read_file(corpus("jpeg/testorig.jpg")));
    ASSERT_EQ(cmyk.width, orig.width);
    diff_stats d = compare(drop_alpha(cmyk), drop_alpha(orig));
    std::printf("  testcmyk.jpg against testorig.jpg: max %d, mean %.2f, PSNR %.2f dB\n", d.max_diff, d.mean_diff,
                d.psnr);
    EXPECT_GE(d.psnr, 35.0);
    EXPECT_LE(d.mean_diff, 3.0);
}

struct generated_case {
    const char *name;
    int width, height;
    jpeg_encode_options options;
};

jpeg_encode_options opts(jpeg_colour colour, int quality, std::vector<std::pair<int, int>> sampling,
                         int restart = 0, bool progressive = false) {
    jpeg_encode_options o;
    o.colour = colour;
    o.quality = quality;
    o.sampling = std::move(sampling);
    o.restart_interval = restart;
    o.progressive = progressive;
    return o;
}

std::vector<generated_case> generated_cases() {
    using C = jpeg_colour;
    const std::vector<std::pair<int, int>> s444 = {{1, 1}, {1, 1}, {1, 1}}, s422 = {{2, 1}, {1, 1}, {1, 1}},
                                           s420 = {{2, 2}, {1, 1}, {1, 1}}, s440 = {{1, 2}, {1, 1}, {1, 1}},
                                           s411 = {{4, 1}, {1, 1}, {1, 1}};
    std::vector<generated_case> v = {
        {"4:4:4 q90", 64, 48, opts(C::ycbcr, 90, s444)},
        {"4:2:2 q75", 33, 65, opts(C::ycbcr, 75, s422)},
        {"4:2:0 q50", 17, 9, opts(C::ycbcr, 50, s420)},
        {"4:2:0 q75 1x1", 1, 1, opts(C::ycbcr, 75, s420)},
        {"4:2:0 q100", 33, 65, opts(C::ycbcr, 100, s420)},
        {"4:2:0 q10", 50, 50, opts(C::ycbcr, 10, s420)},
        {"4:4:0 q75", 33, 65, opts(C::ycbcr, 75, s440)},
        {"4:1:1 q75", 65, 33, opts(C::ycbcr, 75, s411)},
        {"luma 1x1, chroma 2x2", 33, 17, opts(C::ycbcr, 75, {{1, 1}, {2, 2}, {2, 2}})},
        {"luma 1x2, Cb 2x1, Cr 1x1", 40, 24, opts(C::ycbcr, 80, {{1, 2}, {2, 1}, {1, 1}})},
        {"4:2:0 restart every MCU", 61, 37, opts(C::ycbcr, 75, s420, 1)},
        {"4:2:2 restart every 7 MCUs", 100, 60, opts(C::ycbcr, 85, s422, 7)},
        {"grey q75", 17, 9, opts(C::grey, 75, {})},
        {"grey sampled 2x2", 33, 65, opts(C::grey, 75, {{2, 2}})},
        {"grey restart 3", 45, 23, opts(C::grey, 60, {}, 3)},
        {"RGB (Adobe transform 0)", 33, 65, opts(C::rgb, 90, {})},
        {"CMYK (Adobe transform 0)", 48, 40, opts(C::cmyk, 90, {})},
        {"YCCK (Adobe transform 2) 2x2 Y and K", 48, 40, opts(C::ycck, 90, {{2, 2}, {1, 1}, {1, 1}, {2, 2}})},
        {"progressive 4:2:0 q75", 227, 149, opts(C::ycbcr, 75, s420, 0, true)},
        {"progressive 4:4:4 q90", 33, 65, opts(C::ycbcr, 90, s444, 0, true)},
        {"progressive 4:2:2 q30", 70, 41, opts(C::ycbcr, 30, s422, 0, true)},
        {"progressive 1x1", 1, 1, opts(C::ycbcr, 75, s420, 0, true)},
        {"progressive restart 3", 64, 64, opts(C::ycbcr, 75, s420, 3, true)},
        {"progressive grey", 45, 23, opts(C::grey, 75, {}, 0, true)},
        {"progressive grey 2x2", 45, 23, opts(C::grey, 75, {{2, 2}}, 2, true)},
        {"progressive YCCK", 48, 40, opts(C::ycck, 85, {{2, 2}, {1, 1}, {1, 1}, {2, 2}}, 0, true)},
        {"progressive luma 1x1, chroma 2x2", 33, 17, opts(C::ycbcr, 75, {{1, 1}, {2, 2}, {2, 2}}, 0, true)},
    };
    {
        generated_case c{"4:2:0 optimised tables", 80, 48, opts(C::ycbcr, 75, s420)};
        c.options.optimize = true;
        v.push_back(c);
    }
    {
        generated_case c{"sequential, one scan per component", 41, 29, opts(C::ycbcr, 75, s420)};
        c.options.scans = {{{0}}, {{1}}, {{2}}};
        v.push_back(c);
    }
    {
        generated_case c{"sequential, Y then Cb+Cr, restart 2", 41, 29, opts(C::ycbcr, 75, s420, 2)};
        c.options.scans = {{{0}}, {{1, 2}}};
        v.push_back(c);
    }
    {
        generated_case c{"progressive, spectral selection only", 57, 31, opts(C::ycbcr, 75, s420)};
        c.options.scans = {{{0, 1, 2}, 0, 0, 0, 0}, {{0}, 1, 5, 0, 0}, {{0}, 6, 63, 0, 0},
                           {{1}, 1, 63, 0, 0},     {{2}, 1, 63, 0, 0}};
        v.push_back(c);
    }
    {
        generated_case c{"progressive, deep successive approximation", 57, 31, opts(C::ycbcr, 95, s422, 4)};
        c.options.scans = {{{0, 1, 2}, 0, 0, 0, 3}, {{0}, 1, 63, 0, 4}, {{1}, 1, 63, 0, 2}, {{2}, 1, 63, 0, 2},
                           {{0, 1, 2}, 0, 0, 3, 2}, {{0, 1, 2}, 0, 0, 2, 1}, {{0}, 1, 63, 4, 3}, {{0}, 1, 63, 3, 2},
                           {{0}, 1, 63, 2, 1},     {{0}, 1, 63, 1, 0},    {{1}, 1, 63, 2, 1}, {{1}, 1, 63, 1, 0},
                           {{2}, 1, 63, 2, 1},     {{2}, 1, 63, 1, 0},    {{0, 1, 2}, 0, 0, 1, 0}};
        v.push_back(c);
    }
    return v;
}

TEST(JpegDecode, GeneratedFilesAgainstLibjpeg) {
    for (const auto &c : generated_cases()) {
        image rgba = photo_like_rgba(c.width, c.height, static_cast<std::uint32_t>(c.width * 31 + c.height));
        image src = drop_alpha(rgba);
        if (c.options.colour == jpeg_colour::grey) {
            image g;
            g.width = src.width;
            g.height = src.height;
            g.channels = 1;
            for (std::size_t i = 0; i < src.pixels.size(); i += 3)
                g.pixels.push_back(static_cast<std::uint8_t>((src.pixels[i] + 2 * src.pixels[i + 1] + src.pixels[i + 2]) / 4));
            src = g;
        } else if (c.options.colour == jpeg_colour::cmyk || c.options.colour == jpeg_colour::ycck) {
            src = cmyk_from_rgb(src);
        }
        bytes jpeg = ref_jpeg_encode(src, c.options);
        check_against_peer(c.name, jpeg);
    }
}

// The same file through jpegtran: restart markers added to a progressive
// file, and a progressive file made sequential again.
TEST(JpegDecode, JpegtranLayouts) {
    temp_dir dir;
    const std::string orig = corpus("jpeg/testorig.jpg");
    const struct {
        const char *name, *args;
    } cases[] = {{"jpegtran -progressive -restart 1", "-progressive -restart 1"},
                 {"jpegtran -optimize -restart 5B", "-optimize -restart 5B"},
                 {"jpegtran -progressive -optimize -grayscale", "-progressive -optimize -grayscale"}};
    for (const auto &c : cases) {
        std::string out = dir.file("t.jpg");
        ASSERT_EQ(run("jpegtran " + std::string(c.args) + " -outfile " + shell_quote(out) + " " + shell_quote(orig)), 0);
        check_against_peer(c.name, read_file(out));
    }
}

}  // namespace

// ---- Routines against the portable ones on whole files --------------------------

// Every file of the corpus folders, then cut short at several points and with
// bytes changed, decoded with every inverse DCT and YCbCr routine this
// processor has: the same pixels, sizes and messages as the portable
// routines give.
TEST(JpegDecode, EveryRoutineAsPortableOnCorpus) {
    std::vector<bytes> inputs;
    for (const char *folder : {"jpeg", "jpeg-seeds", "jpeg-regressions"})
        for (const std::string &name : corpus_files(folder, ""))
            if (name.size() > 4 && name.substr(name.size() - 4) == ".jpg")
                inputs.push_back(read_file(corpus(std::string(folder) + "/" + name)));
    ASSERT_GE(inputs.size(), 20u);
    std::uint32_t state = 99;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const std::size_t whole = inputs.size();
    for (std::size_t i = 0; i < whole; ++i) {
        const bytes f = inputs[i];  // a copy: inputs grows below
        for (int k = 1; k < 4; ++k) inputs.emplace_back(f.begin(), f.begin() + static_cast<long>(f.size() * k / 4));
        for (int k = 0; k < 6; ++k) {
            bytes g = f;
            // Past the first 600 bytes, where the tables of small files end.
            std::size_t at = std::min<std::size_t>(g.size() - 1, 600 + next() % g.size());
            g[at] = static_cast<std::uint8_t>(g[at] ^ (1 + next() % 255));
            inputs.push_back(std::move(g));
        }
    }
    struct result {
        std::string message;
        image pixels;
    };
    auto decode_all = [&] {
        std::vector<result> out;
        for (const bytes &b : inputs) {
            result r;
            r.pixels = pagino_jpeg_decode(b, &r.message);
            out.push_back(std::move(r));
        }
        return out;
    };
    ASSERT_EQ(jpeg_decode_routines(0, 0), 1);
    const std::vector<result> plain = decode_all();
    int decoded = 0;
    for (const result &r : plain) decoded += r.pixels.width > 0;
    EXPECT_GE(decoded, static_cast<int>(whole));
    int combinations = 0;
    for (int idct = 0; idct < 4; ++idct)
        for (int ycc = 0; ycc < 4; ++ycc) {
            if ((idct == 0 && ycc == 0) || !jpeg_decode_routines(idct, ycc)) continue;
            ++combinations;
            const std::vector<result> got = decode_all();
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                EXPECT_EQ(got[i].message, plain[i].message) << "input " << i << " idct " << idct << " ycc " << ycc;
                ASSERT_EQ(got[i].pixels.width, plain[i].pixels.width) << "input " << i;
                ASSERT_EQ(got[i].pixels.height, plain[i].pixels.height) << "input " << i;
                ASSERT_TRUE(got[i].pixels.pixels == plain[i].pixels.pixels)
                    << "input " << i << " idct " << idct << " ycc " << ycc;
            }
        }
    jpeg_decode_routines(-1, -1);
    EXPECT_GE(combinations, 3);
}
