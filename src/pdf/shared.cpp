// Texts that many pages repeat, written once.  Only the last kShared of
// each kind are remembered, so that the writer's memory does not grow with
// the pages: the repeats that pay are those of neighbouring pages.
#include "pdf/shared.h"

#include "pdf/pdf.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace pagino {

namespace {

// The entry of a few remembered texts that holds text, or null.
template <std::size_t N>
pdf_shared_text *find_shared(pdf_shared_text (&all)[N], const char *text, std::size_t len) {
    for (pdf_shared_text &v : all)
        if (v.text.size() == len && std::memcmp(v.text.data(), text, len) == 0) return &v;
    return nullptr;
}

// The entry to take for a new text: the one unused longest.
template <std::size_t N>
pdf_shared_text *oldest_shared(pdf_shared_text (&all)[N]) {
    pdf_shared_text *oldest = &all[0];
    for (pdf_shared_text &v : all)
        if (v.used < oldest->used) oldest = &v;
    return oldest;
}

}  // namespace

pagino_status pdf_shared::value(const char *text, std::size_t len, const char *lead, std::string *out,
                              bool packed) try {
    // A name stays a name: an indirect reference is shorter for the longer
    // ones, but a colour space given as a reference to a bare name is where
    // readers have been known to differ.
    if (len && text[0] == '/') {
        *out = lead;
        out->append(text, len);
        return PAGINO_OK;
    }
    pdf_shared_text *v = find_shared(values_, text, len);
    if (!v && packed) {
        // Written once, into an object stream, where it is compressed with
        // the pages' dictionaries.
        v = oldest_shared(values_);
        v->text.assign(text, len);
        v->obj = objects_->take_number();
        if (pagino_status failed = objects_->put_object(v->obj, text, len)) return failed;
    } else if (v && !v->obj) {
        char ref[24];
        // Kept inline where a reference would be no shorter.
        if (std::size_t(std::snprintf(ref, sizeof ref, " %d 0 R", objects_->size())) < std::strlen(lead) + len) {
            v->obj = objects_->take_number();
            if (pagino_status failed = objects_->put_object(v->obj, text, len)) return failed;
        }
    }
    if (!v) {
        v = oldest_shared(values_);
        v->text.assign(text, len);
        v->obj = 0;
    }
    v->used = ++uses_;
    if (v->obj) {
        out->clear();
        pdf_append(*out, " %d 0 R", v->obj);
    } else {
        *out = lead;
        out->append(text, len);
    }
    return PAGINO_OK;
} catch (const std::bad_alloc &) {
    return PAGINO_STATUS_OUT_OF_MEMORY;
}

pagino_status pdf_shared::contents(const char *content, std::size_t len, std::int32_t *obj) try {
    if (pdf_shared_text *c = find_shared(contents_, content, len)) {
        c->used = ++uses_;
        *obj = c->obj;
        return PAGINO_OK;
    }
    const std::int32_t number = objects_->take_number();
    char dict[32];
    const int n = std::snprintf(dict, sizeof dict, "<</Length %zu>>", len);
    if (pagino_status failed = objects_->begin_stream(number, dict, std::size_t(n))) return failed;
    if (!objects_->out()->write(content, len)) return PAGINO_STATUS_OUTPUT_WRITE;
    if (pagino_status failed = objects_->end_stream(true)) return failed;
    pdf_shared_text *slot = oldest_shared(contents_);
    slot->text.assign(content, len);
    slot->obj = number;
    slot->used = ++uses_;
    *obj = number;
    return PAGINO_OK;
} catch (const std::bad_alloc &) {
    return PAGINO_STATUS_OUT_OF_MEMORY;
}

}  // namespace pagino
