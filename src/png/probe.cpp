// A look at a PNG file's header without decoding it: enough for a caller
// that must know, before the pixels, whether a page can be transparent.
#include "png/png.h"

#include <unistd.h>

#include <cstring>

namespace pagino {

int png_probe_mem(const std::uint8_t *d, std::uint64_t n, png_header_info *info) {
    // Signature, then IHDR: length 13, type, width, height, depth, colour type.
    if (n < 8 + 8 + 13 || std::memcmp(d, kPngSignature, 8) != 0 || std::memcmp(d + 12, "IHDR", 4) != 0)
        return 0;
    const std::uint8_t depth = d[24], colour = d[25];
    info->bit_depth = depth;
    info->color_type = colour;
    info->interlaced = d[28] != 0;
    // Alpha comes from an alpha channel, or from tRNS on palette and 1- to
    // 8-bit grey images.  Any "tRNS" in the bytes counts: a file the look
    // wrongly suspects is only decoded once more.
    bool trns = memmem(d, static_cast<std::size_t>(n), "tRNS", 4) != nullptr;
    info->may_have_alpha = colour == 4 || colour == 6 || (colour == 3 && trns) ||
                           (colour == 0 && depth <= 8 && trns);
    return 1;
}

int png_probe_file(int fd, png_header_info *info) {
    std::uint8_t head[33];
    if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        !png_probe_mem(head, sizeof head, info))
        return 0;
    const bool key_matters = info->color_type == 3 || (info->color_type == 0 && info->bit_depth <= 8);
    info->may_have_alpha = info->color_type == 4 || info->color_type == 6;
    if (!key_matters) return 1;
    // The chunk headers alone, as the decoder's walk frames them: tRNS
    // anywhere before IEND is taken.
    for (off_t at = 33;;) {
        std::uint8_t chunk[8];
        if (pread(fd, chunk, sizeof chunk, at) != static_cast<ssize_t>(sizeof chunk)) break;
        const std::uint32_t len = (std::uint32_t{chunk[0]} << 24) | (std::uint32_t{chunk[1]} << 16) |
                                  (std::uint32_t{chunk[2]} << 8) | chunk[3];
        if (std::memcmp(chunk + 4, "IEND", 4) == 0) break;
        if (std::memcmp(chunk + 4, "tRNS", 4) == 0) {
            info->may_have_alpha = true;
            break;
        }
        at += off_t{12} + off_t{len};
    }
    return 1;
}

}  // namespace pagino
