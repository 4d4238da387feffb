// CRC-32 of ISO 3309 (the checksum of PNG chunks).
#ifndef PAGINO_BASE_CRC32_H
#define PAGINO_BASE_CRC32_H

#include <cstdint>

namespace pagino {

// Advances a running CRC register (start 0xFFFFFFFF, final XOR 0xFFFFFFFF by
// the caller) over n bytes with the fastest routine the processor has.
std::uint32_t crc32_update(std::uint32_t c, const std::uint8_t *p, std::uint64_t n);

// Whether crc32_update folds by carry-less multiplication in this process.
bool crc32_folds();

// The CRC-32 of n bytes by routine: 0 bytewise (the reference), 1 sixteen
// bytes per step with tables, any other value the routine crc32_update
// picks (carry-less multiply folding where the processor has it).  All give
// the same value.
std::uint32_t crc32_routine(const std::uint8_t *p, std::uint64_t n, int routine);

}  // namespace pagino

#endif
