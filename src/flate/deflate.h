// The library's own deflate encoder, and the PNG row filter whose output it
// is tuned for: the filtered rows of the image streams of the compact output.
#ifndef PAGINO_FLATE_DEFLATE_H
#define PAGINO_FLATE_DEFLATE_H

#include <atomic>
#include <cstdint>

#include "base/memory.h"

namespace pagino {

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
// place one row up where its hash chain finds nothing.  Allocates only its
// hash state, for the call; 0 if that allocation fails, or when the
// conversion is asked to stop (base/stop.h), as every call here.
std::uint64_t zdeflate(const std::uint8_t *src, std::uint64_t n, std::uint64_t row,
                       std::uint8_t *dst, deflate_effort effort = deflate_effort::normal);

// An input that is still being made while it is compressed: need(upto)
// returns once src[0, upto) is there, with how much is (at least upto), or
// less than upto if it never will be.
struct deflate_gate {
    virtual std::uint64_t need(std::uint64_t upto) = 0;

protected:
    ~deflate_gate() = default;
};

// zdeflate for a trial against another stream of length *beaten (which
// another thread may lower meanwhile): its stream's length where that is
// shorter, else the length or kLonger - it gives up once the bytes it has
// written reach *beaten, since its stream would then be no shorter.  Where
// a gate is given, it reads only what the gate says is there (kLonger if
// the input stops short).
constexpr std::uint64_t kLonger = ~std::uint64_t{0};
std::uint64_t zdeflate_unless_longer(const std::uint8_t *src, std::uint64_t n, std::uint64_t row, std::uint8_t *dst,
                                     const std::atomic<std::uint64_t> *beaten,
                                     deflate_effort effort = deflate_effort::normal, deflate_gate *gate = nullptr);

// A large input cut into bands compressed on several threads.  The cut is
// whole rows of about kDeflateBand bytes, whatever the number of threads, so
// that the stream has the same bytes on every machine: each band is matched
// with the 32 KiB before it as its window, and ends on a byte boundary (an
// empty stored block, as a sync flush sends) but for the last, which ends
// the stream.  An input of fewer than two bands is zdeflate's own stream.
// dst holds at least zdeflate_bound(n) bytes; returns the stream's length, 0
// if an allocation fails.  At most max_threads threads (the caller's among
// them; 0: the library's own limit), fewer while other calls hold theirs.
constexpr std::uint64_t kDeflateBand = std::uint64_t{1} << 19;
std::uint64_t zdeflate_bands(const std::uint8_t *src, std::uint64_t n, std::uint64_t row, std::uint8_t *dst,
                             int max_threads = 0, deflate_effort effort = deflate_effort::normal);

// The pieces that zdeflate_bands puts together.  A band's blocks: src[0, n)
// matched with the dict bytes before src (at most 32 KiB of them are used)
// as the window, ending with the final block or with an empty stored block;
// no zlib header or Adler-32.  dst holds zdeflate_band_room(n) bytes; the
// encoder's state is the caller's scratch (zdeflate_scratch_new, released
// with free()), reused from band to band.
struct zdeflate_scratch;
zdeflate_scratch *zdeflate_scratch_new();
std::uint64_t zdeflate_band_room(std::uint64_t n);
std::uint64_t zdeflate_band(const std::uint8_t *src, std::uint64_t n, std::uint64_t dict, std::uint64_t row,
                            bool final, zdeflate_scratch &scratch, std::uint8_t *dst,
                            deflate_effort effort = deflate_effort::normal);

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

}  // namespace pagino

#endif
