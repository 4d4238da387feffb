// The order in which the files of a folder become pages: the order a person
// numbers them in, so that page2 comes before page10.
#ifndef PAGINO_FRONT_ORDER_H
#define PAGINO_FRONT_ORDER_H

namespace pagino {

// Negative, zero or positive as a sorts before, with or after b.
//   - A run of ASCII digits is one number and compares by value, however
//     long (no conversion, so no overflow): "p2" < "p10".
//   - Other bytes compare with ASCII letters folded to lower case, as
//     strcasecmp does in the C locale: "Beta" and "beta" tie here.  A digit
//     against a non-digit compares as the bytes do, so "a1" < "a_" < "aa".
//   - When all of that ties, the first pair of equal numbers written with
//     different counts of leading zeros decides: fewer zeros first, so
//     "7" < "07" < "007" (and "a7z" < "a07z").
//   - Then the bytes themselves, as strcmp: "Beta" < "beta".
// Zero only for identical strings, so sorting gives one order whatever the
// order it started from.  Any locale is ignored.
int natural_compare(const char *a, const char *b);

}  // namespace pagino

#endif
