// What every fuzz target of a decoder that hands out a decoded_picture
// checks on it: a layout that picture.h allows, and every byte of its rows,
// palette and profile read, so that a buffer shorter than its stated size
// shows under AddressSanitizer.  (Bytes left uninitialised would take
// MemorySanitizer, which no build here uses.)
#ifndef PAGINO_FUZZ_PICTURE_CHECK_H
#define PAGINO_FUZZ_PICTURE_CHECK_H

#include "base/picture.h"

#include <cstdint>

using namespace pagino;

inline volatile std::uint8_t g_picture_sink;

inline void check_picture(const decoded_picture &p) {
    if (p.width <= 0 || p.height <= 0 || !p.rows) __builtin_trap();
    if (p.colors < 1 || p.colors > 4) __builtin_trap();
    if (p.bits != 1 && p.bits != 2 && p.bits != 4 && p.bits != 8 && p.bits != 16) __builtin_trap();
    if (p.alpha && p.bits < 8) __builtin_trap();
    if (p.palette && (p.colors != 1 || p.bits == 16 || p.palette_entries < 1 || p.palette_entries > 256))
        __builtin_trap();
    if (p.palette_alpha && (!p.palette || p.palette_alpha_len > p.palette_entries)) __builtin_trap();
    std::uint64_t samples = static_cast<std::uint64_t>(p.width) * static_cast<std::uint64_t>(p.colors + p.alpha);
    if (p.row_bytes != (samples * static_cast<std::uint64_t>(p.bits) + 7) / 8) __builtin_trap();
    std::uint8_t sum = 0;
    for (std::uint64_t i = 0, n = p.row_bytes * static_cast<std::uint64_t>(p.height); i < n; ++i)
        sum = static_cast<std::uint8_t>(sum + p.rows.get()[i]);
    for (std::uint32_t i = 0; p.palette && i < p.palette_entries * 3; ++i)
        sum = static_cast<std::uint8_t>(sum + p.palette.get()[i]);
    for (std::uint32_t i = 0; p.palette_alpha && i < p.palette_alpha_len; ++i)
        sum = static_cast<std::uint8_t>(sum + p.palette_alpha.get()[i]);
    for (std::uint64_t i = 0; p.icc && i < p.icc_len; ++i) sum = static_cast<std::uint8_t>(sum + p.icc.get()[i]);
    if (!(p.x_dpi >= 0) || !(p.y_dpi >= 0) || p.orientation < 0 || p.orientation > 8) __builtin_trap();
    g_picture_sink = sum;
}

#endif
