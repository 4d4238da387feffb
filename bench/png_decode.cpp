// zo_png_decode beside libpng, libspng and stb_image, every one decoding a
// PNG file held in memory to RGBA8 (ours through png_decode_mem, which is
// zo_png_decode without the file read), on the standard inputs: a 4000x3000
// photo-like RGB file, a 2000x2000 RGBA file, a 4000x3000 grey file, and
// the 200 screenshot-like 1280x800 files (half palette, half RGB), all 200
// in one iteration.  Every peer allocates its output per iteration, as ours
// must.  Figures are megapixels per second ("MP/s").
#include "bench_images.h"
#include "png/png.h"
#include "pagino.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace pagino;

namespace {

using bytes = std::vector<std::uint8_t>;

// The set holds pointers, not copies, so the vectors behind files must outlive each benchmark run
// that uses the set. The megapixels cover the whole set, because one iteration decodes each of its
// files once.
struct input_set {
    const char *name;
    std::vector<const bytes *> files;
    double megapixels = 0;
};

// Each shifted byte is widened to 64 bits first, so a top byte of 0x80 or more cannot overflow an
// int. The bytes 00 00 0F A0 give 15 * 256 + 160 = 4000.
std::uint64_t be32(const std::uint8_t *p) {
    return (std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) | (std::uint64_t{p[2]} << 8) | p[3];
}

input_set make_set(const char *name, std::vector<const bytes *> files) {
    input_set s{name, std::move(files)};
    // In a PNG, 8 signature bytes, a 4-byte length and the 4-byte type IHDR come before the width
    // at offset 16 and the height at 20. A 4000x3000 file therefore adds 12 megapixels. The file
    // must hold at least 24 bytes, as its size is not looked at here.
    for (const bytes *f : s.files) s.megapixels += double(be32(f->data() + 16)) * double(be32(f->data() + 20)) * 1e-6;
    return s;
}

const std::vector<input_set> &sets() {
    namespace st = bench_images::standard;
    // Built once, on the first call, and constant afterwards: register_all hands out addresses of
    // the elements, which must stay where they are.
    static const std::vector<input_set> all = [] {
        std::vector<input_set> v;
        v.push_back(make_set("photo_rgb", {&st::photo_png()}));
        v.push_back(make_set("rgba", {&st::rgba_png()}));
        v.push_back(make_set("grey", {&st::grey_png()}));
        std::vector<const bytes *> screens;
        for (const bytes &f : st::screens()) screens.push_back(&f);
        v.push_back(make_set("screens", screens));
        return v;
    }();
    return all;
}

void set_rate(benchmark::State &state, const input_set *s) {
    // The library multiplies the value by the iteration count and divides by the elapsed time. A
    // 12-megapixel set run 10 times in 0.5 s reads as 240.
    state.counters["MP/s"] = benchmark::Counter(s->megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void bm_pagino(benchmark::State &state, const input_set *s) {
    for (auto _ : state) {
        for (const bytes *f : s->files) {
            std::int32_t w, h;
            pagino_status status;
            std::uint8_t *px = png_decode_mem(f->data(), f->size(), &w, &h, &status);
            if (!px) state.SkipWithError(png_message(status));
            benchmark::DoNotOptimize(px);
            std::free(px);
        }
    }
    set_rate(state, s);
}

struct mem_reader {
    const bytes *file;
    std::size_t pos;
};
void on_read(png_structp png, png_bytep out, png_size_t n) {
    auto *r = static_cast<mem_reader *>(png_get_io_ptr(png));
    // png_error does not return; it jumps to the setjmp in libpng_decode, so a short file never
    // reaches the copy.
    if (r->pos + n > r->file->size()) png_error(png, "eof");
    std::memcpy(out, r->file->data() + r->pos, n);
    r->pos += n;
}

// One file through libpng's transformations to RGBA8 into a new buffer.
bool libpng_decode(const bytes &file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The pointers themselves are volatile because they are assigned after setjmp; without that
    // their values would be indeterminate after a longjmp, and the error path frees them. Starting
    // at null makes that free harmless when the failure comes before the allocations.
    std::uint8_t *volatile out = nullptr;
    png_bytep *volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(out);
        std::free(rows);
        return false;
    }
    mem_reader r{&file, 0};
    png_set_read_fn(png, &r, on_read);
    png_read_info(png, info);
    // Palette and low-bit grey samples become 8-bit and transparency becomes an alpha channel,
    // then 16-bit samples are cut to 8 and grey becomes RGB. The filler adds an opaque alpha only
    // where none exists, so each row ends up with 4 bytes a pixel. These requests must come before
    // png_read_update_info, and the buffer size below relies on them.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    const std::size_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    out = static_cast<std::uint8_t *>(std::malloc(w * h * 4));
    rows = static_cast<png_bytep *>(std::malloc(h * sizeof(png_bytep)));
    for (std::size_t y = 0; y < h; ++y) rows[y] = out + y * w * 4;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(out);
    std::free(out);
    std::free(rows);
    return true;
}

void bm_libpng(benchmark::State &state, const input_set *s) {
    for (auto _ : state)
        for (const bytes *f : s->files)
            if (!libpng_decode(*f)) state.SkipWithError("libpng failed");
    set_rate(state, s);
}

void bm_spng(benchmark::State &state, const input_set *s) {
    for (auto _ : state) {
        for (const bytes *f : s->files) {
            spng_ctx *ctx = spng_ctx_new(0);
            spng_set_png_buffer(ctx, f->data(), f->size());
            std::size_t size = 0;
            void *out = nullptr;
            // The order matters: the size query fills size before malloc uses it, and decoding
            // starts only with a buffer. After an early failure out is still null, which free
            // accepts.
            if (spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) != 0 || !(out = std::malloc(size)) ||
                spng_decode_image(ctx, out, size, SPNG_FMT_RGBA8, 0) != 0)
                state.SkipWithError("libspng failed");
            benchmark::DoNotOptimize(out);
            std::free(out);
            spng_ctx_free(ctx);
        }
    }
    set_rate(state, s);
}

void bm_stb(benchmark::State &state, const input_set *s) {
    for (auto _ : state) {
        for (const bytes *f : s->files) {
            int w, h, n;
            stbi_uc *px = stbi_load_from_memory(f->data(), static_cast<int>(f->size()), &w, &h, &n, 4);
            if (!px) state.SkipWithError("stb_image failed");
            benchmark::DoNotOptimize(px);
            stbi_image_free(px);
        }
    }
    set_rate(state, s);
}

// The public call, with its file read, beside the in-memory path.
void bm_pagino_file(benchmark::State &state, const input_set *s) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < s->files.size(); ++i) {
        // The set name and index keep the paths apart, as in dec-screens-0.png. The files are
        // written before the timed loop and removed after it, so only reading and decoding are
        // measured.
        paths.push_back(bench_images::out_path(("dec-" + std::string(s->name) + "-" + std::to_string(i) + ".png").c_str()));
        FILE *f = std::fopen(paths.back().c_str(), "wb");
        std::fwrite(s->files[i]->data(), 1, s->files[i]->size(), f);
        std::fclose(f);
    }
    for (auto _ : state) {
        for (const std::string &path : paths) {
            std::int32_t w, h;
            const char *msg;
            std::uint8_t *px = zo_png_decode(path.c_str(), &w, &h, &msg);
            if (!px) state.SkipWithError(msg);
            benchmark::DoNotOptimize(px);
            std::free(px);
        }
    }
    for (const std::string &path : paths) std::remove(path.c_str());
    set_rate(state, s);
}

// Runs while namespace-scope objects are initialised, through the constant below, so the
// benchmarks are registered before main starts. Calling sets() here also means that the input
// pictures are produced at start-up, outside the timings.
int register_all() {
    for (const input_set &s : sets()) {
        std::string base = std::string("png_decode/") + s.name + "/";
        auto reg = [&](const char *impl, void (*fn)(benchmark::State &, const input_set *)) {
            benchmark::RegisterBenchmark((base + impl).c_str(), fn, &s)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        };
        reg("pagino", bm_pagino);
        reg("libpng", bm_libpng);
        reg("libspng", bm_spng);
        reg("stb_image", bm_stb);
        reg("pagino_file", bm_pagino_file);
    }
    return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
