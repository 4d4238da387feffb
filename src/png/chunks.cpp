// The first stage of the PNG decoder: the walk over the chunks of a file
// read whole, keeping IHDR, PLTE, tRNS and the IDAT data in a png_parsed
// record, and the checks of the header values against what the decoder
// supports, which also give the scanline geometry.  No state of its own.
#include "png/decoder.h"

#include "base/memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pagino {

namespace pngdec {

namespace {

// 256 palette entries of 3 bytes.
constexpr std::uint32_t kMaxPlteBytes = 768;
constexpr std::uint64_t kIdatFirstCapacity = 65536;

// A copy of n chunk bytes in its own allocation (at least 1 byte, so that an
// empty PLTE or tRNS is told apart from a failed allocation).
malloc_ptr<std::uint8_t> copy_bytes(const std::uint8_t *p, std::uint32_t n) {
    malloc_ptr<std::uint8_t> out(static_cast<std::uint8_t *>(std::malloc(n ? n : 1)));
    if (out && n) std::memcpy(out.get(), p, n);
    return out;
}

// The capacity the IDAT buffer reaches by its growth rule over the walk:
// the chunk framing is followed as walk_chunks follows it, up to IEND, a
// chunk that runs past the end, or fewer than 8 bytes.
std::uint64_t final_idat_capacity(const std::uint8_t *d, std::uint64_t n) {
    std::uint64_t pos = sizeof kPngSignature, len_sum = 0, cap = 0;
    while (n - pos >= 8) {
        std::uint32_t len = be32_at(d + pos);
        std::uint64_t end = pos + 12 + len;
        if (end > n || std::memcmp(d + pos + 4, "IEND", 4) == 0) break;
        if (std::memcmp(d + pos + 4, "IDAT", 4) == 0) {
            len_sum += len;
            if (len_sum > cap) {
                cap = cap == 0 ? kIdatFirstCapacity : cap * 2;
                if (len_sum > cap) cap = len_sum;
            }
        }
        pos = end;
    }
    return cap;
}

}  // namespace

pagino_status read_chunks(const std::uint8_t *d, std::uint64_t n, png_parsed *p, bool keep_idat) {
    if (n < sizeof kPngSignature || std::memcmp(d, kPngSignature, sizeof kPngSignature) != 0)
        return PAGINO_STATUS_NOT_PNG;
    return walk_chunks(d, n, p, keep_idat);
}

pagino_status walk_chunks(const std::uint8_t *d, std::uint64_t n, png_parsed *p, bool keep_idat) {
    // The buffer the growth rule ends with, taken at once (on huge pages when
    // large) instead of through a chain of reallocations.  If it cannot be
    // had, the rule runs as written and meets the shortage where it would.
    if (std::uint64_t cap = keep_idat ? final_idat_capacity(d, n) : 0; cap > 0 && cap <= SIZE_MAX) {
        p->idat.reset(static_cast<std::uint8_t *>(big_alloc(alloc_size(cap))));
        if (p->idat) p->idat_cap = cap;
    }
    std::uint64_t pos = sizeof kPngSignature;
    while (n - pos >= 8) {
        std::uint32_t len = be32_at(d + pos);
        const std::uint8_t *type = d + pos + 4;
        const std::uint8_t *data = d + pos + 8;
        // At most 2^32 - 1 + 12 past a position inside the file: no overflow.
        std::uint64_t end = pos + 12 + len;
        if (end > n) return PAGINO_STATUS_PNG_TRUNCATED_CHUNK;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (len != 13) return PAGINO_STATUS_PNG_BAD_HEADER;
            // A top bit set makes the value negative: PNG limits both to 2^31 - 1.
            auto w = static_cast<std::int32_t>(be32_at(data));
            auto h = static_cast<std::int32_t>(be32_at(data + 4));
            if (w <= 0 || h <= 0 ||
                static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxPixels)
                return PAGINO_STATUS_IMAGE_TOO_LARGE;
            p->width = w;
            p->height = h;
            p->bit_depth = data[8];
            p->color_type = data[9];
            p->interlace = data[12];  // compression and filter method are not examined
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            if (len > kMaxPlteBytes || len % 3 != 0) return PAGINO_STATUS_PNG_BAD_PALETTE;
            malloc_ptr<std::uint8_t> copy = copy_bytes(data, len);
            if (!copy) return PAGINO_STATUS_OUT_OF_MEMORY;
            p->palette = std::move(copy);
            p->palette_len = len;
            p->has_palette = true;
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            // Its length is not matched against the colour type: the pixel
            // stage only reads the bytes it needs and have been copied.
            malloc_ptr<std::uint8_t> copy = copy_bytes(data, len);
            if (!copy) return PAGINO_STATUS_OUT_OF_MEMORY;
            p->trns = std::move(copy);
            // The length is kept as a signed 32-bit value; no use reaches past
            // byte 255, so a (theoretical) chunk of 2 GiB or more is clamped.
            p->trns_len = static_cast<std::int32_t>(len > INT32_MAX ? INT32_MAX : len);
            p->has_trns = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            std::uint64_t need = p->idat_len + len;
            if (!keep_idat) {
                // Measured only: the total cannot pass the file size.
            } else if (need > p->idat_cap) {
                // Doubling keeps the number of copies logarithmic; the total
                // cannot pass the file size, so neither value overflows.
                std::uint64_t cap = p->idat_cap == 0 ? kIdatFirstCapacity : p->idat_cap * 2;
                if (need > cap) cap = need;
                void *grown = std::realloc(p->idat.get(), alloc_size(cap));
                if (!grown) return PAGINO_STATUS_OUT_OF_MEMORY;
                (void)p->idat.release();
                p->idat.reset(static_cast<std::uint8_t *>(grown));
                p->idat_cap = cap;
            }
            if (len && keep_idat) std::memcpy(p->idat.get() + p->idat_len, data, len);
            p->idat_len = need;
            p->has_idat = true;
        } else if (std::memcmp(type, "iCCP", 4) == 0 || std::memcmp(type, "pHYs", 4) == 0 ||
                   std::memcmp(type, "eXIf", 4) == 0) {
            // Only where they are: their contents never make the file fail.
            png_parsed::span *s = type[0] == 'i' ? &p->iccp : type[0] == 'p' ? &p->phys : &p->exif;
            if (!s->found) *s = {pos + 8, len, true};
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            return PAGINO_OK;  // whatever follows IEND is not read
        }
        pos = end;
    }
    // Fewer than 8 bytes left: not even a chunk header; a missing IEND is no error.
    return PAGINO_OK;
}

pagino_status validate_header(png_parsed *p) {
    if (p->width == 0 || p->height == 0 || !p->has_idat) return PAGINO_STATUS_PNG_MISSING_CHUNKS;
    if (p->interlace != 0 && p->interlace != 1) return PAGINO_STATUS_PNG_INTERLACE_METHOD;
    int depth = p->bit_depth;
    bool low = depth == 1 || depth == 2 || depth == 4;
    bool wide = depth == 8 || depth == 16;
    switch (p->color_type) {
    case 0:  // grey
        p->channels = 1;
        if (!low && !wide) return PAGINO_STATUS_PNG_BIT_DEPTH;
        break;
    case 3:  // palette index
        p->channels = 1;
        if (!p->has_palette) return PAGINO_STATUS_PNG_NO_PALETTE;
        if (!low && !wide) return PAGINO_STATUS_PNG_BIT_DEPTH;
        if (depth == 16) return PAGINO_STATUS_PNG_PALETTE_16;
        break;
    case 2:  // red, green, blue
        p->channels = 3;
        if (!wide) return PAGINO_STATUS_PNG_BIT_DEPTH;
        break;
    case 4:  // grey, alpha
        p->channels = 2;
        if (!wide) return PAGINO_STATUS_PNG_BIT_DEPTH;
        break;
    case 6:  // red, green, blue, alpha
        p->channels = 4;
        if (!wide) return PAGINO_STATUS_PNG_BIT_DEPTH;
        break;
    default:
        return PAGINO_STATUS_PNG_COLOR_TYPE;
    }
    p->sample_bytes = depth == 16 ? 2 : 1;
    p->bits_per_pixel = depth * p->channels;
    // The left neighbour for unfiltering is a whole pixel away, or one byte
    // for depths below 8.
    p->pixel_bytes = (p->bits_per_pixel + 7) / 8;
    // width < 2^31 and at most 64 bits per pixel: no overflow in 64 bits;
    // with the pixel cap the raw size stays below 1 GiB.
    p->row_bytes = (static_cast<std::uint64_t>(p->bits_per_pixel) * static_cast<std::uint64_t>(p->width) + 7) / 8;
    p->stride = p->row_bytes + 1;  // the filter-type byte
    p->raw_size = static_cast<std::uint64_t>(p->height) * p->stride;
    if (p->interlace == 1) {
        // Each pass is an image of its own: its rows, each with a filter
        // byte.  The passes hold every pixel once and have fewer than
        // 2 * height + 7 rows between them, each adding at most a filter
        // byte and a partly used byte: no overflow in 64 bits.
        p->raw_size = 0;
        for (const adam7_pass &pass : kAdam7) {
            const std::uint64_t w = adam7_count(p->width, pass.x0, pass.dx);
            const std::uint64_t h = adam7_count(p->height, pass.y0, pass.dy);
            if (w == 0 || h == 0) continue;
            p->raw_size += h * ((static_cast<std::uint64_t>(p->bits_per_pixel) * w + 7) / 8 + 1);
        }
    }
    return PAGINO_OK;
}

}  // namespace pngdec

}  // namespace pagino
