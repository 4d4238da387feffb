// Contexts: the conversion calls' settings, their message and the failing
// input's path.  The calls without a context share one default context in
// static storage, so they must not overlap; each context of the caller's is
// touched only by the calls given it.
#include "front/front.h"

#include "front/parse.h"
#include "pdf/text.h"

#include <cctype>
#include <cstring>
#include <new>

#include <cstdarg>
#include <cstdio>

namespace pagino {

namespace {

// A refused call leaves its own message and no failing input: nothing of a
// conversion before it.
int refused(front_state &s) {
    // Callers report the refusal first and end with this call, so a path left by an earlier
    // conversion cannot stand beside the new message. The constant 0 lets a setter refuse in one
    // return statement.
    clear_failed_input(s);
    return 0;
}

// A typed setter's refusal (PAGINO_STATUS_BAD_VALUE) in its own words.
[[gnu::format(printf, 3, 4)]] int refuse_value(front_state &s, front_call call, const char *fmt, ...) {
    // The message is cut to kErrSize bytes if the formatted words are longer; vsnprintf still ends
    // it with a null.
    char why[kErrSize];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(why, sizeof why, fmt, ap);
    va_end(ap);
    report(s, call, {PAGINO_STATUS_BAD_VALUE}, nullptr, why);
    return refused(s);
}

}  // namespace

front_state &default_state() {
    // Built on the first call, so code that runs during static initialisation can use it too.
    // Callers get the one object by reference, and nothing here locks it.
    static front_state s;
    return s;
}

namespace {

// Whether value is a number the setting of option lists: the keywords'
// numbers are the only values the typed call takes for it.
bool listed_number(pagino_option option, std::int32_t value) {
    // An option without a definition counts as taking no number, so set_option refuses it.
    const setting_def *d = setting_of(option);
    return d && value_numbered(*d, value);
}

}  // namespace

// Each case checks the value before it stores anything, so false means s is as it was. No message
// is left here: pagino_context_set makes one from the false, while the setters without a context
// drop the result and keep the old value silently.
bool set_option(front_state &s, pagino_option option, std::int32_t value) {
    switch (option) {
    case PAGINO_PAGE_SIZE: {
        if (!listed_number(option, value)) return false;
        // Only the two paper sides are taken from the mode's layout. Copying the whole of it would
        // overwrite the margins, gap, grid, fit and alignment set by earlier calls.
        const layout_settings paper = layout_for_mode(value);
        s.layout.paper_w = paper.paper_w;
        s.layout.paper_h = paper.paper_h;
        return true;
    }
    case PAGINO_ORIENTATION:
        if (!listed_number(option, value)) return false;
        s.layout.orientation = static_cast<layout_orientation>(value);
        return true;
    case PAGINO_FIT:
        if (!listed_number(option, value)) return false;
        s.layout.fit = static_cast<layout_fit>(value);
        return true;
    case PAGINO_ALIGN:
        if (!listed_number(option, value)) return false;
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
        if (value < kDpiMin || value > kDpiMax) return false;
        s.dpi = value;
        // Remembers that a dpi was asked for, which the number alone cannot tell when it equals
        // the initial one. A refused value leaves the mark untouched.
        s.dpi_given = true;
        return true;
    case PAGINO_COMPRESSION:
        if (!listed_number(option, value)) return false;
        s.compression = value;
        return true;
    case PAGINO_AUTO_ORIENT:
        if (!listed_number(option, value)) return false;
        s.auto_orient = value == 1;
        return true;
    case PAGINO_DPI_FROM_FILE:
        if (!listed_number(option, value)) return false;
        // The number is kept as it is, not turned into a flag as for PAGINO_AUTO_ORIENT, because
        // the setting can list values beyond 0 and 1.
        s.dpi_from_file = value;
        return true;
    case PAGINO_ORDER:
        if (!listed_number(option, value)) return false;
        s.order = value;
        return true;
    case PAGINO_FORMAT_BY_CONTENT:
        if (!listed_number(option, value)) return false;
        s.by_content = value == 1;
        return true;
    case PAGINO_STRICT:
        if (!listed_number(option, value)) return false;
        s.strict = value == 1;
        return true;
    case PAGINO_THREADS:
        // 0 is accepted here, unlike for the grid's columns and rows, which start at 1.
        if (value < 0 || value > kThreadsMax) return false;
        s.threads = value;
        return true;
    case PAGINO_PDFA:
        if (!listed_number(option, value)) return false;
        s.doc.pdfa = static_cast<pdfa_level>(value);
        return true;
    case PAGINO_DIRECTION:
        if (!listed_number(option, value)) return false;
        s.doc.direction = static_cast<reading_direction>(value);
        return true;
    case PAGINO_PAGE_LAYOUT:
        if (!listed_number(option, value)) return false;
        s.doc.layout = static_cast<page_layout>(value);
        return true;
    case PAGINO_PAGE_MODE:
        if (!listed_number(option, value)) return false;
        s.doc.mode = static_cast<page_mode>(value);
        return true;
    case PAGINO_FLATTEN:
    case PAGINO_BOOKMARKS:
    case PAGINO_FIT_WINDOW:
    case PAGINO_CENTER_WINDOW:
    case PAGINO_DISPLAY_TITLE: {
        if (!listed_number(option, value)) return false;
        // The last arm takes whatever the tests before it did not name. An option added to this
        // group of cases needs its own arm, or it would switch display_title.
        bool *flag = option == PAGINO_FLATTEN     ? &s.doc.flatten
                     : option == PAGINO_BOOKMARKS ? &s.doc.bookmarks
                     : option == PAGINO_FIT_WINDOW ? &s.doc.fit_window
                     : option == PAGINO_CENTER_WINDOW ? &s.doc.center_window
                                                      : &s.doc.display_title;
        *flag = value == 1;
        return true;
    }
    case PAGINO_ROMAN_PAGES:
        if (value < 0 || value > kRomanPagesMax) return false;
        s.doc.roman_pages = value;
        return true;
    case PAGINO_FRAMES:
        if (!listed_number(option, value)) return false;
        s.frames = value == 1;
        return true;
    }
    // The switch has no default, so a compiler that checks switches over enumerations can point
    // out a new option left without a case.
    return false;  // a value outside the enumeration, from C
}

// The two kinds of callback exclude each other and share progress_user, so setting one drops the
// other. A null fn therefore removes a callback of either kind, and the user pointer with it.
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

}  // namespace pagino

using namespace pagino;

// Assigning a fresh state puts back the initial value of everything the default context holds:
// settings, document information, callbacks and messages. While a conversion runs on that state,
// as in a call from its progress callback, it is refused and nothing changes.
PAGINO_API int pagino_init(void) {
    if (refuse_while_converting(default_state(), front_call::init)) return 0;
    default_state() = front_state{};
    return 1;
}

// Clears the message and the failing input but keeps the settings, so a conversion after it still
// runs with them; pagino_init is the call that resets those.
PAGINO_API void pagino_cleanup(void) {
    if (refuse_while_converting(default_state(), front_call::cleanup)) return;
    default_state().err[0] = '\0';
    clear_failed_input(default_state());
}

PAGINO_API void pagino_set_page_size(std::int32_t mode) {
    if (refuse_while_converting(default_state(), front_call::set_page_size)) return;
    set_option(default_state(), PAGINO_PAGE_SIZE, mode);
}

// A dpi out of range is ignored without a message: the former dpi stays in force.
PAGINO_API void pagino_set_dpi(std::int32_t dpi) {
    if (refuse_while_converting(default_state(), front_call::set_dpi)) return;
    set_option(default_state(), PAGINO_DPI, dpi);
}

PAGINO_API void pagino_set_progress(pagino_progress_fn callback, void *user) {
    if (refuse_while_converting(default_state(), front_call::set_progress)) return;
    set_progress(default_state(), callback, user);
}

// The text belongs to the default state. A later call without a context may change it, so a caller
// who needs it longer copies it first.
PAGINO_API const char *pagino_last_error(void) { return default_state().err; }

PAGINO_API const char *pagino_last_failed_path(void) { return default_state().failed_path; }

PAGINO_API void pagino_set_compression(std::int32_t mode) {
    if (refuse_while_converting(default_state(), front_call::set_compression)) return;
    set_option(default_state(), PAGINO_COMPRESSION, mode);
}

PAGINO_API void pagino_set_auto_orient(std::int32_t on) {
    if (refuse_while_converting(default_state(), front_call::set_auto_orient)) return;
    set_option(default_state(), PAGINO_AUTO_ORIENT, on);
}

PAGINO_API void pagino_set_dpi_from_file(std::int32_t on) {
    if (refuse_while_converting(default_state(), front_call::set_dpi_from_file)) return;
    // The call without a context keeps to its two values.
    if (on == 0 || on == 1) set_option(default_state(), PAGINO_DPI_FROM_FILE, on);
}

PAGINO_API void pagino_set_order(std::int32_t order) {
    if (refuse_while_converting(default_state(), front_call::set_order)) return;
    set_option(default_state(), PAGINO_ORDER, order);
}

PAGINO_API pagino_context *pagino_context_new(void) {
    // The nothrow form gives null when there is no memory for the context, where an exception
    // would have to cross the C interface.
    return new (std::nothrow) pagino_context{};
}

// A context freed from its own progress callback would be gone under the
// conversion: it stays its owner's, to free once the call has returned.
PAGINO_API void pagino_context_free(pagino_context *ctx) {
    // A null ctx skips the test and reaches delete, which does nothing with it.
    if (ctx && refuse_while_converting(ctx->state, front_call::context_free)) return;
    delete ctx;
}

// Returns 1 when the value was stored. With PAGINO_GRID_COLUMNS and 0, set_option finds 0 below 1
// and returns false, the old column count stays, and the message names the option's number and the
// value 0. A null ctx has nowhere to keep a message, so it gets just the 0.
PAGINO_API int pagino_context_set(pagino_context *ctx, pagino_option option, std::int32_t value) {
    if (!ctx) return 0;
    if (refuse_while_converting(ctx->state, front_call::context_set)) return 0;
    if (set_option(ctx->state, option, value)) return 1;
    return refuse_value(ctx->state, front_call::context_set, "option %d does not take the value %d",
                        static_cast<int>(option), value);
}

namespace pagino {

bool set_paper(front_state &s, double width_pt, double height_pt) {
    // Both sides must be 0 to mean pages sized by their images. For 0 by 500 this is false, and
    // the pair then has to pass the range test, side by side.
    const bool image = width_pt == 0 && height_pt == 0;
    // Written as comparisons that must hold, so a NaN side fails them and is refused.
    const bool sized = width_pt >= kPaperMin && width_pt <= kPaperMax && height_pt >= kPaperMin &&
                       height_pt <= kPaperMax;
    if (!image && !sized) return false;
    s.layout.paper_w = width_pt;
    s.layout.paper_h = height_pt;
    return true;
}

bool set_margins(front_state &s, const double m[4]) {
    // All four margins are checked before the first is stored: 10, 10, -1, 10 fails at the third
    // and leaves the former four whole, not a mix of old and new.
    for (int i = 0; i < 4; ++i)
        if (!(m[i] >= 0 && m[i] <= kPaperMax)) return false;  // NaN too
    for (int i = 0; i < 4; ++i) s.layout.margin[i] = m[i];
    return true;
}

bool set_gap(front_state &s, double pt) {
    // The test is negated because NaN fails both comparisons; written as pt < 0 || pt > kPaperMax
    // it would let NaN through.
    if (!(pt >= 0 && pt <= kPaperMax)) return false;
    s.layout.gap = pt;
    return true;
}

}  // namespace pagino

PAGINO_API int pagino_context_set_paper(pagino_context *ctx, double width_pt, double height_pt) {
    if (!ctx) return 0;
    if (refuse_while_converting(ctx->state, front_call::context_set_paper)) return 0;
    if (set_paper(ctx->state, width_pt, height_pt)) return 1;
    return refuse_value(ctx->state, front_call::context_set_paper,
                        "a paper side must be %d to %d pt (0 by 0 for image-sized pages)",
                        static_cast<int>(kPaperMin), static_cast<int>(kPaperMax));
}

PAGINO_API int pagino_context_set_margins(pagino_context *ctx, double top, double right,
                                          double bottom, double left) {
    // This order, top, right, bottom, left, is the one layout.margin is stored in, as set_margins
    // copies index by index.
    const double m[4] = {top, right, bottom, left};
    if (!ctx) return 0;
    if (refuse_while_converting(ctx->state, front_call::context_set_margins)) return 0;
    if (set_margins(ctx->state, m)) return 1;
    return refuse_value(ctx->state, front_call::context_set_margins, "a margin must be 0 to %d pt",
                        static_cast<int>(kPaperMax));
}

PAGINO_API int pagino_context_set_gap(pagino_context *ctx, double pt) {
    if (!ctx) return 0;
    if (refuse_while_converting(ctx->state, front_call::context_set_gap)) return 0;
    if (set_gap(ctx->state, pt)) return 1;
    return refuse_value(ctx->state, front_call::context_set_gap, "the gap must be 0 to %d pt",
                        static_cast<int>(kPaperMax));
}

namespace pagino {

namespace {

// set_info with the reason for a refusal reported in s as call's.
int set_info_or_say(front_state &s, front_call call, const char *key, const char *value) {
    // set_info answers only yes or no, so after a refusal the reason is worked out again below, by
    // elimination: no key, a key not in the table, a bad date, and, when none of these fits,
    // memory.
    if (set_info(s, key, value)) return 1;
    if (!key) {
        report(s, call, {PAGINO_STATUS_BAD_ARGUMENTS});
        return refused(s);
    }
    bool known = false;
    // The same table and the same exact comparison as in set_info, so the two agree on which keys
    // exist.
    for (const char *name : pdf_info::kNames) known = known || std::strcmp(key, name) == 0;
    char why[64];
    // The returned pointer itself tells the cases apart: null for no problem, why when a reason
    // was written into that buffer, another pointer when the value does not have the form of a
    // date. The value cannot be null or empty here, since set_info takes those as a removal and
    // succeeds.
    const char *problem = known && std::strcmp(key, "CreationDate") == 0
                              ? date_problem(value, why, sizeof why)
                              : nullptr;
    // Filled only when there is a date problem, and read only in that branch of the reports below.
    char own[kErrSize];
    if (problem == why)
        std::snprintf(own, sizeof own, "\"%s\" is not a real date (%s)", value, why);
    else if (problem)
        std::snprintf(own, sizeof own, "\"%s\" is not a date D:YYYYMMDDHHmmSS", value);
    if (!known)
        report(s, call, {PAGINO_STATUS_UNKNOWN_INFO_KEY}, key);
    else if (problem)
        report(s, call, {PAGINO_STATUS_BAD_SETTING}, key, own);
    else
        report(s, call, {PAGINO_STATUS_OUT_OF_MEMORY});
    return refused(s);
}

}  // namespace

}  // namespace pagino

PAGINO_API int pagino_context_set_info(pagino_context *ctx, const char *key,
                                       const char *utf8_value) {
    // The null test has to come first, as the second operand reads ctx->state.
    if (!ctx || refuse_while_converting(ctx->state, front_call::context_set_info)) return 0;
    return set_info_or_say(ctx->state, front_call::context_set_info, key, utf8_value);
}

PAGINO_API void pagino_context_set_progress(pagino_context *ctx, pagino_progress_fn fn,
                                            void *user) {
    if (ctx && !refuse_while_converting(ctx->state, front_call::context_set_progress))
        set_progress(ctx->state, fn, user);
}

PAGINO_API void pagino_context_set_progress_stop(pagino_context *ctx, pagino_progress_stop_fn fn,
                                                 void *user) {
    if (ctx && !refuse_while_converting(ctx->state, front_call::context_set_progress_stop))
        set_progress_stop(ctx->state, fn, user);
}

PAGINO_API void pagino_context_set_stop_flag(pagino_context *ctx, const volatile int *flag) {
    // Only the address is kept, so the caller's int must stay alive for as long as the context may
    // look at it. A null flag takes the former one away.
    if (ctx && !refuse_while_converting(ctx->state, front_call::context_set_stop_flag))
        ctx->state.stop_flag = flag;
}

PAGINO_API int pagino_context_set_text(pagino_context *ctx, const char *name, const char *value) {
    if (!ctx) return 0;
    if (refuse_while_converting(ctx->state, front_call::set_text)) return 0;
    // Unlike a refusal by set_option, no message is made here: that is left to set_text, and
    // refused only drops the former failing input.
    return set_text(ctx->state, name, value) ? 1 : refused(ctx->state);
}

PAGINO_API int pagino_set_text(const char *name, const char *value) {
    if (refuse_while_converting(default_state(), front_call::set_text)) return 0;
    return set_text(default_state(), name, value) ? 1 : refused(default_state());
}

PAGINO_API int pagino_context_check(pagino_context *ctx) {
    if (!ctx) return 0;
    if (refuse_while_converting(ctx->state, front_call::check)) return 0;
    return check_settings(ctx->state) ? 1 : refused(ctx->state);
}

PAGINO_API const char *pagino_context_setting_warning_as(pagino_context *ctx, std::int32_t index,
                                                         const char *name) {
    // Needed for the call's out parameter but not used: the caller's own name for the setting goes
    // into the text instead, so a binding can use its own spelling.
    const setting_def *about = nullptr;
    char what[kErrSize];
    if (!ctx || !setting_warning(ctx->state, index, &about, what)) return nullptr;
    // The text is written into the context's one warning buffer. The next warning asked of the
    // same context overwrites it, so a caller collecting several copies each before going on.
    warning_message(ctx->state.warning, name, what);
    return ctx->state.warning;
}

PAGINO_API const char *pagino_context_setting_warning(pagino_context *ctx, std::int32_t index) {
    // The warning is looked up twice, here for the setting's name and then for the text. One that
    // concerns no setting gives null here, though pagino_context_setting_warning_as can still
    // return it.
    const pagino_setting_info *about = pagino_context_setting_warning_about(ctx, index);
    return about ? pagino_context_setting_warning_as(ctx, index, about->name) : nullptr;
}

PAGINO_API const pagino_setting_info *pagino_context_setting_warning_about(pagino_context *ctx,
                                                                        std::int32_t index) {
    const setting_def *about = nullptr;
    char what[kErrSize];
    if (!ctx || !setting_warning(ctx->state, index, &about, what) || !about) return nullptr;
    // Points into the setting's definition, not into the context, so making another warning text
    // does not change it.
    return &about->info;
}

PAGINO_API pagino_error_kind pagino_context_last_error_kind(const pagino_context *ctx) {
    // The kind is derived from the stored status at each call, so the two cannot disagree. Without
    // a context there is no error to tell.
    return ctx ? pagino_status_kind(ctx->state.status) : PAGINO_ERROR_NONE;
}

PAGINO_API int pagino_context_last_errno(const pagino_context *ctx) {
    return ctx ? ctx->state.error_errno : 0;
}

PAGINO_API const char *pagino_context_last_error(const pagino_context *ctx) {
    // A null ctx gives an empty string, so the result can be printed without a test. Otherwise the
    // text is the context's own and must not be used after pagino_context_free.
    return ctx ? ctx->state.err : "";
}

PAGINO_API const char *pagino_context_last_failed_path(const pagino_context *ctx) {
    return ctx ? ctx->state.failed_path : "";
}

namespace pagino {

namespace {

bool is_pdf_date(const char *v) {
    // The reason is thrown away here; set_info_or_say asks date_problem again when it has to be
    // told.
    char why[64];
    return date_problem(v, why, sizeof why) == nullptr;
}

}  // namespace

// Each entry is held twice under the same index: values has the string as written for the PDF,
// texts the UTF-8 as given. Both must change together. Returns 0 for a null or unknown key, a bad
// date or lack of memory.
int set_info(front_state &s, const char *key, const char *utf8_value) {
    if (!key) return 0;
    for (int k = 0; k < pdf_info::kKeys; ++k) {
        if (std::strcmp(key, pdf_info::kNames[k]) != 0) continue;
        std::string &slot = s.info.values[k];
        // This comes before the date check, so an empty CreationDate removes the entry and
        // succeeds instead of being refused as a malformed date.
        if (!utf8_value || !*utf8_value) {
            slot.clear();
            s.info.texts[k].clear();
            return 1;
        }
        const bool is_date = std::strcmp(key, "CreationDate") == 0;
        if (is_date && !is_pdf_date(utf8_value)) return 0;
        try {
            // The order keeps the pair in step when memory runs out. Building the token and
            // copying the text can both throw, and a failed copy leaves the old text; the move
            // into slot comes last and does not allocate.
            std::string token = pdf_text_string(utf8_value, std::strlen(utf8_value));
            s.info.texts[k] = utf8_value;
            slot = std::move(token);
        } catch (const std::bad_alloc &) {
            return 0;  // out of memory: the entry stays as it was
        }
        return 1;
    }
    return 0;
}

}  // namespace pagino

PAGINO_API int pagino_set_info(const char *key, const char *utf8_value) {
    if (refuse_while_converting(default_state(), front_call::set_info)) return 0;
    return set_info_or_say(default_state(), front_call::set_info, key, utf8_value);
}

// pdf_write follows the default context's compression setting, like the
// conversion calls without a context.
PAGINO_API int pdf_write(const char *path, const pdf_image *const *images, std::int32_t count,
                         std::int32_t mode, std::int32_t dpi, const char **message) {
    // Only the compression comes from the default context, so an earlier pagino_set_compression
    // counts here; mode and dpi are the caller's arguments, whatever pagino_set_page_size and
    // pagino_set_dpi stored.
    return pdf_write_records(path, images, count, mode, dpi, default_state().compression, message);
}
