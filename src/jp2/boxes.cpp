// The boxes of a JP2 file: the signature box ('jP  ', 0D 0A 87 0A), the
// file type box ('ftyp': a brand, a version and compatible brands), the
// header superbox ('jp2h': ihdr with the size, component count and depth
// first, then colr, pclr, cdef and the res superbox with resc and resd)
// and the contiguous codestream box ('jp2c').  Boxes of other types are
// skipped; only the first of each kind counts.
#include "jp2/jp2.h"
#include "jp2/reader.h"

#include <cmath>
#include <cstring>

namespace pagino {

namespace jp2 {
namespace {

constexpr std::uint8_t kSignature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

struct box {
    std::uint32_t type = 0;
    std::uint64_t at = 0, len = 0;  // contents
    std::uint64_t end = 0;          // where the next box begins
};

constexpr std::uint32_t tag(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

// The bytes of a file that the reader has, of the file's size: the boxes'
// lengths are bounded by the size, every byte read by what is there.
struct held {
    const std::uint8_t *d;
    std::uint64_t have;
};

// The box at p of the span [p, end): false when its lengths leave the span,
// or when its header lies past the bytes held.
bool read_box(const held &h, std::uint64_t p, std::uint64_t end, box *b) {
    const std::uint8_t *d = h.d;
    if (end - p < 8 || h.have < p + 8) return false;
    std::uint64_t len = be32(d + p), header = 8;
    b->type = be32(d + p + 4);
    if (len == 1) {
        if (end - p < 16 || h.have < p + 16) return false;
        len = std::uint64_t{be32(d + p + 8)} << 32 | be32(d + p + 12);
        header = 16;
    } else if (len == 0) {
        len = end - p;
    }
    if (len < header || len > end - p) return false;
    b->at = p + header;
    b->len = len - header;
    b->end = p + len;
    return true;
}

// A resolution box's vertical and horizontal values (points per metre) as
// dots per inch: numerator / denominator * 10^exponent.
bool read_resolution(const std::uint8_t *d, const box &b, double *x_dpi, double *y_dpi) {
    if (b.len < 10) return false;
    const std::uint8_t *p = d + b.at;
    std::uint32_t vn = be16(p), vd = be16(p + 2), hn = be16(p + 4), hd = be16(p + 6);
    auto ve = static_cast<std::int8_t>(p[8]), he = static_cast<std::int8_t>(p[9]);
    if (!vn || !vd || !hn || !hd) return false;
    *y_dpi = vn / double(vd) * std::pow(10.0, ve) * 0.0254;
    *x_dpi = hn / double(hd) * std::pow(10.0, he) * 0.0254;
    return std::isfinite(*x_dpi) && std::isfinite(*y_dpi) && *x_dpi > 0 && *y_dpi > 0;
}

struct header_boxes {
    bool ihdr = false, colr = false;
    int palette_columns = 0;  // a pclr box's colour channels, 0 none
    std::uint32_t width = 0, height = 0, components = 0;
    int alpha_type = 0;  // a cdef opacity channel's type (1 or 2), 0 none
    int alpha_channels = 0;
    bool bad_cdef = false;
    bool colour_refused = false;
};

void read_colr(const std::uint8_t *d, const box &b, header_boxes *h, jp2_info *out) {
    if (h->colr || b.len < 3) return;
    const std::uint8_t *p = d + b.at;
    if (p[0] == 1 && b.len >= 7) {
        switch (be32(p + 3)) {
        case 16: out->colour = jp2_colour::srgb; break;
        case 17: out->colour = jp2_colour::greyscale; break;
        case 18: out->colour = jp2_colour::sycc; break;
        case 12: out->colour = jp2_colour::cmyk; break;
        default: h->colour_refused = true; return;
        }
    } else if ((p[0] == 2 || p[0] == 3) && b.len > 3) {
        out->colour = jp2_colour::icc;
        out->icc_at = b.at + 3;
        out->icc_len = b.len - 3;
    } else {
        // Vendor colour and unknown methods: a later colr box may serve.
        return;
    }
    h->colr = true;
}

void read_cdef(const std::uint8_t *d, const box &b, header_boxes *h) {
    if (b.len < 2) {
        h->bad_cdef = true;
        return;
    }
    std::uint32_t n = be16(d + b.at);
    if (b.len < 2 + 6 * std::uint64_t{n}) {
        h->bad_cdef = true;
        return;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t *e = d + b.at + 2 + 6 * i;
        std::uint32_t type = be16(e + 2);
        if (type == 1 || type == 2) {
            ++h->alpha_channels;
            h->alpha_type = static_cast<int>(type);
        }
    }
}

// The header box, which lies whole in the bytes held.
const char *read_jp2h(const std::uint8_t *d, const box &super, header_boxes *h, jp2_info *out) {
    bool resolution = false;
    const held all{d, super.at + super.len};
    for (std::uint64_t p = super.at, end = super.at + super.len; p < end;) {
        box b;
        if (!read_box(all, p, end, &b)) return kMsgBadBox;
        p = b.end;
        if (b.type == tag("ihdr") && !h->ihdr && b.len >= 14) {
            h->ihdr = true;
            h->height = be32(d + b.at);
            h->width = be32(d + b.at + 4);
            h->components = be16(d + b.at + 8);
        } else if (b.type == tag("colr")) {
            read_colr(d, b, h, out);
        } else if (b.type == tag("pclr") && !h->palette_columns) {
            if (b.len < 3 || d[b.at + 2] == 0) return kMsgBadPalette;
            h->palette_columns = d[b.at + 2];
        } else if (b.type == tag("cdef")) {
            read_cdef(d, b, h);
        } else if (b.type == tag("res ")) {
            // Capture resolution first: what the picture was taken at.
            double cx = 0, cy = 0, dx = 0, dy = 0;
            bool capture = false, display = false;
            for (std::uint64_t q = b.at, qe = b.at + b.len; q < qe;) {
                box r;
                if (!read_box(all, q, qe, &r)) return kMsgBadBox;
                q = r.end;
                if (r.type == tag("resc") && !capture) capture = read_resolution(d, r, &cx, &cy);
                if (r.type == tag("resd") && !display) display = read_resolution(d, r, &dx, &dy);
            }
            if (!resolution && (capture || display)) {
                out->x_dpi = capture ? cx : dx;
                out->y_dpi = capture ? cy : dy;
                resolution = true;
            }
        }
    }
    return h->ihdr ? nullptr : kMsgNoHeader;
}

// The boxes of a JP2 file of n bytes: the header's findings in *h and the
// codestream's span in *out.  Boxes before the codestream must lie in the
// bytes held.
const char *read_boxes(const held &held_bytes, std::uint64_t n, header_boxes *h, jp2_info *out) {
    const std::uint8_t *d = held_bytes.d;
    box b;
    if (!read_box(held_bytes, 12, n, &b) || b.type != tag("ftyp") || b.len < 8 || b.end > held_bytes.have)
        return kMsgBrand;
    bool jp2 = be32(d + b.at) == tag("jp2 ");
    for (std::uint64_t i = 8; i + 4 <= b.len; i += 4) jp2 = jp2 || be32(d + b.at + i) == tag("jp2 ");
    if (!jp2) return kMsgBrand;
    bool header = false;
    for (std::uint64_t p = b.end; p < n;) {
        if (!read_box(held_bytes, p, n, &b)) return kMsgBadBox;
        p = b.end;
        if (b.type == tag("jp2h") && !header) {
            if (b.end > held_bytes.have) return kMsgBadBox;
            if (const char *e = read_jp2h(d, b, h, out)) return e;
            header = true;
        } else if (b.type == tag("jp2c")) {
            out->codestream_at = b.at;
            out->codestream_len = b.len;
            break;
        }
    }
    if (!header) return kMsgNoHeader;
    if (!out->codestream_len) return kMsgNoCodestream;
    return nullptr;
}

}  // namespace
}  // namespace jp2

bool jp2_signature(const std::uint8_t *data, std::uint64_t size) {
    if (size >= 12 && std::memcmp(data, jp2::kSignature, 12) == 0) return true;
    return size >= 4 && data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF && data[3] == 0x51;
}

const char *jp2_read(const std::uint8_t *d, std::uint64_t n, jp2_info *out) { return jp2_read_prefix(d, n, n, out); }

const char *jp2_read_prefix(const std::uint8_t *d, std::uint64_t have, std::uint64_t n, jp2_info *out) {
    using namespace jp2;
    if (have > n) have = n;
    if (!jp2_signature(d, have)) return kMsgNotJp2;
    jp2_info r;
    header_boxes h;
    r.boxed = d[0] != 0xFF;
    if (r.boxed) {
        if (const char *e = read_boxes(held{d, have}, n, &h, &r)) return e;
    } else {
        r.codestream_at = 0;
        r.codestream_len = n;
    }
    siz s;
    if (r.codestream_at > have) return kMsgBadSiz;
    const std::uint64_t siz_have = have - r.codestream_at < r.codestream_len ? have - r.codestream_at : r.codestream_len;
    if (const char *e = read_siz(d + r.codestream_at, siz_have, &s)) return e;
    if (r.boxed && (h.width != s.width || h.height != s.height || h.components != static_cast<std::uint32_t>(s.components)))
        return kMsgMismatch;
    if (h.colour_refused && !h.colr) return kMsgColourSpace;
    if (h.bad_cdef || h.alpha_channels > 1) return kMsgBadCdef;
    if (s.bits > 16) return kMsgDepth;
    if (s.is_signed) return kMsgSigned;
    // A palette maps the one component to its columns, which the channel
    // definitions then name.
    int colours = (h.palette_columns ? h.palette_columns : s.components) - h.alpha_channels;
    if (colours != 1 && colours != 3 && colours != 4) return kMsgChannels;
    r.width = static_cast<std::int32_t>(s.width);
    r.height = static_cast<std::int32_t>(s.height);
    r.components = s.components;
    r.colors = colours;
    r.bits = s.bits;
    r.smask_in_data = h.alpha_type;
    r.embed_at = 0;
    r.embed_len = n;
    *out = r;
    return nullptr;
}

decode_fault jp2_fault(const char *message) {
    using namespace jp2;
    if (message == nullptr) return decode_fault::damaged;
    if (message_in(message, kOtherTexts.not_jp2)) return decode_fault::not_format;
    // Files of the later JPEG 2000 formats (JPX, JPM) lack the jp2 brand.
    if (message_in(message, kRefusedTexts)) return decode_fault::unsupported;
    return decode_fault::damaged;
}

}  // namespace pagino
