// zo_png_write: the file bytes of small images, the chunk and stored-block
// layout checked with zlib's checksums and inflate, libpng and pngcheck on
// every file, IDAT splitting for streams beyond one chunk, the size logic
// for huge images, and the argument checks.
#include "base/memory.h"
#include "base/adler32.h"
#include "png/png.h"
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

// Each byte is widened to 32 bits before it is shifted, so a top byte of 0x80 or more never lands
// in the sign bit of an int. Needs four readable bytes at p; 00 00 00 0D gives 13.
std::uint32_t be32(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The counterpart of be32: the shifts run 24, 16, 8, 0. The counter has to be signed, since it
// ends the loop by reaching -8.
void put32(bytes &b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

struct chunk {
    std::string type;
    bytes data;
    // A CRC mismatch is recorded here instead of ending the parse, so a test can name the chunk
    // that failed.
    bool crc_ok;
};

// Splits a PNG file into its chunks, checking each CRC with zlib's crc32.
// Empty if the signature or the framing is wrong.
std::vector<chunk> chunks_of(const bytes &f) {
    static const bytes sig = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<chunk> out;
    if (f.size() < 8 || !std::equal(sig.begin(), sig.end(), f.begin())) return out;
    std::size_t p = 8;
    // Twelve bytes are the smallest chunk: length, type and CRC of four bytes each, with no data.
    // A shorter tail ends the loop and is caught by the check after it.
    while (p + 12 <= f.size()) {
        std::uint32_t len = be32(&f[p]);
        // Must come before the copy and the CRC below, which trust len to stay inside the file.
        if (p + 12 + len > f.size()) return {};
        chunk c;
        c.type.assign(reinterpret_cast<const char *>(&f[p + 4]), 4);
        c.data.assign(f.begin() + static_cast<long>(p + 8), f.begin() + static_cast<long>(p + 8 + len));
        // A PNG chunk's CRC covers the type and the data but not the length field, hence the start
        // at p + 4 and the count 4 + len.
        uLong crc = crc32(0, &f[p + 4], 4 + len);
        c.crc_ok = crc == be32(&f[p + 8 + len]);
        out.push_back(c);
        p += 12 + len;
    }
    if (p != f.size()) return {};
    return out;
}

// PNG treats the data of consecutive IDAT chunks as one zlib stream and gives the cuts between
// them no meaning, so joining them in file order restores the stream.
bytes idat_stream(const std::vector<chunk> &cs) {
    bytes z;
    for (const chunk &c : cs)
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    return z;
}

// The rows as the format stores them before compression: filter byte 0,
// then the pixels.
bytes filtered_rows(const image &img) {
    bytes out;
    for (int y = 0; y < img.height; ++y) {
        out.push_back(0);
        // The cast comes first so that the whole product is computed as long, not as int.
        auto row = img.pixels.begin() + static_cast<long>(y) * img.width * 4;
        out.insert(out.end(), row, row + img.width * 4);
    }
    return out;
}

bytes zlib_inflate(const bytes &z, std::size_t expected) {
    // One spare byte lets a stream that inflates to one byte too many show up as a wrong size.
    // Anything longer no longer fits, so uncompress fails and the result is empty.
    bytes out(expected + 1);
    // In and out parameter: the capacity on entry, the number of bytes produced on return.
    uLongf len = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &len, z.data(), static_cast<uLong>(z.size())) != Z_OK) return {};
    out.resize(len);
    return out;
}

// Judged by the exit status alone; the log is there for the failure message.
bool pngcheck_ok(const std::string &path, std::string *log) {
    return run("pngcheck " + shell_quote(path), log) == 0;
}

// GoogleTest builds a new fixture object for each test, so tests can reuse file names such as
// x.png without meeting each other's files.
class PngEncode : public ::testing::Test {
protected:
    temp_dir tmp;
    bytes write(const image &img, const std::string &name) {
        std::string path = tmp.file(name);
        // EXPECT and not ASSERT, because ASSERT macros return without a value and cannot be used
        // in a function that returns bytes.
        EXPECT_EQ(zo_png_write(path.c_str(), img.width, img.height, img.pixels.data()), 1);
        return read_file(path);
    }
};

// ---- Exact bytes -------------------------------------------------------------------

TEST_F(PngEncode, TransparentBlackPixelGivesThe73ByteFile) {
    image img = noise_rgba(1, 1, 0);
    img.pixels = {0, 0, 0, 0};
    bytes f = write(img, "p.png");
    bytes want = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    bytes ihdr = {'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0};
    put32(want, 13);
    want.insert(want.end(), ihdr.begin(), ihdr.end());
    // 17 bytes are the 4 of the type and the 13 of the IHDR data; the length written before them
    // stays out of the CRC.
    put32(want, static_cast<std::uint32_t>(crc32(0, ihdr.data(), 17)));
    // After the type comes a 16-byte stream: the header 78 01, a final stored block (01) of length
    // 5 with its complement FA FF, the filter byte and four zero pixel bytes, then the Adler-32.
    // Over five zero bytes its low sum stays 1 and its high sum grows by 1 per byte, giving 00 05
    // 00 01.
    bytes idat = {'I',  'D',  'A',  'T',  0x78, 0x01, 0x01, 0x05, 0x00, 0xFA,
                  0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01};
    put32(want, 16);
    want.insert(want.end(), idat.begin(), idat.end());
    put32(want, static_cast<std::uint32_t>(crc32(0, idat.data(), 20)));
    // IEND has no data, so its length and CRC are constants and can be spelled out.
    bytes iend = {0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    want.insert(want.end(), iend.begin(), iend.end());
    ASSERT_EQ(want.size(), 73u);
    EXPECT_EQ(f, want);
}

TEST_F(PngEncode, TwoStoredBlocksFor128x128) {
    image img = noise_rgba(128, 128, 1);
    bytes f = write(img, "b.png");
    ASSERT_EQ(f.size(), 65737u);
    auto cs = chunks_of(f);
    ASSERT_EQ(cs.size(), 3u);
    ASSERT_EQ(cs[1].type, "IDAT");
    const bytes &z = cs[1].data;
    // The rows take 128 * (1 + 512) = 65664 bytes, 129 more than a stored block can hold. Two
    // blocks cost 10 header bytes and the zlib wrapper 6, which makes 65680.
    ASSERT_EQ(z.size(), 65680u);
    // The third byte is 0 because another block follows. LEN is FF FF, the largest possible, and
    // its complement is 00 00.
    EXPECT_EQ(bytes(z.begin(), z.begin() + 7), bytes({0x78, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00}));
    // Offset of the second block header: zlib header, first block header, then 65535 data bytes.
    const std::size_t second = 2 + 5 + 65535;
    // The last block sets the final bit and holds the remaining 129 bytes: LEN 0x0081 and
    // complement 0xFF7E, both low byte first.
    EXPECT_EQ(bytes(z.begin() + second, z.begin() + second + 5), bytes({0x01, 0x81, 0x00, 0x7E, 0xFF}));
    bytes rows = filtered_rows(img);
    ASSERT_EQ(rows.size(), 65664u);
    // The cut falls inside the last row: 127 rows take 65151 bytes, so 384 bytes of row 128 are in
    // the first block. Blocks follow the byte count, not the rows.
    EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + 65535, z.begin() + 7));
    EXPECT_TRUE(std::equal(rows.begin() + 65535, rows.end(), z.begin() + second + 5));
    // The Adler-32 starts at 1 and covers the uncompressed rows with their filter bytes, not the
    // block headers. It is stored high byte first, unlike the block lengths.
    EXPECT_EQ(be32(&z[z.size() - 4]), adler32(1, rows.data(), static_cast<uInt>(rows.size())));
    for (const chunk &c : cs) EXPECT_TRUE(c.crc_ok) << c.type;
}

// ---- Accepted by the peers, pixels exact ----------------------------------------

struct size_case {
    const char *name;
    image img;
};

TEST_F(PngEncode, LibpngAndPngcheckReadEveryFileExactly) {
    // Shapes chosen around the row and block arithmetic. A row 16383 pixels wide takes 65533
    // bytes, the widest that still fits in one stored block.
    const size_case cases[] = {
        {"1x1", noise_rgba(1, 1, 2)},
        {"3x2", noise_rgba(3, 2, 3)},
        {"17x9 photo alpha", photo_like_rgba(17, 9, 4, true)},
        {"128x128", noise_rgba(128, 128, 5)},
        {"5000x1", noise_rgba(5000, 1, 6)},
        {"1x5000", noise_rgba(1, 5000, 7)},
        {"16383x1: one row fills a block", noise_rgba(16383, 1, 8)},
        {"401x300 photo alpha", photo_like_rgba(401, 300, 9, true)},
        {"1200x900 photo", photo_like_rgba(1200, 900, 10)},
    };
    for (const size_case &c : cases) {
        std::string path = tmp.file("x.png");
        bytes f = write(c.img, "x.png");
        auto cs = chunks_of(f);
        // ASSERT, because the lines below index the three chunks directly.
        ASSERT_EQ(cs.size(), 3u) << c.name;
        EXPECT_EQ(cs[0].type, "IHDR");
        EXPECT_EQ(cs[1].type, "IDAT");
        EXPECT_EQ(cs[2].type, "IEND");
        for (const chunk &k : cs) EXPECT_TRUE(k.crc_ok) << c.name << " " << k.type;
        bytes rows = filtered_rows(c.img);
        // Compares the stored rows without libpng; uncompress also verifies the stream's Adler-32.
        EXPECT_EQ(zlib_inflate(cs[1].data, rows.size()), rows) << c.name;
        std::string log;
        EXPECT_TRUE(pngcheck_ok(path, &log)) << c.name << ": " << log;
        image dec = ref_png_decode(path);
        ASSERT_EQ(dec.width, c.img.width) << c.name;
        ASSERT_EQ(dec.height, c.img.height) << c.name;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing the pixel vectors, as
        // EXPECT_EQ would.
        EXPECT_TRUE(dec.pixels == c.img.pixels) << c.name;
    }
}

TEST_F(PngEncode, CorpusImagesSurviveReencoding) {
    int done = 0;
    for (const std::string &name : corpus_files("pngsuite", ".png")) {
        image src = ref_png_decode(corpus("pngsuite/" + name));
        if (src.pixels.empty()) continue;  // files libpng refuses, interlaced ones
        std::string path = tmp.file("re.png");
        ASSERT_EQ(zo_png_write(path.c_str(), src.width, src.height, src.pixels.data()), 1) << name;
        image dec = ref_png_decode(path);
        EXPECT_TRUE(dec.pixels == src.pixels && dec.width == src.width) << name;
        ++done;
    }
    // Keeps the test from passing emptily when the corpus is absent or the decoder refuses nearly
    // all of it.
    EXPECT_GT(done, 50);
}

TEST_F(PngEncode, AlphaIsStoredUnchanged) {
    image a = noise_rgba(20, 10, 11), b = a;
    // Index 3 is the alpha byte of the first pixel. The color bytes stay equal, so an encoder that
    // dropped alpha would write two identical files.
    b.pixels[3] ^= 1;
    EXPECT_NE(write(a, "a.png"), write(b, "b.png"));
}

// ---- Several IDAT chunks --------------------------------------------------------

TEST_F(PngEncode, SplitStreamsReadTheSame) {
    image img = photo_like_rgba(300, 250, 12, true);
    std::uint64_t one_len = 0;
    // The caller owns the returned buffer, and malloc_ptr releases it.
    malloc_ptr<std::uint8_t> one(png_encode_mem(img.width, img.height, img.pixels.data(),
                                                kPngMaxChunk, &one_len));
    ASSERT_TRUE(one);
    bytes single(one.get(), one.get() + one_len);
    EXPECT_EQ(single, write(img, "w.png"));  // what zo_png_write writes
    const bytes stream = idat_stream(chunks_of(single));
    // The last limit is one byte short of the stream, which forces a second chunk holding a single
    // byte.
    for (std::uint64_t limit : {std::uint64_t{4096}, std::uint64_t{65535}, std::uint64_t{100000},
                                std::uint64_t{stream.size() - 1}}) {
        std::uint64_t len = 0;
        malloc_ptr<std::uint8_t> p(png_encode_mem(img.width, img.height, img.pixels.data(), limit, &len));
        ASSERT_TRUE(p) << limit;
        bytes f(p.get(), p.get() + len);
        EXPECT_EQ(len, png_file_size(img.width, img.height, limit)) << limit;
        auto cs = chunks_of(f);
        // Division rounded up. The stream here is 300281 bytes, so a limit of 100000 gives four
        // chunks, the last with 281 bytes.
        const std::uint64_t want = (stream.size() + limit - 1) / limit;
        ASSERT_EQ(cs.size(), want + 2) << limit;
        for (std::size_t i = 1; i + 1 < cs.size(); ++i) {
            EXPECT_EQ(cs[i].type, "IDAT");
            EXPECT_TRUE(cs[i].crc_ok);
            // The first and last chunks are IHDR and IEND, so i + 2 < cs.size() means another IDAT
            // follows. Those must be filled to the limit; the last one takes the rest.
            EXPECT_EQ(cs[i].data.size(), i + 2 < cs.size() ? limit : stream.size() - (want - 1) * limit);
        }
        EXPECT_EQ(idat_stream(cs), stream) << limit;
        std::string path = tmp.file("s.png");
        write_file(path, f);
        std::string log;
        EXPECT_TRUE(pngcheck_ok(path, &log)) << limit << ": " << log;
        EXPECT_TRUE(ref_png_decode(path).pixels == img.pixels) << limit;
    }
}

TEST_F(PngEncode, OneByteChunksReadTheSame) {
    // Each chunk grows the file image by exactly its size, so thousands of
    // chunks mean thousands of reallocations: a small image keeps it quick.
    image img = photo_like_rgba(16, 12, 17, true);
    std::uint64_t len = 0;
    malloc_ptr<std::uint8_t> p(png_encode_mem(img.width, img.height, img.pixels.data(), 1, &len));
    ASSERT_TRUE(p);
    auto cs = chunks_of(bytes(p.get(), p.get() + len));
    // 12 rows of 65 bytes make 780, which fits one stored block, so the stream is 6 + 780 + 5 =
    // 791 bytes and the file has 793 chunks.
    const std::size_t stream = 6 + 12 * (16 * 4 + 1) + 5;
    ASSERT_EQ(cs.size(), stream + 2);
    std::string path = tmp.file("one.png");
    write_file(path, bytes(p.get(), p.get() + len));
    std::string log;
    EXPECT_TRUE(pngcheck_ok(path, &log)) << log.substr(0, 500);
    EXPECT_TRUE(ref_png_decode(path).pixels == img.pixels);
}

TEST_F(PngEncode, StreamOfExactlyTheLimitStaysInOneChunk) {
    image img = noise_rgba(1, 1, 13);  // a 16-byte stream
    // Pairs of limit and expected IDAT count. 16 bytes at a limit of 8 divide evenly and must not
    // leave an empty third chunk; at 7 they split into 7, 7 and 2.
    for (auto [limit, idats] : {std::pair<std::uint64_t, std::size_t>{16, 1}, {15, 2}, {8, 2}, {7, 3}}) {
        std::uint64_t len = 0;
        malloc_ptr<std::uint8_t> p(png_encode_mem(1, 1, img.pixels.data(), limit, &len));
        ASSERT_TRUE(p);
        auto cs = chunks_of(bytes(p.get(), p.get() + len));
        EXPECT_EQ(cs.size(), idats + 2) << limit;
    }
}

// ---- Size logic for images too large to build ----------------------------------

TEST_F(PngEncode, FileSizeModel) {
    // 57 bytes of signature, IHDR, one IDAT frame and IEND, the zlib stream
    // (6 + n + 5 per started 65535-byte block), 12 per further IDAT.
    auto model = [](std::uint64_t w, std::uint64_t h, std::uint64_t limit) {
        // 128 bits keep the model itself from wrapping. For the largest square, n is still about
        // 15 billion below 2^64, and it is the block headers that push the total past it.
        unsigned __int128 n = static_cast<unsigned __int128>(h) * (4 * w + 1);
        unsigned __int128 z = 6 + n + 5 * ((n + 65534) / 65535);
        unsigned __int128 chunks = (z + limit - 1) / limit;
        // 45 is the signature (8), IHDR (25) and IEND (12); each IDAT adds its own 12. For 1x1, z
        // is 16 and the total is 45 + 16 + 12 = 73.
        unsigned __int128 total = 45 + z + 12 * chunks;
        return total > UINT64_MAX ? std::uint64_t{0} : static_cast<std::uint64_t>(total);
    };
    EXPECT_EQ(png_file_size(1, 1, kPngMaxChunk), 73u);
    EXPECT_EQ(png_file_size(128, 128, kPngMaxChunk), 65737u);
    struct dims {
        std::int32_t w, h;
    } const cases[] = {{1, 1},          {128, 128},  {16383, 1},         {16384, 1},
                       {65535, 65535},  {100000, 8192}, {2147483647, 1}, {1, 2147483647},
                       {2147483647, 2}, {46341, 46341}, {2147483647, 1000000}};
    // The sizes include 16383 and 16384, on either side of one block per row, and 46341 squared,
    // just above the 32-bit signed range. With limit 1 each stream byte costs 13 bytes of file.
    for (dims d : cases)
        for (std::uint64_t limit : {kPngMaxChunk, std::uint64_t{65536}, std::uint64_t{1}})
            EXPECT_EQ(png_file_size(d.w, d.h, limit), model(d.w, d.h, limit))
                << d.w << "x" << d.h << " limit " << limit;
    // 65535 x 65535 needs about 16 GiB of image data: nine IDAT chunks.
    std::uint64_t z = 6 + 65535ull * 262141 + 5 * ((65535ull * 262141 + 65534) / 65535);
    // Here the row bytes are an exact multiple of 65535, so there are 262141 full blocks and
    // rounding up must not add another.
    EXPECT_EQ(png_file_size(65535, 65535, kPngMaxChunk), 45 + z + 12 * 9);
    // Stream lengths on either side of the chunk limit.
    EXPECT_EQ(png_file_size(1, 1, 16), 73u);
    // The 16-byte stream no longer fits, and the second chunk's frame adds 12 bytes to 73.
    EXPECT_EQ(png_file_size(1, 1, 15), 85u);
    // Beyond 64 bits, or arguments outside the model: 0.
    EXPECT_EQ(png_file_size(2147483647, 2147483647, kPngMaxChunk), 0u);
    EXPECT_EQ(png_file_size(2147483647, 2147483647, 1), 0u);
    EXPECT_EQ(png_file_size(0, 1, kPngMaxChunk), 0u);
    EXPECT_EQ(png_file_size(1, -1, kPngMaxChunk), 0u);
    // The limit must lie between 1 and kPngMaxChunk inclusive; the values just outside that range
    // both give 0.
    EXPECT_EQ(png_file_size(1, 1, 0), 0u);
    EXPECT_EQ(png_file_size(1, 1, kPngMaxChunk + 1), 0u);
}

TEST_F(PngEncode, HugeImagesAreRefusedBeforeAnyAllocation) {
    // Four bytes stand for the pixels.  The sanitizer build aborts on any
    // allocation of this size, so a passing run shows nothing was tried.
    std::vector<std::uint8_t> px(4, 7);
    std::string path = tmp.file("huge.png");
    EXPECT_EQ(zo_png_write(path.c_str(), 2147483647, 2147483647, px.data()), 0);
    EXPECT_FALSE(file_exists(path));
    // An arbitrary marker: the failing calls below must leave the output length as it was.
    std::uint64_t len = 12345;
    EXPECT_EQ(png_encode_mem(2147483647, 2147483647, px.data(), kPngMaxChunk, &len), nullptr);
    EXPECT_EQ(png_encode_mem(1, 1, px.data(), 0, &len), nullptr);
    EXPECT_EQ(len, 12345u);
}

// ---- Failures --------------------------------------------------------------------

TEST_F(PngEncode, BadArgumentsTouchNoFile) {
    std::vector<std::uint8_t> px(64, 9);
    struct bad {
        const char *name;
        int w, h;
        const std::uint8_t *pixels;
    } cases[] = {
        {"width 0", 0, 1, px.data()},       {"negative width", -3, 2, px.data()},
        {"height 0", 2, 0, px.data()},      {"negative height", 1, -5, px.data()},
        {"null pixels", 1, 1, nullptr},     {"largest int", 2147483647, 2147483647, px.data()},
    };
    const bytes keep = {'k', 'e', 'e', 'p'};
    // Two runs per case: a fresh path must not come into being, and an existing file must keep its
    // content. Both hold only if the arguments are checked before the file is opened for writing,
    // since opening would create or truncate it.
    for (const bad &c : cases) {
        std::string fresh = tmp.file("fresh.png"), old = tmp.file("old.png");
        EXPECT_EQ(zo_png_write(fresh.c_str(), c.w, c.h, c.pixels), 0) << c.name;
        EXPECT_FALSE(file_exists(fresh)) << c.name;
        write_file(old, keep);
        EXPECT_EQ(zo_png_write(old.c_str(), c.w, c.h, c.pixels), 0) << c.name;
        EXPECT_EQ(read_file(old), keep) << c.name;
    }
}

TEST_F(PngEncode, UnopenablePaths) {
    image img = noise_rgba(4, 4, 14);
    EXPECT_EQ(zo_png_write(tmp.file("missing/dir/x.png").c_str(), 4, 4, img.pixels.data()), 0);
    EXPECT_EQ(zo_png_write(nullptr, 4, 4, img.pixels.data()), 0);
    // The path of the temporary directory itself, which cannot be opened as a file for writing.
    EXPECT_EQ(zo_png_write(tmp.path().c_str(), 4, 4, img.pixels.data()), 0);
}

TEST_F(PngEncode, ShortWriteFails) {
    // On Linux /dev/full opens normally but fails writes with a no-space error, so the failure
    // arises after the open has succeeded.
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    image img = noise_rgba(64, 64, 15);  // larger than the stdio buffer
    EXPECT_EQ(zo_png_write("/dev/full", 64, 64, img.pixels.data()), 0);
    // A file small enough to wait in the stream's buffer fails when closed.
    EXPECT_EQ(zo_png_write("/dev/full", 1, 1, img.pixels.data()), 0);
}

TEST_F(PngEncode, ReplacesAnExistingFile) {
    std::string path = tmp.file("r.png");
    // The old content is far longer than the new file, so 73 bytes at the end prove that it was
    // truncated and not merely overwritten at the front.
    write_file(path, bytes(100000, 0xCD));
    image img = noise_rgba(1, 1, 16);
    ASSERT_EQ(zo_png_write(path.c_str(), 1, 1, img.pixels.data()), 1);
    EXPECT_EQ(read_file(path).size(), 73u);
}

}  // namespace
