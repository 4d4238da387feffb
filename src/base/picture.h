// A picture as a format's decoder hands it to the front end: its samples as
// the file stores them once decompressed, laid out as the compact writer
// takes them (rows of packed samples, most significant bits first, 16-bit
// samples big-endian), with what the file says about showing it.  Each
// format's folder fills one; only the front end turns it into a page, so
// no format needs to know the writer and the writer knows no format.
#ifndef PAGINO_BASE_PICTURE_H
#define PAGINO_BASE_PICTURE_H

#include "base/memory.h"

#include <cstdint>
#include <functional>

namespace pagino {

// What a decoder's failure was, told from its message by the decoder's own
// stage (each format's <fmt>_fault): the data is not of the format at all,
// damaged, of a kind the decoder does not take, larger than the pixel limit
// allows, or memory ran out.
enum class decode_fault { damaged, unsupported, not_format, too_large, out_of_memory };

// Whether a message is one of the texts held in `texts` (an object whose
// members are character arrays, or an array of them): a stage that keeps
// the messages of one kind of failure in one object tells its failures
// apart by where a message lies, never by its words.
template <typename T>
bool message_in(const char *message, const T &texts) {
    const char *lo = reinterpret_cast<const char *>(&texts);
    return std::less_equal<const char *>()(lo, message) && std::less<const char *>()(message, lo + sizeof texts);
}

struct decoded_picture {
    std::int32_t width = 0, height = 0;
    // Colour samples per pixel: 1 (grey, or a palette index when palette is
    // set), 3 (RGB) or 4 (CMYK, 0 no ink).  Grey is always 0 for black: a
    // decoder of a format that stores white as 0 inverts it.
    int colors = 0;
    int bits = 8;  // per sample: 1, 2, 4 or 8, or 16 (no palette then)
    // An alpha sample follows each pixel's colour (8 or 16 bits only).
    // premultiplied: the colour samples are already multiplied by it
    // (associated alpha), so showing them needs no further blending.
    bool alpha = false;
    bool premultiplied = false;
    // A palette of palette_entries RGB triples (1 to 256); the samples are
    // indices, and an index past the end shows black.  palette_alpha gives
    // the alpha of the first palette_alpha_len entries, the rest opaque.
    malloc_ptr<std::uint8_t> palette;
    std::uint32_t palette_entries = 0;
    malloc_ptr<std::uint8_t> palette_alpha;
    std::uint32_t palette_alpha_len = 0;
    // One colour (key[0], or key[0..2] for RGB, in sample values) that is
    // wholly transparent, where the format says so without an alpha sample.
    bool has_key = false;
    std::uint16_t key[3] = {};
    // height rows of row_bytes = ceil(width * (colors + alpha) * bits / 8)
    // bytes; the unused low bits that end a row are 0.
    malloc_ptr<std::uint8_t> rows;
    std::uint64_t row_bytes = 0;
    // An ICC profile of the colour samples (the palette's, if any), or null.
    malloc_ptr<std::uint8_t> icc;
    std::uint64_t icc_len = 0;
    // The resolution the file states, in pixels per inch (0 and 0: none),
    // and its orientation as EXIF numbers it (0: none, 1 as stored, 2 to 8
    // turned or mirrored).
    double x_dpi = 0, y_dpi = 0;
    int orientation = 0;
};

}  // namespace pagino

#endif
