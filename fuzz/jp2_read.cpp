// The JPEG 2000 header reader on arbitrary bytes: whatever it accepts must
// describe spans inside the file and values a PDF reader takes, and a raw
// codestream it accepts, put in the boxes made for it, must read the same.
#include "jp2/jp2.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace pagino;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The copy is exactly as long as the input, so a sanitizer sees a read past its end; empty
    // input still gets a one-byte allocation, since malloc(0) may return null.
    auto *copy = static_cast<std::uint8_t *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    jp2_info info;
    const char *msg = jp2_read(copy, size, &info);
    if (msg) {
        // A refusal must carry the reader's own message prefix and leave the width at 0.
        if (std::strncmp(msg, "jp2: ", 5) != 0 || info.width != 0) __builtin_trap();
    } else {
        if (info.width <= 0 || info.height <= 0 || info.bits < 1 || info.bits > 16) __builtin_trap();
        if (info.colors != 1 && info.colors != 3 && info.colors != 4) __builtin_trap();
        if (info.smask_in_data < 0 || info.smask_in_data > 2) __builtin_trap();
        // The length is tested first so that the subtraction cannot wrap: with size 100 and length
        // 40, the offset may be at most 60.
        if (info.codestream_len > size || info.codestream_at > size - info.codestream_len) __builtin_trap();
        if (copy[info.codestream_at] != 0xFF || copy[info.codestream_at + 1] != 0x4F) __builtin_trap();
        if (info.icc_len > size || info.icc_at > size - info.icc_len) __builtin_trap();
        if (info.embed_at != 0 || info.embed_len != size) __builtin_trap();
        // The negated comparison also catches NaN, which fails every ordering; isfinite then rules
        // out infinity.
        if (!(info.x_dpi >= 0) || !(info.y_dpi >= 0) || !std::isfinite(info.x_dpi) || !std::isfinite(info.y_dpi))
            __builtin_trap();
        std::uint8_t head[kJp2WrapMax];
        std::size_t n = jp2_wrap_codestream(info, head);
        // A result of 0 means no header to prepend, so the second read is skipped.
        if (n) {
            auto *boxed = static_cast<std::uint8_t *>(std::malloc(n + size));
            std::memcpy(boxed, head, n);
            std::memcpy(boxed + n, copy, size);
            jp2_info again;
            // A non-null message means failure and ends the test before the fields are compared.
            // The whole input follows the n header bytes, so the codestream must start at n and
            // span size bytes.
            if (jp2_read(boxed, n + size, &again) || !again.boxed || again.width != info.width ||
                again.height != info.height || again.bits != info.bits || again.colors != info.colors ||
                again.codestream_at != n || again.codestream_len != size)
                __builtin_trap();
            std::free(boxed);
        }
    }
    std::free(copy);
    return 0;
}
