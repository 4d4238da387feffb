// Contexts and threads: eight threads, each on contexts of its own, convert
// different inputs (JPEG and PNG files, lists, directories, images in
// memory) with different settings into paths, pipes and buffers, again and
// again, and every document is byte for byte the one the same conversion
// gives run alone on one thread; the calls without a context run beside
// them on the default context.  Images in memory give the documents their
// files give.  Bad memory inputs, settings and outputs are refused with
// their messages.
//
// This program is also built with ThreadSanitizer (PAGINO_TSAN), which
// reports any access the conversions share without order.
#include "pagino.h"
#include "flate/flate.h"
#include "flate_png.h"
#include "jpeg/jpeg.h"
#include "jpeg_builder.h"
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

// ---- Inputs ----------------------------------------------------------------

// A JPEG with an EXIF segment right after SOI that turns it (orientation 6).
bytes with_orientation(const bytes &jpeg) {
    // Spells out a little-endian TIFF block of 26 bytes: an 8-byte header, a 2-byte entry count,
    // one 12-byte entry and a 4-byte zero link. The entry is tag 0x0112 of type 3 (a 16-bit
    // number), count 1, value 6. The offset 8 in the header must stay the header's own length, or
    // a reader looks for the entry count in the wrong place.
    const bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0,          // header, IFD0 at 8
                        1, 0,                                 // one entry
                        0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0,  // Orientation = 6
                        0, 0, 0, 0};                          // no next IFD
    bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    append(payload, tiff);
    bytes out = jpeg_marker(0xD8);
    append(out, jpeg_segment(0xE1, payload));
    // The first two bytes of the source are its own SOI marker, dropped because a fresh one was
    // already written. A second SOI in front of the tables would not be a well-formed JPEG.
    append(out, bytes(jpeg.begin() + 2, jpeg.end()));
    return out;
}

// The inputs of every case, made once: JPEG and PNG files (synthetic and
// from the corpus) and two directories.
struct inputs {
    temp_dir dir;
    // Tests pick entries by index, so the order of filling is part of the contract. In jpegs, 0 to
    // 2 are the synthetic photos, 3 is testorig, 4 testprog, 5 testgray and 6 testcmyk. In pngs, 0
    // is the picture with alpha, 1 basn3p04, 2 basn2c16, 3 basi6a08, 4 tbbn3p08, 5 basn4a08, 6
    // cdun2c08 and 7 basi0g16. New inputs belong at the end.
    std::vector<std::string> jpegs, pngs, mixed;
    std::string dir_a, dir_b;

    inputs() {
        for (int i = 0; i < 3; ++i) {
            std::string path = dir.file("photo" + std::to_string(i) + ".jpg");
            bytes j = ref_jpeg_encode(drop_alpha(photo_like_rgba(160 + 40 * i, 120, 7u + i)), 85);
            // Of the three photos, photo1 alone carries the turning tag. The settings test relies
            // on jpegs[1] being that one: without a turned input, switching auto-orientation off
            // would leave the document unchanged.
            write_file(path, i == 1 ? with_orientation(j) : j);
            jpegs.push_back(path);
        }
        for (const char *name : {"testorig.jpg", "testprog.jpg", "testgray.jpg", "testcmyk.jpg"})
            jpegs.push_back(corpus(std::string("jpeg/") + name));
        std::string alpha = dir.file("alpha.png");
        ref_png_write_rgba(alpha, photo_like_rgba(150, 100, 3, true));
        pngs.push_back(alpha);
        // Palette, 16-bit, interlaced, tRNS, grey with alpha, a stated
        // resolution.
        for (const char *name : {"basn3p04.png", "basn2c16.png", "basi6a08.png", "tbbn3p08.png",
                                 "basn4a08.png", "cdun2c08.png", "basi0g16.png"})
            pngs.push_back(corpus(std::string("pngsuite/") + name));
        // Alternates the two formats and takes in the turned photo (jpegs[1]) and the PNG that
        // states a resolution (pngs[6]), so the orientation and file-resolution settings both have
        // something to act on.
        mixed = {jpegs[0], pngs[0], jpegs[1], pngs[2], jpegs[3], pngs[6]};

        // Names that sort differently by name and in natural order.
        dir_a = dir.file("a");
        dir_b = dir.file("b");
        mkdir(dir_a.c_str(), 0755);
        mkdir(dir_b.c_str(), 0755);
        // By name with case folded these go P1, p10, p2, p3; in natural order P1, p2, p3, p10. The
        // two orders must differ, since the settings test tells PAGINO_ORDER 0 from 1 by the
        // document alone. The sources below match each name's extension.
        const char *names_a[] = {"p10.png", "p2.jpg", "P1.jpg", "p3.png"};
        const std::string sources_a[] = {pngs[1], jpegs[2], jpegs[1], pngs[3]};
        for (int i = 0; i < 4; ++i) write_file(dir_a + "/" + names_a[i], read_file(sources_a[i]));
        // Both .hidden.png and notes.txt are given the contents of a valid PNG, so nothing but
        // their names sets them apart from the pictures beside them.
        const char *names_b[] = {"x.JPG", "y.png", ".hidden.png", "z.jpeg", "notes.txt"};
        const std::string sources_b[] = {jpegs[4], pngs[4], pngs[0], jpegs[5], pngs[0]};
        for (int i = 0; i < 5; ++i) write_file(dir_b + "/" + names_b[i], read_file(sources_b[i]));
    }
};

// A function-local static is built once, on the first call, and C++ makes any thread that arrives
// meanwhile wait. Afterwards the object is const, so the conversion threads read its strings
// without a lock.
const inputs &in() {
    static const inputs made;
    return made;
}

// ---- Conversions -------------------------------------------------------------

enum class source { files, directory, memory };
// Where the document goes; run turns each value into the matching pagino_output and afterwards
// gathers the bytes from the same place, so a new value needs a case in both of its switches.
enum class sink { path, pipe, buffer };

// One conversion: what it reads, its settings, where it writes.
struct job {
    const char *name;
    source from;
    std::vector<std::string> files;  // the list, or the files read into memory
    std::string dir;
    sink to;
    // Rows in jobs() fill these by position, so reordering them silently changes every job. The
    // tail `1, 300, 1, 1, 0, 0, "PNG"`, for example, means page size 1, 300 dpi, compression 1,
    // auto_orient 1, dpi_from_file 0, order 0 and the title PNG.
    int page_size = 0, dpi = 150, compression = 0, auto_orient = 1, dpi_from_file = 0, order = 0;
    // Null is passed on to pagino_context_set_info and has to remove what an earlier job left
    // there. If it did not, a job without a title run after a titled one on the same context would
    // differ from its reference.
    const char *title = nullptr, *date = nullptr;
};

// Positions matter to the callers: the default-context test takes job 5 for the global calls and
// jobs 0 to 3 for its contexts, and the memory test expects exactly three jobs that read from
// memory. Any two jobs must also give different documents.
std::vector<job> jobs() {
    const inputs &i = in();
    return {
        {"jpeg files to a path", source::files, i.jpegs, "", sink::path},
        {"png files, compact, to a pipe", source::files, i.pngs, "", sink::pipe, 1, 300, 1, 1, 0, 0, "PNG"},
        {"directory, natural, compact, to a buffer", source::directory, {}, i.dir_a, sink::buffer, 0, 96, 1, 1, 1, 1},
        {"mixed memory, letter, as stored", source::memory, i.mixed, "", sink::buffer, 2, 150, 0, 0, 0, 0, "Mixed"},
        {"png memory, compact, file resolution, to a path", source::memory, i.pngs, "", sink::path, 0, 72, 1, 1, 1},
        {"mixed files, A3, information, to a buffer", source::files, i.mixed, "", sink::buffer, 3, 200, 0, 1, 1, 0, "Ünïcode", "D:20240102030405Z"},
        {"directory by name to a pipe", source::directory, {}, i.dir_b, sink::pipe, 1, 150, 0, 0, 0, 0},
        {"jpeg memory, compact, A4, to a pipe", source::memory, i.jpegs, "", sink::pipe, 1, 150, 1, 1, 0, 0, nullptr, "D:2023"},
    };
}

// What a conversion gave.
struct outcome {
    // For a list of files or images this is 1 on success; for a directory it is the number of
    // pages written. Checks that cover both therefore ask for at least 1.
    int result = 0;
    bytes document;
    std::string message, failed_path;
    int progress_calls = 0;
    // Despite its name this also turns false when the page counts came out of order, because run
    // stores the conjunction of both checks here.
    bool progress_on_caller = true;
};

// Lives on the stack of run for one conversion. The caller's id has to be filled in before the
// conversion starts, since on_progress compares every call against it.
struct progress_log {
    std::thread::id caller;
    int calls = 0, last_done = 0, total = 0;
    bool in_order = true, on_caller = true;
};

// Records what it sees and leaves the judging to run and the tests. It uses user without a null
// check, so it may be registered with a null pointer only where it can never be called, as on the
// null context further down.
void on_progress(int32_t done, int32_t total, void *user) {
    auto *log = static_cast<progress_log *>(user);
    // With last_done starting at 0 the accepted sequence is 1, 2, 3 and so on. If 1 is followed by
    // 3, then 3 is not 1 + 1, the flag falls, and the conjunction keeps it down for the rest of
    // the conversion.
    log->in_order = log->in_order && done == log->last_done + 1;
    log->on_caller = log->on_caller && std::this_thread::get_id() == log->caller;
    log->last_done = done;
    log->total = total;
    ++log->calls;
}

// The whole of a pipe's read end, read on a thread of its own.
struct pipe_reader {
    // Index 0 is the end the thread reads, index 1 the end handed to the conversion. A pipe holds
    // a limited amount, so a conversion writing a larger document on the same thread that reads it
    // would block for good; hence the separate reader.
    int fds[2] = {-1, -1};
    // Written by the reading thread and unguarded, so nobody may look at it until finish has
    // joined that thread.
    bytes got;
    std::thread thread;
    pipe_reader() {
        if (pipe(fds) != 0) return;
        // The lambda keeps `this`, so the object must stay at its address while the thread runs.
        // run holds it behind a unique_ptr for that reason.
        thread = std::thread([this] {
            std::uint8_t buf[65536];
            ssize_t r;
            while ((r = ::read(fds[0], buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + r);
        });
    }
    // The write end has to be closed first: read returns 0 only when no writer is left, and that
    // ends the loop. Joining before closing would wait forever. The function closes both ends and
    // so can be called just once.
    bytes finish() {
        ::close(fds[1]);
        thread.join();
        ::close(fds[0]);
        return got;
    }
};

// Runs j on ctx, every setting set first, so that a context may serve any
// job after any other.  out_path names the file of a path output.
outcome run(pagino_context *ctx, const job &j, const std::string &out_path) {
    outcome o;
    // These are EXPECT and not ASSERT because ASSERT returns from the function without a value,
    // which one that returns an outcome cannot do. A refused setting is reported here and the
    // conversion still runs.
    EXPECT_EQ(pagino_context_set(ctx, PAGINO_PAGE_SIZE, j.page_size), 1);
    EXPECT_EQ(pagino_context_set(ctx, PAGINO_DPI, j.dpi), 1);
    EXPECT_EQ(pagino_context_set(ctx, PAGINO_COMPRESSION, j.compression), 1);
    EXPECT_EQ(pagino_context_set(ctx, PAGINO_AUTO_ORIENT, j.auto_orient), 1);
    EXPECT_EQ(pagino_context_set(ctx, PAGINO_DPI_FROM_FILE, j.dpi_from_file), 1);
    EXPECT_EQ(pagino_context_set(ctx, PAGINO_ORDER, j.order), 1);
    EXPECT_EQ(pagino_context_set_info(ctx, "Title", j.title), 1);
    EXPECT_EQ(pagino_context_set_info(ctx, "CreationDate", j.date), 1);
    progress_log log;
    log.caller = std::this_thread::get_id();
    pagino_context_set_progress(ctx, on_progress, &log);

    // Pointers into the strings of j.files and no copies; the job is const here and outlives the
    // conversion.
    std::vector<const char *> paths;
    std::vector<bytes> held;
    // Each entry is a pointer and a size into held, which owns the bytes. held is therefore filled
    // completely before this list is made and is kept until the conversion has returned.
    std::vector<pagino_memory_image> images;
    for (const std::string &f : j.files) {
        paths.push_back(f.c_str());
        if (j.from == source::memory) held.push_back(read_file(f));
    }
    for (const bytes &b : held) images.push_back({b.data(), b.size()});

    std::unique_ptr<pipe_reader> reader;
    // Starts null so that a conversion which delivers no buffer leaves the outcome's document
    // empty, and the free below has nothing to do.
    std::uint8_t *buffer = nullptr;
    std::uint64_t size = 0;
    // Chosen before the conversion because the pipe's reader has to be running by the time the
    // first bytes are written.
    pagino_output out;
    switch (j.to) {
    case sink::path: out = pagino_output_path(out_path.c_str()); break;
    case sink::pipe:
        reader = std::make_unique<pipe_reader>();
        out = pagino_output_fd(reader->fds[1]);
        break;
    case sink::buffer: out = pagino_output_buffer(&buffer, &size); break;
    }
    // Comes to 0 for a directory job, whose list is empty; the directory call does not take it.
    const auto count = static_cast<int32_t>(j.files.size());
    switch (j.from) {
    case source::files: o.result = pagino_convert_files(ctx, paths.data(), count, out); break;
    case source::directory: o.result = pagino_convert_directory(ctx, j.dir.c_str(), out); break;
    case source::memory: o.result = pagino_convert_memory(ctx, images.data(), count, out); break;
    }
    switch (j.to) {
    case sink::path: o.document = read_file(out_path); break;
    case sink::pipe: o.document = reader->finish(); break;
    case sink::buffer:
        // The buffer comes from the library and is released with std::free by its receiver, so the
        // bytes are copied out before that. Freeing a null pointer is harmless, which covers a
        // failed conversion.
        if (buffer) o.document.assign(buffer, buffer + size);
        std::free(buffer);
        break;
    }
    // Both texts are copied into strings while they still belong to this conversion, since the
    // context is used again just below and by the next job.
    o.message = pagino_context_last_error(ctx);
    o.failed_path = pagino_context_last_failed_path(ctx);
    o.progress_calls = log.calls;
    o.progress_on_caller = log.on_caller && log.in_order;
    // The context outlives this call but log does not. Leaving the callback registered would let a
    // later conversion on the same context write through a dangling pointer.
    pagino_context_set_progress(ctx, nullptr, nullptr);
    return o;
}

// Lets a context be held in a unique_ptr, so that it is freed on every way out of a test,
// including the early return of a failed ASSERT. unique_ptr does not call it for a null pointer.
struct context_deleter {
    void operator()(pagino_context *c) const { pagino_context_free(c); }
};
using context_ptr = std::unique_ptr<pagino_context, context_deleter>;

// Notes a failure but still returns the null pointer. The worker threads in the concurrent tests
// call pagino_context_new themselves and handle null by doing no conversions, which their tests
// then notice.
context_ptr new_context() {
    context_ptr c(pagino_context_new());
    EXPECT_TRUE(c);
    return c;
}

// The documents of every job, one after another on this thread.
const std::vector<outcome> &references() {
    // The tests that start conversion threads fetch this before doing so, which means the baseline
    // is always made with no other conversion under way. One context serves the jobs in turn, so
    // it also passes from each job's settings to the next.
    static const std::vector<outcome> made = [] {
        temp_dir out;
        std::vector<outcome> r;
        context_ptr ctx = new_context();
        // One file name is enough for all path outputs, because run has read the document into
        // memory before the next job overwrites the file.
        for (const job &j : jobs()) r.push_back(run(ctx.get(), j, out.file("alone.pdf")));
        return r;
    }();
    return made;
}

TEST(contexts, every_job_alone_makes_a_sound_document) {
    const std::vector<job> js = jobs();
    const std::vector<outcome> &ref = references();
    temp_dir out;
    for (std::size_t k = 0; k < js.size(); ++k) {
        SCOPED_TRACE(js[k].name);
        // ASSERT stops here because the checks below would say little about an empty document; the
        // message of the failed conversion is shown instead.
        ASSERT_GE(ref[k].result, 1) << ref[k].message;
        EXPECT_EQ(ref[k].message, "");
        EXPECT_EQ(ref[k].failed_path, "");
        // (The byte-level walk knows PDF 1.4 documents without information only.)
        if (!js[k].title && !js[k].date && js[k].compression == 0) EXPECT_EQ(pdf_structure_problem(ref[k].document), "");
        std::string path = out.file("doc.pdf");
        // The document may have come from a pipe or a buffer, whereas qpdf and pdfinfo are given a
        // path, so it is written out again.
        write_file(path, ref[k].document);
        EXPECT_TRUE(qpdf_check(path));
        const std::size_t pages = pdfinfo_pages(path).size();
        // The progress callback must come exactly once per page; the page count is taken from
        // pdfinfo's reading of the document and not from the library's own word.
        EXPECT_EQ(static_cast<int>(pages), ref[k].progress_calls);
        EXPECT_TRUE(ref[k].progress_on_caller);
        if (js[k].from == source::directory)
            EXPECT_EQ(ref[k].result, static_cast<int>(pages));
        else
            EXPECT_EQ(pages, js[k].files.size());
    }
    // The settings reach the documents: jobs that differ in them differ.
    for (std::size_t a = 0; a < js.size(); ++a)
        for (std::size_t b = a + 1; b < js.size(); ++b) EXPECT_NE(ref[a].document, ref[b].document);
}

// Images in memory make the document their files make, whatever the
// settings and the output.
TEST(contexts, memory_inputs_give_the_documents_of_their_files) {
    temp_dir out;
    context_ptr ctx = new_context();
    const std::vector<job> js = jobs();
    const std::vector<outcome> &ref = references();
    int compared = 0;
    for (std::size_t k = 0; k < js.size(); ++k) {
        if (js[k].from != source::memory) continue;
        SCOPED_TRACE(js[k].name);
        // A copy with two changes: the same files are now given as paths, and the result goes to a
        // buffer. Everything else stays, so an equal document shows that neither the way of input
        // nor the output it was first written to (a buffer, a path or a pipe) matters.
        job as_files = js[k];
        as_files.from = source::files;
        as_files.to = sink::buffer;
        outcome o = run(ctx.get(), as_files, out.file("x.pdf"));
        ASSERT_EQ(o.result, 1) << o.message;
        EXPECT_TRUE(o.document == ref[k].document);
        ++compared;
    }
    // Guards the loop itself. If no job read from memory any more, the body would be skipped every
    // time and the test would pass without comparing anything.
    EXPECT_EQ(compared, 3);
}

// Eight threads, each on its own context, each running every job in its own
// order a few times: every document is the one made alone.
TEST(contexts, eight_threads_make_the_documents_made_alone) {
    const std::vector<job> js = jobs();
    const std::vector<outcome> &ref = references();
    // Eight threads also match the eight jobs, so with the rotation below every job is the
    // starting point of one thread. Each thread makes 16 conversions.
    constexpr int kThreads = 8, kRounds = 2;
    temp_dir out;
    // The job's index travels with its outcome, because the rotated order means that position n in
    // a thread's list is not job n.
    struct result {
        std::size_t job;
        outcome got;
    };
    // Sized before the threads start and never resized while they run. Thread t appends to
    // results[t] alone, so no lock is needed.
    std::vector<std::vector<result>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // On failure the thread leaves its list empty, and the size check after the joins
            // reports it by thread number.
            context_ptr ctx(pagino_context_new());
            if (!ctx) return;
            // A file name per thread: jobs that write to a path would otherwise overwrite one
            // another's documents before run reads them back.
            const std::string path = out.file("t" + std::to_string(t) + ".pdf");
            for (int r = 0; r < kRounds; ++r)
                for (std::size_t n = 0; n < js.size(); ++n) {
                    // Shifts the order by the thread's number. Thread 3 begins with job 3, reaches
                    // job 7 at n = 4 and wraps to job 0 at n = 5, since (5 + 3) % 8 is 0.
                    // Different kinds of input, output and settings thus run at the same time.
                    const std::size_t k = (n + static_cast<std::size_t>(t)) % js.size();
                    results[t].push_back({k, run(ctx.get(), js[k], path)});
                }
        });
    // Joining comes before any result is read; it is what makes the unlocked writes visible to
    // this thread.
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(results[t].size(), js.size() * kRounds) << "thread " << t;
        for (const result &r : results[t]) {
            SCOPED_TRACE(std::string(js[r.job].name) + ", thread " + std::to_string(t));
            EXPECT_EQ(r.got.result, ref[r.job].result) << r.got.message;
            EXPECT_TRUE(r.got.document == ref[r.job].document);
            EXPECT_EQ(r.got.progress_calls, ref[r.job].progress_calls);
            EXPECT_TRUE(r.got.progress_on_caller);
        }
    }
}

// The calls without a context keep working on the default context while
// contexts are busy on other threads, and neither sees the other's settings
// or messages.
TEST(contexts, default_context_beside_contexts) {
    const std::vector<job> js = jobs();
    const std::vector<outcome> &ref = references();
    // This job sets a page size, a resolution, a title and a date that the jobs on the contexts
    // beside it do not have, so a setting leaking either way would show in a document.
    const job &global_job = js[5];  // mixed files with information
    temp_dir out;
    const std::string global_path = out.file("global.pdf");
    // A starting gate. The threads spin on it so that the global calls and the contexts begin
    // together and not in the order the threads were created.
    std::atomic<bool> go{false};
    bytes global_doc;
    std::string global_error, global_failed;
    // Both start at the opposite of what is expected at the end, so a thread that never reached
    // its conversions cannot pass.
    int global_ok = 0, global_bad = 1;
    std::thread global([&] {
        while (!go) std::this_thread::yield();
        pagino_init();
        pagino_set_page_size(global_job.page_size);
        pagino_set_dpi(global_job.dpi);
        pagino_set_compression(global_job.compression);
        pagino_set_auto_orient(global_job.auto_orient);
        pagino_set_dpi_from_file(global_job.dpi_from_file);
        pagino_set_info("Title", global_job.title);
        pagino_set_info("CreationDate", global_job.date);
        std::vector<const char *> paths;
        for (const std::string &f : global_job.files) paths.push_back(f.c_str());
        // Alternates a failure with a success on the same output path. The error and the failed
        // path are copied in between, because the success that follows clears them.
        for (int r = 0; r < 3; ++r) {
            // The first path is good, so the message must name the second one and not just the
            // head of the list.
            const char *bad[] = {paths[0], "/nonexistent/missing.jpg"};
            global_bad = pagino_multiple(bad, 2, global_path.c_str());
            global_error = pagino_last_error();
            global_failed = pagino_last_failed_path();
            global_ok = pagino_multiple(paths.data(), static_cast<int32_t>(paths.size()), global_path.c_str());
        }
        global_doc = read_file(global_path);
        // The default context belongs to the whole process, and a later test expects it to give
        // the document of a new context. The title and date set above must not remain on it.
        pagino_init();
    });
    std::vector<std::thread> threads;
    // One slot per thread, allocated up front. A thread without a context leaves its slot as it
    // was made, and the empty document then fails the comparison with the reference.
    std::vector<outcome> got(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Created ahead of the gate, so that what overlaps the global calls is the conversion
            // itself.
            context_ptr ctx(pagino_context_new());
            while (!go) std::this_thread::yield();
            if (ctx) got[t] = run(ctx.get(), js[static_cast<std::size_t>(t)], out.file("c" + std::to_string(t) + ".pdf"));
        });
    go = true;
    global.join();
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(global_bad, 0);
    EXPECT_EQ(global_error, "pagino_multiple: failed on /nonexistent/missing.jpg");
    EXPECT_EQ(global_failed, "/nonexistent/missing.jpg");
    EXPECT_EQ(global_ok, 1);
    EXPECT_TRUE(global_doc == ref[5].document);
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE(js[static_cast<std::size_t>(t)].name);
        EXPECT_TRUE(got[t].document == ref[static_cast<std::size_t>(t)].document);
        EXPECT_EQ(got[t].message, "");
    }
}

// ---- The codecs ------------------------------------------------------------------

// What one round of every exported codec and writer call gives.
struct codec_round {
    // Holds everything one pass of codec_calls produced, with pixels and messages copied out of
    // the library's memory. That makes passes from different threads comparable after the threads
    // have ended.
    std::int64_t inflated = 0, inflated_reference = 0;
    bytes inflate_out, inflate_reference_out;
    std::vector<bytes> png_pixels, jpeg_pixels;
    int32_t info[3] = {};
    bytes png_file, jpeg_file, pdf_file;
    std::string png_message, jpeg_message, pdf_message;
    // The defaulted comparison covers every member, so a field added here is checked against the
    // single-threaded pass without further code.
    bool operator==(const codec_round &) const = default;
};

// Runs on many threads with the same deflated and picture, which it only reads. The tag goes into
// the names of the files written: 0 to 7 for the threads and 99 for the pass made alone, so that
// no two writers share a file.
codec_round codec_calls(const std::string &dir, int tag, const bytes &deflated, std::size_t raw_size,
                        const image &picture) {
    const inputs &i = in();
    codec_round r;
    r.inflate_out.resize(raw_size);
    r.inflated = zo_inflate(deflated.data(), deflated.size(), r.inflate_out.data(), raw_size);
    r.inflate_reference_out.resize(raw_size);
    r.inflated_reference = zo_inflate_reference(deflated.data(), deflated.size(),
                                                r.inflate_reference_out.data(), raw_size);
    for (const std::string &f : i.pngs) {
        int32_t w = 0, h = 0;
        const char *msg = nullptr;
        std::uint8_t *px = zo_png_decode(f.c_str(), &w, &h, &msg);
        // Four bytes per pixel. Widening before multiplying keeps the size out of 32-bit
        // arithmetic, where 30000 by 30000 pixels, 3,600,000,000 bytes, would overflow. A null
        // result with both sizes still 0 gives an empty entry, which the test looks for in the
        // first pass.
        r.png_pixels.emplace_back(px, px + std::size_t(w) * std::size_t(h) * 4);
        std::free(px);
    }
    for (const std::string &f : i.jpegs) {
        int32_t w = 0, h = 0;
        const char *msg = nullptr;
        std::uint8_t *px = zo_jpeg_decode(f.c_str(), &w, &h, &msg);
        r.jpeg_pixels.emplace_back(px, px + std::size_t(w) * std::size_t(h) * 4);
        std::free(px);
    }
    EXPECT_EQ(zo_jpeg_info(i.jpegs[3].c_str(), &r.info[0], &r.info[1], &r.info[2]), 1);
    // Messages are the calling thread's: failures on other threads meanwhile
    // do not change them.
    int32_t w = 0, h = 0;
    // Two failures follow one another, one from each decoder, and both messages are held as bare
    // pointers for a while. They have to remain two separate texts, since the second failure
    // happens before the first message is read.
    const char *png_msg = nullptr, *jpeg_msg = nullptr;
    EXPECT_EQ(zo_png_decode(i.jpegs[0].c_str(), &w, &h, &png_msg), nullptr);
    // The JPEG start marker followed directly by the end marker: the beginning is right, but there
    // is no picture in it.
    const std::uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0xD9};
    EXPECT_EQ(zo_jpeg_decode_impl(junk, sizeof junk, &w, &h, &jpeg_msg), nullptr);
    // Gives the other threads a chance to fail with messages of their own between this thread's
    // failures and the reading of its pointers. A message buffer shared by the threads would then
    // be overwritten or reported by ThreadSanitizer.
    std::this_thread::yield();
    r.png_message = png_msg;
    r.jpeg_message = jpeg_msg;

    const std::string base = dir + "/codec" + std::to_string(tag);
    EXPECT_EQ(zo_png_write((base + ".png").c_str(), picture.width, picture.height, picture.pixels.data()), 1);
    EXPECT_EQ(zo_jpeg_write((base + ".jpg").c_str(), picture.width, picture.height, picture.pixels.data()), 1);
    r.png_file = read_file(base + ".png");
    r.jpeg_file = read_file(base + ".jpg");
    // The pixel field is not const, hence the cast. The same picture is used by eight threads at
    // once, so pdf_write must do no more than read through it.
    const pdf_image rgba{picture.width, picture.height, const_cast<std::uint8_t *>(picture.pixels.data()),
                         nullptr, 0, 0};
    // The second page comes as the JPEG file written a moment ago, with no pixels. Its bytes are
    // borrowed from r.jpeg_file, which must not change until pdf_write has returned.
    const pdf_image jpeg{picture.width, picture.height, nullptr, r.jpeg_file.data(), r.jpeg_file.size(), 3};
    const pdf_image *pages[] = {&rgba, &jpeg};
    const char *msg = nullptr;
    EXPECT_EQ(pdf_write((base + ".pdf").c_str(), pages, 2, 1, 100, &msg), 1);
    // A success must still set the message, to an empty text: building a std::string from a null
    // pointer is undefined.
    r.pdf_message = msg;
    r.pdf_file = read_file(base + ".pdf");
    return r;
}

// Every exported codec call, and pdf_write, on eight threads at once gives
// what it gives alone, while one thread switches the decoder's routines.
TEST(codecs, every_call_on_eight_threads_gives_what_it_gives_alone) {
    bytes raw(300000);
    // Mixes short stretches of small numbers with letters, in a pattern that shifts every 1000
    // bytes, so the data compresses without being trivial. For k = 0 to 5 the test value is 0 to
    // 35, below 40, and the byte is k % 13; for k = 6 it is 42, and the byte is 'a' + 1, a 'b'.
    for (std::size_t k = 0; k < raw.size(); ++k)
        raw[k] = static_cast<std::uint8_t>((k * 7 + k / 1000) % 251 < 40 ? k % 13 : 'a' + k % 5);
    const bytes deflated = zlib_raw_deflate(raw, 6, 0);
    const image picture = photo_like_rgba(120, 90, 5, true);
    temp_dir dir;
    // Made before the threads start and checked against raw right away. Without that, a decoder
    // that is wrong in the same way every time would pass the comparisons below.
    const codec_round alone = codec_calls(dir.path(), 99, deflated, raw.size(), picture);
    ASSERT_EQ(alone.inflated, static_cast<std::int64_t>(raw.size()));
    ASSERT_TRUE(alone.inflate_out == raw);
    ASSERT_TRUE(alone.inflate_reference_out == raw);
    for (const bytes &px : alone.png_pixels) EXPECT_FALSE(px.empty());
    for (const bytes &px : alone.jpeg_pixels) EXPECT_FALSE(px.empty());
    EXPECT_NE(alone.png_message, "");
    EXPECT_NE(alone.jpeg_message, "");
    // If both decoders failed with the same text, a message from the wrong one could not be told
    // apart in the rounds below.
    EXPECT_NE(alone.png_message, alone.jpeg_message);
    EXPECT_EQ(alone.pdf_message, "");

    constexpr int kThreads = 8, kRounds = 3;
    std::vector<std::vector<codec_round>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // Thread 0 passes 0, 0 in rounds 0 and 2 and -1, -1 in round 1 while the others
                // are decoding. Whichever routines a decode picks up, its pixels have to equal
                // those of the pass made alone.
                if (t == 0) jpeg_decode_routines(r % 2 ? -1 : 0, r % 2 ? -1 : 0);
                got[t].push_back(codec_calls(dir.path(), t, deflated, raw.size(), picture));
            }
        });
    for (std::thread &t : threads) t.join();
    // The last round of thread 0 left 0, 0 in force for the process, so the -1, -1 setting is put
    // back for the tests that follow.
    jpeg_decode_routines(-1, -1);
    for (int t = 0; t < kThreads; ++t)
        for (const codec_round &r : got[t]) EXPECT_TRUE(r == alone) << "thread " << t;
}

// ---- Refusals ------------------------------------------------------------------

TEST(contexts, memory_inputs_with_a_bad_signature_are_refused) {
    const bytes png = read_file(in().pngs[0]);
    const bytes jpeg = read_file(in().jpegs[0]);
    // The eight signature bytes of a real PNG followed by forty bytes of 0x55, so the format is
    // recognised and the failure has to come from the decoder.
    bytes png_body_broken(png.begin(), png.begin() + 8);
    png_body_broken.insert(png_body_broken.end(), 40, 0x55);
    const bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
    // Five of the eight signature bytes: enough to see what it was meant to be, too few to accept.
    const bytes png_cut(png.begin(), png.begin() + 5);
    const bytes jpeg_cut(jpeg.begin(), jpeg.begin() + 2);
    const bytes one_byte = {0x89};
    const bytes ff = {0xFF};
    const bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The same ten bytes as gif except that the fourth is '?', which makes the signature unknown.
    // The two rows therefore get different messages.
    const bytes text = {'G', 'I', 'F', '?', '9', 'a', 1, 0, 1, 0};
    // Every row is placed second, behind a good PNG. The count in messages starts at 1, so the bad
    // one is always \"image 2\".
    struct row {
        const char *what;
        const std::uint8_t *data;
        std::uint64_t size;
        const char *message;  // for the second image of a list
    } const rows[] = {
        {"text", text.data(), text.size(), "pagino_convert_memory: image 2 is neither PNG nor JPEG"},
        // Formats told by their signatures fail as their decoders say.
        {"gif", gif.data(), gif.size(), "pagino_convert_memory: failed on image 2"},
        {"bmp", bmp.data(), bmp.size(), "pagino_convert_memory: failed on image 2"},
        {"png cut", png_cut.data(), png_cut.size(), "pagino_convert_memory: image 2 ends within its PNG signature"},
        {"one byte of png", one_byte.data(), 1, "pagino_convert_memory: image 2 ends within its PNG signature"},
        {"jpeg cut", jpeg_cut.data(), jpeg_cut.size(), "pagino_convert_memory: image 2 ends within its JPEG signature"},
        {"one byte of jpeg", ff.data(), 1, "pagino_convert_memory: image 2 ends within its JPEG signature"},
        {"empty", gif.data(), 0, "pagino_convert_memory: image 2 is empty"},
        {"null", nullptr, 100, "pagino_convert_memory: image 2 is empty"},
        {"jpeg cut after its signature", jpeg.data(), 40, "pagino_convert_memory: failed on image 2"},
    };
    context_ptr ctx = new_context();
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const pagino_memory_image list[] = {{png.data(), png.size()}, {r.data, r.size}};
        // A non-null pointer and a size of 77 are planted so that a failing call has to reset
        // both; had they started as null and 0, an untouched output would look the same. The
        // planted pointer is never read through or freed.
        std::uint8_t *buffer = reinterpret_cast<std::uint8_t *>(&ctx);  // must be cleared
        std::uint64_t size = 77;
        EXPECT_EQ(pagino_convert_memory(ctx.get(), list, 2, pagino_output_buffer(&buffer, &size)), 0);
        EXPECT_STREQ(pagino_context_last_error(ctx.get()), r.message);
        EXPECT_STREQ(pagino_context_last_failed_path(ctx.get()), "image 2");
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(size, 0u);
    }
    // A PNG whose signature is right but whose body is not gives the
    // decoder's message, as the same file would.
    temp_dir dir;
    const std::string path = dir.file("broken.png");
    write_file(path, png_body_broken);
    const char *files[] = {path.c_str()};
    // The temporary string behind c_str() lives until the end of the full expression, which is
    // long enough for the call. Storing such an output in a variable would leave it with a
    // dangling path.
    ASSERT_EQ(pagino_convert_files(ctx.get(), files, 1, pagino_output_path(dir.file("x.pdf").c_str())), 0);
    const std::string file_message = pagino_context_last_error(ctx.get());
    EXPECT_NE(file_message, "");
    const pagino_memory_image broken[] = {{png_body_broken.data(), png_body_broken.size()}};
    EXPECT_EQ(pagino_convert_memory(ctx.get(), broken, 1, pagino_output_path(dir.file("x.pdf").c_str())), 0);
    // The decoder's text is the same for both kinds of input; which input failed is told by the
    // failed path, \"image 1\" here.
    EXPECT_EQ(pagino_context_last_error(ctx.get()), file_message);
    EXPECT_STREQ(pagino_context_last_failed_path(ctx.get()), "image 1");
    EXPECT_FALSE(file_exists(dir.file("x.pdf")));
    // A success clears both.
    const pagino_memory_image good[] = {{jpeg.data(), jpeg.size()}};
    EXPECT_EQ(pagino_convert_memory(ctx.get(), good, 1, pagino_output_path(dir.file("x.pdf").c_str())), 1);
    EXPECT_STREQ(pagino_context_last_error(ctx.get()), "");
    EXPECT_STREQ(pagino_context_last_failed_path(ctx.get()), "");
}

// A setting refused changes nothing: the document is the one of the
// setting before it.
TEST(contexts, settings_refuse_bad_values_and_unknown_options) {
    // good must be a valid value other than the default and must alter the document of the inputs
    // used below. The bad values lie outside what the option takes, such as 0 and 10001 for the
    // resolution.
    struct row {
        pagino_option option;
        int32_t good, default_value;
        std::vector<int32_t> bad;
    } const rows[] = {
        {PAGINO_PAGE_SIZE, 2, 0, {-1, 4, 100}},
        {PAGINO_DPI, 72, 150, {0, -5, 10001}},
        {PAGINO_COMPRESSION, 1, 0, {2, -1}},
        {PAGINO_AUTO_ORIENT, 0, 1, {2, -1}},
        {PAGINO_DPI_FROM_FILE, 1, 0, {3, 7, -1}},
        {PAGINO_ORDER, 1, 0, {2, -1}},
    };
    const inputs &i = in();
    temp_dir out;
    // Order has no effect on an explicit list, so that option is tried on the directory whose name
    // order and natural order differ. The other options share one list of files.
    auto convert = [&](pagino_context *c, pagino_option option) {
        std::uint8_t *buffer = nullptr;
        std::uint64_t size = 0;
        int ok;
        if (option == PAGINO_ORDER) {
            ok = pagino_convert_directory(c, i.dir_a.c_str(), pagino_output_buffer(&buffer, &size));
        } else {
            // The turned photo makes auto-orientation visible and the PNG with a stated resolution
            // makes dpi_from_file visible. Replacing either would leave a setting with nothing to
            // change.
            const char *files[] = {i.jpegs[1].c_str(), i.pngs[6].c_str(), i.pngs[1].c_str()};
            ok = pagino_convert_files(c, files, 3, pagino_output_buffer(&buffer, &size));
        }
        EXPECT_GE(ok, 1) << pagino_context_last_error(c);
        bytes doc(buffer, buffer + size);
        std::free(buffer);
        return doc;
    };
    for (const row &r : rows) {
        SCOPED_TRACE(static_cast<int>(r.option));
        // One context is never touched and supplies the document of the defaults; the other goes
        // through the good value, the refused ones and back to the default.
        context_ptr plain = new_context(), set = new_context();
        const bytes before = convert(plain.get(), r.option);
        ASSERT_EQ(pagino_context_set(set.get(), r.option, r.good), 1);
        const bytes after = convert(set.get(), r.option);
        EXPECT_NE(before, after);  // the setting shows
        for (int32_t v : r.bad) EXPECT_EQ(pagino_context_set(set.get(), r.option, v), 0) << v;
        // The value passed with the unknown options is this row's default. Had it landed on the
        // row's option after all, the next document would be the earlier one and the comparison
        // would fail.
        EXPECT_EQ(pagino_context_set(set.get(), static_cast<pagino_option>(99), r.default_value), 0);
        EXPECT_EQ(pagino_context_set(set.get(), static_cast<pagino_option>(-1), r.default_value), 0);
        EXPECT_TRUE(convert(set.get(), r.option) == after);
        ASSERT_EQ(pagino_context_set(set.get(), r.option, r.default_value), 1);
        // Also confirms default_value itself: setting it explicitly has to give what the untouched
        // context gave.
        EXPECT_TRUE(convert(set.get(), r.option) == before);
    }
    context_ptr c = new_context();
    EXPECT_EQ(pagino_context_set_info(c.get(), "Colour", "x"), 0);
    EXPECT_EQ(pagino_context_set_info(c.get(), "CreationDate", "yesterday"), 0);
    EXPECT_EQ(pagino_context_set_info(c.get(), nullptr, "x"), 0);
    // No context: refused, nothing touched.
    EXPECT_EQ(pagino_context_set(nullptr, PAGINO_DPI, 100), 0);
    EXPECT_EQ(pagino_context_set_info(nullptr, "Title", "x"), 0);
    pagino_context_set_progress(nullptr, on_progress, nullptr);
    // The answer for a null context is an empty text and not a null pointer, so callers may print
    // it without a check.
    EXPECT_STREQ(pagino_context_last_error(nullptr), "");
    EXPECT_STREQ(pagino_context_last_failed_path(nullptr), "");
    const char *files[] = {i.jpegs[0].c_str()};
    EXPECT_EQ(pagino_convert_files(nullptr, files, 1, pagino_output_path(out.file("n.pdf").c_str())), 0);
    pagino_context_free(nullptr);
}

// Outputs with no destination or several, and bad lists, fail with the
// call's message and write nothing.
TEST(contexts, bad_arguments_are_refused) {
    const inputs &i = in();
    temp_dir out;
    const std::string path = out.file("doc.pdf");
    std::uint8_t *buffer = nullptr;
    std::uint64_t size = 0;
    const char *files[] = {i.jpegs[0].c_str()};
    const bytes jpeg = read_file(i.jpegs[0]);
    const pagino_memory_image images[] = {{jpeg.data(), jpeg.size()}};
    // The unused descriptor is marked by -1, as in the rows below, and not by 0, which is standard
    // input. Filling the structure with zeros therefore does not give an output without a
    // destination.
    pagino_output zeroed = {};  // fd 0, a descriptor: with a path, two destinations
    zeroed.path = path.c_str();
    // The rows give the destination in the order path, descriptor, buffer, size; exactly one kind
    // may be set, and a buffer needs its size as well.
    struct row {
        const char *what;
        pagino_output out;
    } const rows[] = {
        {"none", {nullptr, -1, nullptr, nullptr}},
        {"path and fd", {path.c_str(), 1, nullptr, nullptr}},
        {"path and buffer", {path.c_str(), -1, &buffer, &size}},
        {"fd and buffer", {nullptr, 1, &buffer, &size}},
        {"zero-initialised with a path", zeroed},
        {"buffer without size", {nullptr, -1, &buffer, nullptr}},
    };
    context_ptr ctx = new_context();
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(pagino_convert_files(ctx.get(), files, 1, r.out), 0);
        EXPECT_STREQ(pagino_context_last_error(ctx.get()), "pagino_convert_files: bad arguments");
        EXPECT_EQ(pagino_convert_memory(ctx.get(), images, 1, r.out), 0);
        EXPECT_STREQ(pagino_context_last_error(ctx.get()), "pagino_convert_memory: bad arguments");
        EXPECT_EQ(pagino_convert_directory(ctx.get(), i.dir_a.c_str(), r.out), 0);
        EXPECT_STREQ(pagino_context_last_error(ctx.get()), "pagino_convert_directory: bad arguments");
        // Checked after all three calls, so that no refused output has been created or opened for
        // writing.
        EXPECT_FALSE(file_exists(path));
    }
    // From here on the output is valid and the inputs are at fault: a null list, a count of 0, a
    // count of -1 and a null directory.
    const pagino_output ok = pagino_output_buffer(&buffer, &size);
    EXPECT_EQ(pagino_convert_files(ctx.get(), nullptr, 1, ok), 0);
    EXPECT_EQ(pagino_convert_files(ctx.get(), files, 0, ok), 0);
    EXPECT_STREQ(pagino_context_last_error(ctx.get()), "pagino_convert_files: bad arguments");
    EXPECT_EQ(pagino_convert_memory(ctx.get(), nullptr, 1, ok), 0);
    EXPECT_EQ(pagino_convert_memory(ctx.get(), images, -1, ok), 0);
    EXPECT_EQ(pagino_convert_directory(ctx.get(), nullptr, ok), 0);
    EXPECT_STREQ(pagino_context_last_error(ctx.get()), "pagino_convert_directory: bad arguments");
    EXPECT_EQ(buffer, nullptr);
    // The context calls name themselves in the messages of their inputs.
    const char *bad[] = {i.jpegs[0].c_str(), "/nonexistent/x.jpg"};
    EXPECT_EQ(pagino_convert_files(ctx.get(), bad, 2, ok), 0);
    EXPECT_STREQ(pagino_context_last_error(ctx.get()), "pagino_convert_files: failed on /nonexistent/x.jpg");
    EXPECT_STREQ(pagino_context_last_failed_path(ctx.get()), "/nonexistent/x.jpg");
    EXPECT_EQ(pagino_convert_directory(ctx.get(), "/nonexistent", ok), 0);
    EXPECT_STREQ(pagino_context_last_error(ctx.get()), "pagino_convert_directory: cannot open directory");
}

// Each failing call leaves a message of its own, of the kind ARGUMENTS,
// and no failing input: never the message of the conversion before it.
TEST(contexts, every_failing_call_leaves_its_own_message) {
    temp_dir out;
    const std::string doc = out.file("doc.pdf");
    const char *missing[] = {"/nonexistent/x.jpg"};
    context_ptr ctx = new_context();
    // The lambdas in the table capture this pointer by reference and are called later in the loop,
    // so it must remain in scope and unchanged until then.
    pagino_context *c = ctx.get();
    struct row {
        const char *call;
        std::function<int()> fail;
    } const rows[] = {
        {"pagino_context_set", [&] { return pagino_context_set(c, PAGINO_DPI, 0); }},
        {"pagino_context_set", [&] { return pagino_context_set(c, static_cast<pagino_option>(99), 1); }},
        {"pagino_context_set_paper", [&] { return pagino_context_set_paper(c, 2, 500); }},
        {"pagino_context_set_margins", [&] { return pagino_context_set_margins(c, 0, -1, 0, 0); }},
        {"pagino_context_set_gap", [&] { return pagino_context_set_gap(c, 20000); }},
        {"pagino_context_set_info", [&] { return pagino_context_set_info(c, "Colour", "red"); }},
        {"pagino_context_set_info", [&] { return pagino_context_set_info(c, nullptr, "red"); }},
        {"pagino_context_set_info", [&] { return pagino_context_set_info(c, "CreationDate", "today"); }},
        {"dpi", [&] { return pagino_context_set_text(c, "dpi", "0"); }},
        {"", [&] { return pagino_context_set_text(c, "colour", "red"); }},
        // Margins that leave no room on the paper.
        {"", [&] {
             // Each setting is acceptable by itself, and they clash only together: A6 paper is 105
             // mm wide, while margins of 6 cm on both sides need 120 mm. That is why the refusal
             // comes from pagino_context_check and not from the setter.
             EXPECT_EQ(pagino_context_set_text(c, "page-size", "a6"), 1);
             EXPECT_EQ(pagino_context_set_text(c, "margin", "6cm"), 1);
             return pagino_context_check(c);
         }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.call);
        // Leaves a message, a failed path and an error kind of a missing file on the context
        // first. The call under test then has something stale to replace.
        ASSERT_EQ(pagino_convert_files(c, missing, 1, pagino_output_path(doc.c_str())), 0);
        const std::string before = pagino_context_last_error(c);
        EXPECT_EQ(r.fail(), 0);
        const std::string now = pagino_context_last_error(c);
        EXPECT_NE(now, before);
        // rfind with position 0 matches only at the start, so this asks whether the message begins
        // with the name. Rows with an empty name pass it with any text; for them the comparison
        // with the old message and the length check below do the work.
        EXPECT_EQ(now.rfind(r.call, 0), 0u) << now;
        EXPECT_GT(now.size(), std::strlen(r.call)) << now;
        EXPECT_EQ(pagino_context_last_error_kind(c), PAGINO_ERROR_ARGUMENTS);
        // The conversion before was about a file that does not exist; a refused argument has no
        // system error of its own and must not hand on an old one.
        EXPECT_EQ(pagino_context_last_errno(c), 0);
        EXPECT_STREQ(pagino_context_last_failed_path(c), "");
    }
    // The calls without a context too.
    pagino_init();
    const char *failed_list[] = {"/nonexistent/y.png"};
    for (const char *call : {"pagino_set_info", "page-size"}) {
        SCOPED_TRACE(call);
        ASSERT_EQ(pagino_multiple(failed_list, 1, doc.c_str()), 0);
        const std::string before = pagino_last_error();
        EXPECT_EQ(std::strcmp(call, "page-size") == 0 ? pagino_set_text("page-size", "A99")
                                                      : pagino_set_info("Colour", "red"),
                  0);
        EXPECT_NE(pagino_last_error(), before);
        EXPECT_EQ(std::string(pagino_last_error()).rfind(call, 0), 0u) << pagino_last_error();
        EXPECT_STREQ(pagino_last_failed_path(), "");
    }
    pagino_init();
}

// What a progress callback saw of the calls it made on the context that
// was converting.
struct reentry {
    pagino_context *ctx = nullptr;  // null: the default context
    // Run in order, once, from inside the callback. Entry k of each vector below belongs to call
    // k, so they grow together and the tests index them side by side.
    std::vector<std::function<int()>> calls;
    std::vector<int> results;
    std::vector<std::string> messages;
    // Holds -1 for the default context, where the callback asks for no kind, and likewise
    // PAGINO_OK is put into statuses; the test of the default context checks neither.
    std::vector<int> kinds;
    std::vector<pagino_status> statuses;
    // Keeps the calls to the first callback of a conversion. A test sets it back to false to learn
    // whether the callback is still registered.
    bool done = false;
};

void call_back_in(int32_t, int32_t, void *user) {
    auto &r = *static_cast<reentry *>(user);
    if (r.done) return;
    // Set before the calls are made: if one of them did start a conversion and came back in here,
    // it would return at once and not recurse.
    r.done = true;
    for (const auto &call : r.calls) {
        r.results.push_back(call());
        // Taken directly after each call, since the next refusal replaces the text.
        r.messages.push_back(r.ctx ? pagino_context_last_error(r.ctx) : pagino_last_error());
        r.kinds.push_back(r.ctx ? pagino_context_last_error_kind(r.ctx) : -1);
        r.statuses.push_back(r.ctx ? pagino_context_last_status(r.ctx) : PAGINO_OK);
    }
}

// Counts the entries a listing hands over.
void count_entry(const char *, std::int32_t, void *user) { ++*static_cast<int *>(user); }

// A stop flag that, taken, would stop every later conversion.
const volatile int g_raised = 1;

// A call on a context that is converting, from the conversion's own
// progress callback, fails at once with a message of its own, changes no
// setting and leaves the outer conversion's result, message and document
// as they would have been.
TEST(contexts, a_call_from_its_own_progress_callback_is_refused) {
    const inputs &i = in();
    temp_dir out;
    const std::string doc = out.file("doc.pdf"), inner = out.file("inner.pdf");
    const char *files[] = {i.jpegs[0].c_str(), i.pngs[0].c_str(), i.pngs[1].c_str()};
    const char *missing[] = {"/nonexistent/x.jpg"};
    const bytes jpeg = read_file(i.jpegs[0]);
    const pagino_memory_image images[] = {{jpeg.data(), jpeg.size()}};
    std::uint8_t *buffer = nullptr;
    std::uint64_t size = 0;
    int listed = 0;
    const pagino_output2 inner2 = pagino_output2_path(inner.c_str());

    // The expected document comes from a context of its own without any callback, so it cannot
    // have been touched by the calls made in the middle of the other conversion.
    context_ptr plain = new_context();
    ASSERT_EQ(pagino_convert_files(plain.get(), files, 3, pagino_output_path(doc.c_str())), 1);
    const bytes expected = read_file(doc);

    context_ptr ctx = new_context();
    pagino_context *c = ctx.get();
    reentry r;
    r.ctx = c;
    // Each entry yields 0 when refused. Functions without a result return 0 by hand, so for them
    // the message, kind and status collected by call_back_in are the evidence. The directory
    // listing reports refusal as -1, which is mapped to 0. Refusing pagino_context_free matters
    // most: the outer conversion is still using the context, and ctx frees it later.
    r.calls = {
        [&] { return pagino_convert_files(c, missing, 1, pagino_output_path(inner.c_str())); },
        [&] { return pagino_convert_files(c, files, 1, pagino_output_path(inner.c_str())); },
        [&] { return pagino_convert_memory(c, images, 1, pagino_output_buffer(&buffer, &size)); },
        [&] { return pagino_convert_directory(c, i.dir_a.c_str(), pagino_output_path(inner.c_str())); },
        [&] { return pagino_context_set(c, PAGINO_DPI, 72); },
        [&] { return pagino_context_set_text(c, "page-size", "a4"); },
        [&] { return pagino_context_set_paper(c, 300, 300); },
        [&] { return pagino_context_set_margins(c, 10, 10, 10, 10); },
        [&] { return pagino_context_set_gap(c, 5); },
        [&] { return pagino_context_set_info(c, "Title", "changed"); },
        [&] { return pagino_context_check(c); },
        [&] { pagino_context_set_progress(c, nullptr, nullptr); return 0; },
        [&] { pagino_context_set_progress_stop(c, nullptr, nullptr); return 0; },
        [&] { pagino_context_free(c); return 0; },
        [&] { pagino_context_set_stop_flag(c, &g_raised); return 0; },
        [&] { return pagino_context_list_directory(c, i.dir_a.c_str(), count_entry, &listed) == -1 ? 0 : 1; },
        [&] { return pagino_convert_files2(c, files, 1, &inner2); },
    };
    pagino_context_set_progress(c, call_back_in, &r);
    EXPECT_EQ(pagino_convert_files(c, files, 3, pagino_output_path(doc.c_str())), 1)
        << pagino_context_last_error(c);
    // The refused calls did leave messages on this context while it was converting; the success of
    // the outer conversion has to end with none.
    EXPECT_STREQ(pagino_context_last_error(c), "");
    EXPECT_STREQ(pagino_context_last_failed_path(c), "");
    EXPECT_EQ(pagino_context_last_error_kind(c), PAGINO_ERROR_NONE);
    EXPECT_TRUE(read_file(doc) == expected);
    EXPECT_FALSE(file_exists(inner));
    EXPECT_EQ(buffer, nullptr);
    // ASSERT, because the loop indexes all the collected vectors by call and would run past their
    // ends if the callback had never come.
    ASSERT_EQ(r.results.size(), r.calls.size());
    for (std::size_t k = 0; k < r.calls.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(r.results[k], 0);
        EXPECT_NE(r.messages[k].find("converting"), std::string::npos) << r.messages[k];
        EXPECT_EQ(r.kinds[k], PAGINO_ERROR_ARGUMENTS);
        EXPECT_EQ(r.statuses[k], PAGINO_STATUS_CONVERTING);
    }
    EXPECT_EQ(listed, 0);
    // Nothing changed: the progress callback is still there, the settings
    // give the same document.
    r.done = false;
    // With no calls left, the callback only raises done. The second conversion then shows that the
    // callback survived the attempts to remove it, and its document shows that no setting, title
    // or stop flag was taken over.
    r.calls.clear();
    ASSERT_EQ(pagino_convert_files(c, files, 3, pagino_output_path(doc.c_str())), 1);
    EXPECT_TRUE(r.done);
    EXPECT_TRUE(read_file(doc) == expected);

    // The default context, by the calls without one.
    pagino_init();
    reentry d;
    // Several setters share one entry where none has a result. The message is read after the last
    // of them, so the earlier ones are covered by the document of the second conversion, which any
    // accepted setting would have to leave unchanged.
    d.calls = {
        [&] { return pagino_multiple(missing, 1, inner.c_str()); },
        [&] { return pagino_single(files[0], inner.c_str()); },
        [&] { return pagino_directory(i.dir_a.c_str(), inner.c_str()); },
        [&] { return pagino_set_text("dpi", "72"); },
        [&] { return pagino_set_info("Title", "changed"); },
        [&] { return pagino_init(); },
        [&] { pagino_set_dpi(72); pagino_set_page_size(1); pagino_set_compression(1); return 0; },
        [&] { pagino_set_auto_orient(0); pagino_set_dpi_from_file(1); pagino_set_order(1); return 0; },
        [&] { pagino_set_progress(nullptr, nullptr); pagino_cleanup(); return 0; },
    };
    pagino_set_progress(call_back_in, &d);
    EXPECT_EQ(pagino_multiple(files, 3, doc.c_str()), 1) << pagino_last_error();
    EXPECT_STREQ(pagino_last_error(), "");
    EXPECT_STREQ(pagino_last_failed_path(), "");
    EXPECT_TRUE(read_file(doc) == expected);
    EXPECT_FALSE(file_exists(inner));
    ASSERT_EQ(d.results.size(), d.calls.size());
    for (std::size_t k = 0; k < d.calls.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(d.results[k], 0);
        EXPECT_NE(d.messages[k].find("converting"), std::string::npos) << d.messages[k];
    }
    d.done = false;
    d.calls.clear();
    ASSERT_EQ(pagino_multiple(files, 3, doc.c_str()), 1);
    EXPECT_TRUE(d.done);
    EXPECT_TRUE(read_file(doc) == expected);
    pagino_init();
}

// The write callback runs during the conversion as the progress callback
// does: its calls on the converting context are refused the same way, and
// the document it is handed is the one a path gets.
TEST(contexts, a_call_from_its_own_write_callback_is_refused) {
    const inputs &i = in();
    temp_dir out;
    const std::string doc = out.file("doc.pdf"), inner = out.file("inner.pdf");
    const char *files[] = {i.jpegs[0].c_str(), i.pngs[0].c_str()};
    context_ptr ctx = new_context();
    pagino_context *c = ctx.get();
    ASSERT_EQ(pagino_convert_files(c, files, 2, pagino_output_path(doc.c_str())), 1);
    // Hides the enum of the same name inside this test. It gathers what the callback needs, since
    // the callback gets a single user pointer.
    struct sink {
        pagino_context *c;
        const char *const *files;
        std::string inner;
        bytes got;
        reentry r;
    } k{c, files, inner, {}, {}};
    k.r.ctx = c;
    k.r.calls = {
        [&] { return pagino_context_set(c, PAGINO_DPI, 72); },
        [&] { return pagino_context_set_text(c, "page-size", "a4"); },
        [&] { return pagino_convert_files(c, files, 1, pagino_output_path(inner.c_str())); },
    };
    // Captures nothing, as a lambda must to convert to a plain function pointer; its state arrives
    // through user. It returns 0 for every piece, and with that the conversion runs to its end.
    const pagino_write_fn take = [](void *user, const std::uint8_t *data, std::size_t n) {
        auto &s = *static_cast<sink *>(user);
        // Tries the calls while the first piece is being delivered; later pieces find done set and
        // are just collected.
        call_back_in(0, 0, &s.r);
        s.got.insert(s.got.end(), data, data + n);
        return 0;
    };
    const pagino_output2 to = pagino_output_callback(take, &k);
    EXPECT_EQ(pagino_convert_files2(c, files, 2, &to), 1) << pagino_context_last_error(c);
    EXPECT_EQ(pagino_context_last_status(c), PAGINO_OK);
    EXPECT_TRUE(k.got == read_file(doc));
    EXPECT_FALSE(file_exists(inner));
    ASSERT_EQ(k.r.results.size(), k.r.calls.size());
    for (std::size_t n = 0; n < k.r.calls.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(k.r.results[n], 0);
        EXPECT_EQ(k.r.statuses[n], PAGINO_STATUS_CONVERTING);
        // The calls were, in order, a numeric setting, a text setting and a conversion, and each
        // refusal opens with its own name. The rest of the text speaks of the progress callback
        // even though these calls came from the write callback.
        EXPECT_EQ(k.r.messages[n], std::string(n < 2 ? (n == 0 ? "pagino_context_set" : "pagino_context_set_text")
                                                     : "pagino_convert_files") +
                                       ": the context is converting (a call from its progress callback)");
    }
    // Nothing changed: the same document again.
    ASSERT_EQ(pagino_convert_files(c, files, 2, pagino_output_path(inner.c_str())), 1);
    // The second conversion goes to inner, the path that had to be absent until now, so this must
    // stay behind the check that it does not exist.
    EXPECT_TRUE(read_file(inner) == read_file(doc));
}

}  // namespace

TEST(contexts, paths_sort_as_a_directory_of_them_would) {
    context_ptr ctx = new_context();
    const char *given[] = {"p10.png", "P2.png", "p2.png", "a.jpg", "p1.png", "A.jpg"};
    // The sort rearranges this array of pointers in place and leaves the strings alone, which is
    // why the original order is kept separately in given.
    const char *paths[6];
    std::copy(std::begin(given), std::end(given), paths);
    ASSERT_EQ(pagino_context_sort_paths(ctx.get(), paths, 6), 1);
    // By name, case folded: ties keep the order given.
    const std::vector<std::string> by_name(paths, paths + 6);
    // Characters are compared one by one, so p10 comes before P2 because '1' is less than '2'.
    // a.jpg precedes A.jpg only because it was given first.
    EXPECT_EQ(by_name, (std::vector<std::string>{"a.jpg", "A.jpg", "p1.png", "p10.png", "P2.png",
                                                 "p2.png"}));
    ASSERT_EQ(pagino_context_set(ctx.get(), PAGINO_ORDER, 1), 1);
    // The first sort changed the array, so the given order is restored; sorting the sorted array
    // would not show how ties are settled from the original order.
    std::copy(std::begin(given), std::end(given), paths);
    ASSERT_EQ(pagino_context_sort_paths(ctx.get(), paths, 6), 1);
    // Numbers now count as numbers, which puts 2 before 10. Names that differ in case alone no
    // longer keep the given order: A.jpg comes ahead of a.jpg although it was given last.
    const std::vector<std::string> natural(paths, paths + 6);
    EXPECT_EQ(natural, (std::vector<std::string>{"A.jpg", "a.jpg", "p1.png", "P2.png", "p2.png",
                                                 "p10.png"}));
    // A null entry is refused with the list left as it was, and not sorted in part.
    const char *with_null[] = {"b", nullptr};
    EXPECT_EQ(pagino_context_sort_paths(ctx.get(), with_null, 2), 0);
    EXPECT_STREQ(with_null[0], "b");
    EXPECT_EQ(pagino_context_sort_paths(nullptr, paths, 6), 0);
}

TEST(contexts, a_date_that_names_no_moment_is_refused_with_the_field) {
    context_ptr ctx = new_context();
    // The message names the first part that fails, going from left to right: the second row has an
    // impossible day and hour as well but reports month 13. The form is judged before the values,
    // so the last row, with month 13 and a stray x, is called no date at all.
    const struct {
        const char *date, *message;
    } rows[] = {
        {"yesterday", "date: \"yesterday\" is not a date (now, YYYY-MM-DD[THH:MM[:SS]][Z|+HH:MM] or D:YYYYMMDDHHmmSS)"},
        {"D:20261399999999", "date: \"D:20261399999999\" is not a real date (month 13)"},
        {"D:20250229", "date: \"D:20250229\" is not a real date (day 29 of month 02)"},
        {"D:2026122524", "date: \"D:2026122524\" is not a real date (hour 24)"},
        {"D:20261225120000+25'00'", "date: \"D:20261225120000+25'00'\" is not a real date (offset +25'00')"},
        {"D:20261301x", "date: \"D:20261301x\" is not a date (now, YYYY-MM-DD[THH:MM[:SS]][Z|+HH:MM] or D:YYYYMMDDHHmmSS)"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(pagino_context_set_text(ctx.get(), "date", r.date), 0) << r.date;
        EXPECT_STREQ(pagino_context_last_error(ctx.get()), r.message);
        EXPECT_EQ(pagino_context_last_error_kind(ctx.get()), PAGINO_ERROR_ARGUMENTS);
    }
    // 29 February is accepted here because 2024 is a leap year, while the same day in 2025 is
    // refused above.
    EXPECT_EQ(pagino_context_set_text(ctx.get(), "date", "D:20240229235959Z"), 1);
}

// The threads a conversion may run on: refused outside auto and 1..1024;
// any number gives the document the default gives, in both modes, and no
// more threads run in the process during the conversion than asked, as
// the progress callback sees them after each page (without the bound, a
// run of one thread shows five there).
namespace {

// Linux lists one directory per live thread of the process under this path. Adding the comparison
// counts 1 for each name except \".\" and \"..\". If the directory cannot be opened the result is
// 0.
int process_threads() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Keeps the highest count seen over the pages of one conversion and returns 0 to let it go on. The
// count is a sample taken at each callback.
int32_t most_threads(int32_t, int32_t, void *user) {
    int &most = *static_cast<int *>(user);
    const int now = process_threads();
    if (now > most) most = now;
    return 0;
}

}  // namespace

TEST(contexts, threads_bound_a_conversion_and_leave_its_document_alone) {
    context_ptr ctx = new_context();
    for (const char *good : {"auto", "AUTO", "1", "7", "1024"})
        EXPECT_EQ(pagino_context_set_text(ctx.get(), "threads", good), 1) << good;
    // The limits are probed one step outside, and the text must be a plain number: 01 is refused
    // although its value, 1, is in range. The message repeats the text as it was given.
    for (const char *bad : {"0", "1025", "-1", "01", "two", ""}) {
        EXPECT_EQ(pagino_context_set_text(ctx.get(), "threads", bad), 0) << bad;
        EXPECT_EQ(std::string(pagino_context_last_error(ctx.get())),
                  std::string("threads: \"") + bad + "\" is not auto or a whole number from 1 to 1024");
    }
    // The numeric option refuses the same range, but 0 is not among the bad values: there it is
    // accepted, as the runs below use it, while the text \"0\" is not.
    for (int32_t bad : {-1, 1025}) EXPECT_EQ(pagino_context_set(ctx.get(), PAGINO_THREADS, bad), 0) << bad;

    // Pictures large enough that their inflate, look and deflate are
    // shared out, beside the small ones.
    const inputs &i = in();
    temp_dir dir;
    std::vector<std::string> files = i.mixed;
    for (int k = 0; k < 3; ++k) {
        const std::string big = dir.file("big" + std::to_string(k) + ".png");
        ref_png_write_rgba(big, photo_like_rgba(1200 + 8 * k, 1000, 50u + k, k == 1));
        // Inserting at 0, 2 and 4 interleaves the sizes: big0, mixed 0, big1, mixed 1, big2 and
        // then the remaining four, nine files in all. Large and small pictures are therefore in
        // work side by side.
        files.insert(files.begin() + 2 * k, big);
    }
    // Taken only after the last insertion, since inserting moves the strings and would invalidate
    // pointers taken earlier.
    std::vector<const char *> list;
    for (const std::string &f : files) list.push_back(f.c_str());
    // The threads beside the conversion's, counted once one has run: a
    // sanitizer's runtime starts one of its own with the first thread.
    int before = 0;
    for (int compression : {0, 1}) {
        SCOPED_TRACE(compression);
        // One per compression mode, because the two modes give different documents.
        bytes reference;
        // Starts with 0, the default, whose document becomes the reference and after which the
        // idle thread count is taken. The closing 0 repeats the default after the bounded runs.
        for (int32_t threads : {0, 1, 2, 3, 0}) {
            SCOPED_TRACE(threads);
            context_ptr c = new_context();
            ASSERT_EQ(pagino_context_set(c.get(), PAGINO_COMPRESSION, compression), 1);
            ASSERT_EQ(pagino_context_set(c.get(), PAGINO_THREADS, threads), 1);
            int most = 0;
            pagino_context_set_progress_stop(c.get(), most_threads, &most);
            std::uint8_t *buffer = nullptr;
            std::uint64_t size = 0;
            ASSERT_EQ(pagino_convert_files(c.get(), list.data(), int32_t(list.size()), pagino_output_buffer(&buffer, &size)), 1)
                << pagino_context_last_error(c.get());
            const bytes doc(buffer, buffer + size);
            std::free(buffer);
            if (reference.empty())
                reference = doc;
            else
                EXPECT_TRUE(doc == reference);
            if (!before) before = process_threads();
            // The calling thread is already in before and counts as one of the threads asked for,
            // so a bound of n may add n - 1. With before at 1, a bound of 3 allows 3 threads in
            // the process and a bound of 1 allows no extra thread.
            if (threads) EXPECT_LE(most, before + threads - 1);
        }
    }
}

namespace {

// An RGB picture of noise, which neither inflates nor deflates quickly:
// zlib's fastest level, so that making it costs little.
bytes noise_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    // A row is one filter byte followed by three bytes per pixel. At 2400 by 2000 that is 7201
    // bytes a row and 14,402,000 in all.
    bytes scanlines(static_cast<std::size_t>(height) * (3 * width + 1));
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < scanlines.size(); ++i) {
        // A linear congruential generator whose unsigned overflow wraps modulo 2^32 by definition,
        // so a seed gives the same picture everywhere. The top byte is used because the low bits
        // of such a generator repeat after short periods.
        x = x * 1664525u + 1013904223u;
        // The first byte of every row is 0, the PNG filter type None; random values there would
        // mostly be invalid filter types. The generator steps on for these bytes too.
        scanlines[i] = i % (3 * width + 1) == 0 ? 0 : static_cast<std::uint8_t>(x >> 24);
    }
    bytes file = png_signature();
    // Eight bits per sample and colour type 2, which is RGB without alpha, in agreement with the
    // three bytes per pixel above.
    png_chunk(file, "IHDR", ihdr_data(width, height, 8, 2));
    png_chunk(file, "IDAT", zlib_compress(scanlines, 1));
    png_chunk(file, "IEND", {});
    return file;
}

}  // namespace

// A stop flag set before a conversion, between its pages and from another
// thread in the middle of its pictures stops it with its own status and
// leaves the old output as it was; cleared, the same context converts again.
TEST(contexts, a_stop_flag_stops_a_conversion_and_keeps_the_old_output) {
    const inputs &i = in();
    temp_dir dir;
    const std::string out = dir.file("old.pdf");
    // Three bytes that no conversion would write, so any replacement or truncation of the old
    // output shows.
    const bytes old = {'o', 'l', 'd'};
    write_file(out, old);
    std::vector<const char *> list;
    for (const std::string &f : i.mixed) list.push_back(f.c_str());
    std::vector<bytes> held;
    std::vector<pagino_memory_image> images;
    for (const std::string &f : i.mixed) held.push_back(read_file(f));
    for (const bytes &b : held) images.push_back({b.data(), b.size()});
    const pagino_output to = pagino_output_path(out.c_str());

    // Shared with the converting threads, hence the atomic stores. Relaxed order is enough, as the
    // flag announces nothing but itself. It is declared before the context that keeps its address,
    // and so outlives it.
    volatile int flag = 0;
    context_ptr ctx = new_context();
    pagino_context *c = ctx.get();
    pagino_context_set_stop_flag(c, &flag);
    const struct {
        const char *call;
        std::function<int()> convert;
    } calls[] = {
        {"pagino_convert_files", [&] { return pagino_convert_files(c, list.data(), int32_t(list.size()), to); }},
        {"pagino_convert_memory", [&] { return pagino_convert_memory(c, images.data(), int32_t(images.size()), to); }},
        {"pagino_convert_directory", [&] { return pagino_convert_directory(c, i.dir_a.c_str(), to); }},
    };
    // What must hold after any stop: a status and kind of its own, the message with and without
    // the name of the call, no input blamed, and the old file intact. Naming the exact directory
    // entries also rules out a temporary file left beside the output.
    auto stopped = [&](const char *call) {
        EXPECT_EQ(pagino_context_last_status(c), PAGINO_STATUS_STOP_FLAG);
        EXPECT_EQ(pagino_context_last_error_kind(c), PAGINO_ERROR_STOPPED);
        EXPECT_EQ(std::string(pagino_context_last_error(c)), std::string(call) + ": stopped by the stop flag");
        EXPECT_STREQ(pagino_context_last_message(c), "stopped by the stop flag");
        EXPECT_STREQ(pagino_context_last_failed_path(c), "");
        EXPECT_TRUE(read_file(out) == old);
        EXPECT_EQ(dir_entries(dir.path()), (std::set<std::string>{".", "..", "old.pdf"}));
    };
    for (int compression : {0, 1}) {
        SCOPED_TRACE(compression);
        ASSERT_EQ(pagino_context_set(c, PAGINO_COMPRESSION, compression), 1);
        for (const auto &k : calls) {
            SCOPED_TRACE(k.call);
            // Set before: nothing is read.
            __atomic_store_n(&flag, 1, __ATOMIC_RELAXED);
            // With the flag already up, no page gets out, and the same call must fail in each of
            // the three forms of input and in both compression modes.
            EXPECT_EQ(k.convert(), 0);
            stopped(k.call);
            // Set once the first page is out: seen before the next.
            __atomic_store_n(&flag, 0, __ATOMIC_RELAXED);
            // Here the flag goes up from inside the first progress call. The inputs have six, six
            // and four pictures, so a page always remains at which the stop can be noticed. The
            // cast drops volatile to fit void *, and the callback restores it before storing.
            pagino_context_set_progress(
                c, [](int32_t, int32_t, void *f) { __atomic_store_n(static_cast<volatile int *>(f), 1, __ATOMIC_RELAXED); },
                const_cast<int *>(&flag));
            EXPECT_EQ(k.convert(), 0);
            stopped(k.call);
            // Both are undone for the next round, whose first step expects to be stopped by the
            // flag it sets itself and not by a leftover callback.
            pagino_context_set_progress(c, nullptr, nullptr);
            __atomic_store_n(&flag, 0, __ATOMIC_RELAXED);
        }
    }

    // Set from another thread while two large pictures are read and
    // compressed, on the conversion's threads and those they share work
    // out to.
    temp_dir pictures;
    // Kept out of dir, because the check after each stop lists that directory's exact contents.
    const std::string big = pictures.file("noise.png");
    // The size buys time: reading and compressing this noise twice takes far longer than the store
    // made right after the thread is started.
    write_file(big, noise_png(2400, 2000, 5));
    const char *bigs[] = {big.c_str(), big.c_str()};
    for (int compression : {0, 1}) {
        SCOPED_TRACE(compression);
        ASSERT_EQ(pagino_context_set(c, PAGINO_COMPRESSION, compression), 1);
        int ok = -1;
        // The flag is raised without waiting for the conversion to begin. Whether it lands before
        // the first read or in the middle of a picture, the outcome has to be the same. ok is read
        // only after the join.
        std::thread converting([&] { ok = pagino_convert_files(c, bigs, 2, to); });
        __atomic_store_n(&flag, 1, __ATOMIC_RELAXED);
        converting.join();
        EXPECT_EQ(ok, 0);
        stopped("pagino_convert_files");
        __atomic_store_n(&flag, 0, __ATOMIC_RELAXED);
    }

    // Cleared: the same context converts as one without a flag.
    ASSERT_EQ(pagino_convert_files(c, list.data(), int32_t(list.size()), to), 1) << pagino_context_last_error(c);
    pagino_context_set_stop_flag(c, nullptr);
    // Read before the next conversion overwrites the same path. That one runs with the flag raised
    // but detached, so a context still looking at it would stop and not give an equal document.
    const bytes with_flag = read_file(out);
    __atomic_store_n(&flag, 1, __ATOMIC_RELAXED);  // no longer read
    ASSERT_EQ(pagino_convert_files(c, list.data(), int32_t(list.size()), to), 1) << pagino_context_last_error(c);
    EXPECT_TRUE(read_file(out) == with_flag);
}
