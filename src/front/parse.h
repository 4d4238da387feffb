// Settings read from text: lengths with units, paper names and sizes,
// margins and grids, once for the library, the tool and the bindings.
// Every length comes out in points.
#ifndef PAGINO_FRONT_PARSE_H
#define PAGINO_FRONT_PARSE_H

#include "pdf/paper.h"

#include <cstdint>

// A length: a decimal number ("12", "12.5", ".5"; no sign, no exponent)
// and an optional unit pt (the default), in, mm or cm.  True with *pt set.
bool parse_length(const char *text, double *pt);

// "image", a paper name (ISO A0-A10, B0-B10, C0-C10, letter, legal,
// tabloid, ledger, executive, half-letter; any case) or "WxH" of two
// lengths ("210mmx297mm", "8.5inx11in", "400x300"; a unit written only
// after H applies to both, so "210x297mm" is A4).  Sizes outside
// kPaperMin..kPaperMax are refused, with *out_of_range set when given.
// True with *out set.
bool parse_paper(const char *text, paper_size *out, bool *out_of_range = nullptr);

// Margins: one length for every side, "V:H", or "T:R:B:L" (CSS order).
// Lengths may be 0.  True with top, right, bottom, left in m[0..4).
bool parse_margins(const char *text, double m[4]);

// A grid "CxR" of 1 to kGridMax columns and rows.
bool parse_grid(const char *text, std::int32_t *columns, std::int32_t *rows);

#endif
