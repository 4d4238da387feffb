// The boxes that make a raw codestream a JP2 file: Ghostscript draws a raw
// codestream given to /JPXDecode in wrong colours, but the same codestream
// inside a JP2 file right, so a writer puts these boxes before it and
// copies the codestream after them unchanged.  JP2 enumerates no CMYK: four
// components go into a file of the JPX brand (still compatible with jp2,
// as readers want it) whose colr box names CMYK, enumerated colour space
// 12 of JPX, which MuPDF, poppler and Ghostscript all draw as CMYK.
#include "jp2/jp2.h"

#include <cstring>

namespace pagino {

namespace {

std::uint8_t *put32(std::uint8_t *o, std::uint32_t v) {
    *o++ = static_cast<std::uint8_t>(v >> 24);
    *o++ = static_cast<std::uint8_t>(v >> 16);
    *o++ = static_cast<std::uint8_t>(v >> 8);
    *o++ = static_cast<std::uint8_t>(v);
    return o;
}
std::uint8_t *put_box(std::uint8_t *o, std::uint32_t len, const char *type) {
    o = put32(o, len);
    std::memcpy(o, type, 4);
    return o + 4;
}

}  // namespace

std::size_t jp2_wrap_codestream(const jp2_info &info, std::uint8_t *out) {
    const int n = info.components;
    if (info.boxed || (n != 1 && n != 3 && n != 4)) return 0;
    std::uint8_t *o = out;
    o = put_box(o, 12, "jP  ");
    o = put32(o, 0x0D0A870A);
    if (n == 4) {
        o = put_box(o, 24, "ftyp");
        std::memcpy(o, "jpx \0\0\0\0jp2 jpx ", 16);
        o += 16;
    } else {
        o = put_box(o, 20, "ftyp");
        std::memcpy(o, "jp2 \0\0\0\0jp2 ", 12);
        o += 12;
    }
    o = put_box(o, 8 + 22 + 15, "jp2h");
    o = put_box(o, 22, "ihdr");
    o = put32(o, static_cast<std::uint32_t>(info.height));
    o = put32(o, static_cast<std::uint32_t>(info.width));
    *o++ = static_cast<std::uint8_t>(info.components >> 8);
    *o++ = static_cast<std::uint8_t>(info.components);
    *o++ = static_cast<std::uint8_t>(info.bits - 1);  // unsigned samples
    *o++ = 7;                                           // wavelet compression
    *o++ = 0;                                           // colour space known
    *o++ = 0;                                           // no intellectual property box
    // Greyscale, sRGB or CMYK, by the codestream's count.
    o = put_box(o, 15, "colr");
    *o++ = 1, *o++ = 0, *o++ = 0;
    o = put32(o, n == 1 ? 17 : n == 3 ? 16 : 12);
    std::uint64_t len = info.codestream_len + 8;
    if (len > 0xFFFFFFFF) {
        o = put_box(o, 1, "jp2c");
        o = put32(o, static_cast<std::uint32_t>((len + 8) >> 32));
        o = put32(o, static_cast<std::uint32_t>(len + 8));
    } else {
        o = put_box(o, static_cast<std::uint32_t>(len), "jp2c");
    }
    return static_cast<std::size_t>(o - out);
}

}  // namespace pagino
