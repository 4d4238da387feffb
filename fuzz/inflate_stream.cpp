// inflate_stream against zo_inflate on arbitrary bytes.
//
// Input: the layout of tests/corpus/deflate (3 bytes of output capacity,
// little-endian, the low 20 bits; then the raw deflate stream).  The
// stream goes through zo_inflate and through windows of the smallest size
// and of 64 KiB; when zo_inflate succeeds with n bytes, again with n - 1.
// A different result, or pieces that are not the bytes zo_inflate wrote,
// abort.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "flate/flate.h"
#include "pagino.h"

using namespace pagino;

namespace {

std::int64_t compare(const std::uint8_t *src, std::size_t n, std::size_t capacity) {
    auto *want = static_cast<std::uint8_t *>(std::malloc(capacity ? capacity : 1));
    const std::int64_t r = zo_inflate(src, n, want, capacity);
    for (std::size_t w : {kInflateWindowMin, std::size_t{65536}}) {
        auto *win = static_cast<std::uint8_t *>(std::malloc(w));
        std::size_t at = 0;
        const std::int64_t g = inflate_each(src, n, capacity, win, w, [&](const std::uint8_t *p, std::size_t len) {
            if (len > capacity - at || std::memcmp(p, want + at, len) != 0) __builtin_trap();
            at += len;
            return true;
        });
        if (g != r || (r >= 0 && at != static_cast<std::size_t>(r))) __builtin_trap();
        std::free(win);
    }
    std::free(want);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t capacity = (data[0] | std::size_t{data[1]} << 8 | std::size_t{data[2]} << 16) & 0xFFFFF;
    const std::size_t n = size - 3;
    // The stream in an allocation of exactly its size, so a read past its
    // end reaches the sanitizer's red zone.
    auto *src = static_cast<std::uint8_t *>(std::malloc(n ? n : 1));
    if (n) std::memcpy(src, data + 3, n);
    const std::int64_t r = compare(src, n, capacity);
    if (r > 0) compare(src, n, static_cast<std::size_t>(r) - 1);
    std::free(src);
    return 0;
}
