// The BMP decoder on arbitrary bytes.  Inputs that declare more than 2^22
// pixels are skipped: RLE data may rightly fill a large picture from a few
// bytes, which is noise to a fuzzer, not a finding.
#include "bmp/bmp.h"
#include "picture_check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace pagino;

namespace {

constexpr std::int64_t kMaxFuzzPixels = std::int64_t{1} << 22;

bool declares_huge_image(const std::uint8_t *d, std::size_t n) {
    if (n < 26) return false;
    auto le32 = [&](std::size_t at) {
        return static_cast<std::int32_t>(std::uint32_t{d[at]} | std::uint32_t{d[at + 1]} << 8 |
                                         std::uint32_t{d[at + 2]} << 16 | std::uint32_t{d[at + 3]} << 24);
    };
    std::int64_t w, h;
    if (le32(14) == 12) {
        w = d[18] | d[19] << 8, h = d[20] | d[21] << 8;
    } else {
        w = le32(18), h = le32(22);
    }
    return std::llabs(w) * std::llabs(h) > kMaxFuzzPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (declares_huge_image(data, size)) return 0;
    auto *copy = static_cast<std::uint8_t *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    decoded_picture p;
    const char *msg = bmp_decode(copy, size, &p);
    std::free(copy);
    if (msg) {
        if (std::strncmp(msg, "bmp: ", 5) != 0 || p.rows) __builtin_trap();
    } else {
        check_picture(p);
    }
    return 0;
}
