// Making a decoded_picture: the pixel limit that every decoder applies
// before it allocates anything for a picture, and the storage of its rows.
#ifndef PAGINO_BASE_PICTURE_MAKE_H
#define PAGINO_BASE_PICTURE_MAKE_H

#include "base/picture.h"

#include <cstdint>
#include <cstdlib>

namespace pagino {

// 100 x 2^20 pixels: at 8 bytes per pixel (16-bit RGBA) a whole picture
// stays below 1 GiB and its RGBA8 form at 400 MiB.  A file that declares
// more is refused before any of its pixels are read.
constexpr std::uint64_t kMaxPicturePixels = 104857600;

// Whether a width x height picture is within the limit (both positive).
constexpr bool picture_size_ok(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return false;
    auto w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
    return w <= kMaxPicturePixels && h <= kMaxPicturePixels && w * h <= kMaxPicturePixels;
}

// Sets the size and sample layout of *p and gives it zeroed rows (so that
// the unused low bits ending each row are 0).  False, with p->rows null,
// for a size past the limit, a layout picture.h does not allow, or no
// memory; the size fits, so no product below can overflow.
inline bool picture_make_rows(decoded_picture *p, std::int32_t width, std::int32_t height, int colors,
                              int bits, bool alpha) {
    p->rows.reset();
    if (!picture_size_ok(width, height) || colors < 1 || colors > 4) return false;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return false;
    if (alpha && bits < 8) return false;
    std::uint64_t samples = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(colors + alpha);
    std::uint64_t row_bytes = (samples * static_cast<std::uint64_t>(bits) + 7) / 8;
    void *rows = std::calloc(static_cast<std::size_t>(row_bytes * static_cast<std::uint64_t>(height)), 1);
    if (!rows) return false;
    p->width = width;
    p->height = height;
    p->colors = colors;
    p->bits = bits;
    p->alpha = alpha;
    p->row_bytes = row_bytes;
    p->rows.reset(static_cast<std::uint8_t *>(rows));
    return true;
}

}  // namespace pagino

#endif
