// png_decode_mem on well-formed files made from the input, against a plain
// byte-at-a-time reading of the same scanlines (tests/support/
// png_reference.h).  Input: a colour type and depth selector, width - 1
// (0..63 or, with the top bit, up to 2047), height - 1 (0..31), flags for
// PLTE and tRNS with their lengths, then bytes that fill the palette, the
// transparency data and the scanlines (filter bytes included, any value),
// repeated as needed.  Every decoded byte must equal the reference's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "png/png.h"
#include "../tests/support/png_reference.h"

using namespace pagino;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 6) return 0;
    const pngref::kind k = pngref::kKinds[data[0] % (sizeof pngref::kKinds / sizeof pngref::kKinds[0])];
    pngref::scan_image im;
    im.color_type = k.color_type;
    im.depth = k.depth;
    im.width = data[1] & 0x80 ? 1 + ((data[1] & 0x7F) << 4 | (data[2] & 0x0F)) : 1u + (data[1] & 0x3F);
    im.height = 1u + (data[2] >> 4) * 2 + (data[3] & 1);
    const std::uint8_t flags = data[3];
    const std::size_t plte_entries = 1 + data[4];  // 1..256, more than some depths can index
    const std::size_t trns_len = data[5];
    const std::uint8_t *fill = data + 6;
    const std::size_t fill_n = size - 6;
    std::size_t at = 0;
    auto next = [&]() -> std::uint8_t { return fill_n ? fill[at++ % fill_n] : 0; };
    if (k.color_type == 3 || (flags & 2)) {
        im.has_plte = true;
        for (std::size_t i = 0; i < 3 * plte_entries; ++i) im.plte.push_back(next());
    }
    if (flags & 4) {
        im.has_trns = true;
        for (std::size_t i = 0; i < trns_len; ++i) im.trns.push_back(next());
    }
    const std::size_t n = pngref::row_bytes_of(im);
    for (std::uint32_t y = 0; y < im.height; ++y) {
        std::uint8_t t = next();
        // Mostly the defined filter types, so that rows build on each other.
        im.scanlines.push_back(flags & 8 ? t : static_cast<std::uint8_t>(t % 5));
        for (std::size_t i = 0; i < n; ++i) im.scanlines.push_back(next());
    }
    const std::vector<std::uint8_t> file = pngref::file(im);
    auto *copy = static_cast<std::uint8_t *>(std::malloc(file.size()));
    std::memcpy(copy, file.data(), file.size());
    std::int32_t w = 0, h = 0;
    pagino_status status = PAGINO_OK;
    std::uint8_t *px = png_decode_mem(copy, file.size(), &w, &h, &status);
    std::free(copy);
    if (!px || w != static_cast<std::int32_t>(im.width) || h != static_cast<std::int32_t>(im.height)) __builtin_trap();
    const std::vector<std::uint8_t> want = pngref::decode(im);
    if (std::memcmp(px, want.data(), want.size()) != 0) __builtin_trap();
    std::free(px);
    return 0;
}
