// A page's geometry and the texts that place its pictures: the content
// stream, the names of its images, and the page tree that lists the pages.
// The same in both modes but for the blanks the compact one leaves out.
#ifndef PAGINO_PDF_PAGE_H
#define PAGINO_PDF_PAGE_H

#include "pdf/layout.h"
#include "pdf/pdf.h"

#include <cstdint>
#include <string>

namespace pagino {

// The geometry of a page of n pictures (place[0..n)), each at its own
// resolution or else dpi.
page_plan plan_page(const layout_settings &layout, std::int32_t dpi, const pdf_page *const *pictures,
                    std::int32_t n, picture_place *place);

// The sides PDF readers take, in units of the page's user space: a page
// smaller is enlarged to them with its pictures, a larger one gets a
// larger unit (UserUnit, which PDF 1.6 brought).
constexpr double kMinPageSide = 3, kMaxPageSide = 14400;

// Brings page g of n pictures within those sides: a side below
// kMinPageSide makes the whole page larger, picture and all, until it is
// that long; then a page still longer than kMaxPageSide is measured in
// units of a whole number of points, the UserUnit returned (1 for every
// other page, which stays exactly as planned).
int page_within_limits(page_plan *g, picture_place *place, std::int32_t n);

// The content stream of a page's pictures, /Im0 to /Im<n-1> in order.
std::string page_content(const pdf_page *const *pictures, const picture_place *place, std::int32_t n);

// The page's /XObject entries: "/Im0 N 0 R /Im1 M 0 R ..." (without the
// blanks when compact).
std::string xobject_names(const std::int32_t *image_obj, std::int32_t n, bool compact);

// The catalog and the page tree (object 2) naming the pages whose objects
// are page_obj[0..pages).  minor, when not 0: the catalog says the document
// is PDF 1.minor (1.6 for UserUnit, 1.5 for JPEG 2000 images in a stored
// document), whatever its header says.
std::string catalog_text(bool compact, int minor);
std::string page_tree_text(const std::int32_t *page_obj, std::int32_t pages, bool compact);

}  // namespace pagino

#endif
