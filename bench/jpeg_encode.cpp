// zo_jpeg_write beside libjpeg-turbo and stb_image_write on the 4000x3000
// photo-like picture, named jpeg_encode/photo_rgba/<impl>.  Every case
// writes a whole file to the same directory (TMPDIR or /tmp), since
// zo_jpeg_write only writes files; libjpeg-turbo is also measured into
// memory.  pagino_portable is the encoder with its portable routines (what
// a processor without AVX2 runs), built in memory and written with one
// write as zo_jpeg_write does.  Items are pixels, so items/s read as
// pixels/s; rates are over wall-clock time, which includes the write.
//
// libjpeg-turbo runs at quality 50 (the Annex K tables unscaled, as
// zo_jpeg_write uses them), 4:4:4, default Huffman tables, once with its
// integer DCT (the default: turbo_q50_444) and once with its float DCT; it
// takes the RGBA pixels directly (JCS_EXT_RGBA).  stb_image_write at
// quality 50 uses the same tables but subsamples chroma 4:2:0 at that
// quality (4:4:4 only above 90), so it codes half as many blocks.
#include "bench_images.h"
#include "base/file.h"
#include "jpeg/jpeg.h"
#include "pagino.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace pagino;

namespace {

constexpr int kW = 4000, kH = 3000;

const std::vector<std::uint8_t> &input() {
    static const std::vector<std::uint8_t> px = bench_images::photo_rgba(kW, kH, false);
    return px;
}

void finish(benchmark::State &state, std::size_t last_size) {
    state.SetItemsProcessed(state.iterations() * std::int64_t{kW} * kH);
    state.SetBytesProcessed(state.iterations() * std::int64_t{kW} * kH * 4);
    state.counters["file_bytes"] = static_cast<double>(last_size);
}

void BM_pagino_zo_jpeg_write(benchmark::State &state) {
    const auto &px = input();
    std::string path = bench_images::out_path("zo.jpg");
    for (auto _ : state)
        if (!zo_jpeg_write(path.c_str(), kW, kH, px.data())) state.SkipWithError("write failed");
    finish(state, static_cast<std::size_t>(bench_images::file_size(path)));
    std::remove(path.c_str());
}

// One routine of the encoder by number (0 portable, 1 AVX2), into memory,
// then the same single write to a file as zo_jpeg_write does.
void routine_encode(benchmark::State &state, int routine) {
    const auto &px = input();
    std::string path = bench_images::out_path("zo_routine.jpg");
    for (auto _ : state) {
        std::uint64_t size = 0;
        std::uint8_t *data = jpeg_encode_routine(routine, kW, kH, px.data(), &size);
        if (!data) {
            state.SkipWithError("routine missing here");
            break;
        }
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(data, 1, size, f) != size) state.SkipWithError("write failed");
        if (f) std::fclose(f);
        std::free(data);
    }
    finish(state, static_cast<std::size_t>(bench_images::file_size(path)));
    std::remove(path.c_str());
}

void BM_pagino_portable(benchmark::State &s) { routine_encode(s, 0); }

// to_file: through jpeg_stdio_dest into a file, else jpeg_mem_dest.
void libjpeg_encode(benchmark::State &state, J_DCT_METHOD dct, bool to_file) {
    const auto &px = input();
    std::string path = bench_images::out_path("turbo.jpg");
    std::size_t size = 0;
    for (auto _ : state) {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        unsigned char *mem = nullptr;
        unsigned long mem_size = 0;
        std::FILE *f = nullptr;
        if (to_file) {
            f = std::fopen(path.c_str(), "wb");
            jpeg_stdio_dest(&cinfo, f);
        } else {
            jpeg_mem_dest(&cinfo, &mem, &mem_size);
        }
        cinfo.image_width = kW;
        cinfo.image_height = kH;
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_RGBA;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 50, TRUE);
        cinfo.dct_method = dct;
        for (int c = 0; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = const_cast<std::uint8_t *>(px.data()) +
                           static_cast<std::size_t>(cinfo.next_scanline) * kW * 4;
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        if (f) {
            std::fclose(f);
        } else {
            size = mem_size;
            std::free(mem);
        }
    }
    finish(state, to_file ? static_cast<std::size_t>(bench_images::file_size(path)) : size);
    std::remove(path.c_str());
}

void BM_libjpeg_turbo_q50_444_islow_file(benchmark::State &s) { libjpeg_encode(s, JDCT_ISLOW, true); }
void BM_libjpeg_turbo_q50_444_float_file(benchmark::State &s) { libjpeg_encode(s, JDCT_FLOAT, true); }
void BM_libjpeg_turbo_q50_444_islow_memory(benchmark::State &s) { libjpeg_encode(s, JDCT_ISLOW, false); }

void BM_stb_image_write_q50_420_file(benchmark::State &state) {
    const auto &px = input();
    std::string path = bench_images::out_path("stb.jpg");
    for (auto _ : state)
        if (!stbi_write_jpg(path.c_str(), kW, kH, 4, px.data(), 50)) state.SkipWithError("write failed");
    finish(state, static_cast<std::size_t>(bench_images::file_size(path)));
    std::remove(path.c_str());
}

void BM_stb_image_write_q91_444_file(benchmark::State &state) {
    const auto &px = input();
    std::string path = bench_images::out_path("stb.jpg");
    for (auto _ : state)
        if (!stbi_write_jpg(path.c_str(), kW, kH, 4, px.data(), 91)) state.SkipWithError("write failed");
    finish(state, static_cast<std::size_t>(bench_images::file_size(path)));
    std::remove(path.c_str());
}

}  // namespace

#define JPEG_ENCODE_BENCH(fn, name) \
    BENCHMARK(fn)->Name("jpeg_encode/photo_rgba/" name)->Unit(benchmark::kMillisecond)->UseRealTime()
JPEG_ENCODE_BENCH(BM_pagino_zo_jpeg_write, "pagino");
JPEG_ENCODE_BENCH(BM_pagino_portable, "pagino_portable");
JPEG_ENCODE_BENCH(BM_libjpeg_turbo_q50_444_islow_file, "turbo_q50_444");
JPEG_ENCODE_BENCH(BM_libjpeg_turbo_q50_444_float_file, "turbo_q50_444_float");
JPEG_ENCODE_BENCH(BM_libjpeg_turbo_q50_444_islow_memory, "turbo_q50_444_memory");
JPEG_ENCODE_BENCH(BM_stb_image_write_q50_420_file, "stb_q50_420");
JPEG_ENCODE_BENCH(BM_stb_image_write_q91_444_file, "stb_q91_444");
BENCHMARK_MAIN();
