// Whether the bytes read so far of a JPEG file hold all its headers: a
// caller that reads only the start of a file (to embed the rest unread)
// grows what it reads until this says so.
#include "jpeg/jpeg.h"
#include "jpeg/segments.h"

bool jpeg_headers_complete(const std::uint8_t *d, std::uint64_t n) {
    jpeg_frame_info info;
    if (!jpeg_probe_mem(d, n, &info)) return false;
    // The Adobe lookup's walk must stop on its own, at a scan, the end of
    // the image or bytes that end the headers, not at the end of what was
    // read: then it finds on these bytes what it finds on the whole file.
    std::uint64_t p = 2;
    while (p + 4 <= n) {
        jpg::segment s;
        switch (jpg::next_segment(d, n, p, jpg::soi_rule::with_length, &s)) {
        case jpg::segment_status::ok: break;
        case jpg::segment_status::not_marker:
        case jpg::segment_status::stuffed:
        case jpg::segment_status::bad_length: return true;
        default: return false;  // the data ran out
        }
        if (s.code == 0xDA || s.code == 0xD9) return true;
        p = s.next;
    }
    return false;
}
