// Calls shared between the library's own units, never exported (the build
// hides every symbol that pagino.h does not mark).  Tests and fuzz targets
// link the static archive and reach these directly.
#ifndef PAGINO_INTERNAL_H
#define PAGINO_INTERNAL_H

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>

// Owned malloc'd storage; release() hands it on, every other path frees it.
struct free_deleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
template <typename T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

// An open stream, closed on every path that does not take it with release().
struct file_closer {
    void operator()(std::FILE *f) const noexcept { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Storage for large buffers, released with free().  First touch of fresh
// pages dominates the cost of big copies (about 1 GB/s in 4 KiB pages, and
// as much again to release them); buffers of a huge page or more are asked
// for on transparent huge pages, which the kernel provides and releases
// several times faster.  Only the whole huge pages are advised: the tail
// stays in small pages, so no memory is taken beyond what is asked for.
inline void *big_alloc(std::size_t n) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;  // x86-64 huge page
    if (n < kHuge) return std::malloc(n);
    void *p = nullptr;
    if (posix_memalign(&p, kHuge, n) != 0) return nullptr;
    madvise(p, n / kHuge * kHuge, MADV_HUGEPAGE);  // advice only: refusal changes nothing
    return p;
}

// ---- Worker threads -----------------------------------------------------------

// Threads worth starting for `tasks` pieces of work: one per processor this
// process may run on, at most `limit` and at most one per task (1 if the
// system will not say).
inline int worker_count(std::uint64_t tasks, int limit) {
    cpu_set_t set;
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    if (n > limit) n = limit;
    if (static_cast<std::uint64_t>(n) > tasks) n = static_cast<int>(tasks);
    return n > 0 ? n : 1;
}

// Runs body() on the calling thread and on up to threads - 1 new ones, and
// returns when every run has returned.  A thread the system refuses is
// simply not started: body must share its work out dynamically, so that any
// number of runs, one included, completes it.  body must not throw.
template <typename Body>
void run_on_threads(int threads, Body &body) {
    constexpr int kMax = 16;
    pthread_t started[kMax];
    int n = 0;
    void *(*entry)(void *) = [](void *b) -> void * {
        (*static_cast<Body *>(b))();
        return nullptr;
    };
    for (int i = 1; i < threads && n < kMax; ++i)
        if (pthread_create(&started[n], nullptr, entry, &body) == 0) ++n;
    body();
    for (int i = 0; i < n; ++i) pthread_join(started[i], nullptr);
}

// Asks the kernel to map the whole pages inside [p, p + n) at once, before
// a read(2) fills them: one call instead of a fault for every page the copy
// reaches.  Advice only: a kernel without it changes nothing.
inline void prefault(void *p, std::size_t n) {
    constexpr std::uintptr_t kPage = 4096;
    auto first = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kPage - 1);
    if (end > first) madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
}

// Adler-32 of RFC 1950, the checksum that ends every zlib stream; update()
// may be called on consecutive pieces.
struct adler32 {
    // 65521: the largest prime below 2^16.  5552: the longest run of bytes
    // for which neither 32-bit sum can overflow before it is reduced.
    static constexpr std::uint32_t kMod = 65521;
    static constexpr std::uint64_t kRun = 5552;
    std::uint32_t s1 = 1, s2 = 0;
    void update(const std::uint8_t *p, std::uint64_t n) {
        while (n > 0) {
            std::uint64_t run = n < kRun ? n : kRun;
            n -= run;
#if defined(__SSE2__)
            // 16 bytes b[0..15] at a time: s2 gains 16 * s1 + sum (16 - i) * b[i]
            // and s1 gains sum b[i].  The lanes hold partial sums that are
            // combined in 64 bits once per run (5552 is a multiple of 16).
            std::uint64_t vec = run & ~std::uint64_t{15};
            if (vec) {
                const __m128i zero = _mm_setzero_si128();
                const __m128i w_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
                const __m128i w_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
                __m128i v1 = zero, vprev = zero, v2 = zero;
                for (std::uint64_t i = 0; i < vec; i += 16) {
                    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
                    vprev = _mm_add_epi32(vprev, v1);
                    v1 = _mm_add_epi32(v1, _mm_sad_epu8(b, zero));
                    v2 = _mm_add_epi32(v2, _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), w_lo));
                    v2 = _mm_add_epi32(v2, _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), w_hi));
                }
                alignas(16) std::uint32_t l1[4], lp[4], l2[4];
                _mm_store_si128(reinterpret_cast<__m128i *>(l1), v1);
                _mm_store_si128(reinterpret_cast<__m128i *>(lp), vprev);
                _mm_store_si128(reinterpret_cast<__m128i *>(l2), v2);
                std::uint64_t sum1 = std::uint64_t{l1[0]} + l1[2];  // sad fills lanes 0 and 2
                std::uint64_t prev = std::uint64_t{lp[0]} + lp[2];
                std::uint64_t sum2 = std::uint64_t{l2[0]} + l2[1] + l2[2] + l2[3];
                std::uint64_t t2 = s2 + std::uint64_t{s1} * vec + 16 * prev + sum2;
                s1 = static_cast<std::uint32_t>((s1 + sum1) % kMod);
                s2 = static_cast<std::uint32_t>(t2 % kMod);
                p += vec;
                run -= vec;
            }
#endif
            while (run--) {
                s1 += *p++;
                s2 += s1;
            }
            s1 %= kMod;
            s2 %= kMod;
        }
    }
    std::uint32_t value() const { return (s2 << 16) | s1; }
};

// The plain loop of the definition, one byte at a time: the reference the
// faster update() is held against.
inline std::uint32_t adler32_bytewise(std::uint32_t start, const std::uint8_t *p, std::uint64_t n) {
    std::uint32_t s1 = start & 0xFFFF, s2 = start >> 16;
    for (std::uint64_t i = 0; i < n; ++i) {
        s1 = (s1 + p[i]) % adler32::kMod;
        s2 = (s2 + s1) % adler32::kMod;
    }
    return (s2 << 16) | s1;
}

// ---- flate.cpp -------------------------------------------------------------

// The plain inflate decoder that zo_inflate must agree with on every input
// and every capacity: the same result, and the same bytes when it succeeds.
// Kept for the differential tests, the fuzz target and the benchmarks.
std::int64_t zo_inflate_reference(const std::uint8_t *src, std::uint64_t src_size,
                                  std::uint8_t *dst, std::uint64_t capacity);

// ---- pdf_write.cpp: stored zlib streams ---------------------------------

// Length of the stored zlib stream for n input bytes: header, one 5-byte
// header per block of at most 65535 bytes (one block for empty input), the
// data and the Adler-32.
std::uint64_t zstored_size(std::uint64_t n);

// Wraps n bytes into a stored zlib stream in new malloc'd storage; stores
// its length in *out_len.  NULL (and *out_len untouched) if out of memory.
std::uint8_t *zo_deflate(const std::uint8_t *data, std::uint64_t n,
                         std::uint64_t *out_len);

// ---- png.cpp: encoder ------------------------------------------------------

// The PNG format's limit on one chunk's data length (2^31 - 1); zo_png_write
// splits the image data over IDAT chunks of at most this many bytes.
constexpr std::uint64_t kPngMaxChunk = 0x7FFFFFFF;

// Length of the file zo_png_write builds for a width x height image with
// IDAT chunks of at most max_idat (1 to kPngMaxChunk) bytes; 0 for
// non-positive sizes or a file no 64-bit length can hold.
std::uint64_t png_file_size(std::int32_t width, std::int32_t height, std::uint64_t max_idat);

// The whole PNG file of zo_png_write in new malloc'd storage, its length in
// *out_len; NULL for bad arguments, sizes png_file_size refuses, or out of
// memory.
std::uint8_t *png_encode_mem(std::int32_t width, std::int32_t height, const std::uint8_t *rgba,
                             std::uint64_t max_idat, std::uint64_t *out_len);

// CRC-32 of PNG chunks (ISO 3309) over n bytes, by routine: 0 bytewise
// with the lazily built table (the reference), 1 sixteen bytes per step
// with tables, any other value the routine the encoder uses (carry-less
// multiply folding where the processor has it).  All give the same value.
std::uint32_t png_crc32(const std::uint8_t *p, std::uint64_t n, int routine);

// ---- png.cpp: decoder ------------------------------------------------------

// zo_png_decode on bytes already in memory (the file reading is the only
// difference); used by the fuzz target.
std::uint8_t *png_decode_mem(const std::uint8_t *data, std::uint64_t size,
                             std::int32_t *width, std::int32_t *height,
                             const char **message);

// ---- jpeg.cpp -------------------------------------------------------------

// What the conversion path needs to know about a JPEG before embedding it.
struct jpeg_frame_info {
    std::int32_t width;
    std::int32_t height;
    std::int32_t components;
    std::int32_t precision;  // sample precision of the frame header
};

// The header walk of zo_jpeg_info over bytes in memory; also reports the
// frame's sample precision.  Returns 1, or 0 leaving *info untouched.
int jpeg_probe_mem(const std::uint8_t *data, std::uint64_t size,
                   jpeg_frame_info *info);

// The JPEG decoder's inverse DCT of one block of dequantised coefficients
// (natural order) into 64 samples, by routine: 0 portable, 1 SSE2, 2 AVX,
// 3 AVX2 (dense over the rectangle that holds the non-zero coefficients);
// the decoder picks the widest one the processor has, and all give the same
// bits.  Returns 0 if this build or processor lacks the routine.
int jpeg_idct_routine(int routine, const std::int32_t *coef, std::uint8_t *out);

// Makes later zo_jpeg_decode_impl calls use inverse DCT routine idct (as
// numbered for jpeg_idct_routine) and YCbCr routine ycc (as for
// jpeg_ycc_routine) instead of the widest ones; -1 restores the widest.
// Returns 0, changing nothing, if this build or processor lacks either.
int jpeg_decode_routines(int idct, int ycc);

// The JPEG decoder's YCbCr to RGB conversion of n pixels (chroma at full
// resolution) to RGBA8, exposed so that a test can hold it against the
// double-precision formula on every input.  0 if out of memory.
int jpeg_ycc_to_rgba(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr,
                     std::uint8_t *rgba, std::size_t n);

// The same conversion by routine (0 portable, 1 SSE2), with chroma at full
// resolution or, if half is set, at half width (chroma sample x / 2 serves
// pixel x; cb and cr then hold (n + 1) / 2 samples).  0 if this build lacks
// the routine or out of memory.
int jpeg_ycc_routine(int routine, const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr,
                     std::uint8_t *rgba, std::size_t n, int half);

// The JPEG encoder's whole file for an RGBA8 image, built in memory by
// routine: 0 portable, 1 AVX2 (zo_jpeg_write picks the widest one the
// processor has; all give the same bytes).  A malloc'd buffer with *size
// set, or nullptr (and *size 0) when the arguments are refused, memory runs
// out, or this build or processor lacks the routine.
std::uint8_t *jpeg_encode_routine(int routine, std::int32_t width, std::int32_t height,
                                  const std::uint8_t *rgba, std::uint64_t *size);
// The encoder's colour conversion alone, by routine as above: ngroups groups
// of eight RGBA8 pixels to 24 bytes each (eight Y, eight Cb, eight Cr).
// Returns 0 if this build or processor lacks the routine.
int jpeg_convert_routine(int routine, const std::uint8_t *rgba, std::size_t ngroups, std::uint8_t *out);

#endif
