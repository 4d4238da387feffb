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
#include "gif/reader.h"

#include <cstring>

namespace gifdec {
namespace {

constexpr int kMaxWidth = 12;
constexpr std::uint32_t kTableSize = 1u << kMaxWidth;

// The bits of a sub-block sequence, read a byte at a time.
class bit_source {
public:
    bit_source(const std::uint8_t *d, std::uint64_t n, std::uint64_t p) : d_(d), n_(n), p_(p) {}
    // The next code of `width` bits, or -1 when the data ends.
    int code(int width) {
        while (bits_ < width) {
            if (left_ == 0) {
                if (done_ || p_ >= n_) return -1;
                left_ = d_[p_++];
                if (left_ == 0) {
                    done_ = true;
                    return -1;
                }
                if (left_ > n_ - p_) {
                    // The sub-block runs past the file: what it holds still counts.
                    left_ = static_cast<std::uint32_t>(n_ - p_);
                    if (left_ == 0) return -1;
                }
            }
            acc_ |= std::uint32_t{d_[p_++]} << bits_;
            --left_;
            bits_ += 8;
        }
        int c = static_cast<int>(acc_ & ((1u << width) - 1));
        acc_ >>= width;
        bits_ -= width;
        return c;
    }
    // Past the rest of the data and its terminator.
    std::uint64_t finish() {
        if (done_) return p_;
        std::uint64_t p = p_ + left_;
        if (p > n_) return n_;
        skip_sub_blocks(d_, n_, &p);
        return p;
    }

private:
    const std::uint8_t *d_;
    std::uint64_t n_, p_;
    std::uint32_t left_ = 0;  // bytes left in the current sub-block
    std::uint32_t acc_ = 0;
    int bits_ = 0;
    bool done_ = false;
};

}  // namespace

std::uint64_t lzw_decode(const std::uint8_t *d, std::uint64_t n, const image_header &h, std::uint8_t *out,
                         std::uint64_t count, std::uint64_t *end) {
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
    bit_source bits(d, n, h.data);
    std::uint32_t next = clear + 2;
    int width = h.min_code_size + 1;
    int prev = -1;
    std::uint64_t produced = 0;
    while (produced < count) {
        int c = bits.code(width);
        if (c < 0 || static_cast<std::uint32_t>(c) == stop) break;
        auto code = static_cast<std::uint32_t>(c);
        if (code == clear) {
            next = clear + 2;
            width = h.min_code_size + 1;
            prev = -1;
            continue;
        }
        std::uint32_t len;
        if (code < next && (code < clear || code > stop)) {
            len = length[code];
            std::uint32_t k = code;
            for (std::uint32_t i = len; i-- > 0;) {
                string[i] = suffix[k];
                k = prefix[k];
            }
            if (prev >= 0 && next < kTableSize) {
                prefix[next] = static_cast<std::uint16_t>(prev);
                suffix[next] = first[code];
                first[next] = first[prev];
                length[next] = static_cast<std::uint16_t>(length[prev] + 1);
                ++next;
            }
        } else if (code == next && prev >= 0 && next < kTableSize) {
            // The code being defined: the previous string and its first index.
            std::uint32_t k = static_cast<std::uint32_t>(prev);
            len = length[k] + 1u;
            for (std::uint32_t i = len - 1; i-- > 0;) {
                string[i] = suffix[k];
                k = prefix[k];
            }
            string[len - 1] = string[0];
            prefix[next] = static_cast<std::uint16_t>(prev);
            suffix[next] = string[0];
            first[next] = string[0];
            length[next] = static_cast<std::uint16_t>(len);
            ++next;
        } else {
            break;  // no such entry: the data is damaged from here on
        }
        if (next == (1u << width) && width < kMaxWidth) ++width;
        std::uint64_t take = len < count - produced ? len : count - produced;
        std::memcpy(out + produced, string, take);
        produced += take;
        prev = static_cast<int>(code);
    }
    *end = bits.finish();
    return produced;
}

}  // namespace gifdec
