/* The native side of the WebAssembly tests: converts the files named after
 * the settings as images in memory, through the calls the JavaScript
 * package makes, and writes the document to standard output.
 *   wasm_reference [NAME=VALUE]... -- FILE...
 * Exit status 0, or 1 with the library's message on standard error. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pagino.h"

static int read_file(const char *path, pagino_memory_image *image) {
    FILE *f = fopen(path, "rb");
    if (!f) return 0;
    uint8_t *data = NULL;
    size_t size = 0, cap = 0, got;
    do {
        if (size == cap) {
            uint8_t *grown = realloc(data, cap = cap ? 2 * cap : 1 << 16);
            if (!grown) break;
            data = grown;
        }
        got = fread(data + size, 1, cap - size, f);
        size += got;
    } while (got > 0);
    const int ok = !ferror(f) && data;
    fclose(f);
    image->data = data;
    image->size = size;
    return ok;
}

int main(int argc, char **argv) {
    pagino_context *ctx = pagino_context_new();
    if (!ctx) return 1;
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        char *eq = strchr(argv[i], '=');
        if (!eq) return 2;
        *eq = '\0';
        if (!pagino_context_set_text(ctx, argv[i], eq + 1)) {
            fprintf(stderr, "%s\n", pagino_context_last_error(ctx));
            return 1;
        }
    }
    if (i < argc) ++i;
    const int count = argc - i;
    pagino_memory_image *images = calloc(count ? (size_t)count : 1, sizeof *images);
    if (!images) return 1;
    for (int k = 0; k < count; ++k)
        if (!read_file(argv[i + k], &images[k])) {
            fprintf(stderr, "%s: cannot be read\n", argv[i + k]);
            return 1;
        }
    uint8_t *pdf = NULL;
    uint64_t size = 0;
    if (!pagino_convert_memory(ctx, images, count, pagino_output_buffer(&pdf, &size))) {
        fprintf(stderr, "%s\n", pagino_context_last_error(ctx));
        return 1;
    }
    const int ok = fwrite(pdf, 1, (size_t)size, stdout) == size && fflush(stdout) == 0;
    free(pdf);
    for (int k = 0; k < count; ++k) free((void *)images[k].data);
    free(images);
    pagino_context_free(ctx);
    return ok ? 0 : 1;
}
