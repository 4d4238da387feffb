// zo_inflate beside the plain reference decoder, zlib and libdeflate.  The
// main inputs are the raw deflate data of the standard PNGs (the 4000x3000
// photo, and the 200 screenshots inflated one after another in each
// iteration); a few streams of other kinds, made by zlib at start-up, follow.
// Every decoder writes into an output buffer allocated once, outside the
// timed loop.  Figures are output bytes per second.  "windowed" is the
// windowed decoder alone; "check" is the compact mode's passthrough check,
// the windowed decoder and the Adler-32, beside "libdeflate_zlib", which
// checks the zlib header and the Adler-32 too.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_images.h"
#include "flate/flate.h"
#include "pagino.h"

using namespace pagino;

namespace {

using bytes = std::vector<std::uint8_t>;

bytes raw_deflate(const bytes &in, int level, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw std::runtime_error("zlib");
    bytes out(deflateBound(&z, in.size()) + 64);
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bytes text_like(std::size_t n) {
    static const char *const words[] = {"the ", "page ", "image ", "of ", "a ", "PDF ", "stream\n",
                                        "and ", "pixels, ", "deflate ", "zlib. ", "Huffman ", "code "};
    std::mt19937 rng(1);
    bytes out;
    while (out.size() < n) {
        const char *w = words[rng() % 13];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

// Filtered scanlines of a smooth RGB picture with grain, as a PNG encoder
// would hand them to deflate (Sub filter on every row).
bytes image_like(std::size_t width, std::size_t height) {
    std::mt19937 rng(2);
    bytes out;
    for (std::size_t y = 0; y < height; ++y) {
        out.push_back(1);
        int prev[3] = {0, 0, 0};
        for (std::size_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                int v = static_cast<int>(128 + 100 * std::sin(0.01 * double(x) * (c + 1) + 0.02 * double(y))) +
                        static_cast<int>(rng() % 7) - 3;
                out.push_back(static_cast<std::uint8_t>(v - prev[c]));
                prev[c] = v;
            }
    }
    return out;
}

bytes random_bytes(std::size_t n) {
    std::mt19937 rng(3);
    bytes out(n);
    for (auto &b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// One or more raw deflate streams that a benchmark iteration inflates in
// turn, and the size each inflates to; zlib is the same stream wrapped in
// a zlib header and the Adler-32 of its output, for the decoders that check
// the whole zlib stream.
struct stream {
    bytes deflated;
    std::size_t raw_size;
    bytes zlib = {};
};

// The zlib stream of a raw one: header, the raw data, the Adler-32 of what
// zlib inflates it to.
bytes zlib_wrap(const bytes &deflated, std::size_t raw_size) {
    bytes raw(raw_size);
    uLongf n = static_cast<uLongf>(raw_size);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("zlib");
    z.next_in = const_cast<Bytef *>(deflated.data());
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(n);
    if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != raw_size) throw std::runtime_error("zlib");
    inflateEnd(&z);
    const uLong a = adler32(adler32(0, nullptr, 0), raw.data(), static_cast<uInt>(raw_size));
    bytes out{0x78, 0x01};
    out.insert(out.end(), deflated.begin(), deflated.end());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(a >> shift));
    return out;
}
struct input {
    std::string name;
    std::vector<stream> streams;
    std::size_t total_raw = 0;   // bytes one iteration produces
    std::size_t largest_raw = 0;  // output buffer size
};

input make_input(std::string name, std::vector<stream> streams) {
    input in{std::move(name), std::move(streams)};
    for (stream &s : in.streams) {
        s.zlib = zlib_wrap(s.deflated, s.raw_size);
        in.total_raw += s.raw_size;
        if (s.raw_size > in.largest_raw) in.largest_raw = s.raw_size;
    }
    return in;
}

// The length of a non-interlaced 8-bit PNG's filtered scanlines, from IHDR.
std::size_t png_raw_size(const bytes &file) {
    auto be32 = [&](std::size_t at) {
        return std::size_t(file[at]) << 24 | std::size_t(file[at + 1]) << 16 |
               std::size_t(file[at + 2]) << 8 | file[at + 3];
    };
    std::size_t width = be32(16), height = be32(20);
    int channels = 0;
    switch (file[25]) {
    case 0: case 3: channels = 1; break;
    case 2: channels = 3; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: throw std::runtime_error("colour type");
    }
    if (file[24] != 8) throw std::runtime_error("bit depth");
    return (1 + width * channels) * height;
}

stream png_stream(const bytes &file) {
    bench_images::deflate_input d = bench_images::png_deflate_data(file, png_raw_size(file));
    return {std::move(d.data), d.raw_size};
}

const std::vector<input> &inputs() {
    static const std::vector<input> all = [] {
        std::vector<input> v;
        v.push_back(make_input("photo_idat", {png_stream(bench_images::standard::photo_png())}));
        std::vector<stream> screens;
        for (const bytes &file : bench_images::standard::screens()) screens.push_back(png_stream(file));
        v.push_back(make_input("screens_idat", std::move(screens)));
        bytes text = text_like(8 << 20);
        bytes img = image_like(2000, 1000);
        bytes rnd = random_bytes(4 << 20);
        v.push_back(make_input("text/level6", {{raw_deflate(text, 6), text.size()}}));
        v.push_back(make_input("text/level1", {{raw_deflate(text, 1), text.size()}}));
        v.push_back(make_input("image/level6", {{raw_deflate(img, 6), img.size()}}));
        v.push_back(make_input("image/huffman", {{raw_deflate(img, 6, Z_HUFFMAN_ONLY), img.size()}}));
        v.push_back(make_input("random/stored", {{raw_deflate(rnd, 0), rnd.size()}}));
        return v;
    }();
    return all;
}

// Each decoder as one call: true if it produced exactly raw_size bytes.
bool run_pagino(const stream &s, std::uint8_t *out, std::size_t cap) {
    return zo_inflate(s.deflated.data(), s.deflated.size(), out, cap) ==
           static_cast<std::int64_t>(s.raw_size);
}

bool run_reference(const stream &s, std::uint8_t *out, std::size_t cap) {
    return zo_inflate_reference(s.deflated.data(), s.deflated.size(), out, cap) ==
           static_cast<std::int64_t>(s.raw_size);
}

bool run_zlib(const stream &s, std::uint8_t *out, std::size_t cap) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef *>(s.deflated.data());
    z.avail_in = static_cast<uInt>(s.deflated.size());
    z.next_out = out;
    z.avail_out = static_cast<uInt>(cap);
    bool ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == s.raw_size;
    inflateEnd(&z);
    return ok;
}

// The decompressor is allocated once, as a caller decoding many streams
// would; only the decoding is timed.
libdeflate_decompressor *g_libdeflate;

bool run_libdeflate(const stream &s, std::uint8_t *out, std::size_t cap) {
    std::size_t n = 0;
    return libdeflate_deflate_decompress(g_libdeflate, s.deflated.data(), s.deflated.size(), out, cap,
                                         &n) == LIBDEFLATE_SUCCESS &&
           n == s.raw_size;
}

bool run_libdeflate_zlib(const stream &s, std::uint8_t *out, std::size_t cap) {
    std::size_t n = 0;
    return libdeflate_zlib_decompress(g_libdeflate, s.zlib.data(), s.zlib.size(), out, cap, &n) ==
               LIBDEFLATE_SUCCESS &&
           n == s.raw_size;
}

// The windowed decoder, through a 256 KiB window at the front of the output
// buffer; each piece is touched once, as a checker would.
bool run_windowed(const stream &s, std::uint8_t *out, std::size_t cap) {
    const std::size_t window = cap < (std::size_t{1} << 18) ? cap : std::size_t{1} << 18;
    std::uint64_t sum = 0;
    const std::int64_t r = inflate_each(s.deflated.data(), s.deflated.size(), s.raw_size, out, window,
                                        [&](const std::uint8_t *p, std::size_t n) {
                                            sum += p[n - 1];
                                            return true;
                                        });
    benchmark::DoNotOptimize(sum);
    return r == static_cast<std::int64_t>(s.raw_size);
}

// The passthrough check of the compact mode: the windowed decoder as above
// with the Adler-32 of every piece, held against the stream's trailer.
bool run_check(const stream &s, std::uint8_t *out, std::size_t cap) {
    const std::size_t window = cap < (std::size_t{1} << 18) ? cap : std::size_t{1} << 18;
    adler32_sum sum;
    const std::int64_t r = inflate_each(s.zlib.data() + 2, s.zlib.size() - 6, s.raw_size, out, window,
                                        [&](const std::uint8_t *p, std::size_t n) {
                                            sum.update(p, n);
                                            return true;
                                        });
    const std::uint8_t *t = s.zlib.data() + s.zlib.size() - 4;
    const std::uint32_t want = std::uint32_t{t[0]} << 24 | std::uint32_t{t[1]} << 16 | std::uint32_t{t[2]} << 8 | t[3];
    return r == static_cast<std::int64_t>(s.raw_size) && sum.value() == want;
}

using runner = bool (*)(const stream &, std::uint8_t *, std::size_t);

void bm_inflate(benchmark::State &state, const input *in, runner run) {
    bytes out(in->largest_raw);
    for (auto _ : state) {
        for (const stream &s : in->streams)
            if (!run(s, out.data(), out.size())) {
                state.SkipWithError("inflate failed");
                break;
            }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->total_raw));
}

int register_all() {
    g_libdeflate = libdeflate_alloc_decompressor();
    const struct {
        const char *name;
        runner run;
    } impls[] = {{"pagino", run_pagino},
                 {"reference", run_reference},
                 {"zlib", run_zlib},
                 {"libdeflate", run_libdeflate},
                 {"libdeflate_zlib", run_libdeflate_zlib},
                 {"windowed", run_windowed},
                 {"check", run_check}};
    for (const input &in : inputs())
        for (const auto &impl : impls)
            benchmark::RegisterBenchmark(("inflate/" + in.name + "/" + impl.name).c_str(), bm_inflate, &in,
                                         impl.run)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
