// Work that follows the rows of a picture while a decoder reconstructs
// them, on the decoder's threads, so that it is mostly done when the
// decode is.
#ifndef PAGINO_BASE_FOLLOW_H
#define PAGINO_BASE_FOLLOW_H

#include <cstdint>

namespace pagino {

struct rows_follower {
    // Rows [first, end) are reconstructed for good: rows of row_bytes bytes
    // at base + y * row_bytes.  Called in order, on the thread that
    // unfilters, and only until ended.
    virtual void rows(const std::uint8_t *base, std::uint64_t row_bytes, std::uint64_t first, std::uint64_t end) = 0;
    // Called once, whatever happens: all true when every row was given.
    virtual void ended(bool all) = 0;
    // Threads worth lending it beside the decode's, and what thread i of
    // them runs: it returns once nothing is left to begin, or the work
    // stopped (it must return once ended has been called).
    virtual int helpers() const = 0;
    virtual void help(int i) = 0;

protected:
    ~rows_follower() = default;
};

}  // namespace pagino

#endif
