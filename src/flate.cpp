// Inflate: raw deflate data (RFC 1951) into a caller's buffer.
#include "pagino.h"

PAGINO_API int64_t zo_inflate(const uint8_t *src, uint64_t src_size, uint8_t *dst,
                              uint64_t capacity) {
    (void)src;
    (void)src_size;
    (void)dst;
    (void)capacity;
    return -1;
}
