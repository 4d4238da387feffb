// Every routine of the JPEG encoder against the plain reference encoder of
// the tests, on fuzzed sizes and pixels: the files must be the same bytes.
// Input: width - 1 and height - 1 (one byte each, so at most 256 x 256),
// then pixel bytes, repeated to fill the image.
#include "../tests/support/jpeg_encode_ref.h"
#include "jpeg/jpeg.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace pagino;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    const int w = data[0] + 1, h = data[1] + 1;
    const std::uint8_t *src = data + 2;
    const std::size_t nsrc = size - 2, npx = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    std::vector<std::uint8_t> px(npx);
    for (std::size_t i = 0; i < npx; ++i) px[i] = nsrc ? src[i % nsrc] : static_cast<std::uint8_t>(i * 37);
    const std::vector<std::uint8_t> want = jpeg_encode_ref::encode(w, h, px.data());
    for (int routine = 0; routine < 2; ++routine) {
        std::uint64_t len = 0;
        std::uint8_t *got = jpeg_encode_routine(routine, w, h, px.data(), &len);
        if (!got) {
            if (routine == 0) __builtin_trap();  // the portable routine is always there
            continue;
        }
        if (len != want.size() || std::memcmp(got, want.data(), want.size()) != 0) __builtin_trap();
        std::free(got);
    }
    return 0;
}
