// png_peek_rows: the first rows of a picture from the start of its image
// data, without inflating the rest: enough for a writer to tell whether a
// smaller form of the picture may exist before it decodes the whole.
#include "pagino.h"

#include "base/memory.h"
#include "flate/flate.h"
#include "png/decoder.h"
#include "png/png.h"

#include <cstring>

namespace pagino {

using namespace pngdec;

namespace {
constexpr std::size_t kPeekWindow = 4 * kInflateWindowMin;
}  // namespace

std::uint64_t png_peek_rows(const png_file_info &info, std::uint64_t rows, malloc_ptr<std::uint8_t> *out,
                            std::uint64_t *row_bytes) {
    *row_bytes = 0;
    if (!info.idat || info.idat_len < kZlibOverhead || info.interlaced || info.width <= 0 || info.height <= 0)
        return 0;
    const int channels = info.color_type == 2 ? 3 : info.color_type == 6 ? 4 : info.color_type == 4 ? 2 : 1;
    const std::uint64_t bits = std::uint64_t(channels) * std::uint64_t(info.bit_depth);
    const std::uint64_t rb = (bits * std::uint64_t(info.width) + 7) / 8, stride = rb + 1;
    if (rows > std::uint64_t(info.height)) rows = std::uint64_t(info.height);
    const std::uint64_t want = rows * stride;
    malloc_ptr<std::uint8_t> raw(static_cast<std::uint8_t *>(std::malloc(alloc_size(want + 2 * rb + 1))));
    malloc_ptr<std::uint8_t> window(static_cast<std::uint8_t *>(std::malloc(kPeekWindow)));
    if (!raw || !window) return 0;
    std::uint64_t have = 0;
    // The limit is the whole image's: the pieces stop once the rows are in.
    inflate_each(info.idat.get() + 2, info.idat_len - kZlibOverhead, std::uint64_t(info.height) * stride,
                 window.get(), kPeekWindow,
                 [&](const std::uint8_t *s, std::size_t n) {
                     const std::uint64_t k = n < want - have ? n : want - have;
                     std::memcpy(raw.get() + have, s, static_cast<std::size_t>(k));
                     have += k;
                     return have < want;
                 });
    rows = have / stride;
    if (rows == 0) return 0;
    // Reconstructed in place, row y at y * rb (as png_decode_native does).
    const unfilter_fn unfilter = unfilter_for(bits >= 8 ? static_cast<int>(bits / 8) : 1);
    std::uint8_t *zero = raw.get() + want;
    std::memset(zero, 0, held_size(rb));
    const std::uint8_t *prev = zero;
    for (std::uint64_t y = 0; y < rows; ++y) {
        const std::uint8_t *line = raw.get() + y * stride;
        unfilter(line[0], line + 1, raw.get() + y * rb, prev, static_cast<std::size_t>(rb));
        prev = raw.get() + y * rb;
    }
    *out = std::move(raw);
    *row_bytes = rb;
    return rows;
}

}  // namespace pagino
