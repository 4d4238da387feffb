// Interlaced (Adam7) PNG decoding against libpng: the suite's interlaced
// files, files libpng writes interlaced for every colour type and depth at
// sizes where some passes are empty, hand-written passes under every filter
// type, and the length of the pass data (too short or too long fails as for
// an image that is not interlaced).
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "flate_png.h"
#include "png/png.h"
#include "support.h"

using namespace pagino;

namespace {

using testsupport::bytes;

const std::string kInflate = "png: inflate failed (corrupt or truncated stream)";

struct image {
    bool ok = false;
    int width = 0, height = 0;
    std::string message;
    bytes rgba;
};

// Our decode of a file held in an allocation of exactly its size.
image ours(const bytes &file) {
    auto *copy = static_cast<std::uint8_t *>(std::malloc(file.size()));
    std::memcpy(copy, file.data(), file.size());
    std::int32_t w = -1, h = -1;
    pagino_status status = PAGINO_OK;
    std::uint8_t *px = png_decode_mem(copy, file.size(), &w, &h, &status);
    std::free(copy);
    image img;
    img.message = png_message(status);
    if (px) {
        img.ok = true;
        img.width = w;
        img.height = h;
        img.rgba.assign(px, px + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        std::free(px);
    }
    return img;
}

// ---- libpng, both ways, in memory ---------------------------------------------------

struct mem_io {
    const bytes *in = nullptr;
    std::size_t at = 0;
    bytes *out = nullptr;
};

void on_error(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void on_warning(png_structp, png_const_charp) {}
void read_mem(png_structp png, png_bytep dst, png_size_t n) {
    auto *io = static_cast<mem_io *>(png_get_io_ptr(png));
    if (n > io->in->size() - io->at) png_error(png, "read past the end");
    std::memcpy(dst, io->in->data() + io->at, n);
    io->at += n;
}
void write_mem(png_structp png, png_bytep src, png_size_t n) {
    auto *io = static_cast<mem_io *>(png_get_io_ptr(png));
    io->out->insert(io->out->end(), src, src + n);
}
void flush_mem(png_structp) {}

// libpng's decode to RGBA8 with the transformations that give this
// decoder's rules: palette to RGB, tRNS to alpha for palette and grey of
// depth 1 to 8 only, low grey depths to 8 bits, grey to RGB, 16-bit samples
// stripped to their high byte, alpha 255 added where there is none; the
// passes combined by libpng.  Empty if libpng refuses the file.
image libpng_decode(const bytes &file) {
    image img;
    mem_io io;
    io.in = &file;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return image{};
    }
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_read_fn(png, &io, read_mem);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (depth == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (trns && (type == PNG_COLOR_TYPE_PALETTE || (type == PNG_COLOR_TYPE_GRAY && depth <= 8)))
        png_set_tRNS_to_alpha(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    img.width = static_cast<int>(png_get_image_width(png, info));
    img.height = static_cast<int>(png_get_image_height(png, info));
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(img.width) * 4) png_error(png, "row size");
    img.rgba.resize(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4);
    rows.resize(static_cast<std::size_t>(img.height));
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = img.rgba.data() + y * static_cast<std::size_t>(img.width) * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    img.ok = true;
    return img;
}

struct kind {
    int color_type, depth;
};
constexpr kind kKinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                           {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

int channels_of(int color_type) { return color_type == 2 ? 3 : color_type == 4 ? 2 : color_type == 6 ? 4 : 1; }
std::size_t row_bytes(std::size_t width, const kind &k) {
    return (width * static_cast<std::size_t>(k.depth * channels_of(k.color_type)) + 7) / 8;
}

// An Adam7 file written by libpng with every filter allowed: rows are the
// packed samples of the whole image, libpng cuts the passes out of them.
bytes libpng_write_interlaced(std::uint32_t width, std::uint32_t height, const kind &k, const bytes &rows,
                              const bytes &palette, const bytes &trns) {
    bytes out;
    mem_io io;
    io.out = &out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> row_ptrs;
    std::vector<png_color> plte;
    png_color_16 key{};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &io, write_mem, flush_mem);
    png_set_IHDR(png, info, width, height, k.depth, k.color_type, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    if (k.color_type == 3) {
        for (std::size_t i = 0; i + 2 < palette.size(); i += 3) plte.push_back({palette[i], palette[i + 1], palette[i + 2]});
        png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
        if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
    } else if (!trns.empty()) {
        key.gray = static_cast<png_uint_16>(trns[0] << 8 | trns[1]);
        if (k.color_type == 2) {
            key.red = key.gray;
            key.green = static_cast<png_uint_16>(trns[2] << 8 | trns[3]);
            key.blue = static_cast<png_uint_16>(trns[4] << 8 | trns[5]);
        }
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    png_set_interlace_handling(png);
    const std::size_t rb = row_bytes(width, k);
    for (std::uint32_t y = 0; y < height; ++y)
        row_ptrs.push_back(const_cast<png_bytep>(rows.data() + y * rb));
    png_write_image(png, row_ptrs.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

::testing::AssertionResult same_as_libpng(const bytes &file) {
    image ref = libpng_decode(file);
    if (!ref.ok) return ::testing::AssertionFailure() << "libpng refused the file";
    image got = ours(file);
    if (!got.ok) return ::testing::AssertionFailure() << got.message;
    if (got.width != ref.width || got.height != ref.height)
        return ::testing::AssertionFailure() << "size " << got.width << "x" << got.height << ", libpng "
                                             << ref.width << "x" << ref.height;
    for (std::size_t i = 0; i < ref.rgba.size(); ++i)
        if (got.rgba[i] != ref.rgba[i])
            return ::testing::AssertionFailure() << "pixel (" << i / 4 % static_cast<std::size_t>(ref.width) << ", "
                                                 << i / 4 / static_cast<std::size_t>(ref.width) << ") channel " << i % 4
                                                 << " is " << int(got.rgba[i]) << ", libpng " << int(ref.rgba[i]);
    return ::testing::AssertionSuccess();
}

// ---- The PNG suite ------------------------------------------------------------------

TEST(PngInterlace, EveryInterlacedFileOfTheSuite) {
    int basi = 0, all = 0;
    for (const std::string &name : testsupport::corpus_files("pngsuite", ".png")) {
        if (name[0] == 'x') continue;  // the corrupted files: test_png_decode.cpp
        bytes file = testsupport::read_file(testsupport::corpus("pngsuite/" + name));
        std::vector<testsupport::png_chunk_data> chunks = testsupport::png_split(file);
        if (chunks.empty() || chunks[0].type != "IHDR" || chunks[0].data[12] != 1) continue;
        SCOPED_TRACE(name);
        EXPECT_TRUE(same_as_libpng(file));
        basi += name.compare(0, 4, "basi") == 0;
        ++all;
    }
    // The 15 basic colour types and depths, and the odd sizes and
    // backgrounds of the s*i* and bgai* files.
    EXPECT_EQ(basi, 15);
    EXPECT_GT(all, 30);
}

// ---- Files written by libpng --------------------------------------------------------

// Samples that are smooth in places and noise in others, so that libpng's
// filter choice varies from row to row.
bytes sample_rows(std::size_t n, std::mt19937 &rng) {
    bytes b(n);
    std::uint8_t v = static_cast<std::uint8_t>(rng());
    for (auto &x : b) {
        v = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : v + rng() % 3);
        x = v;
    }
    return b;
}

TEST(PngInterlace, LibpngFilesOfEveryKindAndSize) {
    struct size {
        std::uint32_t w, h;
    };
    // Sizes where passes are empty (1x1 has only the first), one column or
    // one row, and widths that are not a multiple of any pass step.
    const size sizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 3}, {5, 5}, {8, 8}, {9, 17}, {33, 3}};
    std::mt19937 rng(31);
    int files = 0;
    for (const kind &k : kKinds)
        for (const size &s : sizes)
            for (bool with_trns : {false, true}) {
                if (with_trns && (k.color_type == 4 || k.color_type == 6)) continue;
                SCOPED_TRACE("type " + std::to_string(k.color_type) + " depth " + std::to_string(k.depth) + " " +
                             std::to_string(s.w) + "x" + std::to_string(s.h) + (with_trns ? " tRNS" : ""));
                bytes rows = sample_rows(row_bytes(s.w, k) * s.h, rng);
                bytes palette, trns;
                if (k.color_type == 3) {
                    palette = sample_rows(3u << k.depth, rng);
                    if (with_trns) trns = sample_rows(k.depth == 1 ? 2 : (1u << k.depth) / 2 + 1, rng);
                } else if (with_trns) {
                    // The first pixel's value as the key, so that it occurs.
                    for (int c = 0; c < (k.color_type == 2 ? 3 : 1); ++c) {
                        int v = k.depth < 8 ? rows[0] >> (8 - k.depth)
                                : k.depth == 8 ? rows[static_cast<std::size_t>(c)]
                                               : rows[2 * static_cast<std::size_t>(c)] << 8 | rows[2 * static_cast<std::size_t>(c) + 1];
                        trns.push_back(static_cast<std::uint8_t>(v >> 8));
                        trns.push_back(static_cast<std::uint8_t>(v));
                    }
                }
                bytes file = libpng_write_interlaced(s.w, s.h, k, rows, palette, trns);
                ASSERT_FALSE(file.empty());
                ASSERT_EQ(testsupport::png_split(file)[0].data[12], 1);  // really Adam7
                EXPECT_TRUE(same_as_libpng(file));
                ++files;
            }
    EXPECT_EQ(files, 8 * (15 + 11));
}

// ---- Hand-written passes --------------------------------------------------------------

// The seven passes' (columns, rows) for an image of w x h pixels.
std::vector<std::pair<std::size_t, std::size_t>> pass_sizes(std::size_t w, std::size_t h) {
    const std::size_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    const std::size_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (int i = 0; i < 7; ++i)
        out.push_back({w > x0[i] ? (w - x0[i] + dx[i] - 1) / dx[i] : 0, h > y0[i] ? (h - y0[i] + dy[i] - 1) / dy[i] : 0});
    return out;
}

// Random pass data under random filter types 0 to 4 (libpng refuses the
// others): no row, not even a filter byte, for an empty pass.
bytes random_passes(std::size_t w, std::size_t h, const kind &k, std::mt19937 &rng) {
    bytes s;
    for (auto [pw, ph] : pass_sizes(w, h)) {
        if (pw == 0 || ph == 0) continue;
        for (std::size_t y = 0; y < ph; ++y) {
            s.push_back(static_cast<std::uint8_t>(rng() % 5));
            bytes row = sample_rows(row_bytes(pw, k), rng);
            s.insert(s.end(), row.begin(), row.end());
        }
    }
    return s;
}

bytes file_of_passes(std::uint32_t w, std::uint32_t h, const kind &k, const bytes &scanlines, std::mt19937 &rng) {
    testsupport::png_layout layout;
    layout.width = w;
    layout.height = h;
    layout.depth = k.depth;
    layout.color_type = k.color_type;
    layout.interlace = 1;
    if (k.color_type == 3) {
        layout.before_idat.push_back({"PLTE", sample_rows(3u << k.depth, rng)});
        layout.before_idat.push_back({"tRNS", sample_rows(1u << (k.depth - 1), rng)});
    } else if (k.color_type == 0 && k.depth <= 8) {
        layout.before_idat.push_back({"tRNS", {0, static_cast<std::uint8_t>(rng() % (1u << k.depth))}});
    }
    layout.scanlines = scanlines;
    return testsupport::build_png(layout);
}

TEST(PngInterlace, HandWrittenPassesUnderEveryFilter) {
    std::mt19937 rng(32);
    for (const kind &k : kKinds)
        for (std::uint32_t w : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 12u, 17u, 31u})
            for (std::uint32_t h : {1u, 2u, 3u, 5u, 8u, 9u, 13u}) {
                SCOPED_TRACE("type " + std::to_string(k.color_type) + " depth " + std::to_string(k.depth) + " " +
                             std::to_string(w) + "x" + std::to_string(h));
                bytes file = file_of_passes(w, h, k, random_passes(w, h, k, rng), rng);
                ASSERT_TRUE(same_as_libpng(file));
            }
}

// A 3 x 3 grey image by hand: passes 1, 4, 5, 6 and 7 hold pixels
// (1x1, 1x1, 2x1, 1x2 and 3x1), passes 2 and 3 none.  Each pixel's value
// tells where it must land.
TEST(PngInterlace, PassLayoutAndDataLength) {
    const bytes scan = {0, 11,            // pass 1: (0, 0)
                        0, 13,            // pass 4: (2, 0)
                        0, 31, 33,        // pass 5: (0, 2), (2, 2)
                        0, 12, 2, 20,     // pass 6: (1, 0), then (1, 2) with Up: 12 + 20
                        1, 21, 1, 0};     // pass 7: (0, 1), (1, 1), (2, 1) with Sub
    const std::uint8_t want[9] = {11, 12, 13, 21, 22, 22, 31, 32, 33};
    auto grey_file = [](const bytes &s) {
        testsupport::png_layout layout;
        layout.width = 3;
        layout.height = 3;
        layout.depth = 8;
        layout.color_type = 0;
        layout.interlace = 1;
        layout.scanlines = s;
        return testsupport::build_png(layout);
    };
    image got = ours(grey_file(scan));
    ASSERT_TRUE(got.ok) << got.message;
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(got.rgba[4 * static_cast<std::size_t>(i)], want[i]) << "pixel " << i;
        EXPECT_EQ(got.rgba[4 * static_cast<std::size_t>(i) + 3], 255);
    }
    EXPECT_TRUE(same_as_libpng(grey_file(scan)));

    // One byte short, one byte long, and the length of the same image not
    // interlaced (12 bytes): the message of short or long data.
    struct length_case {
        const char *name;
        bytes scanlines;
    };
    bytes extra = scan;
    extra.push_back(0);
    const length_case cases[] = {{"one byte short", bytes(scan.begin(), scan.end() - 1)},
                                 {"one byte long", extra},
                                 {"as if not interlaced", bytes(scan.begin(), scan.begin() + 12)},
                                 {"filter bytes for the empty passes", [&] {
                                      bytes b(scan.begin(), scan.begin() + 2);
                                      b.insert(b.end(), {0, 0});  // passes 2 and 3
                                      b.insert(b.end(), scan.begin() + 2, scan.end());
                                      return b;
                                  }()}};
    for (const length_case &c : cases) {
        image bad = ours(grey_file(c.scanlines));
        EXPECT_FALSE(bad.ok) << c.name;
        EXPECT_EQ(bad.message, kInflate) << c.name;
    }
}

// The deflate stream of a real interlaced file cut short: as for a file that
// is not interlaced, the inflate message.
TEST(PngInterlace, TruncatedStreamFails) {
    std::mt19937 rng(33);
    for (const kind &k : {kind{6, 8}, kind{3, 2}, kind{0, 16}}) {
        bytes rows = sample_rows(row_bytes(40, k) * 30, rng);
        bytes palette = k.color_type == 3 ? sample_rows(12, rng) : bytes{};
        bytes file = libpng_write_interlaced(40, 30, k, rows, palette, {});
        std::vector<testsupport::png_chunk_data> chunks = testsupport::png_split(file);
        bytes z;
        for (const auto &c : chunks)
            if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
        ASSERT_TRUE(ours(file).ok);
        for (std::size_t keep : {z.size() / 2, z.size() - 5}) {
            std::vector<testsupport::png_chunk_data> cut;
            for (const auto &c : chunks)
                if (c.type != "IDAT") cut.push_back(c);
            // Deflate data cut at keep, with 4 bytes where the checksum goes.
            bytes data(z.begin(), z.begin() + static_cast<long>(keep));
            data.insert(data.end(), {0, 0, 0, 0});
            cut.insert(cut.end() - 1, {"IDAT", data});
            image bad = ours(testsupport::png_join(cut));
            EXPECT_FALSE(bad.ok);
            EXPECT_EQ(bad.message, kInflate) << "type " << k.color_type << ", " << keep << " of " << z.size();
        }
    }
}

}  // namespace
