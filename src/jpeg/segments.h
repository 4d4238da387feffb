// The marker-segment walk over the bytes before a scan, shared by the header
// probe, the Adobe lookup and the decoder, so that all three read fill bytes,
// markers without a length and segment lengths the same way.  Each of them
// decides where its own walk ends and how a failure reads, so the walk only
// says why it stopped.
#ifndef PAGINO_JPEG_SEGMENTS_H
#define PAGINO_JPEG_SEGMENTS_H

#include "base/file.h"

#include <cstdint>
#include <cstring>

namespace pagino {

namespace jpg {

inline std::uint32_t be16(const std::uint8_t *p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

enum class segment_status {
    ok,            // a marker, with its payload if it has a length
    not_marker,    // no 0xFF where a marker must begin
    ended,         // the data ends among fill bytes or right after the 0xFF
    stuffed,       // 0xFF 0x00: entropy-coded data, not a marker
    short_length,  // no room for the length field
    bad_length,    // a length below 2
    truncated,     // the segment runs past the end of the data
};

struct segment {
    unsigned code;                // the marker's second byte
    std::uint64_t at;             // its 0xFF (the last one of any fill bytes)
    const std::uint8_t *payload;  // after the length field; nullptr if it has none
    std::uint32_t length;         // bytes of payload
    std::uint64_t next;           // where the next marker would begin
};

// How FF D8 (start of image) reads where it is met again past the start,
// which no well-formed file does: as a marker without a length (the probe
// and the decoder), or followed by a length (the header walk, whose
// segments decide how a page is drawn: its colours, turn and resolution, so
// that reading such a file another way would change its document).
enum class soi_rule { alone, with_length };

// The marker at p (p < n) of the n bytes at d, after any fill bytes.  code
// and at are set unless the status is not_marker or ended; payload, length
// and next only when it is ok.
segment_status next_segment(const std::uint8_t *d, std::uint64_t n, std::uint64_t p, soi_rule soi,
                            segment *s);

// How a walk over the header segments ended.
enum class headers_end {
    stopped,  // the visitor asked to stop
    done,     // a scan or the end of the image, or bytes that cannot go on
              // (no marker, entropy-coded data, a length below 2)
    ran_out,  // the data ended first: more bytes could hold more headers
};

// The header segments of a whole JPEG stream, from after its start-of-image
// marker up to (not including) the first scan header or end-of-image marker,
// each handed to visit(const segment &) in file order; visit returns false
// to stop.  FF D8 met again reads as followed by a length.  The Adobe
// lookup, the metadata reader and jpeg_headers_complete all step through
// this one walk, so that bytes which end it with anything but ran_out hold
// every segment the other two can read.
template <typename Visit>
headers_end walk_headers(const std::uint8_t *d, std::uint64_t n, Visit &&visit) {
    std::uint64_t p = 2;
    while (p + 4 <= n) {
        segment s;
        switch (next_segment(d, n, p, soi_rule::with_length, &s)) {
        case segment_status::ok: break;
        case segment_status::not_marker:
        case segment_status::stuffed:
        case segment_status::bad_length: return headers_end::done;
        default: return headers_end::ran_out;
        }
        if (s.code == 0xDA || s.code == 0xD9) return headers_end::done;
        if (!visit(s)) return headers_end::stopped;
        p = s.next;
    }
    return headers_end::ran_out;
}

// An Adobe APP14 payload: at least 12 bytes (as JPEG readers require),
// beginning with "Adobe".
inline bool is_adobe_app14(const std::uint8_t *payload, std::uint32_t length) {
    return length >= 12 && std::memcmp(payload, "Adobe", 5) == 0;
}

// A JPEG file whole.  Files of 0 or 1 byte fail: no JPEG is that short, and
// the probe and the decoder need at least a marker.
inline bool read_jpeg_file(const char *path, file_bytes *out) {
    return read_whole_file(path, UINT64_MAX, out) && out->size > 1;
}

}  // namespace jpg

}  // namespace pagino

#endif
