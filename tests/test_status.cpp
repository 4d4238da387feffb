// The table of statuses against the header that publishes them, the
// messages made from it, and the quoting of names in them, held against GNU
// ls (which the quoting follows) and against the shell that reads it back.
#include "base/status.h"
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>

using namespace pagino;

using namespace testsupport;

namespace {

std::string quoted(const std::string &name) {
    const std::size_t n = pagino_quote_name(name.c_str(), nullptr, 0);
    std::string out(n, '\0');
    EXPECT_EQ(pagino_quote_name(name.c_str(), out.data(), n + 1), n);
    return out;
}

std::string message(pagino_status status, const char *name, int err) {
    const std::size_t n = pagino_status_message(status, name, err, nullptr, 0);
    std::string out(n, '\0');
    EXPECT_EQ(pagino_status_message(status, name, err, out.data(), n + 1), n);
    return out;
}

// The statuses pagino.h declares, by name (without PAGINO_STATUS_) and number.
std::map<std::string, int> header_statuses() {
    const bytes h = read_file(std::string(PAGINO_SOURCE_DIR) + "/include/pagino.h");
    const std::string text(h.begin(), h.end());
    const std::size_t from = text.find("typedef enum pagino_status {");
    const std::size_t to = text.find("} pagino_status;", from);
    EXPECT_NE(from, std::string::npos);
    const std::string body = text.substr(from, to - from);
    std::map<std::string, int> out;
    static const std::regex entry(R"(PAGINO_(?:STATUS_)?(\w+) = (\d+))");
    for (std::sregex_iterator it(body.begin(), body.end(), entry), end; it != end; ++it)
        out[(*it)[1].str()] = std::stoi((*it)[2].str());
    return out;
}

// Every status of the header has its entry, and no entry is missing from
// the header: a status added to one place only fails here.
TEST(Statuses, TheTableIsTheHeadersList) {
    const std::map<std::string, int> declared = header_statuses();
    ASSERT_GT(declared.size(), 40u);
    std::size_t count = 0;
    const status_entry *table = status_table(&count);
    EXPECT_EQ(count, declared.size());
    std::set<std::string> texts_seen;
    int last = -1;
    for (std::size_t i = 0; i < count; ++i) {
        const status_entry &e = table[i];
        SCOPED_TRACE(e.name);
        ASSERT_EQ(declared.count(e.name), 1u) << "not in pagino.h";
        EXPECT_EQ(declared.at(e.name), e.status);
        EXPECT_GT(int(e.status), last) << "in the order of their numbers";
        last = e.status;
        // The hundred is the kind; every kind has its statuses.
        EXPECT_EQ(int(e.status) / 100, int(e.kind));
        EXPECT_LT(int(e.status), 1100);
        // Plain words: no C call, no codec's prefix.
        if (e.status != PAGINO_OK) EXPECT_STRNE(e.text, "");
        for (const char *jargon : {"pagino_", "zo_", "pdf_write", "png:", "jpeg:", "IHDR", "PLTE", "IDAT"})
            EXPECT_EQ(std::strstr(e.text, jargon), nullptr) << e.text;
        // The public calls read the same entry.
        EXPECT_STREQ(pagino_status_text(e.status), e.text);
        EXPECT_STREQ(pagino_status_name(e.status), e.name);
        EXPECT_EQ(pagino_status_kind(e.status), e.kind);
    }
    for (int k = PAGINO_ERROR_ARGUMENTS; k <= PAGINO_ERROR_OUTPUT_IS_INPUT; ++k)
        EXPECT_NE(status_find(k * 100), nullptr) << "kind " << k << " starts its hundred";
    // Numbers that are no status.
    for (int n : {-1, 1, 99, 109, 999, 1001, 1100, 100000}) {
        const auto s = static_cast<pagino_status>(n);
        EXPECT_EQ(pagino_status_text(s), nullptr) << n;
        EXPECT_EQ(pagino_status_name(s), nullptr) << n;
        EXPECT_EQ(pagino_status_kind(s), PAGINO_ERROR_NONE) << n;
        char buf[8] = "x";
        EXPECT_EQ(pagino_status_message(s, "a", 0, buf, sizeof buf), 0u) << n;
        EXPECT_STREQ(buf, "") << n;
    }
}

TEST(Statuses, MessagesAreNameWhatAndReason) {
    const struct {
        pagino_status status;
        const char *name;
        int err;
        std::string expected;
    } cases[] = {
        {PAGINO_STATUS_CANNOT_OPEN, "nope.png", ENOENT, "nope.png: cannot open: No such file or directory"},
        {PAGINO_STATUS_PNG_TRUNCATED_CHUNK, "a.png", 0, "a.png: damaged PNG: truncated chunk"},
        // An errno where the status takes none is not shown.
        {PAGINO_STATUS_PNG_TRUNCATED_CHUNK, "a.png", EIO, "a.png: damaged PNG: truncated chunk"},
        {PAGINO_STATUS_OUTPUT_OPEN, "out.pdf", EACCES, "out.pdf: cannot write output: Permission denied"},
        {PAGINO_STATUS_OUTPUT_WRITE, "out.pdf", 0, "out.pdf: cannot write output"},
        {PAGINO_STATUS_NOT_IMAGE, "image 2", 0, "image 2: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file"},
        {PAGINO_STATUS_OUT_OF_MEMORY, nullptr, 0, "out of memory"},
        {PAGINO_STATUS_OUT_OF_MEMORY, "", ENOMEM, "out of memory"},
        // Without the setting's own words, the status's.
        {PAGINO_STATUS_BAD_SETTING, "dpi", 0, "dpi: bad setting"},
        {PAGINO_STATUS_CANNOT_OPEN, "names/my shot 1.png\r", ENOENT,
         "'names/my shot 1.png'$'\\r': cannot open: No such file or directory"},
    };
    for (const auto &c : cases) EXPECT_EQ(message(c.status, c.name, c.err), c.expected) << c.expected;
    // No failure, no message, whatever the name.
    char none[8] = "x";
    EXPECT_EQ(pagino_status_message(PAGINO_OK, "a.png", EIO, none, sizeof none), 0u);
    EXPECT_STREQ(none, "");
    // A part's own words stand for the text.
    char out[128];
    status_message(out, sizeof out, PAGINO_STATUS_BAD_SETTING, "dpi", 0, "\"0\" is not a whole number");
    EXPECT_STREQ(out, "dpi: \"0\" is not a whole number");
    status_message(out, sizeof out, PAGINO_STATUS_PNG_COLOR_TYPE, "a.png", 0, "ignored");
    EXPECT_STREQ(out, "a.png: unsupported PNG: color type");
}

// snprintf's contract: the whole length whatever the room, the text cut
// and terminated within it, even in the middle of a quoted name.
TEST(Statuses, MessagesFitTheBufferGiven) {
    const std::string whole = message(PAGINO_STATUS_CANNOT_OPEN, "x\ty", ENOENT);
    EXPECT_EQ(whole, "'x'$'\\t''y': cannot open: No such file or directory");
    for (std::size_t cap = 1; cap <= whole.size() + 2; ++cap) {
        std::string buf(cap + 4, '#');
        EXPECT_EQ(pagino_status_message(PAGINO_STATUS_CANNOT_OPEN, "x\ty", ENOENT, buf.data(), cap), whole.size());
        EXPECT_EQ(std::string(buf.c_str()), whole.substr(0, cap - 1)) << cap;
        EXPECT_EQ(buf.substr(cap), "####") << "nothing written past the room given, " << cap;
    }
    // No buffer: only the length.
    EXPECT_EQ(pagino_status_message(PAGINO_STATUS_CANNOT_OPEN, "a", ENOENT, nullptr, 99),
              message(PAGINO_STATUS_CANNOT_OPEN, "a", ENOENT).size());
    EXPECT_EQ(pagino_quote_name("a\rb", nullptr, 5), quoted("a\rb").size());
}

const struct {
    const char *what;
    std::string name, shown;
} kNames[] = {
    {"plain", "scans/p 10.png", "scans/p 10.png"},
    {"plain UTF-8", "photos/\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7.jpg",
     "photos/\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7.jpg"},
    {"a quote alone stays", "it's.png", "it's.png"},
    {"a backslash alone stays", "a\\b.png", "a\\b.png"},
    {"carriage return at the end", "names/my shot 1.png\r", "'names/my shot 1.png'$'\\r'"},
    {"control first", "\rp.png", "''$'\\r''p.png'"},
    {"tab and newline in a run", "a\t\nb", "'a'$'\\t\\n''b'"},
    {"escape sequence", "\x1b[31mred.png", "''$'\\033''[31mred.png'"},
    {"bell, backspace, form feed, vertical tab", "\a\b\f\v", "''$'\\a\\b\\f\\v'"},
    {"delete", "x\x7fy", "'x'$'\\177''y'"},
    {"a quote beside a control", "it's\n", "'it'\\''s'$'\\n'"},
    {"a quote after a control", "\n'", "''$'\\n'\\'''"},
    {"a quote between controls", "\r'x\r", "''$'\\r'\\''x'$'\\r'"},
    {"a backslash beside a control", "a\\\rb", "'a\\'$'\\r''b'"},
    {"Latin-1 byte", "caf\xE9.png", "'caf'$'\\351''.png'"},
    {"a cut sequence at the end", "a\xE2\x82", "'a'$'\\342\\202'"},
    {"overlong slash", "\xC0\xAF", "''$'\\300\\257'"},
    {"surrogate", "\xED\xA0\x80", "''$'\\355\\240\\200'"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", "''$'\\364\\220\\200\\200'"},
    {"C1 control", "a\xC2\x85z", "'a'$'\\302\\205''z'"},
    {"stray continuation byte", "\x80", "''$'\\200'"},
};

TEST(Quoting, NamesAsPeopleCanReadAndPasteThem) {
    for (const auto &c : kNames) {
        EXPECT_EQ(quoted(c.name), c.shown) << c.what;
        EXPECT_EQ(name_needs_quoting(c.name.c_str()), c.name != c.shown) << c.what;
    }
    EXPECT_EQ(quoted(""), "");
    EXPECT_EQ(pagino_quote_name(nullptr, nullptr, 0), 0u);
}

// GNU ls shows the names that need quoting the same way, and the shell
// reads each quoted form back as the name.  Names that also hold a single
// quote are held against the shell alone: ls (coreutils 9.1) scans such a
// name twice and carries the state of its first pass into the second, which
// adds a needless '' where the name ends in escapes, and breaks the quoting
// where it also starts with one ($'\r\'x\r' comes out as '\r'\''x'$'\r',
// which the shell reads as a backslash and an r).
TEST(Quoting, AsGnuLsShowsThemAndTheShellReadsThemBack) {
    if (run("ls --quoting-style=shell-escape-always / >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs GNU ls";
    int compared = 0, read_back = 0;
    for (const auto &c : kNames) {
        // Only names that need it, and of one file (no slash).
        if (!name_needs_quoting(c.name.c_str()) || c.name.find('/') != std::string::npos) continue;
        SCOPED_TRACE(c.what);
        std::string back;
        ASSERT_EQ(run("bash -c " + shell_quote("printf %s " + quoted(c.name)), &back), 0);
        EXPECT_EQ(back, c.name);
        ++read_back;
        if (c.name.find('\'') != std::string::npos) continue;
        temp_dir one;
        write_file(one.file(c.name), {});
        std::string shown;
        ASSERT_EQ(run("LC_ALL=C.UTF-8 ls --quoting-style=shell-escape-always " + shell_quote(one.path()), &shown),
                  0);
        ASSERT_FALSE(shown.empty());
        shown.pop_back();  // ls's newline
        EXPECT_EQ(quoted(c.name), shown);
        ++compared;
    }
    EXPECT_GE(read_back, 16);
    EXPECT_GE(compared, 13);
}

}  // namespace
