// The command-line tool: options, exit status and what it writes.
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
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
    auto version = pagino("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output.rfind("pagino ", 0), 0u);
}

TEST_F(Cli, UsageErrorsExitWith2AndWriteNothing) {
    std::string dir = shell_quote(tmp.path());
    const std::string cases[] = {
        "",
        orig,
        "-o " + q_out,
        "-o " + q_out + " --dpi 0 " + orig,
        "-o " + q_out + " --dpi 10001 " + orig,
        "-o " + q_out + " --dpi 72x " + orig,
        "-o " + q_out + " --dpi=-5 " + orig,
        "-o " + q_out + " --page-size A5 " + orig,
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

TEST_F(Cli, FailedConversionExitsWith1AndPrintsTheFailingInputAndTheLibrarysMessage) {
    auto r = pagino("-o " + q_out + " " + shell_quote(tmp.file("missing.jpg")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "pagino: " + tmp.file("missing.jpg") + ": pagino_single: failed to read image\n");
    r = pagino("-o " + q_out + " " + orig + " notes.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "pagino: notes.txt: pagino_multiple: bad image path\n");
    // A failure that is no input's names none.
    r = pagino("-o " + shell_quote(tmp.file("no-such-dir/out.pdf")) + " " + orig);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "pagino: pdf_write: cannot open output file\n");
    r = pagino("-o " + q_out + " " + shell_quote(tmp.file("empty-dir-does-not-exist")));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(file_exists(out));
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
