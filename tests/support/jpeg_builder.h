// JPEG test helpers: a marker-segment builder and entropy-coded bit writer
// for hand-made streams; libjpeg-turbo as an encoder with every layout the
// decoder must read; and the reference rendering of quantised coefficients
// (read by libjpeg-turbo) with the arithmetic the decoder is defined by.
#ifndef PAGINO_TEST_JPEG_BUILDER_H
#define PAGINO_TEST_JPEG_BUILDER_H

#include "support.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// ---- Segments ---------------------------------------------------------------

// FF marker, big-endian length (payload + 2), payload.
bytes jpeg_segment(std::uint8_t marker, const bytes &payload);
bytes jpeg_marker(std::uint8_t marker);  // FF marker, no length
void append(bytes &to, const bytes &more);

struct jpeg_frame_component {
    int id, h, v, tq;
};
// SOF0 (0xC0) or SOF2 (0xC2) with the given precision.
bytes jpeg_sof(std::uint8_t marker, int width, int height,
               const std::vector<jpeg_frame_component> &components, int precision = 8);
// One 8-bit table of 64 values given in natural (row-major) order.
bytes jpeg_dqt(int id, const std::array<int, 64> &natural);
std::array<int, 64> flat_quant(int value);

struct huff_counts {
    std::array<int, 16> counts{};  // codes of each length 1..16
    bytes symbols;
};
bytes jpeg_dht(int table_class, int id, const huff_counts &layout);
// DC categories 0..11 of ITU-T T.81 Table K.3: 00, 010, 011, 100, 101, 110,
// 1110, 11110, ...
huff_counts dc_table();
// Every run/size symbol an 8-bit AC scan can need: EOB is "00", every other
// symbol 8 bits long (in symbol order from 0x01).
huff_counts ac_table();
// A tiny table for hand-made streams: symbols[i] gets the code of i ones
// followed by a zero ("0", "10", "110", ...), up to 8 symbols.
huff_counts unary_table(const bytes &symbols);

struct jpeg_scan_component {
    int id, td, ta;
};
bytes jpeg_sos(const std::vector<jpeg_scan_component> &components, int ss = 0, int se = 63,
               int ah = 0, int al = 0);
bytes jpeg_dri(int interval);
bytes jpeg_app14(int transform);

// Entropy-coded data: bits most significant first, 0xFF followed by a
// stuffed 0x00, padded with 1 bits.
class jpeg_bits {
public:
    void put(std::uint32_t bits, int count);
    void put_string(const std::string &zeros_and_ones);
    void symbol(const huff_counts &layout, int symbol);
    // The value's category bits (T.81 F.1.2.1): v > 0 as is, v < 0 as v - 1.
    void value(int v, int size);
    // One sequential block (natural order coefficients, DC as a difference).
    void block(const huff_counts &dc, const huff_counts &ac, int dc_diff, const int *natural);
    bytes finish();  // pads the last byte with ones
    // Pads, then writes a marker that is not stuffed.
    void marker(std::uint8_t code);

private:
    void flush_byte();
    bytes out_;
    std::uint32_t acc_ = 0;
    int nbits_ = 0;
};
// Category (number of bits) of a coefficient value.
int jpeg_category(int v);

// ---- libjpeg-turbo as an encoder --------------------------------------------

enum class jpeg_colour { grey, ycbcr, rgb, cmyk, ycck };

struct jpeg_scan {
    std::vector<int> components;  // frame indices
    int ss = 0, se = 63, ah = 0, al = 0;
};

struct jpeg_encode_options {
    jpeg_colour colour = jpeg_colour::ycbcr;
    int quality = 75;
    std::vector<std::pair<int, int>> sampling;  // per component (H, V); empty: libjpeg's
    int restart_interval = 0;                   // MCUs
    bool progressive = false;                   // libjpeg's standard progression
    std::vector<jpeg_scan> scans;               // an explicit scan script
    bool optimize = false;                      // optimised Huffman tables
};

// Encodes pixels of 1 (grey), 3 (RGB) or 4 (CMYK) channels.  For ycbcr and rgb
// the input is RGB; for cmyk and ycck it is CMYK in the Adobe convention
// (255 means no ink).
bytes ref_jpeg_encode(const image &pixels, const jpeg_encode_options &options);

// Adobe-convention CMYK from RGB (K from the largest of R, G, B), so that
// C * K / 255 gives back R, and so on.
image cmyk_from_rgb(const image &rgb);

// ---- Reference rendering ----------------------------------------------------

struct coef_component {
    int h = 1, v = 1;
    std::array<int, 64> quant{};       // natural order
    int blocks_w = 0, blocks_h = 0;    // blocks stored below
    std::vector<std::int32_t> coef;    // blocks_w x blocks_h x 64, natural order
    std::int32_t *block(int bx, int by) {
        return coef.data() + (static_cast<std::size_t>(by) * blocks_w + bx) * 64;
    }
};
struct coef_image {
    int width = 0, height = 0;
    jpeg_colour colour = jpeg_colour::ycbcr;
    std::vector<coef_component> components;
};

// Quantised coefficients and tables of a JPEG as libjpeg-turbo reads them;
// the colour model from the component count and the Adobe segment (three
// components: RGB if the Adobe transform is 0; four: YCCK if an Adobe
// transform other than 0 is given, else CMYK).  false if libjpeg refuses.
bool ref_jpeg_coefficients(const bytes &jpeg, coef_image *out);

// The RGBA8 pixels of a coefficient image: dequantisation, the inverse DCT
// as two passes of double sums from 0.0 in increasing frequency, +128,
// clamping, rounding; nearest-neighbour sampling at x * H / Hmax and
// y * V / Vmax; grey, YCbCr (double formulas, truncation toward zero, clamp),
// RGB, CMYK (C * K / 255 rounded) and YCCK (YCbCr to R'G'B', then
// (255 - R') * K / 255 rounded).
image render_reference(const coef_image &img);

// Our decoder on bytes: RGBA8 (empty on failure, message in *message).
image pagino_jpeg_decode(const bytes &jpeg, std::string *message = nullptr);

// RGBA8 to RGB (alpha dropped).
image drop_alpha(const image &rgba);
// libjpeg-turbo's 4-channel CMYK output (Adobe convention) to RGB, C * K / 255
// rounded.
image cmyk_to_rgb(const image &cmyk);

}  // namespace testsupport

#endif
