// The one place that reads the framing of JPEG marker segments: fill bytes,
// the markers that carry no length, and the length field.  Kept apart from
// its users so that the probe, the Adobe lookup and the decoder cannot drift
// apart in how they step from one segment to the next.
#include "jpeg/segments.h"

namespace pagino {

namespace jpg {

segment_status next_segment(const std::uint8_t *d, std::uint64_t n, std::uint64_t p, soi_rule soi,
                            segment *s) {
    if (d[p] != 0xFF) return segment_status::not_marker;
    while (p + 1 < n && d[p + 1] == 0xFF) ++p;  // fill bytes
    if (p + 1 >= n) return segment_status::ended;
    const unsigned c = d[p + 1];
    s->code = c;
    s->at = p;
    // TEM, RSTn, SOI, EOI carry no length.
    if (c == 0x01 || (c >= 0xD0 && c <= 0xD9 && (c != 0xD8 || soi == soi_rule::alone))) {
        s->payload = nullptr;
        s->length = 0;
        s->next = p + 2;
        return segment_status::ok;
    }
    if (c == 0x00) return segment_status::stuffed;
    if (p + 4 > n) return segment_status::short_length;
    const std::uint32_t len = be16(d + p + 2);
    if (len < 2) return segment_status::bad_length;
    if (p + 2 + len > n) return segment_status::truncated;
    s->payload = d + p + 4;
    s->length = len - 2;
    s->next = p + 2 + len;
    return segment_status::ok;
}

}  // namespace jpg

}  // namespace pagino
