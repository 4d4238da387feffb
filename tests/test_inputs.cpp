// A list's inputs as a conversion finds them before it works: an output
// that is one of them refused before any work, and inputs that are no
// regular files read as streams.
#include "pagino.h"
#include "support.h"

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
};

bytes cut(const std::string &path, std::size_t n) {
    bytes b = read_file(path);
    b.resize(n);
    return b;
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
