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

namespace {

bool same_text(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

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
    const char *want = nullptr;
    std::uint8_t *rgba = png_decode_mem(file, size, &w, &h, &want);

    png_file_info info;
    const char *got = png_read_file_info(file, size, true, &info);
    if (got) {
        if (rgba || !same_text(got, want)) __builtin_trap();
    } else {
        std::uint64_t unknown = 0;
        const char *check = png_check_image_data(info, &unknown);
        if (rgba ? check != nullptr : !same_text(check, want)) __builtin_trap();
    }

    png_file_info ninfo;
    std::uint64_t row_bytes = 0;
    const char *message = nullptr;
    std::uint64_t unknown = 0;
    std::uint8_t *rows = png_decode_native(file, size, &ninfo, &row_bytes, &message, &unknown);
    if ((rows != nullptr) != (rgba != nullptr) || !same_text(message, rgba ? "" : want)) __builtin_trap();
    if (rows && (ninfo.width != w || ninfo.height != h || !samples_match(ninfo, rows, row_bytes, rgba)))
        __builtin_trap();
    // Large pictures are unfiltered beside their inflate when the decode
    // may take a thread: the same rows, the same verdict.
    png_file_info tinfo;
    std::uint64_t t_row_bytes = 0, t_unknown = 0;
    const char *t_message = nullptr;
    std::uint8_t *t_rows = png_decode_native(file, size, &tinfo, &t_row_bytes, &t_message, &t_unknown, nullptr, true);
    if ((t_rows != nullptr) != (rows != nullptr) || !same_text(t_message, message) || t_unknown != unknown)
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
