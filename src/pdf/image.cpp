// Colour spaces and the JPEG stream, for both modes' image dictionaries.
#include "pdf/image.h"

std::string colour_space_text(int components, std::int32_t icc_obj, bool inverted_cmyk) {
    std::string space;
    if (icc_obj)
        pdf_append(space, "[/ICCBased %d 0 R]", icc_obj);
    else
        space = components == 1 ? "/DeviceGray" : components == 4 ? "/DeviceCMYK" : "/DeviceRGB";
    if (components == 4 && inverted_cmyk) space += " /Decode [1 0 1 0 1 0 1 0]";
    return space;
}

std::string icc_dict_text(int components, std::uint64_t length) {
    std::string dict;
    pdf_append(dict, "<< /N %d /Filter /FlateDecode /Length %zu >>", components, static_cast<std::size_t>(length));
    return dict;
}

pagino_status put_jpeg_stream(pdf_objects *objects, const pdf_page &page, std::int32_t number,
                            const std::string &dict, std::uint64_t align) {
    if (pagino_status failed = objects->begin_stream(number, dict.data(), dict.size(), align)) return failed;
    output_file *out = objects->out();
    const bool ok = page.jpeg ? out->write(page.jpeg, page.jpeg_size) : out->copy_from(page.jpeg_fd, 0, page.jpeg_size);
    return ok ? objects->end_stream(false) : PAGINO_STATUS_OUTPUT_WRITE;
}
