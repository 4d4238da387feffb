// IFD0 of an EXIF block.  The block comes straight from a file, so every
// offset in it is checked against the block before it is followed; a bad
// entry costs only the field it would have given.
#include "exif/exif.h"

#include <cstring>

namespace pagino {

namespace {

// A bounds-checked view of the block in its own byte order.  Every read
// says whether [off, off + len) lies inside the block; nothing is read
// otherwise.
class tiff_view {
public:
    tiff_view(const std::uint8_t *p, std::size_t n, bool big) : p_(p), n_(n), big_(big) {}

    bool has(std::size_t off, std::size_t len) const { return off <= n_ && n_ - off >= len; }

    bool u16(std::size_t off, std::uint32_t *v) const {
        if (!has(off, 2)) return false;
        *v = big_ ? (std::uint32_t(p_[off]) << 8 | p_[off + 1])
                  : (std::uint32_t(p_[off + 1]) << 8 | p_[off]);
        return true;
    }

    bool u32(std::size_t off, std::uint32_t *v) const {
        if (!has(off, 4)) return false;
        const std::uint8_t *b = p_ + off;
        *v = big_ ? (std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 |
                     std::uint32_t(b[2]) << 8 | b[3])
                  : (std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 |
                     std::uint32_t(b[1]) << 8 | b[0]);
        return true;
    }

private:
    const std::uint8_t *p_;
    std::size_t n_;
    bool big_;
};

constexpr std::size_t kHeader = 8;  // byte order, 42, offset of IFD0
constexpr std::size_t kEntry = 12;  // tag, type, count, value or offset

constexpr std::uint32_t kShort = 3;
constexpr std::uint32_t kRational = 5;

constexpr std::uint32_t kTagOrientation = 0x0112;
constexpr std::uint32_t kTagXResolution = 0x011A;
constexpr std::uint32_t kTagYResolution = 0x011B;
constexpr std::uint32_t kTagResolutionUnit = 0x0128;

// The one SHORT held in the entry at e, or false.
bool entry_short(const tiff_view &v, std::size_t e, std::uint32_t *value) {
    std::uint32_t type, count;
    if (!v.u16(e + 2, &type) || !v.u32(e + 4, &count)) return false;
    if (type != kShort || count != 1) return false;
    return v.u16(e + 8, value);  // a SHORT sits in the first half of the value field
}

// The one RATIONAL the entry at e points to, as a positive number, or
// false.  Eight bytes never fit in the value field, so it is always an
// offset; one into the header is as damaged as one past the end.
bool entry_rational(const tiff_view &v, std::size_t e, double *value) {
    std::uint32_t type, count, off, num, den;
    if (!v.u16(e + 2, &type) || !v.u32(e + 4, &count) || !v.u32(e + 8, &off)) return false;
    if (type != kRational || count != 1 || off < kHeader) return false;
    if (!v.u32(off, &num) || !v.u32(std::size_t(off) + 4, &den)) return false;
    if (num == 0 || den == 0) return false;
    *value = double(num) / double(den);
    return true;
}

}  // namespace

bool exif_parse(const std::uint8_t *tiff, std::size_t n, exif_info *out) {
    *out = exif_info{0, 0.0, 0.0, 0};
    if (!tiff || n < kHeader) return false;
    bool big;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        big = false;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        big = true;
    else
        return false;
    tiff_view v(tiff, n, big);
    std::uint32_t magic, ifd0, count;
    if (!v.u16(2, &magic) || magic != 42 || !v.u32(4, &ifd0)) return false;
    if (ifd0 < kHeader) return false;  // IFD0 cannot share bytes with the header
    if (!v.u16(ifd0, &count)) return false;
    std::size_t first = std::size_t(ifd0) + 2;
    if (!v.has(first, std::size_t(count) * kEntry)) return false;

    // The first entry of each tag counts; TIFF wants tags in ascending order
    // and no repeats, but a writer that repeats one gets no second say.
    bool seen_orientation = false, seen_x = false, seen_y = false, seen_unit = false;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t e = first + i * kEntry;
        std::uint32_t tag = 0, s = 0;
        v.u16(e, &tag);  // inside the checked table
        switch (tag) {
        case kTagOrientation:
            if (seen_orientation) break;
            seen_orientation = true;
            if (entry_short(v, e, &s) && s >= 1 && s <= 8) out->orientation = int(s);
            break;
        case kTagXResolution:
            if (seen_x) break;
            seen_x = true;
            entry_rational(v, e, &out->x_res);
            break;
        case kTagYResolution:
            if (seen_y) break;
            seen_y = true;
            entry_rational(v, e, &out->y_res);
            break;
        case kTagResolutionUnit:
            if (seen_unit) break;
            seen_unit = true;
            if (entry_short(v, e, &s) && (s == 2 || s == 3)) out->res_unit = int(s);
            break;
        default:
            break;
        }
    }
    return true;
}

bool exif_from_jpeg_app1(const std::uint8_t *payload, std::size_t n, exif_info *out) {
    static constexpr std::uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (!payload || n < sizeof kPrefix || std::memcmp(payload, kPrefix, sizeof kPrefix) != 0) {
        *out = exif_info{0, 0.0, 0.0, 0};
        return false;
    }
    return exif_parse(payload + sizeof kPrefix, n - sizeof kPrefix, out);
}

}  // namespace pagino
