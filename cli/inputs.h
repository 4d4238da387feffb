// The output, checked before any page is made, a directory's listing, and
// the ways a list of inputs reaches the tool (arguments, a list file,
// standard input).  A problem found is a status of the library's, which
// words it as it words its own; the inputs themselves are the library's to
// check.
#ifndef PAGINO_CLI_INPUTS_H
#define PAGINO_CLI_INPUTS_H

#include "pagino.h"

#include <string>
#include <vector>

namespace cli {

// A problem found before the conversion: PAGINO_OK for none, and the
// system's errno behind it.
struct problem {
    pagino_status status = PAGINO_OK;
    int err = 0;
    explicit operator bool() const { return status != PAGINO_OK; }
};

// What stands in the way of writing path, if anything visibly does: a
// missing directory, a directory in its place, a directory the caller may
// not add a file to.
problem output_problem(const std::string &path);

// The entries of a directory the library's conversion of it takes as pages
// with the settings of ctx, and the ones it leaves out (for --verbose),
// each in the order of ctx.
struct dir_listing {
    std::vector<std::string> images, skipped;
    problem failed;  // why the library could not list it
};
dir_listing list_directory(pagino_context *ctx, const std::string &dir);

// Paths of a list file, one per line or NUL-separated; empty entries are
// dropped.  False with errno set when it cannot be read.
bool read_list(int fd, bool nul, std::vector<std::string> *out);

}  // namespace cli

#endif
