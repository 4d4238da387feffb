// zdeflate beside libdeflate (levels 1, 6, 9) and zlib (level 6) on the
// filtered rows of the standard images: the first 20 screenshots (10
// palette, 10 RGB), the 4000x3000 photo and the 2000x2000 RGBA picture.
// Each image's rows come filtered three ways: as libpng chose when it wrote
// the PNG (None for palette images, its least-sum choice otherwise), by
// predict_rows, and with filter 0 everywhere.  Every compressor writes into
// a buffer allocated once, outside the timed loop; figures are input bytes
// per second, and the counter "ratio" is the output size in percent of the
// input.  zdeflate_bands runs on one thread and on several.  Last,
// zdeflate_rows on the planes of 100 icons.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_images.h"
#include "flate/flate.h"

using namespace pagino;

namespace {

using bytes = std::vector<std::uint8_t>;

// One image's filtered rows, and the length of one row with its filter byte.
struct rows {
    bytes data;
    std::uint64_t row = 0;
};
struct input {
    std::string name;
    std::vector<rows> images;
    std::size_t total = 0, largest = 0;
};

struct png_shape {
    std::size_t width, height, bpp;
};
png_shape shape_of(const bytes &file) {
    auto be32 = [&](std::size_t at) {
        return std::size_t(file[at]) << 24 | std::size_t(file[at + 1]) << 16 | std::size_t(file[at + 2]) << 8 |
               file[at + 3];
    };
    std::size_t bpp = 0;
    switch (file[25]) {
    case 0: case 3: bpp = 1; break;
    case 2: bpp = 3; break;
    case 4: bpp = 2; break;
    case 6: bpp = 4; break;
    default: throw std::runtime_error("colour type");
    }
    if (file[24] != 8) throw std::runtime_error("bit depth");
    return {be32(16), be32(20), bpp};
}

bytes zlib_inflate(const bytes &z, std::size_t n) {
    bytes out(n);
    uLongf got = static_cast<uLongf>(n);
    if (uncompress(out.data(), &got, z.data(), static_cast<uLong>(z.size())) != Z_OK || got != n)
        throw std::runtime_error("inflate");
    return out;
}

// libpng's filtered rows back to pixels.
bytes unfilter(const bytes &in, const png_shape &s) {
    std::size_t rb = s.width * s.bpp;
    bytes px(rb * s.height);
    for (std::size_t y = 0; y < s.height; ++y) {
        const std::uint8_t *f = &in[y * (rb + 1)];
        std::uint8_t *row = &px[y * rb];
        const std::uint8_t *prev = y ? row - rb : nullptr;
        for (std::size_t x = 0; x < rb; ++x) {
            int a = x >= s.bpp ? row[x - s.bpp] : 0, b = prev ? prev[x] : 0,
                c = prev && x >= s.bpp ? prev[x - s.bpp] : 0, pred = 0;
            switch (f[0]) {
            case 1: pred = a; break;
            case 2: pred = b; break;
            case 3: pred = (a + b) / 2; break;
            case 4: {
                int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: break;
            }
            row[x] = static_cast<std::uint8_t>(f[1 + x] + pred);
        }
    }
    return px;
}

enum class filtering { libpng, predict, none };

rows filtered_rows(const bytes &file, filtering how) {
    png_shape s = shape_of(file);
    std::size_t rb = s.width * s.bpp;
    bytes libpng_rows = zlib_inflate(bench_images::png_zlib_stream(file), (rb + 1) * s.height);
    rows r{{}, rb + 1};
    if (how == filtering::libpng) {
        r.data = std::move(libpng_rows);
        return r;
    }
    bytes px = unfilter(libpng_rows, s);
    r.data.resize((rb + 1) * s.height);
    if (how == filtering::predict) {
        predict_rows(px.data(), rb, s.height, static_cast<unsigned>(s.bpp), r.data.data());
    } else {
        for (std::size_t y = 0; y < s.height; ++y) {
            r.data[y * (rb + 1)] = 0;
            std::memcpy(&r.data[y * (rb + 1) + 1], &px[y * rb], rb);
        }
    }
    return r;
}

const std::vector<input> &inputs() {
    static const std::vector<input> all = [] {
        std::vector<input> v;
        const struct {
            const char *name;
            filtering how;
        } ways[] = {{"libpng", filtering::libpng}, {"predict", filtering::predict}, {"none", filtering::none}};
        for (const auto &way : ways) {
            input screens{std::string("screens_") + way.name, {}};
            const auto &files = bench_images::standard::screens();
            for (std::size_t i = 0; i < 20 && i < files.size(); ++i) screens.images.push_back(filtered_rows(files[i], way.how));
            v.push_back(std::move(screens));
            v.push_back({std::string("photo_") + way.name, {filtered_rows(bench_images::standard::photo_png(), way.how)}});
            v.push_back({std::string("rgba_") + way.name, {filtered_rows(bench_images::standard::rgba_png(), way.how)}});
        }
        for (input &in : v)
            for (const rows &r : in.images) {
                in.total += r.data.size();
                if (r.data.size() > in.largest) in.largest = r.data.size();
            }
        return v;
    }();
    return all;
}

// Each compressor as one call: the zlib stream's length, 0 on failure.
using runner = std::size_t (*)(const rows &, std::uint8_t *, std::size_t, void *);

std::size_t run_pagino(const rows &r, std::uint8_t *out, std::size_t, void *) {
    return static_cast<std::size_t>(zdeflate(r.data.data(), r.data.size(), r.row, out));
}

// The same rows cut into bands: on one thread (what the cut itself costs)
// and on the library's own number of threads.
std::size_t run_pagino_bands1(const rows &r, std::uint8_t *out, std::size_t, void *) {
    return static_cast<std::size_t>(zdeflate_bands(r.data.data(), r.data.size(), r.row, out, 1));
}
std::size_t run_pagino_bands(const rows &r, std::uint8_t *out, std::size_t, void *) {
    return static_cast<std::size_t>(zdeflate_bands(r.data.data(), r.data.size(), r.row, out));
}

std::size_t run_libdeflate(const rows &r, std::uint8_t *out, std::size_t cap, void *c) {
    return libdeflate_zlib_compress(static_cast<libdeflate_compressor *>(c), r.data.data(), r.data.size(), out,
                                    cap);
}

std::size_t run_zlib(const rows &r, std::uint8_t *out, std::size_t cap, void *) {
    uLongf n = static_cast<uLongf>(cap);
    return compress2(out, &n, r.data.data(), static_cast<uLong>(r.data.size()), 6) == Z_OK ? n : 0;
}

struct impl {
    const char *name;
    runner run;
    int level;  // libdeflate's level, or 0
};

void bm_deflate(benchmark::State &state, const input *in, impl im) {
    std::size_t cap = static_cast<std::size_t>(zdeflate_bound(in->largest)) + 1024;
    if (compressBound(static_cast<uLong>(in->largest)) > cap) cap = compressBound(static_cast<uLong>(in->largest));
    bytes out(cap);
    libdeflate_compressor *c = im.level ? libdeflate_alloc_compressor(im.level) : nullptr;
    // Once outside the timing: the size, and zlib's word that the streams
    // decode to the input.
    std::size_t compressed = 0;
    for (const rows &r : in->images) {
        std::size_t n = im.run(r, out.data(), cap, c);
        if (n == 0) {
            state.SkipWithError("compress failed");
            return;
        }
        bytes z(out.begin(), out.begin() + long(n));
        if (zlib_inflate(z, r.data.size()) != r.data) {
            state.SkipWithError("round trip failed");
            return;
        }
        compressed += n;
    }
    for (auto _ : state) {
        for (const rows &r : in->images) benchmark::DoNotOptimize(im.run(r, out.data(), cap, c));
        benchmark::ClobberMemory();
    }
    if (c) libdeflate_free_compressor(c);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->total));
    state.counters["ratio"] = 100.0 * double(compressed) / double(in->total);
    state.counters["bytes"] = double(compressed);
}

// The colour and alpha planes of the first 100 icons, as the compact mode
// splits them: zdeflate_rows (both filterings tried) beside predict_rows
// and one zdeflate.
struct plane {
    bytes px;
    std::uint64_t row_bytes, height;
    unsigned bpp;
};
const std::vector<plane> &icon_planes() {
    static const std::vector<plane> all = [] {
        std::vector<plane> v;
        for (int i = 1; i <= 100; ++i) {
            const bytes file = bench_images::standard::icon_png(i);
            png_shape s = shape_of(file);
            bytes rgba = unfilter(zlib_inflate(bench_images::png_zlib_stream(file), (s.width * 4 + 1) * s.height), s);
            plane c{bytes(s.width * s.height * 3), s.width * 3, s.height, 3}, a{bytes(s.width * s.height), s.width, s.height, 1};
            for (std::size_t k = 0; k < s.width * s.height; ++k) {
                std::memcpy(&c.px[k * 3], &rgba[k * 4], 3);
                a.px[k] = rgba[k * 4 + 3];
            }
            v.push_back(std::move(c));
            v.push_back(std::move(a));
        }
        return v;
    }();
    return all;
}

void bm_icon_rows(benchmark::State &state, bool both) {
    const auto &planes = icon_planes();
    std::size_t total = 0, largest = 0;
    for (const plane &p : planes) {
        total += p.px.size();
        largest = std::max<std::size_t>(largest, (p.row_bytes + 1) * p.height);
    }
    bytes out(zdeflate_bound(largest)), filtered(largest);
    auto run = [&](const plane &p) -> std::size_t {
        if (both) return zdeflate_rows(p.px.data(), p.row_bytes, p.height, p.bpp, out.data());
        predict_rows(p.px.data(), p.row_bytes, p.height, p.bpp, filtered.data());
        return zdeflate(filtered.data(), (p.row_bytes + 1) * p.height, p.row_bytes + 1, out.data());
    };
    std::size_t compressed = 0;
    for (const plane &p : planes) compressed += run(p);
    for (auto _ : state) {
        for (const plane &p : planes) benchmark::DoNotOptimize(run(p));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
    state.counters["ratio"] = 100.0 * double(compressed) / double(total);
    state.counters["bytes"] = double(compressed);
}

int register_all() {
    benchmark::RegisterBenchmark("deflate_rows/icons/pagino_rows", bm_icon_rows, true)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("deflate_rows/icons/pagino_predict", bm_icon_rows, false)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    const impl impls[] = {{"pagino", run_pagino, 0},        {"pagino_bands1", run_pagino_bands1, 0},
                          {"pagino_bands", run_pagino_bands, 0}, {"libdeflate1", run_libdeflate, 1},
                          {"libdeflate6", run_libdeflate, 6}, {"libdeflate9", run_libdeflate, 9},
                          {"zlib6", run_zlib, 0}};
    for (const input &in : inputs())
        for (const impl &im : impls)
            benchmark::RegisterBenchmark(("deflate/" + in.name + "/" + im.name).c_str(), bm_deflate, &in, im)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
