// PNG codec: decoder to RGBA8 and encoder from RGBA8.
#include "pagino.h"

#include "internal.h"

// ---- Decoder ---------------------------------------------------------------
// (the decoder's section: chunk walk, zlib wrapper and checksum, unfiltering,
// expansion to RGBA8)

std::uint8_t *png_decode_mem(const std::uint8_t *data, std::uint64_t size,
                             std::int32_t *width, std::int32_t *height,
                             const char **message) {
    (void)data;
    (void)size;
    *width = 0;
    *height = 0;
    *message = "png: decoder not built yet";
    return nullptr;
}

PAGINO_API std::uint8_t *zo_png_decode(const char *path, std::int32_t *width,
                                       std::int32_t *height, const char **message) {
    (void)path;
    *width = 0;
    *height = 0;
    *message = "png: decoder not built yet";
    return nullptr;
}


// ============================================================================

// ---- Encoder ---------------------------------------------------------------
// (the encoder's section: CRC-32, chunk framing, zo_png_write)

PAGINO_API int zo_png_write(const char *path, std::int32_t width, std::int32_t height,
                            const std::uint8_t *rgba) {
    (void)path;
    (void)width;
    (void)height;
    (void)rgba;
    return 0;
}
