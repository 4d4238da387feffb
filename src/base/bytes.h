// Byte order: big-endian stores for the formats that use it.
#ifndef PAGINO_BASE_BYTES_H
#define PAGINO_BASE_BYTES_H

#include <cstdint>

namespace pagino {

inline void put_be32(std::uint8_t *o, std::uint32_t a) {
    o[0] = static_cast<std::uint8_t>(a >> 24);
    o[1] = static_cast<std::uint8_t>(a >> 16);
    o[2] = static_cast<std::uint8_t>(a >> 8);
    o[3] = static_cast<std::uint8_t>(a);
}

}  // namespace pagino

#endif
