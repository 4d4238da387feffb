// Contexts: the conversion calls' settings, their message and the failing
// input's path.  The calls without a context share one default context in
// static storage, so they must not overlap; each context of the caller's is
// touched only by the calls given it.
#include "front/front.h"

#include "pdf/paper.h"
#include "pdf/text.h"

#include <cctype>
#include <cstring>
#include <new>

#include <cstdarg>
#include <cstdio>

namespace {

// The setters' refusals, after the call's name.
constexpr const char *kMsgOptionValue = "%s: option %d does not take the value %d";
constexpr const char *kMsgPaper = "%s: a paper side must be %d to %d pt (0 by 0 for image-sized pages)";
constexpr const char *kMsgMargin = "%s: a margin must be 0 to %d pt";
constexpr const char *kMsgGap = "%s: the gap must be 0 to %d pt";
constexpr const char *kMsgInfoNull = "%s: NULL key";
constexpr const char *kMsgInfoKey = "%s: no document information key \"%s\"";
constexpr const char *kMsgInfoDate = "%s: CreationDate \"%s\" is not a date D:YYYYMMDDHHmmSS";
constexpr const char *kMsgInfoDay = "%s: CreationDate \"%s\" is not a real date (%s)";
constexpr const char *kMsgInfoOom = "%s: out of memory";

// A refused call leaves its own message and no failing input: nothing of a
// conversion before it.
int refused(front_state &s) {
    s.failed_path[0] = '\0';
    return 0;
}

}  // namespace

front_state &default_state() {
    static front_state s;
    return s;
}

void set_msg(char *dst, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(dst, kErrSize, fmt, ap);
    va_end(ap);
}

bool set_option(front_state &s, pagino_option option, std::int32_t value) {
    const bool flag = value == 0 || value == 1;
    switch (option) {
    case PAGINO_PAGE_SIZE: {
        if (value < 0 || value > 3) return false;
        const layout_settings paper = layout_for_mode(value);
        s.layout.paper_w = paper.paper_w;
        s.layout.paper_h = paper.paper_h;
        return true;
    }
    case PAGINO_ORIENTATION:
        if (value < 0 || value > 3) return false;
        s.layout.orientation = static_cast<layout_orientation>(value);
        return true;
    case PAGINO_FIT:
        if (value < 0 || value > 5) return false;
        s.layout.fit = static_cast<layout_fit>(value);
        return true;
    case PAGINO_ALIGN:
        if (value < 0 || value > 8) return false;
        s.layout.align = static_cast<layout_align>(value);
        return true;
    case PAGINO_GRID_COLUMNS:
        if (value < 1 || value > kGridMax) return false;
        s.layout.columns = value;
        return true;
    case PAGINO_GRID_ROWS:
        if (value < 1 || value > kGridMax) return false;
        s.layout.rows = value;
        return true;
    case PAGINO_DPI:
        if (value < 1 || value > 10000) return false;
        s.dpi = value;
        return true;
    case PAGINO_COMPRESSION:
        if (value != kPdfStored && value != kPdfCompact) return false;
        s.compression = value;
        return true;
    case PAGINO_AUTO_ORIENT:
        if (!flag) return false;
        s.auto_orient = value == 1;
        return true;
    case PAGINO_DPI_FROM_FILE:
        if (!flag) return false;
        s.dpi_from_file = value == 1;
        return true;
    case PAGINO_ORDER:
        if (!flag) return false;
        s.order = value;
        return true;
    case PAGINO_FORMAT_BY_CONTENT:
        if (!flag) return false;
        s.by_content = value == 1;
        return true;
    case PAGINO_THREADS:
        if (value < 0 || value > kThreadsMax) return false;
        s.threads = value;
        return true;
    }
    return false;  // a value outside the enumeration, from C
}

void set_progress(front_state &s, pagino_progress_fn fn, void *user) {
    s.progress = fn;
    s.progress_stop = nullptr;
    s.progress_user = fn ? user : nullptr;
}

void set_progress_stop(front_state &s, pagino_progress_stop_fn fn, void *user) {
    s.progress = nullptr;
    s.progress_stop = fn;
    s.progress_user = fn ? user : nullptr;
}

void set_failure(front_state &s, pagino_error_kind kind, int err, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s.err, kErrSize, fmt, ap);
    va_end(ap);
    s.error_kind = kind;
    s.error_errno = err;
}

PAGINO_API int pagino_init(void) {
    if (refuse_while_converting(default_state(), "pagino_init")) return 0;
    default_state() = front_state{};
    return 1;
}

PAGINO_API void pagino_cleanup(void) {
    if (refuse_while_converting(default_state(), "pagino_cleanup")) return;
    default_state().err[0] = '\0';
    default_state().failed_path[0] = '\0';
}

PAGINO_API void pagino_set_page_size(std::int32_t mode) {
    if (refuse_while_converting(default_state(), "pagino_set_page_size")) return;
    set_option(default_state(), PAGINO_PAGE_SIZE, mode);
}

PAGINO_API void pagino_set_dpi(std::int32_t dpi) {
    if (refuse_while_converting(default_state(), "pagino_set_dpi")) return;
    set_option(default_state(), PAGINO_DPI, dpi);
}

PAGINO_API void pagino_set_progress(pagino_progress_fn callback, void *user) {
    if (refuse_while_converting(default_state(), "pagino_set_progress")) return;
    set_progress(default_state(), callback, user);
}

PAGINO_API const char *pagino_last_error(void) { return default_state().err; }

PAGINO_API const char *pagino_last_failed_path(void) { return default_state().failed_path; }

PAGINO_API void pagino_set_compression(std::int32_t mode) {
    if (refuse_while_converting(default_state(), "pagino_set_compression")) return;
    set_option(default_state(), PAGINO_COMPRESSION, mode);
}

PAGINO_API void pagino_set_auto_orient(std::int32_t on) {
    if (refuse_while_converting(default_state(), "pagino_set_auto_orient")) return;
    set_option(default_state(), PAGINO_AUTO_ORIENT, on);
}

PAGINO_API void pagino_set_dpi_from_file(std::int32_t on) {
    if (refuse_while_converting(default_state(), "pagino_set_dpi_from_file")) return;
    set_option(default_state(), PAGINO_DPI_FROM_FILE, on);
}

PAGINO_API void pagino_set_order(std::int32_t order) {
    if (refuse_while_converting(default_state(), "pagino_set_order")) return;
    set_option(default_state(), PAGINO_ORDER, order);
}

PAGINO_API pagino_context *pagino_context_new(void) {
    return new (std::nothrow) pagino_context{};
}

// A context freed from its own progress callback would be gone under the
// conversion: it stays its owner's, to free once the call has returned.
PAGINO_API void pagino_context_free(pagino_context *ctx) {
    if (ctx && refuse_while_converting(ctx->state, "pagino_context_free")) return;
    delete ctx;
}

PAGINO_API int pagino_context_set(pagino_context *ctx, pagino_option option, std::int32_t value) {
    if (!ctx) return 0;
    if (refuse_while_converting(ctx->state, "pagino_context_set")) return 0;
    if (set_option(ctx->state, option, value)) return 1;
    set_failure(ctx->state, PAGINO_ERROR_ARGUMENTS, 0, kMsgOptionValue, "pagino_context_set",
                static_cast<int>(option), value);
    return refused(ctx->state);
}

bool set_paper(front_state &s, double width_pt, double height_pt) {
    const bool image = width_pt == 0 && height_pt == 0;
    const bool sized = width_pt >= kPaperMin && width_pt <= kPaperMax && height_pt >= kPaperMin &&
                       height_pt <= kPaperMax;
    if (!image && !sized) return false;
    s.layout.paper_w = width_pt;
    s.layout.paper_h = height_pt;
    return true;
}

bool set_margins(front_state &s, const double m[4]) {
    for (int i = 0; i < 4; ++i)
        if (!(m[i] >= 0 && m[i] <= kPaperMax)) return false;  // NaN too
    for (int i = 0; i < 4; ++i) s.layout.margin[i] = m[i];
    return true;
}

bool set_gap(front_state &s, double pt) {
    if (!(pt >= 0 && pt <= kPaperMax)) return false;
    s.layout.gap = pt;
    return true;
}

PAGINO_API int pagino_context_set_paper(pagino_context *ctx, double width_pt, double height_pt) {
    if (!ctx) return 0;
    if (refuse_while_converting(ctx->state, "pagino_context_set_paper")) return 0;
    if (set_paper(ctx->state, width_pt, height_pt)) return 1;
    set_failure(ctx->state, PAGINO_ERROR_ARGUMENTS, 0, kMsgPaper, "pagino_context_set_paper",
                static_cast<int>(kPaperMin), static_cast<int>(kPaperMax));
    return refused(ctx->state);
}

PAGINO_API int pagino_context_set_margins(pagino_context *ctx, double top, double right,
                                          double bottom, double left) {
    const double m[4] = {top, right, bottom, left};
    if (!ctx) return 0;
    if (refuse_while_converting(ctx->state, "pagino_context_set_margins")) return 0;
    if (set_margins(ctx->state, m)) return 1;
    set_failure(ctx->state, PAGINO_ERROR_ARGUMENTS, 0, kMsgMargin, "pagino_context_set_margins",
                static_cast<int>(kPaperMax));
    return refused(ctx->state);
}

PAGINO_API int pagino_context_set_gap(pagino_context *ctx, double pt) {
    if (!ctx) return 0;
    if (refuse_while_converting(ctx->state, "pagino_context_set_gap")) return 0;
    if (set_gap(ctx->state, pt)) return 1;
    set_failure(ctx->state, PAGINO_ERROR_ARGUMENTS, 0, kMsgGap, "pagino_context_set_gap",
                static_cast<int>(kPaperMax));
    return refused(ctx->state);
}

namespace {

// set_info with the reason for a refusal in s, named after the call.
int set_info_or_say(front_state &s, const char *call, const char *key, const char *value) {
    if (set_info(s, key, value)) return 1;
    if (!key) {
        set_failure(s, PAGINO_ERROR_ARGUMENTS, 0, kMsgInfoNull, call);
        return refused(s);
    }
    bool known = false;
    for (const char *name : pdf_info::kNames) known = known || std::strcmp(key, name) == 0;
    char why[64];
    const char *problem = known && std::strcmp(key, "CreationDate") == 0
                              ? date_problem(value, why, sizeof why)
                              : nullptr;
    if (!known)
        set_failure(s, PAGINO_ERROR_ARGUMENTS, 0, kMsgInfoKey, call, key);
    else if (problem == why)
        set_failure(s, PAGINO_ERROR_ARGUMENTS, 0, kMsgInfoDay, call, value, why);
    else if (problem)
        set_failure(s, PAGINO_ERROR_ARGUMENTS, 0, kMsgInfoDate, call, value);
    else
        set_failure(s, PAGINO_ERROR_MEMORY, 0, kMsgInfoOom, call);
    return refused(s);
}

}  // namespace

PAGINO_API int pagino_context_set_info(pagino_context *ctx, const char *key,
                                       const char *utf8_value) {
    if (!ctx || refuse_while_converting(ctx->state, "pagino_context_set_info")) return 0;
    return set_info_or_say(ctx->state, "pagino_context_set_info", key, utf8_value);
}

PAGINO_API void pagino_context_set_progress(pagino_context *ctx, pagino_progress_fn fn,
                                            void *user) {
    if (ctx && !refuse_while_converting(ctx->state, "pagino_context_set_progress"))
        set_progress(ctx->state, fn, user);
}

PAGINO_API void pagino_context_set_progress_stop(pagino_context *ctx, pagino_progress_stop_fn fn,
                                                 void *user) {
    if (ctx && !refuse_while_converting(ctx->state, "pagino_context_set_progress_stop"))
        set_progress_stop(ctx->state, fn, user);
}

PAGINO_API int pagino_context_set_text(pagino_context *ctx, const char *name, const char *value) {
    if (!ctx) return 0;
    if (refuse_while_converting(ctx->state, "pagino_context_set_text")) return 0;
    return set_text(ctx->state, name, value) ? 1 : refused(ctx->state);
}

PAGINO_API int pagino_set_text(const char *name, const char *value) {
    if (refuse_while_converting(default_state(), "pagino_set_text")) return 0;
    return set_text(default_state(), name, value) ? 1 : refused(default_state());
}

PAGINO_API int pagino_context_check(pagino_context *ctx) {
    if (!ctx) return 0;
    if (refuse_while_converting(ctx->state, "pagino_context_check")) return 0;
    return check_settings(ctx->state) ? 1 : refused(ctx->state);
}

PAGINO_API int pagino_context_last_error_kind(const pagino_context *ctx) {
    return ctx ? ctx->state.error_kind : PAGINO_ERROR_NONE;
}

PAGINO_API int pagino_context_last_errno(const pagino_context *ctx) {
    return ctx ? ctx->state.error_errno : 0;
}

PAGINO_API const char *pagino_version(void) { return PAGINO_VERSION_TEXT; }

PAGINO_API const char *pagino_context_last_error(const pagino_context *ctx) {
    return ctx ? ctx->state.err : "";
}

PAGINO_API const char *pagino_context_last_failed_path(const pagino_context *ctx) {
    return ctx ? ctx->state.failed_path : "";
}

// "D:" and a date and time of 4 to 14 digits (year, then month, day, hour,
// minute, second), optionally followed by Z or an offset +HH'mm' / -HH'mm'.
// Each field given must name a real moment: a month 01 to 12, a day that
// month has in that year, hours 00 to 23, minutes and seconds 00 to 59.
const char *date_problem(const char *v, char *why, std::size_t cap) {
    static const char *const kForm = "form";
    if (std::strncmp(v, "D:", 2) != 0) return kForm;
    const char *p = v + 2;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
    if (digits < 4 || digits > 14 || digits % 2 != 0) return kForm;
    auto num = [](const char *q, int n) {
        int r = 0;
        for (int i = 0; i < n; ++i) r = r * 10 + (q[i] - '0');
        return r;
    };
    auto two = [](const char *q) {
        return std::isdigit(static_cast<unsigned char>(q[0])) &&
               std::isdigit(static_cast<unsigned char>(q[1]));
    };
    // The form first: a real date in a broken form is still no date.
    const char *z = p;
    if (*z == 'Z') {
        if (z[1] != '\0') return kForm;
    } else if (*z == '+' || *z == '-') {
        if (digits != 14 || !two(z + 1)) return kForm;
        z += 3;
        if (*z != '\0') {
            if (*z != '\'' || !two(z + 1)) return kForm;
            z += 3;
            if (*z != '\0' && !(*z == '\'' && z[1] == '\0')) return kForm;
        }
    } else if (*z != '\0') {
        return kForm;
    }
    const char *d = v + 2;
    const int year = num(d, 4);
    if (digits >= 6) {
        const int month = num(d + 4, 2);
        if (month < 1 || month > 12) {
            std::snprintf(why, cap, "month %02d", month);
            return why;
        }
        if (digits >= 8) {
            const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            const int day = num(d + 6, 2);
            if (day < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
                std::snprintf(why, cap, "day %02d of month %02d", day, month);
                return why;
            }
        }
    }
    static constexpr struct {
        int at, max;
        const char *name;
    } kTime[] = {{8, 23, "hour"}, {10, 59, "minute"}, {12, 59, "second"}};
    for (const auto &f : kTime)
        if (digits >= f.at + 2 && num(d + f.at, 2) > f.max) {
            std::snprintf(why, cap, "%s %02d", f.name, num(d + f.at, 2));
            return why;
        }
    if (*p == '+' || *p == '-') {
        const int hh = num(p + 1, 2), mm = p[3] == '\'' ? num(p + 4, 2) : 0;
        if (hh > 23 || mm > 59) {
            std::snprintf(why, cap, "offset %c%02d'%02d'", *p, hh, mm);
            return why;
        }
    }
    return nullptr;
}

namespace {

bool is_pdf_date(const char *v) {
    char why[64];
    return date_problem(v, why, sizeof why) == nullptr;
}

}  // namespace

int set_info(front_state &s, const char *key, const char *utf8_value) {
    if (!key) return 0;
    for (int k = 0; k < pdf_info::kKeys; ++k) {
        if (std::strcmp(key, pdf_info::kNames[k]) != 0) continue;
        std::string &slot = s.info.values[k];
        if (!utf8_value || !*utf8_value) {
            slot.clear();
            return 1;
        }
        const bool is_date = std::strcmp(key, "CreationDate") == 0;
        if (is_date && !is_pdf_date(utf8_value)) return 0;
        try {
            slot = pdf_text_string(utf8_value, std::strlen(utf8_value));
        } catch (const std::bad_alloc &) {
            return 0;  // out of memory: the entry stays as it was
        }
        return 1;
    }
    return 0;
}

PAGINO_API int pagino_set_info(const char *key, const char *utf8_value) {
    if (refuse_while_converting(default_state(), "pagino_set_info")) return 0;
    return set_info_or_say(default_state(), "pagino_set_info", key, utf8_value);
}

// pdf_write follows the default context's compression setting, like the
// conversion calls without a context.
PAGINO_API int pdf_write(const char *path, const pdf_image *const *images, std::int32_t count,
                         std::int32_t mode, std::int32_t dpi, const char **message) {
    return pdf_write_records(path, images, count, mode, dpi, default_state().compression, message);
}
