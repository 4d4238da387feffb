/*
 * Builds JPEG streams and reference pictures for tests of a decoder. The marker functions return
 * whole segments that a caller joins with append, while jpeg_bits writes the entropy-coded bytes
 * from the same huff_counts that jpeg_dht stores, so codes and table agree. Both libjpeg wrappers
 * install an error handler that jumps back into them, because libjpeg's default handler ends the
 * process. Coefficients read by ref_jpeg_coefficients go to render_reference, whose RGBA8 result
 * has the same layout as that of pagino_jpeg_decode, so the two can be compared pixel by pixel.
 * The remaining helpers convert between channel layouts.
 */
#include "jpeg_builder.h"

#include "pagino.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testsupport {

// ---- Segments ---------------------------------------------------------------

void append(bytes &to, const bytes &more) {
    // The two arguments must be different vectors, since insert may not read from the container it
    // is growing.
    if (!more.empty()) to.insert(to.end(), more.begin(), more.end());
}

// For markers that carry no payload, such as start of image (0xD8) and end of image (0xD9).
bytes jpeg_marker(std::uint8_t marker) { return {0xFF, marker}; }

bytes jpeg_segment(std::uint8_t marker, const bytes &payload) {
    // The length counts its own two bytes but not the marker: a 3-byte payload is announced as 00
    // 05. A payload of more than 65533 bytes does not fit the 16-bit field.
    std::size_t len = payload.size() + 2;
    bytes out = {0xFF, marker, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
    for (std::uint8_t byte : payload) out.push_back(byte);
    return out;
}

bytes jpeg_sof(std::uint8_t marker, int width, int height,
               const std::vector<jpeg_frame_component> &components, int precision) {
    // Height comes before width in a frame header. Values are narrowed to their field without a
    // check, so a dimension above 65535 loses its high bits.
    bytes p = {static_cast<std::uint8_t>(precision), static_cast<std::uint8_t>(height >> 8),
               static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(width >> 8),
               static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(components.size())};
    for (const auto &c : components) {
        p.push_back(static_cast<std::uint8_t>(c.id));
        // Horizontal factor in the high nibble, vertical in the low one: h = 2, v = 1 gives 0x21.
        p.push_back(static_cast<std::uint8_t>((c.h << 4) | c.v));
        p.push_back(static_cast<std::uint8_t>(c.tq));
    }
    return jpeg_segment(marker, p);
}

namespace {
// Zig-zag order (ITU-T T.81 Figure A.6), kept apart from the library's copy.
constexpr int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
}  // namespace

bytes jpeg_dqt(int id, const std::array<int, 64> &natural) {
    // The high nibble of this byte is the precision; an id of 0 to 3 leaves it 0, which announces
    // 8-bit entries.
    bytes p = {static_cast<std::uint8_t>(id)};
    // Entries go out in zig-zag order: k = 2 reads natural[8], the first value of the second row.
    // Values above 255 are cut to their low byte.
    for (int k = 0; k < 64; ++k) p.push_back(static_cast<std::uint8_t>(natural[zigzag[k]]));
    return jpeg_segment(0xDB, p);
}

// With equal entries the zig-zag order makes no difference, and a value of 1 makes dequantisation
// leave coefficients as they are.
std::array<int, 64> flat_quant(int value) {
    std::array<int, 64> q;
    q.fill(value);
    return q;
}

bytes jpeg_dht(int table_class, int id, const huff_counts &layout) {
    // Class 0 is DC and 1 is AC, so AC table 1 becomes 0x11.
    bytes p = {static_cast<std::uint8_t>((table_class << 4) | id)};
    // The sixteen counts tell a reader how many symbols follow, so their sum has to equal
    // symbols.size(); nothing here checks it.
    for (int c : layout.counts) p.push_back(static_cast<std::uint8_t>(c));
    append(p, layout.symbols);
    return jpeg_segment(0xC4, p);
}

huff_counts dc_table() {
    huff_counts s;
    // One 2-bit code, five of 3 bits and one of each length from 4 to 9 make 12, matching the
    // symbols pushed below. Change both together, because symbols are matched to codes by
    // position.
    s.counts = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i) s.symbols.push_back(static_cast<std::uint8_t>(i));
    return s;
}

huff_counts ac_table() {
    huff_counts s;
    s.counts[1] = 1;  // EOB "00"
    s.symbols.push_back(0x00);
    // Sixteen runs times ten sizes give 160 symbols; with EOB and the 16-zero symbol 0xF0 the
    // table holds 162.
    for (int run = 0; run < 16; ++run)
        for (int size = 1; size <= 10; ++size) s.symbols.push_back(static_cast<std::uint8_t>((run << 4) | size));
    s.symbols.push_back(0xF0);
    // The other 161 symbols have 8 bits. Once EOB has taken "00", the first 8-bit code is 01000000
    // (64) and the last is 224, so they fit and the all-ones code, which JPEG reserves, stays
    // unused.
    s.counts[7] = static_cast<int>(s.symbols.size()) - 1;
    return s;
}

huff_counts unary_table(const bytes &symbols) {
    huff_counts s;
    // One code per length makes the canonical numbering yield 0, then 10, then 110.
    for (std::size_t i = 0; i < symbols.size(); ++i) s.counts[i] = 1;
    s.symbols = symbols;
    return s;
}

bytes jpeg_sos(const std::vector<jpeg_scan_component> &components, int ss, int se, int ah, int al) {
    bytes p = {static_cast<std::uint8_t>(components.size())};
    for (const auto &c : components) {
        p.push_back(static_cast<std::uint8_t>(c.id));
        // DC table in the high nibble, AC table in the low one, with the same ids as given to
        // jpeg_dht.
        p.push_back(static_cast<std::uint8_t>((c.td << 4) | c.ta));
    }
    p.push_back(static_cast<std::uint8_t>(ss));
    p.push_back(static_cast<std::uint8_t>(se));
    // Successive approximation: the previous bit position is in the high nibble and the current
    // one in the low. Both are 0 in a sequential scan.
    p.push_back(static_cast<std::uint8_t>((ah << 4) | al));
    return jpeg_segment(0xDA, p);
}

// Counted in MCUs and stored big-endian: 300 becomes 01 2C. An interval of 0 turns restarts off.
bytes jpeg_dri(int interval) {
    return jpeg_segment(0xDD, {static_cast<std::uint8_t>(interval >> 8), static_cast<std::uint8_t>(interval)});
}

bytes jpeg_app14(int transform) {
    // Five letters, six fixed bytes, then the transform as the twelfth. libjpeg reports that last
    // byte as Adobe_transform, which ref_jpeg_coefficients uses to choose the colour model.
    bytes p = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, static_cast<std::uint8_t>(transform)};
    return jpeg_segment(0xEE, p);
}

// ---- Bit writer -------------------------------------------------------------

int jpeg_category(int v) {
    // Counts the shifts until the magnitude is gone: 5 and -5 both give 3, and 0 gives 0.
    int a = v < 0 ? -v : v, s = 0;
    while (a) {
        ++s;
        a >>= 1;
    }
    return s;
}

// Moves the finished byte from the top of acc_ to the output. The stuffed zero keeps a data byte
// of 0xFF from being read as the start of a marker.
void jpeg_bits::flush_byte() {
    auto b = static_cast<std::uint8_t>(acc_ >> 24);
    out_.push_back(b);
    if (b == 0xFF) out_.push_back(0x00);
    acc_ <<= 8;
    nbits_ -= 8;
}

// Fills acc_ from bit 31 downward: put(5, 3) on an empty writer sets bits 31 and 29. Flushing as
// soon as eight bits are present keeps nbits_ between 0 and 7 from one call to the next.
void jpeg_bits::put(std::uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
        acc_ |= ((bits >> i) & 1u) << (31 - nbits_);
        if (++nbits_ == 8) flush_byte();
    }
}

void jpeg_bits::put_string(const std::string &s) {
    // Characters other than '1' write a 0 bit, spaces included, so the string should hold nothing
    // but digits.
    for (char c : s) put(c == '1' ? 1 : 0, 1);
}

// Rebuilds the canonical code by walking the table: code goes up by one per symbol and doubles at
// the next length. In dc_table, symbol 6 follows "00" and 010 to 110, so code is 7, doubles to 14
// and is written as 1110. A symbol missing from the table throws.
void jpeg_bits::symbol(const huff_counts &layout, int symbol) {
    int code = 0, k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < layout.counts[len - 1]; ++i, ++code, ++k) {
            if (layout.symbols[k] == symbol) {
                put(static_cast<std::uint32_t>(code), len);
                return;
            }
        }
        code <<= 1;
    }
    throw std::runtime_error("symbol not in table");
}

void jpeg_bits::value(int v, int size) {
    if (size == 0) return;
    // Subtracting one before masking gives the form JPEG uses for negatives: -5 with size 3
    // becomes -6, whose low three bits are 010. A leading 0 therefore marks a negative value.
    std::uint32_t bits = v >= 0 ? static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v - 1);
    put(bits & ((1u << size) - 1), size);
}

// The caller works out the DC difference; natural[0] is not read and no predictor is kept here.
void jpeg_bits::block(const huff_counts &dc, const huff_counts &ac, int dc_diff, const int *natural) {
    int s = jpeg_category(dc_diff);
    symbol(dc, s);
    value(dc_diff, s);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        int v = natural[zigzag[k]];
        if (v == 0) {
            ++run;
            continue;
        }
        // A symbol can hold a run of at most 15, so longer ones are split: 20 zeros before a value
        // of size 3 give 0xF0 and then 0x43.
        while (run > 15) {
            symbol(ac, 0xF0);
            run -= 16;
        }
        int size = jpeg_category(v);
        symbol(ac, (run << 4) | size);
        value(v, size);
        run = 0;
    }
    // Trailing zeros are replaced by EOB. If coefficient 63 is nonzero, run is 0 and no EOB may
    // follow, since the block is already full.
    if (run) symbol(ac, 0x00);
}

bytes jpeg_bits::finish() {
    // With 3 bits pending this adds five ones. Completing the byte also resets nbits_ and acc_, so
    // the writer can start another stream.
    if (nbits_) put((1u << (8 - nbits_)) - 1, 8 - nbits_);
    bytes out = out_;
    out_.clear();
    return out;
}

void jpeg_bits::marker(std::uint8_t code) {
    // A marker has to start on a byte boundary. It is pushed straight to out_, since going through
    // put would stuff a zero after its 0xFF. After a restart marker the next DC differences count
    // from 0 again.
    if (nbits_) put((1u << (8 - nbits_)) - 1, 8 - nbits_);
    out_.push_back(0xFF);
    out_.push_back(code);
}

// ---- libjpeg-turbo ----------------------------------------------------------

namespace {

// mgr has to stay the first member: libjpeg hands back a pointer to it, which on_error casts to
// the whole struct to find jump.
struct failure {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
// libjpeg requires that error_exit does not return, so control goes back to the setjmp of the
// running wrapper.
void on_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<failure *>(cinfo->err)->jump, 1);
}
// Silences libjpeg, which would otherwise print its messages to stderr.
void on_message(j_common_ptr) {}

}  // namespace

bytes ref_jpeg_encode(const image &pixels, const jpeg_encode_options &o) {
    jpeg_compress_struct cinfo;
    failure err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    err.mgr.output_message = on_message;
    unsigned char *mem = nullptr;
    unsigned long mem_size = 0;
    // Declared ahead of setjmp because a long jump must not skip a destructor, and at function
    // scope because cinfo.scan_info points into it until compression ends.
    std::vector<jpeg_scan_info> script;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(mem);
        throw std::runtime_error("libjpeg refused to encode");
    }
    jpeg_create_compress(&cinfo);
    // Starting from a null buffer, libjpeg allocates and grows the memory itself; this function
    // then has to release it with free.
    jpeg_mem_dest(&cinfo, &mem, &mem_size);
    cinfo.image_width = static_cast<JDIMENSION>(pixels.width);
    cinfo.image_height = static_cast<JDIMENSION>(pixels.height);
    cinfo.input_components = pixels.channels;
    cinfo.in_color_space = pixels.channels == 1 ? JCS_GRAYSCALE : pixels.channels == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // Order matters from here: jpeg_set_defaults needs in_color_space, and jpeg_set_colorspace
    // resets the components and their sampling factors, so the caller's sampling must come after
    // it.
    switch (o.colour) {
    case jpeg_colour::grey: jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE); break;
    case jpeg_colour::ycbcr: jpeg_set_colorspace(&cinfo, JCS_YCbCr); break;
    case jpeg_colour::rgb: jpeg_set_colorspace(&cinfo, JCS_RGB); break;
    case jpeg_colour::cmyk: jpeg_set_colorspace(&cinfo, JCS_CMYK); break;
    case jpeg_colour::ycck: jpeg_set_colorspace(&cinfo, JCS_YCCK); break;
    }
    // TRUE limits the quantiser steps to 255, so the tables stay 8-bit.
    jpeg_set_quality(&cinfo, o.quality, TRUE);
    // Surplus pairs are ignored, and components without a pair keep libjpeg's factors.
    for (std::size_t i = 0; i < o.sampling.size() && i < static_cast<std::size_t>(cinfo.num_components); ++i) {
        cinfo.comp_info[i].h_samp_factor = o.sampling[i].first;
        cinfo.comp_info[i].v_samp_factor = o.sampling[i].second;
    }
    cinfo.restart_interval = static_cast<unsigned>(o.restart_interval);
    cinfo.optimize_coding = o.optimize ? TRUE : FALSE;
    // The standard progression depends on the components and colour space, so both are settled
    // first. An explicit script below replaces it.
    if (o.progressive) jpeg_simple_progression(&cinfo);
    if (!o.scans.empty()) {
        for (const auto &s : o.scans) {
            jpeg_scan_info si{};
            si.comps_in_scan = static_cast<int>(s.components.size());
            // component_index has four slots, the JPEG limit for one scan, so a jpeg_scan may list
            // no more than four components.
            for (std::size_t i = 0; i < s.components.size(); ++i) si.component_index[i] = s.components[i];
            si.Ss = s.ss;
            si.Se = s.se;
            si.Ah = s.ah;
            si.Al = s.al;
            script.push_back(si);
        }
        // Taken once the vector is full, as a push_back could move its storage.
        cinfo.scan_info = script.data();
        cinfo.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(pixels.width) * pixels.channels;
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows are packed without padding. libjpeg advances next_scanline itself; the const_cast
        // is there because its interface takes non-const rows, though it just reads them.
        auto *row = const_cast<JSAMPLE *>(pixels.pixels.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The buffer and its size are final after jpeg_finish_compress, and the copy has to precede
    // the free.
    bytes out(mem, mem + mem_size);
    std::free(mem);
    return out;
}

image cmyk_from_rgb(const image &rgb) {
    image out;
    out.width = rgb.width;
    out.height = rgb.height;
    out.channels = 4;
    std::size_t n = static_cast<std::size_t>(rgb.width) * rgb.height;
    out.pixels.resize(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t *p = &rgb.pixels[i * rgb.channels];
        // K is the largest channel and the others are scaled up by it. (200, 100, 50) gives K =
        // 200 and C, M, Y = 255, 128, 64; cmyk_to_rgb turns that back into 200, 100, 50. Black has
        // K = 0 and skips the division.
        int k = std::max({p[0], p[1], p[2]});
        std::uint8_t *q = &out.pixels[i * 4];
        for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>(k ? (p[c] * 255 + k / 2) / k : 0);
        q[3] = static_cast<std::uint8_t>(k);
    }
    return out;
}

// Fills *out just before returning true, so a refused stream leaves the caller's object as it was.
bool ref_jpeg_coefficients(const bytes &jpeg, coef_image *out) {
    jpeg_decompress_struct cinfo;
    failure err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    err.mgr.output_message = on_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Decodes the scans down to quantised coefficients, with no dequantisation or inverse DCT. The
    // arrays belong to cinfo and go away with it, hence the copy into img.
    jvirt_barray_ptr *arrays = jpeg_read_coefficients(&cinfo);
    coef_image img;
    img.width = static_cast<int>(cinfo.image_width);
    img.height = static_cast<int>(cinfo.image_height);
    const int nc = cinfo.num_components;
    if (nc == 1)
        img.colour = jpeg_colour::grey;
    else if (nc == 3)
        img.colour = cinfo.saw_Adobe_marker && cinfo.Adobe_transform == 0 ? jpeg_colour::rgb : jpeg_colour::ycbcr;
    else
        img.colour = cinfo.saw_Adobe_marker && cinfo.Adobe_transform != 0 ? jpeg_colour::ycck : jpeg_colour::cmyk;
    for (int ci = 0; ci < nc; ++ci) {
        jpeg_component_info *comp = &cinfo.comp_info[ci];
        coef_component c;
        c.h = comp->h_samp_factor;
        c.v = comp->v_samp_factor;
        // libjpeg keeps these steps in natural order, so no zig-zag mapping is needed. Without a
        // table, quant keeps its zeros.
        if (comp->quant_table)
            for (int i = 0; i < 64; ++i) c.quant[i] = comp->quant_table->quantval[i];
        // Blocks that cover real samples, without those that merely pad an MCU: 17 pixels at half
        // horizontal resolution need 2.
        c.blocks_w = static_cast<int>(comp->width_in_blocks);
        c.blocks_h = static_cast<int>(comp->height_in_blocks);
        c.coef.resize(static_cast<std::size_t>(c.blocks_w) * c.blocks_h * 64);
        for (int by = 0; by < c.blocks_h; ++by) {
            // Block rows are fetched one at a time through the memory manager, which may not hold
            // the whole array at once; FALSE asks for read access.
            JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                                arrays[ci], static_cast<JDIMENSION>(by), 1, FALSE);
            for (int bx = 0; bx < c.blocks_w; ++bx)
                for (int i = 0; i < 64; ++i) c.block(bx, by)[i] = rows[0][bx][i];
        }
        img.components.push_back(std::move(c));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *out = std::move(img);
    return true;
}

namespace {

// The inverse DCT exactly as the decoder is defined: no shortcuts.
void reference_idct(const std::int32_t *coef, const std::array<int, 64> &quant, std::uint8_t *out) {
    // Entry u * 8 + x is the weight of frequency u at sample x, with the scale factor included. It
    // is built on the first call and shared by both passes.
    static const std::array<double, 64> c = [] {
        const double pi = 3.14159265358979323846;
        std::array<double, 64> t;
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                t[u * 8 + x] = ((u == 0 ? 0.7071067811865476 : 1.0) / 2.0) *
                               std::cos(static_cast<double>((2 * x + 1) * u) * pi / 16.0);
        return t;
    }();
    double f[64], t[64];
    // Multiplying as unsigned makes an oversized product wrap at 32 bits, where a signed overflow
    // would be undefined.
    for (int i = 0; i < 64; ++i)
        f[i] = static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(coef[i]) *
                                                             static_cast<std::uint32_t>(quant[i])));
    // First pass along the rows, still indexed by vertical frequency v; the second pass then runs
    // down the columns. The order of additions affects the last bits of a double, so keep it.
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            double s = 0.0;
            for (int u = 0; u < 8; ++u) s += c[u * 8 + x] * f[v * 8 + u];
            t[v * 8 + x] = s;
        }
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y) {
            double s = 0.0;
            for (int v = 0; v < 8; ++v) s += c[v * 8 + y] * t[v * 8 + x];
            // Undoes the level shift. A block with just a dequantised DC of 8 gives 8 / 8 + 128 =
            // 129 throughout.
            s = s + 128.0;
            out[y * 8 + x] = s < 0.0 ? 0 : s > 255.0 ? 255 : static_cast<std::uint8_t>(static_cast<int>(s + 0.5));
        }
}

// Drops the fraction without rounding: 100.9 becomes 100 and -0.7 becomes 0.
std::uint8_t trunc_clamp(double v) {
    int i = static_cast<int>(v);
    return static_cast<std::uint8_t>(std::clamp(i, 0, 255));
}

// For (100, 128, 228) this gives 240, 28 and 100. The grouping in the green line fixes the order
// of the double operations and so belongs to the definition.
void ycc(int y, int cb, int cr, std::uint8_t *rgb) {
    double Y = y, Cb = cb - 128, Cr = cr - 128;
    rgb[0] = trunc_clamp(Y + 1.402 * Cr);
    rgb[1] = trunc_clamp((Y - 0.344136 * Cb) - 0.714136 * Cr);
    rgb[2] = trunc_clamp(Y + 1.772 * Cb);
}

}  // namespace

image render_reference(const coef_image &img) {
    int hmax = 1, vmax = 1;
    for (const auto &c : img.components) {
        hmax = std::max(hmax, c.h);
        vmax = std::max(vmax, c.v);
    }
    // Each component's samples, block by block.
    std::vector<std::vector<std::uint8_t>> planes;
    for (const auto &c : img.components) {
        // Planes cover whole blocks, so they can be larger than the visible picture, and their row
        // stride is blocks_w * 8.
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(c.blocks_w) * 8 * c.blocks_h * 8);
        for (int by = 0; by < c.blocks_h; ++by)
            for (int bx = 0; bx < c.blocks_w; ++bx) {
                std::uint8_t s[64];
                // The same offset as coef_component::block, which is not const and so cannot be
                // called here.
                reference_idct(c.coef.data() + (static_cast<std::size_t>(by) * c.blocks_w + bx) * 64, c.quant, s);
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        plane[(static_cast<std::size_t>(by) * 8 + y) * c.blocks_w * 8 + bx * 8 + x] = s[y * 8 + x];
            }
        planes.push_back(std::move(plane));
    }
    image out;
    out.width = img.width;
    out.height = img.height;
    out.channels = 4;
    out.pixels.resize(static_cast<std::size_t>(img.width) * img.height * 4);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            int s[4] = {0, 0, 0, 0};
            for (std::size_t i = 0; i < img.components.size(); ++i) {
                const auto &c = img.components[i];
                // With h = 1 and hmax = 2, pixels 4 and 5 both read sample 2: samples are
                // repeated, not interpolated.
                int px = x * c.h / hmax, py = y * c.v / vmax;
                s[i] = planes[i][static_cast<std::size_t>(py) * c.blocks_w * 8 + px];
            }
            std::uint8_t *o = &out.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
            switch (img.colour) {
            case jpeg_colour::grey: o[0] = o[1] = o[2] = static_cast<std::uint8_t>(s[0]); break;
            case jpeg_colour::ycbcr: ycc(s[0], s[1], s[2], o); break;
            case jpeg_colour::rgb:
                for (int k = 0; k < 3; ++k) o[k] = static_cast<std::uint8_t>(s[k]);
                break;
            case jpeg_colour::cmyk:
                for (int k = 0; k < 3; ++k) o[k] = static_cast<std::uint8_t>((s[k] * s[3] + 127) / 255);
                break;
            // The conversion yields the complement of C, M and Y, so it is inverted before scaling
            // by K: a red of 55 with K = 255 ends as 200.
            case jpeg_colour::ycck: {
                std::uint8_t rgb[3];
                ycc(s[0], s[1], s[2], rgb);
                for (int k = 0; k < 3; ++k) o[k] = static_cast<std::uint8_t>(((255 - rgb[k]) * s[3] + 127) / 255);
                break;
            }
            }
            o[3] = 255;
        }
    return out;
}

// The message is set on success as well, and "(null)" shows that the decoder supplied none. The
// returned buffer belongs to this function, which copies it and releases it with free.
image pagino_jpeg_decode(const bytes &jpeg, std::string *message) {
    std::int32_t w = -1, h = -1;
    const char *msg = nullptr;
    std::uint8_t *p = zo_jpeg_decode_impl(jpeg.data(), jpeg.size(), &w, &h, &msg);
    if (message) *message = msg ? msg : "(null)";
    image out;
    if (!p) return out;
    out.width = w;
    out.height = h;
    out.channels = 4;
    out.pixels.assign(p, p + static_cast<std::size_t>(w) * h * 4);
    std::free(p);
    return out;
}

// Reads four bytes per pixel whatever channels says, so the input must be RGBA.
image drop_alpha(const image &rgba) {
    image out;
    out.width = rgba.width;
    out.height = rgba.height;
    out.channels = 3;
    std::size_t n = static_cast<std::size_t>(rgba.width) * rgba.height;
    out.pixels.resize(n * 3);
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) out.pixels[i * 3 + c] = rgba.pixels[i * 4 + c];
    return out;
}

// Uses the same rounding as the CMYK case of render_reference, so the results can be compared
// exactly.
image cmyk_to_rgb(const image &cmyk) {
    image out;
    out.width = cmyk.width;
    out.height = cmyk.height;
    out.channels = 3;
    std::size_t n = static_cast<std::size_t>(cmyk.width) * cmyk.height;
    out.pixels.resize(n * 3);
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            out.pixels[i * 3 + c] =
                static_cast<std::uint8_t>((cmyk.pixels[i * 4 + c] * cmyk.pixels[i * 4 + 3] + 127) / 255);
    return out;
}

}  // namespace testsupport
