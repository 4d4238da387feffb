// A directory's pages: which entries a conversion takes, in one order
// whatever order the directory lists them in, and the listing a program
// shows of what it takes and leaves out, which is the conversion's own.
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace testsupport;

namespace {

struct context_deleter {
    void operator()(pagino_context *c) const { pagino_context_free(c); }
};
using context_ptr = std::unique_ptr<pagino_context, context_deleter>;

// The widths of a document's pages at 72 dpi: the pictures' widths.
std::vector<long> page_widths(pagino_context *c, const std::string &dir) {
    temp_dir t;
    const std::string out = t.file("d.pdf");
    EXPECT_GT(pagino_convert_directory(c, dir.c_str(), pagino_output_path(out.c_str())), 0)
        << pagino_context_last_error(c);
    std::vector<long> w;
    for (const page_box &b : pdfinfo_pages(out)) w.push_back(std::lround(b.width));
    return w;
}

std::vector<std::pair<std::string, int>> listing(pagino_context *c, const std::string &dir,
                                                 int32_t *taken) {
    std::vector<std::pair<std::string, int>> out;
    *taken = pagino_context_list_directory(
        c, dir.c_str(),
        [](const char *path, int32_t is_page, void *user) {
            static_cast<std::vector<std::pair<std::string, int>> *>(user)->emplace_back(path, is_page);
        },
        &out);
    return out;
}

}  // namespace

// Names equal but for case tie in the case-folded order; their bytes decide,
// so that two directories of the same names give the same document however
// their file systems list them.  tmpfs lists the newest entry first, so the
// directories are made there when it can be had, in two orders of creation.
TEST(Directory, NamesEqualButForCaseComeInOneOrder) {
    const char *shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
    const char *old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    if (shm) setenv("TMPDIR", shm, 1);
    temp_dir first, second;
    if (shm) {
        if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
    }
    // Widths tell the pictures apart; the names in byte order first.
    const std::vector<std::pair<const char *, int>> files = {
        {"A.png", 11}, {"a.png", 12}, {"B.PNG", 13}, {"B.png", 14}, {"b.png", 15},
        {"P1.png", 16}, {"p1.png", 17}, {"p01.png", 18}, {"q.png", 19}};
    for (std::size_t i = 0; i < files.size(); ++i) {
        ref_png_write_rgba(first.file(files[i].first), solid_rgba(files[i].second, 3, 1, 2, 3));
        const auto &f = files[files.size() - 1 - i];
        ref_png_write_rgba(second.file(f.first), solid_rgba(f.second, 3, 1, 2, 3));
    }
    for (const char *order : {"name", "natural"}) {
        SCOPED_TRACE(order);
        context_ptr c(pagino_context_new());
        ASSERT_EQ(pagino_context_set_text(c.get(), "order", order), 1);
        ASSERT_EQ(pagino_context_set_text(c.get(), "dpi", "72"), 1);
        const std::vector<long> a = page_widths(c.get(), first.path());
        EXPECT_EQ(a, page_widths(c.get(), second.path()));
        // By name p01 comes before p1 ('0' < '1'); naturally the two
        // numbers tie and the leading zero comes last.
        const std::vector<long> want = std::string(order) == "name"
            ? std::vector<long>{11, 12, 13, 14, 15, 18, 16, 17, 19}
            : std::vector<long>{11, 12, 13, 14, 15, 16, 17, 18, 19};
        EXPECT_EQ(a, want);
    }
}

TEST(Directory, TheListingIsWhatTheConversionTakes) {
    temp_dir dir;
    ref_png_write_rgba(dir.file("p10.png"), solid_rgba(10, 4, 1, 2, 3));
    ref_png_write_rgba(dir.file("p2.png"), solid_rgba(20, 4, 1, 2, 3));
    ref_png_write_rgba(dir.file("photo"), solid_rgba(30, 4, 1, 2, 3));  // a PNG without a name for it
    write_file(dir.file("notes.png"), bytes{'h', 'i'});                 // named one, is none
    write_file(dir.file("readme.txt"), bytes{'h', 'i'});
    ref_png_write_rgba(dir.file(".hidden.png"), solid_rgba(40, 4, 1, 2, 3));
    ASSERT_EQ(mkdir(dir.file("sub.png").c_str(), 0755), 0);
    const std::string d = dir.path() + "/";
    struct row {
        bool by_content;
        std::vector<std::pair<std::string, int>> entries;
    } const rows[] = {
        // By name: what the names say, the directory named sub.png too
        // (whose load then fails).
        {false,
         {{d + "notes.png", 1}, {d + "p2.png", 1}, {d + "p10.png", 1}, {d + "sub.png", 1},
          {d + "photo", 0}, {d + "readme.txt", 0}}},
        {true,
         {{d + "p2.png", 1}, {d + "p10.png", 1}, {d + "photo", 1}, {d + "notes.png", 0},
          {d + "readme.txt", 0}, {d + "sub.png", 0}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.by_content ? "by content" : "by name");
        context_ptr c(pagino_context_new());
        ASSERT_EQ(pagino_context_set(c.get(), PAGINO_ORDER, 1), 1);
        ASSERT_EQ(pagino_context_set(c.get(), PAGINO_DPI, 72), 1);
        ASSERT_EQ(pagino_context_set(c.get(), PAGINO_FORMAT_BY_CONTENT, r.by_content), 1);
        int32_t taken = -2;
        EXPECT_EQ(listing(c.get(), dir.path(), &taken), r.entries);
        EXPECT_EQ(taken, r.by_content ? 3 : 4);
        EXPECT_STREQ(pagino_context_last_error(c.get()), "");
        if (r.by_content) EXPECT_EQ(page_widths(c.get(), dir.path()), (std::vector<long>{20, 10, 30}));
    }
    // What cannot be listed fails as the conversion would, with errno.
    context_ptr c(pagino_context_new());
    int32_t taken = 0;
    EXPECT_TRUE(listing(c.get(), dir.file("missing"), &taken).empty());
    EXPECT_EQ(taken, -1);
    EXPECT_EQ(pagino_context_last_errno(c.get()), ENOENT);
    EXPECT_EQ(pagino_context_last_error_kind(c.get()), PAGINO_ERROR_INPUT_OPEN);
    EXPECT_STREQ(pagino_context_last_error(c.get()),
                 "pagino_context_list_directory: cannot open directory");
    EXPECT_EQ(pagino_context_last_status(c.get()), PAGINO_STATUS_CANNOT_OPEN_DIRECTORY);
    EXPECT_EQ(std::string(pagino_context_last_message(c.get())),
              dir.file("missing") + ": cannot open: No such file or directory");
    EXPECT_EQ(pagino_context_list_directory(c.get(), dir.path().c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(pagino_context_last_status(c.get()), PAGINO_STATUS_BAD_ARGUMENTS);
    EXPECT_STREQ(pagino_context_last_error(c.get()), "pagino_context_list_directory: bad arguments");
    EXPECT_EQ(pagino_context_list_directory(nullptr, dir.path().c_str(),
                                            [](const char *, int32_t, void *) {}, nullptr),
              -1);
    // A listing that succeeds leaves no failure behind.
    EXPECT_FALSE(listing(c.get(), dir.path(), &taken).empty());
    EXPECT_EQ(pagino_context_last_status(c.get()), PAGINO_OK);
    EXPECT_STREQ(pagino_context_last_message(c.get()), "");
    EXPECT_EQ(pagino_context_last_errno(c.get()), 0);
}
