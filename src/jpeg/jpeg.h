// What the JPEG stage offers the others beside the exported zo_jpeg_* calls:
// the header probe and the Adobe lookup, and the routine hooks the tests and
// benchmarks hold against each other.
#ifndef PAGINO_JPEG_JPEG_H
#define PAGINO_JPEG_JPEG_H

#include "base/memory.h"
#include "pagino.h"

#include <cstddef>
#include <cstdint>

namespace pagino {

// What the conversion path needs to know about a JPEG before embedding it.
struct jpeg_frame_info {
    std::int32_t width;
    std::int32_t height;
    std::int32_t components;
    std::int32_t precision;  // sample precision of the frame header
};

// The header walk of zo_jpeg_info over bytes in memory; also reports the
// frame's sample precision.  Returns 1, or 0 leaving *info untouched.
int jpeg_probe_mem(const std::uint8_t *data, std::uint64_t size,
                   jpeg_frame_info *info);

// A frame's coding process, told by its start-of-frame marker (T.81 B.1.1.3).
enum class jpeg_process {
    none,          // no frame header found
    baseline,      // SOF0
    extended,      // SOF1: sequential, Huffman, 8 or 12 bits
    progressive,   // SOF2
    lossless,      // SOF3, SOF7, SOF11, SOF15
    hierarchical,  // SOF5, SOF6 (differential Huffman)
    arithmetic,    // SOF9, SOF10, SOF13, SOF14
};

// The header walk of the conversion path, which embeds the frames PDF
// readers decode: as jpeg_probe_mem, but an extended-sequential frame
// (SOF1) is taken too, being Huffman-coded DCT data as a baseline one is.
// *process names the frame taken; on failure, the first frame header met of
// a process not taken (none if there was none).
int jpeg_probe_page(const std::uint8_t *data, std::uint64_t size, jpeg_frame_info *info,
                    jpeg_process *process);

// Whether a JPEG's first scan carries entropy-coded data, from its first n
// bytes: a page made of headers alone (a frame, then the end of the image)
// is one that PDF readers refuse to draw.
enum class jpeg_scan_data {
    present,     // a scan header, then a byte of coded data
    missing,     // the end of the image first, or a marker right after the scan header
    more,        // the bytes end before it is known: at the file's end, missing
    unreadable,  // the segments before the scan cannot be followed; no answer
};
jpeg_scan_data jpeg_first_scan_data(const std::uint8_t *data, std::uint64_t n);

// Adobe software stores CMYK JPEG data inverted and marks it with an APP14
// "Adobe" segment (at least 12 bytes of payload, as JPEG readers require):
// true if one stands among the header segments before the first scan.
bool jpeg_has_adobe_segment(const std::uint8_t *d, std::uint64_t n);

// The JPEG decoder's inverse DCT of one block of dequantised coefficients
// (natural order) into 64 samples, by routine: 0 portable, 1 SSE2, 2 AVX,
// 3 AVX2 (dense over the rectangle that holds the non-zero coefficients);
// the decoder picks the widest one the processor has and PAGINO_CPU allows,
// and all give the same bits.  Returns 0 if this build or processor lacks
// the routine; PAGINO_CPU does not withhold a routine asked for by number.
int jpeg_idct_routine(int routine, const std::int32_t *coef, std::uint8_t *out);

// zo_jpeg_decode_impl for the other stages, which tell its failures apart
// by status: the RGBA8 pixels (malloc'd) and their size, or null with
// *status saying what failed (PAGINO_STATUS_OUT_OF_MEMORY,
// PAGINO_STATUS_IMAGE_TOO_LARGE, PAGINO_STATUS_JPEG_12_BIT,
// PAGINO_STATUS_JPEG_TWO_COMPONENTS or, for any other fault of the data,
// PAGINO_STATUS_JPEG_DAMAGED); PAGINO_OK on success.
std::uint8_t *jpeg_decode_mem(const std::uint8_t *data, std::uint64_t size, std::int32_t *width,
                              std::int32_t *height, pagino_status *status);

// Makes later zo_jpeg_decode_impl calls use inverse DCT routine idct (as
// numbered for jpeg_idct_routine) and YCbCr routine ycc (as for
// jpeg_ycc_routine) instead of the widest ones; -1 restores the widest.
// Returns 0, changing nothing, if this build or processor lacks either.
// A test hook: the choice is process-wide, so decodes running meanwhile on
// other threads may take either the old or the new routines (each decode
// keeps the pair it started with).
int jpeg_decode_routines(int idct, int ycc);

// The JPEG decoder's YCbCr to RGB conversion of n pixels (chroma at full
// resolution) to RGBA8, exposed so that a test can hold it against the
// double-precision formula on every input.  0 if out of memory.
int jpeg_ycc_to_rgba(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr,
                     std::uint8_t *rgba, std::size_t n);

// The same conversion by routine (0 portable, 1 SSE2), with chroma at full
// resolution or, if half is set, at half width (chroma sample x / 2 serves
// pixel x; cb and cr then hold (n + 1) / 2 samples).  0 if this build lacks
// the routine or out of memory.
int jpeg_ycc_routine(int routine, const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr,
                     std::uint8_t *rgba, std::size_t n, int half);

// The JPEG encoder's whole file for an RGBA8 image, built in memory by
// routine: 0 portable, 1 AVX2 (zo_jpeg_write picks the widest one the
// processor has and PAGINO_CPU allows; all give the same bytes).  A malloc'd buffer with *size
// set, or nullptr (and *size 0) when the arguments are refused, memory runs
// out, or this build or processor lacks the routine.
std::uint8_t *jpeg_encode_routine(int routine, std::int32_t width, std::int32_t height,
                                  const std::uint8_t *rgba, std::uint64_t *size);
// The encoder's colour conversion alone, by routine as above: ngroups groups
// of eight RGBA8 pixels to 24 bytes each (eight Y, eight Cb, eight Cr).
// Returns 0 if this build or processor lacks the routine.
int jpeg_convert_routine(int routine, const std::uint8_t *rgba, std::size_t ngroups, std::uint8_t *out);

// Whether the first n bytes of a JPEG file hold every header the probe, the
// Adobe lookup and jpeg_read_meta read, so that all three give on them what
// they give on the whole file.
bool jpeg_headers_complete(const std::uint8_t *data, std::uint64_t n);

// What a JPEG's header segments say about showing it, beside its frame.
struct jpeg_meta {
    int orientation = 0;          // EXIF Orientation 1..8 from APP1 "Exif\0\0" (IFD0); 0 if none/invalid
    double x_dpi = 0, y_dpi = 0;  // resolution: JFIF APP0 density when its units are 1 (dots per inch) or 2 (dots per cm, * 2.54) and both values are non-zero; else EXIF X/YResolution with ResolutionUnit 2 (inch) or 3 (cm); else 0
    malloc_ptr<std::uint8_t> icc; std::uint64_t icc_len = 0;  // the ICC profile from APP2 "ICC_PROFILE\0" segments, assembled in sequence order; null if none or inconsistent
};
// Reads the header segments (up to the first scan) of JPEG bytes.  n may be
// a prefix of the file that jpeg_headers_complete() accepts; the result is
// then the result on the whole file.  Never fails: damaged segments are
// skipped or ignored, and nothing at or past data + n is read.
//  - The first APP0 "JFIF\0" segment (14 bytes or more) and the first APP1
//    "Exif\0\0" segment count; later ones are ignored.
//  - When both the JFIF density and the EXIF resolution are usable, JFIF
//    wins: it is the JPEG stream's own statement, the density that JPEG
//    decoders report for the file.
//  - The ICC profile is kept only if APP2 segments (14 bytes or more) with
//    sequence numbers 1..count are each present exactly once, all with the
//    same count (count >= 1), in any order in the file; the assembled
//    profile must hold at least 128 bytes and begin with its own length.
//    Anything else drops the profile (null, icc_len 0); so does a failed
//    allocation.
void jpeg_read_meta(const std::uint8_t *data, std::uint64_t n, jpeg_meta *out);

}  // namespace pagino

#endif
