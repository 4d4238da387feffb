// The windowed inflate decoder: the same streams, results and bytes as
// zo_inflate, given in pieces through a window of the caller's instead of
// one buffer as large as the output.  For checking and summing a stream
// whose output is never wanted whole.  Included by flate/flate.h.
#ifndef PAGINO_FLATE_INFLATE_STREAM_H
#define PAGINO_FLATE_INFLATE_STREAM_H

#include "base/stop.h"

#include <cstddef>
#include <cstdint>

namespace pagino {

// A back-reference reaches at most 32 KiB back, and one symbol adds at most
// 258 bytes; a window of this size works, a few times larger works well.
constexpr std::size_t kInflateWindowMin = 32768 + 258;

// One complete raw deflate stream (RFC 1951) held whole in memory, decoded
// into a window of the caller's a piece at a time.  Whatever zo_inflate(src,
// n, dst, limit) returns, this ends the same way: the pieces joined are the
// bytes zo_inflate writes (on failure too: the bytes written before the
// failing symbol), then kDone with total() equal to zo_inflate's result, or
// kFailed where zo_inflate returns -1.  No allocation, no state outside the
// object; the window and the source must outlive it.
class inflate_stream {
public:
    enum status { kSpan, kDone, kFailed };

    // window_size must be at least kInflateWindowMin (a smaller window
    // fails at once).
    inflate_stream(const std::uint8_t *src, std::uint64_t n, std::uint64_t limit, std::uint8_t *window,
                   std::size_t window_size);

    // The next piece: kSpan with *span and *len (len > 0, the bytes valid
    // until the next call), or the end.  After kDone or kFailed every call
    // returns the same again.
    status next(const std::uint8_t **span, std::size_t *len);

    // Bytes produced so far.
    std::uint64_t total() const { return count_; }

    // Whether the fast loop runs as compiled for BMI2 with AVX2 in this
    // process, rather than for any x86-64.
    static bool wide_fast_loop();

private:
    // A canonical Huffman code: a direct table for codes of up to B bits,
    // and the per-length counts and sorted symbols that decode the longer
    // ones bit by bit.  An entry is 0 for a longer code, a pattern no symbol
    // owns or a distance symbol that stands for no distance (30, 31); else
    // bits 0..4 are the bits it takes (bit 5 is clear).  A length or
    // distance entry has the code's length in bits 6..9, takes the code and
    // its extra bits, and holds its base from bit 16 (a length's entry has
    // bit 30 set); the code-length code's entries and the literal/length
    // table's end-of-block and unused symbols hold the symbol there.  A
    // literal's entry has bit 31 set and holds one or two literals whose
    // codes fit in B bits together: the literals in 8..15 and 16..23, bit 24
    // set for two, the first one's length in 25..28.
    static constexpr int kLitFast = 11, kDistFast = 10, kLenFast = 7;
    template <int B>
    struct huffman {
        std::uint32_t fast[1 << B];
        std::uint16_t count[16];
        std::uint16_t symbol[288];
    };
    enum state { kHeader, kStored, kCodes, kEnd, kError };

    std::uint64_t peek() const;
    bool take(unsigned bits);
    enum code_kind { kLitLen, kDistance, kCodeLength };
    template <int B>
    static bool build(huffman<B> *h, const std::uint8_t *lengths, int n, code_kind kind);
    template <int B>
    static int decode(const huffman<B> &h, std::uint64_t bits, unsigned *used);
    template <int B>
    static int decode_long(const huffman<B> &h, std::uint64_t bits, unsigned *used);
    bool read_header();
    bool read_dynamic();
    bool run_codes();
    bool run_fast();
    bool run_fast_wide();
    bool fast_loop();
    bool run_stored();

    const std::uint8_t *src_;
    std::uint64_t n_, bit_ = 0;  // the next bit to read, counted from the first of src
    std::uint64_t limit_, count_ = 0;
    std::uint8_t *win_;
    std::size_t win_size_, pos_ = 0;  // output so far ends at win_ + pos_
    state state_ = kHeader;
    bool final_ = false;
    std::uint64_t stored_left_ = 0;
    huffman<kLitFast> lit_;
    huffman<kDistFast> dist_;
};

// The whole stream through the window, each piece handed to f(span, len),
// which returns false to stop.  Returns what zo_inflate returns, or -2 when
// f stopped; -1 too when the conversion was asked to stop (base/stop.h).
template <typename F>
std::int64_t inflate_each(const std::uint8_t *src, std::uint64_t n, std::uint64_t limit, std::uint8_t *window,
                          std::size_t window_size, F &&f) {
    inflate_stream s(src, n, limit, window, window_size);
    for (;;) {
        const std::uint8_t *span;
        std::size_t len;
        switch (s.next(&span, &len)) {
        case inflate_stream::kSpan:
            if (!f(span, len)) return -2;
            if (stop_asked()) return -1;
            break;
        case inflate_stream::kDone:
            return static_cast<std::int64_t>(s.total());
        default:
            return -1;
        }
    }
}

}  // namespace pagino

#endif
