// tiff_list, then tiff_decode and tiff_passthrough of every image it lists,
// on arbitrary bytes; and the same read in parts (tiff_list_parts and
// tiff_read_parts, each part alone, the rest of the buffer another byte),
// which must list and decode alike.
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

using namespace pagino;

namespace {

volatile std::uint8_t g_sink;

constexpr std::uint64_t kMaxDecodeBytes = std::uint64_t{64} << 20;
constexpr std::uint32_t kMaxImages = 16;

std::uint8_t fold(const std::uint8_t *p, std::uint64_t n) {
    std::uint8_t sum = 0;
    for (std::uint64_t i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
    return sum;
}

// The bytes given, as a reader of parts; what it forgets is spoilt.
struct from_copy {
    const std::uint8_t *data;
    std::uint64_t size;
    static bool read(void *user, std::uint64_t at, std::uint64_t n, std::uint8_t *to) {
        auto *c = static_cast<from_copy *>(user);
        if (at > c->size || n > c->size - at) __builtin_trap();  // a part past the end is never asked for
        std::memcpy(to, c->data + at, n);
        return true;
    }
    static void forget(void *, std::uint64_t, std::uint64_t n, std::uint8_t *at) { std::memset(at, 0x5A, n); }
};

// A buffer of the file's size, all of one byte but what is read in parts.
std::uint8_t *filled(std::uint64_t size) {
    auto *b = static_cast<std::uint8_t *>(std::malloc(size ? size : 1));
    std::memset(b, 0xA5, size);
    return b;
}

bool same_message(const char *a, const char *b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    auto *copy = static_cast<std::uint8_t *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    tiff_images list;
    const char *e = tiff_list(copy, size, &list);
    if (e && (std::strncmp(e, "tiff: ", 6) != 0 || list.count != 0)) __builtin_trap();
    from_copy src{copy, size};
    tiff_part_reader reader;
    reader.read = from_copy::read;
    reader.forget = from_copy::forget;
    reader.user = &src;
    {
        std::uint8_t *buf = filled(size);
        tiff_images parts;
        const char *pe = tiff_list_parts(size, reader, buf, &parts);
        if (!same_message(e, pe) || parts.count != list.count) __builtin_trap();
        for (std::uint32_t i = 0; i < list.count; ++i)
            if (parts.images.get()[i].ifd != list.images.get()[i].ifd ||
                parts.images.get()[i].decode_bytes != list.images.get()[i].decode_bytes)
                __builtin_trap();
        std::free(buf);
    }
    reader.forget = nullptr;
    for (std::uint32_t i = 0; i < list.count && i < kMaxImages; ++i) {
        const tiff_image &img = list.images.get()[i];
        if (img.refusal && std::strncmp(img.refusal, "tiff: ", 6) != 0) __builtin_trap();
        if (!img.refusal && img.decode_bytes > kMaxDecodeBytes) continue;
        decoded_picture pic;
        const char *d = tiff_decode(copy, size, img, &pic);
        if (img.refusal && (!d || std::strcmp(d, img.refusal) != 0)) __builtin_trap();
        {
            std::uint8_t *buf = filled(size);
            if (tiff_read_parts(size, img.ifd, reader, buf, 1) != nullptr) __builtin_trap();
            decoded_picture again;
            tiff_image mine;
            if (tiff_image_at(buf, size, img.ifd, &mine) != nullptr) __builtin_trap();
            const char *pd = tiff_decode(buf, size, mine, &again);
            if (!same_message(d, pd)) __builtin_trap();
            if (!d && (again.row_bytes != pic.row_bytes ||
                       std::memcmp(again.rows.get(), pic.rows.get(), pic.row_bytes * std::uint64_t(pic.height)) != 0))
                __builtin_trap();
            std::free(buf);
        }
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
