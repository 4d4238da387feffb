// JPEG decoding speed: zo_jpeg_decode_impl beside libjpeg-turbo (its default
// integer DCT with fancy upsampling, and its floating-point DCT without fancy
// upsampling, the method this decoder's arithmetic follows) and stb_image, on
// one 6000 x 4000 4:2:0 photo-like picture written by libjpeg-turbo at start-up
// as a baseline and as a progressive file.  Also prints the peak memory of
// one decode of each file.
#include "pagino.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb_image.h>

namespace {

constexpr int width = 6000, height = 4000;

// Smooth shading with value noise at several scales and a little grain: the
// mix of flat and busy areas a photograph has.
std::vector<std::uint8_t> photo_rgb() {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 3);
    std::uint32_t state = 2463534242u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    constexpr int grid = 64;
    std::vector<float> lattice(grid * grid * 3);
    for (float &v : lattice) v = static_cast<float>(next() % 1000) / 1000.0f;
    auto noise = [&](double x, double y, int ch) {
        int xi = static_cast<int>(x), yi = static_cast<int>(y);
        double fx = x - xi, fy = y - yi;
        auto at = [&](int i, int j) { return lattice[((j % grid) * grid + (i % grid)) * 3 + ch]; };
        double a = at(xi, yi) + (at(xi + 1, yi) - at(xi, yi)) * fx;
        double b = at(xi, yi + 1) + (at(xi + 1, yi + 1) - at(xi, yi + 1)) * fx;
        return a + (b - a) * fy;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p = &px[(static_cast<std::size_t>(y) * width + x) * 3];
            for (int c = 0; c < 3; ++c) {
                double v = 50 + 110 * noise(x / 400.0, y / 400.0, c) + 50 * noise(x / 37.0, y / 37.0, c) +
                           35 * noise(x / 5.0, y / 5.0, (c + 1) % 3) + 20 * noise(x / 1.7, y / 1.7, (c + 2) % 3) +
                           static_cast<double>(next() % 17) - 8;
                p[c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    return px;
}

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t> &rgb, bool progressive) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);  // YCbCr 4:2:0
    jpeg_set_quality(&c, 85, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        auto *row = const_cast<JSAMPLE *>(rgb.data() + static_cast<std::size_t>(c.next_scanline) * width * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<std::uint8_t> out(mem, mem + size);
    std::free(mem);
    return out;
}

struct inputs {
    std::vector<std::uint8_t> baseline, progressive;
};

const inputs &files() {
    static const inputs in = [] {
        inputs i;
        std::vector<std::uint8_t> rgb = photo_rgb();
        i.baseline = encode(rgb, false);
        i.progressive = encode(rgb, true);
        return i;
    }();
    return in;
}

const std::vector<std::uint8_t> &file(bool progressive) {
    return progressive ? files().progressive : files().baseline;
}

// ---- Decoders ---------------------------------------------------------------

bool pagino_decode(const std::vector<std::uint8_t> &jpeg) {
    std::int32_t w, h;
    const char *msg;
    std::uint8_t *p = zo_jpeg_decode_impl(jpeg.data(), jpeg.size(), &w, &h, &msg);
    benchmark::DoNotOptimize(p);
    bool ok = p && w == width && h == height;
    std::free(p);
    return ok;
}

// libjpeg-turbo to RGBA (the same output layout as ours).
bool turbo_decode(const std::vector<std::uint8_t> &jpeg, bool exact_method) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_RGBA;
    if (exact_method) {
        d.dct_method = JDCT_FLOAT;
        d.do_fancy_upsampling = FALSE;
    }
    jpeg_start_decompress(&d);
    std::size_t stride = static_cast<std::size_t>(d.output_width) * 4;
    auto *out = static_cast<std::uint8_t *>(std::malloc(stride * d.output_height));
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out + d.output_scanline * stride;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(out);
    std::free(out);
    return true;
}

bool stb_decode(const std::vector<std::uint8_t> &jpeg) {
    int w, h, n;
    stbi_uc *p = stbi_load_from_memory(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, &n, 4);
    benchmark::DoNotOptimize(p);
    bool ok = p && w == width && h == height;
    stbi_image_free(p);
    return ok;
}

void report(benchmark::State &state, bool progressive) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(file(progressive).size()));
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(width) * height / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void BM_pagino(benchmark::State &state) {
    bool progressive = state.range(0) != 0;
    const auto &jpeg = file(progressive);
    for (auto _ : state)
        if (!pagino_decode(jpeg)) state.SkipWithError("decode failed");
    report(state, progressive);
}

void BM_turbo_default(benchmark::State &state) {
    bool progressive = state.range(0) != 0;
    const auto &jpeg = file(progressive);
    for (auto _ : state) turbo_decode(jpeg, false);
    report(state, progressive);
}

void BM_turbo_float_nofancy(benchmark::State &state) {
    bool progressive = state.range(0) != 0;
    const auto &jpeg = file(progressive);
    for (auto _ : state) turbo_decode(jpeg, true);
    report(state, progressive);
}

void BM_stb_image(benchmark::State &state) {
    bool progressive = state.range(0) != 0;
    const auto &jpeg = file(progressive);
    for (auto _ : state)
        if (!stb_decode(jpeg)) state.SkipWithError("decode failed");
    report(state, progressive);
}

// Argument 0: baseline, 1: progressive.
BENCHMARK(BM_pagino)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_turbo_default)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_turbo_float_nofancy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_stb_image)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Peak memory ----------------------------------------------------------------

long status_kb(const char *field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// Child mode: reads a file, decodes it once with one decoder and prints how
// far the resident high-water mark rose above the resident size before the
// decode (in MiB).  A fresh process, so that no earlier allocation or freed
// heap blurs the figure.
int measure(const std::string &decoder, const char *path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<std::uint8_t> jpeg((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    long before = status_kb("VmRSS:");
    if (decoder == "pagino")
        pagino_decode(jpeg);
    else if (decoder == "turbo")
        turbo_decode(jpeg, true);
    else
        stb_decode(jpeg);
    std::printf("%.1f\n", static_cast<double>(status_kb("VmHWM:") - before) / 1024.0);
    return 0;
}

double peak_mib(const char *self, const char *decoder, const std::string &path) {
    std::string cmd = std::string("'") + self + "' --measure=" + decoder + " '" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    double mib = -1;
    if (std::fscanf(p, "%lf", &mib) != 1) mib = -1;
    pclose(p);
    return mib;
}

void print_memory(const char *self) {
    std::printf("Input: %dx%d 4:2:0 q85, baseline %.2f MB, progressive %.2f MB\n", width, height,
                static_cast<double>(files().baseline.size()) / 1e6,
                static_cast<double>(files().progressive.size()) / 1e6);
    for (int progressive = 0; progressive < 2; ++progressive) {
        char path[] = "/tmp/pagino_bench_XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return;
        const auto &jpeg = file(progressive != 0);
        bool written = write(fd, jpeg.data(), jpeg.size()) == static_cast<ssize_t>(jpeg.size());
        close(fd);
        if (written)
            std::printf("Peak memory above the input, %-11s: pagino %.1f MiB, libjpeg-turbo %.1f MiB, "
                        "stb_image %.1f MiB\n",
                        progressive ? "progressive" : "baseline", peak_mib(self, "pagino", path),
                        peak_mib(self, "turbo", path), peak_mib(self, "stb", path));
        unlink(path);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strncmp(argv[1], "--measure=", 10) == 0) return measure(argv[1] + 10, argv[2]);
    benchmark::Initialize(&argc, argv);
    print_memory(argv[0]);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
