// PackBits: a header byte n, then n + 1 literal bytes (n 0 to 127) or one
// byte repeated 1 - n times (n -1 to -127); -128 is no operation.  A run
// that reaches past the chunk is cut where the chunk ends, as libtiff
// cuts it.
#include "tiff/reader.h"

#include <cstring>

namespace pagino {

namespace tiffdec {

const char *packbits_decode(const std::uint8_t *src, std::uint64_t src_len, std::uint8_t *dst, std::uint64_t dst_len) {
    std::uint64_t in = 0, out = 0;
    while (out < dst_len) {
        if (in >= src_len) return kMsgDataEnds;
        const int n = static_cast<std::int8_t>(src[in++]);
        if (n == -128) continue;
        const std::uint64_t room = dst_len - out;
        if (n >= 0) {
            std::uint64_t k = static_cast<std::uint64_t>(n) + 1;
            if (k > src_len - in) return kMsgDataEnds;
            std::memcpy(dst + out, src + in, k < room ? k : room);
            in += k;
            out += k < room ? k : room;
        } else {
            if (in >= src_len) return kMsgDataEnds;
            const std::uint64_t k = static_cast<std::uint64_t>(1 - n);
            std::memset(dst + out, src[in++], k < room ? k : room);
            out += k < room ? k : room;
        }
    }
    return nullptr;
}

}  // namespace tiffdec

}  // namespace pagino
