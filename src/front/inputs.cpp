// A list's files as they stand before a conversion does any work: whether
// the output is one of them, which would have the conversion read what it
// is replacing, and which are no regular files (pipes, FIFOs, devices),
// read whole into memory as standard input is: they can be read only once
// and have no size to go by, while the loaders, the look ahead for alpha
// and the measure of what a load costs each read a file as they need.
#include "front/front.h"
#include "front/formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace pagino {

namespace {

// The largest stream taken: the largest JPEG file the loaders take, far
// beyond any PNG whose picture the decoder takes.
constexpr std::uint64_t kMaxStream = std::uint64_t{1} << 30;
// Enough bytes to tell a picture's signature, read before the rest: a
// stream that is no picture (a device such as /dev/zero among them) is
// refused without being read on.
constexpr std::uint64_t kSignatureBytes = kFormatHead;
constexpr std::uint64_t kFirstRead = std::uint64_t{64} << 10;

// A growing list of entry numbers.
struct index_list {
    malloc_ptr<std::int64_t> items;
    std::int64_t count = 0, capacity = 0;
    bool add(std::int64_t i) {
        if (count == capacity) {
            const std::int64_t cap = capacity ? 2 * capacity : 16;
            void *grown = std::realloc(items.get(), sizeof(std::int64_t) * static_cast<std::size_t>(cap));
            if (!grown) return false;
            items.release();
            items.reset(static_cast<std::int64_t *>(grown));
            capacity = cap;
        }
        items.get()[count++] = i;
        return true;
    }
};

// The file the output of `to` is now, if it is one already.
bool output_file_of(output_target to, struct stat *st) {
    if (to.path) return stat(to.path, st) == 0;
    if (to.fd >= 0) return fstat(to.fd, st) == 0;
    return false;
}

bool fail(streamed_entry *e, pagino_status status, int err = 0) {
    e->why.status = status;
    e->why.err = err;
    e->bytes.reset();
    e->size = 0;
    return false;
}

// Reads up to want bytes more into e's buffer, growing it: false on a
// failure (kept in e), else true with *ended at the end of the stream.
bool read_more(int fd, std::uint64_t want, streamed_entry *e, std::uint64_t *cap, bool *ended) {
    if (e->size + want > *cap) {
        const std::uint64_t grown_cap = e->size + want;
        void *grown = std::realloc(e->bytes.get(), alloc_size(grown_cap));
        if (!grown) return fail(e, PAGINO_STATUS_OUT_OF_MEMORY);
        e->bytes.release();
        e->bytes.reset(static_cast<std::uint8_t *>(grown));
        *cap = grown_cap;
    }
    std::uint64_t got = 0;
    while (got < want) {
        const ssize_t n = read(fd, e->bytes.get() + e->size, held_size(want - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(e, PAGINO_STATUS_CANNOT_READ, errno);
        if (n == 0) {
            *ended = true;
            return true;
        }
        e->size += static_cast<std::uint64_t>(n);
        got += static_cast<std::uint64_t>(n);
    }
    return true;
}

void read_stream(const char *path, streamed_entry *e) {
    // A blocking open: a FIFO opens once a writer does, as cat waits.
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        fail(e, PAGINO_STATUS_CANNOT_OPEN, errno);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        fail(e, PAGINO_STATUS_CANNOT_OPEN, EISDIR);
        return;
    }
    std::uint64_t cap = 0;
    bool ended = false;
    if (!read_more(fd.get(), kSignatureBytes, e, &cap, &ended)) return;
    if (e->size == 0) {
        fail(e, PAGINO_STATUS_EMPTY_FILE);
        return;
    }
    if (!starts_as_image(e->bytes.get(), e->size)) {
        fail(e, PAGINO_STATUS_NOT_IMAGE);
        return;
    }
    std::uint64_t want = kFirstRead;
    while (!ended) {
        if (e->size >= kMaxStream) {
            fail(e, PAGINO_STATUS_IMAGE_TOO_LARGE);
            return;
        }
        if (!read_more(fd.get(), want < kMaxStream - e->size ? want : kMaxStream - e->size, e, &cap,
                       &ended))
            return;
        want = e->size;  // doubling: a stream of n bytes costs O(n) copying
    }
}

}  // namespace

const streamed_entry *stream_set::find(std::int64_t i) const {
    std::size_t lo = 0, hi = count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (items[mid].index < i)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < count && items[lo].index == i ? &items[lo] : nullptr;
}

void stream_set::release(std::int64_t i) {
    if (const streamed_entry *e = find(i)) {
        streamed_entry &held = items[e - items.get()];
        held.bytes.reset();
        held.size = 0;
    }
}

pagino_status survey_inputs(const input_list &in, output_target to, stream_set *streams,
                            std::int64_t *at) {
    *at = -1;
    if (in.images) return PAGINO_OK;
    struct stat out;
    const bool out_exists = output_file_of(to, &out);
    if (!out_exists && !streams) return PAGINO_OK;
    index_list found;
    for (std::int64_t i = 0; i < in.count; ++i) {
        const char *path = in.paths[i];
        struct stat st;
        // What cannot be looked at now is the load's to report.
        if (!path || stat(path, &st) != 0) continue;
        if (out_exists && st.st_dev == out.st_dev && st.st_ino == out.st_ino) {
            *at = i;
            return PAGINO_STATUS_OUTPUT_IS_INPUT;
        }
        if (streams && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !found.add(i))
            return PAGINO_STATUS_OUT_OF_MEMORY;
    }
    if (!streams || found.count == 0) return PAGINO_OK;
    streams->items.reset(new (std::nothrow) streamed_entry[static_cast<std::size_t>(found.count)]);
    if (!streams->items) return PAGINO_STATUS_OUT_OF_MEMORY;
    streams->count = static_cast<std::size_t>(found.count);
    for (std::size_t k = 0; k < streams->count; ++k) streams->items[k].index = found.items.get()[k];
    return PAGINO_OK;
}

void read_streams(const input_list &in, stream_set *set) {
    for (std::size_t k = 0; k < set->count; ++k) read_stream(in.paths[set->items[k].index], &set->items[k]);
}

}  // namespace pagino
