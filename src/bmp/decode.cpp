// The whole decode: the headers, then the pixels by their compression, then
// what the header says about showing them.
#include "bmp/bmp.h"
#include "bmp/reader.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

// Builds the picture in a local and moves it to *out only after the last step that can fail, so an
// error leaves *out untouched; the message returned is what bmp_fault sorts into a kind.
const char *bmp_decode(const std::uint8_t *data, std::uint64_t size, decoded_picture *out) {
    using namespace bmp;
    header h;
    if (const char *e = read_header(data, size, &h)) return e;
    decoded_picture p;
    const char *e = h.compression == kRle8 || h.compression == kRle4 ? read_rle(h, data, size, &p)
                                                                     : read_rows(h, data, size, &p);
    if (e) return e;
    p.x_dpi = h.x_dpi;
    p.y_dpi = h.y_dpi;
    if (h.icc_len) {
        auto *icc = static_cast<std::uint8_t *>(std::malloc(h.icc_len));
        if (!icc) return kMsgOutOfMemory;
        // No bounds check is needed here: read_showing sets icc_len only when icc_at + icc_len
        // lies within size.
        std::memcpy(icc, data + h.icc_at, h.icc_len);
        p.icc.reset(icc);
        p.icc_len = h.icc_len;
    }
    *out = std::move(p);
    return nullptr;
}

decode_fault bmp_fault(const char *message) {
    using namespace bmp;
    if (message == nullptr) return decode_fault::damaged;
    if (message_in(message, kOtherTexts.not_bmp)) return decode_fault::not_format;
    if (message_in(message, kOtherTexts.too_large)) return decode_fault::too_large;
    if (message_in(message, kOtherTexts.out_of_memory)) return decode_fault::out_of_memory;
    // Texts outside both tables, such as kMsgTruncated, fall through to damaged. The match goes by
    // where the message lies, so pass the returned pointer, not a copy.
    if (message_in(message, kRefusedTexts)) return decode_fault::unsupported;
    return decode_fault::damaged;
}

}  // namespace pagino
