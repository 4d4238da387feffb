// Conversion front end: the public conversion calls, their settings and
// message text, the choice of decoder by file-name extension, and list and
// directory conversion.
//
// A JPEG file is never decoded here: its header is probed and its bytes go
// into the PDF unchanged.  Every other accepted file is decoded to RGBA8 by
// the PNG decoder.  The records then go to pdf_write, which knows nothing of
// files or codecs.
//
// File-level state: the message s_err and the settings s_page_size and
// s_dpi, shared by every call, so calls must not overlap.  Each conversion
// holds its records only for its own duration.
//
// Messages: every failed call leaves a message of its own failure (its own
// text, a decoder's or the writer's), even when an earlier failure's text
// is still in s_err; a successful conversion empties it.
#include "pagino.h"

#include "base/file.h"
#include "base/memory.h"
#include "base/threads.h"
#include "jpeg/jpeg.h"

#include <dirent.h>
#include <strings.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

char s_err[512];
std::int32_t s_page_size = 0;
std::int32_t s_dpi = 150;

constexpr const char *kMsgSingleNull = "pagino_single: NULL path";
constexpr const char *kMsgSingleNotImage = "pagino_single: not a .png/.jpg image";
constexpr const char *kMsgSingleRead = "pagino_single: failed to read image";
constexpr const char *kMsgError = "pagino: error";
constexpr const char *kMsgMultiArgs = "pagino_multiple: bad arguments";
constexpr const char *kMsgMultiOom = "pagino_multiple: out of memory";
constexpr const char *kMsgMultiBadPath = "pagino_multiple: bad image path";
constexpr const char *kMsgMultiFailedOn = "pagino_multiple: failed on %s";
constexpr const char *kMsgMultiWrite = "pagino_multiple: pdf write failed";
constexpr const char *kMsgDirArgs = "pagino_directory: bad arguments";
constexpr const char *kMsgDirOpen = "pagino_directory: cannot open directory";
constexpr const char *kMsgDirOom = "pagino_directory: out of memory";
constexpr const char *kMsgDirEmpty = "pagino_directory: no images in directory";
constexpr const char *kMsgDirTooLong =
    "pagino_directory: path of an entry is longer than 4095 characters";
// PDF carries DCT data of 8-bit samples only, and has no colour space for two
// components; either file would give a document no reader can show.
constexpr const char *kMsgJpegPrecision = "%s: only 8-bit JPEG can be embedded%s%s";
constexpr const char *kMsgJpegTwo = "%s: a 2-component JPEG has no PDF colour space%s%s";

constexpr std::uint64_t kMaxJpegFile = 1073741824;  // 1 GiB: a JPEG is held in memory whole
constexpr int kJoinMax = 4096;             // join buffer, terminator included
// Files loaded at once by one list conversion: enough to keep the cores of a
// small machine busy, few enough that the decoders' scratch memory stays small.
constexpr int kMaxLoaders = 4;

constexpr std::size_t kErrSize = sizeof s_err;

// A message into dst, kErrSize bytes: vsnprintf cuts the text to
// kErrSize - 1 characters and terminates it.
[[gnu::format(printf, 2, 3)]] void set_msg(char *dst, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(dst, kErrSize, fmt, ap);
    va_end(ap);
}

[[gnu::format(printf, 1, 2)]] void set_err(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_err, kErrSize, fmt, ap);
    va_end(ap);
}

const char *extension(const char *name) {
    const char *dot = std::strrchr(name, '.');
    return dot ? dot + 1 : nullptr;
}

bool is_jpeg_extension(const char *ext) {
    return ext && (strcasecmp(ext, "jpg") == 0 || strcasecmp(ext, "jpeg") == 0);
}

// The extension after the last '.' of the base name must be png, jpg or jpeg.
int is_image_path(const char *path) {
    const char *slash = std::strrchr(path, '/');
    const char *ext = extension(slash ? slash + 1 : path);
    return ext && (strcasecmp(ext, "png") == 0 || is_jpeg_extension(ext));
}

// Which conversion call is loading, for the messages the loader writes.
struct load_context {
    const char *call;  // "pagino_single" or "pagino_multiple"
    bool name_path;    // append the path to the message
};

// Fills rec from one file.  Returns 1, or 0; on 0, *reported tells whether a
// message was written into err, kErrSize bytes (the caller writes its own
// otherwise).  Touches no state of the library, so loads may run in parallel.
int load_image(const char *path, pdf_image *rec, const load_context &ctx, bool *reported,
               char *err) {
    *rec = pdf_image{};
    *reported = false;
    // Callers pass only paths that passed is_image_path, so the last '.' of
    // the whole path lies in its base name and both tests agree.
    if (!is_jpeg_extension(extension(path))) {
        const char *msg = nullptr;
        std::int32_t w = 0, h = 0;
        std::uint8_t *px = zo_png_decode(path, &w, &h, &msg);
        if (!px) {
            set_msg(err, "%s", msg && *msg ? msg : kMsgError);
            *reported = true;
            return 0;
        }
        rec->width = w;
        rec->height = h;
        rec->rgba = px;
        return 1;
    }

    // The file is read once and probed in memory: the same walk, the same
    // outcome as probing the file first.
    file_bytes file;
    if (!read_whole_file(path, kMaxJpegFile, &file) || file.size < 1) return 0;
    const std::uint64_t size = file.size;
    malloc_ptr<std::uint8_t> bytes = std::move(file.bytes);

    jpeg_frame_info info;
    if (!jpeg_probe_mem(bytes.get(), size, &info)) return 0;
    const char *sep = ctx.name_path ? ": " : "";
    const char *shown = ctx.name_path ? path : "";
    if (info.precision != 8) {
        set_msg(err, kMsgJpegPrecision, ctx.call, sep, shown);
        *reported = true;
        return 0;
    }
    if (info.components == 2) {
        set_msg(err, kMsgJpegTwo, ctx.call, sep, shown);
        *reported = true;
        return 0;
    }
    rec->width = info.width;
    rec->height = info.height;
    rec->jpeg_components = info.components;
    rec->jpeg_size = static_cast<std::uint64_t>(size);
    rec->jpeg = bytes.release();
    return 1;
}

void release_record(pdf_image *rec) {
    std::free(rec->rgba);
    std::free(rec->jpeg);
    rec->rgba = nullptr;
    rec->jpeg = nullptr;
}

// The records of one pagino_multiple call; every buffer is released however
// the call ends.  Records never loaded stay zeroed.
struct record_array {
    pdf_image *records = nullptr;
    const pdf_image **pointers = nullptr;
    std::int32_t count = 0;
    ~record_array() {
        if (records)
            for (std::int32_t i = 0; i < count; ++i) release_record(&records[i]);
        std::free(records);
        std::free(pointers);
    }
};

// The joined paths of one directory.
struct name_list {
    char **names = nullptr;
    std::int32_t count = 0;
    std::int32_t capacity = 0;
    ~name_list() {
        for (std::int32_t i = 0; i < count; ++i) std::free(names[i]);
        std::free(names);
    }
    bool append(char *name) {
        if (count == capacity) {
            if (capacity > INT32_MAX / 2) return false;
            std::int32_t cap = capacity ? capacity * 2 : 32;
            void *grown = std::realloc(names, sizeof(char *) * static_cast<std::size_t>(cap));
            if (!grown) return false;
            names = static_cast<char **>(grown);
            capacity = cap;
        }
        names[count++] = name;
        return true;
    }
};

// Loads the entries of one list on several threads at once, with the
// outcome of loading them one after another in list order: the call fails
// with the message of the first entry, in list order, that has a bad path or
// fails to load.  Entries are taken in increasing order, and none beyond a
// failure already found is started, so every entry before the first failure
// has been loaded when the threads are done.
struct batch_load {
    batch_load(const char *const *p, pdf_image *r, std::int32_t n) : paths(p), records(r), count(n) {}
    const char *const *paths;
    pdf_image *records;
    std::int32_t count;
    std::atomic<std::int64_t> next{0};
    std::mutex lock;
    std::int64_t failed = INT64_MAX;  // lowest failing entry; guarded by lock
    std::atomic<std::int64_t> failed_hint{INT64_MAX};
    char message[kErrSize] = {};  // that entry's message; guarded by lock

    void operator()() noexcept {
        char err[kErrSize];
        for (;;) {
            std::int64_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count || i > failed_hint.load(std::memory_order_relaxed)) return;
            const char *path = paths[i];
            bool reported = false;
            if (!path || !is_image_path(path)) {
                set_msg(err, "%s", kMsgMultiBadPath);
            } else if (!load_image(path, &records[i], {"pagino_multiple", true}, &reported, err)) {
                if (!reported) set_msg(err, kMsgMultiFailedOn, path);
            } else {
                continue;
            }
            std::lock_guard<std::mutex> hold(lock);
            if (i < failed) {
                failed = i;
                failed_hint.store(i, std::memory_order_relaxed);
                std::memcpy(message, err, kErrSize);
            }
        }
    }
};

struct dir_closer {
    void operator()(DIR *d) const noexcept { closedir(d); }
};

int name_cmp(const void *a, const void *b) {
    return strcasecmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

}  // namespace

PAGINO_API int pagino_init(void) {
    s_err[0] = '\0';
    s_page_size = 0;
    s_dpi = 150;
    return 1;
}

PAGINO_API void pagino_cleanup(void) { s_err[0] = '\0'; }

PAGINO_API void pagino_set_page_size(std::int32_t mode) {
    if (mode >= 0 && mode <= 3) s_page_size = mode;
}

PAGINO_API void pagino_set_dpi(std::int32_t dpi) {
    if (dpi >= 1 && dpi <= 10000) s_dpi = dpi;
}

PAGINO_API const char *pagino_last_error(void) { return s_err; }

PAGINO_API int pagino_single(const char *image_path, const char *pdf_path) {
    if (!image_path || !pdf_path) {
        set_err("%s", kMsgSingleNull);
        return 0;
    }
    if (!is_image_path(image_path)) {
        set_err("%s", kMsgSingleNotImage);
        return 0;
    }
    pdf_image rec;
    bool reported;
    if (!load_image(image_path, &rec, {"pagino_single", false}, &reported, s_err)) {
        if (!reported) set_err("%s", kMsgSingleRead);
        return 0;
    }
    const pdf_image *list[1] = {&rec};
    const char *msg = nullptr;
    int ok = pdf_write(pdf_path, list, 1, s_page_size, s_dpi, &msg);
    if (ok)
        s_err[0] = '\0';
    else
        set_err("%s", msg && *msg ? msg : kMsgError);
    release_record(&rec);
    return ok;
}

PAGINO_API int pagino_multiple(const char *const *image_paths, std::int32_t count,
                               const char *pdf_path) {
    if (count < 1 || !pdf_path || !image_paths) {
        set_err("%s", kMsgMultiArgs);
        return 0;
    }
    record_array recs;
    recs.records = static_cast<pdf_image *>(
        std::calloc(static_cast<std::size_t>(count), sizeof(pdf_image)));
    recs.pointers = static_cast<const pdf_image **>(
        std::malloc(sizeof(pdf_image *) * static_cast<std::size_t>(count)));
    if (!recs.records || !recs.pointers) {
        set_err("%s", kMsgMultiOom);
        return 0;
    }
    recs.count = count;
    batch_load load(image_paths, recs.records, count);
    run_on_threads(worker_count(static_cast<std::uint64_t>(count), kMaxLoaders), load);
    if (load.failed < count) {
        std::memcpy(s_err, load.message, kErrSize);
        return 0;
    }
    for (std::int32_t i = 0; i < count; ++i) recs.pointers[i] = &recs.records[i];
    const char *msg = nullptr;
    int ok = pdf_write(pdf_path, recs.pointers, count, s_page_size, s_dpi, &msg);
    if (ok)
        s_err[0] = '\0';
    else
        set_err("%s", msg && *msg ? msg : kMsgMultiWrite);
    return ok;
}

PAGINO_API int pagino_directory(const char *dir_path, const char *pdf_path) {
    if (!dir_path || !pdf_path) {
        set_err("%s", kMsgDirArgs);
        return 0;
    }
    name_list list;
    {
        std::unique_ptr<DIR, dir_closer> dir(opendir(dir_path));
        if (!dir) {
            set_err("%s", kMsgDirOpen);
            return 0;
        }
        // The end of the listing and a listing error both end the scan.
        while (const dirent *e = readdir(dir.get())) {
            // Skips "." and "..", and every hidden file, images included.
            if (e->d_name[0] == '.') continue;
            // The entry's type is not looked at: a subdirectory named x.png
            // is collected and fails when it is loaded.
            if (!is_image_path(e->d_name)) continue;
            char joined[kJoinMax];
            int n = std::snprintf(joined, sizeof joined, "%s/%s", dir_path, e->d_name);
            // A cut path would name another file than the one listed.
            if (n < 0 || n >= kJoinMax) {
                set_err("%s", kMsgDirTooLong);
                return 0;
            }
            char *copy = strdup(joined);
            if (!copy) {
                set_err("%s", kMsgDirOom);
                return 0;
            }
            if (!list.append(copy)) {
                std::free(copy);
                set_err("%s", kMsgDirOom);
                return 0;
            }
        }
    }
    if (list.count == 0) {
        set_err("%s", kMsgDirEmpty);
        return 0;
    }
    // All paths share the directory prefix, so this orders by entry name,
    // ASCII case folded; names equal but for case have no fixed order.
    std::qsort(list.names, static_cast<std::size_t>(list.count), sizeof(char *), name_cmp);
    int ok = pagino_multiple(list.names, list.count, pdf_path);
    return ok ? list.count : 0;
}
