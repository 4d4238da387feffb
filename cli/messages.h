// The library's failures in plain words: "PATH: WHAT[: REASON]", one
// wording per fault, whatever call reported it and whatever the file's
// name.
#ifndef PAGINO_CLI_MESSAGES_H
#define PAGINO_CLI_MESSAGES_H

#include "inputs.h"

#include <string>

namespace cli {

// What a conversion's failure says about an input, from the library's error
// kind, errno and message (path: the failed path the library gave; fmt: the
// input's format by content, so that a decoder's message is named after the
// file's real kind).
std::string input_reason(int kind, int err, const std::string &message, const std::string &path,
                         format fmt);

// What stands in the way of writing path, or "" when nothing visible does:
// a missing directory, a directory in its place, a directory the caller
// may not add a file to.
std::string output_problem(const std::string &path);

// The reason after a failed write, from errno (0 when the library gave
// none) and what can be seen of the path afterwards.
std::string output_reason(const std::string &path, int err, const std::string &message);

}  // namespace cli

#endif
