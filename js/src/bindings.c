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

/* The document handed to the package piece by piece, on the thread that
 * called, as it is written: each piece given to the package's write
 * function on the module, which copies it out (its answer stops the
 * conversion when true).  On a thread without another to run the
 * conversion, the reader cannot run before the call returns, so the
 * pieces pile up in the package's queue; pagino_js_stream_start is the
 * way that waits for the reader. */
EM_JS(int32_t, pagino_js_write, (const uint8_t *data, uint32_t size), {
    return Module["paginoWrite"](data >>> 0, size >>> 0) ? 1 : 0;
});

static int write_here(void *user, const uint8_t *data, size_t size) {
    (void)user;
    return pagino_js_write(data, (uint32_t)size);
}

EMSCRIPTEN_KEEPALIVE int pagino_js_convert_to_writer(pagino_context *ctx,
                                                     const pagino_memory_image *images,
                                                     int32_t count, int32_t progress) {
    pagino_context_set_progress_stop(ctx, progress ? ask_progress : NULL, NULL);
    const pagino_output2 out = pagino_output_callback(write_here, NULL);
    return pagino_convert_memory2(ctx, images, count, &out);
}

#ifdef __EMSCRIPTEN_PTHREADS__
#include <emscripten/threading.h>
#include <math.h>
#include <pthread.h>
#include <stddef.h>

/* A conversion on a thread of its own, handing each event to the reader on
 * the calling thread and waiting until the reader has taken it: the reader
 * (JavaScript awaiting Atomics.waitAsync on `turn`) thus sets the pace, and
 * memory holds one piece of the document beside the pages in flight.  The
 * package reads and writes the words by these offsets. */
enum { TURN_CONVERTER = 0, TURN_READER = 1 };
enum { EVENT_PIECE = 1, EVENT_PROGRESS = 2, EVENT_FINISHED = 3 };

typedef struct js_stream {
    int32_t turn;   /* whose move it is; the futex both sides wait on */
    int32_t event;  /* what the reader is handed, while its turn */
    int32_t stop;   /* set by the reader: the next callback refuses */
    int32_t ok;     /* the conversion's result, with EVENT_FINISHED */
    int32_t done, total;
    const uint8_t *data; /* the piece, with EVENT_PIECE */
    uint32_t size;
    pagino_context *ctx;
    const pagino_memory_image *images;
    int32_t count;
    int32_t progress; /* whether the reader wants progress events */
} js_stream;

_Static_assert(offsetof(js_stream, turn) == 0 && offsetof(js_stream, event) == 4 &&
                   offsetof(js_stream, stop) == 8 && offsetof(js_stream, ok) == 12 &&
                   offsetof(js_stream, done) == 16 && offsetof(js_stream, total) == 20 &&
                   offsetof(js_stream, data) == 24 && offsetof(js_stream, size) == 28 &&
                   sizeof(js_stream) == 48,
               "the package reads the stream's words by these offsets");

static int stopped(js_stream *s) {
    return __atomic_load_n(&s->stop, __ATOMIC_SEQ_CST);
}

/* Hands the event over and waits for the reader to take it, or to stop. */
static void hand_over(js_stream *s, int32_t event) {
    s->event = event;
    __atomic_store_n(&s->turn, TURN_READER, __ATOMIC_SEQ_CST);
    emscripten_futex_wake(&s->turn, 1);
    while (__atomic_load_n(&s->turn, __ATOMIC_SEQ_CST) == TURN_READER && !stopped(s))
        emscripten_futex_wait(&s->turn, TURN_READER, INFINITY);
}

static int write_to_reader(void *user, const uint8_t *data, size_t size) {
    js_stream *s = user;
    if (stopped(s)) return 1;
    s->data = data;
    s->size = (uint32_t)size;
    hand_over(s, EVENT_PIECE);
    return stopped(s);
}

static int32_t progress_to_reader(int32_t done, int32_t total, void *user) {
    js_stream *s = user;
    if (stopped(s)) return 1;
    if (s->progress) {
        s->done = done;
        s->total = total;
        hand_over(s, EVENT_PROGRESS);
    }
    return stopped(s);
}

static void *run_stream(void *arg) {
    js_stream *s = arg;
    pagino_context_set_progress_stop(s->ctx, progress_to_reader, s);
    const pagino_output2 out = pagino_output_callback(write_to_reader, s);
    const int ok = pagino_convert_memory2(s->ctx, s->images, s->count, &out);
    pagino_context_set_progress_stop(s->ctx, NULL, NULL);
    /* The last touch: once its turn, the reader frees the record. */
    s->ok = ok;
    s->event = EVENT_FINISHED;
    __atomic_store_n(&s->turn, TURN_READER, __ATOMIC_SEQ_CST);
    emscripten_futex_wake(&s->turn, 1);
    return NULL;
}

/* Starts the conversion of the record's ctx, images and count on a thread
 * of its own; 0 when no thread could be had, and nothing has started.
 * The conversion gets the stack it has on the calling thread (Emscripten's
 * default for it), as it would there. */
EMSCRIPTEN_KEEPALIVE int pagino_js_stream_start(js_stream *s) {
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0) return 0;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 5u << 20);
    s->turn = TURN_CONVERTER;
    const int ok = pthread_create(&thread, &attr, run_stream, s) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}
#endif
