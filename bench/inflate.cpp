// zo_inflate beside zlib and libdeflate, raw deflate streams of several kinds
// made by zlib at start-up.  Figures are output bytes per second.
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

#include "pagino.h"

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

struct input {
    std::string name;
    bytes raw;
    bytes deflated;
};

const std::vector<input> &inputs() {
    static const std::vector<input> all = [] {
        std::vector<input> v;
        bytes text = text_like(8 << 20);
        bytes img = image_like(2000, 1000);
        bytes rnd = random_bytes(4 << 20);
        v.push_back({"text/level6", text, raw_deflate(text, 6)});
        v.push_back({"text/level1", text, raw_deflate(text, 1)});
        v.push_back({"image/level6", img, raw_deflate(img, 6)});
        v.push_back({"image/huffman", img, raw_deflate(img, 6, Z_HUFFMAN_ONLY)});
        v.push_back({"random/stored", rnd, raw_deflate(rnd, 0)});
        return v;
    }();
    return all;
}

void bm_pagino(benchmark::State &state, const input *in) {
    bytes out(in->raw.size());
    for (auto _ : state) {
        std::int64_t n = zo_inflate(in->deflated.data(), in->deflated.size(), out.data(), out.size());
        if (n != static_cast<std::int64_t>(in->raw.size())) state.SkipWithError("zo_inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->raw.size()));
}

void bm_zlib(benchmark::State &state, const input *in) {
    bytes out(in->raw.size());
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef *>(in->deflated.data());
        z.avail_in = static_cast<uInt>(in->deflated.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->raw.size()));
}

void bm_libdeflate(benchmark::State &state, const input *in) {
    bytes out(in->raw.size());
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        std::size_t n = 0;
        if (libdeflate_deflate_decompress(d, in->deflated.data(), in->deflated.size(), out.data(),
                                          out.size(), &n) != LIBDEFLATE_SUCCESS)
            state.SkipWithError("libdeflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->raw.size()));
}

int register_all() {
    for (const input &in : inputs()) {
        benchmark::RegisterBenchmark(("inflate/" + in.name + "/pagino").c_str(), bm_pagino, &in)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("inflate/" + in.name + "/zlib").c_str(), bm_zlib, &in)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("inflate/" + in.name + "/libdeflate").c_str(), bm_libdeflate, &in)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
