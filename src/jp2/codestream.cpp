// The start of a JPEG 2000 codestream: SOC (FF 4F), then SIZ (FF 51) with
// its length, capabilities, the reference grid's size and offset, the
// tiles' size and offset, and for each component its depth and sign (Ssiz:
// bit 7 the sign, bits 0-6 the depth less one) and its subsampling.
#include "jp2/reader.h"

namespace pagino {

namespace jp2 {

const char *read_siz(const std::uint8_t *d, std::uint64_t n, siz *s) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0x4F || d[2] != 0xFF || d[3] != 0x51) return kMsgBadSiz;
    if (n < 4 + 40) return kMsgBadSiz;
    const std::uint8_t *p = d + 4;
    std::uint32_t length = be16(p);
    std::uint32_t components = be16(p + 36);
    // 38 bytes of fields and three for each component: at most 16384 of
    // them, as the codestream allows.
    if (components < 1 || components > 16384 || length != 38 + 3 * components || n - 4 < length) return kMsgBadSiz;
    std::uint32_t xsiz = be32(p + 4), ysiz = be32(p + 8), x0 = be32(p + 12), y0 = be32(p + 16);
    if (xsiz <= x0 || ysiz <= y0) return kMsgBadSize;
    s->width = xsiz - x0;
    s->height = ysiz - y0;
    if (s->width > 0x7FFFFFFF || s->height > 0x7FFFFFFF) return kMsgBadSize;
    s->components = static_cast<int>(components);
    int bits = 0;
    bool is_signed = false;
    for (std::uint32_t c = 0; c < components; ++c) {
        const std::uint8_t *comp = p + 38 + 3 * c;
        int depth = (comp[0] & 0x7F) + 1;
        if (depth > 38 || comp[1] == 0 || comp[2] == 0) return kMsgBadSiz;
        if (c > 0 && depth != bits) return kMsgMixedDepths;
        bits = depth;
        is_signed = is_signed || (comp[0] & 0x80);
    }
    s->bits = bits;
    s->is_signed = is_signed;
    return nullptr;
}

}  // namespace jp2

}  // namespace pagino
