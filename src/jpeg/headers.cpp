// Whether the bytes read so far of a JPEG file hold all its headers: a
// caller that reads only the start of a file (to embed the rest unread)
// grows what it reads until this says so.
#include "jpeg/jpeg.h"

#include <cstring>

bool jpeg_headers_complete(const std::uint8_t *d, std::uint64_t n) {
    jpeg_frame_info info;
    if (!jpeg_probe_mem(d, n, &info)) return false;
    // The marker walk must stop on its own, at a scan, the end of the image
    // or bytes that end the headers, not at the end of what was read.
    std::uint64_t p = 2;
    while (p + 4 <= n) {
        if (d[p] != 0xFF) return true;
        unsigned c = d[p + 1];
        if (c == 0xFF) {
            ++p;
            continue;
        }
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) {
            p += 2;
            continue;
        }
        if (c == 0xDA || c == 0xD9 || c == 0x00) return true;
        std::uint64_t len = (std::uint64_t{d[p + 2]} << 8) | d[p + 3];
        if (len < 2) return true;
        if (p + 2 + len > n) return false;
        p += 2 + len;
    }
    return false;
}

bool jpeg_has_adobe_segment(const std::uint8_t *d, std::uint64_t n) {
    std::uint64_t p = 2;
    while (p + 4 <= n) {
        if (d[p] != 0xFF) return false;
        unsigned c = d[p + 1];
        if (c == 0xFF) {
            ++p;
            continue;
        }
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) {
            p += 2;
            continue;
        }
        if (c == 0xDA || c == 0xD9 || c == 0x00) return false;  // scan or end: no more headers
        std::uint64_t len = (std::uint64_t{d[p + 2]} << 8) | d[p + 3];
        if (len < 2 || p + 2 + len > n) return false;
        if (c == 0xEE && len - 2 >= 12 && std::memcmp(d + p + 4, "Adobe", 5) == 0) return true;
        p += 2 + len;
    }
    return false;
}
