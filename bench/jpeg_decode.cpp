// JPEG decoding speed: zo_jpeg_decode_impl beside libjpeg-turbo (its
// floating-point DCT without fancy upsampling, the method this decoder's
// arithmetic follows, and its defaults: integer DCT with fancy upsampling)
// and stb_image, on the standard inputs: the 6000 x 4000 4:2:0 photo as a
// baseline and as a progressive file, and the 100 photos of 1600 x 1200 (one
// iteration decodes all of them).  Every decoder reads from memory and
// writes RGBA8 into a buffer it allocates per image.  Also prints the peak
// memory of one decode of each big file (when run without arguments, or with
// PAGINO_BENCH_MEMORY set).
#include "bench_images.h"
#include "pagino.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <unistd.h>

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

using files = std::vector<std::vector<std::uint8_t>>;

struct input {
    const char *name;
    files jpegs;
    double pixels = 0;  // over all files
};

std::vector<input> &inputs() {
    static std::vector<input> in = [] {
        namespace s = bench_images::standard;
        std::vector<input> v;
        v.push_back({"big_baseline", {s::big_jpeg(false)}, 6000.0 * 4000.0});
        v.push_back({"big_progressive", {s::big_jpeg(true)}, 6000.0 * 4000.0});
        v.push_back({"photos", s::photos(), 1600.0 * 1200.0 * s::kPhotos});
        return v;
    }();
    return in;
}

// ---- Decoders ---------------------------------------------------------------

bool pagino_decode(const std::vector<std::uint8_t> &jpeg) {
    std::int32_t w, h;
    const char *msg;
    std::uint8_t *p = zo_jpeg_decode_impl(jpeg.data(), jpeg.size(), &w, &h, &msg);
    benchmark::DoNotOptimize(p);
    bool ok = p != nullptr && w > 0 && h > 0;
    std::free(p);
    return ok;
}

// libjpeg-turbo to RGBA (the same output layout as ours).
bool turbo_decode(const std::vector<std::uint8_t> &jpeg, bool float_nofancy) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_RGBA;
    if (float_nofancy) {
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
    bool ok = p != nullptr;
    stbi_image_free(p);
    return ok;
}

enum class impl { pagino, turbo_float_nofancy, turbo_default, stb };

bool run(impl which, const std::vector<std::uint8_t> &jpeg) {
    switch (which) {
    case impl::pagino: return pagino_decode(jpeg);
    case impl::turbo_float_nofancy: return turbo_decode(jpeg, true);
    case impl::turbo_default: return turbo_decode(jpeg, false);
    case impl::stb: return stb_decode(jpeg);
    }
    return false;
}

void bm_decode(benchmark::State &state, const input *in, impl which) {
    std::int64_t bytes = 0;
    for (const auto &f : in->jpegs) bytes += static_cast<std::int64_t>(f.size());
    for (auto _ : state)
        for (const auto &f : in->jpegs)
            if (!run(which, f)) state.SkipWithError("decode failed");
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["Mpix/s"] = benchmark::Counter(in->pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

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
    run(decoder == "pagino" ? impl::pagino : decoder == "turbo" ? impl::turbo_float_nofancy : impl::stb, jpeg);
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
    for (int i = 0; i < 2; ++i) {
        const input &in = inputs()[static_cast<std::size_t>(i)];
        char path[] = "/tmp/pagino_bench_XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return;
        const auto &jpeg = in.jpegs[0];
        bool written = write(fd, jpeg.data(), jpeg.size()) == static_cast<ssize_t>(jpeg.size());
        close(fd);
        if (written)
            std::printf("%s (%.2f MB): peak memory above the input: pagino %.1f MiB, libjpeg-turbo %.1f MiB, "
                        "stb_image %.1f MiB\n",
                        in.name, static_cast<double>(jpeg.size()) / 1e6, peak_mib(self, "pagino", path),
                        peak_mib(self, "turbo", path), peak_mib(self, "stb", path));
        unlink(path);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strncmp(argv[1], "--measure=", 10) == 0) return measure(argv[1] + 10, argv[2]);
    benchmark::Initialize(&argc, argv);
    const struct {
        impl which;
        const char *name;
    } impls[] = {{impl::pagino, "pagino"},
                 {impl::turbo_float_nofancy, "turbo_float_nofancy"},
                 {impl::turbo_default, "turbo_default"},
                 {impl::stb, "stb"}};
    for (const input &in : inputs())
        for (const auto &im : impls)
            benchmark::RegisterBenchmark((std::string("jpeg_decode/") + in.name + "/" + im.name).c_str(), bm_decode,
                                         &in, im.which)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    if (argc == 1 || std::getenv("PAGINO_BENCH_MEMORY")) print_memory(argv[0]);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
