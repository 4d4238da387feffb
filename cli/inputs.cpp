// The output, checked the way a person would before starting a long job,
// and the lists of inputs.
#include "inputs.h"

#include "pagino.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace cli {

problem output_problem(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        // Whether an existing file may be replaced is the library's to find
        // out: it replaces through its directory, or in place.
        if (S_ISDIR(st.st_mode)) return {PAGINO_STATUS_OUTPUT_IS_DIRECTORY};
        return {};
    }
    // ENOENT alone goes on: either the file is yet to be created or its directory is missing, and
    // the second stat tells which. Any other errno, such as EACCES, is reported as it is.
    if (errno != ENOENT) return {PAGINO_STATUS_OUTPUT_OPEN, errno};
    std::size_t slash = path.rfind('/');
    // "out.pdf" gives ".", "/out.pdf" gives "/", and "a/b.pdf" gives "a".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return {PAGINO_STATUS_OUTPUT_NO_DIRECTORY};
        return {PAGINO_STATUS_OUTPUT_OPEN, errno};
    }
    if (!S_ISDIR(st.st_mode)) return {PAGINO_STATUS_OUTPUT_NO_DIRECTORY};
    // Creating an entry in a directory takes both write and search permission.
    if (access(dir.c_str(), W_OK | X_OK) != 0) return {PAGINO_STATUS_OUTPUT_OPEN, errno};
    return {};
}

dir_listing list_directory(pagino_context *ctx, const std::string &dir) {
    dir_listing out;
    // Captures nothing, so that it converts to a plain function pointer; the listing arrives
    // through user instead.
    auto collect = [](const char *path, int32_t taken, void *user) {
        auto *listing = static_cast<dir_listing *>(user);
        (taken ? listing->images : listing->skipped).push_back(path);
    };
    if (pagino_context_list_directory(ctx, dir.c_str(), collect, &out) < 0)
        out.failed = {pagino_context_last_status(ctx), pagino_context_last_errno(ctx)};
    return out;
}

bool read_list(int fd, bool nul, std::vector<std::string> *out) {
    // Gathered whole before splitting, so a path that straddles two reads stays in one piece, and
    // a failed read leaves *out untouched.
    std::string all;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    const char sep = nul ? '\0' : '\n';
    std::size_t i = 0;
    while (i < all.size()) {
        std::size_t j = all.find(sep, i);
        if (j == std::string::npos) j = all.size();
        // "a\n\nb" gives "a" at 0, an empty entry at 2 that is dropped, and "b" at 3, ended by the
        // end of the data.
        if (j > i) out->push_back(all.substr(i, j - i));
        i = j + 1;
    }
    return true;
}

}  // namespace cli
