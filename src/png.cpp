// PNG codec: the decoder (PNG file to RGBA8) and the encoder (RGBA8 to an
// 8-bit RGBA PNG with stored image data), following the PNG format
// (ISO/IEC 15948) and RFC 1950 for the zlib wrapper; the inflating itself is
// zo_inflate's.  File-level state: the decoder's 256-byte message buffer and
// the encoder's lazily built CRC-32 table; with the inflate decoder's
// statics they make the unit single-threaded.  Pixel buffers handed to
// callers come from malloc.
#include "pagino.h"

#include "internal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// ---- Decoder ---------------------------------------------------------------
// A PNG file (ISO/IEC 15948) to RGBA8, in two stages.
// The first reads the file whole, walks its chunks and keeps IHDR, PLTE, tRNS
// and the concatenated IDAT data in a png_parsed record, then checks the
// header against what the decoder supports: non-interlaced images of colour
// types 0, 2, 3, 4 and 6 at the bit depths PNG allows for each.  The second
// checks the zlib wrapper (RFC 1950), inflates into a buffer of exactly the
// expected size, verifies the Adler-32, undoes the scanline filters in place
// and expands every pixel to RGBA8.  16-bit samples keep their high byte;
// tRNS applies to palette images and to grey images of depth 1 to 8 only.
// CRCs are not verified and unknown chunks are skipped, critical or not.
//
// State: the 256-byte message buffer, and through zo_inflate the inflate
// decoder's statics; one decode at a time.  The returned pixels come from
// malloc and are the caller's; every other buffer is released before return.

namespace {

constexpr const char *kMsgCannotRead = "png: cannot read file";
constexpr const char *kMsgBadSignature = "png: not a PNG file (bad signature)";
constexpr const char *kMsgTruncatedChunk = "png: truncated chunk";
constexpr const char *kMsgBadIhdrLength = "png: bad IHDR length";
constexpr const char *kMsgTooLarge = "png: image too large";
constexpr const char *kMsgBadPlte = "png: bad PLTE";
constexpr const char *kMsgOutOfMemory = "png: out of memory";
constexpr const char *kMsgMissingChunks = "png: missing IHDR or IDAT";
constexpr const char *kMsgInterlaced = "png: interlaced PNG not supported";
constexpr const char *kMsgColorType = "png: unsupported color type";
constexpr const char *kMsgNoPlte = "png: palette PNG without PLTE";
constexpr const char *kMsgBitDepth = "png: unsupported bit depth";
constexpr const char *kMsgPalette16 = "png: 16-bit palette not supported";
constexpr const char *kMsgZlibHeader = "png: bad zlib header in IDAT";
constexpr const char *kMsgInflate = "png: inflate failed (corrupt or truncated stream)";
constexpr const char *kMsgAdler = "png: adler-32 checksum mismatch";

// The decoder's own message text; it keeps the last failure's message until
// the next failing call on the same thread.  One per thread, so that files
// decoded at once on several threads cannot mix their messages.
thread_local char s_png_msg[256];
constexpr char kNoMessage[] = "";

constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// 100 x 2^20 pixels: at 8 bytes per pixel (16-bit RGBA) the inflated data
// stays below 1 GiB and the RGBA8 output at 400 MiB.
constexpr std::uint64_t kMaxPixels = 104857600;
// 256 palette entries of 3 bytes.
constexpr std::uint32_t kMaxPlteBytes = 768;
constexpr std::uint64_t kIdatFirstCapacity = 65536;
// zlib header (2 bytes) and Adler-32 trailer (4 bytes).
constexpr std::uint64_t kZlibOverhead = 6;

struct png_parsed {
    std::int32_t width = 0, height = 0;
    std::int32_t bit_depth = 0, color_type = 0, interlace = 0;

    malloc_ptr<std::uint8_t> palette;
    std::uint32_t palette_len = 0;
    bool has_palette = false;

    malloc_ptr<std::uint8_t> trns;
    std::int32_t trns_len = 0;
    bool has_trns = false;

    malloc_ptr<std::uint8_t> idat;
    std::uint64_t idat_len = 0, idat_cap = 0;
    bool has_idat = false;

    std::int32_t channels = 0, sample_bytes = 0, bits_per_pixel = 0, pixel_bytes = 0;
    std::uint64_t row_bytes = 0, stride = 0, raw_size = 0;
};

std::uint32_t be32_at(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
           (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t be16_at(const std::uint8_t *p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

std::uint8_t *png_fail(const char *text, const char **message) {
    std::snprintf(s_png_msg, sizeof s_png_msg, "%s", text);
    *message = s_png_msg;
    return nullptr;
}

// A copy of n chunk bytes in its own allocation (at least 1 byte, so that an
// empty PLTE or tRNS is told apart from a failed allocation).
malloc_ptr<std::uint8_t> copy_bytes(const std::uint8_t *p, std::uint32_t n) {
    malloc_ptr<std::uint8_t> out(static_cast<std::uint8_t *>(std::malloc(n ? n : 1)));
    if (out && n) std::memcpy(out.get(), p, n);
    return out;
}

// ---- Chunk walk and header checks ---------------------------------------------

// Collects the chunks of a file whose signature has been checked.  Returns
// null, or the message of the first offending chunk.  A chunk's CRC and the
// data of chunks that are not kept are never touched, but the whole chunk,
// CRC included, must lie inside the file.
const char *walk_chunks(const std::uint8_t *d, std::uint64_t n, png_parsed *p) {
    std::uint64_t pos = sizeof kPngSignature;
    while (n - pos >= 8) {
        std::uint32_t len = be32_at(d + pos);
        const std::uint8_t *type = d + pos + 4;
        const std::uint8_t *data = d + pos + 8;
        // At most 2^32 - 1 + 12 past a position inside the file: no overflow.
        std::uint64_t end = pos + 12 + len;
        if (end > n) return kMsgTruncatedChunk;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (len != 13) return kMsgBadIhdrLength;
            // A top bit set makes the value negative: PNG limits both to 2^31 - 1.
            auto w = static_cast<std::int32_t>(be32_at(data));
            auto h = static_cast<std::int32_t>(be32_at(data + 4));
            if (w <= 0 || h <= 0 ||
                static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxPixels)
                return kMsgTooLarge;
            p->width = w;
            p->height = h;
            p->bit_depth = data[8];
            p->color_type = data[9];
            p->interlace = data[12];  // compression and filter method are not examined
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            if (len > kMaxPlteBytes || len % 3 != 0) return kMsgBadPlte;
            malloc_ptr<std::uint8_t> copy = copy_bytes(data, len);
            if (!copy) return kMsgOutOfMemory;
            p->palette = std::move(copy);
            p->palette_len = len;
            p->has_palette = true;
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            // Its length is not matched against the colour type: the pixel
            // stage only reads the bytes it needs and have been copied.
            malloc_ptr<std::uint8_t> copy = copy_bytes(data, len);
            if (!copy) return kMsgOutOfMemory;
            p->trns = std::move(copy);
            // The length is kept as a signed 32-bit value; no use reaches past
            // byte 255, so a (theoretical) chunk of 2 GiB or more is clamped.
            p->trns_len = static_cast<std::int32_t>(len > INT32_MAX ? INT32_MAX : len);
            p->has_trns = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            std::uint64_t need = p->idat_len + len;
            if (need > p->idat_cap) {
                // Doubling keeps the number of copies logarithmic; the total
                // cannot pass the file size, so neither value overflows.
                std::uint64_t cap = p->idat_cap == 0 ? kIdatFirstCapacity : p->idat_cap * 2;
                if (need > cap) cap = need;
                void *grown = cap > SIZE_MAX ? nullptr : std::realloc(p->idat.get(), cap);
                if (!grown) return kMsgOutOfMemory;
                (void)p->idat.release();
                p->idat.reset(static_cast<std::uint8_t *>(grown));
                p->idat_cap = cap;
            }
            if (len) std::memcpy(p->idat.get() + p->idat_len, data, len);
            p->idat_len = need;
            p->has_idat = true;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            return nullptr;  // whatever follows IEND is not read
        }
        pos = end;
    }
    // Fewer than 8 bytes left: not even a chunk header; a missing IEND is no error.
    return nullptr;
}

// Checks the header values after the walk, in a fixed order, and derives the
// scanline geometry.  Returns null, or the message of the first failed test.
const char *validate_header(png_parsed *p) {
    if (p->width == 0 || p->height == 0 || !p->has_idat) return kMsgMissingChunks;
    if (p->interlace != 0) return kMsgInterlaced;
    int depth = p->bit_depth;
    bool low = depth == 1 || depth == 2 || depth == 4;
    bool wide = depth == 8 || depth == 16;
    switch (p->color_type) {
    case 0:  // grey
        p->channels = 1;
        if (!low && !wide) return kMsgBitDepth;
        break;
    case 3:  // palette index
        p->channels = 1;
        if (!p->has_palette) return kMsgNoPlte;
        if (!low && !wide) return kMsgBitDepth;
        if (depth == 16) return kMsgPalette16;
        break;
    case 2:  // red, green, blue
        p->channels = 3;
        if (!wide) return kMsgBitDepth;
        break;
    case 4:  // grey, alpha
        p->channels = 2;
        if (!wide) return kMsgBitDepth;
        break;
    case 6:  // red, green, blue, alpha
        p->channels = 4;
        if (!wide) return kMsgBitDepth;
        break;
    default:
        return kMsgColorType;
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
    return nullptr;
}

// ---- zlib wrapper, checksum and filters ------------------------------------------

// RFC 1950: compression method 8 (deflate) in the low nibble and a window
// of 2^(8 + CINFO) bytes, CINFO at most 7, in the high nibble.  The window
// size is of no concern to a decoder that keeps the whole output.  The second
// byte (check bits, preset-dictionary flag) is not examined.
bool zlib_header_ok(std::uint8_t cmf) { return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7; }

// The predictor of PNG filter type 4: whichever of left, above and upper
// left is closest to left + above - upper left, ties in that order.
int paeth(int a, int b, int c) {
    int pv = a + b - c;
    int pa = pv > a ? pv - a : a - pv;
    int pb = pv > b ? pv - b : b - pv;
    int pc = pv > c ? pv - c : c - pv;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Undoes the filters in place, row by row; prev holds the reconstructed row
// above (zeros above the first row).  A filter type above 4 leaves its row as
// stored.
void unfilter(const png_parsed *p, std::uint8_t *raw, std::uint8_t *prev) {
    const std::uint64_t bpp = static_cast<std::uint64_t>(p->pixel_bytes);
    const std::uint64_t n = p->row_bytes;
    for (std::int32_t y = 0; y < p->height; ++y) {
        std::uint8_t *line = raw + static_cast<std::uint64_t>(y) * p->stride;
        const std::uint8_t type = line[0];
        std::uint8_t *row = line + 1;
        for (std::uint64_t i = 0; i < n; ++i) {
            int a = i >= bpp ? row[i - bpp] : 0;
            int b = prev[i];
            int c = i >= bpp ? prev[i - bpp] : 0;
            int add;
            switch (type) {
            case 1: add = a; break;
            case 2: add = b; break;
            case 3: add = (a + b) / 2; break;
            case 4: add = paeth(a, b, c); break;
            default: add = 0; break;
            }
            row[i] = static_cast<std::uint8_t>(row[i] + add);
        }
        std::memcpy(prev, row, n);
    }
}

// ---- Expansion to RGBA8 -----------------------------------------------------------

// Sample j of a row packed at depth 1, 2 or 4, the first in the high bits.
int packed_sample(const std::uint8_t *row, std::int32_t j, int depth) {
    int per_byte = 8 / depth;
    int shift = 8 - depth * (j % per_byte + 1);
    return (row[j / per_byte] >> shift) & ((1 << depth) - 1);
}

void expand_rgba(const png_parsed *p, const std::uint8_t *raw, std::uint8_t *out) {
    const int depth = p->bit_depth;
    const std::uint64_t px = static_cast<std::uint64_t>(p->pixel_bytes);
    const std::uint64_t sb = static_cast<std::uint64_t>(p->sample_bytes);
    // Transparent grey level of a 1- to 8-bit grey image, compared with the
    // sample before scaling; -1 when there is none.
    std::int32_t grey_key = -1;
    if (p->color_type == 0 && depth <= 8 && p->has_trns && p->trns_len >= 2)
        grey_key = static_cast<std::int32_t>(be16_at(p->trns.get()));
    const std::uint32_t entries = p->palette_len / 3;
    const std::uint32_t trns_len = p->has_trns ? static_cast<std::uint32_t>(p->trns_len) : 0;

    for (std::int32_t y = 0; y < p->height; ++y) {
        const std::uint8_t *row = raw + static_cast<std::uint64_t>(y) * p->stride + 1;
        std::uint8_t *o = out + static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(p->width) * 4;
        for (std::int32_t x = 0; x < p->width; ++x, o += 4) {
            const std::uint8_t *s = row + static_cast<std::uint64_t>(x) * px;
            switch (p->color_type) {
            case 0: {
                int v = depth < 8 ? packed_sample(row, x, depth) : s[0];
                // 255 / (2^depth - 1) is exact for depths 1, 2 and 4.
                int grey = depth < 8 ? v * (255 / ((1 << depth) - 1)) : v;
                o[0] = o[1] = o[2] = static_cast<std::uint8_t>(grey);
                o[3] = v == grey_key ? 0 : 255;
                break;
            }
            case 3: {
                std::uint32_t index =
                    static_cast<std::uint32_t>(depth < 8 ? packed_sample(row, x, depth) : s[0]);
                if (index < entries) {
                    const std::uint8_t *c = p->palette.get() + 3 * index;
                    o[0] = c[0];
                    o[1] = c[1];
                    o[2] = c[2];
                    o[3] = index < trns_len ? p->trns.get()[index] : 255;
                } else {
                    // An index past the palette has no colour of its own:
                    // opaque black, whatever tRNS says.
                    o[0] = o[1] = o[2] = 0;
                    o[3] = 255;
                }
                break;
            }
            case 2:
                o[0] = s[0];
                o[1] = s[sb];
                o[2] = s[2 * sb];
                o[3] = 255;
                break;
            case 4:
                o[0] = o[1] = o[2] = s[0];
                o[3] = s[sb];
                break;
            default:  // 6
                o[0] = s[0];
                o[1] = s[sb];
                o[2] = s[2 * sb];
                o[3] = s[3 * sb];
                break;
            }
        }
    }
}

// The second stage on a validated record: returns the RGBA8 pixels, or null
// with the message in *failure.  Each buffer is released as soon as it has
// served (the compressed data after the checksum, the previous row after
// unfiltering), so that at most two whole-image buffers exist at a time.
std::uint8_t *reconstruct(png_parsed *p, const char **failure) {
    // Allocated before the wrapper is looked at, so an image too big for
    // memory reports that first.
    malloc_ptr<std::uint8_t> raw(static_cast<std::uint8_t *>(std::malloc(p->raw_size)));
    if (!raw) {
        *failure = kMsgOutOfMemory;
        return nullptr;
    }
    const std::uint8_t *z = p->idat.get();
    if (p->idat_len < kZlibOverhead || !zlib_header_ok(z[0])) {
        *failure = kMsgZlibHeader;
        return nullptr;
    }
    // A stream that would give more than the raw size fails inside
    // zo_inflate; one that gives less fails the comparison.
    std::int64_t got = zo_inflate(z + 2, p->idat_len - kZlibOverhead, raw.get(), p->raw_size);
    if (got < 0 || static_cast<std::uint64_t>(got) != p->raw_size) {
        *failure = kMsgInflate;
        return nullptr;
    }
    // Always the last 4 bytes, wherever the deflate data ended.
    adler32 sum;
    sum.update(raw.get(), p->raw_size);
    if (sum.value() != be32_at(z + p->idat_len - 4)) {
        *failure = kMsgAdler;
        return nullptr;
    }
    p->idat.reset();
    malloc_ptr<std::uint8_t> prev(static_cast<std::uint8_t *>(std::calloc(p->row_bytes, 1)));
    if (!prev) {
        *failure = kMsgOutOfMemory;
        return nullptr;
    }
    unfilter(p, raw.get(), prev.get());
    prev.reset();
    std::uint64_t out_size =
        static_cast<std::uint64_t>(p->width) * static_cast<std::uint64_t>(p->height) * 4;
    malloc_ptr<std::uint8_t> out(static_cast<std::uint8_t *>(std::malloc(out_size)));
    if (!out) {
        *failure = kMsgOutOfMemory;
        return nullptr;
    }
    expand_rgba(p, raw.get(), out.get());
    return out.release();
}

// Both stages on a file image in memory.  When owner holds that image, it
// is released once the chunk walk has copied what it needs.
std::uint8_t *png_decode_bytes(const std::uint8_t *data, std::uint64_t size,
                               malloc_ptr<std::uint8_t> *owner, std::int32_t *width,
                               std::int32_t *height, const char **message) {
    *width = 0;
    *height = 0;
    if (size < sizeof kPngSignature || std::memcmp(data, kPngSignature, sizeof kPngSignature) != 0)
        return png_fail(kMsgBadSignature, message);
    png_parsed parsed;
    const char *failure = walk_chunks(data, size, &parsed);
    if (owner) owner->reset();
    if (!failure) failure = validate_header(&parsed);
    if (failure) return png_fail(failure, message);
    std::uint8_t *pixels = reconstruct(&parsed, &failure);
    if (!pixels) return png_fail(failure, message);
    *width = parsed.width;
    *height = parsed.height;
    *message = kNoMessage;
    return pixels;
}

}  // namespace

std::uint8_t *png_decode_mem(const std::uint8_t *data, std::uint64_t size,
                             std::int32_t *width, std::int32_t *height,
                             const char **message) {
    return png_decode_bytes(data, size, nullptr, width, height, message);
}

PAGINO_API std::uint8_t *zo_png_decode(const char *path, std::int32_t *width,
                                       std::int32_t *height, const char **message) {
    *width = 0;
    *height = 0;
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return png_fail(kMsgCannotRead, message);
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0) {
        std::fclose(f);
        return png_fail(kMsgCannotRead, message);
    }
    std::rewind(f);
    auto n = static_cast<std::uint64_t>(size);
    malloc_ptr<std::uint8_t> file(
        static_cast<std::uint8_t *>(n > SIZE_MAX ? nullptr : std::malloc(n ? n : 1)));
    if (!file) {
        std::fclose(f);
        return png_fail(kMsgCannotRead, message);
    }
    if (n == 0) {
        std::fclose(f);
        return png_fail(kMsgBadSignature, message);
    }
    std::uint64_t got = std::fread(file.get(), 1, n, f);
    std::fclose(f);
    if (got != n) return png_fail(kMsgCannotRead, message);
    const std::uint8_t *bytes = file.get();
    return png_decode_bytes(bytes, n, &file, width, height, message);
}


// ============================================================================

// ---- Encoder ---------------------------------------------------------------
// 8-bit RGBA (colour type 6), no interlace, filter type 0 (None) on every
// row, and the image data as one stored zlib stream (RFC 1950/1951, the
// same bytes the PDF writer uses), in a single IDAT chunk whenever it fits
// one.  The file is built whole in memory and written with one write.

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// CRC-32 of ISO 3309 / ITU-T V.42 (reflected polynomial 0xEDB88320), as
// every PNG chunk carries it over its type and data.  Built on first use,
// never released.
std::uint32_t s_crc_table[256];
bool s_crc_ready = false;

void build_crc_table() {
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        s_crc_table[n] = c;
    }
    s_crc_ready = true;
}

// Running CRC register (start 0xFFFFFFFF, final XOR by the caller).
std::uint32_t crc_update(std::uint32_t c, const std::uint8_t *p, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) c = s_crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c;
}

void put_be32(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Appends one chunk: length, type, data, CRC of type and data.  The file
// image grows by exactly the chunk.  Returns false (image unchanged) if it
// cannot grow.
bool png_chunk(std::uint8_t **file, std::uint64_t *length, const char type[4],
               const std::uint8_t *data, std::uint32_t size) {
    if (!s_crc_ready) build_crc_table();
    std::uint64_t grown_len = *length + 12 + size;
    if (grown_len < *length) return false;
    auto *grown = static_cast<std::uint8_t *>(std::realloc(*file, grown_len));
    if (!grown) return false;
    std::uint8_t *p = grown + *length;
    put_be32(p, size);
    std::memcpy(p + 4, type, 4);
    if (size) std::memcpy(p + 8, data, size);
    std::uint32_t crc = crc_update(0xFFFFFFFFu, p + 4, 4 + std::uint64_t{size});
    put_be32(p + 8 + size, crc ^ 0xFFFFFFFFu);
    *file = grown;
    *length = grown_len;
    return true;
}

}  // namespace

// Sizes: filtered data n = height * (1 + 4 * width); the stored zlib stream
// adds 6 bytes and 5 per block of at most 65535; the file adds the signature,
// IHDR and IEND (8 + 25 + 12) and 12 per IDAT chunk.
std::uint64_t png_file_size(std::int32_t width, std::int32_t height, std::uint64_t max_idat) {
    if (width <= 0 || height <= 0 || max_idat == 0 || max_idat > kPngMaxChunk) return 0;
    std::uint64_t n, blocks, zlen, chunks, total;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(height),
                               4 * static_cast<std::uint64_t>(width) + 1, &n))
        return 0;
    blocks = n / 65535 + (n % 65535 != 0);
    if (__builtin_mul_overflow(blocks, std::uint64_t{5}, &zlen) ||
        __builtin_add_overflow(zlen, n, &zlen) || __builtin_add_overflow(zlen, 6u, &zlen))
        return 0;
    chunks = zlen / max_idat + (zlen % max_idat != 0);
    if (__builtin_mul_overflow(chunks, std::uint64_t{12}, &total) ||
        __builtin_add_overflow(total, zlen, &total) || __builtin_add_overflow(total, 45u, &total))
        return 0;
    // Every buffer of the encoder is indexed with size_t.
    if (total > SIZE_MAX) return 0;
    return total;
}

std::uint8_t *png_encode_mem(std::int32_t width, std::int32_t height, const std::uint8_t *rgba,
                             std::uint64_t max_idat, std::uint64_t *out_len) {
    if (height <= 0 || !rgba || width <= 0) return nullptr;
    // Refused before anything is allocated: sizes that no 64-bit length
    // can hold, or a chunk limit beyond the PNG format's 2^31 - 1.
    const std::uint64_t total = png_file_size(width, height, max_idat);
    if (total == 0) return nullptr;
    if (!s_crc_ready) build_crc_table();

    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t row = 4 * w, stride = row + 1;
    std::uint64_t zlen = 0;
    malloc_ptr<std::uint8_t> zlib;
    {
        malloc_ptr<std::uint8_t> filtered(static_cast<std::uint8_t *>(std::malloc(h * stride)));
        if (!filtered) return nullptr;
        for (std::size_t y = 0; y < h; ++y) {
            std::uint8_t *dst = filtered.get() + y * stride;
            dst[0] = 0;  // filter type None
            std::memcpy(dst + 1, rgba + y * row, row);
        }
        zlib.reset(zo_deflate(filtered.get(), h * stride, &zlen));
        if (!zlib) return nullptr;
    }

    std::uint64_t len = sizeof kSignature;
    malloc_ptr<std::uint8_t> file(static_cast<std::uint8_t *>(std::malloc(len)));
    if (!file) return nullptr;
    std::memcpy(file.get(), kSignature, len);
    std::uint8_t ihdr[13];
    put_be32(ihdr, static_cast<std::uint32_t>(width));
    put_be32(ihdr + 4, static_cast<std::uint32_t>(height));
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 6;   // colour type: truecolour with alpha
    ihdr[10] = 0;  // compression method: deflate
    ihdr[11] = 0;  // filter method: adaptive, type per row
    ihdr[12] = 0;  // no interlace
    auto append = [&file, &len](const char *type, const std::uint8_t *data, std::uint64_t size) {
        std::uint8_t *p = file.release();
        bool ok = png_chunk(&p, &len, type, data, static_cast<std::uint32_t>(size));
        file.reset(p);
        return ok;
    };
    if (!append("IHDR", ihdr, sizeof ihdr)) return nullptr;
    // Consecutive IDAT chunks concatenate into one zlib stream, so a stream
    // beyond one chunk's length limit is simply cut at max_idat bytes.
    for (std::uint64_t at = 0; at < zlen; at += max_idat)
        if (!append("IDAT", zlib.get() + at, zlen - at < max_idat ? zlen - at : max_idat))
            return nullptr;
    zlib.reset();
    if (!append("IEND", nullptr, 0)) return nullptr;
    *out_len = len;
    return file.release();
}

PAGINO_API int zo_png_write(const char *path, std::int32_t width, std::int32_t height,
                            const std::uint8_t *rgba) {
    std::uint64_t len = 0;
    malloc_ptr<std::uint8_t> file(png_encode_mem(width, height, rgba, kPngMaxChunk, &len));
    if (!file) return 0;
    // Opened only now: a failure above leaves any existing file untouched.
    std::FILE *f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) return 0;
    std::size_t written = std::fwrite(file.get(), 1, len, f);
    // A small file sits in the stream's buffer until it is closed: a failed
    // close is a failed write.
    int closed = std::fclose(f);
    return written == len && closed == 0 ? 1 : 0;
}
