// What the flate stage offers the others: the inflate decoders (the exported
// zo_inflate is declared in pagino.h) and the stored zlib stream writer.
#ifndef PAGINO_FLATE_FLATE_H
#define PAGINO_FLATE_FLATE_H

#include <cstdint>

#include "flate/deflate.h"

// The plain inflate decoder that zo_inflate must agree with on every input
// and every capacity: the same result, and the same bytes when it succeeds.
// Kept for the differential tests, the fuzz target and the benchmarks.
std::int64_t zo_inflate_reference(const std::uint8_t *src, std::uint64_t src_size,
                                  std::uint8_t *dst, std::uint64_t capacity);

// Length of the stored zlib stream for n input bytes: header, one 5-byte
// header per block of at most 65535 bytes (one block for empty input), the
// data and the Adler-32.
std::uint64_t zstored_size(std::uint64_t n);

// Wraps n bytes into a stored zlib stream in new malloc'd storage; stores
// its length in *out_len.  NULL (and *out_len untouched) if out of memory.
std::uint8_t *zo_deflate(const std::uint8_t *data, std::uint64_t n,
                         std::uint64_t *out_len);

#endif
