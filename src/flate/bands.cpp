// zdeflate_bands: a large stream compressed band by band on several
// threads.  Each band is written in place, at the start of room in dst
// that no other band's blocks can reach (its share of zdeflate_bound), and
// the bands are then moved together; the Adler-32 is joined from the sums
// of the bands, each taken on the thread that compressed it.
#include "flate/bands.h"

#include "base/stop.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

namespace {

// The window a band is matched with: all that a deflate distance reaches.
constexpr std::uint64_t kWindowBytes = 32768;

}  // namespace

bool deflate_bands_job::plan(const std::uint8_t *src, std::uint64_t n, std::uint64_t row, std::uint8_t *dst,
                             bool *failed, deflate_effort effort) {
    *failed = false;
    effort_ = effort;
    // Whole rows, at least one: a cut inside a row would be as valid, but
    // whole rows keep the bands alike.
    const std::uint64_t unit = row ? row : 1;
    // The deepest search is some five times slower a byte: its bands are
    // half as long, so that a page of text spreads over twice the threads.
    const std::uint64_t band_bytes = effort == deflate_effort::best ? kDeflateBand / 2 : kDeflateBand;
    const std::uint64_t per = (band_bytes / unit ? band_bytes / unit : 1) * unit;
    // The hash state's positions are 32-bit: a band of rows beyond that
    // (rows of over 1 GiB) is left to the plain encoder.
    if (n < 2 * per || per > (std::uint64_t{1} << 30)) return false;
    const std::uint64_t count = (n + per - 1) / per;
    bands_.reset(static_cast<band *>(std::malloc(alloc_size(count * sizeof(band)))));
    if (!bands_) {
        *failed = true;
        return false;
    }
    src_ = src;
    n_ = n;
    row_ = row;
    dst_ = dst;
    count_ = count;
    std::uint64_t at = 2;
    for (std::uint64_t k = 0; k < count; ++k) {
        band &b = bands_.get()[k];
        b.begin = k * per;
        b.size = n - b.begin < per ? n - b.begin : per;
        b.at = at;
        b.out = 0;
        b.sum = adler32_sum{};
        b.sum.s1 = 0;
        at += zdeflate_band_room(b.size);
    }
    return true;
}

void deflate_bands_job::reads(std::uint64_t k, std::uint64_t *from, std::uint64_t *to) const {
    const band &b = bands_.get()[k];
    *from = b.begin < kWindowBytes ? 0 : b.begin - kWindowBytes;
    *to = b.begin + b.size;
}

bool deflate_bands_job::run(std::uint64_t k, int worker) {
    malloc_ptr<zdeflate_scratch> &s = scratch_[worker];
    if (!s) s.reset(zdeflate_scratch_new());
    if (!s) return false;
    band &b = bands_.get()[k];
    const std::uint64_t dict = b.begin < kWindowBytes ? b.begin : kWindowBytes;
    b.out = zdeflate_band(src_ + b.begin, b.size, dict, row_, k + 1 == count_, *s, dst_ + b.at, effort_);
    b.sum.update(src_ + b.begin, b.size);
    // A band cut short by a stop (base/stop.h) fails the stream.
    return !stop_asked();
}

std::uint64_t deflate_bands_job::finish() {
    for (auto &s : scratch_) s.reset();
    dst_[0] = 0x78;  // deflate, 32 KiB window
    dst_[1] = 0x9C;  // default level; 0x789C is a multiple of 31
    std::uint8_t *o = dst_ + 2;
    adler32_sum sum;
    for (std::uint64_t k = 0; k < count_; ++k) {
        const band &b = bands_.get()[k];
        // Each band's room begins at or after the end of the bands before it.
        std::memmove(o, dst_ + b.at, held_size(b.out));
        o += b.out;
        adler_join(sum, b.sum, b.size);
    }
    const std::uint32_t a = sum.value();
    o[0] = static_cast<std::uint8_t>(a >> 24);
    o[1] = static_cast<std::uint8_t>(a >> 16);
    o[2] = static_cast<std::uint8_t>(a >> 8);
    o[3] = static_cast<std::uint8_t>(a);
    return static_cast<std::uint64_t>(o + 4 - dst_);
}

std::uint64_t zdeflate_bands(const std::uint8_t *src, std::uint64_t n, std::uint64_t row, std::uint8_t *dst,
                             int max_threads, deflate_effort effort) {
    deflate_bands_job job;
    bool failed = false;
    if (!job.plan(src, n, row, dst, &failed, effort)) return failed ? 0 : zdeflate(src, n, row, dst, effort);
    if (!share_tasks(job.bands(), max_threads, [&](std::uint64_t k, int worker) { return job.run(k, worker); }))
        return 0;
    return job.finish();
}

}  // namespace pagino
