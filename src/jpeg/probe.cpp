// What the conversion path learns from a JPEG's headers without decoding it:
// the frame's size and components, and whether Adobe software marked its
// colours.  Both walk only the marker segments, through the shared walk.
#include "pagino.h"

#include "jpeg/jpeg.h"
#include "jpeg/segments.h"

namespace pagino {

// Walks the marker segments up to the first baseline or progressive frame
// header (SOF0/SOF2, length at least 9) that declares a component.  Nothing
// but the walk itself is checked: not the start-of-image marker, not the
// tables, not the scan.
int jpeg_probe_mem(const std::uint8_t *d, std::uint64_t n, jpeg_frame_info *info) {
    if (n < 6) return 0;
    std::uint64_t p = 2;  // the start-of-image marker's place is not examined
    for (;;) {
        jpg::segment s;
        if (jpg::next_segment(d, n, p, jpg::soi_rule::alone, &s) != jpg::segment_status::ok) return 0;
        if ((s.code & ~2u) == 0xC0 && s.length >= 7 && s.payload[5] != 0) {
            std::int32_t h = static_cast<std::int32_t>(jpg::be16(s.payload + 1));
            std::int32_t w = static_cast<std::int32_t>(jpg::be16(s.payload + 3));
            std::int32_t nc = s.payload[5];
            if (w == 0 || h == 0 || nc > 4) return 0;
            *info = {w, h, nc, s.payload[0]};
            return 1;
        }
        if (s.next + 4 > n) return 0;
        p = s.next;
    }
}

namespace {

jpeg_process process_of(unsigned code) {
    switch (code) {
    case 0xC0: return jpeg_process::baseline;
    case 0xC1: return jpeg_process::extended;
    case 0xC2: return jpeg_process::progressive;
    case 0xC3: case 0xC7: case 0xCB: case 0xCF: return jpeg_process::lossless;
    case 0xC5: case 0xC6: return jpeg_process::hierarchical;
    case 0xC9: case 0xCA: case 0xCD: case 0xCE: return jpeg_process::arithmetic;
    default: return jpeg_process::none;  // not a frame header (C4, C8, CC are tables or reserved)
    }
}

}  // namespace

int jpeg_probe_page(const std::uint8_t *d, std::uint64_t n, jpeg_frame_info *info,
                    jpeg_process *process) {
    *process = jpeg_process::none;
    if (n < 6) return 0;
    std::uint64_t p = 2;
    for (;;) {
        jpg::segment s;
        if (jpg::next_segment(d, n, p, jpg::soi_rule::alone, &s) != jpg::segment_status::ok) return 0;
        const jpeg_process kind = s.payload ? process_of(s.code) : jpeg_process::none;
        const bool taken = kind == jpeg_process::baseline || kind == jpeg_process::extended ||
                           kind == jpeg_process::progressive;
        if (taken && s.length >= 7 && s.payload[5] != 0) {
            std::int32_t h = static_cast<std::int32_t>(jpg::be16(s.payload + 1));
            std::int32_t w = static_cast<std::int32_t>(jpg::be16(s.payload + 3));
            std::int32_t nc = s.payload[5];
            if (w == 0 || h == 0 || nc > 4) return 0;
            *info = {w, h, nc, s.payload[0]};
            *process = kind;
            return 1;
        }
        if (!taken && kind != jpeg_process::none && *process == jpeg_process::none) *process = kind;
        if (s.next + 4 > n) return 0;
        p = s.next;
    }
}

jpeg_scan_data jpeg_first_scan_data(const std::uint8_t *d, std::uint64_t n) {
    std::uint64_t p = 2;
    while (p < n) {
        jpg::segment s;
        switch (jpg::next_segment(d, n, p, jpg::soi_rule::alone, &s)) {
        case jpg::segment_status::ok: break;
        case jpg::segment_status::ended:
        case jpg::segment_status::short_length:
        case jpg::segment_status::truncated: return jpeg_scan_data::more;
        default: return jpeg_scan_data::unreadable;
        }
        if (s.code == 0xD9) return jpeg_scan_data::missing;
        if (s.code == 0xDA && s.payload) {
            // Coded data never holds 0xFF but as 0xFF 0x00; anything else
            // there is a marker (an end, a restart, fill bytes) with no
            // interval of data before it.
            if (s.next >= n) return jpeg_scan_data::more;
            if (d[s.next] != 0xFF) return jpeg_scan_data::present;
            if (s.next + 1 >= n) return jpeg_scan_data::more;
            return d[s.next + 1] == 0x00 ? jpeg_scan_data::present : jpeg_scan_data::missing;
        }
        p = s.next;
    }
    return jpeg_scan_data::more;
}

// Stops at the first scan header or end-of-image marker: tables and
// application segments come before them.
bool jpeg_has_adobe_segment(const std::uint8_t *d, std::uint64_t n) {
    auto not_adobe = [](const jpg::segment &s) {
        return !(s.code == 0xEE && jpg::is_adobe_app14(s.payload, s.length));
    };
    return jpg::walk_headers(d, n, not_adobe) == jpg::headers_end::stopped;
}

}  // namespace pagino

using namespace pagino;

PAGINO_API int zo_jpeg_info(const char *path, std::int32_t *width, std::int32_t *height,
                            std::int32_t *components) {
    if (!path || !width || !height || !components) return 0;
    file_bytes f;
    if (!jpg::read_jpeg_file(path, &f)) return 0;
    jpeg_frame_info info;
    if (!jpeg_probe_mem(f.bytes.get(), f.size, &info)) return 0;
    *width = info.width;
    *height = info.height;
    *components = info.components;
    return 1;
}
