// Memory and open files owned by RAII handles, and the allocation of large
// buffers.  Every stage uses these; they use nothing of ours.
#ifndef PAGINO_BASE_MEMORY_H
#define PAGINO_BASE_MEMORY_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

// Owned malloc'd storage; release() hands it on, every other path frees it.
struct free_deleter {
    void operator()(void *p) const noexcept { std::free(p); }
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
// as much again to release them); buffers of a huge page or more are asked
// for on transparent huge pages, which the kernel provides and releases
// several times faster.  Only the whole huge pages are advised: the tail
// stays in small pages, so no memory is taken beyond what is asked for.
inline void *big_alloc(std::size_t n) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;  // x86-64 huge page
    if (n < kHuge) return std::malloc(n);
    void *p = nullptr;
    if (posix_memalign(&p, kHuge, n) != 0) return nullptr;
    madvise(p, n / kHuge * kHuge, MADV_HUGEPAGE);  // advice only: refusal changes nothing
    return p;
}

// Asks the kernel to map the whole pages inside [p, p + n) at once, before
// a read(2) fills them: one call instead of a fault for every page the copy
// reaches.  Advice only: a kernel without it changes nothing.
inline void prefault(void *p, std::size_t n) {
    constexpr std::uintptr_t kPage = 4096;
    auto first = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kPage - 1);
    if (end > first) madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
}

#endif
