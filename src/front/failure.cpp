// Failures as the calls report them.  Every part says what failed by status
// (base/status.h); here a failure becomes the context's two messages: the
// one in plain words, made by the table's one maker for the tool, the
// bindings and C alike, and the call's own, whose words C programs match
// and which therefore stay each call's (it names the call, and passes the
// PNG decoder's and the writer's words on).  The call's name is added here
// and nowhere else.
#include "front/front.h"

#include "png/png.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pagino {

namespace {

// The calls' own messages, after the call's name where they have one.
constexpr const char *kMsgBadArgs = "%s: bad arguments";
constexpr const char *kMsgSingleNull = "pagino_single: NULL path";
constexpr const char *kMsgTextNull = "%s: NULL argument";
constexpr const char *kMsgSingleName = "pagino_single: not a .png/.jpg image";
constexpr const char *kMsgBadPath = "%s: bad image path";
constexpr const char *kMsgUnknownSetting = "unknown setting \"%s\"";
constexpr const char *kMsgSetting = "%s: %s";
constexpr const char *kMsgOom = "%s: out of memory";
constexpr const char *kMsgSingleError = "pagino: error";
constexpr const char *kMsgStopped = "%s: stopped by the progress callback";
constexpr const char *kMsgWriteStopped = "%s: stopped by the write callback";
constexpr const char *kMsgStopFlag = "%s: stopped by the stop flag";
constexpr const char *kMsgOutputIsInput = "%s: the output is also an input: %s";
constexpr const char *kMsgDirOpen = "%s: cannot open directory";
constexpr const char *kMsgDirEmpty = "%s: no images in directory";
constexpr const char *kMsgDirTooLong = "%s: path of an entry is longer than 4095 characters";
constexpr const char *kMsgSingleRead = "pagino_single: failed to read image";
constexpr const char *kMsgFailedOn = "%s: failed on %s";
constexpr const char *kMsgNeither = "%s: not a PNG or JPEG file%s%s";
constexpr const char *kMsgMemEmpty = "%s: %s is empty";
constexpr const char *kMsgMemNeither = "%s: %s is neither PNG nor JPEG";
constexpr const char *kMsgMemCut = "%s: %s ends within its %s signature";
// PDF carries DCT data of 8-bit samples only, and has no colour space for two
// components; either file would give a document no reader can show.
constexpr const char *kMsgJpegPrecision = "%s: only 8-bit JPEG can be embedded%s%s";
constexpr const char *kMsgJpegTwo = "%s: a 2-component JPEG has no PDF colour space%s%s";
// JPEG processes PDF has no filter for.
constexpr const char *kMsgJpegProcess = "%s: %s JPEG is not supported%s%s";
// Headers without a scan, or a scan without data: a page readers refuse to
// draw.
constexpr const char *kMsgJpegNoScan = "%s: no image data%s%s";
// The document information's refusals.
constexpr const char *kMsgInfoNull = "%s: NULL key";
constexpr const char *kMsgInfoKey = "%s: no document information key \"%s\"";
constexpr const char *kMsgInfoValue = "%s: %s %s";

constexpr const char *kCallNames[] = {
    "pagino_single",         "pagino_multiple",       "pagino_directory",
    "pagino_convert_files",  "pagino_convert_memory", "pagino_convert_directory",
    "pagino_context_list_directory", "pagino_context_set_text", "pagino_context_check",
    "pagino_convert_files2", "pagino_convert_memory2", "pagino_convert_directory2",
    "pagino_init",           "pagino_cleanup",        "pagino_set_page_size",
    "pagino_set_dpi",        "pagino_set_progress",   "pagino_set_compression",
    "pagino_set_auto_orient", "pagino_set_dpi_from_file", "pagino_set_order",
    "pagino_set_info",       "pagino_context_free",   "pagino_context_set",
    "pagino_context_set_paper", "pagino_context_set_margins", "pagino_context_set_gap",
    "pagino_context_set_info", "pagino_context_set_progress", "pagino_context_set_progress_stop",
    "pagino_context_set_stop_flag",
};

static_assert(sizeof kCallNames / sizeof kCallNames[0] ==
                  static_cast<int>(front_call::context_set_stop_flag) + 1,
              "a name for every call");

[[gnu::format(printf, 2, 3)]] void put(char *dst, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(dst, kErrSize, fmt, ap);
    va_end(ap);
}

// The message of an entry's load, as the list calls give it.  A single
// conversion names no path: it has only one.
void entry_message(char *out, front_call call, const failure &f, const char *name) {
    const char *c = call_name(call);
    const bool single = call == front_call::single;
    const char *sep = single ? "" : ": ";
    const char *shown = single ? "" : name;
    switch (f.status) {
    case PAGINO_STATUS_NULL_PATH:
    case PAGINO_STATUS_NOT_IMAGE_NAME:
        return single ? put(out, "%s", kMsgSingleName) : put(out, kMsgBadPath, c);
    case PAGINO_STATUS_EMPTY_IMAGE: return put(out, kMsgMemEmpty, c, name);
    case PAGINO_STATUS_CUT_PNG_SIGNATURE: return put(out, kMsgMemCut, c, name, "PNG");
    case PAGINO_STATUS_CUT_JPEG_SIGNATURE: return put(out, kMsgMemCut, c, name, "JPEG");
    case PAGINO_STATUS_NOT_IMAGE:
        if (call == front_call::convert_memory || call == front_call::convert_memory2)
            return put(out, kMsgMemNeither, c, name);
        return put(out, kMsgNeither, c, sep, shown);
    case PAGINO_STATUS_JPEG_LOSSLESS:
    case PAGINO_STATUS_JPEG_HIERARCHICAL:
    case PAGINO_STATUS_JPEG_ARITHMETIC: {
        if (single) break;
        const char *process = f.status == PAGINO_STATUS_JPEG_LOSSLESS       ? "lossless"
                              : f.status == PAGINO_STATUS_JPEG_HIERARCHICAL ? "hierarchical"
                                                                            : "arithmetic-coded";
        return put(out, kMsgJpegProcess, c, process, sep, shown);
    }
    case PAGINO_STATUS_JPEG_12_BIT:
        if (single && f.unread_for_single) break;
        return put(out, kMsgJpegPrecision, c, sep, shown);
    case PAGINO_STATUS_JPEG_TWO_COMPONENTS: return put(out, kMsgJpegTwo, c, sep, shown);
    case PAGINO_STATUS_JPEG_NO_SCAN: return put(out, kMsgJpegNoScan, c, sep, shown);
    // What an archival document cannot hold: the reason, then the entry.
    case PAGINO_STATUS_PDFA_TRANSPARENCY:
    case PAGINO_STATUS_PDFA_16_BIT:
    case PAGINO_STATUS_PDFA_CMYK_NO_PROFILE:
    case PAGINO_STATUS_PDFA_1_PROFILE_VERSION:
    case PAGINO_STATUS_PDFA_PROFILE_VERSION:
    case PAGINO_STATUS_PDFA_1_JPEG2000:
    case PAGINO_STATUS_PDFA_CMYK_PICTURE:
        return put(out, "%s: %s%s%s", c, pagino_status_text(f.status), sep, shown);
    default: break;
    }
    if (single) return put(out, "%s", kMsgSingleRead);
    put(out, kMsgFailedOn, c, name);
}

// The message of a failure of the call itself.
void call_message(char *out, front_call call, const failure &f, const char *subject,
                  const char *own) {
    const char *c = call_name(call);
    const bool info = call == front_call::set_info || call == front_call::context_set_info;
    switch (f.status) {
    case PAGINO_STATUS_BAD_ARGUMENTS:
        if (call == front_call::single) return put(out, "%s", kMsgSingleNull);
        if (call == front_call::set_text) return put(out, kMsgTextNull, c);
        if (info) return put(out, kMsgInfoNull, c);
        return put(out, kMsgBadArgs, c);
    case PAGINO_STATUS_CONVERTING: return put(out, "%s: %s", c, pagino_status_text(f.status));
    case PAGINO_STATUS_BAD_VALUE: return put(out, "%s: %s", c, own);
    case PAGINO_STATUS_UNKNOWN_INFO_KEY: return put(out, kMsgInfoKey, c, subject);
    case PAGINO_STATUS_NOT_IMAGE_NAME:
        return call == front_call::single ? put(out, "%s", kMsgSingleName) : put(out, kMsgBadPath, c);
    case PAGINO_STATUS_BAD_SETTING:
        if (info) return put(out, kMsgInfoValue, c, subject, own);
        return put(out, kMsgSetting, subject, own);
    case PAGINO_STATUS_UNKNOWN_SETTING: return put(out, kMsgUnknownSetting, subject);
    case PAGINO_STATUS_NO_ROOM: return put(out, "%s", own);
    case PAGINO_STATUS_OUT_OF_MEMORY:
        return call == front_call::single ? put(out, "%s", kMsgSingleError) : put(out, kMsgOom, c);
    case PAGINO_STATUS_STOPPED: return put(out, kMsgStopped, c);
    case PAGINO_STATUS_WRITE_STOPPED: return put(out, kMsgWriteStopped, c);
    case PAGINO_STATUS_STOP_FLAG: return put(out, kMsgStopFlag, c);
    case PAGINO_STATUS_OUTPUT_IS_INPUT: return put(out, kMsgOutputIsInput, c, subject);
    case PAGINO_STATUS_CANNOT_OPEN_DIRECTORY: return put(out, kMsgDirOpen, c);
    case PAGINO_STATUS_NO_IMAGES: return put(out, kMsgDirEmpty, c);
    case PAGINO_STATUS_PATH_TOO_LONG: return put(out, kMsgDirTooLong, c);
    case PAGINO_STATUS_PDFA_TEXT: return put(out, kMsgSetting, subject, pagino_status_text(f.status));
    default: return put(out, "%s", pagino_status_text(f.status));
    }
}

// Both messages of a failure.  The call's message names what it is about
// quoted where the name needs it, as the plain one does.
void record(front_state &s, front_call call, const failure &f, const char *subject,
            const char *own, bool entry) {
    s.status = f.status;
    s.error_errno = f.err;
    std::snprintf(s.subject, sizeof s.subject, "%s", subject ? subject : "");
    std::snprintf(s.own, sizeof s.own, "%s", own ? own : "");
    char quoted[kErrSize];
    quote_name(quoted, sizeof quoted, s.subject);
    if (f.origin == failure_origin::png)
        put(s.err, "%s", png_message(f.status));
    else if (f.origin == failure_origin::writer)
        put(s.err, "%s", pdf_message(f.status));
    else if (entry)
        entry_message(s.err, call, f, quoted);
    else
        call_message(s.err, call, f, quoted, s.own);
    s.message.reset();
    s.message_as.reset();
    s.entry_failure = entry;
    s.first_failure.reset();
}

// The message of the last failure about name, into *held; the status's
// text alone when there is no memory for it.
const char *plain_message(const front_state &s, const char *name, malloc_ptr<char> *held) {
    const std::size_t n = status_message(nullptr, 0, s.status, name, s.error_errno, s.own);
    held->reset(static_cast<char *>(std::malloc(n + 1)));
    if (!*held) return pagino_status_text(s.status);
    status_message(held->get(), n + 1, s.status, name, s.error_errno, s.own);
    return held->get();
}

}  // namespace

const char *call_name(front_call call) { return kCallNames[static_cast<int>(call)]; }

void report(front_state &s, front_call call, const failure &f, const char *subject, const char *own) {
    record(s, call, f, subject, own, false);
}

void report_entry(front_state &s, front_call call, const failure &f, const char *name) {
    record(s, call, f, name, f.detail, true);
}

void refuse_setting(front_state &s, const char *name, const char *fmt, ...) {
    char why[kErrSize];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(why, sizeof why, fmt, ap);
    va_end(ap);
    failure f;
    f.status = PAGINO_STATUS_BAD_SETTING;
    record(s, front_call::set_text, f, name, why, false);
}

void warning_message(char *out, const char *name, const char *what) {
    if (!name || !*name) return put(out, "%s", what);
    char quoted[kErrSize];
    quote_name(quoted, sizeof quoted, name);
    put(out, "%s: %s", quoted, what);
}

void report_success(front_state &s) {
    s.err[0] = '\0';
    s.status = PAGINO_OK;
    s.error_errno = 0;
    s.subject[0] = '\0';
    s.own[0] = '\0';
    s.message.reset();
    s.message_as.reset();
    s.entry_failure = false;
    s.first_failure.reset();
}

}  // namespace pagino

using namespace pagino;

PAGINO_API pagino_status pagino_context_last_status(const pagino_context *ctx) {
    return ctx ? ctx->state.status : PAGINO_OK;
}

PAGINO_API const char *pagino_context_last_message(const pagino_context *ctx) {
    if (!ctx || ctx->state.status == PAGINO_OK) return "";
    const front_state &s = ctx->state;
    if (s.message) return s.message.get();
    return plain_message(s, s.subject, &s.message);
}

PAGINO_API const char *pagino_context_last_message_as(const pagino_context *ctx, const char *name) {
    if (!ctx || ctx->state.status == PAGINO_OK) return "";
    return plain_message(ctx->state, name, &ctx->state.message_as);
}

PAGINO_API std::int32_t pagino_context_last_failed_index(const pagino_context *ctx) {
    return ctx ? static_cast<std::int32_t>(ctx->state.failed_index) : -1;
}
