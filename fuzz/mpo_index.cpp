// The multi-picture index on arbitrary bytes: every picture it keeps is a
// JPEG stream inside the file, and the first picture's range is the first
// kept one or the whole file.
#include "jpeg/mpo.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace pagino;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    auto *copy = static_cast<std::uint8_t *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    malloc_ptr<mpo_picture> pics;
    std::uint32_t n = mpo_pictures(copy, size, &pics);
    if ((n == 0) != !pics) __builtin_trap();
    for (std::uint32_t i = 0; i < n; ++i) {
        mpo_picture p = pics.get()[i];
        if (p.len < 4 || p.at > size || p.len > size - p.at) __builtin_trap();
        if (copy[p.at] != 0xFF || copy[p.at + 1] != 0xD8 || copy[p.at + p.len - 1] != 0xD9) __builtin_trap();
    }
    mpo_picture first = mpo_first_picture(copy, size);
    if (n ? (first.at != 0 || first.len != pics.get()[0].len) : (first.at != 0 || first.len != size)) __builtin_trap();
    std::free(copy);
    return 0;
}
