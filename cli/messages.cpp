// The library keeps its own texts (C callers match them); the tool turns
// them into what a person can act on.
#include "messages.h"

#include "pagino.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {

namespace {

bool starts_with(const std::string &s, const char *p) { return s.rfind(p, 0) == 0; }

// The message without the call that reported it ("pagino_multiple: ") and
// without a codec prefix ("png: ", "jpeg: "), and without a trailing
// ": PATH" or " on PATH" the tool prints in front anyway.
std::string bare(std::string m) {
    if (starts_with(m, "pagino_") || starts_with(m, "pdf_write") || starts_with(m, "zo_")) {
        std::size_t colon = m.find(": ");
        if (colon != std::string::npos) m = m.substr(colon + 2);
    }
    for (const char *codec : {"png: ", "jpeg: "})
        if (starts_with(m, codec)) m = m.substr(std::strlen(codec));
    return m;
}

struct known {
    const char *text;  // the bare library text
    const char *plain; // "" to say only what the fault is
};

// Texts that say no more than their kind, or say it in a library's terms.
constexpr known kPlain[] = {
    {"failed to read image", ""},
    {"bad image path", ""},
    {"cannot read file", ""},
    {"not a PNG file (bad signature)", ""},
    {"inflate failed (corrupt or truncated stream)", "corrupt compressed data"},
    {"adler-32 checksum mismatch", "checksum mismatch in the compressed data"},
    {"bad zlib header in IDAT", "corrupt compressed data"},
    {"missing IHDR or IDAT", "no image header or no image data"},
    {"bad IHDR length", "bad image header"},
    {"bad PLTE", "bad palette"},
    {"palette PNG without PLTE", "no palette"},
    {"only 8-bit JPEG can be embedded", "only 8-bit JPEG files can go into a PDF"},
    {"a 2-component JPEG has no PDF colour space",
     "a 2-component JPEG has no PDF colour space"},
    // The library names its settings; the tool, its flags.
    {"PDF/A-1 allows no transparency (pdfa 2b does; flatten composes it onto white)",
     "PDF/A-1 allows no transparency (--pdfa 2b does; --flatten composes it onto white)"},
    {"PDF/A-1 allows no 16-bit samples (pdfa 2b does)", "PDF/A-1 allows no 16-bit samples (--pdfa 2b does)"},
};

const char *kind_name(format f) { return f == format::png ? "PNG" : f == format::jpeg ? "JPEG" : "image"; }

}  // namespace

std::string input_reason(int kind, int err, const std::string &message, const std::string &path,
                         format fmt) {
    std::string m = bare(message);
    // The file's name at the end, which the tool prints in front instead.
    for (const std::string &tail : {": " + path, " on " + path})
        if (!path.empty() && m.size() > tail.size() &&
            m.compare(m.size() - tail.size(), tail.size(), tail) == 0)
            m.resize(m.size() - tail.size());
    std::string detail = m;
    for (const known &k : kPlain)
        if (m == k.text || starts_with(m, (std::string(k.text) + ":").c_str())) detail = k.plain;
    // "failed on PATH" and the like name the file and no reason.
    if (starts_with(m, "failed")) detail = "";
    // "unsupported X", "X not supported": the kind says so already.
    if (starts_with(detail, "unsupported ")) detail = detail.substr(12);
    for (const char *tail : {" is not supported", " are not supported", " not supported"}) {
        std::size_t at = detail.rfind(tail);
        if (at != std::string::npos && at + std::strlen(tail) == detail.size()) {
            detail.resize(at);
            break;
        }
    }
    auto with = [&](const std::string &what) { return detail.empty() ? what : what + ": " + detail; };
    switch (kind) {
    case PAGINO_ERROR_INPUT_OPEN:
        return std::string("cannot open: ") + (err ? std::strerror(err) : "read error");
    case PAGINO_ERROR_INPUT_FORMAT:
        return "not a PNG or JPEG file";
    case PAGINO_ERROR_INPUT_UNSUPPORTED:
        return with(std::string("unsupported ") + kind_name(fmt));
    case PAGINO_ERROR_MEMORY:
        return "out of memory";
    case PAGINO_ERROR_TOO_LARGE:
        return "image too large";
    case PAGINO_ERROR_STOPPED:
        return "interrupted";
    default:
        break;
    }
    if (m == "image too large") return "image too large";
    if (m == "out of memory") return "out of memory";
    if (starts_with(m, "unsupported") || starts_with(m, "unknown") ||
        m.find("not supported") != std::string::npos || starts_with(m, "only 8-bit") ||
        m.find("has no PDF colour space") != std::string::npos)
        return with(std::string("unsupported ") + kind_name(fmt));
    if (err) return std::string("cannot read: ") + std::strerror(err);
    return with(std::string("damaged ") + kind_name(fmt));
}

std::string output_problem(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        // Whether an existing file may be replaced is the library's to find
        // out: it replaces through its directory, or in place.
        if (S_ISDIR(st.st_mode)) return "output is a directory";
        return "";
    }
    if (errno != ENOENT) return std::string("cannot write output: ") + std::strerror(errno);
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return "output directory does not exist";
        return std::string("cannot write output: ") + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) return "output directory does not exist";
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return std::string("cannot write output: ") + std::strerror(errno);
    return "";
}

std::string output_reason(const std::string &path, int err, const std::string &message) {
    if (err) {
        if (err == EISDIR) return "output is a directory";
        if (err == ENOENT || err == ENOTDIR) return "output directory does not exist";
        return std::string("cannot write output: ") + std::strerror(err);
    }
    std::string seen = output_problem(path);
    if (!seen.empty()) return seen;
    std::string m = bare(message);
    return "cannot write output" + (m.empty() ? std::string() : ": " + m);
}

}  // namespace cli
