// What a document tells its reader beyond its pages: bookmarks to each
// input's first page, page labels and the viewer preferences, read back by
// pikepdf (qpdf) and shown by MuPDF's outline listing; each written only
// when set, and the same bytes on every run.
#include "pagino.h"
#include "pictures.h"
#include "support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace testsupport;

namespace {

using settings = std::vector<std::pair<const char *, const char *>>;

// unique_ptr calls its deleter only for a pointer that is not null, so the context is freed once,
// also when an ASSERT leaves the test early.
struct context_deleter {
    void operator()(pagino_context *c) const { pagino_context_free(c); }
};
using context_ptr = std::unique_ptr<pagino_context, context_deleter>;

// Settings are applied in list order, so entries a test appends come after those of its row. A
// refused setting is reported with its name and value but does not stop the test: the ASSERT
// macros need a function returning void, and this one returns the context.
context_ptr with(const settings &s) {
    context_ptr c(pagino_context_new());
    for (const auto &[name, value] : s) EXPECT_EQ(pagino_context_set_text(c.get(), name, value), 1) << name << " " << value;
    return c;
}

// Each call makes its own context, so no setting carries over from one conversion to the next. The
// pointers in paths point into the strings of files, which must stay alive and unchanged until the
// call returns. The library's result is passed on for the caller to check.
int convert(const settings &s, const std::vector<std::string> &files, const std::string &out) {
    context_ptr c = with(s);
    std::vector<const char *> paths;
    for (const std::string &f : files) paths.push_back(f.c_str());
    return pagino_convert_files(c.get(), paths.data(), int32_t(paths.size()), pagino_output_path(out.c_str()));
}

std::string suite(const char *name) { return corpus(std::string("pngsuite/") + name + ".png"); }

// What pikepdf reads: a line per bookmark ("title -> page index, fit"),
// the page labels, and the catalog's entries for the viewer.
std::string read_back(const std::string &pdf) {
    // Only top-level bookmarks are listed, with page indexes counted from 0. The catalog entries
    // print only when present, so a line missing from the expected text also checks that nothing
    // was written. The preference keys are sorted, which makes their order independent of the
    // order in the file.
    static const char *program =
        "import sys, pikepdf\n"
        "pdf = pikepdf.open(sys.argv[1])\n"
        "with pdf.open_outline() as o:\n"
        "    for it in o.root:\n"
        "        d = it.destination\n"
        "        print('bookmark %s -> %d %s' % (it.title, pdf.pages.index(pikepdf.Page(d[0])), d[1]))\n"
        "print('labels ' + ' '.join(p.label for p in pdf.pages))\n"
        "root = pdf.Root\n"
        "for key in ('/PageLayout', '/PageMode'):\n"
        "    if key in root: print(key[1:], root[key])\n"
        "vp = root.get('/ViewerPreferences')\n"
        "if vp is not None:\n"
        "    print('ViewerPreferences ' + ' '.join('%s=%s' % (k[1:], vp[k]) for k in sorted(vp.keys())))\n";
    std::string out;
    EXPECT_EQ(run_python(program, shell_quote(pdf), &out), 0) << out;
    return out;
}

class Viewer : public ::testing::Test {
protected:
    temp_dir tmp;
    // Initialised from tmp, so it must stay declared after it: members are initialised in order of
    // declaration.
    std::string out = tmp.file("out.pdf");
};

TEST_F(Viewer, BookmarksLeadToEachInputsFirstPage) {
    // A name beyond ASCII (UTF-16 in the document), a folder and a dot
    // before the extension; two inputs on one page of a grid.
    const std::string dir = tmp.file("scans");
    ASSERT_EQ(run("mkdir -p " + shell_quote(dir)), 0);
    // The two escapes are the UTF-8 bytes of one letter. A hex escape takes in every hex digit
    // that follows it, so a name with a letter from a to f right after the bytes would need its
    // literal split.
    write_file(dir + "/Kapitel \xC3\xBC.png", read_file(suite("basn2c08")));
    write_file(dir + "/v1.2 notes.png", read_file(suite("basn0g01")));
    const std::vector<std::string> files = {dir + "/Kapitel \xC3\xBC.png", corpus("jpeg/testorig.jpg"),
                                            dir + "/v1.2 notes.png"};
    for (const char *mode : {"compact", "stored"}) {
        SCOPED_TRACE(mode);
        // The 2x1 grid puts two pictures on a page: inputs 1 and 2 share page index 0 and input 3
        // lands on index 1, hence two labels for three bookmarks.
        ASSERT_EQ(convert({{"bookmarks", "on"}, {"compression", mode}, {"page-size", "a4"}, {"grid", "2x1"}}, files, out), 1);
        EXPECT_EQ(read_back(out),
                  "bookmark Kapitel \xC3\xBC -> 0 /Fit\nbookmark testorig -> 0 /Fit\nbookmark v1.2 notes -> 1 /Fit\n"
                  "labels 1 2\n");
        std::string log;
        EXPECT_TRUE(qpdf_check(out, &log)) << log;
        std::string shown;
        ASSERT_EQ(run("mutool show " + shell_quote(out) + " outline", &shown), 0);
        // MuPDF counts pages from 1, so index 0 above is page=1 here.
        EXPECT_EQ(shown, "|\t\"Kapitel \xC3\xBC\"\t#page=1&view=Fit\n|\t\"testorig\"\t#page=1&view=Fit\n"
                         "|\t\"v1.2 notes\"\t#page=2&view=Fit\n");
    }
    // A directory's files, each its own; images in memory by their number.
    context_ptr c = with({{"bookmarks", "on"}, {"order", "natural"}});
    // The directory call returns 2 for this folder of two files, where the calls given a list
    // return 1. Without a grid each picture has its own page.
    ASSERT_EQ(pagino_convert_directory(c.get(), dir.c_str(), pagino_output_path(out.c_str())), 2);
    EXPECT_EQ(read_back(out), "bookmark Kapitel \xC3\xBC -> 0 /Fit\nbookmark v1.2 notes -> 1 /Fit\nlabels 1 2\n");
    const bytes png = read_file(suite("basn2c08"));
    // The same bytes twice on purpose: equal images must still give two pages and two bookmarks.
    // The records only point into png, which has to outlive the call.
    const pagino_memory_image images[2] = {{png.data(), png.size()}, {png.data(), png.size()}};
    ASSERT_EQ(pagino_convert_memory(c.get(), images, 2, pagino_output_path(out.c_str())), 1);
    EXPECT_EQ(read_back(out), "bookmark image 1 -> 0 /Fit\nbookmark image 2 -> 1 /Fit\nlabels 1 2\n");
}

TEST_F(Viewer, AFileOfSeveralPicturesHasOneBookmarkToItsFirst) {
    // Three pages of a TIFF file, two frames of a GIF, then a PNG file.
    ASSERT_EQ(run_python("import sys\n"
                         "from PIL import Image\n"
                         "pages = [Image.new('RGB', (20, 10), c) for c in ('red', 'green', 'blue')]\n"
                         "pages[0].save(sys.argv[1], save_all=True, append_images=pages[1:], compression='tiff_lzw')\n"
                         "frames = [Image.new('P', (12, 8), i) for i in (1, 2)]\n"
                         "frames[0].save(sys.argv[2], save_all=True, append_images=frames[1:], duration=50)\n",
                         shell_quote(tmp.file("scan.tif")) + " " + shell_quote(tmp.file("anim.gif"))),
              0);
    const std::vector<std::string> files = {tmp.file("scan.tif"), tmp.file("anim.gif"), suite("basn2c08")};
    // With all frames the files give 3, 2 and 1 pictures, so they start at 0, 3 and 5. On the 2x1
    // grid those positions are halved and rounded down, to pages 0, 1 and 2; the GIF's first frame
    // shares page 1 with the TIFF's last picture. With no settings the TIFF still gives three
    // pages but the GIF only one, so the PNG moves to 4.
    const struct {
        settings s;
        const char *read;
    } rows[] = {
        {{{"frames", "all"}},
         "bookmark scan -> 0 /Fit\nbookmark anim -> 3 /Fit\nbookmark basn2c08 -> 5 /Fit\nlabels 1 2 3 4 5 6\n"},
        {{{"frames", "all"}, {"page-size", "a4"}, {"grid", "2x1"}},
         "bookmark scan -> 0 /Fit\nbookmark anim -> 1 /Fit\nbookmark basn2c08 -> 2 /Fit\nlabels 1 2 3\n"},
        {{}, "bookmark scan -> 0 /Fit\nbookmark anim -> 3 /Fit\nbookmark basn2c08 -> 4 /Fit\nlabels 1 2 3 4 5\n"},
    };
    for (const auto &r : rows)
        for (const char *mode : {"compact", "stored"}) {
            settings s = r.s;
            s.push_back({"bookmarks", "on"});
            s.push_back({"compression", mode});
            SCOPED_TRACE(std::string(mode) + " " + r.read);
            ASSERT_EQ(convert(s, files, out), 1);
            EXPECT_EQ(read_back(out), r.read);
        }
    // The same from memory, each image by its number.
    const bytes tif = read_file(files[0]), png = read_file(files[2]);
    const pagino_memory_image images[2] = {{tif.data(), tif.size()}, {png.data(), png.size()}};
    context_ptr c = with({{"bookmarks", "on"}});
    ASSERT_EQ(pagino_convert_memory(c.get(), images, 2, pagino_output_path(out.c_str())), 1);
    // The TIFF fills indexes 0 to 2, so the second image starts at 3, yet its title counts images
    // and not pages.
    EXPECT_EQ(read_back(out), "bookmark image 1 -> 0 /Fit\nbookmark image 2 -> 3 /Fit\nlabels 1 2 3 4\n");
}

TEST_F(Viewer, PageLabelsAndViewerPreferencesReadBackAsSet) {
    const std::vector<std::string> four = {suite("basn2c08"), suite("basn0g08"), suite("basn3p04"), suite("basn0g01")};
    // Four one-picture inputs give four pages to label. "i:2" numbers two pages in small roman and
    // restarts at 1; "I:1,5" numbers one in capitals and goes on from 5; "i:9" asks for more than
    // there are, so all four are roman. An explicit "l2r" is written out, unlike "unset". Expected
    // preferences must be listed in alphabetical order, as read_back sorts them.
    struct row {
        settings s;
        const char *read;
    } const rows[] = {
        {{}, "labels 1 2 3 4\n"},
        // The defaults by name write nothing either.
        {{{"direction", "unset"}, {"page-layout", "unset"}, {"page-mode", "unset"}, {"page-labels", "off"},
          {"fit-window", "off"}},
         "labels 1 2 3 4\n"},
        {{{"page-labels", "i:2"}}, "labels i ii 1 2\n"},
        {{{"page-labels", "I:1,5"}}, "labels I 5 6 7\n"},
        {{{"page-labels", "i:9"}}, "labels i ii iii iv\n"},
        {{{"page-layout", "two-right"}, {"page-mode", "outline"}},
         "labels 1 2 3 4\nPageLayout /TwoPageRight\nPageMode /UseOutlines\n"},
        {{{"page-layout", "single"}, {"page-mode", "fullscreen"}},
         "labels 1 2 3 4\nPageLayout /SinglePage\nPageMode /FullScreen\n"},
        {{{"page-layout", "one-column"}, {"page-mode", "none"}}, "labels 1 2 3 4\nPageLayout /OneColumn\nPageMode /UseNone\n"},
        {{{"page-layout", "two-left"}}, "labels 1 2 3 4\nPageLayout /TwoPageLeft\n"},
        {{{"direction", "r2l"}}, "labels 1 2 3 4\nViewerPreferences Direction=/R2L\n"},
        {{{"direction", "l2r"}, {"fit-window", "on"}, {"center-window", "on"}, {"display-title", "on"}},
         "labels 1 2 3 4\nViewerPreferences CenterWindow=True Direction=/L2R DisplayDocTitle=True FitWindow=True\n"},
    };
    for (const row &r : rows)
        for (const char *mode : {"compact", "stored"}) {
            settings s = r.s;
            s.push_back({"compression", mode});
            SCOPED_TRACE(std::string(mode) + " " + r.read);
            ASSERT_EQ(convert(s, four, out), 1);
            EXPECT_EQ(read_back(out), r.read);
            std::string log;
            EXPECT_TRUE(qpdf_check(out, &log)) << log;
        }
}

// Every setting of this kind at once, archival too, twice: the same bytes.
TEST_F(Viewer, DocumentsStayReproducible) {
    const settings all = {{"bookmarks", "on"},  {"page-labels", "i:1"},     {"direction", "r2l"},
                          {"page-layout", "two-right"}, {"page-mode", "outline"}, {"fit-window", "on"},
                          {"pdfa", "2b"},       {"title", "T"},             {"date", "2024-01-02"}};
    for (const char *mode : {"compact", "stored"}) {
        settings s = all;
        s.push_back({"compression", mode});
        const std::vector<std::string> files = {suite("basn2c08"), corpus("jpeg/testorig.jpg")};
        // The two runs share no context and write to different names, so state left from the first
        // run or an output path that got into the document would show up as a difference.
        ASSERT_EQ(convert(s, files, tmp.file("a.pdf")), 1);
        ASSERT_EQ(convert(s, files, tmp.file("b.pdf")), 1);
        EXPECT_EQ(read_file(tmp.file("a.pdf")), read_file(tmp.file("b.pdf"))) << mode;
    }
}

}  // namespace
