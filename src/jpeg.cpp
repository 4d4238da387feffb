// JPEG codec: whole-file reading and the header probe used by the conversion
// path, the decoder (JPEG bytes to RGBA8) and the encoder (RGBA8 to a
// baseline JFIF file with the example tables of ITU-T T.81 Annex K).
//
// Follows ITU-T T.81 (JPEG), with the JFIF APP0 segment on output and the
// Adobe APP14 colour-transform flag on input.  File-level state: the
// decoder's 256-byte message buffer and the two lazily built cosine tables
// (decoder and encoder); they make the unit single-threaded.  Buffers handed
// to callers come from malloc.
#include "pagino.h"

#include "internal.h"

#include <cstdio>
#include <cstring>

namespace {

// ---- File reading ------------------------------------------------------

struct file_data {
    std::uint8_t *bytes;
    std::uint64_t size;
};

// Reads a whole file into one malloc'd buffer.  Files of 0 or 1 byte fail:
// no JPEG is that short, and the probe and decoder need at least a marker.
int jpg_read_file(const char *path, file_data *out) {
    out->bytes = nullptr;
    file_ptr f(std::fopen(path, "rb"));
    if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) return 0;
    long size = std::ftell(f.get());
    if (size <= 1) return 0;
    std::rewind(f.get());
    out->size = static_cast<std::uint64_t>(size);
    malloc_ptr<std::uint8_t> buf(static_cast<std::uint8_t *>(std::malloc(out->size)));
    if (!buf) return 0;
    if (std::fread(buf.get(), 1, out->size, f.get()) != out->size) return 0;
    out->bytes = buf.release();
    return 1;
}

// ---- Tables shared by the decoder and the encoder -------------------------

// ZZ[k]: natural (row-major) index of the k-th coefficient in zig-zag order
// (ITU-T T.81 Figure A.6).
constexpr std::uint8_t ZZ[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// ---- Header probe --------------------------------------------------------

std::uint32_t be16(const std::uint8_t *p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

}  // namespace

// Walks the marker segments up to the first baseline or progressive frame
// header (SOF0/SOF2, length at least 9) that declares a component.  Nothing
// but the walk itself is checked: not the start-of-image marker, not the
// tables, not the scan.
int jpeg_probe_mem(const std::uint8_t *d, std::uint64_t n, jpeg_frame_info *info) {
    if (n < 6) return 0;
    std::uint64_t p = 2;  // the start-of-image marker's place is not examined
    for (;;) {
        if (d[p] != 0xFF) return 0;
        while (p + 1 < n && d[p + 1] == 0xFF) ++p;  // fill bytes
        if (p + 1 >= n) return 0;
        unsigned c = d[p + 1];
        std::uint64_t next;
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD9)) {
            next = p + 2;  // TEM, RSTn, SOI, EOI carry no length
        } else if (c == 0x00) {
            return 0;
        } else {
            if (p + 4 > n) return 0;
            std::uint32_t len = be16(d + p + 2);
            if (len < 2) return 0;
            next = p + 2 + len;
            if (next > n) return 0;
            if ((c & ~2u) == 0xC0 && len >= 9 && d[p + 9] != 0) {
                std::int32_t h = static_cast<std::int32_t>(be16(d + p + 5));
                std::int32_t w = static_cast<std::int32_t>(be16(d + p + 7));
                std::int32_t nc = d[p + 9];
                if (w == 0 || h == 0 || nc > 4) return 0;
                *info = {w, h, nc, d[p + 4]};
                return 1;
            }
        }
        if (next + 4 > n) return 0;
        p = next;
    }
}

PAGINO_API int zo_jpeg_info(const char *path, std::int32_t *width, std::int32_t *height,
                            std::int32_t *components) {
    file_data f{};
    if (!jpg_read_file(path, &f)) return 0;
    malloc_ptr<std::uint8_t> bytes(f.bytes);
    jpeg_frame_info info;
    if (!jpeg_probe_mem(bytes.get(), f.size, &info)) return 0;
    *width = info.width;
    *height = info.height;
    *components = info.components;
    return 1;
}

// ---- Decoder ---------------------------------------------------------------
// (the decoder's section: markers and tables, entropy decoding and
// transform, colour output)

PAGINO_API std::uint8_t *zo_jpeg_decode_impl(const std::uint8_t *data, std::uint64_t size,
                                             std::int32_t *width, std::int32_t *height,
                                             const char **message) {
    (void)data;
    (void)size;
    *width = 0;
    *height = 0;
    *message = "jpeg: decoder not built yet";
    return nullptr;
}

PAGINO_API std::uint8_t *zo_jpeg_decode(const char *path, std::int32_t *width,
                                        std::int32_t *height, const char **message) {
    file_data f{};
    if (!jpg_read_file(path, &f)) {
        *message = "jpeg: cannot read file";
        return nullptr;
    }
    malloc_ptr<std::uint8_t> bytes(f.bytes);
    return zo_jpeg_decode_impl(bytes.get(), f.size, width, height, message);
}


// ============================================================================


// ---- Encoder ---------------------------------------------------------------
// Baseline sequential JFIF output: three components at full resolution, the
// example tables of ITU-T T.81 Annex K without quality scaling, one
// interleaved scan, no restart intervals.  The same pixels always give the
// same bytes: the transform is the direct double-precision FDCT of T.81
// A.3.3 and every sum runs in a fixed order.

#include <cmath>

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

// The output stream.  Starts at 64 KiB and doubles; the whole file is
// assembled here before the output file is opened.  A failed growth is
// remembered in `failed` (and later bytes dropped), so the bit writer needs
// no result and the call checks once at the end.
struct enc_buf {
    std::uint8_t *data;
    std::uint64_t length;
    std::uint64_t capacity;
    bool failed;
};

constexpr std::uint64_t kEncStart = 65536;

void eb_put(enc_buf &b, std::uint8_t byte) {
    if (b.length + 1 > b.capacity) {
        if (b.failed) return;
        std::uint64_t cap = b.capacity ? b.capacity * 2 : kEncStart;
        void *grown = std::realloc(b.data, cap);
        if (!grown) {
            b.failed = true;
            return;
        }
        b.data = static_cast<std::uint8_t *>(grown);
        b.capacity = cap;
    }
    b.data[b.length++] = byte;
}

void eb_bytes(enc_buf &b, const std::uint8_t *p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) eb_put(b, p[i]);
}

// Pending bits of the entropy-coded segment: between calls 0 to 7 bits,
// held right-aligned in acc.
struct bit_writer {
    enc_buf &out;
    std::uint64_t acc;
    std::int32_t count;
};

// Appends the count lowest bits of value, most significant first, and every
// completed byte to the output, with a 0x00 after each 0xFF (T.81 F.1.2.3:
// the decoder would otherwise read a marker).  count is at most 32 (the
// coder uses 1 to 16, and 11 for the final fill); 0 or less appends nothing.
void bw_bits(bit_writer &bw, std::int32_t value, std::int32_t count) {
    if (count <= 0) return;
    std::uint64_t bits = static_cast<std::uint32_t>(value) & ((std::uint64_t{1} << count) - 1);
    bw.acc = (bw.acc << count) | bits;
    bw.count += count;
    while (bw.count >= 8) {
        bw.count -= 8;
        auto byte = static_cast<std::uint8_t>(bw.acc >> bw.count);
        eb_put(bw.out, byte);
        if (byte == 0xFF) eb_put(bw.out, 0x00);
    }
    bw.acc &= (std::uint64_t{1} << bw.count) - 1;
}

// costab[u][x] = c(u)/2 * cos((2x+1) u pi / 16): the FDCT basis of T.81
// A.3.3.  Built on first use, never released.
double costab[8][8];
bool costab_ready = false;

void build_costab() {
    const double pi = 3.14159265358979323846;
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
            double cu = u == 0 ? 0.7071067811865476 : 1.0;
            costab[u][x] = (0.5 * cu) * std::cos(((2 * x + 1) * u * pi) * 0.0625);
        }
    costab_ready = true;
}

// Two 8x8 matrix products, F = C * D * C^T, in natural order (index v*8+u).
// ct is costab transposed (ct[x*8+u] = costab[u][x]), so both passes run
// with the innermost index contiguous; each output is still the sum of its
// terms in increasing index, starting at 0, so the bits do not depend on how
// the compiler vectorises the loops.
void fdct(const std::int32_t *samples, const double *ct, double *out) {
    double d[64], t[64];
    for (int i = 0; i < 64; ++i) d[i] = static_cast<double>(samples[i] - 128);
    // The first term of each sum is added to 0.0 explicitly: the same
    // operation as starting the sum at 0 (it turns -0.0 into +0.0), without
    // clearing the buffers first.
    for (int y = 0; y < 8; ++y) {  // t(y,u) = sum_x costab[u][x] d(y,x)
        double *ty = t + y * 8;
        for (int u = 0; u < 8; ++u) ty[u] = 0.0 + ct[u] * d[y * 8];
        for (int x = 1; x < 8; ++x) {
            double dv = d[y * 8 + x];
            for (int u = 0; u < 8; ++u) ty[u] += ct[x * 8 + u] * dv;
        }
    }
    for (int v = 0; v < 8; ++v) {  // F(v,u) = sum_y costab[v][y] t(y,u)
        double *fv = out + v * 8;
        for (int u = 0; u < 8; ++u) fv[u] = 0.0 + costab[v][0] * t[u];
        for (int y = 1; y < 8; ++y) {
            double c = costab[v][y];
            for (int u = 0; u < 8; ++u) fv[u] += c * t[y * 8 + u];
        }
    }
}

// Size category (T.81 F.1.2.1): the number of bits of |v|.
std::int32_t category(std::int32_t v) {
    std::uint32_t a = static_cast<std::uint32_t>(v < 0 ? -v : v);
    return a == 0 ? 0 : 32 - __builtin_clz(a);
}

// The s value bits of v: v itself when positive, v + 2^s - 1 when negative
// (T.81 F.1.2.1, the ones' complement of |v|); bw_bits keeps the s low bits.
std::int32_t value_bits(std::int32_t v, std::int32_t s) { return v < 0 ? v + (1 << s) - 1 : v; }

void put_code(bit_writer &bw, const huff_codes &t, unsigned sym) {
    bw_bits(bw, t.code[sym], t.length[sym]);
}

// One block in zig-zag order: DC difference, then run/size pairs with ZRL
// (0xF0) for runs past 15 and an end-of-block code unless position 63 is
// nonzero (T.81 F.1.2).  The nonzero AC positions are found through a bit
// mask, so runs of zeros cost nothing to skip.
void code_block(bit_writer &bw, const std::int32_t *q, std::int32_t &pred, const huff_codes &dc,
                const huff_codes &ac) {
    std::int32_t diff = q[0] - pred;
    pred = q[0];
    std::int32_t s = category(diff);
    put_code(bw, dc, static_cast<unsigned>(s));
    bw_bits(bw, value_bits(diff, s), s);
    std::uint64_t nonzero = 0;
    for (int k = 1; k < 64; ++k) nonzero |= std::uint64_t{q[k] != 0} << k;
    int last = 0;
    while (nonzero) {
        int k = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        int run = k - last - 1;
        while (run > 15) {
            put_code(bw, ac, 0xF0);
            run -= 16;
        }
        s = category(q[k]);
        put_code(bw, ac, static_cast<unsigned>(run * 16 + s));
        bw_bits(bw, value_bits(q[k], s), s);
        last = k;
    }
    if (last < 63) put_code(bw, ac, 0x00);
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
// count below 2^31, which keeps every plane index within a signed 32-bit
// count as the encoder's size model has it.
constexpr std::int32_t kMaxJpegSide = 65535;
constexpr std::int64_t kMaxJpegPixels = 2147483647;

std::uint8_t clamp_byte(double v) {
    auto i = static_cast<std::int32_t>(v);  // truncation toward zero
    return static_cast<std::uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

}  // namespace

PAGINO_API int zo_jpeg_write(const char *path, std::int32_t width, std::int32_t height,
                             const std::uint8_t *rgba) {
    if (height <= 0 || !rgba || width <= 0) return 0;
    // Beyond these the frame header cannot hold the image: refused before
    // anything is allocated or any pixel is read.
    if (width > kMaxJpegSide || height > kMaxJpegSide ||
        std::int64_t{width} * height > kMaxJpegPixels)
        return 0;
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t npix = w * h;

    malloc_ptr<std::uint8_t> plane_y(static_cast<std::uint8_t *>(std::malloc(npix)));
    malloc_ptr<std::uint8_t> plane_cb(static_cast<std::uint8_t *>(std::malloc(npix)));
    malloc_ptr<std::uint8_t> plane_cr(static_cast<std::uint8_t *>(std::malloc(npix)));
    if (!plane_y || !plane_cb || !plane_cr) return 0;

    // JFIF YCbCr (T.871): Y rounded to nearest by the + 0.5, Cb and Cr
    // truncated.  Grey stays exactly (v, 128, 128).
    for (std::size_t i = 0; i < npix; ++i) {
        const std::uint8_t *p = rgba + 4 * i;
        double r = p[0], g = p[1], b = p[2];
        plane_y.get()[i] = clamp_byte(0.299 * r + 0.587 * g + 0.114 * b + 0.5);
        plane_cb.get()[i] = clamp_byte(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
        plane_cr.get()[i] = clamp_byte(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
    }

    enc_buf out{static_cast<std::uint8_t *>(std::malloc(kEncStart)), 0, kEncStart, false};
    if (!out.data) return 0;
    // eb_put may move the storage, so the owner looks at the record itself.
    struct buf_release {
        enc_buf &b;
        ~buf_release() { std::free(b.data); }
    } release_out{out};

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

    if (!costab_ready) build_costab();
    double ct[64];
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) ct[x * 8 + u] = costab[u][x];

    // The quantiser divides by the table values converted to double (exact:
    // they are small integers).
    double luma_div[64], chroma_div[64];
    for (int n = 0; n < 64; ++n) {
        luma_div[n] = s_luma_q[n];
        chroma_div[n] = s_chroma_q[n];
    }
    struct component {
        const std::uint8_t *plane;
        const double *divisor;
        const huff_codes *dc, *ac;
    };
    const component comps[3] = {{plane_y.get(), luma_div, &s_codes[0], &s_codes[1]},
                                {plane_cb.get(), chroma_div, &s_codes[2], &s_codes[3]},
                                {plane_cr.get(), chroma_div, &s_codes[2], &s_codes[3]}};
    std::int32_t pred[3] = {0, 0, 0};
    bit_writer bw{out, 0, 0};
    const std::size_t brows = (h + 7) / 8, bcols = (w + 7) / 8;
    std::int32_t samples[64], qn[64], q[64];
    double f[64];
    for (std::size_t bi = 0; bi < brows; ++bi) {
        // Rows and columns past the edge repeat the last row and column.
        std::size_t rows[8];
        for (std::size_t y = 0; y < 8; ++y) rows[y] = (bi * 8 + y < h ? bi * 8 + y : h - 1) * w;
        for (std::size_t bj = 0; bj < bcols; ++bj) {
            std::size_t cols[8];
            for (std::size_t x = 0; x < 8; ++x) cols[x] = bj * 8 + x < w ? bj * 8 + x : w - 1;
            for (int ci = 0; ci < 3; ++ci) {
                const component &c = comps[ci];
                for (int y = 0; y < 8; ++y) {
                    const std::uint8_t *row = c.plane + rows[y];
                    for (int x = 0; x < 8; ++x) samples[y * 8 + x] = row[cols[x]];
                }
                fdct(samples, ct, f);
                // Rounding half away from zero, with the divisor as stored.
                // Computed in natural order and then reordered, so that the
                // loop has no branch and vectorises; adding -0.5 is the
                // same operation as subtracting 0.5.
                for (int n = 0; n < 64; ++n) {
                    double v = f[n] / c.divisor[n];
                    qn[n] = static_cast<std::int32_t>(v + (f[n] >= 0 ? 0.5 : -0.5));
                }
                for (int k = 0; k < 64; ++k) q[k] = qn[ZZ[k]];
                if (bi == 0 && bj == 0 && std::getenv("JENC_DBG")) {
                    int nz = 0;
                    for (int k = 0; k < 64; ++k) nz += q[k] != 0;
                    std::fprintf(stderr, "ENC ci=%d q[:8]=%d %d %d %d %d %d %d %d nz=%d\n", ci,
                                 q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], nz);
                }
                code_block(bw, q, pred[ci], *c.dc, *c.ac);
            }
        }
        if (out.failed) return 0;  // the stream can no longer be completed
    }
    // Eleven 1-bits, then 0-bits up to the byte boundary.  T.81 only asks
    // for 1-bits up to the boundary, and readers skip whatever follows the
    // last block up to the marker; the longer fill is part of this
    // encoder's fixed output, so it stays.
    bw_bits(bw, 0x7FF, 11);
    if (bw.count > 0) bw_bits(bw, 0, 8 - bw.count);
    eb_bytes(out, kEoi, sizeof kEoi);
    if (out.failed) return 0;

    plane_y.reset();
    plane_cb.reset();
    plane_cr.reset();
    // Opened only now: a failure above leaves any existing file untouched.
    std::FILE *file = path ? std::fopen(path, "wb") : nullptr;
    if (!file) return 0;
    std::size_t written = std::fwrite(out.data, 1, out.length, file);
    std::fclose(file);
    return written == out.length ? 1 : 0;
}
