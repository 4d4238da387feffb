// zdeflate against zlib's inflate and the library's two decoders on data of
// many shapes, and predict_rows against libpng's own filter choice.
#include <gtest/gtest.h>
#include <sched.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "flate/bands.h"
#include "flate/flate.h"
#include "flate/workers.h"
#include "flate_png.h"
#include "pagino.h"

using namespace pagino;

using testsupport::bytes;

namespace {

// ---- Data shapes ------------------------------------------------------------------

bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out(n);
    for (auto &b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

bytes all_same(std::size_t n, std::uint32_t seed) { return bytes(n, static_cast<std::uint8_t>(seed)); }

// Runs of a few byte values, up to 2000 long (longer than any match).
bytes runs(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out;
    while (out.size() < n) out.insert(out.end(), 1 + rng() % 2000, static_cast<std::uint8_t>(rng() % 3));
    out.resize(n);
    return out;
}

bytes text_like(std::size_t n, std::uint32_t seed) {
    static const char *const words[] = {"the ", "page ", "image ", "of ", "a ", "PDF ", "stream\n",
                                        "and ", "rows, ", "deflate ", "Huffman ", "code "};
    std::mt19937 rng(seed);
    bytes out;
    while (out.size() < n) {
        const char *w = words[rng() % (sizeof words / sizeof *words)];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

// Filtered rows of 301 bytes (filter byte and 100 RGB pixels) of a
// screen-like picture: flat areas, strokes, whole rows repeated.
bytes screen_rows(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes pixels;
    bytes row(300);
    std::size_t rows = n / 301 + 1;
    for (std::size_t y = 0; y < rows; ++y) {
        if (rng() % 3 != 0) {
            for (std::size_t x = 0; x < 300; ++x) row[x] = (x / 30 + y / 8) % 4 == 0 ? 30 : 240;
            if (rng() % 2) row[rng() % 300] = static_cast<std::uint8_t>(rng());
        }
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    bytes out(rows * 301);
    predict_rows(pixels.data(), 300, rows, 3, out.data());
    out.resize(n);
    return out;
}

// Small noisy residues, as the filtered rows of a photograph.
bytes noisy_residues(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out(n);
    for (auto &b : out) b = static_cast<std::uint8_t>(int(rng() % 13) - 6);
    return out;
}

// The filtered rows of a noisy RGBA picture with a smooth alpha: three
// noisy residues and a zero.  Short matches abound and cost more than the
// literals they replace.
bytes noisy_alpha(std::size_t n, std::uint32_t seed) {
    bytes out = noisy_residues(n, seed);
    for (std::size_t i = 3; i < n; i += 4) out[i] = 0;
    return out;
}

// Noise, then a long run, then the noise again: after a long stretch
// without matches the run and the copy must still be found.
bytes noise_then_run(std::size_t n, std::uint32_t seed) {
    bytes out = noisy_residues(n, seed);
    std::size_t start = n / 2, run = std::min<std::size_t>(n / 4, 8000);
    std::fill(out.begin() + long(start), out.begin() + long(start + run), std::uint8_t{0x80});
    for (std::size_t i = start + run, k = 0; i < n && k < std::min<std::size_t>(start, 8000); ++i, ++k)
        out[i] = out[start - std::min<std::size_t>(start, 8000) + k];
    return out;
}

// A random block of 32768 bytes repeated: matches at the longest distance.
bytes far_repeats(std::size_t n, std::uint32_t seed) {
    bytes block = random_bytes(32768, seed);
    bytes out;
    while (out.size() < n) out.insert(out.end(), block.begin(), block.end());
    out.resize(n);
    return out;
}

struct shape {
    const char *name;
    bytes (*make)(std::size_t, std::uint32_t);
};
const shape kShapes[] = {{"random", random_bytes}, {"same", all_same},      {"runs", runs},
                         {"text", text_like},      {"screen", screen_rows}, {"noisy", noisy_residues},
                         {"far", far_repeats},     {"alpha", noisy_alpha},  {"noise_run", noise_then_run}};

// ---- Decoding -------------------------------------------------------------------

struct compressed {
    bytes z;
    std::uint64_t bound;
};

// zdeflate into a buffer of exactly the bound, with guard bytes after it.
compressed deflate(const bytes &in, std::uint64_t row, deflate_effort effort = deflate_effort::normal) {
    std::uint64_t bound = zdeflate_bound(in.size());
    bytes dst(bound + 16, 0xA5);
    std::uint64_t n = zdeflate(in.data(), in.size(), row, dst.data(), effort);
    for (std::size_t i = bound; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xA5) << "wrote past the bound";
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, bound);
    dst.resize(n);
    return {dst, bound};
}

bytes zlib_uncompress(const bytes &z, std::size_t expected) {
    bytes out(expected + 1);
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return {};
    s.next_in = const_cast<Bytef *>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    int rc = ::inflate(&s, Z_FINISH);
    bool ok = rc == Z_STREAM_END && s.avail_in == 0;
    out.resize(s.total_out);
    inflateEnd(&s);
    return ok ? out : bytes{1, 2, 3};
}

// Every check a stream must pass: a valid header, zlib's inflate (which
// also checks the Adler-32) and both of the library's decoders on the raw
// deflate data.
void check_stream(const bytes &z, const bytes &in) {
    ASSERT_GE(z.size(), 6u);
    EXPECT_EQ(z[0] & 0x0F, 8) << "method";
    EXPECT_LE(z[0] >> 4, 7) << "window";
    EXPECT_EQ((z[0] * 256 + z[1]) % 31, 0) << "header check";
    EXPECT_EQ(z[1] & 0x20, 0) << "no preset dictionary";
    EXPECT_TRUE(zlib_uncompress(z, in.size()) == in) << "zlib";
    std::uint32_t a = testsupport::adler32_of(in);
    const std::uint8_t *t = &z[z.size() - 4];
    EXPECT_EQ(std::uint32_t{t[0]} << 24 | std::uint32_t{t[1]} << 16 | std::uint32_t{t[2]} << 8 | t[3], a);
    bytes out(in.size() + 1);
    EXPECT_EQ(zo_inflate(z.data() + 2, z.size() - 6, out.data(), in.size()), static_cast<std::int64_t>(in.size()));
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << "zo_inflate";
    std::fill(out.begin(), out.end(), 0);
    EXPECT_EQ(zo_inflate_reference(z.data() + 2, z.size() - 6, out.data(), in.size()),
              static_cast<std::int64_t>(in.size()));
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << "zo_inflate_reference";
}

// ---- zdeflate -----------------------------------------------------------------------

TEST(Deflate, EveryShapeSizeAndRowHint) {
    const std::size_t sizes[] = {0, 1, 2, 3, 4, 5, 100, 4096, 65535, 65536, 70001, 300000};
    const std::uint64_t rows[] = {0, 1, 301, 32768, 40000};
    for (const shape &sh : kShapes)
        for (std::size_t n : sizes)
            for (std::uint64_t row : rows) {
                SCOPED_TRACE(std::string(sh.name) + " n=" + std::to_string(n) + " row=" + std::to_string(row));
                bytes in = sh.make(n, static_cast<std::uint32_t>(n + 11));
                compressed c = deflate(in, row);
                check_stream(c.z, in);
            }
}

// The deeper searches hash three bytes where the usual one hashes four:
// matches of three bytes up to the input's last ones, within the bound;
// the quick one gives up early.
TEST(Deflate, EveryEffortEveryShapeAndSize) {
    const std::size_t sizes[] = {0, 1, 2, 3, 4, 5, 6, 7, 100, 4096, 65536, 70001};
    for (deflate_effort effort : {deflate_effort::quick, deflate_effort::thorough, deflate_effort::best})
        for (const shape &sh : kShapes)
            for (std::size_t n : sizes)
                for (std::uint64_t row : {std::uint64_t{0}, std::uint64_t{301}}) {
                    SCOPED_TRACE(std::string(sh.name) + " n=" + std::to_string(n) + " row=" + std::to_string(row) +
                                 " effort=" + std::to_string(int(effort)));
                    bytes in = sh.make(n, static_cast<std::uint32_t>(n + 5));
                    check_stream(deflate(in, row, effort).z, in);
                }
    // Three-byte repeats only, ending the input.
    bytes in;
    for (int k = 0; k < 500; ++k) {
        const std::uint8_t t[3] = {std::uint8_t(k % 7), std::uint8_t(100 + k % 5), std::uint8_t(200 + k % 3)};
        in.insert(in.end(), t, t + 3);
        in.push_back(std::uint8_t(k * 37));
    }
    in.insert(in.end(), in.begin(), in.begin() + 3);
    check_stream(deflate(in, 0, deflate_effort::best).z, in);
}

// What the thorough search is for: small pictures' planes and pages of
// text as one bit a pixel come out no longer than with the usual search,
// and near zlib's best level.
TEST(Deflate, ThoroughSearchCodesShorter) {
    const bytes inputs[] = {text_like(60000, 3), noisy_alpha(50000, 4), screen_rows(80000, 6)};
    for (const bytes &in : inputs) {
        const std::size_t normal = deflate(in, 301).z.size(), best = deflate(in, 301, deflate_effort::best).z.size();
        EXPECT_LE(best, normal);
        EXPECT_LE(double(best), 1.08 * double(testsupport::zlib_compress(in, 9).size()) + 16);
    }
}

// Large inputs: many blocks, long runs across block ends, and segments of
// matches at every distance.
TEST(Deflate, LargeInputs) {
    bytes mixed;
    for (std::uint32_t k = 0; k < 24; ++k) {
        bytes part = kShapes[k % (sizeof kShapes / sizeof *kShapes)].make(150000 + 977 * k, k);
        mixed.insert(mixed.end(), part.begin(), part.end());
    }
    const bytes inputs[] = {all_same(5 << 20, 0), runs(3 << 20, 4), screen_rows(4 << 20, 5), mixed};
    for (const bytes &in : inputs) {
        compressed c = deflate(in, 301);
        check_stream(c.z, in);
    }
}

// Data that does not compress is stored: within the bound and a few bytes
// per 64 KiB of a stored zlib stream.
TEST(Deflate, IncompressibleDataIsStored) {
    for (std::size_t n : {std::size_t{1000}, std::size_t{65535}, std::size_t{1} << 20}) {
        bytes in = random_bytes(n, static_cast<std::uint32_t>(n));
        compressed c = deflate(in, 0);
        check_stream(c.z, in);
        EXPECT_EQ((c.z[2] >> 1) & 3, 0) << "first block stored";
        EXPECT_LE(c.z.size(), zstored_size(n) + 6 * (n / 32768 + 1));
    }
}

// The block form follows the data: fixed codes for a short text, dynamic
// ones for a long one, stored for noise.
TEST(Deflate, BlockTypes) {
    const struct {
        bytes in;
        int btype;
    } cases[] = {{text_like(60, 1), 1}, {text_like(50000, 2), 2}, {random_bytes(50000, 3), 0}};
    for (const auto &k : cases) {
        compressed c = deflate(k.in, 0);
        check_stream(c.z, k.in);
        EXPECT_EQ((c.z[2] >> 1) & 3, k.btype);
    }
}

// Compresses about as well as zlib's default level on what it is made for
// (filtered rows, runs), and not much worse on text.
TEST(Deflate, SizeNearZlibDefault) {
    const struct {
        bytes in;
        double factor;
    } cases[] = {{screen_rows(1 << 20, 8), 1.0},
                 {noisy_residues(1 << 20, 10), 1.0},
                 {all_same(1 << 20, 7), 1.05},
                 {runs(1 << 20, 3), 1.05},
                 {text_like(1 << 20, 9), 1.2}};
    for (const auto &k : cases) {
        bytes z = testsupport::zlib_compress(k.in, 6);
        EXPECT_LE(double(deflate(k.in, 301).z.size()), k.factor * double(z.size()) + 16);
    }
    // Rows repeated whole cost a few bytes per 258 bytes after the first.
    bytes row = random_bytes(20000, 11), in;
    for (int k = 0; k < 40; ++k) in.insert(in.end(), row.begin(), row.end());
    EXPECT_LT(deflate(in, 20000).z.size(), 20000u + 39 * 20000 / 258 * 3);
}

// Where the matches found cost more than their literals (noisy residues with
// a zero every fourth byte), the blocks go out as literals: no larger than
// zlib's Huffman-only coding of the same bytes.
TEST(Deflate, LiteralsOnlyWhereMatchesDoNotPay) {
    for (std::size_t n : {std::size_t{20000}, std::size_t{1} << 20}) {
        bytes in = noisy_alpha(n, static_cast<std::uint32_t>(n));
        bytes huff(compressBound(static_cast<uLong>(n)));
        z_stream s{};
        ASSERT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 15, 8, Z_HUFFMAN_ONLY), Z_OK);
        s.next_in = in.data();
        s.avail_in = static_cast<uInt>(n);
        s.next_out = huff.data();
        s.avail_out = static_cast<uInt>(huff.size());
        ASSERT_EQ(::deflate(&s, Z_FINISH), Z_STREAM_END);
        std::size_t huff_size = s.total_out;
        deflateEnd(&s);
        compressed c = deflate(in, 4 * 500 + 1);
        check_stream(c.z, in);
        EXPECT_LE(c.z.size(), huff_size + 16);
        EXPECT_LT(c.z.size(), testsupport::zlib_compress(in, 6).size());
    }
}

// A long stretch without matches makes the matcher try fewer places; a run
// and a copy after it are still found: they cost a small part of their
// literals.
TEST(Deflate, MatchesFoundAfterNoise) {
    bytes noise = noisy_residues(200000, 21);
    bytes in = noise;
    in.insert(in.end(), 10000, 0x80);
    in.insert(in.end(), noise.end() - 20000, noise.end());
    std::size_t base = deflate(noise, 0).z.size();
    compressed c = deflate(in, 0);
    check_stream(c.z, in);
    EXPECT_LT(c.z.size(), base + 1500);  // as literals: some 13000 bytes
}

// ---- predict_rows -------------------------------------------------------------------

// The five filters, written out plainly.
std::uint8_t filtered(int f, const std::uint8_t *row, const std::uint8_t *prev, std::size_t x, unsigned bpp) {
    int a = x >= bpp ? row[x - bpp] : 0, b = prev ? prev[x] : 0, c = prev && x >= bpp ? prev[x - bpp] : 0;
    int pred = 0;
    if (f == 1) pred = a;
    if (f == 2) pred = b;
    if (f == 3) pred = (a + b) / 2;
    if (f == 4) {
        int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    return static_cast<std::uint8_t>(row[x] - pred);
}

// Undoes the filters, row by row.
bytes unfilter(const bytes &rows, std::size_t row_bytes, std::size_t height, unsigned bpp) {
    bytes px(row_bytes * height);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t *in = rows.data() + y * (row_bytes + 1);
        std::uint8_t *row = px.data() + y * row_bytes;
        const std::uint8_t *prev = y ? row - row_bytes : nullptr;
        for (std::size_t x = 0; x < row_bytes; ++x) {
            int a = x >= bpp ? row[x - bpp] : 0, b = prev ? prev[x] : 0, c = prev && x >= bpp ? prev[x - bpp] : 0;
            int pred = 0;
            if (in[0] == 1) pred = a;
            if (in[0] == 2) pred = b;
            if (in[0] == 3) pred = (a + b) / 2;
            if (in[0] == 4) {
                int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            row[x] = static_cast<std::uint8_t>(in[1 + x] + pred);
        }
    }
    return px;
}

// Smooth gradients with noise and a flat band: every filter wins some rows.
bytes picture(std::size_t row_bytes, std::size_t height, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes px(row_bytes * height);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < row_bytes; ++x) {
            std::size_t kind = (y / 3) % 4;
            int v = kind == 0   ? int(x * 3 + y)
                    : kind == 1 ? int(y * 5)
                    : kind == 2 ? int(x * 2 + y * 2 + rng() % 5)
                                : int(rng() % 256);
            px[y * row_bytes + x] = static_cast<std::uint8_t>(v);
        }
    return px;
}

TEST(PredictRows, InvertibleAndLeastSum) {
    const struct {
        std::size_t row_bytes, height;
        unsigned bpp;
    } cases[] = {{0, 3, 1},   {1, 1, 1},   {7, 5, 1},  {30, 40, 3}, {64, 33, 4}, {33, 9, 2},
                 {48, 17, 6}, {80, 20, 8}, {5, 4, 8},  {200, 24, 1}};
    int chosen[5] = {};
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.row_bytes) + "x" + std::to_string(k.height) + " bpp " + std::to_string(k.bpp));
        bytes px = picture(k.row_bytes, k.height, static_cast<std::uint32_t>(k.row_bytes * 7 + k.bpp));
        bytes out(k.height * (k.row_bytes + 1), 0xEE);
        predict_rows(px.data(), k.row_bytes, k.height, k.bpp, out.data());
        EXPECT_TRUE(unfilter(out, k.row_bytes, k.height, k.bpp) == px);
        for (std::size_t y = 0; y < k.height; ++y) {
            const std::uint8_t *row = px.data() + y * k.row_bytes, *prev = y ? row - k.row_bytes : nullptr;
            unsigned f = out[y * (k.row_bytes + 1)];
            ASSERT_LE(f, 4u);
            ++chosen[f];
            std::uint64_t sums[5] = {};
            for (int g = 0; g < 5; ++g)
                for (std::size_t x = 0; x < k.row_bytes; ++x) {
                    std::uint8_t v = filtered(g, row, prev, x, k.bpp);
                    sums[g] += v < 128 ? v : 256 - v;
                }
            for (int g = 0; g < 5; ++g) EXPECT_LE(sums[f], sums[g]) << "row " << y << " filter " << g;
        }
    }
    for (int f = 0; f < 5; ++f) EXPECT_GT(chosen[f], 0) << "filter " << f << " never chosen";
}

// libpng with all filters enabled picks by the same measure: its filtered
// rows (its IDAT inflated) must equal ours for 8-bit images.
bytes libpng_filtered_rows(const bytes &px, int width, int height, int color_type) {
    bytes file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &file,
        [](png_structp s, png_bytep data, png_size_t n) {
            auto *o = static_cast<bytes *>(png_get_io_ptr(s));
            o->insert(o->end(), data, data + n);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    std::size_t rb = png_get_rowbytes(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(px.data() + rb * std::size_t(y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    bytes z;
    for (const auto &chunk : testsupport::png_split(file))
        if (chunk.type == "IDAT") z.insert(z.end(), chunk.data.begin(), chunk.data.end());
    return zlib_uncompress(z, (rb + 1) * std::size_t(height));
}

TEST(PredictRows, SameChoiceAsLibpng) {
    const struct {
        int width, height, color_type;
        unsigned bpp;
    } cases[] = {{50, 30, PNG_COLOR_TYPE_GRAY, 1}, {40, 24, PNG_COLOR_TYPE_RGB, 3},
                 {33, 20, PNG_COLOR_TYPE_RGB_ALPHA, 4}, {25, 12, PNG_COLOR_TYPE_GRAY_ALPHA, 2}};
    for (const auto &k : cases) {
        std::size_t rb = std::size_t(k.width) * k.bpp;
        bytes px = picture(rb, std::size_t(k.height), 5);
        bytes ours((rb + 1) * std::size_t(k.height));
        predict_rows(px.data(), rb, std::size_t(k.height), k.bpp, ours.data());
        EXPECT_TRUE(libpng_filtered_rows(px, k.width, k.height, k.color_type) == ours) << "colour type " << k.color_type;
    }
}

// ---- zdeflate_rows ------------------------------------------------------------------

// A flat drawing: a disc and a bar of plain colours on a plain field, with
// one-pixel soft edges.  bpp bytes a pixel, the same value in each.
bytes drawing(std::size_t width, std::size_t height, unsigned bpp) {
    bytes px(width * height * bpp);
    const double cx = double(width) / 2, cy = double(height) / 2, r = double(std::min(width, height)) / 3;
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            double d = std::hypot(double(x) + 0.5 - cx, double(y) + 0.5 - cy) - r;
            double disc = d <= -0.5 ? 1 : d >= 0.5 ? 0 : 0.5 - d;
            bool bar = y > height / 2 - 3 && y < height / 2 + 3 && x > width / 8 && x < width * 7 / 8;
            double v = bar ? 250 : 40 + 170 * disc;
            for (unsigned k = 0; k < bpp; ++k) px[(y * width + x) * bpp + k] = static_cast<std::uint8_t>(v - 20 * k);
        }
    return px;
}

// The rows of the stream: those of predict_rows, or all unfiltered, as the
// shorter; the stream checked as every zdeflate stream is.  Small images
// are compressed both ways, so their stream is the shorter of the two.
TEST(DeflateRows, ExactAndTheShorterFiltering) {
    const struct {
        const char *name;
        std::size_t width, height;
        unsigned bpp;
        bool flat;
    } cases[] = {{"empty", 0, 0, 3, true},         {"one pixel", 1, 1, 1, true},
                 {"drawing 48", 48, 48, 3, true},    {"drawing grey 100", 100, 90, 1, true},
                 {"noisy 64", 64, 64, 3, false},     {"drawing 700 (bands)", 700, 500, 3, true},
                 {"noisy 600 (bands)", 600, 400, 4, false}, {"wide rows", 70000, 3, 4, false}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const std::size_t rb = k.width * k.bpp, size = (rb + 1) * k.height;
        bytes px = k.flat ? drawing(k.width, k.height, k.bpp)
                          : picture(rb, k.height, static_cast<std::uint32_t>(rb + k.height));
        bytes predicted(size), plain(size);
        predict_rows(px.data(), rb, k.height, k.bpp, predicted.data());
        for (std::size_t y = 0; y < k.height; ++y) {
            plain[y * (rb + 1)] = 0;
            std::copy_n(px.begin() + long(y * rb), rb, plain.begin() + long(y * (rb + 1) + 1));
        }
        const std::uint64_t bound = zdeflate_bound(size);
        bytes z(bound + 16, 0xA5);
        const std::uint64_t n = zdeflate_rows(px.data(), rb, k.height, k.bpp, z.data());
        for (std::size_t i = bound; i < z.size(); ++i) ASSERT_EQ(z[i], 0xA5) << "wrote past the bound";
        ASSERT_GT(n, 0u);
        z.resize(n);
        const bytes rows = zlib_uncompress(z, size);
        ASSERT_EQ(rows.size(), size);
        check_stream(z, rows);
        EXPECT_TRUE(unfilter(rows, rb, k.height, k.bpp) == px);
        if (size == 0) continue;
        // Flat drawings code shorter unfiltered, noise filtered.
        EXPECT_TRUE(rows == (k.flat ? plain : predicted));
        if (size <= (std::size_t{1} << 19))
            EXPECT_EQ(n, std::min(deflate(predicted, rb + 1).z.size(), deflate(plain, rb + 1).z.size()));
    }
}

// ---- zdeflate_bands ------------------------------------------------------------------

// zdeflate_bands into a buffer of exactly the bound, with guard bytes after it.
bytes deflate_bands(const bytes &in, std::uint64_t row, int threads,
                    deflate_effort effort = deflate_effort::normal) {
    const std::uint64_t bound = zdeflate_bound(in.size());
    bytes dst(bound + 16, 0xA5);
    const std::uint64_t n = zdeflate_bands(in.data(), in.size(), row, dst.data(), threads, effort);
    for (std::size_t i = bound; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xA5) << "wrote past the bound";
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, bound);
    dst.resize(n);
    return dst;
}

// Where zlib's inflate met an empty block, in bytes of output: the ends of
// the bands but the last (the empty stored blocks that end them on a byte
// boundary), and any empty block of the encoder's own.
std::vector<std::uint64_t> empty_blocks_at(const bytes &z, std::size_t expected) {
    std::vector<std::uint64_t> at;
    bytes out(expected + 1);
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return at;
    s.next_in = const_cast<Bytef *>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    std::uint64_t last_end = ~std::uint64_t{0};
    for (;;) {
        const int rc = ::inflate(&s, Z_BLOCK);
        if (rc != Z_OK) break;
        if ((s.data_type & 128) && !(s.data_type & 64)) {
            // At the end of a block (or of the header, before any block).
            if (s.total_out == last_end) at.push_back(s.total_out);
            last_end = s.total_out;
        }
    }
    inflateEnd(&s);
    return at;
}

// Streams of one band, exactly two, two and a byte, and many, of data that
// does not compress, that repeats, and filtered rows: each a valid zlib
// stream of the input whatever the number of threads, with the same bytes
// on one thread as on several, and cut at whole multiples of the band.
TEST(DeflateBands, ValidAndTheSameOnAnyNumberOfThreads) {
    const struct {
        const char *name;
        bytes (*make)(std::size_t, std::uint32_t);
        std::uint64_t row;
    } kinds[] = {{"random", random_bytes, 0},
                 {"same", all_same, 0},
                 {"text", text_like, 0},
                 {"far repeats", far_repeats, 0},
                 {"screen rows", screen_rows, 301},
                 {"noisy rows", noisy_residues, 4001}};
    for (const auto &k : kinds) {
        const std::uint64_t unit = k.row ? k.row : 1;
        const std::uint64_t per = kDeflateBand / unit * unit;
        const std::uint64_t sizes[] = {per, 2 * per - 1, 2 * per, 2 * per + 1, 5 * per + per / 3};
        for (std::uint64_t n : sizes) {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(n) + " bytes");
            const bytes in = k.make(n, static_cast<std::uint32_t>(n));
            const bytes one = deflate_bands(in, k.row, 1);
            check_stream(one, in);
            for (int threads : {2, 3, kFlateThreads}) EXPECT_TRUE(deflate_bands(in, k.row, threads) == one) << threads;
            const bytes whole = deflate(in, k.row).z;
            if (n < 2 * per) {
                // Fewer than two bands: the plain encoder's stream.
                EXPECT_TRUE(one == whole);
                continue;
            }
            const std::vector<std::uint64_t> empty = empty_blocks_at(one, n);
            for (std::uint64_t b = per; b < n; b += per)
                EXPECT_NE(std::find(empty.begin(), empty.end(), b), empty.end()) << "no band ends at " << b;
            // The cut costs a few block headers, not the matches across it.
            const std::uint64_t bands = (n + per - 1) / per;
            EXPECT_LE(one.size(), whole.size() + whole.size() / 500 + 64 * bands);
        }
    }
}

// The threads lent to flate jobs are shared by the whole process: a call
// while others hold them all gets none, and they come back.
TEST(DeflateBands, ThreadsLentOnce) {
    const int first = flate_threads_lend(1 << 20);
    EXPECT_GE(first, 0);
    EXPECT_EQ(first, worker_count(~std::uint64_t{0}, 1 << 10) - 1);
    EXPECT_EQ(flate_threads_lend(1), 0);
    flate_threads_return(first);
    if (first > 0) {
        EXPECT_EQ(flate_threads_lend(1), 1);
        flate_threads_return(1);
    }
}

// zdeflate_rows of pictures of many bands, on this thread pinned to one
// processor (so with no thread beside it) and on all: the same bytes, the
// rows of predict_rows, and the stream valid.
TEST(DeflateBands, RowsTheSameOnOneProcessor) {
    const struct {
        std::size_t width, height;
        unsigned bpp;
    } cases[] = {{1000, 700, 3}, {2000, 1500, 1}, {700, 900, 4}};
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height));
        const std::size_t rb = k.width * k.bpp, size = (rb + 1) * k.height;
        const bytes px = picture(rb, k.height, static_cast<std::uint32_t>(rb));
        const std::uint64_t bound = zdeflate_bound(size);
        bytes many(bound), one(bound);
        const std::uint64_t n = zdeflate_rows(px.data(), rb, k.height, k.bpp, many.data());
        cpu_set_t all, single;
        ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
        int cpu = 0;
        while (!CPU_ISSET(cpu, &all)) ++cpu;
        CPU_ZERO(&single);
        CPU_SET(cpu, &single);
        ASSERT_EQ(sched_setaffinity(0, sizeof single, &single), 0);
#if PAGINO_LINUX_THREADS
        // Elsewhere the count is of the processors online, mask or not.
        EXPECT_EQ(worker_count(100, 100), 1);
#endif
        const std::uint64_t m = zdeflate_rows(px.data(), rb, k.height, k.bpp, one.data());
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        ASSERT_GT(n, 0u);
        ASSERT_EQ(m, n);
        many.resize(n);
        one.resize(m);
        EXPECT_TRUE(one == many);
        bytes predicted(size);
        predict_rows(px.data(), rb, k.height, k.bpp, predicted.data());
        check_stream(many, predicted);
        EXPECT_TRUE(deflate_bands(predicted, rb + 1, 1) == many);
        EXPECT_GE(empty_blocks_at(many, size).size(), size / kDeflateBand - 1);
    }
}

}  // namespace

// The bands keep the search asked for: every effort's banded stream is
// whole, the same on one thread and on several.
TEST(DeflateBands, EveryEffort) {
    bytes in = text_like(5 * kDeflateBand / 2, 21);
    const bytes more = noisy_residues(kDeflateBand, 22);
    in.insert(in.end(), more.begin(), more.end());
    for (deflate_effort effort : {deflate_effort::quick, deflate_effort::thorough, deflate_effort::best}) {
        SCOPED_TRACE(int(effort));
        const bytes one = deflate_bands(in, 301, 1, effort);
        check_stream(one, in);
        EXPECT_TRUE(deflate_bands(in, 301, 4, effort) == one);
    }
}

// ---- Inputs still being made ---------------------------------------------------

namespace {

// A gate that lets the input through in steps of `step` bytes, as a
// producer that makes it meanwhile would; `stop_at` bytes at most.
struct stepping_gate final : deflate_gate {
    std::uint64_t step, stop_at, there = 0, asked = 0;
    stepping_gate(std::uint64_t s, std::uint64_t stop) : step(s), stop_at(stop) {}
    std::uint64_t need(std::uint64_t upto) override {
        ++asked;
        while (there < upto && there < stop_at) there = std::min(there + step, stop_at);
        return there;
    }
};

}  // namespace

// A trial gives the plain stream unless beaten or cut short: then kLonger,
// and only once what it wrote reaches the other's length.
TEST(DeflateTrial, TheSameStreamUnlessLongerThanTheOther) {
    for (std::size_t n : {std::size_t(3), std::size_t(900), std::size_t(70000), std::size_t(400000)}) {
        SCOPED_TRACE(n);
        const bytes in = noisy_residues(n, static_cast<std::uint32_t>(n));
        const bytes whole = deflate(in, 0).z;
        bytes z(zdeflate_bound(n));
        std::atomic<std::uint64_t> beaten{kLonger};
        ASSERT_EQ(zdeflate_unless_longer(in.data(), n, 0, z.data(), &beaten), whole.size());
        EXPECT_TRUE(std::equal(whole.begin(), whole.end(), z.begin()));
        for (std::uint64_t step : {std::uint64_t(1), std::uint64_t(1000), std::uint64_t(1) << 20}) {
            stepping_gate gate(step, n);
            std::fill(z.begin(), z.end(), 0);
            ASSERT_EQ(zdeflate_unless_longer(in.data(), n, 0, z.data(), &beaten, deflate_effort::normal, &gate),
                      whole.size());
            EXPECT_TRUE(std::equal(whole.begin(), whole.end(), z.begin())) << step;
            EXPECT_GE(gate.asked, 1u);
            stepping_gate short_gate(step, n - 1);
            EXPECT_EQ(zdeflate_unless_longer(in.data(), n, 0, z.data(), &beaten, deflate_effort::normal, &short_gate),
                      kLonger);
        }
        // Beaten by a stream as long as itself or shorter: not shorter than
        // it, whether it ended or gave up; a long one gives up on the way.
        for (std::uint64_t other : {std::uint64_t(whole.size()), std::uint64_t(whole.size() / 2)}) {
            beaten.store(other);
            const std::uint64_t r = zdeflate_unless_longer(in.data(), n, 0, z.data(), &beaten);
            EXPECT_TRUE(r == whole.size() || r == kLonger) << r;
            EXPECT_GE(r, other);
            if (n >= 400000 && other < whole.size()) EXPECT_EQ(r, kLonger);
        }
        beaten.store(whole.size() + 1);
        EXPECT_EQ(zdeflate_unless_longer(in.data(), n, 0, z.data(), &beaten), whole.size());
    }
}

// zdeflate_rows as tasks on rows that another thread makes meanwhile, in
// steps, while the tasks run on several threads: the stream zdeflate_rows
// makes of the finished rows, filtered or not; and when the rows stop
// short, every task returns and the job fails.
TEST(DeflateRows, TheSameStreamWhileTheRowsAreMade) {
    const struct {
        const char *name;
        std::size_t width, height;
        unsigned bpp;
        bool flat;
    } cases[] = {{"grey photo", 2000, 700, 1, false}, {"drawing", 700, 500, 3, true}, {"noisy", 600, 400, 4, false}};
    for (const auto &k : cases) {
        const std::size_t rb = k.width * k.bpp, size = (rb + 1) * k.height;
        const bytes px = k.flat ? drawing(k.width, k.height, k.bpp)
                                : picture(rb, k.height, static_cast<std::uint32_t>(rb + k.height));
        bytes want(zdeflate_bound(size));
        const std::uint64_t n = zdeflate_rows(px.data(), rb, k.height, k.bpp, want.data());
        ASSERT_GT(n, 0u);
        want.resize(n);
        for (std::uint64_t stop : {std::uint64_t(k.height), std::uint64_t(k.height / 3), std::uint64_t(0)}) {
            SCOPED_TRACE(std::string(k.name) + ", rows stop at " + std::to_string(stop));
            bytes made(px.size(), 0), z(zdeflate_bound(size) + 16, 0xA5);
            rows_feed feed;
            deflate_rows_job job;
            bool failed = false;
            ASSERT_TRUE(job.plan(made.data(), rb, k.height, k.bpp, z.data(), &feed, &failed));
            std::thread maker([&] {
                for (std::uint64_t y = 0; y < stop; y += 7) {
                    const std::uint64_t end = std::min<std::uint64_t>(y + 7, stop);
                    std::copy(px.begin() + long(y * rb), px.begin() + long(end * rb), made.begin() + long(y * rb));
                    feed.publish(end);
                    if (y % 70 == 0) std::this_thread::yield();
                }
                if (stop < k.height) feed.publish(rows_feed::kStopped);
            });
            const bool ran = share_tasks(job.tasks(), 0, [&](std::uint64_t t, int worker) { return job.run(t, worker); });
            maker.join();
            const std::uint64_t m = job.finish();
            for (std::size_t i = zdeflate_bound(size); i < z.size(); ++i) ASSERT_EQ(z[i], 0xA5) << "wrote past the bound";
            if (stop < k.height) {
                EXPECT_FALSE(ran);
                EXPECT_EQ(m, 0u);
                continue;
            }
            EXPECT_TRUE(ran);
            ASSERT_EQ(m, n);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), z.begin()));
        }
    }
}
