// Whole-file reading for the decoders and the front end: the size is taken
// first, so that the buffer is allocated once and its pages mapped in one
// call before the read fills them.
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace pagino {

bool read_whole_file(const char *path, std::uint64_t max_size, file_bytes *out) {
    out->bytes.reset();
    out->size = 0;
    // Only a regular file has a size to read to.  The open does not wait for
    // a FIFO's writer, so that a FIFO where a file was expected is refused
    // at once instead of holding the caller until someone writes to it.
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_size ||
        static_cast<std::uint64_t>(st.st_size) > SIZE_MAX)
        return false;
    const auto n = static_cast<std::size_t>(st.st_size);
    malloc_ptr<std::uint8_t> buf(static_cast<std::uint8_t *>(big_alloc(n ? n : 1)));
    if (!buf) return false;
    prefault(buf.get(), n);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd.get(), buf.get() + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        // A file that shrank under the read is refused as one that cannot
        // be read in full.
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    out->bytes = std::move(buf);
    out->size = n;
    return true;
}

}  // namespace pagino
