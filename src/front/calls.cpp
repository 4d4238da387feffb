// The conversion calls of the C interface: their arguments and outputs
// checked, every failure before the work reported in the context, then one
// list or directory conversion.
#include "front/front.h"

#include <cstddef>

namespace pagino {

namespace {

// Exactly one destination, and a length for a buffer.
bool usable_output(const pagino_output &out, output_target *to) {
    const int set = (out.path != nullptr) + (out.fd >= 0) + (out.buffer != nullptr);
    if (set != 1 || (out.buffer && !out.size)) return false;
    *to = {out.path, out.fd, out.buffer, out.size};
    return true;
}

// The first form of pagino_output2 ends with its user member.  A longer
// record comes from a later header: its members beyond these are ignored,
// as the header promises (a later member that matters comes with a kind of
// its own, refused below).
constexpr std::uint32_t kOutput2Least = offsetof(pagino_output2, user) + sizeof(void *);

bool known_output2(const pagino_output2 *out) { return out && out->size >= kOutput2Least; }

// One destination of a kind this library knows, with what that kind needs.
bool usable_output(const pagino_output2 *out, output_target *to) {
    if (!known_output2(out)) return false;
    output_target t;
    switch (out->kind) {
    case PAGINO_OUTPUT_PATH: t.path = out->path; break;
    case PAGINO_OUTPUT_FD: t.fd = out->fd; break;
    case PAGINO_OUTPUT_BUFFER:
        if (!out->buffer_size) return false;
        t.buffer = out->buffer;
        t.size = out->buffer_size;
        break;
    case PAGINO_OUTPUT_CALLBACK:
        t.write = out->write;
        t.user = out->user;
        break;
    default: return false;
    }
    if (!t.path && t.fd < 0 && !t.buffer && !t.write) return false;
    *to = t;
    return true;
}

// A buffer output is emptied before anything is checked, so that every
// failure, bad arguments included, leaves it NULL and 0.
void empty_buffer(const pagino_output &out) {
    if (out.buffer && out.size) {
        *out.buffer = nullptr;
        *out.size = 0;
    }
}

void empty_buffer(const pagino_output2 *out) {
    if (known_output2(out) && out->kind == PAGINO_OUTPUT_BUFFER && out->buffer && out->buffer_size) {
        *out->buffer = nullptr;
        *out->buffer_size = 0;
    }
}

// The checks every context call makes before its work: false after
// reporting the failure in the context (and emptying a buffer output).
// Output is either form.
template <class Output>
bool context_call_ready(pagino_context *ctx, front_call call, bool list_ok, const Output &out,
                        output_target *to) {
    if (!ctx) return false;
    empty_buffer(out);
    front_state &st = ctx->state;
    if (refuse_while_converting(st, call)) return false;
    clear_failed_input(st);
    if (!list_ok || !usable_output(out, to)) {
        report(st, call, {PAGINO_STATUS_BAD_ARGUMENTS});
        return false;
    }
    return true;
}

}  // namespace

}  // namespace pagino

using namespace pagino;

PAGINO_API int pagino_single(const char *image_path, const char *pdf_path) {
    front_state &st = default_state();
    if (refuse_while_converting(st, front_call::single)) return 0;
    clear_failed_input(st);
    if (!image_path || !pdf_path) {
        report(st, front_call::single, {PAGINO_STATUS_BAD_ARGUMENTS});
        return 0;
    }
    const char *const list[1] = {image_path};
    if (!st.by_content && !is_image_path(image_path)) {
        set_failed_entry(st, {list, nullptr, 1}, 0);
        report(st, front_call::single, {PAGINO_STATUS_NOT_IMAGE_NAME}, image_path);
        return 0;
    }
    output_target to;
    to.path = pdf_path;
    return convert_list(st, {list, nullptr, 1}, to, front_call::single) ? 1 : 0;
}

namespace pagino {

namespace {

int multiple(const char *const *image_paths, std::int32_t count, output_target to) {
    front_state &st = default_state();
    if (refuse_while_converting(st, front_call::multiple)) return 0;
    clear_failed_input(st);
    if (count < 1 || (!to.path && to.fd < 0) || !image_paths) {
        report(st, front_call::multiple, {PAGINO_STATUS_BAD_ARGUMENTS});
        return 0;
    }
    return convert_list(st, {image_paths, nullptr, count}, to, front_call::multiple) ? 1 : 0;
}

}  // namespace

}  // namespace pagino

PAGINO_API int pagino_multiple(const char *const *image_paths, std::int32_t count,
                               const char *pdf_path) {
    output_target to;
    to.path = pdf_path;
    return multiple(image_paths, count, to);
}

PAGINO_API int pagino_multiple_fd(const char *const *image_paths, std::int32_t count, int fd) {
    output_target to;
    to.fd = fd;
    return multiple(image_paths, count, to);
}

namespace pagino {

namespace {

template <class Output>
int convert_context_list(pagino_context *ctx, front_call call, const input_list &in,
                         bool list_ok, const Output &out) {
    output_target to;
    if (!context_call_ready(ctx, call, list_ok && in.count >= 1, out, &to)) return 0;
    return convert_list(ctx->state, in, to, call) ? 1 : 0;
}

}  // namespace

}  // namespace pagino

PAGINO_API int pagino_convert_files(pagino_context *ctx, const char *const *paths,
                                    std::int32_t count, pagino_output out) {
    return convert_context_list(ctx, front_call::convert_files, {paths, nullptr, count},
                                paths != nullptr, out);
}

PAGINO_API int pagino_convert_memory(pagino_context *ctx, const pagino_memory_image *images,
                                     std::int32_t count, pagino_output out) {
    return convert_context_list(ctx, front_call::convert_memory, {nullptr, images, count},
                                images != nullptr, out);
}

PAGINO_API int pagino_convert_directory(pagino_context *ctx, const char *dir, pagino_output out) {
    constexpr front_call kCall = front_call::convert_directory;
    output_target to;
    if (!context_call_ready(ctx, kCall, dir != nullptr, out, &to)) return 0;
    return convert_directory(ctx->state, dir, to, kCall, kCall);
}

PAGINO_API int pagino_convert_files2(pagino_context *ctx, const char *const *paths,
                                     std::int32_t count, const pagino_output2 *out) {
    return convert_context_list(ctx, front_call::convert_files2, {paths, nullptr, count},
                                paths != nullptr, out);
}

PAGINO_API int pagino_convert_memory2(pagino_context *ctx, const pagino_memory_image *images,
                                      std::int32_t count, const pagino_output2 *out) {
    return convert_context_list(ctx, front_call::convert_memory2, {nullptr, images, count},
                                images != nullptr, out);
}

PAGINO_API int pagino_convert_directory2(pagino_context *ctx, const char *dir,
                                         const pagino_output2 *out) {
    constexpr front_call kCall = front_call::convert_directory2;
    output_target to;
    if (!context_call_ready(ctx, kCall, dir != nullptr, out, &to)) return 0;
    return convert_directory(ctx->state, dir, to, kCall, kCall);
}
