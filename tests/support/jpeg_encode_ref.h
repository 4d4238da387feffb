// The straightforward JPEG encoder that zo_jpeg_write's fast routines must
// match byte for byte: three full-size planes, the direct double-precision
// FDCT as two matrix products, a division per coefficient, codes walked out
// of the table pair for every symbol and a bit-at-a-time writer.  Slow on
// purpose; it exists only as the oracle of the differential tests and the
// fuzz target.  Header-only so that the fuzz targets (which do not link the
// test support library) can use it too.
#ifndef PAGINO_TEST_JPEG_ENCODE_REF_H
#define PAGINO_TEST_JPEG_ENCODE_REF_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace jpeg_encode_ref {

// Position k in the stream holds natural index zz[k]: zz[2] is 8, the first coefficient of the
// second row.
inline constexpr std::uint8_t zz[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Kept in natural order. encode uses the same array for the table it writes and for its divisions,
// so the file describes the steps really applied. Entries must stay within 1 to 255 to fit their
// byte.
inline constexpr int luma_q[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Shared by both chroma components.
inline constexpr int chroma_q[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

inline constexpr std::uint8_t luma_dc_counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// Entry i counts the codes of i + 1 bits. Both DC count arrays add up to 12, which is why they can
// share dc_syms.
inline constexpr std::uint8_t chroma_dc_counts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
inline constexpr std::uint8_t dc_syms[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
inline constexpr std::uint8_t luma_ac_counts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125};
// High nibble is the zero run, low nibble the size. Sixteen runs times ten sizes, plus 0x00 (end
// of block) and 0xF0 (sixteen zeros), make 162.
inline constexpr std::uint8_t luma_ac_syms[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
inline constexpr std::uint8_t chroma_ac_counts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119};
inline constexpr std::uint8_t chroma_ac_syms[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// nsyms has to equal the sum of the sixteen counts: writer::code walks by the counts, while encode
// takes the segment length and symbol bytes from nsyms.
struct table {
    const std::uint8_t *counts, *syms;
    int nsyms;
};
// The order luma DC, luma AC, chroma DC, chroma AC is relied on twice in encode, by class_id and
// by the choice of tables per component.
inline constexpr table tables[4] = {{luma_dc_counts, dc_syms, 12},
                                    {luma_ac_counts, luma_ac_syms, 162},
                                    {chroma_dc_counts, dc_syms, 12},
                                    {chroma_ac_counts, chroma_ac_syms, 162}};

// Appends to the vector that already holds the headers. Between calls acc has fewer than eight
// pending bits, and count says how many.
struct writer {
    std::vector<std::uint8_t> &out;
    unsigned acc = 0;
    int count = 0;

    void bit(unsigned b) {
        acc = acc * 2 + b;
        if (++count == 8) {
            out.push_back(static_cast<std::uint8_t>(acc));
            // A data byte of 0xFF gets a zero after it so that it cannot be taken for a marker.
            if (acc == 0xFF) out.push_back(0x00);
            acc = 0;
            count = 0;
        }
    }
    void bits(unsigned value, int n) {
        for (int i = n - 1; i >= 0; --i) bit((value >> i) & 1u);
    }
    // Canonical code of sym, found by walking the table for every use.
    void code(const table &t, unsigned sym) {
        // c rises by one per symbol and doubles at each longer length. For luma DC, size 6 comes
        // after 00 and 010 to 110, so c goes from 7 to 14 and 1110 is written. A symbol that is
        // not in the table writes nothing.
        unsigned c = 0;
        int k = 0;
        for (int len = 1; len <= 16; ++len) {
            for (int i = 0; i < t.counts[len - 1]; ++i, ++k, ++c)
                if (t.syms[k] == sym) {
                    bits(c, len);
                    return;
                }
            c <<= 1;
        }
    }
};

// Truncates toward zero before limiting the range, so rounding is up to the caller.
inline int clamp_byte(double v) {
    int i = static_cast<int>(v);
    return i < 0 ? 0 : i > 255 ? 255 : i;
}

// Bits needed for the magnitude: -3 gives 2 and 0 gives 0.
inline int size_of(int v) {
    int a = v < 0 ? -v : v, s = 0;
    while (a) {
        ++s;
        a >>= 1;
    }
    return s;
}

// The whole file for an RGBA8 image of w x h pixels (both 1 to 65535).
inline std::vector<std::uint8_t> encode(int w, int h, const std::uint8_t *rgba) {
    // Computed in size_t, since 65535 x 65535 does not fit a 32-bit int.
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<std::uint8_t> plane[3];
    for (auto &p : plane) p.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        double r = rgba[4 * i], g = rgba[4 * i + 1], b = rgba[4 * i + 2];
        // Luma has 0.5 added and so is rounded, while the chroma lines add just the 128 offset and
        // truncate. Pure red gives 76, 84 and 255. Alpha is ignored.
        plane[0][i] = static_cast<std::uint8_t>(clamp_byte(0.299 * r + 0.587 * g + 0.114 * b + 0.5));
        plane[1][i] = static_cast<std::uint8_t>(clamp_byte(-0.168736 * r - 0.331264 * g + 0.5 * b + 128));
        plane[2][i] = static_cast<std::uint8_t>(clamp_byte(0.5 * r - 0.418688 * g - 0.081312 * b + 128));
    }
    // Start of image, then a JFIF segment whose length 0x0010 covers itself and the 14 bytes after
    // it.
    std::vector<std::uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46,
                                     0x00, 0x01, 0x01, 0x01, 0x00, 0x30, 0x00, 0x30, 0x00, 0x00};
    const int *qt[2] = {luma_q, chroma_q};
    for (int t = 0; t < 2; ++t) {
        // 0x43 is 67: two length bytes, the table id and 64 steps.
        out.insert(out.end(), {0xFF, 0xDB, 0x00, 0x43, static_cast<std::uint8_t>(t)});
        for (int k = 0; k < 64; ++k) out.push_back(static_cast<std::uint8_t>(qt[t][zz[k]]));
    }
    // Length 17 is 8 fixed bytes plus 3 for each of three components. Their sampling byte 0x11
    // means no subsampling, so an MCU is one block of each.
    out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<std::uint8_t>(h >> 8),
                           static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(w >> 8),
                           static_cast<std::uint8_t>(w), 0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01,
                           0x03, 0x11, 0x01});
    const std::uint8_t class_id[4] = {0x00, 0x10, 0x01, 0x11};
    for (int t = 0; t < 4; ++t) {
        // 19 is two length bytes, the class and id byte and 16 counts; an AC table therefore
        // announces 181.
        int len = tables[t].nsyms + 19;
        out.insert(out.end(), {0xFF, 0xC4, static_cast<std::uint8_t>(len >> 8),
                               static_cast<std::uint8_t>(len), class_id[t]});
        out.insert(out.end(), tables[t].counts, tables[t].counts + 16);
        out.insert(out.end(), tables[t].syms, tables[t].syms + tables[t].nsyms);
    }
    // Component 1 uses tables 0x00 and the other two 0x11, matching the choice made in the block
    // loop below.
    out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00,
                           0x3F, 0x00});

    double costab[8][8];
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
            double cu = u == 0 ? 0.7071067811865476 : 1.0;
            costab[u][x] = (0.5 * cu) * std::cos(((2 * x + 1) * u * 3.14159265358979323846) * 0.0625);
        }
    writer bw{out};
    int pred[3] = {0, 0, 0};
    // Rounds up to whole blocks: a width of 17 gives 3 block columns.
    for (int bi = 0; bi < (h + 7) / 8; ++bi)
        for (int bj = 0; bj < (w + 7) / 8; ++bj)
            for (int ci = 0; ci < 3; ++ci) {
                double d[8][8], t[8][8], f[64];
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        // Past the right or bottom edge the last column or row is repeated: at w =
                        // 10 the second block reads columns 8, 9, 9 and so on.
                        int row = bi * 8 + y < h ? bi * 8 + y : h - 1;
                        int col = bj * 8 + x < w ? bj * 8 + x : w - 1;
                        d[y][x] = plane[ci][static_cast<std::size_t>(row) * w + col] - 128;
                    }
                // Rows are transformed first and columns second. The order of these sums can
                // change the last bits and, near a rounding boundary, the output.
                for (int y = 0; y < 8; ++y)
                    for (int u = 0; u < 8; ++u) {
                        double s = 0;
                        for (int x = 0; x < 8; ++x) s += costab[u][x] * d[y][x];
                        t[y][u] = s;
                    }
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        double s = 0;
                        for (int y = 0; y < 8; ++y) s += costab[v][y] * t[y][u];
                        f[v * 8 + u] = s;
                    }
                int q[64];
                const int *div = ci == 0 ? luma_q : chroma_q;
                for (int k = 0; k < 64; ++k) {
                    double fv = f[zz[k]];
                    // The cast truncates, so adding or subtracting a half rounds ties away from
                    // zero: 24 / 16 gives 2 and -24 / 16 gives -2.
                    q[k] = static_cast<int>(fv >= 0 ? fv / div[zz[k]] + 0.5 : fv / div[zz[k]] - 0.5);
                }
                const table &dc = tables[ci == 0 ? 0 : 2], &ac = tables[ci == 0 ? 1 : 3];
                // DC is coded as the change from the previous block of the same component. pred
                // runs through the whole image because no restart markers are written.
                int diff = q[0] - pred[ci];
                pred[ci] = q[0];
                int s = size_of(diff);
                bw.code(dc, static_cast<unsigned>(s));
                // Negative values are moved into the lower half of the range: -5 with s = 3
                // becomes 2, written as 010. A zero difference has no extra bits.
                if (s) bw.bits(static_cast<unsigned>(diff < 0 ? diff + (1 << s) - 1 : diff), s);
                int last = 0;
                for (int k = 1; k < 64; ++k) {
                    if (!q[k]) continue;
                    // last starts at 0, the DC position. A first nonzero value at k = 20 has run
                    // 19, sent as one 0xF0 and then a run of 3.
                    int run = k - last - 1;
                    for (; run > 15; run -= 16) bw.code(ac, 0xF0);
                    s = size_of(q[k]);
                    bw.code(ac, static_cast<unsigned>(run * 16 + s));
                    bw.bits(static_cast<unsigned>(q[k] < 0 ? q[k] + (1 << s) - 1 : q[k]), s);
                    last = k;
                }
                // Left out when coefficient 63 is nonzero, as the block is then complete.
                if (last < 63) bw.code(ac, 0x00);
            }
    // Eleven ones, then zeros up to a byte boundary. With 3 bits pending, five ones finish that
    // byte and the other six start a last byte of 0xFC. These bits count in a byte-for-byte
    // comparison.
    bw.bits(0x7FF, 11);
    while (bw.count) bw.bit(0);
    // Pushed directly, because the writer would stuff a zero after 0xFF. The loop above must have
    // emptied the writer first.
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

}  // namespace jpeg_encode_ref

#endif
