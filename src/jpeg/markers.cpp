// The decoder's reading of the marker segments before each scan: frame
// header, tables, restart interval, Adobe colour flag and scan header, into
// the decoder's state.  The segment framing itself is the shared walk's.
#include "jpeg/decoder.h"
#include "jpeg/segments.h"

#include <cstring>

namespace pagino {

namespace jpg {

namespace {

const jpeg_fault *read_sof(jpeg_decoder &d, unsigned code, const std::uint8_t *p, std::uint32_t len) {
    if (len <= 6) return &fault_bad_sof;
    if (p[0] != 8) return &fault_precision;
    std::uint32_t h = be16(p + 1), w = be16(p + 3), nf = p[5];
    if (nf == 0 || nf > 4 || w == 0 || h == 0) return &fault_unsupported_sof;
    if (static_cast<std::uint64_t>(w) * h > max_frame_pixels) return &fault_frame_too_large;
    // The component list must lie inside the segment (3 bytes each).
    if (len < 6 + 3 * nf) return &fault_bad_sof;
    d.width = static_cast<std::int32_t>(w);
    d.height = static_cast<std::int32_t>(h);
    d.ncomp = static_cast<std::int32_t>(nf);
    d.progressive = code == 0xC2;
    for (std::uint32_t i = 0; i < nf; ++i) {
        jpeg_component &c = d.comp[i];
        c.id = p[6 + 3 * i];
        c.H = p[7 + 3 * i] >> 4;
        c.V = p[7 + 3 * i] & 15;
        c.Tq = p[8 + 3 * i];
        if (c.H == 0 || c.V == 0 || c.Tq > 3) return &fault_bad_component;
    }
    // Two components have no colour model (T.81 leaves it to the
    // application, and JFIF and Adobe define none).
    if (nf == 2) return &fault_two_components;
    return nullptr;
}

const jpeg_fault *read_dqt(jpeg_decoder &d, const std::uint8_t *p, std::uint32_t len) {
    std::uint32_t i = 0;
    while (i < len) {
        unsigned pq = p[i] >> 4, id = p[i] & 15;
        if (p[i] & 0x0C) return &fault_bad_quant_id;
        std::uint32_t size = pq == 0 ? 65 : 129;
        if (i + size > len) return &fault_truncated_dqt;
        for (int k = 0; k < 64; ++k) {
            std::uint32_t v = pq == 0 ? p[i + 1 + k] : be16(p + i + 1 + 2 * k);
            if (v == 0 || v > 255) return &fault_bad_quant_value;
            d.quant[id][ZZ[k]] = static_cast<std::int32_t>(v);
        }
        d.quant_defined[id] = 1;
        i += size;
    }
    return nullptr;
}

const jpeg_fault *read_dht(jpeg_decoder &d, const std::uint8_t *p, std::uint32_t len) {
    std::uint32_t i = 0;
    while (i < len) {
        unsigned tc = p[i] >> 4, th = p[i] & 15;
        if (tc > 1 || th > 3) return &fault_bad_dht;
        if (i + 17 > len) return &fault_truncated_dht;
        std::uint32_t total = 0;
        for (int k = 0; k < 16; ++k) total += p[i + 1 + k];
        if (i + 17 + total > len) return &fault_truncated_dht;
        jpeg_huff_table &t = tc == 0 ? d.dc[th] : d.ac[th];
        if (const jpeg_fault *e = build_huff(t, p + i + 1, p + i + 17)) return e;
        (tc == 0 ? d.dc_defined : d.ac_defined)[th] = 1;
        i += 17 + total;
    }
    return nullptr;
}

void read_dri(jpeg_decoder &d, const std::uint8_t *p, std::uint32_t len) {
    if (len >= 2) d.restart_interval = static_cast<std::int32_t>(be16(p));
}

void read_app14(jpeg_decoder &d, const std::uint8_t *p, std::uint32_t len) {
    if (is_adobe_app14(p, len)) {
        d.adobe_transform = p[11];
        d.adobe_seen = 1;
    }
}

// Scan header.  In a progressive frame the spectral selection and successive
// approximation fields decide which tables the scan needs: a DC first scan
// only DC tables, a DC refinement none, an AC scan only its AC table.
const jpeg_fault *read_sos(jpeg_decoder &d, const std::uint8_t *p, std::uint32_t len) {
    if (len == 0) return &fault_bad_sos;
    std::uint32_t ns = p[0];
    if (ns > 4) return &fault_sos_count;
    if (len < 1 + 2 * ns) return &fault_bad_sos;
    std::int32_t ss = 0, se = 63, ah = 0, al = 0;
    if (d.progressive) {
        if (len < 4 + 2 * ns) return &fault_bad_sos;
        ss = p[1 + 2 * ns];
        se = p[2 + 2 * ns];
        ah = p[3 + 2 * ns] >> 4;
        al = p[3 + 2 * ns] & 15;
        // T.81 G.1.1.1: a DC scan codes coefficient 0 alone and may
        // interleave; an AC scan codes a band of 1..63 of one component; a
        // refinement lowers the bit position by one.  13 bits of an 8-bit
        // frame's coefficients (at most 11 bits plus sign) are the most a
        // point transform can shift.
        bool ok = ss <= se && se <= 63 && (ss == 0) == (se == 0) && (ss == 0 || ns == 1) &&
                  (ah == 0 || al == ah - 1) && al <= 13;
        if (!ok) return &fault_bad_progression;
    }
    bool named[4] = {false, false, false, false};
    for (std::uint32_t i = 0; i < ns; ++i) {
        std::int32_t cs = p[1 + 2 * i];
        std::int32_t td = p[2 + 2 * i] >> 4, ta = p[2 + 2 * i] & 15;
        std::int32_t j = 0;
        while (j < d.ncomp && d.comp[j].id != cs) ++j;
        if (j == d.ncomp) return &fault_sos_component;
        jpeg_component &c = d.comp[j];
        c.Td = td;
        c.Ta = ta;
        if (!d.quant_defined[c.Tq]) return &fault_missing_quant;
        // A progressive component keeps the table it started with, as later
        // scans refine the same coefficients.
        if (!d.progressive || !c.quant_latched) {
            std::memcpy(c.quant, d.quant[c.Tq], sizeof c.quant);
            c.quant_latched = 1;
        }
        bool need_dc = !d.progressive || (ss == 0 && ah == 0);
        bool need_ac = !d.progressive || ss > 0;
        if ((need_dc && (td > 3 || !d.dc_defined[td])) || (need_ac && (ta > 3 || !d.ac_defined[ta])))
            return &fault_missing_huffman;
        c.dc_table = need_dc ? &d.dc[td] : nullptr;
        c.ac_table = need_ac ? &d.ac[ta] : nullptr;
        c.coded = 1;
        named[j] = true;
    }
    // Blocks come in frame order whatever order the header lists them in; a
    // component listed twice is one component of the scan.
    d.scan_ncomp = 0;
    for (std::int32_t j = 0; j < d.ncomp; ++j)
        if (named[j]) d.scan_comp[d.scan_ncomp++] = j;
    d.ss = ss;
    d.se = se;
    d.ah = ah;
    d.al = al;
    return nullptr;
}

}  // namespace

const jpeg_fault *walk(jpeg_decoder &d, std::uint64_t p, bool first, walk_end *end) {
    const std::uint64_t n = d.length;
    if (!first && p + 2 > n) return &fault_no_scan;
    for (;;) {
        segment s;
        switch (next_segment(d.data, n, p, soi_rule::alone, &s)) {
        case segment_status::ok: break;
        case segment_status::not_marker: return &fault_corrupt;
        case segment_status::ended: return &fault_no_scan;
        case segment_status::stuffed: return s.at + 5 > n ? &fault_no_scan : &fault_corrupt;
        case segment_status::short_length: return &fault_no_scan;
        case segment_status::bad_length: return &fault_bad_length;
        case segment_status::truncated: return &fault_truncated_segment;
        }
        const unsigned c = s.code;
        if (!first && c == 0xD9) {
            *end = walk_end::end_of_image;
            return nullptr;
        }
        if (s.payload) {
            const std::uint8_t *payload = s.payload;
            std::uint32_t plen = s.length;
            const jpeg_fault *e = nullptr;
            if ((c & ~2u) == 0xC0) {
                if (first) e = read_sof(d, c, payload, plen);
            } else if (c == 0xDB) {
                e = read_dqt(d, payload, plen);
            } else if (c == 0xC4) {
                e = read_dht(d, payload, plen);
            } else if (c == 0xDD) {
                read_dri(d, payload, plen);
            } else if (c == 0xEE) {
                if (first) read_app14(d, payload, plen);
            } else if (c == 0xDA) {
                e = read_sos(d, payload, plen);
                if (!e) {
                    d.scan_start = s.next;
                    *end = walk_end::scan;
                }
                return e;
            }
            if (e) return e;
        }
        // The first walk wants room for a marker and a length; between scans
        // a bare end-of-image marker may close the file.
        if (s.next + (first ? 4 : 2) > n) return &fault_no_scan;
        p = s.next;
    }
}

}  // namespace jpg

}  // namespace pagino
