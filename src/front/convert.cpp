// The list conversion behind every conversion call (calls.cpp): a list of
// images to one PDF, page by page.
// Loader threads load the entries a few ahead of the writer, which runs on
// the calling thread, writes each page as soon as it is loaded and releases
// it at once: memory holds the pages in flight, not the document.
//
// The outcome is that of loading every entry one after another and only
// then writing: the call fails with the message of the first entry, in list
// order, that has a bad path, fails to load or is refused by the writer;
// failing that, with the writer's message.  After either failure nothing
// more is written, but every later entry is still checked, once, as its
// load would check it (keeping nothing), so that the context can name every
// bad one.  The caller's stop, by the progress or the write callback or the
// stop flag, ends the checking too.
//
// The page tree, near the start of the file, names every page's objects,
// and a page with a soft mask takes one more: so before the first page is
// written, the alpha of every page is known, from the pages already loaded
// and, beyond them, from a look at each file that keeps nothing but a flag.
//
// An entry may hold several pictures (a TIFF file's pages, a GIF's frames
// with frames=all): the entries are listed first, and from there on the
// loaders, the budget, the page tree and the progress count pictures, while
// a failure names the entry its picture came from.
#include "front/front.h"
#include "front/pictures.h"

#include "base/output.h"
#include "base/stop.h"
#include "base/threads.h"
#include "flate/workers.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <memory>
#include <string>
#include <new>

namespace pagino {

namespace {

// Loader threads: one per core this process may run on, up to this many.
// What they may hold at once is bounded by kLoadBudget, not by their number.
constexpr int kMaxLoaders = 16;

// The bytes the loaded and loading entries may hold together (by their
// entry_cost), beside the pictures of the page the writer assembles, which
// always proceed.  Small pictures thus load on every core, large ones a few
// at a time: at least kMinInFlight entries, whatever they cost, so that
// large pictures still load beside the writer.  Measured on 200
// screenshots on 15 cores: 40 MiB kept the cores a quarter busy (220 ms,
// peak 85 MiB), 120 MiB halves the time for a peak of 96 MiB.
constexpr std::uint64_t kLoadBudget = std::uint64_t{120} << 20;
// A stored page keeps its whole decoded picture until it is written, and
// the writer is the slower side: loaders that run far ahead only hold
// memory, so the stored mode keeps them nearer.
constexpr std::uint64_t kStoredBudget = std::uint64_t{20} << 20;
constexpr std::int64_t kMinInFlight = 3;

// Freed buffers kept for the next pages of a conversion (block_pool): what
// the loads in flight free, so that the next loads take it whichever thread
// runs them.  A buffer freed to the C library stays with the thread that
// allocated it, for that thread's later use only: with a store smaller than
// what the loads in flight free, every loader in turn keeps a page's
// buffers of its own, and the peak grows with the pages written.  Measured
// by bench/peaks.py (2,000 and 200 stored pages of 1024x768, four threads):
// a store of 8 MiB peaked at 700 and 113 MiB, this one at 21 MiB for both.
constexpr std::size_t kReuseLimit = std::size_t{32} << 20;

// Entries the loaders may run ahead of the writer's page, however few they
// are: a run of pages the writer is slow at (JPEG data it copies) must not
// keep them from the slow loads beyond it.
constexpr std::int32_t kLeastWindow = 4;

// Conversions running in this process now.  Each starts a loader for every
// core, but when several run at once they share the cores: a loader
// leaves its conversion while the conversion has more than its share
// (the cores over the conversions running, at least one).  Fewer threads
// than cores per conversion would leave cores idle when it runs alone;
// more than the cores over all of them only adds switches between them.
std::atomic<int> g_conversions{0};

// A conversion's share is never below this many loaders: the pictures of a
// short document are its critical path, and cores the others leave idle
// while they wait for their writers are better spent on them.
constexpr int kLeastShare = 4;

struct conversion_count {
    conversion_count() { g_conversions.fetch_add(1, std::memory_order_relaxed); }
    ~conversion_count() { g_conversions.fetch_sub(1, std::memory_order_relaxed); }
    conversion_count(const conversion_count &) = delete;
    conversion_count &operator=(const conversion_count &) = delete;
};

// Threads that look at files ahead for their alpha, each decoding a whole
// picture at a time.
constexpr int kLookThreads = 4;

// The pictures of a page are named from the stack up to this many cells.
constexpr std::int32_t kMaxCellsHeld = 64;

struct slot {
    std::int64_t index = -1;  // the picture it holds, once loaded
    std::uint64_t cost = 0;   // what it holds of the budget, from its reservation
    std::condition_variable turn;  // its loader waits here for room
    bool ok = false;
    loaded_page page;
    failure why;  // on failure
};

// How entry i is named in messages and as the failing input: its path as
// given, or "image N" (in name, kEntryName bytes) for an image in memory.
const char *entry_name(const input_list &in, std::int64_t i, char *name) {
    if (!in.images) return in.paths[i];
    memory_entry_name(i, name);
    return name;
}

// Entry i's bookmark: its file's name without the folder and the
// extension, or "image N" for an image in memory.
std::string bookmark_title(const input_list &in, std::int64_t i) {
    char name[kEntryName];
    const char *path = entry_name(in, i, name);
    if (in.images) return path;
    const char *base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    const char *dot = std::strrchr(base, '.');
    // A name that is all extension (".png") keeps it: it would be empty.
    return dot && dot != base ? std::string(base, std::size_t(dot - base)) : std::string(base);
}

// Entry i's page takes its bookmark, held in *title while it is written.
void name_bookmark(const input_list &in, std::int64_t i, std::string *title, pdf_page *page) {
    *title = bookmark_title(in, i);
    page->title = title->c_str();
    page->title_len = title->size();
}

// Loads picture k of a list of files into s.
bool load_listed(const input_list &in, picture_list &pics, std::int64_t k, const load_context &ctx, slot *s) {
    const std::int64_t i = pics.entry_of(k);
    // A stream is a picture by its content whatever its name (/dev/fd/63).
    if (const streamed_entry *e = in.streams ? in.streams->find(i) : nullptr) {
        s->why = e->why;
        return !e->why.status && pics.load(k, ctx, &s->page, &s->why);
    }
    if (in.refused && in.refused[i].status) {
        s->why = in.refused[i];
        return false;
    }
    const char *path = in.paths[i];
    if (!path || (!ctx.by_content && !is_image_path(path))) {
        // A single conversion has checked its path already.
        s->why = {path ? PAGINO_STATUS_NOT_IMAGE_NAME : PAGINO_STATUS_NULL_PATH};
        return false;
    }
    return pics.load(k, ctx, &s->page, &s->why);
}

// Loads picture k into s; on failure s->why says why.
void load_entry(const input_list &in, picture_list &pics, std::int64_t k, const load_context &ctx, slot *s) {
    s->ok = in.images ? pics.load(k, ctx, &s->page, &s->why) : load_listed(in, pics, k, ctx, s);
    if (s->ok && ctx.pdfa != pdfa_level::none) s->ok = archival_page(ctx, &s->page, &s->why);
}

// Entries handed out to the loaders in increasing order, at most `window`
// beyond the page the writer waits for, each loaded once its cost fits the
// budget.  Costs are reserved in list order, so that memory goes to the
// entries the writer needs first; the entries of the page the writer
// assembles need no room (else it could wait for itself), nor do the first
// kMinInFlight entries in flight.
struct pipeline {
    input_list in;
    picture_list *pics;
    std::int32_t count;  // pictures
    load_context ctx;
    std::int32_t window;
    std::int32_t cells;  // pictures on a page
    int cores = 1;       // the cores the conversion may use
    int loaders = 0;     // loader threads still working for it
    slot *slots;
    pthread_t writer;
    std::uint64_t budget = kLoadBudget;
    std::int64_t least_in_flight = kMinInFlight;
    block_pool *reuse = nullptr;
    flate_thread_budget *lendable = nullptr;  // what its threads may borrow, if bounded

    // Each waiter has its own signal, so that an event wakes only the
    // thread it concerns: the writer waits for loads, a loader holding an
    // entry for its turn to reserve (at its slot), an idle loader for room
    // in the window.
    std::mutex lock;
    std::condition_variable loaded, room;
    std::int64_t next = 0;      // next entry to load
    std::int64_t reserved = 0;  // entries before it have their cost reserved
    std::uint64_t in_flight = 0;  // their costs, less those released
    std::int64_t consumed = 0;  // entries the writer is done with
    bool stop = false;
    // Nothing more will be written: loads begun from now on only check.
    std::atomic<bool> checking{false};
    void (*write_all)(pipeline &) = nullptr;
    void *job = nullptr;

    slot &at(std::int64_t i) { return slots[i % window]; }

    // Takes the next entry if one may be loaded now.  Caller holds lock.
    bool take(std::int64_t *i) {
        if (stop || next >= count || next >= consumed + window) return false;
        *i = next++;
        return true;
    }
    // Whether entry i, next in order, may reserve cost now.  Caller holds lock.
    bool fits(std::int64_t i, std::uint64_t cost) const {
        return i < consumed + cells || reserved - consumed < least_in_flight ||
               in_flight + cost <= budget;
    }
    // The entry whose turn it is to reserve, if one has been taken.
    void wake_reserver() {
        if (reserved < next) at(reserved).turn.notify_one();
    }
    void load(std::int64_t i, std::unique_lock<std::mutex> &held) {
        held.unlock();
        slot &s = at(i);
        const std::uint64_t cost = pics->cost(i, ctx.compression == kPdfCompact);
        held.lock();
        while (!stop && !(reserved == i && fits(i, cost))) s.turn.wait(held);
        // After a stop nothing waits for the entry any more; those after it
        // must not wait for its reservation.
        reserved = i + 1;
        if (stop) return;
        in_flight += cost;
        s.cost = cost;
        wake_reserver();
        held.unlock();
        load_context how = ctx;
        // An archival check needs the picture as it loads.
        how.check_only = checking.load(std::memory_order_relaxed) && ctx.pdfa == pdfa_level::none;
        load_entry(in, *pics, i, how, &s);
        held.lock();
        s.index = i;
        loaded.notify_one();
    }
    // Waits until entry i is loaded, loading it itself if no loader has
    // taken it (a loader thread the system refused must not stall the
    // conversion).  Only the entry it waits for: every other entry may
    // wait for room that only the writer makes.
    slot &wait_for(std::int64_t i) {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            if (at(i).index == i) return at(i);
            std::int64_t j;
            if (next == i && take(&j))
                load(j, held);
            else
                loaded.wait(held);
        }
    }
    // Frees picture i's slot and its share of the budget for a later one;
    // a stream's bytes go with the last of its pictures.
    void release(std::int64_t i) {
        slot &s = at(i);
        s.page = loaded_page{};
        s.index = -1;
        if (in.streams) {
            const std::int64_t e = pics->entry_of(i);
            if (pics->first_of(e + 1) == i + 1) in.streams->release(e);
        }
        std::lock_guard<std::mutex> held(lock);
        in_flight -= s.cost;
        s.cost = 0;
        consumed = i + 1;
        wake_reserver();
        room.notify_one();
    }
    void finish() {
        std::lock_guard<std::mutex> held(lock);
        stop = true;
        for (std::int32_t k = 0; k < window; ++k) slots[k].turn.notify_all();
        room.notify_all();
    }
    void operator()() noexcept {
        // Every thread of the conversion hands its freed buffers on to the
        // others.
        block_scope scope(reuse);
        const flate_budget_scope lending(lendable);
        if (pthread_equal(pthread_self(), writer)) {
            write_all(*this);
            finish();
            return;
        }
        std::unique_lock<std::mutex> held(lock);
        ++loaders;
        for (;;) {
            const int running = g_conversions.load(std::memory_order_relaxed);
            const int share = running > 1 ? cores / running : cores;
            std::int64_t j;
            if (loaders > (share > kLeastShare ? share : kLeastShare) || stop || next >= count) {
                --loaders;
                return;
            }
            if (take(&j))
                load(j, held);
            else
                room.wait(held);
        }
    }
};

// Alpha flags of the pictures from `from` on, from a look at each entry's
// file; look_ok false where the look failed.
struct alpha_look {
    picture_list *pics;
    bool *alpha, *look_ok;
    std::int64_t from;
    std::int64_t entries;
    std::atomic<std::int64_t> next;
    void operator()() noexcept {
        // An entry not looked at fails its look: the writer, which checks
        // the flag before each page, never gets that far.
        for (std::int64_t e; !stop_asked() && (e = next.fetch_add(1, std::memory_order_relaxed)) < entries;)
            pics->look_alpha(e, from, alpha, look_ok);
    }
};

// An archival document sent to a descriptor or a write callback goes out
// as it is made: a page it cannot hold, found late, would leave part of a
// document that claims to be archival.  So there every picture is loaded and checked once before
// anything is written, and the first in list order that fails is kept.
struct archival_look {
    archival_look(const input_list &list, picture_list &p, const load_context &c, std::int64_t n)
        : in(list), pics(p), ctx(c), count(n) {}
    input_list in;
    picture_list &pics;
    load_context ctx;
    std::int64_t count;  // pictures
    std::atomic<std::int64_t> next{0};
    std::mutex lock;
    std::int64_t failed = INT64_MAX;
    failure why;
    void operator()() noexcept {
        for (std::int64_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            {
                std::lock_guard<std::mutex> hold(lock);
                if (i > failed) return;
            }
            std::unique_ptr<slot> s(new (std::nothrow) slot);
            if (!s) return;  // the conversion itself then finds what is wrong
            load_entry(in, pics, i, ctx, s.get());
            if (s->ok) continue;
            std::lock_guard<std::mutex> hold(lock);
            if (i < failed) {
                failed = i;
                why = s->why;
            }
        }
    }
};

// The writer's side of one conversion.
struct conversion {
    output_target to;
    const front_state *st;  // the page size, resolution, information and progress
    const input_list *in;
    const picture_list *pics;
    bool *alpha, *look_ok;
    std::int32_t first_looked;  // pictures before it had their alpha from their load
    bool compact = false;
    // The outcome: the first picture that failed, else the writer's failure.
    std::int64_t failed_entry = -1;
    failure why;  // the first picture's failure
    bool stopped = false;  // by the progress callback
    bool write_stopped = false;  // by the write callback
    bool flagged = false;  // by the stop flag, seen between pages
    bool withheld = false;  // nothing to be written: the entries are only checked
    pagino_status writer_failed = PAGINO_OK;
    int writer_errno = 0;  // the system's reason for it, if any
    entry_reports failures;  // the entries that failed after the first, in list order
    std::int64_t last_reported = -1;  // the entry whose failure was listed last
};

// Keeps the output's errno for the writer's failure, and a refusal of the
// write callback, whichever way the writer leaves.
struct output_errno_keeper {
    conversion &cv;
    const output_file &out;
    ~output_errno_keeper() {
        if (cv.writer_failed && out.error() != output_error::none) cv.writer_errno = out.error_number();
        if (out.error() == output_error::stopped) cv.write_stopped = true;
    }
};

// Why an output could not be opened, by what the system said.
pagino_status open_failure(int err) {
    if (err == EISDIR) return PAGINO_STATUS_OUTPUT_IS_DIRECTORY;
    if (err == ENOENT || err == ENOTDIR) return PAGINO_STATUS_OUTPUT_NO_DIRECTORY;
    return PAGINO_STATUS_OUTPUT_OPEN;
}

// Picture k failed as why says.  The first to fail is the outcome; the list
// holds every entry that failed, as many as memory allows, each once (an
// entry of several pictures by the first of them that failed).
void entry_failed(conversion &cv, std::int64_t k, const failure &why) {
    const std::int64_t e = cv.pics->entry_of(k);
    const bool listed = e == cv.last_reported;
    cv.last_reported = e;
    if (cv.failed_entry < 0) {
        cv.failed_entry = k;
        cv.why = why;
        return;
    }
    if (listed) return;
    char name[kEntryName];
    cv.failures.add(entry_name(*cv.in, e, name), e, why.status, why.err, why.detail);
}

// What the writer does with a picture that loaded: its failure, or OK.  A
// look that failed, or a file that changed since, would leave the page tree
// naming the wrong objects.
failure page_problem(const conversion &cv, std::int64_t i, const pdf_page &page) {
    if (!cv.compact && i >= cv.first_looked && (!cv.look_ok[i] || page.has_alpha != cv.alpha[i]))
        return {PAGINO_STATUS_INPUT_CHANGED};
    if (const pagino_status bad = pdf_check_page(page)) return {bad, 0, failure_origin::writer};
    return {};
}

// The output, opened and begun once the first page's pictures have loaded
// (the stored mode's page tree needs their alpha).  False when it failed.
bool begin_output(conversion &cv, output_file &out, pdf_document &doc, std::int32_t count) {
    const front_state &st = *cv.st;
    const bool opened = cv.to.path     ? out.open(cv.to.path)
                        : cv.to.buffer ? out.open_memory()
                        : cv.to.write  ? out.open_function(cv.to.write, cv.to.user)
                                       : out.open_fd(cv.to.fd);
    if (!opened)
        cv.writer_failed = open_failure(out.error_number());
    else
        cv.writer_failed = doc.begin(&out, count, cv.compact ? nullptr : cv.alpha, st.layout,
                                     st.dpi, &st.info, cv.compact ? kPdfCompact : kPdfStored, &st.doc);
    return !cv.writer_failed;
}

void write_pages(pipeline &pl) {
    auto &cv = *static_cast<conversion *>(pl.job);
    const front_state &st = *cv.st;
    const std::int32_t count = pl.count;
    output_file out;
    output_errno_keeper keep{cv, out};
    pdf_document doc;
    bool begun = false;
    // From the first failure on, of an entry or of the writer, nothing is
    // written: the entries are only checked.
    auto writing = [&] { return !cv.withheld && cv.failed_entry < 0 && !cv.writer_failed; };
    auto stop_writing = [&] { pl.checking.store(true, std::memory_order_relaxed); };

    // A page's pictures are all loaded before it is written, and released
    // together once it is out.
    const std::int32_t cells = st.layout.cells();
    std::unique_ptr<std::string[]> titles;  // the bookmarks of the page in hand
    if (st.doc.bookmarks) titles.reset(new (std::nothrow) std::string[static_cast<std::size_t>(cells)]);
    if (st.doc.bookmarks && !titles && !cv.writer_failed) cv.writer_failed = PAGINO_STATUS_OUT_OF_MEMORY;
    const pdf_page *pictures[kMaxCellsHeld];
    std::unique_ptr<const pdf_page *[]> many;
    const pdf_page **on_page = pictures;
    if (cells > kMaxCellsHeld) {
        many.reset(new (std::nothrow) const pdf_page *[static_cast<std::size_t>(cells)]);
        if (!many) cv.writer_failed = PAGINO_STATUS_OUT_OF_MEMORY;
        on_page = many.get();
    }
    for (std::int64_t first = 0; first < count; first += cells) {
        const std::int64_t n = count - first < cells ? count - first : cells;
        if (stop_asked()) {
            cv.flagged = true;
            return;
        }
        for (std::int64_t i = first; i < first + n; ++i) {
            slot &s = pl.wait_for(i);
            if (!s.ok) {
                entry_failed(cv, i, s.why);
            } else if (writing()) {
                if (i < cv.first_looked) cv.alpha[i] = s.page.page.has_alpha;
                const failure bad = page_problem(cv, i, s.page.page);
                if (bad.status) entry_failed(cv, i, bad);
            }
            // An entry's bookmark goes to its first picture's page.
            const std::int64_t e = pl.pics->entry_of(i);
            if (titles && writing() && pl.pics->first_of(e) == i)
                name_bookmark(pl.in, e, &titles[static_cast<std::size_t>(i - first)], &s.page.page);
            if (!writing()) stop_writing();
            if (on_page) on_page[i - first] = &s.page.page;
        }
        if (writing() && !begun) begun = begin_output(cv, out, doc, count);
        if (writing()) cv.writer_failed = doc.add_page(on_page, static_cast<std::int32_t>(n));
        // A refusal of the write callback stops the conversion as the
        // progress callback's does: nothing more is waited for or checked.
        if (out.error() == output_error::stopped) return;
        if (!writing()) stop_writing();
        for (std::int64_t i = first; i < first + n; ++i) pl.release(i);
        // Checking the rest takes time too: its progress is shown as well.
        const std::int32_t done = static_cast<std::int32_t>(first + n);
        if (st.progress) st.progress(done, count, st.progress_user);
        if (st.progress_stop && st.progress_stop(done, count, st.progress_user) != 0) {
            cv.stopped = true;
            return;
        }
    }
    if (!writing()) return;
    cv.writer_failed = doc.finish();
    // The last moment a stop keeps the old output.
    if (!cv.writer_failed && stop_asked()) {
        cv.flagged = true;
        return;
    }
    if (!cv.writer_failed && !out.commit()) cv.writer_failed = PAGINO_STATUS_OUTPUT_WRITE;
    if (!cv.writer_failed && cv.to.buffer) *cv.to.buffer = out.take_memory(cv.to.size).release();
}

// An archival look at every picture (archival_look): true, else false with
// the first failing picture and its failure in *at and *why.  The
// pictures' loads then start again from the first.
bool archival_entries(const input_list &in, picture_list &pics, const load_context &ctx, int asked, std::int64_t *at,
                      failure *why) {
    archival_look check(in, pics, ctx, pics.count());
    const int looks = asked && asked < kLookThreads ? asked : kLookThreads;
    run_on_threads(worker_count(static_cast<std::uint64_t>(pics.count()), looks), check);
    pics.rewind();
    if (check.failed >= pics.count()) return true;
    *at = check.failed;
    *why = check.why;
    return false;
}

// Marks a context converting for as long as it lives.
struct converting_scope {
    front_state &st;
    explicit converting_scope(front_state &s) : st(s) { st.converting = true; }
    ~converting_scope() { st.converting = false; }
    converting_scope(const converting_scope &) = delete;
    converting_scope &operator=(const converting_scope &) = delete;
};

}  // namespace

void set_failed_entry(front_state &st, const input_list &in, std::int64_t i) {
    char name[kEntryName];
    const char *shown = entry_name(in, i, name);
    std::snprintf(st.failed_path, kPathSize, "%s", shown ? shown : "");
    st.failed_index = i;
}

bool refuse_while_converting(front_state &s, front_call call) {
    if (!s.converting) return false;
    report(s, call, {PAGINO_STATUS_CONVERTING});
    return true;
}

int convert_list(front_state &st, const input_list &listed, output_target to, front_call call) {
    const load_context ctx = loading_for(st);
    input_list in = listed;
    in.by_content = ctx.by_content;
    clear_failed_input(st);
    if (to.buffer) {
        *to.buffer = nullptr;
        *to.size = 0;
    }
    // Settings that cannot lay out a page fail before any input is read,
    // and an output that is one of the inputs before any is opened.
    if (!check_settings(st)) return 0;
    const stop_scope stopping(st.stop_flag);
    if (stop_asked()) {
        report(st, call, {PAGINO_STATUS_STOP_FLAG});
        return 0;
    }
    stream_set streams;
    std::int64_t same = -1;
    const pagino_status surveyed = survey_inputs(in, to, in.regular_only ? nullptr : &streams, &same);
    if (surveyed == PAGINO_STATUS_OUTPUT_IS_INPUT) {
        set_failed_entry(st, in, same);
        // Named by the output's path where it has one; a descriptor's file
        // by the input's.
        report(st, call, {surveyed}, to.path ? to.path : st.failed_path);
        return 0;
    }
    if (surveyed) {
        report(st, call, {surveyed});
        return 0;
    }
    if (streams.count) {
        read_streams(in, &streams);
        in.streams = &streams;
    }
    // The pictures of every entry, streams read already among them.
    picture_list pics;
    if (!pics.make(in, ctx.frames, st.threads ? st.threads : kMaxLoaders, st.tiff_parts_from)) {
        report(st, call, {PAGINO_STATUS_OUT_OF_MEMORY});
        return 0;
    }
    // The writer numbers pictures as int32_t: a document of more is too large.
    if (pics.count() > INT32_MAX) {
        report(st, call, {PAGINO_STATUS_DOCUMENT_TOO_LARGE});
        return 0;
    }
    const auto count = static_cast<std::int32_t>(pics.count());
    conversion_count running;
    const int cores = worker_count(UINT64_MAX, kMaxLoaders);
    const int others = g_conversions.load(std::memory_order_relaxed);
    const int share = others > 1 ? cores / others : cores;
    int loaders = worker_count(static_cast<std::uint64_t>(count), share > kLeastShare ? share : kLeastShare);
    // Asked for fewer threads: the writer and loaders within them, and what
    // is left of them lent to the pictures' work; one thread writes alone,
    // loading each page itself.
    const int asked = st.threads;
    if (asked && loaders > asked - 1) loaders = asked - 1;
    const int threads = count == 1 || loaders == 0 ? 1 : loaders + 1;
    flate_thread_budget lendable;
    lendable.left.store(asked ? asked - threads : 0, std::memory_order_relaxed);
    // The writer holds one page's pictures while the loaders work ahead.
    const std::int32_t cells = st.layout.cells();
    const std::int32_t window = (loaders > kLeastWindow ? loaders : kLeastWindow) + cells;
    malloc_ptr<bool> flags(static_cast<bool *>(std::calloc(2 * static_cast<std::size_t>(count), 1)));
    slot *slots = new (std::nothrow) slot[static_cast<std::size_t>(window)];
    std::unique_ptr<slot[]> slots_owner(slots);
    if (!flags || !slots) {
        report(st, call, {PAGINO_STATUS_OUT_OF_MEMORY});
        return 0;
    }
    conversion cv;
    cv.to = to;
    cv.st = &st;
    cv.in = &in;
    cv.pics = &pics;
    cv.alpha = flags.get();
    cv.look_ok = flags.get() + count;
    cv.compact = ctx.compression == kPdfCompact;
    // The compact mode numbers pages as they come, in a PDF 1.5 file
    // whatever they hold: it looks at no file ahead.  The stored mode takes
    // the alpha of the first page's pictures from their load: the writer
    // holds them before it begins, and the budget lets it (more would wait
    // for room that only the writer makes).
    cv.first_looked = cv.compact ? 0 : count < cells ? count : cells;
    if (!cv.compact && cv.first_looked < count) {
        const std::int64_t first_entry = pics.entry_of(cv.first_looked);
        alpha_look look{&pics, cv.alpha, cv.look_ok, cv.first_looked, in.count, {first_entry}};
        const int looks = asked && asked < kLookThreads ? asked : kLookThreads;
        run_on_threads(worker_count(static_cast<std::uint64_t>(in.count - first_entry), looks), look);
        // Pictures composed onto white as they load will have no mask.
        if (ctx.flatten) std::memset(cv.alpha + cv.first_looked, 0, static_cast<std::size_t>(count - cv.first_looked));
    }

    // A bad picture found by the archival look: nothing is written, but
    // every picture is checked as after any other failure.
    std::int64_t withheld_at = -1;
    failure withheld_why;
    if (ctx.pdfa != pdfa_level::none && (to.fd >= 0 || to.write))
        cv.withheld = !archival_entries(in, pics, ctx, asked, &withheld_at, &withheld_why);

    pipeline pl;
    pl.in = in;
    pl.pics = &pics;
    pl.count = count;
    pl.ctx = ctx;
    pl.ctx.alone = count == 1 && others <= 1;
    pl.window = window;
    pl.cells = cells;
    pl.budget = st.load_budget ? st.load_budget : cv.compact ? kLoadBudget : kStoredBudget;
    if (st.least_in_flight) pl.least_in_flight = st.least_in_flight;
    pl.slots = slots;
    block_pool reuse(kReuseLimit);
    pl.reuse = &reuse;
    pl.writer = pthread_self();
    pl.write_all = write_pages;
    pl.job = &cv;
    pl.cores = asked && asked < cores ? asked : cores;
    pl.lendable = asked ? &lendable : nullptr;
    {
        const converting_scope busy(st);
        // One page is loaded by the writer itself: a thread would only cost
        // its start.
        run_on_threads(threads, pl);
    }

    // A stop makes the parts it reached fail as they can: whatever failed
    // then, the stop is what the caller hears of.  A document already in
    // place stays a success.
    if (cv.flagged || ((cv.failed_entry >= 0 || cv.writer_failed) && stop_asked())) {
        report(st, call, {PAGINO_STATUS_STOP_FLAG});
        return 0;
    }
    if (cv.withheld && cv.failed_entry < 0) {
        // The archival look's failure stands where the checking did not
        // meet it again: stopped before it, or its file changed since.
        cv.failed_entry = withheld_at;
        cv.why = withheld_why;
    }
    if (cv.failed_entry >= 0) {
        set_failed_entry(st, in, pics.entry_of(cv.failed_entry));
        report_entry(st, call, cv.why, st.failed_path);
        st.failures = std::move(cv.failures);
        return 0;
    }
    if (cv.stopped || cv.write_stopped) {
        report(st, call, {cv.stopped ? PAGINO_STATUS_STOPPED : PAGINO_STATUS_WRITE_STOPPED});
        return 0;
    }
    if (cv.writer_failed) {
        // About the output where it has a name.
        const bool output = pagino_status_kind(cv.writer_failed) == PAGINO_ERROR_OUTPUT;
        report(st, call, {cv.writer_failed, cv.writer_errno, failure_origin::writer},
               output ? to.path : nullptr);
        return 0;
    }
    report_success(st);
    return count;
}

}  // namespace pagino
