// zdeflate_bands: a large stream compressed band by band on several
// threads.  Each band is written in place, at the start of room in dst
// that no other band's blocks can reach (its share of zdeflate_bound), and
// the bands are then moved together; the Adler-32 is joined from the sums
// of the bands, each taken on the thread that compressed it.
#include <cstdlib>
#include <cstring>

#include "base/adler32.h"
#include "base/memory.h"
#include "flate/deflate.h"
#include "flate/workers.h"

namespace {

// The window a band is matched with: all that a deflate distance reaches.
constexpr std::uint64_t kWindowBytes = 32768;

struct band {
    std::uint64_t begin, size;  // the input's bytes
    std::uint64_t at;           // where its room in dst begins
    std::uint64_t out;          // the length of its blocks
    adler32_sum sum;            // of its bytes, started from zero
};

}  // namespace

std::uint64_t zdeflate_bands(const std::uint8_t *src, std::uint64_t n, std::uint64_t row, std::uint8_t *dst,
                             int max_threads) {
    // Whole rows, at least one: a band boundary inside a row would change
    // nothing in the stream's validity, but rows keep bands alike.
    const std::uint64_t unit = row ? row : 1;
    const std::uint64_t per = (kDeflateBand / unit ? kDeflateBand / unit : 1) * unit;
    // The hash state's positions are 32-bit: a band of rows beyond that
    // (rows of over 1 GiB) is left to the plain encoder.
    if (n < 2 * per || per > (std::uint64_t{1} << 30)) return zdeflate(src, n, row, dst);
    const std::uint64_t count = (n + per - 1) / per;
    malloc_ptr<band> bands(static_cast<band *>(std::malloc(count * sizeof(band))));
    malloc_ptr<zdeflate_scratch> scratch[kFlateThreads];
    if (!bands) return 0;
    std::uint64_t at = 2;
    for (std::uint64_t k = 0; k < count; ++k) {
        band &b = bands.get()[k];
        b.begin = k * per;
        b.size = n - b.begin < per ? n - b.begin : per;
        b.at = at;
        b.out = 0;
        b.sum = adler32_sum{};
        b.sum.s1 = 0;
        at += zdeflate_band_room(b.size);
    }
    const bool ok = share_tasks(count, max_threads, [&](std::uint64_t k, int worker) {
        malloc_ptr<zdeflate_scratch> &s = scratch[worker];
        if (!s) s.reset(zdeflate_scratch_new());
        if (!s) return false;
        band &b = bands.get()[k];
        const std::uint64_t dict = b.begin < kWindowBytes ? b.begin : kWindowBytes;
        b.out = zdeflate_band(src + b.begin, b.size, dict, row, k + 1 == count, *s, dst + b.at);
        b.sum.update(src + b.begin, b.size);
        return true;
    });
    if (!ok) return 0;
    dst[0] = 0x78;  // deflate, 32 KiB window
    dst[1] = 0x9C;  // default level; 0x789C is a multiple of 31
    std::uint8_t *o = dst + 2;
    adler32_sum sum;
    for (std::uint64_t k = 0; k < count; ++k) {
        const band &b = bands.get()[k];
        // Each band's room begins at or after the end of the bands before it.
        std::memmove(o, dst + b.at, b.out);
        o += b.out;
        adler_join(sum, b.sum, b.size);
    }
    const std::uint32_t a = sum.value();
    o[0] = static_cast<std::uint8_t>(a >> 24);
    o[1] = static_cast<std::uint8_t>(a >> 16);
    o[2] = static_cast<std::uint8_t>(a >> 8);
    o[3] = static_cast<std::uint8_t>(a);
    return static_cast<std::uint64_t>(o + 4 - dst);
}
