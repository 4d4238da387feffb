// The passthrough forms: an image's data described for a writer that
// hands it to a document's own decoders as it stands.  Only fax data in one
// chunk, JPEG chunks that join into one stream (jpeg.cpp) and Deflate data
// in one strip whose rows a document's Flate predictor reads as they are
// qualify; everything else is decoded.
#include "tiff/reader.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

namespace tiffdec {

namespace {

constexpr const char *kWhyRefused = "tiff: image not decodable";
constexpr const char *kWhyCompression = "tiff: compression that no document filter reads";
constexpr const char *kWhyChunks = "tiff: more than one strip or tile";
constexpr const char *kWhyUncompressedMode = "tiff: fax data with uncompressed mode";
constexpr const char *kWhyExtra = "tiff: samples beside the colours (alpha or extra)";
constexpr const char *kWhyPlanar = "tiff: samples in planes";
constexpr const char *kWhyFillOrder = "tiff: Deflate data in fill order 2";
constexpr const char *kWhyByteOrder = "tiff: 16-bit samples in little-endian order";
constexpr const char *kWhyPredictor16 = "tiff: 16-bit samples with predictor 2";
constexpr const char *kWhyInverted16 = "tiff: 16-bit samples with 0 for white";
constexpr const char *kWhyColour = "tiff: YCbCr samples";

// Whether the image's data is one chunk that covers it as a strip would:
// one strip, or one tile as wide as the image and at least as long.
bool one_chunk(const tiff_ifd &d) {
    const chunk_layout l = layout_of(d);
    if (l.total != 1) return false;
    return !d.tiled || (d.tile_width == d.width && d.tile_length >= d.height);
}

const char *ccitt(const source &s, const tiff_ifd &d, const tiff_image &img, tiff_pass *out) {
    if (!one_chunk(d)) { out->why_not = kWhyChunks; return nullptr; }
    if ((d.compression == 3 && (d.t4_options & 2)) || (d.compression == 4 && (d.t6_options & 2))) {
        out->why_not = kWhyUncompressedMode;
        return nullptr;
    }
    chunk_span(s, d, 0, &out->offset, &out->length);
    if (d.fill_order == 2) {
        out->owned.reset(static_cast<std::uint8_t *>(std::malloc(out->length ? out->length : 1)));
        if (!out->owned) return kMsgOutOfMemory;
        for (std::uint64_t i = 0; i < out->length; ++i) {
            unsigned b = s.data[out->offset + i], r = 0;
            for (int k = 0; k < 8; ++k) r |= ((b >> k) & 1u) << (7 - k);
            out->owned.get()[i] = static_cast<std::uint8_t>(r);
        }
        out->offset = 0;
    }
    // Compression 2 codes each row one-dimensionally from a byte boundary,
    // without EOL codes; 3 has EOL codes, and two-dimensional rows when
    // T4Options bit 0 is set; 4 is Group 4.  The K of a mixed coding only
    // needs to be positive: each row's tag bit tells how it is coded.  The
    // fill bits of T4Options bit 2 are zeros before an EOL, which every fax
    // decoder skips: they need no byte alignment of the rows, which would
    // align the rows' data rather than their EOLs.
    out->kind = tiff_pass_kind::ccitt;
    out->k = d.compression == 4 ? -1 : (d.compression == 3 && (d.t4_options & 1)) ? 1 : 0;
    out->byte_align = d.compression == 2;
    out->end_of_line = d.compression == 3;
    // The coding's white runs are 0 bits; a min-is-black image shows 0 as black.
    out->black_is_1 = img.photometric == 1;
    return nullptr;
}

const char *deflate(const source &s, const tiff_ifd &d, const tiff_image &img, tiff_pass *out) {
    if (d.tiled ? !(d.tile_width == d.width && d.tile_length == d.height) : layout_of(d).total != 1) {
        out->why_not = kWhyChunks;
        return nullptr;
    }
    if (d.samples != img.colors) { out->why_not = kWhyExtra; return nullptr; }
    if (d.planar == 2 && d.samples > 1) { out->why_not = kWhyPlanar; return nullptr; }
    if (d.fill_order == 2) { out->why_not = kWhyFillOrder; return nullptr; }
    if (d.bits == 16 && !s.big_endian) { out->why_not = kWhyByteOrder; return nullptr; }
    // Poppler undoes horizontal differences of 16-bit samples byte by byte.
    if (d.bits == 16 && d.predictor == 2) { out->why_not = kWhyPredictor16; return nullptr; }
    // Ghostscript inverts 16-bit samples under /Decode [1 0] as if they
    // were of 8 bits.
    if (d.bits == 16 && img.photometric == 0) { out->why_not = kWhyInverted16; return nullptr; }
    if (img.photometric == 6) { out->why_not = kWhyColour; return nullptr; }
    chunk_span(s, d, 0, &out->offset, &out->length);
    out->kind = tiff_pass_kind::deflate;
    out->colors = img.colors;
    out->bits = d.bits;
    out->predictor = d.predictor;
    out->palette = img.palette;
    out->inverted = img.photometric == 0;
    return nullptr;
}

}  // namespace

}  // namespace tiffdec

using namespace tiffdec;

const char *tiff_passthrough(const std::uint8_t *data, std::uint64_t size, const tiff_image &img, tiff_pass *out) {
    *out = tiff_pass{};
    source s;
    s.data = data;
    s.size = size;
    std::uint64_t first;
    if (const char *e = read_header(&s, &first)) return e;
    tiff_ifd d;
    if (const char *e = read_ifd(s, img.ifd, &d)) return e;
    tiff_image fresh;
    describe(s, d, &fresh);
    out->columns = fresh.width;
    out->rows = fresh.height;
    if (fresh.refusal) {
        out->why_not = kWhyRefused;
        return nullptr;
    }
    switch (d.compression) {
    case 2: case 3: case 4: return ccitt(s, d, fresh, out);
    case 7: return jpeg_join(s, d, out);
    case 8: case 32946: return deflate(s, d, fresh, out);
    default: out->why_not = kWhyCompression; return nullptr;
    }
}

}  // namespace pagino
