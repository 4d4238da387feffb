// Pages: where each picture goes (pdf/layout.h decides) and the content
// stream that draws it there, turned or mirrored as its EXIF orientation
// says and clipped to its cell where it overflows it.
#include "pdf/page.h"

#include "pdf/objects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace pagino {

namespace {

// A matrix entry as "%.2f" would write it, but 0 for every value that
// rounds to zero, so that no "-0.00" appears.
fixed2 matrix_entry(double v) {
    fixed2 f(v);
    if (std::strcmp(f.text, "-0.00") == 0 || std::strcmp(f.text, "0.00") == 0) {
        f.text[0] = '0';
        f.text[1] = '\0';
    }
    return f;
}

// The content stream's lines that draw picture `index` of a page into its
// box.  A picture that fits and is shown as stored writes the lines a
// one-picture page of image paper has: a scale and a move.
void placement(const picture_place &q, int orientation, std::int32_t index, std::string *content) {
    if (q.clip)
        pdf_append(*content, "q\n%s %s %s %s re W n\n", fixed2(q.clip_x).text, fixed2(q.clip_y).text,
                   fixed2(q.clip_w).text, fixed2(q.clip_h).text);
    else
        content->append("q\n");
    if (orientation < 2 || orientation > 8) {
        pdf_append(*content, "%s 0 0 %s %s %s cm\n/Im%d Do\nQ\n", fixed2(q.w).text, fixed2(q.h).text,
                   fixed2(q.x).text, fixed2(q.y).text, index);
        return;
    }
    // The stored image's size on the page, before it is turned.
    const bool swap = orientation_swaps_axes(orientation);
    const double sw = swap ? q.h : q.w;
    const double sh = swap ? q.w : q.h;
    double m[6];
    orientation_matrix(orientation, sw, sh, m);
    m[4] += q.x;
    m[5] += q.y;
    pdf_append(*content, "%s %s %s %s %s %s cm\n/Im%d Do\nQ\n", matrix_entry(m[0]).text, matrix_entry(m[1]).text,
               matrix_entry(m[2]).text, matrix_entry(m[3]).text, matrix_entry(m[4]).text, matrix_entry(m[5]).text,
               index);
}

}  // namespace

page_plan plan_page(const layout_settings &layout, std::int32_t dpi, const pdf_page *const *pictures,
                    std::int32_t n, picture_place *place) {
    shown_size local[1] = {};
    std::unique_ptr<shown_size[]> many;
    shown_size *sizes = local;
    if (n > 1) {
        many.reset(new shown_size[static_cast<std::size_t>(n)]);
        sizes = many.get();
    }
    for (std::int32_t i = 0; i < n; ++i) {
        const pdf_page &im = *pictures[i];
        const bool oriented = im.orientation >= 2 && im.orientation <= 8;
        sizes[i] = shown_size_of(im.width, im.height, im.x_dpi > 0 ? im.x_dpi : dpi, im.y_dpi > 0 ? im.y_dpi : dpi,
                                 oriented ? im.orientation : 1);
    }
    return layout_page(layout, sizes, n, place);
}

int page_within_limits(page_plan *g, picture_place *place, std::int32_t n) {
    auto scale = [&](double k) {
        g->page_w *= k;
        g->page_h *= k;
        for (std::int32_t i = 0; i < n; ++i) {
            picture_place &q = place[i];
            q.x *= k, q.y *= k, q.w *= k, q.h *= k;
            q.clip_x *= k, q.clip_y *= k, q.clip_w *= k, q.clip_h *= k;
        }
    };
    const double least = std::min(g->page_w, g->page_h);
    if (least < kMinPageSide && least > 0) scale(kMinPageSide / least);
    const double most = std::max(g->page_w, g->page_h);
    if (most <= kMaxPageSide) return 1;
    const int unit = static_cast<int>(std::ceil(most / kMaxPageSide));
    scale(1.0 / unit);
    return unit;
}

std::string page_content(const pdf_page *const *pictures, const picture_place *place, std::int32_t n) {
    std::string content;
    for (std::int32_t i = 0; i < n; ++i) {
        const int o = pictures[i]->orientation;
        placement(place[i], o >= 2 && o <= 8 ? o : 1, i, &content);
    }
    return content;
}

std::string xobject_names(const std::int32_t *image_obj, std::int32_t n, bool compact) {
    std::string names;
    for (std::int32_t i = 0; i < n; ++i)
        pdf_append(names, i && !compact ? " /Im%d %d 0 R" : "/Im%d %d 0 R", i, image_obj[i]);
    return names;
}

std::string catalog_text(bool compact, int minor) {
    if (!minor) return compact ? "<</Type/Catalog/Pages 2 0 R>>" : "<< /Type /Catalog /Pages 2 0 R >>";
    std::string text;
    pdf_append(text, compact ? "<</Type/Catalog/Pages 2 0 R/Version/1.%d>>" : "<< /Type /Catalog /Pages 2 0 R /Version /1.%d >>",
               minor);
    return text;
}

std::string page_tree_text(const std::int32_t *page_obj, std::int32_t pages, bool compact) {
    std::string tree = compact ? "<</Type/Pages/Kids[" : "<< /Type /Pages /Kids [";
    for (std::int32_t i = 0; i < pages; ++i) pdf_append(tree, i ? " %d 0 R" : "%d 0 R", page_obj[i]);
    pdf_append(tree, compact ? "]/Count %d>>" : "] /Count %d >>", pages);
    return tree;
}

}  // namespace pagino
