// Reading a whole file into memory.
#ifndef PAGINO_BASE_FILE_H
#define PAGINO_BASE_FILE_H

#include "base/memory.h"

#include <unistd.h>

#include <cstdint>

namespace pagino {

// A file's bytes in big_alloc'd storage (at least one byte is allocated, so
// that an empty file still yields a buffer).
struct file_bytes {
    malloc_ptr<std::uint8_t> bytes;
    std::uint64_t size = 0;
};

// An open file descriptor, closed on every path that does not take it with
// release().
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd &&o) noexcept : fd_(o.release()) {}
    unique_fd &operator=(unique_fd &&o) noexcept {
        reset(o.release());
        return *this;
    }
    ~unique_fd() { reset(); }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Reads the file at path whole.  False if it cannot be opened, sized or read
// in full, if it is longer than max_size, or if memory runs out; out is then
// left empty.
bool read_whole_file(const char *path, std::uint64_t max_size, file_bytes *out);

}  // namespace pagino

#endif
