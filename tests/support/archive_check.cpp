// Preflight is run in its "group" mode: a list file names every document,
// and one XML report holds a verdict per document, named by the file's base
// name.  So each document is linked into a fresh folder under a name of
// its own, and the verdicts are found by those names.
#include "archive_check.h"

#include "pictures.h"
#include "support.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

const char *const kJars[] = {"pdfbox2", "preflight", "xmpbox", "fontbox2",
                             "commons-logging", "javax.activation", "jaxb-api"};

std::string class_path() {
    std::string cp;
    for (const char *jar : kJars) {
        if (!cp.empty()) cp += ':';
        cp += std::string("/usr/share/java/") + jar + ".jar";
    }
    return cp;
}

std::string unescaped(const std::string &s) {
    static const struct {
        const char *from, *to;
    } kEntities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        bool done = false;
        for (const auto &e : kEntities)
            if (s.compare(i, std::strlen(e.from), e.from) == 0) {
                out += e.to;
                i += std::strlen(e.from);
                done = true;
                break;
            }
        if (!done) out += s[i++];
    }
    return out;
}

// The text between open and close from *at on, moving *at past it; false
// if there is none before limit.
bool next_between(const std::string &s, const char *open, const char *close, std::size_t *at,
                  std::size_t limit, std::string *out) {
    const std::size_t a = s.find(open, *at);
    if (a == std::string::npos || a >= limit) return false;
    const std::size_t from = a + std::strlen(open), b = s.find(close, from);
    if (b == std::string::npos || b > limit) return false;
    *out = unescaped(s.substr(from, b - from));
    *at = b + std::strlen(close);
    return true;
}

}  // namespace

bool preflight_available() {
    for (const char *jar : kJars)
        if (!file_exists(std::string("/usr/share/java/") + jar + ".jar")) return false;
    return run("java -version >/dev/null 2>&1") == 0;
}

std::vector<preflight_verdict> preflight(const std::vector<std::string> &pdfs) {
    std::vector<preflight_verdict> verdicts(pdfs.size());
    temp_dir dir;
    std::string list;
    for (std::size_t i = 0; i < pdfs.size(); ++i) {
        const std::string link = dir.file("doc" + std::to_string(i) + ".pdf");
        char cwd[4096];
        const std::string target =
            pdfs[i][0] == '/' || !getcwd(cwd, sizeof cwd) ? pdfs[i] : std::string(cwd) + "/" + pdfs[i];
        if (symlink(target.c_str(), link.c_str()) != 0) return verdicts;
        list += link + "\n";
    }
    const std::string list_file = dir.file("list.txt");
    write_file(list_file, bytes(list.begin(), list.end()));
    std::string output;
    run("java -cp " + class_path() + " org.apache.pdfbox.preflight.Validator_A1b xml group " +
            shell_quote(list_file) + " 2>&1",
        &output);
    const bytes raw = file_exists(list_file + ".preflight.xml") ? read_file(list_file + ".preflight.xml") : bytes();
    const std::string xml(raw.begin(), raw.end());
    for (std::size_t i = 0; i < pdfs.size(); ++i) {
        preflight_verdict &v = verdicts[i];
        const std::string head = "<preflight name=\"doc" + std::to_string(i) + ".pdf\">";
        std::size_t at = xml.find(head);
        if (at == std::string::npos) {
            v.errors.push_back(xml.empty() ? "Preflight did not run: " + output : "no verdict");
            continue;
        }
        const std::size_t end = std::min(xml.find("</preflight>", at), xml.size());
        std::string valid, code, details;
        v.valid = next_between(xml, "<isValid type=\"PDF/A1-b\">", "</isValid>", &at, end, &valid) && valid == "true";
        while (next_between(xml, "<code>", "</code>", &at, end, &code)) {
            if (!next_between(xml, "<details>", "</details>", &at, end, &details)) details.clear();
            v.errors.push_back(code + ": " + details);
        }
        if (!v.valid && v.errors.empty()) v.errors.push_back("invalid, with no error given");
    }
    return verdicts;
}

std::vector<std::string> pdfa_rule_problems(const std::string &pdf, int part, char conformance) {
    const std::string script = std::string(PAGINO_SOURCE_DIR) + "/tests/support/pdfa_rules.py";
    std::string out;
    const int status = run(python_with_pillow() + " " + shell_quote(script) + " " + shell_quote(pdf) + " " +
                               std::to_string(part) + " " + std::string(1, conformance) + " 2>&1",
                           &out);
    std::vector<std::string> problems;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t nl = out.find('\n', at);
        if (nl == std::string::npos) nl = out.size();
        if (nl > at) problems.push_back(out.substr(at, nl - at));
        at = nl + 1;
    }
    if (status != 0) problems.push_back("the checker failed (" + std::to_string(status) + ")");
    return problems;
}

}  // namespace testsupport
