// The command-line tool: options, exit status and what it writes.
#include "support.h"

#include <gtest/gtest.h>

#include "flate_png.h"
#include "inputs.h"
#include "options.h"
#include "pagino.h"
#include "progress.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>

using namespace testsupport;

namespace {

struct cli_result {
    int status;
    std::string output;
};
cli_result pagino(const std::string &args) {
    cli_result r;
    r.status = run(std::string(PAGINO_CLI) + " " + args, &r.output);
    return r;
}

class Cli : public ::testing::Test {
protected:
    temp_dir tmp;
    std::string out = tmp.file("out.pdf");
    std::string q_out = shell_quote(out);
    std::string orig = shell_quote(corpus("jpeg/testorig.jpg"));  // 227 x 149
    std::string grey = shell_quote(corpus("jpeg/testgray.jpg"));
    // Runs a conversion expected to succeed; its document must pass qpdf.
    cli_result convert(const std::string &args) {
        cli_result r = pagino(args);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.output;
        std::string log;
        if (r.status == 0) EXPECT_TRUE(qpdf_check(out, &log)) << log;
        return r;
    }
};

}  // namespace

TEST_F(Cli, HelpAndVersion) {
    auto help = pagino("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: pagino -o OUT.pdf"), std::string::npos);
    EXPECT_EQ(pagino("-h").output, help.output);
    EXPECT_EQ(help.output, cli::help_text());
    for (const char *flag : {"--version", "-V", "--vers"}) {
        auto version = pagino(flag);
        EXPECT_EQ(version.status, 0) << flag;
        EXPECT_EQ(version.output, std::string("pagino ") + pagino_version() + "\n") << flag;
    }
}

TEST_F(Cli, UsageErrorsExitWith2AndWriteNothing) {
    std::string dir = shell_quote(tmp.path());
    const std::string cases[] = {
        "",
        "-o " + q_out,
        "-o " + q_out + " --dpi 0 " + orig,
        "-o " + q_out + " --dpi 10001 " + orig,
        "-o " + q_out + " --dpi 72x " + orig,
        "-o " + q_out + " --dpi=-5 " + orig,
        "-o " + q_out + " --page-size A11 " + orig,
        "-o " + q_out + " --page-size",
        "-o " + q_out + " --frobnicate " + orig,
        "-o " + q_out + " " + dir + " " + orig,
    };
    for (const auto &args : cases) {
        auto r = pagino(args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.output;
        EXPECT_NE(r.output.find("pagino: "), std::string::npos) << args;
        EXPECT_FALSE(file_exists(out)) << args;
    }
}

TEST_F(Cli, ConvertsFilesInOrderWithTheOptionsGiven) {
    auto r = convert("--page-size letter -o " + q_out + " " + orig + " " + grey + " " + orig);
    EXPECT_EQ(r.output, "");
    auto pages = pdfinfo_pages(out);
    ASSERT_EQ(pages.size(), 3u);
    for (auto p : pages) {
        EXPECT_DOUBLE_EQ(p.width, 612);
        EXPECT_DOUBLE_EQ(p.height, 792);
    }

    convert("--dpi=72 --output=" + q_out + " " + orig);
    pages = pdfinfo_pages(out);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_DOUBLE_EQ(pages[0].width, 227);
    EXPECT_DOUBLE_EQ(pages[0].height, 149);

    // Default: image-sized pages at 150 dpi.
    convert("-o " + q_out + " " + orig);
    EXPECT_NEAR(pdfinfo_pages(out).at(0).width, 227 * 72.0 / 150, 0.01);
}

TEST_F(Cli, ConvertsADirectory) {
    std::string dir = tmp.file("in");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    write_file(dir + "/b.jpg", read_file(corpus("jpeg/testgray.jpg")));
    write_file(dir + "/a.JPG", read_file(corpus("jpeg/test444.jpg")));
    write_file(dir + "/readme.txt", {'h', 'i'});
    convert("--page-size a4 -o " + q_out + " " + shell_quote(dir));
    EXPECT_EQ(pdfinfo_pages(out).size(), 2u);
}

TEST_F(Cli, DashIsStandardOutputWithTheSameBytesAsAFile) {
    convert("-o " + q_out + " " + orig + " " + grey);
    const bytes expected = read_file(out);
    std::string piped = tmp.file("piped.pdf"), redirected = tmp.file("redirected.pdf");
    // Through a pipe, and straight into a file the shell opened.
    auto r = pagino("-o - " + orig + " " + grey + " | cat > " + shell_quote(piped));
    EXPECT_EQ(r.status, 0) << r.output;
    r = pagino("-o - " + orig + " " + grey + " > " + shell_quote(redirected));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_file(piped), expected);
    EXPECT_EQ(read_file(redirected), expected);
    EXPECT_FALSE(file_exists("-"));
}

TEST_F(Cli, DashRefusesATerminal) {
    // script(1) gives the tool a pseudo-terminal as standard output.
    std::string log;
    int status = run("script -qec " + shell_quote(std::string(PAGINO_CLI) + " -o - " + orig) +
                         " /dev/null",
                     &log);
    EXPECT_EQ(status, 2) << log;
    EXPECT_NE(log.find("standard output is a terminal"), std::string::npos) << log;
}

TEST_F(Cli, DocumentFlags) {
    // The tool writes compact documents unless told otherwise; stored ones
    // are the library's default bytes.
    std::string png = shell_quote(corpus("pngsuite/basn6a08.png"));
    convert("-o " + q_out + " " + png);
    const bytes compact = read_file(out);
    convert("--compression stored -o " + q_out + " " + png);
    const bytes stored = read_file(out);
    EXPECT_LT(compact.size() * 2, stored.size());
    EXPECT_EQ(pagino("--compression zip -o " + q_out + " " + png).status, 2);

    convert("--title 'Ünïcode title' --author Me --date D:20261225120000Z -o " + q_out + " " + orig);
    // pdfinfo's value of a key, after the blanks that align the values.
    auto info_of = [&](const std::string &key, bool iso = false) {
        std::string text;
        run(std::string("pdfinfo ") + (iso ? "-isodates " : "") + q_out, &text);
        std::size_t at = text.find(key + ":");
        if (at == std::string::npos) return std::string("(none)");
        at = text.find_first_not_of(' ', at + key.size() + 1);
        return text.substr(at, text.find('\n', at) - at);
    };
    EXPECT_EQ(info_of("Title"), "Ünïcode title");
    EXPECT_EQ(info_of("Author"), "Me");
    EXPECT_EQ(info_of("CreationDate", true), "2026-12-25T12:00:00Z");
    convert("--date now -o " + q_out + " " + orig);
    EXPECT_NE(info_of("CreationDate"), "(none)");
    EXPECT_EQ(pagino("--date yesterday -o " + q_out + " " + orig).status, 2);
    convert("-o " + q_out + " " + orig);
    EXPECT_EQ(info_of("CreationDate"), "(none)") << "no date unless asked";

    // Directories come in natural order unless --order name.
    std::string dir = tmp.file("pages");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    write_file(dir + "/p10.jpg", read_file(corpus("jpeg/testgray.jpg")));
    write_file(dir + "/p2.jpg", read_file(corpus("jpeg/testorig.jpg")));
    convert("--dpi 72 -o " + q_out + " " + shell_quote(dir));
    EXPECT_NEAR(pdfinfo_pages(out).at(0).width, 227, 0.01);  // p2 first
    convert("--dpi 72 --order name -o " + q_out + " " + shell_quote(dir));
    EXPECT_NEAR(pdfinfo_pages(out).at(1).width, 227, 0.01);  // p10 first
    EXPECT_EQ(pagino("--order random -o " + q_out + " " + shell_quote(dir)).status, 2);
}

// ---- Option conventions and usage errors -----------------------------------

namespace {

// The first line of what the tool printed.
std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

}  // namespace

TEST_F(Cli, UsageErrorsNameTheFlagAndTheValue) {
    const struct {
        std::string args, message;
    } cases[] = {
        {"--pagesize a4", "unknown option --pagesize; did you mean --page-size?"},
        {"--qiuet", "unknown option --qiuet; did you mean --quiet?"},
        {"--colour red", "unknown option --colour"},
        {"--d 3", "option --d is ambiguous: --dpi, --dpi-from-file, --date, --direction, "
                  "--display-title"},
        {"--quiet=yes", "option --quiet takes no value"},
        {"-x", "unknown option -x"},
        {"--dpi 0", "--dpi: \"0\" is not a whole number from 1 to 10000"},
        {"--dpi ' 72'", "--dpi: \" 72\" is not a whole number from 1 to 10000"},
        {"--dpi +72", "--dpi: \"+72\" is not a whole number from 1 to 10000"},
        {"--dpi=72x", "--dpi: \"72x\" is not a whole number from 1 to 10000"},
        {"--compression zip", "--compression: \"zip\" is not stored or compact"},
        {"--order random", "--order: \"random\" is not name or natural"},
        {"--threads 0", "--threads: \"0\" is not auto or a whole number from 1 to 1024"},
        {"--date yesterday",
         "--date: \"yesterday\" is not a date (now, YYYY-MM-DD[THH:MM[:SS]][Z|+HH:MM] or D:YYYYMMDDHHmmSS)"},
        {"--date D:20261399999999", "--date: \"D:20261399999999\" is not a real date (month 13)"},
        {"--date D:20261232", "--date: \"D:20261232\" is not a real date (day 32 of month 12)"},
        {"--date D:20250229", "--date: \"D:20250229\" is not a real date (day 29 of month 02)"},
        {"--date D:2026122524", "--date: \"D:2026122524\" is not a real date (hour 24)"},
        {"--date D:202612252360", "--date: \"D:202612252360\" is not a real date (minute 60)"},
        {"--date D:20261225235960Z",
         "--date: \"D:20261225235960Z\" is not a real date (second 60)"},
        {"--date \"D:20261225120000+25'00'\"",
         "--date: \"D:20261225120000+25'00'\" is not a real date (offset +25'00')"},
        {"--null", "option --null needs --from-file"},
    };
    for (const auto &c : cases) {
        auto r = pagino("-o " + q_out + " " + c.args + " " + orig);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.output, "pagino: " + c.message + "\nTry 'pagino --help'.\n") << c.args;
        EXPECT_FALSE(file_exists(out)) << c.args;
    }
    // A value missing at the end of the line.
    auto r = pagino(orig + " -o");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(first_line(r.output), "pagino: option -o needs a value");
    r = pagino("-o " + q_out + " " + orig + " --dpi");
    EXPECT_EQ(first_line(r.output), "pagino: option --dpi needs a value");
    r = pagino("-o " + q_out);
    EXPECT_EQ(first_line(r.output), "pagino: no input given");
    // Real dates pass: a leap day, the last second of a day, an offset.
    for (const char *date : {"D:20240229", "D:20261231235959Z", "D:20261225120000+05'30'", "D:2026"})
        convert(std::string("--date \"") + date + "\" -o " + q_out + " " + orig);
}

TEST_F(Cli, UsualOptionConventions) {
    convert("-o " + q_out + " " + orig);
    const bytes expected = read_file(out);
    // -oFILE, bundled short options, unique prefixes, --opt=value, options
    // after the inputs, and -- before an input that looks like an option.
    const std::string forms[] = {
        "-o" + q_out + " " + orig,
        "-qo " + q_out + " " + orig,
        "-qvo" + q_out + " " + orig,
        "--out=" + q_out + " " + orig,
        "--outp " + q_out + " --comp compact --dpi=150 " + orig,
        orig + " -o " + q_out,
        "-o " + q_out + " -- " + orig,
        "--threads 1 -o " + q_out + " " + orig,
        "--threads=auto -o " + q_out + " " + orig,
    };
    for (const auto &args : forms) {
        ASSERT_EQ(unlink(out.c_str()), 0);
        convert(args);
        EXPECT_EQ(read_file(out), expected) << args;
    }
    // --page-s is the one option that starts so: --page-size (--page is
    // --page-labels, --page-layout and --page-mode too).
    convert("--page-s a4 -o " + q_out + " " + orig);
    EXPECT_DOUBLE_EQ(pdfinfo_pages(out).at(0).width, 595.28);
    std::string dash_file = tmp.file("-x.jpg");
    write_file(dash_file, read_file(corpus("jpeg/testorig.jpg")));
    auto r = pagino("-o " + q_out + " -- -x.jpg");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "pagino: -x.jpg: cannot open: No such file or directory\n");
}

// ---- Messages a person can act on, before any work ---------------------------

TEST_F(Cli, FailuresSayWhatAndWhyAndLeaveAnOldOutputAlone) {
    const bytes old = {'o', 'l', 'd', '\n'};
    std::string text = tmp.file("notes.png"), empty = tmp.file("empty.jpg"),
                nodir = tmp.file("nothing-here"), trunc = tmp.file("cut.png"),
                emptydir = tmp.file("no-images");
    write_file(text, {'h', 'e', 'l', 'l', 'o', '\n'});
    write_file(empty, {});
    ASSERT_EQ(mkdir(emptydir.c_str(), 0755), 0);
    write_file(emptydir + "/readme.txt", {'x'});
    bytes png = read_file(corpus("pngsuite/basn6a08.png"));
    png.resize(100);
    write_file(trunc, png);
    // A JPEG's headers up to its scan, then the end of the image.
    const std::string noscan = tmp.file("noscan.jpg");
    bytes jpeg = read_file(corpus("jpeg/testorig.jpg"));
    std::size_t sos = 2;
    while (sos + 4 < jpeg.size() && jpeg[sos + 1] != 0xDA)
        sos += 2 + ((std::size_t{jpeg[sos + 2]} << 8) | jpeg[sos + 3]);
    jpeg.resize(sos);
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    write_file(noscan, jpeg);
    const std::string missing = "pagino: " + tmp.file("missing") + ": cannot open: No such file or directory\n";
    const struct {
        std::string inputs, message;
    } cases[] = {
        // The same missing file is reported alike whatever its extension
        // and wherever it stands in the list.
        {shell_quote(tmp.file("missing")), missing},
        {orig + " " + grey + " " + shell_quote(tmp.file("missing")), missing},
        {shell_quote(tmp.file("missing.jpg")) + " " + orig,
         "pagino: " + tmp.file("missing.jpg") + ": cannot open: No such file or directory\n"},
        {shell_quote(tmp.file("missing.png")),
         "pagino: " + tmp.file("missing.png") + ": cannot open: No such file or directory\n"},
        {shell_quote(nodir + "/p.jpg"),
         "pagino: " + nodir + "/p.jpg: cannot open: No such file or directory\n"},
        {shell_quote(text), "pagino: " + text + ": not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file\n"},
        {shell_quote(empty), "pagino: " + empty + ": empty file\n"},
        {shell_quote(emptydir), "pagino: " + emptydir + ": no image files in directory\n"},
        {shell_quote(nodir), "pagino: " + nodir + ": cannot open: No such file or directory\n"},
        // Every bad input at once, in list order.
        {shell_quote(tmp.file("missing")) + " " + orig + " " + shell_quote(text) + " " +
             shell_quote(empty),
         missing + "pagino: " + text + ": not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file\npagino: " + empty +
             ": empty file\n"},
        // Found only while converting: the decoder's reason, in words.
        {orig + " " + shell_quote(trunc), "pagino: " + trunc + ": damaged PNG: truncated chunk\n"},
        {orig + " " + shell_quote(noscan), "pagino: " + noscan + ": damaged JPEG: no image data\n"},
    };
    for (const auto &c : cases) {
        write_file(out, old);
        auto r = pagino("-o " + q_out + " " + c.inputs);
        EXPECT_EQ(r.status, 1) << c.inputs;
        EXPECT_EQ(r.output, c.message) << c.inputs;
        EXPECT_EQ(read_file(out), old) << c.inputs;
    }
    std::set<std::string> left = dir_entries(tmp.path());
    EXPECT_EQ(left, (std::set<std::string>{".", "..", "out.pdf", "notes.png", "empty.jpg", "cut.png",
                                           "noscan.jpg", "no-images"}))
        << "no temporary file left behind";
}

TEST_F(Cli, OutputFailuresSayWhatStandsInTheWay) {
    std::string dir = tmp.file("a-directory");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const struct {
        std::string output, message;
    } cases[] = {
        {tmp.file("no-such-dir/out.pdf"), "output directory does not exist"},
        {dir, "output is a directory"},
    };
    for (const auto &c : cases) {
        auto r = pagino("-o " + shell_quote(c.output) + " " + orig);
        EXPECT_EQ(r.status, 1) << c.output;
        EXPECT_EQ(r.output, "pagino: " + c.output + ": " + c.message + "\n");
    }
    // Output and input problems together, the output's first.
    auto r = pagino("-o " + shell_quote(dir) + " " + shell_quote(tmp.file("gone.jpg")));
    EXPECT_EQ(r.output, "pagino: " + dir + ": output is a directory\npagino: " +
                            tmp.file("gone.jpg") + ": cannot open: No such file or directory\n");
    EXPECT_EQ(dir_entries(dir), (std::set<std::string>{".", ".."}));
}

TEST_F(Cli, PermissionDeniedAsAnotherUser) {
    // As root every file is writable; the case needs an ordinary user.
    if (geteuid() != 0 || run("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    std::string locked = tmp.file("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);  // root's: not writable for nobody
    std::string secret = tmp.file("secret.jpg");
    write_file(secret, read_file(corpus("jpeg/testorig.jpg")));
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    std::string log;
    int status = run(as_nobody + PAGINO_CLI + " -o " + shell_quote(locked + "/out.pdf") + " " +
                         orig,
                     &log);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(log, "pagino: " + locked + "/out.pdf: cannot write output: Permission denied\n");
    log.clear();
    status = run(as_nobody + PAGINO_CLI + " -o " + shell_quote(tmp.file("x.pdf")) + " " +
                     shell_quote(secret),
                 &log);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(log, "pagino: " + tmp.file("x.pdf") + ": cannot write output: Permission denied\n"
                   "pagino: " + secret + ": cannot open: Permission denied\n");
    EXPECT_EQ(dir_entries(locked), (std::set<std::string>{".", ".."}));
}

// ---- Formats by content ------------------------------------------------------

TEST_F(Cli, DirectoryWithVerboseSaysWhatItSkipped) {
    std::string dir = tmp.file("in");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    write_file(dir + "/p2.jpg", read_file(corpus("jpeg/testorig.jpg")));
    write_file(dir + "/p10.png", read_file(corpus("pngsuite/basn2c08.png")));
    write_file(dir + "/notes.txt", {'h', 'i'});
    write_file(dir + "/.hidden.jpg", read_file(corpus("jpeg/testgray.jpg")));
    auto r = convert("-v -o " + q_out + " " + shell_quote(dir));
    EXPECT_EQ(r.output, "pagino: " + dir + "/notes.txt: skipped: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file\n"
                        "pagino: " + dir + "/sub: skipped: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file\n"
                        "pagino: wrote 2 pages to " + out + "\n");
    EXPECT_EQ(pdfinfo_pages(out).size(), 2u);
    r = convert("-o " + q_out + " " + shell_quote(dir));
    EXPECT_EQ(r.output, "") << "quiet without --verbose";
}

// The pages written, as the document has them: every page of a TIFF file,
// two files to a page of a grid.
TEST_F(Cli, VerboseCountsThePagesWritten) {
    const std::string tif = tmp.file("three.tif"), png = corpus("pngsuite/basn2c08.png");
    ASSERT_EQ(run("convert " + shell_quote(png) + " " + shell_quote(png) + " " + shell_quote(png) + " -compress lzw " +
                  shell_quote(tif)),
              0);
    const struct {
        const char *flags;
        std::size_t pages;
    } cases[] = {{"", 4}, {"--page-size a4 --grid 2x1", 2}, {"--page-size a4 --grid 3x1", 2}};
    for (const auto &c : cases) {
        auto r = convert(std::string("-v ") + c.flags + " -o " + q_out + " " + shell_quote(tif) + " " + shell_quote(png));
        EXPECT_EQ(r.output, "pagino: wrote " + std::to_string(c.pages) + " pages to " + out + "\n") << c.flags;
        EXPECT_EQ(pdfinfo_pages(out).size(), c.pages) << c.flags;
    }
}

// Needs the library's format-by-content setting honoured by its loads.
TEST_F(Cli, toollib_FormatsByContentWhateverTheName) {
    const bytes jpeg = read_file(corpus("jpeg/testorig.jpg"));
    const bytes png = read_file(corpus("pngsuite/basn2c08.png"));
    const struct {
        const char *name;
        const bytes &data;
    } files[] = {{"a.jpe", jpeg}, {"b.jfif", jpeg}, {"c", jpeg},
                 {"d.jpg", png},  {"e.png", jpeg},  {"f.JPEG", png}};
    std::string dir = tmp.file("named");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (const auto &f : files) {
        std::string path = tmp.file(f.name);
        write_file(path, f.data);
        write_file(dir + "/" + f.name, f.data);
        auto r = convert("-o " + q_out + " " + shell_quote(path));
        EXPECT_EQ(r.output, "") << f.name;
        EXPECT_EQ(pdfinfo_pages(out).size(), 1u) << f.name;
    }
    write_file(dir + "/g.jpg", {'n', 'o', 't'});
    auto r = convert("-v -o " + q_out + " " + shell_quote(dir));
    EXPECT_EQ(r.output, "pagino: " + dir + "/g.jpg: skipped: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file\n"
                        "pagino: wrote 6 pages to " + out + "\n");
    EXPECT_EQ(pdfinfo_pages(out).size(), 6u);
}

// Needs the library's JPEG kinds: SOF1 taken, arithmetic coding and 12-bit
// samples refused by name.
TEST_F(Cli, toollib_JpegKindsTheLibraryRefusesAreNamed) {
    for (const char *name : {"jpeg/testimgari.jpg", "jpeg/monkey12.jpg"}) {
        write_file(out, {'o', 'l', 'd'});
        auto r = pagino("-o " + q_out + " " + shell_quote(corpus(name)));
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.output.rfind("pagino: " + corpus(name) + ": unsupported JPEG: ", 0), 0u)
            << r.output;
        EXPECT_EQ(read_file(out), (bytes{'o', 'l', 'd'}));
    }
}

// ---- Pipes both ways -----------------------------------------------------------

TEST_F(Cli, DashReadsOneImageFromStandardInput) {
    std::string png = shell_quote(corpus("pngsuite/basn2c08.png"));
    convert("-o " + q_out + " " + orig + " " + png);
    const bytes expected = read_file(out);
    std::string piped = tmp.file("piped.pdf");
    // TMPDIR holds the copy of standard input during the run, and nothing after.
    std::string spool = tmp.file("spool");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    std::string env = "TMPDIR=" + shell_quote(spool) + " ";
    auto r = pagino("-o " + shell_quote(piped) + " " + orig + " - < " + png);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_file(piped), expected);
    r.output.clear();
    r.status = run("cat " + png + " | " + env + PAGINO_CLI + " -o " + shell_quote(piped) + " " +
                       orig + " -",
                   &r.output);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_file(piped), expected);
    EXPECT_EQ(dir_entries(spool), (std::set<std::string>{".", ".."}));
    // From a pipe to a pipe.
    r.output.clear();
    r.status = run("cat " + orig + " | " + env + PAGINO_CLI + " -o - - | cat > " +
                       shell_quote(piped),
                   &r.output);
    EXPECT_EQ(r.status, 0) << r.output;
    convert("-o " + q_out + " " + orig);
    EXPECT_EQ(read_file(piped), read_file(out));

    const struct {
        std::string input, message;
    } bad[] = {
        {"printf 'hello'", "pagino: -: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file\n"},
        {"printf ''", "pagino: -: empty file\n"},
    };
    for (const auto &b : bad) {
        std::string log;
        int status = run(b.input + " | " + env + PAGINO_CLI + " -o " + q_out + " -", &log);
        EXPECT_EQ(status, 1) << b.input;
        EXPECT_EQ(log, b.message);
    }
    auto twice = pagino("-o " + q_out + " - - < " + orig);
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(first_line(twice.output), "pagino: standard input (-) can be read only once");
    EXPECT_EQ(dir_entries(spool), (std::set<std::string>{".", ".."}));
}

TEST_F(Cli, DamagedImageOnStandardInputIsNamedDash) {
    bytes png = read_file(corpus("pngsuite/basn6a08.png"));
    png.resize(100);
    std::string cut = tmp.file("cut");
    write_file(cut, png);
    auto r = pagino("-o " + q_out + " " + orig + " - < " + shell_quote(cut));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "pagino: -: damaged PNG: truncated chunk\n");
}

TEST_F(Cli, FromFileReadsPathsByLineOrByNul) {
    std::string spaced = tmp.file("with space.jpg");
    write_file(spaced, read_file(corpus("jpeg/testgray.jpg")));
    const std::string a = corpus("jpeg/testorig.jpg"), b = spaced, c = corpus("pngsuite/basn2c08.png");
    convert("-o " + q_out + " " + orig + " " + shell_quote(b) + " " + shell_quote(c));
    const bytes expected = read_file(out);
    std::string lines = tmp.file("list.txt"), nuls = tmp.file("list.nul");
    std::string text = a + "\n\n" + b + "\n" + c;  // blank lines are skipped, the last needs no end
    write_file(lines, bytes(text.begin(), text.end()));
    std::string nul_text = a + '\0' + b + '\0' + c + '\0';
    write_file(nuls, bytes(nul_text.begin(), nul_text.end()));
    const std::string forms[] = {
        "--from-file " + shell_quote(lines),
        "--from-file=" + shell_quote(nuls) + " --null",
        "-0 --from-file - < " + shell_quote(nuls),
        "--from-file - < " + shell_quote(lines),
    };
    for (const auto &f : forms) {
        ASSERT_EQ(unlink(out.c_str()), 0);
        convert("-o " + q_out + " " + f);
        EXPECT_EQ(read_file(out), expected) << f;
    }
    // Command-line inputs come first.
    convert("-o " + q_out + " " + orig + " --from-file " + shell_quote(lines));
    EXPECT_EQ(pdfinfo_pages(out).size(), 4u);
    auto r = pagino("-o " + q_out + " --from-file " + shell_quote(tmp.file("nolist")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "pagino: " + tmp.file("nolist") + ": cannot open: No such file or directory\n");
    r = pagino("-o " + q_out + " --from-file - - < " + shell_quote(lines));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(first_line(r.output),
              "pagino: standard input cannot be both the list (--from-file -) and an image");
}

TEST_F(Cli, OrderSortsAListAsADirectoryIsSorted) {
    // Names that tell the rules apart: numbers by value, case folded, fewer
    // leading zeros first.
    const char *names[] = {"p10.jpg", "P2.jpg", "p007.jpg", "p7.jpg", "p1b.jpg", "p1a.jpg"};
    const char *sources[] = {"jpeg/testorig.jpg", "jpeg/testgray.jpg", "jpeg/test444.jpg",
                             "jpeg/testprog.jpg", "jpeg/testcmyk.jpg", "jpeg/testrst1.jpg"};
    std::string dir = tmp.file("pages");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::string given;
    for (int i = 0; i < 6; ++i) {
        write_file(dir + "/" + names[i], read_file(corpus(sources[i])));
        given += " " + shell_quote(dir + "/" + names[i]);
    }
    for (const char *order : {"natural", "name"}) {
        convert(std::string("--order ") + order + " -o " + q_out + " " + shell_quote(dir));
        const bytes from_dir = read_file(out);
        convert(std::string("--order ") + order + " -o " + q_out + given);
        EXPECT_EQ(read_file(out), from_dir) << order;
    }
    // Without --order a list keeps the order given.
    convert("--dpi 72 -o " + q_out + " " + shell_quote(dir + "/p10.jpg") + " " +
            shell_quote(dir + "/P2.jpg"));
    EXPECT_NEAR(pdfinfo_pages(out).at(0).width, 227, 0.01);  // p10 (testorig) first
    convert("--dpi 72 --order natural -o " + q_out + " " + shell_quote(dir + "/p10.jpg") + " " +
            shell_quote(dir + "/P2.jpg"));
    EXPECT_NEAR(pdfinfo_pages(out).at(1).width, 227, 0.01);
}

TEST_F(Cli, OutputsThatAreNoRegularFileAreWrittenDirectly) {
    convert("-o " + q_out + " " + orig + " " + grey);
    const bytes expected = read_file(out);
    std::string got = tmp.file("got.pdf");
    std::string log;
    int status = run(std::string(PAGINO_CLI) + " -o /dev/stdout " + orig + " " + grey + " | cat > " +
                         shell_quote(got),
                     &log);
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(read_file(got), expected);
    // A FIFO, and a symbolic link to it.
    std::string fifo = tmp.file("fifo"), link = tmp.file("link.pdf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    for (const std::string &target : {fifo, link}) {
        log.clear();
        status = run("(cat " + shell_quote(fifo) + " > " + shell_quote(got) + " &) ; " + PAGINO_CLI +
                         " -o " + shell_quote(target) + " " + orig + " " + grey + "; wait",
                     &log);
        EXPECT_EQ(status, 0) << log;
        // The reader may still be writing; wait for it to see the end.
        for (int i = 0; i < 100 && read_file(got).size() < expected.size(); ++i) usleep(20000);
        EXPECT_EQ(read_file(got), expected) << target;
    }
    log.clear();
    EXPECT_EQ(run(std::string(PAGINO_CLI) + " -o /dev/null " + orig, &log), 0) << log;
    // A device that takes nothing: the failure is the output's.
    log.clear();
    EXPECT_EQ(run(std::string(PAGINO_CLI) + " -o /dev/full " + orig, &log), 1);
    EXPECT_EQ(log.rfind("pagino: /dev/full: cannot write output", 0), 0u) << log;
}

// ---- The manual, the completions and the README follow the table -----------------

namespace {

std::string text_of(const std::string &path) {
    bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(CliDocs, ReadmeListsEveryFlagAsTheTableSays) {
    const std::string readme = text_of(std::string(PAGINO_SOURCE_DIR) + "/README.md");
    const std::string begin = "<!-- options: made by `pagino_docs readme`; do not edit by hand -->\n";
    const std::string end = "<!-- end of options -->";
    std::size_t b = readme.find(begin), e = readme.find(end);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(e, std::string::npos);
    const std::string section = readme.substr(b + begin.size(), e - b - begin.size());
    EXPECT_EQ(section, cli::readme_options())
        << "README.md's table of flags differs from the tool's; paste `pagino_docs readme`";
    for (const cli::option_info &o : cli::options()) {
        EXPECT_NE(section.find(std::string("--") + o.name), std::string::npos) << o.name;
        if (o.default_text)
            EXPECT_NE(section.find(std::string("| ") + o.default_text + " |"), std::string::npos)
                << o.name;
    }
}

TEST(CliDocs, ManualPageIsBuiltFromTheTableAndRenders) {
    const std::string man = std::string(PAGINO_CLI_BUILD_DIR) + "/pagino.1";
    EXPECT_EQ(text_of(man), cli::man_page(pagino_version()));
    std::string log;
    // groff's warnings about the page itself go to standard error.
    ASSERT_EQ(run("groff -man -Tutf8 -ww -z " + shell_quote(man), &log), 0) << log;
    EXPECT_EQ(log, "");
    std::string shown;
    ASSERT_EQ(run("MANWIDTH=100 man -l " + shell_quote(man) + " 2>&1 | col -b", &shown), 0);
    EXPECT_NE(shown.find("PAGINO(1)"), std::string::npos);
    for (const cli::option_info &o : cli::options()) {
        EXPECT_NE(shown.find(std::string("--") + o.name), std::string::npos) << o.name;
        if (o.default_text && o.metavar)
            EXPECT_NE(shown.find(std::string("Default: ") + o.default_text), std::string::npos)
                << o.name;
    }
}

TEST(CliDocs, BashCompletionOffersFlagsAndTheirValues) {
    const std::string script = std::string(PAGINO_CLI_BUILD_DIR) + "/pagino.bash";
    EXPECT_EQ(text_of(script), cli::bash_completion());
    // What the completion offers for the words typed, the last one being
    // completed.
    auto complete = [&](const std::string &words) {
        std::string cmd = "bash -c " + shell_quote("source " + shell_quote(script) +
                                                   "; COMP_WORDS=(" + words +
                                                   "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); "
                                                   "_pagino; printf '%s\\n' \"${COMPREPLY[@]}\"");
        std::string out;
        EXPECT_EQ(run(cmd, &out), 0) << out;
        return out;
    };
    std::string every;
    for (const cli::option_info &o : cli::options()) {
        if (o.values) {
            std::string expected;
            std::string v = o.values;
            for (std::size_t i = 0; i <= v.size(); ++i)
                expected += i == v.size() || v[i] == ' ' ? '\n' : v[i];
            std::string flag = std::string("--") + o.name;
            EXPECT_EQ(complete("pagino " + flag + " ''"), expected) << o.name;
            EXPECT_EQ(complete("pagino " + flag + " = ''"), expected) << o.name << " with =";
        }
        every += std::string("--") + o.name + "\n";
        if (o.short_name) every += std::string("-") + o.short_name + "\n";
    }
    EXPECT_EQ(complete("pagino --page-size le"), "letter\nlegal\nledger\n");
    EXPECT_EQ(complete("pagino --no"), "--no-auto-orient\n");
    std::string all = complete("pagino -");
    std::multiset<std::string> got, want;
    for (std::size_t i = 0, j; (j = all.find('\n', i)) != std::string::npos; i = j + 1)
        got.insert(all.substr(i, j - i));
    for (std::size_t i = 0, j; (j = every.find('\n', i)) != std::string::npos; i = j + 1)
        want.insert(every.substr(i, j - i));
    EXPECT_EQ(got, want);
    // After a flag that takes a file, and for inputs: files.
    EXPECT_NE(complete("pagino -o " + shell_quote(std::string(PAGINO_CLI_BUILD_DIR) + "/pagino.")),
              "");
}

TEST(CliDocs, ZshCompletionNamesEveryFlagAndItsValues) {
    const std::string script = std::string(PAGINO_CLI_BUILD_DIR) + "/_pagino";
    const std::string text = text_of(script);
    EXPECT_EQ(text, cli::zsh_completion());
    EXPECT_EQ(text.rfind("#compdef pagino\n", 0), 0u);
    for (const cli::option_info &o : cli::options()) {
        std::string entry = std::string("--") + o.name + (o.metavar ? "=" : "");
        entry = o.short_name ? "," + entry + "}'[" : "'" + entry + "[";
        EXPECT_NE(text.find(entry), std::string::npos) << o.name;
        if (o.values)
            EXPECT_NE(text.find(std::string(":(") + o.values + ")"), std::string::npos) << o.name;
    }
    if (run("command -v zsh >/dev/null") != 0) GTEST_SKIP() << "zsh is not installed";
    std::string log;
    EXPECT_EQ(run("zsh -n " + shell_quote(script), &log), 0) << log;
    // A real completion: an interactive zsh on a pseudo-terminal, a line
    // typed, then Tab; what it shows is read back.
    temp_dir tmp;
    const std::string driver = tmp.file("complete.zsh");
    const std::string code =
        "zmodload zsh/zpty\n"
        "zpty z zsh -f -i\n"
        "zpty -w z \"fpath=($1 \\$fpath); autoload -Uz compinit; compinit -u -D; PROMPT='> '\"\n"
        "zpty -n -w z \"pagino $2\"$'\\t'\n"
        "out=''\n"
        "for i in {1..30}; do sleep 0.1; while zpty -r -t z chunk 2>/dev/null; do out+=$chunk; "
        "done; done\n"
        "print -r -- \"$out\"\n"
        "zpty -d z\n";
    write_file(driver, bytes(code.begin(), code.end()));
    auto complete = [&](const std::string &line) {
        std::string shown;
        run("zsh -f " + shell_quote(driver) + " " + shell_quote(PAGINO_CLI_BUILD_DIR) + " " +
                shell_quote(line),
            &shown);
        return shown;
    };
    std::string fit = complete("--fit ");
    for (const char *word : {"into", "shrink", "enlarge", "fill", "exact", "none"})
        EXPECT_NE(fit.find(word), std::string::npos) << word << "\n" << fit;
    EXPECT_NE(complete("--page-s").find("pagino --page-size"), std::string::npos);
}

// ---- The progress line -----------------------------------------------------------

TEST(CliProgress, LineFitsTheTerminalWhateverItsWidth) {
    for (int columns = 1; columns <= 240; ++columns) {
        for (int done : {0, 1, 12, 399, 400}) {
            std::string line = cli::format_progress(done, 400, 3.0, columns);
            EXPECT_LT(int(line.size()), std::max(columns, 1)) << columns << " " << done;
            if (columns >= 20) EXPECT_NE(line.find(std::to_string(done) + "/400"), std::string::npos);
        }
    }
    // 12 pages in 3 s: 4 pages a second, 388 left take 97 s.
    EXPECT_EQ(cli::format_progress(12, 400, 3.0, 80),
              "pagino [#" + std::string(38, '.') + "] 12/400  4.0 pages/s  1:37 left");
    EXPECT_EQ(cli::format_progress(200, 400, 3.0, 40), "pagino [#####......] 200/400  0:03 left");
    EXPECT_EQ(cli::format_progress(400, 400, 3.0, 28), "pagino [##########] 400/400");
    EXPECT_EQ(cli::format_progress(400, 400, 3.0, 27), "pagino 400/400");
    EXPECT_EQ(cli::format_progress(400, 400, 3.0, 16), "pagino 400/400");
    EXPECT_EQ(cli::format_progress(0, 400, 0.0, 60),
              "pagino [" + std::string(44, '.') + "] 0/400");
    EXPECT_EQ(cli::format_progress(5000, 20000, 1.0, 100).find("5000 pages/s  0:03 left"),
              100u - 1 - std::string("5000 pages/s  0:03 left").size());
    EXPECT_NE(cli::format_progress(1, 100000, 1.0, 80).find("27:46:39 left"), std::string::npos);
}

namespace {

// A tmux server of the test's own, on a private socket.
struct tmux_session {
    std::string socket;
    explicit tmux_session(const std::string &dir) : socket(dir + "/tmux.sock") {}
    ~tmux_session() { run(tmux("kill-server") + " >/dev/null"); }
    std::string tmux(const std::string &args) const {
        return "tmux -S " + shell_quote(socket) + " " + args;
    }
    std::string screen() const {
        std::string s;
        run(tmux("capture-pane -p -t t"), &s);
        return s;
    }
};

bool wait_for(const std::function<bool()> &done, int seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
        if (done()) return true;
        usleep(20000);
    }
    return done();
}

}  // namespace

TEST_F(Cli, ProgressBarFitsANarrowTerminalAndLeavesNothingBehind) {
    if (run("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "needs tmux";
    // Enough pages for the run to last past the second before the bar shows.
    std::string list = tmp.file("list.txt"), status = tmp.file("status");
    std::string text;
    for (int i = 0; i < 100000; ++i) text += corpus("jpeg/testorig.jpg") + "\n";
    write_file(list, bytes(text.begin(), text.end()));
    tmux_session t(tmp.path());
    std::string cmd = std::string(PAGINO_CLI) + " -o /dev/null --from-file " + shell_quote(list) +
                      "; echo $? > " + shell_quote(status) + "; sleep 60";
    ASSERT_EQ(run(t.tmux("-f /dev/null new-session -d -s t -x 50 -y 12 " + shell_quote(cmd))), 0);
    // Seen while it runs: one line, narrower than the terminal.
    std::string seen;
    ASSERT_TRUE(wait_for([&] {
        std::string s = t.screen();
        if (s.find("pagino [") == std::string::npos) return file_exists(status);
        seen = s;
        return true;
    }, 60));
    ASSERT_FALSE(seen.empty()) << "the bar never showed";
    EXPECT_NE(seen.find(" left"), std::string::npos) << seen;
    int lines_with_bar = 0;
    for (std::size_t i = 0, j; (j = seen.find('\n', i)) != std::string::npos; i = j + 1) {
        std::string line = seen.substr(i, j - i);
        if (line.find("pagino") != std::string::npos) {
            ++lines_with_bar;
            EXPECT_LT(line.size(), 50u) << line;
        }
    }
    EXPECT_EQ(lines_with_bar, 1) << seen;
    // Narrower still while it runs: the next redraw takes the new width.
    run(t.tmux("resize-window -t t -x 36"));
    usleep(300000);
    std::string narrow = t.screen();
    if (!file_exists(status)) {
        for (std::size_t i = 0, j; (j = narrow.find('\n', i)) != std::string::npos; i = j + 1) {
            std::string line = narrow.substr(i, j - i);
            if (line.find("pagino [") != std::string::npos) EXPECT_LT(line.size(), 36u) << narrow;
        }
    }
    ASSERT_TRUE(wait_for([&] { return file_exists(status); }, 120));
    EXPECT_EQ(text_of(status), "0\n");
    std::string after = t.screen();
    EXPECT_EQ(after.find("pagino"), std::string::npos) << after;
}

TEST_F(Cli, CtrlCClearsTheBarAndLeavesTheOldOutput) {
    if (run("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "needs tmux";
    std::string list = tmp.file("list.txt"), status = tmp.file("status");
    std::string text;
    for (int i = 0; i < 400000; ++i) text += corpus("jpeg/testorig.jpg") + "\n";
    write_file(list, bytes(text.begin(), text.end()));
    const bytes old = {'o', 'l', 'd'};
    write_file(out, old);
    tmux_session t(tmp.path());
    // Ctrl-C reaches every process of the foreground group; the shell that
    // reports the status must not be among them, so the signal goes to the
    // tool alone, as the terminal would send it.
    std::string pid = tmp.file("pid");
    std::string cmd = "bash -c " + shell_quote("echo $$ > " + shell_quote(pid) + "; exec " +
                                               PAGINO_CLI + " -o " + q_out + " --from-file " +
                                               shell_quote(list)) +
                      "; echo $? > " + shell_quote(status) + "; sleep 60";
    ASSERT_EQ(run(t.tmux("-f /dev/null new-session -d -s t -x 80 -y 12 " + shell_quote(cmd))), 0);
    ASSERT_TRUE(wait_for([&] { return t.screen().find("pagino [") != std::string::npos; }, 60))
        << t.screen();
    ASSERT_EQ(run("kill -INT " + text_of(pid)), 0);
    ASSERT_TRUE(wait_for([&] { return file_exists(status); }, 30));
    EXPECT_EQ(text_of(status), "130\n");  // died of SIGINT, as the shell sees it
    EXPECT_EQ(t.screen().find("pagino"), std::string::npos) << t.screen();
    EXPECT_EQ(read_file(out), old);
    EXPECT_EQ(dir_entries(tmp.path()),
              (std::set<std::string>{".", "..", "out.pdf", "list.txt", "status", "pid", "tmux.sock"}));
}

// A terminal that shrinks under the bar (120 to 50 columns) wraps the line
// drawn at the old width over several rows, below lines written before it;
// whatever ends the run then (its end, or SIGINT, SIGTERM, SIGHUP, which it
// dies of as their default action would have it), those lines are all that
// is left on the screen.
TEST_F(Cli, ProgressBarLeavesNothingAfterAShrinkOrASignal) {
    if (run("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "needs tmux";
    std::string list = tmp.file("list.txt");
    std::string text;
    for (int i = 0; i < 60000; ++i) text += corpus("jpeg/testorig.jpg") + "\n";
    write_file(list, bytes(text.begin(), text.end()));
    const struct {
        const char *name;
        int signal;  // 0: the run goes to its end
    } cases[] = {{"to the end", 0}, {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string status = tmp.file("status"), pid = tmp.file("pid");
        std::remove(status.c_str());
        std::remove(pid.c_str());
        // A server of its own for each case: the last one's kill-server
        // returns before that server is gone, and a session started on its
        // socket meanwhile fails.
        const std::string own = tmp.file(std::string("tmux-") + c.name);
        ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
        tmux_session t(own);
        // The shell that reports the status says nothing of the signal: its
        // own standard error goes nowhere, the tool's to the terminal.
        std::string cmd = "exec 2>/dev/null; echo one; echo two; echo three; bash -c " +
                          shell_quote("echo $$ > " + shell_quote(pid) + "; exec " + PAGINO_CLI +
                                      " -o /dev/null --from-file " + shell_quote(list) + " 2>/dev/tty") +
                          "; echo $? > " + shell_quote(status) + "; sleep 60";
        ASSERT_EQ(run(t.tmux("-f /dev/null new-session -d -s t -x 120 -y 12 " + shell_quote(cmd))), 0);
        ASSERT_TRUE(wait_for([&] { return t.screen().find("pagino [") != std::string::npos || file_exists(status); },
                             60));
        ASSERT_FALSE(file_exists(status)) << "the run ended before the bar showed";
        run(t.tmux("resize-window -t t -x 50"));
        // The bar drawn again at the new width: a line with it, shorter than
        // the terminal is wide.
        auto redrawn = [&] {
            const std::string s = t.screen();
            for (std::size_t i = 0, j; (j = s.find('\n', i)) != std::string::npos; i = j + 1)
                if (s.compare(i, 8, "pagino [") == 0 && j - i < 50) return true;
            return file_exists(status);
        };
        ASSERT_TRUE(wait_for(redrawn, 30)) << t.screen();
        if (c.signal) ASSERT_EQ(run("kill -" + std::to_string(c.signal) + " " + text_of(pid)), 0);
        ASSERT_TRUE(wait_for([&] { return file_exists(status); }, 120));
        EXPECT_EQ(text_of(status), std::to_string(c.signal ? 128 + c.signal : 0) + "\n");
        const std::string after = t.screen();
        for (std::size_t i = 0, j; (j = after.find('\n', i)) != std::string::npos; i = j + 1) {
            const std::string line = after.substr(i, j - i);
            EXPECT_TRUE(line.find_first_not_of(' ') == std::string::npos || line == "one" || line == "two" ||
                        line == "three")
                << "left on the screen:\n" << after;
        }
        EXPECT_NE(after.find("three"), std::string::npos) << after;
    }
}

// ---- Nothing overwritten, nothing lost, pipes as people write them ------------------

// However -o names an input (its path, a link, a hard link, a page of the
// directory converted, standard output appended to it), the tool refuses
// before any work, as for a usage error, and the input stays as it was.
TEST_F(Cli, AnOutputThatIsAnInputIsRefused) {
    const std::string dir = tmp.file("dir"), victim = tmp.file("victim.png");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const bytes png = read_file(corpus("pngsuite/basn2c08.png"));
    write_file(victim, png);
    write_file(dir + "/page1.png", png);
    write_file(dir + "/page2.jpg", read_file(corpus("jpeg/testorig.jpg")));
    const std::string link = tmp.file("link.pdf"), hard = tmp.file("hard.pdf");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(::link(victim.c_str(), hard.c_str()), 0);
    const std::string v = shell_quote(victim), p1 = dir + "/page1.png";
    const struct {
        std::string command, named;
    } cases[] = {
        {"-o " + v + " " + v, victim},
        {"-o " + shell_quote(link) + " " + orig + " " + v, link},
        {"-o " + shell_quote(hard) + " " + v, hard},
        {"-o " + shell_quote(p1) + " " + shell_quote(dir), p1},
        {"-o " + shell_quote(p1) + " " + orig + " " + shell_quote(p1), p1},
    };
    for (const auto &c : cases) {
        auto r = pagino(c.command);
        EXPECT_EQ(r.status, 2) << c.command;
        EXPECT_EQ(r.output, "pagino: " + c.named + ": is also an input\n") << c.command;
        EXPECT_EQ(read_file(victim), png);
        EXPECT_EQ(read_file(p1), png);
    }
    // Standard output appended to an input, with -o - and without -o.
    for (const char *flag : {"-o - ", ""}) {
        std::string log;
        const int status = run("sh -c " + shell_quote(std::string(PAGINO_CLI) + " " + flag + v + " >> " + v), &log);
        EXPECT_EQ(status, 2) << flag;
        EXPECT_EQ(log, std::string("pagino: ") + (*flag ? "-" : "standard output") + ": is also an input\n");
        EXPECT_EQ(read_file(victim), png);
    }
    // An output that does not exist yet is never an input.
    auto r = pagino("-o " + shell_quote(dir + "/book.pdf") + " " + shell_quote(dir));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(pdfinfo_pages(dir + "/book.pdf").size(), 2u);
}

// Every bad input is found in one run, in list order, as the library
// checks every entry after the first that fails; the old output stays.
TEST_F(Cli, EveryBadInputIsReportedInOneRun) {
    bytes cut = read_file(corpus("pngsuite/basn6a08.png"));
    cut.resize(100);
    const std::string trunc = tmp.file("trunc.png"), arith = corpus("jpeg/testimgari.jpg"),
                      twelve = corpus("jpeg/monkey12.jpg"), missing = tmp.file("missing.jpg");
    write_file(trunc, cut);
    const std::string lines = "pagino: " + trunc + ": damaged PNG: truncated chunk\n"
                              "pagino: " + arith + ": unsupported JPEG: arithmetic-coded JPEG\n"
                              "pagino: " + twelve + ": unsupported JPEG: only 8-bit JPEG files can go into a PDF\n";
    const bytes old = {'o', 'l', 'd'};
    write_file(out, old);
    auto r = pagino("-o " + q_out + " " + shell_quote(trunc) + " " + shell_quote(arith) + " " + shell_quote(twelve));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, lines);
    EXPECT_EQ(read_file(out), old);
    // Good inputs between them, standard input named "-", and a file that
    // cannot be opened, each where it stands in the list.
    std::string log;
    const int status = run("sh -c " + shell_quote(std::string(PAGINO_CLI) + " -o " + q_out + " " + orig +
                                                   " " + shell_quote(missing) + " " + shell_quote(trunc) + " " +
                                                   grey + " - " + shell_quote(arith) + " " + shell_quote(twelve) +
                                                   " < " + shell_quote(trunc)),
                           &log);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(log, "pagino: " + missing + ": cannot open: No such file or directory\n"
                   "pagino: " + trunc + ": damaged PNG: truncated chunk\n"
                   "pagino: -: damaged PNG: truncated chunk\n" + lines.substr(lines.find('\n') + 1));
    EXPECT_EQ(read_file(out), old);
}

// A FIFO, a process substitution's /dev/fd/N and standard input are read
// alike, whatever their names, and give the document their files give.
TEST_F(Cli, PipesAndFifosAmongTheInputsAreReadAsStandardInputIs) {
    const std::string png = shell_quote(corpus("pngsuite/basn2c08.png"));
    convert("-o " + q_out + " " + orig + " " + png + " " + grey);
    const bytes expected = read_file(out);
    const std::string got = tmp.file("got.pdf"), fifo = tmp.file("fifo");
    std::string log;
    EXPECT_EQ(run("timeout 30 bash -c " + shell_quote(std::string(PAGINO_CLI) + " -o " + shell_quote(got) +
                                                   " <(cat " + orig + ") <(cat " + png + ") " + grey),
                  &log),
              0)
        << log;
    EXPECT_EQ(read_file(got), expected);
    // A FIFO whose writer comes after the tool has started waiting for it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    auto with_writer = [&](const std::string &writer, const std::string &inputs) {
        log.clear();
        return run("sh -c " + shell_quote("(" + writer + " > " + shell_quote(fifo) + ") & timeout 30 " +
                                          PAGINO_CLI + " -o " + shell_quote(got) + " " + inputs +
                                          "; s=$?; wait; exit $s"),
                   &log);
    };
    EXPECT_EQ(with_writer("sleep 0.2; cat " + png, orig + " " + shell_quote(fifo) + " " + grey), 0) << log;
    EXPECT_EQ(read_file(got), expected);
    // What is no picture fails as a file does.
    EXPECT_EQ(with_writer("printf hello", orig + " " + shell_quote(fifo)), 1);
    EXPECT_EQ(log, "pagino: " + fifo + ": not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file\n");
    EXPECT_EQ(read_file(got), expected);
}

// Without -o the document goes to standard output when that is a pipe or a
// file, as a filter's does: cat a.png | pagino - > out.pdf.
TEST_F(Cli, WithoutAnOutputTheDocumentGoesToStandardOutput) {
    convert("-o " + q_out + " " + orig);
    const bytes expected = read_file(out);
    const std::string piped = tmp.file("piped.pdf"), redirected = tmp.file("redirected.pdf");
    std::string log;
    EXPECT_EQ(run("sh -c " + shell_quote("cat " + orig + " | " + PAGINO_CLI + " - > " + shell_quote(redirected)), &log), 0)
        << log;
    EXPECT_EQ(read_file(redirected), expected);
    log.clear();
    EXPECT_EQ(run("sh -c " + shell_quote(std::string(PAGINO_CLI) + " -v " + orig + " | cat > " + shell_quote(piped)), &log), 0);
    EXPECT_EQ(log, "pagino: wrote 1 page to standard output\n");
    EXPECT_EQ(read_file(piped), expected);
}

// On a terminal the document would be noise: the usage error says how to
// name an output, and nothing else reaches the screen.
TEST_F(Cli, WithoutAnOutputOnATerminalTheUsageErrorSaysHowToGiveOne) {
    if (run("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "needs tmux";
    const std::string status = tmp.file("status");
    tmux_session t(tmp.path());
    const std::string cmd = std::string(PAGINO_CLI) + " " + orig + "; echo $? > " + shell_quote(status) + "; sleep 60";
    ASSERT_EQ(run(t.tmux("-f /dev/null new-session -d -s t -x 120 -y 12 " + shell_quote(cmd))), 0);
    ASSERT_TRUE(wait_for([&] { return file_exists(status); }, 30));
    EXPECT_EQ(text_of(status), "2\n");
    const std::string screen = t.screen();
    EXPECT_EQ(screen.rfind("pagino: no output file given: name one with -o FILE, or redirect standard output "
                           "(-o - writes it)\nTry 'pagino --help'.\n",
                           0),
              0u)
        << screen;
    EXPECT_EQ(screen.find("PDF"), std::string::npos) << screen;
}

// A directory's files that look like pages and are none are each named on
// standard error, and the conversion goes on; --strict makes them failures.
// Its FIFO is never opened: the run would wait for a writer that never
// comes.
TEST_F(Cli, ADirectorysFilesThatCannotBePagesAreNamedOrRefusedWithStrict) {
    const std::string dir = tmp.file("scans");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    write_file(dir + "/p1.png", read_file(corpus("pngsuite/basn2c08.png")));
    write_file(dir + "/p2.jpg", read_file(corpus("jpeg/testorig.jpg")));
    write_file(dir + "/p3.png", {});
    write_file(dir + "/p4.jpg", {'t', 'e', 'x', 't'});
    ASSERT_EQ(mkfifo((dir + "/p5.png").c_str(), 0644), 0);
    write_file(dir + "/notes.txt", {'h', 'i'});
    const std::string d = "pagino: " + dir + "/";
    const std::string warnings = d + "p3.png: skipped: empty file\n" + d +
                                 "p4.jpg: skipped: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file\n" + d +
                                 "p5.png: skipped: not a regular file\n";
    const std::string q_dir = shell_quote(dir);
    auto r = pagino("-o " + q_out + " " + q_dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, warnings);
    EXPECT_EQ(pdfinfo_pages(out).size(), 2u);
    // -v says what it said before besides, in the directory's order.
    r = pagino("-v -o " + q_out + " " + q_dir);
    EXPECT_EQ(r.output, d + "notes.txt: skipped: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file\n" + warnings +
                            "pagino: wrote 2 pages to " + out + "\n");
    const bytes old = {'o', 'l', 'd'};
    write_file(out, old);
    r = pagino("--strict -o " + q_out + " " + q_dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, d + "p3.png: empty file\n" + d + "p4.jpg: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file\n" + d +
                            "p5.png: not a regular file\n");
    EXPECT_EQ(read_file(out), old);
}

// ---- The page-layout flags (need the layout settings of the library) ---------------

TEST_F(Cli, layout_flags_TakeTheirDefaultsAndPassValuesToTheLibrary) {
    convert("--page-size a4 -o " + q_out + " " + orig);
    const bytes plain = read_file(out);
    // Each layout flag given its documented default changes nothing.
    for (cli::opt_id id : {cli::opt_id::orientation, cli::opt_id::margin, cli::opt_id::fit,
                           cli::opt_id::align, cli::opt_id::grid, cli::opt_id::gap}) {
        const cli::option_info *o = cli::find_option(id);
        ASSERT_NE(o, nullptr);
        convert(std::string("--page-size a4 --") + o->name + " " + o->default_text + " -o " +
                q_out + " " + orig);
        EXPECT_EQ(read_file(out), plain) << o->name;
    }
    convert("--page-size a4 --orientation landscape -o " + q_out + " " + orig);
    EXPECT_DOUBLE_EQ(pdfinfo_pages(out).at(0).width, 841.89);
    convert("--page-size 210x297mm -o " + q_out + " " + orig);
    EXPECT_NEAR(pdfinfo_pages(out).at(0).width, 595.28, 0.01);
    convert("--page-size a4 --grid 2x2 -o " + q_out + " " + orig + " " + grey + " " + orig);
    EXPECT_EQ(pdfinfo_pages(out).size(), 1u);
    // A bad value: the flag, then the library's reason.
    for (const char *bad : {"--orientation sideways", "--margin 1furlong", "--fit squeeze",
                            "--align middle-earth", "--grid 0x2", "--gap -1mm"}) {
        std::string flag = std::string(bad).substr(0, std::string(bad).find(' '));
        auto r = pagino("--page-size a4 " + std::string(bad) + " -o " + q_out + " " + orig);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.output.rfind("pagino: " + flag + ": ", 0), 0u) << r.output;
        EXPECT_EQ(r.output.find("unknown setting"), std::string::npos) << r.output;
    }
}

// ---- Values where people look ------------------------------------------------------

// What the tool says of a library setting is the library's: the form of its
// value, its completions, its tool default, and a line for each value in
// --help and the manual.
TEST_F(Cli, HelpAndManualListTheLibrarysValues) {
    const std::string help = pagino("--help").output;
    std::string manual;
    ASSERT_EQ(run("MANWIDTH=200 man -l " + shell_quote(std::string(PAGINO_CLI_BUILD_DIR) + "/pagino.1") +
                      " 2>&1 | col -b",
                  &manual),
              0);
    std::set<std::string> shown;
    for (const cli::option_info &o : cli::options()) {
        if (!o.setting) continue;
        if (o.fixed) {  // a flag that sets its setting to one value
            ASSERT_NE(pagino_setting_find(o.setting), nullptr) << o.name;
            shown.insert(o.setting);
            continue;
        }
        SCOPED_TRACE(o.name);
        const pagino_setting_info *s = pagino_setting_find(o.setting);
        ASSERT_NE(s, nullptr);
        shown.insert(s->name);
        ASSERT_NE(o.metavar, nullptr);
        EXPECT_STREQ(o.metavar, s->form);
        if (o.id != cli::opt_id::order) EXPECT_STREQ(o.default_text, *s->tool_default ? s->tool_default : "none");
        std::set<std::string> words, want;
        for (std::size_t i = 0, j; o.values && i <= std::strlen(o.values); i = j + 1) {
            j = std::string(o.values).find(' ', i);
            if (j == std::string::npos) j = std::strlen(o.values);
            words.insert(std::string(o.values).substr(i, j - i));
        }
        std::size_t lines = 0;
        for (int32_t i = 0; i < s->value_count; ++i) {
            const pagino_setting_value *v = pagino_setting_value_at(s, i);
            if (!(v->flags & (PAGINO_VALUE_ALIAS | PAGINO_VALUE_FORM))) want.insert(v->text);
            if (v->flags & (PAGINO_VALUE_ALIAS | PAGINO_VALUE_MEMBER)) continue;
            ++lines;
            // The value at the start of a line of its own (in --help, in the
            // column of values), its help after it.
            const std::string first_word(v->help, 0, std::string(v->help).find(' '));
            const std::size_t in_help = help.find("\n" + std::string(32, ' ') + v->text);
            ASSERT_NE(in_help, std::string::npos) << v->text;
            EXPECT_NE(help.find(first_word, in_help + 33), std::string::npos) << v->text;
            const std::size_t in_manual = manual.find(v->text);
            ASSERT_NE(in_manual, std::string::npos) << v->text;
            EXPECT_NE(manual.find(first_word, in_manual), std::string::npos) << v->text;
        }
        EXPECT_EQ(words, want);
        EXPECT_EQ(o.lines.size(), lines);
    }
    // Every setting a person sets is one of the tool's flags, but for the
    // ones the tool sets itself and the switches a flag turns.
    for (int32_t i = 0; i < pagino_setting_count(); ++i) {
        const std::string name = pagino_setting_at(i)->name;
        if (name == "preset" || name == "format-by-content" || name == "dpi-from-file" ||
            name == "auto-orient" || name == "strict")
            continue;
        EXPECT_TRUE(shown.count(name)) << name << " has no flag";
    }
    // The positions, the paper families and the fit modes, a line each.
    for (const char *line : {"  top-left ", "  bottom-right ", "  A0-A10 ", "  C0-C10 ",
                             "  half-letter ", "  WxH ", "  fill ", "  exact "})
        EXPECT_NE(help.find(std::string("\n") + std::string(30, ' ') + line), std::string::npos)
            << line;
    for (const char *section : {"EXAMPLES", "--grid 4x5", "--page-size a4 --orientation auto",
                                "--from-file -", "pagino -o - "})
        EXPECT_NE(manual.find(section), std::string::npos) << section;
}

TEST_F(Cli, SettingsThatDoNothingGetAWarning) {
    const struct {
        std::string flags, warnings;
    } cases[] = {
        {"--fit fill", "pagino: warning: --fit: \"fill\" has no effect on image-sized pages without a grid\n"},
        {"--align top --orientation landscape",
         "pagino: warning: --align: \"top\" has no effect on image-sized pages without a grid\n"
         "pagino: warning: --orientation: \"landscape\" has no effect on image-sized pages\n"},
        {"--gap 5mm --page-size a4", "pagino: warning: --gap: 14.17 pt has no effect without a grid\n"},
        {"--fit fill --align top --orientation landscape --page-size a4", ""},
        {"--fit fill --grid 2x1", ""},
        {"--fit into --align center", ""},
    };
    for (const auto &c : cases) {
        std::string err;
        // Standard error alone: the document goes to the file.
        const int status = run("(" + std::string(PAGINO_CLI) + " -o " + q_out + " " + c.flags + " " +
                                   orig + " 2>&1 >/dev/null)",
                               &err);
        EXPECT_EQ(status, 0) << c.flags;
        EXPECT_EQ(err, c.warnings) << c.flags;
        EXPECT_TRUE(file_exists(out));
    }
}

// As img2pdf does: each page at the resolution its file states (150 dpi
// for files that state none) unless --dpi is given; --dpi with
// --dpi-from-file is only for the files that state none.
TEST_F(Cli, PagesTakeTheirFilesResolutionUnlessDpiIsGiven) {
    bytes jpeg = read_file(corpus("jpeg/testorig.jpg"));  // 227 px wide, JFIF
    ASSERT_EQ(std::string(jpeg.begin() + 6, jpeg.begin() + 11), std::string("JFIF\0", 5));
    jpeg[13] = 1;  // 300 dots per inch
    jpeg[14] = 300 >> 8, jpeg[15] = 300 & 0xFF, jpeg[16] = 300 >> 8, jpeg[17] = 300 & 0xFF;
    const std::string at300 = tmp.file("at300.jpg");
    write_file(at300, jpeg);
    const std::string files = shell_quote(at300) + " " + orig;  // orig states no resolution
    const struct {
        std::string flags;
        double first, second;
    } cases[] = {
        {"", 227 * 72 / 300.0, 227 * 72 / 150.0},
        {"--dpi 72", 227, 227},
        {"--dpi=150", 227 * 72 / 150.0, 227 * 72 / 150.0},
        {"--dpi 72 --dpi-from-file", 227 * 72 / 300.0, 227},
        {"--dpi-from-file --dpi 72", 227 * 72 / 300.0, 227},
        {"--dpi-from-file", 227 * 72 / 300.0, 227 * 72 / 150.0},
    };
    for (const auto &c : cases) {
        convert("-o " + q_out + " " + c.flags + " " + files);
        const auto pages = pdfinfo_pages(out);
        ASSERT_EQ(pages.size(), 2u) << c.flags;
        EXPECT_NEAR(pages[0].width, c.first, 0.011) << c.flags;
        EXPECT_NEAR(pages[1].width, c.second, 0.011) << c.flags;
    }
}

TEST_F(Cli, DatesInIso8601) {
    const struct {
        const char *given, *stored;
    } cases[] = {
        {"2026-12-25", "(D:20261225)"},
        {"2026-12-25T10:30", "(D:20261225103000)"},
        {"2026-12-25T10:30:00Z", "(D:20261225103000Z)"},
        {"2026-12-25T10:30:00+01:00", "(D:20261225103000+01'00')"},
    };
    for (const auto &c : cases) {
        convert(std::string("--compression stored --date ") + c.given + " -o " + q_out + " " + orig);
        const bytes doc = read_file(out);
        EXPECT_NE(std::string(doc.begin(), doc.end()).find(std::string("/CreationDate ") + c.stored),
                  std::string::npos)
            << c.given;
    }
    // A reader takes the offset as written.
    std::string info;
    run("pdfinfo -isodates " + q_out, &info);
    EXPECT_NE(info.find("2026-12-25T10:30:00+01"), std::string::npos) << info;
    unlink(out.c_str());
    auto r = pagino("-o " + q_out + " --date 2026-02-30 " + orig);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(first_line(r.output), "pagino: --date: \"2026-02-30\" is not a real date (day 30 of month 02)");
    EXPECT_FALSE(file_exists(out));
}

// ---- The library's words for every fault -------------------------------------

// Each fault found while converting, in the words of the library's table:
// the tool prints the library's message, which is the status's message about
// the file, and the words people read are pinned here as well.
TEST_F(Cli, EachFaultInTheLibrarysWords) {
    const bytes rgb = read_file(corpus("pngsuite/basn2c08.png"));
    const bytes palette = read_file(corpus("pngsuite/basn3p08.png"));
    // The PNG with its IHDR or IDAT data changed (the decoder reads no CRC).
    auto with_chunk = [](const bytes &file, const char *type, const std::function<void(bytes &)> &change) {
        std::vector<png_chunk_data> chunks = png_split(file);
        for (auto &c : chunks)
            if (c.type == type) {
                change(c.data);
                break;
            }
        return png_join(chunks);
    };
    bytes cut = rgb;
    cut.resize(100);
    const bytes two = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0E, 0x08, 0x00, 0x10, 0x00,
                       0x10, 0x02, 0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0xFF, 0xD9};
    const struct {
        std::string name;
        bytes data;
        pagino_status status;
        const char *words;
    } cases[] = {
        {"cut.png", cut, PAGINO_STATUS_PNG_TRUNCATED_CHUNK, "damaged PNG: truncated chunk"},
        {"stream.png", with_chunk(rgb, "IDAT", [](bytes &d) { std::fill(d.begin() + 2, d.begin() + 40, 0xFF); }),
         PAGINO_STATUS_PNG_INFLATE, "damaged PNG: corrupt compressed data"},
        {"sum.png", with_chunk(rgb, "IDAT", [](bytes &d) { d.back() ^= 1; }), PAGINO_STATUS_PNG_CHECKSUM,
         "damaged PNG: checksum mismatch in the compressed data"},
        {"type.png", with_chunk(rgb, "IHDR", [](bytes &d) { d[9] = 5; }), PAGINO_STATUS_PNG_COLOR_TYPE,
         "unsupported PNG: color type"},
        {"deep.png", with_chunk(palette, "IHDR", [](bytes &d) { d[8] = 16; }), PAGINO_STATUS_PNG_PALETTE_16,
         "unsupported PNG: 16-bit palette"},
        {"huge.png", with_chunk(rgb, "IHDR", [](bytes &d) { d[1] = d[5] = 1; }), PAGINO_STATUS_IMAGE_TOO_LARGE,
         "image too large"},
        {"nothing.jpg", {0xFF, 0xD8, 0xFF, 0xD9}, PAGINO_STATUS_JPEG_DAMAGED, "damaged JPEG"},
        {"two.jpg", two, PAGINO_STATUS_JPEG_TWO_COMPONENTS,
         "unsupported JPEG: a 2-component JPEG has no PDF colour space"},
        {"arith.jpg", read_file(corpus("jpeg/testimgari.jpg")), PAGINO_STATUS_JPEG_ARITHMETIC,
         "unsupported JPEG: arithmetic-coded JPEG"},
        {"twelve.jpg", read_file(corpus("jpeg/monkey12.jpg")), PAGINO_STATUS_JPEG_12_BIT,
         "unsupported JPEG: only 8-bit JPEG files can go into a PDF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.file(c.name);
        write_file(path, c.data);
        auto r = pagino("-o " + q_out + " " + orig + " " + shell_quote(path));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "pagino: " + path + ": " + c.words + "\n");
        std::string made(pagino_status_message(c.status, path.c_str(), 0, nullptr, 0), '\0');
        pagino_status_message(c.status, path.c_str(), 0, made.data(), made.size() + 1);
        EXPECT_EQ(r.output, "pagino: " + made + "\n");
        EXPECT_FALSE(file_exists(out));
    }
}

// A name that would show wrongly on a terminal is quoted as ls quotes it,
// in the library's messages and in the tool's own.
TEST_F(Cli, NamesAreQuoted) {
    const std::string list = tmp.file("list.txt");
    const std::string name = tmp.file("my shot 1.png");
    write_file(name, read_file(corpus("pngsuite/basn2c08.png")));
    const std::string line = name + "\r\n";
    write_file(list, bytes(line.begin(), line.end()));
    auto r = pagino("-o " + q_out + " --from-file " + shell_quote(list));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "pagino: '" + name + "'$'\\r': cannot open: No such file or directory\n");
    // Found while converting: a file named with an escape sequence.
    const std::string odd = tmp.file("\x1b[2Jcut.png");
    bytes cut = read_file(corpus("pngsuite/basn2c08.png"));
    cut.resize(100);
    write_file(odd, cut);
    r = pagino("-o " + q_out + " " + shell_quote(odd));
    EXPECT_EQ(r.output, "pagino: '" + tmp.path() + "/'$'\\033''[2Jcut.png': damaged PNG: truncated chunk\n");
}

TEST(CliInputs, OutputProblemsFromWhatCanBeSeen) {
    temp_dir tmp;
    write_file(tmp.file("plain"), {'x'});
    const struct {
        std::string path;
        pagino_status status;
        int err;
    } cases[] = {
        {tmp.file("none/out.pdf"), PAGINO_STATUS_OUTPUT_NO_DIRECTORY, 0},
        {tmp.file("plain/out.pdf"), PAGINO_STATUS_OUTPUT_OPEN, ENOTDIR},
        {tmp.path(), PAGINO_STATUS_OUTPUT_IS_DIRECTORY, 0},
        {tmp.file("new.pdf"), PAGINO_OK, 0},
        {tmp.file("plain"), PAGINO_OK, 0},
    };
    for (const auto &c : cases) {
        const cli::problem p = cli::output_problem(c.path);
        EXPECT_EQ(p.status, c.status) << c.path;
        EXPECT_EQ(p.err, c.err) << c.path;
    }
}

TEST_F(Cli, QuietShowsNoBarAndTheBarEndsCleared) {
    std::string list = tmp.file("list.txt");
    // script(1) gives the tool a terminal on standard error; its log keeps
    // every byte written there.
    auto on_terminal = [&](const std::string &flags) {
        std::string log = tmp.file("typescript");
        std::string cmd = std::string(PAGINO_CLI) + " " + flags + " -o /dev/null --from-file " +
                          shell_quote(list);
        EXPECT_EQ(run("script -qec " + shell_quote(cmd) + " " + shell_quote(log) + " >/dev/null"), 0);
        return text_of(log);
    };
    // The bar shows only after a second: the list grows until a quiet run
    // of it lasts well past that on this machine.
    int pages = 30000;
    for (;;) {
        std::string text;
        for (int i = 0; i < pages; ++i) text += corpus("jpeg/testorig.jpg") + "\n";
        write_file(list, bytes(text.begin(), text.end()));
        const auto start = std::chrono::steady_clock::now();
        on_terminal("-q");
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(2500) || pages >= 1920000) break;
        pages *= 2;
    }
    const std::string count = std::to_string(pages) + "/" + std::to_string(pages);
    std::string shown = on_terminal("");
    EXPECT_NE(shown.find("pagino ["), std::string::npos) << "the run lasts past a second";
    EXPECT_NE(shown.find(count), std::string::npos);
    // The last thing on the line is the bar erased: from its start, where
    // the cursor waits, to the end of the screen, every row it covers.
    std::size_t last = shown.rfind(count);
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(shown.find("\r\033[J", last), std::string::npos);
    std::string quiet = on_terminal("-q");
    EXPECT_EQ(quiet.find("pagino ["), std::string::npos);
}

// Needs the library's fallback for a directory that cannot take a temporary
// file: the document is made elsewhere and copied over the old one only once
// it is complete.
TEST_F(Cli, toollib_OldOutputInALockedDirectorySurvivesADamagedInput) {
    if (geteuid() != 0 || run("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    std::string locked = tmp.file("locked"), spool = tmp.file("spool");
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);  // root's: nobody may not add a file
    ASSERT_EQ(mkdir(spool.c_str(), 0777), 0);
    std::string old_pdf = locked + "/out.pdf";
    const bytes old = {'o', 'l', 'd', '\n'};
    write_file(old_pdf, old);
    ASSERT_EQ(chown(old_pdf.c_str(), 65534, 65534), 0);  // but may write the file itself
    bytes png = read_file(corpus("pngsuite/basn6a08.png"));
    png.resize(100);
    std::string cut = tmp.file("cut.png");
    write_file(cut, png);
    ASSERT_EQ(chmod(cut.c_str(), 0644), 0);
    const std::string as_nobody =
        "TMPDIR=" + shell_quote(spool) + " setpriv --reuid=65534 --regid=65534 --clear-groups ";
    std::string log;
    int status = run(as_nobody + PAGINO_CLI + " -o " + shell_quote(old_pdf) + " " + orig + " " +
                         shell_quote(cut),
                     &log);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(log, "pagino: " + cut + ": damaged PNG: truncated chunk\n");
    EXPECT_EQ(read_file(old_pdf), old);
    EXPECT_EQ(dir_entries(spool), (std::set<std::string>{".", ".."}));
    // And a good run replaces it.
    log.clear();
    status = run(as_nobody + PAGINO_CLI + " -o " + shell_quote(old_pdf) + " " + orig, &log);
    EXPECT_EQ(status, 0) << log;
    EXPECT_TRUE(qpdf_check(old_pdf, &log)) << log;
    EXPECT_EQ(dir_entries(spool), (std::set<std::string>{".", ".."}));
}
