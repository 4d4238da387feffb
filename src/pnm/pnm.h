// What the PNM stage offers: the netpbm formats (PBM, PGM and PPM in their
// plain and raw forms, and PAM) decoded into a decoded_picture, and the
// number of images a file holds one after another.
#ifndef PAGINO_PNM_PNM_H
#define PAGINO_PNM_PNM_H

#include "base/picture.h"

#include <cstdint>

namespace pagino {

// What a message of this stage says went wrong (see decode_fault).
decode_fault pnm_fault(const char *message);

// Whether the bytes begin as a netpbm file does ("P1" to "P7" and a
// whitespace or comment): the test that tells the format by content.
bool pnm_signature(const std::uint8_t *data, std::uint64_t size);

// The number of images the file holds one after another (at least 1), or
// a message when the first one is unreadable.  Counting stops at the first
// later image that is not whole: what follows the last good one is ignored,
// as netpbm's readers do.
const char *pnm_count(const std::uint8_t *data, std::uint64_t size, std::uint32_t *count);

// Image `index` (0 first) of the file, decoded.  Samples come out as the
// sample range of their depth holds them: maxval 255 or 65535 as stored,
// any other maxval scaled to 8 bits (maxval below 256) or 16 bits, rounded
// to nearest as netpbm scales them; grey with maxval 1, 3 or 15 and no
// alpha stays at 1, 2 or 4 bits.  PBM's 1 is black, so its samples are
// inverted.  Null on success, else a constant "pnm: ..." message and *out
// untouched.
const char *pnm_decode(const std::uint8_t *data, std::uint64_t size, std::uint32_t index,
                       decoded_picture *out);

}  // namespace pagino

#endif
