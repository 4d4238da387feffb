// write_nosignal.  A socket takes send(MSG_NOSIGNAL), which raises nothing.
// Anything else that can raise SIGPIPE (a pipe, a FIFO) is written with
// SIGPIPE blocked in this thread: the signal a write raises is directed at
// the thread that wrote, so it then stays pending here, and is consumed
// before the mask is restored, unless one was pending before the write (a
// blocked signal does not queue: the one raised here is that one, which
// stays the caller's).
#include "base/nosignal.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace pagino {

ssize_t write_nosignal(int fd, const void *p, std::size_t n) {
#ifdef MSG_NOSIGNAL
    const ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
    if (sent >= 0 || errno != ENOTSOCK) return sent;
#endif
    sigset_t pipe_only, old, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // Where the mask cannot be changed, the plain write is all there is.
    if (pthread_sigmask(SIG_BLOCK, &pipe_only, &old) != 0) return write(fd, p, n);
    const bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    const ssize_t r = write(fd, p, n);
    const int err = errno;
    if (r < 0 && err == EPIPE && !was_pending && sigpending(&pending) == 0 &&
        sigismember(&pending, SIGPIPE) == 1) {
        const timespec now = {0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return r;
}

}  // namespace pagino
