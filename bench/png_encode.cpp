// zo_png_write beside libpng, libspng and stb_image_write on a 4000x3000
// photo-like RGBA picture with varying alpha (48 MB of pixels,
// bench_images::photo_rgba(4000, 3000, true)).  File cases
// write a whole file to the same directory (TMPDIR or /tmp); memory cases
// build the file in memory (the library through its internal png_encode_mem,
// which is zo_png_write without the fopen/fwrite).  Items are pixels; rates
// are over wall-clock time, which includes the write to the file.
//
// libpng and libspng run at zlib level 0 (stored blocks, like this library)
// with filtering off (filter None on every row, as here).  stb_image_write
// cannot store: its lowest compression level still compresses, so its
// figure is at its default level and includes its filter search.
#include "bench_images.h"
#include "base/file.h"
#include "png/png.h"
#include "pagino.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace pagino;

namespace {

constexpr int kW = 4000, kH = 3000;

const std::vector<std::uint8_t> &input() {
    static const std::vector<std::uint8_t> px = bench_images::photo_rgba(kW, kH, true);
    return px;
}

void finish(benchmark::State &state, double out_bytes) {
    state.SetItemsProcessed(state.iterations() * std::int64_t{kW} * kH);
    state.SetBytesProcessed(state.iterations() * std::int64_t{kW} * kH * 4);
    state.counters["file_bytes"] = out_bytes;
}

void BM_pagino_zo_png_write_file(benchmark::State &state) {
    const auto &px = input();
    std::string path = bench_images::out_path("zo.png");
    for (auto _ : state)
        if (!zo_png_write(path.c_str(), kW, kH, px.data())) state.SkipWithError("write failed");
    finish(state, static_cast<double>(bench_images::file_size(path)));
    std::remove(path.c_str());
}

void BM_pagino_png_encode_memory(benchmark::State &state) {
    const auto &px = input();
    std::uint64_t len = 0;
    for (auto _ : state) {
        std::uint8_t *file = png_encode_mem(kW, kH, px.data(), kPngMaxChunk, &len);
        if (!file) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(file);
        std::free(file);
    }
    finish(state, static_cast<double>(len));
}

void BM_libpng_level0_nofilter_file(benchmark::State &state) {
    const auto &px = input();
    std::string path = bench_images::out_path("libpng.png");
    for (auto _ : state) {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            state.SkipWithError("libpng failed");
            break;
        }
        png_init_io(png, f);
        png_set_compression_level(png, 0);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < kH; ++y)
            png_write_row(png, px.data() + static_cast<std::size_t>(y) * kW * 4);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    }
    finish(state, static_cast<double>(bench_images::file_size(path)));
    std::remove(path.c_str());
}

// to_file: spng_set_png_file, else SPNG_ENCODE_TO_BUFFER.
void spng_encode(benchmark::State &state, bool to_file) {
    const auto &px = input();
    std::string path = bench_images::out_path("spng.png");
    double out_bytes = 0;
    for (auto _ : state) {
        spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
        std::FILE *f = nullptr;
        if (to_file) {
            f = std::fopen(path.c_str(), "wb");
            spng_set_png_file(ctx, f);
        } else {
            spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
        }
        spng_ihdr ihdr = {kW, kH, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
        spng_set_ihdr(ctx, &ihdr);
        spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 0);
        spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
        int rc = spng_encode_image(ctx, px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
        if (rc) state.SkipWithError(spng_strerror(rc));
        if (!to_file) {
            std::size_t size = 0;
            int err = 0;
            void *buf = spng_get_png_buffer(ctx, &size, &err);
            out_bytes = static_cast<double>(size);
            std::free(buf);
        }
        spng_ctx_free(ctx);
        if (f) std::fclose(f);
    }
    if (to_file) out_bytes = static_cast<double>(bench_images::file_size(path));
    finish(state, out_bytes);
    std::remove(path.c_str());
}

void BM_libspng_level0_nofilter_file(benchmark::State &s) { spng_encode(s, true); }
void BM_libspng_level0_nofilter_memory(benchmark::State &s) { spng_encode(s, false); }

void BM_stb_image_write_default_file(benchmark::State &state) {
    const auto &px = input();
    std::string path = bench_images::out_path("stb.png");
    for (auto _ : state)
        if (!stbi_write_png(path.c_str(), kW, kH, 4, px.data(), kW * 4)) state.SkipWithError("write failed");
    finish(state, static_cast<double>(bench_images::file_size(path)));
    std::remove(path.c_str());
}

// The pair, both writing a whole file: png_encode/photo_rgba/{pagino,
// libspng_level0}; the others under their descriptive names.
int register_all() {
    auto reg = [](const char *name, void (*fn)(benchmark::State &)) {
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    reg("png_encode/photo_rgba/pagino", BM_pagino_zo_png_write_file);
    reg("png_encode/photo_rgba/libspng_level0", BM_libspng_level0_nofilter_file);
    reg("png_encode/photo_rgba/libpng_level0", BM_libpng_level0_nofilter_file);
    reg("BM_pagino_png_encode_memory", BM_pagino_png_encode_memory);
    reg("BM_libspng_level0_nofilter_memory", BM_libspng_level0_nofilter_memory);
    reg("BM_stb_image_write_default_file", BM_stb_image_write_default_file);
    return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
