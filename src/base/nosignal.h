// Writing to a descriptor without SIGPIPE.  A write to a pipe whose reader
// has gone, or to a socket whose peer has closed, raises SIGPIPE, whose
// default action ends the whole process: a library must turn it into a
// failed write (EPIPE) instead, whatever the caller's signal settings.
#ifndef PAGINO_BASE_NOSIGNAL_H
#define PAGINO_BASE_NOSIGNAL_H

#include <sys/types.h>

#include <cstddef>

namespace pagino {

// One write(2) of up to n bytes, as write() returns it (errno EPIPE where
// the reader has gone), never raising SIGPIPE and leaving the thread's
// signal mask and pending signals as they were.
ssize_t write_nosignal(int fd, const void *p, std::size_t n);

}  // namespace pagino

#endif
