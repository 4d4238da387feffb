// Decimal numbers written and read exactly, in the library's own code: the
// same digits on every C library and in every locale, and no dependence on
// the floating-point std::to_chars and std::from_chars, which some C++
// libraries (that of the WebAssembly toolchain among them) lack.
#ifndef PAGINO_BASE_DECIMAL_H
#define PAGINO_BASE_DECIMAL_H

#include <cstddef>

namespace pagino {

// Room for decimal_fixed2 of any double: 309 integer digits, a sign, the
// point, two decimals and the terminating NUL.
constexpr std::size_t kFixed2Size = 320;

// v as "%.2f" writes it in the C locale: the exact binary value rounded to
// two decimals, a tie to the even last digit; "-" for every value whose
// sign bit is set ("-0.00"), "inf", "-inf", "nan" or "-nan" for the rest.
// Writes the text and a NUL into out (kFixed2Size bytes); returns its length.
std::size_t decimal_fixed2(double v, char *out);

// The longest decimal_parse reads: beyond any length a setting is written
// with, and within what its exact arithmetic holds.
constexpr int kDecimalDigits = 40;

// The double nearest to the number [first, last) spells (a tie to the even
// one): decimal digits with at most one '.' among them, at least one digit,
// at most kDecimalDigits of them after leading zeros and at most
// kDecimalDigits after the point.  False, *v untouched, for anything else.
bool decimal_parse(const char *first, const char *last, double *v);

}  // namespace pagino

#endif
