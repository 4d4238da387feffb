// Page layout: the page's size and the image's place on it, in points.
#include "pdf/layout.h"

namespace {

struct page_size {
    double width, height;
};
constexpr page_size kPageSizes[4] = {
    {0, 0}, {595.28, 841.89}, {612.0, 792.0}, {841.89, 1190.55}};

}  // namespace

page_geometry page_layout(std::int32_t width, std::int32_t height, std::int32_t mode,
                          std::int32_t dpi) {
    page_geometry g;
    g.image_w = width * 72.0 / dpi;
    g.image_h = height * 72.0 / dpi;
    if (mode == 0) {
        g.page_w = g.image_w;
        g.page_h = g.image_h;
        g.scale = 1.0;
        g.x = g.y = 0.0;
    } else {
        g.page_w = kPageSizes[mode].width;
        g.page_h = kPageSizes[mode].height;
        double rw = g.page_w / g.image_w;
        double rh = g.page_h / g.image_h;
        g.scale = rh < rw ? rh : rw;
        g.x = (g.page_w - g.image_w * g.scale) * 0.5;
        g.y = (g.page_h - g.scale * g.image_h) * 0.5;
    }
    return g;
}
