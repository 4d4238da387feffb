// The PNG decoder's entry points: zo_png_decode (the file read whole, then
// both stages) and png_decode_mem (both stages on bytes in memory), and the
// message text they hand back.  State: the message buffer, one per thread.
#include "pagino.h"

#include "base/file.h"
#include "base/memory.h"
#include "png/decoder.h"
#include "png/png.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

using namespace pngdec;

namespace {

// The decoder's own message text; it keeps the last failure's message until
// the next failing call on the same thread.  One per thread, so that files
// decoded at once on several threads cannot mix their messages.
thread_local char s_png_msg[256];
constexpr char kNoMessage[] = "";
constexpr char kMsgNullArgument[] = "png: NULL argument";

std::uint8_t *png_fail(const char *text, const char **message) {
    std::snprintf(s_png_msg, sizeof s_png_msg, "%s", text);
    *message = s_png_msg;
    return nullptr;
}

// Both stages on a file image in memory.  When owner holds that image, it
// is released once the chunk walk has copied what it needs.
std::uint8_t *png_decode_bytes(const std::uint8_t *data, std::uint64_t size,
                               malloc_ptr<std::uint8_t> *owner, std::int32_t *width,
                               std::int32_t *height, const char **message) {
    *width = 0;
    *height = 0;
    png_parsed parsed;
    const char *failure = read_chunks(data, size, &parsed, true);
    if (owner) owner->reset();
    if (!failure) failure = validate_header(&parsed);
    if (failure) return png_fail(failure, message);
    std::uint8_t *pixels = reconstruct(&parsed, &failure);
    if (!pixels) return png_fail(failure, message);
    *width = parsed.width;
    *height = parsed.height;
    *message = kNoMessage;
    return pixels;
}

}  // namespace

std::uint8_t *png_decode_mem(const std::uint8_t *data, std::uint64_t size,
                             std::int32_t *width, std::int32_t *height,
                             const char **message) {
    return png_decode_bytes(data, size, nullptr, width, height, message);
}

const char *png_read_file(const char *path, file_bytes *out) {
    if (!read_whole_file(path, UINT64_MAX, out)) return kMsgCannotRead;
    if (out->size == 0) return kMsgBadSignature;
    return nullptr;
}

std::uint8_t *png_decode_file_bytes(file_bytes *file, std::int32_t *width, std::int32_t *height,
                                    const char **message) {
    *width = 0;
    *height = 0;
    const std::uint8_t *bytes = file->bytes.get();
    return png_decode_bytes(bytes, file->size, &file->bytes, width, height, message);
}

PAGINO_API std::uint8_t *zo_png_decode(const char *path, std::int32_t *width,
                                       std::int32_t *height, const char **message) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (!message) return nullptr;
    if (!path || !width || !height) return png_fail(kMsgNullArgument, message);
    file_bytes file;
    if (const char *failure = png_read_file(path, &file)) return png_fail(failure, message);
    return png_decode_file_bytes(&file, width, height, message);
}
