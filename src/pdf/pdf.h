// What the PDF stage offers the front end beside the exported pdf_write: a
// document written page by page into an output file, so that a page's data
// can be released as soon as its objects are out, and (pdf/compact.h) the
// compact mode's streams prepared beforehand on any thread.  Inside, the
// file structure of each mode is pdf/objects.h, page geometry and
// placement pdf/page.h, the image dictionaries' shared parts pdf/image.h.
#ifndef PAGINO_PDF_PDF_H
#define PAGINO_PDF_PDF_H

#include "base/memory.h"
#include "base/output.h"
#include "pagino.h"
#include "pdf/compact.h"
#include "pdf/layout.h"
#include "pdf/objects.h"
#include "pdf/options.h"
#include "pdf/shared.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pagino {

// Image data that a document's own filter decodes as it stands, copied in
// unchanged: CCITT fax data, or a JPEG 2000 file (a raw codestream with the
// boxes that make it one before it), from memory or from a file.
struct pdf_passthrough {
    enum kind_t { ccitt, jpx };
    kind_t kind = ccitt;
    const std::uint8_t *data = nullptr;  // in memory, or
    int fd = -1;                         // copied from an open file at offset
    std::uint64_t offset = 0, size = 0;
    std::uint8_t head[112] = {};  // written before the data
    std::size_t head_len = 0;
    // ccitt: the decode parameters (K, BlackIs1, EncodedByteAlign, EndOfLine).
    int k = -1;
    bool black_is_1 = false, byte_align = false, end_of_line = false;
    // jpx: the colour space named beside the data, by its components (0:
    // none, the file's own), and the components of the data.
    int space = 0;
    int components = 0;
};

// One page image as the writer takes it.  Exactly one of rgba, cmyka,
// jpeg, jpeg_fd, passed and prepared carries the data; the writer only
// reads it.  A stored document takes rgba (or cmyka) for pictures that are
// not passed through, a compact one prepared: its streams are compressed
// before the writer sees them, by whoever loaded the picture, on whatever
// thread it was loaded.
struct pdf_page {
    std::int32_t width = 0, height = 0;
    const std::uint8_t *rgba = nullptr;   // width x height RGBA8 pixels
    const std::uint8_t *cmyka = nullptr;  // the same of CMYK and alpha, 5 bytes a pixel
    const std::uint8_t *jpeg = nullptr;   // a whole JPEG stream in memory, or
    int jpeg_fd = -1;                     // a JPEG file open for reading, copied from jpeg_offset
    std::uint64_t jpeg_offset = 0, jpeg_size = 0;
    std::int32_t jpeg_components = 0;
    bool jpeg_inverted = false;  // Adobe-marked CMYK, whose inks are stored inverted
    // /ColorTransform for a stream whose own markers do not tell a reader
    // how its three components are meant (-1: none written).
    int jpeg_color_transform = -1;
    const pdf_passthrough *passed = nullptr;
    bool has_alpha = false;      // an RGBA or CMYKA page with an alpha byte below 255: it gets a soft mask
    // How the page shows the image: an EXIF orientation (0 or 1 as stored,
    // 2 to 8 turned or mirrored), and its own resolution in pixels per inch
    // (0: the document's).
    int orientation = 0;
    double x_dpi = 0, y_dpi = 0;
    // The compact mode only: an image's streams (pdf_compact_prepare), and
    // a JPEG's ICC profile.
    const pdf_compact_image *prepared = nullptr;
    const std::uint8_t *icc = nullptr;
    std::uint64_t icc_len = 0;
    // The title of the bookmark to the page this picture is on, UTF-8
    // (null: none starts here); with bookmarks only.
    const char *title = nullptr;
    std::size_t title_len = 0;
};

// How image data is stored: 0 stored, as uncompressed zlib streams of RGB8
// and alpha; 1 compact (passed through, or predicted and deflated).
constexpr std::int32_t kPdfStored = 0, kPdfCompact = 1;

// The resolutions a page may have, in dots per inch, both included: from a
// dot an inch to beyond the optical resolution of the finest scanners.
constexpr std::int32_t kDpiMin = 1, kDpiMax = 10000;

// The document information dictionary: each entry a complete PDF string
// token (see pdf/text.h), or empty when not set.  A document with none set
// has no dictionary, and no file identifier either.
struct pdf_info {
    static constexpr int kKeys = 6;
    static constexpr const char *kNames[kKeys] = {"Title",   "Author",  "Subject",
                                                  "Keywords", "Creator", "CreationDate"};
    std::string values[kKeys];
    // Each entry as it was given (UTF-8; the date as a PDF date text), for
    // the copy the XMP metadata holds.
    std::string texts[kKeys];
    bool empty() const {
        for (const std::string &v : values)
            if (!v.empty()) return false;
        return true;
    }
};

// The text pdf_write gives for a failure of the writer ("pdf_write: oom"),
// "" for PAGINO_OK and for a status the writer never gives.  Every step of
// the writer below reports its failure by status, PAGINO_OK when it has
// none.
const char *pdf_message(pagino_status status);

// pdf_write with the compression mode given.
int pdf_write_records(const char *path, const pdf_image *const *images, std::int32_t count,
                      std::int32_t mode, std::int32_t dpi, std::int32_t compression,
                      const char **message);

// The form of a page's data that is embedded as it stands (JPEG data or a
// pdf_passthrough) as a reader must draw it: "dct 3", "dct 3 transform 0",
// "dct 4 inverted", "ccitt k -1 black1", "ccitt k 0 align eol", "jpx",
// "jpx grey"...; "" for a page of pixels or prepared streams.
std::string pdf_embedded_form(const pdf_page &page);
// Every such form the writer makes; the readers' test of the new formats
// draws each.
inline constexpr const char *kPdfEmbeddedForms[] = {
    "dct 1",       "dct 3",          "dct 3 transform 0", "dct 3 transform 1", "dct 4",
    "dct 4 inverted", "ccitt k -1",  "ccitt k -1 black1", "ccitt k 0 eol",     "ccitt k 0 black1 eol",
    "ccitt k 1 eol",  "ccitt k 1 black1 eol", "ccitt k 0 align", "ccitt k 0 black1 align",
    "jpx",         "jpx as 1",       "jpx as 3",          "jpx as 4"};

// PAGINO_OK if the writer can take the page, else why not: the data of
// exactly one kind, a size of 1 to 200000000 pixels, JPEG data of at most
// ten digits' length and not of two components.
pagino_status pdf_check_page(const pdf_page &page);

// Whether any alpha byte of width x height RGBA8 pixels is below 255.
bool rgba_has_alpha(const std::uint8_t *rgba, std::int32_t width, std::int32_t height);

// An outline entry: the page it leads to (an index) and its title, a PDF
// string token.
struct pdf_bookmark {
    std::int32_t page;
    std::string title;
};

// A document of a fixed number of pictures, laid out on pages as a
// layout_settings says (one picture a page, or the cells of a grid).  The
// page tree, near the start of the file, names every page's objects, and a
// picture with a soft mask takes one object more: so the alpha flags of all
// pictures are given first, and each picture added must agree with its
// flag.  Every call returns PAGINO_OK or a failure's status; after a failure
// the document is dead and leaves no output.
class pdf_document {
public:
    pdf_document() = default;
    pdf_document(const pdf_document &) = delete;
    pdf_document &operator=(const pdf_document &) = delete;

    // Checks the mode and resolution, numbers the objects from alpha[0..count)
    // and writes everything up to the first page into out.
    // In the compact mode alpha may be null: the page tree then follows the
    // pages, and the header names PDF 1.5, which brought object streams
    // (and 16 bits per sample).
    pagino_status begin(output_file *out, std::int32_t count, const bool *alpha,
                      std::int32_t page_size_mode, std::int32_t dpi,
                      const pdf_info *info = nullptr, std::int32_t compression = kPdfStored);
    // The same with any layout (layout_check must have passed it), and
    // what the document says of itself beyond its pages (null: nothing).
    // With any of that, the stored mode too numbers the objects as they
    // come and names the pages after the last.
    pagino_status begin(output_file *out, std::int32_t count, const bool *alpha,
                      const layout_settings &layout, std::int32_t dpi,
                      const pdf_info *info = nullptr, std::int32_t compression = kPdfStored,
                      const pdf_options *options = nullptr);
    // Checks one picture and writes its page: one picture a page only.
    pagino_status add(const pdf_page &page);
    // Checks the pictures of the next page and writes it: n is the layout's
    // cells, or what is left for the last page.
    pagino_status add_page(const pdf_page *const *pictures, std::int32_t n);
    // Writes the cross-reference table and trailer (the caller commits).
    pagino_status finish();

    // Pictures on a page, and pictures on the next page to be added.
    std::int32_t cells() const { return layout_.cells(); }
    std::int32_t next_page_pictures() const {
        const std::int32_t left = count_ - next_picture_;
        return left < layout_.cells() ? left : layout_.cells();
    }

    // Pages added so far.
    std::int32_t pages() const { return next_page_; }

private:
    // Stored blocks gathered before each write: about 1 MiB, few enough
    // writes to cost nothing, little enough memory.
    static constexpr std::uint64_t kChunkBlocks = 16;

    pagino_status fail(pagino_status failure);
    // The next page, as each mode writes it (document_stored.cpp,
    // document_compact.cpp).
    // unit: the page's UserUnit (1: none).
    pagino_status add_stored(const pdf_page *const *pictures, std::int32_t n, const page_plan &g,
                           const picture_place *place, int unit);
    pagino_status add_compact(const pdf_page *const *pictures, std::int32_t n, const page_plan &g,
                            const picture_place *place, int unit);
    pagino_status put_stored_image(const pdf_page &page, std::int32_t image_obj, std::int32_t smask_obj);
    pagino_status put_stored_pixels(const pdf_page &page, std::int32_t image_obj, std::int32_t smask_obj);
    // A page's own profile, unfiltered, as the stored mode writes it.
    pagino_status put_stored_profile(const pdf_page &page, std::int32_t icc_obj);
    pagino_status put_compact_image(const pdf_page &page, std::int32_t image_obj);
    pagino_status put_compact_samples(const pdf_compact_image &im, std::int32_t image_obj);
    // Counts the page just written; fails once the document is too large.
    pagino_status page_done(std::int32_t pictures);
    // After the last page (document_catalog.cpp): the outline, the
    // metadata and the output intent's profile, then the catalog (root)
    // and the page tree.
    pagino_status put_catalog(std::int32_t root);
    // The information dictionary's text ("" when there is none).
    std::string info_text() const;
    // The stored mode: whether a JPEG or CMYK pixel page's profile goes
    // with it.
    bool stored_icc(const pdf_page &im) const;

    output_file *out_ = nullptr;
    std::unique_ptr<pdf_objects> objects_;  // the file structure of the mode
    std::unique_ptr<pdf_shared> shared_;    // compact: what pages share
    std::int32_t count_ = 0, next_page_ = 0, dpi_ = 150;  // count_: pictures
    std::int32_t pages_ = 0, next_picture_ = 0;  // pages in the document; pictures added
    layout_settings layout_;
    malloc_ptr<std::int32_t> page_obj_;  // each page's object number
    malloc_ptr<bool> alpha_;             // stored mode: each picture's alpha flag
    malloc_ptr<std::uint8_t> chunk_;     // stored mode: stored blocks on their way out
    pagino_status failed_ = PAGINO_OK;
    const pdf_info *info_ = nullptr;  // null or non-empty, but for an archival document's
    pdf_info no_info_;
    bool compact_ = false;
    bool user_unit_ = false;  // a page has a UserUnit: the document is PDF 1.6
    pdf_options options_;
    bool late_ = false;  // the catalog and the page tree follow the pages
    std::vector<pdf_bookmark> bookmarks_;
    bool jpx_ = false;        // a page shows a JPEG 2000 image: the document is PDF 1.5 at least
};

}  // namespace pagino

#endif
