// Whole-file reading for the decoders and the front end: the size is taken
// first, so that the buffer is allocated once and its pages mapped in one
// call before the read fills them.
#include "base/file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

bool read_whole_file(const char *path, std::uint64_t max_size, file_bytes *out) {
    out->bytes.reset();
    out->size = 0;
    file_ptr f(std::fopen(path, "rb"));
    if (!f) return false;
    // A directory opens, and seeks to an end near LONG_MAX.
    struct stat st;
    if (fstat(fileno(f.get()), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (std::fseek(f.get(), 0, SEEK_END) != 0) return false;
    long size = std::ftell(f.get());
    if (size < 0 || static_cast<std::uint64_t>(size) > max_size ||
        static_cast<std::uint64_t>(size) > SIZE_MAX || std::fseek(f.get(), 0, SEEK_SET) != 0)
        return false;
    auto n = static_cast<std::size_t>(size);
    malloc_ptr<std::uint8_t> buf(static_cast<std::uint8_t *>(big_alloc(n ? n : 1)));
    if (!buf) return false;
    prefault(buf.get(), n);
    if (std::fread(buf.get(), 1, n, f.get()) != n) return false;
    out->bytes = std::move(buf);
    out->size = n;
    return true;
}
