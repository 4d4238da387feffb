// JPEG data in TIFF (compression 7): every strip or tile is a JPEG stream of
// its own, often abbreviated, its tables kept once in the JPEGTables tag (a
// stream of tables only: start of image, DQT and DHT segments, end of
// image).  A chunk is decoded by the JPEG stage's decoder once the tables
// are spliced in after its start-of-image marker.  For the passthrough
// form, the chunks of an image one chunk wide are joined into one stream:
// one frame header of the whole height, the first chunk's scan header, and
// the chunks' entropy-coded data one after another, a restart marker
// between each two.  A restart resets what a chunk's decoder starts from
// (the DC predictions, the bit position), so the joined stream decodes to
// exactly the chunks' pixels, provided every chunk but the last holds whole
// rows of MCUs and all share their tables, frame and scan.
#include "jpeg/jpeg.h"
#include "pagino.h"
#include "tiff/reader.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

namespace tiffdec {

namespace {

constexpr const char *kMsgJpegChunk = "tiff: JPEG strip or tile is damaged";
constexpr const char *kMsgJpegFrame = "tiff: JPEG strip or tile larger than the tags say";
constexpr const char *kMsgJpegSize = "tiff: JPEG strip or tile smaller than its image part";
constexpr const char *kWhyPlanar = "tiff: JPEG data in planes is not one stream";
constexpr const char *kWhyWide = "tiff: JPEG tiles side by side are not one stream";
constexpr const char *kWhyFrame = "tiff: JPEG strips differ in frame, scan or tables";
constexpr const char *kWhyProcess = "tiff: JPEG strips are not baseline or extended sequential with one scan";
constexpr const char *kWhyRows = "tiff: JPEG strips are not whole rows of MCUs";
constexpr const char *kWhyComponents = "tiff: JPEG components differ from the samples per pixel";
constexpr const char *kWhyInterval = "tiff: JPEG restart interval does not fit the strips";

inline unsigned be16(const std::uint8_t *p) { return (unsigned{p[0]} << 8) | p[1]; }

// A chunk's stream taken apart: the segments before its frame header
// (tables and others), the frame header, the segments between it and the
// scan header, the scan header, and the entropy-coded data up to its end
// (the end-of-image marker, or the chunk's end).
struct parsed_chunk {
    const std::uint8_t *pre = nullptr;   // after SOI up to the SOF segment
    std::uint64_t pre_len = 0;
    const std::uint8_t *sof = nullptr;   // the whole SOF segment, marker included
    std::uint64_t sof_len = 0;
    const std::uint8_t *mid = nullptr;   // between SOF and SOS
    std::uint64_t mid_len = 0;
    const std::uint8_t *sos = nullptr;   // the whole SOS segment
    std::uint64_t sos_len = 0;
    const std::uint8_t *data = nullptr;  // entropy-coded data
    std::uint64_t data_len = 0;
    unsigned restart = 0;                // DRI, 0 none
    bool sequential = false;             // SOF0 or SOF1 and nothing after the first scan
};

// Takes a chunk apart; false when it is no JPEG stream this reads.
bool parse_chunk(const std::uint8_t *d, std::uint64_t n, parsed_chunk *c) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
    std::uint64_t p = 2;
    c->pre = d + 2;
    bool seen_sof = false;
    for (;;) {
        while (p < n && d[p] == 0xFF && p + 1 < n && d[p + 1] == 0xFF) ++p;  // fill bytes
        if (p + 4 > n || d[p] != 0xFF) return false;
        const unsigned code = d[p + 1];
        if (code == 0xD8 || code == 0xD9 || (code >= 0xD0 && code <= 0xD7) || code == 0x01) return false;
        const std::uint64_t len = be16(d + p + 2);
        if (len < 2 || len > n - p - 2) return false;
        const std::uint64_t end = p + 2 + len;
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
            if (seen_sof) return false;
            seen_sof = true;
            c->sequential = code == 0xC0 || code == 0xC1;
            c->pre_len = static_cast<std::uint64_t>(d + p - c->pre);
            c->sof = d + p;
            c->sof_len = end - p;
            c->mid = d + end;
        } else if (code == 0xDD && len >= 4) {
            c->restart = be16(d + p + 4);
        } else if (code == 0xDA) {
            if (!seen_sof) return false;
            c->mid_len = static_cast<std::uint64_t>(d + p - c->mid);
            c->sos = d + p;
            c->sos_len = end - p;
            break;
        }
        p = end;
    }
    // The entropy-coded data runs to the first marker that is not a
    // restart: the end of the image, or another scan (no sequential
    // stream of one scan).
    std::uint64_t q = p + c->sos_len;
    const std::uint64_t start = q;
    while (q + 1 < n) {
        const void *ff = std::memchr(d + q, 0xFF, static_cast<std::size_t>(n - q - 1));
        if (!ff) { q = n; break; }
        q = static_cast<std::uint64_t>(static_cast<const std::uint8_t *>(ff) - d);
        const unsigned next = d[q + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) { q += 2; continue; }
        if (next == 0xFF) { ++q; continue; }
        if (next != 0xD9) c->sequential = false;
        break;
    }
    if (q > n) q = n;
    c->data = d + start;
    c->data_len = q - start;
    return true;
}

// The JPEGTables' segments without their start and end markers.
void tables_of(const source &s, const tiff_ifd &d, const std::uint8_t **t, std::uint64_t *len) {
    *t = nullptr;
    *len = 0;
    if (!d.jpeg_tables.present() || type_size(d.jpeg_tables.type) != 1) return;
    const std::uint8_t *p = s.data + d.jpeg_tables.at;
    std::uint64_t n = d.jpeg_tables.count;
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return;
    p += 2;
    n -= 2;
    if (n >= 2 && p[n - 2] == 0xFF && p[n - 1] == 0xD9) n -= 2;
    *t = p;
    *len = n;
}

// An Adobe segment that says the three components are RGB, not YCbCr.
constexpr std::uint8_t kAdobeRgb[] = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64,
                                      0x00, 0x00, 0x00, 0x00, 0x00};

struct growing {
    malloc_ptr<std::uint8_t> p;
    std::uint64_t len = 0, cap = 0;
    bool ok = true;
    void put(const void *src, std::uint64_t n) {
        if (!ok || n == 0) return;
        if (len + n > cap) {
            std::uint64_t ncap = cap ? cap : 4096;
            while (ncap < len + n) ncap *= 2;
            auto *q = static_cast<std::uint8_t *>(std::realloc(p.get(), ncap));
            if (!q) { ok = false; return; }
            (void)p.release();
            p.reset(q);
            cap = ncap;
        }
        std::memcpy(p.get() + len, src, n);
        len += n;
    }
    void byte2(unsigned a, unsigned b) {
        const std::uint8_t v[2] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
        put(v, 2);
    }
};

// What the first chunk's frame says: its components, and the restart
// interval that puts a restart between every two chunks (its own, if it
// has one that divides a chunk).  Null, or why the chunks cannot join.
const char *settle_frame(const parsed_chunk &c, const tiff_ifd &d, const chunk_layout &l, std::uint64_t rows,
                         unsigned *comps, unsigned *interval) {
    const std::uint8_t *f = c.sof;  // FF Cn, length, precision, height, width, components
    *comps = f[9];
    if (f[4] != 8 || (*comps != 1 && *comps != 3 && *comps != 4) || c.sof_len < 10 + 3 * std::uint64_t{*comps})
        return kWhyProcess;
    // One component is coded in single blocks whatever its factors.
    unsigned hmax = 1, vmax = 1;
    for (unsigned k = 0; *comps > 1 && k < *comps; ++k) {
        const unsigned hv = f[11 + 3 * k];
        if ((hv >> 4) > hmax) hmax = hv >> 4;
        if ((hv & 15) > vmax) vmax = hv & 15;
    }
    const std::uint64_t mcu_w = 8 * hmax, mcu_h = 8 * vmax;
    const std::uint64_t mcus = (d.width + mcu_w - 1) / mcu_w * ((rows + mcu_h - 1) / mcu_h);
    if (l.down > 1 && rows % mcu_h != 0) return kWhyRows;
    *interval = c.restart ? c.restart : static_cast<unsigned>(mcus > 0xFFFF ? 0 : mcus);
    if (l.down > 1 && (*interval == 0 || mcus % *interval != 0)) return kWhyInterval;
    return nullptr;
}

// Whether a chunk shares the first one's tables, frame (but its height),
// scan header and restart interval, byte for byte.
bool same_coding(const parsed_chunk &c, const parsed_chunk &first) {
    auto same = [](const std::uint8_t *a, std::uint64_t an, const std::uint8_t *b, std::uint64_t bn) {
        return an == bn && std::memcmp(a, b, an) == 0;
    };
    return same(c.pre, c.pre_len, first.pre, first.pre_len) && same(c.mid, c.mid_len, first.mid, first.mid_len) &&
           same(c.sos, c.sos_len, first.sos, first.sos_len) && c.sof_len == first.sof_len &&
           std::memcmp(c.sof, first.sof, 5) == 0 && std::memcmp(c.sof + 7, first.sof + 7, c.sof_len - 7) == 0 &&
           c.restart == first.restart;
}

}  // namespace

const char *jpeg_chunk(const source &s, const tiff_ifd &d, std::uint64_t i, const chunk_rows &g, std::uint64_t x0,
                       std::uint64_t y0, int plane, decoded_picture *pic) {
    std::uint64_t at, n;
    chunk_span(s, d, i, &at, &n);
    const std::uint8_t *c = s.data + at;
    if (n < 4 || c[0] != 0xFF || c[1] != 0xD8) return kMsgJpegChunk;
    const int photometric = d.photometric < 0 ? (d.samples >= 3 ? 2 : 1) : d.photometric;
    if (photometric == 5) return kMsgJpegCmyk;
    const std::uint8_t *t;
    std::uint64_t tn;
    tables_of(s, d, &t, &tn);
    growing stream;
    stream.put(c, 2);
    stream.put(t, tn);
    if (photometric == 2 && plane < 0) stream.put(kAdobeRgb, sizeof kAdobeRgb);
    stream.put(c + 2, n - 2);
    if (!stream.ok) return kMsgOutOfMemory;
    // The decoder allocates what the frame header declares: no more than
    // the chunk's size is let through.
    jpeg_frame_info frame;
    if (!jpeg_probe_mem(stream.p.get(), stream.len, &frame)) return kMsgJpegChunk;
    if (static_cast<std::uint64_t>(frame.width) > g.width || static_cast<std::uint64_t>(frame.height) > g.length)
        return kMsgJpegFrame;
    std::int32_t w = 0, h = 0;
    pagino_status failed = PAGINO_OK;
    malloc_ptr<std::uint8_t> rgba(jpeg_decode_mem(stream.p.get(), stream.len, &w, &h, &failed));
    if (!rgba) return failed == PAGINO_STATUS_OUT_OF_MEMORY ? kMsgOutOfMemory : kMsgJpegChunk;
    const std::uint64_t cols = g.width < static_cast<std::uint64_t>(pic->width) - x0 ? g.width : static_cast<std::uint64_t>(pic->width) - x0;
    if (static_cast<std::uint64_t>(w) < cols || static_cast<std::uint64_t>(h) < g.rows) return kMsgJpegSize;
    const int keep = pic->colors + (pic->alpha ? 1 : 0);
    for (std::uint64_t y = 0; y < g.rows; ++y) {
        const std::uint8_t *src = rgba.get() + y * static_cast<std::uint64_t>(w) * 4;
        std::uint8_t *dst = pic->rows.get() + (y0 + y) * pic->row_bytes;
        for (std::uint64_t x = 0; x < cols; ++x) {
            std::uint8_t *px = dst + (x0 + x) * static_cast<std::uint64_t>(keep);
            if (plane >= 0) px[plane] = src[4 * x];
            else if (pic->colors == 1) px[0] = src[4 * x];
            else std::memcpy(px, src + 4 * x, 3);
        }
    }
    return nullptr;
}

const char *jpeg_join(const source &s, const tiff_ifd &d, tiff_pass *out) {
    const chunk_layout l = layout_of(d);
    if (l.planes > 1 && d.samples > 1) { out->why_not = kWhyPlanar; return nullptr; }
    if (l.across != 1 || l.width != d.width) { out->why_not = kWhyWide; return nullptr; }
    if (d.height > 0xFFFF) { out->why_not = kWhyRows; return nullptr; }  // a frame header's 16 bits
    parsed_chunk first;
    const std::uint8_t *t;
    std::uint64_t tn;
    tables_of(s, d, &t, &tn);
    growing body;  // the entropy-coded data of every chunk, restarts between
    unsigned rst = 0, interval = 0, comps = 0;
    for (std::uint64_t i = 0; i < l.down; ++i) {
        std::uint64_t at, n;
        chunk_span(s, d, i, &at, &n);
        parsed_chunk c;
        if (!parse_chunk(s.data + at, n, &c)) return kMsgJpegChunk;
        if (!c.sequential || c.sof_len < 10) { out->why_not = kWhyProcess; return nullptr; }
        const std::uint8_t *f = c.sof;  // FF Cn, length, precision, height, width, components
        const std::uint64_t rows = l.length < d.height - i * l.length ? l.length : d.height - i * l.length;
        if (be16(f + 7) != d.width || be16(f + 5) != rows) { out->why_not = kWhyRows; return nullptr; }
        if (i == 0) {
            first = c;
            if (const char *why = settle_frame(c, d, l, rows, &comps, &interval)) {
                out->why_not = why;
                return nullptr;
            }
            if (comps != static_cast<unsigned>(d.samples)) {
                out->why_not = kWhyComponents;
                return nullptr;
            }
        } else if (!same_coding(c, first)) {
            out->why_not = kWhyFrame;
            return nullptr;
        }
        if (i > 0) body.byte2(0xFF, 0xD0 + (rst++ & 7));
        // The chunk's own restart markers numbered on from the last.
        const std::uint8_t *e = c.data;
        std::uint64_t from = 0;
        for (std::uint64_t k = 0; k + 1 < c.data_len; ++k)
            if (e[k] == 0xFF && e[k + 1] >= 0xD0 && e[k + 1] <= 0xD7) {
                body.put(e + from, k - from);
                body.byte2(0xFF, 0xD0 + (rst++ & 7));
                from = k + 2;
                ++k;
            }
        body.put(e + from, c.data_len - from);
    }
    growing j;
    j.byte2(0xFF, 0xD8);
    j.put(t, tn);
    j.put(first.pre, first.pre_len);
    const int photometric = d.photometric < 0 ? (d.samples >= 3 ? 2 : 1) : d.photometric;
    if (photometric == 2 && comps == 3) j.put(kAdobeRgb, sizeof kAdobeRgb);
    const std::uint64_t sof_at = j.len;
    j.put(first.sof, first.sof_len);
    if (j.ok) {
        j.p.get()[sof_at + 5] = static_cast<std::uint8_t>(d.height >> 8);
        j.p.get()[sof_at + 6] = static_cast<std::uint8_t>(d.height);
    }
    // The first chunk's own DRI, if any, stands among its segments already.
    if (l.down > 1 && !first.restart) {
        const std::uint8_t dri[6] = {0xFF, 0xDD, 0x00, 0x04, static_cast<std::uint8_t>(interval >> 8),
                                     static_cast<std::uint8_t>(interval)};
        j.put(dri, 6);
    }
    j.put(first.mid, first.mid_len);
    j.put(first.sos, first.sos_len);
    j.put(body.p.get(), body.len);
    j.byte2(0xFF, 0xD9);
    if (!j.ok || !body.ok) return kMsgOutOfMemory;
    out->kind = tiff_pass_kind::jpeg;
    out->owned = std::move(j.p);
    out->offset = 0;
    out->length = j.len;
    out->components = static_cast<int>(comps);
    out->color_transform = photometric == 6 ? 1 : 0;
    return nullptr;
}

}  // namespace tiffdec

}  // namespace pagino
