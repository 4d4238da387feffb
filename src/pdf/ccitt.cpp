// CCITT Group 4 coding (ITU-T T.6, with the code tables of T.4) of bilevel
// rows.  Each row is first reduced to its changing elements: the columns
// where the colour differs from the pixel before, the pixel before column 0
// counting as white.  Rows are then coded against the row above (an
// imaginary white row above the first) in the three modes of the
// two-dimensional code: pass, vertical (the change within three columns of
// the one above) and horizontal (two runs in the one-dimensional code).
// Working on the lists of changes rather than on pixels makes a text page,
// white for the most part, cost a word scan per 64 pixels and a few steps
// per row.  No state outside the call: safe on any thread.
#include "pdf/ccitt.h"

#include "base/t4_codes.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

namespace {

using fax_code = t4::code;
using t4::kBlackMakeup;
using t4::kBlackTerm;
using t4::kExtendedMakeup;
using t4::kWhiteMakeup;
using t4::kWhiteTerm;

// One colour's make-up codes for 64 * (i + 1), i from 0 to 39.
struct makeup_table {
    fax_code code[40];
};
constexpr makeup_table joined_makeup(const fax_code (&own)[27]) {
    makeup_table t{};
    for (int i = 0; i < 27; ++i) t.code[i] = own[i];
    for (int i = 0; i < 13; ++i) t.code[27 + i] = kExtendedMakeup[i];
    return t;
}
constexpr makeup_table kWhiteMakeupAll = joined_makeup(kWhiteMakeup);
constexpr makeup_table kBlackMakeupAll = joined_makeup(kBlackMakeup);

using t4::kEol;
using t4::kHorizontal;
using t4::kPass;
using t4::kVertical;

// The longest run one make-up code and one terminating code can carry;
// longer runs start with make-up codes of 2560 (T.4: 2560 repeated, then
// the rest).
constexpr std::int32_t kLongestPair = 2560 + 63;

// Bits into a buffer whose room the caller has made sure of beforehand.
// Up to 31 bits wait in the accumulator; whole 32-bit words go out.
struct bit_writer {
    std::uint8_t *at = nullptr;
    std::uint64_t acc = 0;
    int count = 0;  // bits in acc, below 32 between calls

    void put(std::uint32_t bits, int len) {
        acc = acc << len | bits;
        count += len;
        if (count >= 32) {
            count -= 32;
            auto word = static_cast<std::uint32_t>(acc >> count);
            word = __builtin_bswap32(word);
            std::memcpy(at, &word, 4);
            at += 4;
        }
    }
    void put(fax_code c) { put(c.bits, c.len); }
    // Pads the last byte with zero bits and writes what is left.
    void finish() {
        while (count > 0) {
            int shift = count - 8;
            auto byte = shift >= 0 ? acc >> shift : acc << -shift;
            *at++ = static_cast<std::uint8_t>(byte);
            count = shift > 0 ? shift : 0;
        }
    }
};

// A run of one colour in the one-dimensional code.  Runs below 64 take a
// terminating code only; the make-up code of a longer run and its
// terminating code go out in one put (at most 13 + 12 bits).
inline void put_run(bit_writer &w, std::int32_t run, const fax_code (&term)[64],
                    const makeup_table &makeup) {
    while (run > kLongestPair) {
        w.put(kExtendedMakeup[12]);
        run -= 2560;
    }
    if (run >= 64) {
        fax_code m = makeup.code[run / 64 - 1];
        fax_code t = term[run % 64];
        w.put(std::uint32_t{m.bits} << t.len | t.bits, m.len + t.len);
    } else {
        w.put(term[run]);
    }
}

inline std::uint64_t load_be64(const std::uint8_t *p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// The changing elements of a row into c, followed by width three times (the
// imaginary changes past the end of the row, which the coding loop reads
// without checking for the end of the list).  c has room for width + 4.
// Returns the number of changes before the sentinels.
std::int32_t find_changes(const std::uint8_t *row, std::int32_t width, std::int32_t *c) {
    std::int32_t n = 0;
    std::uint64_t carry = 0;  // the last pixel of the previous word, 1 for black
    std::int32_t full = width / 64;
    auto scan = [&](std::uint64_t black, std::int32_t base) {
        std::uint64_t t = black ^ (black >> 1 | carry << 63);
        carry = black & 1;
        while (t) {
            int z = __builtin_clzll(t);
            c[n++] = base + z;
            t &= ~(std::uint64_t{1} << 63 >> z);
        }
    };
    for (std::int32_t q = 0; q < full; ++q) scan(~load_be64(row + 8 * std::size_t(q)), q * 64);
    if (std::int32_t rest = width - full * 64) {
        // The last bytes of the row, then white for the padding: a black
        // last pixel gives a change at width, which reads as one more
        // sentinel.
        std::uint64_t v = 0;
        const std::uint8_t *p = row + 8 * std::size_t(full);
        std::int32_t bytes = (rest + 7) / 8;
        for (std::int32_t i = 0; i < bytes; ++i) v |= std::uint64_t{p[i]} << (56 - 8 * i);
        std::uint64_t keep = ~std::uint64_t{0} << (64 - rest);
        scan(~v & keep, full * 64);
    }
    c[n] = c[n + 1] = c[n + 2] = width;
    if (n > 0 && c[n - 1] == width) --n;
    return n;
}

// One row coded against the reference row.  Both lists end with their
// sentinels.  a0 starts on the imaginary pixel before column 0; i indexes
// a1 in the coding row, and its parity tells the colour of a0 (even:
// white).  b1 is the first change on the reference row after a0 whose
// colour is the opposite of a0's: the changes there alternate colour from
// black at even indices, so b1 is the first change past a0 with the parity
// of i.
void code_row(bit_writer &w, const std::int32_t *cur, const std::int32_t *ref, std::int32_t width) {
    std::int32_t a0 = -1;
    std::int32_t i = 0, k = 0;
    for (;;) {
        std::int32_t a1 = cur[i];
        while (ref[k] <= a0) ++k;
        std::int32_t j = k + ((k ^ i) & 1);
        std::int32_t b1 = ref[j], b2 = ref[j + 1];
        if (b2 < a1) {
            w.put(kPass);
            a0 = b2;
            continue;  // b2 < a1 <= width
        }
        std::int32_t d = a1 - b1;
        if (d >= -3 && d <= 3) {
            w.put(kVertical[d + 3]);
            a0 = a1;
            ++i;
        } else {
            std::int32_t a2 = cur[i + 1];
            std::int32_t start = a0 < 0 ? 0 : a0;
            w.put(kHorizontal);
            if ((i & 1) == 0) {
                put_run(w, a1 - start, kWhiteTerm, kWhiteMakeupAll);
                put_run(w, a2 - a1, kBlackTerm, kBlackMakeupAll);
            } else {
                put_run(w, a1 - start, kBlackTerm, kBlackMakeupAll);
                put_run(w, a2 - a1, kWhiteTerm, kWhiteMakeupAll);
            }
            a0 = a2;
            i += 2;
        }
        if (a0 >= width) return;
    }
}

// Room a row's code can take at most, in bytes.  Each step of code_row
// takes up a1 (vertical: up to 7 bits), a1 and a2 (horizontal: 3 bits and
// two runs of at most 13 + 12 bits each, plus 12 bits for every 2560 of
// run, width / 2560 such codes in the whole row at most) or two changes of
// the reference row (pass: 4 bits).  With at most width + 1 changes on each
// row (the last the sentinel at width): 26.5 bits a change, 2 bits a
// reference change and a little, below 29 bits a column, so 4 bytes a
// column and 16 over.
std::uint64_t row_bound(std::int32_t width) { return 4 * (std::uint64_t(width) + 1) + 16; }

}  // namespace

bool ccitt_g4_encode(const std::uint8_t *rows, std::int32_t width, std::int32_t height,
                     std::uint64_t row_bytes, pdf_blob *out) {
    out->owned.reset();
    out->data = nullptr;
    out->size = 0;
    if (width < 1) {
        width = 0;
        height = 0;
    }
    if (height < 0) height = 0;
    std::uint64_t list = std::uint64_t(width) + 4;
    malloc_ptr<std::int32_t> lists(static_cast<std::int32_t *>(std::malloc(2 * list * sizeof(std::int32_t))));
    if (!lists) return false;
    std::int32_t *ref = lists.get(), *cur = lists.get() + list;
    ref[0] = ref[1] = ref[2] = width;  // the white row above the first

    // A text page codes to a few percent of its bits; start there and
    // grow by half again whenever a row might not fit.
    std::uint64_t bound = row_bound(width);
    std::uint64_t cap = (std::uint64_t(width) + 7) / 8 * std::uint64_t(height) / 16 + 2 * bound + 64;
    malloc_ptr<std::uint8_t> buf(static_cast<std::uint8_t *>(std::malloc(cap)));
    if (!buf) return false;
    bit_writer w;
    w.at = buf.get();

    for (std::int32_t y = 0; y < height; ++y) {
        // Room for the row's code and 8 bytes more.
        std::uint64_t used = std::uint64_t(w.at - buf.get());
        if (cap - used < bound + 8) {
            std::uint64_t grown = cap + cap / 2 + bound;
            auto *p = static_cast<std::uint8_t *>(std::realloc(buf.get(), grown));
            if (!p) return false;
            (void)buf.release();
            buf.reset(p);
            cap = grown;
            w.at = p + used;
        }
        find_changes(rows + std::uint64_t(y) * row_bytes, width, cur);
        code_row(w, cur, ref, width);
        std::int32_t *t = ref;
        ref = cur;
        cur = t;
    }
    // The end of block: with the at most 31 bits still in the writer, 55
    // bits, within the 8 bytes each row leaves free after it (and the empty
    // image's first allocation).
    // The end of facsimile block: two EOL codes.
    w.put(kEol);
    w.put(kEol);
    w.finish();
    out->size = std::uint64_t(w.at - buf.get());
    out->data = buf.get();
    out->owned = std::move(buf);
    return true;
}

}  // namespace pagino
