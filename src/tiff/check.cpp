// What a directory describes, settled once for tiff_list and tiff_decode
// alike: the colour model from the photometric interpretation and the
// sample count, alpha from ExtraSamples, the picture a decode gives, and
// every kind the decoder does not take, refused by name.  Sizes are
// capped here, before any decode allocates: the picture's pixels at the
// bound every format shares, and a chunk's buffer at a bound tied to the
// picture, so that a small file declaring huge strips or tiles is refused
// from its directory alone.
#include "base/picture_make.h"
#include "tiff/reader.h"

namespace pagino {

namespace tiffdec {

namespace {

constexpr const char *kMsgValuesPastEnd = "tiff: directory entry values past the end of the file";
constexpr const char *kMsgNoSize = "tiff: image without a width or a height";
constexpr const char *kMsgSamples = "tiff: bad number of samples per pixel";
constexpr const char *kMsgSampleFormat = "tiff: unknown sample format";
constexpr const char *kMsgPlanar = "tiff: unknown planar configuration";
constexpr const char *kMsgFillOrder = "tiff: unknown fill order";
constexpr const char *kMsgPredictor = "tiff: unknown predictor";
constexpr const char *kMsgFewSamples = "tiff: fewer samples than the photometric interpretation needs";
constexpr const char *kMsgNoColorMap = "tiff: palette image without a colour map";
constexpr const char *kMsgFaxSamples = "tiff: fax compression needs one 1-bit sample";
constexpr const char *kMsgFaxPhotometric = "tiff: fax compression needs min-is-white or min-is-black";
constexpr const char *kMsgNoOffsets = "tiff: image without strip or tile offsets";
constexpr const char *kMsgFewChunks = "tiff: fewer strips or tiles than the image needs";
constexpr const char *kMsgTileSize = "tiff: bad tile size";
constexpr const char *kMsgChunkSize = "tiff: strips or tiles far larger than the image";

// A code and the message that names it (within the entry, so that
// tiff_fault finds the table a message is of).
struct named {
    int code;
    char message[72];
};

// Compressions other writers use, each refused with its name.
constexpr named kCompressions[] = {
    {6, "tiff: compression 6 (old-style JPEG) is not supported"},
    {9, "tiff: compression 9 (JBIG, T.85) is not supported"},
    {10, "tiff: compression 10 (JBIG, T.43) is not supported"},
    {32766, "tiff: compression 32766 (NeXT 2-bit) is not supported"},
    {32771, "tiff: compression 32771 (CCITT RLE, word-aligned) is not supported"},
    {32809, "tiff: compression 32809 (ThunderScan) is not supported"},
    {32895, "tiff: compression 32895 (IT8 CT padding) is not supported"},
    {32908, "tiff: compression 32908 (Pixar film) is not supported"},
    {32909, "tiff: compression 32909 (Pixar log) is not supported"},
    {32947, "tiff: compression 32947 (Kodak DCS) is not supported"},
    {34661, "tiff: compression 34661 (JBIG) is not supported"},
    {34676, "tiff: compression 34676 (SGI LogLuv) is not supported"},
    {34677, "tiff: compression 34677 (SGI LogLuv 24-bit) is not supported"},
    {34712, "tiff: compression 34712 (JPEG 2000) is not supported"},
    {34887, "tiff: compression 34887 (LERC) is not supported"},
    {34925, "tiff: compression 34925 (LZMA) is not supported"},
    {50000, "tiff: compression 50000 (Zstandard) is not supported"},
    {50001, "tiff: compression 50001 (WebP) is not supported"},
    {50002, "tiff: compression 50002 (JPEG XL) is not supported"},
};

constexpr named kPhotometrics[] = {
    {4, "tiff: photometric 4 (transparency mask) is not supported"},
    {8, "tiff: photometric 8 (CIE L*a*b*) is not supported"},
    {9, "tiff: photometric 9 (ICC L*a*b*) is not supported"},
    {10, "tiff: photometric 10 (ITU L*a*b*) is not supported"},
    {32803, "tiff: photometric 32803 (colour filter array) is not supported"},
    {32844, "tiff: photometric 32844 (LogL) is not supported"},
    {32845, "tiff: photometric 32845 (LogLuv) is not supported"},
    {34892, "tiff: photometric 34892 (linear raw) is not supported"},
};

template <std::size_t N>
const char *name_of(const named (&table)[N], int code, const char *otherwise) {
    for (const named &n : table)
        if (n.code == code) return n.message;
    return otherwise;
}

bool is_fax(int compression) { return compression >= 2 && compression <= 4; }

const char *check_compression(const tiff_ifd &d) {
    switch (d.compression) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 32773: case 32946: return nullptr;
    default: return name_of(kCompressions, d.compression, kMsgCompression);
    }
}

// The photometric interpretation, with libtiff's guess where the tag is
// missing: min-is-white for fax data, RGB for three samples or more, else
// min-is-black.
int photometric_of(const tiff_ifd &d) {
    if (d.photometric >= 0) return d.photometric;
    if (is_fax(d.compression)) return 0;
    return d.samples >= 3 ? 2 : 1;
}

int colours_of(int photometric) {
    switch (photometric) {
    case 0: case 1: case 3: return 1;
    case 2: case 6: return 3;
    case 5: return 4;
    default: return 0;
    }
}

const char *check_samples(const source &s, const tiff_ifd &d, int photometric, tiff_image *img) {
    if (d.bits_differ) return kMsgBitsDiffer;
    if (d.bits != 1 && d.bits != 2 && d.bits != 4 && d.bits != 8 && d.bits != 16) return kMsgBits;
    if (d.samples < 1 || d.samples > 64) return kMsgSamples;
    if (d.sample_format == 2) return kMsgSigned;
    if (d.sample_format == 3) return kMsgFloat;
    if (d.sample_format != 1) return kMsgSampleFormat;
    const int colours = colours_of(photometric);
    if (colours == 0) return name_of(kPhotometrics, photometric, kMsgPhotometric);
    if (d.samples < colours) return kMsgFewSamples;
    if (photometric == 5 && d.ink_set != 1) return kMsgInkSet;
    if (photometric == 3) {
        if (d.bits == 16) return kMsgPalette16;
        if (d.colormap.count < 3 * (std::uint64_t{1} << d.bits)) return kMsgNoColorMap;
    }
    img->colors = colours;
    img->out_bits = d.bits;
    img->palette = photometric == 3;
    if (d.samples > colours && d.extra_samples.present()) {
        const std::uint64_t kind = view_uint(s, d.extra_samples, 0);
        img->alpha = kind == 1 ? tiff_alpha::associated : kind == 2 ? tiff_alpha::unassociated : tiff_alpha::none;
    }
    if (img->alpha != tiff_alpha::none) {
        if (photometric == 3) return kMsgPaletteAlpha;
        if (d.bits < 8) return kMsgAlphaBits;
        img->out_alpha = true;
        img->premultiplied = img->alpha == tiff_alpha::associated;
    }
    return nullptr;
}

const char *check_coding(const tiff_ifd &d, int photometric, tiff_image *img) {
    if (d.planar != 1 && d.planar != 2) return kMsgPlanar;
    if (d.fill_order != 1 && d.fill_order != 2) return kMsgFillOrder;
    if (d.compression == 5 || d.compression == 8 || d.compression == 32946) {
        if (d.predictor == 3) return kMsgPredictor3;
        if (d.predictor != 1 && d.predictor != 2) return kMsgPredictor;
        if (d.predictor == 2 && d.bits != 8 && d.bits != 16) return kMsgPredictorBits;
    }
    if (is_fax(d.compression)) {
        if (d.samples != 1 || d.bits != 1) return kMsgFaxSamples;
        if (photometric != 0 && photometric != 1) return kMsgFaxPhotometric;
    }
    if (d.compression == 7) {
        if (d.bits != 8) return kMsgJpegBits;
        if (photometric == 3) return kMsgJpegPalette;
        if (photometric == 6 && d.planar == 2) return kMsgJpegPlanarYcc;
        if (d.samples != colours_of(photometric)) return kMsgJpegExtra;
        // The JPEG stream's own sampling rules its YCbCr: it is decoded to RGB.
        img->out_bits = 8;
    } else if (photometric == 6) {
        if (d.bits != 8) return kMsgYccBits;
        if (d.planar == 2) return kMsgYccPlanar;
        if (d.samples != 3) return kMsgYccSamples;
        auto ok = [](int f) { return f == 1 || f == 2 || f == 4; };
        if (!ok(d.subsample_h) || !ok(d.subsample_v)) return kMsgYccSubsampling;
    }
    return nullptr;
}

std::uint64_t div_up(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

// The bytes of width pixels of n samples of bits each, or ~0 past 2^62.
std::uint64_t row_bytes_of(std::uint64_t width, std::uint64_t n, std::uint64_t bits) {
    if (width > (std::uint64_t{1} << 40) || n > 64) return ~std::uint64_t{0};
    return div_up(width * n * bits, 8);
}

const char *check_layout(const tiff_ifd &d, const tiff_image &img, std::uint64_t *chunk_bytes) {
    if (d.tiled && (d.tile_width == 0 || d.tile_length == 0 || d.tile_width > (std::uint64_t{1} << 24) ||
                    d.tile_length > (std::uint64_t{1} << 24)))
        return kMsgTileSize;
    if (!d.offsets.present()) return kMsgNoOffsets;
    const chunk_layout l = layout_of(d);
    if (d.offsets.count < l.total || (d.counts.present() && d.counts.count < l.total)) return kMsgFewChunks;
    // A chunk is decoded only as far down as the image reaches.
    const std::uint64_t rows = l.length < d.height ? l.length : d.height;
    std::uint64_t per_row = row_bytes_of(l.width, static_cast<std::uint64_t>(l.samples), static_cast<std::uint64_t>(d.bits));
    if (photometric_of(d) == 6 && d.compression != 7) per_row = ycbcr_bytes(d, l.width, 1) * static_cast<std::uint64_t>(d.subsample_v);
    const std::uint64_t picture = static_cast<std::uint64_t>(img.width) * static_cast<std::uint64_t>(img.height) * 8;
    // Tiles and strips may reach past the image, but a chunk that takes far
    // more memory than the whole picture is no image a writer made.
    const std::uint64_t bound = 2 * picture + (std::uint64_t{16} << 20);
    if (per_row > bound || rows * per_row > bound) return kMsgChunkSize;
    *chunk_bytes = rows * per_row;
    if (d.compression == 7) *chunk_bytes = l.width * rows * 4;  // the RGBA8 of one JPEG chunk
    return nullptr;
}

// Working memory beside the picture and the chunk buffer: a reversed copy
// of the largest chunk for fill order 2 (fax data aside, read as it is),
// the window that takes rows out of a Deflate stream longer than them, the
// spliced stream of a JPEG chunk and the JPEG decoder's planes.
std::uint64_t extra_bytes(const source &s, const tiff_ifd &d) {
    std::uint64_t extra = 0;
    const bool reversed = d.fill_order == 2 && d.compression != 1 && !is_fax(d.compression);
    if (reversed || d.compression == 7) {
        const chunk_layout l = layout_of(d);
        std::uint64_t largest = 0;
        for (std::uint64_t i = 0; i < l.total; ++i) {
            std::uint64_t at, n;
            chunk_span(s, d, i, &at, &n);
            largest = n > largest ? n : largest;
        }
        extra += largest;
        if (d.compression == 7) extra += d.jpeg_tables.count + 4 * l.width * (l.length < d.height ? l.length : d.height);
    }
    if (d.compression == 8 || d.compression == 32946) extra += std::uint64_t{256} << 10;
    return extra;
}

}  // namespace

chunk_layout layout_of(const tiff_ifd &d) {
    chunk_layout l;
    if (d.tiled) {
        l.width = d.tile_width;
        l.length = d.tile_length;
        l.across = div_up(d.width, d.tile_width);
        l.down = div_up(d.height, d.tile_length);
    } else {
        // RowsPerStrip 0 makes no strip at all: taken as the whole image.
        const std::uint64_t rps = d.rows_per_strip == 0 || d.rows_per_strip > d.height ? d.height : d.rows_per_strip;
        l.width = d.width;
        l.length = rps;
        l.across = 1;
        l.down = div_up(d.height, rps);
    }
    l.planes = d.planar == 2 ? d.samples : 1;
    l.samples = d.planar == 2 ? 1 : d.samples;
    l.per_plane = l.across * l.down;
    l.total = l.per_plane * static_cast<std::uint64_t>(l.planes);
    return l;
}

void chunk_span(const source &s, const tiff_ifd &d, std::uint64_t i, std::uint64_t *offset, std::uint64_t *length) {
    const std::uint64_t at = view_uint(s, d.offsets, i);
    std::uint64_t n = d.counts.present() ? view_uint(s, d.counts, i) : ~std::uint64_t{0};
    if (at >= s.size) n = 0;
    else if (n > s.size - at) n = s.size - at;
    *offset = at >= s.size ? s.size : at;
    *length = n;
}

void describe(const source &s, const tiff_ifd &d, tiff_image *img) {
    img->ifd = d.at;
    img->samples = d.samples;
    img->bits = d.bits;
    img->compression = d.compression;
    img->planar = d.planar;
    img->tiled = d.tiled;
    img->subfile_type = static_cast<std::uint32_t>(d.subfile_type);
    const int photometric = photometric_of(d);
    img->photometric = photometric;
    img->orientation = d.orientation >= 1 && d.orientation <= 8 ? d.orientation : 0;
    const double xr = view_rational(s, d.x_res, 0), yr = view_rational(s, d.y_res, 0);
    if (xr > 0 && yr > 0 && (d.res_unit == 2 || d.res_unit == 3)) {
        const double scale = d.res_unit == 3 ? 2.54 : 1.0;
        img->x_dpi = xr * scale;
        img->y_dpi = yr * scale;
    }
    if (d.icc.present() && type_size(d.icc.type) == 1) {
        img->icc_offset = d.icc.at;
        img->icc_len = d.icc.count;
    }
    if (d.values_past_end) {
        img->refusal = kMsgValuesPastEnd;
        return;
    }
    if (!d.has_width || !d.has_height || d.width == 0 || d.height == 0) {
        img->refusal = kMsgNoSize;
        return;
    }
    if (d.width > 0x7FFFFFFF || d.height > 0x7FFFFFFF || d.width * d.height > kMaxPicturePixels) {
        img->refusal = kMsgTooLarge;
        return;
    }
    img->width = static_cast<std::int32_t>(d.width);
    img->height = static_cast<std::int32_t>(d.height);
    const char *e = check_compression(d);
    if (!e) e = check_samples(s, d, photometric, img);
    if (!e) e = check_coding(d, photometric, img);
    if (photometric == 6) img->colors = 3;
    std::uint64_t chunk = 0;
    if (!e) e = check_layout(d, *img, &chunk);
    if (e) {
        img->refusal = e;
        return;
    }
    const std::uint64_t out_samples = static_cast<std::uint64_t>(img->colors + (img->out_alpha ? 1 : 0));
    const std::uint64_t rows = row_bytes_of(d.width, out_samples, static_cast<std::uint64_t>(img->out_bits)) * d.height;
    img->decode_bytes = rows + chunk + extra_bytes(s, d);
}

}  // namespace tiffdec

decode_fault tiff_fault(const char *message) {
    using namespace tiffdec;
    if (message == nullptr) return decode_fault::damaged;
    if (message_in(message, kOtherTexts.not_tiff)) return decode_fault::not_format;
    if (message_in(message, kOtherTexts.too_large)) return decode_fault::too_large;
    if (message_in(message, kOtherTexts.out_of_memory)) return decode_fault::out_of_memory;
    if (message_in(message, kRefusedTexts) || message_in(message, kCompressions) || message_in(message, kPhotometrics))
        return decode_fault::unsupported;
    return decode_fault::damaged;
}

}  // namespace pagino
