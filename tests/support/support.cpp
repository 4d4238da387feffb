/*
 * Gives the tests independent results to hold the library against: pixels decoded by libjpeg and
 * libpng, pages drawn by external PDF programs, and pictures computed from a seed. The programs go
 * through run and shell_quote, write into a temp_dir, and their files are read back into an image
 * before that folder goes. The decoders and renderers mostly report failure as an empty image,
 * which compare counts as a mismatch, while file helpers throw. pdf_structure_problem instead
 * walks the bytes of a PDF itself, from its end back to the cross-reference table and on to each
 * object.
 */
#include "support.h"

#include "flate_png.h"

#include <jpeglib.h>
#include <png.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testsupport {

std::string corpus(const std::string &relative) {
    return std::string(PAGINO_TEST_CORPUS) + "/" + relative;
}

// Gives bare names without the folder, so a caller passes folder and name through corpus again to
// open one. A folder that cannot be opened gives an empty list, not an error.
std::vector<std::string> corpus_files(const std::string &folder, const std::string &suffix) {
    std::vector<std::string> out;
    std::string dir = corpus(folder);
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(name);
        }
        closedir(d);
    }
    // readdir promises no order; sorting keeps the order of the test cases the same on every
    // machine.
    std::sort(out.begin(), out.end());
    return out;
}

bytes read_file(const std::string &path) {
    bytes out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path);
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

void write_file(const std::string &path, const bytes &data) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    // An empty vector may have a null data pointer, so fwrite is skipped and the file is simply
    // left empty. A short write closes the file before throwing, so the handle does not leak.
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
        std::fclose(f);
        throw std::runtime_error("cannot write " + path);
    }
    std::fclose(f);
}

// True for folders and other kinds of entry as well; stat follows symbolic links, so a link whose
// target is gone counts as absent.
bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::set<std::string> dir_entries(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

temp_dir::temp_dir() {
    // An unset and an empty TMPDIR both fall back to /tmp; without the second test an empty value
    // would put the folder in the root of the file system.
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/pagino-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
    // copy; the name really created is read back from the same buffer.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

// The exit status is ignored, as a destructor has no good way to report it. The path is quoted
// because TMPDIR may hold spaces or other shell characters.
temp_dir::~temp_dir() { run("rm -rf " + shell_quote(path_)); }

// Inside single quotes the shell takes every character literally except the quote itself. A quote
// therefore closes the text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string &s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Gives -1 when the pipe cannot be opened or the command ends by a signal, else the exit status;
// the shell itself reports a program it cannot find as 127. Output is appended to out, so earlier
// text in it stays.
int run(const std::string &command, std::string *out) {
    // The redirection is added to the end of the text, so in a compound command such as a; b it
    // covers the last part only.
    std::string cmd = command + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::size_t n;
    // The pipe is drained even when no output is wanted; otherwise a talkative command could block
    // on a full pipe, or be stopped by writing to a closed one.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        if (out) out->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- libjpeg-turbo ------------------------------------------------------------

namespace {
// mgr has to stay the first member: libjpeg hands back only a pointer to it, and on_jpeg_error
// casts that pointer to the whole struct to reach the jump buffer.
struct jpeg_failure {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// lands in the setjmp branch of the decode or encode that is running.
void on_jpeg_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<jpeg_failure *>(cinfo->err)->jump, 1);
}
// Drops the warnings libjpeg would print to standard error, so damaged fixtures do not clutter the
// test output.
void on_jpeg_message(j_common_ptr) {}
}  // namespace

image ref_jpeg_decode(const bytes &jpeg, bool exact_method, bool keep_grey) {
    image img;
    jpeg_decompress_struct cinfo;
    jpeg_failure err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_jpeg_error;
    err.mgr.output_message = on_jpeg_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        img.pixels.clear();
        img.width = img.height = img.channels = 0;
        return img;
    }
    jpeg_create_decompress(&cinfo);
    // The source reads straight from the caller's bytes without copying them, so jpeg has to
    // outlive the decompression.
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // The stored colour space is known only after the header is read, and the output space must be
    // chosen before decompression starts. libjpeg turns YCCK into CMYK but has no conversion from
    // CMYK to RGB, so four-channel files stay CMYK.
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
        cinfo.out_color_space = JCS_CMYK;
    else if (cinfo.jpeg_color_space == JCS_GRAYSCALE && keep_grey)
        cinfo.out_color_space = JCS_GRAYSCALE;
    else
        cinfo.out_color_space = JCS_RGB;
    // Without fancy upsampling each chroma sample is repeated rather than interpolated. Block
    // smoothing, which estimates missing detail in incomplete progressive files, is off too, so
    // the pixels follow from the stored coefficients alone.
    if (exact_method) {
        cinfo.dct_method = JDCT_FLOAT;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.do_block_smoothing = FALSE;
    }
    jpeg_start_decompress(&cinfo);
    // The output size and component count are settled by jpeg_start_decompress, so the buffer
    // cannot be sized earlier.
    img.width = static_cast<int>(cinfo.output_width);
    img.height = static_cast<int>(cinfo.output_height);
    img.channels = cinfo.output_components;
    img.pixels.resize(static_cast<std::size_t>(img.width) * img.height * img.channels);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = img.pixels.data() +
                       static_cast<std::size_t>(cinfo.output_scanline) * img.width * img.channels;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return img;
}

// Unlike the decoder, throws on failure, since a fixture that cannot be made leaves nothing to
// test.
bytes ref_jpeg_encode(const image &img, int quality) {
    jpeg_compress_struct cinfo;
    jpeg_failure err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_jpeg_error;
    err.mgr.output_message = on_jpeg_message;
    unsigned char *out = nullptr;
    unsigned long out_size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        throw std::runtime_error("libjpeg could not encode");
    }
    jpeg_create_compress(&cinfo);
    // libjpeg allocates this buffer with malloc and enlarges it as needed; out and out_size are
    // final only after jpeg_finish_compress, and the caller has to free it.
    jpeg_mem_dest(&cinfo, &out, &out_size);
    cinfo.image_width = static_cast<JDIMENSION>(img.width);
    cinfo.image_height = static_cast<JDIMENSION>(img.height);
    cinfo.input_components = img.channels;
    // Any channel count other than 1 or 3 is declared as CMYK. This has to be set before
    // jpeg_set_defaults, which picks the colour space of the file from it.
    cinfo.in_color_space = img.channels == 1 ? JCS_GRAYSCALE : img.channels == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's interface takes non-const rows though it only reads them here, hence the cast.
        JSAMPROW row = const_cast<JSAMPROW>(img.pixels.data()) +
                       static_cast<std::size_t>(cinfo.next_scanline) * img.width * img.channels;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    bytes result(out, out + out_size);
    std::free(out);
    return result;
}

// ---- libpng -------------------------------------------------------------------

namespace {
// libpng's error handler must not return either; the jump goes to the setjmp in
// ref_png_decode_with, which frees the structs and gives an empty image.
void on_png_error(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void on_png_warning(png_structp, png_const_charp) {}
}  // namespace

image ref_png_decode(const std::string &path) { return ref_png_decode_with(path, false); }
image ref_png_decode_every_key(const std::string &path) { return ref_png_decode_with(path, true); }

// Builds one chain of libpng transformations that turns every accepted colour type into four bytes
// per pixel. With every_key false it refuses interlaced files and limits tRNS to palette and
// shallow grey images; with true it lifts both limits. A file that cannot be opened gives an empty
// image, as a refused one does.
image ref_png_decode_with(const std::string &path, bool every_key) {
    image img;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return img;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error,
                                             on_png_warning);
    png_infop info = png_create_info_struct(png);
    // Declared ahead of setjmp, because a longjmp that skips the destructor of a local object is
    // undefined behaviour in C++.
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        img.pixels.clear();
        img.width = img.height = img.channels = 0;
        return img;
    }
    // The library ignores CRCs; so must the reference.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_init_io(png, f);
    png_read_info(png, info);
    int type = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        // Raising the error through libpng sends this refusal down the same cleanup path as a
        // damaged file.
        if (!every_key) png_error(png, "interlaced");
        png_set_interlace_handling(png);
    }
    bool trns = png_get_valid(png, info, PNG_INFO_tRNS);
    // Keeps the high byte and drops the low one without rounding: 0x12FF becomes 0x12.
    if (depth == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (trns && (every_key || type == PNG_COLOR_TYPE_PALETTE ||
                 (type == PNG_COLOR_TYPE_GRAY && depth <= 8)))
        png_set_tRNS_to_alpha(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Adds an opaque fourth byte to pixels that are still plain RGB; pixels that already have
    // alpha are left as they are.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Applies the requested transformations to info, so it has to follow all of them and precede
    // the row size check.
    png_read_update_info(png, info);
    img.width = static_cast<int>(png_get_image_width(png, info));
    img.height = static_cast<int>(png_get_image_height(png, info));
    img.channels = 4;
    // The rows are written straight into img.pixels at four bytes per pixel; a longer row would
    // run past its place, so any other size is refused before reading.
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(img.width) * 4)
        png_error(png, "unexpected row size");
    img.pixels.resize(static_cast<std::size_t>(img.width) * img.height * 4);
    rows.resize(static_cast<std::size_t>(img.height));
    for (int y = 0; y < img.height; ++y)
        rows[static_cast<std::size_t>(y)] = img.pixels.data() + static_cast<std::size_t>(y) * img.width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return img;
}

// Always written as 8-bit RGBA; rgba.channels is not consulted, so the pixels have to hold four
// bytes each.
void ref_png_write_rgba(const std::string &path, const image &rgba) {
    libpng_write(path, static_cast<std::uint32_t>(rgba.width), static_cast<std::uint32_t>(rgba.height),
                 8, PNG_COLOR_TYPE_RGB_ALPHA, rgba.pixels, {}, {}, libpng_options{});
}

image composite_on_white(const image &rgba) {
    image out;
    out.width = rgba.width;
    out.height = rgba.height;
    out.channels = 3;
    out.pixels.resize(static_cast<std::size_t>(rgba.width) * rgba.height * 3);
    for (std::size_t i = 0, n = static_cast<std::size_t>(rgba.width) * rgba.height; i < n; ++i) {
        int a = rgba.pixels[i * 4 + 3];
        for (int c = 0; c < 3; ++c) {
            int v = rgba.pixels[i * 4 + c];
            // Adding 127 before dividing by 255 rounds to the nearest value. For v = 100 and a =
            // 128: 12800 + 32385 + 127 = 45312, which gives 177; a = 0 gives 255 and a = 255 gives
            // v back.
            out.pixels[i * 3 + c] = static_cast<std::uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
        }
    }
    return out;
}

diff_stats compare(const image &a, const image &b) {
    diff_stats s;
    if (a.width != b.width || a.height != b.height || a.channels != b.channels ||
        a.pixels.size() != b.pixels.size() || a.pixels.empty()) {
        // 256 is more than two bytes can differ by, so any sensible limit fails, and psnr stays 0.
        // Two empty images land here too, so a pair of failed decodes never passes as equal.
        s.max_diff = 256;
        s.mean_diff = 256;
        return s;
    }
    double sum = 0, sq = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        int d = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        s.max_diff = std::max(s.max_diff, d);
        sum += d;
        sq += double(d) * d;
    }
    s.mean_diff = sum / double(a.pixels.size());
    double mse = sq / double(a.pixels.size());
    // Equal images have no error to divide by, hence infinity. A difference of 1 in every byte
    // gives an mse of 1 and about 48.1 dB.
    s.psnr = mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
    return s;
}

// ---- PDF programs -----------------------------------------------------------

bool qpdf_check(const std::string &pdf, std::string *log) {
    std::string out;
    int rc = run("qpdf --check " + shell_quote(pdf), &out);
    if (log) *log = out;
    // Both the exit status and the closing phrase are required; log is filled in either case, so a
    // failing test can show it.
    return rc == 0 && out.find("No syntax or stream encoding errors found") != std::string::npos;
}

std::vector<page_box> pdfinfo_pages(const std::string &pdf) {
    std::vector<page_box> pages;
    std::string out;
    // The page range makes pdfinfo print a size line for each page instead of one for the
    // document; the high upper bound stands for the last page.
    if (run("pdfinfo -f 1 -l 1000000 " + shell_quote(pdf), &out) != 0) return pages;
    std::size_t pos = 0;
    while ((pos = out.find("Page ", pos)) != std::string::npos) {
        int n;
        double w, h;
        // Only lines of the form Page 1 size: 595 x 842 convert all three values; other lines that
        // begin with Page and a number stop early and are passed over.
        if (std::sscanf(out.c_str() + pos, "Page %d size: %lf x %lf", &n, &w, &h) == 3)
            pages.push_back({w, h});
        pos += 5;
    }
    return pages;
}

// Works on a std::string copy, which may hold zero bytes, and returns at the first problem found.
// The checks build on each other: the offset after startxref finds the table, its entry count
// finds the trailer, and the trailer has to end exactly where startxref begins.
std::string pdf_structure_problem(const bytes &pdf) {
    std::string doc(pdf.begin(), pdf.end());
    if (doc.compare(0, 15, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n") != 0) return "bad header";
    const std::string tail_mark = "startxref\n";
    std::size_t sx = doc.rfind(tail_mark);
    if (sx == std::string::npos) return "no startxref";
    long xref = std::strtol(doc.c_str() + sx + tail_mark.size(), nullptr, 10);
    std::string after = doc.substr(sx + tail_mark.size());
    // Comparing with the number printed afresh rejects leading zeros, signs and spaces as well as
    // any bytes after the end mark.
    if (after != std::to_string(xref) + "\n%%EOF\n") return "bad end of file";
    if (xref < 0 || static_cast<std::size_t>(xref) >= doc.size() ||
        doc.compare(static_cast<std::size_t>(xref), 5, "xref\n") != 0)
        return "startxref does not point at the xref table";
    int first = -1, n = -1, used = 0;
    // The %n stores how many characters were consumed, which places the first entry; it does not
    // count towards the result, so two conversions are expected.
    if (std::sscanf(doc.c_str() + xref, "xref\n%d %d\n%n", &first, &n, &used) != 2 || first != 0 ||
        n < 1)
        return "bad xref subsection header";
    std::size_t entries = static_cast<std::size_t>(xref) + static_cast<std::size_t>(used);
    if (doc.compare(entries, 20, "0000000000 65535 f \n") != 0) return "bad free entry";
    for (int i = 1; i < n; ++i) {
        std::string e = doc.substr(entries + 20 * static_cast<std::size_t>(i), 20);
        // An entry is ten digits of offset followed by these ten bytes, so entry i starts at 20 *
        // i and no separators need to be searched for.
        if (e.size() != 20 || e.compare(10, 10, " 00000 n \n") != 0)
            return "bad xref entry " + std::to_string(i);
        long off = std::strtol(e.c_str(), nullptr, 10);
        std::string head = std::to_string(i) + " 0 obj\n";
        if (off <= 0 || doc.compare(static_cast<std::size_t>(off), head.size(), head) != 0)
            return "xref entry " + std::to_string(i) + " does not point at its object";
    }
    std::size_t trailer = entries + 20 * static_cast<std::size_t>(n);
    // The root is object 1, or (a document of PDF 1.6 pages) a later
    // catalog that says so.
    std::string expect = "trailer\n<< /Size " + std::to_string(n) + " /Root 1 0 R >>\n";
    if (doc.compare(trailer, expect.size(), expect) != 0) {
        const std::string head = "trailer\n<< /Size " + std::to_string(n) + " /Root ";
        if (doc.compare(trailer, head.size(), head) != 0) return "bad trailer";
        const long root = std::strtol(doc.c_str() + trailer + head.size(), nullptr, 10);
        expect = head + std::to_string(root) + " 0 R >>\n";
        // Object 1 was handled by the first form and object 2 is the page tree, so another catalog
        // starts at 3. The second comparison checks the rest of the trailer after the root number.
        if (root < 3 || root >= n || doc.compare(trailer, expect.size(), expect) != 0) return "bad trailer";
        const long off = std::strtol(doc.c_str() + entries + 20 * std::size_t(root), nullptr, 10);
        const std::size_t end = doc.find("\nendobj\n", std::size_t(off));
        const std::string object = doc.substr(std::size_t(off), end == std::string::npos ? 0 : end - std::size_t(off));
        if (object.find("/Type /Catalog /Pages 2 0 R /Version /1.6") == std::string::npos)
            return "the root is no catalog of PDF 1.6";
    }
    if (trailer + expect.size() != sx) return "stray bytes before startxref";
    return "";
}

int pdf_size(const bytes &pdf) {
    std::string doc(pdf.begin(), pdf.end());
    // Searches from the end so that the trailer is met before any /Size in an object; the 6 skips
    // the key and its space. Gives -1 when there is none.
    std::size_t at = doc.rfind("/Size ");
    return at == std::string::npos ? -1 : std::atoi(doc.c_str() + at + 6);
}


// The image is read into memory before tmp is destroyed on return, which removes the rendered
// file.
image mutool_render(const std::string &pdf, int page, double dpi) {
    temp_dir tmp;
    std::string out = tmp.file("page.ppm");
    char res[32];
    std::snprintf(res, sizeof res, "%g", dpi);
    std::string log;
    if (run("mutool draw -q -r " + std::string(res) + " -c rgb -o " + shell_quote(out) + " " +
                shell_quote(pdf) + " " + std::to_string(page),
            &log) != 0)
        return image{};
    return read_ppm(out);
}

image poppler_render(const std::string &pdf, int page, double dpi) {
    temp_dir tmp;
    char res[32];
    std::snprintf(res, sizeof res, "%g", dpi);
    const std::string p = std::to_string(page);
    // With -singlefile pdftoppm adds no page number, so the root name page becomes page.ppm.
    if (run("pdftoppm -r " + std::string(res) + " -f " + p + " -l " + p + " -singlefile " +
                shell_quote(pdf) + " " + shell_quote(tmp.file("page"))) != 0)
        return image{};
    return read_ppm(tmp.file("page.ppm"));
}

image ghostscript_render(const std::string &pdf, int page, double dpi) {
    temp_dir tmp;
    char res[32];
    std::snprintf(res, sizeof res, "%g", dpi);
    const std::string p = std::to_string(page);
    if (run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r" + std::string(res) +
                " -dFirstPage=" + p + " -dLastPage=" + p + " -o " +
                shell_quote(tmp.file("page.ppm")) + " " + shell_quote(pdf)) != 0)
        return image{};
    return read_ppm(tmp.file("page.ppm"));
}

image read_ppm(const std::string &out) {
    image img;
    bytes ppm = read_file(out);
    // P6 <width> <height> <maxval> followed by one whitespace byte; lines
    // starting with '#' (Ghostscript names itself there) are comments.
    std::size_t at = 2;
    if (ppm.size() < 2 || ppm[0] != 'P' || ppm[1] != '6') return img;
    long fields[3];
    for (long &v : fields) {
        for (;;) {
            while (at < ppm.size() && std::isspace(ppm[at])) ++at;
            // A comment may be followed by more space or another comment, so the loop starts over
            // until a field begins.
            if (at < ppm.size() && ppm[at] == '#') {
                while (at < ppm.size() && ppm[at] != '\n') ++at;
                continue;
            }
            break;
        }
        if (at >= ppm.size() || !std::isdigit(ppm[at])) return img;
        v = 0;
        while (at < ppm.size() && std::isdigit(ppm[at]) && v < 1000000) v = v * 10 + (ppm[at++] - '0');
    }
    if (fields[2] != 255) return img;
    // Exactly one whitespace byte ends the header. Skipping more would swallow pixels whose value
    // happens to be that of a space or a newline.
    std::size_t start = at + 1;
    std::size_t size = static_cast<std::size_t>(fields[0]) * static_cast<std::size_t>(fields[1]) * 3;
    // Too few pixel bytes give an empty image; extra bytes at the end are ignored. A 20 x 10
    // picture needs 600 bytes after the header.
    if (ppm.size() < start + size) return img;
    img.width = static_cast<int>(fields[0]);
    img.height = static_cast<int>(fields[1]);
    img.channels = 3;
    img.pixels.assign(ppm.begin() + static_cast<long>(start),
                      ppm.begin() + static_cast<long>(start + size));
    return img;
}


// ---- Synthetic pictures -------------------------------------------------------

image photo_like_rgba(int width, int height, std::uint32_t seed, bool with_alpha) {
    image img;
    img.width = width;
    img.height = height;
    img.channels = 4;
    img.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    // The generator below stays at zero once it is there; adding 1 gives seed 0 a usable start.
    std::uint32_t state = seed * 2654435761u + 1;
    auto noise = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<int>(state % 9) - 4;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p = &img.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            // The divisor is at least 1, so a picture one pixel wide or high does not divide by
            // zero; both fractions run from 0 to 1.
            double fx = double(x) / std::max(1, width - 1), fy = double(y) / std::max(1, height - 1);
            // Smooth shading, a few hard edges and a little grain.
            double r = 200 * fx + 40 * std::sin(fy * 9 + seed);
            double g = 180 * fy + 50 * std::cos(fx * 7);
            double b = 120 + 100 * std::sin((fx + fy) * 5 + seed * 0.3);
            // Tiles of 37 x 23 pixels make the hard edges: one diagonal in five, such as x = 37, y
            // = 92 (1 + 4), has red inverted and green halved.
            if (((x / 37) + (y / 23)) % 5 == 0) r = 255 - r, g *= 0.5;
            auto clamp = [](double v) {
                return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            };
            p[0] = clamp(r + noise());
            p[1] = clamp(g + noise());
            p[2] = clamp(b + noise());
            // Alpha falls from opaque along the top and left edges to nearly clear in the bottom
            // right corner. The opaque case draws no noise, so the grain of the colours also
            // differs between the two settings.
            p[3] = with_alpha ? clamp(255 * (1 - fx * fy) + noise()) : 255;
        }
    return img;
}

image noise_rgba(int width, int height, std::uint32_t seed) {
    image img{width, height, 4, bytes(static_cast<std::size_t>(width) * height * 4)};
    std::uint32_t s = seed * 2654435761u + 12345u;
    for (auto &p : img.pixels) {
        s = s * 1664525u + 1013904223u;
        // Takes the top byte, since the low bits of a generator modulo a power of two repeat after
        // short periods.
        p = static_cast<std::uint8_t>(s >> 24);
    }
    return img;
}

image solid_rgba(int width, int height, int r, int g, int b) {
    // Every byte starts at 255, so the loop sets only the colours and alpha stays opaque.
    image img{width, height, 4, bytes(static_cast<std::size_t>(width) * height * 4, 255)};
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = static_cast<std::uint8_t>(r);
        img.pixels[i + 1] = static_cast<std::uint8_t>(g);
        img.pixels[i + 2] = static_cast<std::uint8_t>(b);
    }
    return img;
}

const char *reader_name(pdf_reader r) {
    switch (r) {
    case pdf_reader::mupdf: return "mupdf";
    case pdf_reader::splash: return "poppler splash";
    case pdf_reader::cairo: return "poppler cairo";
    default: return "ghostscript";
    }
}

std::vector<image> render_pages(const std::string &pdf, int pages, pdf_reader r, int dpi) {
    temp_dir tmp;
    const std::string d = std::to_string(dpi), q = shell_quote(pdf);
    std::string cmd;
    switch (r) {
    // mutool and Ghostscript fill in %d themselves with the plain page number; the poppler
    // programs take a root name and add a dash and a number.
    case pdf_reader::mupdf: cmd = "mutool draw -q -r " + d + " -c rgb -o " + shell_quote(tmp.file("p%d.ppm")) + " " + q; break;
    case pdf_reader::splash: cmd = "pdftoppm -r " + d + " " + q + " " + shell_quote(tmp.file("p")); break;
    case pdf_reader::cairo: cmd = "pdftocairo -png -r " + d + " " + q + " " + shell_quote(tmp.file("p")); break;
    case pdf_reader::ghostscript:
        cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r" + d + " -o " + shell_quote(tmp.file("p%d.ppm")) + " " + q;
        break;
    }
    std::vector<image> got;
    if (run(cmd) != 0) return got;
    // The poppler programs pad page numbers to the width of the document's page count, so pages
    // has to be that count: with 12 pages the first file is p-01, with 9 it is p-1.
    const int digits = int(std::to_string(pages).size());
    for (int i = 1; i <= pages; ++i) {
        std::string n = std::to_string(i);
        if (r == pdf_reader::splash || r == pdf_reader::cairo) {
            while (int(n.size()) < digits) n = "0" + n;
            n = "-" + n;
        }
        if (r == pdf_reader::cairo) {
            image rgba = ref_png_decode(tmp.file("p" + n + ".png"));
            got.push_back(composite_on_white(rgba));
        } else {
            // read_ppm throws when the file is not there, so a run that succeeds but draws fewer
            // pages than asked for ends in an exception with these readers; a missing PNG above
            // gives an empty image instead.
            got.push_back(read_ppm(tmp.file("p" + n + ".ppm")));
        }
    }
    return got;
}

}  // namespace testsupport
