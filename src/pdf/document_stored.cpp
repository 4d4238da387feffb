// A page of the stored mode: its page object, each picture's image and
// optional soft mask, then its content stream, numbered as the page tree
// at the start of the file already named them.  JPEG data are embedded
// unchanged under /DCTDecode, straight from their file when they have one;
// RGBA pixels become an RGB image and, when the page has alpha, a grey
// soft mask, both in stored zlib streams under /FlateDecode, gathered a run
// of blocks at a time.
#include "base/adler32.h"
#include "base/bytes.h"
#include "flate/flate.h"
#include "pdf/compact.h"
#include "pdf/image.h"
#include "pdf/page.h"
#include "pdf/pdf.h"

#include <cstdio>
#include <memory>
#include <string>

namespace pagino {

namespace {

// A stored zlib stream of n_out bytes gathered from src (as stored_blocks_of
// gathers), `per_chunk` blocks at a time through chunk.
bool put_stored(output_file *out, std::uint8_t *chunk, std::uint64_t per_chunk, const std::uint8_t *src,
                std::uint64_t n_out, unsigned per, unsigned stride) {
    if (!out->write("\x78\x01", 2)) return false;  // deflate, 32 KiB window; no dictionary, fastest
    const std::uint64_t blocks = stored_blocks(n_out);
    adler32_sum sum;
    for (std::uint64_t b = 0; b < blocks; b += per_chunk) {
        std::uint64_t e = blocks - b < per_chunk ? blocks : b + per_chunk;
        std::uint64_t from = b * kStoredBlock, to = e * kStoredBlock;
        std::uint64_t data = (to < n_out ? to : n_out) - from;
        adler_join(sum, stored_blocks_of(chunk, src, n_out, per, stride, b, e), data);
        if (!out->write(chunk, 5 * (e - b) + data)) return false;
    }
    std::uint8_t trailer[4];
    put_be32(trailer, sum.value());
    return out->write(trailer, 4);
}

}  // namespace

pagino_status pdf_document::add_stored(const pdf_page *const *pictures, std::int32_t n, const page_plan &g,
                                     const picture_place *place, int unit) {
    for (std::int32_t i = 0; i < n; ++i)
        if (pictures[i]->has_alpha != alpha_.get()[next_picture_ + i]) return PAGINO_STATUS_BAD_IMAGE;
    const std::int32_t page_obj = objects_->take_number();
    if (late_)
        page_obj_.get()[next_page_] = page_obj;
    else if (page_obj != page_obj_.get()[next_page_])
        return PAGINO_STATUS_BAD_ARGUMENTS;
    std::unique_ptr<std::int32_t[]> image_obj(new std::int32_t[static_cast<std::size_t>(n)]);
    std::unique_ptr<std::int32_t[]> smask_obj(new std::int32_t[static_cast<std::size_t>(n)]);
    for (std::int32_t i = 0; i < n; ++i) {
        image_obj[i] = objects_->take_number();
        smask_obj[i] = pictures[i]->has_alpha ? objects_->take_number() : 0;
    }
    const std::int32_t content_obj = objects_->take_number();
    std::string dict;
    pdf_append(dict, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %s %s] ", fixed2(g.page_w).text,
               fixed2(g.page_h).text);
    if (unit > 1) pdf_append(dict, "/UserUnit %d ", unit);
    dict += "/Resources << /ProcSet [/PDF /ImageC] /XObject << ";
    dict += xobject_names(image_obj.get(), n, false);
    pdf_append(dict, " >> >> /Contents %d 0 R >>", content_obj);
    if (pagino_status failed = objects_->put_object(page_obj, dict.data(), dict.size())) return failed;
    for (std::int32_t i = 0; i < n; ++i)
        if (pagino_status failed = put_stored_image(*pictures[i], image_obj[i], smask_obj[i])) return failed;
    const std::string content = page_content(pictures, place, n);
    char head[48];
    const int d = std::snprintf(head, sizeof head, "<< /Length %zu >>", content.size());
    if (pagino_status failed = objects_->begin_stream(content_obj, head, std::size_t(d))) return failed;
    if (!out_->write(content.data(), content.size())) return PAGINO_STATUS_OUTPUT_WRITE;
    return objects_->end_stream(true);
}

pagino_status pdf_document::put_stored_image(const pdf_page &im, std::int32_t image_obj, std::int32_t smask_obj) {
    std::string dict;
    if (im.jpeg || im.jpeg_fd >= 0) {
        // The numbers come as they are taken when the document is archival.
        const std::int32_t icc_obj = stored_icc(im) ? objects_->take_number() : 0;
        pdf_append(dict,
                   "<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s "
                   "/BitsPerComponent 8 /Filter /DCTDecode %s/Length %zu >>",
                   im.width, im.height, colour_space_text(im.jpeg_components, icc_obj, im.jpeg_inverted).c_str(),
                   dct_parms_text(im, false).c_str(), static_cast<std::size_t>(im.jpeg_size));
        if (pagino_status failed = put_jpeg_stream(objects_.get(), im, image_obj, dict, 0)) return failed;
        return icc_obj ? put_stored_profile(im, icc_obj) : PAGINO_OK;
    }
    if (im.passed) return put_passthrough_stream(objects_.get(), im, image_obj, passthrough_dict_text(im, false), 0);
    return put_stored_pixels(im, image_obj, smask_obj);
}

// RGBA pixels as an RGB image, or CMYK and alpha as a CMYK one, with the
// alpha as a grey soft mask where the page has one.
pagino_status pdf_document::put_stored_pixels(const pdf_page &im, std::int32_t image_obj, std::int32_t smask_obj) {
    std::string dict;
    const std::uint64_t pixels = std::uint64_t(im.width) * std::uint64_t(im.height);
    const unsigned colours = im.cmyka ? 4 : 3, stride = colours + 1;
    const std::uint8_t *src = im.cmyka ? im.cmyka : im.rgba;
    const std::int32_t icc_obj = stored_icc(im) ? objects_->take_number() : 0;
    pdf_append(dict,
               "<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace "
               "%s /BitsPerComponent 8 /Filter /FlateDecode ",
               im.width, im.height, colour_space_text(int(colours), icc_obj, false).c_str());
    if (smask_obj) pdf_append(dict, "/SMask %d 0 R ", smask_obj);
    pdf_append(dict, "/Length %zu >>", static_cast<std::size_t>(zstored_size(pixels * colours)));
    if (pagino_status failed = objects_->begin_stream(image_obj, dict.data(), dict.size())) return failed;
    if (!put_stored(out_, chunk_.get(), kChunkBlocks, src, pixels * colours, colours, stride))
        return PAGINO_STATUS_OUTPUT_WRITE;
    if (pagino_status failed = objects_->end_stream(false)) return failed;
    if (icc_obj)
        if (pagino_status failed = put_stored_profile(im, icc_obj)) return failed;
    if (!smask_obj) return PAGINO_OK;
    dict.clear();
    pdf_append(dict,
               "<< /Type /XObject /Subtype /Image /Width %d /Height %d "
               "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode "
               "/Length %zu >>",
               im.width, im.height, static_cast<std::size_t>(zstored_size(pixels)));
    if (pagino_status failed = objects_->begin_stream(smask_obj, dict.data(), dict.size())) return failed;
    if (!put_stored(out_, chunk_.get(), kChunkBlocks, src + colours, pixels, 1, stride)) return PAGINO_STATUS_OUTPUT_WRITE;
    return objects_->end_stream(false);
}

pagino_status pdf_document::put_stored_profile(const pdf_page &im, std::int32_t icc_obj) {
    std::string dict;
    pdf_append(dict, "<< /N %d /Length %zu >>", icc_components(im.icc, im.icc_len), static_cast<std::size_t>(im.icc_len));
    if (pagino_status failed = objects_->begin_stream(icc_obj, dict.data(), dict.size())) return failed;
    if (!out_->write(im.icc, static_cast<std::size_t>(im.icc_len))) return PAGINO_STATUS_OUTPUT_WRITE;
    return objects_->end_stream(false);
}

}  // namespace pagino
