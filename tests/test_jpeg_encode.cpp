// zo_jpeg_write: the fixed stream layout, the entropy-coded bytes of small
// images worked out by hand from the Annex K codes, the quantised
// coefficients as libjpeg-turbo reads them back against a direct FDCT
// computed here, decoding by libjpeg-turbo, and the argument and size checks.
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// ---- Fixtures ----------------------------------------------------------------

image rgba_image(int w, int h) {
    image img;
    img.width = w;
    img.height = h;
    img.channels = 4;
    img.pixels.assign(static_cast<std::size_t>(w) * h * 4, 255);
    return img;
}

image checkerboard(int w, int h) {
    image img = rgba_image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                img.pixels[(static_cast<std::size_t>(y) * w + x) * 4 + c] = (x + y) % 2 ? 255 : 0;
    return img;
}

image grey_ramp(int w, int h) {
    image img = rgba_image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto v = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
            for (int c = 0; c < 3; ++c) img.pixels[(static_cast<std::size_t>(y) * w + x) * 4 + c] = v;
        }
    return img;
}

// Eight vertical bars of saturated colours: hard chroma edges.
image colour_bars(int w, int h) {
    static const int bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                   {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    image img = rgba_image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int *c = bars[x * 8 / w];
            for (int k = 0; k < 3; ++k)
                img.pixels[(static_cast<std::size_t>(y) * w + x) * 4 + k] = static_cast<std::uint8_t>(c[k]);
        }
    return img;
}

bytes encode(const image &img, const std::string &path) {
    EXPECT_EQ(zo_jpeg_write(path.c_str(), img.width, img.height, img.pixels.data()), 1);
    return read_file(path);
}

image rgb_of(const image &rgba) {
    image out;
    out.width = rgba.width;
    out.height = rgba.height;
    out.channels = 3;
    for (std::size_t i = 0; i < rgba.pixels.size(); i += 4)
        out.pixels.insert(out.pixels.end(), rgba.pixels.begin() + static_cast<long>(i),
                          rgba.pixels.begin() + static_cast<long>(i) + 3);
    return out;
}

// ---- libjpeg-turbo as an independent reader ------------------------------------

struct jerr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
void jerr_exit(j_common_ptr c) { std::longjmp(reinterpret_cast<jerr *>(c->err)->jump, 1); }
void jerr_quiet(j_common_ptr) {}

// What libjpeg reads from a file: header fields, tables and the quantised
// coefficients of every block (natural order).
struct jpeg_contents {
    bool ok = false;
    int width = 0, height = 0, ncomp = 0;
    bool jfif = false;
    int jfif_major = 0, jfif_minor = 0, density_unit = 0, x_density = 0, y_density = 0;
    bool progressive = false;
    int quant_no[3] = {}, dc_no[3] = {}, ac_no[3] = {}, h_samp[3] = {}, v_samp[3] = {};
    std::array<int, 64> quant[2] = {};
    std::vector<int> huff_bits[2][2], huff_vals[2][2];  // [class][id]
    int blocks_w = 0, blocks_h = 0;
    std::vector<std::array<int, 64>> coef[3];  // block row-major per component
    long warnings = 0;
};

jpeg_contents read_contents(const bytes &file) {
    jpeg_contents out;
    jpeg_decompress_struct cinfo;
    jerr err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jerr_exit;
    err.mgr.output_message = jerr_quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        out.ok = false;
        return out;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    out.width = static_cast<int>(cinfo.image_width);
    out.height = static_cast<int>(cinfo.image_height);
    out.ncomp = cinfo.num_components;
    out.jfif = cinfo.saw_JFIF_marker;
    out.jfif_major = cinfo.JFIF_major_version;
    out.jfif_minor = cinfo.JFIF_minor_version;
    out.density_unit = cinfo.density_unit;
    out.x_density = cinfo.X_density;
    out.y_density = cinfo.Y_density;
    out.progressive = cinfo.progressive_mode;
    for (int q = 0; q < 2; ++q)
        if (cinfo.quant_tbl_ptrs[q])
            for (int k = 0; k < 64; ++k) out.quant[q][k] = cinfo.quant_tbl_ptrs[q]->quantval[k];
    for (int id = 0; id < 2; ++id)
        for (int cls = 0; cls < 2; ++cls) {
            JHUFF_TBL *t = cls == 0 ? cinfo.dc_huff_tbl_ptrs[id] : cinfo.ac_huff_tbl_ptrs[id];
            if (!t) continue;
            int total = 0;
            for (int l = 1; l <= 16; ++l) {
                out.huff_bits[cls][id].push_back(t->bits[l]);
                total += t->bits[l];
            }
            out.huff_vals[cls][id].assign(t->huffval, t->huffval + total);
        }
    jvirt_barray_ptr *arrays = jpeg_read_coefficients(&cinfo);
    for (int ci = 0; ci < out.ncomp && ci < 3; ++ci) {
        jpeg_component_info *c = &cinfo.comp_info[ci];
        out.quant_no[ci] = c->quant_tbl_no;
        out.dc_no[ci] = c->dc_tbl_no;
        out.ac_no[ci] = c->ac_tbl_no;
        out.h_samp[ci] = c->h_samp_factor;
        out.v_samp[ci] = c->v_samp_factor;
        out.blocks_w = static_cast<int>(c->width_in_blocks);
        out.blocks_h = static_cast<int>(c->height_in_blocks);
        for (JDIMENSION row = 0; row < c->height_in_blocks; ++row) {
            JBLOCKARRAY b = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                             arrays[ci], row, 1, FALSE);
            for (JDIMENSION col = 0; col < c->width_in_blocks; ++col) {
                std::array<int, 64> blk;
                for (int k = 0; k < 64; ++k) blk[k] = b[0][col][k];
                out.coef[ci].push_back(blk);
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    out.warnings = err.mgr.num_warnings;
    jpeg_destroy_decompress(&cinfo);
    out.ok = true;
    return out;
}

// libjpeg's own defaults at quality 50: the Annex K tables unscaled, and the
// Annex K Huffman tables.  A second source for the tables, independent of
// the library's transcription.
struct annex_k {
    std::array<int, 64> quant[2];
    std::vector<int> huff_bits[2][2], huff_vals[2][2];
};

const annex_k &reference_tables() {
    static annex_k k = [] {
        annex_k t;
        jpeg_compress_struct cinfo;
        jpeg_error_mgr mgr;
        cinfo.err = jpeg_std_error(&mgr);
        jpeg_create_compress(&cinfo);
        cinfo.in_color_space = JCS_RGB;
        cinfo.input_components = 3;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 50, TRUE);
        for (int q = 0; q < 2; ++q)
            for (int i = 0; i < 64; ++i) t.quant[q][i] = cinfo.quant_tbl_ptrs[q]->quantval[i];
        for (int id = 0; id < 2; ++id)
            for (int cls = 0; cls < 2; ++cls) {
                JHUFF_TBL *h = cls == 0 ? cinfo.dc_huff_tbl_ptrs[id] : cinfo.ac_huff_tbl_ptrs[id];
                int total = 0;
                for (int l = 1; l <= 16; ++l) {
                    t.huff_bits[cls][id].push_back(h->bits[l]);
                    total += h->bits[l];
                }
                t.huff_vals[cls][id].assign(h->huffval, h->huffval + total);
            }
        jpeg_destroy_compress(&cinfo);
        return t;
    }();
    return k;
}

// libjpeg-turbo's own encoder at the same tables (quality 50, 4:4:4), for a
// quality comparison.
bytes libjpeg_encode(const image &rgba) {
    image rgb = rgb_of(rgba);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr mgr;
    cinfo.err = jpeg_std_error(&mgr);
    jpeg_create_compress(&cinfo);
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = static_cast<JDIMENSION>(rgb.width);
    cinfo.image_height = static_cast<JDIMENSION>(rgb.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 50, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    for (int c = 0; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = rgb.pixels.data() + static_cast<std::size_t>(cinfo.next_scanline) * rgb.width * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    bytes out(buf, buf + size);
    std::free(buf);
    return out;
}

// ---- A direct reference of the coefficients ------------------------------------

// The JFIF conversion with the encoder's rounding (Y to nearest, Cb and Cr
// truncated), one component at a time.
int to_ycc(const std::uint8_t *p, int ci) {
    double r = p[0], g = p[1], b = p[2];
    double v = ci == 0   ? 0.299 * r + 0.587 * g + 0.114 * b + 0.5
               : ci == 1 ? -0.168736 * r - 0.331264 * g + 0.5 * b + 128
                         : 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
    int i = static_cast<int>(v);
    return i < 0 ? 0 : i > 255 ? 255 : i;
}

// Quantised coefficients (natural order) of one block, from the textbook
// FDCT with a cosine per term in long double, edge pixels repeated past the
// image.
std::array<int, 64> reference_block(const image &img, int bi, int bj, int ci) {
    const long double pi = 3.141592653589793238462643383279502884L;
    long double d[8][8];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int py = std::min(bi * 8 + y, img.height - 1), px = std::min(bj * 8 + x, img.width - 1);
            d[y][x] = to_ycc(&img.pixels[(static_cast<std::size_t>(py) * img.width + px) * 4], ci) - 128;
        }
    const auto &q = reference_tables().quant[ci == 0 ? 0 : 1];
    std::array<int, 64> out;
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            long double s = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    s += d[y][x] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
            long double cu = u ? 1 : 1 / std::sqrt(2.0L), cv = v ? 1 : 1 / std::sqrt(2.0L);
            long double f = cu * cv * s / 4 / q[v * 8 + u];
            out[v * 8 + u] = static_cast<int>(f >= 0 ? f + 0.5L : f - 0.5L);
        }
    return out;
}

// The same coefficients in the encoder's own double arithmetic: the cosine
// table, the row pass and the column pass with every sum in increasing
// index order from 0.  The file's bytes are defined by exactly these
// operations, so a faster transform would show here as a mismatch.
std::array<int, 64> double_block(const image &img, int bi, int bj, int ci) {
    double c[8][8];
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x)
            c[u][x] = (0.5 * (u == 0 ? 0.7071067811865476 : 1.0)) *
                      std::cos(((2 * x + 1) * u * 3.14159265358979323846) * 0.0625);
    double d[8][8], t[8][8];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int py = std::min(bi * 8 + y, img.height - 1), px = std::min(bj * 8 + x, img.width - 1);
            d[y][x] = to_ycc(&img.pixels[(static_cast<std::size_t>(py) * img.width + px) * 4], ci) - 128;
        }
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += c[u][x] * d[y][x];
            t[y][u] = s;
        }
    const auto &q = reference_tables().quant[ci == 0 ? 0 : 1];
    std::array<int, 64> out;
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += c[v][y] * t[y][u];
            double f = s / q[v * 8 + u];
            out[v * 8 + u] = static_cast<int>(s >= 0 ? f + 0.5 : f - 0.5);
        }
    return out;
}

// Natural index of zig-zag position k (T.81 Figure A.6), walked here
// rather than copied.
std::array<int, 64> zigzag() {
    std::array<int, 64> zz;
    int x = 0, y = 0;
    for (int k = 0; k < 64; ++k) {
        zz[k] = y * 8 + x;
        if ((x + y) % 2 == 0) {  // moving up and to the right
            if (x == 7) ++y;
            else if (y == 0) ++x;
            else --y, ++x;
        } else {
            if (y == 7) ++x;
            else if (x == 0) ++y;
            else ++y, --x;
        }
    }
    return zz;
}

bytes hex(const char *s) {
    bytes out;
    unsigned v;
    int n;
    while (std::sscanf(s, " %2x%n", &v, &n) == 1) {
        out.push_back(static_cast<std::uint8_t>(v));
        s += n;
    }
    return out;
}

bytes slice(const bytes &b, std::size_t at, std::size_t n) {
    return bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

class JpegEncode : public ::testing::Test {
protected:
    temp_dir tmp;
};

// ---- Stream layout ---------------------------------------------------------------

TEST_F(JpegEncode, GreyPixelGivesThe630ByteFile) {
    bytes f = encode(solid_rgba(1, 1, 128, 128, 128), tmp.file("g.jpg"));
    ASSERT_EQ(f.size(), 630u);
    EXPECT_EQ(slice(f, 0, 20), hex("FF D8 FF E0 00 10 4A 46 49 46 00 01 01 01 00 30 00 30 00 00"));
    EXPECT_EQ(slice(f, 20, 5), hex("FF DB 00 43 00"));
    EXPECT_EQ(slice(f, 89, 5), hex("FF DB 00 43 01"));
    EXPECT_EQ(slice(f, 158, 19), hex("FF C0 00 11 08 00 01 00 01 03 01 11 00 02 11 01 03 11 01"));
    EXPECT_EQ(slice(f, 177, 5), hex("FF C4 00 1F 00"));
    EXPECT_EQ(slice(f, 210, 5), hex("FF C4 00 B5 10"));
    EXPECT_EQ(slice(f, 393, 5), hex("FF C4 00 1F 01"));
    EXPECT_EQ(slice(f, 426, 5), hex("FF C4 00 B5 11"));
    EXPECT_EQ(slice(f, 609, 14), hex("FF DA 00 0C 03 01 00 02 11 03 11 00 3F 00"));
    EXPECT_EQ(slice(f, 623, 7), hex("28 03 FF 00 80 FF D9"));
}

TEST_F(JpegEncode, TablesAndHeaderFieldsAsLibjpegReadsThem) {
    bytes f = encode(photo_like_rgba(40, 24, 3), tmp.file("t.jpg"));
    jpeg_contents c = read_contents(f);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.width, 40);
    EXPECT_EQ(c.height, 24);
    EXPECT_EQ(c.ncomp, 3);
    EXPECT_FALSE(c.progressive);
    EXPECT_TRUE(c.jfif);
    EXPECT_EQ(c.jfif_major, 1);
    EXPECT_EQ(c.jfif_minor, 1);
    EXPECT_EQ(c.density_unit, 1);
    EXPECT_EQ(c.x_density, 48);
    EXPECT_EQ(c.y_density, 48);
    const annex_k &k = reference_tables();
    EXPECT_EQ(c.quant[0], k.quant[0]);
    EXPECT_EQ(c.quant[1], k.quant[1]);
    for (int cls = 0; cls < 2; ++cls)
        for (int id = 0; id < 2; ++id) {
            EXPECT_EQ(c.huff_bits[cls][id], k.huff_bits[cls][id]) << cls << "/" << id;
            EXPECT_EQ(c.huff_vals[cls][id], k.huff_vals[cls][id]) << cls << "/" << id;
        }
    for (int ci = 0; ci < 3; ++ci) {
        EXPECT_EQ(c.h_samp[ci], 1);
        EXPECT_EQ(c.v_samp[ci], 1);
        EXPECT_EQ(c.quant_no[ci], ci == 0 ? 0 : 1);
        EXPECT_EQ(c.dc_no[ci], ci == 0 ? 0 : 1);
        EXPECT_EQ(c.ac_no[ci], ci == 0 ? 0 : 1);
    }
}

TEST_F(JpegEncode, HeaderDependsOnlyOnTheDimensions) {
    bytes a = encode(photo_like_rgba(300, 1000, 1), tmp.file("a.jpg"));
    bytes b = encode(noise_rgba(300, 1000, 2), tmp.file("b.jpg"));
    bytes c = encode(solid_rgba(1, 1, 128, 128, 128), tmp.file("c.jpg"));
    EXPECT_EQ(slice(a, 0, 623), slice(b, 0, 623));
    EXPECT_EQ(slice(a, 163, 4), hex("03 E8 01 2C"));  // height 1000, width 300
    for (std::size_t i = 0; i < 623; ++i)
        if (i < 163 || i > 166) ASSERT_EQ(a[i], c[i]) << "offset " << i;
    EXPECT_EQ(slice(a, a.size() - 2, 2), hex("FF D9"));
}

TEST_F(JpegEncode, AlphaIsIgnored) {
    image a = photo_like_rgba(37, 21, 5, true), b = a;
    for (std::size_t i = 3; i < b.pixels.size(); i += 4) b.pixels[i] = static_cast<std::uint8_t>(i * 13);
    EXPECT_EQ(encode(a, tmp.file("a.jpg")), encode(b, tmp.file("b.jpg")));
}

// ---- Entropy-coded bytes --------------------------------------------------------

// 1x1 images: only the three DC values are nonzero.  The bits, from the
// Annex K codes (luminance DC: 00 010 011 100 101 110 1110 11110 for
// categories 0 to 7; chrominance DC: 00 01 10; EOB: 1010 and 00), then the
// fill of eleven 1-bits padded with 0-bits, with 0x00 after each 0xFF.  The
// cases cover every count of pending bits before the fill.
struct entropy_case {
    const char *name;
    int r, g, b;
    const char *data;  // entropy-coded bytes, up to the EOI marker
};

const entropy_case kEntropyCases[] = {
    // Y 00 1010, Cb 00 00, Cr 00 00: 14 bits, 6 pending.
    {"grey128", 128, 128, 128, "28 03 FF 00 80"},
    // Y DC 1: 010 1 1010, 16 bits, none pending: the fill is FF 00 E0.
    {"grey130", 130, 130, 130, "5A 00 FF 00 E0"},
    // Y DC 2: 011 10 1010, 17 bits, 1 pending.
    {"grey132", 132, 132, 132, "75 00 7F F0"},
    // Y DC -2: 011 01 (ones' complement) 1010, 17 bits.
    {"grey124", 124, 124, 124, "6D 00 7F F0"},
    // Y DC 4: 100 100 1010, 18 bits, 2 pending.
    {"grey136", 136, 136, 136, "92 80 3F F8"},
    // Y DC 8: 101 1000 1010, 19 bits, 3 pending.
    {"grey144", 144, 144, 144, "B1 40 1F FC"},
    // Y DC 16: 110 10000 1010, 20 bits, 4 pending.
    {"grey160", 160, 160, 160, "D0 A0 0F FE"},
    // Y DC 32: 1110 100000 1010, 22 bits, 6 pending.
    {"grey192", 192, 192, 192, "E8 28 03 FF 00 80"},
    // Y DC -64: 11110 0111111 1010, 24 bits, none pending.
    {"black", 0, 0, 0, "F3 FA 00 FF 00 E0"},
    // Y 128, Cb 130 (DC 1: 01 1 00), Cr 128: 15 bits, 7 pending.
    {"cb130", 128, 127, 132, "29 81 FF 00 C0"},
    // Y 160 (DC 16), Cb 130 (DC 1), Cr 128: 21 bits, 5 pending: FF 00 ends.
    {"y160cb130", 160, 159, 164, "D0 A6 07 FF 00"},
};

TEST_F(JpegEncode, EntropyCodedBytesOfSinglePixels) {
    for (const entropy_case &c : kEntropyCases) {
        bytes f = encode(solid_rgba(1, 1, c.r, c.g, c.b), tmp.file("e.jpg"));
        bytes want = hex(c.data);
        want.push_back(0xFF);
        want.push_back(0xD9);
        ASSERT_GE(f.size(), 623u) << c.name;
        EXPECT_EQ(bytes(f.begin() + 623, f.end()), want) << c.name;
    }
}

// ---- Coefficients ------------------------------------------------------------------

// A block whose only nonzero AC coefficient sits at zig-zag position 40:
// two runs of sixteen zeros (0xF0) and a run of 7 precede it.
image zrl_block() {
    const auto zz = zigzag();
    const int n = zz[40], u = n % 8, v = n / 8;
    const double pi = 3.14159265358979323846;
    image img = rgba_image(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 128 + 60 * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
            for (int c = 0; c < 3; ++c)
                img.pixels[(static_cast<std::size_t>(y) * 8 + x) * 4 + c] = static_cast<std::uint8_t>(std::lround(s));
        }
    return img;
}

struct coef_case {
    const char *name;
    image img;
};

TEST_F(JpegEncode, CoefficientsMatchTheDirectTransform) {
    const coef_case cases[] = {
        {"photo17x9", photo_like_rgba(17, 9, 4)},
        {"photo64x40", photo_like_rgba(64, 40, 8)},
        {"noise24x16", noise_rgba(24, 16, 1)},
        {"bars45x13", colour_bars(45, 13)},
        {"edges9x9", noise_rgba(9, 9, 7)},
        {"ramp31x7", grey_ramp(31, 7)},
        {"checker8x8", checkerboard(8, 8)},
        {"zrl", zrl_block()},
        {"white3x5", solid_rgba(3, 5, 255, 255, 255)},
        {"red1x1", solid_rgba(1, 1, 255, 0, 0)},
    };
    for (const coef_case &c : cases) {
        jpeg_contents got = read_contents(encode(c.img, tmp.file("k.jpg")));
        ASSERT_TRUE(got.ok) << c.name;
        const int bw = (c.img.width + 7) / 8, bh = (c.img.height + 7) / 8;
        ASSERT_EQ(got.blocks_w, bw) << c.name;
        ASSERT_EQ(got.blocks_h, bh) << c.name;
        int total = 0, off_by_one = 0;
        for (int ci = 0; ci < 3; ++ci)
            for (int bi = 0; bi < bh; ++bi)
                for (int bj = 0; bj < bw; ++bj) {
                    auto want = reference_block(c.img, bi, bj, ci);
                    const auto &have = got.coef[ci][static_cast<std::size_t>(bi * bw + bj)];
                    ASSERT_EQ(have, double_block(c.img, bi, bj, ci))
                        << c.name << " ci " << ci << " block " << bi << "," << bj;
                    for (int k = 0; k < 64; ++k) {
                        ++total;
                        int d = std::abs(have[k] - want[k]);
                        // Exact halves can round either way between two
                        // summation orders; nothing else may differ.
                        ASSERT_LE(d, 1) << c.name << " ci " << ci << " block " << bi << "," << bj
                                        << " index " << k;
                        off_by_one += d;
                    }
                }
        EXPECT_LE(off_by_one * 1000, total) << c.name;
    }
}

TEST_F(JpegEncode, CheckerboardEndsItsBlockAtPosition63) {
    jpeg_contents c = read_contents(encode(checkerboard(8, 8), tmp.file("c.jpg")));
    ASSERT_TRUE(c.ok);
    const auto zz = zigzag();
    const auto &y = c.coef[0][0];
    int nz = 0;
    for (int v : y) nz += v != 0;
    EXPECT_EQ(nz, 16);
    EXPECT_EQ(y[zz[63]], -8);
    EXPECT_EQ(y[zz[4]], -3);
    // Had an end-of-block code followed position 63, the chrominance blocks
    // would have read it as their own data.
    for (int ci = 1; ci < 3; ++ci)
        for (int v : c.coef[ci][0]) EXPECT_EQ(v, 0);
    image dec = ref_jpeg_decode(encode(checkerboard(8, 8), tmp.file("c.jpg")), true);
    ASSERT_EQ(dec.width, 8);
    for (int py = 0; py < 8; ++py)
        for (int px = 0; px < 8; ++px) {
            int r = dec.at(px, py, 0), g = dec.at(px, py, 1), b = dec.at(px, py, 2);
            EXPECT_LE(std::abs(r - g) + std::abs(g - b), 2) << px << "," << py;
            if ((px + py) % 2)
                EXPECT_GT(g, 160) << px << "," << py;
            else
                EXPECT_LT(g, 95) << px << "," << py;
        }
}

TEST_F(JpegEncode, ZeroRunsPastFifteen) {
    jpeg_contents c = read_contents(encode(zrl_block(), tmp.file("z.jpg")));
    ASSERT_TRUE(c.ok);
    const auto zz = zigzag();
    for (int k = 1; k < 64; ++k)
        if (k != 40) EXPECT_EQ(c.coef[0][0][zz[k]], 0) << k;
    EXPECT_NE(c.coef[0][0][zz[40]], 0);
}

TEST_F(JpegEncode, EdgeBlocksRepeatTheLastRowAndColumn) {
    // 9x9: the second block column holds only pixel column 8, so it is flat
    // along x (no horizontal frequency); the second block row likewise along y.
    jpeg_contents c = read_contents(encode(noise_rgba(9, 9, 3), tmp.file("e.jpg")));
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.blocks_w, 2);
    ASSERT_EQ(c.blocks_h, 2);
    for (int ci = 0; ci < 3; ++ci)
        for (int n = 0; n < 64; ++n) {
            int u = n % 8, v = n / 8;
            if (u > 0) EXPECT_EQ(c.coef[ci][1][n], 0) << ci << " " << n;
            if (v > 0) EXPECT_EQ(c.coef[ci][2][n], 0) << ci << " " << n;
            if (u > 0 || v > 0) EXPECT_EQ(c.coef[ci][3][n], 0) << ci << " " << n;
        }
}

TEST_F(JpegEncode, GreyImagesHaveNoChroma) {
    jpeg_contents c = read_contents(encode(grey_ramp(50, 30), tmp.file("g.jpg")));
    ASSERT_TRUE(c.ok);
    for (int ci = 1; ci < 3; ++ci)
        for (const auto &blk : c.coef[ci])
            for (int v : blk) ASSERT_EQ(v, 0);
}

// ---- Decoding by libjpeg-turbo ------------------------------------------------------

struct decode_case {
    const char *name;
    image img;
    double min_psnr;  // against the input, RGB
};

TEST_F(JpegEncode, LibjpegDecodesEveryFile) {
    const decode_case cases[] = {
        {"grey1x1", solid_rgba(1, 1, 128, 128, 128), 45},
        {"red1x1", solid_rgba(1, 1, 255, 0, 0), 30},
        // Tiny images hold mostly the picture's hard edges.
        {"photo1x17", photo_like_rgba(1, 17, 1), 30},
        {"photo17x1", photo_like_rgba(17, 1, 2), 30},
        {"photo7x5", photo_like_rgba(7, 5, 3), 20},
        {"photo8x8", photo_like_rgba(8, 8, 4), 25},
        {"photo9x9", photo_like_rgba(9, 9, 5), 25},
        {"photo33x15", photo_like_rgba(33, 15, 6), 30},
        {"photo333x257", photo_like_rgba(333, 257, 7), 30},
        {"photo1023x769", photo_like_rgba(1023, 769, 8), 30},
        {"photo2500x21", photo_like_rgba(2500, 21, 9), 30},
        {"photo13x2100", photo_like_rgba(13, 2100, 10), 30},
        {"noise64x64", noise_rgba(64, 64, 11), 14},
        {"bars203x61", colour_bars(203, 61), 24},
        {"ramp100x77", grey_ramp(100, 77), 30},
        {"checker16x16", checkerboard(16, 16), 6},
        {"white19x3", solid_rgba(19, 3, 255, 255, 255), 45},
        {"black5x19", solid_rgba(5, 19, 0, 0, 0), 45},
    };
    for (const decode_case &c : cases) {
        bytes f = encode(c.img, tmp.file("d.jpg"));
        image dec = ref_jpeg_decode(f, true);
        ASSERT_EQ(dec.width, c.img.width) << c.name;
        ASSERT_EQ(dec.height, c.img.height) << c.name;
        diff_stats s = compare(dec, rgb_of(c.img));
        image peer = ref_jpeg_decode(libjpeg_encode(c.img), true);
        diff_stats p = compare(peer, rgb_of(c.img));
        std::printf("  %-14s %5zu bytes  PSNR %6.2f dB (libjpeg-turbo q50 4:4:4: %6.2f dB, %5zu bytes)\n",
                    c.name, f.size(), s.psnr, p.psnr, libjpeg_encode(c.img).size());
        EXPECT_GE(s.psnr, c.min_psnr) << c.name;
        // Same tables, same transform up to rounding: the quality is libjpeg's.
        EXPECT_GE(s.psnr, p.psnr - 1.0) << c.name;
    }
}

TEST_F(JpegEncode, LongestSides) {
    // 65535 is the frame header's limit and is written; libjpeg-turbo reads
    // at most 65500 (its JPEG_MAX_DIMENSION), so it checks the longest
    // sides it can.
    struct side {
        int w, h;
        bool peer_reads;
    };
    for (side s : {side{65535, 1, false}, side{1, 65535, false}, side{65500, 2, true},
                   side{3, 65500, true}}) {
        image img = photo_like_rgba(s.w, s.h, 12);
        bytes f = encode(img, tmp.file("big.jpg"));
        EXPECT_EQ(slice(f, 163, 4),
                  bytes({static_cast<std::uint8_t>(s.h >> 8), static_cast<std::uint8_t>(s.h),
                         static_cast<std::uint8_t>(s.w >> 8), static_cast<std::uint8_t>(s.w)}));
        if (!s.peer_reads) continue;
        image dec = ref_jpeg_decode(f, true);
        ASSERT_EQ(dec.width, s.w);
        ASSERT_EQ(dec.height, s.h);
        EXPECT_GT(compare(dec, rgb_of(img)).psnr, 24);
    }
}

// ---- Failures ----------------------------------------------------------------------

TEST_F(JpegEncode, RefusalsTouchNoFile) {
    // A small buffer stands for the pixels: a refused call must not read
    // them, and the sanitizer build would catch it if it did.
    std::vector<std::uint8_t> px(64, 128);
    struct bad {
        const char *name;
        int w, h;
        const std::uint8_t *pixels;
    } cases[] = {
        {"width 0", 0, 1, px.data()},
        {"negative width", -4, 1, px.data()},
        {"height 0", 1, 0, px.data()},
        {"negative height", 1, -1, px.data()},
        {"null pixels", 1, 1, nullptr},
        {"width above 65535", 65536, 1, px.data()},
        {"height above 65535", 1, 65536, px.data()},
        {"2^31 pixels", 65535, 32769, px.data()},
        {"46341 squared", 46341, 46341, px.data()},
        {"largest int", 2147483647, 2147483647, px.data()},
    };
    const bytes keep = {'k', 'e', 'e', 'p'};
    for (const bad &c : cases) {
        std::string fresh = tmp.file("fresh.jpg"), old = tmp.file("old.jpg");
        EXPECT_EQ(zo_jpeg_write(fresh.c_str(), c.w, c.h, c.pixels), 0) << c.name;
        EXPECT_FALSE(file_exists(fresh)) << c.name;
        write_file(old, keep);
        EXPECT_EQ(zo_jpeg_write(old.c_str(), c.w, c.h, c.pixels), 0) << c.name;
        EXPECT_EQ(read_file(old), keep) << c.name;
    }
}

TEST_F(JpegEncode, UnopenablePaths) {
    image img = photo_like_rgba(20, 20, 1);
    EXPECT_EQ(zo_jpeg_write(tmp.file("no/such/dir/x.jpg").c_str(), 20, 20, img.pixels.data()), 0);
    EXPECT_EQ(zo_jpeg_write(nullptr, 20, 20, img.pixels.data()), 0);
    EXPECT_EQ(zo_jpeg_write(tmp.path().c_str(), 20, 20, img.pixels.data()), 0);  // a directory
}

TEST_F(JpegEncode, ShortWriteFails) {
    // /dev/full opens but takes no byte; a stream larger than the stdio
    // buffer makes the single write come up short.
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    image img = noise_rgba(256, 256, 5);
    EXPECT_EQ(zo_jpeg_write("/dev/full", 256, 256, img.pixels.data()), 0);
    // A file small enough to wait in the stream's buffer fails when closed.
    EXPECT_EQ(zo_jpeg_write("/dev/full", 1, 1, img.pixels.data()), 0);
}

TEST_F(JpegEncode, ReplacesAnExistingFile) {
    std::string path = tmp.file("r.jpg");
    write_file(path, bytes(100000, 0xAB));
    image img = solid_rgba(1, 1, 128, 128, 128);
    ASSERT_EQ(zo_jpeg_write(path.c_str(), 1, 1, img.pixels.data()), 1);
    EXPECT_EQ(read_file(path).size(), 630u);
}

}  // namespace
