// What the EXIF block of a photo says about showing it: the orientation tag
// and the resolution of IFD0, read from the TIFF structure that a JPEG APP1
// "Exif\0\0" segment or a PNG eXIf chunk carries; and the placement matrix
// that draws an image the way an orientation-aware viewer shows it.  Uses
// nothing of ours but base.
#ifndef PAGINO_EXIF_EXIF_H
#define PAGINO_EXIF_EXIF_H

#include <cstddef>
#include <cstdint>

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

// The PDF placement matrix [a b c d e f] (as for "a b c d e f cm") that
// draws an image XObject - the unit square, stored row 0 along y = 1 and
// stored column 0 along x = 0 - of stored size w x h onto the box
// [0, W] x [0, H] so that the page shows what an orientation-aware viewer
// shows.  W, H are w, h for orientations 1 to 4 and h, w for 5 to 8:
//   1 as stored            2 mirrored left-right   3 turned 180 degrees
//   4 mirrored top-bottom  5 transposed (stored top-left stays top-left)
//   6 turned 90 degrees clockwise   7 transverse (stored top-left ends
//   bottom-right)                   8 turned 90 degrees counter-clockwise
// Any other value is drawn as 1.
void orientation_matrix(int orientation, double w, double h, double m[6]);

// True when the displayed box is the stored one turned a quarter, so that
// its width is the stored height (orientations 5 to 8).
inline bool orientation_swaps_axes(int orientation) { return orientation >= 5 && orientation <= 8; }

#endif
