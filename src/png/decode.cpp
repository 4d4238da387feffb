// The PNG decoder's entry points: zo_png_decode (the file read whole, then
// both stages) and png_decode_mem (both stages on bytes in memory), and the
// message text zo_png_decode hands back for each status.  State: the
// message buffer, one per thread.
#include "pagino.h"

#include "base/file.h"
#include "base/memory.h"
#include "png/decoder.h"
#include "png/png.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace pagino {

using namespace pngdec;

namespace {

// zo_png_decode's words for each way a decode fails.
constexpr struct {
    pagino_status status;
    const char *text;
} kMessages[] = {
    {PAGINO_STATUS_CANNOT_OPEN, "png: cannot read file"},
    // The same failure where the caller finds the file opened and a read
    // failed.
    {PAGINO_STATUS_CANNOT_READ, "png: cannot read file"},
    {PAGINO_STATUS_NOT_PNG, "png: not a PNG file (bad signature)"},
    {PAGINO_STATUS_PNG_TRUNCATED_CHUNK, "png: truncated chunk"},
    {PAGINO_STATUS_PNG_BAD_HEADER, "png: bad IHDR length"},
    {PAGINO_STATUS_IMAGE_TOO_LARGE, "png: image too large"},
    {PAGINO_STATUS_PNG_BAD_PALETTE, "png: bad PLTE"},
    {PAGINO_STATUS_OUT_OF_MEMORY, "png: out of memory"},
    {PAGINO_STATUS_PNG_MISSING_CHUNKS, "png: missing IHDR or IDAT"},
    {PAGINO_STATUS_PNG_INTERLACE_METHOD, "png: unknown interlace method"},
    {PAGINO_STATUS_PNG_COLOR_TYPE, "png: unsupported color type"},
    {PAGINO_STATUS_PNG_NO_PALETTE, "png: palette PNG without PLTE"},
    {PAGINO_STATUS_PNG_BIT_DEPTH, "png: unsupported bit depth"},
    {PAGINO_STATUS_PNG_PALETTE_16, "png: 16-bit palette not supported"},
    {PAGINO_STATUS_PNG_ZLIB_HEADER, "png: bad zlib header in IDAT"},
    {PAGINO_STATUS_PNG_INFLATE, "png: inflate failed (corrupt or truncated stream)"},
    {PAGINO_STATUS_PNG_CHECKSUM, "png: adler-32 checksum mismatch"},
    {PAGINO_STATUS_IMAGE_DATA_NOT_KEPT, "png: image data not kept"},
    {PAGINO_STATUS_BAD_ARGUMENTS, "png: NULL argument"},
};

// The decoder's own message text; it keeps the last failure's message until
// the next failing call on the same thread.  One per thread, so that files
// decoded at once on several threads cannot mix their messages.
thread_local char s_png_msg[256];
constexpr char kNoMessage[] = "";

std::uint8_t *png_fail(pagino_status failure, const char **message) {
    std::snprintf(s_png_msg, sizeof s_png_msg, "%s", png_message(failure));
    *message = s_png_msg;
    return nullptr;
}

// Both stages on a file image in memory.  When owner holds that image, it
// is released once the chunk walk has copied what it needs.
std::uint8_t *png_decode_bytes(const std::uint8_t *data, std::uint64_t size,
                               malloc_ptr<std::uint8_t> *owner, std::int32_t *width,
                               std::int32_t *height, pagino_status *status) {
    *width = 0;
    *height = 0;
    png_parsed parsed;
    pagino_status failure = read_chunks(data, size, &parsed, true);
    if (owner) owner->reset();
    if (!failure) failure = validate_header(&parsed);
    if (failure) {
        *status = failure;
        return nullptr;
    }
    std::uint8_t *pixels = reconstruct(&parsed, status);
    if (!pixels) return nullptr;
    *width = parsed.width;
    *height = parsed.height;
    *status = PAGINO_OK;
    return pixels;
}

}  // namespace

const char *png_message(pagino_status status) {
    for (const auto &m : kMessages)
        if (m.status == status) return m.text;
    return kNoMessage;
}

std::uint8_t *png_decode_mem(const std::uint8_t *data, std::uint64_t size,
                             std::int32_t *width, std::int32_t *height,
                             pagino_status *status) {
    return png_decode_bytes(data, size, nullptr, width, height, status);
}

pagino_status png_read_file(const char *path, file_bytes *out) {
    if (!read_whole_file(path, UINT64_MAX, out)) return PAGINO_STATUS_CANNOT_OPEN;
    if (out->size == 0) return PAGINO_STATUS_NOT_PNG;
    return PAGINO_OK;
}

std::uint8_t *png_decode_file_bytes(file_bytes *file, std::int32_t *width, std::int32_t *height,
                                    pagino_status *status) {
    *width = 0;
    *height = 0;
    const std::uint8_t *bytes = file->bytes.get();
    return png_decode_bytes(bytes, file->size, &file->bytes, width, height, status);
}

}  // namespace pagino

using namespace pagino;

PAGINO_API std::uint8_t *zo_png_decode(const char *path, std::int32_t *width,
                                       std::int32_t *height, const char **message) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (!message) return nullptr;
    if (!path || !width || !height) return png_fail(PAGINO_STATUS_BAD_ARGUMENTS, message);
    file_bytes file;
    if (const pagino_status failure = png_read_file(path, &file)) return png_fail(failure, message);
    pagino_status status = PAGINO_OK;
    std::uint8_t *pixels = png_decode_file_bytes(&file, width, height, &status);
    if (!pixels) return png_fail(status, message);
    *message = kNoMessage;
    return pixels;
}
