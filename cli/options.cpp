// The table of options and everything made from it.
#include "options.h"

#include "pagino.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace cli {

namespace {

using ck = complete_kind;

// What the tool itself says of an option.  For one with a setting, a null
// metavar, default or help means the library's: the form of its value,
// its tool default, its help.
struct option_spec {
    opt_id id;
    const char *name;
    char short_name;
    const char *setting;
    const char *fixed;     // a flag's fixed value for its setting
    const char *metavar;   // options without a setting; "" for a flag without a value
    ck complete;           // options without a setting
    const char *default_text;
    const char *help;
    const char *summary;
};

constexpr const char *kFlag = "";  // no value: a flag

constexpr option_spec kSpecs[] = {
    {opt_id::output, "output", 'o', nullptr, nullptr, "FILE", ck::pdf_file, nullptr,
     "The PDF to write; - for standard output (refused on a terminal), where the document also "
     "goes without -o unless it is a terminal. An existing file is replaced only once the whole "
     "document is written, so a failed run leaves it as it was; one that is also an input is "
     "refused.",
     "the PDF to write"},
    {opt_id::page_size, "page-size", 0, "page-size", nullptr, nullptr, ck::none, nullptr, nullptr,
     "the page size"},
    {opt_id::orientation, "orientation", 0, "orientation", nullptr, nullptr, ck::none, nullptr,
     nullptr, "the way paper is turned"},
    {opt_id::margin, "margin", 0, "margin", nullptr, nullptr, ck::none, nullptr, nullptr,
     "blank space at the edges of paper"},
    {opt_id::fit, "fit", 0, "fit", nullptr, nullptr, ck::none, nullptr, nullptr,
     "how an image is sized on paper"},
    {opt_id::align, "align", 0, "align", nullptr, nullptr, ck::none, nullptr, nullptr,
     "where an image sits on paper"},
    {opt_id::grid, "grid", 0, "grid", nullptr, nullptr, ck::none, nullptr, nullptr,
     "images per sheet"},
    {opt_id::gap, "gap", 0, "gap", nullptr, nullptr, ck::none, nullptr, nullptr,
     "space between the images of a grid"},
    {opt_id::dpi, "dpi", 0, "dpi", nullptr, nullptr, ck::none, nullptr,
     "Pixels per inch of every page. Without --dpi each page takes the resolution its file "
     "states (the default where it states none); with --dpi-from-file too, N is only for "
     "files that state none.",
     "pixels per inch"},
    {opt_id::dpi_from_file, "dpi-from-file", 0, "dpi-from-file", "on", kFlag, ck::none,
     "on unless --dpi is given",
     "Each page at the resolution its file states even when --dpi is given, which is then for "
     "files that state none.",
     "each page at the resolution its file states"},
    {opt_id::no_auto_orient, "no-auto-orient", 0, "auto-orient", "off", kFlag, ck::none,
     "pages turned as their EXIF or TIFF orientation says",
     "Pages as stored, not turned as their EXIF or TIFF orientation says.",
     "pages as stored, not turned by EXIF or TIFF"},
    {opt_id::compression, "compression", 0, "compression", nullptr, nullptr, ck::none, nullptr,
     nullptr, "how image data is stored"},
    {opt_id::order, "order", 0, "order", nullptr, nullptr, ck::none,
     "natural for a directory, as given for a list",
     "Sorts the pages: a directory's always, a list of files only when given (without it a "
     "list keeps the order given).",
     "the order of the pages"},
    {opt_id::frames, "frames", 0, "frames", nullptr, nullptr, ck::none, nullptr, nullptr,
     "which frames of a file become pages"},
    {opt_id::threads, "threads", 0, "threads", nullptr, nullptr, ck::none, nullptr, nullptr,
     "threads to run on"},
    {opt_id::strict, "strict", 0, "strict", "on", kFlag, ck::none, "skipped files are warned about",
     "A directory's files that would be skipped with a warning (named as images but no picture "
     "of a format taken, empty, or no regular files) fail the conversion instead.",
     "fail on files a directory would skip"},
    {opt_id::from_file, "from-file", 0, nullptr, nullptr, "LIST", ck::file, nullptr,
     "Reads input paths from LIST, one per line (- for standard input), after those on the "
     "command line.",
     "read input paths from a file"},
    {opt_id::null, "null", '0', nullptr, nullptr, kFlag, ck::none, nullptr,
     "The paths of --from-file are separated by NUL bytes, not lines (as find -print0 "
     "writes them).",
     "list paths separated by NUL bytes"},
    {opt_id::title, "title", 0, "title", nullptr, nullptr, ck::none, nullptr, nullptr,
     "the document's title"},
    {opt_id::author, "author", 0, "author", nullptr, nullptr, ck::none, nullptr, nullptr,
     "the document's author"},
    {opt_id::subject, "subject", 0, "subject", nullptr, nullptr, ck::none, nullptr, nullptr,
     "the document's subject"},
    {opt_id::keywords, "keywords", 0, "keywords", nullptr, nullptr, ck::none, nullptr, nullptr,
     "the document's keywords"},
    {opt_id::creator, "creator", 0, "creator", nullptr, nullptr, ck::none, nullptr, nullptr,
     "the document's creator"},
    {opt_id::date, "date", 0, "date", nullptr, nullptr, ck::none, nullptr, nullptr,
     "a creation date"},
    {opt_id::pdfa, "pdfa", 0, "pdfa", nullptr, nullptr, ck::none, nullptr, nullptr,
     "write a PDF/A document, for archives"},
    {opt_id::flatten, "flatten", 0, "flatten", "on", kFlag, ck::none, "pictures with alpha refused",
     "With --pdfa 1b, which allows no transparency: pictures with alpha composed onto white "
     "instead of refused.",
     "with --pdfa 1b, compose alpha onto white"},
    {opt_id::bookmarks, "bookmarks", 0, "bookmarks", "on", kFlag, ck::none, "no bookmarks",
     "A bookmark for each input, named by its file without folder and extension, to its first "
     "page.",
     "a bookmark for each input"},
    {opt_id::page_labels, "page-labels", 0, "page-labels", nullptr, nullptr, ck::none, nullptr,
     nullptr, "roman page numbers, then arabic"},
    {opt_id::direction, "direction", 0, "direction", nullptr, nullptr, ck::none, nullptr, nullptr,
     "the reading direction"},
    {opt_id::page_layout, "page-layout", 0, "page-layout", nullptr, nullptr, ck::none, nullptr,
     nullptr, "how a viewer shows the pages"},
    {opt_id::page_mode, "page-mode", 0, "page-mode", nullptr, nullptr, ck::none, nullptr, nullptr,
     "what a viewer shows first"},
    {opt_id::fit_window, "fit-window", 0, "fit-window", "on", kFlag, ck::none, "not stated",
     "The viewer's window sized to the first page.", "the window sized to the first page"},
    {opt_id::center_window, "center-window", 0, "center-window", "on", kFlag, ck::none,
     "not stated", "The viewer's window centred on the screen.", "the window centred on the screen"},
    {opt_id::display_title, "display-title", 0, "display-title", "on", kFlag, ck::none,
     "not stated", "The viewer's window titled with the document's title, not its file name.",
     "the window titled with the document's title"},
    {opt_id::quiet, "quiet", 'q', nullptr, nullptr, kFlag, ck::none, nullptr,
     "No progress bar (otherwise shown on a terminal for runs longer than a second).",
     "no progress bar"},
    {opt_id::verbose, "verbose", 'v', nullptr, nullptr, kFlag, ck::none, nullptr,
     "Says which files of a directory were skipped, and how many pages were written.",
     "say what was skipped and written"},
    {opt_id::help, "help", 'h', nullptr, nullptr, kFlag, ck::none, nullptr,
     "Shows this text and exits.", "show the help and exit"},
    {opt_id::version, "version", 'V', nullptr, nullptr, kFlag, ck::none, nullptr,
     "Shows the version and exits.", "show the version and exit"},
};

// Settings whose values a person reads off a range: the refusal's words
// say it.
bool states_its_range(std::int32_t kind) {
    return kind == PAGINO_SETTING_INTEGER || kind == PAGINO_SETTING_LENGTH ||
           kind == PAGINO_SETTING_GRID || kind == PAGINO_SETTING_MARGINS;
}

// The table, built once from kSpecs and the library's settings; texts it
// makes are kept in storage that never moves them.
struct built_table {
    std::deque<std::string> texts;
    std::vector<option_info> options;

    const char *keep(std::string t) {
        texts.push_back(std::move(t));
        return texts.back().c_str();
    }

    built_table() {
        for (const option_spec &sp : kSpecs) {
            option_info o{sp.id, sp.name, sp.short_name, nullptr, nullptr, sp.complete, sp.setting,
                          sp.fixed, sp.default_text, sp.help, sp.summary, {}};
            const pagino_setting_info *s = sp.setting ? pagino_setting_find(sp.setting) : nullptr;
            if (sp.setting && !s) throw std::logic_error(std::string("no setting ") + sp.setting);
            if (s && !sp.fixed) from_setting(o, *s, sp);
            if (!s) o.metavar = sp.metavar && *sp.metavar ? sp.metavar : nullptr;
            options.push_back(std::move(o));
        }
    }

    void from_setting(option_info &o, const pagino_setting_info &s, const option_spec &sp) {
        o.metavar = sp.metavar ? sp.metavar : s.form;
        if (!sp.default_text) o.default_text = *s.tool_default ? s.tool_default : "none";
        std::string help = sp.help ? sp.help : s.help;
        if (states_its_range(s.kind)) help += std::string(" Takes ") + s.expected + ".";
        o.help = keep(help);
        std::string words;
        for (std::int32_t i = 0; i < s.value_count; ++i) {
            const pagino_setting_value &v = *pagino_setting_value_at(&s, i);
            if (!(v.flags & (PAGINO_VALUE_ALIAS | PAGINO_VALUE_FORM)))
                words += (words.empty() ? "" : " ") + std::string(v.text);
            if (!(v.flags & (PAGINO_VALUE_ALIAS | PAGINO_VALUE_MEMBER)))
                o.lines.push_back({v.text, v.help});
        }
        if (!words.empty()) {
            o.values = keep(words);
            o.complete = ck::words;
        }
    }
};

const built_table &table() {
    static const built_table t;
    return t;
}

const char *const kSynopsis = "pagino -o OUT.pdf [OPTION]... INPUT...";
const char *const kDescription =
    "Writes one page per image into OUT.pdf. INPUT is one or more PNG, JPEG, TIFF, GIF, BMP, "
    "netpbm or JPEG 2000 files, recognised by their first bytes whatever their names (pages "
    "in the order given; every page of a TIFF file), - for one image on standard input (a FIFO "
    "or a <(command) is read the same way), or a single directory (its image files, in natural "
    "order unless --order name; a file named as a picture that is none is skipped with a "
    "warning). Every input is checked, and every bad one named, in one run.";
// The manual's examples: what a person wants, and the lines that do it.
struct example {
    const char *what;
    const char *lines[3];
};
constexpr example kExamples[] = {
    {"Phone photos on A4 paper, each page turned the way its photo is, with a margin:",
     {"pagino -o holiday.pdf --page-size a4 --orientation auto --margin 1cm DCIM/", nullptr,
      nullptr}},
    {"A scanned book: the pages at the resolution the scanner wrote into each file, in "
     "natural order (page2 before page10), with a title and today's date:",
     {"pagino -o book.pdf --title 'The Book' --date now scans/", nullptr, nullptr}},
    {"Contact sheets: twenty photos to an A4 page, in five rows of four, each cut to fill its "
     "cell:",
     {"pagino -o sheets.pdf --page-size a4 --grid 4x5 --gap 3mm --margin 1cm --fit fill "
      "photos/",
      nullptr, nullptr}},
    {"Pipes: the images find(1) lists, an image another program writes, and a document "
     "written to standard output:",
     {"find . -name '*.jpg' -print0 | pagino -o all.pdf --null --from-file - --order natural",
      "curl -s https://example.org/map.png | pagino -o map.pdf -",
      "pagino -o - photo.jpg | lpr"}},
    {"Pictures other programs make, read as they come, and the document to standard output:",
     {"pagino <(curl -s https://example.org/map.png) legend.jpg > atlas.pdf", nullptr, nullptr}},
};

const char *const kExit =
    "0 when the document was written, 1 when the conversion failed (nothing written, an old "
    "output left as it was), 2 for a usage error (an output that is also an input among "
    "them).";

std::string option_label(const option_info &o, const char *eq = "=") {
    std::string s;
    if (o.short_name) s += std::string("-") + o.short_name + ", ";
    s += std::string("--") + o.name;
    if (o.metavar) s += std::string(eq) + o.metavar;
    return s;
}

std::vector<std::string> words(const std::string &text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        if (j > i) out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// Text wrapped at width columns, each line after the first indented.
std::string wrap(const std::string &text, std::size_t indent, std::size_t first_column,
                 std::size_t width) {
    std::string out;
    std::size_t column = first_column;
    bool first = true;
    for (const std::string &w : words(text)) {
        if (!first && column + 1 + w.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out += w;
        column += w.size();
        first = false;
    }
    return out;
}

// The values of an option, a line each: the value, then its help in a
// column of its own (below it when the value is too wide for the column).
std::string value_lines(const option_info &o, std::size_t indent, std::size_t width) {
    constexpr std::size_t kMostPad = 14;
    std::size_t column = 0;
    for (const value_line &l : o.lines)
        if (l.text.size() + 2 <= kMostPad) column = std::max(column, l.text.size() + 2);
    std::string s;
    for (const value_line &l : o.lines) {
        s += std::string(indent, ' ') + l.text;
        const std::size_t at = indent + column;
        if (l.text.size() + 2 > column)
            s += "\n" + std::string(at, ' ');
        else
            s += std::string(column - l.text.size(), ' ');
        s += wrap(l.help, at, at, width) + "\n";
    }
    return s;
}

std::string help_with_default(const option_info &o) {
    std::string h = o.help;
    if (o.default_text && o.metavar) h += std::string(" Default: ") + o.default_text + ".";
    return h;
}

// roff needs its backslashes doubled, its hyphens escaped, and no line that
// starts with a dot or a quote.
std::string roff(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

std::string shell_words_of(const option_info &o) { return o.values ? o.values : ""; }

std::string summary(const option_info &o) { return o.summary; }

// Optimal string alignment distance: edits, with a swap of two neighbours
// as one edit (the commonest typing slip).
std::size_t edit_distance(const std::string &a, const std::string &b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j) {
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

}  // namespace

std::span<const option_info> options() { return table().options; }

const option_info *find_option(opt_id id) {
    for (const option_info &o : options())
        if (o.id == id) return &o;
    return nullptr;
}

std::string help_text() {
    constexpr std::size_t kColumn = 30, kWidth = 79;
    std::string s = std::string("usage: ") + kSynopsis + "\n\n" + wrap(kDescription, 0, 0, kWidth) +
                    "\n\nOptions:\n";
    for (const option_info &o : options()) {
        std::string label = "  " + option_label(o);
        if (label.size() + 2 > kColumn) {
            s += label + "\n" + std::string(kColumn, ' ');
        } else {
            s += label + std::string(kColumn - label.size(), ' ');
        }
        s += wrap(help_with_default(o), kColumn, kColumn, kWidth) + "\n";
        s += value_lines(o, kColumn + 2, kWidth);
    }
    s += "\nExit status: " + wrap(kExit, 0, 13, kWidth) + "\n";
    return s;
}

std::string man_page(const std::string &version) {
    std::string s;
    s += ".\\\" Made by pagino_docs from the tool's table of options; do not edit.\n";
    s += ".TH PAGINO 1 \"\" \"pagino " + version + "\" \"User Commands\"\n";
    s += ".SH NAME\npagino \\- images to one PDF, one image per page\n";
    s += ".SH SYNOPSIS\n.B pagino\n\\fB\\-o\\fR \\fIOUT.pdf\\fR [\\fIOPTION\\fR]... "
         "\\fIINPUT\\fR...\n";
    s += ".SH DESCRIPTION\n" + roff(kDescription) + "\n";
    s += ".SH OPTIONS\n";
    for (const option_info &o : options()) {
        s += ".TP\n";
        if (o.short_name) s += "\\fB\\-" + std::string(1, o.short_name) + "\\fR, ";
        s += "\\fB\\-\\-" + roff(o.name) + "\\fR";
        if (o.metavar) s += "=\\fI" + roff(o.metavar) + "\\fR";
        s += '\n';
        s += roff(o.help);
        s += '\n';
        if (!o.lines.empty()) {
            // One line a value, without the blank line .TP leaves between.
            s += ".RS\n.PD 0\n";
            for (const value_line &l : o.lines)
                s += ".TP 14\n.B " + roff(l.text) + "\n" + roff(l.help) + "\n";
            s += ".PD\n.RE\n.IP\n";
        } else if (o.default_text && o.metavar) {
            s += ".br\n";
        }
        if (o.default_text && o.metavar) s += "Default: " + roff(o.default_text) + ".\n";
    }
    s += ".SH EXIT STATUS\n" + roff(kExit) + "\n";
    s += ".SH ENVIRONMENT\n.TP\n.B TMPDIR\n" +
         roff("Where an image read from standard input is kept during the run, and where the "
              "document is made when the output's directory cannot take a new file (then /tmp).") +
         "\n";
    s += ".SH EXAMPLES\n";
    for (const example &e : kExamples) {
        s += ".PP\n" + roff(e.what) + "\n.PP\n.RS\n.nf\n";
        for (const char *line : e.lines)
            if (line) s += roff(line) + "\n";
        s += ".fi\n.RE\n";
    }
    return s;
}

std::string bash_completion() {
    std::string all, with_value;
    for (const option_info &o : options()) {
        all += std::string(all.empty() ? "" : " ") + "--" + o.name;
        if (o.short_name) all += std::string(" -") + o.short_name;
    }
    std::string s = "# bash completion for pagino; made by pagino_docs from the tool's table of "
                    "options, do not edit.\n";
    s += "_pagino() {\n"
         "    local cur prev opt\n"
         "    cur=${COMP_WORDS[COMP_CWORD]}\n"
         "    prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "    opt=$prev\n"
         "    # --opt=value: bash splits the word at the '='.\n"
         "    if [[ $cur == = ]]; then\n"
         "        opt=$prev; cur=\n"
         "    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then\n"
         "        opt=${COMP_WORDS[COMP_CWORD-2]}\n"
         "    fi\n"
         "    case $opt in\n";
    for (const option_info &o : options()) {
        if (!o.metavar) continue;
        std::string pat = std::string("--") + o.name;
        if (o.short_name) pat += std::string("|-") + o.short_name;
        s += "        " + pat + ")\n";
        switch (o.complete) {
        case ck::words:
            s += "            COMPREPLY=($(compgen -W '" + shell_words_of(o) + "' -- \"$cur\"))\n";
            break;
        case ck::file:
        case ck::pdf_file:
            s += "            compopt -o filenames 2>/dev/null\n"
                 "            COMPREPLY=($(compgen -f -- \"$cur\"))\n";
            break;
        case ck::none:
            s += "            COMPREPLY=()\n";
            break;
        }
        s += "            return;;\n";
    }
    s += "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W '" + all + "' -- \"$cur\"))\n"
         "        return\n"
         "    fi\n"
         "    compopt -o filenames 2>/dev/null\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "}\n"
         "complete -F _pagino pagino\n";
    return s;
}

std::string zsh_completion() {
    auto escape = [](const std::string &t) {
        std::string out;
        for (char c : t) {
            if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
            if (c == '\'') {
                out += "'\\''";
                continue;
            }
            out += c;
        }
        return out;
    };
    std::string s = "#compdef pagino\n# zsh completion for pagino; made by pagino_docs from the "
                    "tool's table of options, do not edit.\n_arguments -s -S \\\n";
    for (const option_info &o : options()) {
        std::string action;
        if (o.metavar) {
            switch (o.complete) {
            case ck::words: action = ":" + escape(o.metavar) + ":(" + shell_words_of(o) + ")"; break;
            case ck::file: action = ":" + escape(o.metavar) + ":_files"; break;
            case ck::pdf_file: action = ":" + escape(o.metavar) + ":_files -g \"*.pdf\""; break;
            case ck::none: action = ":" + escape(o.metavar) + ": "; break;
            }
        }
        std::string desc = escape(summary(o));
        desc.insert(desc.begin(), '[');
        desc += ']';
        std::string lng = std::string("--") + o.name + (o.metavar ? "=" : "");
        bool exclusive = o.id == opt_id::help || o.id == opt_id::version;
        std::string excl = exclusive ? "(- *)" : "";
        if (o.short_name) {
            std::string shrt = std::string("-") + o.short_name + (o.metavar ? "+" : "");
            if (!exclusive) excl = std::string("(-") + o.short_name + " --" + o.name + ")";
            s += "  '" + excl + "'{" + shrt + "," + lng + "}'" + desc + action + "' \\\n";
        } else {
            s += "  '" + excl + lng + desc + action + "' \\\n";
        }
    }
    s += "  '*:input:_files'\n";
    return s;
}

std::string readme_options() {
    auto md = [](const std::string &t) {
        std::string out;
        for (char c : t) {
            if (c == '|') out += "\\|";
            else out += c;
        }
        return out;
    };
    std::string s = "| Flag | Default | What it does |\n|---|---|---|\n";
    for (const option_info &o : options()) {
        std::string flag = option_label(o, " ");
        flag.insert(flag.begin(), '`');
        flag += '`';
        std::string help = o.help;
        for (std::size_t i = 0; i < o.lines.size(); ++i)
            help += (i ? "; `" : " `") + o.lines[i].text + "`: " + o.lines[i].help;
        if (!o.lines.empty()) help += ".";
        s += "| " + md(flag) + " | " + md(o.default_text ? o.default_text : "") + " | " + md(help) +
             " |\n";
    }
    return s;
}

std::string nearest_option(const std::string &typed) {
    std::string best;
    std::size_t best_d = std::string::npos;
    for (const option_info &o : options()) {
        std::size_t d = edit_distance(typed, o.name);
        if (d < best_d) {
            best_d = d;
            best = o.name;
        }
    }
    // Near enough to be a slip of the fingers, not another word.
    std::size_t limit = std::max<std::size_t>(2, typed.size() / 3);
    return best_d <= limit ? best : "";
}

std::vector<std::string> options_with_prefix(const std::string &prefix) {
    std::vector<std::string> out;
    for (const option_info &o : options())
        if (std::strncmp(o.name, prefix.c_str(), prefix.size()) == 0) out.push_back(o.name);
    return out;
}

}  // namespace cli
