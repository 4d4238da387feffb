// zo_inflate: against zlib on generated data of several kinds, and on
// hand-made streams for each edge of the format and each way to fail.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "flate_png.h"
#include "pagino.h"

using testsupport::bit_writer;
using testsupport::bytes;
using testsupport::canonical_code;
using testsupport::cl_item;
using testsupport::huff_code;
using testsupport::write_dynamic_header;

namespace {

// zlib's reading of a raw deflate stream of at most cap output bytes; empty
// unless zlib reaches the end of the stream.
bytes zlib_raw_inflate(const bytes &s, std::size_t cap) {
    bytes out(cap);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return {};
    z.next_in = const_cast<Bytef *>(s.data());
    z.avail_in = static_cast<uInt>(s.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = ::inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : bytes{};
}

// Decodes with the capacity given; returns the result and the output.
std::int64_t inflate(const bytes &src, std::uint64_t capacity, bytes *out = nullptr) {
    bytes dst(capacity + 1, 0xA5);  // one guard byte past the capacity
    std::int64_t n = zo_inflate(src.data(), src.size(), dst.data(), capacity);
    EXPECT_EQ(dst[capacity], 0xA5) << "wrote past the capacity";
    if (out) out->assign(dst.begin(), dst.begin() + (n > 0 ? n : 0));
    return n;
}

// ---- Generated data ----------------------------------------------------------------

bytes text_like(std::size_t n, std::uint32_t seed) {
    static const char *const words[] = {"the ", "page ", "image ", "of ", "a ", "PDF ",
                                        "stream\n", "and ", "pixels, ", "deflate ", "zlib. ",
                                        "Huffman ", "code ", "length ", "distance "};
    std::mt19937 rng(seed);
    bytes out;
    while (out.size() < n) {
        const char *w = words[rng() % (sizeof words / sizeof *words)];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out(n);
    for (auto &b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Runs of one byte, of random lengths up to 600 (longer than one match).
bytes runs(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out;
    while (out.size() < n) out.insert(out.end(), 1 + rng() % 600, static_cast<std::uint8_t>(rng() % 4));
    out.resize(n);
    return out;
}

// A random block of 32768 bytes repeated: matches at the longest distance
// deflate allows.
bytes far_repeats(std::size_t n, std::uint32_t seed) {
    bytes block = random_bytes(32768, seed);
    bytes out;
    while (out.size() < n) out.insert(out.end(), block.begin(), block.end());
    out.resize(n);
    return out;
}

struct data_kind {
    const char *name;
    bytes (*make)(std::size_t, std::uint32_t);
};
const data_kind kKinds[] = {
    {"text", text_like}, {"random", random_bytes}, {"runs", runs}, {"far", far_repeats}};

struct zlib_config {
    const char *name;
    int level;
    int strategy;
    int first_btype;  // the block type of the first block, or -1 for any
};
const zlib_config kConfigs[] = {
    {"level0", 0, Z_DEFAULT_STRATEGY, 0},   {"level1", 1, Z_DEFAULT_STRATEGY, -1},
    {"level6", 6, Z_DEFAULT_STRATEGY, -1},  {"level9", 9, Z_DEFAULT_STRATEGY, -1},
    {"fixed", 6, Z_FIXED, -1},               {"huffman", 6, Z_HUFFMAN_ONLY, -1},
    {"rle", 6, Z_RLE, -1},
};

TEST(InflateVsZlib, EveryKindLevelAndStrategy) {
    const std::size_t sizes[] = {0, 1, 257, 5000, 70000, 200000};
    int btypes_seen[3] = {0, 0, 0};
    for (const data_kind &kind : kKinds)
        for (std::size_t n : sizes) {
            bytes data = kind.make(n, static_cast<std::uint32_t>(n) + 7);
            for (const zlib_config &cfg : kConfigs) {
                SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(n) + " " + cfg.name);
                bytes z = testsupport::zlib_raw_deflate(data, cfg.level, cfg.strategy);
                ASSERT_FALSE(z.empty());
                int btype = (z[0] >> 1) & 3;
                ++btypes_seen[btype];
                if (cfg.first_btype >= 0) EXPECT_EQ(btype, cfg.first_btype);
                // Z_FIXED leaves zlib a choice only between fixed and stored.
                if (cfg.strategy == Z_FIXED) EXPECT_NE(btype, 2);
                bytes out;
                ASSERT_EQ(inflate(z, n, &out), static_cast<std::int64_t>(n));
                EXPECT_TRUE(out == data);
                if (n > 0) EXPECT_EQ(inflate(z, n - 1), -1) << "capacity one byte short";
            }
        }
    // Stored, fixed and dynamic blocks all took part.
    EXPECT_GT(btypes_seen[0], 0);
    EXPECT_GT(btypes_seen[1], 0);
    EXPECT_GT(btypes_seen[2], 0);
}

TEST(InflateVsZlib, SmallerWindowsAndFlushedBlocks) {
    bytes data = text_like(100000, 3);
    bytes mixed = random_bytes(3000, 9);
    bytes t = text_like(3000, 4);
    mixed.insert(mixed.end(), t.begin(), t.end());
    for (int wbits : {9, 12, 15})
        for (std::size_t flush : {std::size_t{0}, std::size_t{1000}, std::size_t{40000}}) {
            SCOPED_TRACE("window " + std::to_string(wbits) + " flush " + std::to_string(flush));
            for (const bytes *d : {&data, &mixed}) {
                // Sync flushes end each compressed block with an empty stored
                // block, which must start at the next byte boundary.
                bytes z = testsupport::zlib_raw_deflate(*d, 6, Z_DEFAULT_STRATEGY, wbits, flush);
                bytes out;
                ASSERT_EQ(inflate(z, d->size(), &out), static_cast<std::int64_t>(d->size()));
                EXPECT_TRUE(out == *d);
            }
        }
}

TEST(InflateVsZlib, LargerCapacityReportsTheBytesWritten) {
    bytes data = text_like(12345, 5);
    bytes z = testsupport::zlib_raw_deflate(data, 9, Z_DEFAULT_STRATEGY);
    bytes out;
    EXPECT_EQ(inflate(z, 1 << 20, &out), 12345);
    EXPECT_TRUE(out == data);
}

// Every strict prefix of a stream ends before its final block is complete
// (the last byte holds the end of the final block), so every one must fail;
// the failures also must not disturb the next call.
TEST(InflateVsZlib, EveryTruncationFails) {
    bytes data = text_like(600, 11);
    bytes rnd = random_bytes(300, 12);
    data.insert(data.end(), rnd.begin(), rnd.end());
    for (const zlib_config &cfg : kConfigs) {
        SCOPED_TRACE(cfg.name);
        bytes z = testsupport::zlib_raw_deflate(data, cfg.level, cfg.strategy);
        for (std::size_t cut = 0; cut < z.size(); ++cut) {
            bytes prefix(z.begin(), z.begin() + static_cast<long>(cut));
            ASSERT_EQ(inflate(prefix, data.size()), -1) << "cut at " << cut;
        }
        bytes out;
        ASSERT_EQ(inflate(z, data.size(), &out), static_cast<std::int64_t>(data.size()));
        EXPECT_TRUE(out == data);
    }
}

// ---- Hand-made streams -----------------------------------------------------------

const huff_code kFixedLit = canonical_code(testsupport::fixed_lit_lens());
const huff_code kFixedDist = canonical_code(testsupport::fixed_dist_lens());

bytes str(const char *s) { return bytes(s, s + std::strlen(s)); }

// A failing stream beside its passing twin, which differs only in the field
// under test, so the test shows that the intended check fired.
struct twin_case {
    std::string name;
    bytes bad;
    std::uint64_t bad_capacity;
    bytes good;
    std::uint64_t good_capacity;
    bytes expected;  // output of the good stream
};

bytes fixed_final(const std::function<void(bit_writer &)> &body) {
    bit_writer w;
    w.header(true, 1);
    body(w);
    w.code(kFixedLit, 256);
    return w.finish();
}

bytes stored_then_fixed(const bytes &first, const std::function<void(bit_writer &)> &body) {
    bit_writer w;
    w.stored(false, first);
    w.header(true, 1);
    body(w);
    w.code(kFixedLit, 256);
    return w.finish();
}

// Lengths for literal/length symbols: every symbol not named gets 0.
std::vector<int> lens_with(std::size_t n, std::initializer_list<std::pair<int, int>> set) {
    std::vector<int> l(n, 0);
    for (auto [s, len] : set) l.at(static_cast<std::size_t>(s)) = len;
    return l;
}

// A final dynamic block with the lengths given; body writes the data with
// the codes made of them, then the end-of-block code follows when it exists.
bytes dynamic_final(const std::vector<int> &lit, const std::vector<int> &dist,
                    const std::function<void(bit_writer &, const huff_code &, const huff_code &)> &body) {
    bit_writer w;
    w.header(true, 2);
    write_dynamic_header(w, lit, dist);
    huff_code lc = canonical_code(lit), dc = canonical_code(dist);
    body(w, lc, dc);
    if (lit.size() > 256 && lit[256] > 0) w.code(lc, 256);
    return w.finish();
}

// The two lengths of one literal 'a' and end-of-block, and a single distance
// code: the smallest block that decodes.
std::vector<int> lit_a_eob(std::size_t n) { return lens_with(n, {{'a', 1}, {256, 1}}); }
void write_a(bit_writer &w, const huff_code &lc, const huff_code &) { w.code(lc, 'a'); }

// Code-length items for a block of 257 literal/length and 5 distance lengths:
// 'a' and 256 of length 1, distance 0 of length 1; ends with `tail` zeros of
// code 17 (3 + extra).
std::vector<cl_item> items_a_eob_dist5(int last_extra) {
    return {{18, 97 - 11}, {1, 0}, {18, 127}, {18, 20 - 11}, {1, 0}, {1, 0}, {17, last_extra}};
}
bytes dynamic_cl(const std::vector<int> &cl_lens, const std::vector<cl_item> &items, int hlit,
                 int hdist) {
    bit_writer w;
    w.header(true, 2);
    write_dynamic_header(w, hlit, hdist, 15, cl_lens, items);
    huff_code lc = canonical_code(lit_a_eob(257));
    w.code(lc, 'a');
    w.code(lc, 256);
    return w.finish();
}
std::vector<int> cl_lens_with(std::initializer_list<std::pair<int, int>> set) {
    std::vector<int> l(19, 0);
    for (auto [s, len] : set) l.at(static_cast<std::size_t>(s)) = len;
    return l;
}

std::vector<twin_case> twin_cases() {
    std::vector<twin_case> c;
    bytes abcde = str("abcde");
    bytes empty_fixed = fixed_final([](bit_writer &) {});

    c.push_back({"empty source", {}, 16, empty_fixed, 16, {}});
    {
        // A non-final block that ends 2 bits before a byte boundary: the
        // next block header is cut after 2 of its 3 bits.
        bit_writer w;
        w.header(false, 1);
        while ((w.bit_count() + 7) % 8 != 6) w.code(kFixedLit, 200);
        w.code(kFixedLit, 256);
        bytes bad = w.finish();
        bytes expected((w.bit_count() - 3 - 7) / 9, 200);
        w.header(true, 1);
        w.code(kFixedLit, 256);
        c.push_back({"source ends inside a block header", bad, 64, w.finish(), 64, expected});
    }
    c.push_back({"stored block with NLEN not the complement of LEN",
                 {0x01, 0x00, 0x00, 0xFE, 0xFF}, 16, {0x01, 0x00, 0x00, 0xFF, 0xFF}, 16, {}});
    c.push_back({"stored block header cut short", {0x01, 0x05, 0x00, 0xFA}, 16,
                 {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b', 'c', 'd', 'e'}, 16, abcde});
    c.push_back({"stored block data cut short", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b', 'c', 'd'},
                 16, {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b', 'c', 'd', 'e'}, 16, abcde});
    c.push_back({"stored block past the capacity",
                 {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b', 'c', 'd', 'e'}, 4,
                 {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b', 'c', 'd', 'e'}, 5, abcde});
    c.push_back({"block type 3", {0x07, 0x00}, 16, {0x03, 0x00}, 16, {}});
    {
        bit_writer w;
        w.header(false, 1);
        w.code(kFixedLit, 'a');
        w.code(kFixedLit, 256);
        c.push_back({"last block not marked final", w.finish(), 16,
                     fixed_final([](bit_writer &x) { x.code(kFixedLit, 'a'); }), 16, str("a")});
    }
    c.push_back({"literal when the output is full",
                 fixed_final([](bit_writer &w) { w.code(kFixedLit, 'a'), w.code(kFixedLit, 'b'); }), 1,
                 fixed_final([](bit_writer &w) { w.code(kFixedLit, 'a'), w.code(kFixedLit, 'b'); }), 2,
                 str("ab")});
    {
        auto body = [](bit_writer &w) {
            w.code(kFixedLit, 'x');
            w.length(kFixedLit, 258);
            w.distance(kFixedDist, 1);
        };
        c.push_back({"copy past the capacity", fixed_final(body), 258, fixed_final(body), 259,
                     bytes(259, 'x')});
    }
    c.push_back({"distance one beyond the first byte written, by an earlier block",
                 stored_then_fixed(abcde, [](bit_writer &w) { w.length(kFixedLit, 3), w.distance(kFixedDist, 6); }), 64,
                 stored_then_fixed(abcde, [](bit_writer &w) { w.length(kFixedLit, 3), w.distance(kFixedDist, 5); }), 64,
                 str("abcdeabc")});
    c.push_back({"distance before any output",
                 fixed_final([](bit_writer &w) { w.length(kFixedLit, 3), w.distance(kFixedDist, 1); }), 64,
                 fixed_final([](bit_writer &w) { w.code(kFixedLit, 'q'), w.length(kFixedLit, 3), w.distance(kFixedDist, 1); }), 64,
                 str("qqqq")});
    for (int sym : {286, 287})
        c.push_back({"fixed literal/length symbol " + std::to_string(sym),
                     fixed_final([sym](bit_writer &w) {
                         w.code(kFixedLit, 'a');
                         w.code(kFixedLit, sym);
                         w.distance(kFixedDist, 1);
                     }),
                     512,
                     fixed_final([](bit_writer &w) {
                         w.code(kFixedLit, 'a');
                         w.code(kFixedLit, 285);
                         w.distance(kFixedDist, 1);
                     }),
                     512, bytes(259, 'a')});
    {
        // Distance symbol 29 (24577 + 13 extra bits) needs that much output
        // before it; symbols 30 and 31 own no distance at all.
        bytes first = random_bytes(24577, 21);
        bytes expected = first;
        expected.insert(expected.end(), first.begin(), first.begin() + 3);
        for (int sym : {30, 31})
            c.push_back({"fixed distance symbol " + std::to_string(sym),
                         stored_then_fixed(first, [sym](bit_writer &w) {
                             w.length(kFixedLit, 3);
                             w.code(kFixedDist, sym);
                             w.bits(0, 13);
                         }),
                         30000,
                         stored_then_fixed(first, [](bit_writer &w) {
                             w.length(kFixedLit, 3);
                             w.code(kFixedDist, 29);
                             w.bits(0, 13);
                         }),
                         30000, expected});
    }
    // Dynamic blocks: counts of codes.
    bytes a286 = dynamic_final(lit_a_eob(286), {1}, write_a);
    for (std::size_t n : {287, 288})
        c.push_back({"dynamic block declaring " + std::to_string(n) + " literal/length codes",
                     dynamic_final(lit_a_eob(n), {1}, write_a), 16, a286, 16, str("a")});
    bytes d30 = dynamic_final(lit_a_eob(257), lens_with(30, {{0, 1}}), write_a);
    for (std::size_t n : {31, 32})
        c.push_back({"dynamic block declaring " + std::to_string(n) + " distance codes",
                     dynamic_final(lit_a_eob(257), lens_with(n, {{0, 1}}), write_a), 16, d30, 16,
                     str("a")});
    // Code-length repeats.
    {
        std::vector<int> cl = cl_lens_with({{0, 2}, {1, 2}, {16, 2}, {18, 2}});
        std::vector<cl_item> good = {{0, 0},  {16, 0},     {18, 93 - 11}, {1, 0},
                                     {18, 127}, {18, 20 - 11}, {1, 0},       {1, 0}};
        std::vector<cl_item> bad(good.begin() + 1, good.end());
        c.push_back({"repeat code 16 with no previous length", dynamic_cl(cl, bad, 0, 0), 16,
                     dynamic_cl(cl, good, 0, 0), 16, str("a")});
    }
    {
        std::vector<int> cl = cl_lens_with({{1, 1}, {17, 2}, {18, 2}});
        c.push_back({"repeat past the declared number of lengths",
                     dynamic_cl(cl, items_a_eob_dist5(2), 0, 4), 16,
                     dynamic_cl(cl, items_a_eob_dist5(1), 0, 4), 16, str("a")});
        // Over-subscribed cases add one unused symbol of a length no other
        // symbol has: the codes of the used symbols stay as they were, so
        // without the test the stream would decode.
        std::vector<int> over = cl_lens_with({{1, 1}, {2, 3}, {17, 2}, {18, 2}});
        c.push_back({"over-subscribed code-length code", dynamic_cl(over, items_a_eob_dist5(1), 0, 4),
                     16, dynamic_cl(cl, items_a_eob_dist5(1), 0, 4), 16, str("a")});
    }
    c.push_back({"over-subscribed literal/length code",
                 dynamic_final(lens_with(257, {{'a', 1}, {'b', 2}, {256, 1}}), {1}, write_a), 16,
                 dynamic_final(lens_with(257, {{'a', 1}, {256, 1}}), {1}, write_a), 16, str("a")});
    c.push_back({"over-subscribed distance code",
                 dynamic_final(lit_a_eob(257), {1, 1, 2}, write_a), 16,
                 dynamic_final(lit_a_eob(257), {1, 1}, write_a), 16, str("a")});
    {
        // Incomplete codes: 'a', 256 and 257 of 2 bits leave pattern 11
        // unowned; the single distance code 0 leaves pattern 1 unowned.
        std::vector<int> lit = lens_with(257 + 1, {{'a', 2}, {256, 2}, {257, 2}});
        auto good = [](bit_writer &w, const huff_code &lc, const huff_code &dc) {
            w.code(lc, 'a');
            w.code(lc, 257);  // length 3
            w.code(dc, 0);    // distance 1
        };
        c.push_back({"unused distance pattern of an incomplete code",
                     dynamic_final(lit, {1}, [](bit_writer &w, const huff_code &lc, const huff_code &) {
                         w.code(lc, 'a');
                         w.code(lc, 257);
                         w.bits(1, 1);
                     }),
                     16, dynamic_final(lit, {1}, good), 16, str("aaaa")});
        // Pattern 11 followed by 13 more bits: no code matches within 15 bits.
        c.push_back({"literal/length pattern matching no code",
                     dynamic_final(lit, {1}, [](bit_writer &w, const huff_code &lc, const huff_code &) {
                         w.code(lc, 'a');
                         w.bits(0x7FFF, 15);
                         w.bits(0, 16);
                     }),
                     16, dynamic_final(lit, {1}, good), 16, str("aaaa")});
    }
    c.push_back({"dynamic block without an end-of-block code",
                 dynamic_final(lens_with(257, {{'a', 1}, {'b', 1}}), {1},
                               [](bit_writer &w, const huff_code &lc, const huff_code &) {
                                   for (int i = 0; i < 16; ++i) w.code(lc, 'a' + (i & 1));
                               }),
                 64,
                 dynamic_final(lens_with(257, {{'a', 1}, {256, 1}}), {1},
                               [](bit_writer &w, const huff_code &lc, const huff_code &) {
                                   w.code(lc, 'a');
                               }),
                 64, str("a")});
    return c;
}

TEST(InflateHandMade, EachFailureBesideItsPassingTwin) {
    for (const twin_case &t : twin_cases()) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(inflate(t.bad, t.bad_capacity), -1);
        bytes out;
        ASSERT_EQ(inflate(t.good, t.good_capacity, &out), static_cast<std::int64_t>(t.expected.size()));
        EXPECT_TRUE(out == t.expected);
    }
}

TEST(InflateHandMade, StoredBlockWithLengthZero) {
    bytes dst(4, 0xEE);
    EXPECT_EQ(zo_inflate(bytes{0x01, 0x00, 0x00, 0xFF, 0xFF}.data(), 5, dst.data(), 4), 0);
    EXPECT_EQ(dst, bytes(4, 0xEE));
    // Nothing to write, so no buffer is needed either.
    EXPECT_EQ(zo_inflate(bytes{0x01, 0x00, 0x00, 0xFF, 0xFF}.data(), 5, nullptr, 0), 0);
}

TEST(InflateHandMade, BytesAfterTheFinalBlockAreIgnored) {
    bytes s = fixed_final([](bit_writer &w) { w.code(kFixedLit, 'z'); });
    s.insert(s.end(), {0xFF, 0xFF, 0x07});
    bytes out;
    EXPECT_EQ(inflate(s, 8, &out), 1);
    EXPECT_EQ(out, str("z"));
}

TEST(InflateHandMade, StoredBlockStartsAtTheNextByteWhateverTheSpareBits) {
    for (int fill : {0, 1}) {
        bit_writer w;
        w.header(false, 1);
        w.code(kFixedLit, 'a');
        w.code(kFixedLit, 256);
        w.stored(false, str("bc"), fill);
        // And a dynamic block, then a stored one again.
        w.header(false, 2);
        std::vector<int> lit = lit_a_eob(257);
        write_dynamic_header(w, lit, {1});
        huff_code lc = canonical_code(lit);
        w.code(lc, 'a');
        w.code(lc, 256);
        w.stored(true, str("de"), fill);
        bytes out;
        EXPECT_EQ(inflate(w.finish(), 16, &out), 6) << "fill " << fill;
        EXPECT_EQ(out, str("abcade"));
    }
}

TEST(InflateHandMade, RepeatEighteenAcrossTheBoundaryOfTheTwoCodes) {
    // 266 literal/length lengths ('a', 'b', 256 and 257 of 2 bits; 258..265
    // zero) and 4 distance lengths (0..2 zero, 3 of 1 bit): one run of
    // eleven zeros covers 258..265 and distances 0..2.
    std::vector<int> cl = cl_lens_with({{1, 2}, {2, 2}, {18, 1}});
    std::vector<cl_item> items = {{18, 97 - 11}, {2, 0}, {2, 0}, {18, 127}, {18, 19 - 11},
                                  {2, 0},        {2, 0}, {18, 0}, {1, 0}};
    bit_writer w;
    w.header(true, 2);
    write_dynamic_header(w, 266 - 257, 4 - 1, 15, cl, items);
    huff_code lc = canonical_code(lens_with(266, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}}));
    huff_code dc = canonical_code({0, 0, 0, 1});
    for (char ch : std::string("abab")) w.code(lc, ch);
    w.code(lc, 257);  // length 3
    w.code(dc, 3);    // distance 4: taken from the distance lengths after the run
    w.code(lc, 256);
    bytes out;
    EXPECT_EQ(inflate(w.finish(), 16, &out), 7);
    EXPECT_EQ(out, str("abababa"));
    // zlib reads the same stream the same way.
    EXPECT_EQ(zlib_raw_inflate(w.finish(), 16), out);
}

TEST(InflateHandMade, LongestMatchWithDistanceOneRepeatsTheLastByte) {
    bytes out;
    EXPECT_EQ(inflate(fixed_final([](bit_writer &w) {
                          w.code(kFixedLit, 'x');
                          w.length(kFixedLit, 258);
                          w.distance(kFixedDist, 1);
                      }),
                      259, &out),
              259);
    EXPECT_EQ(out, bytes(259, 'x'));
}

TEST(InflateHandMade, EveryLengthAndDistanceSymbol) {
    // One stored block of 32768 distinct-looking bytes, then for each length
    // and distance symbol (with its largest extra value) one copy; zlib
    // decodes the same stream as the oracle.
    bytes first = random_bytes(32768, 5);
    bit_writer w;
    w.stored(false, first);
    w.header(true, 1);
    const int lengths[] = {3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16, 18, 22, 26, 30, 34, 42,
                           50, 58, 66, 82, 98, 114, 130, 162, 194, 226, 257, 258};
    const int distances[] = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192,
                             256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096, 6144,
                             8192, 12288, 16384, 24576, 32768};
    for (int i = 0; i < 30; ++i) {
        w.length(kFixedLit, lengths[i % 29]);
        w.distance(kFixedDist, distances[i]);
    }
    w.code(kFixedLit, 256);
    bytes s = w.finish();
    bytes ref = zlib_raw_inflate(s, 100000);
    ASSERT_FALSE(ref.empty());
    bytes out;
    EXPECT_EQ(inflate(s, ref.size(), &out), static_cast<std::int64_t>(ref.size()));
    EXPECT_TRUE(out == ref);
}

TEST(InflateHandMade, AFailureLeavesNothingForTheNextCall) {
    // A stream that fails with bits still in the buffer, then a good one.
    bytes bad = fixed_final([](bit_writer &w) { w.code(kFixedLit, 'a'), w.code(kFixedLit, 287); });
    bytes good = fixed_final([](bit_writer &w) { w.code(kFixedLit, 'k'); });
    EXPECT_EQ(inflate(bad, 16), -1);
    bytes out;
    EXPECT_EQ(inflate(good, 16, &out), 1);
    EXPECT_EQ(out, str("k"));
}

}  // namespace
