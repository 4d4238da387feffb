// The plain inflate decoder, zo_inflate_reference: one complete raw deflate
// stream (RFC 1951), held whole in memory, into a caller's buffer of fixed
// capacity, in a single call.  It is deliberately plain, in the order of the
// format: bit reader, canonical Huffman build and decode, the symbol loop,
// fixed and dynamic blocks, and the entry point.  Bytes are loaded into the
// bit buffer one at a time and only when a request needs them, Huffman codes
// are decoded one bit per step, tables are rebuilt for every block and
// back-references are copied byte by byte.  It is the definition that the
// exported zo_inflate (inflate.cpp) must agree with on every input and every
// capacity; the tests and a fuzz target hold the two side by side.
//
// All state lives in the call: the bit buffer in the reader, the code
// lengths in the block that reads them, so calls on several threads never
// meet.  Nothing is allocated, and every failure gives the same result, -1.
#include "flate/flate.h"
#include "flate/tables.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pagino {

namespace {

using namespace flate;

// ---- Bit reader ------------------------------------------------------------------

// bitbuf holds the bits loaded from the source but not yet consumed, the next
// bit in bit 0, and bitcnt how many of them are valid.  Bytes are loaded only
// while a request needs more bits, so after every request at most 7 bits
// remain, all from the byte loaded last; a stored block relies on that to
// find its byte boundary.
struct bit_reader {
    const std::uint8_t *src;
    std::uint64_t pos;  // next source byte not yet loaded into bitbuf
    std::uint64_t len;
    std::int32_t err;   // set by the first failure, never cleared within a call
    std::uint64_t bitbuf = 0;
    std::int32_t bitcnt = 0;
};

// The next n bits (0..13), the first bit of the stream in bit 0.  Running out
// of source sets the error flag and returns 0; the bytes this request did load
// stay in the buffer.
std::uint32_t in_bits(bit_reader *r, int n) {
    while (r->bitcnt < n) {
        if (r->pos >= r->len) {
            r->err = 1;
            return 0;
        }
        r->bitbuf |= std::uint64_t{r->src[r->pos]} << r->bitcnt;
        ++r->pos;
        r->bitcnt += 8;
    }
    std::uint32_t v = static_cast<std::uint32_t>(r->bitbuf & ((std::uint64_t{1} << n) - 1));
    r->bitbuf >>= n;
    r->bitcnt -= n;
    return v;
}

// ---- Canonical Huffman codes (RFC 1951 section 3.2.2) ------------------------

struct huff_table {
    std::int32_t count[16];   // symbols per code length (entry 0 unused)
    std::int32_t first[16];   // numerically smallest code of each length
    std::int32_t offset[16];  // where each length's symbols begin in symbol[]
    std::uint16_t symbol[288];  // by code length, then by symbol value
};

// Builds the decoding table for n code lengths (0: the symbol has no code;
// every caller keeps lengths within 0..15).  Over-subscribed lengths set the
// error flag and return 0.  An incomplete code is accepted: a pattern that no
// symbol owns fails only if a stream actually uses it.
int huff_build(bit_reader *r, huff_table *t, const std::int32_t *lengths, int n) {
    std::memset(t, 0, sizeof *t);
    for (int s = 0; s < n; ++s)
        if (lengths[s] > 0) ++t->count[lengths[s]];
    // left: codes still free at the current length; below 0 means more codes
    // of some length than the shorter ones leave room for.
    std::int32_t left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left = 2 * left - t->count[len];
        if (left < 0) {
            r->err = 1;
            return 0;
        }
    }
    for (int len = 1; len < kMaxBits; ++len) {
        t->first[len + 1] = 2 * (t->first[len] + t->count[len]);
        t->offset[len + 1] = t->offset[len] + t->count[len];
    }
    std::int32_t next[16];
    std::memcpy(next, t->offset, sizeof next);
    // Walking symbols in increasing order keeps them in order within one
    // length, which is what makes the code canonical.
    for (int s = 0; s < n; ++s)
        if (lengths[s] > 0) t->symbol[next[lengths[s]]++] = static_cast<std::uint16_t>(s);
    return 1;
}

// Reads one code and returns its symbol, or -1 with the error flag set.
// Huffman codes are packed most significant bit first, unlike every other
// field of the stream, so the code is built up one bit at a time.  The flag
// is checked after each bit, so a failed read earlier in the block (an extra
// bits field cut short) is caught here too.
int huff_decode(bit_reader *r, const huff_table *t) {
    std::int32_t code = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        std::int32_t bit = static_cast<std::int32_t>(in_bits(r, 1));
        if (r->err) return -1;
        code = 2 * code + bit;
        if (code >= t->first[len] && code < t->first[len] + t->count[len])
            return t->symbol[t->offset[len] + (code - t->first[len])];
    }
    r->err = 1;
    return -1;
}

// ---- Symbol loop, shared by fixed and dynamic blocks ---------------------------

// Decodes literals and back-references until the end-of-block symbol.
// Returns 1 after it, or 0 with the error flag set.
int inflate_symbols(bit_reader *r, const huff_table *lit, const huff_table *dist,
                    std::uint8_t **out, std::uint64_t *count, std::uint64_t capacity) {
    for (;;) {
        int sym = huff_decode(r, lit);
        if (sym < 0) return 0;
        if (sym < 256) {
            if (*count >= capacity) {
                r->err = 1;
                return 0;
            }
            (*out)[(*count)++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        if (sym == kEndOfBlock) return 1;
        // 286 and 287 take part in the fixed code's construction but stand
        // for no length.
        if (sym > 285) {
            r->err = 1;
            return 0;
        }
        int k = sym - 257;
        std::uint64_t length = static_cast<std::uint64_t>(base_len[k]) + in_bits(r, extra_bits[k]);
        if (r->err) return 0;
        int dsym = huff_decode(r, dist);
        if (dsym < 0) return 0;
        if (dsym > 29) {
            r->err = 1;
            return 0;
        }
        std::uint64_t distance =
            static_cast<std::uint64_t>(base_dist[dsym]) + in_bits(r, dist_bits[dsym]);
        if (r->err) return 0;
        // Both bounds are tested before the first byte of the copy: a
        // reference may reach back to the first byte of this call's output
        // (earlier blocks included), never before it, and must fit whole.
        if (distance > *count || length > capacity - *count) {
            r->err = 1;
            return 0;
        }
        // One byte at a time: with a distance below the length the copy reads
        // bytes it has just written, repeating the most recent ones.
        std::uint8_t *o = *out;
        for (std::uint64_t i = 0; i < length; ++i) {
            o[*count] = o[*count - distance];
            ++*count;
        }
    }
}

// ---- Fixed and dynamic blocks (RFC 1951 sections 3.2.6 and 3.2.7) -------------

// Body of a block with the fixed code.  The distance code gets 30 lengths,
// not the 32 of the fixed code's construction: the two 5-bit patterns after
// the code of symbol 29 therefore own no symbol and fail to decode.
int inflate_block_fixed(bit_reader *r, std::uint8_t **out, std::uint64_t *count,
                        std::uint64_t capacity) {
    std::int32_t lit_lens[288];
    std::int32_t dist_lens[30];
    int s = 0;
    for (; s < 144; ++s) lit_lens[s] = 8;
    for (; s < 256; ++s) lit_lens[s] = 9;
    for (; s < 280; ++s) lit_lens[s] = 7;
    for (; s < 288; ++s) lit_lens[s] = 8;
    for (int d = 0; d < 30; ++d) dist_lens[d] = 5;
    huff_table lit, dist;
    if (!huff_build(r, &lit, lit_lens, 288) || !huff_build(r, &dist, dist_lens, 30)) return 0;
    return inflate_symbols(r, &lit, &dist, out, count, capacity);
}

// Body of a block that carries its own codes: first the lengths of the
// code-length code, then, coded with it, the literal/length and distance
// lengths, then the data.
int inflate_block_dynamic(bit_reader *r, std::uint8_t **out, std::uint64_t *count,
                          std::uint64_t capacity) {
    int nlit = static_cast<int>(in_bits(r, 5)) + 257;
    int ndist = static_cast<int>(in_bits(r, 5)) + 1;
    int ncl = static_cast<int>(in_bits(r, 4)) + 4;
    if (r->err) return 0;
    // HLIT may claim up to 288 and HDIST up to 32 codes; symbols 286, 287,
    // 30 and 31 never occur in valid data, so such a block is refused.
    if (nlit > kMaxLitCodes || ndist > kMaxDistCodes) {
        r->err = 1;
        return 0;
    }

    // The code-length code's lengths, then the literal/length lengths followed
    // directly by the distance lengths (at most 286 + 30 of the 318 entries).
    std::int32_t cl_lens[19] = {};
    std::int32_t all_lens[318];
    for (int i = 0; i < ncl; ++i) cl_lens[DECODE_ORDER[i]] = static_cast<std::int32_t>(in_bits(r, 3));
    if (r->err) return 0;
    huff_table lencode;
    if (!huff_build(r, &lencode, cl_lens, 19)) return 0;

    // The literal/length and distance lengths form one sequence: a repeat
    // may run from the one into the other.
    int total = nlit + ndist;
    int i = 0;
    while (i < total) {
        int sym = huff_decode(r, &lencode);
        if (sym < 0) return 0;
        if (sym < 16) {
            all_lens[i++] = sym;
            continue;
        }
        std::int32_t value = 0;
        int repeat;
        if (sym == 16) {
            if (i == 0) {  // nothing to repeat yet
                r->err = 1;
                return 0;
            }
            value = all_lens[i - 1];
            repeat = 3 + static_cast<int>(in_bits(r, 2));
        } else if (sym == 17) {
            repeat = 3 + static_cast<int>(in_bits(r, 3));
        } else {
            repeat = 11 + static_cast<int>(in_bits(r, 7));
        }
        if (repeat > total - i) {
            r->err = 1;
            return 0;
        }
        while (repeat--) all_lens[i++] = value;
    }
    // The extra bits of the last repeat were read after the last decode.
    if (r->err) return 0;

    // No code for symbol 256 is demanded here: a block without one can only
    // run into a failure, which the symbol loop reports.
    huff_table lit, dist;
    if (!huff_build(r, &lit, all_lens, nlit) || !huff_build(r, &dist, all_lens + nlit, ndist))
        return 0;
    return inflate_symbols(r, &lit, &dist, out, count, capacity);
}

}  // namespace

// ---- Entry point ----------------------------------------------------------------

std::int64_t zo_inflate_reference(const std::uint8_t *src, std::uint64_t src_size,
                                  std::uint8_t *dst, std::uint64_t capacity) {
    bit_reader r{src, 0, src_size, 0};
    std::uint64_t count = 0;
    for (;;) {
        std::uint32_t header = in_bits(&r, 3);
        if (r.err) return -1;
        std::uint32_t bfinal = header & 1;
        std::uint32_t btype = header >> 1;
        if (btype == 0) {
            // A stored block starts at the next byte boundary: the buffer
            // holds only the unused rest of the byte loaded last.
            r.bitbuf = 0;
            r.bitcnt = 0;
            if (r.len - r.pos < 4) return -1;
            const std::uint8_t *p = src + r.pos;
            std::uint32_t len = p[0] | (std::uint32_t{p[1]} << 8);
            std::uint32_t nlen = p[2] | (std::uint32_t{p[3]} << 8);
            r.pos += 4;
            if (nlen != (~len & 0xFFFFu) || r.len - r.pos < len) return -1;
            if (len > capacity - count) return -1;
            if (len > 0) std::memcpy(dst + count, src + r.pos, len);
            r.pos += len;
            count += len;
        } else if (btype == 1) {
            if (!inflate_block_fixed(&r, &dst, &count, capacity)) return -1;
        } else if (btype == 2) {
            if (!inflate_block_dynamic(&r, &dst, &count, capacity)) return -1;
        } else {
            return -1;  // BTYPE 3 is reserved
        }
        if (bfinal) return static_cast<std::int64_t>(count);
    }
}

}  // namespace pagino
