// The pieces of zdeflate_bands, for a caller that runs the bands among
// tasks of its own on the same threads.
#ifndef PAGINO_FLATE_BANDS_H
#define PAGINO_FLATE_BANDS_H

#include <atomic>
#include <cstdint>

#include "base/adler32.h"
#include "base/memory.h"
#include "base/threads.h"
#include "flate/deflate.h"
#include "flate/workers.h"

namespace pagino {

class deflate_bands_job {
public:
    // The bands of src[0, n) into dst (zdeflate_bound(n) bytes); false, and
    // no band, where the input is too short for two (zdeflate's own stream
    // then) or the allocation fails (*failed set).
    bool plan(const std::uint8_t *src, std::uint64_t n, std::uint64_t row, std::uint8_t *dst, bool *failed,
              deflate_effort effort = deflate_effort::normal);
    std::uint64_t bands() const { return count_; }
    // The input bytes [*from, *to) that band k reads, its window included.
    void reads(std::uint64_t k, std::uint64_t *from, std::uint64_t *to) const;
    // Compresses band k on the thread that share_tasks calls worker; any
    // order, any threads.  False if the encoder's state cannot be had.
    bool run(std::uint64_t k, int worker);
    // Once every band has run: the stream put together; its length.
    std::uint64_t finish();

private:
    struct band {
        std::uint64_t begin, size;  // the input's bytes
        std::uint64_t at;           // where its room in dst begins
        std::uint64_t out;          // the length of its blocks
        adler32_sum sum;            // of its bytes, started from zero
    };
    const std::uint8_t *src_ = nullptr;
    std::uint64_t n_ = 0, row_ = 0, count_ = 0;
    deflate_effort effort_ = deflate_effort::normal;
    std::uint8_t *dst_ = nullptr;
    malloc_ptr<band> bands_;
    malloc_ptr<zdeflate_scratch> scratch_[kFlateThreads];
};

// Rows that another thread is still making, in order: rows [0, ready())
// are there for good.
class rows_feed {
public:
    static constexpr std::uint64_t kStopped = ~std::uint64_t{0};
    // Rows [0, n) are there (n never falls), or kStopped: no more will be.
    void publish(std::uint64_t n) {
        ready_.store(n, std::memory_order_release);
        changed_.wake();
    }
    std::uint64_t ready() const { return ready_.load(std::memory_order_acquire); }
    // Returns once rows [0, n) are there: true, or false if stopped first.
    bool wait_for(std::uint64_t n) {
        std::uint64_t r = 0;
        changed_.wait_until([&] {
            r = ready();
            return r >= n;
        });
        return r != kStopped;
    }

private:
    std::atomic<std::uint64_t> ready_{0};
    wake_word changed_;
};

// zdeflate_rows of a large picture with the usual search, in tasks that
// share_tasks (or threads of the caller's) may run in any number at once:
// the two trials, each making its own rows, the pieces of the filtered
// rows, and their bands, each once the pieces it reads are done.  The rows
// may still be being made (feed): every task then waits for those it reads.
class deflate_rows_job {
public:
    // False where zdeflate_rows codes the picture otherwise (small, or few
    // rows), or memory runs out (*failed).  dst as for zdeflate_rows.
    bool plan(const std::uint8_t *pixels, std::uint64_t row_bytes, std::uint64_t height, unsigned bpp,
              std::uint8_t *dst, rows_feed *feed, bool *failed);
    std::uint64_t tasks() const { return 2 + pieces_ + bands_.bands(); }
    // Tasks are handed out in order: a task waits only for earlier ones (and
    // for the feed).  worker as for share_tasks.  False if the feed stopped
    // or memory ran out.
    bool run(std::uint64_t k, int worker);
    // Once every task has run and every row is there: the stream's length,
    // 0 on failure.
    std::uint64_t finish();

private:
    struct trial_gate final : deflate_gate {
        deflate_rows_job *job = nullptr;
        bool predict = false;
        std::uint64_t made = 0;  // bands of the trial's rows made
        std::uint64_t need(std::uint64_t upto) override;
    };
    std::uint64_t trial_first_row(std::uint64_t k) const;
    bool wait_rows(std::uint64_t n) { return !feed_ || feed_->wait_for(n); }

    const std::uint8_t *pixels_ = nullptr;
    std::uint64_t row_bytes_ = 0, height_ = 0, row_ = 0, size_ = 0;
    unsigned bpp_ = 1;
    std::uint8_t *dst_ = nullptr;
    rows_feed *feed_ = nullptr;
    malloc_ptr<std::uint8_t> filtered_, trial_;
    std::uint8_t *a_ = nullptr, *b_ = nullptr, *z_ = nullptr;
    std::uint64_t band_rows_ = 0, sample_ = 0, trial_bound_ = 0;
    deflate_bands_job bands_;
    bool banded_ = false;
    std::uint64_t per_ = 1, pieces_ = 0;
    malloc_ptr<std::atomic<bool>> piece_done_;
    wake_word pieces_changed_;
    std::uint64_t lengths_[2] = {0, 0};
    std::atomic<std::uint64_t> beaten_[2] = {kLonger, kLonger};  // the other trial's length
    std::atomic<int> trials_left_{2};
    std::atomic<bool> unfiltered_{false}, failed_{false};
};

}  // namespace pagino

#endif
