// The table of options and everything made from it.
#include "options.h"

#include <algorithm>
#include <cstring>

namespace cli {

namespace {

using ck = complete_kind;

constexpr option_info kOptions[] = {
    {opt_id::output, "output", 'o', "FILE", nullptr, ck::pdf_file, nullptr, nullptr,
     "The PDF to write; - for standard output (refused on a terminal). An existing file is "
     "replaced only once the whole document is written, so a failed run leaves it as it was.",
     "the PDF to write"},
    {opt_id::page_size, "page-size", 0, "SIZE",
     "image a3 a4 a5 a6 b4 b5 c4 c5 c6 letter legal tabloid ledger executive half-letter",
     ck::words, "page-size",
     "image",
     "image (each page the size of its image at --dpi), a paper name such as a4, letter or a3, "
     "or WxH with a unit (such as 210x297mm); on paper the image is placed as --fit and "
     "--align say.",
     "the page size"},
    {opt_id::orientation, "orientation", 0, "portrait|landscape|auto|as-given",
     "as-given portrait landscape auto", ck::words, "orientation", "as-given",
     "The way paper is turned: as named (as-given), portrait, landscape, or auto (each page "
     "turned so that its long side runs along its image's).",
     "the way paper is turned"},
    {opt_id::margin, "margin", 0, "L|V:H|T:R:B:L", nullptr, ck::none, "margin", "0",
     "Blank space at the edges of paper: one length for all four, vertical:horizontal, or "
     "top:right:bottom:left (lengths such as 10mm, 0.5in, 36pt).",
     "blank space at the edges of paper"},
    {opt_id::fit, "fit", 0, "into|shrink|enlarge|fill|exact|none",
     "into shrink enlarge fill exact none", ck::words, "fit", "into",
     "How an image is sized on paper: into (scaled to fit whole), shrink (only made smaller), "
     "enlarge (only made larger), fill (covering the page, cut at the edges), exact (stretched "
     "to the page) or none (at --dpi).",
     "how an image is sized on paper"},
    {opt_id::align, "align", 0, "POSITION",
     "center top bottom left right top-left top-right bottom-left bottom-right", ck::words,
     "align", "center", "Where an image sits on paper when it does not fill it.",
     "where an image sits on paper"},
    {opt_id::grid, "grid", 0, "CxR", nullptr, ck::none, "grid", "1x1",
     "Images per sheet: C columns by R rows.",
     "images per sheet"},
    {opt_id::gap, "gap", 0, "LENGTH", nullptr, ck::none, "gap", "0",
     "Space between the images of a --grid.",
     "space between the images of a grid"},
    {opt_id::dpi, "dpi", 0, "N", nullptr, ck::none, "dpi", "150",
     "Pixels per inch, a whole number from 1 to 10000.",
     "pixels per inch"},
    {opt_id::dpi_from_file, "dpi-from-file", 0, nullptr, nullptr, ck::none, "dpi-from-file",
     "off", "Each page at the resolution its file states; --dpi for files that state none.",
     "each page at the resolution its file states"},
    {opt_id::no_auto_orient, "no-auto-orient", 0, nullptr, nullptr, ck::none, "auto-orient",
     "pages turned as their EXIF orientation says",
     "Pages as stored, not turned as their EXIF orientation says.",
     "pages as stored, not turned by EXIF"},
    {opt_id::compression, "compression", 0, "compact|stored", "compact stored", ck::words,
     "compression", "compact",
     "compact: PNG data passed through or deflated, ICC profiles kept; stored: uncompressed "
     "RGB.",
     "how image data is stored"},
    {opt_id::order, "order", 0, "natural|name", "natural name", ck::words, "order",
     "natural for a directory, as given for a list",
     "Sorts the pages: natural (digits read as numbers, p2 before p10) or name (case "
     "folded). Without it a list of files keeps the order given.",
     "the order of the pages"},
    {opt_id::threads, "threads", 0, "N|auto", "auto", ck::words, "threads", "auto",
     "Threads the conversion runs on at most, from 1 to 1024, or auto (one per processor). "
     "The document is the same whatever the number; 1 suits runs of many conversions at once.",
     "threads to run on"},
    {opt_id::from_file, "from-file", 0, "LIST", nullptr, ck::file, nullptr, nullptr,
     "Reads input paths from LIST, one per line (- for standard input), after those on the "
     "command line.",
     "read input paths from a file"},
    {opt_id::null, "null", '0', nullptr, nullptr, ck::none, nullptr, nullptr,
     "The paths of --from-file are separated by NUL bytes, not lines (as find -print0 "
     "writes them).",
     "list paths separated by NUL bytes"},
    {opt_id::title, "title", 0, "TEXT", nullptr, ck::none, "title", "none",
     "The document's title (UTF-8).",
     "the document's title"},
    {opt_id::author, "author", 0, "TEXT", nullptr, ck::none, "author", "none",
     "The document's author (UTF-8).",
     "the document's author"},
    {opt_id::subject, "subject", 0, "TEXT", nullptr, ck::none, "subject", "none",
     "The document's subject (UTF-8).",
     "the document's subject"},
    {opt_id::keywords, "keywords", 0, "TEXT", nullptr, ck::none, "keywords", "none",
     "The document's keywords (UTF-8).",
     "the document's keywords"},
    {opt_id::creator, "creator", 0, "TEXT", nullptr, ck::none, "creator", "none",
     "The program named as the document's creator (UTF-8).",
     "the document's creator"},
    {opt_id::date, "date", 0, "now|D:YYYYMMDDHHmmSS", "now", ck::words, "date", "none",
     "A creation date, now or a PDF date in UTC or with an offset (D:20261225120000Z). "
     "None unless given, so that the same inputs give the same bytes.",
     "a creation date"},
    {opt_id::quiet, "quiet", 'q', nullptr, nullptr, ck::none, nullptr, nullptr,
     "No progress bar (otherwise shown on a terminal for runs longer than a second).",
     "no progress bar"},
    {opt_id::verbose, "verbose", 'v', nullptr, nullptr, ck::none, nullptr, nullptr,
     "Says which files of a directory were skipped, and how many pages were written.",
     "say what was skipped and written"},
    {opt_id::help, "help", 'h', nullptr, nullptr, ck::none, nullptr, nullptr,
     "Shows this text and exits.",
     "show the help and exit"},
    {opt_id::version, "version", 'V', nullptr, nullptr, ck::none, nullptr, nullptr,
     "Shows the version and exits.",
     "show the version and exit"},
};

const char *const kSynopsis = "pagino -o OUT.pdf [OPTION]... INPUT...";
const char *const kDescription =
    "Writes one page per image into OUT.pdf. INPUT is one or more PNG or JPEG files, "
    "recognised by their first bytes whatever their names (pages in the order given), - for "
    "one image on standard input, or a single directory (its PNG and JPEG files, in natural "
    "order unless --order name). Every input is checked before the first page is made.";
const char *const kExit =
    "0 when the document was written, 1 when the conversion failed (nothing written, an old "
    "output left as it was), 2 for a usage error.";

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

std::span<const option_info> options() { return kOptions; }

const option_info *find_option(opt_id id) {
    for (const option_info &o : kOptions)
        if (o.id == id) return &o;
    return nullptr;
}

std::string help_text() {
    constexpr std::size_t kColumn = 30, kWidth = 79;
    std::string s = std::string("usage: ") + kSynopsis + "\n\n" + wrap(kDescription, 0, 0, kWidth) +
                    "\n\nOptions:\n";
    for (const option_info &o : kOptions) {
        std::string label = "  " + option_label(o);
        if (label.size() + 2 > kColumn) {
            s += label + "\n" + std::string(kColumn, ' ');
        } else {
            s += label + std::string(kColumn - label.size(), ' ');
        }
        s += wrap(help_with_default(o), kColumn, kColumn, kWidth) + "\n";
    }
    s += "\nExit status: " + wrap(kExit, 0, 13, kWidth) + "\n";
    return s;
}

std::string man_page(const std::string &version) {
    std::string s;
    s += ".\\\" Made by pagino_docs from the tool's table of options; do not edit.\n";
    s += ".TH PAGINO 1 \"\" \"pagino " + version + "\" \"User Commands\"\n";
    s += ".SH NAME\npagino \\- PNG and JPEG images to one PDF, one image per page\n";
    s += ".SH SYNOPSIS\n.B pagino\n\\fB\\-o\\fR \\fIOUT.pdf\\fR [\\fIOPTION\\fR]... "
         "\\fIINPUT\\fR...\n";
    s += ".SH DESCRIPTION\n" + roff(kDescription) + "\n";
    s += ".SH OPTIONS\n";
    for (const option_info &o : kOptions) {
        s += ".TP\n";
        if (o.short_name) s += "\\fB\\-" + std::string(1, o.short_name) + "\\fR, ";
        s += "\\fB\\-\\-" + roff(o.name) + "\\fR";
        if (o.metavar) s += "=\\fI" + roff(o.metavar) + "\\fR";
        s += '\n';
        s += roff(o.help);
        s += '\n';
        if (o.default_text && o.metavar) s += ".br\nDefault: " + roff(o.default_text) + ".\n";
    }
    s += ".SH EXIT STATUS\n" + roff(kExit) + "\n";
    s += ".SH ENVIRONMENT\n.TP\n.B TMPDIR\n" +
         roff("Where an image read from standard input is kept during the run, and where the "
              "document is made when the output's directory cannot take a new file (then /tmp).") +
         "\n";
    s += ".SH EXAMPLES\n.nf\n" + roff("pagino -o scans.pdf --page-size a4 scans/") + "\n" +
         roff("find . -name '*.jpg' -print0 | pagino -o all.pdf --null --from-file - --order natural") +
         "\n" + roff("cat photo.png | pagino -o - - > photo.pdf") + "\n.fi\n";
    return s;
}

std::string bash_completion() {
    std::string all, with_value;
    for (const option_info &o : kOptions) {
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
    for (const option_info &o : kOptions) {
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
    for (const option_info &o : kOptions) {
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
    for (const option_info &o : kOptions) {
        std::string flag = option_label(o, " ");
        flag.insert(flag.begin(), '`');
        flag += '`';
        s += "| " + md(flag) + " | " + md(o.default_text ? o.default_text : "") + " | " +
             md(o.help) + " |\n";
    }
    return s;
}

std::string nearest_option(const std::string &typed) {
    std::string best;
    std::size_t best_d = std::string::npos;
    for (const option_info &o : kOptions) {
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
    for (const option_info &o : kOptions)
        if (std::strncmp(o.name, prefix.c_str(), prefix.size()) == 0) out.push_back(o.name);
    return out;
}

}  // namespace cli
