// Reading a whole file into memory.
#ifndef PAGINO_BASE_FILE_H
#define PAGINO_BASE_FILE_H

#include "base/memory.h"

#include <cstdint>

// A file's bytes in big_alloc'd storage (at least one byte is allocated, so
// that an empty file still yields a buffer).
struct file_bytes {
    malloc_ptr<std::uint8_t> bytes;
    std::uint64_t size = 0;
};

// Reads the file at path whole.  False if it cannot be opened, sized or read
// in full, if it is longer than max_size, or if memory runs out; out is then
// left empty.
bool read_whole_file(const char *path, std::uint64_t max_size, file_bytes *out);

#endif
