// Stored zlib streams (RFC 1950 around RFC 1951 stored blocks): the
// uncompressed form in which raw pixels travel under /FlateDecode.  Block
// runs can be written piece by piece, on several threads, and their
// Adler-32 sums joined afterwards.
#include "base/adler32.h"
#include "base/bytes.h"
#include "flate/flate.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pagino {

namespace {

// The first three bytes of each of n RGBA pixels.  Four pixels at a time
// through 64-bit words; the byte order of the words cancels out because each
// is loaded and stored the same way.
void rgb_of_rgba(std::uint8_t *dst, const std::uint8_t *src, std::uint64_t n) {
    std::uint64_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 4 <= n; i += 4, src += 16, dst += 12) {
            std::uint64_t lo, hi;
            std::memcpy(&lo, src, 8);
            std::memcpy(&hi, src + 8, 8);
            std::uint64_t first = (lo & 0xFFFFFF) | ((lo >> 8) & 0xFFFFFF000000) | (hi << 48);
            auto rest = static_cast<std::uint32_t>(((hi >> 16) & 0xFF) | ((hi >> 24) & 0xFFFFFF00));
            std::memcpy(dst, &first, 8);
            std::memcpy(dst + 8, &rest, 4);
        }
    }
    for (; i < n; ++i, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

// Writes a whole stored zlib stream of n_out bytes gathered as for
// stored_blocks_of; dst holds zstored_size(n_out).
void stored_stream(std::uint8_t *dst, const std::uint8_t *src, std::uint64_t n_out,
                   unsigned per, unsigned stride) {
    dst[0] = 0x78;  // deflate, 32 KiB window
    dst[1] = 0x01;  // no dictionary, fastest; 0x7801 is a multiple of 31
    std::uint64_t blocks = stored_blocks(n_out);
    adler32_sum sum;
    adler_join(sum, stored_blocks_of(dst + 2, src, n_out, per, stride, 0, blocks), n_out);
    put_be32(dst + 2 + 5 * blocks + n_out, sum.value());
}

}  // namespace

adler32_sum stored_blocks_of(std::uint8_t *dst, const std::uint8_t *src, std::uint64_t n_out,
                         unsigned per, unsigned stride, std::uint64_t first, std::uint64_t end) {
    std::uint8_t *o = dst;
    adler32_sum sum;
    sum.s1 = 0;
    for (std::uint64_t b = first; b < end; ++b) {
        std::uint64_t done = b * kStoredBlock;
        std::uint64_t len = n_out - done < kStoredBlock ? n_out - done : kStoredBlock;
        bool last = done + len == n_out;
        o[0] = last ? 1 : 0;
        o[1] = static_cast<std::uint8_t>(len);
        o[2] = static_cast<std::uint8_t>(len >> 8);
        o[3] = static_cast<std::uint8_t>(~len);
        o[4] = static_cast<std::uint8_t>(~len >> 8);
        o += 5;
        if (len == 0) {
            // Empty input: one empty last block (src may be null).
        } else if (per == stride) {
            std::memcpy(o, src + done, held_size(len));
        } else if (per == 3) {
            rgb_of_rgba(o, src + done / 3 * 4, len / 3);
        } else if (per > 1) {
            // A block's length is no multiple of per: it may begin and end
            // inside a pixel.
            const std::uint8_t *s = src + done / per * stride;
            unsigned k = static_cast<unsigned>(done % per);
            for (std::uint64_t i = 0; i < len; ++i) {
                o[i] = s[k];
                if (++k == per) k = 0, s += stride;
            }
        } else {
            // One byte of every pixel: a plain loop the compiler vectorises.
            const std::uint8_t *s = src + done * stride;
            for (std::uint64_t i = 0; i < len; ++i) o[i] = s[i * stride];
        }
        sum.update(o, len);
        o += len;
    }
    return sum;
}

std::uint64_t zstored_size(std::uint64_t n) { return 2 + 5 * stored_blocks(n) + n + 4; }

std::uint8_t *zo_deflate(const std::uint8_t *data, std::uint64_t n, std::uint64_t *out_len) {
    std::uint64_t size = zstored_size(n);
    auto *buf = static_cast<std::uint8_t *>(std::malloc(alloc_size(size)));
    if (!buf) return nullptr;
    stored_stream(buf, data, n, 1, 1);
    *out_len = size;
    return buf;
}

}  // namespace pagino
