// pagino_single and pagino_multiple: a list of files to one PDF, page by
// page.  Loader threads load the entries a few ahead of the writer, which
// runs on the calling thread, writes each page as soon as it is loaded and
// releases it at once: memory holds the pages in flight, not the document.
//
// The outcome is that of loading every entry one after another and only
// then writing: the call fails with the message of the first entry, in list
// order, that has a bad path or fails to load; failing that, with the
// writer's message.  So a writer failure does not end the loading.
//
// The page tree, near the start of the file, names every page's objects,
// and a page with a soft mask takes one more: so before the first page is
// written, the alpha of every page is known, from the pages already loaded
// and, beyond them, from a look at each file that keeps nothing but a flag.
#include "front/front.h"

#include "base/output.h"
#include "base/threads.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr const char *kMsgMultiBadPath = "pagino_multiple: bad image path";
constexpr const char *kMsgMultiFailedOn = "pagino_multiple: failed on %s";
constexpr const char *kMsgSingleRead = "pagino_single: failed to read image";
constexpr const char *kMsgMultiOom = "pagino_multiple: out of memory";
constexpr const char *kMsgError = "pagino: error";
constexpr const char *kMsgMultiWrite = "pagino_multiple: pdf write failed";

// Files loaded at once: enough to keep the cores of a small machine busy,
// few enough that the pages in flight stay few.
constexpr int kMaxLoaders = 4;

bool single_call(const load_context &ctx) { return std::strcmp(ctx.call, "pagino_single") == 0; }

struct slot {
    std::int64_t index = -1;  // the entry it holds, once loaded
    bool ok = false;
    loaded_page page;
    char message[kErrSize] = {};
};

// Loads entry i into s; on failure s->message says why.
void load_entry(const char *const *paths, std::int64_t i, const load_context &ctx, slot *s) {
    const char *path = paths[i];
    bool reported = false;
    s->ok = false;
    if (!path || !is_image_path(path)) {
        // A single conversion has checked its path already.
        set_msg(s->message, "%s", kMsgMultiBadPath);
    } else if (!load_page(path, ctx, &s->page, &reported, s->message)) {
        if (!reported) {
            if (single_call(ctx))
                set_msg(s->message, "%s", kMsgSingleRead);
            else
                set_msg(s->message, kMsgMultiFailedOn, path);
        }
    } else {
        s->ok = true;
    }
}

// Entries handed out to the loaders in increasing order, at most `window`
// beyond the page the writer waits for.
struct pipeline {
    const char *const *paths;
    std::int32_t count;
    load_context ctx;
    std::int32_t window;
    slot *slots;
    pthread_t writer;

    std::mutex lock;
    std::condition_variable changed;
    std::int64_t next = 0;      // next entry to load
    std::int64_t consumed = 0;  // entries the writer is done with
    bool stop = false;
    void (*write_all)(pipeline &) = nullptr;
    void *job = nullptr;

    slot &at(std::int64_t i) { return slots[i % window]; }

    // Takes the next entry if one may be loaded now.  Caller holds lock.
    bool take(std::int64_t *i) {
        if (stop || next >= count || next >= consumed + window) return false;
        *i = next++;
        return true;
    }
    void load(std::int64_t i, std::unique_lock<std::mutex> &held) {
        held.unlock();
        slot &s = at(i);
        load_entry(paths, i, ctx, &s);
        held.lock();
        s.index = i;
        changed.notify_all();
    }
    // Waits until entry i is loaded, loading entries itself meanwhile (a
    // loader thread the system refused must not stall the conversion).
    slot &wait_for(std::int64_t i) {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            if (at(i).index == i) return at(i);
            std::int64_t j;
            if (take(&j))
                load(j, held);
            else
                changed.wait(held);
        }
    }
    // Frees entry i's slot for a later entry.
    void release(std::int64_t i) {
        slot &s = at(i);
        s.page = loaded_page{};
        s.index = -1;
        std::lock_guard<std::mutex> held(lock);
        consumed = i + 1;
        changed.notify_all();
    }
    void finish() {
        std::lock_guard<std::mutex> held(lock);
        stop = true;
        changed.notify_all();
    }
    void operator()() noexcept {
        if (pthread_equal(pthread_self(), writer)) {
            write_all(*this);
            finish();
            return;
        }
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            std::int64_t j;
            if (take(&j))
                load(j, held);
            else if (stop || next >= count)
                return;
            else
                changed.wait(held);
        }
    }
};

// Alpha flags of entries from..count-1, from a look at each file; look_ok
// false where the look failed.  In the compact mode, whether any entry has
// samples of 16 bits instead.
struct alpha_look {
    const char *const *paths;
    bool *alpha, *look_ok;
    std::int32_t count;
    std::atomic<std::int64_t> next;
    bool compact = false;
    std::atomic<bool> sixteen_bit{false};
    void operator()() noexcept {
        for (std::int64_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            if (compact) {
                if (paths[i] && look_sixteen_bit(paths[i])) sixteen_bit = true;
            } else {
                look_ok[i] = paths[i] && look_alpha(paths[i], &alpha[i]);
            }
        }
    }
};

// The writer's side of one conversion.
struct conversion {
    output_target to;
    const load_context *ctx;
    bool *alpha, *look_ok;
    std::int32_t first_looked;  // entries before it had their alpha from their load
    bool compact = false, sixteen_bit = false;
    // The outcome: the first load failure, else the writer's.
    bool load_failed = false;
    const char *writer_failed = nullptr;
    std::int64_t failed_entry = -1;  // the entry the writer's failure is about
    char message[kErrSize] = {};
};

// Entry i, the first in list order to fail, ends the conversion.
void failed_to_load(conversion &cv, const slot &s, std::int64_t i) {
    cv.load_failed = true;
    std::memcpy(cv.message, s.message, kErrSize);
    cv.failed_entry = i;
}

void write_pages(pipeline &pl) {
    auto &cv = *static_cast<conversion *>(pl.job);
    const std::int32_t count = pl.count;
    // The pages loaded first give their own alpha.
    for (std::int64_t i = 0; i < cv.first_looked; ++i) {
        slot &s = pl.wait_for(i);
        if (!s.ok) return failed_to_load(cv, s, i);
        cv.alpha[i] = s.page.page.has_alpha;
    }
    output_file out;
    pdf_document doc;
    if (cv.to.path ? !out.open(cv.to.path) : !out.open_fd(cv.to.fd))
        cv.writer_failed = kPdfMsgOpen;
    else
        cv.writer_failed = doc.begin(&out, count, cv.compact ? nullptr : cv.alpha,
                                     front().page_size, front().dpi, &front().info,
                                     cv.compact ? kPdfCompact : kPdfStored, cv.sixteen_bit);

    for (std::int64_t i = 0; i < count; ++i) {
        slot &s = pl.wait_for(i);
        if (!s.ok) return failed_to_load(cv, s, i);
        const pdf_page &page = s.page.page;
        // A look that failed, or a file that changed since, would leave the
        // page tree naming the wrong objects.
        if (!cv.compact && i >= cv.first_looked &&
            (!cv.look_ok[i] || page.has_alpha != cv.alpha[i])) {
            cv.load_failed = true;
            set_msg(cv.message, kMsgMultiFailedOn, pl.paths[i]);
            cv.failed_entry = i;
            return;
        }
        if (!cv.writer_failed) {
            if (const char *bad = pdf_check_page(page)) {
                cv.writer_failed = bad;
                cv.failed_entry = i;
            } else {
                cv.writer_failed = doc.add(page);
            }
        }
        pl.release(i);
        if (!cv.writer_failed && front().progress)
            front().progress(static_cast<std::int32_t>(i + 1), count, front().progress_user);
    }
    if (!cv.writer_failed) cv.writer_failed = doc.finish();
    if (!cv.writer_failed && !out.commit()) cv.writer_failed = kPdfMsgWrite;
}

void set_failed_path(const char *path) {
    std::snprintf(front().failed_path, kPathSize, "%s", path ? path : "");
}

}  // namespace

int convert_list(const char *const *paths, std::int32_t count, output_target to,
                 const load_context &ctx) {
    front_state &st = front();
    st.failed_path[0] = '\0';
    const int loaders = worker_count(static_cast<std::uint64_t>(count), kMaxLoaders);
    const std::int32_t window = loaders + 1;
    malloc_ptr<bool> flags(static_cast<bool *>(std::calloc(2 * static_cast<std::size_t>(count), 1)));
    slot *slots = new (std::nothrow) slot[static_cast<std::size_t>(window)];
    std::unique_ptr<slot[]> slots_owner(slots);
    if (!flags || !slots) {
        set_msg(st.err, "%s", single_call(ctx) ? kMsgError : kMsgMultiOom);
        return 0;
    }
    conversion cv;
    cv.to = to;
    cv.ctx = &ctx;
    cv.alpha = flags.get();
    cv.look_ok = flags.get() + count;
    cv.compact = ctx.compression == kPdfCompact;
    // The compact mode numbers pages as they come, but names the document's
    // version before the first: it looks at every file.
    cv.first_looked = cv.compact ? 0 : count < window ? count : window;
    if (cv.first_looked < count) {
        alpha_look look{paths, cv.alpha, cv.look_ok, count, {cv.first_looked}};
        look.compact = cv.compact;
        run_on_threads(worker_count(static_cast<std::uint64_t>(count - cv.first_looked), kMaxLoaders),
                       look);
        cv.sixteen_bit = look.sixteen_bit;
    }

    pipeline pl;
    pl.paths = paths;
    pl.count = count;
    pl.ctx = ctx;
    pl.window = window;
    pl.slots = slots;
    pl.writer = pthread_self();
    pl.write_all = write_pages;
    pl.job = &cv;
    run_on_threads(loaders + 1, pl);

    if (cv.load_failed) {
        std::memcpy(st.err, cv.message, kErrSize);
        set_failed_path(paths[cv.failed_entry]);
        return 0;
    }
    if (cv.writer_failed) {
        set_msg(st.err, "%s", *cv.writer_failed ? cv.writer_failed
                              : single_call(ctx) ? kMsgError
                                                 : kMsgMultiWrite);
        if (cv.failed_entry >= 0) set_failed_path(paths[cv.failed_entry]);
        return 0;
    }
    st.err[0] = '\0';
    return 1;
}

PAGINO_API int pagino_single(const char *image_path, const char *pdf_path) {
    front_state &st = front();
    st.failed_path[0] = '\0';
    if (!image_path || !pdf_path) {
        set_msg(st.err, "%s", "pagino_single: NULL path");
        return 0;
    }
    if (!is_image_path(image_path)) {
        set_msg(st.err, "%s", "pagino_single: not a .png/.jpg image");
        set_failed_path(image_path);
        return 0;
    }
    const char *const list[1] = {image_path};
    return convert_list(list, 1, {pdf_path, -1}, loading_for("pagino_single", false));
}

PAGINO_API int pagino_multiple(const char *const *image_paths, std::int32_t count,
                               const char *pdf_path) {
    front_state &st = front();
    st.failed_path[0] = '\0';
    if (count < 1 || !pdf_path || !image_paths) {
        set_msg(st.err, "%s", "pagino_multiple: bad arguments");
        return 0;
    }
    return convert_list(image_paths, count, {pdf_path, -1}, loading_for("pagino_multiple", true));
}

PAGINO_API int pagino_multiple_fd(const char *const *image_paths, std::int32_t count, int fd) {
    front_state &st = front();
    st.failed_path[0] = '\0';
    if (count < 1 || fd < 0 || !image_paths) {
        set_msg(st.err, "%s", "pagino_multiple: bad arguments");
        return 0;
    }
    return convert_list(image_paths, count, {nullptr, fd}, loading_for("pagino_multiple", true));
}
