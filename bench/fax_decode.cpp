// fax_decode beside libtiff's CCITT decoder (ITU-T T.4 and T.6) on a set of
// 100 scanned-like pages: A4 at 300 dpi (2480 x 3508), lines of glyph-like
// strokes in margins, a few rules, scanner specks and a dark band where the
// scan passed the page's edge, each page its own.  libtiff codes the set
// once at start-up in each of the TIFF forms (Group 4, Group 3 2-D with fill
// bits, Group 3 1-D, modified Huffman); each iteration decodes all 100 pages
// into one buffer allocated outside the timed loop.  libtiff's figure
// includes opening each page's TIFF, mapped in memory, and reading its
// directory (a few microseconds a page).  Figures are decoded 1-bit bytes
// per second, and pages per second as items.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/support/fax_tiff.h"
#include "bench_images.h"
#include "tiff/fax.h"

using namespace pagino;

namespace {

using bytes = std::vector<std::uint8_t>;
using coding_kind = enum fax_params::coding;

constexpr std::int32_t kWidth = bench_images::kScanWidth, kHeight = bench_images::kScanHeight, kPages = 100;
constexpr std::size_t kRowBytes = bench_images::kScanRowBytes;

bytes scan_page(int i) { return bench_images::scan_page(i); }

struct form {
    const char *name;
    faxtiff::coding tiff;
    coding_kind coding;
    bool two_d;
};
const form kForms[] = {
    {"g4", {COMPRESSION_CCITTFAX4, 0, false}, fax_params::kGroup4, false},
    {"g3_2d_fill", {COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, false}, fax_params::kGroup3, true},
    {"g3_1d", {COMPRESSION_CCITTFAX3, 0, false}, fax_params::kGroup3, false},
    {"mh", {COMPRESSION_CCITTRLE, 0, false}, fax_params::kModifiedHuffman, false},
};

// The set in one form: each page's TIFF file and its strip as stored.
struct coded_set {
    std::vector<bytes> files, strips;
    std::uint64_t coded_bytes = 0;
};

const std::vector<coded_set> &sets() {
    static const std::vector<coded_set> all = [] {
        std::vector<coded_set> v(std::size(kForms));
        for (int i = 0; i < kPages; ++i) {
            bytes page = scan_page(i);
            for (std::size_t f = 0; f < std::size(kForms); ++f) {
                bytes file = faxtiff::write(page, kWidth, kHeight, kForms[f].tiff);
                v[f].strips.push_back(faxtiff::raw_strips(file).at(0));
                v[f].coded_bytes += v[f].strips.back().size();
                v[f].files.push_back(std::move(file));
            }
        }
        return v;
    }();
    return all;
}

void finish(benchmark::State &state, const coded_set &set) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kPages * std::int64_t(kRowBytes * kHeight));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kPages);
    state.counters["coded_KiB_a_page"] = double(set.coded_bytes) / kPages / 1024;
}

void bm_pagino(benchmark::State &state, const form *f, const coded_set *set) {
    bytes out(kRowBytes * kHeight);
    fax_params p;
    p.columns = kWidth;
    p.rows = kHeight;
    p.coding = f->coding;
    p.two_d = f->two_d;
    p.black_is_1 = true;
    for (const bytes &s : set->strips)
        if (fax_decode(s.data(), s.size(), p, out.data(), kRowBytes)) state.SkipWithError("decode failed");
    for (auto _ : state)
        for (const bytes &s : set->strips) {
            benchmark::DoNotOptimize(fax_decode(s.data(), s.size(), p, out.data(), kRowBytes));
            benchmark::ClobberMemory();
        }
    finish(state, *set);
}

void bm_libtiff(benchmark::State &state, const form *, const coded_set *set) {
    bytes out(kRowBytes * kHeight);
    auto decode = [&](const bytes &file) {
        faxtiff::memory_file m;
        m.source = &file;
        TIFF *t = faxtiff::open(m, "r");
        if (!t) return false;
        bool ok = TIFFReadEncodedStrip(t, 0, out.data(), tmsize_t(out.size())) == tmsize_t(out.size());
        TIFFClose(t);
        return ok;
    };
    for (const bytes &file : set->files)
        if (!decode(file)) state.SkipWithError("libtiff failed");
    for (auto _ : state)
        for (const bytes &file : set->files) {
            benchmark::DoNotOptimize(decode(file));
            benchmark::ClobberMemory();
        }
    finish(state, *set);
}

int register_all() {
    for (std::size_t f = 0; f < std::size(kForms); ++f) {
        std::string name = std::string("fax_decode/") + kForms[f].name;
        benchmark::RegisterBenchmark((name + "/pagino").c_str(), [f](benchmark::State &s) {
            bm_pagino(s, &kForms[f], &sets()[f]);
        })->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/libtiff").c_str(), [f](benchmark::State &s) {
            bm_libtiff(s, &kForms[f], &sets()[f]);
        })->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
