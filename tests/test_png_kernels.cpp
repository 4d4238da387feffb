// The PNG codec's fast routines against plain ones: the CRC-32 routines
// against the bytewise table walk and zlib, the Adler-32 against the
// definition and zlib over many lengths, alignments and splits, and the
// decoder's row reconstruction and expansion against a byte-at-a-time
// reading of the same scanlines, for every colour type and depth, random
// filter types (undefined ones included) and many widths.
#include "base/adler32.h"
#include "base/crc32.h"
#include "png/png.h"
#include "png_reference.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <string>
#include <vector>

using namespace pagino;

namespace {

using bytes = std::vector<std::uint8_t>;

bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b(n);
    for (auto &x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

TEST(PngCrc, EveryRoutineAgreesWithZlib) {
    const bytes data = random_bytes((1u << 20) + 64, 11);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (std::size_t n : {1000u, 4095u, 4096u, 4097u, 65535u, 65537u, (1u << 20) + 3}) lengths.push_back(n);
    for (std::size_t n : lengths)
        for (std::size_t off : {0u, 1u, 3u, 7u, 13u}) {
            if (n > 300 && off > 1) continue;
            const std::uint8_t *p = data.data() + off;
            const auto want = static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(n)));
            ASSERT_EQ(crc32_routine(p, n, 0), want) << "bytewise, length " << n << " offset " << off;
            ASSERT_EQ(crc32_routine(p, n, 1), want) << "16 bytes a step, length " << n << " offset " << off;
            ASSERT_EQ(crc32_routine(p, n, 2), want) << "encoder's choice, length " << n << " offset " << off;
        }
    // All ones and all zeros, where a wrong table entry or fold would show
    // as a run of equal errors.
    for (std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        const bytes same(100003, fill);
        const auto want = static_cast<std::uint32_t>(crc32(0, same.data(), static_cast<uInt>(same.size())));
        EXPECT_EQ(crc32_routine(same.data(), same.size(), 1), want);
        EXPECT_EQ(crc32_routine(same.data(), same.size(), 2), want);
    }
}

TEST(PngAdler, AgreesWithTheDefinitionAndZlib) {
    const bytes data = random_bytes(3 * 5552 + 100, 12);
    const bytes ones(1u << 21, 0xFF);  // the largest sums: overflow would show here
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (std::size_t n : {5551u, 5552u, 5553u, 11103u, 11104u, 11105u, 16656u, 16700u}) lengths.push_back(n);
    for (std::size_t n : lengths)
        for (std::size_t off : {0u, 1u, 5u, 15u}) {
            const std::uint8_t *p = data.data() + off;
            adler32_sum sum;
            sum.update(p, n);
            ASSERT_EQ(sum.value(), adler32_bytewise(1, p, n)) << "length " << n << " offset " << off;
            ASSERT_EQ(sum.value(), static_cast<std::uint32_t>(adler32(1, p, static_cast<uInt>(n))));
        }
    for (std::size_t n : {std::size_t{5552}, std::size_t{65536}, ones.size()}) {
        adler32_sum sum;
        sum.update(ones.data(), n);
        EXPECT_EQ(sum.value(), adler32_bytewise(1, ones.data(), n)) << "length " << n;
    }
    // Pieces of every size, continuing one sum.
    std::mt19937 rng(13);
    for (int trial = 0; trial < 50; ++trial) {
        adler32_sum sum;
        std::size_t at = 0;
        while (at < data.size()) {
            std::size_t k = rng() % (trial < 25 ? 40 : 9000);
            if (k > data.size() - at) k = data.size() - at;
            sum.update(data.data() + at, k);
            at += k;
        }
        ASSERT_EQ(sum.value(), adler32_bytewise(1, data.data(), data.size())) << "trial " << trial;
    }
}

// Each routine on its own (update() runs only the fastest one): lengths
// around the vector pieces and runs of each routine, every alignment of a
// piece, the largest sums, and pieces of every size continuing one sum.
TEST(PngAdler, EveryRoutineAgreesWithTheDefinition) {
    using routine = void (adler32_sum::*)(const std::uint8_t *, std::uint64_t);
    std::vector<std::pair<const char *, routine>> routines = {{"portable", &adler32_sum::update_portable}};
#if defined(PAGINO_ADLER32_AVX2)
    if (adler32_sum::has_avx2()) routines.push_back({"avx2", &adler32_sum::update_avx2});
    if (adler32_sum::has_avx512()) routines.push_back({"avx512", &adler32_sum::update_avx512});
#endif
    const bytes data = random_bytes(3 * 32768 + 200, 14);
    const bytes ones(3 * 32768 + 200, 0xFF);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (std::size_t base : {5552u, 32768u, 65536u, 98304u})
        for (std::size_t d = 0; d <= 70; d += 7) lengths.push_back(base + d - 35);
    for (const auto &[name, run] : routines) {
        for (std::size_t n : lengths)
            for (std::size_t off : {0u, 1u, 17u, 31u}) {
                for (const bytes *b : {&data, &ones}) {
                    const std::uint8_t *p = b->data() + off;
                    adler32_sum sum;
                    (sum.*run)(p, n);
                    ASSERT_EQ(sum.value(), adler32_bytewise(1, p, n)) << name << ", length " << n << ", offset " << off;
                }
            }
        std::mt19937 rng(15);
        for (int trial = 0; trial < 40; ++trial) {
            adler32_sum sum;
            std::size_t at = 0;
            while (at < data.size()) {
                std::size_t k = rng() % (trial < 20 ? 100 : 70000);
                if (k > data.size() - at) k = data.size() - at;
                (sum.*run)(data.data() + at, k);
                at += k;
            }
            ASSERT_EQ(sum.value(), adler32_bytewise(1, data.data(), data.size())) << name << ", trial " << trial;
        }
    }
}

// Decodes a file held in an allocation of exactly its size.
bytes decode(const bytes &file, std::string *message) {
    auto *copy = static_cast<std::uint8_t *>(std::malloc(file.size()));
    std::memcpy(copy, file.data(), file.size());
    std::int32_t w = 0, h = 0;
    pagino_status status = PAGINO_OK;
    std::uint8_t *px = png_decode_mem(copy, file.size(), &w, &h, &status);
    std::free(copy);
    *message = png_message(status);
    bytes out;
    if (px) out.assign(px, px + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    std::free(px);
    return out;
}

// Scanlines of random bytes under random filter types; smooth rows as well,
// where the predictors' choices differ more than on noise.
pngref::scan_image random_image(const pngref::kind &k, std::uint32_t width, std::uint32_t height,
                                std::mt19937 &rng) {
    pngref::scan_image im;
    im.width = width;
    im.height = height;
    im.depth = k.depth;
    im.color_type = k.color_type;
    const std::size_t n = pngref::row_bytes_of(im);
    const bool smooth = rng() % 2 == 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t r = rng() % 16;
        // Mostly the five defined types; now and then an undefined one.
        im.scanlines.push_back(static_cast<std::uint8_t>(r < 14 ? r % 5 : r == 14 ? 5 : 255));
        for (std::size_t i = 0; i < n; ++i)
            im.scanlines.push_back(static_cast<std::uint8_t>(smooth ? (rng() % 5 == 0 ? rng() : rng() % 3) : rng()));
    }
    if (k.color_type == 3) {
        // Sometimes fewer entries than the depth can index.
        const std::size_t entries = 1 + rng() % (1u << k.depth);
        im.has_plte = true;
        im.plte = random_bytes(3 * entries, static_cast<std::uint32_t>(rng()));
    }
    if (rng() % 2 == 0) {
        im.has_trns = true;
        if (k.color_type == 3) {
            im.trns = random_bytes(rng() % (im.plte.size() / 3 + 2), static_cast<std::uint32_t>(rng()));
        } else {
            // A key that the first sample meets (the first bytes of the
            // first row have no neighbours, so they are stored as they
            // are), or any key.
            const std::uint8_t *row = im.scanlines.data() + 1;
            int v = k.depth < 8 ? row[0] >> (8 - k.depth) : k.depth == 8 ? row[0] : row[0] << 8 | row[1];
            if (rng() % 2 == 0) v = static_cast<int>(rng() % (1u << (k.depth < 8 ? k.depth : 8)));
            im.trns = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 0, 0, 0, 0};
        }
    }
    return im;
}

TEST(PngRows, ReconstructionAgreesWithTheDefinitions) {
    std::mt19937 rng(21);
    int images = 0;
    for (const pngref::kind &k : pngref::kKinds) {
        std::vector<std::uint32_t> widths;
        for (std::uint32_t w = 1; w <= 24; ++w) widths.push_back(w);
        for (std::uint32_t w : {31u, 33u, 64u, 65u, 127u, 333u, 1021u}) widths.push_back(w);
        for (std::uint32_t width : widths)
            for (std::uint32_t height : {1u, 2u, 7u}) {
                if (width > 64 && height > 2) continue;
                pngref::scan_image im = random_image(k, width, height, rng);
                std::string message;
                bytes got = decode(pngref::file(im), &message);
                ASSERT_EQ(message, "") << "type " << k.color_type << " depth " << k.depth << " " << width << "x" << height;
                bytes want = pngref::decode(im);
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t i = 0; i < want.size(); ++i)
                    ASSERT_EQ(got[i], want[i]) << "type " << k.color_type << " depth " << k.depth << " " << width << "x"
                                               << height << ": byte " << i << " (pixel " << i / 4 << ", row filter "
                                               << int(im.scanlines[(i / 4 / width) * (pngref::row_bytes_of(im) + 1)])
                                               << ")";
                ++images;
            }
    }
    EXPECT_GT(images, 1000);
}

// Tall narrow images put each output row right against the scanline it is
// made from, in the one buffer that holds both: every filter on every row.
TEST(PngRows, TallImagesOfEveryFilter) {
    std::mt19937 rng(22);
    for (const pngref::kind &k : pngref::kKinds)
        for (std::uint32_t width : {1u, 2u, 3u, 5u}) {
            pngref::scan_image im = random_image(k, width, 300, rng);
            for (std::uint32_t y = 0; y < im.height; ++y)
                im.scanlines[y * (pngref::row_bytes_of(im) + 1)] = static_cast<std::uint8_t>(y % 6);
            std::string message;
            EXPECT_EQ(decode(pngref::file(im), &message), pngref::decode(im))
                << "type " << k.color_type << " depth " << k.depth << " width " << width << ": " << message;
        }
}

// A checksum mismatch is found although the sum is taken row by row, while
// the rows are unfiltered.
TEST(PngRows, ChecksumOfTheRowsIsChecked) {
    std::mt19937 rng(23);
    for (const pngref::kind &k : pngref::kKinds) {
        pngref::scan_image im = random_image(k, 9, 4, rng);
        bytes f = pngref::file(im);
        // The Adler-32 ends the IDAT data, 12 + 4 bytes before the end (IEND
        // and the IDAT CRC); CRCs are not read.
        f[f.size() - 12 - 4 - 1] ^= 1;
        std::string message;
        EXPECT_TRUE(decode(f, &message).empty());
        EXPECT_EQ(message, "png: adler-32 checksum mismatch") << "type " << k.color_type << " depth " << k.depth;
    }
}

}  // namespace
