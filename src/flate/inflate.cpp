// The exported inflate decoder, zo_inflate: one complete raw deflate stream
// (RFC 1951), held whole in memory, into a caller's buffer of fixed capacity,
// in a single call.  The zlib wrapper (RFC 1950) is the caller's business: no
// header, no checksum, no preset dictionary here.  It must agree with the
// plain zo_inflate_reference (inflate_reference.cpp) on every input and every
// capacity; it reads the stream a word at a time, decodes Huffman codes by
// table lookup and copies back-references a word or more at a time.
//
// State: the tables of the current dynamic block, one set per thread.
// Nothing is allocated, and every failure gives the same result, -1.
#include "base/stop.h"
#include "flate/flate.h"
#include "flate/tables.h"
#include "pagino.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pagino {

// ==== How it differs from the reference ==========================================
//
// zo_inflate gives the same result as the reference on every input and
// every capacity, and writes the same bytes to the same places: nothing
// beyond the bytes the reference writes is changed, on success or failure.
// What differs is how: a 64-bit bit buffer filled a word at a time, Huffman
// codes looked up several bits at once in tables built once per block (the
// fixed code's at compile time), and back-references copied a word at a time
// while both the source and the output have ample room.  Near either end a
// careful loop takes over, one symbol at a time.
//
// Running out of source: the bit buffer is topped up with zero bytes past
// the end of the source, and their number is kept; a request that consumes
// one of those bits is exactly a request the reference cannot satisfy.  The
// check is made before anything is written, so a failure leaves the same
// bytes in the output as the reference's.

namespace {

using namespace flate;

// ---- Decode tables ---------------------------------------------------------
//
// One 32-bit entry per bit pattern of the primary index (the next bits of
// the stream, first bit in bit 0).  Codes longer than the index continue in
// a subtable of the remaining bits up to 15, reached through a link entry.
//   bits 0..5   bits the symbol takes: the whole code (also for subtable
//               entries) and the extra bits after it (lengths, distances);
//               bits 6 and 7 stay 0, so a shift by the entry's low 6 bits,
//               which the processor does alone, consumes the symbol
//   bits 8..11  the code length alone, where the extra bits begin
//   bits 12..27 the literal byte, base length, base distance, code-length
//               symbol, or for a link the subtable's first index
//   bit 31      literal
//   bit 30      not a literal, length or distance: a link, the end of the
//               block, or a pattern that no usable symbol owns
//   bit 29      link to a subtable
//   bit 28      end of block
constexpr std::uint32_t kLiteral = 1u << 31;
constexpr std::uint32_t kSpecial = 1u << 30;
constexpr std::uint32_t kLink = 1u << 29;
constexpr std::uint32_t kEnd = 1u << 28;
constexpr std::uint32_t kNoSymbol = kSpecial;

constexpr int kLitBits = 11;   // primary index of the literal/length table
constexpr int kDistBits = 8;   // ... of the distance table
constexpr int kPreBits = 7;    // code-length codes are at most 7 bits long
// Subtables take every bit up to the longest code, so the longer codes of one
// prefix always fit; at most one subtable per code, hence the table sizes.
constexpr int kLitSize = (1 << kLitBits) + 288 * (1 << (kMaxBits - kLitBits));
constexpr int kDistSize = (1 << kDistBits) + 30 * (1 << (kMaxBits - kDistBits));

enum table_kind { kLitLen, kDistance, kCodeLength };

constexpr std::uint32_t pack(std::uint32_t value, std::uint32_t extra, std::uint32_t len) {
    return value << 12 | len << 8 | (len + extra);
}
constexpr std::uint32_t used_bits(std::uint32_t e) { return e & 63; }
// The value of the extra bits of entry e at the front of buf.
constexpr std::uint64_t extra_value(std::uint64_t buf, std::uint32_t e) {
    return (buf & ((std::uint64_t{1} << used_bits(e)) - 1)) >> ((e >> 8) & 15);
}
constexpr std::uint32_t value_of(std::uint32_t e) { return (e >> 12) & 0xFFFF; }

constexpr std::uint32_t entry_for(table_kind kind, int sym, int len) {
    std::uint32_t l = static_cast<std::uint32_t>(len);
    if (kind == kCodeLength) return pack(static_cast<std::uint32_t>(sym), 0, l);
    if (kind == kDistance) {
        // Only the fixed code has more than 30 distance symbols, and it is
        // built from 30 lengths; a 31st never gets a code.
        return pack(static_cast<std::uint32_t>(base_dist[sym]),
                    static_cast<std::uint32_t>(dist_bits[sym]), l);
    }
    if (sym < 256) return kLiteral | pack(static_cast<std::uint32_t>(sym), 0, l);
    if (sym == kEndOfBlock) return kSpecial | kEnd | pack(0, 0, l);
    // 286 and 287 own codes of the fixed code but stand for no length.
    if (sym > 285) return kNoSymbol;
    return pack(static_cast<std::uint32_t>(base_len[sym - 257]),
                static_cast<std::uint32_t>(extra_bits[sym - 257]), l);
}

// Fills table (primary index of `bits` bits) from n code lengths of 0..15.
// Returns 0 for over-subscribed lengths, by the same count the reference
// makes.  An incomplete code is accepted; the patterns no code owns decode
// to kNoSymbol, as the reference fails on them after 15 bits.  The codes
// are the canonical ones of the reference's huff_build, so a pattern decodes
// to the symbol the reference finds, after as many bits.
// max_len: the longest length the caller can hand in (7 for the code-length
// code, whose lengths are 3-bit fields).
template <int bits, int max_len = kMaxBits>
constexpr int build_table(std::uint32_t *table, const std::uint8_t *lengths, int n, table_kind kind) {
    constexpr int sub_bits = max_len - bits;
    int count[kMaxBits + 1] = {};
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left = 2 * left - count[len];
        if (left < 0) return 0;
    }
    int next[kMaxBits + 1] = {};
    for (int len = 1; len < kMaxBits; ++len) next[len + 1] = next[len] + count[len];
    std::uint16_t sorted[288] = {};
    for (int s = 0; s < n; ++s)
        if (lengths[s] > 0) sorted[next[lengths[s]]++] = static_cast<std::uint16_t>(s);
    if (left > 0)
        for (int i = 0; i < (1 << bits); ++i) table[i] = kNoSymbol;

    // Canonical codes in order of (length, symbol) also rise in value, so the
    // long codes that share a primary prefix come one after another.
    std::uint32_t code = 0;
    int k = 0;
    int sub_next = 1 << bits;
    int sub = 0;
    std::uint32_t prefix = ~0u;
    for (int len = 1; len <= max_len; ++len, code <<= 1) {
        for (int c = 0; c < count[len]; ++c, ++code) {
            std::uint32_t e = entry_for(kind, sorted[k++], len);
            std::uint32_t rev = reverse_bits(code, len);
            if (len <= bits) {
                for (std::uint32_t i = rev; i < (1u << bits); i += 1u << len) table[i] = e;
                continue;
            }
            if constexpr (sub_bits > 0) {
                std::uint32_t p = rev & ((1u << bits) - 1);
                if (p != prefix) {
                    prefix = p;
                    sub = sub_next;
                    sub_next += 1 << sub_bits;
                    table[p] = kSpecial | kLink | pack(static_cast<std::uint32_t>(sub), 0, 0);
                    if (left > 0)
                        for (int i = 0; i < (1 << sub_bits); ++i) table[sub + i] = kNoSymbol;
                }
                for (std::uint32_t i = rev >> bits; i < (1u << sub_bits); i += 1u << (len - bits))
                    table[sub + static_cast<int>(i)] = e;
            }
        }
    }
    return 1;
}

// The fixed code (RFC 1951 section 3.2.6), built at compile time from the
// same lengths the reference uses: 288 literal/length codes and 30 distance
// codes of 5 bits, whose last two patterns own no symbol.  None is longer
// than the primary index, so there are no subtables.
struct fixed_tables {
    std::uint32_t lit[1 << kLitBits];
    std::uint32_t dist[1 << kDistBits];
};

constexpr fixed_tables make_fixed_tables() {
    fixed_tables t{};
    std::uint8_t lens[288] = {};
    for (int s = 0; s < 288; ++s) lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    build_table<kLitBits>(t.lit, lens, 288, kLitLen);
    for (int d = 0; d < 30; ++d) lens[d] = 5;
    build_table<kDistBits>(t.dist, lens, 30, kDistance);
    return t;
}

constexpr fixed_tables kFixed = make_fixed_tables();

// The tables of the current dynamic block.  Static storage keeps 42 KiB off
// the caller's stack; one copy per thread, so that the library's own worker
// threads can inflate several images at once.
struct dynamic_tables {
    std::uint32_t lit[kLitSize];
    std::uint32_t dist[kDistSize];
    std::uint32_t codelen[1 << kPreBits];
};
thread_local dynamic_tables s_tables;

// ---- Word access -------------------------------------------------------------

constexpr bool kLittle = std::endian::native == std::endian::little;

inline std::uint64_t load_le64(const std::uint8_t *p) {
    if constexpr (kLittle) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    } else {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
        return v;
    }
}

inline std::uint64_t load64(const std::uint8_t *p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void store64(std::uint8_t *p, std::uint64_t v) { std::memcpy(p, &v, 8); }

// ---- Bit reader ------------------------------------------------------------------

struct fast_reader {
    const std::uint8_t *in;      // next source byte not yet in the buffer
    const std::uint8_t *in_end;
    std::uint64_t buf;           // next bit in bit 0; bits above cnt are 0 or the stream's next bits
    std::uint32_t cnt;           // bits of buf that count
    std::uint32_t overrun;       // zero bytes counted past the end of the source
};

// Tops the buffer up to 56..63 bits with one unaligned load; needs 8 source
// bytes at in.  Only whole bytes are counted; the part of a byte that does
// not fit stays in the top bits and is ORed in again, unchanged, next time.
inline void refill_word(const std::uint8_t *&in, std::uint64_t &buf, std::uint32_t &cnt) {
    buf |= load_le64(in) << cnt;
    in += (63 - cnt) >> 3;
    cnt |= 56;
}

// Tops the buffer up to more than 56 bits anywhere in the source: past its
// end with zero bytes, counted in overrun.
inline void refill(fast_reader &r) {
    if (r.in_end - r.in >= 8) {
        refill_word(r.in, r.buf, r.cnt);
        return;
    }
    while (r.cnt <= 56) {
        if (r.in < r.in_end) r.buf |= std::uint64_t{*r.in++} << r.cnt;
        else ++r.overrun;
        r.cnt += 8;
    }
}

// True once a bit past the end of the source has been consumed: the point
// where the reference's reader fails.
inline bool overran(const fast_reader &r) { return r.cnt < 8 * r.overrun; }

inline std::uint32_t take(fast_reader &r, std::uint32_t n) {
    if (r.cnt < n) refill(r);
    std::uint32_t v = static_cast<std::uint32_t>(r.buf & ((std::uint64_t{1} << n) - 1));
    r.buf >>= n;
    r.cnt -= n;
    return v;
}

// ---- Back-references ---------------------------------------------------------

// Distances below 8 copy from a pattern in registers (kShort, tables.h).

// The bytes of a word that store_first takes from the copy (kTake[r], the
// low r) and keeps (kKeep[r]).  Two tables, not one mask and its inverse:
// from those the compiler makes the merge x ^ ((w ^ x) & m), which gives
// the right bytes but through bytes not yet written, so that memcheck calls
// every byte of the copy uninitialised; with masks it cannot relate it
// keeps (w & take) | (x & keep), which memcheck follows byte for byte.
constexpr auto kMasks = [] {
    struct {
        std::uint64_t take[9], keep[9];
    } t{};
    for (int r = 0; r <= 8; ++r) {
        t.take[r] = r == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * r)) - 1;
        t.keep[r] = ~t.take[r];
    }
    return t;
}();

// Stores the first r (1..8) bytes of w at p; the other bytes of the word are
// read and written back unchanged, so no byte past the copy changes.
inline void store_first(std::uint8_t *p, std::uint64_t w, std::uint64_t r) {
    store64(p, (w & kMasks.take[r]) | (load64(p) & kMasks.keep[r]));
}

// The last r (1..16) bytes of a copy, w0 and w1 being the 16 bytes due there.
inline void store_last(std::uint8_t *p, std::uint64_t w0, std::uint64_t w1, std::uint64_t r) {
    if (r > 8) {
        store64(p, w0);
        store_first(p + 8, w1, r - 8);
    } else {
        store_first(p, w0, r);
    }
}

// Copies len bytes (3..258) from dist (1..count) bytes back to o, giving the
// bytes of the reference's byte-by-byte loop and changing no other byte.
// Accesses stay below o + len + 8, within the room the fast loop keeps.
inline void copy_match(std::uint8_t *o, std::uint64_t dist, std::uint64_t len) {
    if constexpr (!kLittle) {
        const std::uint8_t *from = o - dist;
        for (std::uint64_t i = 0; i < len; ++i) o[i] = from[i];
        return;
    }
    std::uint64_t i = 0;
    if (dist >= 8 && len < 16) {
        // Two pieces, one from each end, that meet or overlap, and none past
        // the end.  A piece is no longer than the distance, so it reads
        // only bytes already in place: from before the copy, or written by
        // the first piece.
        const std::uint8_t *from = o - dist;
        if (len >= 8) {
            store64(o, load64(from));
            store64(o + len - 8, load64(from + len - 8));
        } else if (len >= 4) {
            std::memcpy(o, from, 4);
            std::memcpy(o + len - 4, from + len - 4, 4);
        } else {
            std::memcpy(o, from, 2);
            o[2] = from[2];
        }
    } else if (dist >= 16) {
        // Every 16 bytes read lie before the 16 written, also when the copy
        // overlaps itself; four at a time, then one at a time.
        for (; len - i > 64; i += 64) {
            std::memcpy(o + i, o + i - dist, 16);
            std::memcpy(o + i + 16, o + i + 16 - dist, 16);
            std::memcpy(o + i + 32, o + i + 32 - dist, 16);
            std::memcpy(o + i + 48, o + i + 48 - dist, 16);
        }
        for (; len - i > 16; i += 16) std::memcpy(o + i, o + i - dist, 16);
        // The last 16 bytes in one piece, ending where the copy ends: the
        // part written twice gets the same bytes again.
        std::memcpy(o + len - 16, o + len - 16 - dist, 16);
    } else if (dist >= 8) {
        for (; len - i > 8; i += 8) store64(o + i, load64(o + i - dist));
        store64(o + len - 8, load64(o + len - 8 - dist));
    } else {
#if defined(__SSE2__)
        // 16-byte stores (SSE2 is part of every x86-64).
        if (dist == 1 && len >= 16) {
            // A run of one byte, the commonest short distance: the byte
            // broadcast, stored up to the end, the last store ending exactly
            // where the run ends.
            const __m128i v = _mm_set1_epi8(static_cast<char>(o[-1]));
            for (; len - i > 64; i += 64) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), v);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i + 16), v);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i + 32), v);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i + 48), v);
            }
            for (; len - i > 16; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), v);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + len - 16), v);
            return;
        }
#endif
        const short_distance &sd = kShort[dist];
        // A one-byte load for the commonest distance: a wider one would take
        // in bytes past the last store and wait for it to reach the cache.
        std::uint64_t w0 = (dist == 1 ? o[-1] : load64(o - dist) & sd.mask) * sd.mult;
        std::uint64_t w1 = (w0 >> sd.right) | (w0 << sd.left);
#if defined(__SSE2__)
        const __m128i pattern = _mm_set_epi64x(static_cast<long long>(w1), static_cast<long long>(w0));
        const std::uint64_t s = sd.stride;
        for (; len - i > 4 * s + 16; i += 4 * s) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), pattern);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i + s), pattern);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i + 2 * s), pattern);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i + 3 * s), pattern);
        }
        for (; len - i > 16; i += s) _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), pattern);
#else
        for (; len - i > 16; i += sd.stride) {
            store64(o + i, w0);
            store64(o + i + 8, w1);
        }
#endif
        store_last(o + i, w0, w1, len - i);
    }
}

// ---- Symbol loop -------------------------------------------------------------------

// Room the fast loop needs at the top of each turn: three refills of the bit
// buffer (each may advance 7 bytes and reads 8), and in the output four
// literals and the longest copy with its last word.
constexpr std::ptrdiff_t kInMargin = 32;
constexpr std::uint64_t kOutMargin = 4 + 258 + 8;

// Decodes literals and back-references until the end-of-block symbol.
// Returns 1 after it, or 0 at the first failure, where the reference fails.
int fast_symbols(fast_reader &r, const std::uint32_t *lit, const std::uint32_t *dist,
                 std::uint8_t *dst, std::uint8_t *&out, std::uint64_t capacity) {
    constexpr std::uint64_t lit_mask = (1u << kLitBits) - 1;
    constexpr std::uint64_t lit_sub_mask = (1u << (kMaxBits - kLitBits)) - 1;
    constexpr std::uint64_t dist_mask = (1u << kDistBits) - 1;
    constexpr std::uint64_t dist_sub_mask = (1u << (kMaxBits - kDistBits)) - 1;

    std::uint8_t *o = out;
    {
        // While the source has 16 bytes and the output room for the longest
        // turn, no source end or capacity can be met, and every refill
        // leaves at least 56 bits: enough for five literal codes of the
        // primary index, or a length code with its extra bits (20) and a
        // distance (28).
        const std::uint8_t *in = r.in;
        const std::uint8_t *const in_end = r.in_end;
        std::uint64_t buf = r.buf;
        std::uint32_t cnt = r.cnt;
        // The output count from which the fast loop stops.
        const std::uint64_t out_stop = capacity - static_cast<std::uint64_t>(o - dst) < kOutMargin
                                           ? 0
                                           : capacity - kOutMargin + 1;
        std::uint32_t e;
        for (;;) {
            if (in_end - in < kInMargin || static_cast<std::uint64_t>(o - dst) >= out_stop) break;
            refill_word(in, buf, cnt);
            e = lit[buf & lit_mask];
        have_entry:
            if (e & kLiteral) {
                // Literals straight from the primary index have codes of at
                // most 11 bits, so five fit in one refill.
                buf >>= used_bits(e);
                cnt -= used_bits(e);
                *o++ = static_cast<std::uint8_t>(value_of(e));
                e = lit[buf & lit_mask];
                if (e & kLiteral) {
                    buf >>= used_bits(e);
                    cnt -= used_bits(e);
                    *o++ = static_cast<std::uint8_t>(value_of(e));
                    e = lit[buf & lit_mask];
                    if (e & kLiteral) {
                        buf >>= used_bits(e);
                        cnt -= used_bits(e);
                        *o++ = static_cast<std::uint8_t>(value_of(e));
                        e = lit[buf & lit_mask];
                        if (e & kLiteral) {
                            buf >>= used_bits(e);
                            cnt -= used_bits(e);
                            *o++ = static_cast<std::uint8_t>(value_of(e));
                            e = lit[buf & lit_mask];
                            if (e & kLiteral) {
                                buf >>= used_bits(e);
                                cnt -= used_bits(e);
                                *o++ = static_cast<std::uint8_t>(value_of(e));
                                continue;
                            }
                        }
                    }
                }
                // The entry stays valid: a refill only adds bits above cnt.
                refill_word(in, buf, cnt);
            }
            if (e & kSpecial) {
                if (e & kLink) e = lit[value_of(e) + ((buf >> kLitBits) & lit_sub_mask)];
                if (e & kLiteral) {
                    buf >>= used_bits(e);
                    cnt -= used_bits(e);
                    *o++ = static_cast<std::uint8_t>(value_of(e));
                    continue;
                }
                if (e & kSpecial) {
                    if (!(e & kEnd)) return 0;
                    buf >>= used_bits(e);
                    cnt -= used_bits(e);
                    r.in = in;
                    r.buf = buf;
                    r.cnt = cnt;
                    out = o;
                    return 1;
                }
            }
            std::uint64_t length = value_of(e) + extra_value(buf, e);
            buf >>= used_bits(e);
            cnt -= used_bits(e);
            std::uint32_t d = dist[buf & dist_mask];
            if (d & kSpecial) {
                if (d & kLink) d = dist[value_of(d) + ((buf >> kDistBits) & dist_sub_mask)];
                if (d & kSpecial) return 0;
            }
            std::uint64_t distance = value_of(d) + extra_value(buf, d);
            buf >>= used_bits(d);
            cnt -= used_bits(d);
            if (distance > static_cast<std::uint64_t>(o - dst)) return 0;
            // The next entry is looked up before the copy, so that its load
            // overlaps the copy's stores.
            refill_word(in, buf, cnt);
            e = lit[buf & lit_mask];
            copy_match(o, distance, length);
            o += length;
            if (in_end - in < kInMargin || static_cast<std::uint64_t>(o - dst) >= out_stop) break;
            goto have_entry;
        }
        r.in = in;
        r.buf = buf;
        r.cnt = cnt;
    }

    // Near the end of the source or of the output: one symbol per turn, every
    // bound tested before the symbol's bytes are written.  A refill leaves
    // more than 56 bits, real or counted past the end.
    for (;;) {
        refill(r);
        std::uint32_t e = lit[r.buf & lit_mask];
        if (e & kLink) e = lit[value_of(e) + ((r.buf >> kLitBits) & lit_sub_mask)];
        std::uint32_t n = used_bits(e);
        std::uint64_t count = static_cast<std::uint64_t>(o - dst);
        if (e & kLiteral) {
            r.buf >>= n;
            r.cnt -= n;
            if (overran(r) || count >= capacity) return 0;
            *o++ = static_cast<std::uint8_t>(value_of(e));
            continue;
        }
        if (e & kSpecial) {
            if (!(e & kEnd)) return 0;
            r.buf >>= n;
            r.cnt -= n;
            if (overran(r)) return 0;
            out = o;
            return 1;
        }
        std::uint64_t length = value_of(e) + extra_value(r.buf, e);
        r.buf >>= n;
        r.cnt -= n;
        std::uint32_t d = dist[r.buf & dist_mask];
        if (d & kLink) d = dist[value_of(d) + ((r.buf >> kDistBits) & dist_sub_mask)];
        if (d & kSpecial) return 0;
        std::uint64_t distance = value_of(d) + extra_value(r.buf, d);
        r.buf >>= used_bits(d);
        r.cnt -= used_bits(d);
        if (overran(r) || distance > count || length > capacity - count) return 0;
        if (capacity - count - length >= 8) {
            copy_match(o, distance, length);
        } else {
            const std::uint8_t *from = o - distance;
            for (std::uint64_t i = 0; i < length; ++i) o[i] = from[i];
        }
        o += length;
    }
}

// ---- Dynamic block header ------------------------------------------------------------

// Reads the code lengths of a dynamic block and builds its tables in
// s_tables, failing wherever the reference's inflate_block_dynamic fails
// (the order may differ: nothing is written before the symbol loop).
int fast_dynamic_header(fast_reader &r) {
    std::uint32_t nlit = take(r, 5) + 257;
    std::uint32_t ndist = take(r, 5) + 1;
    std::uint32_t ncl = take(r, 4) + 4;
    if (nlit > kMaxLitCodes || ndist > kMaxDistCodes) return 0;
    std::uint8_t cl[19] = {};
    for (std::uint32_t i = 0; i < ncl; ++i) cl[DECODE_ORDER[i]] = static_cast<std::uint8_t>(take(r, 3));
    if (overran(r)) return 0;
    const std::uint32_t *pre = s_tables.codelen;
    if (!build_table<kPreBits, kPreBits>(s_tables.codelen, cl, 19, kCodeLength)) return 0;

    std::uint8_t lens[kMaxLitCodes + kMaxDistCodes];
    std::uint32_t total = nlit + ndist;
    std::uint32_t i = 0;
    while (i < total) {
        // A code-length code (7 bits at most) and its extra bits (7).
        if (r.cnt < 14) refill(r);
        std::uint32_t e = pre[r.buf & ((1u << kPreBits) - 1)];
        if (e & kSpecial) return 0;
        std::uint32_t n = used_bits(e);
        r.buf >>= n;
        r.cnt -= n;
        std::uint32_t sym = value_of(e);
        if (sym < 16) {
            lens[i++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        std::uint8_t value = 0;
        std::uint32_t repeat;
        if (sym == 16) {
            if (i == 0) return 0;
            value = lens[i - 1];
            repeat = 3 + take(r, 2);
        } else if (sym == 17) {
            repeat = 3 + take(r, 3);
        } else {
            repeat = 11 + take(r, 7);
        }
        if (repeat > total - i) return 0;
        while (repeat--) lens[i++] = value;
    }
    if (overran(r)) return 0;
    return build_table<kLitBits>(s_tables.lit, lens, static_cast<int>(nlit), kLitLen) &&
           build_table<kDistBits>(s_tables.dist, lens + nlit, static_cast<int>(ndist), kDistance);
}

}  // namespace

}  // namespace pagino

using namespace pagino;

PAGINO_API std::int64_t zo_inflate(const std::uint8_t *src, std::uint64_t src_size,
                                   std::uint8_t *dst, std::uint64_t capacity) {
    // No buffer holds bytes at NULL, nor reaches past the end of the
    // address space: such sizes are wrong, and the ends they give undefined.
    if ((!src && src_size) || (!dst && capacity) ||
        src_size > UINTPTR_MAX - reinterpret_cast<std::uintptr_t>(src) ||
        capacity > UINTPTR_MAX - reinterpret_cast<std::uintptr_t>(dst))
        return -1;
    return zo_inflate_published(src, src_size, dst, capacity, nullptr);
}

namespace pagino {

std::int64_t zo_inflate_published(const std::uint8_t *src, std::uint64_t src_size, std::uint8_t *dst,
                                  std::uint64_t capacity, inflate_progress *progress) {
    fast_reader r{src, src + src_size, 0, 0, 0};
    std::uint8_t *out = dst;
    for (;;) {
        // One huge picture is inflated by one call: a stop must not wait
        // for its end.
        if (stop_asked()) return -1;
        std::uint32_t header = take(r, 3);
        if (overran(r)) return -1;
        std::uint32_t bfinal = header & 1;
        std::uint32_t btype = header >> 1;
        if (btype == 0) {
            // The reference has loaded exactly the bytes that hold a consumed
            // bit; the block starts at the first byte after them.
            std::uint64_t unread = (r.cnt - 8 * r.overrun) / 8;  // whole bytes not yet consumed
            std::uint64_t pos = static_cast<std::uint64_t>(r.in - src) - unread;
            r.buf = 0;
            r.cnt = 0;
            r.overrun = 0;
            if (src_size - pos < 4) return -1;
            const std::uint8_t *p = src + pos;
            std::uint32_t len = p[0] | (std::uint32_t{p[1]} << 8);
            std::uint32_t nlen = p[2] | (std::uint32_t{p[3]} << 8);
            pos += 4;
            std::uint64_t count = static_cast<std::uint64_t>(out - dst);
            if (nlen != (~len & 0xFFFFu) || src_size - pos < len) return -1;
            if (len > capacity - count) return -1;
            if (len > 0) std::memcpy(out, src + pos, len);
            out += len;
            r.in = src + pos + len;
        } else if (btype == 1) {
            if (!fast_symbols(r, kFixed.lit, kFixed.dist, dst, out, capacity)) return -1;
        } else if (btype == 2) {
            if (!fast_dynamic_header(r) || !fast_symbols(r, s_tables.lit, s_tables.dist, dst, out, capacity))
                return -1;
        } else {
            return -1;
        }
        if (bfinal) return static_cast<std::int64_t>(out - dst);
        if (progress) progress->publish(static_cast<std::uint64_t>(out - dst));
    }
}

}  // namespace pagino
