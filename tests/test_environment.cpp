// What the library takes from and gives to its process beyond its calls:
// it reads no environment variable that the README does not name, and
// writes nothing to the standard streams, which belong to the program that
// links it (a debug line there is noise in every tool and a corrupt
// document where the tool writes to standard output).  Read from the
// sources, comments and string literals left out.
#include "support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The code alone: comments become a space, string and character literals
// their quotes with nothing between.
std::string code_of(const std::string &s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, "//") == 0) {
            i = s.find('\n', i);
            if (i == std::string::npos) break;
        } else if (s.compare(i, 2, "/*") == 0) {
            std::size_t end = s.find("*/", i + 2);
            i = end == std::string::npos ? s.size() : end + 2;
            out += ' ';
        } else if (s[i] == '\'' && i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1])) &&
                   i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
            out += s[i++];  // a digit separator
        } else if (s[i] == '"' || s[i] == '\'') {
            const char quote = s[i];
            out += quote;
            for (++i; i < s.size() && s[i] != quote; ++i)
                if (s[i] == '\\') ++i;
            out += quote;
            ++i;
        } else {
            out += s[i++];
        }
    }
    return out;
}

std::vector<fs::path> library_sources() {
    std::vector<fs::path> files;
    for (const auto &e : fs::recursive_directory_iterator(fs::path(PAGINO_SOURCE_DIR) / "src"))
        if (e.is_regular_file() && (e.path().extension() == ".cpp" || e.path().extension() == ".h"))
            files.push_back(e.path());
    return files;
}

TEST(Environment, CodeOfStripsCommentsAndLiterals) {
    EXPECT_EQ(code_of("a // stderr\nb"), "a \nb");
    EXPECT_EQ(code_of("a /* stdout */ b"), "a   b");
    EXPECT_EQ(code_of("f(\"/dev/stdout\", '\"', \"a\\\"b\") stderr"), "f(\"\", '', \"\") stderr");
    EXPECT_EQ(code_of("x = 1'000; \"stdout\""), "x = 1'000; \"\"");
}

TEST(Environment, OnlyVariablesTheReadmeNames) {
    const std::string readme = text_of(fs::path(PAGINO_SOURCE_DIR) / "README.md");
    const std::regex call(R"(getenv\s*\(\s*(\"([^"]*)\")?)");
    int calls = 0;
    for (const fs::path &p : library_sources()) {
        const std::string code = code_of(text_of(p));
        const std::string raw = text_of(p);
        for (auto m = std::sregex_iterator(code.begin(), code.end(), call); m != std::sregex_iterator(); ++m) {
            ++calls;
            EXPECT_TRUE((*m)[1].matched) << p << ": getenv of a name that is not written out";
        }
        // The names, from the text with its literals.
        for (auto m = std::sregex_iterator(raw.begin(), raw.end(), call); m != std::sregex_iterator(); ++m)
            if ((*m)[2].matched)
                EXPECT_TRUE(readme.find("`" + (*m)[2].str()) != std::string::npos)
                    << p << ": " << (*m)[2].str() << " is read but the README does not name it";
    }
    EXPECT_GE(calls, 2) << "TMPDIR and PAGINO_CPU, at least";
}

TEST(Environment, NothingWrittenToTheStandardStreams) {
    const std::regex stream(R"(\b(stdout|stderr|std::cout|std::cerr|std::clog)\b|\b(printf|puts|perror)\s*\()");
    for (const fs::path &p : library_sources()) {
        const std::string code = code_of(text_of(p));
        std::smatch m;
        EXPECT_FALSE(std::regex_search(code, m, stream)) << p << ": " << m.str();
    }
}

}  // namespace
