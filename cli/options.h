// The tool's options, in one table: the parser, --help, the manual page,
// the shell completions and the README's list of flags are all made from
// it, so that none of them can say something the others do not; and what
// it says of the library's settings it takes from the library's table of
// settings, so that the tool cannot say something the library does not.
#ifndef PAGINO_CLI_OPTIONS_H
#define PAGINO_CLI_OPTIONS_H

#include <span>
#include <string>
#include <vector>

namespace cli {

enum class opt_id {
    output,
    page_size,
    orientation,
    margin,
    fit,
    align,
    grid,
    gap,
    dpi,
    dpi_from_file,
    no_auto_orient,
    compression,
    order,
    frames,
    threads,
    strict,
    from_file,
    null,
    title,
    author,
    subject,
    keywords,
    creator,
    date,
    pdfa,
    flatten,
    bookmarks,
    page_labels,
    direction,
    page_layout,
    page_mode,
    fit_window,
    center_window,
    display_title,
    quiet,
    verbose,
    help,
    version,
};

// What completion offers for a value.
enum class complete_kind { none, words, file, pdf_file };

// A value of a setting with its line of help, as --help lists it.
struct value_line {
    std::string text, help;
};

// An option as the tool shows and parses it.  For one that sets a library
// setting, the form of its value, the completions, the default and the
// value lines come from the library's table of settings; the tool adds
// only what is its own (a flag's fixed value, words on how the tool uses
// the setting).
struct option_info {
    opt_id id;
    const char *name;      // long name, without the dashes
    char short_name;       // 0 for none
    const char *metavar;   // nullptr for a flag without a value
    const char *values;    // for completion: blank-separated words, or nullptr
    complete_kind complete;
    const char *setting;   // the library's setting name the value goes to, or nullptr
    const char *fixed;     // for a flag that sets its setting: the text it sets, else nullptr
    const char *default_text;  // the default as a person reads it, or nullptr
    const char *help;      // one sentence or two, plain text
    const char *summary;   // a few words, for the completions' menus
    std::vector<value_line> lines;  // the values a person chooses from, each with its help
};

std::span<const option_info> options();
const option_info *find_option(opt_id id);

// The text --help prints.
std::string help_text();
// The manual page (roff), the bash and zsh completion scripts, and the
// README's list of flags (Markdown), all from the table.
std::string man_page(const std::string &version);
std::string bash_completion();
std::string zsh_completion();
std::string readme_options();

// The long option nearest to a mistyped one (without dashes), or "" when
// none is near enough to be a likely meaning.
std::string nearest_option(const std::string &typed);
// The long options that start with the given prefix.
std::vector<std::string> options_with_prefix(const std::string &prefix);

}  // namespace cli

#endif
