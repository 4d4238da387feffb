// libFuzzer target for jpeg_read_meta: what it gives must lie in its
// promised ranges (an orientation of 0..8, resolutions that are 0 or
// positive, a profile that opens with its own length), and every prefix that
// jpeg_headers_complete accepts must give the whole input's answer.  The
// smallest accepted prefix, the likeliest to be overrun, is read from an
// allocation of exactly its size.
#include "jpeg/jpeg.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace pagino;

namespace {

void check(const jpeg_meta &m) {
    if (m.orientation < 0 || m.orientation > 8) __builtin_trap();
    if (!(m.x_dpi >= 0) || !(m.y_dpi >= 0) || !std::isfinite(m.x_dpi) || !std::isfinite(m.y_dpi))
        __builtin_trap();
    if ((m.x_dpi == 0) != (m.y_dpi == 0)) __builtin_trap();
    if ((m.icc == nullptr) != (m.icc_len == 0)) __builtin_trap();
    if (m.icc) {
        const std::uint8_t *p = m.icc.get();
        const std::uint64_t declared = std::uint64_t{p[0]} << 24 | std::uint64_t{p[1]} << 16 |
                                       std::uint64_t{p[2]} << 8 | p[3];
        if (m.icc_len < 128 || m.icc_len > (std::uint64_t{64} << 20) || declared != m.icc_len)
            __builtin_trap();
    }
}

bool same(const jpeg_meta &a, const jpeg_meta &b) {
    return a.orientation == b.orientation && a.x_dpi == b.x_dpi && a.y_dpi == b.y_dpi &&
           a.icc_len == b.icc_len && (a.icc_len == 0 || std::memcmp(a.icc.get(), b.icc.get(), a.icc_len) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    jpeg_meta whole;
    jpeg_read_meta(data, size, &whole);
    check(whole);
    // Past the first few accepted prefixes only entropy-coded data is added,
    // which the walk never reaches.
    int accepted = 0;
    for (std::size_t n = 0; n <= size && accepted < 64; ++n) {
        if (!jpeg_headers_complete(data, n)) continue;
        jpeg_meta part;
        if (accepted++ == 0) {
            auto *copy = static_cast<std::uint8_t *>(std::malloc(n ? n : 1));
            if (!copy) return 0;
            std::memcpy(copy, data, n);
            jpeg_read_meta(copy, n, &part);
            std::free(copy);
        } else {
            jpeg_read_meta(data, n, &part);
        }
        if (!same(part, whole)) __builtin_trap();
    }
    return 0;
}
