// A page of the compact mode.  Its objects are numbered as they come: the
// page object first, then each picture's image with its optional soft or
// 1-bit mask and ICC profile, then the content stream unless an earlier
// page's serves; the page dictionary goes last, into an object stream, and
// the page tree that names it follows the last page.  Only what a reader
// needs is written, and no blank a delimiter makes needless.
//
// Images come prepared (pdf/compact.h); JPEG data are embedded unchanged,
// a large file's copied into whole pages of the output.
#include "pdf/compact.h"
#include "pdf/image.h"
#include "pdf/page.h"
#include "pdf/pdf.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace pagino {

namespace {

// JPEG data of at least kAlignFrom bytes copied from a file start on a
// page of kPage bytes (the padding is under 0.4 % of such a file).
constexpr std::uint64_t kPage = 4096, kAlignFrom = std::uint64_t{1} << 20;

// The decode parameters of a predictor-15 stream, leaving out the entries
// whose value is the default (one colour, 8 bits): small pages carry many.
std::string predictor_text(int colors, int bits, std::int32_t columns) {
    std::string text = "<</Predictor 15";
    if (colors != 1) pdf_append(text, "/Colors %d", colors);
    if (bits != 8) pdf_append(text, "/BitsPerComponent %d", bits);
    pdf_append(text, "/Columns %d>>", columns);
    return text;
}

// The numbers of the objects an image refers to (0: none).
struct image_objects {
    std::int32_t image = 0, smask = 0, stencil = 0, icc = 0;
};

}  // namespace

pagino_status pdf_document::add_compact(const pdf_page *const *pictures, std::int32_t n, const page_plan &g,
                                      const picture_place *place, int unit) {
    std::unique_ptr<std::int32_t[]> image_obj(new std::int32_t[static_cast<std::size_t>(n)]);
    const std::int32_t page_obj = objects_->take_number();
    page_obj_.get()[next_page_] = page_obj;
    for (std::int32_t i = 0; i < n; ++i) {
        image_obj[i] = objects_->take_number();
        if (pagino_status failed = put_compact_image(*pictures[i], image_obj[i])) return failed;
    }
    const std::string content = page_content(pictures, place, n);
    std::int32_t content_obj = 0;
    if (pagino_status failed = shared_->contents(content.data(), content.size(), &content_obj)) return failed;
    std::string page;
    pdf_append(page, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 %s %s]", fixed2(g.page_w).text, fixed2(g.page_h).text);
    if (unit > 1) pdf_append(page, "/UserUnit %d", unit);
    page += "/Resources<</XObject<<";
    page += xobject_names(image_obj.get(), n, true);
    pdf_append(page, ">>>>/Contents %d 0 R>>", content_obj);
    return objects_->put_object(page_obj, page.data(), page.size());
}

pagino_status pdf_document::put_compact_image(const pdf_page &im, std::int32_t image_obj) {
    if (im.passed) {
        const bool align = im.passed->fd >= 0 && im.passed->size >= kAlignFrom;
        return put_passthrough_stream(objects_.get(), im, image_obj, passthrough_dict_text(im, true), align ? kPage : 0);
    }
    if (!im.jpeg && im.jpeg_fd < 0) return put_compact_samples(*im.prepared, image_obj);
    const int comps = im.jpeg_components;
    const bool icc = im.icc && icc_components(im.icc, im.icc_len) == comps;
    pdf_blob icc_stream;
    if (icc && !pdf_compact_icc(im.icc, im.icc_len, &icc_stream)) return PAGINO_STATUS_OUT_OF_MEMORY;
    const std::int32_t icc_obj = icc ? objects_->take_number() : 0;
    const std::string space = colour_space_text(comps, icc_obj, im.jpeg_inverted);
    std::string dict;
    pdf_append(dict,
               "<</Subtype/Image/Width %d/Height %d/ColorSpace%s%s/BitsPerComponent 8"
               "/Filter/DCTDecode%s/Length %zu>>",
               im.width, im.height, space[0] == '/' ? "" : " ", space.c_str(), dct_parms_text(im, true).c_str(),
               static_cast<std::size_t>(im.jpeg_size));
    // A large file copied from its own goes faster into whole pages of the
    // output: blanks in the dictionary start its data on one.
    const bool align = im.jpeg_fd >= 0 && im.jpeg_size >= kAlignFrom;
    if (pagino_status failed = put_jpeg_stream(objects_.get(), im, image_obj, dict, align ? kPage : 0)) return failed;
    if (!icc) return PAGINO_OK;
    const std::string icc_dict = icc_dict_text(comps, icc_stream.size);
    if (pagino_status failed = objects_->begin_stream(icc_obj, icc_dict.data(), icc_dict.size())) return failed;
    if (!out_->write(icc_stream.data, icc_stream.size)) return PAGINO_STATUS_OUTPUT_WRITE;
    return objects_->end_stream(false);
}

namespace {

// The image's dictionary, "<<" to ">>", with every value it shares with
// other pages settled (which may write an object stream out).
pagino_status image_dict(pdf_shared *shared, const pdf_compact_image &c, const image_objects &obj, std::string *dict) {
    const int base = c.indexed.empty() ? c.colors : c.index_colors;
    std::string space = colour_space_text(base, obj.icc, false);
    if (!c.indexed.empty()) space = "[/Indexed " + space + c.indexed + ']';
    std::string parms, shared_space;
    if (c.filter == pdf_compact_image::kCcitt) {
        pdf_append(parms, " << /K -1 /Columns %d /Rows %d /BlackIs1 false >>", c.width, c.height);
    } else if (c.filter == pdf_compact_image::kFlate || c.filter == pdf_compact_image::kFlateDifferences) {
        std::string p = predictor_text(c.indexed.empty() ? c.colors : 1, c.bits, c.width);
        if (c.filter == pdf_compact_image::kFlateDifferences) p.replace(0, std::strlen("<</Predictor 15"), "<</Predictor 2");
        if (pagino_status failed = shared->value(p.data(), p.size(), "", &parms)) return failed;
    }
    // A palette is the longest value of a dictionary that no object stream
    // may hold (an image's): held in one, its hexadecimal digits cost about
    // what its bytes would.
    if (pagino_status failed = shared->value(space.data(), space.size(), space[0] == '/' ? "" : " ", &shared_space,
                                           !c.indexed.empty()))
        return failed;
    *dict = "<</Subtype/Image";
    pdf_append(*dict, "/Width %d/Height %d/ColorSpace", c.width, c.height);
    *dict += shared_space;
    pdf_append(*dict, "/BitsPerComponent %d/Filter/%s", c.bits,
               c.filter == pdf_compact_image::kCcitt ? "CCITTFaxDecode" : "FlateDecode");
    if (!parms.empty()) *dict += "/DecodeParms" + parms;
    if (c.decode_inverted) *dict += "/Decode[1 0]";
    if (obj.smask) pdf_append(*dict, "/SMask %d 0 R", obj.smask);
    if (obj.stencil) pdf_append(*dict, "/Mask %d 0 R", obj.stencil);
    if (!c.mask.empty()) *dict += " /Mask " + c.mask;
    pdf_append(*dict, "/Length %zu>>", static_cast<std::size_t>(c.image.size));
    return PAGINO_OK;
}

// The dictionary of the soft mask (stencil false) or the 1-bit mask.
pagino_status mask_dict(pdf_shared *shared, const pdf_compact_image &c, bool stencil, std::string *dict) {
    std::string parms;
    if (!c.mask_plain) {
        const std::string p = predictor_text(1, stencil ? 1 : c.smask_bits, stencil ? c.stencil_width : c.smask_width);
        if (pagino_status failed = shared->value(p.data(), p.size(), "", &parms)) return failed;
        parms.insert(0, "/DecodeParms");
    }
    *dict = "<</Subtype/Image";
    if (stencil) {
        pdf_append(*dict, "/Width %d/Height %d/ImageMask true/BitsPerComponent 1/Filter/FlateDecode", c.stencil_width,
                   c.stencil_height);
    } else {
        std::string grey;
        if (pagino_status failed = shared->value("/DeviceGray", 11, "", &grey)) return failed;
        pdf_append(*dict, "/Width %d/Height %d/ColorSpace", c.smask_width, c.smask_height);
        *dict += grey;
        pdf_append(*dict, "/BitsPerComponent %d/Filter/FlateDecode", c.smask_bits);
    }
    *dict += parms;
    pdf_append(*dict, "/Length %zu>>", static_cast<std::size_t>(stencil ? c.stencil.size : c.smask.size));
    return PAGINO_OK;
}

pagino_status put_stream(pdf_objects *objects, std::int32_t number, const std::string &dict, const pdf_blob &data) {
    if (pagino_status failed = objects->begin_stream(number, dict.data(), dict.size())) return failed;
    if (!objects->out()->write(data.data, data.size)) return PAGINO_STATUS_OUTPUT_WRITE;
    return objects->end_stream(false);
}

}  // namespace

pagino_status pdf_document::put_compact_samples(const pdf_compact_image &c, std::int32_t image_obj) {
    // A soft mask or an explicit one, never both: five objects a page at most.
    image_objects obj;
    obj.image = image_obj;
    obj.smask = c.has_smask ? objects_->take_number() : 0;
    obj.stencil = c.has_stencil && !c.has_smask ? objects_->take_number() : 0;
    obj.icc = c.icc_components ? objects_->take_number() : 0;
    // Shared values are settled before any stream begins.
    std::string dict, smask_dict, stencil_dict;
    if (pagino_status failed = image_dict(shared_.get(), c, obj, &dict)) return failed;
    if (obj.smask)
        if (pagino_status failed = mask_dict(shared_.get(), c, false, &smask_dict)) return failed;
    if (obj.stencil)
        if (pagino_status failed = mask_dict(shared_.get(), c, true, &stencil_dict)) return failed;
    if (pagino_status failed = put_stream(objects_.get(), obj.image, dict, c.image)) return failed;
    if (obj.smask)
        if (pagino_status failed = put_stream(objects_.get(), obj.smask, smask_dict, c.smask)) return failed;
    if (obj.stencil)
        if (pagino_status failed = put_stream(objects_.get(), obj.stencil, stencil_dict, c.stencil)) return failed;
    if (obj.icc) return put_stream(objects_.get(), obj.icc, icc_dict_text(c.icc_components, c.icc.size), c.icc);
    return PAGINO_OK;
}

}  // namespace pagino
