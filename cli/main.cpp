// pagino: images (PNG, JPEG, TIFF, GIF, BMP, netpbm, JPEG 2000) to one PDF,
// one image per page.  Reads its options from the table in options.cpp,
// hands every setting to the library's one parser, and says what went wrong
// in the library's words: every bad input the conversion found (it checks
// them all), every file of a directory it skipped, and for a problem the
// tool finds itself, the library's message for the status that names it.
//
// Exit status: 0 on success, 1 when the conversion fails, 2 on a usage
// error (an output that is one of the inputs among them).
#include "inputs.h"
#include "options.h"
#include "progress.h"

#include "pagino.h"

#include <fcntl.h>
#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Long-only options get codes from here up, above any character code, so they cannot clash with a
// short option or with getopt's '?' and ':'. The table's entry 1, page-size, becomes 257.
constexpr int kFirstLongOnly = 256;

// Returns the exit status as well as printing, so that main can end with "return
// usage_error(...)".
int usage_error(const std::string &what) {
    std::fprintf(stderr, "pagino: %s\nTry 'pagino --help'.\n", what.c_str());
    return kExitUsage;
}

void say(const std::string &text) { std::fprintf(stderr, "pagino: %s\n", text.c_str()); }

// The library's message for a status about name ("" for none).
std::string status_message(pagino_status status, const std::string &name, int err = 0) {
    std::string text(pagino_status_message(status, name.c_str(), err, nullptr, 0), '\0');
    pagino_status_message(status, name.c_str(), err, text.data(), text.size() + 1);
    return text;
}

void say(const std::string &name, const cli::problem &p) { say(status_message(p.status, name, p.err)); }

// A name as the library shows it in messages.
std::string quoted(const std::string &name) {
    std::string text(pagino_quote_name(name.c_str(), nullptr, 0), '\0');
    pagino_quote_name(name.c_str(), text.data(), text.size() + 1);
    return text;
}

// Lets a unique_ptr own the context, so each early return in main frees it.
struct context_deleter {
    void operator()(pagino_context *c) const noexcept { pagino_context_free(c); }
};

// A copy of standard input in a file of its own, so that the library reads
// it as any other input; removed when the tool ends, by any way out.
struct stdin_copy {
    std::string path;
    // An empty path means no file was made. The signal registration made in copy_stdin is cleared
    // only after the unlink, so there is no moment when the file exists and is not registered.
    ~stdin_copy() {
        if (!path.empty()) {
            unlink(path.c_str());
            cli::remove_on_signal("");
        }
    }
};

// Reads standard input whole into a new file under TMPDIR (else /tmp), which
// the library then reads as any other input (and finds what is wrong with
// it).  Returns "" on success, else what to say.
std::string copy_stdin(stdin_copy *copy) {
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return status_message(PAGINO_STATUS_CANNOT_READ, "-", errno);
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string dirs[] = {tmp && *tmp ? tmp : "/tmp", "/tmp"};
    for (const std::string &dir : dirs) {
        std::string name = dir + "/pagino-stdin-XXXXXX";
        std::vector<char> templ(name.begin(), name.end());
        templ.push_back('\0');
        int fd = mkstemp(templ.data());
        if (fd < 0) continue;
        copy->path = templ.data();
        cli::remove_on_signal(copy->path);
        const char *p = data.data();
        std::size_t left = data.size();
        while (left > 0) {
            ssize_t w = write(fd, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                int e = errno;
                close(fd);
                return "-: cannot keep a copy of standard input: " + std::string(std::strerror(e));
            }
            p += w;
            left -= static_cast<std::size_t>(w);
        }
        if (close(fd) != 0)
            return "-: cannot keep a copy of standard input: " + std::string(std::strerror(errno));
        return "";
    }
    return "-: cannot keep a copy of standard input: " + std::string(std::strerror(errno));
}

// stat follows symbolic links, so a link to a directory counts as one. A path that cannot be
// examined gives false here and is left for the later input checks to report.
bool is_directory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The flag that gives setting a value of the user's, or null.
const cli::option_info *flag_of(const char *setting) {
    for (const cli::option_info &o : cli::options())
        if (o.setting && o.metavar && std::strcmp(o.setting, setting) == 0) return &o;
    return nullptr;
}

struct input {
    std::string shown;  // as the user gave it
    std::string path;   // what the library opens
};

// The files of a directory the library left out, before its conversion:
// those it warns about, always (unless --strict makes them failures, said
// after the conversion), and with --verbose the others too, in the
// directory's order.
void say_skipped(pagino_context *ctx, const cli::dir_listing &listing, bool strict, bool verbose) {
    std::map<std::string, const char *> warned;
    for (int32_t i = 0; const pagino_entry_report *r = pagino_context_skipped_at(ctx, i); ++i)
        warned[r->path] = r->message;
    for (const std::string &s : listing.skipped) {
        auto it = warned.find(s);
        if (it != warned.end() && !strict)
            say(it->second);
        else if (it == warned.end() && verbose)
            say(quoted(s) + ": skipped: " + pagino_status_text(PAGINO_STATUS_NOT_IMAGE));
    }
}

// What a failed conversion says: every bad input in list order, or the
// one failure that was no input's.  The library names an input by the path
// it was given, as the user gave it but for standard input, which the tool
// calls "-" where the library read stdin_path (the copy of it); an output
// given as a descriptor by the name out_name.  known_output: the tool has
// said what is wrong with the output already.
void say_failure(pagino_context *ctx, const std::string &stdin_path, const pagino_output &out,
                 const std::string &out_name, bool known_output) {
    const int32_t failures = pagino_context_failure_count(ctx);
    for (int32_t i = 0; i < failures; ++i) {
        const pagino_entry_report *r = pagino_context_failure_at(ctx, i);
        if (!r) {
            say(status_message(PAGINO_STATUS_OUT_OF_MEMORY, ""));
            return;
        }
        const bool from_stdin = !stdin_path.empty() && stdin_path == r->path;
        say(!from_stdin ? std::string(r->message)
                        : status_message(static_cast<pagino_status>(r->status), "-", r->err));
    }
    if (failures > 0) return;
    const pagino_error_kind kind = pagino_context_last_error_kind(ctx);
    if (kind == PAGINO_ERROR_OUTPUT && known_output) return;
    if ((kind == PAGINO_ERROR_OUTPUT || kind == PAGINO_ERROR_OUTPUT_IS_INPUT) && !out.path)
        say(pagino_context_last_message_as(ctx, out_name.c_str()));
    else
        say(pagino_context_last_message(ctx));
}

}  // namespace

int main(int argc, char **argv) {
    using cli::opt_id;
    const auto &table = cli::options();
    std::vector<option> longs;
    std::string shorts = ":";
    std::map<int, const cli::option_info *> by_val;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const cli::option_info &o = table[i];
        int val = o.short_name ? o.short_name : kFirstLongOnly + int(i);
        longs.push_back({o.name, o.metavar ? required_argument : no_argument, nullptr, val});
        by_val[val] = &o;
        if (o.short_name) {
            shorts += o.short_name;
            if (o.metavar) shorts += ':';
        }
    }
    longs.push_back({nullptr, 0, nullptr, 0});

    std::vector<std::pair<const cli::option_info *, std::string>> settings;
    std::string output, from_file;
    bool have_output = false, quiet = false, verbose = false, nul = false, have_order = false,
         strict = false;
    opterr = 0;
    for (;;) {
        int c = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
        if (c == -1) break;
        if (c == '?') {
            const std::string arg = argv[optind - 1] ? argv[optind - 1] : "";
            if (optopt != 0) {
                auto it = by_val.find(optopt);
                if (it != by_val.end() && arg.rfind("--", 0) == 0)
                    return usage_error(std::string("option --") + it->second->name +
                                       " takes no value");
                return usage_error(std::string("unknown option -") + char(optopt));
            }
            std::string name = arg.rfind("--", 0) == 0 ? arg.substr(2) : arg;
            name = name.substr(0, name.find('='));
            auto matches = cli::options_with_prefix(name);
            if (matches.size() > 1) {
                std::string list;
                for (const auto &m : matches) list += (list.empty() ? "--" : ", --") + m;
                return usage_error("option --" + name + " is ambiguous: " + list);
            }
            std::string near = cli::nearest_option(name);
            return usage_error("unknown option --" + name +
                               (near.empty() ? "" : "; did you mean --" + near + "?"));
        }
        if (c == ':') {
            auto it = by_val.find(optopt);
            std::string flag = it == by_val.end() ? "?" : std::string("--") + it->second->name;
            if (it != by_val.end() && it->second->short_name &&
                std::string(argv[optind - 1]).rfind("--", 0) != 0)
                flag = std::string("-") + it->second->short_name;
            return usage_error("option " + flag + " needs a value");
        }
        const cli::option_info &o = *by_val.at(c);
        switch (o.id) {
        case opt_id::help:
            std::fputs(cli::help_text().c_str(), stdout);
            return 0;
        case opt_id::version:
            std::printf("pagino %s\n", pagino_version());
            return 0;
        case opt_id::output:
            if (!*optarg) return usage_error("option --output: empty path");
            output = optarg;
            have_output = true;
            break;
        case opt_id::quiet: quiet = true; break;
        case opt_id::verbose: verbose = true; break;
        case opt_id::null: nul = true; break;
        case opt_id::from_file: from_file = optarg; break;
        default:
            if (o.fixed) {
                if (o.id == opt_id::strict) strict = true;
                settings.emplace_back(&o, o.fixed);
                break;
            }
            if (o.id == opt_id::order) have_order = true;
            settings.emplace_back(&o, optarg);
            break;
        }
    }

    std::vector<input> inputs;
    for (int i = optind; i < argc; ++i) inputs.push_back({argv[i], argv[i]});
    // Without -o the document goes where a pipe or a redirection takes
    // standard output, as filters do; on a terminal it would be noise.
    if (!have_output && isatty(STDOUT_FILENO))
        return usage_error("no output file given: name one with -o FILE, or redirect standard "
                           "output (-o - writes it)");
    if (nul && from_file.empty()) return usage_error("option --null needs --from-file");

    std::unique_ptr<pagino_context, context_deleter> owned(pagino_context_new());
    pagino_context *ctx = owned.get();
    if (!ctx) {
        say(status_message(PAGINO_STATUS_OUT_OF_MEMORY, ""));
        return kExitFailed;
    }
    // The tool's defaults, where they differ from the library's: compact
    // documents, directories in natural order, formats by content, pages at
    // the resolution their files state unless --dpi is given.
    if (!pagino_context_set_text(ctx, "preset", "tool")) {
        say(pagino_context_last_message(ctx));
        return kExitFailed;
    }
    for (auto &[o, value] : settings) {
        const std::string flag = std::string("--") + o->name;
        // The refusal names the flag where the library names its setting.
        if (!pagino_context_set_text(ctx, o->setting, value.c_str()))
            return usage_error(pagino_context_last_message_as(ctx, flag.c_str()));
    }
    if (!pagino_context_check(ctx)) return usage_error(pagino_context_last_message(ctx));
    // A warning, as a refusal, names the flag where the library names its
    // setting.
    for (int32_t i = 0; const pagino_setting_info *about = pagino_context_setting_warning_about(ctx, i);
         ++i) {
        const cli::option_info *o = flag_of(about->name);
        const std::string flag = o ? std::string("--") + o->name : std::string(about->name);
        say(std::string("warning: ") + pagino_context_setting_warning_as(ctx, i, flag.c_str()));
    }

    // Paths from a list file come after those on the command line.
    bool stdin_taken = false;
    if (!from_file.empty()) {
        int fd = STDIN_FILENO;
        if (from_file != "-") {
            fd = open(from_file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                say(from_file, {PAGINO_STATUS_CANNOT_OPEN, errno});
                return kExitFailed;
            }
        } else {
            stdin_taken = true;
        }
        std::vector<std::string> listed;
        bool ok = cli::read_list(fd, nul, &listed);
        int err = errno;
        if (fd != STDIN_FILENO) close(fd);
        if (!ok) {
            say(from_file, {PAGINO_STATUS_CANNOT_READ, err});
            return kExitFailed;
        }
        for (auto &p : listed) inputs.push_back({p, p});
    }
    if (inputs.empty()) return usage_error("no input given");

    std::size_t dashes = 0, directories = 0;
    for (const input &in : inputs) {
        if (in.path == "-") ++dashes;
        else if (is_directory(in.path)) ++directories;
    }
    if (dashes > 1) return usage_error("standard input (-) can be read only once");
    if (dashes && stdin_taken)
        return usage_error("standard input cannot be both the list (--from-file -) and an image");
    if (dashes && isatty(STDIN_FILENO)) return usage_error("standard input (-) is a terminal");
    if (directories && inputs.size() > 1) {
        for (const input &in : inputs)
            if (in.path != "-" && is_directory(in.path))
                return usage_error("a directory must be the only input: " + quoted(in.shown));
    }

    // Where the document goes.  Outputs that are no regular file (a pipe, a
    // device, /dev/stdout), also through a symbolic link, are written
    // straight to; the safe replacement is for files.
    pagino_output out = pagino_output_path(output.c_str());
    int out_fd = -1;
    struct stat out_st;
    const std::string out_name = have_output ? output : "standard output";
    if (!have_output) {
        out = pagino_output_fd(STDOUT_FILENO);
    } else if (output == "-") {
        if (isatty(STDOUT_FILENO))
            return usage_error("standard output is a terminal; give -o FILE or redirect it");
        out = pagino_output_fd(STDOUT_FILENO);
    } else if (stat(output.c_str(), &out_st) == 0 && !S_ISREG(out_st.st_mode) &&
               !S_ISDIR(out_st.st_mode)) {
        out_fd = open(output.c_str(), O_WRONLY | O_CLOEXEC);
        if (out_fd < 0) {
            say(output, {PAGINO_STATUS_OUTPUT_OPEN, errno});
            return kExitFailed;
        }
        if (isatty(out_fd)) {
            close(out_fd);
            return usage_error(quoted(output) + ": output is a terminal");
        }
        out = pagino_output_fd(out_fd);
    }
    struct fd_closer {
        int fd;
        ~fd_closer() {
            if (fd >= 0) close(fd);
        }
    } close_out{out_fd};

    // What stands visibly in the way of the output is said first.  The
    // inputs are the library's to check: its conversion finds every bad one
    // (a failed output only keeps it from writing), so that a run says all
    // there is to fix.
    bool output_problem = false;
    if (out.path) {
        if (const cli::problem p = cli::output_problem(output)) {
            say(output, p);
            output_problem = true;
        }
    }
    cli::install_signal_handlers();
    stdin_copy from_stdin;
    std::string directory;
    cli::dir_listing listing;
    for (input &in : inputs) {
        if (in.path == "-") {
            std::string why = copy_stdin(&from_stdin);
            if (!why.empty()) {
                say(why);
                return kExitFailed;
            }
            in.path = from_stdin.path;
        } else if (is_directory(in.path)) {
            directory = in.path;
        }
    }
    if (!directory.empty()) {
        listing = cli::list_directory(ctx, directory);
        cli::problem p = listing.failed;
        if (!p && listing.images.empty() && !(strict && pagino_context_skipped_count(ctx) > 0))
            p = {PAGINO_STATUS_NO_IMAGES};
        say_skipped(ctx, listing, strict, verbose);
        if (p) {
            say(directory, p);
            return kExitFailed;
        }
    }

    if (directory.empty() && have_order) {
        // The library's order of a directory's files, so that a list and the
        // same files in a directory give the same document.
        std::vector<const char *> shown;
        for (const input &in : inputs) shown.push_back(in.shown.c_str());
        pagino_context_sort_paths(ctx, shown.data(), static_cast<int32_t>(shown.size()));
        std::map<const char *, const input *> by_text;
        for (const input &in : inputs) by_text[in.shown.c_str()] = &in;
        std::vector<input> sorted;
        for (const char *p : shown) sorted.push_back(*by_text[p]);
        inputs = std::move(sorted);
    }

    std::unique_ptr<cli::progress_bar> bar;
    if (!quiet && isatty(STDERR_FILENO)) bar = std::make_unique<cli::progress_bar>(STDERR_FILENO);
    // The library tells each page as it is out: a file may give several
    // (a TIFF's), a grid's page takes several files.
    struct page_counter {
        cli::progress_bar *bar;
        int32_t pages = 0;
        static void update(int32_t done, int32_t total, void *self) {
            auto *c = static_cast<page_counter *>(self);
            ++c->pages;
            if (c->bar) cli::progress_bar::update(done, total, c->bar);
        }
    } counted{bar.get()};
    pagino_context_set_progress(ctx, page_counter::update, &counted);
    int pages = 0;
    if (!directory.empty()) {
        pages = pagino_convert_directory(ctx, directory.c_str(), out);
    } else {
        std::vector<const char *> paths;
        for (const input &in : inputs) paths.push_back(in.path.c_str());
        pages = pagino_convert_files(ctx, paths.data(), int32_t(paths.size()), out) ? counted.pages : 0;
    }
    if (bar) bar->clear();
    if (pages > 0) {
        if (verbose)
            say("wrote " + std::to_string(pages) + (pages == 1 ? " page to " : " pages to ") +
                (!have_output || output == "-" ? std::string("standard output") : quoted(output)));
        return 0;
    }
    say_failure(ctx, from_stdin.path, out, out_name, output_problem);
    return pagino_context_last_error_kind(ctx) == PAGINO_ERROR_OUTPUT_IS_INPUT ? kExitUsage : kExitFailed;
}
