// Memory and open files owned by RAII handles, and the allocation of large
// buffers.  Every stage uses these; they use nothing of ours.
#ifndef PAGINO_BASE_MEMORY_H
#define PAGINO_BASE_MEMORY_H

#include <pthread.h>
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace pagino {

// A store of freed large blocks that the threads of one job hand on to
// one another (block_pool in reuse.cpp), so that a buffer of the next page
// takes memory that is mapped already instead of fresh pages: every fresh
// page costs a fault and its zeroing, and every unmapping an interrupt to
// each core that runs a thread of the process.  A thread uses the store set
// by the block_scope it runs in; elsewhere nothing is kept.
struct block_pool;
inline thread_local block_pool *t_block_pool = nullptr;

// Keeps p in the thread's store if it is large enough to be worth it and
// the store has room: true, or false and p untouched.
bool pool_keep(void *p) noexcept;
// A block of at least n bytes from the thread's store, or null.
void *pool_take(std::size_t n) noexcept;

// A byte count to allocate, as size_t: one that the system's size_t cannot
// hold (a 32-bit one) becomes SIZE_MAX, which no allocator grants, so that
// the allocation fails instead of being made too small.
inline std::size_t alloc_size(std::uint64_t n) {
    const auto s = static_cast<std::size_t>(n);
    return s == n ? s : SIZE_MAX;
}
// A length within memory that is there already, so within size_t.
inline std::size_t held_size(std::uint64_t n) { return static_cast<std::size_t>(n); }

// Owned malloc'd storage; release() hands it on, every other path frees it.
struct free_deleter {
    void operator()(void *p) const noexcept {
        if (p && t_block_pool && pool_keep(p)) return;
        std::free(p);
    }
};
template <typename T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

// An open stream, closed on every path that does not take it with release().
struct file_closer {
    void operator()(std::FILE *f) const noexcept { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Storage for large buffers, released with free().  First touch of fresh
// pages dominates the cost of big copies (about 1 GB/s in 4 KiB pages, and
// as much again to release them); the whole huge pages inside a buffer of
// a huge page or more are asked for on transparent huge pages, which the
// kernel provides and releases several times faster.  The ends stay in
// small pages, so no memory is taken beyond what is asked for.  A buffer
// below kMapped is not aligned to a huge page: the C library serves an
// aligned request from a free piece a huge page larger than asked and keeps
// the two ends as free pieces, which pages of several threads, freed out of
// order, cut up until a long conversion holds many times its pages in
// flight.  From kMapped on, the C library maps every request on its own
// (32 MiB: the most glibc's threshold for that rises to), so alignment
// costs only address space, and gives the buffer's first huge page too.
//
// Inside a block_scope, a block the job freed earlier is taken first.
constexpr std::size_t kPoolMinBlock = std::size_t{256} << 10;
inline void *big_alloc(std::size_t n) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;  // x86-64 huge page
    constexpr std::size_t kMapped = std::size_t{32} << 20;
    if (n >= kPoolMinBlock && t_block_pool)
        if (void *kept = pool_take(n)) return kept;
    void *p = nullptr;
    if (n >= kMapped) {
        if (posix_memalign(&p, kHuge, n) != 0) return nullptr;
    } else {
        p = std::malloc(n);
        if (!p || n < kHuge) return p;
    }
#if defined(MADV_HUGEPAGE) && !defined(PAGINO_PORTABLE)
    // Advice only: a refusal changes nothing.
    const auto first = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
    if (end > first) madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
#endif
    return p;
}

// Asks the kernel to map the whole pages inside [p, p + n) at once, before
// a read(2) fills them: one call instead of a fault for every page the copy
// reaches.  Advice only: a kernel or a system without it changes nothing.
inline void prefault(void *p, std::size_t n) {
#if defined(MADV_POPULATE_WRITE) && !defined(PAGINO_PORTABLE)
    constexpr std::uintptr_t kPage = 4096;
    auto first = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kPage - 1);
    if (end > first) madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)n;
#endif
}

// The store of one job: at most kBlocks blocks and `limit` bytes, freed
// with it.  Shared by the threads that run a block_scope on it.  Room for
// the blocks of the pages in flight (a decoded page takes four: the file,
// its image data, the inflated rows and the picture).
struct block_pool {
    static constexpr int kBlocks = 64;
    explicit block_pool(std::size_t most) : limit(most) {}
    ~block_pool();
    block_pool(const block_pool &) = delete;
    block_pool &operator=(const block_pool &) = delete;

    std::size_t limit;
    std::size_t held = 0;
    int count = 0;
    void *blocks[kBlocks] = {};
    std::size_t sizes[kBlocks] = {};
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
};

// Makes pool the calling thread's store until the scope ends.
class block_scope {
public:
    explicit block_scope(block_pool *pool) noexcept : saved_(t_block_pool) { t_block_pool = pool; }
    ~block_scope() { t_block_pool = saved_; }
    block_scope(const block_scope &) = delete;
    block_scope &operator=(const block_scope &) = delete;

private:
    block_pool *saved_;
};

}  // namespace pagino

#endif
