// A list's inputs as a conversion finds them before and while it works: an
// output that is one of them refused before any work, inputs that are no
// regular files read as streams (and, in a directory, never opened),
// every bad entry of a list found in one run, and a directory's files that
// look like pages but are none reported, or refused with strict.
#include "flate_png.h"
#include "pagino.h"
#include "support.h"
#include "tiff/tiff.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

struct context_deleter {
    void operator()(pagino_context *c) const { pagino_context_free(c); }
};
using context_ptr = std::unique_ptr<pagino_context, context_deleter>;

// A FIFO's writer on a thread of its own: it waits in open() for a reader,
// as a shell's writer does, then writes its bytes.
class fifo_writer {
public:
    fifo_writer(std::string path, bytes data) : path_(std::move(path)), data_(std::move(data)) {
        thread_ = std::thread([this] {
            const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            opened_ = fd >= 0;
            if (fd < 0) return;
            for (std::size_t at = 0; at < data_.size();) {
                const ssize_t n = write(fd, data_.data() + at, data_.size() - at);
                if (n <= 0) break;  // the reader has gone
                at += static_cast<std::size_t>(n);
            }
            close(fd);
        });
    }
    ~fifo_writer() {
        if (!opened_) {
            // Let a writer that no reader met leave its open().
            const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            thread_.join();
            if (fd >= 0) close(fd);
        } else {
            thread_.join();
        }
    }
    // Whether a reader has opened the FIFO (so far).
    bool met_a_reader() const { return opened_; }

private:
    std::string path_;
    bytes data_;
    std::atomic<bool> opened_{false};
    std::thread thread_;
};

class Inputs : public ::testing::Test {
protected:
    temp_dir tmp;
    std::string out = tmp.file("out.pdf");
    const bytes old = {'o', 'l', 'd'};
    context_ptr ctx{pagino_context_new()};
    std::string png = corpus("pngsuite/basn2c08.png"), alpha = corpus("pngsuite/basn6a08.png"),
                jpeg = corpus("jpeg/testorig.jpg");
    void SetUp() override {
        ASSERT_TRUE(ctx);
        // A conversion that waits for a FIFO no one writes fails the test
        // instead of holding the run.
        alarm(60);
        signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override { alarm(0); }
    std::string file(const std::string &name, const bytes &data) {
        const std::string p = tmp.file(name);
        write_file(p, data);
        return p;
    }
    int convert(const std::vector<std::string> &paths, pagino_output to) {
        std::vector<const char *> list;
        for (const auto &p : paths) list.push_back(p.c_str());
        return pagino_convert_files(ctx.get(), list.data(), static_cast<std::int32_t>(list.size()), to);
    }
    bytes document(const std::vector<std::string> &paths) {
        temp_dir t;
        const std::string o = t.file("expected.pdf");
        EXPECT_EQ(convert(paths, pagino_output_path(o.c_str())), 1) << pagino_context_last_message(ctx.get());
        return read_file(o);
    }
    // The failures the context lists, as "INDEX STATUS MESSAGE" lines.
    std::vector<std::string> failures() const {
        std::vector<std::string> lines;
        for (int32_t i = 0; i < pagino_context_failure_count(ctx.get()); ++i) {
            const pagino_entry_report *r = pagino_context_failure_at(ctx.get(), i);
            if (!r) {
                lines.push_back("(none)");
                continue;
            }
            lines.push_back(std::to_string(r->index) + " " +
                            pagino_status_name(static_cast<pagino_status>(r->status)) + " " + r->message);
        }
        EXPECT_EQ(pagino_context_failure_at(ctx.get(), static_cast<int32_t>(lines.size())), nullptr);
        return lines;
    }
    std::vector<std::string> skipped() const {
        std::vector<std::string> lines;
        for (int32_t i = 0; const pagino_entry_report *r = pagino_context_skipped_at(ctx.get(), i); ++i) {
            EXPECT_EQ(r->index, -1);
            lines.push_back(std::string(pagino_status_name(static_cast<pagino_status>(r->status))) + " " +
                            r->message);
        }
        EXPECT_EQ(static_cast<int32_t>(lines.size()), pagino_context_skipped_count(ctx.get()));
        return lines;
    }
};

bytes cut(const std::string &path, std::size_t n) {
    bytes b = read_file(path);
    b.resize(n);
    return b;
}

// 4 x 3 RGB pictures whose chunks are sound and whose image data is not, so
// that only inflating it tells.
std::vector<bytes> bad_image_data() {
    png_layout l;
    l.width = 4;
    l.height = 3;
    l.color_type = 2;
    for (int y = 0; y < 3; ++y) {
        l.scanlines.push_back(0);
        for (int x = 0; x < 12; ++x) l.scanlines.push_back(static_cast<std::uint8_t>(x * 20 + y));
    }
    std::vector<bytes> out;
    auto with_idat = [&](const bytes &zlib) {
        std::vector<png_chunk_data> chunks = png_split(build_png(l));
        for (png_chunk_data &c : chunks)
            if (c.type == "IDAT") c.data = zlib;
        out.push_back(png_join(chunks));
    };
    bytes z = zlib_compress(l.scanlines);
    bytes adler = z;
    adler.back() ^= 1;
    with_idat(adler);
    bytes shorter(l.scanlines.begin(), l.scanlines.end() - 13);
    with_idat(zlib_compress(shorter));
    with_idat({0x78, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00});  // a block of the reserved type
    bytes header = z;
    header[0] = 0x79;  // compression method 9
    with_idat(header);
    return out;
}

}  // namespace

// ---- An output that is one of the inputs ---------------------------------------

// However the output names an input (its path, a symbolic or a hard link,
// another spelling of the path, an entry of the directory converted, a
// descriptor of it), nothing is read or written: the input stays as it was
// and the call fails with its own kind, before the damaged entry ahead of it
// is even looked at.
TEST_F(Inputs, AnOutputThatIsAnInputIsRefusedBeforeAnyWork) {
    const std::string dir = tmp.file("pages");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string victim = file("pages/page1.png", read_file(png));
    const bytes kept = read_file(victim);
    const std::string damaged = file("cut.png", cut(png, 60));
    const std::string link = tmp.file("link.pdf"), hard = tmp.file("hard.pdf");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(::link(victim.c_str(), hard.c_str()), 0);
    const std::string respelled = tmp.path() + "/./pages/../pages/page1.png";
    for (const std::string &output : {victim, link, hard, respelled}) {
        SCOPED_TRACE(output);
        EXPECT_EQ(convert({damaged, victim}, pagino_output_path(output.c_str())), 0);
        EXPECT_EQ(pagino_context_last_status(ctx.get()), PAGINO_STATUS_OUTPUT_IS_INPUT);
        EXPECT_EQ(pagino_context_last_error_kind(ctx.get()), PAGINO_ERROR_OUTPUT_IS_INPUT);
        EXPECT_EQ(std::string(pagino_context_last_message(ctx.get())), output + ": is also an input");
        EXPECT_EQ(std::string(pagino_context_last_error(ctx.get())),
                  "pagino_convert_files: the output is also an input: " + output);
        EXPECT_EQ(pagino_context_last_failed_index(ctx.get()), 1);
        EXPECT_EQ(pagino_context_failure_count(ctx.get()), 0);
        EXPECT_EQ(read_file(victim), kept);
        // A directory's entry, when the output is one of its pages.
        EXPECT_EQ(pagino_convert_directory(ctx.get(), dir.c_str(), pagino_output_path(output.c_str())), 0);
        EXPECT_EQ(pagino_context_last_status(ctx.get()), PAGINO_STATUS_OUTPUT_IS_INPUT);
        EXPECT_EQ(read_file(victim), kept);
    }
    // A descriptor of the file, appending or not, and a C call without a
    // context: the message names the input.
    for (int flags : {O_WRONLY, O_WRONLY | O_APPEND}) {
        const int fd = open(victim.c_str(), flags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(convert({png, victim}, pagino_output_fd(fd)), 0);
        EXPECT_EQ(std::string(pagino_context_last_message(ctx.get())), victim + ": is also an input");
        const char *list[] = {victim.c_str()};
        EXPECT_EQ(pagino_multiple_fd(list, 1, fd), 0);
        EXPECT_EQ(std::string(pagino_last_error()), "pagino_multiple: the output is also an input: " + victim);
        close(fd);
        EXPECT_EQ(read_file(victim), kept);
    }
    EXPECT_EQ(dir_entries(tmp.path()),
              (std::set<std::string>{".", "..", "pages", "cut.png", "link.pdf", "hard.pdf"}));
    // An output that does not exist yet is none of the inputs, even in the
    // directory converted; a document in memory is none either.
    const std::string fresh = dir + "/new.pdf";
    EXPECT_EQ(pagino_convert_directory(ctx.get(), dir.c_str(), pagino_output_path(fresh.c_str())), 1)
        << pagino_context_last_message(ctx.get());
    std::uint8_t *doc = nullptr;
    std::uint64_t size = 0;
    EXPECT_EQ(convert({victim}, pagino_output_buffer(&doc, &size)), 1);
    std::free(doc);
    // A file of the directory that is not one of its pages may be replaced.
    const std::string notes = file("pages/notes.txt", {'h', 'i'});
    EXPECT_EQ(pagino_convert_directory(ctx.get(), dir.c_str(), pagino_output_path(notes.c_str())), 1);
    EXPECT_EQ(read_file(victim), kept);
}

// ---- Inputs that are no regular files ------------------------------------------------

// A FIFO, a pipe reached as /dev/fd/N (what a shell's <(...) names) and a
// character device are read whole, in list order, their format by their
// content whatever their names; the document is the one their files give.
TEST_F(Inputs, StreamsAreReadWholeAsTheirFilesWouldBe) {
    for (const char *compression : {"stored", "compact"}) {
        SCOPED_TRACE(compression);
        ASSERT_EQ(pagino_context_set_text(ctx.get(), "compression", compression), 1);
        const bytes expected = document({jpeg, alpha, png, jpeg});
        const std::string a = tmp.file("a.fifo"), b = tmp.file("b");
        ASSERT_EQ(mkfifo(a.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(b.c_str(), 0600), 0);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        std::thread piped([&] {
            const bytes data = read_file(png);
            for (std::size_t at = 0; at < data.size();) {
                const ssize_t n = write(pipe_fds[1], data.data() + at, data.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            close(pipe_fds[1]);
        });
        {
            fifo_writer wa(a, read_file(jpeg)), wb(b, read_file(alpha));
            const std::string dev_fd = "/dev/fd/" + std::to_string(pipe_fds[0]);
            EXPECT_EQ(convert({a, b, dev_fd, jpeg}, pagino_output_path(out.c_str())), 1)
                << pagino_context_last_message(ctx.get());
        }
        piped.join();
        close(pipe_fds[0]);
        EXPECT_EQ(read_file(out), expected);
        unlink(a.c_str());
        unlink(b.c_str());
    }
}

TEST_F(Inputs, StreamsThatAreNoPicturesFailAsFilesDo) {
    const std::string empty = tmp.file("empty.png"), text = tmp.file("text.jpg");
    ASSERT_EQ(mkfifo(empty.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(text.c_str(), 0600), 0);
    const std::string damaged = file("cut.png", cut(png, 100));
    write_file(out, old);
    {
        fifo_writer we(empty, {}), wt(text, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
        // /dev/zero never ends: it is refused by its first bytes, not read
        // on to the limit.
        EXPECT_EQ(convert({png, empty, text, "/dev/zero", "/dev/null", damaged},
                          pagino_output_path(out.c_str())),
                  0);
    }
    EXPECT_EQ(failures(), (std::vector<std::string>{
                              "1 EMPTY_FILE " + empty + ": empty file",
                              "2 NOT_IMAGE " + text + ": not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file",
                              "3 NOT_IMAGE /dev/zero: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file",
                              "4 EMPTY_FILE /dev/null: empty file",
                              "5 PNG_TRUNCATED_CHUNK " + damaged + ": damaged PNG: truncated chunk",
                          }));
    EXPECT_EQ(read_file(out), old);
}

// A directory's entries that are no regular files are never opened: a FIFO
// whose writer waits for a reader would hold the conversion (and a reader
// that came and went would leave the writer to a broken pipe).  They are
// skipped with a warning, by name and by content alike; with strict they
// fail the conversion, still unopened.
TEST_F(Inputs, ADirectorysFifosAndSocketsAreSkippedUnopened) {
    const std::string dir = tmp.file("in");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    file("in/a.png", read_file(png));
    file("in/c.jpg", read_file(jpeg));
    const std::string fifo = dir + "/b.png", sock = dir + "/s.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
    fifo_writer waiting(fifo, {});
    for (const bool by_content : {false, true}) {
        for (const bool strict : {false, true}) {
            SCOPED_TRACE(std::string(by_content ? "by content" : "by name") + (strict ? ", strict" : ""));
            ASSERT_EQ(pagino_context_set(ctx.get(), PAGINO_FORMAT_BY_CONTENT, by_content), 1);
            ASSERT_EQ(pagino_context_set(ctx.get(), PAGINO_STRICT, strict), 1);
            write_file(out, old);
            const int pages = pagino_convert_directory(ctx.get(), dir.c_str(), pagino_output_path(out.c_str()));
            const std::vector<std::string> reasons = {
                "NOT_REGULAR_FILE " + fifo + (strict ? "" : ": skipped") + ": not a regular file",
                "NOT_REGULAR_FILE " + sock + (strict ? "" : ": skipped") + ": not a regular file"};
            if (strict) {
                EXPECT_EQ(pages, 0);
                EXPECT_EQ(failures(), (std::vector<std::string>{"1 " + reasons[0], "3 " + reasons[1]}));
                EXPECT_TRUE(skipped().empty());
                EXPECT_EQ(read_file(out), old);
            } else {
                EXPECT_EQ(pages, 2) << pagino_context_last_message(ctx.get());
                EXPECT_EQ(skipped(), reasons);
                EXPECT_EQ(pdfinfo_pages(out).size(), 2u);
            }
        }
    }
    // Listing the directory tells the same.
    ASSERT_EQ(pagino_context_set(ctx.get(), PAGINO_STRICT, 0), 1);
    EXPECT_EQ(pagino_context_list_directory(ctx.get(), dir.c_str(), [](const char *, int32_t, void *) {},
                                            nullptr),
              2);
    EXPECT_EQ(skipped().size(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(waiting.met_a_reader()) << "the FIFO was opened";
    close(s);
}

// ---- Every bad entry in one run -----------------------------------------------------

// After the first bad entry nothing more is written, but the others are
// still checked: every one is reported, in list order, the first as the
// call's failure; the old output stays, and the good entries between are no
// failures.  Files and images in memory alike, in both modes.
TEST_F(Inputs, EveryBadEntryIsReportedInListOrder) {
    const std::string trunc = file("trunc.png", cut(png, 100)),
                      arith = corpus("jpeg/testimgari.jpg"), twelve = corpus("jpeg/monkey12.jpg"),
                      missing = tmp.file("missing.png");
    const std::vector<std::string> want = {
        "1 PNG_TRUNCATED_CHUNK " + trunc + ": damaged PNG: truncated chunk",
        "3 JPEG_ARITHMETIC " + arith + ": unsupported JPEG: arithmetic-coded JPEG",
        "4 JPEG_12_BIT " + twelve + ": unsupported JPEG: only 8-bit JPEG files can go into a PDF",
        "5 CANNOT_OPEN " + missing + ": cannot open: No such file or directory",
    };
    for (const char *compression : {"stored", "compact"}) {
        SCOPED_TRACE(compression);
        ASSERT_EQ(pagino_context_set_text(ctx.get(), "compression", compression), 1);
        write_file(out, old);
        EXPECT_EQ(convert({png, trunc, alpha, arith, twelve, missing, jpeg}, pagino_output_path(out.c_str())), 0);
        EXPECT_EQ(failures(), want);
        EXPECT_EQ(read_file(out), old);
        // The first is the call's own failure, in the same words.
        EXPECT_EQ(pagino_context_last_failed_index(ctx.get()), 1);
        EXPECT_EQ(std::string(pagino_context_last_message(ctx.get())), want[0].substr(22));
        EXPECT_EQ(std::string(pagino_context_last_error(ctx.get())), "png: truncated chunk");
        // Images in memory are named by their place.
        std::vector<bytes> data = {read_file(png), read_file(trunc), {}, read_file(twelve)};
        std::vector<pagino_memory_image> images;
        for (const bytes &d : data) images.push_back({d.data(), d.size()});
        std::uint8_t *doc = nullptr;
        std::uint64_t size = 1;
        EXPECT_EQ(pagino_convert_memory(ctx.get(), images.data(), 4, pagino_output_buffer(&doc, &size)), 0);
        EXPECT_EQ(doc, nullptr);
        EXPECT_EQ(failures(), (std::vector<std::string>{
                                  "1 PNG_TRUNCATED_CHUNK image 2: damaged PNG: truncated chunk",
                                  "2 EMPTY_IMAGE image 3: empty",
                                  "3 JPEG_12_BIT image 4: unsupported JPEG: only 8-bit JPEG files can go "
                                  "into a PDF"}));
    }
    // A success, and a failure that is no entry's, list none.
    EXPECT_EQ(convert({png}, pagino_output_path(out.c_str())), 1);
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(convert({png}, pagino_output_path(tmp.file("no/such/dir.pdf").c_str())), 0);
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(pagino_context_failure_at(nullptr, 0), nullptr);
    EXPECT_EQ(pagino_context_failure_count(nullptr), 0);
}

// An entry checked after a failure fails with the status its full load
// would give it: the check is the load's own, though it keeps nothing.  On
// one thread every entry after the first failure is only checked (more
// threads may have loaded it whole by then).
TEST_F(Inputs, ACheckedEntryFailsAsItsLoadWould) {
    ASSERT_EQ(pagino_context_set_text(ctx.get(), "threads", "1"), 1);
    std::vector<std::string> bad;
    for (const std::string &f : corpus_files("pngsuite", ".png"))
        if (f.substr(f.rfind('/') + 1, 1) == "x") bad.push_back(f);
    ASSERT_GT(bad.size(), 10u);
    bad.push_back(file("trunc.png", cut(alpha, 900)));
    bad.push_back(file("header.png", cut(png, 30)));
    bad.push_back(corpus("jpeg/testimgari.jpg"));
    int k = 0;
    for (const bytes &b : bad_image_data()) bad.push_back(file("data" + std::to_string(k++) + ".png", b));
    const std::string first = file("first.png", cut(png, 40));
    for (const char *compression : {"stored", "compact"}) {
        ASSERT_EQ(pagino_context_set_text(ctx.get(), "compression", compression), 1);
        for (const std::string &f : bad) {
            SCOPED_TRACE(f + ", " + compression);
            // Some of the suite's files break only what the decoder
            // forgives: they load, and are no failure when checked either.
            const bool loads = convert({f}, pagino_output_path(out.c_str())) == 1;
            const pagino_status alone = pagino_context_last_status(ctx.get());
            EXPECT_EQ(convert({first, f}, pagino_output_path(out.c_str())), 0);
            ASSERT_EQ(pagino_context_failure_count(ctx.get()), loads ? 1 : 2);
            if (!loads) EXPECT_EQ(pagino_context_failure_at(ctx.get(), 1)->status, alone);
        }
    }
}

// The caller's stop ends the checking as it ends the writing.  The
// progress callback's leaves the failures found so far, the first the
// call's; the stop flag is what the caller hears, whatever failed before
// it, with no entry listed; a refusal of the write callback ends it at once,
// before a later entry is checked.
TEST_F(Inputs, AStopEndsTheCheckingOfTheRest) {
    const std::string trunc = file("trunc.png", cut(png, 100)), arith = corpus("jpeg/testimgari.jpg"),
                      missing = tmp.file("missing.png");
    const std::vector<std::string> list = {trunc, png, arith, missing};
    write_file(out, old);
    struct stop_at {
        std::int32_t done = 0;
        std::int32_t at;
    } progress{0, 3};
    pagino_context_set_progress_stop(
        ctx.get(),
        [](std::int32_t done, std::int32_t, void *user) {
            auto &p = *static_cast<stop_at *>(user);
            p.done = done;
            return done == p.at ? 1 : 0;
        },
        &progress);
    EXPECT_EQ(convert(list, pagino_output_path(out.c_str())), 0);
    EXPECT_EQ(progress.done, 3);
    EXPECT_EQ(failures(), (std::vector<std::string>{
                              "0 PNG_TRUNCATED_CHUNK " + trunc + ": damaged PNG: truncated chunk",
                              "2 JPEG_ARITHMETIC " + arith + ": unsupported JPEG: arithmetic-coded JPEG"}));
    EXPECT_EQ(pagino_context_last_status(ctx.get()), PAGINO_STATUS_PNG_TRUNCATED_CHUNK);
    pagino_context_set_progress_stop(ctx.get(), nullptr, nullptr);

    // The flag, raised once the first bad entry is checked.
    volatile int flag = 0;
    pagino_context_set_stop_flag(ctx.get(), &flag);
    pagino_context_set_progress(
        ctx.get(), [](std::int32_t, std::int32_t, void *f) { *static_cast<volatile int *>(f) = 1; },
        const_cast<int *>(&flag));
    EXPECT_EQ(convert(list, pagino_output_path(out.c_str())), 0);
    EXPECT_EQ(pagino_context_last_status(ctx.get()), PAGINO_STATUS_STOP_FLAG);
    EXPECT_STREQ(pagino_context_last_failed_path(ctx.get()), "");
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(read_file(out), old);
    pagino_context_set_progress(ctx.get(), nullptr, nullptr);
    pagino_context_set_stop_flag(ctx.get(), nullptr);

    // The write callback's refusal of the first bytes, on the first page
    // (3.2 MB of samples, more than the output holds back).
    const std::string noise = tmp.file("noise.png");
    ref_png_write_rgba(noise, noise_rgba(1000, 800, 3));
    int calls = 0;
    const pagino_output2 refusing = pagino_output_callback(
        [](void *user, const std::uint8_t *, std::size_t) {
            ++*static_cast<int *>(user);
            return -1;
        },
        &calls);
    const char *paths[] = {noise.c_str(), trunc.c_str(), arith.c_str()};
    EXPECT_EQ(pagino_convert_files2(ctx.get(), paths, 3, &refusing), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pagino_context_last_status(ctx.get()), PAGINO_STATUS_WRITE_STOPPED);
    EXPECT_EQ(failures(), std::vector<std::string>{});
}

// ---- Files of the other formats, and of several pictures ---------------------------

// Pictures of the other formats made once: a TIFF file of three pages, an
// animation of two frames, a bitmap (whose signature is the longest) and a
// JPEG 2000 file.
std::vector<std::string> other_formats(const std::string &dir) {
    const std::string made = "cd " + shell_quote(dir) + " && convert " + shell_quote(corpus("pngsuite/basn2c08.png")) +
                             " a.png && convert a.png -flop b.png && convert a.png -negate c.png &&"
                             " convert a.png b.png c.png -compress zip pages.tif && convert -delay 10 a.png b.png"
                             " anim.gif && convert a.png a.bmp && convert a.png a.ppm && opj_compress -n 3 -i a.ppm"
                             " -o a.jp2 >/dev/null";
    EXPECT_EQ(run(made), 0);
    return {dir + "/pages.tif", dir + "/anim.gif", dir + "/a.bmp", dir + "/a.jp2"};
}

// Read as streams, the other formats give every picture their files give.
TEST_F(Inputs, StreamsOfTheOtherFormatsGiveWhatTheirFilesGive) {
    const std::vector<std::string> files = other_formats(tmp.path());
    ASSERT_EQ(pagino_context_set_text(ctx.get(), "frames", "all"), 1);
    for (const char *compression : {"stored", "compact"}) {
        SCOPED_TRACE(compression);
        ASSERT_EQ(pagino_context_set_text(ctx.get(), "compression", compression), 1);
        const bytes expected = document(files);
        std::vector<std::string> fifos;
        std::vector<std::unique_ptr<fifo_writer>> writers;
        for (std::size_t i = 0; i < files.size(); ++i) {
            fifos.push_back(tmp.file("stream" + std::to_string(i)));
            ASSERT_EQ(mkfifo(fifos.back().c_str(), 0600), 0);
            writers.push_back(std::make_unique<fifo_writer>(fifos.back(), read_file(files[i])));
        }
        EXPECT_EQ(convert(fifos, pagino_output_path(out.c_str())), 1) << pagino_context_last_message(ctx.get());
        writers.clear();
        EXPECT_EQ(read_file(out), expected);
        EXPECT_EQ(pdfinfo_pages(out).size(), 3u + 2 + 1 + 1);
        for (const std::string &f : fifos) unlink(f.c_str());
    }
}

// A file of several pictures with bad ones among them is one bad entry,
// named by its first bad picture, among the list's others; checked after
// an earlier failure, its pictures are decoded all the same.
TEST_F(Inputs, AFileOfSeveralPicturesIsOneBadEntry) {
    const std::vector<std::string> files = other_formats(tmp.path());
    // The second and third pages' Deflate data made no zlib stream.
    bytes tif = read_file(files[0]);
    tiff_images listed;
    ASSERT_EQ(tiff_list(tif.data(), tif.size(), &listed), nullptr);
    ASSERT_EQ(listed.count, 3u);
    for (std::uint32_t i = 1; i < 3; ++i) {
        tiff_pass pass;
        ASSERT_EQ(tiff_passthrough(tif.data(), tif.size(), listed.images.get()[i], &pass), nullptr);
        ASSERT_EQ(pass.kind, tiff_pass_kind::deflate);
        tif[pass.offset] = 0xFF;
    }
    const std::string bad_tif = file("bad.tif", tif), trunc = file("trunc.png", cut(png, 100));
    const std::string tiff_failure = " TIFF_DAMAGED " + bad_tif + ": damaged TIFF: bad zlib header in Deflate data";
    for (const char *compression : {"stored", "compact"}) {
        SCOPED_TRACE(compression);
        ASSERT_EQ(pagino_context_set_text(ctx.get(), "compression", compression), 1);
        EXPECT_EQ(convert({png, bad_tif, trunc, files[1]}, pagino_output_path(out.c_str())), 0);
        EXPECT_EQ(failures(), (std::vector<std::string>{
                                  "1" + tiff_failure, "2 PNG_TRUNCATED_CHUNK " + trunc + ": damaged PNG: truncated chunk"}));
        EXPECT_EQ(pagino_context_last_failed_index(ctx.get()), 1);
        // After an earlier failure, on one thread: only checked.
        ASSERT_EQ(pagino_context_set_text(ctx.get(), "threads", "1"), 1);
        EXPECT_EQ(convert({trunc, files[0], bad_tif, files[2]}, pagino_output_path(out.c_str())), 0);
        EXPECT_EQ(failures(), (std::vector<std::string>{"0 PNG_TRUNCATED_CHUNK " + trunc + ": damaged PNG: truncated chunk",
                                                        "2" + tiff_failure}));
        ASSERT_EQ(pagino_context_set_text(ctx.get(), "threads", "auto"), 1);
    }
}

// ---- A directory's files that look like pages and are none ---------------------------

// By content, a file named as a picture that cannot be one is left out with
// a warning, whatever the reason; a file of another name is left out
// without one; strict makes every warning a failure of the conversion, in
// the directory's order among the pages' failures.
TEST_F(Inputs, ADirectorysFilesNamedAsPicturesAreReportedOrRefused) {
    const std::string dir = tmp.file("scans");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    file("scans/p1.png", read_file(png));
    file("scans/p2", read_file(jpeg));  // a page by its content
    file("scans/p3.png", {});
    file("scans/p4.jpg", {'t', 'e', 'x', 't'});
    file("scans/p5.webp", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'});  // a format not taken
    file("scans/p6.png", cut(png, 100));  // damaged: a page that fails
    file("scans/notes.txt", {'h', 'i'});
    file("scans/empty", {});
    ASSERT_EQ(mkdir((dir + "/p7.jpeg").c_str(), 0755), 0);
    ASSERT_EQ(pagino_context_set_text(ctx.get(), "preset", "tool"), 1);
    const std::string d = dir + "/";
    const std::vector<std::string> warned = {
        "EMPTY_FILE " + d + "p3.png: skipped: empty file",
        "NOT_IMAGE " + d + "p4.jpg: skipped: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file",
        "NOT_IMAGE " + d + "p5.webp: skipped: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file",
        "NOT_IMAGE " + d + "p7.jpeg: skipped: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file",
    };
    std::remove((dir + "/p6.png").c_str());
    EXPECT_EQ(pagino_convert_directory(ctx.get(), dir.c_str(), pagino_output_path(out.c_str())), 2)
        << pagino_context_last_message(ctx.get());
    EXPECT_EQ(skipped(), warned);
    EXPECT_TRUE(failures().empty());
    // A listing finds the same, and a failed conversion keeps them too.
    EXPECT_EQ(pagino_context_list_directory(ctx.get(), dir.c_str(), [](const char *, int32_t, void *) {}, nullptr), 2);
    EXPECT_EQ(skipped(), warned);
    file("scans/p6.png", cut(png, 100));
    write_file(out, old);
    EXPECT_EQ(pagino_convert_directory(ctx.get(), dir.c_str(), pagino_output_path(out.c_str())), 0);
    EXPECT_EQ(skipped(), warned);
    EXPECT_EQ(failures(), (std::vector<std::string>{"2 PNG_TRUNCATED_CHUNK " + d + "p6.png: damaged PNG: truncated chunk"}));
    // Strict: all of them fail, in order, and nothing is skipped.
    ASSERT_EQ(pagino_context_set_text(ctx.get(), "strict", "on"), 1);
    EXPECT_EQ(pagino_convert_directory(ctx.get(), dir.c_str(), pagino_output_path(out.c_str())), 0);
    EXPECT_TRUE(skipped().empty());
    EXPECT_EQ(failures(), (std::vector<std::string>{
                              "2 EMPTY_FILE " + d + "p3.png: empty file",
                              "3 NOT_IMAGE " + d + "p4.jpg: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file",
                              "4 NOT_IMAGE " + d + "p5.webp: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file",
                              "5 PNG_TRUNCATED_CHUNK " + d + "p6.png: damaged PNG: truncated chunk",
                              "6 NOT_IMAGE " + d + "p7.jpeg: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file",
                          }));
    EXPECT_EQ(std::string(pagino_context_last_message(ctx.get())), d + "p3.png: empty file");
    EXPECT_EQ(read_file(out), old);
    // By name, the names decide: nothing is skipped but what is no regular
    // file; a bad file named as a picture fails the conversion as before.
    ASSERT_EQ(pagino_context_set_text(ctx.get(), "strict", "off"), 1);
    ASSERT_EQ(pagino_context_set_text(ctx.get(), "format-by-content", "off"), 1);
    EXPECT_EQ(pagino_convert_directory(ctx.get(), dir.c_str(), pagino_output_path(out.c_str())), 0);
    EXPECT_TRUE(skipped().empty());
    EXPECT_EQ(pagino_context_failure_count(ctx.get()), 4);  // p3.png, p4.jpg, p6.png, p7.jpeg
}
