// GIF's variable-length LZW: codes packed least significant bit first,
// starting one bit wider than the minimum code size; the clear code
// (2^size) resets the table, the next code ends the data.  Each other code
// names a string of the table, and every code after the first adds one
// entry: the previous string and the first index of the current one (for
// the code not yet in the table, the previous string and its own first
// index).  The width grows by one bit when the next entry's number reaches
// 2^width, up to 12 bits; once the table holds 4096 entries it stays as it
// is, codes keep their 12 bits and no entry is added until a clear code
// (the deferred clear that encoders may use).
#include "base/memory.h"
#include "gif/reader.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

namespace gifdec {
namespace {

constexpr int kMaxWidth = 12;
constexpr std::uint32_t kTableSize = 1u << kMaxWidth;

// The sub-blocks from p gathered into one run of bytes, so that codes are
// read without a length check at every byte; *end is set past their
// terminator.  A sub-block that runs past the file counts for what it holds.
malloc_ptr<std::uint8_t> gather(const std::uint8_t *d, std::uint64_t n, std::uint64_t p, std::uint64_t *len,
                                std::uint64_t *end) {
    std::uint64_t total = 0, q = p;
    while (q < n && d[q] != 0) {
        std::uint64_t take = d[q] < n - q - 1 ? d[q] : n - q - 1;
        total += take;
        q += 1 + take;
    }
    *end = q < n ? q + 1 : n;
    *len = total;
    // A byte more than needed, so that an empty run still allocates.
    malloc_ptr<std::uint8_t> out(static_cast<std::uint8_t *>(std::malloc(total + 1)));
    if (!out) return nullptr;
    for (std::uint64_t at = 0; p < q;) {
        std::uint64_t take = d[p] < n - p - 1 ? d[p] : n - p - 1;
        std::memcpy(out.get() + at, d + p + 1, take);
        at += take;
        p += 1 + take;
    }
    return out;
}

}  // namespace

const char *lzw_decode(const std::uint8_t *d, std::uint64_t n, const image_header &h, std::uint8_t *out,
                       std::uint64_t count, std::uint64_t *produced_out, std::uint64_t *end) {
    std::uint64_t len = 0;
    malloc_ptr<std::uint8_t> data = gather(d, n, h.data, &len, end);
    *produced_out = 0;
    if (!data) return kMsgOutOfMemory;
    const std::uint8_t *src = data.get();

    // Each entry: the entry it extends, its last index, its first index
    // and its length.  Entries below the clear code are single indices.
    std::uint16_t prefix[kTableSize];
    std::uint8_t suffix[kTableSize], first[kTableSize];
    std::uint16_t length[kTableSize];
    std::uint8_t string[kTableSize];

    const std::uint32_t clear = 1u << h.min_code_size, stop = clear + 1;
    for (std::uint32_t i = 0; i < clear; ++i) {
        prefix[i] = 0;
        suffix[i] = first[i] = static_cast<std::uint8_t>(i);
        length[i] = 1;
    }
    std::uint64_t acc = 0, pos = 0;
    int bits = 0;
    std::uint32_t next = clear + 2;
    int width = h.min_code_size + 1;
    int prev = -1;
    std::uint64_t produced = 0;
    while (produced < count) {
        while (bits <= 56 && pos < len) {
            acc |= std::uint64_t{src[pos++]} << bits;
            bits += 8;
        }
        if (bits < width) break;  // the data ends
        auto code = static_cast<std::uint32_t>(acc & ((1u << width) - 1));
        acc >>= width;
        bits -= width;
        if (code == stop) break;
        if (code == clear) {
            next = clear + 2;
            width = h.min_code_size + 1;
            prev = -1;
            continue;
        }
        std::uint32_t k, size;
        if (code < next && (code < clear || code > stop)) {
            k = code;
            size = length[code];
            if (prev >= 0 && next < kTableSize) {
                prefix[next] = static_cast<std::uint16_t>(prev);
                suffix[next] = first[code];
                first[next] = first[prev];
                length[next] = static_cast<std::uint16_t>(length[prev] + 1);
                ++next;
            }
        } else if (code == next && prev >= 0 && next < kTableSize) {
            // The code being defined: the previous string and its first
            // index, which is now the table's newest entry.
            prefix[next] = static_cast<std::uint16_t>(prev);
            suffix[next] = first[prev];
            first[next] = first[prev];
            length[next] = static_cast<std::uint16_t>(length[prev] + 1);
            k = next++;
            size = length[k];
        } else {
            break;  // no such entry: the data is damaged from here on
        }
        if (next == (1u << width) && width < kMaxWidth) ++width;
        prev = static_cast<int>(code);
        if (size <= count - produced) {
            // Written back to front straight into place.
            std::uint8_t *o = out + produced + size;
            for (std::uint32_t i = size; i-- > 0; k = prefix[k]) *--o = suffix[k];
            produced += size;
        } else {
            for (std::uint32_t i = size; i-- > 0; k = prefix[k]) string[i] = suffix[k];
            std::memcpy(out + produced, string, count - produced);
            produced = count;
        }
    }
    *produced_out = produced;
    return nullptr;
}

}  // namespace gifdec

}  // namespace pagino
