// Whether the bytes read so far of a JPEG file hold all its headers: a
// caller that reads only the start of a file (to embed the rest unread)
// grows what it reads until this says so.
#include "jpeg/jpeg.h"
#include "jpeg/segments.h"

namespace pagino {

bool jpeg_headers_complete(const std::uint8_t *d, std::uint64_t n) {
    jpeg_frame_info info;
    jpeg_process process;
    if (!jpeg_probe_page(d, n, &info, &process)) return false;
    // The header walk (the Adobe lookup's and jpeg_read_meta's) must stop
    // on its own, at a scan, the end of the image or bytes that end the
    // headers, not at the end of what was read: then both find on these
    // bytes what they find on the whole file.
    return jpg::walk_headers(d, n, [](const jpg::segment &) { return true; }) ==
           jpg::headers_end::done;
}

}  // namespace pagino
