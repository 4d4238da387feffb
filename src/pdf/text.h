// Text values for a document's information dictionary, as complete PDF
// string tokens: a title or author given in UTF-8, and a time as a PDF date.
#ifndef PAGINO_PDF_TEXT_H
#define PAGINO_PDF_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace pagino {

// The PDF string token for the UTF-8 text utf8[0, n).  Text that is all
// printable ASCII (0x20 to 0x7E) becomes a literal "(...)" with every
// backslash and parenthesis escaped; anything else becomes a hex string
// "<FEFF...>" of UTF-16BE behind a byte-order mark, with surrogate pairs
// above U+FFFF.  Each maximal invalid subpart of the UTF-8 (a bad lead byte,
// a sequence cut short, an overlong form, an encoded surrogate, a value past
// U+10FFFF) becomes one U+FFFD.  NUL bytes are dropped: in a title they are
// the leftovers of fixed-size C buffers, never meant text, and PDF readers
// that hand the value to C code would cut it there.  Other control
// characters are kept, and force the hex form.
std::string pdf_text_string(const char *utf8, std::size_t n);

// The UTF-8 text utf8[0, n) as pdf_text_string reads it, in UTF-8 again:
// NUL bytes dropped and each maximal invalid subpart one U+FFFD, so that
// another copy of the same text (the XMP metadata's) says what the
// information dictionary says.
std::string utf8_cleaned(const char *utf8, std::size_t n);

// The PDF date token "(D:YYYYMMDDHHmmSSZ)" for a time in seconds since
// 1970-01-01 UTC, in UTC.  Times outside the years 0000 to 9999 are held to
// the nearest end of that range, the most four digits can say.
std::string pdf_date(std::int64_t unix_seconds);

}  // namespace pagino

#endif
