// Colour spaces and the JPEG stream, for both modes' image dictionaries.
#include "pdf/image.h"

namespace pagino {

// The result is a value to put after /ColorSpace. For inverted CMYK it carries a second entry,
// /Decode, behind that value, so such text fits straight into a dictionary but not inside an array
// such as /Indexed.
std::string colour_space_text(int components, std::int32_t icc_obj, bool inverted_cmyk) {
    std::string space;
    if (icc_obj)
        pdf_append(space, "[/ICCBased %d 0 R]", icc_obj);
    else
        space = components == 1 ? "/DeviceGray" : components == 4 ? "/DeviceCMYK" : "/DeviceRGB";
    if (components == 4 && inverted_cmyk) space += " /Decode [1 0 1 0 1 0 1 0]";
    return space;
}

// The length is that of the deflated bytes, since the dictionary names /FlateDecode; an
// uncompressed profile needs another dictionary.
std::string icc_dict_text(int components, std::uint64_t length) {
    std::string dict;
    pdf_append(dict, "<< /N %d /Filter /FlateDecode /Length %zu >>", components, static_cast<std::size_t>(length));
    return dict;
}

// The dictionary is written before the data, so its /Length must already equal jpeg_size. Data in
// memory win over the file descriptor, and an align of 0 asks for no alignment.
pagino_status put_jpeg_stream(pdf_objects *objects, const pdf_page &page, std::int32_t number,
                            const std::string &dict, std::uint64_t align) {
    if (pagino_status failed = objects->begin_stream(number, dict.data(), dict.size(), align)) return failed;
    output_file *out = objects->out();
    const bool ok = page.jpeg ? out->write(page.jpeg, page.jpeg_size) : out->copy_from(page.jpeg_fd, page.jpeg_offset, page.jpeg_size);
    return ok ? objects->end_stream(false) : PAGINO_STATUS_OUTPUT_WRITE;
}

std::string dct_parms_text(const pdf_page &page, bool compact) {
    // Negative means no entry at all, while 0 is a real value and is written.
    if (page.jpeg_color_transform < 0) return "";
    std::string text;
    pdf_append(text, compact ? "/DecodeParms<</ColorTransform %d>>" : "/DecodeParms << /ColorTransform %d >> ",
               page.jpeg_color_transform);
    return text;
}

std::string passthrough_dict_text(const pdf_page &page, bool compact) {
    const pdf_passthrough &p = *page.passed;
    // The stream is the head followed by the data, so both count: a head of 20 bytes before 1000
    // of data gives /Length 1020.
    const std::size_t length = static_cast<std::size_t>(p.head_len + p.size);
    std::string dict = compact ? "<</Subtype/Image" : "<< /Type /XObject /Subtype /Image";
    pdf_append(dict, compact ? "/Width %d/Height %d" : " /Width %d /Height %d", page.width, page.height);
    if (p.kind == pdf_passthrough::ccitt) {
        dict += compact ? "/ColorSpace/DeviceGray/BitsPerComponent 1/Filter/CCITTFaxDecode/DecodeParms<<"
                        : " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms <<";
        pdf_append(dict, compact ? "/K %d/Columns %d/Rows %d" : " /K %d /Columns %d /Rows %d", p.k, page.width,
                   page.height);
        // These three flags default to false in PDF, so they are named only when set.
        if (p.black_is_1) dict += compact ? "/BlackIs1 true" : " /BlackIs1 true";
        if (p.byte_align) dict += compact ? "/EncodedByteAlign true" : " /EncodedByteAlign true";
        if (p.end_of_line) dict += compact ? "/EndOfLine true" : " /EndOfLine true";
        dict += compact ? ">>" : " >>";
    } else {
        // Without a space the entry is left out, and a reader takes the colour space from the JPEG
        // 2000 data itself.
        if (p.space) {
            dict += compact ? "/ColorSpace" : " /ColorSpace ";
            dict += colour_space_text(p.space, 0, false);
        }
        dict += compact ? "/Filter/JPXDecode" : " /Filter /JPXDecode";
    }
    pdf_append(dict, compact ? "/Length %zu>>" : " /Length %zu >>", length);
    return dict;
}

pagino_status put_passthrough_stream(pdf_objects *objects, const pdf_page &page, std::int32_t number,
                                     const std::string &dict, std::uint64_t align) {
    const pdf_passthrough &p = *page.passed;
    if (pagino_status failed = objects->begin_stream(number, dict.data(), dict.size(), align)) return failed;
    output_file *out = objects->out();
    if (p.head_len && !out->write(p.head, p.head_len)) return PAGINO_STATUS_OUTPUT_WRITE;
    const bool ok = p.data ? out->write(p.data, p.size) : out->copy_from(p.fd, p.offset, p.size);
    return ok ? objects->end_stream(false) : PAGINO_STATUS_OUTPUT_WRITE;
}

// Builds a short text such as "dct 4 transform 2 inverted" from the properties that shape the
// dictionary, not from size or data. It stays empty for a page with neither passthrough nor JPEG
// data.
std::string pdf_embedded_form(const pdf_page &page) {
    std::string name;
    if (page.passed) {
        const pdf_passthrough &p = *page.passed;
        if (p.kind == pdf_passthrough::jpx) {
            name = "jpx";
            if (p.space) pdf_append(name, " as %d", p.space);
            return name;
        }
        // Only the sign of K is kept, as it selects the coding scheme: 2 and 4 both give "ccitt k
        // 1".
        pdf_append(name, "ccitt k %d", p.k < 0 ? -1 : p.k > 0 ? 1 : 0);
        if (p.black_is_1) name += " black1";
        if (p.byte_align) name += " align";
        if (p.end_of_line) name += " eol";
        return name;
    }
    if (!page.jpeg && page.jpeg_fd < 0) return name;
    pdf_append(name, "dct %d", page.jpeg_components);
    if (page.jpeg_color_transform >= 0) pdf_append(name, " transform %d", page.jpeg_color_transform);
    if (page.jpeg_inverted) name += " inverted";
    return name;
}

}  // namespace pagino
