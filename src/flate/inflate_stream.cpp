// The windowed inflate decoder (inflate_stream.h).  It keeps the rules of
// zo_inflate_reference exactly - which codes are refused, when the source
// runs out, the bounds of a back-reference and of the output - but writes
// into a window that slides: whenever fewer than 258 bytes of room remain,
// the last 32 KiB are moved to its front.  A back-reference never reaches
// further than that, and the whole output is never needed.
//
// The stream is read through a bit position: a look at the next 57 bits
// (zeros past the end of the source) covers a whole symbol, its extra bits
// and its distance, and consuming a bit past the end is exactly a read the
// reference cannot make.  Huffman codes of up to 11 bits (distance codes of
// up to 10) are looked up directly, with their extra bits and base values,
// and a literal's entry also holds the next literal when both codes fit in
// the 11 bits; longer codes are decoded bit by bit from the canonical counts.
// (A table of 12 bits pairs a few more literals, but a photograph's blocks
// are short enough that building twice the entries costs more than that
// wins.)
// While the source, the window and the limit are all far away, a fast loop
// keeps the bits in a 64-bit buffer refilled a word at a time, takes up to
// eight literals per refill and copies back-references in whole 16- or
// 32-byte pieces that may run past the copy's end into bytes nobody owns
// yet; it leaves any symbol it cannot finish to the careful loop,
// unconsumed, and the careful loop takes the literals of an entry one by
// one.
// The decoder stops only between symbols, so a block needs no state beyond
// its tables and, for a stored block, the bytes left.
#include "flate/flate.h"
#include "flate/tables.h"

#include "base/cpu.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pagino {

using namespace flate;

namespace {

constexpr std::size_t kMaxMatch = 258;
constexpr std::size_t kMaxDistance = 32768;

// Room the fast loop needs at the top of a turn: in the source, three word
// refills (each reads 8 bytes and advances up to 7); in the window and below
// the limit, four entries of two literals each, then the longest match and
// the bytes a copy may write past its end (past pos_ nothing is anyone's
// yet).
constexpr std::uint64_t kInMargin = 32;
constexpr std::size_t kCopyOver = 32;
constexpr std::size_t kOutMargin = 8 + kMaxMatch + kCopyOver;

// The fields of a table entry (inflate_stream.h): the bits it takes in bits
// 0..4, so that a shift by the entry itself (the processor uses its low six
// bits) consumes them; a literal entry's flag, its second literal's and the
// first one's length; a length entry's flag; the code length of a length or
// distance, whose extra bits follow it; the value from bit 16.
constexpr std::uint32_t kLiteral = 1u << 31, kTwoLiterals = 1u << 24, kLength = 1u << 30;
constexpr unsigned kFirstShift = 25, kLenShift = 6;
constexpr std::uint32_t kTakes = 63;  // bit 5 is always clear

// The bits an entry takes as a number, and a shift by them: x86 shifts by
// the low six bits of the count's register, so the shift needs no mask when
// it is written with one that the processor applies anyway (and the number,
// which other instructions need, is masked apart: a mask shared with the
// shift would stand between the entry's load and the shift).
inline unsigned takes(std::uint32_t e) { return e & 31; }
inline std::uint64_t shift_by(std::uint64_t x, std::uint32_t e) { return x >> (e & kTakes); }
inline unsigned code_len(std::uint32_t e) { return (e >> kLenShift) & 15; }
// The value of a length or distance entry (bits holds the code first): the
// base plus the extra bits that follow the code.
inline std::uint64_t entry_value(std::uint32_t e, std::uint64_t bits, std::uint32_t value_mask) {
    return ((e >> 16) & value_mask) + ((bits & ((std::uint64_t{1} << takes(e)) - 1)) >> code_len(e));
}

inline std::uint64_t load_le64(const std::uint8_t *p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Tops buf up to 56..63 bits from 8 bytes at in; a byte that does not fit
// whole stays in the top bits and is ORed in again, unchanged, next time.
inline void refill_word(const std::uint8_t *&in, std::uint64_t &buf, unsigned &cnt) {
    buf |= load_le64(in) << cnt;
    in += (63 - cnt) >> 3;
    cnt |= 56;
}

// Distances below 8 copy from a pattern in registers (kShort, tables.h).

// 32 bytes as one value: one register where the fast loop is compiled for
// AVX2, two elsewhere.  Moved with memcpy, which the compiler turns into
// the widest loads and stores of the function it ends up in.
typedef std::uint8_t bytes32 __attribute__((vector_size(32)));

// Copies a back-reference of len bytes from dist back; may write up to
// kCopyOver bytes past its end (past pos_ nothing is anyone's yet, and the
// next symbol overwrites them).  Every piece is whole and unconditional up
// to the end, so that a copy costs few branches: pieces of 32 bytes for the
// long distances, each reading bytes that lie before those it writes;
// 16-byte patterns for the short ones, built without reading the bytes the
// copy writes.
[[gnu::always_inline]] inline void copy_match(std::uint8_t *o, std::size_t dist, std::size_t len) {
    std::size_t i = 0;
#if defined(__SSE2__)
    if (dist == 1) {
        // The commonest distance of all in images: the byte in a register,
        // stored in pieces of 32 (a call to the C library's fill costs more
        // than its wider stores win on runs of at most 258).
        const bytes32 v = bytes32{} + o[-1];
        do {
            std::memcpy(o + i, &v, 32);
            i += 32;
        } while (i < len);
        return;
    }
#else
    if (dist == 1) {
        std::memset(o, o[-1], (len + 15) & ~std::size_t{15});
        return;
    }
#endif
    if (dist >= 32) {
        do {
            std::memcpy(o + i, o + i - dist, 32);
            i += 32;
        } while (i < len);
        return;
    }
#if defined(__SSE2__)
    if (dist >= 16) {
        // A piece of 16 would read bytes the one before it has just written
        // (the load waits for those stores to reach the cache): the dist
        // bytes before o, and what follows them, are stored instead in steps
        // of dist, each step's bytes past the first dist overwritten by the
        // next.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(o - dist));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(o - dist + 16));
        do {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), a);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i + 16), b);
            i += dist;
        } while (i < len);
        return;
    }
    // The pattern in a register (SSE2 is part of every x86-64): one built in
    // memory from smaller stores would wait for them to reach the cache.
    __m128i pattern;
    std::size_t stride;
    if (dist >= 8) {
        // The dist bytes before o and whatever follows them: each store's
        // bytes past the first dist are overwritten by the next one.
        pattern = _mm_loadu_si128(reinterpret_cast<const __m128i *>(o - dist));
        stride = dist;
    } else {
        const short_distance &sd = kShort[dist];
        // A one-byte load for the commonest distance: a wider one would take
        // in bytes past the last store and wait for it to reach the cache.
        const std::uint64_t w0 = (dist == 1 ? o[-1] : load_le64(o - dist) & sd.mask) * sd.mult;
        const std::uint64_t w1 = (w0 >> sd.right) | (w0 << sd.left);
        pattern = _mm_set_epi64x(static_cast<long long>(w1), static_cast<long long>(w0));
        stride = static_cast<std::size_t>(sd.stride);
    }
    do {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), pattern);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i + stride), pattern);
        i += 2 * stride;
    } while (i < len);
#else
    if (dist >= 16) {
        do {
            std::memcpy(o + i, o + i - dist, 16);
            i += 16;
        } while (i < len);
        return;
    }
    const std::uint8_t *from = o - dist;
    for (; i < len; ++i) o[i] = from[i];
#endif
}

}  // namespace

inflate_stream::inflate_stream(const std::uint8_t *src, std::uint64_t n, std::uint64_t limit,
                               std::uint8_t *window, std::size_t window_size)
    : src_(src), n_(n), limit_(limit), win_(window), win_size_(window_size) {
    if (!window || window_size < kInflateWindowMin || n >= (std::uint64_t{1} << 60)) state_ = kError;
}

std::uint64_t inflate_stream::peek() const {
    const std::uint64_t at = bit_ >> 3;
    std::uint64_t v = 0;
    if (n_ >= 8 && at <= n_ - 8) {
        std::memcpy(&v, src_ + at, 8);
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    } else {
        for (unsigned i = 0; i < 8 && at + i < n_; ++i) v |= std::uint64_t{src_[at + i]} << (8 * i);
    }
    return v >> (bit_ & 7);
}

bool inflate_stream::take(unsigned bits) {
    bit_ += bits;
    return bit_ <= 8 * n_;
}

// The over-subscription test is the reference's; an incomplete code is
// accepted and fails only where a stream uses a pattern no symbol owns.
template <int B>
bool inflate_stream::build(huffman<B> *h, const std::uint8_t *lengths, int n, code_kind kind) {
    std::memset(h->count, 0, sizeof h->count);
    for (int s = 0; s < n; ++s) ++h->count[lengths[s]];
    h->count[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left = 2 * left - h->count[len];
        if (left < 0) return false;
    }
    std::uint16_t next[16] = {};
    for (int len = 1; len < kMaxBits; ++len) next[len + 1] = static_cast<std::uint16_t>(next[len] + h->count[len]);
    for (int s = 0; s < n; ++s)
        if (lengths[s]) h->symbol[next[lengths[s]]++] = static_cast<std::uint16_t>(s);
    std::memset(h->fast, 0, sizeof h->fast);
    // A literal whose code leaves room for a second literal's code in the
    // same B bits takes that one along: the pattern's bits past the first
    // code, j, start the second one.  pairs[j] is the literal whose code
    // starts j, if that code is at most B - shortest bits long (no longer
    // one fits beside any literal), with its length; kNoPair elsewhere.  The
    // entries are written once each, in the fill, rather than paired
    // afterwards: the fill reads pairs[] in order where pairing the table
    // in place would look up an entry at a pattern-dependent place for
    // every entry.
    constexpr std::uint32_t kNoPair = 15;
    std::uint32_t pairs[1u << (B - 1)];
    unsigned shortest = 0;
    if (kind == kLitLen) {
        for (int s = 0; s < 256 && s < n; ++s)
            if (lengths[s] && (shortest == 0 || lengths[s] < shortest)) shortest = lengths[s];
        if (shortest == 0 || shortest > B / 2) shortest = 0;  // no two literals fit together
    }
    const std::uint32_t pair_size = shortest ? 1u << (B - shortest) : 0;
    for (std::uint32_t j = 0; j < pair_size; ++j) pairs[j] = kNoPair;
    std::uint32_t code = 0;
    int k = 0;
    if (pair_size) {
        for (unsigned len = 1; len <= B - shortest; ++len, code <<= 1)
            for (int c = 0; c < h->count[len]; ++c, ++code) {
                const std::uint32_t sym = h->symbol[k++];
                if (sym >= 256) continue;
                for (std::uint32_t i = reverse_bits(code, len); i < pair_size; i += 1u << len)
                    pairs[i] = sym << 16 | len;
            }
        code = 0;
        k = 0;
    }
    for (unsigned len = 1; len <= B; ++len, code <<= 1)
        for (int c = 0; c < h->count[len]; ++c, ++code) {
            const std::uint32_t sym = h->symbol[k++];
            const std::uint32_t r = reverse_bits(code, len);
            if (kind == kLitLen && sym < 256) {
                const std::uint32_t e = kLiteral | len | len << kFirstShift | sym << 8;
                if (!pair_size || len + shortest > B) {
                    for (std::uint32_t i = r; i < (1u << B); i += 1u << len) h->fast[i] = e;
                    continue;
                }
                // Without branches: which patterns pair is as good as random.
                const std::uint32_t two = kLiteral | kTwoLiterals | sym << 8 | len << kFirstShift;
                for (std::uint32_t j = 0; j < (1u << (B - len)); ++j) {
                    const std::uint32_t q = pairs[j];
                    const std::uint32_t total = len + (q & 15);
                    h->fast[r | j << len] = total <= B ? two | (q & 0xFF0000) | total : e;
                }
                continue;
            }
            // Lengths and distances: their extra bits counted in the bits
            // taken, the base as the value.  The code-length code's entries
            // and those of the literal/length symbols that stand for no
            // length hold the symbol instead.  Distance symbols 30 and 31
            // have no entry: the bit-by-bit decoding finds and refuses them.
            std::uint32_t value = sym, extra = 0, flag = 0;
            if (kind == kLitLen && sym > 256 && sym <= 285) {
                value = static_cast<std::uint32_t>(base_len[sym - 257]);
                extra = static_cast<std::uint32_t>(extra_bits[sym - 257]);
                flag = kLength;
            } else if (kind == kDistance) {
                if (sym >= 30) continue;
                value = static_cast<std::uint32_t>(base_dist[sym]);
                extra = static_cast<std::uint32_t>(dist_bits[sym]);
            }
            const std::uint32_t e = flag | (len + extra) | len << kLenShift | value << 16;
            for (std::uint32_t i = r; i < (1u << B); i += 1u << len) h->fast[i] = e;
        }
    return true;
}

// The symbol of the code-length code that starts bits (first bit in bit
// 0) and its length in *used, or -1 when no symbol owns the next 15 bits.
template <int B>
int inflate_stream::decode(const huffman<B> &h, std::uint64_t bits, unsigned *used) {
    const std::uint32_t e = h.fast[bits & ((1u << B) - 1)];
    if (e) {
        *used = takes(e);
        return static_cast<int>(e >> 16);
    }
    return decode_long(h, bits, used);
}

// decode() for the codes the direct table does not hold.
template <int B>
int inflate_stream::decode_long(const huffman<B> &h, std::uint64_t bits, unsigned *used) {
    // Canonical codes of one length are consecutive: the code read so far
    // belongs to this length when it lies below first + count.
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
        code |= static_cast<int>(bits & 1);
        bits >>= 1;
        const int count = h.count[len];
        if (code - count < first) {
            *used = len;
            return h.symbol[index + (code - first)];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

bool inflate_stream::read_header() {
    const std::uint64_t bits = peek();
    if (!take(3)) return false;
    final_ = bits & 1;
    switch ((bits >> 1) & 3) {
    case 0: {
        // To the next byte boundary, then LEN and its complement.
        bit_ = (bit_ + 7) & ~std::uint64_t{7};
        const std::uint64_t at = bit_ >> 3;
        if (n_ - at < 4) return false;
        const std::uint32_t len = src_[at] | std::uint32_t{src_[at + 1]} << 8;
        const std::uint32_t nlen = src_[at + 2] | std::uint32_t{src_[at + 3]} << 8;
        bit_ += 32;
        if (nlen != (~len & 0xFFFFu) || n_ - (at + 4) < len || len > limit_ - count_) return false;
        stored_left_ = len;
        state_ = kStored;
        return true;
    }
    case 1: {
        std::uint8_t lens[288];
        int s = 0;
        for (; s < 144; ++s) lens[s] = 8;
        for (; s < 256; ++s) lens[s] = 9;
        for (; s < 280; ++s) lens[s] = 7;
        for (; s < 288; ++s) lens[s] = 8;
        build(&lit_, lens, 288, kLitLen);
        for (int d = 0; d < 30; ++d) lens[d] = 5;
        build(&dist_, lens, 30, kDistance);
        state_ = kCodes;
        return true;
    }
    case 2:
        if (!read_dynamic()) return false;
        state_ = kCodes;
        return true;
    default:
        return false;  // BTYPE 3 is reserved
    }
}

bool inflate_stream::read_dynamic() {
    std::uint64_t bits = peek();
    const int nlit = static_cast<int>(bits & 31) + 257;
    const int ndist = static_cast<int>((bits >> 5) & 31) + 1;
    const int ncl = static_cast<int>((bits >> 10) & 15) + 4;
    if (!take(14) || nlit > kMaxLitCodes || ndist > kMaxDistCodes) return false;
    std::uint8_t cl[19] = {};
    bits = peek();  // 19 * 3 = 57 bits at most
    for (int i = 0; i < ncl; ++i) cl[DECODE_ORDER[i]] = static_cast<std::uint8_t>((bits >> (3 * i)) & 7);
    if (!take(static_cast<unsigned>(3 * ncl))) return false;
    huffman<kLenFast> lencode;
    if (!build(&lencode, cl, 19, kCodeLength)) return false;
    // One sequence for both codes: a repeat may run from the one into the other.
    std::uint8_t lens[kMaxLitCodes + kMaxDistCodes];
    const int total = nlit + ndist;
    for (int i = 0; i < total;) {
        bits = peek();
        unsigned used;
        const int sym = decode(lencode, bits, &used);
        if (sym < 0) return false;
        if (sym < 16) {
            if (!take(used)) return false;
            lens[i++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        std::uint8_t value = 0;
        int repeat;
        bits >>= used;
        if (sym == 16) {
            if (i == 0) return false;  // nothing to repeat yet
            value = lens[i - 1];
            repeat = 3 + static_cast<int>(bits & 3);
            used += 2;
        } else if (sym == 17) {
            repeat = 3 + static_cast<int>(bits & 7);
            used += 3;
        } else {
            repeat = 11 + static_cast<int>(bits & 127);
            used += 7;
        }
        if (!take(used) || repeat > total - i) return false;
        while (repeat--) lens[i++] = value;
    }
    return build(&lit_, lens, nlit, kLitLen) && build(&dist_, lens + nlit, ndist, kDistance);
}

// Symbols until the end of the block, or until the window has less room
// than the longest match.  The bits of a symbol are consumed after all its
// tests: a symbol that fails leaves nothing written, as in the reference.
bool inflate_stream::run_codes() {
    constexpr std::uint64_t lit_mask = (1u << kLitFast) - 1, dist_mask = (1u << kDistFast) - 1;
    while (pos_ + kMaxMatch <= win_size_) {
        if (run_fast()) return true;
        if (pos_ + kMaxMatch > win_size_) break;
        const std::uint64_t bits = peek();
        const std::uint32_t e = lit_.fast[bits & lit_mask];
        unsigned used;
        std::uint64_t length;
        if (e & kLiteral) {
            // Only the first of the entry's literals.
            if (!take((e >> kFirstShift) & 15) || count_ >= limit_) return false;
            win_[pos_++] = static_cast<std::uint8_t>(e >> 8);
            ++count_;
            continue;
        }
        if (e & kLength) {
            used = takes(e);
            length = entry_value(e, bits, 511);
        } else {
            int sym;
            if (e) {
                used = takes(e);
                sym = static_cast<int>((e >> 16) & 511);
            } else if ((sym = decode_long(lit_, bits, &used)) < 0) {
                return false;
            }
            if (sym < 256) {
                if (!take(used) || count_ >= limit_) return false;
                win_[pos_++] = static_cast<std::uint8_t>(sym);
                ++count_;
                continue;
            }
            if (sym == kEndOfBlock) {
                if (!take(used)) return false;
                state_ = final_ ? kEnd : kHeader;
                return true;
            }
            if (sym > 285) return false;  // owns a fixed code, stands for no length
            const int k = sym - 257;
            length = static_cast<std::uint64_t>(base_len[k]) + ((bits >> used) & ((1u << extra_bits[k]) - 1));
            used += static_cast<unsigned>(extra_bits[k]);
        }
        const std::uint64_t rest = bits >> used;
        const std::uint32_t d = dist_.fast[rest & dist_mask];
        std::uint64_t distance;
        if (d) {
            used += takes(d);
            distance = entry_value(d, rest, 0xFFFF);
        } else {
            unsigned dused;
            const int dsym = decode_long(dist_, rest, &dused);
            if (dsym < 0 || dsym > 29) return false;
            distance = static_cast<std::uint64_t>(base_dist[dsym]) + ((rest >> dused) & ((1u << dist_bits[dsym]) - 1));
            used += dused + static_cast<unsigned>(dist_bits[dsym]);
        }
        if (!take(used) || distance > count_ || length > limit_ - count_) return false;
        // The window holds the last min(count, 32 KiB) bytes or more before
        // pos_, so the source of the copy lies inside it.
        std::uint8_t *o = win_ + pos_;
        const std::uint8_t *from = o - distance;
        if (win_size_ - pos_ >= length + kCopyOver) {
            // The last symbols of a stream come here, and in images they
            // are often long runs.
            copy_match(o, static_cast<std::size_t>(distance), static_cast<std::size_t>(length));
        } else if (distance >= length) {
            std::memcpy(o, from, held_size(length));
        } else {
            for (std::uint64_t i = 0; i < length; ++i) o[i] = from[i];
        }
        pos_ += length;
        count_ += length;
    }
    return true;
}

// True at the end of the block; false where the careful loop must go on,
// with every symbol decoded so far consumed and none in part.  Compiled
// twice: for any x86-64, and with BMI2 (shifts by a count in any register,
// without flags, and a mask from a count in one instruction: the bit
// buffer's work) and AVX2 (the copies' 32-byte pieces in one register).
bool inflate_stream::run_fast() {
#if defined(__x86_64__) && !defined(__AVX2__)
    if (wide_fast_loop()) return run_fast_wide();
#endif
    return fast_loop();
}

bool inflate_stream::wide_fast_loop() {
#if defined(__x86_64__) && !defined(__AVX2__)
    static const bool wide = cpu_has(cpu_avx2 | cpu_bmi2);
    return wide;
#else
    return false;
#endif
}

#if defined(__x86_64__) && !defined(__AVX2__)
__attribute__((target("avx2,bmi2"))) bool inflate_stream::run_fast_wide() { return fast_loop(); }
#endif

[[gnu::always_inline]] inline bool inflate_stream::fast_loop() {
    const std::uint64_t at = bit_ >> 3;
    if (n_ < kInMargin || at > n_ - kInMargin) return false;
    if (win_size_ - pos_ < kOutMargin || limit_ - count_ < kOutMargin) return false;
    // The turns stop before either the window or the limit comes this close.
    std::size_t stop = win_size_ - kOutMargin;
    if (limit_ - count_ - kOutMargin < stop - pos_) stop = pos_ + static_cast<std::size_t>(limit_ - count_ - kOutMargin);
    const std::uint8_t *in = src_ + at;
    const std::uint8_t *const in_stop = src_ + (n_ - kInMargin);
    std::uint64_t buf = 0;
    unsigned cnt = 0;
    refill_word(in, buf, cnt);
    buf >>= bit_ & 7;
    cnt -= static_cast<unsigned>(bit_ & 7);
    std::uint8_t *const w = win_;
    std::size_t pos = pos_;
    const std::size_t pos0 = pos_;
    // Bytes produced before the window's position 0: a distance may reach
    // back over pos of them plus these.  (Kept here: a member would be read
    // again after every byte stored.)
    const std::uint64_t before = count_ - pos0;
    constexpr std::uint64_t lit_mask = (1u << kLitFast) - 1, dist_mask = (1u << kDistFast) - 1;
    bool end = false;
    // At the top of each turn buf holds at least 56 bits and e is the entry
    // of the first kLitFast: the next turn's entry is looked up before a copy, so
    // that its load overlaps the copy's stores.
    if (in <= in_stop && pos <= stop) {
        refill_word(in, buf, cnt);
        std::uint32_t e = lit_.fast[buf & lit_mask];
        for (;;) {
            // Entries in the direct table take at most 11 bits: four fit in
            // 56.  Both literal bytes are stored, the second one a byte past
            // the end when the entry holds one (nobody's yet, and
            // overwritten next).
            if (e & kLiteral) {
                int k = 0;
                do {
                    buf = shift_by(buf, e);
                    cnt -= takes(e);
                    w[pos] = static_cast<std::uint8_t>(e >> 8);
                    w[pos + 1] = static_cast<std::uint8_t>(e >> 16);
                    pos += 1 + ((e >> 24) & 1);
                    e = lit_.fast[buf & lit_mask];
                } while (++k < 4 && (e & kLiteral));
                refill_word(in, buf, cnt);  // the entry stays valid: only bits above cnt are added
                if (e & kLiteral) {
                    buf = shift_by(buf, e);
                    cnt -= takes(e);
                    w[pos] = static_cast<std::uint8_t>(e >> 8);
                    w[pos + 1] = static_cast<std::uint8_t>(e >> 16);
                    pos += 1 + ((e >> 24) & 1);
                    goto next_turn;
                }
            }
            {
                // A length: from its entry, which holds the base and counts
                // the extra bits in the bits it takes; anything else from the
                // symbol.
                unsigned used;
                std::size_t length;
                std::uint64_t rest;  // the bits after the length
                if (e & kLength) {
                    used = takes(e);
                    length = static_cast<std::size_t>(entry_value(e, buf, 511));
                    rest = shift_by(buf, e);
                } else {
                    int sym;
                    if (e) {
                        used = takes(e);
                        sym = static_cast<int>((e >> 16) & 511);
                    } else if ((sym = decode_long(lit_, buf, &used)) < 0) {
                        break;
                    }
                    if (sym < 256) {
                        buf >>= used;
                        cnt -= used;
                        w[pos++] = static_cast<std::uint8_t>(sym);
                        goto next_turn;
                    }
                    if (sym == kEndOfBlock) {
                        buf >>= used;
                        cnt -= used;
                        end = true;
                        break;
                    }
                    if (sym > 285) break;
                    const unsigned extra = static_cast<unsigned>(extra_bits[sym - 257]);
                    length = static_cast<std::size_t>(base_len[sym - 257]) +
                             static_cast<std::size_t>((buf >> used) & ((1u << extra) - 1));
                    used += extra;
                    rest = buf >> used;
                }
                // The next entry hangs on the bits left after the distance:
                // they are shifted down by each entry in turn, and looked up
                // before the refill where enough of them are left (the
                // refill only adds bits above cnt).
                std::uint64_t after;
                std::size_t distance;
                const std::uint32_t d = dist_.fast[rest & dist_mask];
                if (d) {
                    used += takes(d);
                    distance = static_cast<std::size_t>(entry_value(d, rest, 0xFFFF));
                    after = shift_by(rest, d);
                } else {
                    unsigned dused;
                    const int dsym = decode_long(dist_, rest, &dused);
                    if (dsym < 0 || dsym > 29) break;
                    const unsigned extra = static_cast<unsigned>(dist_bits[dsym]);
                    distance = static_cast<std::size_t>(base_dist[dsym]) +
                               static_cast<std::size_t>((rest >> dused) & ((1u << extra) - 1));
                    used += dused + extra;
                    after = rest >> (dused + extra);
                }
                if (distance > before + pos) break;
                buf = after;
                cnt -= used;
                if (cnt >= kLitFast) {
                    e = lit_.fast[buf & lit_mask];
                    refill_word(in, buf, cnt);
                } else {
                    refill_word(in, buf, cnt);
                    e = lit_.fast[buf & lit_mask];
                }
                copy_match(w + pos, distance, length);
                pos += length;
                if (in > in_stop || pos > stop) break;
                continue;
            }
        next_turn:
            if (in > in_stop || pos > stop) break;
            if (cnt >= kLitFast) {
                e = lit_.fast[buf & lit_mask];
                refill_word(in, buf, cnt);
            } else {
                refill_word(in, buf, cnt);
                e = lit_.fast[buf & lit_mask];
            }
        }
    }
    bit_ = 8 * static_cast<std::uint64_t>(in - src_) - cnt;
    count_ += pos - pos0;
    pos_ = pos;
    if (end) state_ = final_ ? kEnd : kHeader;
    return end;
}

bool inflate_stream::run_stored() {
    const std::uint64_t room = win_size_ - pos_;
    const std::uint64_t k = stored_left_ < room ? stored_left_ : room;
    if (k) std::memcpy(win_ + pos_, src_ + (bit_ >> 3), held_size(k));
    bit_ += 8 * k;
    pos_ += k;
    count_ += k;
    stored_left_ -= k;
    if (stored_left_ == 0) state_ = final_ ? kEnd : kHeader;
    return true;
}

inflate_stream::status inflate_stream::next(const std::uint8_t **span, std::size_t *len) {
    if (state_ != kError && pos_ + kMaxMatch > win_size_) {
        const std::size_t keep = pos_ < kMaxDistance ? pos_ : kMaxDistance;
        std::memmove(win_, win_ + pos_ - keep, keep);
        pos_ = keep;
    }
    const std::size_t start = pos_;
    bool ok = true;
    for (bool more = true; more && ok;) {
        switch (state_) {
        case kHeader:
            ok = read_header();
            break;
        case kStored:
            ok = run_stored();
            more = state_ != kStored;  // still in the block: the window is full
            break;
        case kCodes:
            ok = run_codes();
            more = state_ != kCodes;
            break;
        default:
            more = false;
            break;
        }
    }
    if (!ok) state_ = kError;
    if (pos_ > start) {
        *span = win_ + start;
        *len = pos_ - start;
        return kSpan;
    }
    return state_ == kEnd ? kDone : kFailed;
}

}  // namespace pagino
