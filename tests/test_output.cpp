// The output file: new and replaced files, their mode and owner, links, the
// targets written in place, and what is left after an abort, a full disk and
// a killed writer; copy_from into files, pipes, memory and a write function;
// what a write function is given, and its refusal.  Every replacing case runs
// with the unnamed temporary file and with the named fallback.
#include "base/output.h"
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

bytes pattern(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    bytes b(n);
    for (auto &x : b) x = static_cast<std::uint8_t>(gen());
    return b;
}

std::vector<std::string> listing(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

struct stat lstat_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Writes data in pieces of several sizes, so that the buffer fills, spills
// and is bypassed by big writes.
// A write function that keeps what it is given in the bytes at user.
int append_piece(void *user, const std::uint8_t *data, std::size_t size) {
    static_cast<bytes *>(user)->insert(static_cast<bytes *>(user)->end(), data, data + size);
    return 0;
}

bool write_pieces(output_file &out, const bytes &data) {
    constexpr std::size_t kSizes[] = {1, 1000, 70000, 3u << 20, 5, (1u << 20) - 3, 4096};
    std::size_t at = 0;
    for (std::size_t i = 0; at < data.size(); ++i) {
        std::size_t n = std::min(kSizes[i % std::size(kSizes)], data.size() - at);
        if (!out.write(data.data() + at, n)) return false;
        at += n;
    }
    return true;
}

// Whether dir's file system gives unnamed files: open() should use them there.
bool has_tmpfile(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

output_method expected_method(output_temp temp, const std::string &dir) {
    return temp == output_temp::any && has_tmpfile(dir) ? output_method::unnamed
                                                        : output_method::named;
}

// A mount undone at the end of the scope, before temp_dir removes the tree.
struct mount_guard {
    std::string path;
    bool mounted = false;
    ~mount_guard() {
        if (mounted) umount2(path.c_str(), MNT_DETACH);
    }
};

// A character device to write to.  As root, a node of our own in dir: were
// the writer ever to rename over its target, it must not be the system's
// /dev/null that it replaces.  Others cannot write /dev, so use it directly.
std::string device(const temp_dir &dir, const char *name, unsigned minor) {
    if (geteuid() != 0) return std::string("/dev/") + name;
    std::string path = dir.file(name);
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return {};
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);  // a nodev mount refuses
    if (fd < 0) return {};
    ::close(fd);
    return path;
}

class replacing : public ::testing::TestWithParam<output_temp> {};

std::string temp_label(const ::testing::TestParamInfo<output_temp> &info) {
    return info.param == output_temp::any ? "unnamed" : "named";
}

INSTANTIATE_TEST_SUITE_P(temp, replacing,
                         ::testing::Values(output_temp::any, output_temp::named), temp_label);

TEST_P(replacing, creates_or_replaces_keeping_mode_and_owner) {
    struct case_t {
        const char *label;
        bool existing;
        mode_t old_mode;   // of the existing file
        bool other_owner;  // the existing file belongs to nobody (needs root)
        mode_t want_mode;
    };
    // umask 027 for the new file: 0666 & ~027 = 0640.  The old files carry
    // modes no umask would produce from 0666.
    const case_t cases[] = {
        {"new file", false, 0, false, 0640},
        {"existing 0604", true, 0604, false, 0604},
        {"existing 0751", true, 0751, false, 0751},
        {"existing, other owner", true, 0620, true, 0620},
    };
    mode_t old_umask = umask(027);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.other_owner && geteuid() != 0) continue;  // only root can make one
        temp_dir dir;
        std::string path = dir.file("doc.pdf");
        ino_t old_ino = 0;
        if (c.existing) {
            write_file(path, pattern(5000, 1));
            ASSERT_EQ(chmod(path.c_str(), c.old_mode), 0);
            if (c.other_owner) ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
            old_ino = lstat_of(path).st_ino;
        }
        bytes doc = pattern((5u << 20) + 17, 2);
        output_file out;
        ASSERT_TRUE(out.open(path.c_str(), GetParam()));
        EXPECT_EQ(out.method(), expected_method(GetParam(), dir.path()));
        ASSERT_TRUE(write_pieces(out, doc));
        EXPECT_EQ(out.offset(), doc.size());
        ASSERT_TRUE(out.commit()) << out.error_text() << " " << out.error_number();
        EXPECT_FALSE(out.is_open());
        EXPECT_TRUE(read_file(path) == doc);
        struct stat st = lstat_of(path);
        EXPECT_EQ(st.st_mode & 07777, c.want_mode);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        if (c.existing) EXPECT_NE(st.st_ino, old_ino);
        if (c.other_owner) {
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
        }
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"doc.pdf"});
    }
    umask(old_umask);
}

TEST_P(replacing, abort_leaves_target_and_directory_as_they_were) {
    for (bool by_destructor : {false, true}) {
        SCOPED_TRACE(by_destructor ? "destructor" : "abort()");
        temp_dir dir;
        std::string path = dir.file("doc.pdf");
        bytes old = pattern(3000, 3);
        write_file(path, old);
        write_file(dir.file("other"), pattern(10, 4));
        auto before = listing(dir.path());
        ino_t ino = lstat_of(path).st_ino;
        {
            output_file out;
            ASSERT_TRUE(out.open(path.c_str(), GetParam()));
            ASSERT_TRUE(write_pieces(out, pattern(3u << 20, 5)));
            // While open, only the named fallback shows in the directory.
            auto during = listing(dir.path());
            EXPECT_EQ(during.size(),
                      before.size() + (out.method() == output_method::named ? 1 : 0));
            if (!by_destructor) {
                out.abort();
                EXPECT_FALSE(out.is_open());
                EXPECT_FALSE(out.commit());
                EXPECT_EQ(out.error(), output_error::write);
            }
        }
        EXPECT_TRUE(read_file(path) == old);
        EXPECT_EQ(lstat_of(path).st_ino, ino);
        EXPECT_EQ(listing(dir.path()), before);
    }
}

TEST_P(replacing, writes_through_symbolic_links) {
    temp_dir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    std::string target = dir.file("sub/doc.pdf");
    write_file(target, pattern(100, 6));
    // link2 -> link1 (relative) -> sub/doc.pdf (absolute); dangling -> sub/new.pdf
    ASSERT_EQ(symlink(target.c_str(), dir.file("link1").c_str()), 0);
    ASSERT_EQ(symlink("link1", dir.file("link2").c_str()), 0);
    ASSERT_EQ(symlink("sub/new.pdf", dir.file("dangling").c_str()), 0);
    struct case_t {
        const char *link;
        const char *target;
    } cases[] = {{"link2", "sub/doc.pdf"}, {"dangling", "sub/new.pdf"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        bytes doc = pattern(200000, 7);
        output_file out;
        ASSERT_TRUE(out.open(dir.file(c.link).c_str(), GetParam()));
        EXPECT_EQ(out.method(), expected_method(GetParam(), dir.path()));
        ASSERT_TRUE(out.write(doc.data(), doc.size()));
        ASSERT_TRUE(out.commit());
        EXPECT_TRUE(read_file(dir.file(c.target)) == doc);
    }
    EXPECT_TRUE(S_ISLNK(lstat_of(dir.file("link1")).st_mode));
    EXPECT_TRUE(S_ISLNK(lstat_of(dir.file("link2")).st_mode));
    EXPECT_TRUE(S_ISLNK(lstat_of(dir.file("dangling")).st_mode));
    EXPECT_EQ(listing(dir.path()),
              (std::vector<std::string>{"dangling", "link1", "link2", "sub"}));
    EXPECT_EQ(listing(dir.file("sub")), (std::vector<std::string>{"doc.pdf", "new.pdf"}));
}

// More than the file system holds: the write or the commit fails, the old
// document stays, and no temporary file is left.
TEST_P(replacing, full_disk_keeps_old_file) {
    temp_dir dir;
    mount_guard m{dir.file("small")};
    ASSERT_EQ(mkdir(m.path.c_str(), 0755), 0);
    if (mount("tmpfs", m.path.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    m.mounted = true;
    std::string path = m.path + "/doc.pdf";
    bytes old = pattern(8000, 8);
    write_file(path, old);
    auto before = listing(m.path);
    output_file out;
    ASSERT_TRUE(out.open(path.c_str(), GetParam()));
    EXPECT_EQ(out.method(), expected_method(GetParam(), m.path));
    bool wrote = write_pieces(out, pattern(256u << 10, 9));
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(out.error(), output_error::write);
    EXPECT_EQ(out.error_number(), ENOSPC);
    EXPECT_STREQ(out.error_text(), "write failed");
    (void)wrote;  // whether the write or only the flush fails depends on the buffer
    EXPECT_TRUE(read_file(path) == old);
    EXPECT_EQ(listing(m.path), before);
}

// A writer killed mid-document: the old file stays.  The unnamed file goes
// with the process; the named fallback leaves its hidden file behind.
TEST_P(replacing, killed_writer_keeps_old_file) {
    temp_dir dir;
    std::string path = dir.file("doc.pdf");
    bytes old = pattern(4000, 10);
    write_file(path, old);
    auto before = listing(dir.path());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        output_file out;
        bytes doc = pattern(3u << 20, 11);
        if (!out.open(path.c_str(), GetParam()) || !out.write(doc.data(), doc.size()))
            _exit(1);
        char c = 'w';
        if (::write(ready[1], &c, 1) != 1) _exit(2);
        for (;;) pause();  // mid-document, until killed
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);  // the child has written its megabytes
    ::close(ready[0]);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(read_file(path) == old);
    auto after = listing(dir.path());
    if (expected_method(GetParam(), dir.path()) == output_method::unnamed) {
        EXPECT_EQ(after, before);
    } else {
        // The price of the fallback: a hidden ".doc.pdf.XXXXXX" holding the
        // bytes written so far, for a cleaner to find.
        ASSERT_EQ(after.size(), before.size() + 1);
        std::string stray = after[0] == "doc.pdf" ? after[1] : after[0];
        EXPECT_EQ(stray.rfind(".doc.pdf.", 0), 0u) << stray;
        EXPECT_EQ(stray.size(), std::string(".doc.pdf.XXXXXX").size());
        EXPECT_EQ(lstat_of(dir.file(stray)).st_size, 3 << 20);
    }
}

// Targets that renaming would break are written in place.
TEST(output_file, writes_in_place_where_renaming_cannot_serve) {
    enum kind { hard_link, char_device, fifo };
    for (kind k : {hard_link, char_device, fifo}) {
        SCOPED_TRACE(k == hard_link ? "hard link" : k == char_device ? "null device" : "FIFO");
        temp_dir dir;
        std::string path = k == char_device ? device(dir, "null", 3) : dir.file("target");
        if (path.empty()) GTEST_SKIP() << "cannot make a device node in " << dir.path();
        if (k == hard_link) {
            write_file(path, pattern(7000, 12));
            ASSERT_EQ(link(path.c_str(), dir.file("second").c_str()), 0);
        }
        if (k == fifo) ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        struct stat st0 = lstat_of(path);
        bytes doc = pattern((2u << 20) + 5, 13);
        bytes received;
        std::thread reader;
        if (k == fifo) {
            reader = std::thread([&] {
                int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return;
                std::uint8_t buf[65536];
                ssize_t r;
                while ((r = ::read(fd, buf, sizeof buf)) > 0) received.insert(received.end(), buf, buf + r);
                ::close(fd);
            });
        }
        output_file out;
        ASSERT_TRUE(out.open(path.c_str()));
        EXPECT_EQ(out.method(), output_method::direct);
        EXPECT_TRUE(write_pieces(out, doc));
        EXPECT_TRUE(out.commit());
        if (reader.joinable()) reader.join();
        struct stat st = lstat_of(path);
        EXPECT_EQ(st.st_ino, st0.st_ino);
        EXPECT_EQ(st.st_mode, st0.st_mode);
        if (k == hard_link) {
            EXPECT_EQ(st.st_nlink, 2u);
            EXPECT_TRUE(read_file(dir.file("second")) == doc);
        }
        if (k == fifo) EXPECT_TRUE(received == doc);
    }
}

// Without privileges: in a directory we may not write, an existing writable
// file is written in place and a new file cannot be made; in one we may, the
// unnamed file is linked without CAP_DAC_READ_SEARCH (by descriptor where the
// kernel allows it to the file's opener, through /proc where it does not).
// Root passes permission checks, so as root this runs in a child that has
// become nobody.
TEST(output_file, unprivileged_writer) {
    temp_dir dir;
    std::string ro = dir.file("ro"), rw = dir.file("rw");
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(rw.c_str(), 0755), 0);
    std::string path = ro + "/doc.pdf", fresh = rw + "/new.pdf";
    write_file(path, pattern(6000, 14));
    ino_t ino = lstat_of(path).st_ino;
    bytes doc = pattern(300000, 15);
    bool as_root = geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        for (const std::string &p : {ro, rw, path}) ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    // Codes, not assertions: the checks may run in a child.
    auto attempt = [&]() -> int {
        output_file out;
        if (!out.open(path.c_str())) return 10 + out.error_number();
        if (out.method() != output_method::direct) return 2;
        if (!out.write(doc.data(), doc.size()) || !out.commit()) return 3;
        if (out.open((ro + "/new.pdf").c_str())) return 4;
        if (out.error() != output_error::open || out.error_number() != EACCES) return 5;
        if (!out.open(fresh.c_str())) return 6;
        if (out.method() != expected_method(output_temp::any, rw)) return 7;
        if (!out.write(doc.data(), doc.size()) || !out.commit()) return 8;
        return 0;
    };
    int code;
    if (as_root) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
            _exit(attempt());
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        code = WEXITSTATUS(status);
        if (code == 99) GTEST_SKIP() << "cannot become nobody to test permissions";
    } else {
        code = attempt();
    }
    chmod(ro.c_str(), 0755);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(read_file(path) == doc);
    EXPECT_EQ(lstat_of(path).st_ino, ino);
    EXPECT_EQ(listing(ro), std::vector<std::string>{"doc.pdf"});
    EXPECT_TRUE(read_file(fresh) == doc);
    EXPECT_EQ(listing(rw), std::vector<std::string>{"new.pdf"});
}

// A regular file written in place (hard-linked, or in a directory we may not
// write) changes only at commit: an abort, and so any failed conversion,
// leaves the old bytes, inode and mode as they were, and a commit gives the
// whole new document under the same inode and mode.  The directory case runs
// as nobody, since root may write any directory.
TEST(output_file, in_place_file_changes_only_at_commit) {
    temp_dir dir;
    std::string ro = dir.file("ro");
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    std::string linked = dir.file("linked.pdf"), locked = ro + "/doc.pdf";
    const bytes old = pattern(9000, 20), doc = pattern((1u << 20) + 77, 21);
    write_file(linked, old);
    ASSERT_EQ(link(linked.c_str(), dir.file("other").c_str()), 0);
    write_file(locked, old);
    ASSERT_EQ(chmod(linked.c_str(), 0640), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0604), 0);
    const bool as_root = geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        for (const std::string &p : {ro, locked}) ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    // Codes, not assertions: the checks may run in a child.  The document is
    // written, checked to have left the old file alone, then dropped or
    // committed.
    auto attempt = [&](const std::string &path, bool commit) -> int {
        output_file out;
        if (!out.open(path.c_str())) return 10 + out.error_number();
        if (out.method() != output_method::direct) return 2;
        if (!write_pieces(out, doc)) return 3;
        if (read_file(path) != old) return 4;
        if (!commit) {
            out.abort();
            return 0;
        }
        return out.commit() ? 0 : 5;
    };
    auto as_nobody = [&](const std::string &path, bool commit) -> int {
        if (!as_root) return attempt(path, commit);
        pid_t pid = fork();
        if (pid < 0) return 98;
        if (pid == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
            _exit(attempt(path, commit));
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 97;
        return WEXITSTATUS(status);
    };
    for (const std::string &path : {linked, locked}) {
        SCOPED_TRACE(path);
        const struct stat st0 = lstat_of(path);
        const bool child = path == locked;
        int code = child ? as_nobody(path, false) : attempt(path, false);
        if (code == 99) GTEST_SKIP() << "cannot become nobody to test permissions";
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(read_file(path) == old);
        EXPECT_EQ(child ? as_nobody(path, true) : attempt(path, true), 0);
        EXPECT_TRUE(read_file(path) == doc);
        const struct stat st = lstat_of(path);
        EXPECT_EQ(st.st_ino, st0.st_ino);
        EXPECT_EQ(st.st_mode, st0.st_mode);
    }
    chmod(ro.c_str(), 0755);
    EXPECT_TRUE(read_file(dir.file("other")) == doc);
    EXPECT_EQ(listing(ro), std::vector<std::string>{"doc.pdf"});
}

// A staged document too big for the target's disk fails at commit, before
// the old file is touched (its room is asked for first).
TEST(output_file, in_place_file_on_a_full_disk_stays) {
    temp_dir dir;
    mount_guard m{dir.file("small")};
    ASSERT_EQ(mkdir(m.path.c_str(), 0755), 0);
    if (mount("tmpfs", m.path.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    m.mounted = true;
    std::string path = m.path + "/doc.pdf";
    const bytes old = pattern(8000, 23);
    write_file(path, old);
    ASSERT_EQ(link(path.c_str(), (m.path + "/other").c_str()), 0);  // written in place
    output_file out;
    ASSERT_TRUE(out.open(path.c_str()));
    EXPECT_EQ(out.method(), output_method::direct);
    EXPECT_TRUE(write_pieces(out, pattern(256u << 10, 24)));
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(out.error(), output_error::write);
    EXPECT_EQ(out.error_number(), ENOSPC);
    EXPECT_TRUE(read_file(path) == old);
}

// A pipe reached by name (/dev/fd/N, /dev/stdout, or a link to them ends at
// "pipe:[N]" in /proc, which only the kernel can open) is written directly.
TEST(output_file, writes_to_a_pipe_reached_by_name) {
    temp_dir dir;
    for (int through_link = 0; through_link < 2; ++through_link) {
        SCOPED_TRACE(through_link ? "link to /dev/fd/N" : "/dev/fd/N");
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        std::string path = "/dev/fd/" + std::to_string(p[1]);
        if (through_link) {
            std::string link_path = dir.file("out" + std::to_string(p[1]) + ".pdf");
            ASSERT_EQ(symlink(path.c_str(), link_path.c_str()), 0);
            path = link_path;
        }
        const bytes doc = pattern(200000, 22);
        bytes received;
        std::thread reader([&] {
            std::uint8_t buf[65536];
            ssize_t r;
            while ((r = ::read(p[0], buf, sizeof buf)) > 0) received.insert(received.end(), buf, buf + r);
        });
        {
            output_file out;
            EXPECT_TRUE(out.open(path.c_str())) << std::strerror(out.error_number());
            EXPECT_EQ(out.method(), output_method::direct);
            EXPECT_TRUE(write_pieces(out, doc));
            EXPECT_TRUE(out.commit());
        }
        ::close(p[1]);
        reader.join();
        ::close(p[0]);
        EXPECT_TRUE(received == doc);
    }
    // Nothing was made beside the links.
    EXPECT_EQ(listing(dir.path()).size(), 1u);
}

// A read-only mount refuses file and directory alike: open fails cleanly.
TEST(output_file, read_only_mount) {
    temp_dir dir;
    mount_guard m{dir.file("ro")};
    ASSERT_EQ(mkdir(m.path.c_str(), 0755), 0);
    std::string path = m.path + "/doc.pdf";
    bytes old = pattern(500, 16);
    write_file(path, old);
    if (mount(m.path.c_str(), m.path.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    m.mounted = true;
    if (mount(nullptr, m.path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "cannot remount read-only: " << std::strerror(errno);
    for (output_temp temp : {output_temp::any, output_temp::named}) {
        output_file out;
        EXPECT_FALSE(out.open(path.c_str(), temp));
        EXPECT_EQ(out.error(), output_error::open);
        EXPECT_EQ(out.error_number(), EROFS);
        EXPECT_STREQ(out.error_text(), "cannot open output file");
    }
    EXPECT_TRUE(read_file(path) == old);
}

TEST(output_file, full_device_fails_on_write_or_commit) {
    temp_dir dir;
    std::string full = device(dir, "full", 7);
    if (full.empty()) GTEST_SKIP() << "cannot make a device node in " << dir.path();
    for (std::size_t n : {std::size_t{100}, std::size_t{3} << 20}) {
        SCOPED_TRACE(n);
        output_file out;
        ASSERT_TRUE(out.open(full.c_str()));
        EXPECT_EQ(out.method(), output_method::direct);
        bytes doc = pattern(n, 17);
        // Small writes wait in the buffer; big ones reach the device at once.
        bool buffered = n < (1u << 20);
        EXPECT_EQ(out.write(doc.data(), doc.size()), buffered);
        EXPECT_EQ(out.write("x", 1), buffered);  // the first error sticks
        EXPECT_FALSE(out.commit());
        EXPECT_EQ(out.error(), output_error::write);
        EXPECT_EQ(out.error_number(), ENOSPC);
        EXPECT_FALSE(out.write("x", 1));
    }
}

TEST(output_file, open_errors) {
    temp_dir dir;
    ASSERT_EQ(symlink("loop2", dir.file("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", dir.file("loop2").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    struct case_t {
        std::string path;
        int err;
    } cases[] = {
        {dir.file("missing/doc.pdf"), ENOENT},
        {dir.file("loop1"), ELOOP},
        {dir.file("sub"), EISDIR},
        {dir.file("sub/"), EISDIR},
        {"", ENOENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        output_file out;
        EXPECT_FALSE(out.open(c.path.c_str()));
        EXPECT_EQ(out.error(), output_error::open);
        EXPECT_EQ(out.error_number(), c.err);
        EXPECT_FALSE(out.write("x", 1));
        EXPECT_EQ(out.error(), output_error::open);
    }
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"loop1", "loop2", "sub"}));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    for (int fd : {-1, fds[0]}) {
        output_file out;
        EXPECT_FALSE(out.open_fd(fd));
        EXPECT_EQ(out.error(), output_error::open);
        EXPECT_EQ(out.error_number(), EBADF);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

// copy_from between writes gives the exact bytes at the right offsets, into
// a regular file (copy_file_range), a pipe (the plain copy), memory and a
// write function.
TEST(output_file, copy_from_copies_exact_bytes) {
    temp_dir dir;
    bytes src = pattern((3u << 20) + 11, 18);
    std::string src_path = dir.file("image.jpg");
    write_file(src_path, src);
    int in = ::open(src_path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    struct piece {
        std::size_t offset, size;  // of src; size 0 marks a write of "text"
    } const pieces[] = {{0, 0}, {12345, (2u << 20) + 7}, {0, 0}, {0, 10}, {src.size() - 5, 5}, {0, 0}};
    bytes want;
    for (const auto &p : pieces) {
        if (p.size == 0)
            want.insert(want.end(), {'t', 'e', 'x', 't'});
        else
            want.insert(want.end(), src.begin() + static_cast<long>(p.offset),
                        src.begin() + static_cast<long>(p.offset + p.size));
    }
    enum target { to_file, to_pipe, to_memory, to_function };
    for (target t : {to_file, to_pipe, to_memory, to_function}) {
        SCOPED_TRACE(t == to_file ? "file" : t == to_pipe ? "pipe" : t == to_memory ? "memory" : "function");
        int fds[2] = {-1, -1};
        bytes received;
        std::thread reader;
        output_file out;
        std::string path = dir.file("doc.pdf");
        if (t == to_pipe) {
            ASSERT_EQ(pipe(fds), 0);
            reader = std::thread([&] {
                std::uint8_t buf[65536];
                ssize_t r;
                while ((r = ::read(fds[0], buf, sizeof buf)) > 0) received.insert(received.end(), buf, buf + r);
            });
            ASSERT_TRUE(out.open_fd(fds[1]));
            EXPECT_EQ(out.method(), output_method::descriptor);
        } else if (t == to_memory) {
            ASSERT_TRUE(out.open_memory());
            EXPECT_EQ(out.method(), output_method::memory);
        } else if (t == to_function) {
            ASSERT_TRUE(out.open_function(append_piece, &received));
            EXPECT_EQ(out.method(), output_method::function);
        } else {
            ASSERT_TRUE(out.open(path.c_str()));
        }
        std::uint64_t at = 0;
        for (const auto &p : pieces) {
            EXPECT_EQ(out.offset(), at);
            if (p.size == 0)
                ASSERT_TRUE(out.write("text", 4));
            else
                ASSERT_TRUE(out.copy_from(in, p.offset, p.size));
            at += p.size ? p.size : 4;
        }
        EXPECT_EQ(out.offset(), want.size());
        ASSERT_TRUE(out.commit());
        if (t == to_pipe) {
            EXPECT_NE(fcntl(fds[1], F_GETFD), -1);  // still the caller's
            ::close(fds[1]);
            reader.join();
            ::close(fds[0]);
            EXPECT_TRUE(received == want);
        } else if (t == to_memory) {
            std::uint64_t size = 0;
            malloc_ptr<std::uint8_t> doc = out.take_memory(&size);
            ASSERT_TRUE(doc);
            EXPECT_TRUE(bytes(doc.get(), doc.get() + size) == want);
        } else if (t == to_function) {
            EXPECT_TRUE(received == want);
        } else {
            EXPECT_TRUE(read_file(path) == want);
        }
    }
    // Reading past the input's end fails the document, which then does not
    // replace the one before it.
    bytes before = read_file(dir.file("doc.pdf"));
    output_file out;
    ASSERT_TRUE(out.open(dir.file("doc.pdf").c_str()));
    EXPECT_FALSE(out.copy_from(in, src.size() - 10, 20));
    EXPECT_EQ(out.error(), output_error::read);
    EXPECT_STREQ(out.error_text(), "cannot read input");
    EXPECT_FALSE(out.commit());
    EXPECT_TRUE(read_file(dir.file("doc.pdf")) == before);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"doc.pdf", "image.jpg"}));
    ::close(in);
}

// The memory output: pieces of every size, across many doublings, come
// out as written; the buffer is the caller's once, and only after a commit.
TEST(output_file, memory_output_hands_over_the_document_once) {
    const bytes data = pattern((9u << 20) + 3, 21);
    output_file out;
    ASSERT_TRUE(out.open_memory());
    ASSERT_TRUE(write_pieces(out, data));
    EXPECT_EQ(out.offset(), data.size());
    std::uint64_t size = 99;
    EXPECT_FALSE(out.take_memory(&size));  // not before the commit
    EXPECT_EQ(size, 0u);
    ASSERT_TRUE(out.commit());
    EXPECT_FALSE(out.is_open());
    malloc_ptr<std::uint8_t> doc = out.take_memory(&size);
    ASSERT_TRUE(doc);
    ASSERT_EQ(size, data.size());
    EXPECT_EQ(std::memcmp(doc.get(), data.data(), data.size()), 0);
    EXPECT_FALSE(out.take_memory(&size));
    EXPECT_EQ(size, 0u);

    // An empty document is still a buffer; a reopened output starts afresh.
    ASSERT_TRUE(out.open_memory());
    ASSERT_TRUE(out.commit());
    doc = out.take_memory(&size);
    EXPECT_TRUE(doc);
    EXPECT_EQ(size, 0u);

    // A failure, an abort or a reopening before the take leaves nothing.
    temp_dir dir;
    std::string src_path = dir.file("short.bin");
    write_file(src_path, pattern(100, 3));
    int in = ::open(src_path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_TRUE(out.open_memory());
    ASSERT_TRUE(out.write("abc", 3));
    EXPECT_FALSE(out.copy_from(in, 90, 20));
    EXPECT_EQ(out.error(), output_error::read);
    EXPECT_FALSE(out.write("d", 1));
    EXPECT_FALSE(out.commit());
    EXPECT_FALSE(out.take_memory(&size));
    ::close(in);
    for (bool reopen : {false, true}) {
        ASSERT_TRUE(out.open_memory());
        ASSERT_TRUE(out.write("abc", 3));
        ASSERT_TRUE(out.commit());
        if (reopen)
            ASSERT_TRUE(out.open_memory());
        else
            out.abort();
        EXPECT_FALSE(out.take_memory(&size));
        EXPECT_EQ(size, 0u);
    }
}

// A write function gets the document in order, in pieces of at least one
// byte and of at most the buffer's size but for a large write, which comes
// whole; nothing before the buffer fills or the commit.  The first piece it
// refuses ends the document: no piece after it, every call after it false.
TEST(output_file, write_function_gets_the_document_in_order_and_its_refusal_ends_it) {
    struct taker {
        bytes got;
        std::vector<std::size_t> sizes;
        std::size_t refuse_at = SIZE_MAX;  // the call that refuses, from 0
        static int take(void *user, const std::uint8_t *data, std::size_t size) {
            auto &t = *static_cast<taker *>(user);
            const bool refused = t.sizes.size() == t.refuse_at;
            t.sizes.push_back(size);
            if (!refused) t.got.insert(t.got.end(), data, data + size);
            return refused ? 7 : 0;
        }
    };
    const bytes data = pattern((9u << 20) + 3, 22);
    {
        taker t;
        output_file out;
        ASSERT_TRUE(out.open_function(taker::take, &t));
        ASSERT_TRUE(out.write(data.data(), 1000));
        EXPECT_TRUE(t.sizes.empty()) << "written before the buffer filled";
        ASSERT_TRUE(write_pieces(out, bytes(data.begin() + 1000, data.end())));
        ASSERT_TRUE(out.commit());
        EXPECT_FALSE(out.is_open());
        EXPECT_TRUE(t.got == data);
        for (std::size_t n : t.sizes) {
            EXPECT_GT(n, 0u);
            EXPECT_TRUE(n <= (1u << 20) || n == (3u << 20)) << n;
        }
    }
    for (std::size_t refuse_at : {0, 1, 4}) {
        SCOPED_TRACE(refuse_at);
        taker t;
        t.refuse_at = refuse_at;
        output_file out;
        ASSERT_TRUE(out.open_function(taker::take, &t));
        bool ok = write_pieces(out, data);
        ok = ok && out.commit();
        EXPECT_FALSE(ok);
        EXPECT_EQ(out.error(), output_error::stopped);
        EXPECT_EQ(out.error_number(), 0);
        EXPECT_EQ(t.sizes.size(), refuse_at + 1) << "called after its refusal";
        EXPECT_FALSE(out.write("x", 1));
        EXPECT_FALSE(out.commit());
        EXPECT_EQ(t.sizes.size(), refuse_at + 1);
        EXPECT_TRUE(std::equal(t.got.begin(), t.got.end(), data.begin())) << "not in order";
    }
    // No function, nothing to write to.
    output_file out;
    EXPECT_FALSE(out.open_function(nullptr, nullptr));
    EXPECT_EQ(out.error(), output_error::open);
    EXPECT_FALSE(out.is_open());
}

}  // namespace
