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

// Writes the row that the changes c[0, n) make (strictly increasing, each
// below columns): the spans from an even-numbered change to the next are
// black.  Black is 0 unless black_is_1; the bits after the last column 0.
void draw_row(const std::int32_t *c, std::int32_t n, std::int32_t columns, bool black_is_1, std::uint8_t *row) {
    const std::size_t bytes = (std::size_t(columns) + 7) / 8;
    const std::uint8_t paper = black_is_1 ? 0x00 : 0xFF;
    const auto ink = static_cast<std::uint8_t>(~paper);
    std::memset(row, paper, bytes);
    for (std::int32_t k = 0; k < n; k += 2) {
        std::uint32_t s = std::uint32_t(c[k]), e = std::uint32_t(k + 1 < n ? c[k + 1] : columns);
        std::uint32_t sb = s >> 3, eb = e >> 3;
        auto head = static_cast<std::uint8_t>(0xFF >> (s & 7));
        auto tail = static_cast<std::uint8_t>(~(0xFF >> (e & 7)));
        // The spans do not overlap, so flipping paper bits draws them.
        if (sb == eb) {
            row[sb] ^= static_cast<std::uint8_t>(head & tail);
            continue;
        }
        row[sb] ^= head;
        for (std::uint32_t b = sb + 1; b < eb; ++b) row[b] = ink;
        if (e & 7) row[eb] ^= tail;
    }
    if (columns & 7) row[bytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - (columns & 7)));
}

void white_row(std::int32_t columns, bool black_is_1, std::uint8_t *row) { draw_row(nullptr, 0, columns, black_is_1, row); }

// ---- The row decoders ------------------------------------------------------

// What a run's decoder returns on an EOL code, which the row decides about:
// at a row's start it ends the data (the end-of-page and end-of-block codes
// are EOLs), within a row the row is cut short.
constexpr const char *kEol = "fax: EOL";

// Where a Group 3 row's code starts.
enum eol_found { kEolTaken, kNoEol, kOnlyZeros };

template <bool Lsb>
class decoder {
public:
    decoder(const std::uint8_t *data, std::uint64_t size, const fax_params &p, std::int32_t *a, std::int32_t *b)
        : r_{data, data + size}, p_(p), columns_(p.columns), cur_(a), ref_(b) {
        set_sentinels(ref_, 0);  // the white row above the first
    }
    const char *rows(std::uint8_t *out, std::uint64_t row_bytes, std::int32_t *rows_done);

private:
    template <bool Black>
    const char *take_run(std::int32_t &pos);
    const char *miss() const;
    // A fault found in bits that reach past the end is the data's end.
    const char *unless_cut(const char *e) const { return r_.reaches_end(kLongestCode) ? kFaxMsgShort : e; }
    const char *row_1d();
    const char *row_2d();
    const char *row();
    eol_found take_eol();

    // A change at x (at or right of the last one): a change at the same
    // column undoes the last (a run of length 0), and the end of the row is
    // no change.
    void push(std::int32_t &n, std::int32_t x) {
        if (x >= columns_) return;
        if (n && cur_[n - 1] == x) --n;
        else cur_[n++] = x;
    }
    // After a list of n changes, the end of the row three times: the search
    // for b1 stops at the first, and b1 and b2 may both lie at the end.
    void set_sentinels(std::int32_t *list, std::int32_t n) const {
        list[n] = list[n + 1] = list[n + 2] = columns_;
    }

    reader<Lsb> r_;
    const fax_params &p_;
    const std::int32_t columns_;
    std::int32_t *cur_, *ref_;
    std::int32_t n_ = 0;  // changes in cur_ after a row
};

// One run of a colour, added to pos: make-up codes, then a terminating code.
template <bool Lsb>
template <bool Black>
const char *decoder<Lsb>::take_run(std::int32_t &pos) {
    for (;;) {
        r_.refill();
        std::uint16_t e = Black ? kBlackRuns.entry[r_.acc >> 51] : kWhiteRuns.entry[r_.acc >> 52];
        if (!e) return miss();
        r_.consume(e & 15);
        std::int32_t run = e >> 4;
        if (run > columns_ - pos) return kFaxMsgRunPastRow;
        pos += run;
        if (run < 64) return nullptr;
    }
}

// Why no run's code starts at the reader: an EOL (eleven 0 bits or more, the
// rest of them fill), the uncompressed mode's entry, or a fault.
template <bool Lsb>
const char *decoder<Lsb>::miss() const {
    if (r_.acc >> 53 == 0) return kEol;
    if (r_.acc >> 52 == kUncompressedOneD.bits) return kFaxMsgUncompressed;
    return unless_cut(kFaxMsgBadCode);
}

template <bool Lsb>
const char *decoder<Lsb>::row_1d() {
    std::int32_t pos = 0, n = 0;
    bool black = false, any = false;
    while (pos < columns_) {
        const char *e = black ? take_run<true>(pos) : take_run<false>(pos);
        if (e) return e != kEol ? e : any ? unless_cut(kFaxMsgEolInRow) : kFaxMsgShort;
        any = true;
        push(n, pos);
        black = !black;
    }
    n_ = n;
    return nullptr;
}

template <bool Lsb>
const char *decoder<Lsb>::row_2d() {
    const std::int32_t columns = columns_;
    const std::int32_t *ref = ref_;
    std::int32_t n = 0, a0 = -1, i = 0;  // i: the first change above right of a0
    unsigned colour = 0;                 // a0's, 1 black
    while (a0 < columns) {
        r_.refill();
        const mode_entry m = kModes.entry[r_.acc >> 57];
        switch (m.kind) {
        case kVertical:
        case kPass: {
            while (ref[i] <= a0) ++i;
            // Changes above alternate from turning black (even) to turning
            // white (odd): b1 is the first of a0's opposite parity from i.
            std::int32_t j = i + std::int32_t((unsigned(i) & 1) ^ colour);
            r_.consume(m.len);
            if (m.kind == kPass) {
                a0 = ref[j + 1];
                break;
            }
            std::int32_t a1 = ref[j] + m.delta;
            if (a1 < (a0 < 0 ? 0 : a0)) return kFaxMsgChangeBack;
            if (a1 > columns) return kFaxMsgRunPastRow;
            push(n, a1);
            a0 = a1;
            colour ^= 1;
            break;
        }
        case kHorizontal: {
            r_.consume(m.len);
            std::int32_t a1 = a0 < 0 ? 0 : a0;
            const char *e = colour ? take_run<true>(a1) : take_run<false>(a1);
            std::int32_t a2 = a1;
            if (!e) e = colour ? take_run<false>(a2) : take_run<true>(a2);
            if (e) return e == kEol ? unless_cut(kFaxMsgEolInRow) : e;
            push(n, a1);
            push(n, a2);
            a0 = a2;
            break;
        }
        case kExtension:
            return (r_.acc >> 54 & 7) == kUncompressedExtension ? kFaxMsgUncompressed : unless_cut(kFaxMsgBadCode);
        case kZeros:
            if (r_.acc >> 53 != 0) return unless_cut(kFaxMsgBadCode);
            return a0 < 0 ? kFaxMsgShort : unless_cut(kFaxMsgEolInRow);
        default:
            return unless_cut(kFaxMsgBadCode);
        }
    }
    n_ = n;
    return nullptr;
}

// The fill bits and the EOL before a Group 3 row: eleven 0 bits or more,
// then a 1.
template <bool Lsb>
eol_found decoder<Lsb>::take_eol() {
    int zeros = 0;
    for (;;) {
        r_.refill();
        int z = r_.acc ? __builtin_clzll(r_.acc) : 64;
        if (z < r_.count) {
            if (zeros + z < 11) return kNoEol;
            r_.consume(z + 1);
            return kEolTaken;
        }
        if (r_.past) return kOnlyZeros;
        r_.consume(48);
        zeros = 48;
    }
}

template <bool Lsb>
const char *decoder<Lsb>::row() {
    switch (p_.coding) {
    case fax_params::kModifiedHuffman:
        r_.align();
        return row_1d();
    case fax_params::kGroup3:
        // Every row follows an EOL, the first too: a row without one is
        // damage that the EOLs are there to show.
        switch (take_eol()) {
        case kOnlyZeros: return kFaxMsgShort;
        case kNoEol: return kFaxMsgNoEol;
        case kEolTaken: break;
        }
        if (p_.two_d) {
            r_.refill();
            bool one_d = r_.acc >> 63;
            r_.consume(1);
            if (!one_d) return row_2d();
        }
        return row_1d();
    case fax_params::kGroup4:
        if (p_.byte_aligned) r_.align();
        return row_2d();
    }
    return kFaxMsgParams;
}

template <bool Lsb>
const char *decoder<Lsb>::rows(std::uint8_t *out, std::uint64_t row_bytes, std::int32_t *rows_done) {
    for (std::int32_t y = 0; y < p_.rows; ++y) {
        const char *e = row();
        // A row that took bits past the end is cut, whatever came of them.
        if (r_.ended()) e = kFaxMsgShort;
        if (e) {
            for (std::int32_t k = y; k < p_.rows; ++k) white_row(columns_, p_.black_is_1, out + std::uint64_t(k) * row_bytes);
            *rows_done = y;
            return e;
        }
        draw_row(cur_, n_, columns_, p_.black_is_1, out + std::uint64_t(y) * row_bytes);
        set_sentinels(cur_, n_);
        std::int32_t *t = ref_;
        ref_ = cur_;
        cur_ = t;
    }
    *rows_done = p_.rows;
    return nullptr;
}

}  // namespace

const char *fax_decode(const std::uint8_t *data, std::uint64_t size, const fax_params &p, std::uint8_t *out,
                       std::uint64_t row_bytes, std::int32_t *rows_done) {
    std::int32_t done = 0;
    if (rows_done) *rows_done = 0;
    if (p.columns <= 0 || p.rows < 0 || row_bytes < (std::uint64_t(p.columns) + 7) / 8 || (p.rows && !out) ||
        (!data && size) || p.coding < fax_params::kModifiedHuffman || p.coding > fax_params::kGroup4)
        return kFaxMsgParams;
    if (p.rows == 0) return nullptr;

    // A row has fewer changes than columns, and fewer than the data's bits
    // (each follows a code, and at most one code of a row reaches past the
    // end); three sentinels follow.
    std::uint64_t most = std::uint64_t(p.columns);
    if (size < most / 8) most = size * 8 + 64;
    std::size_t entries = std::size_t(most) + 3;
    malloc_ptr<std::int32_t> a(static_cast<std::int32_t *>(std::malloc(entries * sizeof(std::int32_t))));
    malloc_ptr<std::int32_t> b(static_cast<std::int32_t *>(std::malloc(entries * sizeof(std::int32_t))));
    if (!a || !b) {
        for (std::int32_t y = 0; y < p.rows; ++y) white_row(p.columns, p.black_is_1, out + std::uint64_t(y) * row_bytes);
        return kFaxMsgMemory;
    }
    const char *e = p.lsb_first ? decoder<true>(data, size, p, a.get(), b.get()).rows(out, row_bytes, &done)
                                : decoder<false>(data, size, p, a.get(), b.get()).rows(out, row_bytes, &done);
    if (rows_done) *rows_done = done;
    return e;
}
