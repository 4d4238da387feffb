// zdeflate on arbitrary bytes, at every effort: the stream must inflate, with zlib and with
// zo_inflate, to exactly the input, and stay within zdeflate_bound.
//
// Input: one byte choosing the row hint, then the data.  The hint byte h
// gives row = 0 for h == 0, else h * 7 - 6 (1 .. 1779; a repeated pattern of
// that period finds its row-up matches), or 40000 for h == 255 (beyond the
// window: the hint must then be ignored).
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "flate/flate.h"
#include "pagino.h"

using namespace pagino;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    std::uint64_t row = data[0] == 0 ? 0 : data[0] == 255 ? 40000 : std::uint64_t{data[0]} * 7 - 6;
    std::size_t n = size - 1;
    // Every buffer of exactly its size, so a step past either end reaches
    // the sanitizer's red zone.
    auto *src = static_cast<std::uint8_t *>(std::malloc(n ? n : 1));
    if (n) std::memcpy(src, data + 1, n);
    std::uint64_t bound = zdeflate_bound(n);
    auto *z = static_cast<std::uint8_t *>(std::malloc(bound));
    auto *out = static_cast<std::uint8_t *>(std::malloc(n ? n : 1));

    // Every search effort: the deeper ones hash three bytes, and reach the
    // input's last bytes differently.
    for (deflate_effort effort :
         {deflate_effort::normal, deflate_effort::quick, deflate_effort::thorough, deflate_effort::best}) {
        std::uint64_t len = zdeflate(src, n, row, z, effort);
        if (len < 6 || len > bound) __builtin_trap();
        if ((z[0] * 256 + z[1]) % 31 != 0 || (z[0] & 0x0F) != 8) __builtin_trap();

        uLongf got = static_cast<uLongf>(n);
        if (uncompress(out, &got, z, static_cast<uLong>(len)) != Z_OK || got != n) __builtin_trap();
        if (n && std::memcmp(out, src, n) != 0) __builtin_trap();

        std::memset(out, 0, n ? n : 1);
        if (zo_inflate(z + 2, len - 6, out, n) != static_cast<std::int64_t>(n)) __builtin_trap();
        if (n && std::memcmp(out, src, n) != 0) __builtin_trap();
    }

    std::free(src);
    std::free(z);
    std::free(out);
    return 0;
}
