// What a PNG file says besides its pixels, for the writer that passes the
// image data on unchanged: png_read_file_info (the decoder's own chunk walk and
// header checks, then the iCCP profile, the pHYs resolution and the eXIf
// orientation) and png_check_image_data (the decoder's checks of the image
// data through a sliding window).  No state of its own.
#include "pagino.h"

#include "base/adler32.h"
#include "base/memory.h"
#include "exif/exif.h"
#include "flate/flate.h"
#include "png/decoder.h"
#include "png/png.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pagino {

using namespace pngdec;

namespace {

// A profile is a few KiB, rarely a few MiB; past this it is taken for a bomb.
constexpr std::uint64_t kMaxProfile = std::uint64_t{64} << 20;
constexpr std::uint64_t kIccHeader = 128;
constexpr std::size_t kCheckWindow = 256 * 1024;

// The inflated profile of an iCCP chunk's data, or null when any part of it
// is not as it must be.  Everything read lies inside d[0, n).
malloc_ptr<std::uint8_t> read_iccp(const std::uint8_t *d, std::uint32_t n, std::uint64_t *len) {
    *len = 0;
    const void *nul = std::memchr(d, 0, n < 80 ? n : 80);  // a name of 1 to 79 bytes
    if (!nul || nul == d) return {};
    const std::uint64_t at = static_cast<std::uint64_t>(static_cast<const std::uint8_t *>(nul) - d) + 1;
    if (n - at < 1 + kZlibOverhead || d[at] != 0) return {};  // compression method 0
    const std::uint8_t *z = d + at + 1;
    const std::uint64_t zn = n - at - 1;
    // Unlike the image data, the profile's zlib header is checked whole: a
    // preset dictionary could not be honoured.
    if (!zlib_header_ok(z[0]) || (z[1] & 0x20) || ((std::uint32_t{z[0]} << 8) | z[1]) % 31 != 0) return {};
    // zo_inflate tells a full buffer from a bad stream by neither, so the
    // buffer grows until the stream fits or the cap is reached.
    std::uint64_t cap = 4 * zn < kMaxProfile ? 4 * zn : kMaxProfile;
    for (;;) {
        malloc_ptr<std::uint8_t> buf(static_cast<std::uint8_t *>(std::malloc(alloc_size(cap))));
        if (!buf) return {};
        const std::int64_t got = zo_inflate(z + 2, zn - kZlibOverhead, buf.get(), cap);
        if (got < 0) {
            if (cap == kMaxProfile) return {};
            cap = 2 * cap < kMaxProfile ? 2 * cap : kMaxProfile;
            continue;
        }
        const auto size = static_cast<std::uint64_t>(got);
        adler32_sum sum;
        sum.update(buf.get(), size);
        if (sum.value() != be32_at(z + zn - 4) || size < kIccHeader || be32_at(buf.get()) != size) return {};
        if (void *fit = std::realloc(buf.get(), held_size(size))) {
            (void)buf.release();
            buf.reset(static_cast<std::uint8_t *>(fit));
        }
        *len = size;
        return buf;
    }
}

}  // namespace

namespace pngdec {

void fill_info(png_parsed *p, const std::uint8_t *d, bool keep_idat, png_file_info *out) {
    *out = png_file_info{};
    out->width = p->width;
    out->height = p->height;
    out->bit_depth = p->bit_depth;
    out->color_type = p->color_type;
    out->interlaced = p->interlace == 1;
    if (p->has_palette) {
        out->palette = std::move(p->palette);
        out->palette_entries = p->palette_len / 3;
    }
    if (p->has_trns) {
        out->trns = std::move(p->trns);
        out->trns_len = static_cast<std::uint32_t>(p->trns_len);
        out->has_trns = true;
    }
    if (p->iccp.found) out->icc = read_iccp(d + p->iccp.at, p->iccp.len, &out->icc_len);
    if (p->phys.found && p->phys.len == 9) {
        const std::uint8_t *ph = d + p->phys.at;
        const std::uint32_t x = be32_at(ph), y = be32_at(ph + 4);
        // PNG keeps both below 2^31; unit 1 is the metre, 0 only an aspect ratio.
        if (ph[8] == 1 && x > 0 && y > 0 && x <= 0x7FFFFFFF && y <= 0x7FFFFFFF) {
            out->x_dpi = x * 0.0254;
            out->y_dpi = y * 0.0254;
        }
    }
    if (p->exif.found) {
        exif_info e{};
        if (exif_parse(d + p->exif.at, p->exif.len, &e)) out->orientation = e.orientation;
    }
    out->idat_len = p->idat_len;
    if (keep_idat) out->idat = std::move(p->idat);
}

}  // namespace pngdec

pagino_status png_read_file_info(const std::uint8_t *data, std::uint64_t size, bool keep_idat, png_file_info *out) {
    *out = png_file_info{};
    png_parsed p;
    pagino_status failure = read_chunks(data, size, &p, keep_idat);
    if (!failure) failure = validate_header(&p);
    if (failure) return failure;
    fill_info(&p, data, keep_idat, out);
    return PAGINO_OK;
}

pagino_status png_check_image_data(const png_file_info &info, std::uint64_t *unknown_filters) {
    if (unknown_filters) *unknown_filters = 0;
    // The header once more, by the decoder's own checks, for the geometry.
    png_parsed p;
    p.width = info.width;
    p.height = info.height;
    p.bit_depth = info.bit_depth;
    p.color_type = info.color_type;
    p.interlace = info.interlaced ? 1 : 0;
    p.has_palette = info.palette != nullptr;
    p.has_idat = true;
    if (info.width <= 0 || info.height <= 0 ||
        static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(info.height) > kMaxPixels)
        return PAGINO_STATUS_IMAGE_TOO_LARGE;
    if (const pagino_status failure = validate_header(&p)) return failure;
    if (info.idat_len < kZlibOverhead) return PAGINO_STATUS_PNG_ZLIB_HEADER;
    if (!info.idat) return PAGINO_STATUS_IMAGE_DATA_NOT_KEPT;
    const std::uint8_t *z = info.idat.get();
    if (!zlib_header_ok(z[0])) return PAGINO_STATUS_PNG_ZLIB_HEADER;

    // The scanlines as runs of rows of one length: the whole image, or the
    // passes of an interlaced one.  Only their first bytes are looked at.
    struct run {
        std::uint64_t rows, stride;
    } runs[7];
    int nruns = 0;
    if (p.interlace == 1) {
        for (const adam7_pass &pass : kAdam7) {
            const std::uint64_t w = adam7_count(p.width, pass.x0, pass.dx);
            const std::uint64_t h = adam7_count(p.height, pass.y0, pass.dy);
            if (w && h) runs[nruns++] = {h, (static_cast<std::uint64_t>(p.bits_per_pixel) * w + 7) / 8 + 1};
        }
    } else {
        runs[nruns++] = {static_cast<std::uint64_t>(p.height), p.stride};
    }
    int r = 0;
    std::uint64_t rows_left = runs[0].rows, to_row = 0;  // bytes to the next filter byte
    std::uint64_t unknown = 0;
    adler32_sum sum;
    // From big_alloc, as every buffer a job's store may keep: one of each
    // page's, handed on to the next page's check.
    malloc_ptr<std::uint8_t> window(static_cast<std::uint8_t *>(big_alloc(kCheckWindow)));
    if (!window) return PAGINO_STATUS_OUT_OF_MEMORY;
    const std::int64_t got = inflate_each(
        z + 2, info.idat_len - kZlibOverhead, p.raw_size, window.get(), kCheckWindow,
        [&](const std::uint8_t *s, std::size_t n) {
            sum.update(s, n);
            // The limit keeps the output within the runs.
            for (std::size_t i = 0; i < n;) {
                if (to_row == 0) {
                    while (rows_left == 0) rows_left = runs[++r].rows;
                    if (s[i] > 4) ++unknown;
                    to_row = runs[r].stride;
                    --rows_left;
                }
                const std::uint64_t k = to_row < n - i ? to_row : n - i;
                to_row -= k;
                i += static_cast<std::size_t>(k);
            }
            return true;
        });
    if (got < 0 || static_cast<std::uint64_t>(got) != p.raw_size) return PAGINO_STATUS_PNG_INFLATE;
    if (sum.value() != be32_at(z + info.idat_len - 4)) return PAGINO_STATUS_PNG_CHECKSUM;
    if (unknown_filters) *unknown_filters = unknown;
    return PAGINO_OK;
}

}  // namespace pagino
