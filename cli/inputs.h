// Inputs: what each one is, checked before any page is made, and the ways
// a list of them reaches the tool (arguments, a list file, standard input).
#ifndef PAGINO_CLI_INPUTS_H
#define PAGINO_CLI_INPUTS_H

#include "pagino.h"

#include <string>
#include <vector>

namespace cli {

enum class format { neither = 0, png = 1, jpeg = 2 };

// One problem an input has, worded for a person; "" when it has none.
// Follows symbolic links; a directory is reported as one.
std::string input_problem(const std::string &path, format *fmt, bool *is_dir);

// The entries of a directory the library's conversion of it takes as pages
// with the settings of ctx, and the ones it leaves out (for --verbose),
// each in the order of ctx.
struct dir_listing {
    std::vector<std::string> images, skipped;
    int open_errno = 0;
};
dir_listing list_directory(pagino_context *ctx, const std::string &dir);

// Paths of a list file, one per line or NUL-separated; empty entries are
// dropped.  False with errno set when it cannot be read.
bool read_list(int fd, bool nul, std::vector<std::string> *out);

}  // namespace cli

#endif
