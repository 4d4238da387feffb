// Decoding of CCITT fax data (ITU-T T.4 and T.6) into packed bilevel rows.
//
// Every row is decoded into its changing elements: the columns where the
// colour differs from the pixel before (the pixel before column 0 counting
// as white), in increasing order.  A one-dimensional row is runs of
// alternating colour, white first.  A two-dimensional row is coded against
// the list of the row above: from the current position a0 (first an
// imaginary white pixel before column 0), b1 is the first change above to
// the right of a0 that turns to the colour opposite a0's, b2 the change
// after it; a vertical code puts the next change a1 within 3 columns of b1,
// a pass code moves a0 beneath b2 with its colour unchanged, a horizontal
// code gives two runs in the one-dimensional code.  Each row is drawn from
// its list, and the list is the next row's reference.
//
// Bounds: a run is checked against the end of the row after each of its
// codes; a change is kept only at or right of the one before it, so a
// row's list is strictly increasing and shorter than the row.  Every code
// takes at least one bit and every change follows a code, so each loop ends
// within the data's bits, and a list within them as well.  Past the end of
// the data the reader gives 0 bits, in which no code but the EOL's prefix
// starts; a row that took any of them is cut.
//
// No state outside the call: safe on any thread.
#include "tiff/fax.h"

#include "base/memory.h"
#include "tiff/fax_codes.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace pagino {

namespace {

using namespace fax;

// ---- Bits ------------------------------------------------------------------

// The bits of each byte in the opposite order, eight bytes at a time.
inline std::uint64_t reverse_in_bytes(std::uint64_t x) {
    x = (x >> 1 & 0x5555555555555555u) | (x & 0x5555555555555555u) << 1;
    x = (x >> 2 & 0x3333333333333333u) | (x & 0x3333333333333333u) << 2;
    return (x >> 4 & 0x0F0F0F0F0F0F0F0Fu) | (x & 0x0F0F0F0F0F0F0F0Fu) << 4;
}

// The stream's bits, most significant first (or each byte's least
// significant first, with Lsb).  acc holds the next count bits at its top;
// below them lie the bits that follow, or 0 bits: a refill ORs the same bits
// over them.  A refill leaves at least 56 bits, so a caller peeks up to that
// many after one.
template <bool Lsb>
struct reader {
    const std::uint8_t *at, *end;
    std::uint64_t acc = 0;
    int count = 0;
    std::uint64_t past = 0;  // 0 bytes given after the end

    static std::uint64_t load(const std::uint8_t *p) {
        std::uint64_t x = std::uint64_t(p[0]) << 56 | std::uint64_t(p[1]) << 48 | std::uint64_t(p[2]) << 40 |
                          std::uint64_t(p[3]) << 32 | std::uint64_t(p[4]) << 24 | std::uint64_t(p[5]) << 16 |
                          std::uint64_t(p[6]) << 8 | std::uint64_t(p[7]);
        return Lsb ? reverse_in_bytes(x) : x;
    }

    void refill() {
        if (end - at >= 8) {
            // Whole bytes that fit move from the data; count becomes 56 to 63.
            acc |= load(at) >> count;
            at += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56) {
            std::uint64_t b = 0;
            if (at < end) b = Lsb ? reverse_in_bytes(*at++) : *at++;
            else ++past;
            acc |= b << (56 - count);
            count += 8;
        }
    }
    void consume(int n) {
        acc <<= n;
        count -= n;
    }
    // To the next byte boundary of the stream (whole bytes come in).
    void align() { consume(count & 7); }
    // Whether any bit taken so far lay past the end.
    bool ended() const { return past * 8 > std::uint64_t(count); }
    // Whether the next n bits reach past the end.
    bool reaches_end(int n) const { return past * 8 + std::uint64_t(n) > std::uint64_t(count); }
};

// ---- Drawing a row ---------------------------------------------------------

inline void store_be64(std::uint8_t *p, std::uint64_t x) {
    for (int k = 0; k < 8; ++k) p[k] = static_cast<std::uint8_t>(x >> (56 - 8 * k));
}

// Writes the row that the changes c[0, n) make (increasing, each below
// columns): a 1 bit at each change, then each bit XORed with all before it,
// which turns the changes into the black spans between them.  The bits are
// set in words of 64 columns (words: room for (columns + 63) / 64), each
// word carrying the colour its last pixel ends with into the next.  Black
// is 0 unless black_is_1; the bits after the last column 0.
void draw_row(const std::int32_t *c, std::int32_t n, std::int32_t columns, bool black_is_1, std::uint64_t *words,
              std::uint8_t *row) {
    const std::size_t bytes = (std::size_t(columns) + 7) / 8, count = (std::size_t(columns) + 63) / 64;
    std::memset(words, 0, count * sizeof *words);
    for (std::int32_t k = 0; k < n; ++k) words[c[k] >> 6] ^= std::uint64_t{1} << (63 - (c[k] & 63));
    std::uint64_t carry = black_is_1 ? 0 : ~std::uint64_t{0};
    for (std::size_t w = 0; w < count; ++w) {
        std::uint64_t x = words[w];
        x ^= x >> 1;
        x ^= x >> 2;
        x ^= x >> 4;
        x ^= x >> 8;
        x ^= x >> 16;
        x ^= x >> 32;
        x ^= carry;
        carry = 0 - (x & 1);
        std::size_t i = w * 8;
        if (bytes - i >= 8) store_be64(row + i, x);
        else
            for (std::size_t b = 0; b < bytes - i; ++b) row[i + b] = static_cast<std::uint8_t>(x >> (56 - 8 * b));
    }
    if (columns & 7) row[bytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - (columns & 7)));
}

void white_row(std::int32_t columns, bool black_is_1, std::uint8_t *row) {
    const std::size_t bytes = (std::size_t(columns) + 7) / 8;
    std::memset(row, black_is_1 ? 0x00 : 0xFF, bytes);
    if (columns & 7) row[bytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - (columns & 7)));
}

// ---- The row decoders ------------------------------------------------------
//
// Each takes the reader and the lists by reference and is inlined into the
// loop over the rows, where they are locals: the reader's state stays in
// registers instead of being stored beside every change written.

#define FAX_INLINE [[gnu::always_inline]] inline

// What a run's decoder returns on an EOL code, which the row decides about:
// at a row's start it ends the data (the end-of-page and end-of-block codes
// are EOLs), within a row the row is cut short.  Never returned by
// fax_decode: a value no fault has.
constexpr fax_fault kEol = static_cast<fax_fault>(0xFF);

// A fault found in bits that reach past the end is the data's end.
template <bool Lsb>
fax_fault unless_cut(const reader<Lsb> &r, fax_fault e) {
    return r.reaches_end(kLongestCode) ? kFaxShort : e;
}

// Why no run's code starts at the reader: an EOL (eleven 0 bits or more, the
// rest of them fill), the uncompressed mode's entry, or a fault.
template <bool Lsb>
fax_fault miss(const reader<Lsb> &r) {
    if (r.acc >> 53 == 0) return kEol;
    if (r.acc >> 52 == kUncompressedOneD.bits) return kFaxUncompressed;
    return unless_cut(r, kFaxBadCode);
}

// One run of a colour, added to pos: make-up codes, then a terminating code.
template <bool Black, bool Lsb>
FAX_INLINE fax_fault take_run(reader<Lsb> &r, std::int32_t &pos, std::int32_t columns) {
    for (;;) {
        r.refill();
        std::uint16_t e = Black ? kBlackRuns.entry[r.acc >> 51] : kWhiteRuns.entry[r.acc >> 52];
        if (!e) return miss(r);
        r.consume(e & 15);
        std::int32_t run = e >> 4;
        if (run > columns - pos) return kFaxRunPastRow;
        pos += run;
        if (run < 64) return kFaxOk;
    }
}

// The changes of the row being decoded.  c[-1] is -1, so that the test for
// a change at the column of the last needs no test for an empty list.
struct row_list {
    std::int32_t *c;
    std::int32_t n;
    const std::int32_t columns;

    // A change at x (at or right of the last one): a change at the same
    // column undoes the last (a run of length 0), and the end of the row is
    // no change.
    void push(std::int32_t x) {
        if (x >= columns) return;
        if (c[n - 1] == x) --n;
        else c[n++] = x;
    }
};

template <bool Lsb>
FAX_INLINE fax_fault row_1d(reader<Lsb> &r, row_list &cur) {
    std::int32_t pos = 0;
    bool black = false, any = false;
    while (pos < cur.columns) {
        fax_fault e = black ? take_run<true>(r, pos, cur.columns) : take_run<false>(r, pos, cur.columns);
        if (e) return e != kEol ? e : any ? unless_cut(r, kFaxEolInRow) : kFaxShort;
        any = true;
        cur.push(pos);
        black = !black;
    }
    return kFaxOk;
}

template <bool Lsb>
FAX_INLINE fax_fault row_2d(reader<Lsb> &r, const std::int32_t *ref, row_list &cur) {
    const std::int32_t columns = cur.columns;
    std::int32_t a0 = -1, i = 0;  // i: the first change above right of a0
    unsigned colour = 0;          // a0's, 1 black
    while (a0 < columns) {
        r.refill();
        const mode_entry m = kModes.entry[r.acc >> 57];
        // Vertical codes first, by far the most of them: one test that is
        // mostly right is cheaper than a jump through a table.
        if (m.kind <= kPass) {
            while (ref[i] <= a0) ++i;
            // Changes above alternate from turning black (even) to turning
            // white (odd): b1 is the first of a0's opposite parity from i.
            std::int32_t j = i + std::int32_t((unsigned(i) & 1) ^ colour);
            r.consume(m.len);
            if (m.kind == kPass) {
                a0 = ref[j + 1];
                continue;
            }
            std::int32_t a1 = ref[j] + m.delta;
            if (a1 < (a0 < 0 ? 0 : a0)) return kFaxChangeBack;
            if (a1 > columns) return kFaxRunPastRow;
            cur.push(a1);
            a0 = a1;
            colour ^= 1;
        } else if (m.kind == kHorizontal) {
            r.consume(m.len);
            std::int32_t a1 = a0 < 0 ? 0 : a0;
            fax_fault e = colour ? take_run<true>(r, a1, columns) : take_run<false>(r, a1, columns);
            std::int32_t a2 = a1;
            if (!e) e = colour ? take_run<false>(r, a2, columns) : take_run<true>(r, a2, columns);
            if (e) return e == kEol ? unless_cut(r, kFaxEolInRow) : e;
            cur.push(a1);
            cur.push(a2);
            a0 = a2;
        } else if (m.kind == kExtension) {
            return (r.acc >> 54 & 7) == kUncompressedExtension ? kFaxUncompressed : unless_cut(r, kFaxBadCode);
        } else if (m.kind == kZeros && r.acc >> 53 == 0) {
            return a0 < 0 ? kFaxShort : unless_cut(r, kFaxEolInRow);
        } else {
            return unless_cut(r, kFaxBadCode);
        }
    }
    return kFaxOk;
}

// Where a Group 3 row's code starts.
enum eol_found { kEolTaken, kNoEol, kOnlyZeros };

// The fill bits and the EOL before a Group 3 row: eleven 0 bits or more,
// then a 1.
template <bool Lsb>
eol_found take_eol(reader<Lsb> &r) {
    int zeros = 0;
    for (;;) {
        r.refill();
        int z = r.acc ? __builtin_clzll(r.acc) : 64;
        if (z < r.count) {
            if (zeros + z < 11) return kNoEol;
            r.consume(z + 1);
            return kEolTaken;
        }
        if (r.past) return kOnlyZeros;
        r.consume(48);
        zeros = 48;
    }
}

template <bool Lsb>
FAX_INLINE fax_fault row(reader<Lsb> &r, const fax_params &p, const std::int32_t *ref, row_list &cur) {
    switch (p.coding) {
    case fax_params::kModifiedHuffman:
        r.align();
        return row_1d(r, cur);
    case fax_params::kGroup3:
        // Every row follows an EOL, the first too: a row without one is
        // damage that the EOLs are there to show.
        switch (take_eol(r)) {
        case kOnlyZeros: return kFaxShort;
        case kNoEol: return kFaxNoEol;
        case kEolTaken: break;
        }
        if (p.two_d) {
            r.refill();
            bool one_d = r.acc >> 63;
            r.consume(1);
            if (!one_d) return row_2d(r, ref, cur);
        }
        return row_1d(r, cur);
    case fax_params::kGroup4:
        if (p.byte_aligned) r.align();
        return row_2d(r, ref, cur);
    }
    return kFaxParams;
}

// Decodes the rows with lists a and b, each of room for a row's changes and
// four more, and words for drawing a row.
template <bool Lsb>
fax_fault decode_rows(const std::uint8_t *data, std::uint64_t size, const fax_params &p, std::int32_t *a,
                        std::int32_t *b, std::uint64_t *words, std::uint8_t *out, std::uint64_t row_bytes,
                        std::int32_t *rows_done) {
    reader<Lsb> r{data, data + size};
    // After a list of n changes, the end of the row three times: the search
    // for b1 stops at the first, and b1 and b2 may both lie at the end.
    auto end_list = [&p](std::int32_t *list, std::int32_t n) { list[n] = list[n + 1] = list[n + 2] = p.columns; };
    a[0] = b[0] = -1;
    std::int32_t *cur = a + 1, *ref = b + 1;
    end_list(ref, 0);  // the white row above the first
    for (std::int32_t y = 0; y < p.rows; ++y) {
        row_list list{cur, 0, p.columns};
        fax_fault e = row(r, p, ref, list);
        // A row that took bits past the end is cut, whatever came of them.
        if (r.ended()) e = kFaxShort;
        if (e) {
            if (out)
                for (std::int32_t k = y; k < p.rows; ++k) white_row(p.columns, p.black_is_1, out + std::uint64_t(k) * row_bytes);
            *rows_done = y;
            return e;
        }
        // A row between lines of text has no change at all.
        if (!out) {
            // A check: the changes are all that the next row needs.
        } else if (list.n) {
            draw_row(cur, list.n, p.columns, p.black_is_1, words, out + std::uint64_t(y) * row_bytes);
        } else {
            white_row(p.columns, p.black_is_1, out + std::uint64_t(y) * row_bytes);
        }
        end_list(cur, list.n);
        std::swap(cur, ref);
    }
    *rows_done = p.rows;
    return kFaxOk;
}

}  // namespace

const char *fax_message(fax_fault fault) {
    switch (fault) {
    case kFaxOk: return "";
    case kFaxParams: return "fax: bad size or row length";
    case kFaxMemory: return "fax: out of memory";
    case kFaxBadCode: return "fax: bad code";
    case kFaxRunPastRow: return "fax: run past the end of a row";
    case kFaxChangeBack: return "fax: change before the one it follows";
    case kFaxEolInRow: return "fax: end of line within a row";
    case kFaxNoEol: return "fax: Group 3 row without an EOL before it";
    case kFaxShort: return "fax: data ends before the last row";
    case kFaxUncompressed: return "fax: uncompressed mode is not supported";
    }
    return "fax: bad code";
}

fax_fault fax_decode(const std::uint8_t *data, std::uint64_t size, const fax_params &p, std::uint8_t *out,
                       std::uint64_t row_bytes, std::int32_t *rows_done) {
    std::int32_t done = 0;
    if (rows_done) *rows_done = 0;
    const bool check = !out && row_bytes == 0;
    if (p.columns <= 0 || p.rows < 0 || (!check && row_bytes < (std::uint64_t(p.columns) + 7) / 8) || (p.rows && !out && !check) ||
        (!data && size) || p.coding < fax_params::kModifiedHuffman || p.coding > fax_params::kGroup4)
        return kFaxParams;
    if (p.rows == 0) return kFaxOk;

    // A row has fewer changes than columns, and fewer than the data's bits
    // (each follows a code, and at most one code of a row reaches past the
    // end); -1 comes before a list, three sentinels after it.
    std::uint64_t most = std::uint64_t(p.columns);
    if (size < most / 8) most = size * 8 + 64;
    std::size_t entries = std::size_t(most) + 4;
    malloc_ptr<std::int32_t> a(static_cast<std::int32_t *>(std::malloc(entries * sizeof(std::int32_t))));
    malloc_ptr<std::int32_t> b(static_cast<std::int32_t *>(std::malloc(entries * sizeof(std::int32_t))));
    malloc_ptr<std::uint64_t> words(
        static_cast<std::uint64_t *>(std::malloc((std::size_t(p.columns) + 63) / 64 * sizeof(std::uint64_t))));
    if (!a || !b || !words) {
        if (out)
            for (std::int32_t y = 0; y < p.rows; ++y) white_row(p.columns, p.black_is_1, out + std::uint64_t(y) * row_bytes);
        return kFaxMemory;
    }
    fax_fault e =
        p.lsb_first ? decode_rows<true>(data, size, p, a.get(), b.get(), words.get(), out, row_bytes, &done)
                    : decode_rows<false>(data, size, p, a.get(), b.get(), words.get(), out, row_bytes, &done);
    if (rows_done) *rows_done = done;
    return e;
}

}  // namespace pagino
