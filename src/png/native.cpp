// png_decode_native: the decoder's walk, checks and unfiltering, without
// the expansion to RGBA8 - rows of samples as the file stores them, for a
// writer that keeps 16-bit samples, palette indices and grey levels as they
// are.  The steps and their failures come in the order reconstruct
// (unfilter.cpp) has them, so a file fails with the same status.  No state
// of its own beyond zo_inflate's.
#include "pagino.h"

#include "base/adler32.h"
#include "base/memory.h"
#include "png/decoder.h"
#include "png/png.h"
#include "flate/flate.h"
#include "flate/workers.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pagino {

using namespace pngdec;

namespace {

std::uint8_t *fail(pagino_status failure, pagino_status *status) {
    *status = failure;
    return nullptr;
}

// The rows of the passes, each reconstructed in ring (from the row above in
// its pass) and its pixels put in place in out, which is zeroed: pixels
// below 8 bits are or'ed in at their bit position, most significant first.
void place_passes(const png_parsed &p, const std::uint8_t *raw, std::uint8_t *out, std::uint8_t *ring,
                  adler32_sum *sum) {
    const unfilter_fn unfilter = unfilter_for(p.pixel_bytes);
    const auto full = static_cast<std::size_t>(p.row_bytes);
    const auto bpp = static_cast<std::size_t>(p.bits_per_pixel);
    const auto pb = static_cast<std::size_t>(p.pixel_bytes);
    const std::uint8_t *line = raw;
    for (const adam7_pass &pass : kAdam7) {
        const auto pw = static_cast<std::size_t>(adam7_count(p.width, pass.x0, pass.dx));
        const auto ph = static_cast<std::size_t>(adam7_count(p.height, pass.y0, pass.dy));
        if (pw == 0 || ph == 0) continue;
        const std::size_t n = (bpp * pw + 7) / 8;
        std::uint8_t *prev = ring;
        std::uint8_t *cur = ring + full;
        std::memset(prev, 0, n);
        for (std::size_t j = 0; j < ph; ++j) {
            sum->update(line, n + 1);
            unfilter(line[0], line + 1, cur, prev, n);
            std::uint8_t *row = out + (pass.y0 + j * pass.dy) * full;
            if (bpp >= 8) {
                for (std::size_t i = 0; i < pw; ++i) std::memcpy(row + (pass.x0 + i * pass.dx) * pb, cur + i * pb, pb);
            } else {
                const unsigned mask = (1u << bpp) - 1;
                for (std::size_t i = 0; i < pw; ++i) {
                    const std::size_t from = i * bpp, to = (pass.x0 + i * pass.dx) * bpp;
                    const unsigned v = (cur[from / 8] >> (8 - bpp - from % 8)) & mask;
                    row[to / 8] = static_cast<std::uint8_t>(row[to / 8] | v << (8 - bpp - to % 8));
                }
            }
            std::swap(prev, cur);
            line += n + 1;
        }
    }
}

}  // namespace

std::uint8_t *png_decode_native(const std::uint8_t *data, std::uint64_t size, png_file_info *info,
                                std::uint64_t *row_bytes, pagino_status *status,
                                std::uint64_t *unknown_filters, rows_follower *follow, bool beside) {
    // The follower hears of the end on every way out.
    struct end_told {
        rows_follower *f;
        bool all = false;
        ~end_told() {
            if (f) f->ended(all);
        }
        void now(bool every) {
            if (f) f->ended(every);
            f = nullptr;
        }
    } told{follow};
    *info = png_file_info{};
    std::uint64_t unknown = 0;
    *row_bytes = 0;
    png_parsed p;
    pagino_status failure = read_chunks(data, size, &p, true);
    if (!failure) failure = validate_header(&p);
    if (failure) return fail(failure, status);
    fill_info(&p, data, false, info);

    // Rows of a plain image are reconstructed in place: row y of the output
    // starts at y * row_bytes, never after scanline y's first byte at
    // y * (row_bytes + 1) + 1, and the row above it ends where it begins.
    const bool interlaced = p.interlace == 1;
    const std::uint64_t rb = p.row_bytes;
    const std::uint64_t out_size = static_cast<std::uint64_t>(p.height) * rb;
    malloc_ptr<std::uint8_t> raw(static_cast<std::uint8_t *>(big_alloc(alloc_size(p.raw_size))));
    if (!raw) return fail(PAGINO_STATUS_OUT_OF_MEMORY, status);
    const std::uint8_t *z = p.idat.get();
    if (p.idat_len < kZlibOverhead || !zlib_header_ok(z[0])) return fail(PAGINO_STATUS_PNG_ZLIB_HEADER, status);
    const std::uint32_t stored_sum = be32_at(z + p.idat_len - 4);
    // A large image that is not interlaced is unfiltered on this thread
    // while another inflates it, a little behind, where a thread is free
    // and asked for.  The rows are reconstructed in place, so the
    // unfiltering keeps out of the window the inflate still reads back into.
    constexpr std::uint64_t kFollowed = std::uint64_t{1} << 20;  // inflated bytes
    // Whole bytes a row: no bits to clear once a row is done.
    const bool whole_bytes = static_cast<std::uint64_t>(p.bits_per_pixel) * static_cast<std::uint64_t>(p.width) % 8 == 0;
    if (interlaced || !whole_bytes) follow = nullptr;
    const int helpers = follow ? follow->helpers() : 0;
    malloc_ptr<std::uint8_t> ring;
    int lent = 0;
    if (!interlaced && p.raw_size >= kFollowed && (follow || beside)) {
        ring.reset(static_cast<std::uint8_t *>(std::calloc(alloc_size(2 * rb), 1)));
        if (ring) lent = flate_threads_lend(1 + helpers);
    }
    adler32_sum sum;
    const unfilter_fn unfilter = unfilter_for(p.pixel_bytes);
    const auto n = static_cast<std::size_t>(rb);
    const auto stride = static_cast<std::size_t>(p.stride);
    std::uint8_t *const base = raw.get();
    const std::uint8_t *prev = ring.get();
    std::size_t done_rows = 0;
    // Rows up to `end` unfiltered, their scanlines summed.
    auto unfilter_to = [&](std::size_t end) {
        for (std::size_t y = done_rows; y < end; ++y) {
            const std::uint8_t *line = base + y * stride;
            sum.update(line, stride);
            unknown += line[0] > 4;
            unfilter(line[0], line + 1, base + y * n, prev, n);
            prev = base + y * n;
        }
        if (follow && end > done_rows) follow->rows(base, n, done_rows, end);
        done_rows = end;
    };
    std::int64_t got;
    if (lent) {
        inflate_progress progress;
        // What the inflate publishes once it has ended, whether it failed or not.
        constexpr std::uint64_t kEnded = ~std::uint64_t{0};
        std::atomic<int> role{0};
        std::int64_t result = -1;
        const auto height = static_cast<std::size_t>(p.height);
        // Roles go to the threads in turn: the inflate, the unfiltering
        // (then the last rows, and the follower told), the helpers.
        flate_thread_budget *const budget = flate_budget_scope::current();
        auto body = [&] {
            const flate_budget_scope scope(budget);
            const int r = role.fetch_add(1);
            if (r == 0) {
                result = zo_inflate_published(z + 2, p.idat_len - kZlibOverhead, base, p.raw_size, &progress);
                progress.publish(kEnded);
                return;
            }
            if (r >= 2) {
                follow->help(r - 2);
                return;
            }
            // Row y may be unfiltered once its scanline is there and its
            // output, which ends y + 1 bytes before the scanline does, lies
            // a window behind what has been published.
            std::uint64_t seen = 0;
            for (;;) {
                const std::uint32_t woken = progress.changed.now();
                const std::uint64_t now = progress.written.load(std::memory_order_acquire);
                if (now == kEnded) break;
                if (now == seen) {
                    progress.changed.sleep(woken);
                    continue;
                }
                seen = now;
                if (now <= kInflateWindow) continue;
                std::size_t end = static_cast<std::size_t>(now / stride);
                const std::size_t safe = static_cast<std::size_t>((now - kInflateWindow - 1) / n);
                if (safe < end) end = safe;
                if (end > height) end = height;
                if (end > done_rows) unfilter_to(end);
            }
            if (result >= 0 && static_cast<std::uint64_t>(result) == p.raw_size) unfilter_to(height);
            told.now(follow && done_rows == height);
        };
        run_on_threads(lent + 1, body);
        flate_threads_return(lent);
        got = result;
    } else {
        got = zo_inflate(z + 2, p.idat_len - kZlibOverhead, base, p.raw_size);
    }
    if (got < 0 || static_cast<std::uint64_t>(got) != p.raw_size) return fail(PAGINO_STATUS_PNG_INFLATE, status);
    p.idat.reset();
    // As in the decoder, a checksum that does not match is reported before a
    // failed allocation.
    auto fail_after_inflate = [&]() -> std::uint8_t * {
        adler32_sum whole;
        whole.update(raw.get(), p.raw_size);
        return fail(whole.value() != stored_sum ? PAGINO_STATUS_PNG_CHECKSUM : PAGINO_STATUS_OUT_OF_MEMORY, status);
    };
    if (!ring) {
        ring.reset(static_cast<std::uint8_t *>(std::calloc(alloc_size(2 * rb), 1)));
        if (!ring) return fail_after_inflate();
        prev = ring.get();
    }
    malloc_ptr<std::uint8_t> out;
    if (interlaced) {
        out.reset(static_cast<std::uint8_t *>(std::calloc(alloc_size(out_size), 1)));
        if (!out) return fail_after_inflate();
        place_passes(p, raw.get(), out.get(), ring.get(), &sum);
    } else {
        unfilter_to(static_cast<std::size_t>(p.height));
        told.now(follow != nullptr);  // a follower not given the rows was given none
        // The unused low bits that end each row cleared, once no row is
        // reconstructed from them any more: the output is the same for
        // every file of the same samples.
        if (const auto used = static_cast<unsigned>(static_cast<std::uint64_t>(p.bits_per_pixel) *
                                                    static_cast<std::uint64_t>(p.width) % 8))
            for (std::size_t y = 0; y < static_cast<std::size_t>(p.height); ++y)
                base[y * n + n - 1] = static_cast<std::uint8_t>(base[y * n + n - 1] & (0xFF00u >> used));
        out = std::move(raw);
        // The filter bytes left at the end go back only where they are a
        // real part of the block: a block shrunk by a byte a row no longer
        // fits the next picture of the same size, which would then take
        // fresh pages instead of this one.
        if (p.raw_size - out_size <= p.raw_size / 8) {
        } else if (void *fit = std::realloc(out.get(), held_size(out_size))) {
            (void)out.release();
            out.reset(static_cast<std::uint8_t *>(fit));
        }
    }
    if (sum.value() != stored_sum) return fail(PAGINO_STATUS_PNG_CHECKSUM, status);
    *row_bytes = rb;
    *status = PAGINO_OK;
    if (unknown_filters) *unknown_filters = unknown;
    return out.release();
}

}  // namespace pagino
