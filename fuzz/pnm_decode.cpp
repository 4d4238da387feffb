// The netpbm decoder on arbitrary bytes: the count of images, and the
// first two decoded.  Sizes need no cap here: the decoder refuses a file
// too short for its declared size before it allocates.
#include "picture_check.h"
#include "pnm/pnm.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace pagino;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    auto *copy = static_cast<std::uint8_t *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    std::uint32_t count = 0;
    const char *counted = pnm_count(copy, size, &count);
    if (!counted && count == 0) __builtin_trap();
    for (std::uint32_t i = 0; i < 2; ++i) {
        decoded_picture p;
        const char *msg = pnm_decode(copy, size, i, &p);
        if (msg) {
            if (std::strncmp(msg, "pnm: ", 5) != 0 || p.rows) __builtin_trap();
            // A file whose first image the count reads decodes it, but for a
            // raw sample above maxval, which only decoding looks at.
            if (i == 0 && !counted && std::strcmp(msg, "pnm: sample above maxval") != 0) __builtin_trap();
        } else {
            if (counted || i >= count) __builtin_trap();
            check_picture(p);
        }
    }
    std::free(copy);
    return 0;
}
