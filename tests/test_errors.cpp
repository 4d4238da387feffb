// What a failed conversion leaves beside its message: the kind of failure
// and the system's reason, for every way an input or the output can fail,
// with formats told by name and by content; the message texts of the name
// rules stay as they were.  Also what by-content conversion takes (files
// and directory entries), the JPEG processes a page is made of or refused
// for, the bound on scans, and which creation dates are real.
#include "pagino.h"
#include "jpeg_builder.h"
#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

bytes png_bytes(temp_dir &tmp, int w, int h) {
    const std::string p = tmp.file("source.png");
    const image px = photo_like_rgba(w, h, 7);
    EXPECT_EQ(zo_png_write(p.c_str(), w, h, px.pixels.data()), 1);
    bytes b = read_file(p);
    unlink(p.c_str());
    return b;
}

bytes jpeg_bytes(temp_dir &tmp, int w, int h) {
    const std::string p = tmp.file("source.jpg");
    const image px = photo_like_rgba(w, h, 8);
    EXPECT_EQ(zo_jpeg_write(p.c_str(), w, h, px.pixels.data()), 1);
    bytes b = read_file(p);
    unlink(p.c_str());
    return b;
}

// The first frame header's marker turned into another: the same bytes
// under another coding process.
bytes with_frame_marker(bytes jpeg, std::uint8_t code) {
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 1] = code;
            return jpeg;
        }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

struct outcome {
    int ok;
    std::string message, failed;
    int kind, err;
    pagino_status status;
    std::string plain;  // the message in plain words
    int index;          // the failing entry's place
};

outcome convert(pagino_context *ctx, const std::vector<std::string> &paths, const std::string &out) {
    std::vector<const char *> list;
    for (const auto &p : paths) list.push_back(p.c_str());
    outcome r;
    r.ok = pagino_convert_files(ctx, list.data(), static_cast<std::int32_t>(list.size()),
                                pagino_output_path(out.c_str()));
    r.message = pagino_context_last_error(ctx);
    r.failed = pagino_context_last_failed_path(ctx);
    r.kind = pagino_context_last_error_kind(ctx);
    r.err = pagino_context_last_errno(ctx);
    r.status = pagino_context_last_status(ctx);
    r.plain = pagino_context_last_message(ctx);
    r.index = pagino_context_last_failed_index(ctx);
    return r;
}

class Errors : public ::testing::Test {
protected:
    temp_dir tmp;
    std::string out = tmp.file("out.pdf");
    const bytes old = {'o', 'l', 'd', ' ', 'P', 'D', 'F'};
    context_ptr ctx{pagino_context_new()};
    bytes png, jpeg;
    void SetUp() override {
        ASSERT_TRUE(ctx);
        png = png_bytes(tmp, 40, 30);
        jpeg = jpeg_bytes(tmp, 48, 32);
    }
    std::string file(const std::string &name, const bytes &data) {
        const std::string p = tmp.file(name);
        write_file(p, data);
        return p;
    }
};

// Every way a file fails, by name and by content: the message, the failing
// path, the kind and errno, and the old output left byte for byte.
TEST_F(Errors, InputFailures) {
    constexpr int kOpen = PAGINO_ERROR_INPUT_OPEN, kFormat = PAGINO_ERROR_INPUT_FORMAT,
                  kDamaged = PAGINO_ERROR_INPUT_DAMAGED, kUnsupported = PAGINO_ERROR_INPUT_UNSUPPORTED;
    const std::string call = "pagino_convert_files: ";
    ASSERT_EQ(mkdir(tmp.file("folder.png").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp.file("folder.jpg").c_str(), 0755), 0);
    bytes cut_png(png.begin(), png.begin() + 60);
    bytes cut_jpeg = jpeg;
    cut_jpeg.resize(30);  // inside its header segments
    const bytes two = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0E, 0x08, 0x00, 0x10, 0x00,
                       0x10, 0x02, 0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0xFF, 0xD9};
    const std::string arith = corpus("jpeg/testimgari.jpg"), twelve = corpus("jpeg/monkey12.jpg");
    const std::string no_file = ": cannot open: No such file or directory", is_dir = ": cannot open: Is a directory";
    struct {
        std::string path;
        bool by_content;
        std::string message;  // after the call's name
        int kind, err;
        pagino_status status;
        std::string plain;  // after the path
    } cases[] = {
        {tmp.file("missing.png"), false, "png: cannot read file", kOpen, ENOENT, PAGINO_STATUS_CANNOT_OPEN, no_file},
        {tmp.file("missing.jpg"), false, "failed on " + tmp.file("missing.jpg"), kOpen, ENOENT,
         PAGINO_STATUS_CANNOT_OPEN, no_file},
        {tmp.file("missing"), true, "failed on " + tmp.file("missing"), kOpen, ENOENT, PAGINO_STATUS_CANNOT_OPEN,
         no_file},
        {tmp.file("folder.png"), false, "png: cannot read file", kOpen, EISDIR, PAGINO_STATUS_CANNOT_OPEN, is_dir},
        {tmp.file("folder.jpg"), false, "failed on " + tmp.file("folder.jpg"), kOpen, EISDIR,
         PAGINO_STATUS_CANNOT_OPEN, is_dir},
        {tmp.file("folder.png"), true, "failed on " + tmp.file("folder.png"), kOpen, EISDIR,
         PAGINO_STATUS_CANNOT_OPEN, is_dir},
        {file("empty.png", {}), false, "png: not a PNG file (bad signature)", kFormat, 0, PAGINO_STATUS_NOT_PNG,
         ": not a PNG file"},
        {file("empty.jpg", {}), false, "failed on " + tmp.file("empty.jpg"), kFormat, 0, PAGINO_STATUS_EMPTY_FILE,
         ": empty file"},
        {file("text.jpg", bytes(100, 'x')), false, "failed on " + tmp.file("text.jpg"), kFormat, 0,
         PAGINO_STATUS_NOT_JPEG, ": not a JPEG file"},
        {file("png.jpg", png), false, "failed on " + tmp.file("png.jpg"), kFormat, 0, PAGINO_STATUS_NOT_JPEG,
         ": not a JPEG file"},
        {file("jpeg.png", jpeg), false, "png: not a PNG file (bad signature)", kFormat, 0, PAGINO_STATUS_NOT_PNG,
         ": not a PNG file"},
        {file("text", bytes(100, 'x')), true, "not a PNG or JPEG file: " + tmp.file("text"), kFormat, 0,
         PAGINO_STATUS_NOT_IMAGE, ": not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file"},
        {file("cut.png", cut_png), false, "png: truncated chunk", kDamaged, 0, PAGINO_STATUS_PNG_TRUNCATED_CHUNK,
         ": damaged PNG: truncated chunk"},
        {file("cut", cut_png), true, "png: truncated chunk", kDamaged, 0, PAGINO_STATUS_PNG_TRUNCATED_CHUNK,
         ": damaged PNG: truncated chunk"},
        {file("cut.jpg", cut_jpeg), false, "failed on " + tmp.file("cut.jpg"), kDamaged, 0,
         PAGINO_STATUS_JPEG_DAMAGED, ": damaged JPEG"},
        {arith, false, "arithmetic-coded JPEG is not supported: " + arith, kUnsupported, 0,
         PAGINO_STATUS_JPEG_ARITHMETIC, ": unsupported JPEG: arithmetic-coded JPEG"},
        {arith, true, "arithmetic-coded JPEG is not supported: " + arith, kUnsupported, 0,
         PAGINO_STATUS_JPEG_ARITHMETIC, ": unsupported JPEG: arithmetic-coded JPEG"},
        {twelve, false, "only 8-bit JPEG can be embedded: " + twelve, kUnsupported, 0, PAGINO_STATUS_JPEG_12_BIT,
         ": unsupported JPEG: only 8-bit JPEG files can go into a PDF"},
        {file("lossless.jpg", with_frame_marker(jpeg, 0xC3)), false,
         "lossless JPEG is not supported: " + tmp.file("lossless.jpg"), kUnsupported, 0,
         PAGINO_STATUS_JPEG_LOSSLESS, ": unsupported JPEG: lossless JPEG"},
        {file("hier.jpg", with_frame_marker(jpeg, 0xC5)), false,
         "hierarchical JPEG is not supported: " + tmp.file("hier.jpg"), kUnsupported, 0,
         PAGINO_STATUS_JPEG_HIERARCHICAL, ": unsupported JPEG: hierarchical JPEG"},
        {file("arith10.jpg", with_frame_marker(jpeg, 0xCA)), false,
         "arithmetic-coded JPEG is not supported: " + tmp.file("arith10.jpg"), kUnsupported, 0,
         PAGINO_STATUS_JPEG_ARITHMETIC, ": unsupported JPEG: arithmetic-coded JPEG"},
        {file("two.jpg", two), false, "a 2-component JPEG has no PDF colour space: " + tmp.file("two.jpg"),
         kUnsupported, 0, PAGINO_STATUS_JPEG_TWO_COMPONENTS,
         ": unsupported JPEG: a 2-component JPEG has no PDF colour space"},
        {file("notes.txt", bytes(10, 'n')), false, "bad image path", kFormat, 0, PAGINO_STATUS_NOT_IMAGE_NAME,
         ": not named .png, .jpg, .jpeg, .tif, .tiff, .gif, .bmp, .pbm, .pgm, .ppm, .pam, .pnm, .jp2, .j2k or .jpx"},
    };
    const std::string good = file("good.png", png);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path + (c.by_content ? " by content" : " by name"));
        ASSERT_EQ(pagino_context_set(ctx.get(), PAGINO_FORMAT_BY_CONTENT, c.by_content), 1);
        write_file(out, old);
        // The failing file after a good one: the failure is its own, not
        // the list's.
        outcome r = convert(ctx.get(), {good, c.path}, out);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.message, c.message.rfind("png: ", 0) == 0 ? c.message : call + c.message);
        EXPECT_EQ(r.failed, c.path);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.kind, pagino_status_kind(r.status));
        EXPECT_EQ(r.plain, c.path + c.plain);
        EXPECT_EQ(r.index, 1);
        EXPECT_TRUE(read_file(out) == old);
    }
    // A success clears them.
    outcome r = convert(ctx.get(), {good}, out);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.kind, PAGINO_ERROR_NONE);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.status, PAGINO_OK);
    EXPECT_EQ(r.plain, "");
    EXPECT_EQ(r.index, -1);
    EXPECT_STREQ(pagino_context_last_message_as(ctx.get(), "x"), "");
}

// As nobody (root reads and writes everything): an input we may not read,
// an output directory we may not write, and an old output in a directory we
// may not write, which a conversion failing on a later damaged input leaves
// byte for byte and a good one replaces in place.
TEST_F(Errors, AsNobody) {
    const std::string path = file("locked.jpg", jpeg), pngpath = file("locked.png", png);
    const std::string good = file("good.png", png), damaged = file("damaged.png", bytes(png.begin(), png.begin() + 60));
    const std::string ro = tmp.file("ro"), kept = ro + "/kept.pdf";
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    write_file(kept, old);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    ASSERT_EQ(chmod(pngpath.c_str(), 0), 0);
    ASSERT_EQ(chmod(tmp.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(kept.c_str(), 0666), 0);
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
        int code = 0;
        for (const std::string &p : {path, pngpath}) {
            for (int by_content : {0, 1}) {
                pagino_context_set(ctx.get(), PAGINO_FORMAT_BY_CONTENT, by_content);
                outcome r = convert(ctx.get(), {p}, tmp.file("nobody.pdf"));
                if (r.ok || r.kind != PAGINO_ERROR_INPUT_OPEN || r.err != EACCES) code = 1;
            }
            int err = 0;
            if (pagino_file_format(p.c_str(), &err) != -1 || err != EACCES) code = 2;
        }
        outcome r = convert(ctx.get(), {good}, ro + "/new.pdf");
        if (r.ok || r.kind != PAGINO_ERROR_OUTPUT || r.err != EACCES) code = 3;
        r = convert(ctx.get(), {good, damaged}, kept);
        if (r.ok || r.kind != PAGINO_ERROR_INPUT_DAMAGED || read_file(kept) != old) code = 4;
        if (!convert(ctx.get(), {good}, kept).ok) code = 5;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    chmod(ro.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot become nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const bytes doc = read_file(kept);
    EXPECT_EQ(std::string(doc.begin(), doc.begin() + 5), "%PDF-");
    EXPECT_EQ(dir_entries(ro), (std::set<std::string>{".", "..", "kept.pdf"}));
}

// The output's failures: kind OUTPUT with the system's reason; the
// messages are the ones they were.
TEST_F(Errors, OutputFailures) {
    const std::string good = file("good.jpg", jpeg);
    ASSERT_EQ(mkdir(tmp.file("sub").c_str(), 0755), 0);
    struct {
        std::string out;
        int err;
        pagino_status status;
        std::string plain;  // after the output's path
    } cases[] = {
        {tmp.file("nowhere/out.pdf"), ENOENT, PAGINO_STATUS_OUTPUT_NO_DIRECTORY, ": output directory does not exist"},
        {tmp.file("sub"), EISDIR, PAGINO_STATUS_OUTPUT_IS_DIRECTORY, ": output is a directory"},
        {"/dev/full", ENOSPC, PAGINO_STATUS_OUTPUT_WRITE, ": cannot write output: No space left on device"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        outcome r = convert(ctx.get(), {good}, c.out);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.kind, PAGINO_ERROR_OUTPUT);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.message, c.err == ENOSPC ? "pdf_write: write failed" : "pdf_write: cannot open output file");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.plain, c.out + c.plain);
        EXPECT_EQ(r.failed, "");
        EXPECT_EQ(r.index, -1);
    }
    EXPECT_TRUE(file_exists(tmp.file("sub")));
    // A descriptor has no name for the library: the caller gives its own.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const char *list[] = {good.c_str()};
    EXPECT_EQ(pagino_convert_files(ctx.get(), list, 1, pagino_output_fd(full)), 0);
    close(full);
    EXPECT_STREQ(pagino_context_last_message(ctx.get()), "cannot write output: No space left on device");
    EXPECT_STREQ(pagino_context_last_message_as(ctx.get(), "-"), "-: cannot write output: No space left on device");
}

// An output named by a path that ends at a pipe (/dev/stdout, /dev/fd/N):
// the document as a buffer output gives it.
TEST_F(Errors, OutputToAPipeByName) {
    const std::string good = file("good.jpg", jpeg);
    std::uint8_t *buf = nullptr;
    std::uint64_t size = 0;
    const char *list[] = {good.c_str()};
    ASSERT_EQ(pagino_convert_files(ctx.get(), list, 1, pagino_output_buffer(&buf, &size)), 1);
    const bytes expected(buf, buf + size);
    std::free(buf);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    bytes received;
    std::thread reader([&] {
        std::uint8_t chunk[65536];
        ssize_t r;
        while ((r = ::read(p[0], chunk, sizeof chunk)) > 0) received.insert(received.end(), chunk, chunk + r);
    });
    outcome r = convert(ctx.get(), {good}, "/dev/fd/" + std::to_string(p[1]));
    ::close(p[1]);
    reader.join();
    ::close(p[0]);
    EXPECT_EQ(r.ok, 1) << r.message;
    EXPECT_TRUE(received == expected);
}

namespace {

volatile sig_atomic_t g_pipe_signals = 0;
void count_pipe_signal(int) { g_pipe_signals = g_pipe_signals + 1; }

// How the caller has SIGPIPE set while it converts.
enum class pipe_setting { default_action, ignored, handler, blocked, blocked_and_pending };

// In a child process (so that a SIGPIPE that kills shows as such): a
// conversion into a pipe whose reader has gone or a socket whose peer has
// closed, by descriptor or by its /dev/fd name.  The child's exit status
// is 0 when the conversion failed with EPIPE and left the signal settings
// as they were, else the number of the first check that failed.
int child_writes_to_a_closed_reader(const std::string &jpeg_path, bool socket, bool by_name,
                                    pipe_setting setting) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid > 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        return status;
    }
    struct sigaction act {};
    sigemptyset(&act.sa_mask);
    act.sa_handler = setting == pipe_setting::ignored   ? SIG_IGN
                     : setting == pipe_setting::handler ? count_pipe_signal
                                                        : SIG_DFL;
    sigaction(SIGPIPE, &act, nullptr);
    sigset_t pipe_only, before, after, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    if (setting == pipe_setting::blocked || setting == pipe_setting::blocked_and_pending)
        pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    if (setting == pipe_setting::blocked_and_pending) raise(SIGPIPE);
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    int fds[2];
    if ((socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : pipe(fds)) != 0) _exit(2);
    close(fds[0]);
    pagino_context *ctx = pagino_context_new();
    const char *list[] = {jpeg_path.c_str()};
    const std::string name = "/dev/fd/" + std::to_string(fds[1]);
    const int ok = pagino_convert_files(ctx, list, 1,
                                        by_name ? pagino_output_path(name.c_str()) : pagino_output_fd(fds[1]));
    if (ok != 0) _exit(3);
    if (pagino_context_last_error_kind(ctx) != PAGINO_ERROR_OUTPUT) _exit(4);
    if (pagino_context_last_errno(ctx) != EPIPE) _exit(5);
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    if (sigismember(&after, SIGPIPE) != sigismember(&before, SIGPIPE)) _exit(6);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) != (setting == pipe_setting::blocked_and_pending)) _exit(7);
    if (g_pipe_signals != 0) _exit(8);
    pagino_context_free(ctx);
    _exit(0);
}

}  // namespace

// A reader that has gone is a failed output (EPIPE), never a SIGPIPE that
// ends the caller, whatever the caller has done with the signal; the mask
// and the pending signals are left as they were.
TEST_F(Errors, AReaderThatHasGoneIsAFailedWriteNotASignal) {
    const std::string good = file("good.jpg", jpeg);
    for (bool socket : {false, true})
        for (bool by_name : {false, true})
            for (pipe_setting setting : {pipe_setting::default_action, pipe_setting::ignored, pipe_setting::handler,
                                         pipe_setting::blocked, pipe_setting::blocked_and_pending}) {
                if (socket && by_name) continue;  // a socket has no name to open
                SCOPED_TRACE(std::string(socket ? "socket" : "pipe") + (by_name ? " by name" : "") +
                             " setting " + std::to_string(static_cast<int>(setting)));
                const int status = child_writes_to_a_closed_reader(good, socket, by_name, setting);
                ASSERT_NE(status, -1);
                EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
                if (WIFEXITED(status)) EXPECT_EQ(WEXITSTATUS(status), 0) << "the number of the failed check";
            }
}

// A memory image that is neither PNG nor JPEG.
TEST_F(Errors, MemoryFormat) {
    const bytes text(50, 'x');
    const pagino_memory_image images[] = {{png.data(), png.size()}, {text.data(), text.size()}};
    std::uint8_t *buf = nullptr;
    std::uint64_t size = 0;
    EXPECT_EQ(pagino_convert_memory(ctx.get(), images, 2, pagino_output_buffer(&buf, &size)), 0);
    EXPECT_STREQ(pagino_context_last_error(ctx.get()), "pagino_convert_memory: image 2 is neither PNG nor JPEG");
    EXPECT_EQ(pagino_context_last_error_kind(ctx.get()), PAGINO_ERROR_INPUT_FORMAT);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(pagino_context_last_status(ctx.get()), PAGINO_STATUS_NOT_IMAGE);
    EXPECT_STREQ(pagino_context_last_message(ctx.get()), "image 2: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file");
    EXPECT_STREQ(pagino_context_last_failed_path(ctx.get()), "image 2");
    EXPECT_EQ(pagino_context_last_failed_index(ctx.get()), 1);
    // A binding that passed a file's bytes names the file.
    EXPECT_STREQ(pagino_context_last_message_as(ctx.get(), "notes.png"), "notes.png: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file");
}

// Every way a memory image fails before its decoder: its status, the call's
// own message, and "image N" in plain words.
TEST_F(Errors, MemoryImageStatuses) {
    const bytes cut_png(png.begin(), png.begin() + 5), cut_jpeg(jpeg.begin(), jpeg.begin() + 2);
    const bytes damaged(png.begin(), png.begin() + 60);
    const struct {
        bytes data;
        pagino_status status;
        const char *message, *plain;
    } cases[] = {
        {{}, PAGINO_STATUS_EMPTY_IMAGE, "pagino_convert_memory: image 2 is empty", "image 2: empty"},
        {cut_png, PAGINO_STATUS_CUT_PNG_SIGNATURE, "pagino_convert_memory: image 2 ends within its PNG signature",
         "image 2: ends within the PNG signature"},
        {cut_jpeg, PAGINO_STATUS_CUT_JPEG_SIGNATURE,
         "pagino_convert_memory: image 2 ends within its JPEG signature", "image 2: ends within the JPEG signature"},
        {damaged, PAGINO_STATUS_PNG_TRUNCATED_CHUNK, "png: truncated chunk", "image 2: damaged PNG: truncated chunk"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plain);
        const pagino_memory_image images[] = {{jpeg.data(), jpeg.size()}, {c.data.data(), c.data.size()}};
        std::uint8_t *buf = nullptr;
        std::uint64_t size = 0;
        EXPECT_EQ(pagino_convert_memory(ctx.get(), images, 2, pagino_output_buffer(&buf, &size)), 0);
        EXPECT_EQ(pagino_context_last_status(ctx.get()), c.status);
        EXPECT_STREQ(pagino_context_last_error(ctx.get()), c.message);
        EXPECT_STREQ(pagino_context_last_message(ctx.get()), c.plain);
        EXPECT_EQ(pagino_context_last_failed_index(ctx.get()), 1);
    }
}

TEST_F(Errors, FileFormat) {
    ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(tmp.file("dir").c_str(), 0755), 0);
    struct {
        std::string path;
        int format, err;
    } cases[] = {
        {file("a.txt", png), 1, 0},
        {file("b", jpeg), 2, 0},
        {file("sig.png", bytes(png.begin(), png.begin() + 8)), 1, 0},
        {file("short.png", bytes(png.begin(), png.begin() + 7)), 0, 0},
        {file("soi.jpg", {0xFF, 0xD8}), 0, 0},
        {file("empty", {}), 0, 0},
        {file("text.png", bytes(20, 'x')), 0, 0},
        {tmp.file("missing"), -1, ENOENT},
        {tmp.file("dir"), -1, EISDIR},
        {tmp.file("fifo"), -1, EINVAL},
        {"/dev/null", -1, EINVAL},
    };
    for (const auto &c : cases) {
        int err = 12345;
        EXPECT_EQ(pagino_file_format(c.path.c_str(), &err), c.format) << c.path;
        EXPECT_EQ(err, c.err) << c.path;
        EXPECT_EQ(pagino_file_format(c.path.c_str(), nullptr), c.format) << c.path;
    }
    int err = 0;
    EXPECT_EQ(pagino_file_format(nullptr, &err), -1);
}

// By content, names do not matter: the documents are those of the same
// files under their usual names.
TEST_F(Errors, ByContentTakesAnyName) {
    const std::string usual_png = file("usual.png", png), usual_jpeg = file("usual.jpg", jpeg);
    const std::vector<std::string> names = {file("photo.jpe", jpeg), file("photo.jfif", jpeg),
                                            file("noext", png), file("png.jpg", png),
                                            file("jpeg.png", jpeg), file("UPPER.JPG", jpeg)};
    const std::vector<std::string> same = {usual_jpeg, usual_jpeg, usual_png, usual_png, usual_jpeg, usual_jpeg};
    ASSERT_EQ(pagino_context_set(ctx.get(), PAGINO_FORMAT_BY_CONTENT, 1), 1);
    ASSERT_EQ(convert(ctx.get(), names, out).ok, 1) << pagino_context_last_error(ctx.get());
    const bytes by_content = read_file(out);
    ASSERT_EQ(pagino_context_set(ctx.get(), PAGINO_FORMAT_BY_CONTENT, 0), 1);
    ASSERT_EQ(convert(ctx.get(), same, out).ok, 1);
    EXPECT_TRUE(read_file(out) == by_content);
    EXPECT_TRUE(qpdf_check(out));
    // By name, the same names fail on the first one.
    outcome r = convert(ctx.get(), names, out);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.message, "pagino_convert_files: bad image path");
    EXPECT_EQ(r.kind, PAGINO_ERROR_INPUT_FORMAT);
}

// A directory by content: its files that are PNG or JPEG by their bytes,
// whatever their names; by name: its .png/.jpg/.jpeg files, whatever their
// bytes.
TEST_F(Errors, DirectoryByContent) {
    temp_dir d;
    write_file(d.file("1.png"), png);
    write_file(d.file("2"), jpeg);
    write_file(d.file("3.jfif"), jpeg);
    write_file(d.file("4.jpeg"), png);
    write_file(d.file("notes.txt"), bytes(30, 'n'));
    write_file(d.file("5.png"), bytes(30, 'n'));  // named an image, is not one
    write_file(d.file(".hidden.png"), png);
    ASSERT_EQ(mkdir(d.file("6.png").c_str(), 0755), 0);
    ASSERT_EQ(pagino_context_set(ctx.get(), PAGINO_FORMAT_BY_CONTENT, 1), 1);
    EXPECT_EQ(pagino_convert_directory(ctx.get(), d.path().c_str(), pagino_output_path(out.c_str())), 4)
        << pagino_context_last_error(ctx.get());
    EXPECT_EQ(pdfinfo_pages(out).size(), 4u);
    ASSERT_EQ(pagino_context_set(ctx.get(), PAGINO_FORMAT_BY_CONTENT, 0), 1);
    write_file(out, old);
    EXPECT_EQ(pagino_convert_directory(ctx.get(), d.path().c_str(), pagino_output_path(out.c_str())), 0);
    EXPECT_EQ(std::string(pagino_context_last_failed_path(ctx.get())), d.file("4.jpeg"));
    EXPECT_EQ(pagino_context_last_error_kind(ctx.get()), PAGINO_ERROR_INPUT_FORMAT);
    EXPECT_TRUE(read_file(out) == old);
}

// A directory that cannot be listed, and one with nothing to convert.
TEST_F(Errors, DirectoryFailures) {
    temp_dir empty;
    write_file(empty.file("notes.txt"), bytes(10, 'n'));
    struct {
        std::string dir;
        int by_content;
        std::string message;
        int kind, err;
        pagino_status status;
        std::string plain;  // after the directory's path
    } cases[] = {
        {tmp.file("missing"), 0, "pagino_convert_directory: cannot open directory", PAGINO_ERROR_INPUT_OPEN, ENOENT,
         PAGINO_STATUS_CANNOT_OPEN_DIRECTORY, ": cannot open: No such file or directory"},
        {file("plain", png), 1, "pagino_convert_directory: cannot open directory", PAGINO_ERROR_INPUT_OPEN, ENOTDIR,
         PAGINO_STATUS_CANNOT_OPEN_DIRECTORY, ": cannot open: Not a directory"},
        {empty.path(), 0, "pagino_convert_directory: no images in directory", PAGINO_ERROR_INPUT_FORMAT, 0,
         PAGINO_STATUS_NO_IMAGES, ": no image files in directory"},
        {empty.path(), 1, "pagino_convert_directory: no images in directory", PAGINO_ERROR_INPUT_FORMAT, 0,
         PAGINO_STATUS_NO_IMAGES, ": no image files in directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dir);
        ASSERT_EQ(pagino_context_set(ctx.get(), PAGINO_FORMAT_BY_CONTENT, c.by_content), 1);
        write_file(out, old);
        EXPECT_EQ(pagino_convert_directory(ctx.get(), c.dir.c_str(), pagino_output_path(out.c_str())), 0);
        EXPECT_EQ(std::string(pagino_context_last_error(ctx.get())), c.message);
        EXPECT_EQ(pagino_context_last_error_kind(ctx.get()), c.kind);
        EXPECT_EQ(pagino_context_last_errno(ctx.get()), c.err);
        EXPECT_EQ(pagino_context_last_status(ctx.get()), c.status);
        EXPECT_EQ(std::string(pagino_context_last_message(ctx.get())), c.dir + c.plain);
        EXPECT_STREQ(pagino_context_last_failed_path(ctx.get()), "");
        EXPECT_TRUE(read_file(out) == old);
    }
}

// A refused setting: one status for every refusal, the setting's own words,
// and the name a caller gives it in plain words.
TEST_F(Errors, SettingRefusals) {
    const struct {
        const char *name, *value;
        pagino_status status;
        const char *message, *plain, *as_flag;
    } cases[] = {
        {"dpi", "0", PAGINO_STATUS_BAD_SETTING, "dpi: \"0\" is not a whole number from 1 to 10000",
         "dpi: \"0\" is not a whole number from 1 to 10000", "--x: \"0\" is not a whole number from 1 to 10000"},
        {"date", "D:20261232", PAGINO_STATUS_BAD_SETTING,
         "date: \"D:20261232\" is not a real date (day 32 of month 12)",
         "date: \"D:20261232\" is not a real date (day 32 of month 12)",
         "--x: \"D:20261232\" is not a real date (day 32 of month 12)"},
        {"colour", "red", PAGINO_STATUS_UNKNOWN_SETTING, "unknown setting \"colour\"", "colour: unknown setting",
         "--x: unknown setting"},
        {"dpi", nullptr, PAGINO_STATUS_BAD_ARGUMENTS, "pagino_context_set_text: NULL argument", "bad arguments",
         "--x: bad arguments"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(pagino_context_set_text(ctx.get(), c.name, c.value), 0);
        EXPECT_EQ(pagino_context_last_status(ctx.get()), c.status);
        EXPECT_EQ(pagino_context_last_error_kind(ctx.get()), PAGINO_ERROR_ARGUMENTS);
        EXPECT_STREQ(pagino_context_last_error(ctx.get()), c.message);
        EXPECT_STREQ(pagino_context_last_message(ctx.get()), c.plain);
        EXPECT_STREQ(pagino_context_last_message_as(ctx.get(), "--x"), c.as_flag);
    }
    // Settings that leave no room: the layout's words, as they were.
    ASSERT_EQ(pagino_context_set_text(ctx.get(), "page-size", "a6"), 1);
    ASSERT_EQ(pagino_context_set_text(ctx.get(), "margin", "0:6cm"), 1);
    EXPECT_EQ(pagino_context_check(ctx.get()), 0);
    EXPECT_EQ(pagino_context_last_status(ctx.get()), PAGINO_STATUS_NO_ROOM);
    EXPECT_STREQ(pagino_context_last_message(ctx.get()), pagino_context_last_error(ctx.get()));
    EXPECT_EQ(std::string(pagino_context_last_error(ctx.get())).rfind("margin: ", 0), 0u);
}

// The typed setters' and the document information's refusals: a status
// each, the call's own words, and the same words in plain ones.
TEST_F(Errors, TypedSetterRefusals) {
    pagino_context *c = ctx.get();
    const std::string dpi = std::to_string(static_cast<int>(PAGINO_DPI));
    const struct {
        std::function<int()> call;
        pagino_status status;
        std::string message, plain;
    } cases[] = {
        {[&] { return pagino_context_set(c, PAGINO_DPI, 0); }, PAGINO_STATUS_BAD_VALUE,
         "pagino_context_set: option " + dpi + " does not take the value 0",
         "option " + dpi + " does not take the value 0"},
        {[&] { return pagino_context_set_paper(c, 2, 500); }, PAGINO_STATUS_BAD_VALUE,
         "pagino_context_set_paper: a paper side must be 3 to 14400 pt (0 by 0 for image-sized pages)",
         "a paper side must be 3 to 14400 pt (0 by 0 for image-sized pages)"},
        {[&] { return pagino_context_set_margins(c, 0, -1, 0, 0); }, PAGINO_STATUS_BAD_VALUE,
         "pagino_context_set_margins: a margin must be 0 to 14400 pt", "a margin must be 0 to 14400 pt"},
        {[&] { return pagino_context_set_gap(c, 20000); }, PAGINO_STATUS_BAD_VALUE,
         "pagino_context_set_gap: the gap must be 0 to 14400 pt", "the gap must be 0 to 14400 pt"},
        {[&] { return pagino_context_set_info(c, "Colour", "red"); }, PAGINO_STATUS_UNKNOWN_INFO_KEY,
         "pagino_context_set_info: no document information key \"Colour\"", "Colour: not a document information key"},
        {[&] { return pagino_context_set_info(c, nullptr, "red"); }, PAGINO_STATUS_BAD_ARGUMENTS,
         "pagino_context_set_info: NULL key", "bad arguments"},
        {[&] { return pagino_context_set_info(c, "CreationDate", "today"); }, PAGINO_STATUS_BAD_SETTING,
         "pagino_context_set_info: CreationDate \"today\" is not a date D:YYYYMMDDHHmmSS",
         "CreationDate: \"today\" is not a date D:YYYYMMDDHHmmSS"},
        {[&] { return pagino_context_set_info(c, "CreationDate", "D:20261232000000"); }, PAGINO_STATUS_BAD_SETTING,
         "pagino_context_set_info: CreationDate \"D:20261232000000\" is not a real date (day 32 of month 12)",
         "CreationDate: \"D:20261232000000\" is not a real date (day 32 of month 12)"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.message);
        EXPECT_EQ(k.call(), 0);
        EXPECT_EQ(pagino_context_last_status(c), k.status);
        EXPECT_EQ(pagino_context_last_error_kind(c), PAGINO_ERROR_ARGUMENTS);
        EXPECT_EQ(pagino_context_last_error(c), k.message);
        EXPECT_EQ(pagino_context_last_message(c), k.plain);
    }
    // The call without a context words it as its own.
    EXPECT_EQ(pagino_set_info("Colour", "red"), 0);
    EXPECT_STREQ(pagino_last_error(), "pagino_set_info: no document information key \"Colour\"");
    pagino_init();
}

// A name that would show wrongly is quoted in both messages, not in the
// failing path; a name that needs no quoting is shown as it is (the other
// tests).
TEST_F(Errors, NamesAreQuotedInMessages) {
    const std::string name = tmp.file("a\rb.jpg");
    outcome r = convert(ctx.get(), {name}, out);
    const std::string shown = "'" + tmp.path() + "/a'$'\\r''b.jpg'";
    EXPECT_EQ(r.message, "pagino_convert_files: failed on " + shown);
    EXPECT_EQ(r.plain, shown + ": cannot open: No such file or directory");
    EXPECT_EQ(r.failed, name);
    const std::string cut = file("\x1b[1mcut.png", bytes(png.begin(), png.begin() + 60));
    r = convert(ctx.get(), {cut}, out);
    EXPECT_EQ(r.message, "png: truncated chunk");
    EXPECT_EQ(r.plain, "'" + tmp.path() + "/'$'\\033''[1mcut.png': damaged PNG: truncated chunk");
}

// The progress callback's stop, and a call's own refusal of its arguments.
TEST_F(Errors, CallsOwnFailures) {
    const std::string good = file("good.jpg", jpeg);
    const char *list[] = {good.c_str(), good.c_str()};
    pagino_context_set_progress_stop(ctx.get(), [](std::int32_t, std::int32_t, void *) { return 1; }, nullptr);
    EXPECT_EQ(pagino_convert_files(ctx.get(), list, 2, pagino_output_path(out.c_str())), 0);
    EXPECT_EQ(pagino_context_last_status(ctx.get()), PAGINO_STATUS_STOPPED);
    EXPECT_STREQ(pagino_context_last_error(ctx.get()), "pagino_convert_files: stopped by the progress callback");
    EXPECT_STREQ(pagino_context_last_message(ctx.get()), "stopped by the progress callback");
    pagino_context_set_progress_stop(ctx.get(), nullptr, nullptr);
    pagino_context *c = ctx.get();
    const pagino_output to = pagino_output_path(out.c_str());
    const struct {
        std::function<int()> call;
        const char *message;
    } calls[] = {
        {[&] { return pagino_convert_files(c, list, 0, to); }, "pagino_convert_files: bad arguments"},
        {[&] { return pagino_convert_memory(c, nullptr, 1, to); }, "pagino_convert_memory: bad arguments"},
        {[&] { return pagino_convert_directory(c, nullptr, to); }, "pagino_convert_directory: bad arguments"},
        {[&] { return pagino_convert_files(c, list, 1, pagino_output_fd(-1)); }, "pagino_convert_files: bad arguments"},
    };
    for (const auto &k : calls) {
        SCOPED_TRACE(k.message);
        EXPECT_EQ(k.call(), 0);
        EXPECT_EQ(pagino_context_last_status(c), PAGINO_STATUS_BAD_ARGUMENTS);
        EXPECT_STREQ(pagino_context_last_error(c), k.message);
        EXPECT_STREQ(pagino_context_last_message(c), "bad arguments");
    }
    const char *with_null[] = {good.c_str(), nullptr};
    EXPECT_EQ(pagino_convert_files(ctx.get(), with_null, 2, pagino_output_path(out.c_str())), 0);
    EXPECT_EQ(pagino_context_last_status(ctx.get()), PAGINO_STATUS_NULL_PATH);
    EXPECT_STREQ(pagino_context_last_error(ctx.get()), "pagino_convert_files: bad image path");
    EXPECT_EQ(pagino_context_last_error_kind(ctx.get()), PAGINO_ERROR_ARGUMENTS);
    EXPECT_EQ(pagino_context_last_failed_index(ctx.get()), 1);
    EXPECT_EQ(pagino_context_last_status(nullptr), PAGINO_OK);
    EXPECT_STREQ(pagino_context_last_message(nullptr), "");
    EXPECT_STREQ(pagino_context_last_message_as(nullptr, "x"), "");
    EXPECT_EQ(pagino_context_last_failed_index(nullptr), -1);
}

// A JPEG page needs a scan with coded data: headers that end in the end of
// the image, a scan header with a marker or nothing after it, or a file cut
// before its scan make a page no reader draws, and are refused as damaged;
// one byte of data, or a stuffed 0xFF, is a scan.  The scan header also
// lies just past the first piece of the file the loader reads.
TEST_F(Errors, JpegWithoutScanDataIsRefused) {
    const bytes whole = jpeg_bytes(tmp, 16, 16);
    std::size_t sos = 2;
    while (sos + 4 < whole.size() && whole[sos + 1] != 0xDA)
        sos += 2 + ((std::size_t{whole[sos + 2]} << 8) | whole[sos + 3]);
    ASSERT_EQ(whole[sos + 1], 0xDA);
    const std::size_t data = sos + 2 + ((std::size_t{whole[sos + 2]} << 8) | whole[sos + 3]);
    const bytes eoi = {0xFF, 0xD9};
    auto join = [](std::initializer_list<bytes> parts) {
        bytes b;
        for (const bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    const bytes headers(whole.begin(), whole.begin() + static_cast<long>(sos));
    const bytes scan_header(whole.begin() + static_cast<long>(sos), whole.begin() + static_cast<long>(data));
    // An APP15 segment after the start that puts the end of the scan header
    // at byte 65536, where the loader's first read ends.
    const std::size_t pad = 65536 - data - 4;
    bytes app = {0xFF, 0xEF, static_cast<std::uint8_t>((pad + 2) >> 8), static_cast<std::uint8_t>(pad + 2)};
    app.resize(4 + pad, 'x');
    const bytes soi(whole.begin(), whole.begin() + 2), after_soi(whole.begin() + 2, whole.end());
    const bytes far_headers = join({soi, app, bytes(headers.begin() + 2, headers.end())});
    struct {
        const char *name;
        bytes file;
        bool page;
    } cases[] = {
        {"headers then the end", join({headers, eoi}), false},
        {"a scan header then the end", join({headers, scan_header, eoi}), false},
        {"a scan header then a restart", join({headers, scan_header, {0xFF, 0xD0}, eoi}), false},
        {"cut after the scan header", join({headers, scan_header}), false},
        {"cut inside the tables", bytes(whole.begin(), whole.begin() + static_cast<long>(sos) - 3), false},
        {"far: headers then the end", join({far_headers, scan_header, eoi}), false},
        {"far: cut after the scan header", join({far_headers, scan_header}), false},
        {"one byte of data", join({headers, scan_header, {0x12}, eoi}), true},
        {"a stuffed 0xFF", join({headers, scan_header, {0xFF, 0x00}, eoi}), true},
        {"whole", whole, true},
        {"far: whole", join({soi, app, after_soi}), true},
    };
    ASSERT_EQ(join({far_headers, scan_header}).size(), 65536u);
    const std::string good = file("good.png", png);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file("scan.jpg", c.file);
        write_file(out, old);
        const outcome r = convert(ctx.get(), {good, path}, out);
        pagino_memory_image mem[2] = {{png.data(), png.size()}, {c.file.data(), c.file.size()}};
        std::uint8_t *doc = nullptr;
        std::uint64_t size = 0;
        const int in_memory = pagino_convert_memory(ctx.get(), mem, 2, pagino_output_buffer(&doc, &size));
        std::free(doc);
        if (c.page) {
            EXPECT_EQ(r.ok, 1) << r.message;
            EXPECT_EQ(in_memory, 1) << pagino_context_last_error(ctx.get());
            EXPECT_TRUE(qpdf_check(out));
            continue;
        }
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.message, "pagino_convert_files: no image data: " + path);
        EXPECT_EQ(r.status, PAGINO_STATUS_JPEG_NO_SCAN);
        EXPECT_EQ(r.plain, path + ": damaged JPEG: no image data");
        EXPECT_EQ(r.index, 1);
        EXPECT_EQ(r.failed, path);
        EXPECT_EQ(r.kind, PAGINO_ERROR_INPUT_DAMAGED);
        EXPECT_EQ(r.err, 0);
        EXPECT_TRUE(read_file(out) == old);
        EXPECT_EQ(in_memory, 0);
        EXPECT_STREQ(pagino_context_last_error(ctx.get()), "pagino_convert_memory: no image data: image 2");
        EXPECT_STREQ(pagino_context_last_message(ctx.get()), "image 2: damaged JPEG: no image data");
        EXPECT_EQ(pagino_context_last_error_kind(ctx.get()), PAGINO_ERROR_INPUT_DAMAGED);
    }
    // The calls without a context say it too.
    const std::string bare = file("bare.jpg", join({headers, eoi}));
    EXPECT_EQ(pagino_single(bare.c_str(), out.c_str()), 0);
    EXPECT_STREQ(pagino_last_error(), "pagino_single: no image data");
}

// An extended-sequential Huffman frame of 8-bit samples (SOF1) is a baseline
// frame in all but its marker: it becomes a page that readers show as they
// show the baseline file.
TEST_F(Errors, ExtendedSequentialJpegIsAPage) {
    const bytes baseline = jpeg_bytes(tmp, 64, 48);
    const bytes extended = with_frame_marker(baseline, 0xC1);
    // libjpeg-turbo reads both alike.
    const image ref0 = ref_jpeg_decode(baseline, true), ref1 = ref_jpeg_decode(extended, true);
    ASSERT_EQ(ref1.width, 64);
    EXPECT_EQ(compare(ref0, ref1).max_diff, 0);
    const std::string p0 = file("base.jpg", baseline), p1 = file("ext.jpg", extended);
    const std::string out0 = tmp.file("base.pdf"), out1 = tmp.file("ext.pdf");
    ASSERT_EQ(convert(ctx.get(), {p0}, out0).ok, 1);
    ASSERT_EQ(convert(ctx.get(), {p1}, out1).ok, 1) << pagino_context_last_error(ctx.get());
    EXPECT_TRUE(qpdf_check(out1));
    // The file goes into the document unchanged.
    const bytes doc = read_file(out1);
    EXPECT_NE(std::search(doc.begin(), doc.end(), extended.begin(), extended.end()), doc.end());
    const image r0 = mutool_render(out0, 1, 150), r1 = mutool_render(out1, 1, 150);
    ASSERT_GT(r1.width, 0);
    EXPECT_EQ(compare(r0, r1).max_diff, 0);
    std::int32_t w = 0, h = 0, n = 0;
    // zo_jpeg_info keeps its rules (baseline and progressive frames only).
    EXPECT_EQ(zo_jpeg_info(p1.c_str(), &w, &h, &n), 0);
}

// cjpeg writes an extended-sequential frame where its quantisation tables
// need 16-bit entries (quality 1): the page shows what libjpeg-turbo
// decodes.
TEST_F(Errors, ExtendedSequentialFromCjpeg) {
    constexpr int w = 64, h = 48;
    const image rgba = photo_like_rgba(w, h, 9);
    bytes ppm;
    const std::string head = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
    ppm.assign(head.begin(), head.end());
    for (std::size_t i = 0; i < rgba.pixels.size(); i += 4)
        ppm.insert(ppm.end(), rgba.pixels.begin() + static_cast<long>(i), rgba.pixels.begin() + static_cast<long>(i) + 3);
    const std::string src = file("in.ppm", ppm), jpg = tmp.file("q1.jpg");
    ASSERT_EQ(run("cjpeg -quality 1 -outfile " + shell_quote(jpg) + " " + shell_quote(src)), 0);
    const bytes data = read_file(jpg);
    // Its frame header is SOF1.
    std::size_t p = 2;
    while (p + 4 < data.size() && !(data[p + 1] >= 0xC0 && data[p + 1] <= 0xC2))
        p += 2 + ((std::size_t{data[p + 2]} << 8) | data[p + 3]);
    ASSERT_LT(p + 1, data.size());
    ASSERT_EQ(data[p + 1], 0xC1);
    ASSERT_EQ(convert(ctx.get(), {jpg}, out).ok, 1) << pagino_context_last_error(ctx.get());
    EXPECT_TRUE(qpdf_check(out));
    const image page = mutool_render(out, 1, 150), ref = ref_jpeg_decode(data, false);
    ASSERT_EQ(page.width, w);
    ASSERT_EQ(page.height, h);
    const diff_stats d = compare(page, ref);
    std::printf("  SOF1 from cjpeg: MuPDF's page against libjpeg-turbo: max %d, PSNR %.2f dB\n", d.max_diff, d.psnr);
    EXPECT_LE(d.max_diff, 2);
    EXPECT_GE(d.psnr, 45.0);
}

// A progressive file whose DC refinement scan (one bit of every block,
// whatever the coefficients hold) is repeated: up to 1000 scans in all
// decode, more are refused before any is decoded.
TEST(JpegScans, MoreThan1000ScansAreRefused) {
    const bytes prog = read_file(corpus("jpeg/testprog.jpg"));
    int scans = 0;
    bytes scan;
    for (std::size_t i = 0; i + 4 < prog.size(); ++i) {
        if (prog[i] != 0xFF || prog[i + 1] != 0xDA) continue;
        ++scans;
        const std::size_t len = (std::size_t{prog[i + 2]} << 8) | prog[i + 3];
        const std::size_t ns = prog[i + 4];
        const std::uint8_t ss = prog[i + 5 + 2 * ns], ahal = prog[i + 7 + 2 * ns];
        if (ss != 0 || (ahal >> 4) == 0) continue;
        // Its entropy-coded data ends at the next marker that is not a
        // stuffed zero or a restart.
        std::size_t end = i + 2 + len;
        while (end + 1 < prog.size() &&
               !(prog[end] == 0xFF && prog[end + 1] != 0 && (prog[end + 1] & 0xF8) != 0xD0))
            ++end;
        scan.assign(prog.begin() + static_cast<long>(i), prog.begin() + static_cast<long>(end));
    }
    ASSERT_FALSE(scan.empty());
    ASSERT_EQ(prog[prog.size() - 2], 0xFF);
    ASSERT_EQ(prog[prog.size() - 1], 0xD9);
    auto with_repeats = [&](int repeats) {
        bytes b(prog.begin(), prog.end() - 2);
        for (int i = 0; i < repeats; ++i) append(b, scan);
        append(b, {0xFF, 0xD9});
        return b;
    };
    // Up to 1000 scans: decoded (a repeated refinement only refines again).
    std::string message;
    image got = pagino_jpeg_decode(with_repeats(1000 - scans), &message);
    EXPECT_EQ(message, "");
    EXPECT_EQ(got.width, 227);
    // One more: refused, whatever the picture.
    for (int extra : {1001 - scans, 10000}) {
        const bytes b = with_repeats(extra);
        std::int32_t w = -1, h = -1;
        const char *msg = nullptr;
        std::uint8_t *px = zo_jpeg_decode_impl(b.data(), b.size(), &w, &h, &msg);
        EXPECT_EQ(px, nullptr) << extra;
        EXPECT_STREQ(msg, "jpeg: more than 1000 scans (no encoder writes so many)");
        std::free(px);
    }
}

// Creation dates must name real moments.
TEST(Dates, OnlyRealDates) {
    context_ptr ctx{pagino_context_new()};
    struct {
        const char *date;
        int ok;
    } cases[] = {
        {"D:2026", 1},           {"D:202612", 1},         {"D:20261231", 1},
        {"D:20261231235959", 1}, {"D:20240229", 1},       {"D:20000229", 1},
        {"D:20261225103000Z", 1}, {"D:20261225103000+05'30'", 1}, {"D:20261225103000-23'59", 1},
        {"D:20261225103000+05", 1},
        {"D:202613", 0},         {"D:202600", 0},         {"D:20261200", 0},
        {"D:20261232", 0},       {"D:20260431", 0},       {"D:20260229", 0},
        {"D:19000229", 0},       {"D:2026122524", 0},     {"D:202612252360", 0},
        {"D:20261225235960", 0}, {"D:20261399999999", 0}, {"D:20261225103000+24'00'", 0},
        {"D:20261225103000+05'60'", 0}, {"D:20261", 0},   {"2026-12-25", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pagino_context_set_info(ctx.get(), "CreationDate", c.date), c.ok) << c.date;
        EXPECT_EQ(pagino_set_info("CreationDate", c.date), c.ok) << c.date;
    }
    pagino_init();
}

}  // namespace
