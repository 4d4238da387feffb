// tiff_list, then tiff_decode and tiff_passthrough of every image it lists,
// on arbitrary bytes.
//
// An image whose decode would take more than 64 MiB by its own budget
// (decode_bytes, what the front end reserves for it) is passed over: the
// decoder would rightly allocate that much, which is noise to a fuzzer, not
// a finding.  A decode must agree with the listing (size, colours, bits),
// and every byte of its rows and of a passthrough form is read into a sink,
// so that a buffer shorter than its stated size shows under
// AddressSanitizer (uninitialised bytes would take MemorySanitizer, which no
// build here uses).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tiff/tiff.h"

namespace {

volatile std::uint8_t g_sink;

constexpr std::uint64_t kMaxDecodeBytes = std::uint64_t{64} << 20;
constexpr std::uint32_t kMaxImages = 16;

std::uint8_t fold(const std::uint8_t *p, std::uint64_t n) {
    std::uint8_t sum = 0;
    for (std::uint64_t i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    auto *copy = static_cast<std::uint8_t *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    tiff_images list;
    const char *e = tiff_list(copy, size, &list);
    if (e && (std::strncmp(e, "tiff: ", 6) != 0 || list.count != 0)) __builtin_trap();
    for (std::uint32_t i = 0; i < list.count && i < kMaxImages; ++i) {
        const tiff_image &img = list.images.get()[i];
        if (img.refusal && std::strncmp(img.refusal, "tiff: ", 6) != 0) __builtin_trap();
        if (!img.refusal && img.decode_bytes > kMaxDecodeBytes) continue;
        decoded_picture pic;
        const char *d = tiff_decode(copy, size, img, &pic);
        if (img.refusal && (!d || std::strcmp(d, img.refusal) != 0)) __builtin_trap();
        if (!d) {
            if (pic.width != img.width || pic.height != img.height || pic.colors != img.colors || pic.bits != img.out_bits ||
                pic.alpha != img.out_alpha || !pic.rows)
                __builtin_trap();
            g_sink = fold(pic.rows.get(), pic.row_bytes * static_cast<std::uint64_t>(pic.height));
            if (pic.palette) g_sink = fold(pic.palette.get(), 3 * std::uint64_t{pic.palette_entries});
        } else if (std::strncmp(d, "tiff: ", 6) != 0 || pic.rows) {
            __builtin_trap();
        }
        tiff_pass pass;
        const char *p = tiff_passthrough(copy, size, img, &pass);
        if (p && std::strncmp(p, "tiff: ", 6) != 0) __builtin_trap();
        if (!p && pass.kind != tiff_pass_kind::none) {
            if (pass.owned) g_sink = fold(pass.owned.get(), pass.length);
            else if (pass.offset > size || pass.length > size - pass.offset) __builtin_trap();
        }
    }
    std::free(copy);
    return 0;
}
