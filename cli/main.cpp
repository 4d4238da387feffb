// pagino: PNG and JPEG images to one PDF, one image per page.  A thin layer
// over the library's conversion calls.
//
// Exit status: 0 on success, 1 when the conversion fails (the library's
// message goes to standard error), 2 on a usage error.
#include "pagino.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char *const kUsage =
    "usage: pagino -o OUT.pdf [OPTION]... INPUT...\n"
    "\n"
    "Writes one page per image into OUT.pdf.  INPUT is one or more .png, .jpg or\n"
    ".jpeg files (pages in the order given) or a single directory (its image\n"
    "files, in natural order unless --order name).\n"
    "\n"
    "  -o, --output FILE     the PDF to write; - for standard output (not a terminal).\n"
    "                        An existing file is replaced only once the whole\n"
    "                        document is written\n"
    "  --page-size MODE      image (the page is the image at --dpi; default),\n"
    "                        a4, letter or a3 (the image fitted and centred)\n"
    "  --compression MODE    compact (PNG data passed through or deflated, ICC\n"
    "                        profiles kept; default) or stored (uncompressed RGB)\n"
    "  --dpi N               pixels per inch, 1 to 10000 (default 150)\n"
    "  --dpi-from-file       each page at the resolution its file states, --dpi\n"
    "                        for files that state none\n"
    "  --no-auto-orient      pages as stored, not turned as their EXIF\n"
    "                        orientation says\n"
    "  --order natural|name  a directory's files: natural order, digits read as\n"
    "                        numbers (p2 before p10; default), or by name\n"
    "  --title TEXT, --author TEXT, --subject TEXT, --keywords TEXT, --creator TEXT\n"
    "                        the document information (UTF-8)\n"
    "  --date now|D:YYYYMMDDHHmmSS\n"
    "                        a creation date (none unless given, so that the same\n"
    "                        inputs give the same bytes)\n"
    "  -q, --quiet           no progress bar (shown on a terminal for long runs)\n"
    "  -h, --help            show this text\n"
    "  --version             show the version\n";

int usage_error(const char *what, const char *arg) {
    std::fprintf(stderr, "pagino: %s%s%s\n", what, arg ? ": " : "", arg ? arg : "");
    std::fprintf(stderr, "Try 'pagino --help'.\n");
    return kExitUsage;
}

bool parse_page_size(const char *s, int *mode) {
    static const char *const names[] = {"image", "a4", "letter", "a3"};
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(s, names[i]) == 0) {
            *mode = i;
            return true;
        }
    return false;
}

bool parse_dpi(const char *s, int *dpi) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || errno != 0 || v < 1 || v > 10000) return false;
    *dpi = static_cast<int>(v);
    return true;
}

double seconds_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A progress bar on standard error, drawn only once a conversion has taken
// more than a second, so that short runs print nothing.
struct progress_bar {
    double start = seconds_now();
    bool drawn = false;

    static void update(int32_t done, int32_t total, void *user) {
        auto *bar = static_cast<progress_bar *>(user);
        if (!bar->drawn && seconds_now() - bar->start < 1.0) return;
        bar->drawn = true;
        constexpr int kWidth = 40;
        int filled = total > 0 ? int(int64_t{done} * kWidth / total) : kWidth;
        char line[kWidth + 1];
        for (int i = 0; i < kWidth; ++i) line[i] = i < filled ? '#' : ' ';
        line[kWidth] = '\0';
        std::fprintf(stderr, "\rpagino: [%s] %d/%d", line, int(done), int(total));
        std::fflush(stderr);
    }
    void clear() {
        if (drawn) std::fputs("\r\033[K", stderr);
    }
};

// The current time as a PDF date, in UTC.
std::string date_now() {
    time_t t = time(nullptr);
    struct tm u;
    gmtime_r(&t, &u);
    char text[96];
    std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02dZ", u.tm_year + 1900, u.tm_mon + 1,
                  u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec);
    return text;
}

bool is_directory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char **argv) {
    const char *output = nullptr;
    int mode = 0, dpi = 150;
    std::vector<const char *> inputs;
    bool options_done = false, quiet = false, auto_orient = true, dpi_from_file = false;
    int order = 1, compression = 1;
    std::vector<std::pair<const char *, std::string>> info;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            inputs.push_back(argv[i]);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "-q" || arg == "--quiet") {
            quiet = true;
            continue;
        }
        if (arg == "--no-auto-orient") {
            auto_orient = false;
            continue;
        }
        if (arg == "--dpi-from-file") {
            dpi_from_file = true;
            continue;
        }
        if (arg == "--version") {
            std::printf("pagino %s\n", PAGINO_VERSION);
            return 0;
        }
        // Options with a value: "--opt VALUE" or "--opt=VALUE".
        std::string name = arg, value;
        bool inline_value = false;
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        static const char *const kInfo[][2] = {{"--title", "Title"},       {"--author", "Author"},
                                               {"--subject", "Subject"},   {"--keywords", "Keywords"},
                                               {"--creator", "Creator"}, {"--date", "CreationDate"}};
        const char *info_key = nullptr;
        for (const auto &k : kInfo)
            if (name == k[0]) info_key = k[1];
        if (name != "-o" && name != "--output" && name != "--page-size" && name != "--dpi" &&
            name != "--order" && name != "--compression" && !info_key)
            return usage_error("unknown option", argv[i]);
        if (!inline_value) {
            if (i + 1 >= argc) return usage_error("missing value for", argv[i]);
            value = argv[++i];
        }
        if (name == "-o" || name == "--output") {
            if (value.empty()) return usage_error("empty output path", nullptr);
            output = argv[i] + (inline_value ? name.size() + 1 : 0);
        } else if (info_key) {
            if (name == "--date" && value == "now") value = date_now();
            info.emplace_back(info_key, value);
        } else if (name == "--compression") {
            if (value != "compact" && value != "stored")
                return usage_error("compression must be compact or stored", value.c_str());
            compression = value == "compact" ? 1 : 0;
        } else if (name == "--order") {
            if (value != "natural" && value != "name")
                return usage_error("order must be natural or name", value.c_str());
            order = value == "natural" ? 1 : 0;
        } else if (name == "--page-size") {
            if (!parse_page_size(value.c_str(), &mode))
                return usage_error("page size must be image, a4, letter or a3", value.c_str());
        } else if (!parse_dpi(value.c_str(), &dpi)) {
            return usage_error("dpi must be a whole number from 1 to 10000", value.c_str());
        }
    }

    if (!output) return usage_error("no output file given (-o OUT.pdf)", nullptr);
    if (inputs.empty()) return usage_error("no input given", nullptr);

    // "-" is standard output, which must not be a terminal: a PDF is binary.
    const bool to_stdout = std::strcmp(output, "-") == 0;
    if (to_stdout && isatty(STDOUT_FILENO))
        return usage_error("standard output is a terminal; give -o FILE or redirect it", nullptr);

    pagino_init();
    pagino_set_page_size(mode);
    pagino_set_dpi(dpi);
    pagino_set_order(order);
    pagino_set_compression(compression);
    pagino_set_auto_orient(auto_orient ? 1 : 0);
    pagino_set_dpi_from_file(dpi_from_file ? 1 : 0);
    for (const auto &[key, value] : info)
        if (!pagino_set_info(key, value.c_str()))
            return usage_error("a date must be now or D:YYYYMMDDHHmmSS", value.c_str());
    progress_bar bar;
    if (!quiet && isatty(STDERR_FILENO)) pagino_set_progress(progress_bar::update, &bar);

    int ok;
    if (inputs.size() == 1 && is_directory(inputs[0])) {
        ok = (to_stdout ? pagino_directory_fd(inputs[0], STDOUT_FILENO)
                        : pagino_directory(inputs[0], output)) > 0;
    } else {
        for (const char *in : inputs)
            if (is_directory(in))
                return usage_error("a directory must be the only input", in);
        const auto n = static_cast<int32_t>(inputs.size());
        ok = to_stdout ? pagino_multiple_fd(inputs.data(), n, STDOUT_FILENO)
             : n == 1  ? pagino_single(inputs[0], output)
                       : pagino_multiple(inputs.data(), n, output);
    }
    bar.clear();
    if (!ok) {
        const char *failed = pagino_last_failed_path();
        if (*failed)
            std::fprintf(stderr, "pagino: %s: %s\n", failed, pagino_last_error());
        else
            std::fprintf(stderr, "pagino: %s\n", pagino_last_error());
        return kExitFailed;
    }
    return 0;
}
