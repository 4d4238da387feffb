// The pieces of zdeflate_bands, for a caller that runs the bands among
// tasks of its own on the same threads.
#ifndef PAGINO_FLATE_BANDS_H
#define PAGINO_FLATE_BANDS_H

#include <cstdint>

#include "base/adler32.h"
#include "base/memory.h"
#include "flate/deflate.h"
#include "flate/workers.h"

class deflate_bands_job {
public:
    // The bands of src[0, n) into dst (zdeflate_bound(n) bytes); false, and
    // no band, where the input is too short for two (zdeflate's own stream
    // then) or the allocation fails (*failed set).
    bool plan(const std::uint8_t *src, std::uint64_t n, std::uint64_t row, std::uint8_t *dst, bool *failed,
              deflate_effort effort = deflate_effort::normal);
    std::uint64_t bands() const { return count_; }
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

#endif
