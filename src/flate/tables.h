// The constant tables of the deflate format (RFC 1951 sections 3.2.5 and
// 3.2.7), and the decoders' table of short-distance copy patterns, shared by
// the decoders of this folder.
#ifndef PAGINO_FLATE_TABLES_H
#define PAGINO_FLATE_TABLES_H

#include <cstdint>

namespace pagino {

namespace flate {

// Length symbols 257..285: base length and number of extra bits.
constexpr std::int32_t base_len[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                       15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::int32_t extra_bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Distance symbols 0..29: base distance and number of extra bits.
constexpr std::int32_t base_dist[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::int32_t dist_bits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which a dynamic block stores the lengths of the code-length
// code: the lengths most likely to be used come first, so HCLEN can cut the
// rarely used tail.
constexpr std::int32_t DECODE_ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr int kMaxBits = 15;        // longest Huffman code deflate allows
constexpr int kMaxLitCodes = 286;   // literal/length symbols a block may declare
constexpr int kMaxDistCodes = 30;   // distance symbols a block may declare
constexpr int kEndOfBlock = 256;

// A Huffman code of len bits with its bits in reverse order: deflate sends
// codes from their first bit, and the bit buffers hold the first bit lowest.
constexpr std::uint32_t reverse_bits(std::uint32_t code, unsigned len) {
    std::uint32_t r = 0;
    for (unsigned i = 0; i < len; ++i) {
        r = r << 1 | (code & 1);
        code >>= 1;
    }
    return r;
}

// For a distance d below 8 a back-reference repeats the d bytes before it:
// a 16-byte pattern (two words) is made once and stored in steps of the
// largest multiple of d that is at most 16, with no load from bytes the copy
// itself has just written (such a load waits for the stores to reach the
// cache).  mask: the low d bytes; mult: repeats them through a word; right
// and left: the shifts that turn the first word into the second (which
// starts at phase 8 mod d); stride: the step.
constexpr std::uint64_t repeat_mult(int d) {
    std::uint64_t m = 0;
    for (int k = 0; k < 8; k += d) m |= std::uint64_t{1} << (8 * k);
    return m;
}
struct short_distance {
    std::uint64_t mask, mult;
    std::uint32_t right, left;
    std::uint64_t stride;
};
constexpr short_distance short_pattern(int d) {
    return {(std::uint64_t{1} << (8 * d)) - 1, repeat_mult(d), static_cast<std::uint32_t>(8 * (8 % d)),
            static_cast<std::uint32_t>(8 * (d - 8 % d)), static_cast<std::uint64_t>(16 / d * d)};
}
constexpr short_distance kShort[8] = {{0, 0, 0, 0, 0},  short_pattern(1), short_pattern(2), short_pattern(3),
                                      short_pattern(4), short_pattern(5), short_pattern(6), short_pattern(7)};

}  // namespace flate

}  // namespace pagino

#endif
