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

#include "base/memory.h"
#include "jpeg/jpeg.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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
    prefault(buf.get(), static_cast<std::size_t>(out->size));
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
// Huffman-coded frames of 8-bit samples (ITU-T T.81), sequential (SOF0) and
// progressive (SOF2), with one, three or four components, to RGBA8.  One call
// runs in three stages over one jpeg_decoder:
//   1. the marker walk and the segment handlers up to the first scan header;
//   2. the scans: entropy decoding with restart intervals; a sequential scan
//      dequantises and inverse-transforms each block straight into its
//      component's sample plane, a progressive frame keeps the coefficients
//      of the whole image until its last scan and transforms them then;
//   3. the output: every plane sampled at its own scale against the largest
//      sampling factors, converted to red, green and blue.
// A sequential frame whose first scan codes every component (the usual
// case) runs stages 2 and 3 together, one row of MCUs at a time, so that its
// planes hold one row of MCUs and stay in the cache.
// Glossary (as in T.81): a component is one colour channel; a block is 8x8
// samples of one component; an MCU is the smallest group of blocks a scan
// codes at a time (one block in a scan of one component, H x V blocks of each
// component in an interleaved scan).

namespace {

constexpr char msg_cannot_read[] = "jpeg: cannot read file";
constexpr char msg_no_scan[] = "jpeg: no scan data";
constexpr char msg_corrupt[] = "jpeg: corrupt stream";
constexpr char msg_bad_length[] = "jpeg: bad segment length";
constexpr char msg_truncated_segment[] = "jpeg: truncated segment";
constexpr char msg_bad_sof[] = "jpeg: bad SOF";
constexpr char msg_precision[] = "jpeg: only 8-bit samples supported";
constexpr char msg_unsupported_sof[] = "jpeg: unsupported SOF";
constexpr char msg_bad_component[] = "jpeg: bad component spec";
constexpr char msg_two_components[] = "jpeg: 2-component JPEG not supported";
constexpr char msg_bad_quant_id[] = "jpeg: bad quant table id";
constexpr char msg_truncated_dqt[] = "jpeg: truncated DQT";
constexpr char msg_bad_quant_value[] = "jpeg: bad quant value";
constexpr char msg_bad_dht[] = "jpeg: bad DHT";
constexpr char msg_truncated_dht[] = "jpeg: truncated DHT";
constexpr char msg_bad_sos[] = "jpeg: bad SOS";
constexpr char msg_sos_count[] = "jpeg: bad SOS count";
constexpr char msg_sos_component[] = "jpeg: unknown SOS component";
constexpr char msg_missing_quant[] = "jpeg: missing quant table";
constexpr char msg_missing_huffman[] = "jpeg: missing Huffman table";
constexpr char msg_bad_progression[] = "jpeg: bad progressive scan parameters";
constexpr char msg_out_of_memory[] = "jpeg: out of memory";
constexpr char msg_scan_error[] = "jpeg: decode error in scan data";

// The decoder's message buffer; a failing call copies its message here.
char s_jerr[256];
constexpr char s_no_error[] = "";

// C(u, x) = (c(u) / 2) cos((2x + 1) u pi / 16) at u * 8 + x, built on first
// use and kept for the life of the process.
double s_costab[64];
std::int32_t s_costab_ready = 0;

// Frame area limit: keeps the output buffer (4 bytes per pixel) under 800 MB.
constexpr std::uint64_t max_frame_pixels = 200000000;

// Codes of up to fast_bits bits decode with one table look-up; longer ones
// go on through maxcode.  9 bits cover nearly every code of typical tables.
constexpr int fast_bits = 9;

// A Huffman table in canonical form (T.81 Annex C and F.2.2.3).
struct jpeg_huff_table {
    // fast[v]: (length << 8) | symbol of the code that prefixes the fast_bits
    // bits v, 0 if no code of fast_bits bits or fewer does.
    std::uint16_t fast[1 << fast_bits];
    // maxcode[L]: largest code value of length L, -1 if there is none
    // (entry 0 unused).
    std::int32_t maxcode[17];
    // values[code + valoff[L]] is the symbol of the length-L code 'code'.
    std::int32_t valoff[17];
    // HUFFVAL: 16 lengths of at most 255 codes each.
    std::uint8_t values[16 * 255];
    // AC tables: fast_ac[v] = (value << 16) | (run << 8) | bits when the
    // fast_bits bits v begin with a run/size code and all of its extra bits
    // (bits in all), value being the coefficient they give; 0 otherwise.
    std::int32_t fast_ac[1 << fast_bits];
};

struct jpeg_component {
    std::int32_t id;
    std::int32_t H, V;
    std::int32_t Tq;
    std::int32_t Td, Ta;
    std::uint32_t dc_pred;  // wraps on corrupt input instead of overflowing
    std::int32_t quant[64];  // natural order
    std::uint8_t *plane;     // plane_w x plane_h samples, owned by the call
    std::int32_t plane_w, plane_h;
    const jpeg_huff_table *dc_table, *ac_table;  // the current scan's tables
    // Blocks of the plane (whole MCUs) and the blocks a scan of this
    // component alone codes (T.81 A.2.2: ceil(ceil(X * H / Hmax) / 8) across).
    std::int32_t blocks_w, blocks_h, coded_w, coded_h;
    std::int16_t *coef;  // progressive: blocks_w x blocks_h x 64, natural order
    std::int32_t quant_latched;  // progressive: quant copied at its first scan
    std::int32_t coded;          // named by some scan header
};

// The scan bit reader.  It behaves exactly as one that loads one byte at a
// time when its current byte runs out:
//  - at the end of the data the state becomes 1 and the bit reads as 0;
//  - 0xFF 0x00 loads the data byte 0xFF (byte stuffing);
//  - 0xFF as the last byte sets state 1; 0xFF before any other byte is a
//    marker: state 2, the bit reads as 0, and the position stays on the
//    marker's second byte, which the next load takes as data.
// For speed it keeps up to 8 whole data bytes ahead in buf; it never loads
// past a marker or the end ahead of time, so every state change happens at
// the same bit as in the byte-at-a-time reader, and jb_pos recovers that
// reader's position from what is buffered.
struct jb_reader {
    const std::uint8_t *data;
    std::uint64_t length;
    std::uint64_t next;  // next byte to take into buf
    std::uint64_t buf;   // unread bits, most significant first
    std::int32_t count;  // unread bits in buf
    std::uint32_t state;  // 0 normal, 1 data ended or no code matched, 2 marker met
};

// Which of the equivalent inverse DCT routines runs (see idct_block).
// Numbered as in jpeg_idct_routine.
enum class idct_kind { plain, sse2, avx, avx2 };

struct jpeg_decoder {
    const std::uint8_t *data;
    std::uint64_t length;
    std::int32_t width, height;
    std::int32_t ncomp;
    std::int32_t restart_interval;
    std::int32_t adobe_transform;
    std::int32_t quant[4][64];
    std::uint8_t quant_defined[4];
    jpeg_huff_table dc[4], ac[4];
    std::uint8_t dc_defined[4], ac_defined[4];
    jpeg_component comp[4];
    jb_reader reader;
    std::int32_t adobe_seen;   // an Adobe APP14 segment was read
    std::int32_t progressive;  // the frame header is SOF2
    // Frame geometry, set when the first scan starts.
    std::int32_t hmax, vmax, mcus_x, mcus_y;
    // The current scan: its components in frame order, its spectral
    // selection and successive approximation, where its data begins.
    std::int32_t scan_ncomp;
    std::int32_t scan_comp[4];
    std::int32_t ss, se, ah, al;
    std::uint64_t scan_start;
    std::uint32_t eobrun;  // progressive AC: blocks left in an end-of-band run
    idct_kind idct;        // the inverse DCT routine this processor runs
    int ycc;               // the YCbCr routine (see ycc_convert)
    // A sequential frame whose first scan codes every component is turned
    // into pixels one row of MCUs at a time (a group; one block row for a
    // single component): its planes hold one group, and every group goes to
    // the output once decoded.  written[c] flags the blocks of the group
    // stored so far; the others get 128, as in a whole plane that starts at
    // 128.
    std::int32_t streaming;
    std::int32_t group, groups, group_rows;  // group being decoded, how many, image rows each
    std::int32_t group_blocks[4];            // block rows of each component in a group
    std::uint8_t *written[4];
    std::uint8_t *written_store;  // the flags of all components, owned by the call
    std::uint8_t *out;
    struct pixel_writer *pixels;
};

// Releases the planes and coefficient buffers of a call on every path.
struct decoder_buffers {
    jpeg_decoder *d;
    ~decoder_buffers() {
        for (jpeg_component &c : d->comp) {
            std::free(c.plane);
            std::free(c.coef);
        }
        std::free(d->written_store);
    }
};

void build_costab() {
    if (s_costab_ready) return;
    constexpr double pi = 3.14159265358979323846;
    for (int u = 0; u < 8; ++u) {
        double factor = (u == 0 ? 0.7071067811865476 : 1.0) / 2.0;
        for (int x = 0; x < 8; ++x)
            s_costab[u * 8 + x] = factor * std::cos(static_cast<double>((2 * x + 1) * u) * pi / 16.0);
    }
    s_costab_ready = 1;
}

// ---- Marker segments --------------------------------------------------------

const char *read_sof(jpeg_decoder &d, unsigned code, const std::uint8_t *p, std::uint32_t len) {
    if (len <= 6) return msg_bad_sof;
    if (p[0] != 8) return msg_precision;
    std::uint32_t h = be16(p + 1), w = be16(p + 3), nf = p[5];
    if (nf == 0 || nf > 4 || w == 0 || h == 0 ||
        static_cast<std::uint64_t>(w) * h > max_frame_pixels)
        return msg_unsupported_sof;
    // The component list must lie inside the segment (3 bytes each).
    if (len < 6 + 3 * nf) return msg_bad_sof;
    d.width = static_cast<std::int32_t>(w);
    d.height = static_cast<std::int32_t>(h);
    d.ncomp = static_cast<std::int32_t>(nf);
    d.progressive = code == 0xC2;
    for (std::uint32_t i = 0; i < nf; ++i) {
        jpeg_component &c = d.comp[i];
        c.id = p[6 + 3 * i];
        c.H = p[7 + 3 * i] >> 4;
        c.V = p[7 + 3 * i] & 15;
        c.Tq = p[8 + 3 * i];
        if (c.H == 0 || c.V == 0 || c.Tq > 3) return msg_bad_component;
    }
    // Two components have no colour model (T.81 leaves it to the
    // application, and JFIF and Adobe define none).
    if (nf == 2) return msg_two_components;
    return nullptr;
}

const char *read_dqt(jpeg_decoder &d, const std::uint8_t *p, std::uint32_t len) {
    std::uint32_t i = 0;
    while (i < len) {
        unsigned pq = p[i] >> 4, id = p[i] & 15;
        if (p[i] & 0x0C) return msg_bad_quant_id;
        std::uint32_t size = pq == 0 ? 65 : 129;
        if (i + size > len) return msg_truncated_dqt;
        for (int k = 0; k < 64; ++k) {
            std::uint32_t v = pq == 0 ? p[i + 1 + k] : be16(p + i + 1 + 2 * k);
            if (v == 0 || v > 255) return msg_bad_quant_value;
            d.quant[id][ZZ[k]] = static_cast<std::int32_t>(v);
        }
        d.quant_defined[id] = 1;
        i += size;
    }
    return nullptr;
}

// Canonical code assignment (T.81 C.2).  A table whose counts need more
// codes of some length L than 2^L leaves no room for them: refused.
const char *build_huff(jpeg_huff_table &t, const std::uint8_t *counts, const std::uint8_t *symbols) {
    std::memset(t.fast, 0, sizeof t.fast);
    std::int32_t code = 0, k = 0;
    for (int len = 1; len <= 16; ++len) {
        std::int32_t n = counts[len - 1];
        if (code + n > (1 << len)) return msg_bad_dht;
        if (n == 0) {
            t.maxcode[len] = -1;
            t.valoff[len] = 0;
        } else {
            t.valoff[len] = k - code;
            for (std::int32_t j = 0; j < n; ++j, ++code, ++k) {
                t.values[k] = symbols[k];
                if (len <= fast_bits) {
                    int shift = fast_bits - len;
                    auto entry = static_cast<std::uint16_t>((len << 8) | symbols[k]);
                    for (std::int32_t f = code << shift; f < (code + 1) << shift; ++f) t.fast[f] = entry;
                }
            }
            t.maxcode[len] = code - 1;
        }
        code <<= 1;
    }
    for (int v = 0; v < (1 << fast_bits); ++v) {
        t.fast_ac[v] = 0;
        int len = t.fast[v] >> 8, sym = t.fast[v] & 0xFF, size = sym & 15;
        if (!t.fast[v] || size == 0 || len + size > fast_bits) continue;
        int bits = (v >> (fast_bits - len - size)) & ((1 << size) - 1);
        int value = bits < (1 << (size - 1)) ? bits + 1 - (1 << size) : bits;  // EXTEND
        t.fast_ac[v] = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 16) | ((sym >> 4) << 8) |
                       (len + size);
    }
    return nullptr;
}

const char *read_dht(jpeg_decoder &d, const std::uint8_t *p, std::uint32_t len) {
    std::uint32_t i = 0;
    while (i < len) {
        unsigned tc = p[i] >> 4, th = p[i] & 15;
        if (tc > 1 || th > 3) return msg_bad_dht;
        if (i + 17 > len) return msg_truncated_dht;
        std::uint32_t total = 0;
        for (int k = 0; k < 16; ++k) total += p[i + 1 + k];
        if (i + 17 + total > len) return msg_truncated_dht;
        jpeg_huff_table &t = tc == 0 ? d.dc[th] : d.ac[th];
        if (const char *e = build_huff(t, p + i + 1, p + i + 17)) return e;
        (tc == 0 ? d.dc_defined : d.ac_defined)[th] = 1;
        i += 17 + total;
    }
    return nullptr;
}

void read_dri(jpeg_decoder &d, const std::uint8_t *p, std::uint32_t len) {
    if (len >= 2) d.restart_interval = static_cast<std::int32_t>(be16(p));
}

void read_app14(jpeg_decoder &d, const std::uint8_t *p, std::uint32_t len) {
    if (len >= 12 && std::memcmp(p, "Adobe", 5) == 0) {
        d.adobe_transform = p[11];
        d.adobe_seen = 1;
    }
}

// Scan header.  In a progressive frame the spectral selection and successive
// approximation fields decide which tables the scan needs: a DC first scan
// only DC tables, a DC refinement none, an AC scan only its AC table.
const char *read_sos(jpeg_decoder &d, const std::uint8_t *p, std::uint32_t len) {
    if (len == 0) return msg_bad_sos;
    std::uint32_t ns = p[0];
    if (ns > 4) return msg_sos_count;
    if (len < 1 + 2 * ns) return msg_bad_sos;
    std::int32_t ss = 0, se = 63, ah = 0, al = 0;
    if (d.progressive) {
        if (len < 4 + 2 * ns) return msg_bad_sos;
        ss = p[1 + 2 * ns];
        se = p[2 + 2 * ns];
        ah = p[3 + 2 * ns] >> 4;
        al = p[3 + 2 * ns] & 15;
        // T.81 G.1.1.1: a DC scan codes coefficient 0 alone and may
        // interleave; an AC scan codes a band of 1..63 of one component; a
        // refinement lowers the bit position by one.  13 bits of an 8-bit
        // frame's coefficients (at most 11 bits plus sign) are the most a
        // point transform can shift.
        bool ok = ss <= se && se <= 63 && (ss == 0) == (se == 0) && (ss == 0 || ns == 1) &&
                  (ah == 0 || al == ah - 1) && al <= 13;
        if (!ok) return msg_bad_progression;
    }
    bool named[4] = {false, false, false, false};
    for (std::uint32_t i = 0; i < ns; ++i) {
        std::int32_t cs = p[1 + 2 * i];
        std::int32_t td = p[2 + 2 * i] >> 4, ta = p[2 + 2 * i] & 15;
        std::int32_t j = 0;
        while (j < d.ncomp && d.comp[j].id != cs) ++j;
        if (j == d.ncomp) return msg_sos_component;
        jpeg_component &c = d.comp[j];
        c.Td = td;
        c.Ta = ta;
        if (!d.quant_defined[c.Tq]) return msg_missing_quant;
        // A progressive component keeps the table it started with, as later
        // scans refine the same coefficients.
        if (!d.progressive || !c.quant_latched) {
            std::memcpy(c.quant, d.quant[c.Tq], sizeof c.quant);
            c.quant_latched = 1;
        }
        bool need_dc = !d.progressive || (ss == 0 && ah == 0);
        bool need_ac = !d.progressive || ss > 0;
        if ((need_dc && (td > 3 || !d.dc_defined[td])) || (need_ac && (ta > 3 || !d.ac_defined[ta])))
            return msg_missing_huffman;
        c.dc_table = need_dc ? &d.dc[td] : nullptr;
        c.ac_table = need_ac ? &d.ac[ta] : nullptr;
        c.coded = 1;
        named[j] = true;
    }
    // Blocks come in frame order whatever order the header lists them in; a
    // component listed twice is one component of the scan.
    d.scan_ncomp = 0;
    for (std::int32_t j = 0; j < d.ncomp; ++j)
        if (named[j]) d.scan_comp[d.scan_ncomp++] = j;
    d.ss = ss;
    d.se = se;
    d.ah = ah;
    d.al = al;
    return nullptr;
}

enum class walk_end { scan, end_of_image };

// Walks marker segments from p (which must hold a marker's 0xFF) to the next
// scan header.  The first walk, from the start of the file, reads frame
// headers and Adobe segments and passes over end-of-image markers; a walk
// between the scans of a frame stops at the end-of-image marker and skips
// frame headers and Adobe segments (the frame and its colours are settled by
// then).
const char *walk(jpeg_decoder &d, std::uint64_t p, bool first, walk_end *end) {
    const std::uint8_t *b = d.data;
    const std::uint64_t n = d.length;
    if (!first && p + 2 > n) return msg_no_scan;
    if (b[p] != 0xFF) return msg_corrupt;
    for (;;) {
        while (p + 1 < n && b[p + 1] == 0xFF) ++p;  // fill bytes
        if (p + 1 >= n) return msg_no_scan;
        unsigned c = b[p + 1];
        std::uint64_t next;
        if (!first && c == 0xD9) {
            *end = walk_end::end_of_image;
            return nullptr;
        }
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD9)) {
            next = p + 2;  // TEM, RSTn, SOI, EOI carry no length
        } else if (c == 0x00) {
            return p + 5 > n ? msg_no_scan : msg_corrupt;
        } else {
            if (p + 4 > n) return msg_no_scan;
            std::uint32_t len = be16(b + p + 2);
            if (len < 2) return msg_bad_length;
            if (p + 2 + len > n) return msg_truncated_segment;
            const std::uint8_t *payload = b + p + 4;
            std::uint32_t plen = len - 2;
            next = p + 2 + len;
            const char *e = nullptr;
            if ((c & ~2u) == 0xC0) {
                if (first) e = read_sof(d, c, payload, plen);
            } else if (c == 0xDB) {
                e = read_dqt(d, payload, plen);
            } else if (c == 0xC4) {
                e = read_dht(d, payload, plen);
            } else if (c == 0xDD) {
                read_dri(d, payload, plen);
            } else if (c == 0xEE) {
                if (first) read_app14(d, payload, plen);
            } else if (c == 0xDA) {
                e = read_sos(d, payload, plen);
                if (!e) {
                    d.scan_start = next;
                    *end = walk_end::scan;
                }
                return e;
            }
            if (e) return e;
        }
        // The first walk wants room for a marker and a length; between scans
        // a bare end-of-image marker may close the file.
        if (next + (first ? 4 : 2) > n) return msg_no_scan;
        if (b[next] != 0xFF) return msg_corrupt;
        p = next;
    }
}

// ---- Entropy-coded data -----------------------------------------------------

void jb_start(jb_reader &r, const std::uint8_t *data, std::uint64_t length, std::uint64_t pos) {
    r.data = data;
    r.length = length;
    r.next = pos;
    r.buf = 0;
    r.count = 0;
    r.state = 0;
}

// Takes whole data bytes into buf while they fit, stopping before a marker,
// a final 0xFF or the end (those are met one bit at a time by jb_bit).
inline void jb_fill(jb_reader &r) {
    if (r.count > 56) return;
    if (r.next + 8 <= r.length) {
        // Eight bytes at once when none of them is 0xFF.
        const std::uint8_t *p = r.data + r.next;
        std::uint64_t w = 0;
        for (int i = 0; i < 8; ++i) w = (w << 8) | p[i];
        const std::uint64_t inv = ~w;
        if (((inv - 0x0101010101010101u) & ~inv & 0x8080808080808080u) == 0) {
            int n = (64 - r.count) / 8;  // 1 to 8 whole bytes fit
            std::uint64_t take = n == 8 ? w : w & ~(~std::uint64_t{0} >> (8 * n));
            r.buf |= take >> r.count;
            r.count += 8 * n;
            r.next += static_cast<std::uint64_t>(n);
            return;
        }
    }
    while (r.count <= 56) {
        if (r.next >= r.length) return;
        std::uint64_t byte = r.data[r.next];
        if (byte == 0xFF) {
            if (r.next + 1 >= r.length || r.data[r.next + 1] != 0x00) return;
            r.next += 2;
        } else {
            r.next += 1;
        }
        r.buf |= byte << (56 - r.count);
        r.count += 8;
    }
}

inline void jb_consume(jb_reader &r, int n) {
    r.buf <<= n;
    r.count -= n;
}

// One bit, as the byte-at-a-time reader gives it, once buf has run dry.
__attribute__((noinline)) std::uint32_t jb_bit_load(jb_reader &r) {
    jb_fill(r);
    if (r.count == 0) {
        // jb_fill stopped at the end, or at 0xFF not followed by 0x00.
        if (r.next < r.length) {
            ++r.next;
            r.state = r.next >= r.length ? 1 : 2;
        } else {
            r.state = 1;
        }
        return 0;
    }
    auto bit = static_cast<std::uint32_t>(r.buf >> 63);
    jb_consume(r, 1);
    return bit;
}

// One bit, as the byte-at-a-time reader gives it.
inline std::uint32_t jb_bit(jb_reader &r) {
    if (r.count == 0) return jb_bit_load(r);
    auto bit = static_cast<std::uint32_t>(r.buf >> 63);
    jb_consume(r, 1);
    return bit;
}

// n (1 to 16) bits, most significant first, whatever the state becomes.
inline std::uint32_t jb_bits(jb_reader &r, int n) {
    if (r.count < n) jb_fill(r);
    if (r.count >= n) {
        auto v = static_cast<std::uint32_t>(r.buf >> (64 - n));
        jb_consume(r, n);
        return v;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | jb_bit(r);
    return v;
}

// Position of the byte-at-a-time reader: the whole bytes still in buf have
// not been loaded by it (a buffered 0xFF came from the two bytes 0xFF 0x00).
std::uint64_t jb_pos(const jb_reader &r) {
    std::uint64_t p = r.next;
    int partial = r.count % 8;
    for (int i = 0; i < r.count / 8; ++i) {
        auto byte = static_cast<std::uint32_t>((r.buf << (partial + 8 * i)) >> 56);
        p -= byte == 0xFF ? 2 : 1;
    }
    return p;
}

// jb_huff one bit at a time, near a marker or the end of the data, or with
// the state already set.
__attribute__((noinline)) int jb_huff_serial(jb_reader &r, const jpeg_huff_table *table) {
    std::int32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        std::uint32_t bit = jb_bit(r);
        if (r.state != 0) return -1;
        code = code * 2 + static_cast<std::int32_t>(bit);
        if (code <= table->maxcode[len]) return table->values[code + table->valoff[len]];
    }
    r.state = 1;
    return -1;
}

// Decodes one Huffman symbol (T.81 F.2.2.3): the decoded symbol (0 to 255),
// or -1 with the reader's state not 0.  Every read first takes one bit and
// then gives up if the state is not 0, whatever it was before.
inline int jb_huff(jb_reader *reader, const jpeg_huff_table *table) {
    jb_reader &r = *reader;
    if (r.state == 0) {
        if (r.count < 16) jb_fill(r);
        if (r.count >= 16) {
            std::uint32_t entry = table->fast[r.buf >> (64 - fast_bits)];
            if (entry) {
                jb_consume(r, static_cast<int>(entry >> 8));
                return static_cast<int>(entry & 0xFF);
            }
            auto code16 = static_cast<std::int32_t>(r.buf >> 48);
            for (int len = fast_bits + 1; len <= 16; ++len) {
                std::int32_t code = code16 >> (16 - len);
                if (code <= table->maxcode[len]) {
                    jb_consume(r, len);
                    return table->values[code + table->valoff[len]];
                }
            }
            jb_consume(r, 16);
            r.state = 1;
            return -1;
        }
    }
    return jb_huff_serial(r, table);
}

// RECEIVE and EXTEND (T.81 F.2.2.1) of s bits.  Categories above 16 cannot
// occur in 8-bit data; their bits are read (so that the position stays
// right) and their value is meaningless but harmless.
std::int32_t receive_extend(jb_reader &r, int s) {
    if (s <= 16) {
        std::uint32_t v = jb_bits(r, s);
        if (v < (1u << (s - 1))) return static_cast<std::int32_t>(v) + 1 - (1 << s);
        return static_cast<std::int32_t>(v);
    }
    std::uint32_t v = 0;
    for (int left = s; left > 0; left -= 16) {
        int n = left < 16 ? left : 16;
        v = (v << n) | jb_bits(r, n);
    }
    return static_cast<std::int32_t>(v);
}

// ---- Inverse DCT ------------------------------------------------------------

// The inverse DCT of one block of dequantised coefficients f into 8 rows of
// out (stride bytes apart): T[v][x] = sum over u of C(u, x) F[v][u], then
// s[y][x] = sum over v of C(v, y) T[v][x] + 128, each sum in double from 0.0
// in increasing u or v, clamped to 0..255 and rounded.  mask has bit i set
// for every natural index i that may be non-zero; only those are read.
// Terms whose coefficient (or whose whole row) is zero are left out: adding a
// product with a zero factor changes no sum, as no partial sum can be -0.0
// (they start at +0.0, and round-to-nearest gives +0.0 for exact
// cancellation).  Clamping to 0..255 before adding 0.5 gives what testing
// below 0 and above 255 first gives: 0.5 and 255.5 truncate to 0 and 255.
#if defined(__SSE2__)
// Two columns at a time: IEEE products and sums of pairs are those of single
// doubles.
void idct_sums_sse2(const std::int32_t *f, std::uint64_t mask, std::uint8_t *out, std::size_t stride) {
    __m128d rows[8][4];
    int row_index[8];
    int nrows = 0;
    for (int v = 0; v < 8; ++v) {
        auto bits = static_cast<unsigned>((mask >> (8 * v)) & 0xFF);
        if (!bits) continue;
        __m128d t0 = _mm_setzero_pd(), t1 = t0, t2 = t0, t3 = t0;
        for (; bits; bits &= bits - 1) {
            int u = __builtin_ctz(bits);
            if (f[v * 8 + u] == 0) continue;
            __m128d fv = _mm_set1_pd(static_cast<double>(f[v * 8 + u]));
            const double *c = s_costab + u * 8;
            t0 = _mm_add_pd(t0, _mm_mul_pd(_mm_loadu_pd(c), fv));
            t1 = _mm_add_pd(t1, _mm_mul_pd(_mm_loadu_pd(c + 2), fv));
            t2 = _mm_add_pd(t2, _mm_mul_pd(_mm_loadu_pd(c + 4), fv));
            t3 = _mm_add_pd(t3, _mm_mul_pd(_mm_loadu_pd(c + 6), fv));
        }
        rows[nrows][0] = t0;
        rows[nrows][1] = t1;
        rows[nrows][2] = t2;
        rows[nrows][3] = t3;
        row_index[nrows++] = v;
    }
    const __m128d bias = _mm_set1_pd(128.0), lo = _mm_setzero_pd(), hi = _mm_set1_pd(255.0),
                  half = _mm_set1_pd(0.5);
    auto round = [&](__m128d v) {
        v = _mm_min_pd(_mm_max_pd(_mm_add_pd(v, bias), lo), hi);
        return _mm_cvttpd_epi32(_mm_add_pd(v, half));
    };
    for (int y = 0; y < 8; ++y) {
        __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
        for (int i = 0; i < nrows; ++i) {
            __m128d c = _mm_set1_pd(s_costab[row_index[i] * 8 + y]);
            s0 = _mm_add_pd(s0, _mm_mul_pd(c, rows[i][0]));
            s1 = _mm_add_pd(s1, _mm_mul_pd(c, rows[i][1]));
            s2 = _mm_add_pd(s2, _mm_mul_pd(c, rows[i][2]));
            s3 = _mm_add_pd(s3, _mm_mul_pd(c, rows[i][3]));
        }
        __m128i a = _mm_unpacklo_epi64(round(s0), round(s1));
        __m128i b = _mm_unpacklo_epi64(round(s2), round(s3));
        __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + y * stride), bytes);
    }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
#define PAGINO_JPEG_AVX 1
// Four columns at a time, for processors with AVX; the same arithmetic.
__attribute__((target("avx"))) void idct_sums_avx(const std::int32_t *f, std::uint64_t mask, std::uint8_t *out,
                                                  std::size_t stride) {
    __m256d rows[8][2];
    int row_index[8];
    int nrows = 0;
    for (int v = 0; v < 8; ++v) {
        auto bits = static_cast<unsigned>((mask >> (8 * v)) & 0xFF);
        if (!bits) continue;
        __m256d t0 = _mm256_setzero_pd(), t1 = t0;
        for (; bits; bits &= bits - 1) {
            int u = __builtin_ctz(bits);
            if (f[v * 8 + u] == 0) continue;
            __m256d fv = _mm256_set1_pd(static_cast<double>(f[v * 8 + u]));
            const double *c = s_costab + u * 8;
            t0 = _mm256_add_pd(t0, _mm256_mul_pd(_mm256_loadu_pd(c), fv));
            t1 = _mm256_add_pd(t1, _mm256_mul_pd(_mm256_loadu_pd(c + 4), fv));
        }
        rows[nrows][0] = t0;
        rows[nrows][1] = t1;
        row_index[nrows++] = v;
    }
    const __m256d bias = _mm256_set1_pd(128.0), lo = _mm256_setzero_pd(), hi = _mm256_set1_pd(255.0),
                  half = _mm256_set1_pd(0.5);
    for (int y = 0; y < 8; ++y) {
        __m256d s0 = _mm256_setzero_pd(), s1 = s0;
        for (int i = 0; i < nrows; ++i) {
            __m256d c = _mm256_set1_pd(s_costab[row_index[i] * 8 + y]);
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(c, rows[i][0]));
            s1 = _mm256_add_pd(s1, _mm256_mul_pd(c, rows[i][1]));
        }
        s0 = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(s0, bias), lo), hi);
        s1 = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(s1, bias), lo), hi);
        __m128i a = _mm256_cvttpd_epi32(_mm256_add_pd(s0, half));
        __m128i b = _mm256_cvttpd_epi32(_mm256_add_pd(s1, half));
        __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + y * stride), bytes);
    }
}
#endif

#if defined(PAGINO_JPEG_AVX)
// Four columns at a time for processors with AVX2, over the smallest
// rectangle of rows 0..nv-1 and columns 0..nu-1 that holds every non-zero
// coefficient, with no test per coefficient.  The terms it takes beyond the
// non-zero ones are products with a zero factor, which change no sum (see
// above); each sum still runs over u or v in increasing order.  A sum may
// start from its first product instead of 0.0: that product is never -0.0
// (C(0, x) is positive, and neither a coefficient nor a row-pass sum is
// -0.0), so adding it to 0.0 gives it back unchanged.
// F: the dequantised coefficients as doubles, rows 0..nv-1 filled.
__attribute__((target("avx2"))) void idct_rect_avx2(const double *F, int nu, int nv, std::uint8_t *out,
                                                    std::size_t stride) {
    __m256d rows[8][2];
    for (int v = 0; v < nv; ++v) {
        const double *fr = F + v * 8;
        __m256d fv = _mm256_broadcast_sd(fr);
        __m256d t0 = _mm256_mul_pd(_mm256_loadu_pd(s_costab), fv);
        __m256d t1 = _mm256_mul_pd(_mm256_loadu_pd(s_costab + 4), fv);
        for (int u = 1; u < nu; ++u) {
            fv = _mm256_broadcast_sd(fr + u);
            t0 = _mm256_add_pd(t0, _mm256_mul_pd(_mm256_loadu_pd(s_costab + u * 8), fv));
            t1 = _mm256_add_pd(t1, _mm256_mul_pd(_mm256_loadu_pd(s_costab + u * 8 + 4), fv));
        }
        rows[v][0] = t0;
        rows[v][1] = t1;
    }
    // Only the top is clamped before rounding: below 0 the sum plus 0.5
    // truncates to 0 or to a negative number (INT_MIN where it is out of
    // range), which the saturating packs turn into 0, as clamping first
    // would.
    const __m256d bias = _mm256_set1_pd(128.0), hi = _mm256_set1_pd(255.0), half = _mm256_set1_pd(0.5);
    for (int y = 0; y < 8; ++y) {
        __m256d c = _mm256_broadcast_sd(s_costab + y);
        __m256d s0 = _mm256_mul_pd(c, rows[0][0]), s1 = _mm256_mul_pd(c, rows[0][1]);
        for (int v = 1; v < nv; ++v) {
            c = _mm256_broadcast_sd(s_costab + v * 8 + y);
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(c, rows[v][0]));
            s1 = _mm256_add_pd(s1, _mm256_mul_pd(c, rows[v][1]));
        }
        s0 = _mm256_min_pd(_mm256_add_pd(s0, bias), hi);
        s1 = _mm256_min_pd(_mm256_add_pd(s1, bias), hi);
        __m128i a = _mm256_cvttpd_epi32(_mm256_add_pd(s0, half));
        __m128i b = _mm256_cvttpd_epi32(_mm256_add_pd(s1, half));
        __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + y * stride), bytes);
    }
}

// Rows and columns of the rectangle that holds the bits of mask.
inline void mask_rect(std::uint64_t mask, int *nu, int *nv) {
    std::uint64_t m = mask | (mask >> 32);
    m |= m >> 16;
    m |= m >> 8;
    *nu = 32 - __builtin_clz(static_cast<unsigned>(m & 0xFF) | 1u);
    *nv = 8 - (__builtin_clzll(mask | 1u) >> 3);
}

// Dequantises rows 0..nv-1 (all eight columns; the 32-bit products wrap as
// in the other routines) to doubles, then transforms.
__attribute__((target("avx2"))) inline __m256i load8_coef(const std::int32_t *c) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c));
}
__attribute__((target("avx2"))) inline __m256i load8_coef(const std::int16_t *c) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(c)));
}
template <typename Coef>
__attribute__((target("avx2"))) void idct_block_avx2(const Coef *coef, const std::int32_t *quant,
                                                     std::uint64_t mask, std::uint8_t *out, std::size_t stride) {
    int nu, nv;
    mask_rect(mask, &nu, &nv);
    alignas(32) double F[64];
    for (int v = 0; v < nv; ++v) {
        __m256i q = _mm256_mullo_epi32(load8_coef(coef + v * 8),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i *>(quant + v * 8)));
        _mm256_store_pd(F + v * 8, _mm256_cvtepi32_pd(_mm256_castsi256_si128(q)));
        _mm256_store_pd(F + v * 8 + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(q, 1)));
    }
    idct_rect_avx2(F, nu, nv, out, stride);
}
#endif

void idct_sums_plain(const std::int32_t *f, std::uint64_t mask, std::uint8_t *out, std::size_t stride) {
    double rows[8][8];
    int row_index[8];
    int nrows = 0;
    for (int v = 0; v < 8; ++v) {
        auto bits = static_cast<unsigned>((mask >> (8 * v)) & 0xFF);
        if (!bits) continue;
        double t[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        for (int u = 0; u < 8; ++u) {
            if (!(bits & (1u << u)) || f[v * 8 + u] == 0) continue;
            double fv = static_cast<double>(f[v * 8 + u]);
            const double *c = s_costab + u * 8;
            for (int x = 0; x < 8; ++x) t[x] += c[x] * fv;
        }
        std::memcpy(rows[nrows], t, sizeof t);
        row_index[nrows++] = v;
    }
    for (int y = 0; y < 8; ++y) {
        double s[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        for (int i = 0; i < nrows; ++i) {
            double c = s_costab[row_index[i] * 8 + y];
            for (int x = 0; x < 8; ++x) s[x] += c * rows[i][x];
        }
        std::uint8_t *o = out + y * stride;
        for (int x = 0; x < 8; ++x) {
            double v = s[x] + 128.0;
            v = v < 0.0 ? 0.0 : v;
            v = v > 255.0 ? 255.0 : v;
            o[x] = static_cast<std::uint8_t>(static_cast<int>(v + 0.5));
        }
    }
}

// Routines later decodes must use instead of the widest ones (-1: the
// widest), so that tests and fuzz targets can set every routine against
// the portable one on whole files.
int s_forced_idct = -1, s_forced_ycc = -1;

idct_kind pick_idct() {
#if defined(PAGINO_JPEG_AVX)
    if (__builtin_cpu_supports("avx2")) return idct_kind::avx2;
    if (__builtin_cpu_supports("avx")) return idct_kind::avx;
#endif
#if defined(__SSE2__)
    return idct_kind::sse2;
#else
    return idct_kind::plain;
#endif
}

// Dequantises (the 32-bit product of coefficient and quantiser, which wraps
// only on corrupt input) and inverse-transforms one block.
template <typename Coef>
void idct_block(const Coef *coef, const std::int32_t *quant, std::uint64_t mask, std::uint8_t *out,
                std::size_t stride, idct_kind kind) {
    if ((mask & ~std::uint64_t{1}) == 0) {
        // DC alone: every sum has a single term, the same for all 64 samples.
        double f = 0.0;
        if (mask) {
            auto q = static_cast<std::int32_t>(static_cast<std::uint32_t>(coef[0]) *
                                               static_cast<std::uint32_t>(quant[0]));
            f = static_cast<double>(q);
        }
        double t = 0.0 + s_costab[0] * f;
        double s = (0.0 + s_costab[0] * t) + 128.0;
        std::uint8_t v = s < 0.0 ? 0 : s > 255.0 ? 255 : static_cast<std::uint8_t>(s + 0.5);
        for (int y = 0; y < 8; ++y) std::memset(out + y * stride, v, 8);
        return;
    }
#if defined(PAGINO_JPEG_AVX)
    if (kind == idct_kind::avx2) {
        idct_block_avx2(coef, quant, mask, out, stride);
        return;
    }
#endif
    std::int32_t f[64];
    for (std::uint64_t m = mask; m; m &= m - 1) {
        int i = __builtin_ctzll(m);
        f[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(coef[i]) * static_cast<std::uint32_t>(quant[i]));
    }
    switch (kind) {
#if defined(PAGINO_JPEG_AVX)
    case idct_kind::avx: idct_sums_avx(f, mask, out, stride); return;
#endif
#if defined(__SSE2__)
    case idct_kind::sse2: idct_sums_sse2(f, mask, out, stride); return;
#endif
    default: idct_sums_plain(f, mask, out, stride); return;
    }
}

// ---- Scans ------------------------------------------------------------------

enum class blk { ok, skip_row, error_kept, error };
enum class scan_end { complete, cut_short, failed };

// Sequential block (T.81 F.2.2): DC difference, then run/size AC codes.  A
// marker met while decoding the DC code abandons the block (skip_row: the
// rest of this component's row of blocks in the MCU); one met in the AC codes
// ends the block.  error_kept: the block ended in error but what it decoded
// is still stored.
// coef must be all zero on entry; *mask (0 on entry) gets a bit for every
// coefficient written.
// The fast_ac entry (a short run/size code with all its extra bits) at the
// reader, or 0 where it must not be taken.  Taking it reads the same bits as
// decoding the code and then receiving its bits only when nothing is near
// (state 0, 16 bits buffered) and the run ends at or before position last.
inline std::int32_t fast_ac_entry(jb_reader &r, const jpeg_huff_table *ac, int k, int last) {
    if (r.state != 0) return 0;
    if (r.count < 16) jb_fill(r);
    if (r.count < 16) return 0;
    std::int32_t e = ac->fast_ac[r.buf >> (64 - fast_bits)];
    return e && k + ((e >> 8) & 15) <= last ? e : 0;
}

// The reader's fields in locals for the length of one block, so that they
// stay in registers while the block's coefficients are stored (the stores
// could otherwise alias them).  Every step does what the jb_reader calls do
// (the same bits, the same state changes); the rare ones run those calls
// themselves on the reader, written back and reloaded around them.
struct jb_local {
    jb_reader &r;
    const std::uint8_t *data;
    std::uint64_t length, next, buf;
    std::int32_t count;
    std::uint32_t state;

    explicit jb_local(jb_reader &reader) : r(reader) { load(); }
    __attribute__((always_inline)) void load() {
        data = r.data;
        length = r.length;
        next = r.next;
        buf = r.buf;
        count = r.count;
        state = r.state;
    }
    __attribute__((always_inline)) void store() const {
        r.next = next;
        r.buf = buf;
        r.count = count;
        r.state = state;
    }
    __attribute__((always_inline)) void consume(int n) {
        buf <<= n;
        count -= n;
    }
    // jb_fill on the locals: eight bytes at once when none is 0xFF, else the
    // whole bytes before a marker, a final 0xFF or the end.
    __attribute__((always_inline)) void fill() {
        if (count > 56) return;
        if (next + 8 <= length) {
            std::uint64_t w;
            std::memcpy(&w, data + next, 8);
            if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
            const std::uint64_t inv = ~w;
            if (((inv - 0x0101010101010101u) & ~inv & 0x8080808080808080u) == 0) {
                int n = (64 - count) / 8;  // 1 to 8 whole bytes fit
                std::uint64_t take = n == 8 ? w : w & ~(~std::uint64_t{0} >> (8 * n));
                buf |= take >> count;
                count += 8 * n;
                next += static_cast<std::uint64_t>(n);
                return;
            }
        }
        store();
        jb_fill(r);
        load();
    }
    // jb_huff.
    __attribute__((always_inline)) int huff(const jpeg_huff_table *table) {
        if (state == 0) {
            if (count < 16) fill();
            if (count >= 16) {
                std::uint32_t entry = table->fast[buf >> (64 - fast_bits)];
                if (entry) {
                    consume(static_cast<int>(entry >> 8));
                    return static_cast<int>(entry & 0xFF);
                }
                auto code16 = static_cast<std::int32_t>(buf >> 48);
                for (int len = fast_bits + 1; len <= 16; ++len) {
                    std::int32_t code = code16 >> (16 - len);
                    if (code <= table->maxcode[len]) {
                        consume(len);
                        return table->values[code + table->valoff[len]];
                    }
                }
                consume(16);
                state = 1;
                return -1;
            }
        }
        store();
        int v = jb_huff_serial(r, table);
        load();
        return v;
    }
    // receive_extend.
    __attribute__((always_inline)) std::int32_t receive_extend(int s) {
        if (s <= 16) {
            if (count < s) fill();
            if (count >= s) {
                auto v = static_cast<std::uint32_t>(buf >> (64 - s));
                consume(s);
                if (v < (1u << (s - 1))) return static_cast<std::int32_t>(v) + 1 - (1 << s);
                return static_cast<std::int32_t>(v);
            }
        }
        store();
        std::int32_t v = ::receive_extend(r, s);
        load();
        return v;
    }
    // fast_ac_entry.
    __attribute__((always_inline)) std::int32_t fast_ac(const jpeg_huff_table *ac, int k, int last) {
        if (state != 0) return 0;
        if (count < 16) fill();
        if (count < 16) return 0;
        std::int32_t e = ac->fast_ac[buf >> (64 - fast_bits)];
        return e && k + ((e >> 8) & 15) <= last ? e : 0;
    }
};

__attribute__((always_inline)) inline blk decode_sequential_local(jb_local &r, jpeg_component &c, std::int32_t *coef,
                                                                 std::uint64_t *mask) {
    int t = r.huff(c.dc_table);
    if (t < 0) {
        if (r.state == 2) {
            r.state = 0;
            return blk::skip_row;
        }
        return blk::error;
    }
    if (t) c.dc_pred += static_cast<std::uint32_t>(r.receive_extend(t));
    coef[0] = static_cast<std::int32_t>(c.dc_pred);
    std::uint64_t m = 1;
    const jpeg_huff_table *ac = c.ac_table;
    for (int k = 1; k < 64;) {
        if (std::int32_t e = r.fast_ac(ac, k, 63)) {
            r.consume(e & 0xFF);
            k += (e >> 8) & 15;
            coef[ZZ[k]] = e >> 16;
            m |= std::uint64_t{1} << ZZ[k];
            ++k;
            continue;
        }
        int rs = r.huff(ac);
        if (rs < 0) {
            *mask = m;
            if (r.state == 2) {
                r.state = 0;
                return blk::ok;
            }
            return blk::error_kept;
        }
        if (rs == 0) break;
        k += rs >> 4;
        if (k > 63) {
            *mask = m;
            return blk::error_kept;
        }
        int s = rs & 15;
        if (s) {
            coef[ZZ[k]] = r.receive_extend(s);
            m |= std::uint64_t{1} << ZZ[k];
            ++k;
        } else if ((rs >> 4) == 15) {
            ++k;  // ZRL: sixteen zeros
        }
    }
    *mask = m;
    return blk::ok;
}

blk decode_sequential(jb_reader &reader, jpeg_component &c, std::int32_t *coef, std::uint64_t *mask) {
    jb_local r(reader);
    blk res = decode_sequential_local(r, c, coef, mask);
    r.store();
    return res;
}

// Progressive DC first scan (T.81 G.1.2.1): the difference shifted left by Al.
blk decode_dc_first(jb_reader &r, jpeg_component &c, std::int16_t *coef, std::int32_t al) {
    int t = jb_huff(&r, c.dc_table);
    if (t < 0) {
        if (r.state == 2) {
            r.state = 0;
            return blk::skip_row;
        }
        return blk::error;
    }
    if (t) c.dc_pred += static_cast<std::uint32_t>(receive_extend(r, t));
    coef[0] = static_cast<std::int16_t>(c.dc_pred << al);
    return blk::ok;
}

// Progressive DC refinement: one raw bit per block, bit Al of the DC.  There
// is no code to decode, so the state is looked at after the bit.
blk decode_dc_refine(jb_reader &r, std::int16_t *coef, std::int32_t al) {
    if (jb_bit(r)) coef[0] = static_cast<std::int16_t>(coef[0] | (1 << al));
    if (r.state == 1) return blk::error;
    r.state = 0;
    return blk::ok;
}

// Progressive AC first scan (T.81 G.1.2.2): run/size codes over Ss..Se with
// end-of-band runs spanning blocks.
blk decode_ac_first(jb_reader &r, jpeg_component &c, std::int16_t *coef, std::int32_t ss,
                    std::int32_t se, std::int32_t al, std::uint32_t *eobrun) {
    if (*eobrun) {
        --*eobrun;
        return blk::ok;
    }
    const jpeg_huff_table *ac = c.ac_table;
    for (std::int32_t k = ss; k <= se;) {
        if (std::int32_t e = fast_ac_entry(r, ac, k, se)) {
            jb_consume(r, e & 0xFF);
            k += (e >> 8) & 15;
            coef[ZZ[k]] = static_cast<std::int16_t>(static_cast<std::uint32_t>(e >> 16) << al);
            ++k;
            continue;
        }
        int rs = jb_huff(&r, ac);
        if (rs < 0) {
            if (r.state == 2) {
                r.state = 0;
                return blk::ok;
            }
            return blk::error;
        }
        int run = rs >> 4, s = rs & 15;
        if (s == 0 && run < 15) {
            // EOBn: this block and 2^n - 1 + (n extra bits) more end here.
            *eobrun = (1u << run) - 1;
            if (run) *eobrun += jb_bits(r, run);
            return blk::ok;
        }
        k += run;
        if (k > se) return blk::error;
        if (s) {
            auto v = static_cast<std::uint32_t>(receive_extend(r, s));
            coef[ZZ[k]] = static_cast<std::int16_t>(v << al);
        }
        ++k;  // past the new coefficient, or past the sixteenth zero of ZRL
    }
    return blk::ok;
}

// Bit k set for every non-zero coefficient k of a block.
inline std::uint64_t nonzero_mask(const std::int16_t *coef) {
#if defined(__SSE2__)
    std::uint64_t zero = 0;
    const __m128i z = _mm_setzero_si128();
    for (int r = 0; r < 8; r += 2) {
        __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + 8 * r)), z);
        __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + 8 * r + 8)), z);
        auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
        zero |= static_cast<std::uint64_t>(bits) << (8 * r);
    }
    return ~zero;
#else
    std::uint64_t mask = 0;
    for (int k = 0; k < 64; ++k)
        if (coef[k]) mask |= std::uint64_t{1} << k;
    return mask;
#endif
}

// zigzag_bits[r][b]: the zig-zag positions of the bits set in b, the
// non-zero flags of row r's eight coefficients.
constexpr auto zigzag_bits = [] {
    std::array<std::array<std::uint64_t, 256>, 8> t{};
    std::uint8_t pos[64] = {};
    for (int k = 0; k < 64; ++k) pos[ZZ[k]] = static_cast<std::uint8_t>(k);
    for (int r = 0; r < 8; ++r)
        for (int b = 0; b < 256; ++b)
            for (int c = 0; c < 8; ++c)
                if (b & (1 << c)) t[r][b] |= std::uint64_t{1} << pos[r * 8 + c];
    return t;
}();

// Bit k set for every non-zero coefficient at zig-zag position k.
inline std::uint64_t zigzag_nonzero(const std::int16_t *coef) {
    std::uint64_t natural = nonzero_mask(coef), m = 0;
    for (int r = 0; r < 8; ++r) m |= zigzag_bits[r][(natural >> (8 * r)) & 0xFF];
    return m;
}

// A correction bit for a coefficient that already has bits above Al: a 1
// adds 2^Al to its magnitude.
inline void refine_bit(jb_reader &r, std::int16_t *v, std::int32_t p1) {
    if (jb_bit(r) && (*v & p1) == 0)
        *v = static_cast<std::int16_t>(*v >= 0 ? *v + p1 : *v - p1);
}

// Progressive AC refinement (T.81 G.1.2.3): new coefficients of magnitude
// 2^Al, each code's run counting only coefficients still zero, with a
// correction bit for every non-zero coefficient passed over, in zig-zag
// order.
blk decode_ac_refine(jb_reader &r, jpeg_component &c, std::int16_t *coef, std::int32_t ss,
                     std::int32_t se, std::int32_t al, std::uint32_t *eobrun) {
    const std::int32_t p1 = 1 << al;
    std::int32_t k = ss;
    if (*eobrun == 0) {
        while (k <= se) {
            int rs = jb_huff(&r, c.ac_table);
            if (rs < 0) {
                if (r.state == 2) {
                    r.state = 0;
                    return blk::ok;
                }
                return blk::error;
            }
            int run = rs >> 4, s = rs & 15;
            std::int32_t value = 0;
            if (s) {
                if (s != 1) return blk::error;  // a refinement adds one bit
                value = jb_bit(r) ? p1 : -p1;
            } else if (run < 15) {
                *eobrun = 1u << run;
                if (run) *eobrun += jb_bits(r, run);
                break;  // the rest of this block is the first of the run
            }
            for (; k <= se; ++k) {
                std::int16_t *v = coef + ZZ[k];
                if (*v) {
                    refine_bit(r, v, p1);
                } else {
                    if (run == 0) break;
                    --run;
                }
            }
            if (s) {
                if (k > se) return blk::error;
                coef[ZZ[k]] = static_cast<std::int16_t>(value);
            }
            ++k;
        }
    }
    if (*eobrun) {
        if (k <= se) {
            // Only the non-zero coefficients of the rest of the band take a
            // bit, in zig-zag order.
            std::uint64_t band = (~std::uint64_t{0} << k) & (~std::uint64_t{0} >> (63 - se));
            for (std::uint64_t m = zigzag_nonzero(coef) & band; m; m &= m - 1) {
                int z = __builtin_ctzll(m);
                refine_bit(r, coef + ZZ[z], p1);
            }
        }
        --*eobrun;
    }
    return blk::ok;
}

// After an error, or at a restart point without a restart marker: an
// end-of-image marker at the reader's position cuts the image short, anything
// else is a failure.
scan_end end_of_scan(const jpeg_decoder &d) {
    std::uint64_t p = jb_pos(d.reader);
    if (p + 2 <= d.length && d.data[p] == 0xFF && d.data[p + 1] == 0xD9) return scan_end::cut_short;
    return scan_end::failed;
}

// A restart marker (any of RST0..RST7; the number is not checked) at the
// reader's position: step over it and drop the rest of the current byte.
bool restart(jpeg_decoder &d) {
    jb_reader &r = d.reader;
    std::uint64_t p = jb_pos(r);
    if (p + 2 > d.length || d.data[p] != 0xFF || (d.data[p + 1] & 0xF8) != 0xD0) return false;
    r.next = p + 2;
    r.buf = 0;
    r.count = 0;
    return true;
}

// Runs one scan: its MCUs in raster order, each component's blocks of an MCU
// in raster order, restart intervals counted in MCUs.  A scan of one
// component is non-interleaved (T.81 A.2.2): each MCU is one block of that
// component's own block raster.  block(component, bx, by) decodes one block;
// row_done() follows the last MCU of every row.
template <typename Block, typename RowDone>
scan_end run_scan(jpeg_decoder &d, Block &&block, RowDone &&row_done) {
    jb_start(d.reader, d.data, d.length, d.scan_start);
    for (jpeg_component &c : d.comp) c.dc_pred = 0;
    d.eobrun = 0;
    if (d.scan_ncomp == 0) return scan_end::complete;
    const bool single = d.scan_ncomp == 1;
    const jpeg_component &first = d.comp[d.scan_comp[0]];
    const std::int32_t across = single ? first.coded_w : d.mcus_x;
    const std::int32_t down = single ? first.coded_h : d.mcus_y;
    std::int32_t countdown = d.restart_interval;
    for (std::int32_t my = 0; my < down; ++my) {
        for (std::int32_t mx = 0; mx < across; ++mx) {
            if (single) {
                blk res = block(d.scan_comp[0], mx, my);
                if (res == blk::error || res == blk::error_kept) return end_of_scan(d);
            } else {
                for (std::int32_t i = 0; i < d.scan_ncomp; ++i) {
                    std::int32_t ci = d.scan_comp[i];
                    const jpeg_component &c = d.comp[ci];
                    for (std::int32_t by = 0; by < c.V; ++by) {
                        for (std::int32_t bx = 0; bx < c.H; ++bx) {
                            blk res = block(ci, mx * c.H + bx, my * c.V + by);
                            if (res == blk::skip_row) break;
                            if (res != blk::ok) return end_of_scan(d);
                        }
                    }
                }
            }
            if (mx == across - 1) row_done();
            // The last MCU completes the scan; T.81 puts no restart marker
            // after it.
            if (my == down - 1 && mx == across - 1) return scan_end::complete;
            if (d.restart_interval && --countdown == 0) {
                if (!restart(d)) return end_of_scan(d);
                for (jpeg_component &c : d.comp) c.dc_pred = 0;
                d.eobrun = 0;
                countdown = d.restart_interval;
            }
        }
    }
    return scan_end::complete;
}

void finish_group(jpeg_decoder &d);

// Clears the rows of a block up to the last one mask has a bit in.
inline void clear_rows(std::int32_t *coef, std::uint64_t mask) {
    const int rows = 8 - (__builtin_clzll(mask | 1u) >> 3);
    for (int v = 0; v < rows; ++v) {
#if defined(__SSE2__)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(coef + 8 * v), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i *>(coef + 8 * v + 4), _mm_setzero_si128());
#else
        for (int u = 0; u < 8; ++u) coef[8 * v + u] = 0;
#endif
    }
}

scan_end decode_scan(jpeg_decoder &d) {
    jb_reader &r = d.reader;
    auto no_row_hook = [] {};
    if (!d.progressive) {
        // Kept zero between blocks: each block clears what it wrote.
        std::int32_t coef[64] = {};
        auto block = [&](std::int32_t ci, std::int32_t bx, std::int32_t by) {
            jpeg_component &c = d.comp[ci];
            std::uint64_t mask = 0;
            blk res = decode_sequential(r, c, coef, &mask);
            if (res == blk::ok || res == blk::error_kept) {
                if (d.streaming) {
                    by -= d.group * d.group_blocks[ci];
                    d.written[ci][static_cast<std::size_t>(by) * static_cast<std::size_t>(c.blocks_w) +
                                  static_cast<std::size_t>(bx)] = 1;
                }
                std::size_t stride = static_cast<std::size_t>(c.plane_w);
                std::uint8_t *out = c.plane + static_cast<std::size_t>(by) * 8 * stride +
                                    static_cast<std::size_t>(bx) * 8;
                idct_block(coef, c.quant, mask, out, stride, d.idct);
            }
            clear_rows(coef, mask);
            return res;
        };
        if (d.streaming) return run_scan(d, block, [&] { finish_group(d); });
        return run_scan(d, block, no_row_hook);
    }
    auto block_of = [&](std::int32_t ci, std::int32_t bx, std::int32_t by) {
        jpeg_component &c = d.comp[ci];
        return c.coef + (static_cast<std::size_t>(by) * static_cast<std::size_t>(c.blocks_w) +
                         static_cast<std::size_t>(bx)) * 64;
    };
    const std::int32_t ss = d.ss, se = d.se, al = d.al;
    if (ss == 0 && d.ah == 0)
        return run_scan(d, [&](std::int32_t ci, std::int32_t bx, std::int32_t by) {
            return decode_dc_first(r, d.comp[ci], block_of(ci, bx, by), al);
        }, no_row_hook);
    if (ss == 0)
        return run_scan(d, [&](std::int32_t ci, std::int32_t bx, std::int32_t by) {
            return decode_dc_refine(r, block_of(ci, bx, by), al);
        }, no_row_hook);
    if (d.ah == 0)
        return run_scan(d, [&](std::int32_t ci, std::int32_t bx, std::int32_t by) {
            return decode_ac_first(r, d.comp[ci], block_of(ci, bx, by), ss, se, al, &d.eobrun);
        }, no_row_hook);
    return run_scan(d, [&](std::int32_t ci, std::int32_t bx, std::int32_t by) {
        return decode_ac_refine(r, d.comp[ci], block_of(ci, bx, by), ss, se, al, &d.eobrun);
    }, no_row_hook);
}

// Buffers of a frame (planes, coefficients, the output) come from big_alloc,
// on huge pages where they are large: malloc maps every block above its
// mmap threshold (32 MiB at most with glibc) as fresh pages, whose first
// touch costs more than filling them, and a block's eight rows of samples
// lie on eight pages of 4 KiB in a wide plane, which costs TLB misses on
// every block.  Coefficients are cleared here, as every block a scan does
// not reach must hold zeros.
void *frame_alloc(std::size_t n) { return big_alloc(n); }

// The output is touched once, row after row, and released by the caller:
// blocks that malloc recycles (below its largest mmap threshold, 32 MiB with
// glibc on 64-bit systems) are already touched, which beats fresh huge pages.
void *output_alloc(std::size_t n) { return n > (std::size_t{32} << 20) ? big_alloc(n) : std::malloc(n); }

void *frame_calloc(std::size_t n) {
    void *p = big_alloc(n);
    if (p) std::memset(p, 0, n);
    return p;
}

// MCU geometry (T.81 A.2) and one plane per component, holding whole MCUs.
// Sequential planes start at 128, the value of a block with no coefficients,
// which is what a block that no scan reached shows.
void frame_geometry(jpeg_decoder &d) {
    d.hmax = 1;
    d.vmax = 1;
    for (std::int32_t i = 0; i < d.ncomp; ++i) {
        if (d.comp[i].H > d.hmax) d.hmax = d.comp[i].H;
        if (d.comp[i].V > d.vmax) d.vmax = d.comp[i].V;
    }
    d.mcus_x = (d.width + 8 * d.hmax - 1) / (8 * d.hmax);
    d.mcus_y = (d.height + 8 * d.vmax - 1) / (8 * d.vmax);
}

const char *start_frame(jpeg_decoder &d) {
    frame_geometry(d);
    for (std::int32_t i = 0; i < d.ncomp; ++i) {
        jpeg_component &c = d.comp[i];
        c.blocks_w = c.H * d.mcus_x;
        c.blocks_h = c.V * d.mcus_y;
        c.plane_w = c.blocks_w * 8;
        c.plane_h = c.blocks_h * 8;
        std::int32_t cw = (d.width * c.H + d.hmax - 1) / d.hmax;
        std::int32_t ch = (d.height * c.V + d.vmax - 1) / d.vmax;
        c.coded_w = (cw + 7) / 8;
        c.coded_h = (ch + 7) / 8;
        // Frame values are 16-bit and sampling factors 4-bit, so none of
        // these sizes overflows 64 bits (or 32 bits before the product).
        std::size_t samples = static_cast<std::size_t>(c.plane_w) * static_cast<std::size_t>(c.plane_h);
        if (d.streaming) {
            // One group: V block rows of an interleaved scan, one of a scan
            // of a single component.
            d.group_blocks[i] = d.ncomp == 1 ? 1 : c.V;
            samples = static_cast<std::size_t>(c.plane_w) * 8 * static_cast<std::size_t>(d.group_blocks[i]);
        }
        c.plane = static_cast<std::uint8_t *>(frame_alloc(samples));
        if (!c.plane) return msg_out_of_memory;
        if (d.progressive) {
            c.coef = static_cast<std::int16_t *>(frame_calloc(samples * sizeof(std::int16_t)));
            if (!c.coef) return msg_out_of_memory;
        } else if (!d.streaming) {
            std::memset(c.plane, 128, samples);
        }
    }
    if (d.streaming) {
        d.group = 0;
        d.groups = d.ncomp == 1 ? d.comp[0].coded_h : d.mcus_y;
        d.group_rows = d.ncomp == 1 ? 8 : 8 * d.vmax;
        std::size_t flags = 0;
        for (std::int32_t i = 0; i < d.ncomp; ++i)
            flags += static_cast<std::size_t>(d.comp[i].blocks_w) * static_cast<std::size_t>(d.group_blocks[i]);
        d.written_store = static_cast<std::uint8_t *>(std::calloc(flags, 1));
        if (!d.written_store) return msg_out_of_memory;
        std::uint8_t *f = d.written_store;
        for (std::int32_t i = 0; i < d.ncomp; ++i) {
            d.written[i] = f;
            f += static_cast<std::size_t>(d.comp[i].blocks_w) * static_cast<std::size_t>(d.group_blocks[i]);
        }
    }
    return nullptr;
}

// Transforms a progressive frame's coefficients into its planes, releasing
// each component's coefficients once done.
void finish_progressive(jpeg_decoder &d) {
    for (std::int32_t i = 0; i < d.ncomp; ++i) {
        jpeg_component &c = d.comp[i];
        std::size_t stride = static_cast<std::size_t>(c.plane_w);
        for (std::int32_t by = 0; by < c.blocks_h; ++by) {
            for (std::int32_t bx = 0; bx < c.blocks_w; ++bx) {
                const std::int16_t *coef =
                    c.coef + (static_cast<std::size_t>(by) * static_cast<std::size_t>(c.blocks_w) +
                              static_cast<std::size_t>(bx)) * 64;
                std::uint64_t mask = nonzero_mask(coef);
                idct_block(coef, c.quant, mask,
                           c.plane + static_cast<std::size_t>(by) * 8 * stride + static_cast<std::size_t>(bx) * 8,
                           stride, d.idct);
            }
        }
        std::free(c.coef);
        c.coef = nullptr;
    }
}

// ---- Colour output ------------------------------------------------------------

enum class colour { grey, ycbcr, rgb, cmyk, ycck };

// The colour model, as decoders commonly settle it from the component count
// and the Adobe transform flag: three components are YCbCr unless an Adobe
// segment says 0 (RGB); four are Adobe CMYK (inverted ink values) unless an
// Adobe segment gives a transform other than 0 (YCCK: YCbCr-coded inverted
// C, M and Y beside an untouched K).
colour colour_model(const jpeg_decoder &d) {
    if (d.ncomp == 1) return colour::grey;
    if (d.ncomp == 3) return d.adobe_seen && d.adobe_transform == 0 ? colour::rgb : colour::ycbcr;
    return d.adobe_seen && d.adobe_transform != 0 ? colour::ycck : colour::cmyk;
}

// YCbCr to RGB: red = Y + 1.402 Cr, green = (Y - 0.344136 Cb) - 0.714136 Cr,
// blue = Y + 1.772 Cb, with Cb and Cr less 128, evaluated in double,
// truncated toward zero and clamped to 0..255.  The same results come from
// integers:
//  - Y + 1.402 Cr is never within 2^-40 of an integer unless Cr is 0 (1.402
//    Cr is a multiple of 1/500), so its truncation is Y + floor(1.402 Cr)
//    wherever it is not clamped to 0; likewise blue (multiples of 1/250);
//  - green's exact value is a multiple of 10^-6; unless it is an integer its
//    truncation is the floor of a fixed-point sum with 22 fraction bits,
//    whose error stays below 2^-21 < 10^-6.  Where it is an integer
//    (344136 Cb + 714136 Cr divisible by 10^6, a handful of pairs) the double
//    evaluation may land just below it, depending on Y, so those pixels take
//    the double formula itself.
struct ycc_tables {
    std::int32_t red[256], blue[256];          // floor(1.402 Cr), floor(1.772 Cb)
    std::int32_t green_cb[256], green_cr[256];  // 0.344136 Cb, 0.714136 Cr, 22 fraction bits
    std::int32_t residue_cb[256], residue_cr[256];  // 344136 Cb, 714136 Cr mod 10^6
    double cb_g[256], cr_g[256];                // the double products for those pairs
};

void build_ycc(ycc_tables &t) {
    for (int i = 0; i < 256; ++i) {
        double c = static_cast<double>(i - 128);
        t.red[i] = static_cast<std::int32_t>(std::floor(1.402 * c));
        t.blue[i] = static_cast<std::int32_t>(std::floor(1.772 * c));
        t.cb_g[i] = 0.344136 * c;
        t.cr_g[i] = 0.714136 * c;
        std::int64_t n = i - 128;
        t.green_cb[i] = static_cast<std::int32_t>(n * 344136 * (std::int64_t{1} << 22) / 1000000);
        t.green_cr[i] = static_cast<std::int32_t>(n * 714136 * (std::int64_t{1} << 22) / 1000000);
        t.residue_cb[i] = static_cast<std::int32_t>(((n * 344136) % 1000000 + 1000000) % 1000000);
        t.residue_cr[i] = static_cast<std::int32_t>(((n * 714136) % 1000000 + 1000000) % 1000000);
    }
}

inline std::uint8_t clamp_trunc(double v) {
    int i = static_cast<int>(v);
    return static_cast<std::uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

inline std::int32_t clamp255(std::int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// One RGBA8 pixel as a 32-bit word in memory order.
inline std::uint32_t rgba_word(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    if constexpr (std::endian::native == std::endian::little)
        return r | (g << 8) | (b << 16) | 0xFF000000u;
    else
        return (r << 24) | (g << 16) | (b << 8) | 0xFFu;
}

inline void put_pixel(std::uint8_t *out, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const std::uint8_t px[4] = {r, g, b, 255};
    std::memcpy(out, px, 4);  // one store
}

// Row-at-a-time YCbCr conversion: the three chroma terms of a row of chroma
// samples are laid out once per chroma row as 16-bit integers (red = Y +
// term, green = Y + term, blue = Y + term, then clamped), and every luma row
// using them converts in one loop of 16-bit additions with saturation.
// Green's term is floor(-green / 2^22): ((Y << 22) - green) >> 22 is Y plus
// that, since Y << 22 is a multiple of 2^22.
struct ycc_converter {
    ycc_tables t;
    std::int16_t *red, *green, *blue;  // per chroma sample of the row
    std::uint32_t *special;            // pixels whose green needs the double formula
    std::size_t nspecial;
    const std::uint8_t *cb, *cr;  // the chroma rows the terms belong to
    int shift;
};

// Buffers for rows of w pixels; false if out of memory.
bool ycc_start(ycc_converter &c, std::size_t w, malloc_ptr<std::int32_t> *storage) {
    build_ycc(c.t);
    // Three rows of 16-bit terms and the list of special pixels.
    storage->reset(static_cast<std::int32_t *>(std::malloc(w * (3 * sizeof(std::int16_t) + sizeof(std::uint32_t)) + 8)));
    if (!*storage) return false;
    c.special = reinterpret_cast<std::uint32_t *>(storage->get());
    c.red = reinterpret_cast<std::int16_t *>(c.special + w);
    c.green = c.red + w;
    c.blue = c.green + w;
    c.cb = c.cr = nullptr;
    return true;
}

// Chroma samples [from, n) from the tables.
void ycc_terms_plain(ycc_converter &c, std::size_t from, std::size_t n, std::size_t w) {
    for (std::size_t i = from; i < n; ++i) {
        unsigned b = c.cb[i], r = c.cr[i];
        c.red[i] = static_cast<std::int16_t>(c.t.red[r]);
        c.blue[i] = static_cast<std::int16_t>(c.t.blue[b]);
        c.green[i] = static_cast<std::int16_t>(-(c.t.green_cb[b] + c.t.green_cr[r]) >> 22);
        const std::int32_t residue = c.t.residue_cb[b] + c.t.residue_cr[r];
        if (residue == 0 || residue == 1000000) {
            for (std::size_t x = i << c.shift; x < w && x < (i + 1) << c.shift; ++x)
                c.special[c.nspecial++] = static_cast<std::uint32_t>(x);
        }
    }
}

#if defined(__SSE2__)
// Eight chroma samples at a time, by arithmetic instead of tables; the same
// values for every Cb and Cr (a test holds both against the formula on every
// input):
//  - floor(1.402 Cr) = Cr + floor(26346 Cr / 2^16) and floor(1.772 Cb) =
//    2 Cb + floor(-14941 Cb / 2^16): the products err by less than 0.001
//    from 0.402 Cr and -0.228 Cb, which are at least 0.002 from any integer
//    unless they are one (only at 0);
//  - green's term floor(-(0.344136 Cb + 0.714136 Cr)) with 23 fraction bits
//    (the coefficients 704 * 2^12 + 3238 and 1462 * 2^12 + 2255, taken by
//    two 16-bit multiply-adds); the sum errs by less than 8 * 10^-6, the
//    least distance of 0.344136 Cb + 0.714136 Cr from an integer where it is
//    not one.  Where it is one (Cb, Cr = 128, 128; 28, 228; 228, 28) the
//    pixels are special anyway.
// Starts at sample from; returns the sample where it stopped.
std::size_t ycc_terms_sse2(ycc_converter &c, std::size_t from, std::size_t n, std::size_t w) {
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
    const __m128i k_red = _mm_set1_epi16(26346), k_blue = _mm_set1_epi16(-14941);
    const __m128i g_hi = _mm_set1_epi32((1462 << 16) | 704), g_lo = _mm_set1_epi32((2255 << 16) | 3238);
    const __m128i sp0 = _mm_set1_epi16(static_cast<std::int16_t>(128 | (128 << 8))),
                  sp1 = _mm_set1_epi16(static_cast<std::int16_t>(28 | (228 << 8))),
                  sp2 = _mm_set1_epi16(static_cast<std::int16_t>(228 | (28 << 8)));
    std::size_t i = from;
    for (; i + 8 <= n; i += 8) {
        __m128i b8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(c.cb + i)), zero);
        __m128i r8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(c.cr + i)), zero);
        __m128i b = _mm_sub_epi16(b8, bias), r = _mm_sub_epi16(r8, bias);
        __m128i red = _mm_add_epi16(r, _mm_mulhi_epi16(r, k_red));
        __m128i blue = _mm_add_epi16(_mm_add_epi16(b, b), _mm_mulhi_epi16(b, k_blue));
        __m128i br_lo = _mm_unpacklo_epi16(b, r), br_hi = _mm_unpackhi_epi16(b, r);
        auto green = [&](__m128i br) {
            __m128i sum = _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(br, g_hi), 12), _mm_madd_epi16(br, g_lo));
            return _mm_srai_epi32(_mm_sub_epi32(_mm_setzero_si128(), sum), 23);
        };
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c.red + i), red);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c.blue + i), blue);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c.green + i), _mm_packs_epi32(green(br_lo), green(br_hi)));
        __m128i key = _mm_or_si128(b8, _mm_slli_epi16(r8, 8));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi16(key, sp0), _mm_or_si128(_mm_cmpeq_epi16(key, sp1),
                                                                            _mm_cmpeq_epi16(key, sp2)));
        for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(hit, zero))); bits;
             bits &= bits - 1) {
            std::size_t j = i + static_cast<std::size_t>(__builtin_ctz(bits));
            for (std::size_t x = j << c.shift; x < w && x < (j + 1) << c.shift; ++x)
                c.special[c.nspecial++] = static_cast<std::uint32_t>(x);
        }
    }
    return i;
}
#endif

#if defined(PAGINO_JPEG_AVX)
// Sixteen chroma samples at a time for processors with AVX2: the arithmetic
// of ycc_terms_sse2.  The multiply-adds work on the two halves of each lane,
// which the 32-bit pack puts back in order.
__attribute__((target("avx2"))) std::size_t ycc_terms_avx2(ycc_converter &c, std::size_t n, std::size_t w) {
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i k_red = _mm256_set1_epi16(26346), k_blue = _mm256_set1_epi16(-14941);
    const __m256i g_hi = _mm256_set1_epi32((1462 << 16) | 704), g_lo = _mm256_set1_epi32((2255 << 16) | 3238);
    const __m256i sp0 = _mm256_set1_epi16(static_cast<std::int16_t>(128 | (128 << 8))),
                  sp1 = _mm256_set1_epi16(static_cast<std::int16_t>(28 | (228 << 8))),
                  sp2 = _mm256_set1_epi16(static_cast<std::int16_t>(228 | (28 << 8)));
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i b16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(c.cb + i)));
        __m256i r16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(c.cr + i)));
        __m256i b = _mm256_sub_epi16(b16, bias), r = _mm256_sub_epi16(r16, bias);
        __m256i red = _mm256_add_epi16(r, _mm256_mulhi_epi16(r, k_red));
        __m256i blue = _mm256_add_epi16(_mm256_add_epi16(b, b), _mm256_mulhi_epi16(b, k_blue));
        // Samples 0-3 | 8-11 and 4-7 | 12-15.
        __m256i br_lo = _mm256_unpacklo_epi16(b, r), br_hi = _mm256_unpackhi_epi16(b, r);
        __m256i sum_lo = _mm256_add_epi32(_mm256_slli_epi32(_mm256_madd_epi16(br_lo, g_hi), 12),
                                          _mm256_madd_epi16(br_lo, g_lo));
        __m256i sum_hi = _mm256_add_epi32(_mm256_slli_epi32(_mm256_madd_epi16(br_hi, g_hi), 12),
                                          _mm256_madd_epi16(br_hi, g_lo));
        __m256i green = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), sum_lo), 23),
                                           _mm256_srai_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), sum_hi), 23));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c.red + i), red);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c.blue + i), blue);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c.green + i), green);
        __m256i key = _mm256_or_si256(b16, _mm256_slli_epi16(r16, 8));
        __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi16(key, sp0),
                                      _mm256_or_si256(_mm256_cmpeq_epi16(key, sp1), _mm256_cmpeq_epi16(key, sp2)));
        // Two mask bits per sample; the even ones name it.
        for (auto bits = static_cast<unsigned>(_mm256_movemask_epi8(hit)) & 0x55555555u; bits; bits &= bits - 1) {
            std::size_t j = i + static_cast<std::size_t>(__builtin_ctz(bits)) / 2;
            for (std::size_t x = j << c.shift; x < w && x < (j + 1) << c.shift; ++x)
                c.special[c.nspecial++] = static_cast<std::uint32_t>(x);
        }
    }
    return i;
}
#endif

// Chroma sample x >> shift serves pixel x (shift 0: full width, 1: half).
void ycc_terms(ycc_converter &c, const std::uint8_t *cb, const std::uint8_t *cr, int shift, std::size_t w,
               int routine) {
    c.cb = cb;
    c.cr = cr;
    c.shift = shift;
    c.nspecial = 0;
    const std::size_t n = (w + (std::size_t{1} << shift) - 1) >> shift;
    std::size_t done = 0;
#if defined(PAGINO_JPEG_AVX)
    if (routine == 2) done = ycc_terms_avx2(c, n, w);
#endif
#if defined(__SSE2__)
    if (routine >= 1) done = ycc_terms_sse2(c, done, n, w);
#else
    (void)routine;
#endif
    ycc_terms_plain(c, done, n, w);
}

// Pixels [from, w) one at a time.
void ycc_pixels_plain(const ycc_converter &c, const std::uint8_t *y, std::uint8_t *out, std::size_t from,
                      std::size_t w) {
    for (std::size_t x = from; x < w; ++x) {
        std::size_t i = x >> c.shift;
        std::int32_t yy = y[x];
        std::uint32_t word = rgba_word(static_cast<std::uint32_t>(clamp255(yy + c.red[i])),
                                       static_cast<std::uint32_t>(clamp255(yy + c.green[i])),
                                       static_cast<std::uint32_t>(clamp255(yy + c.blue[i])));
        std::memcpy(out + 4 * x, &word, 4);
    }
}

#if defined(__SSE2__)
// Sixteen pixels at a time: the same sums in 16-bit lanes (none overflows:
// Y is 0..255 and every term lies within -227..225), clamped to 0..255 by
// the saturating pack.
std::size_t ycc_pixels_sse2(const ycc_converter &c, const std::uint8_t *y, std::uint8_t *out, std::size_t w) {
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi8(-1);
    std::size_t x = 0;
    for (; x + 16 <= w; x += 16) {
        __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x));
        __m128i ylo = _mm_unpacklo_epi8(yv, zero), yhi = _mm_unpackhi_epi8(yv, zero);
        auto channel = [&](const std::int16_t *term) {
            __m128i lo, hi;
            if (c.shift) {
                __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(term + x / 2));
                lo = _mm_unpacklo_epi16(t, t);
                hi = _mm_unpackhi_epi16(t, t);
            } else {
                lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(term + x));
                hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(term + x + 8));
            }
            return _mm_packus_epi16(_mm_add_epi16(ylo, lo), _mm_add_epi16(yhi, hi));
        };
        __m128i r = channel(c.red), g = channel(c.green), b = channel(c.blue);
        __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
        __m128i ba_lo = _mm_unpacklo_epi8(b, opaque), ba_hi = _mm_unpackhi_epi8(b, opaque);
        auto *o = reinterpret_cast<__m128i *>(out + 4 * x);
        _mm_storeu_si128(o, _mm_unpacklo_epi16(rg_lo, ba_lo));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(rg_lo, ba_lo));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(rg_hi, ba_hi));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(rg_hi, ba_hi));
    }
    return x;
}
#endif

#if defined(PAGINO_JPEG_AVX)
// Thirty-two pixels at a time for processors with AVX2: the sums of the
// SSE2 routine.  The 16-bit halves come out of the saturating pack with
// their 128-bit lanes crossed (pixels 0-7 and 16-23 in one register), which
// the interleaving below follows until the last permute puts each group of
// eight pixels in place.
// Luma plus one term for pixels x..x+31: pixels 0-7, 16-23 | 8-15, 24-31.
__attribute__((target("avx2"))) inline __m256i ycc_channel_avx2(const std::int16_t *term, std::size_t x, int shift,
                                                                __m256i ylo, __m256i yhi) {
    __m256i lo, hi;
    if (shift) {
        __m256i t = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(term + x / 2)), 0xD8);
        lo = _mm256_unpacklo_epi16(t, t);  // terms 0-7, each twice
        hi = _mm256_unpackhi_epi16(t, t);  // terms 8-15
    } else {
        lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(term + x));
        hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(term + x + 16));
    }
    return _mm256_packus_epi16(_mm256_add_epi16(ylo, lo), _mm256_add_epi16(yhi, hi));
}

__attribute__((target("avx2"))) std::size_t ycc_pixels_avx2(const ycc_converter &c, const std::uint8_t *y,
                                                            std::uint8_t *out, std::size_t w) {
    const __m256i opaque = _mm256_set1_epi8(-1);
    std::size_t x = 0;
    for (; x + 32 <= w; x += 32) {
        __m256i ylo = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x)));
        __m256i yhi = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x + 16)));
        __m256i r = ycc_channel_avx2(c.red, x, c.shift, ylo, yhi), g = ycc_channel_avx2(c.green, x, c.shift, ylo, yhi),
                b = ycc_channel_avx2(c.blue, x, c.shift, ylo, yhi);
        __m256i rg_lo = _mm256_unpacklo_epi8(r, g), rg_hi = _mm256_unpackhi_epi8(r, g);  // 0-7 | 8-15, 16-23 | 24-31
        __m256i ba_lo = _mm256_unpacklo_epi8(b, opaque), ba_hi = _mm256_unpackhi_epi8(b, opaque);
        __m256i p0 = _mm256_unpacklo_epi16(rg_lo, ba_lo), p1 = _mm256_unpackhi_epi16(rg_lo, ba_lo);  // 0-3 | 8-11, 4-7 | 12-15
        __m256i p2 = _mm256_unpacklo_epi16(rg_hi, ba_hi), p3 = _mm256_unpackhi_epi16(rg_hi, ba_hi);  // 16-19 | 24-27, 20-23 | 28-31
        auto *o = reinterpret_cast<__m256i *>(out + 4 * x);
        _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
    return x;
}
#endif

// The widest YCbCr routine this build has.
int pick_ycc() {
#if defined(PAGINO_JPEG_AVX)
    if (__builtin_cpu_supports("avx2")) return 2;
#endif
#if defined(__SSE2__)
    return 1;
#else
    return 0;
#endif
}

// One row of w pixels from its luma row and the terms in c; routine 0 one
// pixel at a time, 1 sixteen at a time (SSE2), 2 thirty-two at a time (AVX2).
void ycc_convert(const ycc_converter &c, const std::uint8_t *y, std::uint8_t *out, std::size_t w, int routine) {
    std::size_t done = 0;
#if defined(PAGINO_JPEG_AVX)
    if (routine == 2) done = ycc_pixels_avx2(c, y, out, w);
#endif
#if defined(__SSE2__)
    if (routine == 1) done = ycc_pixels_sse2(c, y, out, w);
#else
    (void)routine;
#endif
    ycc_pixels_plain(c, y, out, done, w);
    for (std::size_t i = 0; i < c.nspecial; ++i) {
        std::size_t x = c.special[i];
        unsigned b = c.cb[x >> c.shift], r = c.cr[x >> c.shift];
        out[4 * x + 1] = clamp_trunc((static_cast<double>(y[x]) - c.t.cb_g[b]) - c.t.cr_g[r]);
    }
}

// x * k / 255 rounded to nearest: how an inverted ink value (255 = no ink)
// darkens under an inverted black.
inline std::uint8_t ink_multiply(std::uint32_t x, std::uint32_t k) {
    return static_cast<std::uint8_t>((x * k + 127) / 255);
}

// Fills the RGBA8 buffer.  Component c is sampled at column x * H / Hmax and
// row y * V / Vmax of its plane (nearest neighbour), so that each component
// covers the whole picture whatever its factors; when component 0 has the
// largest factors this is the same as reading it unscaled and scaling the
// others to its plane.
// What the conversion needs beside the planes: the model and the layout,
// a row of widened samples per component and the YCbCr converter.
struct pixel_writer {
    colour model;
    bool half, in_place;
    malloc_ptr<std::uint8_t> wide;
    malloc_ptr<ycc_converter> ycc;
    malloc_ptr<std::int32_t> ycc_rows;
};

const char *pixels_start(const jpeg_decoder &d, pixel_writer &pw) {
    const std::size_t w = static_cast<std::size_t>(d.width);
    const std::int32_t nc = d.ncomp;
    pw.model = colour_model(d);
    // The usual YCbCr layouts read their planes in place: luma at full
    // width, chroma at full or half width.  Every other row is first widened
    // to w samples per component.
    pw.half = nc >= 3 && d.comp[1].H * 2 == d.hmax && d.comp[2].H * 2 == d.hmax;
    pw.in_place = pw.model == colour::ycbcr && d.comp[0].H == d.hmax &&
                  (pw.half || (d.comp[1].H == d.hmax && d.comp[2].H == d.hmax));
    pw.wide.reset(static_cast<std::uint8_t *>(std::malloc(w * 4 + 1)));
    if (!pw.wide) return msg_out_of_memory;
    if (pw.model == colour::ycbcr || pw.model == colour::ycck) {
        pw.ycc.reset(static_cast<ycc_converter *>(std::malloc(sizeof(ycc_converter))));
        if (!pw.ycc || !ycc_start(*pw.ycc, w, &pw.ycc_rows)) return msg_out_of_memory;
    }
    return nullptr;
}

// Output rows y0..y1-1; plane row py of component i is row py - row0[i] of
// what its plane pointer holds.
void pixels_rows(const jpeg_decoder &d, pixel_writer &pw, std::uint8_t *out, std::int32_t y0, std::int32_t y1,
                 const std::int32_t *row0) {
    const std::size_t w = static_cast<std::size_t>(d.width);
    const std::int32_t nc = d.ncomp;
    const colour model = pw.model;
    const bool half = pw.half, in_place = pw.in_place;
    ycc_converter *ycc = pw.ycc.get();
    const std::uint8_t *row[4] = {nullptr, nullptr, nullptr, nullptr};
    const std::uint8_t *source[4] = {nullptr, nullptr, nullptr, nullptr};
    const std::uint8_t *terms_of[2] = {nullptr, nullptr};  // plane rows behind the chroma terms
    for (std::int32_t y = y0; y < y1; ++y) {
        for (std::int32_t i = 0; i < nc; ++i) {
            const jpeg_component &c = d.comp[i];
            std::int32_t py = y * c.V / d.vmax - row0[i];
            const std::uint8_t *src = c.plane + static_cast<std::size_t>(py) * static_cast<std::size_t>(c.plane_w);
            source[i] = src;
            if (in_place || c.H == d.hmax) {
                row[i] = src;
                continue;
            }
            std::uint8_t *dst = pw.wide.get() + w * static_cast<std::size_t>(i);
            if (d.hmax == 2 * c.H) {
                for (std::size_t x = 0; x < w; ++x) dst[x] = src[x >> 1];
            } else {
                for (std::size_t x = 0; x < w; ++x)
                    dst[x] = src[x * static_cast<std::size_t>(c.H) / static_cast<std::size_t>(d.hmax)];
            }
            row[i] = dst;
        }
        std::uint8_t *o = out + static_cast<std::size_t>(y) * w * 4;
        switch (model) {
        case colour::grey:
            for (std::size_t x = 0; x < w; ++x, o += 4) put_pixel(o, row[0][x], row[0][x], row[0][x]);
            break;
        case colour::ycbcr:
        case colour::ycck:
            if (terms_of[0] != source[1] || terms_of[1] != source[2]) {
                ycc_terms(*ycc, row[1], row[2], in_place && half ? 1 : 0, w, d.ycc);
                terms_of[0] = source[1];
                terms_of[1] = source[2];
            }
            ycc_convert(*ycc, row[0], o, w, d.ycc);
            if (model == colour::ycck) {
                // R'G'B' are inverted C, M and Y.
                for (std::size_t x = 0; x < w; ++x, o += 4) {
                    std::uint32_t k = row[3][x];
                    put_pixel(o, ink_multiply(255u - o[0], k), ink_multiply(255u - o[1], k),
                              ink_multiply(255u - o[2], k));
                }
            }
            break;
        case colour::rgb:
            for (std::size_t x = 0; x < w; ++x, o += 4) put_pixel(o, row[0][x], row[1][x], row[2][x]);
            break;
        case colour::cmyk:
            for (std::size_t x = 0; x < w; ++x, o += 4) {
                std::uint32_t k = row[3][x];
                put_pixel(o, ink_multiply(row[0][x], k), ink_multiply(row[1][x], k), ink_multiply(row[2][x], k));
            }
            break;
        }
    }
}

const char *write_pixels(const jpeg_decoder &d, std::uint8_t *out) {
    pixel_writer pw;
    if (const char *e = pixels_start(d, pw)) return e;
    const std::int32_t row0[4] = {0, 0, 0, 0};
    pixels_rows(d, pw, out, 0, d.height, row0);
    return nullptr;
}

// The group just decoded (or cut short) to the output: its blocks that no
// block decode stored get 128, then its rows are converted and the flags
// cleared for the next group.
void finish_group(jpeg_decoder &d) {
    std::int32_t row0[4] = {0, 0, 0, 0};
    for (std::int32_t i = 0; i < d.ncomp; ++i) {
        jpeg_component &c = d.comp[i];
        const std::size_t across = static_cast<std::size_t>(c.blocks_w);
        const std::size_t n = across * static_cast<std::size_t>(d.group_blocks[i]);
        if (std::memchr(d.written[i], 0, n)) {
            const std::size_t stride = static_cast<std::size_t>(c.plane_w);
            for (std::size_t b = 0; b < n; ++b) {
                if (d.written[i][b]) continue;
                std::uint8_t *o = c.plane + (b / across) * 8 * stride + (b % across) * 8;
                for (int y = 0; y < 8; ++y) std::memset(o + static_cast<std::size_t>(y) * stride, 128, 8);
            }
        }
        std::memset(d.written[i], 0, n);
        row0[i] = d.group * 8 * d.group_blocks[i];
    }
    const std::int32_t y0 = d.group * d.group_rows;
    const std::int32_t y1 = d.height - y0 < d.group_rows ? d.height : y0 + d.group_rows;
    pixels_rows(d, *d.pixels, d.out, y0, y1, row0);
    ++d.group;
}

// The whole decode; nullptr and *out set on success, else the message.
const char *decode(jpeg_decoder &d, malloc_ptr<std::uint8_t> *out) {
    if (d.length <= 5) return msg_no_scan;
    walk_end end;
    if (const char *e = walk(d, 2, true, &end)) return e;
    const std::uint64_t bytes = static_cast<std::uint64_t>(d.width) * static_cast<std::uint64_t>(d.height) * 4;
    // Streaming needs the output and the converter before the scan; without
    // them the frame is decoded whole, which fails as the whole decode does.
    pixel_writer pw;
    frame_geometry(d);
    if (!d.progressive && d.ncomp > 0 && d.scan_ncomp == d.ncomp) {
        out->reset(static_cast<std::uint8_t *>(output_alloc(bytes)));
        if (*out && !pixels_start(d, pw)) {
            d.streaming = 1;
            d.out = out->get();
            d.pixels = &pw;
        } else {
            out->reset();
        }
    }
    if (const char *e = start_frame(d)) return e;
    for (;;) {
        scan_end s = decode_scan(d);
        if (s == scan_end::failed) return msg_scan_error;
        if (d.streaming) {
            // The frame is whole after this scan; what a cut-short scan did
            // not reach shows as blocks of 128.
            while (d.group < d.groups) finish_group(d);
            return nullptr;
        }
        if (s == scan_end::cut_short) break;
        // A sequential frame is whole once every component has had its scan;
        // what follows is not read.
        bool whole = !d.progressive;
        for (std::int32_t i = 0; i < d.ncomp; ++i)
            if (!d.comp[i].coded) whole = false;
        if (whole) break;
        if (const char *e = walk(d, jb_pos(d.reader), false, &end)) return e;
        if (end == walk_end::end_of_image) break;
    }
    if (d.progressive) finish_progressive(d);
    out->reset(static_cast<std::uint8_t *>(output_alloc(bytes)));
    if (!*out) return msg_out_of_memory;
    if (d.ncomp == 0) return nullptr;
    return write_pixels(d, out->get());
}

const char *fail(const char **message, const char *text) {
    std::snprintf(s_jerr, sizeof s_jerr, "%s", text);
    *message = s_jerr;
    return nullptr;
}

}  // namespace

int jpeg_idct_routine(int routine, const std::int32_t *coef, std::uint8_t *out) {
    build_costab();
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        if (coef[i]) mask |= std::uint64_t{1} << i;
    switch (routine) {
    case 0: idct_sums_plain(coef, mask, out, 8); return 1;
#if defined(__SSE2__)
    case 1: idct_sums_sse2(coef, mask, out, 8); return 1;
#endif
#if defined(PAGINO_JPEG_AVX)
    case 2:
        if (pick_idct() != idct_kind::avx && pick_idct() != idct_kind::avx2) return 0;
        idct_sums_avx(coef, mask, out, 8);
        return 1;
    case 3: {
        if (pick_idct() != idct_kind::avx2) return 0;
        std::int32_t ones[64];
        for (std::int32_t &q : ones) q = 1;
        idct_block_avx2(coef, ones, mask, out, 8);
        return 1;
    }
#endif
    default: return 0;
    }
}

int jpeg_decode_routines(int idct, int ycc) {
    // Each routine's processor needs are those of the next one's subset.
    if (idct > static_cast<int>(pick_idct()) || ycc > pick_ycc()) return 0;
#if !defined(__SSE2__)
    if (idct == 1) return 0;
#endif
    s_forced_idct = idct < 0 ? -1 : idct;
    s_forced_ycc = ycc < 0 ? -1 : ycc;
    return 1;
}

int jpeg_ycc_routine(int routine, const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr,
                     std::uint8_t *rgba, std::size_t n, int half) {
    if (routine < 0 || routine > pick_ycc()) return 0;
    malloc_ptr<ycc_converter> c(static_cast<ycc_converter *>(std::malloc(sizeof(ycc_converter))));
    malloc_ptr<std::int32_t> rows;
    if (!c || !ycc_start(*c, n, &rows)) return 0;
    ycc_terms(*c, cb, cr, half ? 1 : 0, n, routine);
    ycc_convert(*c, y, rgba, n, routine);
    return 1;
}

int jpeg_ycc_to_rgba(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr, std::uint8_t *rgba,
                     std::size_t n) {
    return jpeg_ycc_routine(pick_ycc(), y, cb, cr, rgba, n, 0);
}

PAGINO_API std::uint8_t *zo_jpeg_decode_impl(const std::uint8_t *data, std::uint64_t size,
                                             std::int32_t *width, std::int32_t *height,
                                             const char **message) {
    *width = 0;
    *height = 0;
    build_costab();
    // The decoder state is a few tens of kilobytes: heap, cleared.
    malloc_ptr<jpeg_decoder> state(static_cast<jpeg_decoder *>(std::calloc(1, sizeof(jpeg_decoder))));
    if (!state) {
        fail(message, msg_out_of_memory);
        return nullptr;
    }
    jpeg_decoder &d = *state;
    d.data = data;
    d.length = size;
    d.idct = s_forced_idct >= 0 ? static_cast<idct_kind>(s_forced_idct) : pick_idct();
    d.ycc = s_forced_ycc >= 0 ? s_forced_ycc : pick_ycc();
    decoder_buffers buffers{&d};
    malloc_ptr<std::uint8_t> out;
    if (const char *e = decode(d, &out)) {
        fail(message, e);
        return nullptr;
    }
    *width = d.width;
    *height = d.height;
    *message = s_no_error;
    return out.release();
}

PAGINO_API std::uint8_t *zo_jpeg_decode(const char *path, std::int32_t *width,
                                        std::int32_t *height, const char **message) {
    file_data f{};
    if (!jpg_read_file(path, &f)) {
        fail(message, msg_cannot_read);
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
    void *grown = std::realloc(b.data, cap);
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

// costab[u][x] = c(u)/2 * cos((2x+1) u pi / 16): the FDCT basis of T.81
// A.3.3, and costab_t its transpose (costab_t[x*8+u] = costab[u][x]), so
// that the row pass runs with u contiguous.  Built on first use, never
// released.
double costab[8][8];
double costab_t[64];
bool costab_ready = false;

void build_fdct_costab() {
    const double pi = 3.14159265358979323846;
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
            double cu = u == 0 ? 0.7071067811865476 : 1.0;
            costab[u][x] = (0.5 * cu) * std::cos(((2 * x + 1) * u * pi) * 0.0625);
        }
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) costab_t[x * 8 + u] = costab[u][x];
    costab_ready = true;
}

// The quantiser's divisors: the table values as doubles (exact, they are
// small integers), natural order; and their reciprocals, correctly
// rounded, for the vector quantiser (which checks where they could give
// another integer than the division).
struct quantiser {
    double divisor[64];
    double reciprocal[64];
};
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

// ---- Encoder routines ------------------------------------------------------
// The colour conversion and the transform with quantisation come in a
// portable version and, on x86, an AVX2 version picked at run time.  Every
// version forms each double from the same operands with the same operations
// in the same order (the vector ones compute several independent results
// side by side), and -ffp-contract=off keeps multiply and add apart, so the
// results are the same bits; the tests hold each version against a plain
// reference encoder.
//
// Block-row layout: for block column j, component c (0 Y, 1 Cb, 2 Cr) at
// row y, column x of the block, the sample sits at (j*3 + c)*64 + y*8 + x,
// so that the three blocks of one coding unit are 192 contiguous bytes.

// Converts groups of eight RGBA8 pixels (ngroups * 32 bytes from src) into
// row y of the blocks of the block row at out.
using convert_fn = void (*)(const std::uint8_t *src, std::size_t ngroups, std::uint8_t *out, int y);
// The FDCT of one block of 64 samples, then the quantised coefficients in
// natural order into qn; returns the mask of the nonzero ones (bit n for
// natural index n).
using fdct_fn = std::uint64_t (*)(const std::uint8_t *block, const quantiser &quant, std::int32_t *qn);

struct enc_routines {
    convert_fn convert;
    fdct_fn fdct_quant;
};

std::uint8_t clamp_byte(double v) {
    auto i = static_cast<std::int32_t>(v);  // truncation toward zero
    return static_cast<std::uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

// JFIF YCbCr (T.871): Y rounded to nearest by the + 0.5, Cb and Cr
// truncated.  Grey stays exactly (v, 128, 128).
void convert_plain(const std::uint8_t *src, std::size_t ngroups, std::uint8_t *out, int y) {
    for (std::size_t j = 0; j < ngroups; ++j, src += 32) {
        std::uint8_t *o = out + j * 192 + static_cast<std::size_t>(y) * 8;
        for (int x = 0; x < 8; ++x) {
            const std::uint8_t *p = src + 4 * x;
            double r = p[0], g = p[1], b = p[2];
            o[x] = clamp_byte(0.299 * r + 0.587 * g + 0.114 * b + 0.5);
            o[64 + x] = clamp_byte(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
            o[128 + x] = clamp_byte(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
        }
    }
}

// Two 8x8 matrix products, F = C * D * C^T, each output the sum of its
// terms in increasing index, starting at 0.  Starting at 0 and starting at
// the first term give the same double unless that term is -0.0 (0.0 + -0.0
// is +0.0), and no first term is: it is costab[.][0], positive for every
// frequency (cos(u pi / 16) > 0 for u < 8), times a level-shifted sample
// (an integer, never -0.0) in the row pass, or times a row-pass sum in the
// column pass, and a rounded sum is -0.0 only when both addends are, which
// a sum that did not start with -0.0 never gives.  Then rounding half away
// from zero, with the divisor as stored; adding -0.5 is the same operation
// as subtracting 0.5.
std::uint64_t fdct_quant_plain(const std::uint8_t *block, const quantiser &quant, std::int32_t *qn) {
    const double *ct = costab_t;
    double d[64], t[64], f[64];
    for (int i = 0; i < 64; ++i) d[i] = static_cast<double>(block[i] - 128);
    for (int y = 0; y < 8; ++y) {  // t(y,u) = sum_x costab[u][x] d(y,x)
        double *ty = t + y * 8;
        for (int u = 0; u < 8; ++u) ty[u] = ct[u] * d[y * 8];
        for (int x = 1; x < 8; ++x) {
            double dv = d[y * 8 + x];
            for (int u = 0; u < 8; ++u) ty[u] += ct[x * 8 + u] * dv;
        }
    }
    for (int v = 0; v < 8; ++v) {  // F(v,u) = sum_y costab[v][y] t(y,u)
        double *fv = f + v * 8;
        for (int u = 0; u < 8; ++u) fv[u] = costab[v][0] * t[u];
        for (int y = 1; y < 8; ++y) {
            double c = costab[v][y];
            for (int u = 0; u < 8; ++u) fv[u] += c * t[y * 8 + u];
        }
    }
    // Two loops: the first has no branch and vectorises.
    for (int n = 0; n < 64; ++n) {
        double v = f[n] / quant.divisor[n];
        qn[n] = static_cast<std::int32_t>(v + (f[n] >= 0 ? 0.5 : -0.5));
    }
    std::uint64_t nonzero = 0;
    for (int n = 0; n < 64; ++n) nonzero |= std::uint64_t{qn[n] != 0} << n;
    return nonzero;
}

constexpr enc_routines s_plain_routines = {convert_plain, fdct_quant_plain};

#if defined(__x86_64__) || defined(__i386__)
#define PAGINO_JPEG_ENC_AVX2 1

// Eight pixels at a time, four per vector of doubles: the same products and
// sums as convert_plain.  Truncation toward zero (cvttpd) and then the
// saturating packs give clamp_byte's result for every 32-bit value.
__attribute__((target("avx2"))) void convert_avx2(const std::uint8_t *src, std::size_t ngroups,
                                                  std::uint8_t *out, int y) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256d yr = _mm256_set1_pd(0.299), yg = _mm256_set1_pd(0.587), yb = _mm256_set1_pd(0.114),
                  half = _mm256_set1_pd(0.5), br = _mm256_set1_pd(-0.168736),
                  bg = _mm256_set1_pd(0.331264), c128 = _mm256_set1_pd(128.0),
                  rg = _mm256_set1_pd(0.418688), rb = _mm256_set1_pd(0.081312);
    for (std::size_t j = 0; j < ngroups; ++j, src += 32) {
        __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
        __m256i ri = _mm256_and_si256(px, low), gi = _mm256_and_si256(_mm256_srli_epi32(px, 8), low),
                bi = _mm256_and_si256(_mm256_srli_epi32(px, 16), low);
        __m128i yv[2], cbv[2], crv[2];
        for (int h = 0; h < 2; ++h) {
            __m256d r = _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(ri, 1) : _mm256_castsi256_si128(ri));
            __m256d g = _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(gi, 1) : _mm256_castsi256_si128(gi));
            __m256d b = _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(bi, 1) : _mm256_castsi256_si128(bi));
            __m256d vy = _mm256_add_pd(
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(yr, r), _mm256_mul_pd(yg, g)), _mm256_mul_pd(yb, b)),
                half);
            __m256d vcb = _mm256_add_pd(
                _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(br, r), _mm256_mul_pd(bg, g)), _mm256_mul_pd(half, b)),
                c128);
            __m256d vcr = _mm256_add_pd(
                _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(half, r), _mm256_mul_pd(rg, g)), _mm256_mul_pd(rb, b)),
                c128);
            yv[h] = _mm256_cvttpd_epi32(vy);
            cbv[h] = _mm256_cvttpd_epi32(vcb);
            crv[h] = _mm256_cvttpd_epi32(vcr);
        }
        std::uint8_t *o = out + j * 192 + static_cast<std::size_t>(y) * 8;
        __m128i yw = _mm_packs_epi32(yv[0], yv[1]), cbw = _mm_packs_epi32(cbv[0], cbv[1]),
                crw = _mm_packs_epi32(crv[0], crv[1]);
        __m128i ycb = _mm_packus_epi16(yw, cbw), cr = _mm_packus_epi16(crw, crw);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o), ycb);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o + 64), _mm_unpackhi_epi64(ycb, ycb));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o + 128), cr);
    }
}

// fdct_quant_plain four outputs at a time: the row pass across u, the
// column pass across u, each lane adding its terms in the same order.
//
// The quantiser multiplies by the reciprocal of the divisor instead of
// dividing, and keeps the result only where it provably truncates to the
// same integer.  With |F| at most 2048 (8 samples of magnitude 128 times
// basis values whose magnitudes sum to at most 4, in each pass) and q at
// least 10, F/q is below 205 in magnitude; F * (1/q), with the reciprocal
// rounded, differs from the rounded quotient by at most about 3 units in
// the 53rd bit of that magnitude, under 7e-14, and the two additions of the
// rounding constant add at most half a unit of 2^-45 each: under 1e-13 in
// all.  When the approximate sum lies farther than 2^-30 from every
// integer, the exact one lies in the same open interval between two
// integers, where truncation is constant.  Otherwise (a flat block whose
// DC quotient is a half integer, say) the block is quantised again with the
// division itself.
__attribute__((target("avx2"))) std::uint64_t fdct_quant_avx2(const std::uint8_t *block, const quantiser &quant,
                                                              std::int32_t *qn) {
    alignas(32) double d[64], t[64], f[64];
    const __m128i bias = _mm_set1_epi32(128);
    for (int i = 0; i < 64; i += 4) {
        std::int32_t four;
        std::memcpy(&four, block + i, 4);
        __m128i s = _mm_sub_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)), bias);
        _mm256_store_pd(d + i, _mm256_cvtepi32_pd(s));
    }
    // Row pass, four rows at a time: each basis row is loaded once for the
    // four rows it multiplies, and eight independent sums hide the latency
    // of the additions.  (The loops are kept rolled: unrolled, the compiler
    // spills the accumulators.)
#pragma GCC unroll 1
    for (int y0 = 0; y0 < 8; y0 += 4) {
        const double *d0 = d + y0 * 8;
        __m256d c0 = _mm256_loadu_pd(costab_t), c1 = _mm256_loadu_pd(costab_t + 4), b;
        b = _mm256_broadcast_sd(d0);
        __m256d a00 = _mm256_mul_pd(c0, b), a01 = _mm256_mul_pd(c1, b);
        b = _mm256_broadcast_sd(d0 + 8);
        __m256d a10 = _mm256_mul_pd(c0, b), a11 = _mm256_mul_pd(c1, b);
        b = _mm256_broadcast_sd(d0 + 16);
        __m256d a20 = _mm256_mul_pd(c0, b), a21 = _mm256_mul_pd(c1, b);
        b = _mm256_broadcast_sd(d0 + 24);
        __m256d a30 = _mm256_mul_pd(c0, b), a31 = _mm256_mul_pd(c1, b);
#pragma GCC unroll 1
        for (int x = 1; x < 8; ++x) {
            c0 = _mm256_loadu_pd(costab_t + x * 8);
            c1 = _mm256_loadu_pd(costab_t + x * 8 + 4);
            b = _mm256_broadcast_sd(d0 + x);
            a00 = _mm256_add_pd(a00, _mm256_mul_pd(c0, b));
            a01 = _mm256_add_pd(a01, _mm256_mul_pd(c1, b));
            b = _mm256_broadcast_sd(d0 + 8 + x);
            a10 = _mm256_add_pd(a10, _mm256_mul_pd(c0, b));
            a11 = _mm256_add_pd(a11, _mm256_mul_pd(c1, b));
            b = _mm256_broadcast_sd(d0 + 16 + x);
            a20 = _mm256_add_pd(a20, _mm256_mul_pd(c0, b));
            a21 = _mm256_add_pd(a21, _mm256_mul_pd(c1, b));
            b = _mm256_broadcast_sd(d0 + 24 + x);
            a30 = _mm256_add_pd(a30, _mm256_mul_pd(c0, b));
            a31 = _mm256_add_pd(a31, _mm256_mul_pd(c1, b));
        }
        double *t0 = t + y0 * 8;
        _mm256_store_pd(t0, a00);
        _mm256_store_pd(t0 + 4, a01);
        _mm256_store_pd(t0 + 8, a10);
        _mm256_store_pd(t0 + 12, a11);
        _mm256_store_pd(t0 + 16, a20);
        _mm256_store_pd(t0 + 20, a21);
        _mm256_store_pd(t0 + 24, a30);
        _mm256_store_pd(t0 + 28, a31);
    }
    // Column pass, four frequencies v at a time, each row of t loaded once.
#pragma GCC unroll 1
    for (int v0 = 0; v0 < 8; v0 += 4) {
        const double *c = costab[v0];  // costab[v0 + r][y] at c[r * 8 + y]
        __m256d t0 = _mm256_load_pd(t), t1 = _mm256_load_pd(t + 4), b;
        b = _mm256_broadcast_sd(c);
        __m256d a00 = _mm256_mul_pd(b, t0), a01 = _mm256_mul_pd(b, t1);
        b = _mm256_broadcast_sd(c + 8);
        __m256d a10 = _mm256_mul_pd(b, t0), a11 = _mm256_mul_pd(b, t1);
        b = _mm256_broadcast_sd(c + 16);
        __m256d a20 = _mm256_mul_pd(b, t0), a21 = _mm256_mul_pd(b, t1);
        b = _mm256_broadcast_sd(c + 24);
        __m256d a30 = _mm256_mul_pd(b, t0), a31 = _mm256_mul_pd(b, t1);
#pragma GCC unroll 1
        for (int y = 1; y < 8; ++y) {
            t0 = _mm256_load_pd(t + y * 8);
            t1 = _mm256_load_pd(t + y * 8 + 4);
            b = _mm256_broadcast_sd(c + y);
            a00 = _mm256_add_pd(a00, _mm256_mul_pd(b, t0));
            a01 = _mm256_add_pd(a01, _mm256_mul_pd(b, t1));
            b = _mm256_broadcast_sd(c + 8 + y);
            a10 = _mm256_add_pd(a10, _mm256_mul_pd(b, t0));
            a11 = _mm256_add_pd(a11, _mm256_mul_pd(b, t1));
            b = _mm256_broadcast_sd(c + 16 + y);
            a20 = _mm256_add_pd(a20, _mm256_mul_pd(b, t0));
            a21 = _mm256_add_pd(a21, _mm256_mul_pd(b, t1));
            b = _mm256_broadcast_sd(c + 24 + y);
            a30 = _mm256_add_pd(a30, _mm256_mul_pd(b, t0));
            a31 = _mm256_add_pd(a31, _mm256_mul_pd(b, t1));
        }
        double *f0 = f + v0 * 8;
        _mm256_store_pd(f0, a00);
        _mm256_store_pd(f0 + 4, a01);
        _mm256_store_pd(f0 + 8, a10);
        _mm256_store_pd(f0 + 12, a11);
        _mm256_store_pd(f0 + 16, a20);
        _mm256_store_pd(f0 + 20, a21);
        _mm256_store_pd(f0 + 24, a30);
        _mm256_store_pd(f0 + 28, a31);
    }
    const __m256d zero = _mm256_setzero_pd(), plus = _mm256_set1_pd(0.5), minus = _mm256_set1_pd(-0.5),
                  magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF)),
                  margin = _mm256_set1_pd(0x1p-30);
    const double *recip = quant.reciprocal;
    const __m256i izero = _mm256_setzero_si256();
    __m256d near = zero;
    std::uint64_t zero_mask = 0;
#pragma GCC unroll 1
    for (int n = 0; n < 64; n += 8) {
        __m256d f0 = _mm256_load_pd(f + n), f1 = _mm256_load_pd(f + n + 4);
        __m256d q0 = _mm256_add_pd(_mm256_mul_pd(f0, _mm256_loadu_pd(recip + n)),
                                   _mm256_blendv_pd(minus, plus, _mm256_cmp_pd(f0, zero, _CMP_GE_OQ)));
        __m256d q1 = _mm256_add_pd(_mm256_mul_pd(f1, _mm256_loadu_pd(recip + n + 4)),
                                   _mm256_blendv_pd(minus, plus, _mm256_cmp_pd(f1, zero, _CMP_GE_OQ)));
        __m256d off0 = _mm256_and_pd(
            _mm256_sub_pd(q0, _mm256_round_pd(q0, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)), magnitude);
        __m256d off1 = _mm256_and_pd(
            _mm256_sub_pd(q1, _mm256_round_pd(q1, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)), magnitude);
        near = _mm256_or_pd(near, _mm256_or_pd(_mm256_cmp_pd(off0, margin, _CMP_LT_OQ),
                                               _mm256_cmp_pd(off1, margin, _CMP_LT_OQ)));
        __m256i qi = _mm256_set_m128i(_mm256_cvttpd_epi32(q1), _mm256_cvttpd_epi32(q0));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(qn + n), qi);
        auto zeros =
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(qi, izero))));
        zero_mask |= std::uint64_t{zeros} << n;
    }
    if (_mm256_movemask_pd(near) == 0) return ~zero_mask;
    zero_mask = 0;
    for (int n = 0; n < 64; n += 4) {
        __m256d fv = _mm256_load_pd(f + n);
        __m256d q = _mm256_add_pd(_mm256_div_pd(fv, _mm256_loadu_pd(quant.divisor + n)),
                                  _mm256_blendv_pd(minus, plus, _mm256_cmp_pd(fv, zero, _CMP_GE_OQ)));
        __m128i qi = _mm256_cvttpd_epi32(q);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(qn + n), qi);
        auto zeros =
            static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(qi, _mm_setzero_si128()))));
        zero_mask |= std::uint64_t{zeros} << n;
    }
    return ~zero_mask;
}

constexpr enc_routines s_avx2_routines = {convert_avx2, fdct_quant_avx2};
#endif

enum class enc_kind { plain, avx2 };

enc_kind pick_enc() {
#if defined(PAGINO_JPEG_ENC_AVX2)
    if (__builtin_cpu_supports("avx2")) return enc_kind::avx2;
#endif
    return enc_kind::plain;
}

const enc_routines &routines_of(enc_kind kind) {
#if defined(PAGINO_JPEG_ENC_AVX2)
    if (kind == enc_kind::avx2) return s_avx2_routines;
#endif
    (void)kind;
    return s_plain_routines;
}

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

    if (!costab_ready) build_fdct_costab();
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
                if (bi == 0 && bj == 0 && std::getenv("JENC_DBG")) {
                    std::fprintf(stderr, "ENC ci=%d q[:8]=%d %d %d %d %d %d %d %d nz=%d\n", ci,
                                 qn[ZZ[0]], qn[ZZ[1]], qn[ZZ[2]], qn[ZZ[3]], qn[ZZ[4]], qn[ZZ[5]],
                                 qn[ZZ[6]], qn[ZZ[7]], __builtin_popcountll(nonzero));
                }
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
    if (routine == 1 && pick_enc() == enc_kind::avx2) {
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

PAGINO_API int zo_jpeg_write(const char *path, std::int32_t width, std::int32_t height,
                             const std::uint8_t *rgba) {
    if (!acceptable(width, height, rgba)) return 0;
    enc_output out;
    if (!out.b.data || !encode_stream(out.b, width, height, rgba, routines_of(pick_enc()))) return 0;
    // Opened only now: a failure above leaves any existing file untouched.
    std::FILE *file = path ? std::fopen(path, "wb") : nullptr;
    if (!file) return 0;
    std::size_t written = std::fwrite(out.b.data, 1, out.b.length, file);
    // A small file sits in the stream's buffer until it is closed: a failed
    // close is a failed write.
    int closed = std::fclose(file);
    return written == out.b.length && closed == 0 ? 1 : 0;
}
