// zo_inflate against the plain decoder it replaces (zo_inflate_reference):
// on corpus streams, zlib streams of every level, strategy, window and
// memory level, every capacity near the exact size, every truncation of a
// few streams, seeded mutations of valid streams and random bytes.  Both
// must give the same result and leave the same bytes in the whole output
// buffer, whether they succeed or fail.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "flate_png.h"
#include "flate/flate.h"
#include "pagino.h"
#include "support.h"

using namespace pagino;

namespace {

using testsupport::bytes;

// A heap block of exactly n bytes (at least one), so that the sanitizer
// catches any access past either end of the stream or the output.
struct exact_block {
    explicit exact_block(std::size_t n) : p(static_cast<std::uint8_t *>(std::malloc(n ? n : 1))), size(n) {}
    ~exact_block() { std::free(p); }
    exact_block(const exact_block &) = delete;
    exact_block &operator=(const exact_block &) = delete;
    std::uint8_t *p;
    std::size_t size;
};

struct outcome {
    std::int64_t result;
    bytes output;  // the whole buffer after the call
};

// Runs one decoder on src with an output buffer of capacity bytes, filled
// beforehand with a pattern that neither decoder would write by chance.
template <typename F>
outcome run(F decode, const bytes &src, std::size_t capacity) {
    exact_block in(src.size()), out(capacity);
    if (!src.empty()) std::memcpy(in.p, src.data(), src.size());
    for (std::size_t i = 0; i < capacity; ++i) out.p[i] = static_cast<std::uint8_t>(i * 7 + 0x5A);
    std::int64_t r = decode(in.p, src.size(), out.p, capacity);
    return {r, bytes(out.p, out.p + capacity)};
}

// Both decoders on one input: the same result and the same buffer.  Returns
// the result, and counts the outcomes so each group can show it met both.
struct tally {
    int ok = 0, failed = 0;
};

std::int64_t same(const bytes &src, std::size_t capacity, const std::string &what, tally *t = nullptr) {
    outcome want = run(zo_inflate_reference, src, capacity);
    outcome got = run(zo_inflate, src, capacity);
    EXPECT_EQ(got.result, want.result) << what << ", capacity " << capacity;
    if (got.output != want.output) {
        std::size_t at = 0;
        while (at < capacity && got.output[at] == want.output[at]) ++at;
        ADD_FAILURE() << what << ", capacity " << capacity << ": buffers differ from byte " << at
                      << " (result " << want.result << ")";
    }
    if (t) (want.result >= 0 ? t->ok : t->failed)++;
    return want.result;
}

// The exact size, one byte less and more, zero, and a few small ones: the
// capacities where the bounds tests decide.
void capacities_around(const bytes &src, std::size_t exact, const std::string &what, tally *t) {
    std::vector<std::size_t> caps = {exact, exact + 1, exact + 300, 0, 1, 7};
    if (exact > 0) caps.push_back(exact - 1);
    if (exact > 8) caps.push_back(exact - 8);
    if (exact > 300) caps.push_back(exact - 300);
    if (exact > 2) caps.push_back(exact / 2);
    for (std::size_t c : caps) same(src, c, what, t);
}

bytes zlib_deflate(const bytes &in, int level, int strategy, int window_bits, int mem_level) {
    // zlib refuses a raw stream with an 8-bit window; a zlib-wrapped one of
    // 8 bits is made (zlib uses 9 inside), and its header and checksum cut.
    bool wrapped = window_bits == 8;
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, wrapped ? 8 : -window_bits, mem_level, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    bytes out(deflateBound(&z, in.size()) + 64);
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    if (wrapped) out = bytes(out.begin() + 2, out.end() - 4);
    return out;
}

// ---- Data of several kinds -------------------------------------------------

bytes text_data(std::size_t n, unsigned seed) {
    static const char *const words[] = {"inflate ", "the ", "page ", "stream ", "of ", "a ",
                                        "Huffman ", "code\n", "distance ", "length ", "zlib, ", "PDF. "};
    std::mt19937 rng(seed);
    bytes out;
    while (out.size() < n) {
        const char *w = words[rng() % 12];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

bytes random_data(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    bytes out(n);
    for (auto &b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Runs of every short period (1 to 9 bytes) and of single bytes: the
// back-references whose distance is below the length.
bytes runs_data(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    bytes out;
    while (out.size() < n) {
        std::size_t period = 1 + rng() % 9, len = 3 + rng() % 400;
        bytes unit(period);
        for (auto &b : unit) b = static_cast<std::uint8_t>(rng() % 4);
        for (std::size_t i = 0; i < len; ++i) out.push_back(unit[i % period]);
        if (rng() % 3 == 0) out.push_back(static_cast<std::uint8_t>(rng()));
    }
    out.resize(n);
    return out;
}

// Filtered RGB scanlines of a smooth picture with grain: mostly literals and
// short references, as in a PNG's image data.
bytes image_data(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    bytes out;
    std::size_t width = 300;
    for (std::size_t y = 0; out.size() < n; ++y) {
        out.push_back(1);
        int prev[3] = {0, 0, 0};
        for (std::size_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                int v = static_cast<int>((x * (c + 1) + y * 3) % 200) + static_cast<int>(rng() % 5);
                out.push_back(static_cast<std::uint8_t>(v - prev[c]));
                prev[c] = v;
            }
    }
    out.resize(n);
    return out;
}

// Repeats from far back: distances up to the whole window.
bytes far_data(std::size_t n, unsigned seed) {
    bytes base = random_data(40000, seed);
    std::mt19937 rng(seed + 1);
    bytes out;
    while (out.size() < n) {
        std::size_t at = rng() % (base.size() - 300), len = 3 + rng() % 290;
        out.insert(out.end(), base.begin() + long(at), base.begin() + long(at + len));
    }
    out.resize(n);
    return out;
}

struct data_kind {
    const char *name;
    bytes (*make)(std::size_t, unsigned);
};
const data_kind kKinds[] = {{"text", text_data},   {"random", random_data}, {"runs", runs_data},
                            {"image", image_data}, {"far", far_data}};

struct strategy {
    const char *name;
    int value;
};
const strategy kStrategies[] = {{"default", Z_DEFAULT_STRATEGY},
                                {"filtered", Z_FILTERED},
                                {"huffman", Z_HUFFMAN_ONLY},
                                {"rle", Z_RLE},
                                {"fixed", Z_FIXED}};

// ---- Tests --------------------------------------------------------------------

TEST(InflateDiff, CorpusStreams) {
    // Each file: 3 bytes of capacity (little-endian), then the stream.
    tally t;
    auto files = testsupport::corpus_files("deflate", ".bin");
    ASSERT_FALSE(files.empty());
    for (const std::string &name : files) {
        std::string path = "deflate/" + name;
        bytes f = testsupport::read_file(testsupport::corpus(path));
        ASSERT_GE(f.size(), 3u) << path;
        std::size_t cap = f[0] | std::size_t{f[1]} << 8 | std::size_t{f[2]} << 16;
        bytes s(f.begin() + 3, f.end());
        same(s, cap, path, &t);
        bytes big(1 << 20);
        std::int64_t exact = zo_inflate_reference(s.data(), s.size(), big.data(), big.size());
        if (exact >= 0) capacities_around(s, static_cast<std::size_t>(exact), path, &t);
    }
    EXPECT_GT(t.ok, 0);
    EXPECT_GT(t.failed, 0);
}

TEST(InflateDiff, PngSuiteImageData) {
    // The image data of every PNG suite file, its zlib header and checksum
    // cut: streams from another encoder, small windows and odd block splits.
    tally t;
    int streams = 0;
    for (const std::string &name : testsupport::corpus_files("pngsuite", ".png")) {
        std::string path = "pngsuite/" + name;
        bytes file = testsupport::read_file(testsupport::corpus(path));
        bytes z;
        std::size_t pos = 8;
        while (pos + 12 <= file.size()) {
            std::size_t len = std::size_t{file[pos]} << 24 | std::size_t{file[pos + 1]} << 16 |
                              std::size_t{file[pos + 2]} << 8 | file[pos + 3];
            if (len > file.size() - pos - 12) break;
            if (std::memcmp(&file[pos + 4], "IDAT", 4) == 0)
                z.insert(z.end(), file.begin() + long(pos + 8), file.begin() + long(pos + 8 + len));
            pos += 12 + len;
        }
        if (z.size() < 6) continue;
        bytes s(z.begin() + 2, z.end() - 4);
        ++streams;
        bytes big(1 << 20);
        std::int64_t exact = zo_inflate_reference(s.data(), s.size(), big.data(), big.size());
        if (exact >= 0) capacities_around(s, static_cast<std::size_t>(exact), path, &t);
        else same(s, 1 << 16, path, &t);
    }
    EXPECT_GT(streams, 100);
    EXPECT_GT(t.ok, 0);
    EXPECT_GT(t.failed, 0);
}

TEST(InflateDiff, EveryLevelAndStrategy) {
    tally t;
    for (const data_kind &kind : kKinds) {
        bytes data = kind.make(12000, 11);
        for (const strategy &st : kStrategies)
            for (int level = 0; level <= 9; ++level) {
                bytes s = zlib_deflate(data, level, st.value, 15, 8);
                std::string what = std::string(kind.name) + " " + st.name + " level " + std::to_string(level);
                std::int64_t n = same(s, data.size(), what, &t);
                EXPECT_EQ(n, static_cast<std::int64_t>(data.size())) << what;
                same(s, data.size() - 1, what, &t);
                same(s, data.size() + 9, what, &t);
            }
    }
    EXPECT_GT(t.failed, 0);
}

TEST(InflateDiff, EveryWindowAndMemoryLevel) {
    tally t;
    const bytes inputs[] = {text_data(16000, 3), far_data(16000, 4), image_data(16000, 5)};
    for (const bytes &data : inputs)
        for (int wbits = 8; wbits <= 15; ++wbits)
            for (int mem : {1, 2, 4, 8, 9})
                for (int level : {1, 9}) {
                    bytes s = zlib_deflate(data, level, Z_DEFAULT_STRATEGY, wbits, mem);
                    std::string what = "window " + std::to_string(wbits) + " mem " + std::to_string(mem) +
                                       " level " + std::to_string(level);
                    EXPECT_EQ(same(s, data.size(), what, &t), static_cast<std::int64_t>(data.size())) << what;
                }
    EXPECT_EQ(t.failed, 0);
}

TEST(InflateDiff, LargeStreams) {
    // Long enough that the fast loop runs for many blocks, and output
    // capacities that end it at every distance from the end.
    tally t;
    const bytes inputs[] = {image_data(700000, 6), far_data(500000, 7), runs_data(500000, 8)};
    for (const bytes &data : inputs) {
        bytes s = zlib_deflate(data, 6, Z_DEFAULT_STRATEGY, 15, 8);
        EXPECT_EQ(same(s, data.size(), "large", &t), static_cast<std::int64_t>(data.size()));
        same(s, data.size() - 1, "large", &t);
    }
    EXPECT_GT(t.failed, 0);
}

TEST(InflateDiff, FlushedBlocksAndCapacitiesNearTheEnd) {
    // Sync flushes put empty stored blocks between compressed ones; every
    // capacity within 300 bytes of the end moves the switch to the careful
    // loop across the last symbols.
    tally t;
    bytes data = text_data(6000, 9);
    data.insert(data.end(), 500, 'x');
    bytes s = testsupport::zlib_raw_deflate(data, 6, Z_DEFAULT_STRATEGY, 15, 700);
    for (std::size_t c = data.size() - 300; c <= data.size() + 2; ++c) same(s, c, "flushed", &t);
    EXPECT_GT(t.ok, 0);
    EXPECT_GT(t.failed, 0);
}

TEST(InflateDiff, EveryTruncation) {
    tally t;
    bytes text = text_data(3000, 12), runs = runs_data(3000, 13);
    const bytes streams[] = {
        zlib_deflate(text, 6, Z_DEFAULT_STRATEGY, 15, 8), zlib_deflate(text, 0, Z_DEFAULT_STRATEGY, 15, 8),
        zlib_deflate(runs, 9, Z_FIXED, 15, 8), zlib_deflate(runs, 6, Z_RLE, 15, 8),
        testsupport::zlib_raw_deflate(text, 6, Z_HUFFMAN_ONLY, 15, 500)};
    for (const bytes &s : streams)
        for (std::size_t cut = 0; cut <= s.size(); ++cut) {
            bytes part(s.begin(), s.begin() + long(cut));
            same(part, 3100, "cut at " + std::to_string(cut), &t);
        }
    EXPECT_GT(t.ok, 0);
    EXPECT_GT(t.failed, 1000);
}

TEST(InflateDiff, SeededMutations) {
    // Bit flips, changed bytes, inserted and deleted bytes in valid streams:
    // most fail somewhere inside, some still decode to other bytes.
    tally t;
    std::mt19937 rng(20261222);
    std::vector<bytes> valid;
    for (const data_kind &kind : kKinds)
        for (int strat : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY})
            valid.push_back(zlib_deflate(kind.make(2500, 21), 6, strat, 15, 8));
    for (int i = 0; i < 3000; ++i) {
        bytes s = valid[rng() % valid.size()];
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !s.empty(); ++e) {
            std::size_t at = rng() % s.size();
            switch (rng() % 4) {
            case 0: s[at] = static_cast<std::uint8_t>(s[at] ^ (1u << (rng() % 8))); break;
            case 1: s[at] = static_cast<std::uint8_t>(rng()); break;
            case 2: s.insert(s.begin() + long(at), static_cast<std::uint8_t>(rng())); break;
            default: s.erase(s.begin() + long(at)); break;
            }
        }
        std::size_t cap = rng() % 2 ? 2600 : rng() % 3000;
        same(s, cap, "mutation " + std::to_string(i), &t);
    }
    EXPECT_GT(t.ok, 20);
    EXPECT_GT(t.failed, 1000);
}

TEST(InflateDiff, RandomBytes) {
    tally t;
    std::mt19937 rng(7);
    for (int i = 0; i < 4000; ++i) {
        std::size_t n = rng() % 300;
        bytes s(n);
        for (auto &b : s) b = static_cast<std::uint8_t>(rng());
        // Stored and fixed blocks are the kinds random bytes most often
        // start well; steer a quarter of the inputs to each.
        if (n > 0 && i % 4 == 1) s[0] = static_cast<std::uint8_t>((s[0] & ~6u) | 2u);
        if (n > 0 && i % 4 == 2) s[0] = static_cast<std::uint8_t>(s[0] & ~6u);
        same(s, rng() % 2000, "random " + std::to_string(i), &t);
    }
    EXPECT_GT(t.ok, 0);
    EXPECT_GT(t.failed, 1000);
}

}  // namespace
