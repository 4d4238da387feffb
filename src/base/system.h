// The Linux calls that the output uses for speed, where the system has
// them.  Elsewhere (WebAssembly, other systems) each fails with ENOSYS,
// and its caller takes the portable way it already has for a kernel or a
// file system that refuses the call; PAGINO_PORTABLE makes a Linux build
// take it too, so that the tests run it.
#ifndef PAGINO_BASE_SYSTEM_H
#define PAGINO_BASE_SYSTEM_H

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#if defined(__linux__) && !defined(PAGINO_PORTABLE)
#define PAGINO_LINUX_IO 1
#include <sys/random.h>
#else
#define PAGINO_LINUX_IO 0
#endif

namespace pagino {

// getrandom(buf, n, GRND_NONBLOCK).
inline ssize_t sys_random(void *buf, std::size_t n) {
#if PAGINO_LINUX_IO
    return getrandom(buf, n, GRND_NONBLOCK);
#else
    (void)buf;
    (void)n;
    errno = ENOSYS;
    return -1;
#endif
}

// copy_file_range(in, in_off, out, out_off, n, 0).
inline ssize_t sys_copy_range(int in, off_t *in_off, int out, off_t *out_off, std::size_t n) {
#if PAGINO_LINUX_IO
    return copy_file_range(in, in_off, out, out_off, n, 0);
#else
    (void)in, (void)in_off, (void)out, (void)out_off, (void)n;
    errno = ENOSYS;
    return -1;
#endif
}

// fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size): room reserved, the size kept.
// Kept in a portable Linux build: without it a full disk is met while the
// target is overwritten, and the tests of a target that must survive one
// would fail there for want of the call, not of the code under test.
inline int sys_reserve(int fd, off_t size) {
#if defined(__linux__)
    return fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
#else
    (void)fd, (void)size;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace pagino

#endif
