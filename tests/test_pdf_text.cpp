// Information dictionary strings: the exact token for ASCII, Latin, CJK,
// emoji, every kind of invalid UTF-8 and NUL; PDF dates; and a round trip
// through poppler's pdfinfo, which must give back the UTF-8 that went in.
#include "pdf/text.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

// The length goes along with the pointer, so a NUL inside the string reaches pdf_text_string as
// data instead of ending the text.
std::string token(const std::string &s) { return pdf_text_string(s.data(), s.size()); }

// Both strings are std::string because a bare pointer would lose whatever follows an embedded NUL.
// Inputs with NULs carry the s suffix, which takes the length from the literal: "ab\0c"s has four
// characters, while the same literal without the suffix would convert to two.
struct text_case {
    const char *name;
    std::string in;
    std::string want;
};

TEST(PdfTextString, Table) {
    using namespace std::string_literals;
    // Hex expectations are the byte order mark FEFF followed by big-endian UTF-16 units. For the
    // emoji U+1F600, subtracting 0x10000 leaves 0xF600: its upper ten bits, 0x3D, added to D800
    // give D83D, and its lower ten bits, 0x200, added to DC00 give DE00.
    const text_case table[] = {
        {"empty", "", "()"},
        {"plain", "Holiday 2024", "(Holiday 2024)"},
        {"every printable edge", " ~", "( ~)"},
        {"parentheses and backslash", "a(b)c\\d", "(a\\(b\\)c\\\\d)"},
        {"unbalanced parentheses", ")(((", "(\\)\\(\\(\\()"},
        {"backslash at the end", "x\\", "(x\\\\)"},
        {"accented Latin", "Caf\xC3\xA9 \xC3\x9C", "<FEFF004300610066 00E9 0020 00DC>"},
        {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC", "<FEFF65E5672C>"},
        {"emoji (surrogate pair)", "\xF0\x9F\x98\x80", "<FEFFD83DDE00>"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "<FEFFDBFFDFFF>"},
        {"lowest supplementary", "\xF0\x90\x80\x80", "<FEFFD800DC00>"},
        {"U+FFFF and U+E000 around surrogates", "\xEF\xBF\xBF\xEE\x80\x80\xED\x9F\xBF",
         "<FEFFFFFFE000D7FF>"},
        {"parenthesis in hex form is not escaped", "(\xC3\xA9)", "<FEFF002800E90029>"},
        {"tab forces hex", "a\tb", "<FEFF006100090062>"},
        {"newline forces hex", "a\n", "<FEFF0061000A>"},
        {"DEL forces hex", "\x7F", "<FEFF007F>"},
        {"NUL dropped from ASCII", "ab\0c"s, "(abc)"},
        {"NUL only", "\0\0"s, "()"},
        {"NUL dropped from hex", "\xC3\xA9\0x"s, "<FEFF00E90078>"},
        // Invalid UTF-8: one U+FFFD per maximal invalid subpart.
        {"lone continuation", "a\x80z", "<FEFF0061FFFD007A>"},
        {"two continuations", "\x80\xBF", "<FEFFFFFDFFFD>"},
        {"C0 and C1 leads", "\xC0\xAF\xC1\xBF", "<FEFFFFFDFFFDFFFDFFFD>"},
        {"F5 to FF leads", "\xF5\xF8\xFE\xFF", "<FEFFFFFDFFFDFFFDFFFD>"},
        {"two-byte cut at the end", "a\xC3", "<FEFF0061FFFD>"},
        {"three-byte cut at the end", "\xE6\x97", "<FEFFFFFD>"},
        {"four-byte cut at the end", "\xF0\x9F\x98", "<FEFFFFFD>"},
        {"cut by ASCII", "\xE6\x97x", "<FEFFFFFD0078>"},
        {"cut by a new lead", "\xF0\x9F\xC3\xA9", "<FEFFFFFD00E9>"},
        {"overlong two of three", "\xE0\x80\xAF", "<FEFFFFFDFFFDFFFD>"},
        {"overlong four", "\xF0\x80\x80\xAF", "<FEFFFFFDFFFDFFFDFFFD>"},
        {"overlong four, last 3-byte value", "\xF0\x8F\xBF\xBF", "<FEFFFFFDFFFDFFFDFFFD>"},
        {"high surrogate", "\xED\xA0\x80", "<FEFFFFFDFFFDFFFD>"},
        {"low surrogate", "\xED\xBF\xBF", "<FEFFFFFDFFFDFFFD>"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "<FEFFFFFDFFFDFFFDFFFD>"},
        {"NUL cutting a sequence", "\xC3\0\xA9"s, "<FEFFFFFDFFFD>"},
        {"valid after invalid", "\xFF\xE6\x97\xA5", "<FEFFFFFD65E5>"},
    };
    for (const text_case &c : table) {
        std::string want;  // the table spaces hex digits for reading
        // Spaces go from hex expectations, where a real space is spelled 0020, but stay in literal
        // ones, where "(Holiday 2024)" contains one. The first character decides, so a new row's
        // want must begin with its delimiter.
        for (char ch : c.want)
            if (ch != ' ' || c.want[0] == '(') want += ch;
        EXPECT_EQ(token(c.in), want) << c.name;
    }
}

// Every ASCII byte alone: printable ones literal (escaped where needed),
// the rest hex, NUL gone.
TEST(PdfTextString, EveryAsciiByte) {
    for (int b = 0; b < 0x80; ++b) {
        // The count-and-character constructor gives a one-byte string even for b = 0, where a C
        // string would come out empty.
        std::string in(1, char(b));
        std::string got = token(in);
        if (b == 0) {
            EXPECT_EQ(got, "()");
        } else if (b < 0x20 || b == 0x7F) {
            // Ten characters and the terminator fit in 16 bytes; b = 9 gives <FEFF0009>.
            char want[16];
            std::snprintf(want, sizeof want, "<FEFF%04X>", b);
            EXPECT_EQ(got, want) << b;
        } else if (b == '(' || b == ')' || b == '\\') {
            EXPECT_EQ(got, std::string("(\\") + char(b) + ")") << b;
        } else {
            EXPECT_EQ(got, "(" + in + ")") << b;
        }
    }
}

TEST(PdfDate, Table) {
    // Times are seconds since the start of 1970 in UTC, and negative ones count back, so -1 is the
    // last second of 1969. Both ends are clamped: INT64_MIN gives the same text as -62167219200,
    // the first second of year 0000.
    struct {
        std::int64_t t;
        const char *want;
    } table[] = {
        {0, "(D:19700101000000Z)"},
        {1, "(D:19700101000001Z)"},
        {-1, "(D:19691231235959Z)"},
        {951782400, "(D:20000229000000Z)"},  // leap day of a century leap year
        {1709251199, "(D:20240229235959Z)"},
        {2147483647, "(D:20380119031407Z)"},
        {2147483648, "(D:20380119031408Z)"},  // past 32-bit time
        {253402300799, "(D:99991231235959Z)"},
        {253402300800, "(D:99991231235959Z)"},  // held to the last four-digit year
        {INT64_MAX, "(D:99991231235959Z)"},
        {-62167219200, "(D:00000101000000Z)"},
        {INT64_MIN, "(D:00000101000000Z)"},
    };
    for (const auto &c : table) EXPECT_EQ(pdf_date(c.t), c.want) << c.t;
}

// ---- Round trip through pdfinfo ------------------------------------------------

// A one-page PDF whose information dictionary holds the tokens given.
std::string pdf_with_info(const std::string &title, const std::string &author,
                          const std::string &date) {
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    // Call order fixes the object numbers: the offset is stored first, so offsets.size() is
    // already the number of the object being written. The first one is object 1 at offset 15,
    // after header lines of 9 and 6 bytes. The bodies below name each other by these numbers, so
    // reordering the calls would break the references.
    auto obj = [&](const std::string &body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
    // The strings are pasted in unchanged, so callers must pass complete tokens, delimiters
    // included. This is object 4, which the trailer names as /Info.
    obj("<< /Title " + title + " /Author " + author + " /CreationDate " + date + " >>");
    // Taken before the table is appended, because startxref must give the offset of the word xref
    // itself.
    std::size_t xref = pdf.size();
    // Entry 0 heads the free list and belongs to no object, so four objects make a table of five
    // entries.
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[32];
        // A table entry must be exactly 20 bytes, hence the space before the newline: 10 digits, a
        // space, 5 digits, a space, n, a space and the newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The value pdfinfo prints for a key: the rest of its line after the
// 17-column label.
std::string field(const std::string &report, const std::string &key) {
    std::string label = key + ":";
    std::size_t at = 0;
    while (at < report.size()) {
        std::size_t end = report.find('\n', at);
        if (end == std::string::npos) end = report.size();
        // The length test keeps the start of substr inside this line; a line of exactly 17
        // characters gives an empty value. Nothing is trimmed, which the text with leading and
        // trailing spaces depends on.
        if (report.compare(at, label.size(), label) == 0 && end - at >= 17)
            return report.substr(at + 17, end - at - 17);
        at = end + 1;
    }
    // A missing key yields a marker naming it, so the failed comparison shows that the line was
    // absent rather than empty.
    return "<no " + key + ">";
}

TEST(PdfTextString, PdfinfoReadsBackTheSameUtf8) {
    // The e after \xA9 is written \x65 because a hex escape takes in all hex digits that follow
    // it.
    const std::string texts[] = {
        "Holiday 2024",
        "a(b)c\\d ((x)",
        ")(\\",
        "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65, \xC3\x85ngstr\xC3\xB6m",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE"
        "\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x88\xE3\x83\xAB",
        "\xF0\x9F\x98\x80 smile \xF0\x9F\x8E\x89\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
        "\xCE\xA9 \xD0\x96 \xD7\x90 \xE2\x82\xAC \xEF\xBF\xBD",
        "  leading and trailing spaces  ",
    };
    temp_dir tmp;
    int i = 0;
    for (const std::string &t : texts) {
        // The prefix makes the two fields differ, so a swap of title and author would be noticed.
        std::string author = "by " + t;
        std::string path = tmp.file("info" + std::to_string(i++) + ".pdf");
        std::string pdf = pdf_with_info(token(t), token(author), pdf_date(1709251199));
        write_file(path, bytes(pdf.begin(), pdf.end()));
        ASSERT_TRUE(qpdf_check(path)) << t;
        std::string report;
        ASSERT_EQ(run("pdfinfo -isodates " + shell_quote(path), &report), 0) << report;
        EXPECT_EQ(field(report, "Title"), t);
        EXPECT_EQ(field(report, "Author"), author);
        EXPECT_EQ(field(report, "CreationDate"), "2024-02-29T23:59:59Z");
    }
}

// Invalid input comes back as the replacement character, once per bad
// subpart, with the valid text around it intact.
TEST(PdfTextString, PdfinfoShowsReplacements) {
    temp_dir tmp;
    std::string path = tmp.file("bad.pdf");
    // The literals are split before b and c, which would otherwise be read as further digits of
    // the hex escapes. The cut sequence E6 97 counts as one bad subpart, the encoded surrogate ED
    // A0 80 as three.
    std::string pdf = pdf_with_info(token("a\xE6\x97" "b\xED\xA0\x80" "c"),
                                    token("\xF0\x9F\x98\x80\xC0"), pdf_date(0));
    write_file(path, bytes(pdf.begin(), pdf.end()));
    std::string report;
    ASSERT_EQ(run("pdfinfo -isodates " + shell_quote(path), &report), 0) << report;
    const std::string rep = "\xEF\xBF\xBD";
    EXPECT_EQ(field(report, "Title"), "a" + rep + "b" + rep + rep + rep + "c");
    EXPECT_EQ(field(report, "Author"), "\xF0\x9F\x98\x80" + rep);
    EXPECT_EQ(field(report, "CreationDate"), "1970-01-01T00:00:00Z");
}

}  // namespace
