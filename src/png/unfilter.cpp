// The second stage of the PNG decoder: the zlib wrapper (RFC 1950) around
// the image data, its inflating into the buffer that becomes the output,
// the Adler-32, and the reconstruction of the filtered scanlines (filter
// types 0 to 4) with the expansion of each row to RGBA8.  The portable
// unfiltering routine comes first; the SSE2 and SSSE3 routines for 8-bit
// RGB and RGBA rows, which give the same bytes, stand beside it.  No state
// of its own beyond zo_inflate's.
#include "pagino.h"

#include "base/adler32.h"
#include "base/cpu.h"
#include "base/memory.h"
#include "png/decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>  // SSSE3, used only behind a processor check
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace pagino {

namespace pngdec {

namespace {

#if defined(__SSE2__)
// Only the vector routines read a pixel's four bytes at once.
std::uint32_t load_le32(const std::uint8_t *p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
#endif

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
// One byte a pixel (grey, palette and fewer bits): where eight residues
// are zero and, for Paeth, the row above is flat across them and the byte
// before, each byte repeats its left neighbour, the run of white a scanned
// page is mostly made of.  Eight bytes are read before eight are written,
// which keeps dst at or below src safe.
inline bool zero_residues(const std::uint8_t *src, std::size_t i) {
    std::uint64_t v;
    std::memcpy(&v, src + i, 8);
    return v == 0;
}
inline bool flat_above(const std::uint8_t *prev, std::size_t i) {
    std::uint64_t v;
    std::memcpy(&v, prev + i, 8);
    return v == 0x0101010101010101ull * prev[i - 1];
}

template <int BPP>
void unfilter_row(std::uint8_t type, const std::uint8_t *src, std::uint8_t *dst,
                  const std::uint8_t *prev, std::size_t n) {
    unsigned a[BPP] = {}, c[BPP] = {};
    switch (type) {
    case 1:  // Sub
        for (std::size_t i = 0; i < n; i += BPP) {
            if constexpr (BPP == 1) {
                if (i + 8 <= n && zero_residues(src, i)) {
                    std::memset(dst + i, static_cast<int>(a[0]), 8);
                    i += 7;
                    continue;
                }
            }
            for (int k = 0; k < BPP; ++k) {
                a[k] = (src[i + k] + a[k]) & 0xFF;
                dst[i + k] = static_cast<std::uint8_t>(a[k]);
            }
        }
        break;
    case 2: {  // Up
        std::size_t i = 0;
#if defined(__wasm_simd128__)
        // Written out for the WebAssembly build, where the compiler's own
        // vectors of the loop below proved slower on rows reconstructed in
        // place (screenshots took a quarter longer to convert).  A store of
        // 16 bytes at or below src ends before the next 16 bytes of src.
        for (; i + 16 <= n; i += 16)
            wasm_v128_store(dst + i, wasm_i8x16_add(wasm_v128_load(src + i), wasm_v128_load(prev + i)));
#endif
        for (; i < n; ++i) dst[i] = static_cast<std::uint8_t>(src[i] + prev[i]);
        break;
    }
    case 3:  // Average: x + floor((a + b) / 2) is floor((2x + a + b) / 2), which
             // leaves a single add and shift on the chain from pixel to pixel
        for (std::size_t i = 0; i < n; i += BPP)
            for (int k = 0; k < BPP; ++k) {
                a[k] = ((a[k] + (prev[i + k] + 2u * src[i + k])) >> 1) & 0xFF;
                dst[i + k] = static_cast<std::uint8_t>(a[k]);
            }
        break;
    case 4:  // Paeth
        for (std::size_t i = 0; i < n; i += BPP) {
            if constexpr (BPP == 1) {
                // With b equal to c the predictor is a.
                if (i > 0 && i + 8 <= n && zero_residues(src, i) && flat_above(prev, i)) {
                    std::memset(dst + i, static_cast<int>(a[0]), 8);
                    c[0] = prev[i + 7];
                    i += 7;
                    continue;
                }
            }
            for (int k = 0; k < BPP; ++k) {
                unsigned b = prev[i + k];
                a[k] = (src[i + k] + static_cast<unsigned>(paeth(static_cast<int>(a[k]), static_cast<int>(b),
                                                                 static_cast<int>(c[k])))) & 0xFF;
                c[k] = b;
                dst[i + k] = static_cast<std::uint8_t>(a[k]);
            }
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
    const int kernels = rgb8_row_kernels();
    if (kernels > 0 && p->sample_bytes == 1 && (p->color_type == 2 || p->color_type == 6)) {
        // Each row from the output row above; ring holds at least 4 * width
        // zero bytes for the first.
        const bool rgb = p->color_type == 2;
        const bool ssse3 = kernels > 1;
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

// The rows of the seven passes of an interlaced image, one pass after the
// other, each row reconstructed into ring (from the row above in the same
// pass, zeros above its first), expanded into scratch (4 * width bytes)
// and its pixels put in their places in out.  out must not overlap raw:
// a pass writes rows all over the image.  The Adler-32 takes each
// scanline as for an image that is not interlaced.
void rebuild_passes(const png_parsed *p, const std::uint8_t *raw, std::uint8_t *out,
                    std::uint8_t *ring, std::uint8_t *scratch, adler32_sum *sum) {
    expander e;
    make_expander(p, &e);
    const unfilter_fn unfilter = unfilter_for(p->pixel_bytes);
    const auto width = static_cast<std::size_t>(p->width);
    const auto full = static_cast<std::size_t>(p->row_bytes);
    const std::uint8_t *line = raw;
    for (const adam7_pass &pass : kAdam7) {
        const auto pw = static_cast<std::size_t>(adam7_count(p->width, pass.x0, pass.dx));
        const auto ph = static_cast<std::size_t>(adam7_count(p->height, pass.y0, pass.dy));
        if (pw == 0 || ph == 0) continue;
        const std::size_t n = (static_cast<std::size_t>(p->bits_per_pixel) * pw + 7) / 8;
        std::uint8_t *prev = ring;
        std::uint8_t *cur = ring + full;
        std::memset(prev, 0, n);  // zeros above the pass's first row
        for (std::size_t j = 0; j < ph; ++j) {
            sum->update(line, n + 1);
            unfilter(line[0], line + 1, cur, prev, n);
            expand_row(e, cur, scratch, pw);
            std::uint8_t *o = out + ((pass.y0 + j * pass.dy) * width + pass.x0) * 4;
            for (std::size_t i = 0; i < pw; ++i) std::memcpy(o + i * pass.dx * 4, scratch + 4 * i, 4);
            std::swap(prev, cur);
            line += n + 1;
        }
    }
}

}  // namespace

int rgb8_row_kernels() {
#if defined(__SSE2__)
    if (cpu_has(cpu_sse2)) return cpu_has(cpu_ssse3) ? 2 : 1;
#endif
    return 0;
}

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

// The scanlines are inflated into the end of the buffer that becomes the
// output, and each is reconstructed and expanded just before the output
// reaches it; the compressed data is released once inflated.  When that
// one buffer cannot be had, or the image is interlaced (its passes write
// all over the output), the scanlines get a buffer of their own, as large
// as they are, and the output its own after inflating; the checks fail in
// the same order either way.
std::uint8_t *reconstruct(png_parsed *p, pagino_status *failure) {
    const std::uint64_t out_size =
        static_cast<std::uint64_t>(p->width) * static_cast<std::uint64_t>(p->height) * 4;
    // With the pixel cap both stay below 1 GiB.
    const std::uint64_t whole_size = out_size > p->raw_size ? out_size : p->raw_size;
    const bool interlaced = p->interlace == 1;
    malloc_ptr<std::uint8_t> whole(interlaced ? nullptr
                                              : static_cast<std::uint8_t *>(big_alloc(alloc_size(whole_size))));
    malloc_ptr<std::uint8_t> own_raw;
    std::uint8_t *raw = nullptr;
    if (whole) {
        raw = whole.get() + (whole_size - p->raw_size);
    } else {
        // Allocated before the wrapper is looked at, so an image too big for
        // memory reports that first.
        own_raw.reset(static_cast<std::uint8_t *>(std::malloc(alloc_size(p->raw_size))));
        if (!own_raw) {
            *failure = PAGINO_STATUS_OUT_OF_MEMORY;
            return nullptr;
        }
        raw = own_raw.get();
    }
    const std::uint8_t *z = p->idat.get();
    if (p->idat_len < kZlibOverhead || !zlib_header_ok(z[0])) {
        *failure = PAGINO_STATUS_PNG_ZLIB_HEADER;
        return nullptr;
    }
    // A stream that would give more than the raw size fails inside
    // zo_inflate; one that gives less fails the comparison.
    std::int64_t got = zo_inflate(z + 2, p->idat_len - kZlibOverhead, raw, p->raw_size);
    if (got < 0 || static_cast<std::uint64_t>(got) != p->raw_size) {
        *failure = PAGINO_STATUS_PNG_INFLATE;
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
        *failure = whole_sum.value() != stored_sum ? PAGINO_STATUS_PNG_CHECKSUM : PAGINO_STATUS_OUT_OF_MEMORY;
        return nullptr;
    };
    // Two rows: the reconstructed row above (zeros above the first) and the
    // one being reconstructed.  Also the zero row above the first output
    // row of 8-bit RGB and RGBA images, 3 or 4 bytes per pixel.  An
    // interlaced image's row of expanded pixels follows them.
    const std::uint64_t scratch_size = interlaced ? 4 * static_cast<std::uint64_t>(p->width) : 0;
    malloc_ptr<std::uint8_t> ring(
        static_cast<std::uint8_t *>(std::calloc(alloc_size(2 * p->row_bytes + scratch_size), 1)));
    if (!ring) return fail_after_inflate();
    if (!whole) {
        whole.reset(static_cast<std::uint8_t *>(big_alloc(alloc_size(out_size))));
        if (!whole) return fail_after_inflate();
    }
    adler32_sum sum;
    if (interlaced)
        rebuild_passes(p, raw, whole.get(), ring.get(), ring.get() + 2 * p->row_bytes, &sum);
    else
        rebuild_rows(p, raw, whole.get(), ring.get(), &sum);
    if (sum.value() != stored_sum) {
        *failure = PAGINO_STATUS_PNG_CHECKSUM;
        return nullptr;
    }
    if (!own_raw && whole_size > out_size) {
        // 16-bit images and 8-bit RGBA leave spare bytes after the pixels.
        void *fit = std::realloc(whole.get(), held_size(out_size));
        if (fit) {
            (void)whole.release();
            whole.reset(static_cast<std::uint8_t *>(fit));
        }
    }
    return whole.release();
}

}  // namespace pngdec

}  // namespace pagino
