// zo_png_decode and png_decode_mem: the PNG suite and files written by libpng
// against libpng's own decode, and small hand-made files for each check of
// the chunk walk, the header, the zlib wrapper, the filters and the
// expansion to RGBA8.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "flate_png.h"
#include "png/png.h"
#include "pagino.h"

using namespace pagino;

using testsupport::bytes;
using testsupport::png_chunk;
using testsupport::png_chunk_data;

// A directory opened as a file reports a size of 2^63 - 1 on some file
// systems; the decoder's attempt to allocate that must fail like any other
// allocation, which under AddressSanitizer needs this option.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

struct decoded {
    bool ok = false;
    int width = -1, height = -1;
    std::string message;
    bytes rgba;
};

decoded finish(std::uint8_t *px, std::int32_t w, std::int32_t h, const char *msg) {
    decoded d;
    d.ok = px != nullptr;
    d.width = w;
    d.height = h;
    EXPECT_NE(msg, nullptr);
    d.message = msg ? msg : "(null)";
    if (px) {
        d.rgba.assign(px, px + static_cast<std::size_t>(w) * h * 4);
        std::free(px);
        EXPECT_EQ(d.message, "");
    } else {
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
    }
    return d;
}

// The file's bytes in an allocation of exactly their size, so a read past
// the end reaches the sanitizer's red zone.
decoded decode_bytes(const bytes &file) {
    auto *copy = static_cast<std::uint8_t *>(std::malloc(file.size() ? file.size() : 1));
    if (!file.empty()) std::memcpy(copy, file.data(), file.size());
    std::int32_t w = -1, h = -1;
    pagino_status status = PAGINO_OK;
    std::uint8_t *px = png_decode_mem(copy, file.size(), &w, &h, &status);
    std::free(copy);
    return finish(px, w, h, png_message(status));
}

decoded decode_path(const std::string &path) {
    std::int32_t w = -1, h = -1;
    const char *msg = nullptr;
    std::uint8_t *px = zo_png_decode(path.c_str(), &w, &h, &msg);
    return finish(px, w, h, msg);
}

// libpng's reference decode of a file as RGBA8 bytes; empty if refused.
bytes reference(const std::string &path, int *w = nullptr, int *h = nullptr) {
    testsupport::image img = testsupport::ref_png_decode(path);
    if (w) *w = img.width;
    if (h) *h = img.height;
    return img.pixels;
}

::testing::AssertionResult same_as_libpng(const std::string &path) {
    int rw = 0, rh = 0;
    bytes ref = reference(path, &rw, &rh);
    if (ref.empty()) return ::testing::AssertionFailure() << "libpng refused " << path;
    decoded d = decode_path(path);
    if (!d.ok) return ::testing::AssertionFailure() << path << ": " << d.message;
    if (d.width != rw || d.height != rh)
        return ::testing::AssertionFailure() << path << ": size " << d.width << "x" << d.height
                                             << ", libpng " << rw << "x" << rh;
    for (std::size_t i = 0; i < ref.size(); ++i)
        if (d.rgba[i] != ref[i])
            return ::testing::AssertionFailure()
                   << path << ": byte " << i << " (pixel " << i / 4 << ", channel " << i % 4
                   << ") is " << int(d.rgba[i]) << ", libpng " << int(ref[i]);
    return ::testing::AssertionSuccess();
}

const std::string kInterlaceMethod = "png: unknown interlace method";
const std::string kInflate = "png: inflate failed (corrupt or truncated stream)";
const std::string kZlibHeader = "png: bad zlib header in IDAT";

// ---- The PNG suite ------------------------------------------------------------------

// What the corrupted files of the suite must give.  A wrong CRC is no fault
// to this decoder, so those two files decode.
const std::map<std::string, std::string> kCorrupt = {
    {"xc1n0g08.png", "png: unsupported color type"},   // colour type 1
    {"xc9n2c08.png", "png: unsupported color type"},   // colour type 9
    {"xcrn0g04.png", "png: not a PNG file (bad signature)"},  // CR/LF converted
    {"xcsn0g01.png", ""},                              // bad IDAT CRC
    {"xd0n2c08.png", "png: unsupported bit depth"},    // depth 0
    {"xd3n2c08.png", "png: unsupported bit depth"},    // depth 3
    {"xd9n2c08.png", "png: unsupported bit depth"},    // depth 99
    {"xdtn0g01.png", "png: missing IHDR or IDAT"},     // no IDAT
    {"xhdn0g08.png", ""},                              // bad IHDR CRC
    {"xlfn0g04.png", "png: not a PNG file (bad signature)"},  // LF converted
    {"xs1n0g01.png", "png: not a PNG file (bad signature)"},
    {"xs2n0g01.png", "png: not a PNG file (bad signature)"},
    {"xs4n0g01.png", "png: not a PNG file (bad signature)"},
    {"xs7n0g01.png", "png: not a PNG file (bad signature)"},
};

TEST(PngSuite, EveryFile) {
    std::vector<std::string> files = testsupport::corpus_files("pngsuite", ".png");
    ASSERT_GE(files.size(), 170u);
    int same = 0, interlaced = 0, corrupt = 0, small_window = 0;
    for (const std::string &name : files) {
        SCOPED_TRACE(name);
        std::string path = testsupport::corpus("pngsuite/" + name);
        auto it = kCorrupt.find(name);
        if (it != kCorrupt.end()) {
            ++corrupt;
            decoded d = decode_path(path);
            EXPECT_EQ(d.message, it->second);
            if (it->second.empty()) EXPECT_TRUE(same_as_libpng(path));
            continue;
        }
        ASSERT_NE(name[0], 'x') << "a corrupted file without an expected outcome";
        bytes file = testsupport::read_file(path);
        std::vector<png_chunk_data> chunks = testsupport::png_split(file);
        ASSERT_EQ(chunks[0].type, "IHDR");
        for (const auto &c : chunks)
            if (c.type == "IDAT") {
                if (c.data[0] != 0x78) ++small_window;
                break;
            }
        if (chunks[0].data[12] != 0) {
            // Held against libpng's decode in test_png_interlace.cpp, whose
            // reference reads interlaced files.
            ++interlaced;
            EXPECT_EQ(decode_path(path).message, "");
            continue;
        }
        EXPECT_TRUE(same_as_libpng(path));
        ++same;
    }
    EXPECT_EQ(corrupt, static_cast<int>(kCorrupt.size()));
    // The suite's valid files with a window below 32 KiB (the tb*, tp* and
    // ct* files) are among those that decode.
    EXPECT_EQ(small_window, 18);
    EXPECT_GT(interlaced, 30);
    EXPECT_GT(same, 120);
    std::printf("suite: %d equal to libpng, %d interlaced decoded, %d corrupted as expected\n",
                same, interlaced, corrupt);
}

// ---- Files written by libpng --------------------------------------------------------

bytes random_rows(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b(n);
    for (auto &x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

std::size_t row_bytes(std::uint32_t width, int depth, int color_type) {
    int channels = color_type == 2 ? 3 : color_type == 4 ? 2 : color_type == 6 ? 4 : 1;
    return (static_cast<std::size_t>(width) * depth * channels + 7) / 8;
}

// Smooth rows, so that every filter has something to predict.
bytes smooth_rows(std::uint32_t width, std::uint32_t height, int depth, int color_type) {
    testsupport::image img = testsupport::photo_like_rgba(static_cast<int>(width),
                                                          static_cast<int>(height), 3, true);
    std::size_t rb = row_bytes(width, depth, color_type);
    bytes rows(rb * height);
    int channels = static_cast<int>(rb * 8 / depth / width);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                std::uint8_t v = img.at(static_cast<int>(x), static_cast<int>(y), c % 4);
                std::size_t i = y * rb + (x * channels + c) * (depth / 8);
                rows[i] = v;
                if (depth == 16) rows[i + 1] = static_cast<std::uint8_t>(v ^ (x * 7));
            }
    return rows;
}

TEST(PngLibpng, EveryColourTypeDepthAndOddWidth) {
    struct type_depth {
        int type, depth;
    };
    const type_depth kinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16},
                                {3, 1}, {3, 2}, {3, 4}, {3, 8}, {4, 8},  {4, 16}, {6, 8},
                                {6, 16}};
    testsupport::temp_dir tmp;
    std::uint32_t seed = 1;
    for (const type_depth &k : kinds)
        for (std::uint32_t width : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 17u, 33u})
            for (bool trns : {false, true}) {
                SCOPED_TRACE("type " + std::to_string(k.type) + " depth " + std::to_string(k.depth) +
                             " width " + std::to_string(width) + (trns ? " tRNS" : ""));
                if (trns && (k.type == 4 || k.type == 6)) continue;
                std::uint32_t height = 5;
                bytes rows = random_rows(row_bytes(width, k.depth, k.type) * height, ++seed);
                bytes palette, t;
                if (k.type == 3) {
                    palette = random_rows(3u << k.depth, ++seed);
                    // Fewer alpha entries than palette entries for the wider
                    // palettes: the rest are opaque.
                    if (trns) t = random_rows(k.depth == 1 ? 2 : (1u << k.depth) / 2 + 1, ++seed);
                } else if (trns) {
                    // A transparent key that occurs: the first sample of the
                    // image (grey) or first pixel (RGB).
                    std::size_t n = k.type == 2 ? 3 : 1;
                    for (std::size_t c = 0; c < n; ++c) {
                        int v;
                        if (k.depth < 8)
                            v = rows[0] >> (8 - k.depth);
                        else if (k.depth == 8)
                            v = rows[c];
                        else
                            v = rows[2 * c] << 8 | rows[2 * c + 1];
                        t.push_back(static_cast<std::uint8_t>(v >> 8));
                        t.push_back(static_cast<std::uint8_t>(v));
                    }
                }
                std::string path = tmp.file("t.png");
                testsupport::libpng_write(path, width, height, k.depth, k.type, rows, palette, t,
                                          {});
                EXPECT_TRUE(same_as_libpng(path));
            }
}

TEST(PngLibpng, EveryFilterOnWideImages) {
    struct filter {
        const char *name;
        int mask;
    };
    const filter filters[] = {{"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB},
                              {"up", PNG_FILTER_UP},     {"avg", PNG_FILTER_AVG},
                              {"paeth", PNG_FILTER_PAETH}, {"all", PNG_ALL_FILTERS}};
    struct type_depth {
        int type, depth;
    };
    // Pixel distances of 1, 2, 3, 4, 6 and 8 bytes.
    const type_depth kinds[] = {{6, 8}, {6, 16}, {2, 8}, {2, 16}, {4, 8}, {0, 8}, {0, 1}};
    testsupport::temp_dir tmp;
    for (const filter &f : filters)
        for (const type_depth &k : kinds) {
            SCOPED_TRACE(std::string(f.name) + " type " + std::to_string(k.type) + " depth " +
                         std::to_string(k.depth));
            const std::uint32_t width = 1021, height = 12;
            std::string path = tmp.file("f.png");
            testsupport::libpng_options opt;
            opt.filters = f.mask;
            testsupport::libpng_write(path, width, height, k.depth, k.type,
                                      smooth_rows(width, height, k.depth, k.type), {}, {}, opt);
            // The file really uses the filter asked for.
            bytes file = testsupport::read_file(path);
            bytes raw;
            for (const auto &c : testsupport::png_split(file))
                if (c.type == "IDAT") raw.insert(raw.end(), c.data.begin(), c.data.end());
            bytes scan(row_bytes(width, k.depth, k.type) * height + height);
            uLongf n = scan.size();
            ASSERT_EQ(uncompress(scan.data(), &n, raw.data(), raw.size()), Z_OK);
            std::size_t stride = scan.size() / height;
            if (f.mask != PNG_ALL_FILTERS) {
                int expected = f.mask == PNG_FILTER_NONE ? 0 : f.mask == PNG_FILTER_SUB ? 1
                               : f.mask == PNG_FILTER_UP ? 2 : f.mask == PNG_FILTER_AVG ? 3 : 4;
                // libpng writes the first row with None or Sub where Up,
                // Average or Paeth would see only zeros above.
                for (std::uint32_t y = 1; y < height; ++y) EXPECT_EQ(scan[y * stride], expected);
            }
            EXPECT_TRUE(same_as_libpng(path));
        }
}

// One byte a pixel, as a scanned page holds it: white runs with marks at
// every offset from a word's edges, rows above flat and not, for the
// filters whose runs of zero residues the decoder takes eight at a time.
TEST(PngLibpng, RunsOfOneBytePixels) {
    const std::uint32_t width = 203, height = 40;
    bytes rows;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool mark = (x % 23 == y % 11) || (y % 7 == 3 && x > 60 && x < 70 + y) || (x == 8 * (y % 25));
            const bool grey = y % 5 == 2 && x % 2 == 0;  // a row above that is not flat
            // A row that repeats one that is not flat: zero Paeth residues
            // whose predictor is the byte above, not the one to the left.
            if (y % 5 == 3) {
                rows.push_back(rows[rows.size() - width]);
                continue;
            }
            rows.push_back(std::uint8_t(mark ? 0 : grey ? 200 + x % 7 : 255));
        }
    bytes palette;
    for (int k = 0; k < 256; ++k) palette.insert(palette.end(), {std::uint8_t(k), std::uint8_t(255 - k), 7});
    testsupport::temp_dir tmp;
    for (int filters : {PNG_FILTER_SUB, PNG_FILTER_PAETH, PNG_FILTER_UP, PNG_ALL_FILTERS})
        for (int type : {0, 3}) {
            SCOPED_TRACE("filters " + std::to_string(filters) + " type " + std::to_string(type));
            const std::string path = tmp.file("runs.png");
            testsupport::libpng_options opt;
            opt.filters = filters;
            testsupport::libpng_write(path, width, height, 8, type, rows, type == 3 ? palette : bytes{}, {}, opt);
            EXPECT_TRUE(same_as_libpng(path));
        }
}

TEST(PngLibpng, ManyIdatChunksSmallWindowsAndStrategies) {
    testsupport::temp_dir tmp;
    const std::uint32_t width = 300, height = 200;
    bytes rows = smooth_rows(width, height, 8, 6);
    struct variant {
        const char *name;
        std::size_t idat_size;
        int window_bits, level, strategy;
    };
    const variant variants[] = {{"idat of 64 bytes", 64, 15, 6, -1},
                                {"idat of 1000 bytes", 1000, 15, 9, -1},
                                {"window 9", 0, 9, 6, -1},
                                {"window 12", 0, 12, 6, -1},
                                {"level 0", 0, 15, 0, -1},
                                {"huffman only", 8192, 15, 6, Z_HUFFMAN_ONLY},
                                {"rle", 0, 15, 6, Z_RLE},
                                {"fixed", 0, 15, 6, Z_FIXED}};
    for (const variant &v : variants) {
        SCOPED_TRACE(v.name);
        std::string path = tmp.file("m.png");
        testsupport::libpng_options opt;
        opt.idat_size = v.idat_size;
        opt.window_bits = v.window_bits;
        opt.level = v.level;
        opt.strategy = v.strategy;
        testsupport::libpng_write(path, width, height, 8, 6, rows, {}, {}, opt);
        std::vector<png_chunk_data> chunks = testsupport::png_split(testsupport::read_file(path));
        int idats = 0;
        for (const auto &c : chunks) idats += c.type == "IDAT";
        if (v.idat_size == 64) EXPECT_GT(idats, 1000);
        if (v.window_bits < 15) {
            // The header declares the smaller window.
            for (const auto &c : chunks)
                if (c.type == "IDAT") {
                    EXPECT_EQ(c.data[0] >> 4, v.window_bits - 8);
                    break;
                }
        }
        EXPECT_TRUE(same_as_libpng(path));
    }
}

// Chunk order that libpng will not write: PLTE and tRNS after the image data,
// IDAT chunks with other chunks between them, IDAT before IHDR.
TEST(PngLibpng, ChunkOrderIsNotEnforced) {
    testsupport::temp_dir tmp;
    std::string path = tmp.file("p.png");
    testsupport::libpng_options opt;
    opt.idat_size = 100;
    bytes rows = random_rows(row_bytes(40, 8, 3) * 30, 77);
    testsupport::libpng_write(path, 40, 30, 8, 3, rows, random_rows(768, 78), random_rows(100, 79), opt);
    bytes ref = reference(path);
    std::vector<png_chunk_data> chunks = testsupport::png_split(testsupport::read_file(path));
    std::vector<png_chunk_data> head, idat, tail;
    for (const auto &c : chunks) {
        if (c.type == "IDAT")
            idat.push_back(c);
        else if (c.type == "PLTE" || c.type == "tRNS")
            tail.push_back(c);
        else if (c.type != "IEND")
            head.push_back(c);
    }
    ASSERT_GT(idat.size(), 3u);
    ASSERT_EQ(tail.size(), 2u);
    // IDATs, then PLTE and tRNS, then IHDR last, with a text chunk between
    // two IDATs; no IEND.
    std::vector<png_chunk_data> moved;
    for (std::size_t i = 0; i < idat.size(); ++i) {
        moved.push_back(idat[i]);
        if (i == 1) moved.push_back({"tEXt", {'a', 0, 'b'}});
    }
    moved.insert(moved.end(), tail.begin(), tail.end());
    moved.insert(moved.end(), head.begin(), head.end());
    decoded d = decode_bytes(testsupport::png_join(moved));
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_TRUE(d.rgba == ref);
}

// ---- Hand-made files ----------------------------------------------------------------

// A file from chunks given as (type, data).
bytes file_of(const std::vector<png_chunk_data> &chunks) { return testsupport::png_join(chunks); }

bytes ihdr(std::uint32_t w, std::uint32_t h, int depth = 8, int type = 0, int interlace = 0) {
    return testsupport::ihdr_data(w, h, depth, type, interlace);
}

// A 1x1 grey image of value 0x42, complete.
std::vector<png_chunk_data> tiny() {
    return {{"IHDR", ihdr(1, 1)}, {"IDAT", testsupport::zlib_compress({0, 0x42})}, {"IEND", {}}};
}
const bytes kTinyPixel = {0x42, 0x42, 0x42, 0xFF};

struct message_case {
    std::string name;
    bytes file;
    std::string message;  // "" when the file decodes
};

std::vector<message_case> message_cases() {
    std::vector<message_case> c;
    const std::string sig = "png: not a PNG file (bad signature)";
    const std::string missing = "png: missing IHDR or IDAT";
    const std::string truncated = "png: truncated chunk";
    bytes signature = testsupport::png_signature();
    bytes good = file_of(tiny());

    c.push_back({"empty file", {}, sig});
    c.push_back({"7 bytes of the signature", bytes(signature.begin(), signature.begin() + 7), sig});
    {
        bytes b = good;
        b[0] = 0x88;
        c.push_back({"first signature byte wrong", b, sig});
    }
    c.push_back({"only the signature", signature, missing});
    {
        bytes b = signature;
        b.insert(b.end(), {0, 0, 0, 13, 'I', 'H', 'D'});
        c.push_back({"signature and 7 more bytes", b, missing});
    }
    c.push_back({"a complete file", good, ""});
    c.push_back({"CRC of the last chunk cut by one byte", bytes(good.begin(), good.end() - 1), truncated});
    {
        std::vector<png_chunk_data> ch = tiny();
        ch.pop_back();
        bytes no_iend = file_of(ch);
        c.push_back({"no IEND", no_iend, ""});
        for (int stray = 1; stray <= 7; ++stray) {
            bytes b = no_iend;
            b.insert(b.end(), static_cast<std::size_t>(stray), 0xFF);
            c.push_back({std::to_string(stray) + " stray bytes without IEND", b, ""});
        }
        bytes b = no_iend;
        b.insert(b.end(), 8, 0x00);  // a header of a zero-length chunk, without its CRC
        c.push_back({"8 stray bytes without IEND", b, truncated});
        bytes after = good;
        after.insert(after.end(), {0xFF, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T', 1, 2, 3});
        c.push_back({"bytes after IEND", after, ""});
    }
    {
        bytes b = good;
        for (std::size_t i = 8; i + 12 <= b.size();) {
            std::size_t len = std::size_t{b[i + 2]} << 8 | b[i + 3];
            b[i + 8 + len] ^= 0x5A;  // every CRC wrong
            i += 12 + len;
        }
        c.push_back({"every CRC wrong", b, ""});
    }
    {
        std::vector<png_chunk_data> ch = tiny();
        ch.insert(ch.begin() + 1, {"ABCD", bytes(20, 7)});  // unknown critical chunk
        ch.insert(ch.begin() + 1, {"iHDR", bytes(3, 1)});   // case matters
        ch.insert(ch.begin() + 1, {"IHDr", bytes(3, 1)});
        c.push_back({"unknown chunks, critical ones too", file_of(ch), ""});
        // A skipped chunk whose data runs past the file end.
        bytes b = file_of({{"IHDR", ihdr(1, 1)}, {"IDAT", testsupport::zlib_compress({0, 0x42})}});
        testsupport::put_be32(b, 100);
        b.insert(b.end(), {'z', 'z', 'z', 'z', 1, 2, 3, 4, 5});
        c.push_back({"unknown chunk running past the end", b, truncated});
        std::vector<png_chunk_data> idat_first = {tiny()[1], tiny()[0], tiny()[2]};
        c.push_back({"IDAT before IHDR", file_of(idat_first), ""});
        std::vector<png_chunk_data> two_ihdr = {{"IHDR", ihdr(5, 5, 16, 6)}, tiny()[0], tiny()[1]};
        c.push_back({"a later IHDR overwrites an earlier one", file_of(two_ihdr), ""});
    }
    for (std::size_t len : {12, 14}) {
        bytes d = ihdr(1, 1);
        d.resize(len);
        std::vector<png_chunk_data> ch = tiny();
        ch[0].data = d;
        c.push_back({"IHDR of " + std::to_string(len) + " bytes", file_of(ch), "png: bad IHDR length"});
    }
    {
        // The header stage passes 10240 x 10240; the data is then too short.
        const std::string large = "png: image too large";
        std::vector<png_chunk_data> ch = tiny();
        ch[0].data = ihdr(10240, 10240, 1);
        c.push_back({"10240 x 10240 pixels", file_of(ch), kInflate});
        ch[0].data = ihdr(10240, 10241, 1);
        c.push_back({"10240 x 10241 pixels", file_of(ch), large});
        ch[0].data = ihdr(10241, 10240, 1);
        c.push_back({"10241 x 10240 pixels", file_of(ch), large});
        for (std::uint32_t bad : {0u, 0x80000000u, 0xFFFFFFFFu}) {
            ch[0].data = ihdr(bad, 1);
            c.push_back({"width " + std::to_string(bad), file_of(ch), large});
            ch[0].data = ihdr(1, bad);
            c.push_back({"height " + std::to_string(bad), file_of(ch), large});
        }
        // Both values are tested as 32-bit values: a product that wraps
        // in 32 bits is still too large.
        ch[0].data = ihdr(65536, 65536);
        c.push_back({"65536 x 65536 pixels", file_of(ch), large});
    }
    {
        auto with_plte = [](std::size_t n) {
            std::vector<png_chunk_data> ch = tiny();
            ch.insert(ch.begin() + 1, {"PLTE", bytes(n, 9)});
            return file_of(ch);
        };
        c.push_back({"PLTE of 768 bytes", with_plte(768), ""});
        c.push_back({"empty PLTE", with_plte(0), ""});
        c.push_back({"PLTE of 771 bytes", with_plte(771), "png: bad PLTE"});
        c.push_back({"PLTE of 10 bytes", with_plte(10), "png: bad PLTE"});
        // The first offending chunk decides.
        std::vector<png_chunk_data> ch = tiny();
        ch.insert(ch.begin(), {"PLTE", bytes(4, 0)});
        ch[1].data.resize(12);
        c.push_back({"bad PLTE before a bad IHDR", file_of(ch), "png: bad PLTE"});
    }
    {
        std::vector<png_chunk_data> ch = tiny();
        // A 1x1 image has pixels in the first pass only: the same data
        // interlaced or not.
        ch[0].data = ihdr(1, 1, 8, 0, 1);
        c.push_back({"interlace method 1", file_of(ch), ""});
        for (int il : {2, 255}) {
            ch[0].data = ihdr(1, 1, 8, 0, il);
            c.push_back({"interlace method " + std::to_string(il), file_of(ch), kInterlaceMethod});
        }
        // Tests after the walk come in a fixed order.
        ch[0].data = ihdr(1, 1, 3, 7, 2);
        c.push_back({"interlace method before colour type", file_of(ch), kInterlaceMethod});
        std::vector<png_chunk_data> no_idat = {{"IHDR", ihdr(1, 1, 3, 7, 2)}, {"IEND", {}}};
        c.push_back({"missing IDAT before interlace method", file_of(no_idat), missing});
        std::vector<png_chunk_data> no_ihdr = {tiny()[1], tiny()[2]};
        c.push_back({"missing IHDR", file_of(no_ihdr), missing});
        for (int type : {1, 5, 7, 8, 255}) {
            ch[0].data = ihdr(1, 1, 8, type);
            c.push_back({"colour type " + std::to_string(type), file_of(ch), "png: unsupported color type"});
        }
        ch[0].data = ihdr(1, 1, 16, 3);
        c.push_back({"16-bit palette without PLTE", file_of(ch), "png: palette PNG without PLTE"});
        ch[0].data = ihdr(1, 1, 3, 3);
        c.push_back({"palette of depth 3 without PLTE", file_of(ch), "png: palette PNG without PLTE"});
        std::vector<png_chunk_data> pl = ch;
        pl.insert(pl.begin() + 1, {"PLTE", bytes(6, 1)});
        pl[0].data = ihdr(1, 1, 16, 3);
        c.push_back({"16-bit palette with PLTE", file_of(pl), "png: 16-bit palette not supported"});
        pl[0].data = ihdr(1, 1, 3, 3);
        c.push_back({"palette of depth 3", file_of(pl), "png: unsupported bit depth"});
        struct td {
            int type, depth;
        };
        for (td k : {td{0, 0}, td{0, 3}, td{0, 32}, td{2, 1}, td{2, 2}, td{2, 4}, td{4, 1},
                     td{4, 2}, td{4, 4}, td{6, 1}, td{6, 2}, td{6, 4}, td{6, 32}, td{3, 32}}) {
            pl[0].data = ihdr(1, 1, k.depth, k.type);
            c.push_back({"colour type " + std::to_string(k.type) + " depth " + std::to_string(k.depth),
                         file_of(pl), "png: unsupported bit depth"});
        }
    }
    {
        std::vector<png_chunk_data> ch = tiny();
        ch[1].data.clear();
        ch.insert(ch.begin() + 2, {"IDAT", {}});
        c.push_back({"only empty IDAT chunks", file_of(ch), kZlibHeader});
    }
    return c;
}

TEST(PngHandMade, ChunkWalkAndHeaderChecks) {
    for (const message_case &m : message_cases()) {
        SCOPED_TRACE(m.name);
        decoded d = decode_bytes(m.file);
        EXPECT_EQ(d.message, m.message);
        EXPECT_EQ(d.ok, m.message.empty());
    }
}

TEST(PngHandMade, DecodedFilesOfTheWalkGiveTheirPixels) {
    std::vector<png_chunk_data> ch = tiny();
    ch.insert(ch.begin(), {"IDAT", {}});  // an empty IDAT adds nothing
    ch.insert(ch.begin() + 1, {"ABCD", bytes(20, 7)});
    decoded d = decode_bytes(file_of(ch));
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.width, 1);
    EXPECT_EQ(d.height, 1);
    EXPECT_EQ(d.rgba, kTinyPixel);
    // A later IHDR wins: a 5x5 RGBA16 header followed by the 1x1 grey one.
    std::vector<png_chunk_data> two = {{"IHDR", ihdr(5, 5, 16, 6)}, tiny()[0], tiny()[1]};
    d = decode_bytes(file_of(two));
    EXPECT_EQ(d.rgba, kTinyPixel);
}

TEST(PngHandMade, ReadingTheFile) {
    testsupport::temp_dir tmp;
    EXPECT_EQ(decode_path(tmp.file("missing.png")).message, "png: cannot read file");
    EXPECT_EQ(decode_path(tmp.path()).message, "png: cannot read file");
    testsupport::write_file(tmp.file("empty.png"), {});
    EXPECT_EQ(decode_path(tmp.file("empty.png")).message, "png: not a PNG file (bad signature)");
    testsupport::write_file(tmp.file("ok.png"), file_of(tiny()));
    decoded d = decode_path(tmp.file("ok.png"));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.rgba, kTinyPixel);
}

TEST(PngHandMade, MessagesLiveInOneBufferAndSuccessGivesAnEmptyText) {
    testsupport::temp_dir tmp;
    const std::string junk = tmp.file("junk.png"), sig = tmp.file("sig.png"), good = tmp.file("good.png");
    testsupport::write_file(junk, bytes{1, 2, 3});
    testsupport::write_file(sig, testsupport::png_signature());
    testsupport::write_file(good, file_of(tiny()));
    std::int32_t w, h;
    const char *m1 = nullptr, *m2 = nullptr, *m3 = nullptr;
    EXPECT_EQ(zo_png_decode(junk.c_str(), &w, &h, &m1), nullptr);
    EXPECT_STREQ(m1, "png: not a PNG file (bad signature)");
    EXPECT_EQ(zo_png_decode(sig.c_str(), &w, &h, &m2), nullptr);
    EXPECT_EQ(m1, m2);  // the same static buffer, rewritten
    EXPECT_STREQ(m2, "png: missing IHDR or IDAT");
    std::uint8_t *px = zo_png_decode(good.c_str(), &w, &h, &m3);
    ASSERT_NE(px, nullptr);
    std::free(px);
    EXPECT_STREQ(m3, "");
    EXPECT_STREQ(m2, "png: missing IHDR or IDAT");  // kept until the next failure
}

// The decode in memory tells its failures by status, zo_png_decode's text
// for each from the decoder's own table.
TEST(PngHandMade, TheDecodeInMemoryGivesStatuses) {
    std::int32_t w = -1, h = -1;
    pagino_status status = PAGINO_OK;
    EXPECT_EQ(png_decode_mem(bytes{1, 2, 3}.data(), 3, &w, &h, &status), nullptr);
    EXPECT_EQ(status, PAGINO_STATUS_NOT_PNG);
    bytes only_sig = testsupport::png_signature();
    EXPECT_EQ(png_decode_mem(only_sig.data(), only_sig.size(), &w, &h, &status), nullptr);
    EXPECT_EQ(status, PAGINO_STATUS_PNG_MISSING_CHUNKS);
    EXPECT_STREQ(png_message(status), "png: missing IHDR or IDAT");
    bytes good = file_of(tiny());
    std::uint8_t *px = png_decode_mem(good.data(), good.size(), &w, &h, &status);
    ASSERT_NE(px, nullptr);
    std::free(px);
    EXPECT_EQ(status, PAGINO_OK);
    EXPECT_STREQ(png_message(PAGINO_OK), "");
}

// ---- zlib wrapper -------------------------------------------------------------------

// The tiny image with its zlib data replaced.
bytes with_zlib(const bytes &z) {
    std::vector<png_chunk_data> ch = tiny();
    ch[1].data = z;
    return file_of(ch);
}

TEST(PngZlibWrapper, HeaderBytes) {
    bytes z = testsupport::zlib_compress({0, 0x42});
    // Every window size from 256 bytes to 32 KiB, whatever the second byte
    // (check bits and dictionary flag are not examined).
    for (int cinfo = 0; cinfo <= 7; ++cinfo)
        for (int flg : {0x01, 0x5E, 0x9C, 0xDA, 0x00, 0xFF}) {
            bytes v = z;
            v[0] = static_cast<std::uint8_t>(cinfo << 4 | 8);
            v[1] = static_cast<std::uint8_t>(flg);
            decoded d = decode_bytes(with_zlib(v));
            EXPECT_TRUE(d.ok) << std::hex << int(v[0]) << " " << flg << ": " << d.message;
            EXPECT_EQ(d.rgba, kTinyPixel);
        }
    // Another method than 8, or a window above 32 KiB.
    for (int first : {0x00, 0x07, 0x09, 0x0F, 0x77, 0x79, 0x7F, 0x88, 0xF8, 0xFF})
        for (int flg : {0x01, 0x9C, 0xDA}) {
            bytes v = z;
            v[0] = static_cast<std::uint8_t>(first);
            v[1] = static_cast<std::uint8_t>(flg);
            EXPECT_EQ(decode_bytes(with_zlib(v)).message, kZlibHeader) << std::hex << first;
        }
    // zlib's own headers at each level.
    for (int level : {0, 1, 6, 9}) {
        bytes v = testsupport::zlib_compress({0, 0x42}, level);
        decoded d = decode_bytes(with_zlib(v));
        EXPECT_TRUE(d.ok) << std::hex << int(v[0]) << int(v[1]);
    }
}

TEST(PngZlibWrapper, LengthsAndChecksum) {
    bytes z = testsupport::zlib_compress({0, 0x42});
    // Fewer than 6 bytes; exactly 6 (empty deflate data).
    EXPECT_EQ(decode_bytes(with_zlib(bytes(z.begin(), z.begin() + 5))).message, kZlibHeader);
    bytes six = {0x78, 0x9C, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(decode_bytes(with_zlib(six)).message, kInflate);
    // Inflated data one byte short or long.
    for (bytes raw : {bytes{0}, bytes{0, 0x42, 0x43}})
        EXPECT_EQ(decode_bytes(with_zlib(testsupport::zlib_compress(raw))).message, kInflate);
    // A wrong checksum.
    bytes bad = z;
    bad.back() ^= 1;
    EXPECT_EQ(decode_bytes(with_zlib(bad)).message, "png: adler-32 checksum mismatch");
    // Bytes between the end of the deflate data and the checksum are skipped:
    // the checksum is always the last four bytes.
    bytes padded(z.begin(), z.end() - 4);
    padded.insert(padded.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x00});
    padded.insert(padded.end(), z.end() - 4, z.end());
    decoded d = decode_bytes(with_zlib(padded));
    EXPECT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.rgba, kTinyPixel);
    // The data split over IDAT chunks at every place: the same pixels.
    for (std::size_t cut = 0; cut <= z.size(); ++cut) {
        std::vector<png_chunk_data> ch = tiny();
        ch[1].data.assign(z.begin(), z.begin() + static_cast<long>(cut));
        ch.insert(ch.begin() + 2, {"IDAT", bytes(z.begin() + static_cast<long>(cut), z.end())});
        EXPECT_EQ(decode_bytes(file_of(ch)).rgba, kTinyPixel) << "cut " << cut;
    }
}

TEST(PngZlibWrapper, OutOfMemoryComesBeforeTheHeaderTest) {
    // 10240 x 10240 RGBA at 16 bits: 800 MiB of raw data.  Where that much
    // can be had, the empty IDAT is then refused for its header.
    std::vector<png_chunk_data> ch = {{"IHDR", ihdr(10240, 10240, 16, 6)}, {"IDAT", {}}};
    std::string m = decode_bytes(file_of(ch)).message;
    EXPECT_TRUE(m == kZlibHeader || m == "png: out of memory") << m;
}

// ---- Filters ----------------------------------------------------------------------------

// A grey or RGBA image from hand-written scanlines.
bytes scan_png(std::uint32_t w, std::uint32_t h, int depth, int type, const bytes &scanlines,
               std::vector<png_chunk_data> extra = {}) {
    std::vector<png_chunk_data> ch = {{"IHDR", ihdr(w, h, depth, type)}};
    ch.insert(ch.end(), extra.begin(), extra.end());
    ch.push_back({"IDAT", testsupport::zlib_compress(scanlines)});
    ch.push_back({"IEND", {}});
    return file_of(ch);
}

// libpng's decode of bytes held in memory (through a temporary file).
bytes libpng_of(const bytes &file) {
    testsupport::temp_dir tmp;
    testsupport::write_file(tmp.file("r.png"), file);
    return reference(tmp.file("r.png"));
}

TEST(PngFilters, HandWrittenRowsAgreeWithLibpng) {
    // RGB, 3 pixels wide (pixel distance 3), 3 rows: each filter type on
    // rows 0, 1 and 2 so that a and c are 0 in the first pixel and b and c
    // are 0 in the first row.
    std::mt19937 rng(5);
    for (int t0 = 0; t0 <= 4; ++t0)
        for (int t1 = 0; t1 <= 4; ++t1) {
            bytes s;
            for (int row = 0; row < 3; ++row) {
                s.push_back(static_cast<std::uint8_t>(row == 0 ? t0 : row == 1 ? t1 : (t0 + t1) % 5));
                for (int i = 0; i < 9; ++i) s.push_back(static_cast<std::uint8_t>(rng()));
            }
            bytes f = scan_png(3, 3, 8, 2, s);
            bytes ref = libpng_of(f);
            ASSERT_FALSE(ref.empty());
            EXPECT_EQ(decode_bytes(f).rgba, ref) << "filters " << t0 << " " << t1;
        }
}

TEST(PngFilters, PaethChoices) {
    // Grey 8-bit, 2 x 2: row 0 unfiltered holds c and b; row 1 is Paeth.
    // Its first pixel (left and upper left 0) predicts c, so a filtered
    // byte a - c gives a; the second pixel, filtered byte 0, is then the
    // predictor of a, b and c itself.
    struct paeth_case {
        int a, b, c, expected;
    };
    const paeth_case cases[] = {
        {10, 10, 10, 10},     // a = b = c
        {40, 10, 30, 10},     // pa 20 > pb 10 = pc 10: b, not c
        {30, 0, 10, 30},      // pa 10 = pc 10 < pb 20: a, not c
        {10, 30, 20, 20},     // pa = pb = 10 > pc = 0: c
        {100, 200, 50, 200},  // pb smallest
        {200, 100, 50, 200},  // pa smallest
        {250, 250, 0, 250},   // a + b above 255 in the predictor
        {0, 255, 255, 0},
    };
    for (const paeth_case &k : cases) {
        bytes s = {0,
                   static_cast<std::uint8_t>(k.c),
                   static_cast<std::uint8_t>(k.b),
                   4,
                   static_cast<std::uint8_t>(k.a - k.c),
                   0};
        bytes f = scan_png(2, 2, 8, 0, s);
        decoded d = decode_bytes(f);
        ASSERT_TRUE(d.ok) << d.message;
        EXPECT_EQ(d.rgba[8], k.a);
        EXPECT_EQ(d.rgba[12], k.expected) << k.a << " " << k.b << " " << k.c;
        EXPECT_EQ(d.rgba, libpng_of(f));
    }
}

TEST(PngFilters, TypeAboveFourLeavesTheRowAsStored) {
    // Grey 8-bit, 3 x 3: row 0 None, row 1 type 5 (taken as stored), row 2 Up.
    for (int t : {5, 17, 255}) {
        bytes s = {0, 1, 2, 3, static_cast<std::uint8_t>(t), 10, 20, 30, 2, 1, 1, 1};
        decoded d = decode_bytes(scan_png(3, 3, 8, 0, s));
        ASSERT_TRUE(d.ok) << d.message;
        const int expected[9] = {1, 2, 3, 10, 20, 30, 11, 21, 31};
        for (int i = 0; i < 9; ++i) EXPECT_EQ(d.rgba[i * 4], expected[i]) << "type " << t << " pixel " << i;
    }
}

// ---- Expansion to RGBA8 -------------------------------------------------------------------

// The grey (R) and alpha values of every pixel.
std::vector<std::pair<int, int>> grey_alpha(const decoded &d) {
    std::vector<std::pair<int, int>> out;
    for (std::size_t i = 0; i + 3 < d.rgba.size(); i += 4) {
        EXPECT_EQ(d.rgba[i], d.rgba[i + 1]);
        EXPECT_EQ(d.rgba[i], d.rgba[i + 2]);
        out.push_back({d.rgba[i], d.rgba[i + 3]});
    }
    return out;
}
using ga = std::vector<std::pair<int, int>>;

TEST(PngExpand, GreyDepthsScaleExactly) {
    // Spare bits at the end of each row are set and must be ignored.
    EXPECT_EQ(grey_alpha(decode_bytes(scan_png(3, 1, 1, 0, {0, 0b01011111}))),
              (ga{{0, 255}, {255, 255}, {0, 255}}));
    EXPECT_EQ(grey_alpha(decode_bytes(scan_png(5, 1, 2, 0, {0, 0b00011011, 0b11111111}))),
              (ga{{0, 255}, {85, 255}, {170, 255}, {255, 255}, {255, 255}}));
    EXPECT_EQ(grey_alpha(decode_bytes(scan_png(3, 1, 4, 0, {0, 0xF0, 0x7F}))),
              (ga{{255, 255}, {0, 255}, {119, 255}}));
    // 16-bit: the high byte, not rounded.
    EXPECT_EQ(grey_alpha(decode_bytes(scan_png(2, 1, 16, 0, {0, 0x12, 0xFF, 0xFF, 0x00}))),
              (ga{{0x12, 255}, {0xFF, 255}}));
    // Grey with alpha, 16-bit: high bytes of both samples.
    EXPECT_EQ(grey_alpha(decode_bytes(scan_png(1, 1, 16, 4, {0, 0x12, 0xFF, 0x34, 0xFF}))),
              (ga{{0x12, 0x34}}));
}

TEST(PngExpand, GreyTransparency) {
    // 1-bit with tRNS 00 01: white transparent, black opaque.
    EXPECT_EQ(grey_alpha(decode_bytes(scan_png(2, 1, 1, 0, {0, 0b01000000}, {{"tRNS", {0, 1}}}))),
              (ga{{0, 255}, {255, 0}}));
    // 8-bit with tRNS 00 80.
    EXPECT_EQ(grey_alpha(decode_bytes(scan_png(3, 1, 8, 0, {0, 127, 128, 129}, {{"tRNS", {0, 0x80}}}))),
              (ga{{127, 255}, {128, 0}, {129, 255}}));
    // The level is compared before scaling: 2-bit level 2 is grey 170.
    EXPECT_EQ(grey_alpha(decode_bytes(scan_png(2, 1, 2, 0, {0, 0b10010000}, {{"tRNS", {0, 2}}}))),
              (ga{{170, 0}, {85, 255}}));
    // A level above what 8 bits hold matches nothing; so does a short tRNS.
    EXPECT_EQ(grey_alpha(decode_bytes(scan_png(1, 1, 8, 0, {0, 0x80}, {{"tRNS", {1, 0x80}}}))),
              (ga{{0x80, 255}}));
    EXPECT_EQ(grey_alpha(decode_bytes(scan_png(1, 1, 8, 0, {0, 0}, {{"tRNS", {0}}}))),
              (ga{{0, 255}}));
    // 16-bit grey and RGB ignore tRNS, even when the key matches.
    EXPECT_EQ(grey_alpha(decode_bytes(scan_png(1, 1, 16, 0, {0, 0x12, 0x34}, {{"tRNS", {0x12, 0x34}}}))),
              (ga{{0x12, 255}}));
    EXPECT_EQ(grey_alpha(decode_bytes(scan_png(1, 1, 16, 0, {0, 0x12, 0x34}, {{"tRNS", {0x00, 0x12}}}))),
              (ga{{0x12, 255}}));
    decoded rgb = decode_bytes(scan_png(1, 1, 8, 2, {0, 1, 2, 3}, {{"tRNS", {0, 1, 0, 2, 0, 3}}}));
    EXPECT_EQ(rgb.rgba, (bytes{1, 2, 3, 255}));
}

TEST(PngExpand, PaletteEntriesTransparencyAndIndicesPastThePalette) {
    bytes plte;
    for (int i = 0; i < 4 * 3; ++i) plte.push_back(static_cast<std::uint8_t>(10 + i));
    // 8-bit: index 2 gives palette bytes 6, 7, 8; tRNS of 2 entries leaves
    // entries 2 and 3 opaque.  Indices 4, 5 and 255 are past the 4 entries:
    // opaque black, although tRNS has an entry for index 4.
    decoded d = decode_bytes(scan_png(7, 1, 8, 3, {0, 2, 0, 1, 3, 4, 5, 255},
                                      {{"PLTE", plte}, {"tRNS", {0x11, 0x22, 0x33, 0x44, 0x55}}}));
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.rgba, (bytes{16, 17, 18, 0x33, 10, 11, 12, 0x11, 13, 14, 15, 0x22, 19, 20, 21, 0x44,
                             0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
    // A tRNS shorter than the palette.
    d = decode_bytes(scan_png(3, 1, 8, 3, {0, 0, 1, 2}, {{"PLTE", plte}, {"tRNS", {0x80}}}));
    EXPECT_EQ(d.rgba, (bytes{10, 11, 12, 0x80, 13, 14, 15, 255, 16, 17, 18, 255}));
    // 2-bit indices with a two-entry palette; spare bits ignored.
    d = decode_bytes(scan_png(3, 1, 2, 3, {0, 0b01101111}, {{"PLTE", bytes(plte.begin(), plte.begin() + 6)}}));
    EXPECT_EQ(d.rgba, (bytes{13, 14, 15, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
    // An empty palette: every index is past it.
    d = decode_bytes(scan_png(2, 1, 1, 3, {0, 0b10000000}, {{"PLTE", {}}, {"tRNS", {0, 0}}}));
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.rgba, (bytes{0, 0, 0, 255, 0, 0, 0, 255}));
    // A tRNS for a palette that comes after it, and replaced copies: the
    // last PLTE and the last tRNS count.
    std::vector<png_chunk_data> ch = {{"tRNS", {1}},
                                      {"IHDR", ihdr(1, 1, 8, 3)},
                                      {"PLTE", {9, 9, 9}},
                                      {"IDAT", testsupport::zlib_compress({0, 0})},
                                      {"PLTE", {7, 8, 9}},
                                      {"tRNS", {200}}};
    EXPECT_EQ(decode_bytes(file_of(ch)).rgba, (bytes{7, 8, 9, 200}));
}

TEST(PngExpand, SixteenBitColourKeepsHighBytes) {
    decoded d = decode_bytes(scan_png(1, 1, 16, 6, {0, 0x12, 0xFF, 0x34, 0x01, 0x56, 0x80, 0x78, 0x7F}));
    EXPECT_EQ(d.rgba, (bytes{0x12, 0x34, 0x56, 0x78}));
    d = decode_bytes(scan_png(1, 1, 16, 2, {0, 0xAB, 0xFF, 0xCD, 0xFF, 0xEF, 0xFF}));
    EXPECT_EQ(d.rgba, (bytes{0xAB, 0xCD, 0xEF, 0xFF}));
}

}  // namespace
