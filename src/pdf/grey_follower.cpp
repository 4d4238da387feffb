// The grey form of a large opaque 8-bit RGB picture, made while the
// decoder reconstructs its rows: each batch of rows is turned grey on the
// unfiltering thread and compressed by helper tasks as soon as it is
// published, so that a grey picture stored as RGB costs no pass of its own
// after the decode.  The first pixel that is not grey stops it.
#include "flate/bands.h"
#include "flate/workers.h"
#include "pdf/compact_stages.h"

#include <algorithm>
#include <atomic>

namespace pagino {

// What a grey follower keeps (below, with its calls).
struct pdf_grey_follower::state {
    std::uint64_t w = 0, h = 0;
    malloc_ptr<std::uint8_t> grey;  // the 8-bit grey rows
    malloc_ptr<std::uint8_t> z;     // the stream
    std::uint64_t z_len = 0;
    bool levels[256] = {};          // the levels met (the unfiltering thread's until the end)
    bool colour = false;            // a pixel that is not grey met
    bool stopped = false;           // nothing more comes
    std::uint64_t published = 0;
    rows_feed feed;
    deflate_rows_job job;
    bool planned = false, made = false;
    std::atomic<std::uint64_t> next{0};  // the next task to hand out
};

namespace {
// Helpers beside the decode's two threads; the bands and trials of a
// large picture keep about this many busy.
constexpr int kGreyHelpers = kFlateThreads - 2;
// Rows made between two wakes of the tasks waiting for them.
constexpr std::uint64_t kPublishRows = 16;
}  // namespace

pdf_grey_follower::pdf_grey_follower(std::int32_t width, std::int32_t height) : st_(new state) {
    state &g = *st_;
    g.w = static_cast<std::uint64_t>(width);
    g.h = static_cast<std::uint64_t>(height);
    const std::uint64_t pixels = g.w * g.h;
    g.grey.reset(static_cast<std::uint8_t *>(big_alloc(pixels ? pixels : 1)));
    g.z.reset(static_cast<std::uint8_t *>(big_alloc(zdeflate_bound(g.h * (g.w + 1)))));
    bool failed = false;
    g.planned = g.grey && g.z && pixels > 0 && g.job.plan(g.grey.get(), g.w, g.h, 1, g.z.get(), &g.feed, &failed);
}

pdf_grey_follower::~pdf_grey_follower() { delete st_; }

void pdf_grey_follower::rows(const std::uint8_t *base, std::uint64_t row_bytes, std::uint64_t first,
                             std::uint64_t end) {
    state &g = *st_;
    if (!g.planned || g.colour || g.stopped) return;
    for (std::uint64_t y = first; y < end; ++y) {
        const std::uint8_t *in = base + y * row_bytes;
        std::uint8_t *o = g.grey.get() + y * g.w;
        unsigned differ = 0;
        for (std::uint64_t x = 0; x < g.w; ++x) {
            const unsigned r = in[3 * x];
            differ |= (r ^ in[3 * x + 1]) | (r ^ in[3 * x + 2]);
            o[x] = static_cast<std::uint8_t>(r);
        }
        if (differ) {
            g.colour = true;
            g.feed.publish(rows_feed::kStopped);
            return;
        }
        for (std::uint64_t x = 0; x < g.w; ++x) g.levels[o[x]] = true;
    }
    if (end - g.published >= kPublishRows || end == g.h) {
        g.published = end;
        g.feed.publish(end);
    }
}

void pdf_grey_follower::ended(bool all) {
    state &g = *st_;
    if (!g.planned || g.colour || g.stopped) return;
    if (!all) {
        g.stopped = true;
        g.feed.publish(rows_feed::kStopped);
    } else if (g.published < g.h) {
        g.published = g.h;
        g.feed.publish(g.h);
    }
}

int pdf_grey_follower::helpers() const { return st_->planned ? kGreyHelpers : 0; }

void pdf_grey_follower::help(int i) {
    state &g = *st_;
    for (;;) {
        const std::uint64_t k = g.next.fetch_add(1);
        if (k >= g.job.tasks() || !g.job.run(k, i)) return;
    }
}

bool pdf_grey_follower::complete() {
    state &g = *st_;
    if (!g.planned || g.colour || g.stopped || g.feed.ready() != g.h) return false;
    const std::uint64_t tasks = g.job.tasks(), done = std::min(g.next.load(), tasks);
    if (done < tasks &&
        !share_tasks(tasks - done, 0, [&](std::uint64_t k, int worker) { return g.job.run(done + k, worker); }))
        return false;
    g.z_len = g.job.finish();
    g.made = g.z_len != 0;
    return g.made;
}

bool pdf_grey_follower::take(pdf_blob *out) {
    state &g = *st_;
    if (!g.made || !g.z) return false;
    return compact::own_stream(std::move(g.z), g.z_len, out);
}

const bool *pdf_grey_follower::levels() const { return st_->levels; }

}  // namespace pagino
