/* The calls the JavaScript package makes into the library, where the C
 * interface takes what JavaScript cannot pass: an output record by value,
 * and a callback that JavaScript answers.  Everything else it calls as the
 * library exports it. */
#include <emscripten.h>

#include "pagino.h"

/* Asks the package's progress function, if it set one on the module,
 * whether to go on: its answer stops the conversion when true.  Called on
 * the thread that called pagino_js_convert, which is the one that runs
 * JavaScript. */
EM_JS(int32_t, pagino_js_progress, (int32_t done, int32_t total), {
    const progress = Module["paginoProgress"];
    return progress && progress(done, total) ? 1 : 0;
});

static int32_t ask_progress(int32_t done, int32_t total, void *user) {
    (void)user;
    return pagino_js_progress(done, total);
}

/* pagino_convert_memory into a malloc'd buffer (*buffer, *size; the
 * caller frees it with free()), with the package's progress function
 * asked after every page when `progress` is not 0. */
EMSCRIPTEN_KEEPALIVE int pagino_js_convert(pagino_context *ctx, const pagino_memory_image *images,
                                           int32_t count, int32_t progress, uint8_t **buffer,
                                           uint64_t *size) {
    pagino_context_set_progress_stop(ctx, progress ? ask_progress : NULL, NULL);
    return pagino_convert_memory(ctx, images, count, pagino_output_buffer(buffer, size));
}
