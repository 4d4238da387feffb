// The conversion calls' settings, their message and the failing input's
// path: static storage shared by every call, so calls must not overlap.
#include "front/front.h"

#include <cstdarg>
#include <cstdio>

front_state &front() {
    static front_state s;
    return s;
}

void set_msg(char *dst, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(dst, kErrSize, fmt, ap);
    va_end(ap);
}

PAGINO_API int pagino_init(void) {
    front_state &s = front();
    s.err[0] = '\0';
    s.failed_path[0] = '\0';
    s.page_size = 0;
    s.dpi = 150;
    s.progress = nullptr;
    s.progress_user = nullptr;
    return 1;
}

PAGINO_API void pagino_cleanup(void) {
    front().err[0] = '\0';
    front().failed_path[0] = '\0';
}

PAGINO_API void pagino_set_page_size(std::int32_t mode) {
    if (mode >= 0 && mode <= 3) front().page_size = mode;
}

PAGINO_API void pagino_set_dpi(std::int32_t dpi) {
    if (dpi >= 1 && dpi <= 10000) front().dpi = dpi;
}

PAGINO_API void pagino_set_progress(pagino_progress_fn callback, void *user) {
    front().progress = callback;
    front().progress_user = callback ? user : nullptr;
}

PAGINO_API const char *pagino_last_error(void) { return front().err; }

PAGINO_API const char *pagino_last_failed_path(void) { return front().failed_path; }
