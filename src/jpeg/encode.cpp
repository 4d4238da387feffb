// The encoder's output file: the fixed headers and tables, the block-row loop
// that converts, transforms and codes the image, and the Huffman coding with
// its bit writer.  The arithmetic itself is in encode_routines.cpp.
#include "pagino.h"

#include "base/memory.h"
#include "jpeg/encoder.h"
#include "jpeg/jpeg.h"
#include "jpeg/zigzag.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pagino {

// ---- Encoder ---------------------------------------------------------------
// Baseline sequential JFIF output: three components at full resolution, the
// example tables of ITU-T T.81 Annex K without quality scaling, one
// interleaved scan, no restart intervals.  The same pixels always give the
// same bytes: the transform is the direct double-precision FDCT of T.81
// A.3.3 and every sum runs in a fixed order.

namespace jpg {

namespace {

// Table K.1 (luminance) and Table K.2 (chrominance), natural order.  They
// are both the DQT contents and the quantiser's divisors; all fit one byte,
// so the DQT segments use 8-bit precision.
constexpr std::int32_t s_luma_q[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::int32_t s_chroma_q[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Tables K.3 to K.6: code counts for lengths 1 to 16 (BITS) and the symbols
// in code order (HUFFVAL).
constexpr std::uint8_t s_luma_dc_counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t s_luma_dc_syms[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t s_chroma_dc_counts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::uint8_t s_chroma_dc_syms[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t s_luma_ac_counts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125};
constexpr std::uint8_t s_luma_ac_syms[162] = {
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
constexpr std::uint8_t s_chroma_ac_counts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119};
constexpr std::uint8_t s_chroma_ac_syms[162] = {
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

struct huff_def {
    const std::uint8_t *counts;  // 16 entries
    const std::uint8_t *syms;
    std::int32_t nsyms;
};

// In the order of the DHT segments: luminance DC, luminance AC, chrominance
// DC, chrominance AC.  The coder indexes it the same way.
constexpr huff_def huffdefs[4] = {{s_luma_dc_counts, s_luma_dc_syms, 12},
                                  {s_luma_ac_counts, s_luma_ac_syms, 162},
                                  {s_chroma_dc_counts, s_chroma_dc_syms, 12},
                                  {s_chroma_ac_counts, s_chroma_ac_syms, 162}};

constexpr int count_sum(const std::uint8_t *counts) {
    int n = 0;
    for (int i = 0; i < 16; ++i) n += counts[i];
    return n;
}
static_assert(count_sum(s_luma_dc_counts) == 12 && count_sum(s_chroma_dc_counts) == 12 &&
              count_sum(s_luma_ac_counts) == 162 && count_sum(s_chroma_ac_counts) == 162);

// Canonical codes of T.81 Annex C (C.1, C.2), looked up by symbol.  Built at
// compile time from the tables above, so every symbol gets exactly the bits
// a walk of the table pair would give it.  A length of 0 marks a symbol that
// is not in the table; the coder never produces one (every DC category up to
// 11, every run/size pair with size 1 to 10, 0xF0 and 0x00 are in Annex K).
struct huff_codes {
    std::uint16_t code[256];
    std::uint8_t length[256];
};

constexpr huff_codes make_codes(const huff_def &def) {
    huff_codes t{};
    std::uint32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < def.counts[len - 1]; ++i, ++k) {
            t.code[def.syms[k]] = static_cast<std::uint16_t>(code++);
            t.length[def.syms[k]] = static_cast<std::uint8_t>(len);
        }
        code <<= 1;
    }
    return t;
}

constexpr huff_codes s_codes[4] = {make_codes(huffdefs[0]), make_codes(huffdefs[1]),
                                   make_codes(huffdefs[2]), make_codes(huffdefs[3])};

// Natural index to zig-zag position, the inverse of ZZ: the transform
// finds its nonzero coefficients in natural order and the coder walks them
// in zig-zag order.
struct unzigzag {
    std::uint8_t pos[64];
};
constexpr unzigzag make_unzigzag() {
    unzigzag t{};
    for (int k = 0; k < 64; ++k) t.pos[ZZ[k]] = static_cast<std::uint8_t>(k);
    return t;
}
constexpr unzigzag s_unzz = make_unzigzag();

// The output stream.  Starts at 64 KiB and doubles; the whole file is
// assembled here before the output file is opened.  A failed growth is
// remembered in `failed`, and the call gives up at once.
struct enc_buf {
    std::uint8_t *data;
    std::uint64_t length;
    std::uint64_t capacity;
    bool failed;
};

constexpr std::uint64_t kEncStart = 65536;

// Makes room for need more bytes, doubling the capacity as often as that
// takes.  false (and failed set) when the storage cannot grow.
bool eb_reserve(enc_buf &b, std::uint64_t need) {
    if (b.length + need <= b.capacity) return true;
    if (b.failed) return false;
    std::uint64_t cap = b.capacity ? b.capacity : kEncStart;
    while (b.length + need > cap) cap *= 2;
    void *grown = std::realloc(b.data, alloc_size(cap));
    if (!grown) {
        b.failed = true;
        return false;
    }
    b.data = static_cast<std::uint8_t *>(grown);
    b.capacity = cap;
    return true;
}

void eb_put(enc_buf &b, std::uint8_t byte) {
    if (eb_reserve(b, 1)) b.data[b.length++] = byte;
}

void eb_bytes(enc_buf &b, const std::uint8_t *p, std::size_t n) {
    if (!eb_reserve(b, n)) return;
    std::memcpy(b.data + b.length, p, n);
    b.length += n;
}

// Room one block can take in the entropy-coded data, reserved before the
// block is coded so that the bit writer never checks the capacity.  The
// longest block: a DC code of at most 11 bits with 11 value bits, 63 AC
// codes of at most 16 bits with 10 value bits each, at most three ZRL codes
// of at most 11 bits and an end-of-block code: under 1700 bits, 213 bytes,
// twice that if every byte were 0xFF and took a stuffed 0x00; plus the four
// bytes of a word of pending bits.
constexpr std::uint64_t kBlockBytes = 512;

// Pending bits of the entropy-coded segment, right-aligned in acc; bits of
// acc above the lowest `count` are stale and never written.  Between calls
// fewer than 32 are pending; whole 32-bit words go out at once.  The caller
// reserves the room the bytes need beforehand.
struct bit_writer {
    enc_buf &out;
    std::uint64_t acc;
    std::int32_t count;
};

// One byte of the segment, with a 0x00 after a 0xFF (T.81 F.1.2.3: the
// decoder would otherwise read a marker).  Both bytes are stored and the
// length advances past the second only after a 0xFF.
inline void bw_byte(bit_writer &bw, std::uint8_t byte) {
    std::uint8_t *p = bw.out.data + bw.out.length;
    p[0] = byte;
    p[1] = 0x00;
    bw.out.length += byte == 0xFF ? 2 : 1;
}

// Appends the count lowest bits of value (count 1 to 32), most significant
// first.  A count of 0 or less appends nothing.  With fewer than 32 bits
// pending the accumulator holds them all after the shift (at most 63).
inline void bw_bits(bit_writer &bw, std::uint32_t value, std::int32_t count) {
    if (count <= 0) return;
    bw.acc = (bw.acc << count) | (value & ((std::uint64_t{1} << count) - 1));
    bw.count += count;
    if (bw.count < 32) return;
    bw.count -= 32;
    auto word = static_cast<std::uint32_t>(bw.acc >> bw.count);
    // Nonzero exactly when some byte of the word is 0xFF (a zero byte of
    // ~word); such words go out byte by byte with their stuffing.
    if (((~word - 0x01010101u) & word & 0x80808080u) == 0) {
        std::uint32_t be = __builtin_bswap32(word);
        std::memcpy(bw.out.data + bw.out.length, &be, 4);
        bw.out.length += 4;
        return;
    }
    bw_byte(bw, static_cast<std::uint8_t>(word >> 24));
    bw_byte(bw, static_cast<std::uint8_t>(word >> 16));
    bw_byte(bw, static_cast<std::uint8_t>(word >> 8));
    bw_byte(bw, static_cast<std::uint8_t>(word));
}

// Eleven 1-bits, then 0-bits up to the byte boundary, and every pending
// byte out.  T.81 only asks for 1-bits up to the boundary, and readers skip
// whatever follows the last block up to the marker; the longer fill is part
// of this encoder's fixed output, so it stays.  The last byte ends in a
// 0-bit, so it is never 0xFF.
void bw_finish(bit_writer &bw) {
    bw_bits(bw, 0x7FF, 11);
    while (bw.count >= 8) {
        bw.count -= 8;
        bw_byte(bw, static_cast<std::uint8_t>(bw.acc >> bw.count));
    }
    if (bw.count > 0) bw_byte(bw, static_cast<std::uint8_t>(bw.acc << (8 - bw.count)));
    bw.count = 0;
}

constexpr quantiser make_quantiser(const std::int32_t *q) {
    quantiser t{};
    for (int n = 0; n < 64; ++n) {
        t.divisor[n] = q[n];
        t.reciprocal[n] = 1.0 / q[n];
    }
    return t;
}
constexpr quantiser s_luma_quant = make_quantiser(s_luma_q);
constexpr quantiser s_chroma_quant = make_quantiser(s_chroma_q);

// Size category (T.81 F.1.2.1): the number of bits of |v|.
std::int32_t category(std::int32_t v) {
    std::uint32_t a = static_cast<std::uint32_t>(v < 0 ? -v : v);
    return a == 0 ? 0 : 32 - __builtin_clz(a);
}

// The s value bits of v: v itself when positive, v + 2^s - 1 when negative
// (T.81 F.1.2.1, the ones' complement of |v|); below 2^s either way.
std::uint32_t value_bits(std::int32_t v, std::int32_t s) {
    return static_cast<std::uint32_t>(v < 0 ? v + (1 << s) - 1 : v);
}

// The code of sym followed by s value bits, in one call: codes are at most
// 16 bits and values at most 11, so both fit one 32-bit write.
inline void put_code_bits(bit_writer &bw, const huff_codes &t, unsigned sym, std::uint32_t bits,
                          std::int32_t s) {
    bw_bits(bw, (std::uint32_t{t.code[sym]} << s) | bits, t.length[sym] + s);
}

// One block: DC difference, then run/size pairs with ZRL (0xF0) for runs
// past 15 and an end-of-block code unless position 63 is nonzero (T.81
// F.1.2).  qn is in natural order; nonzero has bit k set for each nonzero
// coefficient at zig-zag position k, so runs of zeros cost nothing to skip.
void code_block(bit_writer &bw, const std::int32_t *qn, std::uint64_t nonzero, std::int32_t &pred,
                const huff_codes &dc, const huff_codes &ac) {
    std::int32_t diff = qn[0] - pred;
    pred = qn[0];
    std::int32_t s = category(diff);
    put_code_bits(bw, dc, static_cast<unsigned>(s), value_bits(diff, s), s);
    nonzero &= ~std::uint64_t{1};
    int last = 0;
    while (nonzero) {
        int k = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        int run = k - last - 1;
        while (run > 15) {
            put_code_bits(bw, ac, 0xF0, 0, 0);
            run -= 16;
        }
        std::int32_t v = qn[ZZ[k]];
        s = category(v);
        put_code_bits(bw, ac, static_cast<unsigned>(run * 16 + s), value_bits(v, s), s);
        last = k;
    }
    if (last < 63) put_code_bits(bw, ac, 0x00, 0, 0);
}

// Natural-order nonzero mask to zig-zag order.  Few coefficients survive
// the quantiser, so a walk over the set bits is short.
std::uint64_t zigzag_mask(std::uint64_t natural) {
    std::uint64_t m = 0;
    while (natural) {
        int n = __builtin_ctzll(natural);
        natural &= natural - 1;
        m |= std::uint64_t{1} << s_unzz.pos[n];
    }
    return m;
}

// Header bytes before the dimensions, SOI through the start of SOF0.
constexpr std::uint8_t kSoiApp0[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A,
                                       0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x01,
                                       0x00, 0x30, 0x00, 0x30, 0x00, 0x00};
constexpr std::uint8_t kSofStart[5] = {0xFF, 0xC0, 0x00, 0x11, 0x08};
constexpr std::uint8_t kSofComponents[10] = {0x03, 0x01, 0x11, 0x00, 0x02,
                                             0x11, 0x01, 0x03, 0x11, 0x01};
constexpr std::uint8_t kSos[14] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
                                   0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
constexpr std::uint8_t kEoi[2] = {0xFF, 0xD9};

void put_dqt(enc_buf &b, std::uint8_t id, const std::int32_t *table) {
    const std::uint8_t head[5] = {0xFF, 0xDB, 0x00, 0x43, id};
    eb_bytes(b, head, 5);
    for (int k = 0; k < 64; ++k) eb_put(b, static_cast<std::uint8_t>(table[ZZ[k]]));
}

void put_dht(enc_buf &b, std::uint8_t class_id, const huff_def &def) {
    const auto len = static_cast<std::uint32_t>(def.nsyms + 19);
    const std::uint8_t head[5] = {0xFF, 0xC4, static_cast<std::uint8_t>(len >> 8),
                                  static_cast<std::uint8_t>(len), class_id};
    eb_bytes(b, head, 5);
    eb_bytes(b, def.counts, 16);
    eb_bytes(b, def.syms, static_cast<std::size_t>(def.nsyms));
}

// The frame header's 16-bit dimension fields (T.81 B.2.2), and a pixel
// count below 2^31, which keeps every pixel index within a signed 32-bit
// count as the encoder's size model has it.
constexpr std::int32_t kMaxJpegSide = 65535;
constexpr std::int64_t kMaxJpegPixels = 2147483647;

bool acceptable(std::int32_t width, std::int32_t height, const std::uint8_t *rgba) {
    if (height <= 0 || !rgba || width <= 0) return false;
    // Beyond these the frame header cannot hold the image: refused before
    // anything is allocated or any pixel is read.
    return width <= kMaxJpegSide && height <= kMaxJpegSide &&
           std::int64_t{width} * height <= kMaxJpegPixels;
}

// The whole file into out, which holds its first 64 KiB.  Only one block
// row of samples exists at a time: each row of pixels is converted into the
// row's blocks just before they are coded.  false when the output cannot
// grow or the block-row buffer cannot be had.
bool encode_stream(enc_buf &out, std::int32_t width, std::int32_t height, const std::uint8_t *rgba,
                   const enc_routines &r) {
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t brows = (h + 7) / 8, bcols = (w + 7) / 8, full = w / 8;
    malloc_ptr<std::uint8_t> blocks(static_cast<std::uint8_t *>(std::malloc(bcols * 192)));
    if (!blocks) return false;

    eb_bytes(out, kSoiApp0, sizeof kSoiApp0);
    put_dqt(out, 0, s_luma_q);
    put_dqt(out, 1, s_chroma_q);
    eb_bytes(out, kSofStart, sizeof kSofStart);
    eb_put(out, static_cast<std::uint8_t>(height >> 8));
    eb_put(out, static_cast<std::uint8_t>(height));
    eb_put(out, static_cast<std::uint8_t>(width >> 8));
    eb_put(out, static_cast<std::uint8_t>(width));
    eb_bytes(out, kSofComponents, sizeof kSofComponents);
    put_dht(out, 0x00, huffdefs[0]);
    put_dht(out, 0x10, huffdefs[1]);
    put_dht(out, 0x01, huffdefs[2]);
    put_dht(out, 0x11, huffdefs[3]);
    eb_bytes(out, kSos, sizeof kSos);
    if (out.failed) return false;

    build_fdct_costab();
    struct component {
        const quantiser *quant;
        const huff_codes *dc, *ac;
    };
    const component comps[3] = {{&s_luma_quant, &s_codes[0], &s_codes[1]},
                                {&s_chroma_quant, &s_codes[2], &s_codes[3]},
                                {&s_chroma_quant, &s_codes[2], &s_codes[3]}};
    std::int32_t pred[3] = {0, 0, 0};
    bit_writer bw{out, 0, 0};
    alignas(32) std::int32_t qn[64];
    std::uint8_t tail[32];  // the last, partial group of a row, padded
    for (std::size_t bi = 0; bi < brows; ++bi) {
        // Rows and columns past the edge repeat the last row and column.
        for (int y = 0; y < 8; ++y) {
            const std::size_t at = bi * 8 + static_cast<std::size_t>(y), row = at < h ? at : h - 1;
            const std::uint8_t *src = rgba + row * w * 4;
            r.convert(src, full, blocks.get(), y);
            if (full < bcols) {
                const std::size_t have = w - full * 8;
                std::memcpy(tail, src + full * 32, have * 4);
                for (std::size_t x = have; x < 8; ++x) std::memcpy(tail + x * 4, src + (w - 1) * 4, 4);
                r.convert(tail, 1, blocks.get() + full * 192, y);
            }
        }
        for (std::size_t bj = 0; bj < bcols; ++bj) {
            if (!eb_reserve(out, 3 * kBlockBytes)) return false;
            for (int ci = 0; ci < 3; ++ci) {
                const component &c = comps[ci];
                const std::uint8_t *block = blocks.get() + (bj * 3 + static_cast<std::size_t>(ci)) * 64;
                std::uint64_t nonzero = zigzag_mask(r.fdct_quant(block, *c.quant, qn));
                code_block(bw, qn, nonzero, pred[ci], *c.dc, *c.ac);
            }
        }
    }
    if (!eb_reserve(out, 16)) return false;
    bw_finish(bw);
    eb_bytes(out, kEoi, sizeof kEoi);
    return !out.failed;
}

// The test entry points' routine numbers: 0 portable, 1 AVX2 (only where
// the processor has it).
bool routine_by_number(int routine, enc_kind *kind) {
    if (routine == 0) {
        *kind = enc_kind::plain;
        return true;
    }
#if defined(PAGINO_JPEG_ENC_AVX2)
    if (routine == 1 && pick_enc(cpu_detected()) == enc_kind::avx2) {
        *kind = enc_kind::avx2;
        return true;
    }
#endif
    return false;
}

// The output buffer, released with the call unless handed on.
struct enc_output {
    enc_buf b{static_cast<std::uint8_t *>(std::malloc(kEncStart)), 0, kEncStart, false};
    enc_output() = default;
    enc_output(const enc_output &) = delete;
    enc_output &operator=(const enc_output &) = delete;
    ~enc_output() { std::free(b.data); }
};

}  // namespace

}  // namespace jpg

using namespace jpg;

std::uint8_t *jpeg_encode_routine(int routine, std::int32_t width, std::int32_t height,
                                  const std::uint8_t *rgba, std::uint64_t *size) {
    *size = 0;
    enc_kind kind;
    if (!routine_by_number(routine, &kind)) return nullptr;
    if (!acceptable(width, height, rgba)) return nullptr;
    enc_output out;
    if (!out.b.data || !encode_stream(out.b, width, height, rgba, routines_of(kind))) return nullptr;
    *size = out.b.length;
    std::uint8_t *data = out.b.data;
    out.b.data = nullptr;
    return data;
}

int jpeg_convert_routine(int routine, const std::uint8_t *rgba, std::size_t ngroups, std::uint8_t *out) {
    enc_kind kind;
    if (!routine_by_number(routine, &kind)) return 0;
    const enc_routines &r = routines_of(kind);
    std::uint8_t blocks[192];
    for (std::size_t i = 0; i < ngroups; ++i) {
        r.convert(rgba + i * 32, 1, blocks, 0);
        for (int c = 0; c < 3; ++c) std::memcpy(out + i * 24 + c * 8, blocks + c * 64, 8);
    }
    return 1;
}

}  // namespace pagino

using namespace pagino;

PAGINO_API int zo_jpeg_write(const char *path, std::int32_t width, std::int32_t height,
                             const std::uint8_t *rgba) {
    if (!acceptable(width, height, rgba)) return 0;
    enc_output out;
    if (!out.b.data || !encode_stream(out.b, width, height, rgba, routines_of(pick_enc()))) return 0;
    // Opened only now: a failure above leaves any existing file untouched.
    std::FILE *file = path ? std::fopen(path, "wb") : nullptr;
    if (!file) return 0;
    std::size_t written = std::fwrite(out.b.data, 1, held_size(out.b.length), file);
    // A small file sits in the stream's buffer until it is closed: a failed
    // close is a failed write.
    int closed = std::fclose(file);
    return written == out.b.length && closed == 0 ? 1 : 0;
}
