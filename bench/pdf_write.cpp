// pdf_write on one large RGBA record (with a soft mask) and on one large JPEG
// record, output to /dev/null so that the figure is the writer's own work.
// Bytes processed: the size of the document.
#include "bench_images.h"
#include "pagino.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void write_one(benchmark::State &state, const pdf_image &rec, std::uint64_t doc_bytes) {
    const pdf_image *list[] = {&rec};
    for (auto _ : state) {
        const char *msg = nullptr;
        if (!pdf_write("/dev/null", list, 1, 1, 150, &msg)) state.SkipWithError(msg);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc_bytes));
}

void BM_pdf_write_rgba_4000x3000(benchmark::State &state) {
    auto pic = bench_images::photo_like(4000, 3000, 1);
    std::vector<std::uint8_t> rgba(std::size_t(4000) * 3000 * 4);
    for (std::size_t i = 0; i < std::size_t(4000) * 3000; ++i) {
        rgba[i * 4 + 0] = pic.rgb[i * 3 + 0];
        rgba[i * 4 + 1] = pic.rgb[i * 3 + 1];
        rgba[i * 4 + 2] = pic.rgb[i * 3 + 2];
        rgba[i * 4 + 3] = static_cast<std::uint8_t>(i % 4000 < 100 ? 128 : 255);
    }
    pdf_image rec{4000, 3000, rgba.data(), nullptr, 0, 0};
    write_one(state, rec, std::uint64_t(4000) * 3000 * 4);
}
BENCHMARK(BM_pdf_write_rgba_4000x3000)->Unit(benchmark::kMillisecond);

// Opaque: the whole record is scanned for alpha, and no mask is written.
void BM_pdf_write_opaque_4000x3000(benchmark::State &state) {
    std::vector<std::uint8_t> rgba = bench_images::photo_rgba(4000, 3000, false);
    pdf_image rec{4000, 3000, rgba.data(), nullptr, 0, 0};
    write_one(state, rec, std::uint64_t(4000) * 3000 * 3);
}
BENCHMARK(BM_pdf_write_opaque_4000x3000)->Unit(benchmark::kMillisecond);

void BM_pdf_write_jpeg_6000x4000(benchmark::State &state) {
    const char *path = "/tmp/pagino-bench-6000x4000.jpg";
    if (bench_images::read_all(path).empty())
        bench_images::write_jpeg(path, bench_images::photo_like(6000, 4000, 1), 90, false);
    std::vector<std::uint8_t> jpeg = bench_images::read_all(path);
    pdf_image rec{6000, 4000, nullptr, jpeg.data(), jpeg.size(), 3};
    write_one(state, rec, jpeg.size());
}
BENCHMARK(BM_pdf_write_jpeg_6000x4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
