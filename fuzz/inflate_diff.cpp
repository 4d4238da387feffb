// zo_inflate against the plain decoder it replaces, zo_inflate_reference, on
// arbitrary bytes.
//
// Input: 3 bytes of output capacity (little-endian, the low 20 bits: up to
// 1 MiB), then the deflate stream, the layout of tests/corpus/deflate.  Both
// decoders run on the stream with that capacity and, when they succeed with
// n bytes, again with n - 1, where the last write must fail.  Any difference
// in the result or in any byte of the output buffer, written or not, aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "flate/flate.h"
#include "pagino.h"

using namespace pagino;

namespace {

// Decodes with a fresh output buffer of exactly capacity bytes (so the
// sanitizer sees any access past its end), filled first with a byte that
// shows which bytes a decoder changed (memset: a byte loop over a megabyte
// would cost more than the decoding).
std::int64_t decode(std::int64_t (*inflate)(const std::uint8_t *, std::uint64_t, std::uint8_t *, std::uint64_t),
                    const std::uint8_t *src, std::size_t n, std::size_t capacity, std::uint8_t **out) {
    auto *dst = static_cast<std::uint8_t *>(std::malloc(capacity ? capacity : 1));
    std::memset(dst, 0xA5, capacity);
    std::int64_t r = inflate(src, n, dst, capacity);
    *out = dst;
    return r;
}

std::int64_t compare(const std::uint8_t *src, std::size_t n, std::size_t capacity) {
    std::uint8_t *want_buf, *got_buf;
    std::int64_t want = decode(zo_inflate_reference, src, n, capacity, &want_buf);
    std::int64_t got = decode(zo_inflate, src, n, capacity, &got_buf);
    if (got != want) __builtin_trap();
    if (capacity > 0 && std::memcmp(got_buf, want_buf, capacity) != 0) __builtin_trap();
    std::free(want_buf);
    std::free(got_buf);
    return want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3) return 0;
    std::size_t capacity = (data[0] | std::size_t{data[1]} << 8 | std::size_t{data[2]} << 16) & 0xFFFFF;
    std::size_t n = size - 3;
    // The stream in an allocation of exactly its size, so a read past its
    // end reaches the sanitizer's red zone.
    auto *src = static_cast<std::uint8_t *>(std::malloc(n ? n : 1));
    if (n) std::memcpy(src, data + 3, n);
    std::int64_t r = compare(src, n, capacity);
    if (r > 0) compare(src, n, static_cast<std::size_t>(r) - 1);
    std::free(src);
    return 0;
}
