// The GIF reader on arbitrary bytes: the frame count, then up to 32 frames
// composed one after another, each checked.  Inputs that may declare more
// than 2^18 pixels for the screen or a frame (any 0x2C byte followed by a
// large size) are skipped: the reader would rightly allocate hundreds of
// megabytes for them and compose up to 32 frames of it, which is noise
// to a fuzzer, not a finding.
#include "gif/gif.h"
#include "picture_check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace pagino;

namespace {

constexpr std::uint64_t kMaxFuzzPixels = std::uint64_t{1} << 18;

std::uint64_t area(const std::uint8_t *p) {
    return std::uint64_t(p[0] | p[1] << 8) * std::uint64_t(p[2] | p[3] << 8);
}

bool declares_huge_image(const std::uint8_t *d, std::size_t n) {
    if (n >= 10 && area(d + 6) > kMaxFuzzPixels) return true;
    for (std::size_t i = 0; i + 9 <= n; ++i)
        if (d[i] == 0x2C && area(d + i + 5) > kMaxFuzzPixels) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (declares_huge_image(data, size)) return 0;
    auto *copy = static_cast<std::uint8_t *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    std::uint32_t count = 0;
    const char *counted = gif_frame_count(copy, size, &count);
    if (!counted && count == 0) __builtin_trap();
    gif_reader reader(copy, size);
    std::uint32_t frames = 0;
    for (; frames < 32; ++frames) {
        decoded_picture p;
        const char *msg = reader.next(&p);
        if (msg) {
            if (std::strncmp(msg, "gif: ", 5) != 0 || p.rows) __builtin_trap();
            // The count reads the block structure as the reader does: every
            // frame it counts is there to compose.
            if (std::strcmp(msg, kGifMsgNoMoreFrames) == 0 && frames != count) __builtin_trap();
            break;
        }
        check_picture(p);
        if (p.width != reader.width() || p.height != reader.height()) __builtin_trap();
    }
    if (frames > 0 && (counted || frames > count)) __builtin_trap();
    std::free(copy);
    return 0;
}
