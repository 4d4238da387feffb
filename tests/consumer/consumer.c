/* A C99 caller of the installed library: converts one image and checks the
 * library's answers. */
#include <pagino.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A write callback that keeps the document in a growing buffer. */
struct kept {
    /* Heap block owned by whoever holds the struct; null until the first write, which realloc
       treats as a plain allocation. */
    uint8_t *data;
    size_t size;
};

/* Appends one piece at the end of the buffer. A failed realloc returns 1 with the old block and
   size still in place, because k changes only after the new block is known to exist. */
static int keep(void *user, const uint8_t *data, size_t size) {
    struct kept *k = user;
    uint8_t *grown = realloc(k->data, k->size + size);
    if (!grown) return 1;
    memcpy(grown + k->size, data, size);
    k->data = grown;
    k->size += size;
    return 0;
}

/* Exits with 2 for a wrong argument count, 1 as soon as any check fails, and 0 once all have
   passed. */
int main(int argc, char **argv) {
    int32_t w = 0, h = 0, c = 0;
    FILE *f;
    /* One byte more than the eight read below, so the zero left at the end lets strcmp treat it as
       a string. */
    char head[9] = {0};
    if (argc != 3) return 2;
    if (!pagino_version_check(PAGINO_VERSION_MAJOR, PAGINO_VERSION_MINOR)) return 1;
    if (pagino_version_number() != PAGINO_VERSION_NUMBER) return 1;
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
    /* Opened after the refused notes.txt call, so this also checks that the refusal left the
       earlier document's start in place. */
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
        /* The count leaves out the terminating zero: 11 characters of quoted name plus 13 for ":
           cannot open" make 24. */
        if (pagino_status_message(PAGINO_STATUS_CANNOT_OPEN, "a\rb", 0, text, sizeof text) != 24 ||
            strcmp(text, "'a'$'\\r''b': cannot open") != 0) return 1;
        if (strcmp(pagino_status_text(PAGINO_STATUS_OUT_OF_MEMORY), "out of memory") != 0) return 1;
        pagino_context_free(ctx);
    }
    /* The same document through the write callback and into a buffer. */
    {
        pagino_context *ctx = pagino_context_new();
        const char *const input[] = {argv[1]};
        struct kept k = {NULL, 0};
        pagino_output2 to_callback = pagino_output_callback(keep, &k);
        uint8_t *doc = NULL;
        uint64_t size = 0;
        pagino_output2 to_buffer = pagino_output2_buffer(&doc, &size);
        if (!ctx) return 1;
        if (!pagino_convert_files2(ctx, input, 1, &to_callback)) return 1;
        if (!pagino_convert_files2(ctx, input, 1, &to_buffer)) return 1;
        /* Sizes are compared first, so memcmp never reads past the shorter document. */
        if (size != k.size || memcmp(doc, k.data, k.size) != 0) return 1;
        /* The library allocated doc, so the library frees it; k.data came from realloc in keep and
           goes to free. */
        pagino_free(doc);
        free(k.data);
        pagino_context_free(ctx);
    }
    pagino_cleanup();
    printf("converted %dx%d, %d components\n", (int)w, (int)h, (int)c);
    return 0;
}
