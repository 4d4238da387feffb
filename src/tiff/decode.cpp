// tiff_decode: the directory read again and checked, the picture's rows
// allocated once its size is known to be within bounds, then every chunk
// decoded and laid in place, and the samples mapped as decoded_picture
// wants them.  Strips that hold the picture's rows as they are (one plane,
// no sample dropped) are decoded straight into the picture; other chunks
// go through one buffer of a chunk's size and are copied into place, each
// pixel's samples gathered from its planes or stripped of extra samples.
#include "tiff/reader.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

namespace tiffdec {

namespace {

std::uint64_t div_up(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

std::uint64_t packed_bytes(std::uint64_t width, int samples, int bits) {
    return div_up(width * static_cast<std::uint64_t>(samples) * static_cast<std::uint64_t>(bits), 8);
}

// Sample k of a row of samples packed at `bits` each.
inline unsigned get_sample(const std::uint8_t *row, std::uint64_t k, int bits) {
    if (bits == 8) return row[k];
    if (bits == 16) return (unsigned{row[2 * k]} << 8) | row[2 * k + 1];
    const std::uint64_t bit = k * static_cast<std::uint64_t>(bits);
    return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
}
// Stores sample k into a row whose bits there are 0.
inline void put_sample(std::uint8_t *row, std::uint64_t k, int bits, unsigned v) {
    if (bits == 8) { row[k] = static_cast<std::uint8_t>(v); return; }
    if (bits == 16) { row[2 * k] = static_cast<std::uint8_t>(v >> 8); row[2 * k + 1] = static_cast<std::uint8_t>(v); return; }
    const std::uint64_t bit = k * static_cast<std::uint64_t>(bits);
    row[bit >> 3] = static_cast<std::uint8_t>(row[bit >> 3] | (v << (8 - bits - (bit & 7))));
}

// The chunk's rows laid into the picture at (x0, y0): every sample the
// picture keeps (samples past colour and alpha are dropped), or only
// sample `plane` for a chunk of one plane.  16-bit samples move as byte
// pairs, in the file's order still.
void place(const std::uint8_t *buf, const chunk_rows &g, std::uint64_t x0, std::uint64_t y0, int plane,
           int bits, decoded_picture *pic) {
    const int keep = pic->colors + (pic->alpha ? 1 : 0);
    const std::uint64_t w = static_cast<std::uint64_t>(pic->width) - x0;
    const std::uint64_t cols = g.width < w ? g.width : w;
    for (std::uint64_t y = 0; y < g.rows; ++y) {
        const std::uint8_t *src = buf + y * g.row_bytes;
        std::uint8_t *dst = pic->rows.get() + (y0 + y) * pic->row_bytes;
        // Whole bytes where the chunk's pixels begin and end (or it ends the
        // row, whose last bits finish_rows clears).
        const std::uint64_t bit0 = x0 * static_cast<std::uint64_t>(keep * bits);
        const std::uint64_t span = cols * static_cast<std::uint64_t>(keep * bits);
        if (plane < 0 && g.samples == keep && bit0 % 8 == 0 && (span % 8 == 0 || cols == w)) {
            std::memcpy(dst + x0 * static_cast<std::uint64_t>(keep * bits) / 8, src, packed_bytes(cols, keep, bits));
            continue;
        }
        // A plane's sample, or the first `keep` of each pixel's g.samples.
        const int first = plane < 0 ? 0 : plane, count = plane < 0 ? keep : 1;
        const int sb = bits == 16 ? 2 : 1;
        for (std::uint64_t x = 0; x < cols; ++x)
            for (int k = 0; k < count; ++k) {
                const std::uint64_t from = x * static_cast<std::uint64_t>(g.samples) + static_cast<std::uint64_t>(plane < 0 ? k : 0);
                const std::uint64_t to = (x0 + x) * static_cast<std::uint64_t>(keep) + static_cast<std::uint64_t>(first + k);
                if (bits >= 8) std::memcpy(dst + to * static_cast<std::uint64_t>(sb), src + from * static_cast<std::uint64_t>(sb), static_cast<std::size_t>(sb));
                else put_sample(dst, to, bits, get_sample(src, from, bits));
            }
    }
}

const char *decode_chunks(const source &s, const tiff_ifd &d, const tiff_image &img, decoded_picture *pic) {
    const chunk_layout l = layout_of(d);
    const int keep = pic->colors + (pic->alpha ? 1 : 0);
    const bool jpeg = d.compression == 7, ycc = img.photometric == 6 && !jpeg;
    const bool direct = !jpeg && !ycc && !d.tiled && l.samples == keep;
    malloc_ptr<std::uint8_t> buf;
    malloc_ptr<ycc_tables> tables;
    if (ycc) {
        tables.reset(static_cast<ycc_tables *>(std::malloc(sizeof(ycc_tables))));
        if (!tables) return kMsgOutOfMemory;
        make_ycc_tables(s, d, tables.get());
    }
    for (int p = 0; p < l.planes; ++p) {
        if (l.planes > 1 && p >= keep) break;  // a plane of extra samples that are not alpha
        for (std::uint64_t cy = 0; cy < l.down; ++cy)
            for (std::uint64_t cx = 0; cx < l.across; ++cx) {
                const std::uint64_t i = static_cast<std::uint64_t>(p) * l.per_plane + cy * l.across + cx;
                const std::uint64_t x0 = cx * l.width, y0 = cy * l.length;
                chunk_rows g;
                g.width = l.width;
                g.length = l.length;
                g.rows = l.length < d.height - y0 ? l.length : d.height - y0;
                g.samples = l.samples;
                g.row_bytes = packed_bytes(l.width, l.samples, d.bits);
                const int plane = l.planes > 1 ? p : -1;
                if (jpeg) {
                    if (const char *e = jpeg_chunk(s, d, i, g, x0, y0, plane, pic)) return e;
                    continue;
                }
                if (direct) {
                    if (const char *e = decode_chunk(s, d, i, g, pic->rows.get() + y0 * pic->row_bytes)) return e;
                    continue;
                }
                chunk_rows coded = g;
                if (ycc) {
                    // Rows of data units, each subsample_v rows of pixels.
                    coded.rows = div_up(g.rows, static_cast<std::uint64_t>(d.subsample_v));
                    coded.row_bytes = ycbcr_bytes(d, g.width, static_cast<std::uint64_t>(d.subsample_v));
                }
                if (!buf) {
                    // As many rows as the tallest chunk has inside the image.
                    const std::uint64_t full = l.length < d.height ? l.length : d.height;
                    const std::uint64_t rows = ycc ? div_up(full, static_cast<std::uint64_t>(d.subsample_v)) : full;
                    buf.reset(static_cast<std::uint8_t *>(big_alloc(coded.row_bytes * rows)));
                    if (!buf) return kMsgOutOfMemory;
                }
                if (const char *e = decode_chunk(s, d, i, coded, buf.get())) return e;
                if (ycc) ycbcr_chunk(d, *tables, buf.get(), g, x0, y0, pic);
                else place(buf.get(), g, x0, y0, plane, d.bits, pic);
            }
    }
    return nullptr;
}

}  // namespace

}  // namespace tiffdec

using namespace tiffdec;

const char *tiff_decode(const std::uint8_t *data, std::uint64_t size, const tiff_image &img, decoded_picture *out) {
    *out = decoded_picture{};
    source s;
    s.data = data;
    s.size = size;
    std::uint64_t first;
    if (const char *e = read_header(&s, &first)) return e;
    tiff_ifd d;
    if (const char *e = read_ifd(s, img.ifd, &d)) return e;
    tiff_image fresh;
    describe(s, d, &fresh);
    if (fresh.refusal) return fresh.refusal;
    decoded_picture pic;
    pic.width = fresh.width;
    pic.height = fresh.height;
    pic.colors = fresh.colors;
    pic.bits = fresh.out_bits;
    pic.alpha = fresh.out_alpha;
    pic.premultiplied = fresh.premultiplied;
    const int keep = pic.colors + (pic.alpha ? 1 : 0);
    pic.row_bytes = packed_bytes(d.width, keep, pic.bits);
    const std::uint64_t bytes = pic.row_bytes * d.height;
    pic.rows.reset(static_cast<std::uint8_t *>(big_alloc(bytes)));
    if (!pic.rows) return kMsgOutOfMemory;
    // Samples of fewer than 8 bits are put in by OR, so they need zeros;
    // every other byte is written by some chunk.
    if (pic.bits < 8) std::memset(pic.rows.get(), 0, bytes);
    if (fresh.palette && !make_palette(s, d, &pic)) return kMsgOutOfMemory;
    if (fresh.icc_len) {
        pic.icc.reset(static_cast<std::uint8_t *>(std::malloc(fresh.icc_len)));
        if (!pic.icc) return kMsgOutOfMemory;
        std::memcpy(pic.icc.get(), data + fresh.icc_offset, fresh.icc_len);
        pic.icc_len = fresh.icc_len;
    }
    if (const char *e = decode_chunks(s, d, fresh, &pic)) return e;
    finish_rows(s, d, &pic);
    pic.x_dpi = fresh.x_dpi;
    pic.y_dpi = fresh.y_dpi;
    pic.orientation = fresh.orientation;
    *out = std::move(pic);
    return nullptr;
}

const char *tiff_check(const std::uint8_t *data, std::uint64_t size, const tiff_image &img) {
    source s;
    s.data = data;
    s.size = size;
    std::uint64_t first;
    if (const char *e = read_header(&s, &first)) return e;
    tiff_ifd d;
    if (const char *e = read_ifd(s, img.ifd, &d)) return e;
    tiff_image fresh;
    describe(s, d, &fresh);
    if (fresh.refusal) return fresh.refusal;
    if (d.compression < 2 || d.compression > 4) {
        decoded_picture pic;
        return tiff_decode(data, size, img, &pic);
    }
    // Fax data, chunk by chunk, drawn nowhere.
    const chunk_layout l = layout_of(d);
    for (std::uint64_t cy = 0; cy < l.down; ++cy)
        for (std::uint64_t cx = 0; cx < l.across; ++cx) {
            chunk_rows g;
            g.width = l.width;
            g.length = l.length;
            g.rows = l.length < d.height - cy * l.length ? l.length : d.height - cy * l.length;
            g.row_bytes = 0;
            if (const char *e = decode_chunk(s, d, cy * l.across + cx, g, nullptr)) return e;
        }
    return nullptr;
}

}  // namespace pagino
