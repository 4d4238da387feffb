// The image streams of the compact mode: samples laid out as PNG lays them
// out (rows of packed samples, 16-bit ones big-endian), filtered row by row
// with the PNG predictors and deflated by the library's own encoder, or a
// stream already so filtered and deflated passed through as it stands.
// Transparency becomes a soft mask, or a colour-key mask where one colour
// is all of it.  The writer's side only: which file the samples came from
// is the front end's business.
#ifndef PAGINO_PDF_COMPACT_H
#define PAGINO_PDF_COMPACT_H

#include "base/follow.h"
#include "base/memory.h"

#include <cstdint>
#include <string>

namespace pagino {

class pdf_grey_follower;
struct pdf_blob;

// What an image's samples are.
struct pdf_samples {
    std::int32_t width = 0, height = 0;
    // Samples of colour per pixel: 1 (grey or palette index), 3 (RGB) or 4
    // (CMYK, which keeps its samples: the reductions are of grey and RGB).
    int colors = 0;
    int bits = 8;        // bits per sample: 1, 2, 4, 8 or 16
    bool alpha = false;  // an alpha sample follows each pixel's colour (8 or 16 bits only)
    const std::uint8_t *palette = nullptr;  // RGB triples: the samples are indices
    std::uint32_t palette_entries = 0;
    const std::uint8_t *palette_alpha = nullptr;  // alpha of the first entries; the rest opaque
    std::uint32_t palette_alpha_len = 0;
    bool has_key = false;  // a colour (key[0], or key[0..2] for RGB) that is transparent
    std::uint16_t key[3] = {};
    // The samples: height rows of row_bytes bytes, without filter bytes ...
    const std::uint8_t *rows = nullptr;
    std::uint64_t row_bytes = 0;
    // ... or a zlib stream of rows filtered with the PNG predictors, taken
    // as it stands (no alpha, no key, no palette alpha then).  Given with
    // the rows, it is what the smallest of the reduced forms must beat.
    // Its rows may instead be unfiltered (predictor 1) or of horizontal
    // differences (2, as TIFF codes them), and grey with 0 for white
    // (zlib_inverted) where the rows have 0 for black.
    const std::uint8_t *zlib = nullptr;
    std::uint64_t zlib_len = 0;
    int zlib_predictor = 15;
    bool zlib_inverted = false;
    // An ICC profile for the colour samples (the palette's, if any); used
    // only if its colour space has as many components.
    const std::uint8_t *icc = nullptr;
    std::uint64_t icc_len = 0;
    // The grey form of the rows, made while they were decoded, where it was
    // (complete() true); taken only where it is the form the picture gets.
    pdf_grey_follower *grey_made = nullptr;
};

// The 8-bit grey form of a large opaque 8-bit RGB picture, compressed
// while a decoder reconstructs its rows (as pdf_compact_prepare would
// compress it), on the chance that every pixel is grey: a pixel that is
// not stops it.  The bytes are the same either way; only the time differs.
class pdf_grey_follower final : public rows_follower {
public:
    pdf_grey_follower(std::int32_t width, std::int32_t height);
    ~pdf_grey_follower();
    pdf_grey_follower(const pdf_grey_follower &) = delete;
    pdf_grey_follower &operator=(const pdf_grey_follower &) = delete;

    void rows(const std::uint8_t *base, std::uint64_t row_bytes, std::uint64_t first, std::uint64_t end) override;
    void ended(bool all) override;
    int helpers() const override;
    void help(int i) override;

    // Once the decode has succeeded: what is left done; true if every pixel
    // is grey and the stream is made.
    bool complete();
    // The stream complete() made, once, as an image stream's data.
    bool take(pdf_blob *out);

    // The grey levels met so far: after complete(), every level of the
    // picture.
    const bool *levels() const;

private:
    struct state;
    state *st_;
};

// A stream's data, owned or borrowed.
struct pdf_blob {
    malloc_ptr<std::uint8_t> owned;
    const std::uint8_t *data = nullptr;
    std::uint64_t size = 0;
};

// An image ready to be written: its streams compressed, its dictionary
// entries known but for the numbers of the objects it refers to.  The
// streams may be smaller than the page's image: a picture of one colour is
// a single pixel, stretched like any image over the image's place.
struct pdf_compact_image {
    std::int32_t width = 0, height = 0;  // of the image stream
    int colors = 0, bits = 8;      // of the image stream (colors 1 for indices)
    std::string indexed;           // "" or the palette: " hival (RGBRGB...)" or " hival (GG...)"
    int index_colors = 3;          // components of each palette entry: 3 RGB, 1 grey
    // How the image stream is coded: predictor-15 zlib data, zlib data of
    // the samples as they are (no predictor), zlib data of horizontal
    // differences (predictor 2), or CCITT Group 4 (K -1, BlackIs1 false) of
    // 1-bit samples.  decode_inverted: grey samples with 0 for white.
    enum filter_kind { kFlate, kFlatePlain, kFlateDifferences, kCcitt };
    filter_kind filter = kFlate;
    bool decode_inverted = false;
    pdf_blob image;
    bool has_smask = false;
    int smask_bits = 8;
    std::int32_t smask_width = 0, smask_height = 0;
    pdf_blob smask;                // predictor-15 zlib data, one grey sample per pixel
    bool mask_plain = false;       // the soft or explicit mask's zlib data has no predictor
    std::string mask;              // "" or a colour-key mask array "[k k ...]"
    // Or an explicit mask: a 1-bit image of the page's image size, 1 where
    // the picture is wholly transparent (predictor-15 zlib data).
    bool has_stencil = false;
    std::int32_t stencil_width = 0, stencil_height = 0;
    pdf_blob stencil;
    int icc_components = 0;        // 0: no profile
    pdf_blob icc;                  // the profile, a zlib stream
};

// Prepares the streams of s.  false if memory runs out.  This is where
// every compact picture that is not JPEG gets its form, whoever loaded it.
bool pdf_compact_prepare(const pdf_samples &s, pdf_compact_image *out);
// The same for width x height RGBA8 pixels.
bool pdf_compact_prepare_rgba(const std::uint8_t *rgba, std::int32_t width, std::int32_t height,
                              pdf_compact_image *out);

// The form of a prepared image as a reader must draw it: its samples
// ("grey", "rgb", "cmyk" or "indexed"), their bits, and how its
// transparency is kept ("none", "key", "key0" for a key on a palette's
// entry 0, "stencil" for a 1-bit mask, "smask"), as "indexed 4 key0"; a
// stream passed through with horizontal differences or inverted grey says
// so after them ("grey 8 none differences inverted").
std::string pdf_compact_form(const pdf_compact_image &im);

// Every form the reductions can make.  A palette's key below 8 bits is
// always on entry 0, since MuPDF applies a key to indices of 1, 2 or 4 bits
// only when it is 0; 16-bit samples never take a key.  The readers' test
// draws each of these.
inline constexpr const char *kPdfCompactForms[] = {
    "grey 1 none",    "grey 1 key",     "grey 1 stencil",    "grey 1 smask",    "grey 2 none",
    "grey 2 key",     "grey 2 stencil", "grey 2 smask",      "grey 4 none",     "grey 4 key",
    "grey 4 stencil", "grey 4 smask",   "grey 8 none",       "grey 8 key",      "grey 8 stencil",
    "grey 8 smask",   "grey 16 none",   "grey 16 stencil",   "grey 16 smask",   "rgb 8 none",
    "rgb 8 key",      "rgb 8 stencil",  "rgb 8 smask",       "rgb 16 none",     "rgb 16 stencil",
    "rgb 16 smask",   "indexed 1 none", "indexed 1 key0",    "indexed 1 stencil", "indexed 1 smask",
    "indexed 2 none", "indexed 2 key0", "indexed 2 stencil", "indexed 2 smask", "indexed 4 none",
    "indexed 4 key0", "indexed 4 stencil", "indexed 4 smask", "indexed 8 none", "indexed 8 key",
    "indexed 8 key0", "indexed 8 stencil", "indexed 8 smask"};

// The forms of samples the reductions keep as they came, beside those:
// CMYK, and a TIFF's Deflate data passed through, whose rows may be of
// horizontal differences or of grey with 0 for white.  The readers' test
// of the new formats draws each.
inline constexpr const char *kPdfCompactKeptForms[] = {
    "cmyk 8 none",          "cmyk 8 smask",          "cmyk 16 none",          "cmyk 16 smask",
    "grey 8 none differences", "rgb 8 none differences", "indexed 8 none differences",
    "grey 1 none inverted", "grey 2 none inverted",  "grey 4 none inverted",  "grey 8 none inverted",
    "grey 8 none differences inverted"};

// The number of colour components an ICC profile describes (1, 3 or 4), or 0
// if it is no profile a PDF reader takes (too short, a size field that
// disagrees with its length, another colour space).
int icc_components(const std::uint8_t *icc, std::uint64_t n);

// An ICC profile as the zlib stream of its object.  false if memory runs out.
bool pdf_compact_icc(const std::uint8_t *icc, std::uint64_t n, pdf_blob *out);

}  // namespace pagino

#endif
