// PNG codec: the decoder (PNG file to RGBA8) and the encoder (RGBA8 to an
// 8-bit RGBA PNG with stored image data), following the PNG format
// (ISO/IEC 15948) and RFC 1950 for the zlib wrapper; the inflating itself is
// zo_inflate's.  File-level state: the decoder's 256-byte message buffer and
// the encoder's lazily built CRC-32 table; with the inflate decoder's
// statics they make the unit single-threaded.  Pixel buffers handed to
// callers come from malloc.
#include "pagino.h"

#include "base/memory.h"
#include "base/adler32.h"
#include "base/crc32.h"
#include "base/file.h"
#include "flate/flate.h"
#include "png/png.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>  // SSSE3, used only behind a processor check
#endif

// ---- Decoder ---------------------------------------------------------------
// A PNG file (ISO/IEC 15948) to RGBA8, in two stages.
// The first reads the file whole, walks its chunks and keeps IHDR, PLTE, tRNS
// and the concatenated IDAT data in a png_parsed record, then checks the
// header against what the decoder supports: non-interlaced images of colour
// types 0, 2, 3, 4 and 6 at the bit depths PNG allows for each.  The second
// checks the zlib wrapper (RFC 1950), inflates exactly the expected number
// of bytes into the end of the buffer that becomes the output, then undoes
// the scanline filters and expands the pixels to RGBA8 row by row in one
// pass that also takes the Adler-32, which is checked before anything is
// returned.  16-bit samples keep their high byte;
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
std::uint32_t load_le32(const std::uint8_t *p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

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

const char *walk_chunks(const std::uint8_t *d, std::uint64_t n, png_parsed *p) {
    // The buffer the growth rule ends with, taken at once (on huge pages when
    // large) instead of through a chain of reallocations.  If it cannot be
    // had, the rule runs as written and meets the shortage where it would.
    if (std::uint64_t cap = final_idat_capacity(d, n); cap > 0 && cap <= SIZE_MAX) {
        p->idat.reset(static_cast<std::uint8_t *>(big_alloc(cap)));
        if (p->idat) p->idat_cap = cap;
    }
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
// left is closest to left + above - upper left, ties in that order.  With
// p = a + b - c the three distances are |b - c|, |a - c| and |a + b - 2c|,
// which need no p and let the choice compile to conditional moves.
inline int paeth(int a, int b, int c) {
    int pa = b - c, pb = a - c, pc = pa + pb;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    int bc = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : bc;
}

// Reconstructs one scanline of n bytes (a multiple of BPP) from its filtered
// bytes src into dst, given prev, the reconstructed line above (zeros above
// the first).  dst may be src, or lie below it in the same buffer (every
// byte of src is read before the byte of dst at or above it is written),
// but must not overlap prev.  A filter type above 4 leaves the bytes as
// stored.  BPP is the distance to the left neighbour; the left (a) and
// upper-left (c) bytes of each channel are carried in registers, 0 for the
// first pixel.
template <int BPP>
void unfilter_row(std::uint8_t type, const std::uint8_t *src, std::uint8_t *dst,
                  const std::uint8_t *prev, std::size_t n) {
    unsigned a[BPP] = {}, c[BPP] = {};
    switch (type) {
    case 1:  // Sub
        for (std::size_t i = 0; i < n; i += BPP)
            for (int k = 0; k < BPP; ++k) {
                a[k] = (src[i + k] + a[k]) & 0xFF;
                dst[i + k] = static_cast<std::uint8_t>(a[k]);
            }
        break;
    case 2:  // Up
        for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<std::uint8_t>(src[i] + prev[i]);
        break;
    case 3:  // Average: x + floor((a + b) / 2) is floor((2x + a + b) / 2), which
             // leaves a single add and shift on the chain from pixel to pixel
        for (std::size_t i = 0; i < n; i += BPP)
            for (int k = 0; k < BPP; ++k) {
                a[k] = ((a[k] + (prev[i + k] + 2u * src[i + k])) >> 1) & 0xFF;
                dst[i + k] = static_cast<std::uint8_t>(a[k]);
            }
        break;
    case 4:  // Paeth
        for (std::size_t i = 0; i < n; i += BPP)
            for (int k = 0; k < BPP; ++k) {
                unsigned b = prev[i + k];
                a[k] = (src[i + k] + static_cast<unsigned>(paeth(static_cast<int>(a[k]), static_cast<int>(b),
                                                                 static_cast<int>(c[k])))) & 0xFF;
                c[k] = b;
                dst[i + k] = static_cast<std::uint8_t>(a[k]);
            }
        break;
    default:  // None, and the undefined types 5 to 255
        if (dst != src) std::memmove(dst, src, n);
        break;
    }
}

#if defined(__SSE2__)
// 8-bit RGB and RGBA rows, reconstructed and expanded in one pass, a pixel
// at a time in the low 4 bytes of a vector register.  up is the RGBA8
// output row above (zeros above the first): its first three or four bytes
// per pixel are the reconstructed samples the filters need, whatever the
// fourth byte of an RGB pixel holds.  The fourth lane of an RGB pixel is
// never read into another lane and is set to 255 on the way out.  src may
// lie above o in the same buffer as long as pixel x of o ends at or before
// the start of pixel x + 1 of src: each pixel is read before it is written.
inline __m128i px_load(const std::uint8_t *p, int bpp) {
    std::uint32_t v = bpp == 4 ? load_le32(p)
                               : std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}
inline __m128i px_load4(const std::uint8_t *p) { return _mm_cvtsi32_si128(static_cast<int>(load_le32(p))); }
inline void px_store(std::uint8_t *p, __m128i v) {
    auto w = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &w, 4);
}

// The Paeth predictor of each byte lane, in 16-bit arithmetic.
inline __m128i paeth_px(__m128i a8, __m128i b8, __m128i c8) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = _mm_unpacklo_epi8(a8, zero), b = _mm_unpacklo_epi8(b8, zero), c = _mm_unpacklo_epi8(c8, zero);
    __m128i pa = _mm_sub_epi16(b, c), pb = _mm_sub_epi16(a, c);
    __m128i pc = _mm_add_epi16(pa, pb);
    pa = _mm_max_epi16(pa, _mm_sub_epi16(zero, pa));
    pb = _mm_max_epi16(pb, _mm_sub_epi16(zero, pb));
    pc = _mm_max_epi16(pc, _mm_sub_epi16(zero, pc));
    __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    __m128i use_c = _mm_cmpgt_epi16(pb, pc);
    __m128i bc = _mm_or_si128(_mm_and_si128(use_c, c), _mm_andnot_si128(use_c, b));
    __m128i pred = _mm_or_si128(_mm_and_si128(not_a, bc), _mm_andnot_si128(not_a, a));
    return _mm_packus_epi16(pred, zero);
}

// Four pixels per step for the filters that carry nothing from pixel to
// pixel but the left neighbour (None, Sub, Up).  RGB rows need a byte
// shuffle, hence SSSE3, which the caller checks for.  Returns the number of
// pixels done; the caller finishes the row a pixel at a time.  A step reads
// 16 bytes of src, so it stops while 16 bytes of the row remain; pixel x + 3
// of o still ends before pixel x + 4 of src starts.
__attribute__((target("ssse3"))) std::size_t rgb8_quads(std::uint8_t type, const std::uint8_t *src,
                                                         std::uint8_t *o, const std::uint8_t *up,
                                                         std::size_t width, __m128i *left) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t x = 0;
    __m128i a = _mm_shuffle_epi32(*left, 0);  // the pixel to the left, in every lane
    for (; 3 * x + 16 <= 3 * width; x += 4) {
        __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 3 * x)), spread);
        if (type == 2) {
            v = _mm_add_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(up + 4 * x)));
        } else if (type == 1) {
            v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
            v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
            v = _mm_add_epi8(v, a);
            a = _mm_shuffle_epi32(v, 0xFF);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 4 * x), _mm_or_si128(v, opaque));
    }
    *left = a;
    return x;
}

std::size_t rgba8_quads(std::uint8_t type, const std::uint8_t *src, std::uint8_t *o, const std::uint8_t *up,
                        std::size_t width, __m128i *left) {
    std::size_t x = 0;
    __m128i a = _mm_shuffle_epi32(*left, 0);
    for (; x + 4 <= width; x += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4 * x));
        if (type == 2) {
            v = _mm_add_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(up + 4 * x)));
        } else if (type == 1) {
            v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
            v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
            v = _mm_add_epi8(v, a);
            a = _mm_shuffle_epi32(v, 0xFF);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 4 * x), v);
    }
    *left = a;
    return x;
}

template <int BPP>
void rebuild_rgb8_row(std::uint8_t type, const std::uint8_t *src, std::uint8_t *o, const std::uint8_t *up,
                      std::size_t width, bool quads) {
    const __m128i opaque = _mm_cvtsi32_si128(BPP == 3 ? static_cast<int>(0xFF000000u) : 0);
    const __m128i ones = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128(), c = a;
    std::size_t start = 0;
    if (type <= 2) {
        if (BPP == 4)
            start = rgba8_quads(type, src, o, up, width, &a);
        else if (quads)
            start = rgb8_quads(type, src, o, up, width, &a);
    }
    switch (type) {
    case 1:  // Sub
        for (std::size_t x = start; x < width; ++x) {
            a = _mm_add_epi8(px_load(src + BPP * x, BPP), a);
            px_store(o + 4 * x, _mm_or_si128(a, opaque));
        }
        break;
    case 2:  // Up
        for (std::size_t x = start; x < width; ++x)
            px_store(o + 4 * x, _mm_or_si128(_mm_add_epi8(px_load(src + BPP * x, BPP), px_load4(up + 4 * x)), opaque));
        break;
    case 3:  // Average: the rounded-up mean less the carry bit gives floor((a + b) / 2)
        for (std::size_t x = 0; x < width; ++x) {
            __m128i b = px_load4(up + 4 * x);
            __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), ones));
            a = _mm_add_epi8(px_load(src + BPP * x, BPP), avg);
            px_store(o + 4 * x, _mm_or_si128(a, opaque));
        }
        break;
    case 4:  // Paeth
        for (std::size_t x = 0; x < width; ++x) {
            __m128i b = px_load4(up + 4 * x);
            a = _mm_add_epi8(px_load(src + BPP * x, BPP), paeth_px(a, b, c));
            c = b;
            px_store(o + 4 * x, _mm_or_si128(a, opaque));
        }
        break;
    default:  // None, and the undefined types 5 to 255
        for (std::size_t x = start; x < width; ++x) px_store(o + 4 * x, _mm_or_si128(px_load(src + BPP * x, BPP), opaque));
        break;
    }
}
#endif

using unfilter_fn = void (*)(std::uint8_t, const std::uint8_t *, std::uint8_t *, const std::uint8_t *,
                             std::size_t);

unfilter_fn unfilter_for(int pixel_bytes) {
    switch (pixel_bytes) {
    case 1: return unfilter_row<1>;
    case 2: return unfilter_row<2>;
    case 3: return unfilter_row<3>;
    case 4: return unfilter_row<4>;
    case 6: return unfilter_row<6>;
    default: return unfilter_row<8>;  // the widest pixel: 16-bit RGBA
    }
}

// ---- Expansion to RGBA8 -----------------------------------------------------------

// One RGBA8 pixel as the 32-bit word that memcpy stores in R, G, B, A order.
std::uint32_t rgba_word(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    const std::uint8_t px[4] = {r, g, b, a};
    std::uint32_t w;
    std::memcpy(&w, px, 4);
    return w;
}

// What the expansion of every row needs, worked out once per image.  Grey
// images of depth 1 to 8 and palette images go through a table of the
// RGBA8 pixel for every sample value.
struct expander {
    int color_type = 0, depth = 0;
    std::size_t sb = 1;  // sample bytes
    std::uint32_t lut[256] = {};
};

void make_expander(const png_parsed *p, expander *e) {
    e->color_type = p->color_type;
    e->depth = p->bit_depth;
    e->sb = static_cast<std::size_t>(p->sample_bytes);
    const int depth = p->bit_depth;
    if (p->color_type == 0 && depth <= 8) {
        // Transparent grey level, compared with the sample before scaling;
        // -1 when there is none.
        std::int32_t grey_key = -1;
        if (p->has_trns && p->trns_len >= 2) grey_key = static_cast<std::int32_t>(be16_at(p->trns.get()));
        const int top = (1 << depth) - 1;
        // 255 / (2^depth - 1) is exact for depths 1, 2, 4 and 8.
        for (int v = 0; v <= top; ++v) {
            auto grey = static_cast<std::uint8_t>(v * (255 / top));
            e->lut[v] = rgba_word(grey, grey, grey, v == grey_key ? 0 : 255);
        }
    } else if (p->color_type == 3) {
        const std::uint32_t entries = p->palette_len / 3;
        const std::uint32_t trns_len = p->has_trns ? static_cast<std::uint32_t>(p->trns_len) : 0;
        for (std::uint32_t index = 0; index < 256; ++index) {
            if (index < entries) {
                const std::uint8_t *c = p->palette.get() + 3 * index;
                e->lut[index] = rgba_word(c[0], c[1], c[2], index < trns_len ? p->trns.get()[index] : 255);
            } else {
                // An index past the palette has no colour of its own:
                // opaque black, whatever tRNS says.
                e->lut[index] = rgba_word(0, 0, 0, 255);
            }
        }
    }
}

// One reconstructed row of width pixels to RGBA8 at o.  16-bit samples are
// big-endian: only their first, high byte is used.
void expand_row(const expander &e, const std::uint8_t *row, std::uint8_t *o, std::size_t width) {
    const std::size_t sb = e.sb;
    switch (e.color_type) {
    case 0:
    case 3:
        if (e.color_type == 0 && e.depth == 16) {
            for (std::size_t x = 0; x < width; ++x, o += 4) {
                std::uint32_t w = rgba_word(row[2 * x], row[2 * x], row[2 * x], 255);
                std::memcpy(o, &w, 4);
            }
        } else if (e.depth == 8) {
            for (std::size_t x = 0; x < width; ++x) std::memcpy(o + 4 * x, &e.lut[row[x]], 4);
        } else {
            // Samples packed 8 / depth to a byte, the first in the high bits;
            // bits after the last pixel are ignored.
            const int depth = e.depth;
            const std::size_t per_byte = static_cast<std::size_t>(8 / depth);
            const unsigned mask = (1u << depth) - 1;
            for (std::size_t x = 0; x < width; ++x) {
                const std::size_t k = x % per_byte;
                const unsigned shift = static_cast<unsigned>(8 - depth * static_cast<int>(k + 1));
                std::memcpy(o + 4 * x, &e.lut[(row[x / per_byte] >> shift) & mask], 4);
            }
        }
        break;
    case 2:
        if (sb == 1) {
            for (std::size_t x = 0; x < width; ++x, row += 3) {
                std::uint32_t w = rgba_word(row[0], row[1], row[2], 255);
                std::memcpy(o + 4 * x, &w, 4);
            }
        } else {
            for (std::size_t x = 0; x < width; ++x, row += 6) {
                std::uint32_t w = rgba_word(row[0], row[2], row[4], 255);
                std::memcpy(o + 4 * x, &w, 4);
            }
        }
        break;
    case 4:
        for (std::size_t x = 0; x < width; ++x, row += 2 * sb) {
            std::uint32_t w = rgba_word(row[0], row[0], row[0], row[sb]);
            std::memcpy(o + 4 * x, &w, 4);
        }
        break;
    default:  // 6
        if (sb == 1) {
            std::memcpy(o, row, 4 * width);
        } else {
            for (std::size_t x = 0; x < width; ++x, row += 8) {
                std::uint32_t w = rgba_word(row[0], row[2], row[4], row[6]);
                std::memcpy(o + 4 * x, &w, 4);
            }
        }
        break;
    }
}

// Unfilters the checked scanlines at raw and expands them to RGBA8 at out,
// one row at a time while it is in cache.  ring holds two zeroed rows of
// row bytes.  out may be the buffer that holds raw at its end: row y of the
// output ends at 4 * width * (y + 1), which is never beyond the start of
// scanline y + 1 when raw takes the last raw size bytes of a buffer of at
// least 4 * width * height bytes, so no scanline is overwritten before it
// has been read.  8-bit RGB and RGBA rows are reconstructed straight into
// the output, each from the output row above.  Each scanline, filter byte
// included, goes into the Adler-32 sum just before it is used, while it is
// still as inflated.
void rebuild_rows(const png_parsed *p, const std::uint8_t *raw, std::uint8_t *out,
                  std::uint8_t *ring, adler32_sum *sum) {
    expander e;
    make_expander(p, &e);
    const unfilter_fn unfilter = unfilter_for(p->pixel_bytes);
    const auto n = static_cast<std::size_t>(p->row_bytes);
    const auto stride = static_cast<std::size_t>(p->stride);
    const auto width = static_cast<std::size_t>(p->width);
    std::uint8_t *prev = ring;  // zeros above the first row
    std::uint8_t *cur = ring + n;
#if defined(__SSE2__)
    if (p->sample_bytes == 1 && (p->color_type == 2 || p->color_type == 6)) {
        // Each row from the output row above; ring holds at least 4 * width
        // zero bytes for the first.
        const bool rgb = p->color_type == 2;
        __builtin_cpu_init();
        const bool ssse3 = __builtin_cpu_supports("ssse3");
        const std::uint8_t *up = ring;
        for (std::size_t y = 0; y < static_cast<std::size_t>(p->height); ++y) {
            const std::uint8_t *line = raw + y * stride;
            sum->update(line, stride);
            std::uint8_t *o = out + y * width * 4;
            if (rgb)
                rebuild_rgb8_row<3>(line[0], line + 1, o, up, width, ssse3);
            else
                rebuild_rgb8_row<4>(line[0], line + 1, o, up, width, true);
            up = o;
        }
        return;
    }
#endif
    const bool direct = p->color_type == 6 && p->sample_bytes == 1;
    for (std::size_t y = 0; y < static_cast<std::size_t>(p->height); ++y) {
        const std::uint8_t *line = raw + y * stride;
        sum->update(line, stride);
        std::uint8_t *o = out + y * width * 4;
        if (direct) {
            unfilter(line[0], line + 1, o, prev, n);
            prev = o;
        } else {
            unfilter(line[0], line + 1, cur, prev, n);
            expand_row(e, cur, o, width);
            std::swap(prev, cur);
        }
    }
}

// The second stage on a validated record: returns the RGBA8 pixels, or null
// with the message in *failure.  The scanlines are inflated into the end of
// the buffer that becomes the output, and each is reconstructed and
// expanded just before the output reaches it; the compressed data is
// released once inflated.  When that one buffer cannot be had, the
// scanlines get a buffer of their own, as large as they are, and the output
// its own after inflating; the checks fail in the same order either way.
std::uint8_t *reconstruct(png_parsed *p, const char **failure) {
    const std::uint64_t out_size =
        static_cast<std::uint64_t>(p->width) * static_cast<std::uint64_t>(p->height) * 4;
    // With the pixel cap both stay below 1 GiB.
    const std::uint64_t whole_size = out_size > p->raw_size ? out_size : p->raw_size;
    malloc_ptr<std::uint8_t> whole(static_cast<std::uint8_t *>(big_alloc(whole_size)));
    malloc_ptr<std::uint8_t> own_raw;
    std::uint8_t *raw = nullptr;
    if (whole) {
        raw = whole.get() + (whole_size - p->raw_size);
    } else {
        // Allocated before the wrapper is looked at, so an image too big for
        // memory reports that first.
        own_raw.reset(static_cast<std::uint8_t *>(std::malloc(p->raw_size)));
        if (!own_raw) {
            *failure = kMsgOutOfMemory;
            return nullptr;
        }
        raw = own_raw.get();
    }
    const std::uint8_t *z = p->idat.get();
    if (p->idat_len < kZlibOverhead || !zlib_header_ok(z[0])) {
        *failure = kMsgZlibHeader;
        return nullptr;
    }
    // A stream that would give more than the raw size fails inside
    // zo_inflate; one that gives less fails the comparison.
    std::int64_t got = zo_inflate(z + 2, p->idat_len - kZlibOverhead, raw, p->raw_size);
    if (got < 0 || static_cast<std::uint64_t>(got) != p->raw_size) {
        *failure = kMsgInflate;
        return nullptr;
    }
    // The Adler-32 is taken in the same pass as the pixels and compared at
    // the end.  A mismatch is still reported before a failed allocation:
    // when one fails, the sum is taken over the whole data first.
    const std::uint32_t stored_sum = be32_at(z + p->idat_len - 4);  // always the last 4 bytes
    p->idat.reset();
    auto fail_after_inflate = [&]() -> std::uint8_t * {
        adler32_sum whole_sum;
        whole_sum.update(raw, p->raw_size);
        *failure = whole_sum.value() != stored_sum ? kMsgAdler : kMsgOutOfMemory;
        return nullptr;
    };
    // Two rows: the reconstructed row above (zeros above the first) and the
    // one being reconstructed.  Also the zero row above the first output
    // row of 8-bit RGB and RGBA images, 3 or 4 bytes per pixel.
    malloc_ptr<std::uint8_t> ring(static_cast<std::uint8_t *>(std::calloc(2 * p->row_bytes, 1)));
    if (!ring) return fail_after_inflate();
    if (!whole) {
        whole.reset(static_cast<std::uint8_t *>(big_alloc(out_size)));
        if (!whole) return fail_after_inflate();
    }
    adler32_sum sum;
    rebuild_rows(p, raw, whole.get(), ring.get(), &sum);
    if (sum.value() != stored_sum) {
        *failure = kMsgAdler;
        return nullptr;
    }
    if (!own_raw && whole_size > out_size) {
        // 16-bit images and 8-bit RGBA leave spare bytes after the pixels.
        void *fit = std::realloc(whole.get(), out_size);
        if (fit) {
            (void)whole.release();
            whole.reset(static_cast<std::uint8_t *>(fit));
        }
    }
    return whole.release();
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
    file_bytes file;
    if (!read_whole_file(path, UINT64_MAX, &file)) return png_fail(kMsgCannotRead, message);
    if (file.size == 0) return png_fail(kMsgBadSignature, message);
    const std::uint64_t n = file.size;
    const std::uint8_t *bytes = file.bytes.get();
    return png_decode_bytes(bytes, n, &file.bytes, width, height, message);
}


// ============================================================================

// ---- Encoder ---------------------------------------------------------------
// 8-bit RGBA (colour type 6), no interlace, filter type 0 (None) on every
// row, and the image data as one stored zlib stream (RFC 1950/1951, the
// same bytes the PDF writer uses), in a single IDAT chunk whenever it fits
// one.  The file is built whole in memory, in one buffer of its exact
// length filled in one pass (pixels copied into place, block headers,
// checksums and CRCs computed as the bytes go by), and written with one
// write.

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

void put_be32(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Frames one chunk at p, inside a file image already sized for it: length,
// type, data, CRC of type and data.  Returns the position after the chunk.
std::uint8_t *png_chunk(std::uint8_t *p, const char type[4], const std::uint8_t *data,
                        std::uint32_t size) {
    put_be32(p, size);
    std::memcpy(p + 4, type, 4);
    if (size) std::memcpy(p + 8, data, size);
    std::uint32_t crc = crc32_update(0xFFFFFFFFu, p + 4, 4 + std::uint64_t{size});
    put_be32(p + 8 + size, crc ^ 0xFFFFFFFFu);
    return p + 12 + size;
}

// Writes the zlib stream straight into the file image as the data of
// consecutive IDAT chunks of at most max_idat bytes, framing each chunk and
// taking its CRC over every piece just after copying it, while it is still
// in cache.
struct idat_writer {
    std::uint8_t *p;             // next byte of the file image
    std::uint64_t stream_left;   // zlib stream bytes not yet written
    std::uint64_t max_idat;
    std::uint64_t chunk_left = 0;  // data bytes still to come in the open chunk
    bool open = false;
    std::uint32_t crc = 0;

    void close_chunk() {
        put_be32(p, crc ^ 0xFFFFFFFFu);
        p += 4;
        open = false;
    }
    void open_chunk() {
        std::uint64_t len = stream_left < max_idat ? stream_left : max_idat;
        put_be32(p, static_cast<std::uint32_t>(len));
        std::memcpy(p + 4, "IDAT", 4);
        crc = crc32_update(0xFFFFFFFFu, p + 4, 4);
        p += 8;
        chunk_left = len;
        open = true;
    }
    void put(const std::uint8_t *src, std::uint64_t n) {
        while (n > 0) {
            if (chunk_left == 0) {
                if (open) close_chunk();
                open_chunk();
            }
            std::uint64_t k = n < chunk_left ? n : chunk_left;
            std::memcpy(p, src, k);
            crc = crc32_update(crc, p, k);
            p += k;
            src += k;
            n -= k;
            chunk_left -= k;
            stream_left -= k;
        }
    }
    // After the last byte of the stream.
    void finish() {
        if (open) close_chunk();
    }
};

// The filtered image data (every row: filter byte 0, then its pixels) as
// stored deflate blocks of at most 65535 bytes, the same bytes zo_deflate
// gives for it; the Adler-32 of the data is taken piece by piece as it goes.
struct stored_writer {
    idat_writer *out;
    std::uint64_t data_left;       // filtered bytes not yet written
    std::uint64_t block_left = 0;  // bytes still to come in the open block
    adler32_sum sum;

    void put(const std::uint8_t *src, std::uint64_t n) {
        while (n > 0) {
            if (block_left == 0) {
                // 65535: the largest LEN of a stored block (RFC 1951, 3.2.4).
                std::uint64_t len = data_left < 65535 ? data_left : 65535;
                auto len16 = static_cast<std::uint16_t>(len);
                auto nlen16 = static_cast<std::uint16_t>(~len16);
                const std::uint8_t head[5] = {
                    static_cast<std::uint8_t>(data_left == len ? 1 : 0),  // BFINAL, BTYPE 00
                    static_cast<std::uint8_t>(len16), static_cast<std::uint8_t>(len16 >> 8),
                    static_cast<std::uint8_t>(nlen16), static_cast<std::uint8_t>(nlen16 >> 8)};
                out->put(head, sizeof head);
                block_left = len;
            }
            std::uint64_t k = n < block_left ? n : block_left;
            sum.update(src, k);
            out->put(src, k);
            src += k;
            n -= k;
            block_left -= k;
            data_left -= k;
        }
    }
};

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

    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t row = 4 * w;
    const std::uint64_t n = std::uint64_t{h} * (row + 1);
    // One buffer of the file's exact length, filled front to back in one pass.
    malloc_ptr<std::uint8_t> file(static_cast<std::uint8_t *>(big_alloc(total)));
    if (!file) return nullptr;
    std::uint8_t *p = file.get();
    std::memcpy(p, kSignature, sizeof kSignature);
    p += sizeof kSignature;
    std::uint8_t ihdr[13];
    put_be32(ihdr, static_cast<std::uint32_t>(width));
    put_be32(ihdr + 4, static_cast<std::uint32_t>(height));
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 6;   // colour type: truecolour with alpha
    ihdr[10] = 0;  // compression method: deflate
    ihdr[11] = 0;  // filter method: adaptive, type per row
    ihdr[12] = 0;  // no interlace
    p = png_chunk(p, "IHDR", ihdr, sizeof ihdr);

    // Consecutive IDAT chunks concatenate into one zlib stream, so a stream
    // beyond one chunk's length limit is simply cut at max_idat bytes.
    const std::uint64_t blocks = n / 65535 + (n % 65535 != 0);
    idat_writer idat{p, n + 5 * blocks + 6, max_idat};
    static constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB window, no dictionary
    idat.put(kZlibHeader, 2);
    stored_writer stored{&idat, n, 0, {}};
    static constexpr std::uint8_t kFilterNone = 0;
    for (std::size_t y = 0; y < h; ++y) {
        stored.put(&kFilterNone, 1);
        stored.put(rgba + y * row, row);
    }
    std::uint8_t trailer[4];
    put_be32(trailer, stored.sum.value());
    idat.put(trailer, 4);
    idat.finish();
    p = png_chunk(idat.p, "IEND", nullptr, 0);
    // png_file_size counted every byte written above.
    if (static_cast<std::uint64_t>(p - file.get()) != total) return nullptr;
    *out_len = total;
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
