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

// Both the class path and the availability check walk this list, so a jar added here is also
// required to be installed.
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

// Decodes in a single pass from left to right, and decoded text is not looked at again: "&amp;lt;"
// gives "&lt;", not "<". An entity outside the table is copied as it stands.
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
    // On either false return *at and *out keep their values, so a caller can go on to search for
    // something else from the same place.
    const std::size_t a = s.find(open, *at);
    if (a == std::string::npos || a >= limit) return false;
    const std::size_t from = a + std::strlen(open), b = s.find(close, from);
    // The closing text may begin exactly at limit, but not after it.
    if (b == std::string::npos || b > limit) return false;
    *out = unescaped(s.substr(from, b - from));
    *at = b + std::strlen(close);
    return true;
}

}  // namespace

bool preflight_available() {
    for (const char *jar : kJars)
        if (!file_exists(std::string("/usr/share/java/") + jar + ".jar")) return false;
    // The shell drops the version text; only the exit status matters.
    return run("java -version >/dev/null 2>&1") == 0;
}

std::vector<preflight_verdict> preflight(const std::vector<std::string> &pdfs) {
    // Each verdict starts as invalid with no errors, and the slot index ties it to its document
    // throughout.
    std::vector<preflight_verdict> verdicts(pdfs.size());
    temp_dir dir;
    std::string list;
    for (std::size_t i = 0; i < pdfs.size(); ++i) {
        const std::string link = dir.file("doc" + std::to_string(i) + ".pdf");
        char cwd[4096];
        // A relative link target is resolved from the link's own folder, not from the working
        // directory, so a relative path has to be made absolute first.
        const std::string target =
            pdfs[i][0] == '/' || !getcwd(cwd, sizeof cwd) ? pdfs[i] : std::string(cwd) + "/" + pdfs[i];
        if (symlink(target.c_str(), link.c_str()) != 0) return verdicts;
        list += link + "\n";
    }
    const std::string list_file = dir.file("list.txt");
    write_file(list_file, bytes(list.begin(), list.end()));
    std::string output;
    // In a zone of its own, away from UTC by a fraction of an hour: a date
    // that two copies name differently shows whatever the machine's zone.
    run("TZ=Asia/Kolkata java -cp " + class_path() + " org.apache.pdfbox.preflight.Validator_A1b xml group " +
            shell_quote(list_file) + " 2>&1",
        &output);
    // The report is looked for beside the list file, under the list's name plus a suffix. A
    // missing report gives empty text, which the loop below turns into the "did not run" error.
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
        // With no closing tag find gives npos, and min brings that down to the end of the text.
        // The limit keeps one document's search out of the next one's errors.
        const std::size_t end = std::min(xml.find("</preflight>", at), xml.size());
        std::string valid, code, details;
        v.valid = next_between(xml, "<isValid type=\"PDF/A1-b\">", "</isValid>", &at, end, &valid) && valid == "true";
        while (next_between(xml, "<code>", "</code>", &at, end, &code)) {
            // Cleared so that the details of the previous error are not repeated under this code.
            if (!next_between(xml, "<details>", "</details>", &at, end, &details)) details.clear();
            v.errors.push_back(code + ": " + details);
        }
        // Ensures that a document with a report entry but no listed errors still explains its
        // failure.
        if (!v.valid && v.errors.empty()) v.errors.push_back("invalid, with no error given");
    }
    return verdicts;
}

// Each non-empty line the script prints, on stderr too, counts as one problem. A non-zero exit
// adds another, so a crash without output is not taken for a document that keeps the rules.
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
        // The last line may lack a newline; it then ends with the text.
        if (nl == std::string::npos) nl = out.size();
        if (nl > at) problems.push_back(out.substr(at, nl - at));
        at = nl + 1;
    }
    if (status != 0) problems.push_back("the checker failed (" + std::to_string(status) + ")");
    return problems;
}

// Builds the tag data first, since the tag table needs its sizes, then appends table and data to
// the zeroed 128-byte header. The header fields are filled in last, when the total size is known.
// Numbers are big-endian, as ICC requires.
bytes cmyk_profile(int major) {
    bytes p(128, 0);
    auto put32 = [](bytes &b, std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
    };
    auto put16 = [](bytes &b, std::uint32_t v) { b.push_back(std::uint8_t(v >> 8)), b.push_back(std::uint8_t(v)); };
    auto sig = [](bytes &b, const char *s) { b.insert(b.end(), s, s + 4); };
    // Tag data: desc, wtpt, cprt, A2B0.
    bytes desc;
    // The count 10 includes the terminating zero of "test CMYK".
    sig(desc, "desc"), put32(desc, 0), put32(desc, 10);
    desc.insert(desc.end(), {'t', 'e', 's', 't', ' ', 'C', 'M', 'Y', 'K', 0});
    // Empty Unicode (8 bytes) and ScriptCode (3 + 67 bytes) parts, which a version 2 description
    // must still contain.
    desc.resize(desc.size() + 8 + 3 + 67, 0);
    while (desc.size() % 4) desc.push_back(0);
    bytes wtpt;
    // Fixed-point numbers with 16 fraction bits: 0x10000 is 1.0 and 0xF6D6 about 0.9642, the D50
    // white.
    sig(wtpt, "XYZ "), put32(wtpt, 0), put32(wtpt, 0xF6D6), put32(wtpt, 0x10000), put32(wtpt, 0xD32D);
    bytes cprt;
    sig(cprt, "text"), put32(cprt, 0);
    cprt.insert(cprt.end(), {'t', 'e', 's', 't', 0, 0, 0, 0});
    bytes lut;
    sig(lut, "mft2"), put32(lut, 0);
    // Four inputs, three outputs, two grid points per input, and a padding byte.
    lut.insert(lut.end(), {4, 3, 2, 0});
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) put32(lut, r == c ? 0x10000 : 0);
    put16(lut, 2), put16(lut, 2);
    // Two-entry curves from 0 to 65535 are straight lines, so the inks reach the grid unchanged.
    for (int i = 0; i < 4; ++i) put16(lut, 0), put16(lut, 65535);
    for (int n = 0; n < 16; ++n) {  // c, m, y, k corners, k fastest
        // Black counts double, so the sum runs from 0 to 5 and lightness from 100 to 0. For n = 9,
        // cyan and black, inks is 3, light is 40 and the stored value 26112.
        const int inks = ((n >> 3) & 1) + ((n >> 2) & 1) + ((n >> 1) & 1) + 2 * (n & 1);
        const int light = 100 - 20 * (inks > 5 ? 5 : inks);
        // In this 16-bit Lab encoding 0xFF00 is lightness 100 and 0x8000 is zero for a and b, so
        // every colour is a neutral grey.
        put16(lut, std::uint32_t(light * 0xFF00 / 100)), put16(lut, 0x8000), put16(lut, 0x8000);
    }
    for (int i = 0; i < 3; ++i) put16(lut, 0), put16(lut, 65535);
    const bytes *data[4] = {&desc, &wtpt, &cprt, &lut};
    const char *names[4] = {"desc", "wtpt", "cprt", "A2B0"};
    put32(p, 4);
    // Tag data starts after the header, the 4-byte count and four 12-byte entries, at 180.
    std::uint32_t at = 128 + 4 + 12 * 4;
    for (int i = 0; i < 4; ++i) {
        sig(p, names[i]), put32(p, at), put32(p, std::uint32_t(data[i]->size()));
        // Offsets advance by the size rounded up to 4, matching the padding added when the data is
        // appended; the entry itself records the unpadded size.
        at += std::uint32_t((data[i]->size() + 3) & ~std::size_t(3));
    }
    for (const bytes *d : data) {
        p.insert(p.end(), d->begin(), d->end());
        while (p.size() % 4) p.push_back(0);
    }
    const std::uint32_t size = std::uint32_t(p.size());
    for (int i = 0; i < 4; ++i) p[std::size_t(i)] = std::uint8_t(size >> (24 - 8 * i));
    // Only the header's version follows major; the tags keep their version 2 form.
    p[8] = std::uint8_t(major), p[9] = 0x10;
    std::memcpy(&p[12], "prtrCMYKLab ", 12);
    std::memcpy(&p[36], "acsp", 4);
    const std::uint8_t d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    std::memcpy(&p[68], d50, 12);
    return p;
}

bytes with_app2_profile(const bytes &jpeg, const bytes &icc) {
    static const char kHead[] = "\xFF\xE2\0\0ICC_PROFILE\0\1\1";
    // The length comes from sizeof because the head contains zero bytes; the 1 taken off is the
    // literal's own terminator.
    bytes app2(kHead, kHead + sizeof kHead - 1);
    app2.insert(app2.end(), icc.begin(), icc.end());
    // The segment length counts its own two bytes but not the marker. For a 492-byte profile it is
    // 508, stored as 01 FC. Sixteen bits must hold it, so the profile can be at most 65519 bytes.
    app2[2] = std::uint8_t((app2.size() - 2) >> 8);
    app2[3] = std::uint8_t(app2.size() - 2);
    // The first two bytes are the SOI marker, which has to stay at the front; jpeg must hold at
    // least those.
    bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), app2.begin(), app2.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Returns an empty image when the tool fails or its PNG cannot be decoded. With -singlefile the
// output name carries no page number, so it is page.png whatever the page.
image cairo_render(const std::string &pdf, int page, double dpi) {
    temp_dir tmp;
    char res[32];
    std::snprintf(res, sizeof res, "%g", dpi);
    const std::string p = std::to_string(page);
    if (run("pdftocairo -png -r " + std::string(res) + " -f " + p + " -l " + p + " -singlefile " +
            shell_quote(pdf) + " " + shell_quote(tmp.file("page"))) != 0)
        return image{};
    const image rgba = ref_png_decode(tmp.file("page.png"));
    return rgba.pixels.empty() ? image{} : composite_on_white(rgba);
}

}  // namespace testsupport
