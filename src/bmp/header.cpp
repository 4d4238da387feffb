// The file header and the info header in each of its lengths, the bit-field
// masks and the palette's place.  Fields are little-endian.
#include "base/picture_make.h"
#include "bmp/bmp.h"
#include "bmp/reader.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

namespace bmp {
namespace {

std::uint32_t le16(const std::uint8_t *p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }
std::uint32_t le32(const std::uint8_t *p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

constexpr std::uint64_t kFileHeader = 14;
// bV5CSType of a V5 header whose profile follows in the file ('MBED').
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;

bool is_os2_2(std::uint32_t header_size) { return header_size == 16 || header_size == 64; }

// Masks are contiguous runs of bits that do not overlap and fit the pixel.
bool masks_sound(const std::uint32_t *m, int bits) {
    std::uint32_t seen = 0;
    for (int i = 0; i < 4; ++i) {
        if (m[i] == 0) continue;
        if (bits == 16 && m[i] > 0xFFFF) return false;
        std::uint32_t low = m[i] & (~m[i] + 1);  // lowest set bit
        std::uint32_t run = m[i] + low;          // carries through a contiguous run
        if ((run & m[i]) != 0) return false;
        if (seen & m[i]) return false;
        seen |= m[i];
    }
    return true;
}

const char *read_compression(const std::uint8_t *info, std::uint32_t hs, header *h) {
    h->compression = hs >= 20 ? le32(info + 16) : kRgb;
    // OS/2 2.x numbers its codes 3 and 4 otherwise.
    if (is_os2_2(hs) && h->compression == 3) return kMsgHuffman;
    if (is_os2_2(hs) && h->compression == 4) return kMsgRle24;
    switch (h->compression) {
    case kRgb: case kRle8: case kRle4: case kBitFields: case kAlphaBitFields: break;
    case kJpeg: return kMsgJpeg;
    case kPng: return kMsgPng;
    case 11: case 12: case 13: return kMsgCmyk;  // BI_CMYK, BI_CMYKRLE8, BI_CMYKRLE4
    default: return kMsgCompression;
    }
    if (h->bits == 64) return kMsg64Bit;
    if (h->bits == 0) return kMsgBitCount;
    bool palette_bits = h->bits == 1 || h->bits == 2 || h->bits == 4 || h->bits == 8;
    if (!palette_bits && h->bits != 16 && h->bits != 24 && h->bits != 32) return kMsgBitCount;
    if ((h->compression == kRle8 && h->bits != 8) || (h->compression == kRle4 && h->bits != 4) ||
        ((h->compression == kBitFields || h->compression == kAlphaBitFields) && h->bits != 16 && h->bits != 32))
        return kMsgCompressionBits;
    return nullptr;
}

// The bit-field masks: after a 40-byte header, or inside a longer one;
// the defaults of 16- and 32-bit data without them.
const char *read_masks(const std::uint8_t *d, std::uint64_t n, std::uint32_t hs, std::uint64_t *after, header *r) {
    const std::uint8_t *info = d + kFileHeader;
    if (r->compression == kBitFields || r->compression == kAlphaBitFields) {
        if (hs == 40) {
            // The masks follow a 40-byte header: three, or four with alpha.
            std::uint64_t count = r->compression == kAlphaBitFields ? 4 : 3;
            if (n - *after < 4 * count) return kMsgTruncatedHeader;
            for (std::uint64_t i = 0; i < count; ++i) r->masks[i] = le32(d + *after + 4 * i);
            *after += 4 * count;
        } else if (hs >= 52 && !is_os2_2(hs)) {
            for (int i = 0; i < 3; ++i) r->masks[i] = le32(info + 40 + 4 * i);
            if (hs >= 56) r->masks[3] = le32(info + 52);
        } else {
            return kMsgBitFields;
        }
        if (!masks_sound(r->masks, r->bits)) return kMsgBitFields;
    } else if (r->bits == 16) {
        r->masks[0] = 0x7C00, r->masks[1] = 0x03E0, r->masks[2] = 0x001F;
    } else if (r->bits == 32) {
        r->masks[0] = 0xFF0000, r->masks[1] = 0xFF00, r->masks[2] = 0xFF;
    }
    return nullptr;
}

// The palette of up to 8-bit data, which must lie in the file.
const char *read_palette(const std::uint8_t *d, std::uint64_t n, std::uint32_t hs, std::uint32_t off_bits,
                         std::uint64_t *after, header *r) {
    if (r->bits > 8) return nullptr;
    const std::uint8_t *info = d + kFileHeader;
    r->entry_size = hs == 12 ? 3 : 4;
    std::uint32_t most = 1u << r->bits;
    std::uint32_t used = hs >= 36 ? le32(info + 32) : 0;
    r->entries = used == 0 || used > most ? most : used;
    // An OS/2 1.x palette has no count: it fills what lies before the
    // pixels, up to the entries the depth can index.
    if (hs == 12 && off_bits > *after) {
        std::uint64_t room = (off_bits - *after) / 3;
        if (room < r->entries && room > 0) r->entries = static_cast<std::uint32_t>(room);
    }
    std::uint64_t bytes = std::uint64_t{r->entries} * static_cast<std::uint64_t>(r->entry_size);
    if (n - *after < bytes) return kMsgNoPalette;
    r->palette = d + *after;
    *after += bytes;
    return nullptr;
}

// The resolution, and a V5 header's embedded profile where it lies in the file.
void read_showing(const std::uint8_t *d, std::uint64_t n, std::uint32_t hs, header *r) {
    const std::uint8_t *info = d + kFileHeader;
    if (hs >= 40) {
        auto xppm = static_cast<std::int32_t>(le32(info + 24)), yppm = static_cast<std::int32_t>(le32(info + 28));
        if (xppm > 0 && yppm > 0) {
            r->x_dpi = xppm * 0.0254;
            r->y_dpi = yppm * 0.0254;
        }
    }
    if (hs == 124 && le32(info + 56) == kProfileEmbedded) {
        // The profile's offset counts from the start of the info header.
        std::uint64_t at = kFileHeader + std::uint64_t{le32(info + 112)}, len = le32(info + 116);
        if (len > 0 && at <= n && len <= n - at) {
            r->icc_at = at;
            r->icc_len = len;
        }
    }
}

}  // namespace

std::uint64_t row_stride(const header &h) {
    return (static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.bits) + 31) / 32 * 4;
}

const char *read_header(const std::uint8_t *d, std::uint64_t n, header *h) {
    if (!bmp_signature(d, n)) return kMsgNotBmp;
    if (n < kFileHeader + 4) return kMsgTruncatedHeader;
    std::uint32_t off_bits = le32(d + 10);
    const std::uint8_t *info = d + kFileHeader;
    std::uint32_t hs = le32(info);
    if (hs != 12 && hs != 16 && hs != 40 && hs != 52 && hs != 56 && hs != 64 && hs != 108 && hs != 124)
        return kMsgHeaderSize;
    if (n - kFileHeader < hs) return kMsgTruncatedHeader;
    header r;
    std::int64_t w = 0, ht = 0;
    if (hs == 12) {
        w = le16(info + 4);
        ht = le16(info + 6);
        r.bits = static_cast<int>(le16(info + 10));
    } else {
        w = static_cast<std::int32_t>(le32(info + 4));
        ht = static_cast<std::int32_t>(le32(info + 8));
        r.bits = static_cast<int>(le16(info + 14));
    }
    if (ht < 0) {
        r.top_down = true;
        ht = -ht;
    }
    if (w <= 0 || ht <= 0) return kMsgBadSize;
    if (!picture_size_ok(w, ht)) return kMsgTooLarge;
    r.width = static_cast<std::int32_t>(w);
    r.height = static_cast<std::int32_t>(ht);
    if (const char *e = read_compression(info, hs, &r)) return e;

    std::uint64_t after = kFileHeader + hs;  // where masks or the palette begin
    if (const char *e = read_masks(d, n, hs, &after, &r)) return e;
    if (const char *e = read_palette(d, n, hs, off_bits, &after, &r)) return e;
    // Some writers leave the offset 0: the pixels then follow the palette.
    r.pixels = off_bits ? off_bits : after;
    if (r.pixels > n) return kMsgPixelOffset;
    read_showing(d, n, hs, &r);
    *h = r;
    return nullptr;
}

bool copy_palette(const header &h, decoded_picture *out) {
    auto *pal = static_cast<std::uint8_t *>(std::malloc(3 * std::size_t{h.entries}));
    if (!pal) return false;
    for (std::uint32_t i = 0; i < h.entries; ++i) {
        const std::uint8_t *e = h.palette + static_cast<std::size_t>(i) * static_cast<std::size_t>(h.entry_size);
        pal[3 * i] = e[2];
        pal[3 * i + 1] = e[1];
        pal[3 * i + 2] = e[0];
    }
    out->palette.reset(pal);
    out->palette_entries = h.entries;
    return true;
}

}  // namespace bmp

bool bmp_signature(const std::uint8_t *data, std::uint64_t size) {
    return size >= 14 && data[0] == 'B' && data[1] == 'M';
}

}  // namespace pagino
