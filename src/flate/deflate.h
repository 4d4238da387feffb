// The library's own deflate encoder, and the PNG row filter whose output it
// is tuned for: the filtered rows of the image streams of the compact output.
#ifndef PAGINO_FLATE_DEFLATE_H
#define PAGINO_FLATE_DEFLATE_H

#include <cstdint>

#include "base/memory.h"

// Upper bound of zdeflate's output for n input bytes: what stored blocks take
// where the data does not compress, with room for the block boundaries the
// encoder may choose.
std::uint64_t zdeflate_bound(std::uint64_t n);

// normal: the matcher gives up early where little matches, as photographs
// need; thorough and best: it searches on, several times slower, for small
// inputs whose every byte counts (best twice as deep, for one-bit pages of
// text, whose runs of white make long chains); quick: a shallow search, for
// judging which of several forms of the same picture codes shortest before
// the one chosen is coded again.
enum class deflate_effort { quick, normal, thorough, best };

// Compresses n bytes into a zlib stream (2-byte header, deflate data,
// Adler-32 big-endian) at dst, which holds at least zdeflate_bound(n) bytes;
// returns its length.  row is a hint: the length of one image row in bytes,
// its filter byte included (0: no rows), so that the matcher tries the same
// place one row up where its hash chain finds nothing.  Allocates only its hash state, for the call; 0 if
// that allocation fails.
std::uint64_t zdeflate(const std::uint8_t *src, std::uint64_t n, std::uint64_t row,
                       std::uint8_t *dst, deflate_effort effort = deflate_effort::normal);

// PNG row filtering for a predictor-15 stream: height rows of row_bytes
// bytes, pixels of bpp bytes (1..8; sub-byte depths pass bpp = 1) ->
// height rows of a filter byte (0..4) and row_bytes filtered bytes, at out
// (height * (row_bytes + 1) bytes).  Each row takes the filter whose output
// has the least sum of magnitudes as signed bytes.
void predict_rows(const std::uint8_t *pixels, std::uint64_t row_bytes, std::uint64_t height,
                  unsigned bpp, std::uint8_t *out);

// Filters height rows of row_bytes bytes (pixels of bpp bytes, as for
// predict_rows) and compresses them into a zlib stream for /Predictor 15 at
// dst, which holds at least zdeflate_bound(height * (row_bytes + 1)) bytes;
// returns its length, 0 if an allocation fails.  The rows are those of
// predict_rows, or all unfiltered where that codes shorter, as in flat
// drawings whose runs and repeated rows the matcher finds in the pixels
// themselves: a small image is compressed both ways, a large one decides
// on bands of rows spread over it.  coded, if given, receives the rows as
// they were compressed (height * (row_bytes + 1) bytes), for coding them
// again with zdeflate.
std::uint64_t zdeflate_rows(const std::uint8_t *pixels, std::uint64_t row_bytes, std::uint64_t height,
                            unsigned bpp, std::uint8_t *dst,
                            deflate_effort effort = deflate_effort::normal,
                            malloc_ptr<std::uint8_t> *coded = nullptr);

// One filter (0..4) applied to one row; prev is the row above (nullptr for
// the first row).  out receives row_bytes bytes, without the filter byte.
void predict_row(unsigned filter, const std::uint8_t *row, const std::uint8_t *prev,
                 std::uint64_t row_bytes, unsigned bpp, std::uint8_t *out);

#endif
