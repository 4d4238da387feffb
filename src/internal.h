// Calls shared between the library's own units, never exported (the build
// hides every symbol that pagino.h does not mark).  Tests and fuzz targets
// link the static archive and reach these directly.
#ifndef PAGINO_INTERNAL_H
#define PAGINO_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// Owned malloc'd storage; release() hands it on, every other path frees it.
struct free_deleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
template <typename T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

// ---- pdf_write.cpp: stored zlib streams ---------------------------------

// Length of the stored zlib stream for n input bytes: header, one 5-byte
// header per block of at most 65535 bytes (one block for empty input), the
// data and the Adler-32.
std::uint64_t zstored_size(std::uint64_t n);

// Wraps n bytes into a stored zlib stream in new malloc'd storage; stores
// its length in *out_len.  NULL (and *out_len untouched) if out of memory.
std::uint8_t *zo_deflate(const std::uint8_t *data, std::uint64_t n,
                         std::uint64_t *out_len);

// ---- png.cpp --------------------------------------------------------------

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
// (natural order) into 64 samples, by routine: 0 portable, 1 SSE2, 2 AVX
// (the decoder picks the widest one the processor has; all give the same
// bits).  Returns 0 if this build or processor lacks the routine.
int jpeg_idct_routine(int routine, const std::int32_t *coef, std::uint8_t *out);

// The JPEG decoder's YCbCr to RGB conversion of n pixels (chroma at full
// resolution) to RGBA8, exposed so that a test can hold it against the
// double-precision formula on every input.  0 if out of memory.
int jpeg_ycc_to_rgba(const std::uint8_t *y, const std::uint8_t *cb, const std::uint8_t *cr,
                     std::uint8_t *rgba, std::size_t n);

#endif
