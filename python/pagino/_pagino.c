/* _pagino: the native half of the pagino package, a thin layer over the
 * library's context calls.
 *
 * Built against the stable ABI (Py_LIMITED_API 3.8), so that one wheel
 * serves every CPython 3 from 3.8 on: the binding needs nothing beyond
 * calling functions, holding a pointer and reading buffers, and an abi3
 * wheel never has to be rebuilt for a new Python.  Settings arrive here as
 * (flag name, text) pairs already; this file parses none of them, the
 * library's pagino_context_set_text does.
 *
 * Every conversion runs with the GIL released.  The progress callback takes
 * it back only for the call into Python; an exception raised there stops the
 * conversion (the library's stopping callback) and is raised again here once
 * the library has returned.
 *
 * Python runs signal handlers only on the main thread, between bytecodes:
 * a conversion of seconds would hold Ctrl-C until its end, and then replace
 * the output all the same.  So a conversion called on the main thread runs
 * on a thread of its own while the caller waits, waking every
 * kSignalPollMs to run the handlers of signals that arrived; one that
 * raises (KeyboardInterrupt) sets the library's stop flag, and its
 * exception is raised once the conversion has stopped, nothing written.
 * The progress callback is still called on the caller's thread, handed
 * over by the converting thread, which waits for its answer.
 *
 * Failures are the library's: its status, error kind and message in plain
 * words, which this file passes on and never reads; the package's enums of
 * statuses and kinds are made from the values this module gives. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "pagino.h"

/* The buffer protocol joined the limited API in 3.11, but its two calls and
 * the Py_buffer layout have been the same, and exported by the interpreter,
 * since 3.3.  For the 3.8 floor the declarations are spelled out here so
 * that bytes-like inputs are read where they lie instead of being copied. */
#if defined(Py_LIMITED_API) && Py_LIMITED_API + 0 < 0x030B0000
typedef struct {
    void *buf;
    PyObject *obj;
    Py_ssize_t len;
    Py_ssize_t itemsize;
    int readonly;
    int ndim;
    char *format;
    Py_ssize_t *shape;
    Py_ssize_t *strides;
    Py_ssize_t *suboffsets;
    void *internal;
} Py_buffer;
#define PyBUF_SIMPLE 0
PyAPI_FUNC(int) PyObject_GetBuffer(PyObject *obj, Py_buffer *view, int flags);
PyAPI_FUNC(void) PyBuffer_Release(Py_buffer *view);
#endif

static PyObject *error_type; /* _pagino.Error, re-exported as pagino.Error */

static const char kCapsuleName[] = "pagino.context";

static void context_destroy(PyObject *capsule) {
    pagino_context_free((pagino_context *)PyCapsule_GetPointer(capsule, kCapsuleName));
}

static pagino_context *context_of(PyObject *capsule) {
    return (pagino_context *)PyCapsule_GetPointer(capsule, kCapsuleName);
}

static PyObject *text_of(const char *s) { return PyUnicode_DecodeFSDefault(s ? s : ""); }

/* Sets one attribute of exc to a new reference, which it consumes. */
static int set_attr(PyObject *exc, const char *name, PyObject *value) {
    int ok = value && PyObject_SetAttrString(exc, name, value) == 0;
    Py_XDECREF(value);
    return ok;
}

/* A new _pagino.Error: the message as its argument, and the status, its
 * kind, the errno, the failing entry's place (an int, or None) and its path
 * (a str, or None) as attributes, and errors: [itself], until a failure of
 * several entries lists them all. */
static PyObject *new_failure(PyObject *message, pagino_status status, int err, int32_t index,
                             const char *path) {
    PyObject *exc = PyObject_CallFunctionObjArgs(error_type, message, NULL);
    if (!exc) return NULL;
    int ok = set_attr(exc, "status", PyLong_FromLong(status)) &&
             set_attr(exc, "kind", PyLong_FromLong(pagino_status_kind(status))) &&
             set_attr(exc, "errno", PyLong_FromLong(err)) &&
             set_attr(exc, "index", index >= 0 ? PyLong_FromLong(index) : (Py_INCREF(Py_None), Py_None)) &&
             set_attr(exc, "path", path && *path ? text_of(path) : (Py_INCREF(Py_None), Py_None)) &&
             set_attr(exc, "errors", Py_BuildValue("[O]", exc));
    if (!ok) {
        Py_DECREF(exc);
        return NULL;
    }
    return exc;
}

/* The path (bytes) names gives entry index, when names is not None and
 * holds one for it: what the caller read itself, which the library would
 * call "image N". */
static const char *given_name(PyObject *names, int32_t index) {
    if (names == Py_None || index < 0 || index >= PyList_Size(names)) return NULL;
    PyObject *name = PyList_GetItem(names, index);
    return name && PyBytes_Check(name) ? PyBytes_AsString(name) : NULL;
}

/* A new _pagino.Error for one bad entry the context lists. */
static PyObject *entry_failure(const pagino_entry_report *r, PyObject *names) {
    const char *name = given_name(names, r->index);
    char *made = NULL;
    if (name) {
        const size_t n = pagino_status_message((pagino_status)r->status, name, r->err, NULL, 0);
        made = (char *)malloc(n + 1);
        if (!made) return PyErr_NoMemory();
        pagino_status_message((pagino_status)r->status, name, r->err, made, n + 1);
    }
    PyObject *message = text_of(made ? made : r->message);
    free(made);
    if (!message) return NULL;
    PyObject *exc = new_failure(message, (pagino_status)r->status, r->err, r->index, r->path);
    Py_DECREF(message);
    return exc;
}

/* errors: every bad entry of the conversion as an Error of its own, in list
 * order, or the one error exc when the failure was no entry's. */
static PyObject *all_failures(pagino_context *ctx, PyObject *names, PyObject *exc) {
    const int32_t count = pagino_context_failure_count(ctx);
    if (count == 0) return Py_BuildValue("[O]", exc);
    PyObject *list = PyList_New(count);
    for (int32_t i = 0; list && i < count; ++i) {
        const pagino_entry_report *r = pagino_context_failure_at(ctx, i);
        PyObject *one = r ? entry_failure(r, names) : PyErr_NoMemory();
        if (!one) Py_CLEAR(list);
        else PyList_SetItem(list, i, one);
    }
    return list;
}

/* Raises _pagino.Error from the context's last failure, its message the
 * library's in plain words (and how many more entries failed), with every
 * bad entry in .errors.  names, when not None, holds for each entry of the
 * list the path (bytes) the caller gave for data it read itself, or None:
 * the messages then name that path where the library would say "image N". */
static PyObject *raise_failure(pagino_context *ctx, PyObject *names) {
    const int32_t index = pagino_context_last_failed_index(ctx);
    const char *name = given_name(names, index);
    const char *text = name ? pagino_context_last_message_as(ctx, name) : pagino_context_last_message(ctx);
    const int32_t more = pagino_context_failure_count(ctx) - 1;
    PyObject *message = text_of(text);
    if (message && more > 0) {
        PyObject *first = message;
        message = PyUnicode_FromFormat("%U (and %d more)", first, (int)more);
        Py_DECREF(first);
    }
    if (!message) return NULL;
    PyObject *exc = new_failure(message, pagino_context_last_status(ctx), pagino_context_last_errno(ctx), index,
                                pagino_context_last_failed_path(ctx));
    Py_DECREF(message);
    if (exc && !set_attr(exc, "errors", all_failures(ctx, names, exc))) Py_CLEAR(exc);
    if (exc) {
        PyErr_SetObject(error_type, exc);
        Py_DECREF(exc);
    }
    return NULL;
}

/* skipped(context) -> list of (message, path, status): the files of a
 * directory the context's last conversion left out with a warning. */
static PyObject *py_skipped(PyObject *self, PyObject *capsule) {
    (void)self;
    pagino_context *ctx = context_of(capsule);
    if (!ctx) return NULL;
    PyObject *list = PyList_New(0);
    for (int32_t i = 0; list && i < pagino_context_skipped_count(ctx); ++i) {
        const pagino_entry_report *r = pagino_context_skipped_at(ctx, i);
        PyObject *message = r ? text_of(r->message) : PyErr_NoMemory();
        PyObject *path = r ? text_of(r->path) : NULL;
        PyObject *one = message && path ? Py_BuildValue("(OOi)", message, path, (int)r->status) : NULL;
        Py_XDECREF(message);
        Py_XDECREF(path);
        if (!one || PyList_Append(list, one) != 0) Py_CLEAR(list);
        Py_XDECREF(one);
    }
    return list;
}

static PyObject *py_context_new(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
    pagino_context *ctx = pagino_context_new();
    if (!ctx) return PyErr_NoMemory();
    PyObject *capsule = PyCapsule_New(ctx, kCapsuleName, context_destroy);
    if (!capsule) pagino_context_free(ctx);
    return capsule;
}

/* set_text(context, name, value): the library's parser, or ValueError with
 * its reason. */
static PyObject *py_set_text(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *capsule;
    const char *name, *value;
    if (!PyArg_ParseTuple(args, "Oss:set_text", &capsule, &name, &value)) return NULL;
    pagino_context *ctx = context_of(capsule);
    if (!ctx) return NULL;
    if (!pagino_context_set_text(ctx, name, value)) {
        PyObject *reason = text_of(pagino_context_last_message(ctx));
        if (reason) PyErr_SetObject(PyExc_ValueError, reason);
        Py_XDECREF(reason);
        return NULL;
    }
    Py_RETURN_NONE;
}

/* check(context): the settings together, or ValueError with the reason;
 * the library's warnings about settings that do nothing together, as a
 * list of str. */
static PyObject *py_check(PyObject *self, PyObject *capsule) {
    (void)self;
    pagino_context *ctx = context_of(capsule);
    if (!ctx) return NULL;
    if (!pagino_context_check(ctx)) {
        PyObject *reason = text_of(pagino_context_last_message(ctx));
        if (reason) PyErr_SetObject(PyExc_ValueError, reason);
        Py_XDECREF(reason);
        return NULL;
    }
    PyObject *warnings = PyList_New(0);
    for (int32_t i = 0; warnings; ++i) {
        const char *w = pagino_context_setting_warning(ctx, i);
        if (!w) break;
        PyObject *text = PyUnicode_FromString(w);
        if (!text || PyList_Append(warnings, text) != 0) Py_CLEAR(warnings);
        Py_XDECREF(text);
    }
    return warnings;
}

/* settings(): the library's table of settings, as a tuple of
 * (name, kind, form, default, tool_default, min, max, unit, expected, help,
 *  values), values a tuple of (text, help, number, flags). */
static PyObject *py_settings(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
    const int32_t count = pagino_setting_count();
    PyObject *all = PyTuple_New(count);
    for (int32_t i = 0; all && i < count; ++i) {
        const pagino_setting_info *s = pagino_setting_at(i);
        PyObject *values = PyTuple_New(s->value_count);
        for (int32_t k = 0; values && k < s->value_count; ++k) {
            const pagino_setting_value *v = pagino_setting_value_at(s, k);
            PyObject *one = Py_BuildValue("(ssiI)", v->text, v->help, (int)v->number,
                                          (unsigned int)v->flags);
            if (!one) Py_CLEAR(values);
            else PyTuple_SetItem(values, k, one);
        }
        PyObject *one = values ? Py_BuildValue("(sisssddsssN)", s->name, (int)s->kind, s->form,
                                               s->default_text, s->tool_default, s->min, s->max,
                                               s->unit, s->expected, s->help, values)
                               : NULL;
        if (!one) {
            Py_CLEAR(all);
            break;
        }
        PyTuple_SetItem(all, i, one);
    }
    return all;
}

/* A path's text and the object that holds it, found again by the text's
 * address once the texts are sorted. */
struct held_path {
    const char *text;
    PyObject *object;
};

static int held_path_cmp(const void *a, const void *b) {
    const char *x = ((const struct held_path *)a)->text, *y = ((const struct held_path *)b)->text;
    return (x > y) - (x < y);
}

/* sort_paths(context, paths): a new list of the paths (bytes) in the order
 * the context gives a directory's files; ties keep their given order. */
static PyObject *py_sort_paths(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *capsule, *list;
    if (!PyArg_ParseTuple(args, "OO!:sort_paths", &capsule, &PyList_Type, &list)) return NULL;
    pagino_context *ctx = context_of(capsule);
    if (!ctx) return NULL;
    const Py_ssize_t n = PyList_Size(list);
    if (n > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "too many paths");
        return NULL;
    }
    PyObject *copy = PyList_GetSlice(list, 0, n); /* holds the bytes while they are sorted */
    const char **paths = n ? (const char **)calloc((size_t)n, sizeof *paths) : NULL;
    struct held_path *held = n ? (struct held_path *)calloc((size_t)n, sizeof *held) : NULL;
    PyObject *result = NULL;
    if (!copy || (n && (!paths || !held))) {
        if (copy) PyErr_NoMemory();
        goto done;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = PyList_GetItem(copy, i);
        if (!PyBytes_Check(item)) {
            PyErr_SetString(PyExc_TypeError, "a path must be file-system encoded");
            goto done;
        }
        paths[i] = PyBytes_AsString(item);
        held[i].text = paths[i];
        held[i].object = item;
    }
    if (!pagino_context_sort_paths(ctx, paths, (int32_t)n)) {
        PyErr_NoMemory();
        goto done;
    }
    /* Back from each sorted text to its object (an object given twice has
     * one text, and is the same either way). */
    if (n) qsort(held, (size_t)n, sizeof *held, held_path_cmp);
    result = PyList_New(n);
    for (Py_ssize_t i = 0; result && i < n; ++i) {
        const struct held_path key = {paths[i], NULL};
        const struct held_path *found =
            (const struct held_path *)bsearch(&key, held, (size_t)n, sizeof *held, held_path_cmp);
        Py_INCREF(found->object);
        PyList_SetItem(result, i, found->object);
    }
done:
    free(held);
    free(paths);
    Py_XDECREF(copy);
    return result;
}

/* What the progress callback needs: the Python callable, and the exception
 * it raised, kept until the library returns. */
struct progress {
    PyObject *callable;
    PyObject *type, *value, *traceback;
};

/* Calls the callable with the GIL held: 0 to go on, 1 once it has raised
 * (its exception kept in p). */
static int32_t progress_with_gil(struct progress *p, int32_t done, int32_t total) {
    PyObject *r = PyObject_CallFunction(p->callable, "ii", (int)done, (int)total);
    if (r) {
        Py_DECREF(r);
        return 0;
    }
    PyErr_Fetch(&p->type, &p->value, &p->traceback);
    return 1;
}

static int32_t progress_call(int32_t done, int32_t total, void *user) {
    PyGILState_STATE gil = PyGILState_Ensure();
    const int32_t stop = progress_with_gil((struct progress *)user, done, total);
    PyGILState_Release(gil);
    return stop;
}

enum { kFiles = 0, kMemory = 1, kDirectory = 2 };

/* One call of the library, with what it reads and where it writes. */
struct library_call {
    pagino_context *ctx;
    int how;
    const char *const *paths;
    const pagino_memory_image *images;
    int32_t count;
    const char *dir;
    pagino_output out;
};

static int call_library(const struct library_call *c) {
    if (c->how == kFiles) return pagino_convert_files(c->ctx, c->paths, c->count, c->out);
    if (c->how == kMemory) return pagino_convert_memory(c->ctx, c->images, c->count, c->out);
    return pagino_convert_directory(c->ctx, c->dir, c->out);
}

/* How often the waiting caller looks for signals: Ctrl-C is seen within
 * this and the library's own stop, a small part of a second. */
enum { kSignalPollMs = 50 };

/* A conversion on a thread of its own, watched by the main thread (see the
 * top of this file).  The lock guards everything below it; the stop flag
 * is the library's, read without it. */
struct watched {
    struct library_call call;
    struct progress *progress;  /* NULL: none */
    volatile int stop;
    int ok;
    pthread_mutex_t lock;
    pthread_cond_t changed;
    int finished;
    int asking;        /* the converting thread waits for an answer */
    int32_t done, total;
    int answered;
    int32_t answer;
    PyObject *type, *value, *traceback; /* a signal handler's exception */
};

/* The progress callback on the converting thread: the page count handed
 * to the caller's thread, which calls Python and answers. */
static int32_t progress_handed_over(int32_t done, int32_t total, void *user) {
    struct watched *w = (struct watched *)user;
    if (__atomic_load_n(&w->stop, __ATOMIC_RELAXED)) return 1;
    pthread_mutex_lock(&w->lock);
    w->done = done;
    w->total = total;
    w->asking = 1;
    w->answered = 0;
    pthread_cond_broadcast(&w->changed);
    while (!w->answered) pthread_cond_wait(&w->changed, &w->lock);
    const int32_t answer = w->answer;
    pthread_mutex_unlock(&w->lock);
    return answer;
}

static void *convert_watched(void *user) {
    struct watched *w = (struct watched *)user;
    const int ok = call_library(&w->call);
    pthread_mutex_lock(&w->lock);
    w->ok = ok;
    w->finished = 1;
    pthread_cond_broadcast(&w->changed);
    pthread_mutex_unlock(&w->lock);
    return NULL;
}

static void deadline_after_ms(struct timespec *t, long ms) {
    clock_gettime(CLOCK_MONOTONIC, t);
    t->tv_nsec += ms * 1000000L;
    t->tv_sec += t->tv_nsec / 1000000000L;
    t->tv_nsec %= 1000000000L;
}

/* Runs the conversion on a new thread and waits for it on this one, the
 * main thread, called with the GIL held and returning with it: *ok is the
 * library's result; 0 if no thread could be started (nothing was done,
 * the caller converts itself).  A signal handler's exception is left
 * raised. */
static int convert_on_the_side(const struct library_call *call, struct progress *progress, int *ok) {
    struct watched w;
    memset(&w, 0, sizeof w);
    w.call = *call;
    w.progress = progress;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return 0;
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    const int made = pthread_cond_init(&w.changed, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!made) return 0;
    if (pthread_mutex_init(&w.lock, NULL) != 0) {
        pthread_cond_destroy(&w.changed);
        return 0;
    }
    pagino_context_set_stop_flag(call->ctx, &w.stop);
    pagino_context_set_progress_stop(call->ctx, progress ? progress_handed_over : NULL, &w);
    pthread_t thread;
    if (pthread_create(&thread, NULL, convert_watched, &w) != 0) {
        pagino_context_set_stop_flag(call->ctx, NULL);
        pthread_mutex_destroy(&w.lock);
        pthread_cond_destroy(&w.changed);
        return 0;
    }
    PyThreadState *saved = PyEval_SaveThread();
    pthread_mutex_lock(&w.lock);
    struct timespec next;
    deadline_after_ms(&next, kSignalPollMs);
    while (!w.finished) {
        if (w.asking) {
            const int32_t done = w.done, total = w.total;
            w.asking = 0;
            pthread_mutex_unlock(&w.lock);
            PyEval_RestoreThread(saved);
            const int32_t answer = w.type || progress->type ? 1 : progress_with_gil(progress, done, total);
            saved = PyEval_SaveThread();
            pthread_mutex_lock(&w.lock);
            w.answer = answer;
            w.answered = 1;
            pthread_cond_broadcast(&w.changed);
            continue;
        }
        if (pthread_cond_timedwait(&w.changed, &w.lock, &next) == 0 || w.finished || w.asking) continue;
        deadline_after_ms(&next, kSignalPollMs);
        if (w.type || (progress && progress->type)) continue;  /* stopping already */
        pthread_mutex_unlock(&w.lock);
        PyEval_RestoreThread(saved);
        if (PyErr_CheckSignals() != 0) {
            PyErr_Fetch(&w.type, &w.value, &w.traceback);
            __atomic_store_n(&w.stop, 1, __ATOMIC_RELAXED);
        }
        saved = PyEval_SaveThread();
        pthread_mutex_lock(&w.lock);
    }
    pthread_mutex_unlock(&w.lock);
    pthread_join(thread, NULL);
    PyEval_RestoreThread(saved);
    pagino_context_set_stop_flag(call->ctx, NULL);
    pthread_mutex_destroy(&w.lock);
    pthread_cond_destroy(&w.changed);
    *ok = w.ok;
    if (w.type) PyErr_Restore(w.type, w.value, w.traceback);
    return 1;
}


/* convert(context, how, inputs, output, progress, names, watch)
 *   how 0: inputs is a list of paths (bytes, file-system encoded);
 *   how 1: a list of bytes-like objects (PNG or JPEG data, read in place);
 *   how 2: one directory path (bytes).
 *   output: None for the document as bytes, or a path (bytes) to replace.
 *   progress: None or a callable(done, total).
 *   names: None, or for a list of how 1 the path (bytes) each entry was
 *   read from, or None (see raise_failure).
 *   watch: true on the main thread, where signals are to be handled while
 *   the conversion runs (see the top of this file).
 * Returns the bytes (for a directory: the bytes and the number of pages),
 * or the number of pages (directories) or None (lists) written to a path;
 * raises _pagino.Error on failure. */
static PyObject *py_convert(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *capsule, *inputs, *output, *callable, *names;
    int how, watch;
    if (!PyArg_ParseTuple(args, "OiOOOOp:convert", &capsule, &how, &inputs, &output, &callable, &names,
                          &watch))
        return NULL;
    pagino_context *ctx = context_of(capsule);
    if (!ctx) return NULL;
    if (names != Py_None && !PyList_Check(names)) {
        PyErr_SetString(PyExc_TypeError, "names must be None or a list");
        return NULL;
    }
    if (output != Py_None && !PyBytes_Check(output)) {
        PyErr_SetString(PyExc_TypeError, "output must be None or a file-system encoded path");
        return NULL;
    }
    if (how != kDirectory && !PyList_Check(inputs)) {
        PyErr_SetString(PyExc_TypeError, "inputs must be a list");
        return NULL;
    }
    if (how == kDirectory && !PyBytes_Check(inputs)) {
        PyErr_SetString(PyExc_TypeError, "a directory must be a file-system encoded path");
        return NULL;
    }
    Py_ssize_t count = how == kDirectory ? 0 : PyList_Size(inputs);
    if (count > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "too many images");
        return NULL;
    }

    /* The list is copied so that the objects stay alive, and the list may
     * change under us, while the GIL is released. */
    PyObject **items = NULL;
    const char **paths = NULL;
    pagino_memory_image *images = NULL;
    Py_buffer *views = NULL;
    Py_ssize_t held = 0;
    PyObject *result = NULL;
    if (count) {
        items = (PyObject **)calloc((size_t)count, sizeof *items);
        if (how == kFiles) paths = (const char **)calloc((size_t)count, sizeof *paths);
        if (how == kMemory) {
            images = (pagino_memory_image *)calloc((size_t)count, sizeof *images);
            views = (Py_buffer *)calloc((size_t)count, sizeof *views);
        }
        if (!items || (how == kFiles && !paths) || (how == kMemory && (!images || !views))) {
            PyErr_NoMemory();
            goto done;
        }
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *item = PyList_GetItem(inputs, i);
        Py_INCREF(item);
        items[i] = item;
        if (how == kFiles) {
            if (!PyBytes_Check(item)) {
                PyErr_Format(PyExc_TypeError, "image %zd: a path must be file-system encoded", i);
                goto done;
            }
            paths[i] = PyBytes_AsString(item);
        } else {
            if (PyObject_GetBuffer(item, &views[i], PyBUF_SIMPLE) != 0) goto done;
            held = i + 1;
            images[i].data = (const uint8_t *)views[i].buf;
            images[i].size = (uint64_t)views[i].len;
        }
    }

    uint8_t *buffer = NULL;
    uint64_t size = 0;
    pagino_output out = output == Py_None ? pagino_output_buffer(&buffer, &size)
                                          : pagino_output_path(PyBytes_AsString(output));
    struct progress progress = {callable, NULL, NULL, NULL};
    const struct library_call call = {ctx, how, paths, images, (int32_t)count,
                                      how == kDirectory ? PyBytes_AsString(inputs) : NULL, out};
    int ok = 0;
    if (!watch || !convert_on_the_side(&call, callable != Py_None ? &progress : NULL, &ok)) {
        pagino_context_set_progress_stop(ctx, callable != Py_None ? progress_call : NULL, &progress);
        Py_BEGIN_ALLOW_THREADS
        ok = call_library(&call);
        Py_END_ALLOW_THREADS
    }
    pagino_context_set_progress_stop(ctx, NULL, NULL);

    if (PyErr_Occurred()) {
        /* A signal handler's exception: the conversion stopped for it (or
         * had just ended). */
        Py_CLEAR(progress.type);
        Py_CLEAR(progress.value);
        Py_CLEAR(progress.traceback);
        free(buffer);
    } else if (progress.type) {
        PyErr_Restore(progress.type, progress.value, progress.traceback);
        free(buffer);
    } else if (!ok) {
        raise_failure(ctx, names);
    } else if (output == Py_None) {
        /* The copy into the new bytes (tens of megabytes for a book, most
         * of it first touches of fresh pages) runs without the GIL too:
         * the object is nobody else's yet. */
        result = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
        char *dst = result ? PyBytes_AsString(result) : NULL;
        Py_BEGIN_ALLOW_THREADS
        if (dst && size) memcpy(dst, buffer, (size_t)size);
        free(buffer);
        Py_END_ALLOW_THREADS
        /* A directory's document comes with its number of pages. */
        if (result && how == kDirectory) result = Py_BuildValue("(Ni)", result, ok);
    } else if (how == kDirectory) {
        result = PyLong_FromLong(ok);
    } else {
        Py_INCREF(Py_None);
        result = Py_None;
    }

done:
    for (Py_ssize_t i = 0; i < held; ++i) PyBuffer_Release(&views[i]);
    for (Py_ssize_t i = 0; i < count; ++i) Py_XDECREF(items ? items[i] : NULL);
    free(items);
    free(paths);
    free(images);
    free(views);
    return result;
}

/* failure(status, name, errno) -> _pagino.Error: a failure the package met
 * itself (a file it could not map), in the library's words for the
 * status, with name (a str or None) as its path. */
static PyObject *py_failure(PyObject *self, PyObject *args) {
    (void)self;
    int status, err;
    PyObject *name;
    if (!PyArg_ParseTuple(args, "iOi:failure", &status, &name, &err)) return NULL;
    PyObject *encoded = NULL;
    if (name != Py_None && !PyUnicode_FSConverter(name, &encoded)) return NULL;
    const char *path = encoded ? PyBytes_AsString(encoded) : NULL;
    const size_t n = pagino_status_message((pagino_status)status, path, err, NULL, 0);
    char *text = (char *)malloc(n + 1);
    PyObject *exc = NULL;
    if (!text) {
        PyErr_NoMemory();
    } else {
        pagino_status_message((pagino_status)status, path, err, text, n + 1);
        PyObject *message = text_of(text);
        if (message) exc = new_failure(message, (pagino_status)status, err, -1, path);
        Py_XDECREF(message);
    }
    free(text);
    Py_XDECREF(encoded);
    return exc;
}

/* statuses() -> {name: number}: every status of the library, as its table
 * names it; the package's Status enum is made from it. */
static PyObject *py_statuses(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
    PyObject *out = PyDict_New();
    for (int code = 0; out && code < 1100; ++code) {
        const char *name = pagino_status_name((pagino_status)code);
        if (!name) continue;
        PyObject *value = PyLong_FromLong(code);
        if (!value || PyDict_SetItemString(out, name, value) != 0) Py_CLEAR(out);
        Py_XDECREF(value);
    }
    return out;
}

/* error_kinds() -> {name: number}: the kinds of failure of pagino.h. */
static PyObject *py_error_kinds(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
    static const struct {
        const char *name;
        pagino_error_kind kind;
    } kinds[] = {
        {"NONE", PAGINO_ERROR_NONE},
        {"ARGUMENTS", PAGINO_ERROR_ARGUMENTS},
        {"INPUT_OPEN", PAGINO_ERROR_INPUT_OPEN},
        {"INPUT_FORMAT", PAGINO_ERROR_INPUT_FORMAT},
        {"INPUT_DAMAGED", PAGINO_ERROR_INPUT_DAMAGED},
        {"INPUT_UNSUPPORTED", PAGINO_ERROR_INPUT_UNSUPPORTED},
        {"OUTPUT", PAGINO_ERROR_OUTPUT},
        {"MEMORY", PAGINO_ERROR_MEMORY},
        {"TOO_LARGE", PAGINO_ERROR_TOO_LARGE},
        {"STOPPED", PAGINO_ERROR_STOPPED},
        {"OUTPUT_IS_INPUT", PAGINO_ERROR_OUTPUT_IS_INPUT},
    };
    PyObject *out = PyDict_New();
    for (size_t i = 0; out && i < sizeof kinds / sizeof kinds[0]; ++i) {
        PyObject *value = PyLong_FromLong(kinds[i].kind);
        if (!value || PyDict_SetItemString(out, kinds[i].name, value) != 0) Py_CLEAR(out);
        Py_XDECREF(value);
    }
    return out;
}

static PyObject *py_version(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
    return PyUnicode_FromString(pagino_version());
}

static PyMethodDef methods[] = {
    {"context_new", py_context_new, METH_NOARGS,
     "context_new() -> capsule\n\nA new library context with its default settings."},
    {"set_text", py_set_text, METH_VARARGS,
     "set_text(context, name, value)\n\nOne setting by the tool's flag name, through the "
     "library's parser; ValueError with its reason when refused."},
    {"check", py_check, METH_O,
     "check(context) -> list\n\nThe settings together; ValueError with the reason when they "
     "cannot lay out pages, else the warnings about settings that do nothing together."},
    {"settings", py_settings, METH_NOARGS,
     "settings() -> tuple\n\nThe library's table of settings."},
    {"sort_paths", py_sort_paths, METH_VARARGS,
     "sort_paths(context, paths) -> list\n\nThe paths in the order the context gives a "
     "directory's files."},
    {"convert", py_convert, METH_VARARGS,
     "convert(context, how, inputs, output, progress, names, watch)\n\nOne conversion with the "
     "GIL released, signals handled meanwhile with watch (see the package for the public calls)."},
    {"skipped", py_skipped, METH_O,
     "skipped(context) -> list\n\nThe files of a directory the last conversion left out with a "
     "warning, as (message, path, status)."},
    {"failure", py_failure, METH_VARARGS,
     "failure(status, name, errno) -> Error\n\nA failure met by the package itself, in the "
     "library's words."},
    {"statuses", py_statuses, METH_NOARGS,
     "statuses() -> dict\n\nEvery status of the library by name, for pagino.Status."},
    {"error_kinds", py_error_kinds, METH_NOARGS,
     "error_kinds() -> dict\n\nThe kinds of failure by name, for pagino.ErrorKind."},
    {"version", py_version, METH_NOARGS, "version() -> str\n\nThe library's version."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "_pagino",
    "The native calls behind the pagino package (use the package, not this module).", -1,
    methods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__pagino(void) {
    PyObject *m = PyModule_Create(&module);
    if (!m) return NULL;
    error_type = PyErr_NewExceptionWithDoc(
        "pagino.Error",
        "A conversion failed.\n\n"
        "The message is the library's, in plain words (\"PATH: WHAT: REASON\").  Attributes:\n"
        "path (the failing input: its path, or its index in the list for an image given as\n"
        "bytes or a file object; None when no input is to blame), status (a pagino.Status),\n"
        "kind (its pagino.ErrorKind), errno (the system's error number behind it, or 0) and\n"
        "errors (every input that failed, each an Error of its own, in list order: a\n"
        "conversion checks every input after the first that fails; [self] when the\n"
        "failure was no input's).",
        NULL, NULL);
    if (!error_type || PyModule_AddObject(m, "Error", error_type) != 0) {
        Py_XDECREF(error_type);
        Py_DECREF(m);
        return NULL;
    }
    Py_INCREF(error_type); /* the module's reference, beside ours */
    return m;
}
