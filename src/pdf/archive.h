// What an archival (PDF/A) document carries beside its pages: the sRGB
// profile its output intent names, and the XMP metadata packet that says
// what the document claims to be and repeats its information dictionary.
#ifndef PAGINO_PDF_ARCHIVE_H
#define PAGINO_PDF_ARCHIVE_H

#include <cstddef>
#include <cstdint>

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

#endif
