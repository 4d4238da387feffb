/* A C99 caller of the installed library: converts one image and checks the
 * library's answers. */
#include <pagino.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    int32_t w = 0, h = 0, c = 0;
    FILE *f;
    char head[9] = {0};
    if (argc != 3) return 2;
    if (pagino_init() != 1) return 1;
    if (!zo_jpeg_info(argv[1], &w, &h, &c) || w <= 0 || h <= 0 || c < 1) return 1;
    pagino_set_page_size(1);
    if (!pagino_single(argv[1], argv[2])) {
        fprintf(stderr, "%s\n", pagino_last_error());
        return 1;
    }
    if (strcmp(pagino_last_error(), "") != 0) return 1;
    if (pagino_single("notes.txt", argv[2]) != 0) return 1;
    if (strcmp(pagino_last_error(), "pagino_single: not a .png/.jpg image") != 0) return 1;
    f = fopen(argv[2], "rb");
    if (!f || fread(head, 1, 8, f) != 8) return 1;
    fclose(f);
    if (strcmp(head, "%PDF-1.4") != 0) return 1;
    /* A context's failure by status, and in plain words. */
    {
        pagino_context *ctx = pagino_context_new();
        const char *const missing[] = {"no-such-file.png"};
        char text[128];
        if (!ctx) return 1;
        if (pagino_convert_files(ctx, missing, 1, pagino_output_path(argv[2])) != 0) return 1;
        if (pagino_context_last_status(ctx) != PAGINO_STATUS_CANNOT_OPEN) return 1;
        if (pagino_context_last_error_kind(ctx) != PAGINO_ERROR_INPUT_OPEN) return 1;
        if (strcmp(pagino_context_last_message(ctx),
                   "no-such-file.png: cannot open: No such file or directory") != 0) return 1;
        if (pagino_status_message(PAGINO_STATUS_CANNOT_OPEN, "a\rb", 0, text, sizeof text) != 24 ||
            strcmp(text, "'a'$'\\r''b': cannot open") != 0) return 1;
        if (strcmp(pagino_status_text(PAGINO_STATUS_OUT_OF_MEMORY), "out of memory") != 0) return 1;
        pagino_context_free(ctx);
    }
    pagino_cleanup();
    printf("converted %dx%d, %d components\n", (int)w, (int)h, (int)c);
    return 0;
}
