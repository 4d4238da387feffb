// What the TIFF stage offers the others: the images of a TIFF file (classic
// or BigTIFF, either byte order) listed from their directories alone, each
// decoded into a decoded_picture, and for the writer the forms in which an
// image's data can go into a document as it stands (Group 3/4 fax data, one
// JPEG stream, one Deflate stream), described without any document syntax.
//
// Every call works on the file's bytes in memory and keeps no state: calls
// may run on any threads at once.  Messages are constant texts that begin
// with "tiff: ".
#ifndef PAGINO_TIFF_TIFF_H
#define PAGINO_TIFF_TIFF_H

#include "base/memory.h"
#include "base/picture.h"

#include <cstdint>

namespace pagino {

// What a message of this stage says went wrong: not a TIFF file, a kind the
// decoder does not take (named), a picture past the pixel limit, no memory,
// or else damaged data.
decode_fault tiff_fault(const char *message);

// Whether the bytes begin as a TIFF file does ("II" or "MM", then 42 for a
// classic file or 43 for a BigTIFF one).
bool tiff_signature(const std::uint8_t *data, std::uint64_t size);

// How an image's extra sample is meant, from ExtraSamples (1 associated,
// 2 unassociated; 0 and absence are no alpha).
enum class tiff_alpha { none, associated, unassociated };

// One image of a file as its directory describes it: what a page needs
// before any pixel is decoded.
struct tiff_image {
    std::uint64_t ifd = 0;  // where its directory lies in the file
    std::int32_t width = 0, height = 0;
    int samples = 0;      // SamplesPerPixel, alpha and other extra samples included
    int bits = 0;         // BitsPerSample, the same for every sample
    int photometric = 0;  // PhotometricInterpretation as in the file
    int compression = 1;  // Compression as in the file
    int planar = 1;       // PlanarConfiguration
    bool tiled = false;
    // NewSubfileType: bit 0 set for a reduced-resolution copy of another
    // image (a thumbnail), bit 1 for one page of a document, bit 2 for a
    // transparency mask.  Listed like any image: a writer may pass over
    // thumbnails.
    std::uint32_t subfile_type = 0;
    tiff_alpha alpha = tiff_alpha::none;
    int orientation = 0;  // 1 to 8 from the tag; 0 when there is none or it is out of range
    // Pixels per inch from X/YResolution and ResolutionUnit (inch, or
    // centimetre times 2.54); 0 and 0 when the unit is "none", a value is
    // missing or not positive.
    double x_dpi = 0, y_dpi = 0;
    // The ICC profile (tag 34675) as a span of the file; icc_len 0: none.
    std::uint64_t icc_offset = 0, icc_len = 0;
    // The picture a decode gives: colour samples (1, 3 or 4), bits per
    // sample, whether an alpha sample follows them and whether it is
    // premultiplied, and whether the samples index a palette.
    int colors = 0;
    int out_bits = 0;
    bool out_alpha = false;
    bool premultiplied = false;
    bool palette = false;
    // The most memory a decode takes at once: the picture's rows and the
    // working buffers beside them.
    std::uint64_t decode_bytes = 0;
    // Null when the decoder takes the image; else the message tiff_decode
    // gives for it (a kind not taken, named; or a directory that
    // contradicts itself).  Known from the directory alone, but for
    // JPEG-compressed CMYK, which only its passthrough form takes: a decode
    // refuses it.
    const char *refusal = nullptr;
};

// The images of a file, in the order of its directory chain.
struct tiff_images {
    malloc_ptr<tiff_image> images;
    std::uint32_t count = 0;
};

// Reads the header and every directory of the chain.  Null on success with
// at least one image, else the message: not a TIFF file, a directory or an
// offset to one past the end, a chain that loops back on itself, out of
// memory.  An image whose kind the decoder does not take, or whose
// directory has an entry with values past the end, is still listed, its
// refusal set.
const char *tiff_list(const std::uint8_t *data, std::uint64_t size, tiff_images *out);

// The image whose directory lies at `ifd` (an offset tiff_list gave for
// the same bytes), described as tiff_list describes it, without reading
// the rest of the chain.  Null and *out filled, or the message.
const char *tiff_image_at(const std::uint8_t *data, std::uint64_t size, std::uint64_t ifd, tiff_image *out);

// Decodes the image whose directory lies at img.ifd (an entry of
// tiff_list on the same bytes) into *out, laid out as decoded_picture
// says: grey with 0 for black (min-is-white inverted), RGB (YCbCr
// converted), CMYK, or palette indices with the ColorMap's colours scaled
// to 8 bits; 16-bit samples big-endian; resolution, orientation and ICC
// profile copied.  Null on success, else the message, and *out is left
// empty.  Data that ends before its strip's or tile's rows do is an error
// (libtiff refuses it too), but for a single uncompressed strip, which is
// read on to its rows' end where the file holds them, as libtiff reads it.
const char *tiff_decode(const std::uint8_t *data, std::uint64_t size, const tiff_image &img,
                        decoded_picture *out);

// Whether img's data decodes, as tiff_decode decodes it (null, or its
// message), without keeping its picture: fax data is decoded and drawn
// nowhere, holding nothing but the decoder's lists of changes; the other
// kinds are decoded whole and let go.  For data passed through as it
// stands, so that a damaged file fails rather than drawing a broken page.
const char *tiff_check(const std::uint8_t *data, std::uint64_t size, const tiff_image &img);

// ---- Data that goes into a document as it stands ---------------------------

enum class tiff_pass_kind {
    none,     // the image must be decoded (why_not says why)
    ccitt,    // fax data: k, black_is_1, byte_align, end_of_line, columns, rows
    jpeg,     // one complete JPEG stream (baseline or extended, Huffman)
    deflate,  // one zlib stream of rows as a decode before the samples' mapping has them
};

// Where the bytes of a passthrough form are: a span of the file's bytes
// (owned empty), or a buffer made for the purpose (owned set, offset 0).
struct tiff_pass {
    tiff_pass_kind kind = tiff_pass_kind::none;
    const char *why_not = nullptr;  // kind none: a constant text, "tiff: ..."
    std::uint64_t offset = 0, length = 0;
    malloc_ptr<std::uint8_t> owned;
    std::int32_t columns = 0, rows = 0;  // the image's width and height
    // ccitt: the K of the encoding (negative Group 4, 0 one-dimensional,
    // positive mixed one- and two-dimensional lines); whether 1 bits are
    // black (the image is min-is-black); whether each line begins on a byte
    // boundary (modified Huffman); whether EOL codes are there.
    int k = 0;
    bool black_is_1 = false, byte_align = false, end_of_line = false;
    // jpeg: the stream's components (1, 3 or 4) and whether a decoder must
    // turn its samples from YCbCr into RGB (1) or take them as they are (0).
    int components = 0;
    int color_transform = 0;
    // deflate: the rows' colour samples (1, 3 or 4), bits per sample, the
    // predictor of the rows (1 none, 2 horizontal differences), whether the
    // samples index the decoded picture's palette, and whether they are
    // grey with 0 for white, so that a writer maps them inverted.
    int colors = 0, bits = 0, predictor = 1;
    bool palette = false, inverted = false;
};

// Describes the passthrough form of img, if it has one:
//  - Compression 2, 3 and 4 in one strip (or one tile as wide as the image
//    and at least as long), fill order 1 or 2 (2 gives a reversed copy);
//  - Compression 7 (JPEG), every strip or tile a whole JPEG stream, joined
//    into one where they are one image wide, whole rows of MCUs apart from
//    the last, share their frame, scan and tables, and each strip's last
//    row is its frame's (restart markers between them);
//  - Compression 8 and 32946 in one strip, planar 1 or one sample, no
//    alpha or other extra samples, fill order 1, predictor 1 or 2, 16-bit
//    samples only in big-endian files, without a predictor and not with 0
//    for white (readers in use undo 16-bit differences, and invert 16-bit
//    samples, wrongly).
// The data is not decoded: a writer that passes it on should know it
// decodes (tiff_decode on the same image tells).  Null on success (kind
// none included), else the message (out of memory, or a damaged stream met
// while joining).
const char *tiff_passthrough(const std::uint8_t *data, std::uint64_t size, const tiff_image &img,
                             tiff_pass *out);

// ---- Files read in parts ---------------------------------------------------

// Where the bytes of a file not held whole come from: read(user, offset,
// length, to) puts its bytes [offset, offset + length) at `to`, or returns
// false.  forget, when set, is told of parts read before that no call will
// look at again: their memory may go (to then holds zeros, or anything),
// and they are read again if asked for.
struct tiff_part_reader {
    bool (*read)(void *user, std::uint64_t offset, std::uint64_t length, std::uint8_t *to) = nullptr;
    void (*forget)(void *user, std::uint64_t offset, std::uint64_t length, std::uint8_t *at) = nullptr;
    void *user = nullptr;
};

// tiff_list of a file read in parts into buf, of the file's size bytes:
// its header, then each directory of the chain and the values of the
// entries it takes, at their own offsets, each directory's forgotten once
// it is described.  The same images and message as tiff_list on the whole
// file, or the message of a read that failed or of memory that ran out.
const char *tiff_list_parts(std::uint64_t size, const tiff_part_reader &r, std::uint8_t *buf, tiff_images *out);

// Puts into buf, of the file's size bytes, what tiff_image_at, tiff_decode,
// tiff_check and tiff_passthrough read of the image whose directory lies at
// ifd (the header, its directory and values, and its chunks), each part at
// its own offset, so that they take buf as the whole file whatever the rest
// of it holds.  Whole pages of `page` bytes around the parts are read,
// each once, so that an image of a file of many costs about its own share
// (1: each part alone).  Null, or the message (out of memory, or a read
// that failed); a file the calls refuse is read as far as they look, and
// they then say why.
const char *tiff_read_parts(std::uint64_t size, std::uint64_t ifd, const tiff_part_reader &r, std::uint8_t *buf,
                            std::uint64_t page = 4096);

}  // namespace pagino

#endif
