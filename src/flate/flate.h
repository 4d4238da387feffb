// What the flate stage offers the others: the inflate decoders (the exported
// zo_inflate is declared in pagino.h) and the stored zlib stream writer.
#ifndef PAGINO_FLATE_FLATE_H
#define PAGINO_FLATE_FLATE_H

#include "base/adler32.h"
#include "base/threads.h"

#include <atomic>
#include <cstdint>

#include "flate/deflate.h"
#include "flate/inflate_stream.h"

namespace pagino {

// The plain inflate decoder that zo_inflate must agree with on every input
// and every capacity: the same result, and the same bytes when it succeeds.
// Kept for the differential tests, the fuzz target and the benchmarks.
std::int64_t zo_inflate_reference(const std::uint8_t *src, std::uint64_t src_size,
                                  std::uint8_t *dst, std::uint64_t capacity);

// How far an inflate running on another thread has written: the bytes
// below `written` are final once seen (acquire), for a reader that follows
// it, e.g. a PNG decoder unfiltering the rows already there.  Published
// after each block but the last; the inflate's result tells the end.  A
// follower asleep is woken only every kWakeBytes (and at the end, ~0): a
// wake is a system call, and blocks of a few kilobytes would cost one each.
struct inflate_progress {
    static constexpr std::uint64_t kWakeBytes = std::uint64_t{1} << 18;
    std::atomic<std::uint64_t> written{0};
    wake_word changed;
    std::uint64_t woken = 0;  // the inflate's own
    void publish(std::uint64_t n) {
        written.store(n, std::memory_order_release);
        if (n - woken >= kWakeBytes || n == ~std::uint64_t{0}) {
            woken = n;
            changed.wake();
        }
    }
};

// The farthest back a deflate stream refers.
constexpr std::uint64_t kInflateWindow = 32768;

// zo_inflate, publishing its output in progress (none: nullptr).  The
// inflate reads back up to 32 KiB before what it has published, so a
// follower may change in place only what lies further back.
std::int64_t zo_inflate_published(const std::uint8_t *src, std::uint64_t src_size, std::uint8_t *dst,
                                  std::uint64_t capacity, inflate_progress *progress);

// Length of the stored zlib stream for n input bytes: header, one 5-byte
// header per block of at most 65535 bytes (one block for empty input), the
// data and the Adler-32.
std::uint64_t zstored_size(std::uint64_t n);

// Wraps n bytes into a stored zlib stream in new malloc'd storage; stores
// its length in *out_len.  NULL (and *out_len untouched) if out of memory.
std::uint8_t *zo_deflate(const std::uint8_t *data, std::uint64_t n,
                         std::uint64_t *out_len);

// The largest LEN of a stored block.  A multiple of 3, so that no RGB pixel
// is split between blocks.
constexpr std::uint64_t kStoredBlock = 65535;

// Stored blocks of a stream of n bytes (one empty block for empty input).
inline std::uint64_t stored_blocks(std::uint64_t n) {
    return n == 0 ? 1 : (n + kStoredBlock - 1) / kStoredBlock;
}

// The stored blocks first..end-1 of a stream whose data are n_out bytes
// gathered from src: byte k of the data is src[(k / per) * stride + k % per].
// per = stride is a plain copy; per 3 of stride 4 takes the RGB of RGBA, per
// 4 of stride 5 the CMYK of CMYK and alpha, per 1 of stride 4 or 5 (with src
// at the alpha byte) the alpha; no other pair is used.  dst is where block `first` begins.  Returns the Adler-32 sums of
// these blocks' data started from zero, for adler_join.
adler32_sum stored_blocks_of(std::uint8_t *dst, const std::uint8_t *src, std::uint64_t n_out,
                         unsigned per, unsigned stride, std::uint64_t first, std::uint64_t end);

}  // namespace pagino

#endif
