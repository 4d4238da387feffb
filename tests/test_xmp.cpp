// The XMP packet and its dates: every date form the library accepts as the
// same instant in XMP's form, the texts read back by an XML parser as the
// information dictionary states them, and the texts XML cannot hold named.
#include "pdf/archive.h"
#include "pdf/text.h"
#include "pictures.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pagino;

namespace {

using namespace testsupport;

TEST(XmpDate, EveryPdfDateFormNamesTheSameInstant) {
    // An empty xmp marks text that must be refused. The rows fix the grammar: after the four-digit
    // year each field takes exactly two digits, so D:202403 gives 2024-03 while D:2024031 leaves
    // one digit over and gives nothing. A zone needs a two-digit hour (-08 passes, +5 does not),
    // its minutes and closing apostrophe may be missing, and nothing may follow Z.
    const struct {
        const char *pdf, *xmp;
    } cases[] = {
        {"D:2024", "2024"},
        {"D:202403", "2024-03"},
        {"D:20240315", "2024-03-15"},
        // A time brings the fields PDF leaves out, at their defaults.
        {"D:2024031509", "2024-03-15T09:00:00"},
        {"D:202403150930", "2024-03-15T09:30:00"},
        {"D:20240315093045", "2024-03-15T09:30:45"},
        // Zones are kept as given, never turned into UTC.
        {"D:20240315093045Z", "2024-03-15T09:30:45Z"},
        {"D:20240315093045+05'30'", "2024-03-15T09:30:45+05:30"},
        {"D:20240315093045+05'30", "2024-03-15T09:30:45+05:30"},
        {"D:20240315093045-08", "2024-03-15T09:30:45-08:00"},
        {"D:20241231235959-00'00'", "2024-12-31T23:59:59-00:00"},
        // A zone needs a time in XMP: a date with one is spelt out whole.
        {"D:2024Z", "2024-01-01T00:00:00Z"},
        {"D:20240315Z", "2024-03-15T00:00:00Z"},
        // Not a PDF date.
        {"2024", ""},
        {"D:202", ""},
        {"D:2024031", ""},
        {"D:2024X", ""},
        {"D:20240315093045+5", ""},
        {"D:20240315093045+05'3", ""},
        {"D:20240315093045Z0", ""},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(xmp_date(c.pdf), c.xmp) << c.pdf;
    // A null pointer counts as no date, the same answer as for an empty string.
    EXPECT_EQ(xmp_date(nullptr), "");
}

// Texts as the caller may give them: the cleaned copy must make the very
// token the information dictionary holds.
const std::vector<std::string> &awkward_texts() {
    // Built on the first call and kept, so callers may hold the reference. The packet test
    // requires each entry to be writable as XML, so a control character other than tab, line feed,
    // carriage return or NUL would stop it there. The NUL entry gives its length, 10, because a
    // plain literal would end after the first three bytes.
    static const std::vector<std::string> texts = {
        "plain",
        "a & b < c > d \"q\" 'a'",
        "]]> and <![CDATA[",
        "tab\there, line\nbreak, return\rthere",
        "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x96",
        "cut \xE6\x97",
        "bad \xFF lead \xC0\xAF overlong \xED\xA0\x80 surrogate \xF4\x90\x80\x80 high",
        std::string("nul\0inside", 10),
    };
    return texts;
}

TEST(XmpText, CleanedTextsMakeTheSameDictionaryTokens) {
    for (const std::string &t : awkward_texts()) {
        const std::string c = utf8_cleaned(t.data(), t.size());
        // Both calls take a length, so the bytes after a NUL count too. Together with the next
        // check, the NUL entry shows that pdf_text_string leaves the NUL out as well.
        EXPECT_EQ(pdf_text_string(c.data(), c.size()), pdf_text_string(t.data(), t.size())) << t;
        EXPECT_EQ(c.find('\0'), std::string::npos);
    }
    // The literal is split because a hex escape takes in every hex digit that follows, and b is
    // one. A stray byte and a cut sequence each become one U+FFFD: E6 97 lacks its third byte and
    // yields a single replacement, not two, so five bytes become eight.
    const std::string bad = "a\xFF" "b\xE6\x97";
    EXPECT_EQ(utf8_cleaned(bad.data(), bad.size()), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(XmpText, TextsXmlCannotHoldAreNamed) {
    // A null field means that the texts can be written. Below U+0020, XML 1.0 allows only tab,
    // line feed and carriage return, and it also excludes U+FFFE and U+FFFF, while U+FFFD just
    // before them is allowed. The title is a std::string so that the NUL row keeps all of its 14
    // bytes.
    const struct {
        std::string title, keywords;
        const char *field;
    } cases[] = {
        {"fine\ttab\nline\rreturn", "", nullptr},
        {"bell\x07", "", "Title"},
        {"", "esc\x1B", "Keywords"},
        {"not a character \xEF\xBF\xBE", "", "Title"},
        {"not a character \xEF\xBF\xBF", "", "Title"},
        {"replacement \xEF\xBF\xBD is fine", "", nullptr},
        {std::string("nul\0is dropped", 14), "", nullptr},
    };
    for (const auto &c : cases) {
        xmp_fields f;
        f.title = c.title;
        f.keywords = c.keywords;
        const char *got = xmp_unwritable_field(f);
        // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
        // addresses.
        if (c.field)
            EXPECT_STREQ(got, c.field) << c.title << c.keywords;
        else
            EXPECT_EQ(got, nullptr) << c.title;
    }
}

// The packet through Python's XML parser: the claim, and each text as the
// cleaned text it was given (an XML parser would turn a bad escape, or a
// literal carriage return, into something else).
TEST(XmpPacket, AnXmlParserReadsBackEveryField) {
    // Prints one JSON object with sorted keys and only ASCII characters, so the output can be
    // compared byte for byte. A property that is absent gets no key, an empty one gives an empty
    // string, and one found twice fails an assert, which ends the script with a non-zero status.
    // The langs list follows document order, with null for an li that has no xml:lang.
    static const char *program =
        "import sys, json\n"
        "import xml.etree.ElementTree as ET\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "assert data.startswith(b'<?xpacket begin=\"\\xef\\xbb\\xbf\"'), data[:40]\n"
        "assert data.endswith(b'<?xpacket end=\"w\"?>'), data[-40:]\n"
        "root = ET.fromstring(data)\n"
        "ns = {'rdf': 'http://www.w3.org/1999/02/22-rdf-syntax-ns#',\n"
        "      'pdfaid': 'http://www.aiim.org/pdfa/ns/id/', 'dc': 'http://purl.org/dc/elements/1.1/',\n"
        "      'pdf': 'http://ns.adobe.com/pdf/1.3/', 'xmp': 'http://ns.adobe.com/xap/1.0/'}\n"
        "out = {}\n"
        "for key, path in [('part', 'pdfaid:part'), ('conformance', 'pdfaid:conformance'),\n"
        "                  ('format', 'dc:format'), ('title', 'dc:title/rdf:Alt/rdf:li'),\n"
        "                  ('author', 'dc:creator/rdf:Seq/rdf:li'),\n"
        "                  ('subject', 'dc:description/rdf:Alt/rdf:li'),\n"
        "                  ('producer', 'pdf:Producer'), ('keywords', 'pdf:Keywords'),\n"
        "                  ('creator', 'xmp:CreatorTool'), ('created', 'xmp:CreateDate'),\n"
        "                  ('modified', 'xmp:ModifyDate')]:\n"
        "    found = root.findall('.//rdf:Description/' + path, ns)\n"
        "    if found:\n"
        "        assert len(found) == 1, key\n"
        "        out[key] = found[0].text or ''\n"
        "for li in root.iter('{%s}li' % ns['rdf']):\n"
        "    lang = li.get('{http://www.w3.org/XML/1998/namespace}lang')\n"
        "    out.setdefault('langs', []).append(lang)\n"
        "sys.stdout.write(json.dumps(out, sort_keys=True, ensure_ascii=True))\n";
    temp_dir dir;
    const std::string path = dir.file("packet.xmp");
    // Needs whole, valid UTF-8, since the lead byte alone decides how many bytes are read; callers
    // pass text through clean first.
    auto json_of = [](const std::string &utf8) {  // what json.dumps makes of a cleaned text
        std::string out = "\"";
        for (std::size_t i = 0; i < utf8.size();) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            char32_t cp;
            int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            // The shift leaves just the payload bits of the lead byte. For E6 97 A5, len is 3 and
            // the mask 0x0F, giving 6; the next two bytes add six bits each, for 0x197 and then
            // U+65E5.
            cp = len == 1 ? c : c & (0x7F >> len);
            for (int k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
            i += std::size_t(len);
            char buf[16];
            auto unit = [&](unsigned u) {
                std::snprintf(buf, sizeof buf, "\\u%04x", u);
                out += buf;
            };
            // These branches follow json.dumps, which has short escapes for these characters. Its
            // others, for backspace and form feed, need no branch because XML cannot hold those
            // characters.
            if (cp == '"' || cp == '\\') {
                out += '\\', out += char(cp);
            } else if (cp == '\n') {
                out += "\\n";
            } else if (cp == '\r') {
                out += "\\r";
            } else if (cp == '\t') {
                out += "\\t";
            } else if (cp >= 0x20 && cp < 0x7F) {
                out += char(cp);
            } else if (cp < 0x10000) {
                unit(unsigned(cp));
            } else {
                // JSON escapes are UTF-16 units, so a code point above U+FFFF takes a surrogate
                // pair. U+1F4D6 less 0x10000 is 0xF4D6; its upper bits, 0x3D, give d83d and its
                // low ten, 0xD6, give dcd6.
                unit(0xD800 + ((unsigned(cp) - 0x10000) >> 10));
                unit(0xDC00 + ((unsigned(cp) - 0x10000) & 0x3FF));
            }
        }
        return out + "\"";
    };
    const std::vector<std::string> &texts = awkward_texts();
    // The offsets rotate the list, so over the whole loop every text passes once through each of
    // the five text fields, while part runs through 1, 2 and 3 and conformance alternates between
    // B and U.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        xmp_fields f;
        f.part = 1 + int(i % 3);
        f.conformance = i % 2 ? 'U' : 'B';
        f.title = texts[i];
        f.author = texts[(i + 1) % texts.size()];
        f.subject = texts[(i + 2) % texts.size()];
        f.keywords = texts[(i + 3) % texts.size()];
        f.creator = texts[(i + 4) % texts.size()];
        f.producer = "libpagino";
        f.create_date = "D:20240315093045+05'30'";
        f.modify_date = "D:2024";
        // Asked of the raw texts: malformed UTF-8 and a NUL do not make a field unwritable.
        ASSERT_EQ(xmp_unwritable_field(f), nullptr);
        const std::string packet = xmp_packet(f);
        write_file(path, bytes(packet.begin(), packet.end()));
        std::string out;
        ASSERT_EQ(run_python(program, shell_quote(path), &out), 0) << out << "\n" << packet;
        auto clean = [](const std::string &s) { return utf8_cleaned(s.data(), s.size()); };
        // Keys stand in alphabetical order with the default separators of json.dumps, so a new key
        // must go in its sorted place. The format is expected although no field sets it, and langs
        // also fixes the number of li elements at three.
        const std::string want =
            "{\"author\": " + json_of(clean(f.author)) + ", \"conformance\": \"" + f.conformance +
            "\", \"created\": \"2024-03-15T09:30:45+05:30\", \"creator\": " + json_of(clean(f.creator)) +
            ", \"format\": \"application/pdf\", \"keywords\": " + json_of(clean(f.keywords)) +
            ", \"langs\": [\"x-default\", null, \"x-default\"], \"modified\": \"2024\", \"part\": \"" +
            std::to_string(f.part) + "\", \"producer\": \"libpagino\", \"subject\": " +
            json_of(clean(f.subject)) + ", \"title\": " + json_of(clean(f.title)) + "}";
        EXPECT_EQ(out, want) << packet;
    }
}

TEST(XmpPacket, FieldsNotSetAreLeftOut) {
    xmp_fields f;
    f.part = 2;
    f.conformance = 'B';
    const std::string packet = xmp_packet(f);
    // A search of the raw text, so the property must be an element; RDF would also let it be an
    // attribute.
    EXPECT_NE(packet.find("<pdfaid:part>2</pdfaid:part>"), std::string::npos) << packet;
    EXPECT_NE(packet.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos);
    // The equals sign in xmlns:pdf= matters: without it the search would also match the
    // declaration of pdfaid, which this packet uses.
    for (const char *absent : {"dc:title", "dc:creator", "dc:description", "pdf:Producer", "pdf:Keywords",
                               "xmp:CreatorTool", "xmp:CreateDate", "xmp:ModifyDate", "xmlns:pdf=",
                               "xmlns:xmp="})
        EXPECT_EQ(packet.find(absent), std::string::npos) << absent;
    // The same fields, the same bytes: nothing in it depends on when or
    // where it was made.
    EXPECT_EQ(xmp_packet(f), packet);
}

}  // namespace
