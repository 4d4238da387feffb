// zdeflate: hash chains with one-step lazy matching, fewer places tried
// the longer nothing matches, the row above tried where the chain finds
// nothing; dynamic Huffman blocks of a fixed count of symbols, each sent as
// fixed, dynamic or stored, or as literals only, whichever is shortest.
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/adler32.h"
#include "base/memory.h"
#include "base/stop.h"
#include "flate/deflate.h"
#include "flate/huffman_codes.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace pagino {

namespace {

using flate::build_codes;
using flate::build_lengths;

constexpr std::uint32_t kWindow = 32768;
constexpr std::uint32_t kMinMatch = 4;  // hashed length; shorter ones rarely pay
constexpr std::uint32_t kMaxMatch = 258;
constexpr unsigned kHashBits = 15;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// Positions in the hash state are 32-bit: a longer input is matched in
// segments of this size, each with a fresh state.
constexpr std::uint64_t kSegment = std::uint64_t{1} << 30;
// Symbols per block: the statistics of filtered image rows drift slowly, so
// larger blocks only save headers while smaller ones follow the drift.
constexpr std::uint32_t kBlockSymbols = 1u << 15;
// A non-final block has at least this many symbols (so this many bytes):
// the bound counts block headers by it.
constexpr std::uint32_t kMinBlockSymbols = 1u << 12;
static_assert(kBlockSymbols >= kMinBlockSymbols);

// Search effort.  A match of kNice bytes ends the search; one of kLazyStop
// bytes is taken without looking one byte ahead.
constexpr unsigned kDepth = 64;
constexpr std::uint32_t kNice = 258;
constexpr std::uint32_t kLazyStop = 258;
// After this many literals in a row the chains are searched only this deep:
// in noisy data (photographs) nearly every match found costs more than its
// literals, and the search would cost most of the time.
constexpr std::uint32_t kMissesBeforeShallow = 64;
constexpr unsigned kShallowDepth = 2;
// After that, one place in 1 + misses / 2^kSkipShift is tried, at most one
// in kMaxSkip: where nothing matches the hash probes would cost most of the
// time, and a run or repeated row is still found within kMaxSkip bytes.
constexpr unsigned kSkipShift = 5;
constexpr std::uint32_t kMaxSkip = 16;
// Matches this long always pay; shorter ones are weighed against their
// literals with the previous block's code lengths.
constexpr std::uint32_t kSurelyPays = 24;
// Matches longer than this insert only their last positions into the hash:
// such a match sits in a run or a repeated row, where the row and distance
// candidates find the next match anyway.
constexpr std::uint32_t kInsertAll = 48;
constexpr std::uint32_t kInsertTail = 16;

// How hard the matcher looks.  The shortcuts above are for large pictures;
// a small one (an icon, a mask) is coded in no time even without them, and
// on icons they cost 3 % of the output.
struct search_effort {
    unsigned depth;
    std::uint32_t misses_before_shallow, max_skip, insert_all;
    std::uint32_t min_match;  // 3 or kMinMatch
};
constexpr search_effort kNormalSearch{kDepth, kMissesBeforeShallow, kMaxSkip, kInsertAll, kMinMatch};
constexpr search_effort kBestSearch{512, kMissesBeforeShallow, kMaxSkip, kMaxMatch, 3};
constexpr search_effort kThoroughSearch{256, kMissesBeforeShallow, kMaxSkip, kMaxMatch, 3};
constexpr search_effort kQuickSearch{8, 16, kMaxSkip, kInsertAll, kMinMatch};

constexpr search_effort search_for(deflate_effort effort) {
    switch (effort) {
    case deflate_effort::quick: return kQuickSearch;
    case deflate_effort::thorough: return kThoroughSearch;
    case deflate_effort::best: return kBestSearch;
    default: return kNormalSearch;
    }
}

constexpr unsigned kLitLen = 286, kDist = 30, kCodeLen = 19;

constexpr std::uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                         33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeLenOrder[kCodeLen] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct code_tables {
    std::uint8_t len_code[kMaxMatch + 1] = {};  // length -> 0..28
    std::uint8_t dist_code[512] = {};           // see dist_code()
    constexpr code_tables() {
        for (unsigned c = 0; c < 29; ++c) {
            unsigned top = c == 28 ? 258 : kLenBase[c] + (1u << kLenExtra[c]) - 1;
            if (c == 27) top = 257;  // 258 has a code of its own
            for (unsigned l = kLenBase[c]; l <= top; ++l) len_code[l] = static_cast<std::uint8_t>(c);
        }
        for (unsigned c = 0; c < 30; ++c) {
            unsigned lo = kDistBase[c] - 1, hi = lo + (1u << kDistExtra[c]);
            for (unsigned d = lo; d < hi; ++d) {
                if (d < 256) dist_code[d] = static_cast<std::uint8_t>(c);
                else if ((d & 127) == 0) dist_code[256 + (d >> 7)] = static_cast<std::uint8_t>(c);
            }
        }
    }
};
constexpr code_tables kTables;

inline unsigned dist_code(std::uint32_t dist) {
    std::uint32_t d = dist - 1;
    return d < 256 ? kTables.dist_code[d] : kTables.dist_code[256 + (d >> 7)];
}

inline std::uint32_t load32(const std::uint8_t *p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint64_t load64(const std::uint8_t *p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Length of the common prefix of a and b, at most max.
inline std::uint32_t common_length(const std::uint8_t *a, const std::uint8_t *b, std::uint32_t max) {
    std::uint32_t n = 0;
#if defined(__wasm_simd128__)
    // 16 bytes a step: the runs of a screenshot's rows match for hundreds.
    while (n + 16 <= max) {
        const std::uint32_t same =
            wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(a + n), wasm_v128_load(b + n)));
        if (same != 0xFFFF) return n + static_cast<std::uint32_t>(__builtin_ctz(~same));
        n += 16;
    }
#endif
    while (n + 8 <= max) {
        std::uint64_t x = load64(a + n) ^ load64(b + n);
        if (x) return n + static_cast<std::uint32_t>(__builtin_ctzll(x) >> 3);
        n += 8;
    }
    while (n < max && a[n] == b[n]) ++n;
    return n;
}

// LSB-first bits into dst, whole 64-bit words stored where there is room.
struct bit_writer {
    std::uint8_t *out, *end;
    std::uint64_t buf = 0;
    unsigned count = 0;

    // At most 32 bits at a time: put() leaves fewer than 32 pending.
    void put(std::uint32_t bits, unsigned n) {
        buf |= std::uint64_t{bits} << count;
        count += n;
        if (count >= 32) flush();
    }
    void flush() {
        unsigned bytes = count >> 3;
        if (end - out >= 8) {
            std::memcpy(out, &buf, 8);
        } else {
            std::uint64_t b = buf;
            for (unsigned i = 0; i < bytes && out + i < end; ++i, b >>= 8) out[i] = static_cast<std::uint8_t>(b);
        }
        out += bytes;
        buf = bytes == 8 ? 0 : buf >> (bytes * 8);
        count &= 7;
    }
    // Pads to the byte boundary and writes everything pending.
    void align() {
        count = (count + 7) & ~7u;
        flush();
    }
    std::uint64_t bit_position_mod8() const { return count & 7; }
};

// ---- Blocks -------------------------------------------------------------------------

// A literal is its byte; a match is length << 16 | distance (length >= 3).
struct block_symbols {
    std::uint32_t sym[kBlockSymbols];
    std::uint32_t count = 0;
    std::uint32_t litlen_freq[kLitLen];
    std::uint32_t dist_freq[kDist];
    void reset() {
        count = 0;
        std::memset(litlen_freq, 0, sizeof litlen_freq);
        std::memset(dist_freq, 0, sizeof dist_freq);
    }
};

// Room for 288 literal/length codes: the fixed code has two unused ones
// that still take their place among its 8-bit codes.
struct huffman {
    std::uint8_t lit_len[288];
    std::uint16_t lit_code[288];
    std::uint8_t dist_len[kDist];
    std::uint16_t dist_code[kDist];
};

struct fixed_huffman : huffman {
    fixed_huffman() {
        for (unsigned s = 0; s < 288; ++s) lit_len[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        for (unsigned s = 0; s < kDist; ++s) dist_len[s] = 5;
        build_codes(lit_len, 288, lit_code);
        build_codes(dist_len, kDist, dist_code);
    }
};

// The dynamic block header of a block: the run-length coded code lengths.
struct dynamic_header {
    unsigned hlit = 0, hdist = 0, hclen = 0;
    std::uint8_t items[kLitLen + kDist];  // code length symbols 0..18
    std::uint8_t extra[kLitLen + kDist];  // their extra bits' value
    unsigned nitems = 0;
    std::uint8_t cl_len[kCodeLen];
    std::uint16_t cl_code[kCodeLen];
    std::uint64_t bits = 0;  // the header's size after the 3 block type bits

    void make(const huffman &h) {
        hlit = kLitLen;
        while (hlit > 257 && h.lit_len[hlit - 1] == 0) --hlit;
        hdist = kDist;
        while (hdist > 1 && h.dist_len[hdist - 1] == 0) --hdist;
        std::uint8_t all[kLitLen + kDist];
        std::memcpy(all, h.lit_len, hlit);
        std::memcpy(all + hlit, h.dist_len, hdist);
        unsigned total = hlit + hdist;
        nitems = 0;
        std::uint32_t freq[kCodeLen] = {};
        for (unsigned i = 0; i < total;) {
            std::uint8_t v = all[i];
            unsigned run = 1;
            while (i + run < total && all[i + run] == v) ++run;
            i += run;
            if (v == 0) {
                while (run >= 11) {
                    unsigned r = run < 138 ? run : 138;
                    items[nitems] = 18, extra[nitems++] = static_cast<std::uint8_t>(r - 11);
                    run -= r;
                }
                if (run >= 3) {
                    items[nitems] = 17, extra[nitems++] = static_cast<std::uint8_t>(run - 3);
                    run = 0;
                }
            } else {
                items[nitems] = v, extra[nitems++] = 0;
                --run;
                while (run >= 3) {
                    unsigned r = run < 6 ? run : 6;
                    items[nitems] = 16, extra[nitems++] = static_cast<std::uint8_t>(r - 3);
                    run -= r;
                }
            }
            while (run--) items[nitems] = v, extra[nitems++] = 0;
        }
        for (unsigned k = 0; k < nitems; ++k) ++freq[items[k]];
        unsigned distinct = 0;
        for (unsigned k = 0; k < kCodeLen; ++k) distinct += freq[k] != 0;
        if (distinct < 2) freq[freq[0] ? 1 : 0] = 1;  // a code needs two symbols
        build_lengths(freq, kCodeLen, 7, cl_len);
        build_codes(cl_len, kCodeLen, cl_code);
        hclen = kCodeLen;
        while (hclen > 4 && cl_len[kCodeLenOrder[hclen - 1]] == 0) --hclen;
        bits = 5 + 5 + 4 + 3 * hclen;
        static constexpr std::uint8_t kItemExtra[kCodeLen] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 2, 3, 7};
        for (unsigned k = 0; k < nitems; ++k) bits += cl_len[items[k]] + kItemExtra[items[k]];
    }

    void write(bit_writer &w) const {
        static constexpr std::uint8_t kItemExtra[3] = {2, 3, 7};
        w.put(hlit - 257, 5);
        w.put(hdist - 1, 5);
        w.put(hclen - 4, 4);
        for (unsigned k = 0; k < hclen; ++k) w.put(cl_len[kCodeLenOrder[k]], 3);
        for (unsigned k = 0; k < nitems; ++k) {
            w.put(cl_code[items[k]], cl_len[items[k]]);
            if (items[k] >= 16) w.put(extra[k], kItemExtra[items[k] - 16]);
        }
    }
};

// Bits of the block's symbols under a code, without the header.
std::uint64_t data_bits(const block_symbols &b, const huffman &h) {
    std::uint64_t bits = 0;
    for (unsigned s = 0; s < kLitLen; ++s) bits += std::uint64_t{b.litlen_freq[s]} * h.lit_len[s];
    for (unsigned c = 0; c < 29; ++c) bits += std::uint64_t{b.litlen_freq[257 + c]} * kLenExtra[c];
    for (unsigned c = 0; c < kDist; ++c) bits += std::uint64_t{b.dist_freq[c]} * (h.dist_len[c] + kDistExtra[c]);
    return bits;
}

void write_symbols(bit_writer &w, const block_symbols &b, const huffman &h) {
    for (std::uint32_t i = 0; i < b.count; ++i) {
        std::uint32_t s = b.sym[i];
        if (s < 256) {
            w.put(h.lit_code[s], h.lit_len[s]);
            continue;
        }
        std::uint32_t length = s >> 16, dist = s & 0xFFFF;
        unsigned lc = kTables.len_code[length];
        w.put(h.lit_code[257 + lc] | (length - kLenBase[lc]) << h.lit_len[257 + lc],
              h.lit_len[257 + lc] + kLenExtra[lc]);
        unsigned dc = dist_code(dist);
        w.put(h.dist_code[dc] | (dist - kDistBase[dc]) << h.dist_len[dc], h.dist_len[dc] + kDistExtra[dc]);
    }
    w.put(h.lit_code[256], h.lit_len[256]);
}

// Bits that stored blocks take for m bytes, starting at a bit position of
// pos8 within its byte.
std::uint64_t stored_bits(std::uint64_t m, std::uint64_t pos8) {
    std::uint64_t bits = 0;
    do {
        std::uint64_t part = m < 65535 ? m : 65535;
        bits += 3 + ((8 - ((pos8 + 3) & 7)) & 7) + 32 + 8 * part;
        pos8 = 0;
        m -= part;
    } while (m > 0);
    return bits;
}

void write_stored(bit_writer &w, const std::uint8_t *p, std::uint64_t m, bool final) {
    do {
        std::uint64_t part = m < 65535 ? m : 65535;
        m -= part;
        w.put(final && m == 0 ? 1 : 0, 3);
        w.align();
        w.put(static_cast<std::uint32_t>(part | (~part & 0xFFFF) << 16), 32);
        w.align();
        std::memcpy(w.out, p, held_size(part));  // within the bound: see zdeflate_bound
        w.out += part;
        p += part;
    } while (m > 0);
}

// Estimated bits of each symbol, from the last block's code: what decides
// whether a short match pays.
struct cost_model {
    std::uint8_t lit[256];
    std::uint8_t length[kMaxMatch + 1];  // code and extra bits
    std::uint8_t dist[kDist];            // code and extra bits
    cost_model() {
        std::memset(lit, 8, sizeof lit);
        for (unsigned l = 3; l <= kMaxMatch; ++l) length[l] = static_cast<std::uint8_t>(7 + kLenExtra[kTables.len_code[l]]);
        for (unsigned c = 0; c < kDist; ++c) dist[c] = static_cast<std::uint8_t>(5 + kDistExtra[c]);
    }
    // The literals' costs only, from a code of literals alone: the
    // lengths and distances keep theirs.
    void learn_literals(const huffman &h) {
        constexpr std::uint8_t kUnseen = 13;
        for (unsigned s = 0; s < 256; ++s) lit[s] = h.lit_len[s] ? h.lit_len[s] : kUnseen;
    }
    void learn(const huffman &h) {
        constexpr std::uint8_t kUnseen = 13;  // a symbol the last block did not use
        for (unsigned s = 0; s < 256; ++s) lit[s] = h.lit_len[s] ? h.lit_len[s] : kUnseen;
        for (unsigned l = 3; l <= kMaxMatch; ++l) {
            unsigned c = kTables.len_code[l];
            length[l] = static_cast<std::uint8_t>((h.lit_len[257 + c] ? h.lit_len[257 + c] : kUnseen) + kLenExtra[c]);
        }
        for (unsigned c = 0; c < kDist; ++c)
            dist[c] = static_cast<std::uint8_t>((h.dist_len[c] ? h.dist_len[c] : kUnseen) + kDistExtra[c]);
    }
    // True if a match of length bytes at dist codes shorter than the
    // literals of p[0 .. length).
    bool pays(const std::uint8_t *p, std::uint32_t len, std::uint32_t d) const {
        if (len >= kSurelyPays) return true;
        std::uint32_t lits = 0;
        for (std::uint32_t i = 0; i < len; ++i) lits += lit[p[i]];
        return std::uint32_t{length[len]} + dist[dist_code(d)] < lits;
    }
};

// A code for the frequencies (copied: the fix-ups stay local).
void make_code(const std::uint32_t *litlen_freq, const std::uint32_t *dist_freq, huffman &h) {
    std::uint32_t lf[kLitLen], df[kDist];
    std::memcpy(lf, litlen_freq, sizeof lf);
    std::memcpy(df, dist_freq, sizeof df);
    // Every code is given two symbols at least: a one-symbol code is not
    // complete, and not every decoder accepts it.
    unsigned used = 0;
    for (unsigned s = 0; s < kLitLen; ++s) used += lf[s] != 0;
    if (used < 2) lf[0] = 1;
    used = 0;
    for (unsigned s = 0; s < kDist; ++s) used += df[s] != 0;
    if (used < 2) df[df[0] ? 1 : 0] = 1;
    if (used == 0) df[1] = 1;
    build_lengths(lf, kLitLen, 15, h.lit_len);
    build_lengths(df, kDist, 15, h.dist_len);
    build_codes(h.lit_len, kLitLen, h.lit_code);
    build_codes(h.dist_len, kDist, h.dist_code);
}

// Bytes as literals only, two per put(): a code is at most 15 bits.
void write_literals(bit_writer &w, const std::uint8_t *p, std::uint64_t m, const huffman &h) {
    std::uint64_t i = 0;
    for (; i + 2 <= m; i += 2) {
        std::uint8_t a = p[i], b = p[i + 1];
        w.put(h.lit_code[a] | std::uint32_t{h.lit_code[b]} << h.lit_len[a], h.lit_len[a] + h.lit_len[b]);
    }
    for (; i < m; ++i) w.put(h.lit_code[p[i]], h.lit_len[p[i]]);
    w.put(h.lit_code[256], h.lit_len[256]);
}

// Sends the block's symbols, which stand for bytes [p, p + m), in the
// shortest of four forms: fixed or dynamic code, stored, or (where most
// symbols are literals) the bytes all as literals under a code of their
// own, which wins where the matches found cost more than they save, as in
// the noisy residues of photographs.  The costs learn the code sent.
void write_block(bit_writer &w, block_symbols &b, const std::uint8_t *p, std::uint64_t m, bool final,
                 const fixed_huffman &fixed, cost_model &costs) {
    b.litlen_freq[256] = 1;
    huffman dyn;
    make_code(b.litlen_freq, b.dist_freq, dyn);
    dynamic_header hdr;
    hdr.make(dyn);
    std::uint64_t dyn_bits = 3 + hdr.bits + data_bits(b, dyn);
    std::uint64_t fixed_bits = 3 + data_bits(b, fixed);
    std::uint64_t store_bits = stored_bits(m, w.bit_position_mod8());
    if (std::uint64_t{b.count} * 8 > m) {
        std::uint32_t lf[kLitLen] = {}, df[kDist] = {};
        for (std::uint64_t i = 0; i < m; ++i) ++lf[p[i]];
        lf[256] = 1;
        huffman lit;
        make_code(lf, df, lit);
        dynamic_header lit_hdr;
        lit_hdr.make(lit);
        std::uint64_t lit_bits = 3 + lit_hdr.bits;
        for (unsigned s = 0; s <= 256; ++s) lit_bits += std::uint64_t{lf[s]} * lit.lit_len[s];
        if (lit_bits < dyn_bits && lit_bits < fixed_bits && lit_bits <= store_bits) {
            w.put(final ? 5 : 4, 3);
            lit_hdr.write(w);
            write_literals(w, p, m, lit);
            costs.learn(lit);
            b.reset();
            return;
        }
    }
    costs.learn(dyn);
    if (store_bits < dyn_bits && store_bits < fixed_bits) {
        write_stored(w, p, m, final);
    } else if (fixed_bits <= dyn_bits) {
        w.put(final ? 3 : 2, 3);
        write_symbols(w, b, fixed);
    } else {
        w.put(final ? 5 : 4, 3);
        hdr.write(w);
        write_symbols(w, b, dyn);
    }
    b.reset();
}

// ---- Matching -----------------------------------------------------------------------

struct match_state {
    std::uint32_t head[1u << kHashBits];
    std::uint32_t prev[kWindow];
    block_symbols block;
};

struct encoder {
    match_state &st;
    bit_writer &w;
    const fixed_huffman &fixed;
    const std::uint8_t *src;  // whole input
    std::uint64_t n;
    std::uint64_t row;
    search_effort effort;
    std::uint64_t block_start = 0;  // first byte the pending block stands for
    cost_model costs{};
    // A small input needs no more hash entries than it has bytes: clearing
    // the whole table would cost more than compressing an icon's plane.
    unsigned hash_bits = n >= (std::uint64_t{1} << kHashBits)
                             ? kHashBits
                             : std::max(10u, static_cast<unsigned>(std::bit_width(n)));

    void literal(std::uint64_t at) {
        block_symbols &b = st.block;
        b.sym[b.count++] = src[at];
        ++b.litlen_freq[src[at]];
        if (b.count == kBlockSymbols) end_block(at + 1, false);
    }
    void match(std::uint64_t at, std::uint32_t length, std::uint32_t dist) {
        block_symbols &b = st.block;
        b.sym[b.count++] = length << 16 | dist;
        ++b.litlen_freq[257 + kTables.len_code[length]];
        ++b.dist_freq[dist_code(dist)];
        if (b.count == kBlockSymbols) end_block(at + length, false);
    }
    // A trial that only has to tell whether it codes shorter than another
    // ends once what it has written reaches the other's length (`beaten`).
    const std::atomic<std::uint64_t> *beaten = nullptr;
    const std::uint8_t *stream_start = nullptr;
    bool stopped = false;
    // An input still being made: matched only as far as the gate says it
    // is there.
    deflate_gate *gate = nullptr;

    void end_block(std::uint64_t end, bool final) {
        write_block(w, st.block, src + block_start, end - block_start, final, fixed, costs);
        block_start = end;
        if (beaten && static_cast<std::uint64_t>(w.out - stream_start) >= beaten->load(std::memory_order_relaxed))
            stopped = true;
        // A stream of one large picture is made by one call: a stop must
        // not wait for its end.
        if (stop_asked()) stopped = true;
    }

    // One segment [base, base + len) with a fresh hash state; matches may
    // reach back before it only through the row and distance candidates.
    // Its first `start` bytes are only hashed, as the window that the
    // matches of the rest may reach into: the bytes of the band before, which
    // another call sent.
    void segment(std::uint64_t base, std::uint64_t len, std::uint32_t start = 0) {
        std::fill(st.head, st.head + (std::size_t{1} << hash_bits), kNone);
        const std::uint8_t *s = src + base;
        const std::uint32_t slen = static_cast<std::uint32_t>(len);
        const std::uint32_t row_dist = row >= 1 && row <= kWindow ? static_cast<std::uint32_t>(row) : 0;
        std::uint32_t next_insert = 0;  // first position not in the hash
        std::uint32_t misses = 0;       // literals since the last match

        // Three-byte matches are hashed only by the thorough search; the
        // positions hashed are those with four bytes left either way.
        const std::uint32_t min_match = effort.min_match;
        const std::uint32_t hash_mask = min_match == 3 ? 0xFFFFFFu : 0xFFFFFFFFu;
        auto hash = [&](std::uint32_t q) {
            return ((load32(s + q) & hash_mask) * 0x9E3779B1u) >> (32 - hash_bits);
        };
        auto insert = [&](std::uint32_t q) {
            std::uint32_t h = hash(q);
            st.prev[q & (kWindow - 1)] = st.head[h];
            st.head[h] = q;
        };
        // Longest match at q (hashed into the state); length < min_match if none.
        struct found {
            std::uint32_t length, dist;
        };
        auto find = [&](std::uint32_t q) -> found {
            std::uint32_t max = slen - q < kMaxMatch ? slen - q : kMaxMatch;
            found best{min_match - 1, 0};
            std::uint32_t h = hash(q);
            std::uint32_t cand = st.head[h];
            st.prev[q & (kWindow - 1)] = cand;
            st.head[h] = q;
            next_insert = q + 1;
            unsigned depth = misses < effort.misses_before_shallow ? effort.depth : kShallowDepth;
            for (; cand < q && q - cand <= kWindow && depth; --depth) {
                const std::uint8_t *c = s + cand;
                // Only a candidate that matches the byte at best.length can
                // beat best; the four bytes up to it are compared at once.
                const bool may_beat = best.length >= 3
                                          ? load32(c + best.length - 3) == load32(s + q + best.length - 3)
                                          : ((load32(c) ^ load32(s + q)) & 0xFFFFFFu) == 0;
                if (may_beat) {
                    std::uint32_t l = common_length(s + q, c, max);
                    std::uint32_t d = q - cand;
                    if (l > best.length && costs.pays(s + q, l, d)) {
                        best = {l, d};
                        if (l >= kNice || l == max) break;
                    }
                }
                std::uint32_t nx = st.prev[cand & (kWindow - 1)];
                if (nx >= cand) break;
                cand = nx;
            }
            // The row above only where the chain found nothing: preferred
            // before the chain, it ends searches early with matches the
            // chain would have made longer.  It may reach before the segment.
            if (best.length < min_match && row_dist && base + q >= row_dist) {
                std::uint32_t l = common_length(s + q, s + q - row_dist, max);
                if (l >= min_match && costs.pays(s + q, l, row_dist)) best = {l, row_dist};
            }
            return best;
        };

        // The last kMinMatch - 1 bytes cannot start a hashed match.
        const std::uint32_t limit = slen >= kMinMatch ? slen - kMinMatch + 1 : 0;
        std::uint32_t p = start;
        for (std::uint32_t q = 0; q < start && q < limit; ++q) insert(q);
        next_insert = p;
        // The bytes a turn of the loop may read beyond p: a match and the
        // lazy steps before it, each a byte on and a longer match.
        constexpr std::uint32_t kAhead = 4 * kMaxMatch;
        std::uint32_t gate_at = gate ? 0 : ~std::uint32_t{0};  // where to ask the gate again
        while (p < limit && !stopped) {
            if (p >= gate_at) {
                const std::uint64_t want = std::min<std::uint64_t>(base + p + kAhead, n);
                const std::uint64_t got = gate->need(want);
                if (got < want) {
                    stopped = true;
                    break;
                }
                const std::uint64_t rel = got - base - kAhead;  // got is at least base + p + kAhead
                gate_at = got >= n || rel >= slen ? ~std::uint32_t{0} : static_cast<std::uint32_t>(rel);
            }
            found m = find(p);
            if (m.length < min_match) {
                // The longer nothing matched, the fewer places are tried:
                // the bytes between go out as literals, not hashed.
                std::uint32_t step = 1 + (misses >> kSkipShift);
                if (step > effort.max_skip) step = effort.max_skip;
                if (step > limit - p) step = limit - p;
                for (std::uint32_t k = 0; k < step; ++k) literal(base + p + k);
                p += step;
                next_insert = p;
                ++misses;
                continue;
            }
            misses = 0;
            while (m.length < kLazyStop && p + 1 < limit) {
                found m2 = find(p + 1);
                if (m2.length <= m.length) break;
                literal(base + p);
                ++p;
                m = m2;
            }
            match(base + p, m.length, m.dist);
            std::uint32_t end = p + m.length;
            std::uint32_t stop = end < limit ? end : limit;
            std::uint32_t q = next_insert;
            if (m.length > effort.insert_all && stop > kInsertTail && q < stop - kInsertTail) q = stop - kInsertTail;
            for (; q < stop; ++q) insert(q);
            next_insert = stop;
            p = end;
        }
        if (stopped) return;
        for (; p < slen; ++p) literal(base + p);
    }
};

// Bytes of one band's blocks at most: as for a whole stream, each block no
// longer than stored blocks of its bytes (the band's last one may be short),
// and the empty stored block that ends a band on a byte boundary.
std::uint64_t band_bound(std::uint64_t n) {
    std::uint64_t blocks = n / 65535 + n / kMinBlockSymbols + 2;
    return n + 6 * blocks + 8;
}

}  // namespace

struct zdeflate_scratch {
    match_state st;
};

std::uint64_t zdeflate_bound(std::uint64_t n) {
    // Each block is sent in no more bytes than stored blocks would take for
    // its bytes: 42 bits at most (header, padding, lengths) per stored
    // block of up to 65535 bytes, one more such block per block boundary;
    // a non-final block stands for at least kMinBlockSymbols bytes.  The
    // last terms are the room of a stream cut into bands
    // (zdeflate_band_room): at most 20 bytes more per band than the whole
    // stream's blocks take, and a band of whole rows is longer than half of
    // kDeflateBand but for the last.
    static_assert(kDeflateBand / 2 >= 20 * 2048);
    std::uint64_t blocks = n / 65535 + n / kMinBlockSymbols + 2;
    return 2 + n + 6 * blocks + 4 + n / 2048 + 32;
}

std::uint64_t zdeflate_band_room(std::uint64_t n) { return band_bound(n); }

zdeflate_scratch *zdeflate_scratch_new() {
    return static_cast<zdeflate_scratch *>(big_alloc(sizeof(zdeflate_scratch)));
}

std::uint64_t zdeflate_band(const std::uint8_t *src, std::uint64_t n, std::uint64_t dict, std::uint64_t row,
                            bool final, zdeflate_scratch &scratch, std::uint8_t *dst, deflate_effort effort) {
    scratch.st.block.reset();
    const fixed_huffman fixed;
    bit_writer w{dst, dst + band_bound(n)};
    const std::uint64_t window = dict < kWindow ? dict : kWindow;
    encoder e{scratch.st, w, fixed, src - window, window + n, row, search_for(effort)};
    e.block_start = window;
    if (window) {
        // The costs learnt from the stream's earlier blocks would tell noise
        // (the residues of a photograph) from data that matches, and this
        // band cannot wait for them: with the default costs its first block
        // weighs short matches against literals dearer than noise's and
        // searches as deep as where matches pay.  Where the window's bytes
        // as literals take over kNoisyBits bits each, the band starts with
        // their code's costs for literals.
        constexpr std::uint64_t kNoisyBits = 3;
        std::uint32_t lf[kLitLen] = {}, df[kDist] = {};
        for (const std::uint8_t *p = src - window; p < src; ++p) ++lf[*p];
        lf[256] = 1;
        huffman lit;
        make_code(lf, df, lit);
        std::uint64_t bits = 0;
        for (unsigned c = 0; c < 256; ++c) bits += std::uint64_t{lf[c]} * lit.lit_len[c];
        if (bits > kNoisyBits * window) e.costs.learn_literals(lit);
    }
    e.segment(0, window + n, static_cast<std::uint32_t>(window));
    e.end_block(window + n, final);
    if (!final) {
        // An empty stored block: what a sync flush sends, so that the next
        // band's bytes begin on a byte boundary.
        w.put(0, 3);
        w.align();
        w.put(0xFFFF0000u, 32);
    }
    w.align();
    return static_cast<std::uint64_t>(w.out - dst);
}

std::uint64_t zdeflate(const std::uint8_t *src, std::uint64_t n, std::uint64_t row, std::uint8_t *dst,
                       deflate_effort effort) {
    return zdeflate_unless_longer(src, n, row, dst, nullptr, effort);
}

std::uint64_t zdeflate_unless_longer(const std::uint8_t *src, std::uint64_t n, std::uint64_t row, std::uint8_t *dst,
                                     const std::atomic<std::uint64_t> *beaten, deflate_effort effort,
                                     deflate_gate *gate) {
    // An input too short for the loop's reach is waited for whole.
    if (gate && n <= 4 * kMaxMatch && gate->need(n) < n) return kLonger;
    // The state is a large block: one freed by an earlier stream of the job
    // is taken before fresh pages.
    malloc_ptr<match_state> state(static_cast<match_state *>(big_alloc(sizeof(match_state))));
    if (!state) return 0;
    state->block.reset();
    const fixed_huffman fixed;
    std::uint8_t *const start = dst;
    dst[0] = 0x78;  // deflate, 32 KiB window
    dst[1] = 0x9C;  // default level; 0x789C is a multiple of 31
    bit_writer w{dst + 2, dst + zdeflate_bound(n)};
    encoder e{*state, w, fixed, src, n, row, search_for(effort)};
    e.beaten = beaten;
    e.stream_start = start;
    e.gate = gate;
    for (std::uint64_t base = 0; base < n && !e.stopped; base += kSegment)
        e.segment(base, n - base < kSegment ? n - base : kSegment);
    if (stop_asked()) return 0;
    if (e.stopped) return kLonger;
    if (gate && gate->need(n) < n) return kLonger;
    e.end_block(n, true);
    w.align();
    adler32_sum sum;
    sum.update(src, n);
    std::uint32_t a = sum.value();
    std::uint8_t *o = w.out;
    o[0] = static_cast<std::uint8_t>(a >> 24);
    o[1] = static_cast<std::uint8_t>(a >> 16);
    o[2] = static_cast<std::uint8_t>(a >> 8);
    o[3] = static_cast<std::uint8_t>(a);
    return static_cast<std::uint64_t>(o + 4 - start);
}

}  // namespace pagino
