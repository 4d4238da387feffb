// What an archival (PDF/A) document carries beside its pages: the sRGB
// profile its output intent names, and the XMP metadata packet that says
// what the document claims to be and repeats its information dictionary.
#ifndef PAGINO_PDF_ARCHIVE_H
#define PAGINO_PDF_ARCHIVE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace pagino {

// The library's own sRGB profile: an ICC version 2 display profile (matrix
// and tone curves, D50 connection space with the Bradford adaptation from
// D65 in its chad tag), built at compile time from the colour space's
// published primaries, white point and tone curve.  The bytes are constant
// and the same on every build.
struct srgb_profile_bytes {
    const std::uint8_t *data;
    std::size_t size;
};
srgb_profile_bytes srgb_profile();

// The XMP date for a PDF date text "D:YYYY[MM[DD[HH[mm[SS]]]]][Z|+HH['mm[']]|-HH['mm[']]]"
// that has passed the library's date check, naming the same instant in the
// same time zone: "YYYY", "YYYY-MM" or "YYYY-MM-DD" for a date alone, else
// "YYYY-MM-DDThh:mm:ss" with the fields PDF leaves out as their defaults
// (month and day 01, the rest 00) and the zone as "Z" or "+hh:mm".  Empty
// if the text is not of that form.
std::string xmp_date(const char *pdf_date);

// What the metadata packet says.  Texts are UTF-8 as the caller set them;
// empty ones are left out.  Dates are PDF date texts (see xmp_date).
struct xmp_fields {
    int part = 1;           // 1, 2 or 3
    char conformance = 'B';  // 'B' or 'U'
    std::string title, author, subject, keywords, creator, producer;
    std::string create_date, modify_date;
};

// Null if every text can stand in XML as the document information
// dictionary shows it, else the name of the first field that cannot (the
// control characters other than tab, line feed and carriage return have no
// form in XML, not even as a reference).
const char *xmp_unwritable_field(const xmp_fields &fields);

// The whole packet, UTF-8, from "<?xpacket begin" to "<?xpacket end='w'?>",
// its texts cleaned as the information dictionary cleans them (NUL dropped,
// each invalid UTF-8 sequence one U+FFFD) and escaped for XML.  Call only
// when xmp_unwritable_field has passed the fields.
std::string xmp_packet(const xmp_fields &fields);

}  // namespace pagino

#endif
