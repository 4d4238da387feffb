// The code tables of ITU-T T.4 (its one-dimensional run-length codes, which
// T.6 reuses) and of the two-dimensional modes, and the lookup tables the
// fax decoder indexes with the next bits of a stream, built from them when
// the library is compiled.  Shared by the files of the fax decoder only.
#ifndef PAGINO_TIFF_FAX_CODES_H
#define PAGINO_TIFF_FAX_CODES_H

#include <cstdint>

namespace fax {

// A code: its bits, right-aligned, and their number.
struct code {
    std::uint16_t bits;
    std::uint8_t len;
};

// Terminating codes: runs 0 to 63.
constexpr code kWhiteTerm[64] = {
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
constexpr code kBlackTerm[64] = {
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
constexpr code kWhiteMakeup[27] = {
    {0b11011, 5},       {0b10010, 5},       {0b010111, 6},      {0b0110111, 7},
    {0b00110110, 8},    {0b00110111, 8},    {0b01100100, 8},    {0b01100101, 8},
    {0b01101000, 8},    {0b01100111, 8},    {0b011001100, 9},   {0b011001101, 9},
    {0b011010010, 9},   {0b011010011, 9},   {0b011010100, 9},   {0b011010101, 9},
    {0b011010110, 9},   {0b011010111, 9},   {0b011011000, 9},   {0b011011001, 9},
    {0b011011010, 9},   {0b011011011, 9},   {0b010011000, 9},   {0b010011001, 9},
    {0b010011010, 9},   {0b011000, 6},      {0b010011011, 9},
};
constexpr code kBlackMakeup[27] = {
    {0b0000001111, 10},    {0b000011001000, 12},  {0b000011001001, 12},  {0b000001011011, 12},
    {0b000000110011, 12},  {0b000000110100, 12},  {0b000000110101, 12},  {0b0000001101100, 13},
    {0b0000001101101, 13}, {0b0000001001010, 13}, {0b0000001001011, 13}, {0b0000001001100, 13},
    {0b0000001001101, 13}, {0b0000001110010, 13}, {0b0000001110011, 13}, {0b0000001110100, 13},
    {0b0000001110101, 13}, {0b0000001110110, 13}, {0b0000001110111, 13}, {0b0000001010010, 13},
    {0b0000001010011, 13}, {0b0000001010100, 13}, {0b0000001010101, 13}, {0b0000001011010, 13},
    {0b0000001011011, 13}, {0b0000001100100, 13}, {0b0000001100101, 13},
};
constexpr code kExtendedMakeup[13] = {
    {0b00000001000, 11},  {0b00000001100, 11},  {0b00000001101, 11},  {0b000000010010, 12},
    {0b000000010011, 12}, {0b000000010100, 12}, {0b000000010101, 12}, {0b000000010110, 12},
    {0b000000010111, 12}, {0b000000011100, 12}, {0b000000011101, 12}, {0b000000011110, 12},
    {0b000000011111, 12},
};


// ---- Lookup of a run-length code -----------------------------------------
//
// A table of 2^Bits entries indexed by the next Bits bits of the stream,
// Bits being the longest code of its colour (12 white, 13 black): each code
// fills the entries that start with it.  An entry is run << 4 | length; 0
// where no code starts with the index (the EOL code, eleven 0 bits and a 1,
// is none either: a row decoder tells it from other faults by its zeros).
// Runs of 64 and more are make-up codes, the rest terminating codes.
template <int Bits>
struct run_table {
    std::uint16_t entry[1 << Bits] = {};
    bool overlap = false;  // a code that is the prefix of another: the lists are wrong

    constexpr void put(code c, unsigned run) {
        unsigned first = unsigned(c.bits) << (Bits - c.len), last = (unsigned(c.bits) + 1) << (Bits - c.len);
        for (unsigned i = first; i < last; ++i) {
            if (entry[i]) overlap = true;
            entry[i] = static_cast<std::uint16_t>(run << 4 | c.len);
        }
    }
};

template <int Bits>
constexpr run_table<Bits> make_run_table(const code (&term)[64], const code (&makeup)[27]) {
    run_table<Bits> t;
    for (unsigned i = 0; i < 64; ++i) t.put(term[i], i);
    for (unsigned i = 0; i < 27; ++i) t.put(makeup[i], 64 * (i + 1));
    for (unsigned i = 0; i < 13; ++i) t.put(kExtendedMakeup[i], 64 * (i + 28));
    return t;
}

inline constexpr run_table<12> kWhiteRuns = make_run_table<12>(kWhiteTerm, kWhiteMakeup);
inline constexpr run_table<13> kBlackRuns = make_run_table<13>(kBlackTerm, kBlackMakeup);
static_assert(!kWhiteRuns.overlap && !kBlackRuns.overlap, "the code lists are not prefix-free");

// The longest code of either colour, in bits.
constexpr int kLongestCode = 13;

// The longest run a single code stands for: a run's sum of codes is checked
// against the row after each code, so this bounds no loop but the table's
// entry width (12 bits of run).
constexpr unsigned kLongestMakeup = 2560;
static_assert(kLongestMakeup < 1u << 12);

// ---- Lookup of a two-dimensional mode code -------------------------------
//
// The mode codes are at most 7 bits long (the extension code 0000001 then
// takes 3 more); an index of the next 7 bits gives the mode, its length and,
// for the vertical modes, a1 - b1.  Seven 0 bits start the EOL code or
// nothing.  The vertical and pass modes come first, so that one test finds
// both.
enum mode_kind : std::uint8_t { kVertical, kPass, kHorizontal, kExtension, kZeros };
struct mode_entry {
    mode_kind kind;
    std::int8_t delta;
    std::uint8_t len;
};
struct mode_table {
    mode_entry entry[128] = {};  // every index starts some code (seven 0 bits: kZeros)
    constexpr void put(code c, mode_kind kind, int delta) {
        unsigned first = unsigned(c.bits) << (7 - c.len), last = (unsigned(c.bits) + 1) << (7 - c.len);
        for (unsigned i = first; i < last; ++i) entry[i] = {kind, static_cast<std::int8_t>(delta), c.len};
    }
};
constexpr mode_table make_mode_table() {
    mode_table t;
    t.put({0b1, 1}, kVertical, 0);
    t.put({0b011, 3}, kVertical, 1);
    t.put({0b010, 3}, kVertical, -1);
    t.put({0b000011, 6}, kVertical, 2);
    t.put({0b000010, 6}, kVertical, -2);
    t.put({0b0000011, 7}, kVertical, 3);
    t.put({0b0000010, 7}, kVertical, -3);
    t.put({0b001, 3}, kHorizontal, 0);
    t.put({0b0001, 4}, kPass, 0);
    t.put({0b0000001, 7}, kExtension, 0);
    t.put({0b0000000, 7}, kZeros, 0);
    return t;
}
inline constexpr mode_table kModes = make_mode_table();
constexpr bool every_entry_set(const mode_table &t) {
    for (const mode_entry &e : t.entry)
        if (e.len == 0) return false;
    return true;
}
static_assert(every_entry_set(kModes), "the mode codes do not cover every 7 bits");

// The 3 bits after the extension code that enter the uncompressed mode
// (0000001111); the other extensions are undefined.  In a one-dimensional
// row the mode has a code of its own, where a run's code would start.
constexpr unsigned kUncompressedExtension = 0b111;
constexpr code kUncompressedOneD = {0b000000001111, 12};

}  // namespace fax

#endif
