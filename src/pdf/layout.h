// Page layout: where an image goes on its page, and how numbers are written.
#ifndef PAGINO_PDF_LAYOUT_H
#define PAGINO_PDF_LAYOUT_H

#include <charconv>
#include <cstdint>

// Sizes in points.  The image is drawn at (x, y), scaled by scale from its
// size at the resolution (image_w x image_h).
struct page_geometry {
    double image_w, image_h, page_w, page_h, x, y, scale;
};

// Mode 0: the page is the image at dpi; modes 1 to 3 (A4, Letter, A3): the
// image fitted whole and centred.
page_geometry page_layout(std::int32_t width, std::int32_t height, std::int32_t mode,
                          std::int32_t dpi);

// "%.2f" with '.' whatever the locale: std::to_chars rounds exactly as printf
// does in the C locale.
struct fixed2 {
    char text[64];
    explicit fixed2(double v) {
        auto r = std::to_chars(text, text + sizeof text - 1, v, std::chars_format::fixed, 2);
        *r.ptr = '\0';
    }
};

#endif
