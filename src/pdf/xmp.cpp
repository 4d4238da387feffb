// The XMP metadata packet of an archival document.  An archive reads the
// document's claim (which part, which conformance level) from here, and
// holds every entry of the information dictionary against its copy here:
// the texts must say the same thing and the dates name the same instant.
// So the texts go through the same cleaning as the dictionary's, and a
// date is rewritten field by field, never through a clock or time zone of
// the machine.  Only predefined schemas are used (pdfaid, Dublin Core, the
// PDF and the basic XMP schemas), which need no extension schema to be
// described, and nothing varies between runs: no packet identifier, no
// time of writing.
#include "pdf/archive.h"

#include "pdf/text.h"

#include <cstring>

namespace pagino {

namespace {

bool digits(const char *p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

// Escaped for element content: the three characters markup reserves, and a
// carriage return as a reference, since a parser turns a literal one into a
// line feed.
void append_escaped(std::string &out, const std::string &text) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
}

void element(std::string &out, const char *name, const std::string &value) {
    out += "   <", out += name, out += '>';
    append_escaped(out, value);
    out += "</", out += name, out += ">\n";
}

// A language alternative or an ordered list of one item, as Dublin Core's
// title, description and creator are.
void one_item(std::string &out, const char *name, const char *container, bool language,
              const std::string &value) {
    out += "   <", out += name, out += "><rdf:", out += container, out += "><rdf:li";
    if (language) out += " xml:lang=\"x-default\"";
    out += '>';
    append_escaped(out, value);
    out += "</rdf:li></rdf:", out += container, out += "></", out += name, out += ">\n";
}

std::string cleaned(const std::string &s) { return utf8_cleaned(s.data(), s.size()); }

// Whether the cleaned text has a character XML 1.0 cannot hold: C0 controls
// other than tab, line feed and carriage return, and U+FFFE and U+FFFF.
bool unwritable(const std::string &text) {
    const std::string s = cleaned(text);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
        if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE)
            return true;
    }
    return false;
}

}  // namespace

std::string xmp_date(const char *pdf_date) {
    if (!pdf_date || std::strncmp(pdf_date, "D:", 2) != 0) return {};
    const char *d = pdf_date + 2;
    int n = 0;
    while (d[n] >= '0' && d[n] <= '9') ++n;
    if (n < 4 || n > 14 || n % 2 != 0) return {};
    const char *zone = d + n;
    std::string tz;
    if (*zone == 'Z') {
        if (zone[1] != '\0') return {};
        tz = "Z";
    } else if (*zone == '+' || *zone == '-') {
        if (!digits(zone + 1, 2)) return {};
        tz.assign(zone, 3);
        tz += ':';
        const char *m = zone + 3;
        if (*m == '\0') {
            tz += "00";
        } else if (*m == '\'' && digits(m + 1, 2) && (m[3] == '\0' || (m[3] == '\'' && m[4] == '\0'))) {
            tz.append(m + 1, 2);
        } else {
            return {};
        }
    } else if (*zone != '\0') {
        return {};
    }
    // A date alone keeps its precision; a time, or a zone (which only a
    // time can carry in XMP), brings every field with PDF's defaults.
    std::string out(d, 4);
    if (n <= 8 && tz.empty()) {
        for (int at = 4; at < n; at += 2) out += '-', out.append(d + at, 2);
        return out;
    }
    static constexpr const char *kDefault[5] = {"01", "01", "00", "00", "00"};
    static constexpr char kLead[5] = {'-', '-', 'T', ':', ':'};
    for (int f = 0; f < 5; ++f) {
        const int at = 4 + 2 * f;
        out += kLead[f];
        out.append(at < n ? d + at : kDefault[f], 2);
    }
    return out + tz;
}

const char *xmp_unwritable_field(const xmp_fields &f) {
    const struct {
        const char *name;
        const std::string &text;
    } texts[] = {{"Title", f.title},       {"Author", f.author},   {"Subject", f.subject},
                 {"Keywords", f.keywords}, {"Creator", f.creator}, {"Producer", f.producer}};
    for (const auto &t : texts)
        if (unwritable(t.text)) return t.name;
    return nullptr;
}

std::string xmp_packet(const xmp_fields &f) {
    std::string out;
    out += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    out += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n";
    out += " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    auto open = [&out](const char *prefix, const char *ns) {
        out += "  <rdf:Description rdf:about=\"\" xmlns:", out += prefix, out += "=\"", out += ns,
            out += "\">\n";
    };
    const char *close = "  </rdf:Description>\n";

    open("pdfaid", "http://www.aiim.org/pdfa/ns/id/");
    element(out, "pdfaid:part", std::string(1, char('0' + f.part)));
    element(out, "pdfaid:conformance", std::string(1, f.conformance));
    out += close;

    open("dc", "http://purl.org/dc/elements/1.1/");
    element(out, "dc:format", "application/pdf");
    if (!f.title.empty()) one_item(out, "dc:title", "Alt", true, cleaned(f.title));
    if (!f.author.empty()) one_item(out, "dc:creator", "Seq", false, cleaned(f.author));
    if (!f.subject.empty()) one_item(out, "dc:description", "Alt", true, cleaned(f.subject));
    out += close;

    if (!f.producer.empty() || !f.keywords.empty()) {
        open("pdf", "http://ns.adobe.com/pdf/1.3/");
        if (!f.producer.empty()) element(out, "pdf:Producer", cleaned(f.producer));
        if (!f.keywords.empty()) element(out, "pdf:Keywords", cleaned(f.keywords));
        out += close;
    }
    if (!f.creator.empty() || !f.create_date.empty() || !f.modify_date.empty()) {
        open("xmp", "http://ns.adobe.com/xap/1.0/");
        if (!f.creator.empty()) element(out, "xmp:CreatorTool", cleaned(f.creator));
        if (!f.create_date.empty()) element(out, "xmp:CreateDate", xmp_date(f.create_date.c_str()));
        if (!f.modify_date.empty()) element(out, "xmp:ModifyDate", xmp_date(f.modify_date.c_str()));
        out += close;
    }
    out += " </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return out;
}

}  // namespace pagino
