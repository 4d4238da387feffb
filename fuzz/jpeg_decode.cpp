// libFuzzer target for zo_jpeg_decode_impl.  Inputs whose frame headers would
// make the decoder allocate more than a bounded amount are passed over, so
// that out-of-memory does not drown real findings; every output byte is read
// into a sink, so that a buffer shorter than the size the decoder gives shows
// under AddressSanitizer (uninitialised pixels would take MemorySanitizer,
// which no build here uses).  Every input is decoded twice, with the widest
// routines and with the portable ones, and both must give the same result.
#include "jpeg/jpeg.h"
#include "pagino.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace pagino;

namespace {

volatile std::uint32_t sink;

// 256 MB: what one decode may take here (planes, coefficients, output).
constexpr std::uint64_t memory_cap = 256u << 20;

// The decoder allocates, for the frame header it uses, one plane per
// component of whole MCUs (and, for a progressive frame, two bytes of
// coefficients per plane sample) and 4 bytes per pixel of output.  Every
// SOF0/SOF2 pattern anywhere in the input is measured, which covers the one
// the decoder picks.
bool too_big(const std::uint8_t *d, std::size_t n) {
    for (std::size_t p = 0; p + 10 <= n; ++p) {
        if (d[p] != 0xFF || (d[p + 1] != 0xC0 && d[p + 1] != 0xC2)) continue;
        std::uint64_t h = (d[p + 5] << 8) | d[p + 6], w = (d[p + 7] << 8) | d[p + 8];
        unsigned nf = d[p + 9];
        std::uint64_t hmax = 1, vmax = 1;
        for (unsigned i = 0; i < nf && i < 4 && p + 12 + 3 * i <= n; ++i) {
            hmax = std::max<std::uint64_t>(hmax, d[p + 11 + 3 * i] >> 4);
            vmax = std::max<std::uint64_t>(vmax, d[p + 11 + 3 * i] & 15);
        }
        std::uint64_t mcux = (w + 8 * hmax - 1) / (8 * hmax), mcuy = (h + 8 * vmax - 1) / (8 * vmax);
        // Each of up to 4 planes holds at most 15 x 15 blocks per MCU.
        std::uint64_t plane = mcux * mcuy * 64 * 15 * 15;
        std::uint64_t total = 4 * plane * (d[p + 1] == 0xC2 ? 3 : 1) + w * h * 4;
        if (total > memory_cap) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (too_big(data, size)) return 0;
    // An allocation of exactly the input's size: reading past it reaches the
    // sanitizer's red zone.
    auto *copy = static_cast<std::uint8_t *>(std::malloc(size ? size : 1));
    if (!copy) return 0;
    if (size) std::memcpy(copy, data, size);
    std::int32_t w = -1, h = -1;
    const char *msg = nullptr;
    jpeg_decode_routines(-1, -1);
    std::uint8_t *rgba = zo_jpeg_decode_impl(copy, size, &w, &h, &msg);
    if (!msg) __builtin_trap();
    // The message text lives in one buffer; keep the first one's.
    char first[256];
    {
        std::strncpy(first, msg, sizeof first - 1);
        first[sizeof first - 1] = '\0';
        std::int32_t w0 = -1, h0 = -1;
        const char *msg0 = nullptr;
        jpeg_decode_routines(0, 0);
        std::uint8_t *plain = zo_jpeg_decode_impl(copy, size, &w0, &h0, &msg0);
        jpeg_decode_routines(-1, -1);
        if (!msg0 || std::strcmp(first, msg0) != 0 || w0 != w || h0 != h || (plain == nullptr) != (rgba == nullptr))
            __builtin_trap();
        if (rgba && std::memcmp(rgba, plain, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) != 0)
            __builtin_trap();
        std::free(plain);
        msg = rgba ? "" : first;
    }
    if (rgba) {
        if (w < 0 || h < 0 || msg[0] != '\0') __builtin_trap();
        std::uint32_t acc = 0;
        std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
        for (std::size_t i = 0; i < n; ++i) acc = acc * 31 + rgba[i];
        for (std::size_t i = 3; i < n; i += 4)
            if (rgba[i] != 255) __builtin_trap();
        sink = acc;
        std::free(rgba);
    } else if (w != 0 || h != 0 || std::strncmp(msg, "jpeg: ", 6) != 0) {
        __builtin_trap();
    }
    std::free(copy);
    return 0;
}
