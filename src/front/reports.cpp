// What a call reports about its entries beside its outcome: every entry of
// a list that failed, not only the first, and every file of a directory it
// left out with a warning.  Each record's message is made by the table's
// one maker, as the context's last message is, so that the tool, the
// bindings and C programs print the same words for it; and only when it is
// asked for, so that a call's reports cost a copy of each name until then.
#include "front/front.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

namespace {

// A record with its path after it in one block.
pagino_entry_report *new_record(const char *name, std::int64_t index, pagino_status status, int err) {
    const std::size_t len = std::strlen(name);
    auto *block = static_cast<char *>(std::malloc(sizeof(pagino_entry_report) + len + 1));
    if (!block) return nullptr;
    auto *r = reinterpret_cast<pagino_entry_report *>(block);
    char *path = block + sizeof(pagino_entry_report);
    std::memcpy(path, name, len + 1);
    r->size = sizeof(pagino_entry_report);
    r->path = path;
    r->index = index >= 0 && index <= INT32_MAX ? static_cast<std::int32_t>(index) : -1;
    r->status = status;
    r->err = err;
    r->message = nullptr;
    return r;
}

// The message of r, with the decoder's words where its status takes them,
// malloc'd, or null when memory runs out.
char *message_of(const pagino_entry_report &r, bool skipped, const char *detail) {
    const auto status = static_cast<pagino_status>(r.status);
    const std::size_t n = skipped ? skip_message(nullptr, 0, status, r.path, r.err)
                                  : status_message(nullptr, 0, status, r.path, r.err, detail);
    auto *text = static_cast<char *>(std::malloc(n + 1));
    if (!text) return nullptr;
    if (skipped)
        skip_message(text, n + 1, status, r.path, r.err);
    else
        status_message(text, n + 1, status, r.path, r.err, detail);
    return text;
}

}  // namespace

bool entry_reports::add(const char *name, std::int64_t index, pagino_status status, int err, const char *detail) {
    if (count_ == capacity_) {
        if (capacity_ > INT32_MAX / 2) return false;
        const std::int32_t cap = capacity_ ? 2 * capacity_ : 8;
        void *grown = std::realloc(items_, sizeof(held) * static_cast<std::size_t>(cap));
        if (!grown) return false;
        items_ = static_cast<held *>(grown);
        capacity_ = cap;
    }
    pagino_entry_report *r = new_record(name ? name : "", index, status, err);
    if (!r) return false;
    items_[count_++] = {r, nullptr, detail};
    return true;
}

void entry_reports::clear() {
    for (std::int32_t i = 0; i < count_; ++i) {
        std::free(items_[i].record);
        std::free(items_[i].message);
    }
    std::free(items_);
    items_ = nullptr;
    count_ = capacity_ = 0;
}

const pagino_entry_report *entry_reports::at(std::int32_t i, bool skipped) const {
    if (i < 0 || i >= count_) return nullptr;
    held &h = items_[i];
    if (!h.message && !(h.message = message_of(*h.record, skipped, h.detail))) return nullptr;
    h.record->message = h.message;
    return h.record;
}

}  // namespace pagino

using namespace pagino;

PAGINO_API std::int32_t pagino_context_failure_count(const pagino_context *ctx) {
    if (!ctx || !ctx->state.entry_failure) return 0;
    return 1 + ctx->state.failures.count();
}

PAGINO_API const pagino_entry_report *pagino_context_failure_at(const pagino_context *ctx,
                                                                std::int32_t index) {
    if (!ctx || !ctx->state.entry_failure || index < 0) return nullptr;
    const front_state &s = ctx->state;
    if (index > 0) return s.failures.at(index - 1, false);
    // The first is the call's own failure: its record is made from it, with
    // the context's message.
    if (!s.first_failure) {
        const char *message = pagino_context_last_message(ctx);
        const std::size_t path_len = std::strlen(s.failed_path), message_len = std::strlen(message);
        auto *block = static_cast<char *>(
            std::malloc(sizeof(pagino_entry_report) + path_len + 1 + message_len + 1));
        if (!block) return nullptr;
        auto *r = reinterpret_cast<pagino_entry_report *>(block);
        char *path = block + sizeof(pagino_entry_report);
        std::memcpy(path, s.failed_path, path_len + 1);
        std::memcpy(path + path_len + 1, message, message_len + 1);
        *r = {sizeof(pagino_entry_report), path, static_cast<std::int32_t>(s.failed_index), s.status,
              s.error_errno, path + path_len + 1};
        s.first_failure.reset(block);
    }
    return reinterpret_cast<const pagino_entry_report *>(s.first_failure.get());
}

PAGINO_API std::int32_t pagino_context_skipped_count(const pagino_context *ctx) {
    return ctx ? ctx->state.skipped.count() : 0;
}

PAGINO_API const pagino_entry_report *pagino_context_skipped_at(const pagino_context *ctx,
                                                                std::int32_t index) {
    return ctx ? ctx->state.skipped.at(index, true) : nullptr;
}
