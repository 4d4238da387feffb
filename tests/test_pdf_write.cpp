// The PDF writer and its stored zlib streams: exact bytes of small documents,
// layout numbers, object numbering, argument and record checks, and the
// structure of what it writes, checked by qpdf, pdfinfo and zlib.
#include "base/memory.h"
#include "base/adler32.h"
#include "flate/flate.h"
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <zlib.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

using namespace pagino;

using namespace testsupport;

namespace {

// Copies byte for byte, NULs included, so an offset found in the string is also valid in the
// original bytes.
std::string text_of(const bytes &b) { return std::string(b.begin(), b.end()); }

// Gives upper-case pairs with single spaces between them and none at the ends, the form of the
// expected strings below; n = 0 gives an empty string.
std::string hex(const std::uint8_t *p, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The smallest useful JPEG: 1 x 1 grey, baseline, flat quantiser, one code
// in each Huffman table.  The writer never looks inside JPEG data but for an
// Adobe segment; records may claim any size for it, and qpdf, which decodes
// every stream it checks, still reads it.
std::string tiny_jpeg(bool adobe_segment = false) {
    // Pieces containing NUL bytes are built with an explicit length, since a plain literal would
    // stop at the first NUL. The literal in app14 is split before "Adobe" because A is a hex digit
    // and would extend the escape \x0E.
    std::string soi = "\xFF\xD8";
    // APP14 "Adobe", version 100, flags 0, transform 0 (no colour transform).
    std::string app14 = std::string("\xFF\xEE\x00\x0E" "Adobe\x00\x64\x00\x00\x00\x00\x00", 16);
    // The segment's length field, 0x43 = 67, counts itself, the table id and the 64 entries but
    // not the two marker bytes, so the whole segment takes 69 bytes.
    std::string dqt = std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
    std::string sof = std::string("\xFF\xC0\x00\x0B\x08\x00\x01\x00\x01\x01\x01\x11\x00", 13);
    auto dht = [](char class_id) {  // one code of length 1 for symbol 0
        // After the class byte come 16 counts, one for each code length from 1 to 16: a single
        // code of length 1, then fifteen zeros. The last byte is the symbol. With marker and
        // length field this makes 22 bytes.
        return std::string("\xFF\xC4\x00\x14", 4) + class_id + '\x01' + std::string(15, '\0') + '\0';
    };
    std::string sos = std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    // DC category 0 (code 0), end of block (code 0), padded with 1-bits.
    std::string data = "\x3F";
    std::string eoi = "\xFF\xD9";
    return soi + (adobe_segment ? app14 : "") + dqt + sof + dht('\x00') + dht('\x10') + sos + data +
           eoi;
}
// Both strings live at namespace scope, so records pointing into them stay valid throughout the
// tests. They are 141 and 157 bytes long, the difference being the 16-byte Adobe segment.
const std::string kJpeg = tiny_jpeg();
const std::string kAdobeJpeg = tiny_jpeg(true);

// A JPEG record over JPEG bytes.
// The record points into data, which must outlive it.
pdf_image jpeg_record(int w, int h, int comps, const char *data, std::size_t size) {
    // Zeroing the record leaves rgba null, which matters because pdf_write refuses a record that
    // carries both kinds of data. The const_cast below is needed because the jpeg member points to
    // non-const bytes.
    pdf_image r{};
    r.width = w;
    r.height = h;
    r.jpeg = reinterpret_cast<std::uint8_t *>(const_cast<char *>(data));
    r.jpeg_size = size;
    r.jpeg_components = comps;
    return r;
}
// The record borrows the string's buffer, so the string must be neither changed nor destroyed
// while the record is in use.
pdf_image jpeg_record(int w, int h, int comps, const std::string &data) {
    return jpeg_record(w, h, comps, data.data(), data.size());
}
// A temporary string prefers this overload to the const reference one, so passing one fails to
// compile instead of leaving the record with a dangling pointer.
pdf_image jpeg_record(int w, int h, int comps, std::string &&) = delete;
// The data is the 1 x 1 kJpeg whatever size is claimed, which lets the layout tests use large
// dimensions at no cost.
pdf_image jpeg_record(int w, int h, int comps = 3) { return jpeg_record(w, h, comps, kJpeg); }

// Owns RGBA pixels and hands out records that point into them. The object must outlive its
// records, and px must not be resized while one is in use.
struct rgba_image {
    int w, h;
    bytes px;
    rgba_image(int w_, int h_, std::uint8_t alpha = 255) : w(w_), h(h_), px(std::size_t(w_) * h_ * 4) {
        // i * 7 alone would repeat every 256 bytes; adding i / 5 shifts the pattern, so misplaced
        // data is more likely to show. The next loop then overwrites each fourth byte with the
        // requested alpha.
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + i / 5);
        for (std::size_t i = 3; i < px.size(); i += 4) px[i] = alpha;
    }
    pdf_image record() {
        pdf_image r{};
        r.width = w;
        r.height = h;
        r.rgba = px.data();
        return r;
    }
};

// Writes the records and returns the file (empty when the call failed).
struct write_result {
    int ok;
    std::string message;
    bytes pdf;
};
// Runs pdf_write on a list of records and collects status, message and file. A successful result
// is also checked by qpdf and pdf_structure_problem, so callers need to test only what is
// particular to them. These checks are EXPECTs because gtest's ASSERT macros cannot be used in a
// function that returns a value.
write_result write_pdf(const temp_dir &tmp, std::vector<pdf_image> recs, int mode = 0, int dpi = 72) {
    std::vector<const pdf_image *> ptrs;
    for (auto &r : recs) ptrs.push_back(&r);
    std::string out = tmp.file("out.pdf");
    // Several tests call this twice with the same directory. Without the removal, a file from an
    // earlier call could pass for the output of one that failed.
    std::remove(out.c_str());
    const char *msg = nullptr;
    int ok = pdf_write(out.c_str(), ptrs.data(), static_cast<int>(ptrs.size()), mode, dpi, &msg);
    // A null message becomes the text "(null)", since building a std::string from a null pointer
    // is undefined.
    write_result r{ok, msg ? msg : "(null)", {}};
    // Read whether or not the call succeeded, so a test of a failure can check that no file was
    // left behind.
    if (file_exists(out)) r.pdf = read_file(out);
    if (ok) {
        std::string log;
        EXPECT_TRUE(qpdf_check(out, &log)) << log;
        EXPECT_EQ(pdf_structure_problem(r.pdf), "");
    }
    return r;
}

bytes zlib_inflate(const std::uint8_t *p, std::size_t n, std::size_t expect) {
    // The spare byte exposes a stream that is too long: one extra byte gives a longer result, and
    // more than that makes uncompress fail, which returns an empty vector. It also keeps the
    // buffer non-empty when expect is 0.
    bytes out(expect + 1);
    uLongf len = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &len, p, static_cast<uLong>(n)) != Z_OK) return {};
    out.resize(len);
    return out;
}

// The data of the stream that follows the dictionary of object n.
bytes stream_of(const bytes &pdf, int n) {
    std::string doc = text_of(pdf);
    // The leading newline keeps a search for object 4 from matching inside "14 0 obj".
    std::size_t at = doc.find("\n" + std::to_string(n) + " 0 obj\n");
    if (at == std::string::npos) return {};
    std::size_t len_at = doc.find("/Length ", at);
    // The 8 skips "/Length " and strtoul stops at the space after the number. Below, 10 is the
    // length of the text from ">>" to the newline after "stream". The data is cut by its stated
    // length, not by looking for endstream, because binary data may contain any bytes.
    std::size_t len = std::strtoul(doc.c_str() + len_at + 8, nullptr, 10);
    std::size_t start = doc.find(">>\nstream\n", len_at) + 10;
    return bytes(pdf.begin() + static_cast<long>(start), pdf.begin() + static_cast<long>(start + len));
}

}  // namespace

// ---- Stored zlib streams ------------------------------------------------------

TEST(ZoDeflate, SmallVectors) {
    // In the second row, 78 01 is the zlib header, 01 marks the final stored block, and 03 00 with
    // its complement FC FF is the length, low byte first. The Adler-32 ends the stream, high byte
    // first: 1 + 97 + 98 + 99 = 295 = 0x0127 for the low half, and the running sums 98 + 196 + 295
    // = 589 = 0x024D for the high half.
    struct {
        std::string input, expected;
    } cases[] = {
        {"", "78 01 01 00 00 FF FF 00 00 00 01"},
        {"abc", "78 01 01 03 00 FC FF 61 62 63 02 4D 01 27"},
    };
    for (const auto &c : cases) {
        std::uint64_t len = 0;
        malloc_ptr<std::uint8_t> s(zo_deflate(reinterpret_cast<const std::uint8_t *>(c.input.data()),
                                              c.input.size(), &len));
        ASSERT_TRUE(s);
        EXPECT_EQ(hex(s.get(), len), c.expected) << "input '" << c.input << "'";
    }
}

TEST(ZoDeflate, BlockLayoutAtTheBoundary) {
    bytes data(65536, 0x5A);
    std::uint64_t len = 0;
    // 65535 is the most a stored block's 16-bit length can express, so one block suffices: 2 bytes
    // of header, 5 of block header, the data and 4 of checksum make 65546.
    malloc_ptr<std::uint8_t> one(zo_deflate(data.data(), 65535, &len));
    ASSERT_TRUE(one);
    EXPECT_EQ(len, 65546u);
    EXPECT_EQ(hex(one.get() + 2, 5), "01 FF FF 00 00");

    // One more byte needs a second block: 2 + 5 + 65535 + 5 + 1 + 4 = 65552. The first block loses
    // its final flag, and the second, starting at 2 + 5 + 65535, carries it with length 1 and
    // complement FFFE.
    malloc_ptr<std::uint8_t> two(zo_deflate(data.data(), 65536, &len));
    ASSERT_TRUE(two);
    EXPECT_EQ(len, 65552u);
    EXPECT_EQ(hex(two.get() + 2, 5), "00 FF FF 00 00");
    EXPECT_EQ(hex(two.get() + 2 + 5 + 65535, 5), "01 01 00 FE FF");
    EXPECT_EQ(zstored_size(65536), 65552u);
}

TEST(ZoDeflate, ZlibInflatesEveryStreamAndAgreesOnAdler32) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The sizes
    // include those just below, at and above one block of 65535 bytes, and exactly two blocks
    // (131070) and one byte more.
    std::mt19937 rng(7);
    for (std::size_t n : {0u, 1u, 2u, 100u, 5552u, 5553u, 65534u, 65535u, 65536u, 131070u,
                          131071u, 300001u}) {
        bytes data(n);
        for (auto &b : data) b = static_cast<std::uint8_t>(rng() % 7 == 0 ? 255 : rng());
        std::uint64_t len = 0;
        malloc_ptr<std::uint8_t> s(zo_deflate(data.data(), n, &len));
        ASSERT_TRUE(s);
        ASSERT_EQ(len, zstored_size(n));
        EXPECT_EQ(zlib_inflate(s.get(), len, n), data) << n << " bytes";
        // The inner call with a null buffer returns the checksum's starting value, 1. The outer
        // one runs zlib's own Adler-32 over the input, for comparison with the last four bytes of
        // the stream.
        uLong a = adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(n));
        const std::uint8_t *t = s.get() + len - 4;
        EXPECT_EQ((uLong(t[0]) << 24) | (uLong(t[1]) << 16) | (uLong(t[2]) << 8) | t[3], a) << n;
    }
}

// ---- Exact documents ------------------------------------------------------------

// The whole file for one 640 x 480 JPEG at 72 dpi on an image-sized page.
TEST(PdfWrite, OneJpegPageByteForByte) {
    temp_dir tmp;
    auto r = write_pdf(tmp, {jpeg_record(640, 480, 3)});
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_EQ(r.message, "");
    const std::string expected =
        "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 640.00 480.00] /Resources << "
        "/ProcSet [/PDF /ImageC] /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>\nendobj\n"
        "4 0 obj\n<< /Type /XObject /Subtype /Image /Width 640 /Height 480 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8 /Filter /DCTDecode /Length 141 >>\nstream\n" +
        kJpeg +
        "\nendstream\n\nendobj\n"
        "5 0 obj\n<< /Length 43 >>\nstream\nq\n640.00 0 0 480.00 0.00 0.00 cm\n/Im0 Do\nQ\n"
        "endstream\n\nendobj\n"
        "xref\n0 6\n0000000000 65535 f \n0000000015 00000 n \n0000000064 00000 n \n"
        "0000000121 00000 n \n0000000281 00000 n \n0000000590 00000 n \n"
        "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n683\n%%EOF\n";
    // Checked first because the expected text depends on it: /Length, the offset 590 of object 5
    // and the startxref value 683 would all change with the size of the JPEG. Object 4 starts at
    // 281 and takes 309 bytes, 141 of them image data.
    ASSERT_EQ(kJpeg.size(), 141u);
    EXPECT_EQ(text_of(r.pdf), expected);
}

TEST(PdfWrite, LayoutNumbers) {
    // In mode 0 the page is the image's size in points: 2480 pixels at 300 dpi give 2480 * 72 /
    // 300 = 595.20. In modes 1 to 3 the page is fixed and the image is scaled to fit and centred,
    // with dpi playing no part, as the two 800 x 600 rows show: the factor 612 / 800 = 0.765 gives
    // a height of 459, and (792 - 459) / 2 = 166.50 is the offset from the bottom.
    struct {
        int w, h, dpi, mode;
        const char *media_box, *cm;
    } cases[] = {
        {640, 480, 72, 0, "[0 0 640.00 480.00]", "640.00 0 0 480.00 0.00 0.00 cm"},
        {2480, 3508, 300, 0, "[0 0 595.20 841.92]", "595.20 0 0 841.92 0.00 0.00 cm"},
        {1000, 1000, 150, 1, "[0 0 595.28 841.89]", "595.28 0 0 595.28 0.00 123.31 cm"},
        {800, 600, 150, 2, "[0 0 612.00 792.00]", "612.00 0 0 459.00 0.00 166.50 cm"},
        {800, 600, 72, 2, "[0 0 612.00 792.00]", "612.00 0 0 459.00 0.00 166.50 cm"},
        {600, 800, 300, 3, "[0 0 841.89 1190.55]", "841.89 0 0 1122.52 0.00 34.01 cm"},
        {3000, 1000, 10000, 3, "[0 0 841.89 1190.55]", "841.89 0 0 280.63 0.00 454.96 cm"},
        {1, 1, 1, 0, "[0 0 72.00 72.00]", "72.00 0 0 72.00 0.00 0.00 cm"},
    };
    for (const auto &c : cases) {
        temp_dir tmp;
        auto r = write_pdf(tmp, {jpeg_record(c.w, c.h)}, c.mode, c.dpi);
        ASSERT_EQ(r.ok, 1) << r.message;
        std::string doc = text_of(r.pdf);
        EXPECT_NE(doc.find(std::string("/MediaBox ") + c.media_box), std::string::npos)
            << c.w << "x" << c.h << " at " << c.dpi << " mode " << c.mode;
        EXPECT_NE(doc.find(std::string("q\n") + c.cm + "\n/Im0 Do\nQ\n"), std::string::npos)
            << c.w << "x" << c.h << " at " << c.dpi << " mode " << c.mode;
    }
}

// Numbers are formatted as printf's "%.2f" formats them in the C locale,
// including values that fall exactly halfway.
TEST(PdfWrite, NumbersAgreeWithPrintfInTheCLocale) {
    temp_dir tmp;
    for (int dpi : {1, 7, 64, 96, 160, 300, 1200, 9999}) {
        for (int w : {1, 3, 5, 11, 125, 1001, 77777}) {
            auto r = write_pdf(tmp, {jpeg_record(w, 5, 1)}, 0, dpi);
            ASSERT_EQ(r.ok, 1);
            char expect[128];
            // Some of these sizes are exact ties: 3 x 5 pixels at 64 dpi make 3.375 x 5.625 pt,
            // both halfway between two printable values and both exact in binary, so the rounding
            // rule itself is compared.
            std::snprintf(expect, sizeof expect, "/MediaBox [0 0 %.2f %.2f]", w * 72.0 / dpi,
                          5 * 72.0 / dpi);
            // Pages outside 3 to 14,400 pt are brought within them
            // (test_page_limits); the others keep their numbers.
            const double least = std::min(w, 5) * 72.0 / dpi, most = std::max(w, 5) * 72.0 / dpi;
            // The unscaled numbers must be absent when the page is out of range: 77777 pixels at 1
            // dpi would be 5,599,944 pt wide, and 1 pixel at 96 dpi only 0.75 pt.
            if (least >= 3 && most <= 14400)
                EXPECT_NE(text_of(r.pdf).find(expect), std::string::npos) << expect;
            else
                EXPECT_EQ(text_of(r.pdf).find(expect), std::string::npos) << expect;
        }
    }
}

// A program that set a comma locale still gets '.' in every number.
TEST(PdfWrite, IgnoresTheCallersLocale) {
    temp_dir tmp;
    // Written before the locale changes, as the reference for the comparison at the end.
    auto plain = write_pdf(tmp, {jpeg_record(1000, 1000)}, 1, 150);
    ASSERT_EQ(plain.ok, 1);

    const char *name = "de_DE.UTF-8";
    // setlocale returns null and leaves the locale alone when the name is unknown. In that case
    // the locale is built in the temporary directory, and LOCPATH must point there before the
    // second attempt.
    if (!std::setlocale(LC_ALL, name)) {
        // Build the locale for this test alone if the machine lacks it.
        std::string dir = tmp.path() + "/locales";
        ASSERT_EQ(run("mkdir -p " + shell_quote(dir) + " && localedef -i de_DE -f UTF-8 " +
                      shell_quote(dir + "/" + name)),
                  0);
        setenv("LOCPATH", dir.c_str(), 1);
        ASSERT_NE(std::setlocale(LC_ALL, name), nullptr) << "no comma locale available";
    }
    char probe[16];
    // Proves that the comma locale is in force for printf; otherwise the comparison below could
    // pass without testing anything.
    std::snprintf(probe, sizeof probe, "%.2f", 1.5);
    ASSERT_STREQ(probe, "1,50") << "the locale does not use a decimal comma";

    auto r = write_pdf(tmp, {jpeg_record(1000, 1000)}, 1, 150);
    // The locale belongs to the whole process, so it is put back before the ASSERT below, which
    // would return from the test on failure.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.pdf, plain.pdf);
    EXPECT_NE(text_of(r.pdf).find("595.28 0 0 595.28 0.00 123.31 cm"), std::string::npos);
}

// ---- Objects ---------------------------------------------------------------------

TEST(PdfWrite, NumbersObjectsPagesThenImagesMasksAndContents) {
    temp_dir tmp;
    // Numbers run page by page after the catalog (1) and the page tree (2). The JPEG takes page 3,
    // image 4 and contents 5; the translucent image takes page 6, image 7, mask 8 and contents 9;
    // the opaque one takes 10, 11 and 12. With entry 0 the size is 13.
    rgba_image clear(4, 3, 128), opaque(2, 2);
    auto r = write_pdf(tmp, {jpeg_record(8, 8), clear.record(), opaque.record()});
    ASSERT_EQ(r.ok, 1) << r.message;
    std::string doc = text_of(r.pdf);
    EXPECT_EQ(pdf_size(r.pdf), 13);
    EXPECT_NE(doc.find("/Kids [3 0 R 6 0 R 10 0 R] /Count 3"), std::string::npos);
    EXPECT_NE(doc.find("/XObject << /Im0 4 0 R >> >> /Contents 5 0 R"), std::string::npos);
    EXPECT_NE(doc.find("/XObject << /Im0 7 0 R >> >> /Contents 9 0 R"), std::string::npos);
    EXPECT_NE(doc.find("/XObject << /Im0 11 0 R >> >> /Contents 12 0 R"), std::string::npos);
    EXPECT_NE(doc.find("/SMask 8 0 R"), std::string::npos);
    // Starts one character past the first mask reference, so a second one anywhere later in the
    // file would be found: the opaque image must have none.
    EXPECT_EQ(doc.find("/SMask", doc.find("/SMask 8 0 R") + 1), std::string::npos);
}

TEST(PdfWrite, OneTranslucentPixelAddsASoftMaskAndShiftsLaterPages) {
    temp_dir tmp;
    rgba_image first(3, 3), second(2, 2);
    auto opaque = write_pdf(tmp, {first.record(), second.record()});
    ASSERT_EQ(opaque.ok, 1);
    EXPECT_EQ(text_of(opaque.pdf).find("/SMask"), std::string::npos);
    EXPECT_EQ(pdf_size(opaque.pdf), 9);

    // Byte 4 * 7 + 3 is the alpha of pixel 7, and 254 is the smallest step away from opaque. The
    // mask becomes object 5 and pushes the contents to 6 and the second page to 7.
    first.px[4 * 7 + 3] = 254;
    auto masked = write_pdf(tmp, {first.record(), second.record()});
    ASSERT_EQ(masked.ok, 1);
    std::string doc = text_of(masked.pdf);
    EXPECT_NE(doc.find("/SMask 5 0 R"), std::string::npos);
    EXPECT_NE(doc.find("/Kids [3 0 R 7 0 R]"), std::string::npos);
    EXPECT_EQ(pdf_size(masked.pdf), 10);

    // In a large image, one translucent pixel anywhere is found: first,
    // inside the pixels, last.
    rgba_image large(97, 61);
    // The positions are pixel indices; 97 * 61 - 1 = 5916 is the last one.
    for (std::size_t at : {std::size_t{0}, std::size_t{1500}, std::size_t{97 * 61 - 1}}) {
        SCOPED_TRACE(at);
        // A fresh copy in each round keeps a single translucent pixel in the image, so the ones
        // set in earlier rounds cannot hide a miss.
        rgba_image one = large;
        one.px[4 * at + 3] = 254;
        auto r = write_pdf(tmp, {large.record(), one.record()});
        ASSERT_EQ(r.ok, 1);
        EXPECT_EQ(pdf_size(r.pdf), 10);
    }
}

// The image stream holds the RGB bytes and the mask the alpha bytes, each a
// stored zlib stream that zlib reads back, Adler-32 included.
TEST(PdfWrite, PixelStreamsInflateToTheRgbAndAlphaPlanes) {
    // Wider than one stored block, so that the planes span several blocks;
    // then large enough that each plane is filled in several pieces (of 16
    // blocks), the alpha plane in exactly one full piece.
    for (auto [w, h] : {std::pair{301, 97}, std::pair{1001, 1000}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        temp_dir tmp;
        // At 301 x 97 the RGB plane has 87,591 bytes and needs two stored blocks. At 1001 x 1000
        // it has 3,003,000 and needs 46, while the alpha plane's 1,001,000 need 16.
        rgba_image img(w, h, 200);
        // The first pixel becomes fully transparent. Its colour bytes are still expected unchanged
        // in the RGB plane, so colour must not be multiplied by alpha or cleared.
        img.px[3] = 0;
        auto r = write_pdf(tmp, {img.record()});
        ASSERT_EQ(r.ok, 1);
        bytes rgb, alpha;
        for (std::size_t i = 0; i < img.px.size(); i += 4) {
            rgb.insert(rgb.end(), img.px.begin() + static_cast<long>(i),
                       img.px.begin() + static_cast<long>(i + 3));
            alpha.push_back(img.px[i + 3]);
        }
        // With a single page the image is object 4 and its mask object 5.
        bytes s4 = stream_of(r.pdf, 4), s5 = stream_of(r.pdf, 5);
        EXPECT_EQ(zlib_inflate(s4.data(), s4.size(), rgb.size()), rgb);
        EXPECT_EQ(zlib_inflate(s5.data(), s5.size(), alpha.size()), alpha);
        EXPECT_EQ(s4.size(), zstored_size(rgb.size()));
    }
}

TEST(PdfWrite, JpegColourSpaceFollowsTheComponentCount) {
    const std::string &plain = kJpeg, &adobe = kAdobeJpeg;
    // The colour space comes from the component count in the record, not from the JPEG bytes,
    // which describe one component throughout. The Adobe segment changes the outcome just for four
    // components, where /Decode inverts the values. The expected text runs on to
    // /BitsPerComponent, so an unwanted /Decode in another row would break the match.
    struct {
        int comps;
        std::string data;
        const char *space;
    } cases[] = {
        {1, plain, "/ColorSpace /DeviceGray /BitsPerComponent"},
        {3, plain, "/ColorSpace /DeviceRGB /BitsPerComponent"},
        {3, adobe, "/ColorSpace /DeviceRGB /BitsPerComponent"},
        {4, plain, "/ColorSpace /DeviceCMYK /BitsPerComponent"},
        {4, adobe, "/ColorSpace /DeviceCMYK /Decode [1 0 1 0 1 0 1 0] /BitsPerComponent"},
    };
    for (const auto &c : cases) {
        temp_dir tmp;
        auto r = write_pdf(tmp, {jpeg_record(2, 2, c.comps, c.data)});
        ASSERT_EQ(r.ok, 1);
        EXPECT_NE(text_of(r.pdf).find(c.space), std::string::npos) << c.comps << " components";
    }
    temp_dir tmp;
    auto two = write_pdf(tmp, {jpeg_record(2, 2, 2, plain)});
    EXPECT_EQ(two.ok, 0);
    EXPECT_EQ(two.message, "pdf_write: a 2-component JPEG has no PDF colour space");
    // The refusal must leave no file, which write_pdf would otherwise have read.
    EXPECT_TRUE(two.pdf.empty());
}

TEST(PdfWrite, EmbedsJpegBytesUnchanged) {
    temp_dir tmp;
    image pic = photo_like_rgba(320, 200, 3);
    image rgb{320, 200, 3, {}};
    // Drops each fourth byte, the alpha, because the image given to the encoder has three
    // channels.
    for (std::size_t i = 0; i < pic.pixels.size(); ++i)
        if (i % 4 != 3) rgb.pixels.push_back(pic.pixels[i]);
    bytes file = ref_jpeg_encode(rgb, 95);
    std::string data(file.begin(), file.end());
    auto r = write_pdf(tmp, {jpeg_record(320, 200, 3, data)});
    ASSERT_EQ(r.ok, 1);
    bytes s = stream_of(r.pdf, 4);
    EXPECT_EQ(std::string(s.begin(), s.end()), data);

    // Data of several MiB is copied in pieces; every byte still lands in place.
    std::string big = data;
    // Pads the JPEG to 5 MiB and 7 bytes, a length that no even piece size divides. The i / 977
    // term shifts a pattern that would otherwise repeat every 256 bytes, so pieces written in the
    // wrong order would show.
    for (std::size_t i = 0; big.size() < (std::size_t{5} << 20) + 7; ++i)
        big.push_back(static_cast<char>(i * 131 + i / 977));
    auto two = write_pdf(tmp, {jpeg_record(320, 200, 3, data), jpeg_record(320, 200, 3, big)});
    ASSERT_EQ(two.ok, 1);
    // The first JPEG page takes objects 3 to 5, so the second page is 6 and its image 7.
    bytes s1 = stream_of(two.pdf, 4), s2 = stream_of(two.pdf, 7);
    EXPECT_EQ(std::string(s1.begin(), s1.end()), data);
    EXPECT_EQ(std::string(s2.begin(), s2.end()), big);
}

// pdf_write only reads what it is given: the records, the list of them and
// every buffer lie in pages that cannot be written, in both modes, and the
// document is the one writable copies give.
TEST(PdfWrite, OnlyReadsTheRecordsAndTheirBuffers) {
    temp_dir tmp;
    rgba_image opaque(37, 11), translucent(9, 40, 100);
    const std::string jpeg = kAdobeJpeg;  // its Adobe segment is looked for
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Three records and three pointers take less room than six records, because a record holds two
    // pointers itself; the remainder and the 64 bytes allow for the rounding done by place.
    const std::size_t need = opaque.px.size() + translucent.px.size() + jpeg.size() + 6 * sizeof(pdf_image) + 64;
    // Rounded up to whole pages, the unit in which mprotect works: with 4096-byte pages, 5000
    // would become 8192.
    const std::size_t size = (need + page - 1) / page * page;
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto *at = static_cast<std::uint8_t *>(map);
    // Copies data to the next free spot in the mapping and returns its address there. The position
    // advances in steps of 16, so the 157 JPEG bytes use 160 and the records and pointers placed
    // later stay aligned.
    const auto place = [&](const void *data, std::size_t n) {
        std::uint8_t *p = at;
        std::memcpy(p, data, n);
        at += (n + 15) / 16 * 16;
        return p;
    };
    pdf_image records[3] = {opaque.record(), translucent.record(), jpeg_record(1, 1, 1, jpeg)};
    // The pointers are redirected to the mapped copies before the records are themselves copied
    // in. In the other order the mapped records would still refer to the writable buffers.
    records[0].rgba = place(opaque.px.data(), opaque.px.size());
    records[1].rgba = place(translucent.px.data(), translucent.px.size());
    records[2].jpeg = place(jpeg.data(), jpeg.size());
    auto *fixed = reinterpret_cast<pdf_image *>(place(records, sizeof records));
    const pdf_image *list[3] = {&fixed[0], &fixed[1], &fixed[2]};
    auto *fixed_list = reinterpret_cast<const pdf_image *const *>(place(list, sizeof list));
    // Comes after the last call to place, which writes to the mapping. From here on a write by
    // pdf_write to a record, the list or a buffer would crash the test.
    ASSERT_EQ(mprotect(map, size, PROT_READ), 0);
    const pdf_image writable[3] = {opaque.record(), translucent.record(), jpeg_record(1, 1, 1, jpeg)};
    const pdf_image *writable_list[3] = {&writable[0], &writable[1], &writable[2]};
    // The compression setting outlasts the call that makes it, so it is set back to 0 after the
    // loop, for the tests that expect stored streams.
    for (int compression : {0, 1}) {
        SCOPED_TRACE(compression);
        pagino_set_compression(compression);
        const std::string want = tmp.file("writable.pdf"), out = tmp.file("read-only.pdf");
        const char *msg = nullptr;
        ASSERT_EQ(pdf_write(want.c_str(), writable_list, 3, 0, 72, &msg), 1) << msg;
        ASSERT_EQ(pdf_write(out.c_str(), fixed_list, 3, 0, 72, &msg), 1) << msg;
        EXPECT_TRUE(read_file(out) == read_file(want));
        std::string log;
        EXPECT_TRUE(qpdf_check(out, &log)) << log;
    }
    pagino_set_compression(0);
    munmap(map, size);
}

// Hundreds of pages make a /Kids list far longer than any short text buffer.
TEST(PdfWrite, ManyPagesAreAllListed) {
    temp_dir tmp;
    std::vector<pdf_image> recs;
    for (int i = 0; i < 400; ++i) recs.push_back(jpeg_record(1 + i % 5, 1 + i % 3, 1));
    auto r = write_pdf(tmp, recs);
    ASSERT_EQ(r.ok, 1);
    std::string doc = text_of(r.pdf);
    std::string kids = "/Kids [3 0 R";
    // A JPEG page takes three objects, page, image and contents, so page i is object 3 + 3 * i;
    // the last one, i = 399, is object 1200.
    for (int i = 1; i < 400; ++i) kids += " " + std::to_string(3 + 3 * i) + " 0 R";
    EXPECT_NE(doc.find(kids + "] /Count 400 >>"), std::string::npos);
    // write_pdf leaves its output in the directory as out.pdf, so pdfinfo can read the same file.
    auto pages = pdfinfo_pages(tmp.file("out.pdf"));
    ASSERT_EQ(pages.size(), 400u);
    // 5 x 1 pt, enlarged to the 3 pt a page's side takes at least.
    EXPECT_DOUBLE_EQ(pages[399].width, 15.0);
    EXPECT_DOUBLE_EQ(pages[399].height, 3.0);
}

// ---- Failures ----------------------------------------------------------------

TEST(PdfWrite, ArgumentChecksComeInOrder) {
    temp_dir tmp;
    std::string out = tmp.file("a.pdf");
    pdf_image rec = jpeg_record(2, 2);
    const pdf_image *list[] = {&rec};
    // The row with mode 7 and dpi 0 is wrong in two ways and must report bad arguments, which
    // shows that the mode is checked later. The last two rows succeed with the extreme dpi values
    // 10000 and 1, and their empty message marks them as successes.
    struct {
        const char *path;
        const pdf_image *const *images;
        int count, mode, dpi;
        const char *message;
    } cases[] = {
        {nullptr, list, 1, 0, 72, "pdf_write: bad arguments"},
        {out.c_str(), nullptr, 1, 0, 72, "pdf_write: bad arguments"},
        {out.c_str(), list, 0, 0, 72, "pdf_write: bad arguments"},
        {out.c_str(), list, -3, 0, 72, "pdf_write: bad arguments"},
        {out.c_str(), list, 1, 0, 0, "pdf_write: bad arguments"},
        {out.c_str(), list, 1, 0, 10001, "pdf_write: bad arguments"},
        {out.c_str(), list, 1, 7, 0, "pdf_write: bad arguments"},
        {out.c_str(), list, 1, 4, 72, "pdf_write: bad page size mode"},
        {out.c_str(), list, 1, -1, 72, "pdf_write: bad page size mode"},
        {out.c_str(), list, 1, 3, 10000, ""},
        {out.c_str(), list, 1, 0, 1, ""},
    };
    for (const auto &c : cases) {
        // Reset for each row, so a call that sets no message is caught instead of being judged by
        // the previous row's text.
        const char *msg = nullptr;
        int ok = pdf_write(c.path, c.images, c.count, c.mode, c.dpi, &msg);
        ASSERT_NE(msg, nullptr);
        EXPECT_STREQ(msg, c.message) << "count " << c.count << " mode " << c.mode << " dpi " << c.dpi;
        EXPECT_EQ(ok, *c.message ? 0 : 1);
        if (ok) EXPECT_TRUE(qpdf_check(out));
    }
}

TEST(PdfWrite, RefusesBadRecords) {
    rgba_image img(2, 2);
    // The fields are width, height, RGBA data, JPEG data, JPEG size and components. The oversized
    // rows claim 4 bytes of JPEG, which the 16-byte pixel buffer covers.
    struct {
        const char *what;
        pdf_image rec;
    } cases[] = {
        {"no data", {2, 2, nullptr, nullptr, 0, 0}},
        {"both kinds of data", {2, 2, img.px.data(), img.px.data(), 4, 3}},
        {"zero width", {0, 2, img.px.data(), nullptr, 0, 0}},
        {"negative height", {2, -1, img.px.data(), nullptr, 0, 0}},
        {"200000001 pixels", {20000, 10001, nullptr, img.px.data(), 4, 3}},
        {"200000001 pixels in a row", {200000001, 1, nullptr, img.px.data(), 4, 3}},
    };
    for (const auto &c : cases) {
        temp_dir tmp;
        auto r = write_pdf(tmp, {c.rec});
        EXPECT_EQ(r.ok, 0) << c.what;
        EXPECT_EQ(r.message, "pdf_write: bad image") << c.what;
    }
    temp_dir tmp;
    // The list is valid here but its one entry is null, which counts as a bad image and not as a
    // bad argument.
    const pdf_image *none[] = {nullptr};
    const char *msg = nullptr;
    EXPECT_EQ(pdf_write(tmp.file("x.pdf").c_str(), none, 1, 0, 72, &msg), 0);
    EXPECT_STREQ(msg, "pdf_write: bad image");
    // The limit itself is allowed; the writer never decodes JPEG data.
    auto at_limit = write_pdf(tmp, {jpeg_record(20000, 10000)});
    EXPECT_EQ(at_limit.ok, 1) << at_limit.message;
}

// Every record is checked before any output exists: an existing file stays.
TEST(PdfWrite, BadRecordLeavesExistingFileUntouched) {
    temp_dir tmp;
    std::string out = tmp.file("keep.pdf");
    write_file(out, {'o', 'l', 'd'});
    // The bad record is the third of five. A writer that checked records as it went would have
    // opened and emptied the file by the time it got there.
    std::vector<pdf_image> recs(5, jpeg_record(4, 4));
    recs[2].width = 0;
    std::vector<const pdf_image *> ptrs;
    for (auto &r : recs) ptrs.push_back(&r);
    const char *msg = nullptr;
    EXPECT_EQ(pdf_write(out.c_str(), ptrs.data(), 5, 0, 72, &msg), 0);
    EXPECT_STREQ(msg, "pdf_write: bad image");
    EXPECT_EQ(read_file(out), (bytes{'o', 'l', 'd'}));
}

TEST(PdfWrite, OutputInAMissingDirectory) {
    temp_dir tmp;
    pdf_image rec = jpeg_record(2, 2);
    const pdf_image *list[] = {&rec};
    const char *msg = nullptr;
    // Arguments and record are valid, so opening the file is the step that fails.
    EXPECT_EQ(pdf_write(tmp.file("no/such/dir/out.pdf").c_str(), list, 1, 0, 72, &msg), 0);
    EXPECT_STREQ(msg, "pdf_write: cannot open output file");
}

// /dev/full accepts the open and refuses the data: the failure must show.
TEST(PdfWrite, ReportsAFailedWrite) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    pdf_image rec = jpeg_record(2, 2);
    const pdf_image *list[] = {&rec};
    const char *msg = nullptr;
    // The document is under a kilobyte, so with buffered output the error may not appear until the
    // buffer is flushed; a result taken before that would wrongly report success.
    EXPECT_EQ(pdf_write("/dev/full", list, 1, 0, 72, &msg), 0);
    EXPECT_STREQ(msg, "pdf_write: write failed");
}
