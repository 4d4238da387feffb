// The library's statuses (pagino_status in pagino.h): for each, its error
// kind, its name and the words a person reads, in one table (status.cpp),
// and the one maker of the messages built from them, "NAME: WHAT[: REASON]",
// with names quoted where a terminal would show them wrongly (quote.cpp).
// Every stage reports its failures by status; none tells them apart by text.
#ifndef PAGINO_BASE_STATUS_H
#define PAGINO_BASE_STATUS_H

#include "pagino.h"

#include <cstddef>
#include <cstdint>

namespace pagino {

// What follows a status's text in its message.
enum class status_reason {
    none,    // the text says it all
    system,  // ": " and the system's text for the errno, when there is one
    own,     // the failing part's own words stand for the text (the settings'
             // refusals, the layout's check), after NAME as usual
    detail,  // ": " and the failing decoder's own words after the text, when
             // there are any (damaged TIFF: image data ends early)
};

struct status_entry {
    pagino_status status;
    pagino_error_kind kind;
    const char *name;  // as in pagino.h, without PAGINO_STATUS_
    const char *text;  // plain words, never naming a C call
    status_reason reason;
};

// The entry of a status, or null for a number that is none.
const status_entry *status_find(int status);

// The entries in the order of their numbers, and their count.
const status_entry *status_table(std::size_t *count);

// The message of a status: NAME (quoted, see quote_name) and ": " when name
// is neither null nor empty, then the status's text or, for a status whose
// reason is `own`, the part's words in own (its text when own is null or
// empty), then ": " and strerror(err) for a status whose reason is
// `system` when err is not 0, or ": " and own for a status whose reason is
// `detail` when own is neither null nor empty.  Written as snprintf writes (at most cap
// bytes, NUL-terminated when cap > 0); returns the whole length, or 0 (and
// "") for PAGINO_OK and for a number that is no status.
std::size_t status_message(char *out, std::size_t cap, int status, const char *name, int err,
                           const char *own);

// The warning about a file a conversion leaves out for the reason status
// gives: "NAME: skipped: WHAT[: REASON]", written as status_message writes.
std::size_t skip_message(char *out, std::size_t cap, int status, const char *name, int err);

// Whether name needs quoting: a control character or bytes that are not
// UTF-8.
bool name_needs_quoting(const char *name);

// name as messages show it (pagino_quote_name), written as status_message
// writes; returns the whole length.
std::size_t quote_name(char *out, std::size_t cap, const char *name);

// Whether a caller's buffer of cap bytes at buf would run past the end of
// the address space, which no buffer does: a wrong size, refused before a
// byte is written.
inline bool buf_past_memory(const void *buf, std::size_t cap) {
    return cap > UINTPTR_MAX - reinterpret_cast<std::uintptr_t>(buf);
}

// The system's text for err, whatever the C library's strerror_r looks like,
// into buf (used when the C library does not return a constant).
const char *system_reason(int err, char *buf, std::size_t cap);

}  // namespace pagino

#endif
