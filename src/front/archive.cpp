// What an archival (PDF/A) document can hold, checked on each page as it is
// loaded and on the settings before any input is read: a document that
// cannot be what it claims is refused with the reason, never written
// claiming it falsely.  With flatten, the first part's one refusal that has
// a remedy, transparency, is mended instead: the picture composed onto
// white, as a reader would show it on a white page.
#include "front/front.h"
#include "pdf/archive.h"

#include <cstring>

namespace pagino {

namespace {

// The newest major ICC version each part takes: the first follows PDF 1.4,
// the others PDF 1.7.
int newest_icc(pdfa_level level) { return level == pdfa_level::a1b ? 3 : 4; }

bool refuse(failure *why, pagino_status status) {
    *why = {status};
    return false;
}

int icc_version(const std::uint8_t *icc, std::uint64_t n) { return n > 8 ? icc[8] : 0; }

// v over white at opacity a, of full scale m: what a reader shows.
inline std::uint32_t over_white(std::uint32_t v, std::uint32_t a, std::uint32_t m) {
    return (v * a + m * (m - a) + m / 2) / m;
}

// An ink's v over white paper, which has none of it.
inline std::uint32_t ink_over_white(std::uint32_t v, std::uint32_t a, std::uint32_t m) { return (v * a + m / 2) / m; }

}  // namespace

void flatten_rgba(std::uint8_t *rgba, std::int32_t width, std::int32_t height) {
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    for (std::uint64_t i = 0; i < pixels; ++i, rgba += 4) {
        const std::uint32_t a = rgba[3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) rgba[c] = static_cast<std::uint8_t>(over_white(rgba[c], a, 255));
        rgba[3] = 255;
    }
}

void flatten_cmyka(std::uint8_t *cmyka, std::int32_t width, std::int32_t height) {
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    for (std::uint64_t i = 0; i < pixels; ++i, cmyka += 5) {
        const std::uint32_t a = cmyka[4];
        if (a == 255) continue;
        for (int c = 0; c < 4; ++c) cmyka[c] = static_cast<std::uint8_t>(ink_over_white(cmyka[c], a, 255));
        cmyka[4] = 255;
    }
}

bool flatten_samples(pdf_samples &s, malloc_ptr<std::uint8_t> *rows, malloc_ptr<std::uint8_t> *palette) {
    if (s.palette && s.palette_alpha) {
        palette->reset(static_cast<std::uint8_t *>(std::malloc(3 * std::size_t(s.palette_entries))));
        if (!*palette) return false;
        std::uint8_t *p = palette->get();
        std::memcpy(p, s.palette, 3 * std::size_t(s.palette_entries));
        for (std::uint32_t i = 0; i < s.palette_alpha_len && i < s.palette_entries; ++i)
            for (int c = 0; c < 3; ++c)
                p[3 * i + c] = static_cast<std::uint8_t>(over_white(p[3 * i + c], s.palette_alpha[i], 255));
        s.palette = p;
        s.palette_alpha = nullptr;
        s.palette_alpha_len = 0;
    }
    if (!s.alpha && !s.has_key) return true;
    if (!s.rows) return false;  // the caller decodes every picture with transparency
    // Alpha and keys come only with samples of 8 or 16 bits, but for a
    // grey key, which lower depths may have too: those are set white in
    // place, sample by sample.
    const int bytes = s.bits == 16 ? 2 : 1;
    const std::uint32_t full = s.bits == 16 ? 65535 : (1u << s.bits) - 1;
    const int in_px = s.colors + (s.alpha ? 1 : 0);
    // No larger than the rows already held, which a 32-bit build addressed.
    const auto out_row = static_cast<std::size_t>(s.bits < 8 ? s.row_bytes : std::uint64_t(s.width) * s.colors * bytes);
    rows->reset(static_cast<std::uint8_t *>(std::malloc(out_row * static_cast<std::size_t>(s.height))));
    if (!*rows) return false;
    auto get = [&](const std::uint8_t *p) { return bytes == 2 ? std::uint32_t(p[0]) << 8 | p[1] : p[0]; };
    auto put = [&](std::uint8_t *p, std::uint32_t v) {
        if (bytes == 2) p[0] = static_cast<std::uint8_t>(v >> 8), p[1] = static_cast<std::uint8_t>(v);
        else p[0] = static_cast<std::uint8_t>(v);
    };
    for (std::int32_t y = 0; y < s.height; ++y) {
        const std::uint8_t *in = s.rows + std::uint64_t(y) * s.row_bytes;
        std::uint8_t *out = rows->get() + std::uint64_t(y) * out_row;
        if (s.bits < 8) {  // a grey key of 1, 2 or 4 bits
            std::memcpy(out, in, out_row);
            for (std::int32_t x = 0; x < s.width; ++x) {
                const std::uint64_t bit = std::uint64_t(x) * s.bits;
                const int shift = 8 - s.bits - int(bit % 8);
                if (((in[bit / 8] >> shift) & full) == s.key[0]) out[bit / 8] |= static_cast<std::uint8_t>(full << shift);
            }
            continue;
        }
        for (std::int32_t x = 0; x < s.width; ++x, in += in_px * bytes, out += s.colors * bytes) {
            bool keyed = s.has_key;
            for (int c = 0; c < s.colors && keyed; ++c) keyed = get(in + c * bytes) == s.key[c];
            const std::uint32_t a = s.alpha ? get(in + s.colors * bytes) : keyed ? 0 : full;
            for (int c = 0; c < s.colors; ++c) {
                const std::uint32_t v = get(in + c * bytes);
                put(out + c * bytes, s.colors == 4 ? ink_over_white(v, a, full) : over_white(v, a, full));
            }
        }
    }
    s.rows = rows->get();
    s.row_bytes = out_row;
    s.alpha = false;
    s.has_key = false;
    s.zlib = nullptr;
    s.zlib_len = 0;
    return true;
}

namespace {

// A page whose data goes through as it stands: fax data is grey; JPEG 2000
// needs PDF 1.5, and the CMYK it may be named as a profile.
bool archival_passed(const pdf_passthrough &p, bool first_part, failure *why) {
    if (p.kind != pdf_passthrough::jpx) return true;
    if (first_part) return refuse(why, PAGINO_STATUS_PDFA_1_JPEG2000);
    if (p.space == 4) return refuse(why, PAGINO_STATUS_PDFA_CMYK_PICTURE);
    return true;
}

}  // namespace

bool archival_page(const load_context &ctx, loaded_page *lp, failure *why) {
    const pdfa_level level = ctx.pdfa;
    const bool first_part = level == pdfa_level::a1b;
    pdf_page &p = lp->page;
    // The profile the writer will embed for the page, if any.
    const std::uint8_t *icc = nullptr;
    std::uint64_t icc_len = 0;
    if (p.jpeg || p.jpeg_fd >= 0) {
        const bool own = p.icc && icc_components(p.icc, p.icc_len) == p.jpeg_components;
        if (p.jpeg_components == 4 && !own) return refuse(why, PAGINO_STATUS_PDFA_CMYK_NO_PROFILE);
        // The compact mode embeds every matching profile; the stored one
        // only a CMYK picture's.
        if (own && (ctx.compression == kPdfCompact || p.jpeg_components == 4)) icc = p.icc, icc_len = p.icc_len;
    } else if (p.passed) {
        if (!archival_passed(*p.passed, first_part, why)) return false;
    } else if (p.prepared) {
        const pdf_compact_image &c = *p.prepared;
        if (first_part && (c.bits == 16 || c.smask_bits == 16)) return refuse(why, PAGINO_STATUS_PDFA_16_BIT);
        if (first_part && c.has_smask) return refuse(why, PAGINO_STATUS_PDFA_TRANSPARENCY);
        if ((c.indexed.empty() ? c.colors : c.index_colors) == 4 && !c.icc_components)
            return refuse(why, PAGINO_STATUS_PDFA_CMYK_PICTURE);
        // A PNG's profile stays with its file's information, a decoded
        // picture's with the page.
        if (c.icc_components && lp->png.icc) icc = lp->png.icc.get(), icc_len = lp->png.icc_len;
        else if (c.icc_components) icc = p.icc, icc_len = p.icc_len;
    } else {
        if (p.cmyka && !(p.icc && icc_components(p.icc, p.icc_len) == 4))
            return refuse(why, PAGINO_STATUS_PDFA_CMYK_PICTURE);
        if (p.cmyka) icc = p.icc, icc_len = p.icc_len;
        if (first_part && p.has_alpha) {
            if (!ctx.flatten) return refuse(why, PAGINO_STATUS_PDFA_TRANSPARENCY);
            if (p.cmyka)
                flatten_cmyka(lp->pixels.get(), p.width, p.height);
            else
                flatten_rgba(lp->pixels.get(), p.width, p.height);
            p.has_alpha = false;
        }
    }
    if (icc && icc_version(icc, icc_len) > newest_icc(level))
        return refuse(why, first_part ? PAGINO_STATUS_PDFA_1_PROFILE_VERSION : PAGINO_STATUS_PDFA_PROFILE_VERSION);
    return true;
}

bool check_archival_settings(front_state &s, front_call call) {
    if (s.doc.pdfa == pdfa_level::none) return true;
    xmp_fields f;
    f.title = s.info.texts[0], f.author = s.info.texts[1], f.subject = s.info.texts[2];
    f.keywords = s.info.texts[3], f.creator = s.info.texts[4];
    const char *field = xmp_unwritable_field(f);
    if (!field) return true;
    // The setting that set it: its key in lower case.
    char name[16];
    std::size_t i = 0;
    for (; field[i] && i + 1 < sizeof name; ++i) name[i] = char(field[i] | 0x20);
    name[i] = '\0';
    report(s, call, {PAGINO_STATUS_PDFA_TEXT}, name);
    return false;
}

}  // namespace pagino
