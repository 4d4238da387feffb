// Page layout: where an image goes on its page, and how numbers are written.
#ifndef PAGINO_PDF_LAYOUT_H
#define PAGINO_PDF_LAYOUT_H

#include <charconv>
#include <cstdint>

// Sizes in points.  The image is drawn at (x, y), scaled by scale from its
// size at the resolution (image_w x image_h, as shown: turned a quarter
// for orientations 5 to 8).
struct page_geometry {
    double image_w, image_h, page_w, page_h, x, y, scale;
};

// Mode 0: the page is the image at its resolution; modes 1 to 3 (A4,
// Letter, A3): the image fitted whole and centred.  x_dpi and y_dpi are the
// stored image's pixels per inch across and down; an orientation that turns
// the image a quarter swaps the shown sizes.
page_geometry page_layout(std::int32_t width, std::int32_t height, std::int32_t mode,
                          double x_dpi, double y_dpi, int orientation = 1);

// "%.2f" with '.' whatever the locale: std::to_chars rounds exactly as printf
// does in the C locale.
struct fixed2 {
    char text[64];
    explicit fixed2(double v) {
        auto r = std::to_chars(text, text + sizeof text - 1, v, std::chars_format::fixed, 2);
        *r.ptr = '\0';
    }
};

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
