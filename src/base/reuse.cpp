// The store of freed large blocks behind big_alloc and free_deleter.  A
// block is kept when it is at least kPoolMinBlock bytes and no larger than
// the store's limit (older blocks are freed to make room), and handed out
// for a request it fits without wasting more than a quarter of itself:
// pages of one job are mostly alike, so the buffers of one page serve the
// next, whichever thread frees and asks for them.
#include "base/memory.h"

#include <malloc.h>

#include <cstdint>

namespace pagino {

namespace {

struct held_lock {
    pthread_mutex_t &m;
    explicit held_lock(pthread_mutex_t &mutex) : m(mutex) { pthread_mutex_lock(&m); }
    ~held_lock() { pthread_mutex_unlock(&m); }
};

// A block the store lets go to make room is freed to the C library, which
// keeps it for the thread that allocated it: its whole pages go back to the
// kernel first, so that no thread holds memory only it could reuse.  The
// address range stays the library's, mapped again as it is written.  (The
// blocks left with the store at the end of its job are freed as they are:
// returning their pages then costs a big picture's conversion 2 %.)
void release_pages_and_free(void *p) {
#if defined(MADV_DONTNEED) && !defined(PAGINO_PORTABLE)
    constexpr std::uintptr_t kPage = 4096;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::size_t size = malloc_usable_size(p);
    // The C library keeps its own bookkeeping in the first bytes of a freed
    // block: the page that holds them stays.
    const std::uintptr_t first = (at + 64 + kPage - 1) & ~(kPage - 1), end = (at + size) & ~(kPage - 1);
    if (end > first) madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED);
#endif
    std::free(p);
}

}  // namespace

block_pool::~block_pool() {
    for (int i = 0; i < count; ++i) std::free(blocks[i]);
    pthread_mutex_destroy(&lock);
}

bool pool_keep(void *p) noexcept {
    block_pool &pool = *t_block_pool;
    const std::size_t size = malloc_usable_size(p);
    if (size < kPoolMinBlock || size > pool.limit) return false;
    // The oldest blocks make room: the sizes a job asks for now are those
    // it freed last.
    void *evicted[block_pool::kBlocks];
    int n_evicted = 0;
    {
        held_lock held(pool.lock);
        while (pool.count == block_pool::kBlocks || pool.held + size > pool.limit) {
            evicted[n_evicted++] = pool.blocks[0];
            pool.held -= pool.sizes[0];
            --pool.count;
            for (int i = 0; i < pool.count; ++i) {
                pool.blocks[i] = pool.blocks[i + 1];
                pool.sizes[i] = pool.sizes[i + 1];
            }
        }
        pool.blocks[pool.count] = p;
        pool.sizes[pool.count] = size;
        ++pool.count;
        pool.held += size;
    }
    for (int i = 0; i < n_evicted; ++i) release_pages_and_free(evicted[i]);
    return true;
}

void *pool_take(std::size_t n) noexcept {
    block_pool &pool = *t_block_pool;
    held_lock held(pool.lock);
    int best = -1;
    for (int i = 0; i < pool.count; ++i)
        if (pool.sizes[i] >= n && pool.sizes[i] - n <= pool.sizes[i] / 4 &&
            (best < 0 || pool.sizes[i] < pool.sizes[best]))
            best = i;
    if (best < 0) return nullptr;
    void *p = pool.blocks[best];
    pool.held -= pool.sizes[best];
    --pool.count;
    for (int i = best; i < pool.count; ++i) {
        pool.blocks[i] = pool.blocks[i + 1];
        pool.sizes[i] = pool.sizes[i + 1];
    }
    return p;
}

}  // namespace pagino
