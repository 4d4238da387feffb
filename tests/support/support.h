// Shared test helpers: files and temporary folders, running the reference
// programs (qpdf, pdfinfo, mutool), reference decoders (libjpeg-turbo,
// libpng) and image comparison.
#ifndef PAGINO_TEST_SUPPORT_H
#define PAGINO_TEST_SUPPORT_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

using bytes = std::vector<std::uint8_t>;

// Path of a file under tests/corpus.
std::string corpus(const std::string &relative);
// Every file of a corpus folder whose name ends with suffix, sorted.
std::vector<std::string> corpus_files(const std::string &folder, const std::string &suffix);

bytes read_file(const std::string &path);
void write_file(const std::string &path, const bytes &data);
bool file_exists(const std::string &path);
// The names in a folder, "." and ".." included (empty if it cannot be read).
std::set<std::string> dir_entries(const std::string &dir);

// A fresh folder, removed with its contents at the end of the scope.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a shell command; returns its exit status and, if out is given, its
// standard output and standard error.
int run(const std::string &command, std::string *out = nullptr);
// Quotes a text for the shell.
std::string shell_quote(const std::string &s);

// Interleaved 8-bit pixels.
struct image {
    int width = 0, height = 0, channels = 0;
    bytes pixels;
    std::uint8_t at(int x, int y, int c) const {
        return pixels[(static_cast<std::size_t>(y) * width + x) * channels + c];
    }
};

// libjpeg-turbo's decode of a JPEG.  With exact_method, the floating-point
// DCT and no fancy upsampling; else the library's defaults.  CMYK and YCCK
// files come out as 4-channel CMYK, the rest as RGB (grey as 1 channel when
// keep_grey).  An empty image if libjpeg refuses the file.
image ref_jpeg_decode(const bytes &jpeg, bool exact_method, bool keep_grey = false);

// libjpeg-turbo's baseline encoding of 1 (grey), 3 (RGB) or 4 (CMYK, written
// with an Adobe segment as libjpeg does) interleaved channels.
bytes ref_jpeg_encode(const image &img, int quality = 90);

// libpng's decode of a PNG to RGBA8 with 16-bit samples reduced to their high
// byte and tRNS applied the way the library decoder applies it (palette and
// grey of depth 1 to 8 only).  An empty image if libpng refuses the file.
// A binary PPM (P6) file as RGB, as the renderers write it (comment lines
// allowed); an empty image if it is none.
image read_ppm(const std::string &path);

image ref_png_decode(const std::string &path);
// The same, but interlaced files too, and tRNS applied to every colour type
// and depth (as PDF colour-key masks apply it).
image ref_png_decode_every_key(const std::string &path);
image ref_png_decode_with(const std::string &path, bool every_key);

// Writes RGBA8 pixels as a PNG through libpng (for fixtures).
void ref_png_write_rgba(const std::string &path, const image &rgba);

// RGBA8 composited on white, as RGB (what a renderer shows on a white page).
image composite_on_white(const image &rgba);

struct diff_stats {
    int max_diff = 0;
    double mean_diff = 0;
    double psnr = 0;  // infinity when equal
};
// Compares two images of the same size and channel count.
diff_stats compare(const image &a, const image &b);

// ---- PDF reference programs --------------------------------------------
// qpdf --check; returns true when it reports no errors or warnings.
bool qpdf_check(const std::string &pdf, std::string *log = nullptr);
struct page_box {
    double width, height;
};
// Page sizes in points from pdfinfo; empty on failure.
std::vector<page_box> pdfinfo_pages(const std::string &pdf);
// Checks the classic cross-reference structure of a PDF byte by byte: the
// header, every xref entry (20 bytes) pointing at "n 0 obj", startxref
// pointing at "xref", the trailer's /Size and the final "%%EOF".  Returns an
// empty text when sound, else what is wrong.
std::string pdf_structure_problem(const bytes &pdf);
// Number of objects of a PDF written by the library (the trailer's /Size).
int pdf_size(const bytes &pdf);
// Renders a page (1-based) with MuPDF at the resolution given, as RGB.
image mutool_render(const std::string &pdf, int page, double dpi);
// The same with poppler (pdftoppm) and with Ghostscript.
image poppler_render(const std::string &pdf, int page, double dpi);
image ghostscript_render(const std::string &pdf, int page, double dpi);

// The four readers every form of the writer is drawn in.
enum class pdf_reader { mupdf, splash, cairo, ghostscript };
const char *reader_name(pdf_reader r);
// Every page (1 to pages) of a PDF rendered at dpi by one reader, in one
// run of it, as RGB on white; empty when the reader fails.
std::vector<image> render_pages(const std::string &pdf, int pages, pdf_reader r, int dpi);

// Deterministic synthetic pictures, RGBA8.
image photo_like_rgba(int width, int height, std::uint32_t seed, bool with_alpha = false);
// Every byte (alpha included) from a generator seeded with seed.
image noise_rgba(int width, int height, std::uint32_t seed);
// One opaque colour.
image solid_rgba(int width, int height, int r, int g, int b);

}  // namespace testsupport

#endif
