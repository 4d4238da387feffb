// The conversion path on bytes: the JPEG header probe, then pdf_write on a
// JPEG record made from the same bytes (which walks them for an Adobe
// segment), or on a small RGBA record built from them.  Output goes to
// /dev/null; the document is still built in full.
#include "jpeg/jpeg.h"
#include "pagino.h"

#include <cstdint>
#include <cstring>

using namespace pagino;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const char *msg = nullptr;
    if (data[0] & 1) {
        jpeg_frame_info info;
        if (!jpeg_probe_mem(data, size, &info)) return 0;
        if (info.components < 1 || info.components > 4 || info.width < 1 || info.height < 1)
            __builtin_trap();  // the probe promised these ranges
        pdf_image rec{info.width, info.height, nullptr, const_cast<std::uint8_t *>(data), size,
                      info.components};
        const pdf_image *list[] = {&rec};
        pdf_write("/dev/null", list, 1, data[0] >> 6, 1 + data[0] % 300, &msg);
        return 0;
    }
    // RGBA: width and height from the next two bytes, pixels from the rest.
    if (size < 3) return 0;
    int w = 1 + data[1] % 64, h = 1 + data[2] % 64;
    std::size_t n = std::size_t(w) * h * 4;
    if (size - 3 < n) return 0;
    pdf_image rec{w, h, const_cast<std::uint8_t *>(data + 3), nullptr, 0, 0};
    const pdf_image *list[] = {&rec, &rec};
    if (!pdf_write("/dev/null", list, 1 + (data[0] >> 7), (data[0] >> 1) % 4, 72, &msg))
        __builtin_trap();  // every argument is valid: the write must succeed
    return 0;
}
