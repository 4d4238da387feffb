// Safe replacement of the file at a path.  A document is written to a
// temporary file in the target's directory and renamed over the target once
// complete: readers of the target see the old document or the whole new
// one, never a prefix, and a run that fails or is killed leaves the old
// document as it was.  The unnamed O_TMPFILE file is preferred because it
// has no name until commit, so even SIGKILL leaves nothing behind; where
// the file system lacks it a hidden named file serves, which a killed
// process does leave behind.  Where the target must keep its inode (hard
// links) or its directory takes no new file, the document is staged in a
// temporary file elsewhere and copied over the target at commit, so that
// only a failure during that copy can leave it changed.
//
// No fsync: the rename protects against failed and killed runs, not against
// a power cut, which may leave the new name pointing at blocks not yet
// written.  A caller who needs that can ask for it separately.
#include "base/output.h"
#include "base/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pagino {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a chain
// The temporary names must fit NAME_MAX with the dot and the suffix added.
constexpr std::size_t kMaxStem = 200;
constexpr std::size_t kSuffix = 6;
constexpr int kNameTries = 100;

malloc_ptr<char> copy_string(const char *s, std::size_t n) {
    malloc_ptr<char> r(static_cast<char *>(std::malloc(n + 1)));
    if (r) {
        std::memcpy(r.get(), s, n);
        r.get()[n] = '\0';
    }
    return r;
}

// The file a chain of symbolic links ends at, as a path; the directories on
// the way are the kernel's to resolve.  Null with errno set on failure.
malloc_ptr<char> follow_links(const char *path) {
    malloc_ptr<char> cur = copy_string(path, std::strlen(path));
    malloc_ptr<char> target(static_cast<char *>(std::malloc(PATH_MAX)));
    if (!cur || !target) {
        errno = ENOMEM;
        return nullptr;
    }
    for (int i = 0; i <= kMaxLinks; ++i) {
        ssize_t len = readlink(cur.get(), target.get(), PATH_MAX);
        // Not a link, or nothing there yet: this is the file to write.
        if (len < 0) return cur;
        if (len >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        auto n = static_cast<std::size_t>(len);
        const char *slash = std::strrchr(cur.get(), '/');
        if (target.get()[0] == '/' || !slash) {
            cur = copy_string(target.get(), n);
        } else {
            // A relative link is relative to the directory holding the link.
            auto dir = static_cast<std::size_t>(slash - cur.get()) + 1;
            malloc_ptr<char> next(static_cast<char *>(std::malloc(dir + n + 1)));
            if (next) {
                std::memcpy(next.get(), cur.get(), dir);
                std::memcpy(next.get() + dir, target.get(), n);
                next.get()[dir + n] = '\0';
            }
            cur = std::move(next);
        }
        if (!cur) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    errno = ELOOP;
    return nullptr;
}

// Writes ".<name>.XXXXXX" into out (capacity at least kMaxStem + kSuffix + 3)
// with a fresh random suffix.
void temp_name(const char *name, int attempt, char *out) {
    constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char r[kSuffix];
    if (sys_random(r, sizeof r) != static_cast<ssize_t>(sizeof r)) {
        // No entropy yet: the clock still differs between tries, and
        // O_EXCL or EEXIST catches any collision.
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        auto v = static_cast<std::uint64_t>(ts.tv_nsec) ^
                 (static_cast<std::uint64_t>(getpid()) << 32) ^
                 static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15u;
        for (auto &c : r) {
            c = static_cast<unsigned char>(v);
            v = v >> 8 | v << 56;
        }
    }
    std::size_t stem = std::strlen(name);
    if (stem > kMaxStem) stem = kMaxStem;
    std::size_t k = 0;
    out[k++] = '.';
    std::memcpy(out + k, name, stem);
    k += stem;
    out[k++] = '.';
    for (unsigned char c : r) out[k++] = kAlphabet[c % (sizeof kAlphabet - 1)];
    out[k] = '\0';
}

constexpr std::size_t kTempCap = kMaxStem + kSuffix + 3;

}  // namespace

void output_file::drop_temp() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (temp_name_) unlinkat(dir_fd_, temp_name_.get(), 0);
    temp_name_.reset();
    method_ = output_method::none;
}

// Creates the temporary file in dir_fd_ and, when it replaces old, gives it
// old's owner and mode bits.  False with errno set if no temporary file can
// stand in for the target; EACCES, EPERM or EROFS then mean the directory or
// the ownership forbids it, and writing in place may still serve.
bool output_file::open_temp(output_temp temp, const struct stat *old) {
    // A replacement is private until its mode is set; a new file gets the
    // mode fopen would give it, umask and default ACL applied by the kernel.
    mode_t create_mode = old ? 0600 : 0666;
    if (temp == output_temp::any) {
        fd_ = openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, create_mode);
        if (fd_ >= 0) {
            method_ = output_method::unnamed;
        } else if (errno == EACCES || errno == EPERM || errno == EROFS ||
                   errno == ENOSPC || errno == EDQUOT || errno == ENOMEM) {
            return false;
        }
        // Anything else (EOPNOTSUPP, EISDIR from kernels that predate the
        // flag, EINVAL...) means the file system cannot: name the file.
    }
    if (fd_ < 0) {
        malloc_ptr<char> name(static_cast<char *>(std::malloc(kTempCap)));
        if (!name) {
            errno = ENOMEM;
            return false;
        }
        for (int i = 0; i < kNameTries && fd_ < 0; ++i) {
            temp_name(name_.get(), i, name.get());
            fd_ = openat(dir_fd_, name.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                         create_mode);
            if (fd_ < 0 && errno != EEXIST) return false;
        }
        if (fd_ < 0) return false;
        temp_name_ = std::move(name);
        method_ = output_method::named;
    }
    if (!old) return true;
    struct stat now{};
    if (fstat(fd_, &now) != 0) {
        int err = errno;
        drop_temp();
        errno = err;
        return false;
    }
    // Replacing a file must not take it from its owner: where we may not give
    // the new file the old owner, the old file is written in place instead.
    if ((old->st_uid != now.st_uid || old->st_gid != now.st_gid) &&
        fchown(fd_, old->st_uid, old->st_gid) != 0) {
        drop_temp();
        errno = EPERM;
        return false;
    }
    // After fchown, which clears the set-id bits.
    if (fchmod(fd_, old->st_mode & 07777) != 0) {
        int err = errno;
        drop_temp();
        errno = err;
        return false;
    }
    return true;
}

bool output_file::open(const char *path, output_temp temp) {
    abort();
    error_ = output_error::none;
    errno_ = 0;
    offset_ = 0;
    if (!path || !*path) return fail(output_error::open, ENOENT);
    buf_.reset(static_cast<std::uint8_t *>(std::malloc(kBufSize)));
    if (!buf_) return fail(output_error::open, ENOMEM);

    // A device, a FIFO or a pipe, even through links: the link chain of
    // /dev/stdout ends in /proc at a name such as "pipe:[123]" that only
    // the kernel can open, and there is nothing to replace.
    struct stat seen{};
    if (stat(path, &seen) == 0 && !S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode)) {
        fd_ = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            int err = errno;
            abort();
            return fail(output_error::open, err);
        }
        method_ = output_method::direct;
        return true;
    }

    malloc_ptr<char> target = follow_links(path);
    if (!target) return fail(output_error::open, errno);
    const char *slash = std::strrchr(target.get(), '/');
    malloc_ptr<char> dir;
    if (!slash) {
        dir = copy_string(".", 1);
        name_ = copy_string(target.get(), std::strlen(target.get()));
    } else {
        auto dir_len = static_cast<std::size_t>(slash - target.get());
        dir = copy_string(target.get(), dir_len ? dir_len : 1);  // "/name": the root
        name_ = copy_string(slash + 1, std::strlen(slash + 1));
    }
    if (!dir || !name_) return fail(output_error::open, ENOMEM);
    dir_fd_ = ::open(dir.get(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return fail(output_error::open, errno);

    bool in_place = !*name_.get();  // "dir/": let the kernel say what it is
    struct stat st{};
    bool exists = false;
    if (!in_place) {
        if (fstatat(dir_fd_, name_.get(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            exists = true;
        } else if (errno != ENOENT) {
            int err = errno;
            abort();
            return fail(output_error::open, err);
        }
    }
    if (exists) {
        // A link that appeared after follow_links looked, or a chain too long.
        if (S_ISLNK(st.st_mode)) {
            abort();
            return fail(output_error::open, ELOOP);
        }
        // Renaming would make a device or FIFO a regular file, and would
        // split a hard-linked file from its other names.
        in_place = !S_ISREG(st.st_mode) || st.st_nlink != 1;
        // A file we may not write stays as fopen would leave it, though the
        // directory would let us replace it.
        if (!in_place && faccessat(dir_fd_, name_.get(), W_OK, AT_EACCESS) != 0) {
            int err = errno;
            abort();
            return fail(output_error::open, err);
        }
        // In a sticky directory only the owners may replace a file.
        struct stat dst{};
        if (!in_place && geteuid() != 0 && fstat(dir_fd_, &dst) == 0 &&
            (dst.st_mode & S_ISVTX) && st.st_uid != geteuid() && dst.st_uid != geteuid())
            in_place = true;
    }
    return open_target(&st, exists, in_place, temp, target.get());
}

// The rest of open once the target is known: a temporary file beside it,
// or the target written in place (staged for a regular file).
bool output_file::open_target(const struct stat *st, bool exists, bool in_place, output_temp temp,
                              const char *target) {
    if (!in_place) {
        if (open_temp(temp, exists ? st : nullptr)) return true;
        int err = errno;
        if (!exists || (err != EACCES && err != EPERM && err != EROFS)) {
            abort();
            return fail(output_error::open, err);
        }
    }
    // A regular file in place: opened now, so that a file we may not write
    // fails here, but changed only at commit, from the staged document.
    if (exists && S_ISREG(st->st_mode)) {
        int target_fd = openat(dir_fd_, name_.get(), O_WRONLY | O_CLOEXEC);
        if (target_fd < 0 || !open_staged(target_fd)) {
            int err = errno;
            if (target_fd >= 0) ::close(target_fd);
            abort();
            return fail(output_error::open, err);
        }
        ::close(dir_fd_);
        dir_fd_ = -1;
        return true;
    }
    // A device or FIFO, or a name the kernel must judge: written as the
    // document comes.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    fd_ = *name_.get() ? openat(dir_fd_, name_.get(), kFlags, 0666)
                       : ::open(target, kFlags, 0666);
    if (fd_ < 0) {
        int err = errno;
        abort();
        return fail(output_error::open, err);
    }
    method_ = output_method::direct;
    ::close(dir_fd_);
    dir_fd_ = -1;
    return true;
}

// Gives the unnamed file a hidden name beside the target, for the rename.
bool output_file::link_unnamed() {
    malloc_ptr<char> name(static_cast<char *>(std::malloc(kTempCap)));
    if (!name) return fail(output_error::replace, ENOMEM);
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    bool by_fd = true;
    for (int i = 0; i < kNameTries; ++i) {
        temp_name(name_.get(), i, name.get());
        // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; the /proc link does not.
        int r = by_fd ? linkat(fd_, "", dir_fd_, name.get(), AT_EMPTY_PATH) : -1;
        if (r != 0 && (!by_fd || errno == EPERM || errno == ENOENT)) {
            by_fd = false;
            r = linkat(AT_FDCWD, proc, dir_fd_, name.get(), AT_SYMLINK_FOLLOW);
        }
        if (r == 0) {
            temp_name_ = std::move(name);
            return true;
        }
        if (errno != EEXIST) return fail(output_error::replace, errno);
    }
    return fail(output_error::replace, EEXIST);
}

// A temporary file for a document that will be copied over target_fd at
// commit: in TMPDIR, else /tmp, unnamed (or named and unlinked at once), so
// that it never outlives the process.
bool output_file::open_staged(int target_fd) {
    const char *dirs[2] = {std::getenv("TMPDIR"), "/tmp"};
    int err = ENOENT;
    for (const char *d : dirs) {
        if (!d || !*d) continue;
        int fd = ::open(d, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            err = errno;
            const std::size_t n = std::strlen(d);
            malloc_ptr<char> name(static_cast<char *>(std::malloc(n + 16)));
            if (!name) {
                errno = ENOMEM;
                return false;
            }
            std::snprintf(name.get(), n + 16, "%s/.pagino.XXXXXX", d);
            fd = mkostemp(name.get(), O_CLOEXEC);
            if (fd < 0) {
                err = errno;
                continue;
            }
            unlink(name.get());
        }
        fd_ = fd;
        target_fd_ = target_fd;
        method_ = output_method::direct;
        return true;
    }
    errno = err;
    return false;
}

// The staged document over the target: room for it asked for first, so
// that a full disk fails before the old file is touched.
bool output_file::copy_staged() {
    const auto size = static_cast<off_t>(offset_);
    if (size > 0 && sys_reserve(target_fd_, size) != 0 &&
        (errno == ENOSPC || errno == EDQUOT))
        return fail(output_error::write, errno);
    off_t in_off = 0, out_off = 0;
    while (in_off < size) {
        auto want = static_cast<std::size_t>(size - in_off < static_cast<off_t>(kMaxIo)
                                                 ? size - in_off
                                                 : static_cast<off_t>(kMaxIo));
        ssize_t r = sys_copy_range(fd_, &in_off, target_fd_, &out_off, want);
        if (r < 0 && errno == EINTR) continue;
        if (r > 0) continue;
        // No progress or no support: the plain way, through the buffer.
        ssize_t got = pread(fd_, buf_.get(), want < kBufSize ? want : kBufSize, in_off);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return fail(output_error::write, got < 0 ? errno : ENODATA);
        for (ssize_t done = 0; done < got;) {
            ssize_t w = pwrite(target_fd_, buf_.get() + done, static_cast<std::size_t>(got - done),
                               out_off);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return fail(output_error::write, w < 0 ? errno : ENOSPC);
            done += w;
            out_off += w;
        }
        in_off += got;
    }
    if (ftruncate(target_fd_, size) != 0) return fail(output_error::write, errno);
    int r = ::close(target_fd_);
    target_fd_ = -1;
    if (r != 0) return fail(output_error::write, errno);
    return true;
}

bool output_file::commit_file() {
    bool ok = flush();
    if (ok && method_ == output_method::unnamed) ok = link_unnamed();
    if (ok && target_fd_ >= 0) ok = copy_staged();
    if (method_ != output_method::descriptor && fd_ >= 0) {
        // Data the kernel has not yet passed on may fail here (NFS, FUSE):
        // a failed close is a failed write.
        int r = ::close(fd_);
        fd_ = -1;
        if (r != 0) ok = fail(output_error::write, errno);
    }
    if (ok && temp_name_) {
        if (renameat(dir_fd_, temp_name_.get(), dir_fd_, name_.get()) == 0)
            temp_name_.reset();
        else
            ok = fail(output_error::replace, errno);
    }
    close_all();
    return ok;
}

}  // namespace pagino
