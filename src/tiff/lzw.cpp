// LZW as TIFF uses it: codes of 9 to 12 bits, 256 clears the table, 257
// ends the data, new entries from 258.  Two forms exist.  The usual one
// packs codes from the most significant bit and widens them one code
// early (a code of 10 bits follows once the table holds 511 entries).  An
// older one, still read by libtiff and so still met in old files, packs
// them from the least significant bit and widens them when the table is
// full (at 512 entries, as GIF does); its data begins with a clear code,
// whose 9 bits so packed give the bytes 00 01, where the usual form gives
// 80.  Both are read here.
//
// A new entry is always the string just written followed by the first
// byte of the next one, so it stands in the output already, right where
// that string began: an entry is kept as where its bytes lie in dst and how
// many there are, and decoding a code is one copy from earlier output.  No
// string is built and nothing is allocated per code.
#include "tiff/reader.h"

#include <cstring>

namespace pagino {

namespace tiffdec {

namespace {

constexpr unsigned kClear = 256, kEnd = 257, kFirstFree = 258, kMaxCodes = 4096;

// Codes from the most significant bit (usual) or the least (old style).
template <bool Msb>
struct code_reader {
    const std::uint8_t *p, *end;
    std::uint64_t buf = 0;
    int have = 0;

    // The next code of `width` bits, or ~0u when the data has run out.
    unsigned next(int width) {
        while (have < width) {
            if (p == end) return ~0u;
            if (Msb) buf = (buf << 8) | *p++;
            else buf |= std::uint64_t{*p++} << have;
            have += 8;
        }
        unsigned code;
        if (Msb) {
            code = static_cast<unsigned>(buf >> (have - width)) & ((1u << width) - 1);
        } else {
            code = static_cast<unsigned>(buf) & ((1u << width) - 1);
            buf >>= width;
        }
        have -= width;
        return code;
    }
};

template <bool Msb>
const char *decode(const std::uint8_t *src, std::uint64_t src_len, std::uint8_t *dst, std::uint64_t dst_len) {
    // Where each entry's bytes lie in dst; roots are their own code.
    std::uint64_t start[kMaxCodes];
    std::uint32_t length[kMaxCodes];
    constexpr unsigned early = Msb ? 1 : 0;
    code_reader<Msb> in{src, src + src_len};
    std::uint64_t out = 0;
    unsigned next = kFirstFree;
    int width = 9;
    unsigned prev = kClear;  // kClear: no string yet since the last clear
    while (out < dst_len) {
        const unsigned code = in.next(width);
        if (code == ~0u || code == kEnd) return kMsgDataEnds;
        if (code == kClear) {
            next = kFirstFree;
            width = 9;
            prev = kClear;
            continue;
        }
        const std::uint64_t at = out;
        if (code < 256) {
            dst[out++] = static_cast<std::uint8_t>(code);
        } else if (code < next && prev != kClear) {
            std::uint64_t n = length[code];
            if (n > dst_len - out) n = dst_len - out;
            std::memcpy(dst + out, dst + start[code], n);
            out += n;
        } else if (code == next && prev != kClear) {
            // The entry being made: the last string and its own first byte.
            // It was written last, so its bytes end where this one begins.
            const std::uint64_t n = length[prev];
            const std::uint64_t first = prev < 256 ? out - 1 : start[prev];
            const std::uint8_t lead = dst[first];
            std::uint64_t m = n < dst_len - out ? n : dst_len - out;
            std::memmove(dst + out, dst + out - n, m);
            out += m;
            if (out < dst_len) dst[out++] = lead;
        } else {
            return kMsgCorrupt;
        }
        if (prev != kClear && next < kMaxCodes) {
            // The last string and the first byte of this one, which follows
            // it in the output.
            start[next] = at - length[prev];
            length[next] = length[prev] + 1;
            ++next;
            if (next + early >= (1u << width) && width < 12) ++width;
        }
        prev = code;
        if (code < 256) {
            start[code] = at;
            length[code] = 1;
        }
    }
    return nullptr;
}

}  // namespace

const char *lzw_decode(const std::uint8_t *src, std::uint64_t src_len, std::uint8_t *dst, std::uint64_t dst_len) {
    if (dst_len == 0) return nullptr;
    if (src_len >= 2 && src[0] == 0x00 && (src[1] & 0x01)) return decode<false>(src, src_len, dst, dst_len);
    return decode<true>(src, src_len, dst, dst_len);
}

}  // namespace tiffdec

}  // namespace pagino
