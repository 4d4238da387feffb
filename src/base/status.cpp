// The table of statuses and the messages made from it.  The texts are what
// the tool prints after "PATH: ", the same whichever call or binding met
// the failure; a C call's own message (pagino_last_error, zo_png_decode's,
// pdf_write's) is made by its part from the status, never the other way
// round.
#include "base/status.h"

#include <cstring>

namespace pagino {

namespace {

using R = status_reason;

// In the order of their numbers; each number's hundred is its kind.
constexpr status_entry kStatuses[] = {
    {PAGINO_OK, PAGINO_ERROR_NONE, "OK", "", R::none},

    {PAGINO_STATUS_BAD_ARGUMENTS, PAGINO_ERROR_ARGUMENTS, "BAD_ARGUMENTS", "bad arguments", R::none},
    {PAGINO_STATUS_BAD_SETTING, PAGINO_ERROR_ARGUMENTS, "BAD_SETTING", "bad setting", R::own},
    {PAGINO_STATUS_UNKNOWN_SETTING, PAGINO_ERROR_ARGUMENTS, "UNKNOWN_SETTING", "unknown setting", R::none},
    {PAGINO_STATUS_NO_ROOM, PAGINO_ERROR_ARGUMENTS, "NO_ROOM", "no room for a page", R::own},
    {PAGINO_STATUS_NULL_PATH, PAGINO_ERROR_ARGUMENTS, "NULL_PATH", "a path in the list is NULL", R::none},
    {PAGINO_STATUS_PATH_TOO_LONG, PAGINO_ERROR_ARGUMENTS, "PATH_TOO_LONG",
     "an entry's path is longer than 4095 bytes", R::none},
    {PAGINO_STATUS_BAD_PAGE_SIZE_MODE, PAGINO_ERROR_ARGUMENTS, "BAD_PAGE_SIZE_MODE", "bad page size mode",
     R::none},
    {PAGINO_STATUS_BAD_IMAGE, PAGINO_ERROR_ARGUMENTS, "BAD_IMAGE", "bad image", R::none},
    {PAGINO_STATUS_IMAGE_DATA_NOT_KEPT, PAGINO_ERROR_ARGUMENTS, "IMAGE_DATA_NOT_KEPT", "image data not kept",
     R::none},
    {PAGINO_STATUS_PDFA_TEXT, PAGINO_ERROR_ARGUMENTS, "PDFA_TEXT",
     "a control character, which PDF/A's XMP metadata cannot hold", R::none},
    {PAGINO_STATUS_CONVERTING, PAGINO_ERROR_ARGUMENTS, "CONVERTING",
     "the context is converting (a call from its progress callback)", R::none},
    {PAGINO_STATUS_BAD_VALUE, PAGINO_ERROR_ARGUMENTS, "BAD_VALUE", "a value the setter does not take", R::own},
    {PAGINO_STATUS_UNKNOWN_INFO_KEY, PAGINO_ERROR_ARGUMENTS, "UNKNOWN_INFO_KEY",
     "not a document information key", R::none},

    {PAGINO_STATUS_CANNOT_OPEN, PAGINO_ERROR_INPUT_OPEN, "CANNOT_OPEN", "cannot open", R::system},
    {PAGINO_STATUS_CANNOT_READ, PAGINO_ERROR_INPUT_OPEN, "CANNOT_READ", "cannot read", R::system},
    {PAGINO_STATUS_NOT_REGULAR_FILE, PAGINO_ERROR_INPUT_OPEN, "NOT_REGULAR_FILE", "not a regular file", R::none},
    {PAGINO_STATUS_CANNOT_OPEN_DIRECTORY, PAGINO_ERROR_INPUT_OPEN, "CANNOT_OPEN_DIRECTORY", "cannot open",
     R::system},

    {PAGINO_STATUS_NOT_IMAGE, PAGINO_ERROR_INPUT_FORMAT, "NOT_IMAGE",
     "not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file", R::none},
    {PAGINO_STATUS_EMPTY_FILE, PAGINO_ERROR_INPUT_FORMAT, "EMPTY_FILE", "empty file", R::none},
    {PAGINO_STATUS_NOT_IMAGE_NAME, PAGINO_ERROR_INPUT_FORMAT, "NOT_IMAGE_NAME",
     "not named .png, .jpg, .jpeg, .tif, .tiff, .gif, .bmp, .pbm, .pgm, .ppm, .pam, .pnm, .jp2, .j2k or .jpx",
     R::none},
    {PAGINO_STATUS_NO_IMAGES, PAGINO_ERROR_INPUT_FORMAT, "NO_IMAGES", "no image files in directory",
     R::none},
    {PAGINO_STATUS_NOT_PNG, PAGINO_ERROR_INPUT_FORMAT, "NOT_PNG", "not a PNG file", R::none},
    {PAGINO_STATUS_NOT_JPEG, PAGINO_ERROR_INPUT_FORMAT, "NOT_JPEG", "not a JPEG file", R::none},
    {PAGINO_STATUS_EMPTY_IMAGE, PAGINO_ERROR_INPUT_FORMAT, "EMPTY_IMAGE", "empty", R::none},
    {PAGINO_STATUS_CUT_PNG_SIGNATURE, PAGINO_ERROR_INPUT_FORMAT, "CUT_PNG_SIGNATURE",
     "ends within the PNG signature", R::none},
    {PAGINO_STATUS_CUT_JPEG_SIGNATURE, PAGINO_ERROR_INPUT_FORMAT, "CUT_JPEG_SIGNATURE",
     "ends within the JPEG signature", R::none},
    {PAGINO_STATUS_NOT_TIFF, PAGINO_ERROR_INPUT_FORMAT, "NOT_TIFF", "not a TIFF file", R::none},
    {PAGINO_STATUS_NOT_GIF, PAGINO_ERROR_INPUT_FORMAT, "NOT_GIF", "not a GIF file", R::none},
    {PAGINO_STATUS_NOT_BMP, PAGINO_ERROR_INPUT_FORMAT, "NOT_BMP", "not a BMP file", R::none},
    {PAGINO_STATUS_NOT_PNM, PAGINO_ERROR_INPUT_FORMAT, "NOT_PNM", "not a netpbm file", R::none},
    {PAGINO_STATUS_NOT_JP2, PAGINO_ERROR_INPUT_FORMAT, "NOT_JP2", "not a JPEG 2000 file", R::none},

    {PAGINO_STATUS_JPEG_DAMAGED, PAGINO_ERROR_INPUT_DAMAGED, "JPEG_DAMAGED", "damaged JPEG", R::none},
    {PAGINO_STATUS_INPUT_CHANGED, PAGINO_ERROR_INPUT_DAMAGED, "INPUT_CHANGED", "changed during the conversion",
     R::none},
    // A page of headers alone, which readers refuse to draw.
    {PAGINO_STATUS_JPEG_NO_SCAN, PAGINO_ERROR_INPUT_DAMAGED, "JPEG_NO_SCAN", "damaged JPEG: no image data",
     R::none},
    {PAGINO_STATUS_PNG_TRUNCATED_CHUNK, PAGINO_ERROR_INPUT_DAMAGED, "PNG_TRUNCATED_CHUNK",
     "damaged PNG: truncated chunk", R::none},
    {PAGINO_STATUS_PNG_BAD_HEADER, PAGINO_ERROR_INPUT_DAMAGED, "PNG_BAD_HEADER", "damaged PNG: bad image header",
     R::none},
    {PAGINO_STATUS_PNG_BAD_PALETTE, PAGINO_ERROR_INPUT_DAMAGED, "PNG_BAD_PALETTE", "damaged PNG: bad palette",
     R::none},
    {PAGINO_STATUS_PNG_MISSING_CHUNKS, PAGINO_ERROR_INPUT_DAMAGED, "PNG_MISSING_CHUNKS",
     "damaged PNG: no image header or no image data", R::none},
    // PNG allows none of these values; the decoder's words for them, which
    // people have seen, say unsupported.
    {PAGINO_STATUS_PNG_INTERLACE_METHOD, PAGINO_ERROR_INPUT_DAMAGED, "PNG_INTERLACE_METHOD",
     "unsupported PNG: unknown interlace method", R::none},
    {PAGINO_STATUS_PNG_COLOR_TYPE, PAGINO_ERROR_INPUT_DAMAGED, "PNG_COLOR_TYPE", "unsupported PNG: color type",
     R::none},
    {PAGINO_STATUS_PNG_NO_PALETTE, PAGINO_ERROR_INPUT_DAMAGED, "PNG_NO_PALETTE", "damaged PNG: no palette",
     R::none},
    {PAGINO_STATUS_PNG_BIT_DEPTH, PAGINO_ERROR_INPUT_DAMAGED, "PNG_BIT_DEPTH", "unsupported PNG: bit depth",
     R::none},
    {PAGINO_STATUS_PNG_PALETTE_16, PAGINO_ERROR_INPUT_DAMAGED, "PNG_PALETTE_16",
     "unsupported PNG: 16-bit palette", R::none},
    {PAGINO_STATUS_PNG_ZLIB_HEADER, PAGINO_ERROR_INPUT_DAMAGED, "PNG_ZLIB_HEADER",
     "damaged PNG: corrupt compressed data", R::none},
    {PAGINO_STATUS_PNG_INFLATE, PAGINO_ERROR_INPUT_DAMAGED, "PNG_INFLATE", "damaged PNG: corrupt compressed data",
     R::none},
    {PAGINO_STATUS_PNG_CHECKSUM, PAGINO_ERROR_INPUT_DAMAGED, "PNG_CHECKSUM",
     "damaged PNG: checksum mismatch in the compressed data", R::none},
    // The other formats' decoders give their own words for what is wrong.
    {PAGINO_STATUS_TIFF_DAMAGED, PAGINO_ERROR_INPUT_DAMAGED, "TIFF_DAMAGED", "damaged TIFF", R::detail},
    {PAGINO_STATUS_GIF_DAMAGED, PAGINO_ERROR_INPUT_DAMAGED, "GIF_DAMAGED", "damaged GIF", R::detail},
    {PAGINO_STATUS_BMP_DAMAGED, PAGINO_ERROR_INPUT_DAMAGED, "BMP_DAMAGED", "damaged BMP", R::detail},
    {PAGINO_STATUS_PNM_DAMAGED, PAGINO_ERROR_INPUT_DAMAGED, "PNM_DAMAGED", "damaged netpbm file", R::detail},
    {PAGINO_STATUS_JP2_DAMAGED, PAGINO_ERROR_INPUT_DAMAGED, "JP2_DAMAGED", "damaged JPEG 2000 file", R::detail},

    {PAGINO_STATUS_JPEG_12_BIT, PAGINO_ERROR_INPUT_UNSUPPORTED, "JPEG_12_BIT",
     "unsupported JPEG: only 8-bit JPEG files can go into a PDF", R::none},
    {PAGINO_STATUS_JPEG_TWO_COMPONENTS, PAGINO_ERROR_INPUT_UNSUPPORTED, "JPEG_TWO_COMPONENTS",
     "unsupported JPEG: a 2-component JPEG has no PDF colour space", R::none},
    {PAGINO_STATUS_JPEG_LOSSLESS, PAGINO_ERROR_INPUT_UNSUPPORTED, "JPEG_LOSSLESS",
     "unsupported JPEG: lossless JPEG", R::none},
    {PAGINO_STATUS_JPEG_HIERARCHICAL, PAGINO_ERROR_INPUT_UNSUPPORTED, "JPEG_HIERARCHICAL",
     "unsupported JPEG: hierarchical JPEG", R::none},
    {PAGINO_STATUS_JPEG_ARITHMETIC, PAGINO_ERROR_INPUT_UNSUPPORTED, "JPEG_ARITHMETIC",
     "unsupported JPEG: arithmetic-coded JPEG", R::none},
    // The flags that would take the picture are named: the first part is
    // chosen, the others mostly by default.
    {PAGINO_STATUS_PDFA_TRANSPARENCY, PAGINO_ERROR_INPUT_UNSUPPORTED, "PDFA_TRANSPARENCY",
     "not for PDF/A-1: transparency (--pdfa 2b allows it; --flatten composes it onto white)", R::none},
    {PAGINO_STATUS_PDFA_16_BIT, PAGINO_ERROR_INPUT_UNSUPPORTED, "PDFA_16_BIT",
     "not for PDF/A-1: 16-bit samples (--pdfa 2b allows them)", R::none},
    {PAGINO_STATUS_PDFA_CMYK_NO_PROFILE, PAGINO_ERROR_INPUT_UNSUPPORTED, "PDFA_CMYK_NO_PROFILE",
     "not for PDF/A: a CMYK JPEG without a CMYK profile of its own, which colours outside the sRGB "
     "output intent need",
     R::none},
    {PAGINO_STATUS_PDFA_1_PROFILE_VERSION, PAGINO_ERROR_INPUT_UNSUPPORTED, "PDFA_1_PROFILE_VERSION",
     "not for PDF/A-1: an ICC profile of version 4 or later (--pdfa 2b allows it)", R::none},
    {PAGINO_STATUS_PDFA_PROFILE_VERSION, PAGINO_ERROR_INPUT_UNSUPPORTED, "PDFA_PROFILE_VERSION",
     "not for PDF/A: an ICC profile of version 5 or later", R::none},
    {PAGINO_STATUS_PDFA_PAGE_UNIT, PAGINO_ERROR_INPUT_UNSUPPORTED, "PDFA_PAGE_UNIT",
     "not for PDF/A-1: a page longer than 14400 pt, which needs PDF 1.6 (--pdfa 2b allows it)", R::none},
    {PAGINO_STATUS_PDFA_1_JPEG2000, PAGINO_ERROR_INPUT_UNSUPPORTED, "PDFA_1_JPEG2000",
     "not for PDF/A-1: a JPEG 2000 image, which needs PDF 1.5 (--pdfa 2b allows it)", R::none},
    {PAGINO_STATUS_PDFA_CMYK_PICTURE, PAGINO_ERROR_INPUT_UNSUPPORTED, "PDFA_CMYK_PICTURE",
     "not for PDF/A: a CMYK picture without a CMYK profile of its own, which colours outside the sRGB "
     "output intent need",
     R::none},
    {PAGINO_STATUS_TIFF_UNSUPPORTED, PAGINO_ERROR_INPUT_UNSUPPORTED, "TIFF_UNSUPPORTED", "unsupported TIFF",
     R::detail},
    {PAGINO_STATUS_BMP_UNSUPPORTED, PAGINO_ERROR_INPUT_UNSUPPORTED, "BMP_UNSUPPORTED", "unsupported BMP", R::detail},
    {PAGINO_STATUS_PNM_UNSUPPORTED, PAGINO_ERROR_INPUT_UNSUPPORTED, "PNM_UNSUPPORTED", "unsupported netpbm file",
     R::detail},
    {PAGINO_STATUS_JP2_UNSUPPORTED, PAGINO_ERROR_INPUT_UNSUPPORTED, "JP2_UNSUPPORTED", "unsupported JPEG 2000 file",
     R::detail},
    // poppler draws no opacity channel of a JPEG 2000 image (it takes RGBA
    // for CMYK): such a page would look different in each reader.
    {PAGINO_STATUS_JP2_ALPHA, PAGINO_ERROR_INPUT_UNSUPPORTED, "JP2_ALPHA",
     "unsupported JPEG 2000 file: an alpha channel, which PDF readers do not all draw", R::none},

    {PAGINO_STATUS_OUTPUT_OPEN, PAGINO_ERROR_OUTPUT, "OUTPUT_OPEN", "cannot write output", R::system},
    {PAGINO_STATUS_OUTPUT_WRITE, PAGINO_ERROR_OUTPUT, "OUTPUT_WRITE", "cannot write output", R::system},
    {PAGINO_STATUS_OUTPUT_IS_DIRECTORY, PAGINO_ERROR_OUTPUT, "OUTPUT_IS_DIRECTORY", "output is a directory",
     R::none},
    {PAGINO_STATUS_OUTPUT_NO_DIRECTORY, PAGINO_ERROR_OUTPUT, "OUTPUT_NO_DIRECTORY",
     "output directory does not exist", R::none},

    {PAGINO_STATUS_OUT_OF_MEMORY, PAGINO_ERROR_MEMORY, "OUT_OF_MEMORY", "out of memory", R::none},

    {PAGINO_STATUS_IMAGE_TOO_LARGE, PAGINO_ERROR_TOO_LARGE, "IMAGE_TOO_LARGE", "image too large", R::none},
    {PAGINO_STATUS_DOCUMENT_TOO_LARGE, PAGINO_ERROR_TOO_LARGE, "DOCUMENT_TOO_LARGE",
     "the document is too large", R::none},

    {PAGINO_STATUS_STOPPED, PAGINO_ERROR_STOPPED, "STOPPED", "stopped by the progress callback", R::none},
    {PAGINO_STATUS_WRITE_STOPPED, PAGINO_ERROR_STOPPED, "WRITE_STOPPED", "stopped by the write callback",
     R::none},
    {PAGINO_STATUS_STOP_FLAG, PAGINO_ERROR_STOPPED, "STOP_FLAG", "stopped by the stop flag", R::none},

    // About the output, but not the output's failure: the output was never
    // touched, and the one to fix is the command.
    {PAGINO_STATUS_OUTPUT_IS_INPUT, PAGINO_ERROR_OUTPUT_IS_INPUT, "OUTPUT_IS_INPUT", "is also an input",
     R::none},
};

// Text written snprintf's way: as much as fits, and the length it would take.
struct sink {
    // May be null as long as cap is 0, since put and end then write nothing and the sink only
    // measures.
    char *out;
    // cap counts the byte for the closing NUL. len counts every byte put, stored or not, so it can
    // pass cap; the text is stored whole exactly when len ends below cap.
    std::size_t cap, len = 0;
    // Takes a length, so s needs no NUL at its end. The stored text is not terminated until end()
    // runs.
    void put(const char *s, std::size_t n) {
        // This test also covers cap 0, where cap - 1 - len below would wrap round to a huge room.
        // Once the text has overflowed, later puts copy nothing and only count.
        if (len < cap) {
            // One byte is held back for the NUL. With cap 8 and len 5, room is 2: a put of 4 bytes
            // stores 2 of them at indexes 5 and 6, len becomes 9, and end() puts the NUL at index
            // 7.
            const std::size_t room = cap - 1 - len;
            std::memcpy(out + len, s, n < room ? n : room);
        }
        // Grows by all of n, not by what was copied, so that the final length tells a caller how
        // big a buffer the whole text takes.
        len += n;
    }
    // For NUL-terminated text only; a null s is not allowed, so optional parts are tested before
    // they are put.
    void put(const char *s) { put(s, std::strlen(s)); }
    std::size_t end() {
        // Text that fits is closed right after its last byte, text that was cut in the buffer's
        // last byte. With cap 0 there is no byte to write, and out may be null.
        if (cap) out[len < cap ? len : cap - 1] = '\0';
        // The length leaves out the NUL: a result of cap or more means the text was cut, and a
        // buffer for all of it needs one byte more than the result.
        return len;
    }
};

}  // namespace

// Takes a plain int, so that a number from a caller that matches no status can be looked up too.
// The entry found lives in the constant table, so the pointer stays valid and nobody frees it.
const status_entry *status_find(int status) {
    // A scan from the first entry on, which relies neither on the order of the table nor on the
    // numbers being without gaps. Were a number listed twice, the first entry would win.
    for (const status_entry &e : kStatuses)
        if (e.status == status) return &e;
    // Callers have to test for this: make_message turns it into an empty message, the C calls
    // below into null or PAGINO_ERROR_NONE.
    return nullptr;
}

// count is written without a test, so it must not be null.
const status_entry *status_table(std::size_t *count) {
    *count = sizeof kStatuses / sizeof kStatuses[0];
    // The table itself, not a copy; the count includes the PAGINO_OK entry at its head.
    return kStatuses;
}

namespace {

// The GNU strerror_r returns its text, the POSIX one fills the buffer.
[[maybe_unused]] const char *reason_of(int r, const char *buf) { return r == 0 ? buf : "Unknown error"; }
// Picked by overload when strerror_r returns a pointer. That text may lie outside the buffer, so
// the buffer is ignored here; the int form above reads the buffer, and only after a result of 0.
// One build calls just one of the two, hence maybe_unused on both.
[[maybe_unused]] const char *reason_of(const char *r, const char *) { return r; }

}  // namespace

// The caller must use the returned pointer rather than buf, which may not hold the text. The
// pointer may also point into buf, so it is good only as long as buf is.
const char *system_reason(int err, char *buf, std::size_t cap) {
    // Needs cap of at least 1. It leaves buf a valid empty string even where strerror_r returns a
    // text of its own and never touches the buffer.
    buf[0] = '\0';
    // The return type of strerror_r chooses the reason_of overload at compile time, so no macro
    // has to tell the C libraries apart.
    return reason_of(strerror_r(err, buf, cap), buf);
}

namespace {

// The message of status about name, with lead before the status's text.
std::size_t make_message(char *out, std::size_t cap, int status, const char *name, int err,
                         const char *own, const char *lead) {
    // Everything after this depends on the entry: its reason decides whether own and err are used
    // at all.
    const status_entry *e = status_find(status);
    // Built before the early return, so that an unknown status still leaves an empty string in a
    // buffer with room, and a length of 0.
    sink s{out, cap};
    // No failure, no message.
    if (!e || e->status == PAGINO_OK) return s.end();
    // Without a name there is no ": " either, and the message begins with lead or the text.
    if (name && *name) {
        // The quoted name straight into the message: its length is known
        // only once it is written.
        const std::size_t at = s.len;
        // The bytes left, NUL included. The test keeps the subtraction from wrapping when cap is
        // 0.
        const std::size_t room = at < cap ? cap - at : 0;
        // quote_name returns the whole length even when it had to cut, so len may pass cap here
        // and the later puts then only count. With cap 10 and a plain name of 12 bytes, 9 bytes
        // and a NUL are stored and len becomes 12. The NUL it writes after a name that fits is
        // overwritten by the next put or by end(). With no room it gets a null pointer and a size
        // of 0, and only measures.
        s.len += quote_name(room ? out + at : nullptr, room, name);
        s.put(": ");
    }
    // Stands between the name and the text, as in "a.png: skipped: empty file"; it is empty for an
    // ordinary message, but never null.
    s.put(lead);
    // Here own replaces the text, while a detail status keeps the text and adds own after it. A
    // status with any other reason ignores own, so passing it there does no harm.
    if (e->reason == status_reason::own && own && *own)
        s.put(own);
    else
        s.put(e->text);
    // For example name "a.tif", PAGINO_STATUS_TIFF_DAMAGED and own "image data ends early" give
    // "a.tif: damaged TIFF: image data ends early", 42 bytes long. Without own the message stops
    // after "damaged TIFF".
    if (e->reason == status_reason::detail && own && *own) {
        s.put(": ");
        s.put(own);
    }
    // An err of 0 means that no system error is known, and adding its text would be misleading.
    // For statuses of another reason err is ignored, so a stale errno cannot get into their
    // messages.
    if (e->reason == status_reason::system && err != 0) {
        // Scratch space for system_reason, whose result may point into it; the text is copied into
        // the message before buf goes out of scope.
        char buf[256];
        s.put(": ");
        s.put(system_reason(err, buf, sizeof buf));
    }
    // Closes the text on the normal path; without it the buffer could be left with no NUL.
    return s.end();
}

}  // namespace

std::size_t status_message(char *out, std::size_t cap, int status, const char *name, int err,
                           const char *own) {
    // The empty lead leaves nothing between the name and the text.
    return make_message(out, cap, status, name, err, own, "");
}

std::size_t skip_message(char *out, std::size_t cap, int status, const char *name, int err) {
    // own is null, so a status whose reason is own or detail shows just its table text: "a.tif:
    // skipped: damaged TIFF". The system's reason is still added when err is not 0.
    return make_message(out, cap, status, name, err, nullptr, "skipped: ");
}

}  // namespace pagino

using namespace pagino;

// The string is a constant of the library: it stays valid and must not be freed. PAGINO_OK gives
// an empty string, an unknown number null.
PAGINO_API const char *pagino_status_text(pagino_status status) {
    const status_entry *e = status_find(status);
    return e ? e->text : nullptr;
}

PAGINO_API pagino_error_kind pagino_status_kind(pagino_status status) {
    const status_entry *e = status_find(status);
    // An unknown number gets the same kind as PAGINO_OK; the null from pagino_status_text or
    // pagino_status_name tells the two apart.
    return e ? e->kind : PAGINO_ERROR_NONE;
}

PAGINO_API const char *pagino_status_name(pagino_status status) {
    const status_entry *e = status_find(status);
    // The name comes without its prefix: "EMPTY_FILE" for PAGINO_STATUS_EMPTY_FILE.
    return e ? e->name : nullptr;
}

// Takes no words of a failing part, so for statuses whose reason is own or detail the message
// holds the table's text alone.
PAGINO_API std::size_t pagino_status_message(pagino_status status, const char *name, int err, char *buf,
                                             std::size_t cap) {
    // A null buf asks for the length only, whatever cap says; with cap left as it was, the sink
    // would write through the null pointer.
    if (!buf) cap = 0;
    // No buffer reaches past the end of the address space: the size is wrong.
    if (buf_past_memory(buf, cap)) return 0;
    // A caller can call once with a null buf, allocate the result plus one byte, and call again
    // with the same arguments. A size refused above returns 0 with buf untouched, whereas an
    // unknown status returns 0 after writing an empty string if cap is above 0.
    return status_message(buf, cap, status, name, err, nullptr);
}
