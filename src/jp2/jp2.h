// What the JPEG 2000 stage offers: a JP2 file or a raw codestream described
// from its headers alone, for a writer that embeds its bytes unchanged as a
// /JPXDecode image.  Nothing is decoded.
#ifndef PAGINO_JP2_JP2_H
#define PAGINO_JP2_JP2_H

#include "base/picture.h"

#include <cstddef>
#include <cstdint>

namespace pagino {

// What a message of this stage says went wrong (see decode_fault): a kind
// refused by name is unsupported, as are files of the later formats that
// lack the jp2 brand.
decode_fault jp2_fault(const char *message);

// Whether the bytes begin as a JP2 file (its signature box) or as a raw
// codestream (SOC then SIZ): the test that tells the format by content.
bool jp2_signature(const std::uint8_t *data, std::uint64_t size);

// How the colour of the samples is given.
enum class jp2_colour {
    none,       // a raw codestream, or a JP2 file without a colr box readers take
    srgb,       // enumerated sRGB
    greyscale,  // enumerated greyscale
    sycc,       // enumerated sYCC
    cmyk,       // enumerated CMYK (12, of the JPX brand), which readers draw when told the space
    icc,        // an ICC profile (colr method 2 or 3), at icc_at
};

struct jp2_info {
    bool boxed = false;  // a JP2 file; false for a raw codestream
    std::int32_t width = 0, height = 0;  // the image area of the reference grid
    int components = 0;  // in the codestream, alpha included
    int colors = 0;      // colour channels: 1, 3 or 4 (a palette's columns, if any)
    int bits = 0;        // per component, 1 to 16 (all alike)
    jp2_colour colour = jp2_colour::none;
    std::uint64_t icc_at = 0, icc_len = 0;  // the profile's bytes in the file
    // An opacity channel from cdef: 0 none, 1 opacity, 2 premultiplied
    // opacity; the /SMaskInData value that makes a reader use it.
    int smask_in_data = 0;
    double x_dpi = 0, y_dpi = 0;  // from resc, else resd; 0 if neither
    std::uint64_t codestream_at = 0, codestream_len = 0;
    // What a writer embeds: the whole file, a JP2 file or a codestream
    // alike, which PDF readers take as they stand.
    std::uint64_t embed_at = 0, embed_len = 0;
};

// Reads the headers of a JP2 file (signature, ftyp with the jp2 brand among
// its compatible ones, jp2h: ihdr, colr, cdef, res; the first jp2c box) or
// of a raw codestream (SOC, SIZ).  Null and *out filled, or a constant
// "jp2: ..." message.  What PDF readers cannot show is refused by name:
// colour channels other than 1, 3 or 4 (opacity aside), components of
// different depths, depths above 16 bits, signed samples (MuPDF, poppler
// and Ghostscript each draw them otherwise, or not at all) and colour
// spaces other than sRGB, greyscale, sYCC, CMYK or an ICC profile.  A palette
// (pclr), which all three apply, counts its columns as the colours.
// The pixel limit of the decoders does not apply: nothing is allocated for
// the pixels, which the PDF reader decodes.
const char *jp2_read(const std::uint8_t *data, std::uint64_t size, jp2_info *out);

// jp2_read of a file of `size` bytes of which the first `have` are given:
// the headers, which lie before the codestream's data, are all it reads.
// A failure where have is below size may be the bytes' end: a caller reads
// more and asks again (with the whole file the answer is jp2_read's).
const char *jp2_read_prefix(const std::uint8_t *data, std::uint64_t have, std::uint64_t size, jp2_info *out);

// The boxes before a raw codestream (info from jp2_read of it) of 1, 3 or
// 4 components that make it a JP2 file: signature, file type, a header
// with ihdr and an enumerated colr (greyscale, sRGB or, in a file of the
// JPX brand, CMYK by the component count) and the codestream box's own
// header.  The codestream follows them unchanged.  Writes at most
// kJp2WrapMax bytes to out and returns how many; 0 for a JP2 file or
// another component count.
constexpr std::size_t kJp2WrapMax = 104;
std::size_t jp2_wrap_codestream(const jp2_info &info, std::uint8_t *out);

}  // namespace pagino

#endif
