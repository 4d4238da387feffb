// The formats a page may come from, told by content or by name, and the
// pictures of one input: most inputs are one picture, a TIFF file is every
// page it holds, and with frames=all a GIF file is every frame, a netpbm
// file every image and a multi-picture JPEG every picture.  A list
// conversion lists its entries' pictures first (how many pages it will
// write, and where each picture lies), then loads each picture as a page of
// its own.  Nothing here is offered to other stages.
#ifndef PAGINO_FRONT_FORMATS_H
#define PAGINO_FRONT_FORMATS_H

#include "base/memory.h"
#include "base/picture.h"
#include "front/front.h"

#include <cstdint>

namespace pagino {

// The numbers pagino_file_format gives.
enum class image_format : int { none = 0, png = 1, jpeg = 2, tiff = 3, gif = 4, bmp = 5, pnm = 6, jp2 = 7 };

// The first bytes that tell every format apart (a bitmap's file header is
// the longest test).
constexpr std::size_t kFormatHead = 14;

// What the first n bytes say a file is.
image_format format_of_bytes(const std::uint8_t *head, std::uint64_t n);

// What a path's extension says it is (the last '.' of its base name), or
// none for a name no page is taken by.
image_format format_of_name(const char *path);

// What a list entry holds, as the writer counts pages: `count` pictures,
// and where each lies when the format can say without reading the ones
// before it (a TIFF directory's offset, a multi-picture JPEG picture's
// span).  An entry whose listing fails is one picture, whose load then
// says why.
struct picture_ref {
    std::uint64_t at = 0, len = 0;  // a TIFF directory's offset; an MPO picture's span
    std::uint64_t cost = 0;         // what its load holds at once, where the listing knows (0: unknown)
    bool alpha = false;             // whether it may have transparency, where the listing knows
};
struct entry_pictures {
    image_format format = image_format::none;
    std::uint32_t count = 1;
    malloc_ptr<picture_ref> refs;  // count of them, or null: the picture is found by its index
    // A file's bytes as its listing read them, kept for its pictures' loads.
    file_bytes bytes;
    // A TIFF file too large to hold whole for its pictures: each picture's
    // load reads its own parts of it.
    bool in_parts = false;
};

// The size from which a TIFF file of several pictures is read in parts:
// each picture's load reads its own into a buffer of the file's size, of
// which the C library's pages of zeros, never touched, stand for the rest
// (from 32 MiB on glibc maps every request on its own), so that the pages
// of a long scan cost what its pictures in flight take, not the file.  In
// WebAssembly every buffer is memory the module grows by its size: there a
// file is read whole.
#if defined(__EMSCRIPTEN__)
constexpr std::uint64_t kTiffInParts = UINT64_MAX;
#else
constexpr std::uint64_t kTiffInParts = std::uint64_t{32} << 20;
#endif

// The parts of the TIFF file at path that the image whose directory lies at
// ifd takes, in *out, a buffer of the file's size.
// False with *why set (CANNOT_OPEN, CANNOT_READ, OUT_OF_MEMORY) if it
// cannot be read.
bool read_tiff_parts(const char *path, std::uint64_t ifd, file_bytes *out, failure *why);

// The pictures of entry i (frames: every frame, image and MPO picture when
// true).  Never fails: an entry that cannot be listed is one picture.  A
// file of several pictures read whole is kept in out->bytes where
// keep(size) says so.
// parts_from: the size from which a TIFF file is read in parts (see
// kTiffInParts).
void list_entry(const input_list &in, std::int64_t i, bool frames, entry_pictures *out,
                bool (*keep)(std::uint64_t size, void *user) = nullptr, void *user = nullptr,
                std::uint64_t parts_from = kTiffInParts);

// A picture of an entry: which one, and the bytes of its file when they
// are held for several pictures (null: the load reads what it needs).
// path: the file the bytes are of, if any, from which data that goes
// through as it stands is copied into the document.
struct picture_source {
    std::uint32_t index = 0;
    const picture_ref *ref = nullptr;  // the listing's, when it has one
    const std::uint8_t *bytes = nullptr;
    std::uint64_t size = 0;
    const char *path = nullptr;
    bool in_parts = false;  // the listing's: the picture reads its own parts of the file
};

// The bytes of entry i already in memory: an image's, or a stream's read
// whole before the conversion (as_file: it fails as a file would where it
// is no picture).  False for a file, read as its pictures load.
struct held_bytes {
    const std::uint8_t *data = nullptr;
    std::uint64_t size = 0;
    bool as_file = false;
};
bool held_entry(const input_list &in, std::int64_t i, held_bytes *out);

// Loads one picture of entry i, in the format its listing found, as
// load_page loads a file's first.  Touches no shared state.
bool load_picture(const input_list &in, std::int64_t i, const entry_pictures &listed, const picture_source &src,
                  const load_context &ctx, loaded_page *out, failure *why);

// The bytes of a JPEG file from offset `at` (of `size` bytes from there)
// up to its first scan, where every header the probe and the writer look
// at lies, and the first bytes of the scan's data: read in growing pieces,
// so that the entropy-coded data, nearly all of the file, is never read.
// False if a read fails or memory runs out (errno says which).
bool read_jpeg_header(int fd, std::uint64_t at, std::uint64_t size, malloc_ptr<std::uint8_t> *out, std::uint64_t *got);

// Why a file could not be read whole, its status CANNOT_OPEN set: what
// opening it says, EISDIR for a directory, else a read that failed
// (CANNOT_READ, EIO) after the file opened.
void why_unread(const char *path, failure *why);

// The orientation and resolution a file states, as the settings take them.
void apply_meta(const load_context &ctx, int orientation, double x_dpi, double y_dpi, pdf_page *p);

// ---- picture.cpp: a decoded picture as the page of either mode ----

// Turns pic into out's page: the stored mode's RGBA8 (or CMYK and alpha)
// pixels, or the compact mode's prepared streams; the picture's
// orientation and resolution applied as the settings say.  pic is taken.
bool picture_page(decoded_picture &&pic, const load_context &ctx, loaded_page *out, failure *why);

// Whether the stored page of pic would have a soft mask: an alpha value
// below its highest among its pixels.
bool picture_has_alpha(const decoded_picture &pic);

// A decoder's failure as the conversion reports it: its status by what its
// stage says of the message, with the message's own words (after the
// stage's prefix) as the detail.
struct decoder_statuses {
    pagino_status not_format, damaged, unsupported;
    std::size_t prefix;  // the length of the stage's name that begins its messages, "tiff: "
};
bool decoder_failed(const char *message, decode_fault fault, const decoder_statuses &st, failure *why);
// GIF has no kind its decoder refuses: what fails is damage.
constexpr decoder_statuses kGifStatuses = {PAGINO_STATUS_NOT_GIF, PAGINO_STATUS_GIF_DAMAGED, PAGINO_STATUS_GIF_DAMAGED,
                                           sizeof "gif: " - 1};

// ---- load_formats.cpp: the formats beside PNG and JPEG ----

// Decodes picture src.index of a TIFF, GIF, BMP or netpbm file's bytes (for
// TIFF the directory src.ref->at, else the file's first page) into a page.
bool load_decoded(image_format format, const std::uint8_t *data, std::uint64_t size, const picture_source &src,
                  const load_context &ctx, loaded_page *out, failure *why);

// A picture of a TIFF, GIF, BMP, netpbm or JPEG 2000 file's bytes (which
// a JPEG 2000 page refers to: they must outlive the write), or of the file
// at path (read whole, unless src holds its bytes).
bool load_bytes_picture(image_format format, const std::uint8_t *data, std::uint64_t size, const picture_source &src,
                        const load_context &ctx, loaded_page *out, failure *why);
bool load_file_picture(image_format format, const char *path, const picture_source &src, const load_context &ctx,
                       loaded_page *out, failure *why);

// ---- load.cpp ----

// Picture ref (a span of a multi-picture file) of a JPEG file at path, or
// of its bytes when data is not null (the page refers to them).
bool load_jpeg_picture(const char *path, const std::uint8_t *data, const picture_ref &ref, const load_context &ctx,
                       loaded_page *out, failure *why);

}  // namespace pagino

#endif
