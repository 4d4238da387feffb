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

#include <cstdlib>
#include <cstring>

namespace {

// A code of the T.4 tables: its bits, right-aligned, and their number.
struct fax_code {
    std::uint16_t bits;
    std::uint8_t len;
};

// Terminating codes: runs 0 to 63.
constexpr fax_code kWhiteTerm[64] = {
    {0b00110101, 8}, {0b000111, 6},   {0b0111, 4},     {0b1000, 4},     {0b1011, 4},
    {0b1100, 4},     {0b1110, 4},     {0b1111, 4},     {0b10011, 5},    {0b10100, 5},
    {0b00111, 5},    {0b01000, 5},    {0b001000, 6},   {0b000011, 6},   {0b110100, 6},
    {0b110101, 6},   {0b101010, 6},   {0b101011, 6},   {0b0100111, 7},  {0b0001100, 7},
    {0b0001000, 7},  {0b0010111, 7},  {0b0000011, 7},  {0b0000100, 7},  {0b0101000, 7},
    {0b0101011, 7},  {0b0010011, 7},  {0b0100100, 7},  {0b0011000, 7},  {0b00000010, 8},
    {0b00000011, 8}, {0b00011010, 8}, {0b00011011, 8}, {0b00010010, 8}, {0b00010011, 8},
    {0b00010100, 8}, {0b00010101, 8}, {0b00010110, 8}, {0b00010111, 8}, {0b00101000, 8},
    {0b00101001, 8}, {0b00101010, 8}, {0b00101011, 8}, {0b00101100, 8}, {0b00101101, 8},
    {0b00000100, 8}, {0b00000101, 8}, {0b00001010, 8}, {0b00001011, 8}, {0b01010010, 8},
    {0b01010011, 8}, {0b01010100, 8}, {0b01010101, 8}, {0b00100100, 8}, {0b00100101, 8},
    {0b01011000, 8}, {0b01011001, 8}, {0b01011010, 8}, {0b01011011, 8}, {0b01001010, 8},
    {0b01001011, 8}, {0b00110010, 8}, {0b00110011, 8}, {0b00110100, 8},
};
constexpr fax_code kBlackTerm[64] = {
    {0b0000110111, 10},   {0b010, 3},           {0b11, 2},            {0b10, 2},
    {0b011, 3},           {0b0011, 4},          {0b0010, 4},          {0b00011, 5},
    {0b000101, 6},        {0b000100, 6},        {0b0000100, 7},       {0b0000101, 7},
    {0b0000111, 7},       {0b00000100, 8},      {0b00000111, 8},      {0b000011000, 9},
    {0b0000010111, 10},   {0b0000011000, 10},   {0b0000001000, 10},   {0b00001100111, 11},
    {0b00001101000, 11},  {0b00001101100, 11},  {0b00000110111, 11},  {0b00000101000, 11},
    {0b00000010111, 11},  {0b00000011000, 11},  {0b000011001010, 12}, {0b000011001011, 12},
    {0b000011001100, 12}, {0b000011001101, 12}, {0b000001101000, 12}, {0b000001101001, 12},
    {0b000001101010, 12}, {0b000001101011, 12}, {0b000011010010, 12}, {0b000011010011, 12},
    {0b000011010100, 12}, {0b000011010101, 12}, {0b000011010110, 12}, {0b000011010111, 12},
    {0b000001101100, 12}, {0b000001101101, 12}, {0b000011011010, 12}, {0b000011011011, 12},
    {0b000001010100, 12}, {0b000001010101, 12}, {0b000001010110, 12}, {0b000001010111, 12},
    {0b000001100100, 12}, {0b000001100101, 12}, {0b000001010010, 12}, {0b000001010011, 12},
    {0b000000100100, 12}, {0b000000110111, 12}, {0b000000111000, 12}, {0b000000100111, 12},
    {0b000000101000, 12}, {0b000001011000, 12}, {0b000001011001, 12}, {0b000000101011, 12},
    {0b000000101100, 12}, {0b000001011010, 12}, {0b000001100110, 12}, {0b000001100111, 12},
};

// Make-up codes: runs 64 to 1728 in steps of 64, then the extended codes
// both colours share, 1792 to 2560.
constexpr fax_code kWhiteMakeup[27] = {
    {0b11011, 5},       {0b10010, 5},       {0b010111, 6},      {0b0110111, 7},
    {0b00110110, 8},    {0b00110111, 8},    {0b01100100, 8},    {0b01100101, 8},
    {0b01101000, 8},    {0b01100111, 8},    {0b011001100, 9},   {0b011001101, 9},
    {0b011010010, 9},   {0b011010011, 9},   {0b011010100, 9},   {0b011010101, 9},
    {0b011010110, 9},   {0b011010111, 9},   {0b011011000, 9},   {0b011011001, 9},
    {0b011011010, 9},   {0b011011011, 9},   {0b010011000, 9},   {0b010011001, 9},
    {0b010011010, 9},   {0b011000, 6},      {0b010011011, 9},
};
constexpr fax_code kBlackMakeup[27] = {
    {0b0000001111, 10},    {0b000011001000, 12},  {0b000011001001, 12},  {0b000001011011, 12},
    {0b000000110011, 12},  {0b000000110100, 12},  {0b000000110101, 12},  {0b0000001101100, 13},
    {0b0000001101101, 13}, {0b0000001001010, 13}, {0b0000001001011, 13}, {0b0000001001100, 13},
    {0b0000001001101, 13}, {0b0000001110010, 13}, {0b0000001110011, 13}, {0b0000001110100, 13},
    {0b0000001110101, 13}, {0b0000001110110, 13}, {0b0000001110111, 13}, {0b0000001010010, 13},
    {0b0000001010011, 13}, {0b0000001010100, 13}, {0b0000001010101, 13}, {0b0000001011010, 13},
    {0b0000001011011, 13}, {0b0000001100100, 13}, {0b0000001100101, 13},
};
constexpr fax_code kExtendedMakeup[13] = {
    {0b00000001000, 11},  {0b00000001100, 11},  {0b00000001101, 11},  {0b000000010010, 12},
    {0b000000010011, 12}, {0b000000010100, 12}, {0b000000010101, 12}, {0b000000010110, 12},
    {0b000000010111, 12}, {0b000000011100, 12}, {0b000000011101, 12}, {0b000000011110, 12},
    {0b000000011111, 12},
};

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

// The two-dimensional mode codes.
constexpr fax_code kPass = {0b0001, 4};
constexpr fax_code kHorizontal = {0b001, 3};
// Vertical modes by a1 - b1 + 3: VL3, VL2, VL1, V0, VR1, VR2, VR3.
constexpr fax_code kVertical[7] = {
    {0b0000010, 7}, {0b000010, 6}, {0b010, 3}, {0b1, 1}, {0b011, 3}, {0b000011, 6}, {0b0000011, 7},
};
// End of facsimile block: two EOL codes (000000000001).
constexpr fax_code kEol = {0b000000000001, 12};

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
    w.put(kEol);
    w.put(kEol);
    w.finish();
    out->size = std::uint64_t(w.at - buf.get());
    out->data = buf.get();
    out->owned = std::move(buf);
    return true;
}
