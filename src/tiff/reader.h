// What the files of the TIFF reader share, and nothing the other stages see
// (that is tiff/tiff.h).  A TIFF file is a header, then a chain of image
// file directories (IFDs), each a sorted list of tagged entries whose values
// sit in the entry itself when they fit (4 bytes in a classic file, 8 in a
// BigTIFF one) and elsewhere in the file otherwise.  An image's samples lie
// in chunks, strips of whole rows or tiles of a fixed size, each compressed
// on its own, one set of chunks per sample with planar configuration 2.
//
// ifd.cpp reads a directory into a tiff_ifd, whose arrays stay views of
// the file (nothing is copied or allocated for them), and settles what the
// image is (check.cpp); chunks.cpp undoes one chunk's compression, fill
// order and predictor; decode.cpp lays the chunks into the picture and
// samples.cpp maps the samples to what decoded_picture holds; jpeg.cpp
// turns JPEG chunks into one stream or into pixels; pass.cpp describes the
// passthrough forms.
#ifndef PAGINO_TIFF_READER_H
#define PAGINO_TIFF_READER_H

#include "base/memory.h"
#include "base/picture.h"
#include "tiff/tiff.h"

#include <cstdint>

namespace pagino {

namespace tiffdec {

// The messages of failures that are not damage, each one object's text by
// its kind, so that tiff_fault (check.cpp) tells a failure by where its
// message lies: not a TIFF file, too large, out of memory; and the kinds
// the decoder does not take, named.
struct other_texts {
    char not_tiff[35] = "tiff: not a TIFF file (bad header)";
    char too_large[22] = "tiff: image too large";
    char out_of_memory[20] = "tiff: out of memory";
};
inline constexpr other_texts kOtherTexts{};
constexpr const char *kMsgNotTiff = kOtherTexts.not_tiff;
constexpr const char *kMsgTooLarge = kOtherTexts.too_large;
constexpr const char *kMsgOutOfMemory = kOtherTexts.out_of_memory;
struct refused_texts {
    char bits_differ[56] = "tiff: samples of different bit depths are not supported";
    char bits[69] = "tiff: bits per sample other than 1, 2, 4, 8 and 16 are not supported";
    char signed_samples[47] = "tiff: signed integer samples are not supported";
    char float_samples[47] = "tiff: floating-point samples are not supported";
    char predictor3[52] = "tiff: predictor 3 (floating point) is not supported";
    char palette_16[46] = "tiff: 16-bit palette images are not supported";
    char ink_set[68] = "tiff: separated images other than CMYK (InkSet 2) are not supported";
    char alpha_bits[63] = "tiff: alpha with fewer than 8 bits per sample is not supported";
    char palette_alpha[60] = "tiff: palette images with an alpha sample are not supported";
    char jpeg_palette[55] = "tiff: JPEG-compressed palette images are not supported";
    char jpeg_extra[66] = "tiff: JPEG-compressed images with extra samples are not supported";
    char jpeg_planar_ycc[52] = "tiff: JPEG-compressed planar YCbCr is not supported";
    char ycc_planar[36] = "tiff: planar YCbCr is not supported";
    char ycc_samples[48] = "tiff: YCbCr with extra samples is not supported";
    char ycc_subsampling[63] = "tiff: YCbCr subsampling other than 1, 2 and 4 is not supported";
    char compression[43] = "tiff: unknown compression is not supported";
    char photometric[58] = "tiff: unknown photometric interpretation is not supported";
    char jpeg_bits[47] = "tiff: JPEG compression needs 8 bits per sample";
    char ycc_bits[36] = "tiff: YCbCr needs 8 bits per sample";
    char predictor_bits[48] = "tiff: predictor 2 needs 8 or 16 bits per sample";
    char jpeg_cmyk[74] = "tiff: JPEG-compressed CMYK that cannot be passed through is not supported";
    char fax_uncompressed[53] = "tiff: fax data in uncompressed mode is not supported";
};
inline constexpr refused_texts kRefusedTexts{};
constexpr const char *kMsgBitsDiffer = kRefusedTexts.bits_differ;
constexpr const char *kMsgBits = kRefusedTexts.bits;
constexpr const char *kMsgSigned = kRefusedTexts.signed_samples;
constexpr const char *kMsgFloat = kRefusedTexts.float_samples;
constexpr const char *kMsgPredictor3 = kRefusedTexts.predictor3;
constexpr const char *kMsgPalette16 = kRefusedTexts.palette_16;
constexpr const char *kMsgInkSet = kRefusedTexts.ink_set;
constexpr const char *kMsgAlphaBits = kRefusedTexts.alpha_bits;
constexpr const char *kMsgPaletteAlpha = kRefusedTexts.palette_alpha;
constexpr const char *kMsgJpegPalette = kRefusedTexts.jpeg_palette;
constexpr const char *kMsgJpegExtra = kRefusedTexts.jpeg_extra;
constexpr const char *kMsgJpegPlanarYcc = kRefusedTexts.jpeg_planar_ycc;
constexpr const char *kMsgYccPlanar = kRefusedTexts.ycc_planar;
constexpr const char *kMsgYccSamples = kRefusedTexts.ycc_samples;
constexpr const char *kMsgYccSubsampling = kRefusedTexts.ycc_subsampling;
constexpr const char *kMsgCompression = kRefusedTexts.compression;
constexpr const char *kMsgPhotometric = kRefusedTexts.photometric;
constexpr const char *kMsgJpegBits = kRefusedTexts.jpeg_bits;
constexpr const char *kMsgYccBits = kRefusedTexts.ycc_bits;
constexpr const char *kMsgPredictorBits = kRefusedTexts.predictor_bits;
constexpr const char *kMsgJpegCmyk = kRefusedTexts.jpeg_cmyk;
constexpr const char *kMsgFaxUncompressed = kRefusedTexts.fax_uncompressed;

// Other messages several units give.
constexpr const char *kMsgDataEnds = "tiff: image data ends early";
constexpr const char *kMsgCorrupt = "tiff: corrupt compressed data";

// Field types; the size of one value of each (0: a type this reader does
// not know, whose entries are skipped).
enum : int { kByte = 1, kAscii, kShort, kLong, kRational, kSByte, kUndefined, kSShort, kSLong,
             kSRational, kFloat, kDouble, kIfd, kLong8 = 16, kSLong8, kIfd8 };
constexpr int type_size(int type) {
    switch (type) {
    case kByte: case kAscii: case kSByte: case kUndefined: return 1;
    case kShort: case kSShort: return 2;
    case kLong: case kSLong: case kFloat: case kIfd: return 4;
    case kRational: case kSRational: case kDouble: case kLong8: case kSLong8: case kIfd8: return 8;
    default: return 0;
    }
}

// The file's bytes and how its numbers are stored.
struct source {
    const std::uint8_t *data = nullptr;
    std::uint64_t size = 0;
    bool big_endian = false;
    bool bigtiff = false;

    std::uint16_t u16(std::uint64_t at) const {
        const std::uint8_t *p = data + at;
        return static_cast<std::uint16_t>(big_endian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
    }
    std::uint32_t u32(std::uint64_t at) const {
        const std::uint8_t *p = data + at;
        return big_endian ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
                          : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
    std::uint64_t u64(std::uint64_t at) const {
        const std::uint64_t a = u32(at), b = u32(at + 4);
        return big_endian ? (a << 32) | b : (b << 32) | a;
    }
};

// An entry's values where they lie in the file: count values of type.
// Bounds are checked when the entry is read, so every index below count
// can be read.
struct tag_view {
    std::uint64_t at = 0, count = 0;
    int type = 0;
    bool present() const { return count > 0; }
};

// Value i of an integer entry (BYTE, SHORT, LONG, LONG8 and the IFD types;
// signed types as their bits), or 0 for any other type.
std::uint64_t view_uint(const source &s, const tag_view &v, std::uint64_t i);
// Value i of a RATIONAL (or SRATIONAL) entry as a double; 0 when its
// denominator is 0, or for any other type.
double view_rational(const source &s, const tag_view &v, std::uint64_t i);

// One directory, with the defaults of the format for tags that are absent.
struct tiff_ifd {
    std::uint64_t at = 0, next = 0;
    bool values_past_end = false;  // an entry's values lie (partly) past the end of the file
    std::uint64_t width = 0, height = 0;
    bool has_width = false, has_height = false;
    int samples = 1, bits = 1;
    bool bits_differ = false;  // not every sample has the same BitsPerSample
    int compression = 1, photometric = -1, planar = 1, fill_order = 1, predictor = 1;
    int orientation = 0, ink_set = 1, sample_format = 1, res_unit = 2;
    std::uint64_t t4_options = 0, t6_options = 0, subfile_type = 0;
    std::uint64_t rows_per_strip = 0xFFFFFFFFu;
    std::uint64_t tile_width = 0, tile_length = 0;
    bool tiled = false;
    int subsample_h = 2, subsample_v = 2;  // YCbCrSubSampling
    tag_view offsets, counts;              // of the strips, or of the tiles
    tag_view colormap, extra_samples, jpeg_tables, icc, ycbcr_coefficients, reference_bw;
    tag_view x_res, y_res;
};

// The chunks of a directory: how many there are in a plane and in all,
// their size in pixels, and how many planes there are.
struct chunk_layout {
    std::uint64_t across = 0, down = 0;     // chunks in a row and a column of one plane
    std::uint64_t per_plane = 0, total = 0;
    std::uint64_t width = 0, length = 0;    // of a full chunk (a strip: the image's width, RowsPerStrip rows)
    int planes = 1;
    int samples = 1;                        // in each chunk's pixels
};

// ---- ifd.cpp ----

// Reads the header: null, or the message.  s->big_endian and s->bigtiff
// are set and *first is the first directory's offset.
const char *read_header(source *s, std::uint64_t *first);
// Reads the directory at `at` (its entries and the next offset inside the
// file).  Null, or the message.  An entry whose values do not lie inside
// the file is left out and marks the directory (values_past_end).
const char *read_ifd(const source &s, std::uint64_t at, tiff_ifd *out);

// ---- check.cpp ----

// What a directory describes, as tiff_image has it; img->refusal is set
// when the decoder does not take it.  Sizes are capped here, so that a
// decode allocates nothing for an image refused.
void describe(const source &s, const tiff_ifd &d, tiff_image *img);
// The chunk layout of a directory that describe() accepted.
chunk_layout layout_of(const tiff_ifd &d);
// Where chunk i lies in the file: its span clipped to the file's end
// (libtiff reads what is there of a strip whose count runs past the end;
// the decoder then reports data that ends early).  Without byte counts a
// chunk runs to the end of the file; its decoder stops where its rows do.
void chunk_span(const source &s, const tiff_ifd &d, std::uint64_t i, std::uint64_t *offset, std::uint64_t *length);

// ---- lzw.cpp, packbits.cpp ----

// Each fills dst with exactly dst_len bytes decoded from src: null, or the
// message (kMsgDataEnds when the data stops early, kMsgCorrupt for a code
// the data cannot hold).  Data past what fills dst is not read.
const char *lzw_decode(const std::uint8_t *src, std::uint64_t src_len, std::uint8_t *dst, std::uint64_t dst_len);
const char *packbits_decode(const std::uint8_t *src, std::uint64_t src_len, std::uint8_t *dst, std::uint64_t dst_len);

// ---- chunks.cpp ----

// The geometry of one chunk as decoded: rows of row_bytes, of which the
// first `rows` are wanted (a chunk may reach past the image's last row).
struct chunk_rows {
    std::uint64_t width = 0;  // pixels in a row
    std::uint64_t length = 0; // rows of a whole chunk, past the image's last row too
    std::uint64_t rows = 0;
    std::uint64_t row_bytes = 0;
    int samples = 1;
};

// Decodes chunk i (not JPEG) into dst (rows * row_bytes bytes): fill
// order, decompression, predictor.  scratch is for a reversed copy of the
// data (as long as the chunk's span) or null when none is needed.  Null, or
// the message.  Fax data with dst null and row_bytes 0 is only checked.
const char *decode_chunk(const source &s, const tiff_ifd &d, std::uint64_t i, const chunk_rows &g,
                         std::uint8_t *dst);

// ---- samples.cpp ----

// 8-bit palette from a ColorMap of 3 * 2^bits entries, as tiff_decode
// hands it on.  False if out of memory.
bool make_palette(const source &s, const tiff_ifd &d, decoded_picture *out);
// The samples of every row after the chunks are in place: 16-bit samples
// to big-endian, min-is-white inverted, the unused bits that end a row
// cleared.
void finish_rows(const source &s, const tiff_ifd &d, decoded_picture *pic);
// The terms of the YCbCr to RGB conversion for every sample value, from
// the directory's coefficients and ReferenceBlackWhite.
struct ycc_tables {
    double y[256], y_g[256], cr_r[256], cb_b[256], cb_g[256], cr_g[256];
};
void make_ycc_tables(const source &s, const tiff_ifd &d, ycc_tables *t);
// YCbCr chunk data (data units of subsample_h x subsample_v luma samples
// and one Cb, one Cr) of g.width x g.rows pixels to RGB at (x0, y0) of pic.
void ycbcr_chunk(const tiff_ifd &d, const ycc_tables &t, const std::uint8_t *src, const chunk_rows &g,
                 std::uint64_t x0, std::uint64_t y0, decoded_picture *pic);
// Bytes of YCbCr data that hold width x rows pixels.
std::uint64_t ycbcr_bytes(const tiff_ifd &d, std::uint64_t width, std::uint64_t rows);

// ---- jpeg.cpp ----

// Decodes JPEG chunk i (its own stream, with the directory's JPEGTables
// spliced in) and places its pixels at (x0, y0) of pic, as sample `plane`
// when the image is planar, else every colour sample.
const char *jpeg_chunk(const source &s, const tiff_ifd &d, std::uint64_t i, const chunk_rows &g, std::uint64_t x0,
                       std::uint64_t y0, int plane, decoded_picture *pic);
// The passthrough form of a JPEG image: out->kind jpeg with the joined
// stream owned, or why_not set.  Null, or the message (out of memory, a
// chunk that is no JPEG stream).
const char *jpeg_join(const source &s, const tiff_ifd &d, tiff_pass *out);

}  // namespace tiffdec

}  // namespace pagino

#endif
