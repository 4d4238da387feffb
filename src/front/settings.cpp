// The conversion calls' settings, their message and the failing input's
// path: static storage shared by every call, so calls must not overlap.
#include "front/front.h"

#include "pdf/text.h"

#include <cctype>
#include <cstring>
#include <new>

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
    s.order = 0;
    s.compression = kPdfStored;
    s.auto_orient = true;
    s.dpi_from_file = false;
    s.info = pdf_info{};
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

PAGINO_API void pagino_set_compression(std::int32_t mode) {
    if (mode == kPdfStored || mode == kPdfCompact) front().compression = mode;
}

PAGINO_API void pagino_set_auto_orient(std::int32_t on) {
    if (on == 0 || on == 1) front().auto_orient = on == 1;
}

PAGINO_API void pagino_set_dpi_from_file(std::int32_t on) {
    if (on == 0 || on == 1) front().dpi_from_file = on == 1;
}

PAGINO_API void pagino_set_order(std::int32_t order) {
    if (order == 0 || order == 1) front().order = order;
}

namespace {

// "D:" and a date and time of 4 to 14 digits (year, then month, day, hour,
// minute, second), optionally followed by Z or an offset +HH'mm' / -HH'mm'.
bool is_pdf_date(const char *v) {
    if (std::strncmp(v, "D:", 2) != 0) return false;
    const char *p = v + 2;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
    if (digits < 4 || digits > 14 || digits % 2 != 0) return false;
    if (*p == '\0') return true;
    if (*p == 'Z') return p[1] == '\0';
    if (*p != '+' && *p != '-') return false;
    if (digits != 14) return false;
    auto two = [](const char *q) {
        return std::isdigit(static_cast<unsigned char>(q[0])) &&
               std::isdigit(static_cast<unsigned char>(q[1]));
    };
    if (!two(p + 1)) return false;
    p += 3;
    if (*p == '\0') return true;
    if (*p != '\'' || !two(p + 1)) return false;
    p += 3;
    return *p == '\0' || (*p == '\'' && p[1] == '\0');
}

}  // namespace

PAGINO_API int pagino_set_info(const char *key, const char *utf8_value) {
    if (!key) return 0;
    for (int k = 0; k < pdf_info::kKeys; ++k) {
        if (std::strcmp(key, pdf_info::kNames[k]) != 0) continue;
        std::string &slot = front().info.values[k];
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

// pdf_write follows the compression setting, like the conversion calls.
PAGINO_API int pdf_write(const char *path, const pdf_image *const *images, std::int32_t count,
                         std::int32_t mode, std::int32_t dpi, const char **message) {
    return pdf_write_records(path, images, count, mode, dpi, front().compression, message);
}
