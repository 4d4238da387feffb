// What every whole-conversion fuzz target holds a conversion to: a success
// hands back a whole document, a failure nothing and a message.  Frees the
// context.
#ifndef PAGINO_FUZZ_CONVERT_CHECK_H
#define PAGINO_FUZZ_CONVERT_CHECK_H

#include "pagino.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

inline void convert_and_check(pagino_context *ctx, const std::vector<pagino_memory_image> &images) {
    std::uint8_t *doc = nullptr;
    std::uint64_t doc_size = 0;
    const int ok = pagino_convert_memory(ctx, images.data(), std::int32_t(images.size()),
                                         pagino_output_buffer(&doc, &doc_size));
    if (ok) {
        static constexpr char kEof[] = "%%EOF\n";
        if (!doc || doc_size < 16 || std::memcmp(doc, "%PDF-1.", 7) != 0 ||
            std::memcmp(doc + doc_size - 6, kEof, 6) != 0)
            __builtin_trap();  // a success must hand back a whole document
    } else if (doc || doc_size || !*pagino_context_last_error(ctx)) {
        __builtin_trap();  // a failure hands back nothing, and says why
    }
    std::free(doc);
    pagino_context_free(ctx);
}

#endif
