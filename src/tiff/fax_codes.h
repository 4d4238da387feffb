// The lookup tables the fax decoder indexes with the next bits of a
// stream, built from the T.4 code tables when the library is compiled.
// Shared by the files of the fax decoder only.
#ifndef PAGINO_TIFF_FAX_CODES_H
#define PAGINO_TIFF_FAX_CODES_H

#include <cstdint>

#include "base/t4_codes.h"

namespace pagino {

namespace fax {

using code = t4::code;
using t4::kBlackMakeup;
using t4::kBlackTerm;
using t4::kExtendedMakeup;
using t4::kWhiteMakeup;
using t4::kWhiteTerm;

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
    t.put(t4::kVertical[3], kVertical, 0);
    t.put(t4::kVertical[4], kVertical, 1);
    t.put(t4::kVertical[2], kVertical, -1);
    t.put(t4::kVertical[5], kVertical, 2);
    t.put(t4::kVertical[1], kVertical, -2);
    t.put(t4::kVertical[6], kVertical, 3);
    t.put(t4::kVertical[0], kVertical, -3);
    t.put(t4::kHorizontal, kHorizontal, 0);
    t.put(t4::kPass, kPass, 0);
    t.put(t4::kExtension, kExtension, 0);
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

}  // namespace pagino

#endif
