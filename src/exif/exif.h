// What the EXIF block of a photo says about showing it: the orientation tag
// and the resolution of IFD0, read from the TIFF structure that a JPEG APP1
// "Exif\0\0" segment or a PNG eXIf chunk carries.  Uses nothing of ours.
#ifndef PAGINO_EXIF_EXIF_H
#define PAGINO_EXIF_EXIF_H

#include <cstddef>
#include <cstdint>

namespace pagino {

struct exif_info {
    int orientation;      // 1..8; 0 when absent, damaged or out of range
    double x_res, y_res;  // pixels per res_unit; 0 when absent or unusable
    int res_unit;         // 2 inch, 3 centimetre; 0 when absent, 1 (none) or unknown
};

// Reads IFD0 of the TIFF structure at tiff[0, n), which starts with the
// byte-order header ("II*\0" or "MM\0*").  *out is always written: every
// field the block does not give soundly is left at 0, and nothing outside
// [tiff, tiff + n) is ever read.  Only the entries of the expected type and
// count are taken (Orientation and ResolutionUnit: one SHORT; X/YResolution:
// one RATIONAL with a non-zero numerator and denominator).  A missing
// ResolutionUnit stays 0: TIFF would mean inch, but the caller decides
// whether a resolution without a stated unit is worth believing.
// Returns true when the header and IFD0's entry table are sound (even if no
// wanted tag is in it), false when the block is no readable TIFF.
bool exif_parse(const std::uint8_t *tiff, std::size_t n, exif_info *out);

// The same on the payload of a JPEG APP1 segment (after its length field):
// false, with *out cleared, unless it starts with "Exif\0\0".
bool exif_from_jpeg_app1(const std::uint8_t *payload, std::size_t n, exif_info *out);

}  // namespace pagino

#endif
