// Natural directory order and the document information dictionary: what
// the settings change, and that without them nothing changes.
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>

using namespace testsupport;

namespace {

// Fixture for tests that write a PDF to `out` and read it back with outside tools. The pagino
// calls take no handle, so a setting made in one test would carry into the next in the same
// process; `pagino_init` on both sides of each test prevents that.
class DocumentSettings : public ::testing::Test {
protected:
    void SetUp() override { pagino_init(); }
    void TearDown() override { pagino_init(); }
    temp_dir tmp;
    // Must stay below `tmp`: members are initialised in declaration order, and this path is built
    // from it.
    std::string out = tmp.file("out.pdf");
    std::string jpeg_path = corpus("jpeg/testorig.jpg");

    // Width in points of each page of out, at 72 dpi: the pixels.
    std::vector<long> widths() {
        std::vector<long> w;
        // Rounds because the sizes are floating point, so tests can compare whole numbers exactly.
        for (const page_box &b : pdfinfo_pages(out)) w.push_back(std::lround(b.width));
        return w;
    }
    // Returns the value pdfinfo prints for `key`, "(none)" if there is no such line, or an empty
    // string if the line holds no value.
    std::string info_line(const std::string &key) {
        std::string text;
        run("pdfinfo " + shell_quote(out), &text);
        std::size_t at = text.find("\n" + key + ":");
        // A key counts only at the start of a line, so the same word inside another value can't
        // match. The first line has no newline before it and is tested apart; elsewhere `at` steps
        // past the newline.
        if (text.rfind(key + ":", 0) == 0) at = 0; else if (at != std::string::npos) ++at;
        if (at == std::string::npos) return "(none)";
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        // Skips the key, its colon and the padding: for "Title:   x" the search starts at index 6.
        std::size_t v = line.find_first_not_of(' ', key.size() + 1);
        return v == std::string::npos ? "" : line.substr(v);
    }
};

}  // namespace

TEST_F(DocumentSettings, NaturalOrderReadsDigitsAsNumbers) {
    std::string dir = tmp.file("scan");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const char *names[] = {"page1.png", "page10.png", "page2.png", "Page3.png", "page09.png"};
    // Each image gets its own width, 10 for page1.png up to 50 for page09.png, so the list of page
    // widths shows the page order.
    for (int i = 0; i < 5; ++i)
        ref_png_write_rgba(dir + "/" + names[i], solid_rgba(10 * (i + 1), 5, 1, 2, 3));
    pagino_set_dpi(72);
    ASSERT_EQ(pagino_directory(dir.c_str(), out.c_str()), 5) << pagino_last_error();
    EXPECT_EQ(widths(), (std::vector<long>{50, 10, 20, 30, 40}));  // by name, case folded
    pagino_set_order(1);
    ASSERT_EQ(pagino_directory(dir.c_str(), out.c_str()), 5) << pagino_last_error();
    EXPECT_EQ(widths(), (std::vector<long>{10, 30, 40, 50, 20}));  // 1, 2, 3, 09, 10
    // The order must stay natural, not fall back to the default.
    pagino_set_order(2);  // ignored
    ASSERT_EQ(pagino_directory(dir.c_str(), out.c_str()), 5);
    EXPECT_EQ(widths(), (std::vector<long>{10, 30, 40, 50, 20}));
    // Resetting must bring back name order; the dpi is set again so that widths still equal
    // pixels.
    pagino_init();
    pagino_set_dpi(72);
    ASSERT_EQ(pagino_directory(dir.c_str(), out.c_str()), 5);
    EXPECT_EQ(widths(), (std::vector<long>{50, 10, 20, 30, 40}));
}

TEST_F(DocumentSettings, InformationReadsBackAsGivenInUtf8) {
    // `shown` differs from `value` only for Keywords: a lone \xC3 lead byte is invalid UTF-8 and
    // must come back as U+FFFD, bytes EF BF BD.
    struct {
        const char *key, *value, *shown;
    } cases[] = {
        {"Title", "Plain (with) \\ parentheses", "Plain (with) \\ parentheses"},
        {"Author", "Zoë Ærøskøbing", "Zoë Ærøskøbing"},
        {"Subject", "書類 📄 scan", "書類 📄 scan"},
        {"Keywords", "bad \xC3 byte", "bad \xEF\xBF\xBD byte"},
        {"Creator", "unbalanced ) ( (", "unbalanced ) ( ("},
    };
    for (const auto &c : cases) ASSERT_EQ(pagino_set_info(c.key, c.value), 1) << c.key;
    // Kept out of the table because pdfinfo reformats dates; the check below uses ISO form
    // instead.
    ASSERT_EQ(pagino_set_info("CreationDate", "D:20261225103000Z"), 1);
    ASSERT_EQ(pagino_single(jpeg_path.c_str(), out.c_str()), 1) << pagino_last_error();
    std::string log;
    EXPECT_TRUE(qpdf_check(out, &log)) << log;
    for (const auto &c : cases) EXPECT_EQ(info_line(c.key), c.shown) << c.key;
    std::string dates;
    run("pdfinfo -isodates " + shell_quote(out), &dates);
    EXPECT_NE(dates.find("2026-12-25T10:30:00Z"), std::string::npos) << dates;
    const bytes first = read_file(out);
    std::string text(first.begin(), first.end());
    EXPECT_NE(text.find("/ID [<"), std::string::npos);
    // The same inputs give the same bytes.
    ASSERT_EQ(pagino_single(jpeg_path.c_str(), out.c_str()), 1);
    // Holds only if nothing in the file, the /ID included, varies between runs.
    EXPECT_EQ(read_file(out), first);
}

TEST_F(DocumentSettings, WithoutInformationTheDocumentIsUnchanged) {
    ASSERT_EQ(pagino_single(jpeg_path.c_str(), out.c_str()), 1);
    const bytes plain = read_file(out);
    ASSERT_EQ(pagino_set_info("Title", "t"), 1);
    // An empty value and a null one both remove the entry and still return 1.
    ASSERT_EQ(pagino_set_info("Title", ""), 1);  // cleared again
    ASSERT_EQ(pagino_set_info("Author", "a"), 1);
    ASSERT_EQ(pagino_set_info("Author", nullptr), 1);
    ASSERT_EQ(pagino_single(jpeg_path.c_str(), out.c_str()), 1);
    EXPECT_EQ(read_file(out), plain);
    std::string text(plain.begin(), plain.end());
    EXPECT_EQ(text.find("/Info"), std::string::npos);
    EXPECT_EQ(text.find("/CreationDate"), std::string::npos);
    // Unknown keys and malformed dates are refused and change nothing.
    for (const char *bad : {"D:2026", "2026-12-25", "D:20261", "D:20261225103000+5", "D:x"})
        EXPECT_EQ(pagino_set_info("CreationDate", bad), bad == std::string("D:2026")) << bad;
    // Clears the accepted "D:2026", which would otherwise make the last comparison with `plain`
    // fail.
    EXPECT_EQ(pagino_set_info("CreationDate", ""), 1);
    EXPECT_EQ(pagino_set_info("Producer", "x"), 0);
    EXPECT_EQ(pagino_set_info(nullptr, "x"), 0);
    ASSERT_EQ(pagino_single(jpeg_path.c_str(), out.c_str()), 1);
    EXPECT_EQ(read_file(out), plain);
}
