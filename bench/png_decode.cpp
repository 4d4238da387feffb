// zo_png_decode beside libpng, libspng and stb_image, all decoding to RGBA8
// from memory: a large photo-like RGB file and a large screenshot-like
// palette file, both written by libpng at start-up.  Figures are megapixels
// per second ("MP/s").
#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal.h"
#include "pagino.h"

namespace {

using bytes = std::vector<std::uint8_t>;

void on_write(png_structp png, png_bytep data, png_size_t n) {
    auto *out = static_cast<bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void on_flush(png_structp) {}

bytes write_png(int width, int height, int color_type, const bytes &rows, const bytes &palette) {
    bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng write");
    png_set_write_fn(png, &out, on_write, on_flush);
    png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    for (std::size_t i = 0; i + 2 < palette.size(); i += 3) pal.push_back({palette[i], palette[i + 1], palette[i + 2]});
    if (!pal.empty()) png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    png_write_info(png, info);
    std::size_t rb = png_get_rowbytes(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, rows.data() + rb * y);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct test_image {
    std::string name;
    int width, height;
    bytes file;
};

// Smooth shading with edges and grain, 3 bytes per pixel.
test_image photo(int w, int h) {
    std::mt19937 rng(1);
    bytes rows(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double fx = double(x) / w, fy = double(y) / h;
            double v[3] = {200 * fx + 40 * std::sin(fy * 9), 180 * fy + 50 * std::cos(fx * 7),
                           120 + 100 * std::sin((fx + fy) * 5)};
            if ((x / 97 + y / 61) % 5 == 0) v[0] = 255 - v[0];
            for (int c = 0; c < 3; ++c) {
                double s = v[c] + static_cast<int>(rng() % 9) - 4;
                rows[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
                    static_cast<std::uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
            }
        }
    return {"photo_rgb", w, h, write_png(w, h, PNG_COLOR_TYPE_RGB, rows, {})};
}

// A desktop: flat background, windows with title bars, lines of "text"
// made of small glyph-like blocks; 8-bit palette of 64 colours.
test_image screenshot(int w, int h) {
    std::mt19937 rng(2);
    bytes palette;
    for (int i = 0; i < 64; ++i)
        palette.insert(palette.end(), {static_cast<std::uint8_t>(i * 4), static_cast<std::uint8_t>(255 - i * 3),
                                       static_cast<std::uint8_t>((i * 37) & 255)});
    bytes rows(static_cast<std::size_t>(w) * h, 1);
    for (int win = 0; win < 12; ++win) {
        int x0 = static_cast<int>(rng() % (w - 400)), y0 = static_cast<int>(rng() % (h - 300));
        int ww = 300 + static_cast<int>(rng() % 600), wh = 200 + static_cast<int>(rng() % 400);
        std::uint8_t bg = static_cast<std::uint8_t>(2 + win % 5), fg = 60;
        for (int y = y0; y < std::min(h, y0 + wh); ++y)
            for (int x = x0; x < std::min(w, x0 + ww); ++x) {
                std::uint8_t c = bg;
                if (y < y0 + 24) c = 10;                                   // title bar
                else if (x == x0 || x == x0 + ww - 1 || y == y0 + wh - 1) c = 11;  // border
                else {
                    int line = (y - y0 - 30) / 14, ly = (y - y0 - 30) % 14;
                    int col = (x - x0 - 8) / 7, lx = (x - x0 - 8) % 7;
                    std::uint32_t glyph = (static_cast<std::uint32_t>(line * 131 + col * 17 + win) * 2654435761u) >> 7;
                    if (line >= 0 && ly < 10 && lx < 6 && (glyph >> ((ly * 6 + lx) % 29) & 1) &&
                        (glyph % 11) != 0)
                        c = fg;
                }
                rows[static_cast<std::size_t>(y) * w + x] = c;
            }
    }
    return {"screenshot_palette", w, h, write_png(w, h, PNG_COLOR_TYPE_PALETTE, rows, palette)};
}

const std::vector<test_image> &images() {
    static const std::vector<test_image> all = {photo(3000, 2000), screenshot(2560, 1440)};
    return all;
}

void set_rate(benchmark::State &state, const test_image *img) {
    state.counters["MP/s"] = benchmark::Counter(double(img->width) * img->height * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_MB"] = double(img->file.size()) / 1e6;
}

void bm_pagino(benchmark::State &state, const test_image *img) {
    for (auto _ : state) {
        std::int32_t w, h;
        const char *msg;
        std::uint8_t *px = png_decode_mem(img->file.data(), img->file.size(), &w, &h, &msg);
        if (!px) state.SkipWithError(msg);
        benchmark::DoNotOptimize(px);
        std::free(px);
    }
    set_rate(state, img);
}

// The public call, with its file read, for comparison with the in-memory path.
void bm_pagino_file(benchmark::State &state, const test_image *img) {
    std::string path = "/tmp/pagino-bench-" + img->name + ".png";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(img->file.data(), 1, img->file.size(), f);
    std::fclose(f);
    for (auto _ : state) {
        std::int32_t w, h;
        const char *msg;
        std::uint8_t *px = zo_png_decode(path.c_str(), &w, &h, &msg);
        if (!px) state.SkipWithError(msg);
        benchmark::DoNotOptimize(px);
        std::free(px);
    }
    std::remove(path.c_str());
    set_rate(state, img);
}

struct mem_reader {
    const bytes *file;
    std::size_t pos;
};
void on_read(png_structp png, png_bytep out, png_size_t n) {
    auto *r = static_cast<mem_reader *>(png_get_io_ptr(png));
    if (r->pos + n > r->file->size()) png_error(png, "eof");
    std::memcpy(out, r->file->data() + r->pos, n);
    r->pos += n;
}

void bm_libpng(benchmark::State &state, const test_image *img) {
    bytes out(static_cast<std::size_t>(img->width) * img->height * 4);
    std::vector<png_bytep> rows(static_cast<std::size_t>(img->height));
    for (int y = 0; y < img->height; ++y) rows[y] = out.data() + static_cast<std::size_t>(y) * img->width * 4;
    for (auto _ : state) {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            state.SkipWithError("libpng failed");
            break;
        }
        mem_reader r{&img->file, 0};
        png_set_read_fn(png, &r, on_read);
        png_read_info(png, info);
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        png_read_update_info(png, info);
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    set_rate(state, img);
}

void bm_spng(benchmark::State &state, const test_image *img) {
    bytes out(static_cast<std::size_t>(img->width) * img->height * 4);
    for (auto _ : state) {
        spng_ctx *ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, img->file.data(), img->file.size());
        if (spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_RGBA8, 0) != 0)
            state.SkipWithError("libspng failed");
        spng_ctx_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    set_rate(state, img);
}

void bm_stb(benchmark::State &state, const test_image *img) {
    for (auto _ : state) {
        int w, h, n;
        stbi_uc *px = stbi_load_from_memory(img->file.data(), static_cast<int>(img->file.size()), &w, &h, &n, 4);
        if (!px) state.SkipWithError("stb_image failed");
        benchmark::DoNotOptimize(px);
        stbi_image_free(px);
    }
    set_rate(state, img);
}

int register_all() {
    for (const test_image &img : images()) {
        std::string base = "png_decode/" + img.name + "/";
        benchmark::RegisterBenchmark((base + "pagino").c_str(), bm_pagino, &img)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "pagino_file").c_str(), bm_pagino_file, &img)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "libpng").c_str(), bm_libpng, &img)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "libspng").c_str(), bm_spng, &img)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "stb_image").c_str(), bm_stb, &img)->Unit(benchmark::kMillisecond);
    }
    return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
