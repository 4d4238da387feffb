// Conversions written page by page: which input failed, progress, writing
// to a descriptor, and what a failure leaves behind (the old file byte for
// byte, no temporary file), whether the conversion fails on an input, on a
// full disk or is killed while it writes.
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Each test gets its own scratch directory and output path, and pagino_init runs before and after
// it. The helpers write input files into that directory and return their paths.
class Streaming : public ::testing::Test {
protected:
    void SetUp() override { pagino_init(); }
    void TearDown() override { pagino_init(); }
    temp_dir tmp;
    // Built from tmp, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string out = tmp.file("out.pdf");

    std::string png(const std::string &name, int w, int h, bool alpha = false) {
        std::string path = tmp.file(name);
        ref_png_write_rgba(path, photo_like_rgba(w, h, 7, alpha));
        return path;
    }
    // Writes a whole 32 by 32 PNG first, then overwrites the same path with its first half, so the
    // start of the file is still valid and the damage shows only further in.
    std::string damaged_png(const std::string &name) {
        bytes b = read_file(png(name, 32, 32));
        b.resize(b.size() / 2);  // cut inside the image data
        write_file(tmp.file(name), b);
        return tmp.file(name);
    }
    // The pointers borrow from the strings in paths, so that vector must outlive the result and
    // stay unchanged. Passing a temporary would leave them dangling.
    std::vector<const char *> list(const std::vector<std::string> &paths) {
        std::vector<const char *> l;
        for (const std::string &p : paths) l.push_back(p.c_str());
        return l;
    }
};

}  // namespace

TEST_F(Streaming, LastFailedPathNamesTheInputOrNothing) {
    // The damaged file comes last, so the same list with a count of 2 is a conversion that
    // succeeds.
    std::vector<std::string> paths = {png("a.png", 20, 10), png("b.png", 10, 20, true),
                                      damaged_png("c.png")};
    auto l = list(paths);
    EXPECT_EQ(pagino_multiple(l.data(), 3, out.c_str()), 0);
    EXPECT_EQ(std::string(pagino_last_failed_path()), paths[2]);
    EXPECT_STREQ(pagino_last_error(), "png: truncated chunk");
    // Success, and failures that are no input's, leave it empty.
    EXPECT_EQ(pagino_multiple(l.data(), 2, out.c_str()), 1);
    EXPECT_STREQ(pagino_last_failed_path(), "");
    EXPECT_EQ(pagino_single(tmp.file("missing.png").c_str(), out.c_str()), 0);
    EXPECT_EQ(std::string(pagino_last_failed_path()), tmp.file("missing.png"));
    // The call before this one left a path set, so an empty string here shows that a zero count
    // clears it too.
    EXPECT_EQ(pagino_multiple(l.data(), 0, out.c_str()), 0);
    EXPECT_STREQ(pagino_last_failed_path(), "");
    // The input is good and only the output directory is missing, so no input may be named.
    EXPECT_EQ(pagino_single(paths[0].c_str(), tmp.file("no/such/dir.pdf").c_str()), 0);
    EXPECT_STREQ(pagino_last_error(), "pdf_write: cannot open output file");
    EXPECT_STREQ(pagino_last_failed_path(), "");
}

namespace {
struct progress_log {
    pthread_t caller;
    bool on_caller = true;
    std::vector<std::pair<int, int>> calls;
};
void record(int32_t done, int32_t total, void *user) {
    auto *log = static_cast<progress_log *>(user);
    // Once false the flag stays false, so a single call from another thread is enough to fail the
    // test.
    log->on_caller = log->on_caller && pthread_equal(pthread_self(), log->caller);
    log->calls.emplace_back(done, total);
}
}  // namespace

TEST_F(Streaming, ProgressIsReportedPageByPageOnTheCallingThread) {
    std::vector<std::string> paths;
    for (int i = 0; i < 9; ++i) paths.push_back(png("p" + std::to_string(i) + ".png", 16 + i, 8, i % 2));
    auto l = list(paths);
    progress_log log{pthread_self()};
    pagino_set_progress(record, &log);
    ASSERT_EQ(pagino_multiple(l.data(), 9, out.c_str()), 1) << pagino_last_error();
    EXPECT_TRUE(log.on_caller);
    // The whole sequence is compared, (1, 9) up to (9, 9), so a skipped, repeated or out of order
    // report fails, and so does an extra one such as (0, 9).
    std::vector<std::pair<int, int>> expected;
    for (int i = 1; i <= 9; ++i) expected.emplace_back(i, 9);
    EXPECT_EQ(log.calls, expected);
    // NULL turns it off.
    pagino_set_progress(nullptr, &log);
    log.calls.clear();
    ASSERT_EQ(pagino_multiple(l.data(), 9, out.c_str()), 1);
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(Streaming, DescriptorGetsTheBytesOfAPathAndStaysOpen) {
    std::vector<std::string> paths = {png("a.png", 30, 20, true), corpus("jpeg/testorig.jpg"),
                                      png("b.png", 5, 50)};
    auto l = list(paths);
    ASSERT_EQ(pagino_multiple(l.data(), 3, out.c_str()), 1) << pagino_last_error();
    // The comparison below needs equal inputs to give equal output bytes on every run.
    const bytes expected = read_file(out);
    std::string via_fd = tmp.file("fd.pdf");
    int fd = open(via_fd.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pagino_multiple_fd(l.data(), 3, fd), 1) << pagino_last_error();
    // A write of no bytes leaves the file as it is, yet returns -1 on a closed descriptor.
    EXPECT_EQ(write(fd, "", 0), 0) << "the descriptor was closed";
    close(fd);
    EXPECT_EQ(read_file(via_fd), expected);
    EXPECT_EQ(pagino_multiple_fd(l.data(), 3, -1), 0);
    EXPECT_STREQ(pagino_last_error(), "pagino_multiple: bad arguments");
}

TEST_F(Streaming, FailureLeavesTheOldFileAndNoTemporaryFile) {
    const bytes old = {'o', 'l', 'd', '\n'};
    write_file(out, old);
    // The mode differs from the usual 0644 of a new file, so the check after the successful run
    // can tell kept bits from default ones.
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    std::vector<std::string> paths;
    // Twelve good pages precede the damaged one, so the failure belongs to the last input.
    for (int i = 0; i < 12; ++i) paths.push_back(png("p" + std::to_string(i) + ".png", 64, 64));
    paths.push_back(damaged_png("last.png"));
    // Taken once the inputs and the old output exist, so any further name is a leftover.
    const std::set<std::string> before = dir_entries(tmp.path());
    auto l = list(paths);
    EXPECT_EQ(pagino_multiple(l.data(), static_cast<int>(l.size()), out.c_str()), 0);
    EXPECT_EQ(read_file(out), old);
    EXPECT_EQ(dir_entries(tmp.path()), before);
    // A success replaces it and keeps its permission bits.
    EXPECT_EQ(pagino_multiple(l.data(), 12, out.c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir_entries(tmp.path()), before);
}

TEST_F(Streaming, FullDiskFailsAndLeavesTheOldFile) {
    std::string dir = tmp.file("small");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // Mounting needs privileges that many test environments lack, hence the skip.
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    std::string target = dir + "/out.pdf";
    const bytes old(1000, 'x');
    write_file(target, old);
    // About 2 MB of stored pixels: far beyond the 256 KiB file system.
    std::vector<std::string> paths = {png("a.png", 400, 400), png("b.png", 400, 400)};
    auto l = list(paths);
    EXPECT_EQ(pagino_multiple(l.data(), 2, target.c_str()), 0);
    EXPECT_STREQ(pagino_last_error(), "pdf_write: write failed");
    EXPECT_EQ(read_file(target), old);
    EXPECT_EQ(dir_entries(dir), (std::set<std::string>{".", "..", "out.pdf"}));
    // The checks since the mount are all EXPECT, which carries on after a failure, so this line is
    // still reached.
    umount(dir.c_str());
    // /dev/full takes the bytes nowhere: written directly, it fails too.
    EXPECT_EQ(pagino_multiple(l.data(), 2, "/dev/full"), 0);
    EXPECT_STREQ(pagino_last_error(), "pdf_write: write failed");
}

namespace {
// SIGKILL cannot be caught, so no destructor or exit handler gets to tidy up after page 2 of 6.
void die_after_two(int32_t done, int32_t, void *) {
    if (done == 2) kill(getpid(), SIGKILL);
}
}  // namespace

TEST_F(Streaming, KilledWhileWritingLeavesTheOldFile) {
    const bytes old = {'k', 'e', 'e', 'p'};
    write_file(out, old);
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) paths.push_back(png("p" + std::to_string(i) + ".png", 300, 300));
    const std::set<std::string> before = dir_entries(tmp.path());
    auto l = list(paths);
    // The conversion runs in a child so that the kill spares the test process.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pagino_set_progress(die_after_two, nullptr);
        pagino_multiple(l.data(), 6, out.c_str());
        // If it were reached, _exit would skip the destructors and exit handlers copied from the
        // parent, and the normal exit status would fail the WIFSIGNALED check.
        _exit(0);  // not reached: the callback kills the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(read_file(out), old);
    // Nothing in the child can clean up after the kill, so unfinished output must have had no name
    // in this directory at that moment.
    EXPECT_EQ(dir_entries(tmp.path()), before);
}

TEST_F(Streaming, JpegHeadersBeyondTheFirstPieceReadAreFound) {
    // A CMYK file as Adobe software marks it, with its Adobe segment pushed
    // 180 KB into the file by large application segments before it.
    image cmyk{16, 8, 4, bytes(16 * 8 * 4)};
    for (std::size_t i = 0; i < cmyk.pixels.size(); ++i) cmyk.pixels[i] = std::uint8_t(i * 7);
    bytes jpeg = ref_jpeg_encode(cmyk);
    // The two-byte start marker must stay first, so the padding goes in right behind it.
    bytes padded(jpeg.begin(), jpeg.begin() + 2);
    for (int k = 0; k < 3; ++k) {
        // The length field 0xEA62 is 60002 and counts its own two bytes. With the two marker bytes
        // a segment takes 60004 bytes, and three of them take 180012.
        bytes app = {0xFF, 0xE9, 0xEA, 0x62};  // APP9 of 60000 bytes
        app.resize(2 + 60002, std::uint8_t(k));
        padded.insert(padded.end(), app.begin(), app.end());
    }
    padded.insert(padded.end(), jpeg.begin() + 2, jpeg.end());
    std::string path = tmp.file("cmyk.jpg");
    write_file(path, padded);
    ASSERT_EQ(pagino_single(path.c_str(), out.c_str()), 1) << pagino_last_error();
    const bytes pdf = read_file(out);
    std::string text(pdf.begin(), pdf.end());
    // The Decode array inverts all four channels, as Adobe CMYK JPEGs need, so finding it shows
    // that the segment behind the padding was read.
    EXPECT_NE(text.find("/DeviceCMYK /Decode [1 0 1 0 1 0 1 0]"), std::string::npos);
    // The file is embedded byte for byte.
    std::string body(padded.begin(), padded.end());
    EXPECT_NE(text.find(body), std::string::npos);
    std::string log;
    EXPECT_TRUE(qpdf_check(out, &log)) << log;
}
