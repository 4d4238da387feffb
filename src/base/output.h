// The output file: a document streamed to disk that replaces the file at its
// path only once it is complete, so that a failed or interrupted run never
// leaves a truncated document where the old one was; or streamed into a
// growing buffer that the caller takes once it is complete; or handed piece
// by piece to a caller's function as it is written.  Buffered writing (to a
// descriptor or a function) is output.cpp's, the memory output
// output_memory.cpp's and the safe replacement of a path
// output_replace.cpp's.
#ifndef PAGINO_BASE_OUTPUT_H
#define PAGINO_BASE_OUTPUT_H

#include "base/memory.h"

#include <cstddef>
#include <cstdint>

struct stat;

namespace pagino {

// What failed first; the callers' messages follow from it.
enum class output_error {
    none,
    open,     // the output could not be opened or created
    write,    // writing, flushing or closing the output failed
    read,     // copy_from could not read its input in full
    replace,  // the finished document could not be put in the target's place
    stopped,  // the write function asked for no more
};

// Takes the next piece of a document; anything but 0 refuses it and every
// piece after it.
using output_write_fn = int (*)(void *user, const std::uint8_t *data, std::size_t size);

// How the document reaches its path.
enum class output_method {
    none,         // not open
    unnamed,      // an O_TMPFILE file, linked and renamed over the target
    named,        // a hidden temporary file, renamed over the target
    direct,       // the target itself written in place: a device or FIFO as
                  // the document comes, a regular file only at commit, from
                  // a complete copy staged in a temporary file elsewhere
    descriptor,   // a caller's descriptor, never closed here
    memory,       // a malloc'd buffer, taken with take_memory after commit
    function,     // a caller's write function
};

// Which temporary file open() may use.  `named` skips the unnamed file, for
// file systems where it is known to misbehave, and so that tests reach the
// fallback on any file system.
enum class output_temp { any, named };

class output_file {
public:
    output_file() = default;
    ~output_file() { abort(); }
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;

    // Opens path for a new document.  A symbolic link chain is followed: the
    // links stay, the file they name is replaced.  A target that is not a
    // regular file (a device, a FIFO, a pipe reached through /dev/stdout or
    // /proc/self/fd) is written in place as the document comes.  A regular
    // file that cannot be replaced by renaming (it has several hard links,
    // or sits in a directory we may not write but is writable itself) is
    // written in place too, but only at commit: the document is staged in a
    // temporary file in TMPDIR, else /tmp, so that a failure before commit
    // leaves the old file as it was.
    bool open(const char *path, output_temp temp = output_temp::any);
    // Writes to a descriptor the caller owns (pipe, socket, stdout).
    bool open_fd(int fd);
    // Writes into a buffer of its own, which grows geometrically, so that a
    // document of n bytes costs O(n) copying in all.
    bool open_memory();
    // Hands the document to fn in order, in pieces of at least one byte, as
    // the buffer fills and at commit (a large piece of its own at once).
    bool open_function(output_write_fn fn, void *user);

    // Buffered; false once anything has failed.
    bool write(const void *p, std::size_t n);
    // Appends n bytes of in_fd from offset, in the kernel where it can.
    bool copy_from(int in_fd, std::uint64_t offset, std::uint64_t n);
    // Bytes accepted so far: the offset of the next byte in the document.
    std::uint64_t offset() const { return offset_; }

    // Flushes, closes, and puts the document in the target's place.  False
    // on any failure, the target then left as it was (but for a device or
    // FIFO, which has had the document as it came, and a failure while a
    // staged document is copied over a regular file).  The output is closed
    // after.
    bool commit();
    // Drops the document: the temporary file disappears, the target stays;
    // a buffer, committed or not, is freed.
    void abort();
    // After a successful commit of a memory output: the document, malloc'd
    // and exactly *size bytes long (at least one byte is allocated), handed
    // to the caller.  Null otherwise, and on a second call.
    malloc_ptr<std::uint8_t> take_memory(std::uint64_t *size);

    bool is_open() const { return method_ != output_method::none; }
    output_method method() const { return method_; }
    output_error error() const { return error_; }
    int error_number() const { return errno_; }     // errno of the first failure
    const char *error_text() const;                 // a short message for it

private:
    // The write buffer's size, and the most one system call moves (Linux
    // caps a write near 2 GiB).
    static constexpr std::size_t kBufSize = std::size_t{1} << 20;
    static constexpr std::size_t kMaxIo = std::size_t{1} << 30;

    bool fail(output_error e, int err);
    void close_all();
    // Buffered writing (output.cpp).
    bool flush();
    bool write_out(const std::uint8_t *p, std::size_t n);
    bool copy_by_pread(int in_fd, std::uint64_t offset, std::uint64_t n);
    // The memory output (output_memory.cpp).
    bool write_memory(const std::uint8_t *p, std::size_t n);
    bool reserve(std::uint64_t more);
    bool copy_into_memory(int in_fd, std::uint64_t offset, std::uint64_t n);
    bool commit_memory();
    // Safe replacement (output_replace.cpp).
    bool open_target(const struct stat *st, bool exists, bool in_place, output_temp temp, const char *target);
    bool open_temp(output_temp temp, const struct stat *old);
    void drop_temp();
    bool link_unnamed();
    bool open_staged(int target_fd);
    bool copy_staged();
    bool commit_file();

    // Outputs to a descriptor or a function: the bytes not yet written out.
    malloc_ptr<std::uint8_t> buf_;
    std::size_t used_ = 0;
    // The memory output: the document so far and the room allocated for it.
    struct memory_doc {
        malloc_ptr<std::uint8_t> data;
        std::size_t length = 0, capacity = 0;
    } mem_;
    malloc_ptr<std::uint8_t> taken_;  // the committed document, until taken
    std::uint64_t taken_size_ = 0;
    std::uint64_t offset_ = 0;
    int fd_ = -1;
    output_write_fn write_fn_ = nullptr;  // with its user's pointer
    void *write_user_ = nullptr;
    int dir_fd_ = -1;                // the target's directory, for temp files
    int target_fd_ = -1;             // direct writing of a regular file: the target
    malloc_ptr<char> name_;          // the target's name within dir_fd_
    malloc_ptr<char> temp_name_;     // the named temporary file, while it exists
    output_method method_ = output_method::none;
    output_error error_ = output_error::none;
    int errno_ = 0;
};

}  // namespace pagino

#endif
