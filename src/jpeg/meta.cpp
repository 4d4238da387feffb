// What the header segments of a JPEG say about showing it: the EXIF
// orientation, the resolution (JFIF density or EXIF), and the ICC profile
// split over APP2 segments.  The segments come straight from a file, so each
// is judged on its own and a bad one costs only what it would have given.
#include "exif/exif.h"
#include "jpeg/jpeg.h"
#include "jpeg/segments.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

namespace {

constexpr std::uint8_t kJfif[5] = {'J', 'F', 'I', 'F', 0};
constexpr std::uint32_t kJfifMin = 14;  // identifier, version, units, densities, thumbnail size
constexpr std::uint8_t kIcc[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr std::uint32_t kIccHead = 14;  // identifier, sequence number, count
constexpr std::uint64_t kIccMinProfile = 128;  // an ICC profile header alone
// A profile is capped at 64 MiB; 255 chunks of at most 65519 bytes each
// (a segment's length field less the chunk head) cannot carry more.
static_assert(255u * (65535u - 2u - kIccHead) <= std::uint64_t{64} << 20);
constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};

bool starts_with(const jpg::segment &s, const std::uint8_t *id, std::uint32_t len) {
    return s.length >= len && std::memcmp(s.payload, id, len) == 0;
}

// The APP2 chunks as met: where each sequence number's data lies.
struct icc_chunks {
    const std::uint8_t *data[256] = {};
    std::uint32_t len[256] = {};
    bool seen[256] = {};
    unsigned count = 0;  // the count the first chunk gave
    bool any = false, broken = false;

    void add(const jpg::segment &s) {
        const unsigned seq = s.payload[12], cnt = s.payload[13];
        if (!any) {
            any = true;
            count = cnt;
        }
        if (cnt != count || cnt == 0 || seq == 0 || seq > cnt || seen[seq]) {
            broken = true;
            return;
        }
        seen[seq] = true;
        data[seq] = s.payload + kIccHead;
        len[seq] = s.length - kIccHead;
    }

    // The profile in sequence order, or nothing.
    void assemble(jpeg_meta *out) const {
        if (!any || broken) return;
        std::uint64_t total = 0;
        for (unsigned i = 1; i <= count; ++i) {
            if (!seen[i]) return;
            total += len[i];
        }
        if (total < kIccMinProfile) return;
        // The profile's header opens with its own size: a chunk lost or
        // added by a careless editor shows there.
        std::uint8_t head[4] = {};
        std::uint64_t have = 0;
        for (unsigned i = 1; i <= count && have < 4; ++i)
            for (std::uint32_t k = 0; k < len[i] && have < 4; ++k) head[have++] = data[i][k];
        const std::uint64_t declared = std::uint64_t{head[0]} << 24 | std::uint64_t{head[1]} << 16 |
                                       std::uint64_t{head[2]} << 8 | head[3];
        if (declared != total) return;
        malloc_ptr<std::uint8_t> icc(static_cast<std::uint8_t *>(std::malloc(alloc_size(total))));
        if (!icc) return;
        std::uint64_t at = 0;
        for (unsigned i = 1; i <= count; ++i) {
            if (len[i]) std::memcpy(icc.get() + at, data[i], len[i]);
            at += len[i];
        }
        out->icc = std::move(icc);
        out->icc_len = total;
    }
};

}  // namespace

void jpeg_read_meta(const std::uint8_t *d, std::uint64_t n, jpeg_meta *out) {
    out->orientation = 0;
    out->x_dpi = out->y_dpi = 0;
    out->icc.reset();
    out->icc_len = 0;
    if (!d) return;

    bool jfif_seen = false, exif_seen = false;
    double jfif_x = 0, jfif_y = 0;  // dots per inch, 0 unless usable
    exif_info exif{0, 0.0, 0.0, 0};
    // About 3 KiB, per call: no state outlives it.
    icc_chunks icc;

    jpg::walk_headers(d, n, [&](const jpg::segment &s) {
        if (s.code == 0xE0 && !jfif_seen && starts_with(s, kJfif, sizeof kJfif) && s.length >= kJfifMin) {
            jfif_seen = true;
            const unsigned units = s.payload[7];
            const double x = jpg::be16(s.payload + 8), y = jpg::be16(s.payload + 10);
            if ((units == 1 || units == 2) && x > 0 && y > 0) {
                const double scale = units == 2 ? 2.54 : 1.0;
                jfif_x = x * scale;
                jfif_y = y * scale;
            }
        } else if (s.code == 0xE1 && !exif_seen && starts_with(s, kExif, sizeof kExif)) {
            exif_seen = true;
            exif_from_jpeg_app1(s.payload, s.length, &exif);
        } else if (s.code == 0xE2 && s.length >= kIccHead && starts_with(s, kIcc, sizeof kIcc)) {
            icc.add(s);
        }
        return true;
    });

    out->orientation = exif.orientation;  // 1..8, or 0
    if (jfif_x > 0 && jfif_y > 0) {
        out->x_dpi = jfif_x;
        out->y_dpi = jfif_y;
    } else if ((exif.res_unit == 2 || exif.res_unit == 3) && exif.x_res > 0 && exif.y_res > 0) {
        const double scale = exif.res_unit == 3 ? 2.54 : 1.0;
        out->x_dpi = exif.x_res * scale;
        out->y_dpi = exif.y_res * scale;
    }
    icc.assemble(out);
}

}  // namespace pagino
