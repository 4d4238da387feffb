// What the decoder's files share: the state of one decode call, the tables it
// builds from the marker segments, and the hand-offs between its stages
// (marker walk, scans, frame buffers, inverse DCT, colour output).  Kept apart
// from jpeg.h, which is what the folder offers the other stages.
#ifndef PAGINO_JPEG_DECODER_H
#define PAGINO_JPEG_DECODER_H

#include "base/cpu.h"
#include "base/memory.h"
#include "jpeg/zigzag.h"
#include "pagino.h"

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The AVX and AVX2 routines are built on every x86 target and picked at run
// time.
#if defined(__x86_64__) || defined(__i386__)
#define PAGINO_JPEG_AVX 1
#endif

namespace pagino {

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

namespace jpg {

// A way a decode fails: the library's status for it, by which the other
// stages tell failures apart, and the decoder's words for it, which
// zo_jpeg_decode gives.
struct jpeg_fault {
    pagino_status status;
    const char *text;
};

constexpr jpeg_fault fault_cannot_read{PAGINO_STATUS_CANNOT_OPEN, "jpeg: cannot read file"};
constexpr jpeg_fault fault_null_argument{PAGINO_STATUS_BAD_ARGUMENTS, "jpeg: NULL argument"};
constexpr jpeg_fault fault_bad_size{PAGINO_STATUS_BAD_ARGUMENTS, "jpeg: size past the end of memory"};
constexpr jpeg_fault fault_no_scan{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: no scan data"};
constexpr jpeg_fault fault_corrupt{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: corrupt stream"};
constexpr jpeg_fault fault_bad_length{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: bad segment length"};
constexpr jpeg_fault fault_truncated_segment{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: truncated segment"};
constexpr jpeg_fault fault_bad_sof{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: bad SOF"};
constexpr jpeg_fault fault_precision{PAGINO_STATUS_JPEG_12_BIT, "jpeg: only 8-bit samples supported"};
constexpr jpeg_fault fault_unsupported_sof{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: unsupported SOF"};
// The same words for a frame past max_frame_pixels.
constexpr jpeg_fault fault_frame_too_large{PAGINO_STATUS_IMAGE_TOO_LARGE, "jpeg: unsupported SOF"};
constexpr jpeg_fault fault_bad_component{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: bad component spec"};
constexpr jpeg_fault fault_two_components{PAGINO_STATUS_JPEG_TWO_COMPONENTS, "jpeg: 2-component JPEG not supported"};
constexpr jpeg_fault fault_bad_quant_id{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: bad quant table id"};
constexpr jpeg_fault fault_truncated_dqt{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: truncated DQT"};
constexpr jpeg_fault fault_bad_quant_value{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: bad quant value"};
constexpr jpeg_fault fault_bad_dht{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: bad DHT"};
constexpr jpeg_fault fault_truncated_dht{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: truncated DHT"};
constexpr jpeg_fault fault_bad_sos{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: bad SOS"};
constexpr jpeg_fault fault_sos_count{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: bad SOS count"};
constexpr jpeg_fault fault_sos_component{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: unknown SOS component"};
constexpr jpeg_fault fault_missing_quant{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: missing quant table"};
constexpr jpeg_fault fault_missing_huffman{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: missing Huffman table"};
constexpr jpeg_fault fault_bad_progression{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: bad progressive scan parameters"};
constexpr jpeg_fault fault_out_of_memory{PAGINO_STATUS_OUT_OF_MEMORY, "jpeg: out of memory"};
constexpr jpeg_fault fault_scan_error{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: decode error in scan data"};
constexpr jpeg_fault fault_too_many_scans{PAGINO_STATUS_JPEG_DAMAGED, "jpeg: more than 1000 scans (no encoder writes so many)"};

// Scans a frame may have.  Encoders write a few to a few dozen (a
// progressive file of four components at most some hundred); each scan of a
// frame decoded whole costs a pass over its coefficients, so a file of
// thousands of tiny scans would cost time out of all proportion to its size.
constexpr std::uint64_t max_scans = 1000;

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

// ---- Entropy-coded data -----------------------------------------------------

inline void jb_start(jb_reader &r, const std::uint8_t *data, std::uint64_t length, std::uint64_t pos) {
    r.data = data;
    r.length = length;
    r.next = pos;
    r.buf = 0;
    r.count = 0;
    r.state = 0;
}

// Position of the byte-at-a-time reader: the whole bytes still in buf have
// not been loaded by it (a buffered 0xFF came from the two bytes 0xFF 0x00).
inline std::uint64_t jb_pos(const jb_reader &r) {
    std::uint64_t p = r.next;
    int partial = r.count % 8;
    for (int i = 0; i < r.count / 8; ++i) {
        auto byte = static_cast<std::uint32_t>((r.buf << (partial + 8 * i)) >> 56);
        p -= byte == 0xFF ? 2 : 1;
    }
    return p;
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

// ---- Marker segments (markers.cpp) -----------------------------------------

enum class walk_end { scan, end_of_image };

// Walks marker segments from p (which must hold a marker's 0xFF) to the next
// scan header.  The first walk, from the start of the file, reads frame
// headers and Adobe segments and passes over end-of-image markers; a walk
// between the scans of a frame stops at the end-of-image marker and skips
// frame headers and Adobe segments (the frame and its colours are settled by
const jpeg_fault *walk(jpeg_decoder &d, std::uint64_t p, bool first, walk_end *end);

// ---- Huffman tables (entropy.cpp) ------------------------------------------

// Canonical code assignment (T.81 C.2).  A table whose counts need more
// codes of some length L than 2^L leaves no room for them: refused.
const jpeg_fault *build_huff(jpeg_huff_table &t, const std::uint8_t *counts, const std::uint8_t *symbols);

// ---- Blocks and scans (blocks.cpp, scan.cpp) -------------------------------

enum class blk { ok, skip_row, error_kept, error };
enum class scan_end { complete, cut_short, failed };

// Sequential block: the coefficients in natural order into coef (all zero on
// entry), a bit in *mask (0 on entry) for every one written.
blk decode_sequential(jb_reader &reader, jpeg_component &c, std::int32_t *coef, std::uint64_t *mask);
// Progressive AC first scan and AC refinement of one block.
blk decode_ac_first(jb_reader &r, jpeg_component &c, std::int16_t *coef, std::int32_t ss,
                    std::int32_t se, std::int32_t al, std::uint32_t *eobrun);
blk decode_ac_refine(jb_reader &r, jpeg_component &c, std::int16_t *coef, std::int32_t ss,
                     std::int32_t se, std::int32_t al, std::uint32_t *eobrun);

// Decodes the current scan into the frame's planes or coefficients.
scan_end decode_scan(jpeg_decoder &d);

// ---- Frame buffers (frame.cpp) ---------------------------------------------

// The output buffer of n bytes, released by the caller with free().
void *output_alloc(std::size_t n);
// MCU geometry (T.81 A.2).
void frame_geometry(jpeg_decoder &d);
// The planes (and coefficients) of the frame, once its first scan header is
// read; the fault if memory runs out.
const jpeg_fault *start_frame(jpeg_decoder &d);

// ---- Inverse DCT (idct.cpp) ------------------------------------------------

// The cosine table of the inverse DCT, built once per process.
void build_costab();
// The widest routine that the features allow: by default those PAGINO_CPU
// leaves; the test entry points, which name a routine, allow all the
// processor has.
idct_kind pick_idct(unsigned features = cpu_features());
// Dequantises and inverse-transforms one block; defined for std::int32_t
// coefficients (sequential scans) in idct.cpp.
template <typename Coef>
void idct_block(const Coef *coef, const std::int32_t *quant, std::uint64_t mask, std::uint8_t *out,
                std::size_t stride, idct_kind kind);
// Transforms a progressive frame's coefficients into its planes, releasing
// each component's coefficients once done.
void finish_progressive(jpeg_decoder &d);

// ---- Colour output (colour.cpp) --------------------------------------------

enum class colour { grey, ycbcr, rgb, cmyk, ycck };

struct ycc_converter;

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

const jpeg_fault *pixels_start(const jpeg_decoder &d, pixel_writer &pw);
// The whole image into out from the whole planes.
const jpeg_fault *write_pixels(const jpeg_decoder &d, std::uint8_t *out);
// The group just decoded (or cut short) to the output: its blocks that no
// block decode stored get 128, then its rows are converted and the flags
// cleared for the next group.
void finish_group(jpeg_decoder &d);

}  // namespace jpg

}  // namespace pagino

#endif
