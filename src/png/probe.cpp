// A look at a PNG file's header without decoding it: enough for a caller
// that must know, before the pixels, whether a page can be transparent.
#include "png/png.h"

#include <cstring>

int png_probe_mem(const std::uint8_t *d, std::uint64_t n, png_header_info *info) {
    // Signature, then IHDR: length 13, type, width, height, depth, colour type.
    static constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (n < 8 + 8 + 13 || std::memcmp(d, kSignature, 8) != 0 || std::memcmp(d + 12, "IHDR", 4) != 0)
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
