// Settings read from text: lengths with units, paper names and sizes,
// margins, grids and dates, once for the library, the tool and the
// bindings.  Every length comes out in points.  The tables of units and
// paper names are the ones the table of settings lists, so that a name
// added here is taken, listed, completed and named in refusals at once.
#ifndef PAGINO_FRONT_PARSE_H
#define PAGINO_FRONT_PARSE_H

#include "pagino.h"
#include "pdf/paper.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace pagino {

// ---- Units and paper ---------------------------------------------------------

constexpr double kMm = 72.0 / 25.4;

struct length_unit {
    const char *name;  // as written after a number, in any case
    double points;     // points per unit
};
// pt first: a length without a unit is in points.
inline constexpr length_unit kLengthUnits[] = {
    {"pt", 1.0}, {"in", 72.0}, {"mm", kMm}, {"cm", 10 * kMm}};

// One entry of the page-size listing: a paper name the parser takes, or a
// family or form it stands for (flags PAGINO_VALUE_FORM, no size).
struct paper_name {
    const char *name;       // lower case, as completions offer it
    double width, height;   // points
    const char *help;       // "" for the members of a family and for aliases
    std::uint32_t flags;    // PAGINO_VALUE_*
    std::int32_t mode;      // the old page-size mode it writes the bytes of, or -1
};

namespace paper_detail {

// The ISO series in millimetres (ISO 216 for A and B, ISO 269 for C).
struct iso_series {
    const char *family, *help;
    const char *names[11];
    double mm[11][2];
};
inline constexpr iso_series kIso[] = {
    {"A0-A10", "ISO 216 A series: A4 is 210 x 297 mm, A3 297 x 420 mm",
     {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10"},
     {{841, 1189}, {594, 841}, {420, 594}, {297, 420}, {210, 297}, {148, 210},
      {105, 148}, {74, 105}, {52, 74}, {37, 52}, {26, 37}}},
    {"B0-B10", "ISO 216 B series: B5 is 176 x 250 mm",
     {"b0", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9", "b10"},
     {{1000, 1414}, {707, 1000}, {500, 707}, {353, 500}, {250, 353}, {176, 250},
      {125, 176}, {88, 125}, {62, 88}, {44, 62}, {31, 44}}},
    {"C0-C10", "ISO 269 C series, for envelopes: C5 is 162 x 229 mm",
     {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10"},
     {{917, 1297}, {648, 917}, {458, 648}, {324, 458}, {229, 324}, {162, 229},
      {114, 162}, {81, 114}, {57, 81}, {40, 57}, {28, 40}}},
};

inline constexpr paper_name kNamed[] = {
    {"letter", 612, 792, "8.5 x 11 in", 0, 2},
    {"legal", 612, 1008, "8.5 x 14 in", 0, -1},
    {"tabloid", 792, 1224, "11 x 17 in", 0, -1},
    {"ledger", 1224, 792, "17 x 11 in", 0, -1},
    {"executive", 522, 756, "7.25 x 10.5 in", 0, -1},
    {"half-letter", 396, 612, "5.5 x 8.5 in", 0, -1},
    {"halfletter", 396, 612, "", PAGINO_VALUE_ALIAS, -1},
};

constexpr std::size_t kCount = 1 + std::size(kIso) * 12 + std::size(kNamed) + 1;

constexpr std::array<paper_name, kCount> make_papers() {
    std::array<paper_name, kCount> out{};
    std::size_t k = 0;
    out[k++] = {"image", 0, 0, "each page the size of its image at its resolution", 0, 0};
    for (const iso_series &s : kIso) {
        out[k++] = {s.family, 0, 0, s.help, PAGINO_VALUE_FORM, -1};
        for (int n = 0; n < 11; ++n) {
            paper_name p{s.names[n], s.mm[n][0] * kMm, s.mm[n][1] * kMm, "", PAGINO_VALUE_MEMBER, -1};
            // A4 and A3 write the points of the old modes 1 and 3 (their
            // millimetres to 0.01 pt), so that their documents keep their
            // bytes.
            const std::int32_t mode = &s != &kIso[0] ? -1 : n == 4 ? 1 : n == 3 ? 3 : -1;
            if (mode > 0) {
                p.width = legacy_paper(mode).width;
                p.height = legacy_paper(mode).height;
                p.mode = mode;
            }
            out[k++] = p;
        }
    }
    for (const paper_name &p : kNamed) out[k++] = p;
    out[k++] = {"WxH", 0, 0,
                "width by height, with a unit after each or after H alone: 210x297mm, "
                "8.5inx11in, 400x300 (points)",
                PAGINO_VALUE_FORM, -1};
    return out;
}

}  // namespace paper_detail

// "image" first and the WxH form last; between them the paper names, each
// ISO family's line before its members.
inline constexpr auto kPapers = paper_detail::make_papers();

// ---- Parsers -----------------------------------------------------------------

// A length: a decimal number ("12", "12.5", ".5"; no sign, no exponent)
// and an optional unit of kLengthUnits (pt when none).  True with *pt set.
bool parse_length(const char *text, double *pt);

// "image", a paper name of kPapers in any case, or "WxH" of two lengths
// ("210mmx297mm", "8.5inx11in", "400x300"; a unit written only after H
// applies to both, so "210x297mm" is A4).  Sizes outside
// kPaperMin..kPaperMax are refused, with *out_of_range set when given.
// True with *out set, and *mode (when given) the old page-size mode the
// name writes the bytes of, or -1.
bool parse_paper(const char *text, paper_size *out, bool *out_of_range = nullptr,
                 std::int32_t *mode = nullptr);

// Margins: one length for every side, "V:H", or "T:R:B:L" (CSS order).
// Lengths may be 0.  True with top, right, bottom, left in m[0..4).
bool parse_margins(const char *text, double m[4]);

// A grid "CxR" of 1 to kGridMax columns and rows.
bool parse_grid(const char *text, std::int32_t *columns, std::int32_t *rows);

// ---- Dates -------------------------------------------------------------------

// Room for any PDF date the parsers write, terminator included.
constexpr std::size_t kDateSize = 32;

// Null for a PDF date "D:YYYYMMDDHHmmSS" (4 to 14 digits, then nothing,
// "Z" or an offset) that names a real moment; else kDateForm when it is no
// date at all, or why (cap bytes, "month 13") when a field is out of range.
extern const char *const kDateForm;
const char *date_problem(const char *v, char *why, std::size_t cap);

// Any text the date setting takes, as a PDF date in pdf (kDateSize bytes):
// "now" (the current time in UTC), an ISO 8601 date "YYYY-MM-DD" with an
// optional time "THH:MM" or "THH:MM:SS" (a space for the T; a fraction of
// a second dropped) and, after a time, "Z" or an offset "+HH:MM", "+HHMM"
// or "+HH"; or a PDF date as date_problem takes it.  Null on success, else
// as date_problem.
const char *date_text(const char *text, char *pdf, char *why, std::size_t cap);

}  // namespace pagino

#endif
