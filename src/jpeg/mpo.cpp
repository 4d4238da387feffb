// The MP Index IFD of a multi-picture file (CIPA DC-007): an APP2 segment
// among the first picture's headers whose payload is "MPF\0" and a TIFF
// structure (byte order, 42, the offset of the IFD); all offsets count
// from that structure's first byte.  The IFD's NumberOfImages (B001, one
// LONG) and MPEntry (B002, UNDEFINED, 16 bytes an image: attributes, size,
// offset, two dependent images) give the pictures; the first's offset is
// 0, meaning the file's start.  Nothing outside the file is read, and the
// entry count is bounded by the segment that holds the entries.
#include "jpeg/mpo.h"
#include "jpeg/segments.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

namespace {

constexpr std::uint32_t kTagNumberOfImages = 0xB001, kTagMpEntry = 0xB002;
constexpr std::uint32_t kTypeLong = 4, kTypeUndefined = 7;
constexpr std::uint32_t kEntryBytes = 16;

struct tiff_view {
    const std::uint8_t *p;
    std::uint64_t n;
    bool big;
    std::uint32_t u16(std::uint64_t at) const {
        return big ? std::uint32_t{p[at]} << 8 | p[at + 1] : std::uint32_t{p[at + 1]} << 8 | p[at];
    }
    std::uint32_t u32(std::uint64_t at) const {
        return big ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at);
    }
};

// The MPF payload's TIFF structure: where it starts in the file and how
// long the payload leaves it.
bool find_mpf(const std::uint8_t *d, std::uint64_t n, std::uint64_t *base, std::uint64_t *len) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
    bool found = false;
    jpg::walk_headers(d, n, [&](const jpg::segment &s) {
        if (s.code != 0xE2 || s.length < 4 + 8 || std::memcmp(s.payload, "MPF\0", 4) != 0) return true;
        *base = static_cast<std::uint64_t>(s.payload - d) + 4;
        *len = s.length - 4u;
        found = true;
        return false;
    });
    return found;
}

bool is_jpeg_span(const std::uint8_t *d, std::uint64_t n, std::uint64_t at, std::uint64_t len) {
    if (len < 4 || at > n || len > n - at) return false;
    return d[at] == 0xFF && d[at + 1] == 0xD8 && d[at + len - 2] == 0xFF && d[at + len - 1] == 0xD9;
}

}  // namespace

std::uint32_t mpo_pictures(const std::uint8_t *d, std::uint64_t n, malloc_ptr<mpo_picture> *out) {
    out->reset();
    std::uint64_t base = 0, len = 0;
    if (!find_mpf(d, n, &base, &len)) return 0;
    tiff_view t{d + base, len, d[base] == 'M'};
    if (!((d[base] == 'I' && d[base + 1] == 'I') || (d[base] == 'M' && d[base + 1] == 'M')) || t.u16(2) != 42)
        return 0;
    std::uint64_t ifd = t.u32(4);
    if (ifd > len || len - ifd < 2) return 0;
    std::uint32_t entries = t.u16(ifd);
    if ((len - ifd - 2) / 12 < entries) return 0;
    std::uint32_t images = 0;
    std::uint64_t list = 0, list_len = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        std::uint64_t e = ifd + 2 + 12 * std::uint64_t{i};
        std::uint32_t tag = t.u16(e), type = t.u16(e + 2), count = t.u32(e + 4);
        if (tag == kTagNumberOfImages && type == kTypeLong && count == 1) images = t.u32(e + 8);
        if (tag == kTagMpEntry && type == kTypeUndefined) {
            list_len = count;
            // Four bytes or fewer would sit in the entry itself; a list is
            // always longer.
            list = t.u32(e + 8);
        }
    }
    if (images == 0 || list_len / kEntryBytes < images || list > len || list_len > len - list) return 0;
    malloc_ptr<mpo_picture> pics(static_cast<mpo_picture *>(std::malloc(sizeof(mpo_picture) * images)));
    if (!pics) return 0;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < images; ++i) {
        std::uint64_t e = list + kEntryBytes * std::uint64_t{i};
        std::uint64_t size = t.u32(e + 4), offset = t.u32(e + 8);
        std::uint64_t at = i == 0 ? 0 : base + offset;
        if (i == 0 && offset != 0) return 0;
        if (!is_jpeg_span(d, n, at, size)) {
            if (i == 0) return 0;
            continue;
        }
        pics.get()[kept++] = mpo_picture{at, size};
    }
    *out = std::move(pics);
    return kept;
}

bool mpo_has_index(const std::uint8_t *d, std::uint64_t n) {
    std::uint64_t base = 0, len = 0;
    return find_mpf(d, n, &base, &len);
}

mpo_picture mpo_first_picture(const std::uint8_t *d, std::uint64_t n) {
    malloc_ptr<mpo_picture> pics;
    if (mpo_pictures(d, n, &pics) == 0) return mpo_picture{0, n};
    return pics.get()[0];
}

}  // namespace pagino
