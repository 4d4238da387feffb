// png_decode_native, png_read_file_info and png_check_image_data against
// png_decode_mem on arbitrary bytes taken as a PNG file.  All four must
// reach the same verdict with the same message; when they succeed, the
// native samples of 8- and 16-bit grey and colour images must be what the
// RGBA8 decode shows (its samples are the high bytes; alpha only where the
// image has a channel for it); and a decode that may unfilter beside its
// inflate gives what the plain one gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "png/png.h"

using namespace pagino;

namespace {

// Which RGBA8 byte each stored channel shows, by colour type.
bool samples_match(const png_file_info &info, const std::uint8_t *rows, std::uint64_t row_bytes,
                   const std::uint8_t *rgba) {
    static constexpr int kChannel[7][4] = {{0}, {}, {0, 1, 2}, {}, {0, 3}, {}, {0, 1, 2, 3}};
    static constexpr int kCount[7] = {1, 0, 3, 0, 2, 0, 4};
    const int ct = info.color_type;
    if (ct == 3 || info.bit_depth < 8) return true;
    const int sb = info.bit_depth / 8;
    for (std::int64_t y = 0; y < info.height; ++y)
        for (std::int64_t x = 0; x < info.width; ++x) {
            const std::uint8_t *px = rows + static_cast<std::uint64_t>(y) * row_bytes +
                                     static_cast<std::uint64_t>(x * kCount[ct] * sb);
            const std::uint8_t *o = rgba + 4 * (y * info.width + x);
            for (int c = 0; c < kCount[ct]; ++c)
                if (px[c * sb] != o[kChannel[ct][c]]) return false;
        }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The file in an allocation of exactly its size, so a read past its end
    // reaches the sanitizer's red zone.
    auto *file = static_cast<std::uint8_t *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(file, data, size);
    std::int32_t w = 0, h = 0;
    // Statuses no decode gives, so that one left unset shows.
    constexpr pagino_status kUnset = PAGINO_STATUS_STOPPED;
    pagino_status want = kUnset;
    std::uint8_t *rgba = png_decode_mem(file, size, &w, &h, &want);
    if (want == kUnset || (rgba != nullptr) != (want == PAGINO_OK)) __builtin_trap();

    png_file_info info;
    const pagino_status got = png_read_file_info(file, size, true, &info);
    if (got) {
        if (rgba || got != want) __builtin_trap();
    } else {
        std::uint64_t unknown = 0;
        const pagino_status check = png_check_image_data(info, &unknown);
        if (check != want) __builtin_trap();
    }

    png_file_info ninfo;
    std::uint64_t row_bytes = 0;
    pagino_status message = kUnset;
    std::uint64_t unknown = 0;
    std::uint8_t *rows = png_decode_native(file, size, &ninfo, &row_bytes, &message, &unknown);
    if ((rows != nullptr) != (rgba != nullptr) || message != want) __builtin_trap();
    if (rows && (ninfo.width != w || ninfo.height != h || !samples_match(ninfo, rows, row_bytes, rgba)))
        __builtin_trap();
    // Large pictures are unfiltered beside their inflate when the decode
    // may take a thread: the same rows, the same verdict.
    png_file_info tinfo;
    std::uint64_t t_row_bytes = 0, t_unknown = 0;
    pagino_status t_message = kUnset;
    std::uint8_t *t_rows = png_decode_native(file, size, &tinfo, &t_row_bytes, &t_message, &t_unknown, nullptr, true);
    if ((t_rows != nullptr) != (rows != nullptr) || t_message != message || t_unknown != unknown)
        __builtin_trap();
    if (rows && (t_row_bytes != row_bytes ||
                 std::memcmp(t_rows, rows, row_bytes * static_cast<std::uint64_t>(ninfo.height)) != 0))
        __builtin_trap();
    std::free(t_rows);
    std::free(rows);
    std::free(rgba);
    std::free(file);
    return 0;
}
