// Dates as the date setting takes them, and as the document information
// stores them: PDF dates checked field by field, ISO 8601 dates written as
// PDF dates, and the current time.
#include "front/parse.h"

#include "pdf/text.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace pagino {

const char *const kDateForm = "form";

// "D:" and a date and time of 4 to 14 digits (year, then month, day, hour,
// minute, second), optionally followed by Z or an offset +HH'mm' / -HH'mm'.
// Each field given must name a real moment: a month 01 to 12, a day that
// month has in that year, hours 00 to 23, minutes and seconds 00 to 59.
const char *date_problem(const char *v, char *why, std::size_t cap) {
    const char *const kForm = kDateForm;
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

bool digits(const char *p, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(p[i]))) return false;
    return true;
}

int number(const char *p, int n) {
    int r = 0;
    for (int i = 0; i < n; ++i) r = r * 10 + (p[i] - '0');
    return r;
}

// Appends n characters of from to out, which has kDateSize bytes and holds
// a text of *len characters.
void append(char *out, std::size_t *len, const char *from, std::size_t n) {
    if (*len + n >= kDateSize) return;  // no date the forms below take is that long
    std::memcpy(out + *len, from, n);
    *len += n;
    out[*len] = '\0';
}

// The ISO 8601 forms, written as a PDF date: a time without seconds takes
// 00, so that an offset always follows the 14 digits a PDF offset needs.
// Null, kDateForm, or why for an offset out of range.
const char *iso_as_pdf(const char *t, char *pdf, char *why, std::size_t cap) {
    if (!(digits(t, 4) && t[4] == '-' && digits(t + 5, 2) && t[7] == '-' && digits(t + 8, 2)))
        return kDateForm;
    std::size_t len = 0;
    pdf[0] = '\0';
    append(pdf, &len, "D:", 2);
    append(pdf, &len, t, 4);
    append(pdf, &len, t + 5, 2);
    append(pdf, &len, t + 8, 2);
    const char *p = t + 10;
    if (*p == 'T' || *p == 't' || *p == ' ') {
        if (!(digits(p + 1, 2) && p[3] == ':' && digits(p + 4, 2))) return kDateForm;
        append(pdf, &len, p + 1, 2);
        append(pdf, &len, p + 4, 2);
        p += 6;
        if (*p == ':') {
            if (!digits(p + 1, 2)) return kDateForm;
            append(pdf, &len, p + 1, 2);
            p += 3;
            // A PDF date has whole seconds: a fraction is dropped, as a
            // clock that shows seconds drops it.
            if (*p == '.' || *p == ',') {
                if (!std::isdigit(static_cast<unsigned char>(*++p))) return kDateForm;
                while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
            }
        } else {
            append(pdf, &len, "00", 2);
        }
        if (*p == 'Z' || *p == 'z') {
            append(pdf, &len, "Z", 1);
            ++p;
        } else if (*p == '+' || *p == '-') {
            const char sign = *p;
            if (!digits(p + 1, 2)) return kDateForm;
            const char *hh = p + 1, *mm = "00";
            p += 3;
            if (*p == ':' && digits(p + 1, 2)) {
                mm = p + 1;
                p += 3;
            } else if (digits(p, 2)) {
                mm = p;
                p += 2;
            }
            if (number(hh, 2) > 23 || number(mm, 2) > 59) {
                std::snprintf(why, cap, "offset %c%.2s:%.2s", sign, hh, mm);
                return why;
            }
            const char offset[] = {sign, hh[0], hh[1], '\'', mm[0], mm[1], '\''};
            append(pdf, &len, offset, sizeof offset);
        }
    }
    return *p ? kDateForm : nullptr;
}

}  // namespace

const char *date_text(const char *text, char *pdf, char *why, std::size_t cap) {
    if (strcasecmp(text, "now") == 0) {
        const std::string token = pdf_date(static_cast<std::int64_t>(std::time(nullptr)));
        // "(D:...Z)": the date without the string's parentheses.
        const std::size_t n = token.size() - 2;
        if (n >= kDateSize) return kDateForm;
        std::memcpy(pdf, token.data() + 1, n);
        pdf[n] = '\0';
        return nullptr;
    }
    if (std::strncmp(text, "D:", 2) == 0) {
        if (const char *problem = date_problem(text, why, cap)) return problem;
        const std::size_t n = std::strlen(text);
        if (n >= kDateSize) return kDateForm;
        std::memcpy(pdf, text, n + 1);
        return nullptr;
    }
    if (const char *problem = iso_as_pdf(text, pdf, why, cap)) return problem;
    return date_problem(pdf, why, cap);
}

}  // namespace pagino
