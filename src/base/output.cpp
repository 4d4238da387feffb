// The output's buffered writing: the bytes of a document gathered into one
// buffer and written out a megabyte at a time, or directly when a piece is
// large, to whichever descriptor the output holds (a temporary file, the
// target itself, or the caller's) or to the caller's write function; data
// from another file copied in the kernel where it can.  Where the bytes end
// up is the business of output_replace.cpp (a path) and output_memory.cpp (a
// buffer).
#include "base/output.h"
#include "base/system.h"

#include "base/nosignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pagino {

bool output_file::fail(output_error e, int err) {
    if (error_ == output_error::none) {
        error_ = e;
        errno_ = err;
    }
    return false;
}

const char *output_file::error_text() const {
    switch (error_) {
    case output_error::none: return "no error";
    case output_error::open: return "cannot open output file";
    case output_error::write: return "write failed";
    case output_error::read: return "cannot read input";
    case output_error::replace: return "cannot replace output file";
    case output_error::stopped: return "stopped by the write function";
    }
    return "unknown error";
}

void output_file::close_all() {
    if (fd_ >= 0 && method_ != output_method::descriptor) ::close(fd_);
    fd_ = -1;
    if (target_fd_ >= 0) ::close(target_fd_);
    target_fd_ = -1;
    if (temp_name_ && dir_fd_ >= 0) unlinkat(dir_fd_, temp_name_.get(), 0);
    temp_name_.reset();
    if (dir_fd_ >= 0) ::close(dir_fd_);
    dir_fd_ = -1;
    name_.reset();
    buf_.reset();
    used_ = 0;
    mem_ = memory_doc();
    write_fn_ = nullptr;
    write_user_ = nullptr;
    method_ = output_method::none;
}

void output_file::abort() {
    close_all();
    taken_.reset();
    taken_size_ = 0;
}

bool output_file::open_fd(int fd) {
    abort();
    error_ = output_error::none;
    errno_ = 0;
    offset_ = 0;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return fail(output_error::open, errno);
    if ((flags & O_ACCMODE) == O_RDONLY) return fail(output_error::open, EBADF);
    buf_.reset(static_cast<std::uint8_t *>(std::malloc(kBufSize)));
    if (!buf_) return fail(output_error::open, ENOMEM);
    fd_ = fd;
    method_ = output_method::descriptor;
    return true;
}

bool output_file::open_function(output_write_fn fn, void *user) {
    abort();
    error_ = output_error::none;
    errno_ = 0;
    offset_ = 0;
    if (!fn) return fail(output_error::open, EINVAL);
    buf_.reset(static_cast<std::uint8_t *>(std::malloc(kBufSize)));
    if (!buf_) return fail(output_error::open, ENOMEM);
    write_fn_ = fn;
    write_user_ = user;
    method_ = output_method::function;
    return true;
}

bool output_file::write_out(const std::uint8_t *p, std::size_t n) {
    if (method_ == output_method::function) {
        // A refusal is final: error_ now stops every write before it gets
        // here, so the function sees nothing after the piece it refused.
        if (n && write_fn_(write_user_, p, n) != 0) return fail(output_error::stopped, 0);
        return true;
    }
    while (n) {
        ssize_t r = write_nosignal(fd_, p, n < kMaxIo ? n : kMaxIo);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(output_error::write, errno);
        }
        if (r == 0) return fail(output_error::write, ENOSPC);
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool output_file::flush() {
    if (error_ != output_error::none) return false;
    if (method_ == output_method::memory) return true;
    std::size_t n = used_;
    used_ = 0;
    return write_out(buf_.get(), n);
}

bool output_file::write(const void *p, std::size_t n) {
    if (error_ != output_error::none) return false;
    if (!is_open()) return fail(output_error::write, EBADF);
    auto src = static_cast<const std::uint8_t *>(p);
    if (method_ == output_method::memory) return write_memory(src, n);
    offset_ += n;
    if (n <= kBufSize - used_) {
        std::memcpy(buf_.get() + used_, src, n);
        used_ += n;
        return used_ < kBufSize || flush();
    }
    // Big writes skip the buffer: one copy fewer, and one call for all.
    if (n >= kBufSize) return flush() && write_out(src, n);
    std::size_t head = kBufSize - used_;
    std::memcpy(buf_.get() + used_, src, head);
    used_ = kBufSize;
    if (!flush()) return false;
    std::memcpy(buf_.get(), src + head, n - head);
    used_ = n - head;
    return true;
}

bool output_file::copy_by_pread(int in_fd, std::uint64_t offset, std::uint64_t n) {
    while (n) {
        std::size_t want = n < kBufSize ? static_cast<std::size_t>(n) : kBufSize;
        ssize_t r = pread(in_fd, buf_.get(), want, static_cast<off_t>(offset));
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(output_error::read, errno);
        }
        if (r == 0) return fail(output_error::read, ENODATA);  // the input is shorter
        auto got = static_cast<std::size_t>(r);
        if (!write_out(buf_.get(), got)) return false;
        offset += got;
        n -= got;
        offset_ += got;
    }
    return true;
}

bool output_file::copy_from(int in_fd, std::uint64_t offset, std::uint64_t n) {
    if (error_ != output_error::none) return false;
    if (!is_open()) return fail(output_error::write, EBADF);
    if (!flush()) return false;
    if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
        n > static_cast<std::uint64_t>(INT64_MAX) - offset)
        return fail(output_error::read, EINVAL);
    if (method_ == output_method::memory) return copy_into_memory(in_fd, offset, n);
    if (method_ == output_method::function) return copy_by_pread(in_fd, offset, n);
    auto in_off = static_cast<off_t>(offset);
    while (n) {
        std::size_t want = n < kMaxIo ? static_cast<std::size_t>(n) : kMaxIo;
        ssize_t r = sys_copy_range(in_fd, &in_off, fd_, nullptr, want);
        if (r < 0 && errno == EINTR) continue;
        // Any failure, and no progress (the input may be shorter, or a file
        // system may report nothing copied), goes the plain way: it copies
        // across file systems and into pipes, and names the failing side.
        if (r <= 0) break;
        n -= static_cast<std::uint64_t>(r);
        offset_ += static_cast<std::uint64_t>(r);
    }
    return copy_by_pread(in_fd, static_cast<std::uint64_t>(in_off), n);
}

bool output_file::commit() {
    if (!is_open()) return error_ == output_error::none ? fail(output_error::write, EBADF) : false;
    return method_ == output_method::memory ? commit_memory() : commit_file();
}

}  // namespace pagino
