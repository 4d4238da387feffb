// The memory output: the document grows in one buffer of its own, handed
// to the caller whole once it is complete.  A small document grows by
// doubling; a big one is given room for all its growth at once (below), so
// that a document of n bytes costs O(n) copying in all.
#include "base/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pagino {

namespace {

// A memory output starts this large and at least doubles when it fills.
constexpr std::size_t kMemStart = std::size_t{64} << 10;
constexpr std::size_t kMemHuge = std::size_t{2} << 20;   // from here on, big_alloc
constexpr std::size_t kMemRoom = std::size_t{256} << 20;  // the room reserved then

}  // namespace

bool output_file::open_memory() {
    abort();
    error_ = output_error::none;
    errno_ = 0;
    offset_ = 0;
    mem_.data.reset(static_cast<std::uint8_t *>(std::malloc(kMemStart)));
    if (!mem_.data) return fail(output_error::open, ENOMEM);
    mem_.capacity = kMemStart;
    method_ = output_method::memory;
    return true;
}

// Room for `more` bytes after the used ones.  Doubling (or more, for one
// big piece) keeps the copies of all the growth below the document's size.
bool output_file::reserve(std::uint64_t more) {
    if (more <= mem_.capacity - mem_.length) return true;
    if (more > SIZE_MAX - mem_.length) return fail(output_error::write, ENOMEM);
    std::size_t need = mem_.length + static_cast<std::size_t>(more);
    std::size_t cap = mem_.capacity > SIZE_MAX / 2 ? SIZE_MAX : mem_.capacity * 2;
    if (cap < need) cap = need;
    if (cap < kMemHuge) {
        void *grown = std::realloc(mem_.data.get(), cap);
        if (!grown) return fail(output_error::write, ENOMEM);
        mem_.data.release();
        mem_.data.reset(static_cast<std::uint8_t *>(grown));
    } else {
        // A big document is given room for all its growth at once, on huge
        // pages: address space it never writes costs no memory, and what it
        // writes is neither copied again nor faulted in twice (realloc would
        // copy it into fresh small pages at each doubling, a fault for every
        // 4 KiB, and the faults of threads converting side by side queue on
        // one lock of the process).  The room left over goes back at
        // commit.  Where the system refuses that much, or the document
        // outgrows it, it doubles.
        malloc_ptr<std::uint8_t> grown;
        if (mem_.capacity < kMemRoom && cap < kMemRoom) {
            grown.reset(static_cast<std::uint8_t *>(big_alloc(kMemRoom)));
            if (grown) cap = kMemRoom;
        }
        if (!grown) grown.reset(static_cast<std::uint8_t *>(big_alloc(cap)));
        if (!grown) return fail(output_error::write, ENOMEM);
        std::memcpy(grown.get(), mem_.data.get(), mem_.length);
        mem_.data = std::move(grown);
    }
    mem_.capacity = cap;
    return true;
}

// Reads n bytes of in_fd from offset straight into the buffer.
bool output_file::copy_into_memory(int in_fd, std::uint64_t offset, std::uint64_t n) {
    if (!reserve(n)) return false;
    // The fresh pages the read reaches, mapped in one call rather than a
    // fault each inside the read.
    prefault(mem_.data.get() + mem_.length, static_cast<std::size_t>(n));
    while (n) {
        std::size_t want = n < kMaxIo ? static_cast<std::size_t>(n) : kMaxIo;
        ssize_t r = pread(in_fd, mem_.data.get() + mem_.length, want, static_cast<off_t>(offset));
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(output_error::read, errno);
        }
        if (r == 0) return fail(output_error::read, ENODATA);  // the input is shorter
        auto got = static_cast<std::size_t>(r);
        mem_.length += got;
        offset_ += got;
        offset += got;
        n -= got;
    }
    return true;
}

bool output_file::write_memory(const std::uint8_t *p, std::size_t n) {
    if (!reserve(n)) return false;
    if (n) std::memcpy(mem_.data.get() + mem_.length, p, n);
    mem_.length += n;
    offset_ += n;
    return true;
}

malloc_ptr<std::uint8_t> output_file::take_memory(std::uint64_t *size) {
    *size = taken_ ? taken_size_ : 0;
    taken_size_ = 0;
    return std::move(taken_);
}

// The slack of the last doubling goes back; a shrink that fails leaves the
// bigger block, which serves as well.
bool output_file::commit_memory() {
    const bool ok = error_ == output_error::none;
    if (ok) {
        void *fit = std::realloc(mem_.data.get(), mem_.length ? mem_.length : 1);
        if (fit) {
            mem_.data.release();
            mem_.data.reset(static_cast<std::uint8_t *>(fit));
        }
        taken_size_ = mem_.length;
        taken_ = std::move(mem_.data);
    }
    close_all();
    return ok;
}

}  // namespace pagino
