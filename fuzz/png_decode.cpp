// png_decode_mem (the whole of zo_png_decode after the file is read) on
// arbitrary bytes.
//
// Inputs that declare more than 2^22 pixels in any IHDR-like place are
// skipped: the decoder would rightly allocate hundreds of megabytes for
// them, which is noise to a fuzzer, not a finding.  Every output byte is
// read into a sink, so that a buffer shorter than the size the decoder
// gives shows under AddressSanitizer.  (Pixels left uninitialised would
// take MemorySanitizer, which no build here uses.)
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "png/png.h"

using namespace pagino;

namespace {

volatile std::uint8_t g_sink;

constexpr std::uint64_t kMaxFuzzPixels = std::uint64_t{1} << 22;

std::uint64_t be32(const std::uint8_t *p) {
    return std::uint64_t{p[0]} << 24 | std::uint64_t{p[1]} << 16 | std::uint64_t{p[2]} << 8 | p[3];
}

bool declares_huge_image(const std::uint8_t *d, std::size_t n) {
    for (std::size_t i = 0; i + 12 <= n; ++i)
        if (std::memcmp(d + i, "IHDR", 4) == 0 && be32(d + i + 4) * be32(d + i + 8) > kMaxFuzzPixels)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (declares_huge_image(data, size)) return 0;
    auto *copy = static_cast<std::uint8_t *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    std::int32_t w = -1, h = -1;
    pagino_status status = PAGINO_STATUS_STOPPED;  // no decode gives it: set on every way out
    std::uint8_t *px = png_decode_mem(copy, size, &w, &h, &status);
    std::free(copy);
    if (px) {
        if (w <= 0 || h <= 0 || status != PAGINO_OK) __builtin_trap();
        std::uint8_t sum = 0;
        for (std::size_t i = 0, n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4; i < n; ++i)
            sum = static_cast<std::uint8_t>(sum + px[i]);
        g_sink = sum;
        std::free(px);
    } else {
        // Every failure has the decoder's words for zo_png_decode.
        if (w != 0 || h != 0 || std::strncmp(png_message(status), "png: ", 5) != 0) __builtin_trap();
    }
    return 0;
}
