/*
 * Writes TIFF files through libtiff, reads them back through it as reference data, and builds
 * other files byte by byte without it. Written pages pass from shape and samples through chunk_of
 * or ycc_units into encoded tiles or strips; ref_samples runs the other way, decoding chunks and
 * unpacking them into one flat array. The four functions that open a file with libtiff start with
 * quiet(), which installs the message handlers and clears the two globals they fill, so such calls
 * must not overlap. lzw_encode and maker stand apart from libtiff: maker appends to one growing
 * buffer and patches offsets into it, in the byte order chosen at construction.
 */
#include "tiff_files.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>

namespace tifftest {

namespace {

// Shared by the libtiff handlers and the functions below. A later message overwrites an earlier
// one, so this holds the last thing libtiff said since quiet().
std::string g_message;
bool g_warned = false;

// Installed for errors and warnings alike, so g_warned does not tell which of the two came. Text
// beyond 511 characters is cut by vsnprintf.
void on_message(const char *module, const char *fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    g_message = std::string(module ? module : "") + ": " + text;
    g_warned = true;
}

// The handlers are global to libtiff, and the reset keeps a message from an earlier call out of
// this call's result.
void quiet() {
    TIFFSetErrorHandler(on_message);
    TIFFSetWarningHandler(on_message);
    g_warned = false;
    g_message.clear();
}

// Packs n samples of `bits` each from the most significant bit; 16-bit
// samples as machine-order words, as libtiff's encoded writes take them.
void pack(const std::uint16_t *v, std::size_t n, int bits, std::uint8_t *out) {
    if (bits == 16) {
        std::memcpy(out, v, 2 * n);
        return;
    }
    if (bits == 8) {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(v[i]);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t bit = i * static_cast<std::size_t>(bits);
        // ORs into the byte, so out must arrive zeroed, as chunk_of provides. With 2 bits, sample
        // 3 starts at bit 6 and is shifted by 8 - 2 - 6 = 0, into the lowest bits of byte 0. The
        // shift stays non-negative only because 1, 2 and 4 divide 8 and no sample straddles two
        // bytes.
        out[bit / 8] = static_cast<std::uint8_t>(out[bit / 8] | (v[i] << (8 - bits - bit % 8)));
    }
}

// The inverse of pack for one sample: k counts samples from the row's start, not pixels. 16-bit
// words are copied out with memcpy because the byte buffer promises no alignment.
unsigned unpack(const std::uint8_t *row, std::size_t k, int bits) {
    if (bits == 16) {
        std::uint16_t w;
        std::memcpy(&w, row + 2 * k, 2);
        return w;
    }
    if (bits == 8) return row[k];
    const std::size_t bit = k * static_cast<std::size_t>(bits);
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

std::size_t row_bytes(int width, int samples, int bits) {
    // Rounds up to whole bytes, since each row starts on a byte: 17 one-bit samples take (17 + 7)
    // / 8 = 3 bytes.
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(samples) * static_cast<std::size_t>(bits) + 7) / 8;
}

// The samples of the chunk at (x0, y0) of cw x ch pixels (plane p, or
// every sample with p < 0) packed into rows; pixels outside the image 0.
bytes chunk_of(const page &pg, int x0, int y0, int cw, int ch, int p) {
    const shape &s = pg.s;
    const int n = p < 0 ? s.samples : 1;
    const std::size_t rb = row_bytes(cw, n, s.bits);
    bytes out(rb * static_cast<std::size_t>(ch), 0);
    std::vector<std::uint16_t> row(static_cast<std::size_t>(cw) * static_cast<std::size_t>(n));
    for (int y = 0; y < ch; ++y) {
        // The row buffer is reused, so without this a row below the image would repeat the samples
        // of the row before it.
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < cw; ++x)
            for (int k = 0; k < n; ++k) {
                // Leaves the zero in place. In an image 37 wide with tiles of 16, the third tile
                // starts at x = 32 and only its first 5 columns hold samples.
                if (x0 + x >= s.width || y0 + y >= s.height) continue;
                const std::size_t at = (static_cast<std::size_t>(y0 + y) * static_cast<std::size_t>(s.width) + static_cast<std::size_t>(x0 + x)) * static_cast<std::size_t>(s.samples);
                // The source is always interleaved. With p < 0 all samples of the pixel are copied
                // side by side; otherwise n is 1 and only sample p is picked out of each pixel.
                row[static_cast<std::size_t>(x * n + k)] = pg.samples[at + static_cast<std::size_t>(p < 0 ? k : p)];
            }
        pack(row.data(), row.size(), s.bits, out.data() + rb * static_cast<std::size_t>(y));
    }
    return out;
}

// YCbCr data units of a strip: each unit's luma, then the chroma of its
// top-left pixel.
bytes ycc_units(const page &pg, int y0, int rows) {
    // Expects three samples of 8 bits a pixel. With 2 x 2 subsampling a unit is 4 luma bytes, one
    // Cb and one Cr, so 6 bytes for 4 pixels.
    const shape &s = pg.s;
    const int h = s.subsample_h, v = s.subsample_v;
    bytes out;
    for (int uy = y0; uy < y0 + rows; uy += v)
        for (int ux = 0; ux < s.width; ux += h) {
            auto at = [&](int x, int y, int k) -> std::uint8_t {
                // Units that hang over the right or bottom edge repeat the last column or row. At
                // width 17 and h = 2 the last unit starts at 16, and its second luma, x = 17, is
                // taken from x = 16 again.
                x = x < s.width ? x : s.width - 1;
                y = y < s.height ? y : s.height - 1;
                return static_cast<std::uint8_t>(pg.samples[(static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) + static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(k)]);
            };
            for (int j = 0; j < v; ++j)
                for (int i = 0; i < h; ++i) out.push_back(at(ux + i, uy + j, 0));
            out.push_back(at(ux, uy, 1));
            out.push_back(at(ux, uy, 2));
        }
    return out;
}

// Sets the tags, writes the chunks, then closes the directory. The order of the tags matters:
// libtiff knows the predictor, Group 3 and JPEG tags only once the compression is set, and it
// reads the colour map's length from the bits per sample. On false the file stays open for
// write_tiff to close.
bool write_page(TIFF *t, const page &pg) {
    const shape &s = pg.s;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(s.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(s.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(t, TIFFTAG_FILLORDER, s.fill_order);
    if (s.predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, s.predictor);
    if (!s.extra.empty()) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(s.extra.size()), s.extra.data());
    if (s.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, s.orientation);
    if (s.subfile_type) TIFFSetField(t, TIFFTAG_SUBFILETYPE, s.subfile_type);
    if (s.x_res > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, s.x_res);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, s.y_res);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, s.res_unit);
    }
    if (!s.colormap.empty()) {
        // The map is three equal runs, all reds, then greens, then blues, and libtiff takes a
        // pointer to each.
        const std::size_t n = s.colormap.size() / 3;
        TIFFSetField(t, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + n, s.colormap.data() + 2 * n);
    }
    if (!s.icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(s.icc.size()), s.icc.data());
    if (s.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, s.t4_options);
    if (s.compression == COMPRESSION_JPEG) {
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, s.jpeg_quality);
        if (s.jpeg_rgb_in) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (s.subsample_h) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, s.subsample_h, s.subsample_v);
    // Separate planes are written one after another, each with its own full set of chunks;
    // interleaved data is a single pass with p = -1 handed to chunk_of.
    const int planes = s.planar == 2 ? s.samples : 1;
    if (s.tile_w) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tile_w);
        TIFFSetField(t, TIFFTAG_TILELENGTH, s.tile_h);
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < s.height; y += s.tile_h)
                for (int x = 0; x < s.width; x += s.tile_w) {
                    // Tiles keep their full size even at the image's edge, so the buffer is tile_w
                    // x tile_h with zeros outside the picture.
                    bytes b = chunk_of(pg, x, y, s.tile_w, s.tile_h, planes > 1 ? p : -1);
                    const ttile_t i = TIFFComputeTile(t, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0, static_cast<std::uint16_t>(p));
                    if (TIFFWriteEncodedTile(t, i, b.data(), static_cast<tmsize_t>(b.size())) < 0) return false;
                }
    } else {
        const int rps = s.rows_per_strip ? s.rows_per_strip : s.height;
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
        const int strips = (s.height + rps - 1) / rps;
        for (int p = 0; p < planes; ++p)
            for (int k = 0; k < strips; ++k) {
                // The last strip is cut to the rows left: height 9 with 4 rows a strip gives 3
                // strips of 4, 4 and 1 rows.
                const int y = k * rps, rows = rps < s.height - y ? rps : s.height - y;
                bytes b = s.subsample_h ? ycc_units(pg, y, rows) : chunk_of(pg, 0, y, s.width, rows, planes > 1 ? p : -1);
                // Strips are numbered through one plane before the next begins: with 3 strips a
                // plane, plane 1 starts at strip 3.
                if (TIFFWriteEncodedStrip(t, static_cast<std::uint32_t>(p * strips + k), b.data(), static_cast<tmsize_t>(b.size())) < 0)
                    return false;
            }
    }
    // Ends this page's directory, so that the next page's tags go into a fresh one.
    return TIFFWriteDirectory(t) != 0;
}

}  // namespace

// The same shape and seed give the same samples, since mt19937's sequence is fixed by the
// standard. Samples 0 to 6 of each 21 come from the stepped formula, which holds a value for 5
// indexes (at 8 bits: 0 five times, then 37 twice); the other 14 are random.
std::vector<std::uint16_t> pattern(const shape &s, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const unsigned top = s.bits == 16 ? 65535u : (1u << s.bits) - 1;
    std::vector<std::uint16_t> v(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height) * static_cast<std::size_t>(s.samples));
    // Runs as well as noise, so that the compressors have repeats to find.
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::uint16_t>((i / 7) % 3 == 0 ? ((i / 5) * 37) % (top + 1) : rng() % (top + 1));
    return v;
}

bool write_tiff(const std::string &path, const std::vector<page> &pages, bool big_endian, bool bigtiff,
                std::string *error) {
    quiet();
    std::string mode = "w";
    // libtiff's mode letters: "b" or "l" forces the byte order whatever the machine's, and "8"
    // asks for BigTIFF.
    mode += big_endian ? "b" : "l";
    if (bigtiff) mode += "8";
    TIFF *t = TIFFOpen(path.c_str(), mode.c_str());
    if (!t) {
        if (error) *error = g_message;
        return false;
    }
    bool ok = true;
    // After the first failure the remaining pages are skipped, but the file is still closed below.
    for (const page &pg : pages) ok = ok && write_page(t, pg);
    TIFFClose(t);
    if (!ok && error) *error = g_message;
    return ok;
}

std::vector<std::uint16_t> ref_samples(const std::string &path, int dir, bool *warned) {
    quiet();
    std::vector<std::uint16_t> out;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return out;
    if (!TIFFSetDirectory(t, static_cast<tdir_t>(dir))) {
        TIFFClose(t);
        return out;
    }
    std::uint32_t w = 0, h = 0, tw = 0, th = 0, rps = 0;
    std::uint16_t spp = 1, bits = 1, planar = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // The defaulted getter supplies the standard's value when the file leaves the tag out.
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    const bool tiled = TIFFIsTiled(t);
    if (tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    } else {
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
        // An absent RowsPerStrip defaults to the largest 32-bit value, meaning one strip; without
        // the clamp the buffer would be sized for that many rows.
        if (rps > h) rps = h;
        // A strip is treated as a tile as wide as the image, so one loop serves both layouts.
        tw = w;
        th = rps;
    }
    out.assign(static_cast<std::size_t>(w) * h * spp, 0);
    const int planes = planar == 2 ? spp : 1, n = planar == 2 ? 1 : spp;
    const std::size_t rb = row_bytes(static_cast<int>(tw), n, bits);
    bytes buf(rb * th);
    bool ok = true;
    for (int p = 0; p < planes && ok; ++p)
        for (std::uint32_t y0 = 0; y0 < h && ok; y0 += th)
            for (std::uint32_t x0 = 0; x0 < w && ok; x0 += tw) {
                tmsize_t got = tiled ? TIFFReadEncodedTile(t, TIFFComputeTile(t, x0, y0, 0, static_cast<std::uint16_t>(p)), buf.data(), static_cast<tmsize_t>(buf.size()))
                                     : TIFFReadEncodedStrip(t, TIFFComputeStrip(t, y0, static_cast<std::uint16_t>(p)), buf.data(), static_cast<tmsize_t>(buf.size()));
                if (got < 0) ok = false;
                // Drops the padding of edge tiles and the unused rows of a short last strip: with
                // h = 9 and 4 rows a strip, the third strip gives one row.
                for (std::uint32_t y = 0; y < th && y0 + y < h; ++y)
                    for (std::uint32_t x = 0; x < tw && x0 + x < w; ++x)
                        for (int k = 0; k < n; ++k)
                            out[((y0 + y) * static_cast<std::size_t>(w) + x0 + x) * spp + static_cast<std::size_t>(planes > 1 ? p : k)] =
                                static_cast<std::uint16_t>(unpack(buf.data() + rb * y, x * static_cast<std::size_t>(n) + static_cast<std::size_t>(k), bits));
            }
    TIFFClose(t);
    if (warned) *warned = g_warned;
    // One chunk that fails empties the whole result, so a caller never compares against
    // half-decoded samples.
    if (!ok) out.clear();
    return out;
}

bytes ref_raw_chunk(const std::string &path, int dir, int i) {
    quiet();
    bytes out;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return out;
    if (TIFFSetDirectory(t, static_cast<tdir_t>(dir))) {
        const bool tiled = TIFFIsTiled(t);
        const std::uint64_t n = tiled ? TIFFGetStrileByteCount(t, static_cast<std::uint32_t>(i)) : TIFFGetStrileByteCount(t, static_cast<std::uint32_t>(i));
        out.resize(n);
        const tmsize_t got = tiled ? TIFFReadRawTile(t, static_cast<std::uint32_t>(i), out.data(), static_cast<tmsize_t>(n))
                                   : TIFFReadRawStrip(t, static_cast<std::uint32_t>(i), out.data(), static_cast<tmsize_t>(n));
        // A short read counts as a failure too, not as a shorter chunk.
        if (got != static_cast<tmsize_t>(n)) out.clear();
    }
    TIFFClose(t);
    return out;
}

bytes ref_rgba(const std::string &path, int dir) {
    quiet();
    bytes out;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return out;
    std::uint32_t w = 0, h = 0;
    if (TIFFSetDirectory(t, static_cast<tdir_t>(dir)) && TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) &&
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h)) {
        std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
        // The final 0 tells libtiff not to stop at the first decoding error.
        if (TIFFReadRGBAImageOriented(t, w, h, px.data(), ORIENTATION_TOPLEFT, 0)) {
            out.resize(px.size() * 4);
            for (std::size_t i = 0; i < px.size(); ++i) {
                // The macros take each channel out of the packed 32-bit pixel by value, so the
                // output is R, G, B, A on any machine.
                out[4 * i] = static_cast<std::uint8_t>(TIFFGetR(px[i]));
                out[4 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(px[i]));
                out[4 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(px[i]));
                out[4 * i + 3] = static_cast<std::uint8_t>(TIFFGetA(px[i]));
            }
        }
    }
    TIFFClose(t);
    return out;
}

// Greedy LZW: w is the code of the longest known string so far, and it is emitted when the next
// byte does not extend it.
bytes lzw_encode(const bytes &data, bool old_style) {
    bytes out;
    std::uint64_t acc = 0;
    int have = 0, width = 9;
    auto emit = [&](unsigned code) {
        if (old_style) {
            // Old style: the new code goes above the bits still waiting, and bytes leave from the
            // low end. The opening clear code 256 thus gives 0x00, then a byte whose lowest bit is
            // 1; the other order gives 0x80 first.
            acc |= std::uint64_t{code} << have;
            have += width;
            while (have >= 8) {
                out.push_back(static_cast<std::uint8_t>(acc));
                acc >>= 8;
                have -= 8;
            }
        } else {
            acc = (acc << width) | code;
            have += width;
            while (have >= 8) {
                // Bits already written are not masked off; they drift upwards, and the cast keeps
                // just the 8 wanted here.
                out.push_back(static_cast<std::uint8_t>(acc >> (have - 8)));
                have -= 8;
            }
        }
    };
    // The table as (prefix code, byte) -> code, in a flat array.
    std::vector<std::int32_t> table(4096 * 256, -1);
    // 0 to 255 are the single bytes, 256 is the clear code and 257 the end code, so 258 is the
    // first free one.
    unsigned next = 258;
    // Shifts the widening test below by one entry. With 1, codes grow to 10 bits once 511 has been
    // assigned (next = 512); with 0, once 512 has been (next = 513).
    const unsigned early = old_style ? 0 : 1;
    emit(256);
    // -1 means no string is pending. Empty input therefore yields just the clear and end codes, 80
    // 40 40 in the newer bit order.
    std::int32_t w = -1;
    for (std::uint8_t c : data) {
        if (w < 0) { w = c; continue; }
        const std::int32_t found = table[static_cast<std::size_t>(w) * 256 + c];
        if (found >= 0) { w = found; continue; }
        emit(static_cast<unsigned>(w));
        table[static_cast<std::size_t>(w) * 256 + c] = static_cast<std::int32_t>(next++);
        // The decoder, one entry behind, widens its codes after this one.
        if (next - 1 + early >= (1u << width) && width < 12) ++width;
        // The last code assigned is 4092, so codes stay within 12 bits. The clear code must go out
        // before the width is reset, as the decoder still reads at the old width; the pending byte
        // c then starts the new table's first string.
        if (next == 4093) {
            emit(256);
            std::fill(table.begin(), table.end(), -1);
            next = 258;
            width = 9;
        }
        w = c;
    }
    if (w >= 0) emit(static_cast<unsigned>(w));
    emit(257);
    // Pads the last byte with zeros: the old style's bits already sit at the low end, the other's
    // are moved up to the top.
    if (have > 0) {
        if (old_style) out.push_back(static_cast<std::uint8_t>(acc));
        else out.push_back(static_cast<std::uint8_t>(acc << (8 - have)));
    }
    return out;
}

maker::maker(bool big_endian, bool bigtiff) : be_(big_endian), big_(bigtiff) {
    file_ = {static_cast<std::uint8_t>(be_ ? 'M' : 'I'), static_cast<std::uint8_t>(be_ ? 'M' : 'I')};
    // The header must have its full size before put() is used, which writes in place and never
    // grows the file. The first directory's offset stays 0 until set_first.
    file_.resize(big_ ? 16 : 8, 0);
    put(2, big_ ? 43 : 42, 2);
    if (big_) put(4, 8, 2);
}

// Writes the low n bytes of v in the file's order: 42 in 2 bytes becomes 00 2A for "MM" and 2A 00
// for "II". Higher bytes of v are dropped. The range at to at + n must already exist.
void maker::put(std::uint64_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) {
        const int shift = be_ ? 8 * (n - 1 - i) : 8 * i;
        file_[at + static_cast<std::uint64_t>(i)] = static_cast<std::uint8_t>(v >> shift);
    }
}

std::uint64_t maker::add(const bytes &b) {
    const std::uint64_t at = file_.size();
    file_.insert(file_.end(), b.begin(), b.end());
    return at;
}

// Called before any add_ifd, this also stops the first directory added from claiming the header's
// link.
void maker::set_first(std::uint64_t at) {
    put(big_ ? 8 : 4, at, big_ ? 8 : 4);
    first_set_ = true;
}

// Reads the entry count back from the directory to find the link behind its entries: in a classic
// file with 3 entries it lies 2 + 3 * 12 = 38 bytes after ifd. The target is not checked, so
// chains that loop or point outside the file can be made.
void maker::set_next(std::uint64_t ifd, std::uint64_t next) {
    const int n = big_ ? 8 : 2;
    std::uint64_t count = 0;
    for (int i = 0; i < n; ++i) {
        const int shift = be_ ? 8 * (n - 1 - i) : 8 * i;
        count |= std::uint64_t{file_[ifd + static_cast<std::uint64_t>(i)]} << shift;
    }
    put(ifd + static_cast<std::uint64_t>(n) + count * (big_ ? 20 : 12), next, big_ ? 8 : 4);
}

std::uint64_t maker::add_ifd(const std::vector<entry> &entries, std::uint64_t next) {
    const int field = big_ ? 8 : 4;
    auto size_of = [](int type) {
        switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        default: return 8;
        }
    };
    // 0 marks values that fit inside the entry. No stored block can have that offset, because the
    // header occupies the start of the file.
    std::vector<std::uint64_t> where(entries.size(), 0);
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const entry &en = entries[e];
        const int sz = size_of(en.type);
        const std::size_t total = en.values.size() * static_cast<std::size_t>(sz);
        // Three SHORTs take 6 bytes: out of line in a classic file, whose field is 4 bytes, but
        // inside the entry in BigTIFF, whose field is 8.
        if (total <= static_cast<std::size_t>(field)) continue;
        where[e] = file_.size();
        file_.resize(file_.size() + total);
        for (std::size_t i = 0; i < en.values.size(); ++i) {
            if (en.type == 5 || en.type == 10) {
                // A rational's value is numerator << 32 | denominator.
                put(where[e] + 8 * i, en.values[i] >> 32, 4);
                put(where[e] + 8 * i + 4, en.values[i] & 0xFFFFFFFFu, 4);
            } else {
                put(where[e] + i * static_cast<std::uint64_t>(sz), en.values[i], sz);
            }
        }
    }
    // TIFF wants directories to begin on an even offset, and the values before may have an odd
    // length.
    if (file_.size() % 2) file_.push_back(0);
    const std::uint64_t at = file_.size();
    const int esz = big_ ? 20 : 12;
    // Zero-filled, so an inline value shorter than its field leaves zeros behind it.
    file_.resize(file_.size() + static_cast<std::size_t>((big_ ? 8 : 2) + static_cast<int>(entries.size()) * esz + field), 0);
    put(at, entries.size(), big_ ? 8 : 2);
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const entry &en = entries[e];
        const std::uint64_t p = at + (big_ ? 8 : 2) + e * static_cast<std::uint64_t>(esz);
        put(p, en.tag, 2);
        put(p + 2, en.type, 2);
        put(p + 4, en.values.size(), big_ ? 8 : 4);
        const std::uint64_t v = p + (big_ ? 12 : 8);
        if (where[e]) {
            put(v, where[e], field);
        } else {
            const int sz = size_of(en.type);
            for (std::size_t i = 0; i < en.values.size(); ++i) put(v + i * static_cast<std::uint64_t>(sz), en.values[i], sz);
        }
    }
    put(at + (big_ ? 8 : 2) + entries.size() * static_cast<std::uint64_t>(esz), next, field);
    if (!first_set_) set_first(at);
    return at;
}

}  // namespace tifftest
