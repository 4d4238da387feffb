// inflate_stream against zo_inflate on the kinds of input the zo_inflate
// tests use: corpus streams, the PNG suite's image data, zlib streams of
// every level and strategy, every window size, large streams, flushed
// blocks, every truncation, seeded mutations and random bytes, each through
// windows of the smallest size, a middling one and a large one.  Both must
// end the same way, and the pieces joined must be the bytes zo_inflate
// wrote, also when it fails.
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
#include "flate/tables.h"
#include "pagino.h"
#include "support.h"

using namespace pagino;

namespace {

using testsupport::bytes;

struct tally {
    int ok = 0, failed = 0;
};

constexpr std::size_t kWindows[] = {kInflateWindowMin, 65536 + 1000, 1 << 20};

// One stream at one capacity through every window; returns zo_inflate's result.
std::int64_t same(const bytes &src, std::size_t capacity, const std::string &what, tally *t = nullptr) {
    // Exact-size copies so that the sanitizer sees a read past either end.
    auto *in = static_cast<std::uint8_t *>(std::malloc(src.size() ? src.size() : 1));
    if (!src.empty()) std::memcpy(in, src.data(), src.size());
    bytes want(capacity + 1, 0xA5);
    const std::int64_t r = zo_inflate(in, src.size(), want.data(), capacity);
    for (std::size_t w : kWindows) {
        auto *win = static_cast<std::uint8_t *>(std::malloc(w));
        bytes got;
        const std::int64_t g = inflate_each(in, src.size(), capacity, win, w, [&](const std::uint8_t *p, std::size_t n) {
            got.insert(got.end(), p, p + n);
            return true;
        });
        std::free(win);
        EXPECT_EQ(g, r) << what << ", capacity " << capacity << ", window " << w;
        if (r >= 0) {
            EXPECT_EQ(got.size(), static_cast<std::size_t>(r)) << what;
        } else {
            // zo_inflate writes its bytes in order and only bytes it keeps:
            // what the stream gave must be a prefix of them.
            EXPECT_LE(got.size(), capacity) << what;
        }
        const std::size_t n = got.size() < capacity ? got.size() : capacity;
        if (n > 0 && std::memcmp(got.data(), want.data(), n) != 0) {
            std::size_t at = 0;
            while (at < n && got[at] == want[at]) ++at;
            ADD_FAILURE() << what << ", capacity " << capacity << ", window " << w << ": bytes differ from " << at;
        }
    }
    std::free(in);
    if (t) (r >= 0 ? t->ok : t->failed)++;
    return r;
}

bytes raw_deflate(const bytes &in, int level, int strategy, int window_bits = 15, int mem_level = 8) {
    // zlib refuses a raw stream with an 8-bit window: a wrapped one is cut.
    const bool wrapped = window_bits == 8;
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, wrapped ? 8 : -window_bits, mem_level, strategy) != Z_OK) return {};
    bytes out(deflateBound(&z, in.size()) + 64);
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (wrapped) out = bytes(out.begin() + 2, out.end() - 4);
    return out;
}

// Data of the kinds that exercise different parts of a decoder: words
// (references of every length), noise (literals, stored blocks), short
// periods (overlapping copies), filtered scanlines, and copies from up to
// the whole 32 KiB back.
bytes make_data(int kind, std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    bytes out;
    static const char *const words[] = {"inflate ", "the ", "page ", "stream ", "of ", "Huffman ", "code\n", "zlib, "};
    bytes base(40000);
    for (auto &b : base) b = static_cast<std::uint8_t>(rng());
    while (out.size() < n) {
        switch (kind) {
        case 0: {
            const char *w = words[rng() % 8];
            out.insert(out.end(), w, w + std::strlen(w));
            break;
        }
        case 1: out.push_back(static_cast<std::uint8_t>(rng())); break;
        case 2: {
            std::size_t period = 1 + rng() % 9, len = 3 + rng() % 400;
            bytes unit(period);
            for (auto &b : unit) b = static_cast<std::uint8_t>(rng() % 4);
            for (std::size_t i = 0; i < len; ++i) out.push_back(unit[i % period]);
            break;
        }
        case 3: {
            out.push_back(1);
            for (std::size_t x = 0; x < 900; ++x) out.push_back(static_cast<std::uint8_t>(1 + rng() % 5));
            break;
        }
        default: {
            std::size_t at = rng() % (base.size() - 300), len = 3 + rng() % 290;
            out.insert(out.end(), base.begin() + long(at), base.begin() + long(at + len));
            break;
        }
        }
    }
    out.resize(n);
    return out;
}

TEST(InflateStream, CorpusStreamsAndPngSuiteImageData) {
    tally t;
    for (const std::string &name : testsupport::corpus_files("deflate", ".bin")) {
        bytes f = testsupport::read_file(testsupport::corpus("deflate/" + name));
        ASSERT_GE(f.size(), 3u);
        const std::size_t cap = f[0] | std::size_t{f[1]} << 8 | std::size_t{f[2]} << 16;
        const bytes s(f.begin() + 3, f.end());
        const std::int64_t r = same(s, cap, name, &t);
        if (r > 0) same(s, static_cast<std::size_t>(r) - 1, name, &t);
    }
    int streams = 0;
    for (const std::string &name : testsupport::corpus_files("pngsuite", ".png")) {
        const bytes file = testsupport::read_file(testsupport::corpus("pngsuite/" + name));
        // The IDAT data up to the first chunk that runs past the end (the
        // suite's damaged files included).
        bytes z;
        for (std::size_t pos = 8; pos + 12 <= file.size();) {
            const std::size_t len = std::size_t{file[pos]} << 24 | std::size_t{file[pos + 1]} << 16 |
                                    std::size_t{file[pos + 2]} << 8 | file[pos + 3];
            if (len > file.size() - pos - 12) break;
            if (std::memcmp(&file[pos + 4], "IDAT", 4) == 0)
                z.insert(z.end(), file.begin() + long(pos + 8), file.begin() + long(pos + 8 + len));
            pos += 12 + len;
        }
        if (z.size() < 6) continue;
        ++streams;
        const bytes s(z.begin() + 2, z.end() - 4);
        const std::int64_t r = same(s, 1 << 20, name, &t);
        if (r > 0) {
            same(s, static_cast<std::size_t>(r), name, &t);
            same(s, static_cast<std::size_t>(r) - 1, name, &t);
        }
    }
    EXPECT_GT(streams, 100);
    EXPECT_GT(t.ok, 100);
    EXPECT_GT(t.failed, 0);
}

TEST(InflateStream, EveryLevelStrategyAndWindow) {
    tally t;
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (int kind = 0; kind < 5; ++kind) {
        const bytes data = make_data(kind, 12000, 11);
        for (int st : strategies)
            for (int level = 0; level <= 9; ++level) {
                const bytes s = raw_deflate(data, level, st);
                const std::string what = "kind " + std::to_string(kind) + " strategy " + std::to_string(st) +
                                         " level " + std::to_string(level);
                EXPECT_EQ(same(s, data.size(), what, &t), static_cast<std::int64_t>(data.size())) << what;
                same(s, data.size() - 1, what, &t);
            }
        for (int wbits = 8; wbits <= 15; ++wbits)
            for (int mem : {1, 9}) same(raw_deflate(data, 9, Z_DEFAULT_STRATEGY, wbits, mem), data.size(), "window", &t);
    }
    EXPECT_GT(t.failed, 0);
}

TEST(InflateStream, LargeAndFlushedStreams) {
    // Many window slides, stored blocks larger than the window, and sync
    // flushes with capacities that end the output near the last symbols.
    tally t;
    for (int kind : {1, 3, 4}) {
        const bytes data = make_data(kind, 600000, 6);
        for (int level : {0, 6}) {
            const bytes s = raw_deflate(data, level, Z_DEFAULT_STRATEGY);
            EXPECT_EQ(same(s, data.size(), "large", &t), static_cast<std::int64_t>(data.size()));
            same(s, data.size() - 1, "large", &t);
        }
    }
    bytes data = make_data(0, 6000, 9);
    data.insert(data.end(), 500, 'x');
    const bytes s = testsupport::zlib_raw_deflate(data, 6, Z_DEFAULT_STRATEGY, 15, 700);
    for (std::size_t c = data.size() - 300; c <= data.size() + 2; ++c) same(s, c, "flushed", &t);
    EXPECT_GT(t.ok, 5);
    EXPECT_GT(t.failed, 5);
}

TEST(InflateStream, TruncationsMutationsAndRandomBytes) {
    tally t;
    const bytes text = make_data(0, 3000, 12), runs = make_data(2, 3000, 13);
    const bytes streams[] = {raw_deflate(text, 6, Z_DEFAULT_STRATEGY), raw_deflate(text, 0, Z_DEFAULT_STRATEGY),
                             raw_deflate(runs, 9, Z_FIXED), raw_deflate(runs, 6, Z_RLE)};
    for (const bytes &s : streams)
        for (std::size_t cut = 0; cut <= s.size(); ++cut) same(bytes(s.begin(), s.begin() + long(cut)), 3100, "cut", &t);
    std::mt19937 rng(20261222);
    std::vector<bytes> valid;
    for (int kind = 0; kind < 5; ++kind)
        for (int strat : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY})
            valid.push_back(raw_deflate(make_data(kind, 2500, 21), 6, strat));
    for (int i = 0; i < 2000; ++i) {
        bytes s = valid[rng() % valid.size()];
        for (int e = 0, edits = 1 + static_cast<int>(rng() % 4); e < edits && !s.empty(); ++e) {
            const std::size_t at = rng() % s.size();
            switch (rng() % 4) {
            case 0: s[at] = static_cast<std::uint8_t>(s[at] ^ (1u << (rng() % 8))); break;
            case 1: s[at] = static_cast<std::uint8_t>(rng()); break;
            case 2: s.insert(s.begin() + long(at), static_cast<std::uint8_t>(rng())); break;
            default: s.erase(s.begin() + long(at)); break;
            }
        }
        same(s, rng() % 2 ? 2600 : rng() % 3000, "mutation " + std::to_string(i), &t);
    }
    for (int i = 0; i < 3000; ++i) {
        bytes s(rng() % 300);
        for (auto &b : s) b = static_cast<std::uint8_t>(rng());
        if (!s.empty() && i % 4 == 1) s[0] = static_cast<std::uint8_t>((s[0] & ~6u) | 2u);
        if (!s.empty() && i % 4 == 2) s[0] = static_cast<std::uint8_t>(s[0] & ~6u);
        same(s, rng() % 2000, "random " + std::to_string(i), &t);
    }
    EXPECT_GT(t.ok, 100);
    EXPECT_GT(t.failed, 3000);
}

// Every short distance and many long ones, each with lengths from the
// shortest to the longest, behind 0 to 3 literals so that the copies start
// at every offset from the window's slides and from the stopping points of
// the fast loop: copies from a pattern, pieces that overlap what they
// write, and the bytes a copy writes past its end, which the next symbol
// must overwrite.  Fixed codes, and history enough for 32768 back.
TEST(InflateStream, EveryDistanceAndLengthAcrossSlides) {
    const testsupport::huff_code lit = testsupport::canonical_code(testsupport::fixed_lit_lens());
    const testsupport::huff_code dist = testsupport::canonical_code(testsupport::fixed_dist_lens());
    std::mt19937 rng(77);
    testsupport::bit_writer w;
    w.header(true, 1);
    std::size_t produced = 0;
    for (int i = 0; i < 33000; ++i, ++produced) w.code(lit, static_cast<int>(rng() % 256));
    std::vector<int> distances;
    for (int d = 1; d <= 70; ++d) distances.push_back(d);
    for (int d : {127, 128, 129, 255, 256, 257, 258, 259, 1000, 4097, 32767, 32768}) distances.push_back(d);
    std::vector<int> lengths;
    for (int n = 3; n <= 40; ++n) lengths.push_back(n);
    for (int n : {63, 64, 65, 100, 127, 128, 129, 200, 255, 256, 257, 258}) lengths.push_back(n);
    for (int d : distances)
        for (int n : lengths) {
            for (int k = static_cast<int>(rng() % 4); k > 0; --k, ++produced) w.code(lit, static_cast<int>(rng() % 256));
            w.length(lit, n);
            w.distance(dist, d);
            produced += static_cast<std::size_t>(n);
        }
    w.code(lit, 256);
    const bytes s = w.finish();
    tally t;
    EXPECT_EQ(same(s, produced, "distances", &t), static_cast<std::int64_t>(produced));
    EXPECT_EQ(same(s, produced - 1, "distances", &t), -1);
    EXPECT_EQ(same(s, produced - 300, "distances", &t), -1);
}

// Literal codes of every length from 2 to 15 bits, so that the direct
// table's entries of two literals meet every split of its 12 bits (both
// codes fitting exactly, one bit short, a second code too long to fit, a
// first one too long for the table), between copies and across slides.
TEST(InflateStream, LiteralsOfEveryCodeLength) {
    std::mt19937 rng(78);
    std::geometric_distribution<int> skew(0.35);
    for (int strategy : {Z_HUFFMAN_ONLY, Z_DEFAULT_STRATEGY}) {
        bytes data(300000);
        for (auto &b : data) b = static_cast<std::uint8_t>(rng() % 8 == 0 ? rng() : std::min(255, skew(rng)) * 37);
        const bytes s = raw_deflate(data, 9, strategy);
        tally t;
        EXPECT_EQ(same(s, data.size(), "skewed literals", &t), static_cast<std::int64_t>(data.size()));
        for (std::size_t cut = data.size() - 20; cut < data.size(); ++cut) same(s, cut, "skewed literals", &t);
        EXPECT_EQ(t.failed, 20);
    }
}

// What zlib's raw inflate makes of a stream: its bytes and whether it
// reached the end of the final block.
struct zlib_result {
    bool ok;
    bytes out;
};
zlib_result zlib_inflate_raw(const bytes &src, std::size_t capacity) {
    zlib_result r{false, bytes(capacity + 1)};
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return r;
    z.next_in = const_cast<Bytef *>(src.data());
    z.avail_in = static_cast<uInt>(src.size());
    z.next_out = r.out.data();
    z.avail_out = static_cast<uInt>(r.out.size());
    const int rc = inflate(&z, Z_FINISH);
    r.ok = rc == Z_STREAM_END && z.total_out <= capacity;
    r.out.resize(z.total_out);
    inflateEnd(&z);
    return r;
}

// Random code lengths for n symbols, at most 15 bits: complete (the Kraft
// sum exactly 1), incomplete, or over-subscribed.  short_bias pulls many
// codes short, so that two literals share a table entry in every split of
// its bits, while others reach 15 bits, past the direct table.
enum class code_shape { complete, incomplete, oversubscribed };
std::vector<int> random_lengths(std::mt19937 &rng, int n, code_shape shape, int used) {
    std::vector<int> lens(static_cast<std::size_t>(n), 0);
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    if (used < 2) used = 2;
    if (used > n) used = n;  // one distance code is a code of one symbol
    // Kraft sum in units of 2^-15.
    long kraft = 0;
    const int top = 1 + static_cast<int>(rng() % 15);
    for (int k = 0; k < used; ++k) {
        int len = 1 + static_cast<int>(rng() % static_cast<unsigned>(top));
        if (rng() % 5 == 0) len = 12 + static_cast<int>(rng() % 4);
        lens[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] = len;
        kraft += 1L << (15 - len);
    }
    // Lengthen codes until the sum fits, then shorten them while it stays
    // within 1, and fill what is left with new codes of 15 bits.
    while (kraft > (1L << 15)) {
        int &l = lens[static_cast<std::size_t>(order[rng() % static_cast<unsigned>(used)])];
        if (l < 15) {
            kraft -= 1L << (15 - l);
            ++l;
            kraft += 1L << (15 - l);
        }
    }
    if (shape == code_shape::complete) {
        for (int tries = 0; tries < 4 * used; ++tries) {
            int &l = lens[static_cast<std::size_t>(order[rng() % static_cast<unsigned>(used)])];
            if (l > 1 && kraft + (1L << (15 - l)) <= (1L << 15)) {
                kraft += 1L << (15 - l);
                --l;
            }
        }
        for (int k = used; k < n && kraft < (1L << 15); ++k) {
            lens[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] = 15;
            ++kraft;
        }
        // Still short: lengthen nothing, shorten the 15-bit codes.
        for (int k = 0; k < n && kraft < (1L << 15); ++k) {
            int &l = lens[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])];
            while (l > 1 && kraft + (1L << (15 - l)) <= (1L << 15)) {
                kraft += 1L << (15 - l);
                --l;
            }
        }
    } else if (shape == code_shape::oversubscribed) {
        int &l = lens[static_cast<std::size_t>(order[0])];
        if (l > 1) --l;
        else lens[static_cast<std::size_t>(order[1])] = 1;
    }
    return lens;
}

// Many dynamic and fixed blocks of random codes - complete, incomplete and
// over-subscribed, literal codes from 1 to 15 bits, lengths of every kind
// and distances up to and past the bytes produced, the fixed code's symbols
// that stand for nothing (286, 287; distances 30, 31) - then each stream
// with bits flipped and cut short: the windowed decoder must end as
// zo_inflate does (both as the reference), and as zlib does where every code
// is complete (zlib refuses incomplete codes, which zo_inflate accepts until
// a stream uses a pattern no symbol owns).
TEST(InflateStream, RandomCodesAgainstZlib) {
    std::mt19937 rng(79);
    tally t;
    int zlib_compared = 0, zlib_ok = 0;
    for (int trial = 0; trial < 600; ++trial) {
        testsupport::bit_writer w;
        bool complete = true;
        std::size_t produced = 0;
        const int blocks = 1 + static_cast<int>(rng() % 3);
        for (int b = 0; b < blocks; ++b) {
            const bool final = b == blocks - 1;
            const bool fixed = rng() % 5 == 0;
            std::vector<int> lit_lens, dist_lens;
            if (fixed) {
                lit_lens = testsupport::fixed_lit_lens();
                dist_lens = testsupport::fixed_dist_lens();
                w.header(final, 1);
            } else {
                code_shape shape = code_shape::complete;
                const unsigned pick = rng() % 20;
                if (pick == 0) shape = code_shape::incomplete;
                if (pick == 1) shape = code_shape::oversubscribed;
                if (shape != code_shape::complete) complete = false;
                const int nlit = 257 + static_cast<int>(rng() % 30);
                const int ndist = 1 + static_cast<int>(rng() % 30);
                lit_lens = random_lengths(rng, nlit, shape, 2 + static_cast<int>(rng() % static_cast<unsigned>(nlit)));
                lit_lens[256] = lit_lens[256] ? lit_lens[256] : 15;  // an end of block to write
                if (shape == code_shape::complete) {
                    // Giving 256 a code may have over-filled the sum: draw again until not.
                    auto kraft = [](const std::vector<int> &l) {
                        long k = 0;
                        for (int x : l) k += x ? 1L << (15 - x) : 0;
                        return k;
                    };
                    while (!lit_lens[256] || kraft(lit_lens) != (1L << 15))
                        lit_lens = random_lengths(rng, nlit, shape, 2 + static_cast<int>(rng() % static_cast<unsigned>(nlit)));
                }
                dist_lens = random_lengths(rng, ndist, rng() % 15 == 0 ? code_shape::incomplete : code_shape::complete,
                                           1 + static_cast<int>(rng() % static_cast<unsigned>(ndist)));
                long dk = 0;
                for (int x : dist_lens) dk += x ? 1L << (15 - x) : 0;
                if (dk != (1L << 15)) complete = false;
                w.header(final, 2);
                testsupport::write_dynamic_header(w, lit_lens, dist_lens);
            }
            const testsupport::huff_code lit = testsupport::canonical_code(lit_lens);
            const testsupport::huff_code dist = testsupport::canonical_code(dist_lens);
            std::vector<int> lits, lens, dists;
            for (int s = 0; s < static_cast<int>(lit_lens.size()); ++s) {
                if (!lit_lens[static_cast<std::size_t>(s)]) continue;
                if (s < 256) lits.push_back(s);
                else if (s > 256 && (s <= 285 || rng() % 10 == 0)) lens.push_back(s);
            }
            for (int s = 0; s < static_cast<int>(dist_lens.size()); ++s)
                if (dist_lens[static_cast<std::size_t>(s)] && (s < 30 || rng() % 10 == 0)) dists.push_back(s);
            const int symbols = static_cast<int>(rng() % 3000);
            for (int k = 0; k < symbols; ++k) {
                if (lits.empty() || (!lens.empty() && !dists.empty() && produced > 0 && rng() % 3 == 0)) {
                    if (lens.empty() || dists.empty()) break;
                    const int ls = lens[rng() % lens.size()];
                    // Mostly a distance within reach; now and then any.
                    int ds = dists[rng() % dists.size()];
                    for (int tries = 0; tries < 16 && rng() % 32 != 0 && ds < 30 &&
                                        static_cast<std::size_t>(flate::base_dist[ds]) > produced;
                         ++tries)
                        ds = dists[rng() % dists.size()];
                    w.code(lit, ls);
                    if (ls <= 285) {
                        const int k2 = ls - 257;
                        const int eb = flate::extra_bits[k2];
                        w.bits(rng() & ((1u << eb) - 1), eb);
                        produced += static_cast<std::size_t>(flate::base_len[k2]);
                    }
                    w.code(dist, ds);
                    if (ds < 30) {
                        const int eb = flate::dist_bits[ds];
                        std::uint32_t extra = rng() & ((1u << eb) - 1);
                        while (extra && static_cast<std::size_t>(flate::base_dist[ds]) + extra > produced && rng() % 8)
                            extra >>= 1;
                        w.bits(extra, eb);
                    }
                } else {
                    w.code(lit, lits[rng() % lits.size()]);
                    ++produced;
                }
            }
            w.code(lit, 256);
        }
        const bytes s = w.finish();
        std::vector<bytes> variants{s};
        bytes flipped = s;
        if (!flipped.empty()) {
            for (int k = 0; k < 3; ++k) flipped[rng() % flipped.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            variants.push_back(flipped);
            variants.push_back(bytes(s.begin(), s.begin() + static_cast<long>(rng() % s.size())));
        }
        for (std::size_t v = 0; v < variants.size(); ++v) {
            const bytes &src = variants[v];
            const std::string what = "random codes, trial " + std::to_string(trial) + ", variant " + std::to_string(v);
            const std::size_t capacity = 8 * produced + 300000;
            const std::int64_t r = same(src, capacity, what, &t);
            bytes ref(capacity + 1);
            EXPECT_EQ(zo_inflate_reference(src.data(), src.size(), ref.data(), capacity), r) << what;
            if (r > 0) {
                same(src, static_cast<std::size_t>(r), what, &t);
                EXPECT_EQ(same(src, static_cast<std::size_t>(r) - 1, what, &t), -1) << what;
            }
            if (complete && v != 1) {
                // Unflipped streams of complete codes (a flip may make an
                // over-subscribed or incomplete code-length code).
                const zlib_result z = zlib_inflate_raw(src, capacity);
                ++zlib_compared;
                zlib_ok += z.ok;
                EXPECT_EQ(z.ok, r >= 0) << what;
                if (z.ok && r >= 0) {
                    EXPECT_EQ(z.out.size(), static_cast<std::size_t>(r)) << what;
                    EXPECT_TRUE(std::equal(z.out.begin(), z.out.end(), ref.begin())) << what;
                }
            }
        }
    }
    // Both outcomes occur often enough to mean something.
    EXPECT_GT(t.ok, 400);
    EXPECT_GT(t.failed, 400);
    EXPECT_GT(zlib_compared, 500);
    EXPECT_GT(zlib_ok, 80);
}

TEST(InflateStream, RefusesAWindowTooSmallAndStopsWhenAsked) {
    const bytes data = make_data(0, 100000, 3);
    const bytes s = raw_deflate(data, 6, Z_DEFAULT_STRATEGY);
    bytes win(kInflateWindowMin);
    EXPECT_EQ(inflate_each(s.data(), s.size(), data.size(), win.data(), win.size() - 1,
                           [](const std::uint8_t *, std::size_t) { return true; }),
              -1);
    int pieces = 0;
    EXPECT_EQ(inflate_each(s.data(), s.size(), data.size(), win.data(), win.size(),
                           [&](const std::uint8_t *, std::size_t) { return ++pieces < 3; }),
              -2);
    EXPECT_EQ(pieces, 3);
    inflate_stream st(s.data(), s.size(), data.size(), win.data(), win.size());
    const std::uint8_t *p;
    std::size_t n;
    while (st.next(&p, &n) == inflate_stream::kSpan) EXPECT_GT(n, 0u);
    EXPECT_EQ(st.total(), data.size());
    EXPECT_EQ(st.next(&p, &n), inflate_stream::kDone);
}

}  // namespace
