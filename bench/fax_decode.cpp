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

namespace {

using bytes = std::vector<std::uint8_t>;
using coding_kind = enum fax_params::coding;

constexpr std::int32_t kWidth = 2480, kHeight = 3508, kPages = 100;
constexpr std::size_t kRowBytes = (kWidth + 7) / 8;

// Packed rows, 1 black (libtiff's MinIsWhite samples).
struct canvas {
    bytes rows = bytes(kRowBytes * kHeight, 0);
    void box(std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h) {
        for (std::int32_t y = y0 < 0 ? 0 : y0; y < y0 + h && y < kHeight; ++y)
            for (std::int32_t x = x0 < 0 ? 0 : x0; x < x0 + w && x < kWidth; ++x)
                rows[std::size_t(y) * kRowBytes + std::size_t(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
};

// Page i of the set: 12-point text at 300 dpi in cells 25 wide, lines 50
// apart, each glyph two to four strokes 4 pixels thick.
bytes scan_page(int i) {
    canvas c;
    std::uint32_t s = 1000u + std::uint32_t(i) * 7919u;
    auto r = [&](std::uint32_t n) { return bench_images::next(s) % n; };
    std::int32_t left = 230 + std::int32_t(r(60)), right = kWidth - 230 - std::int32_t(r(60));
    for (std::int32_t line = 300 + std::int32_t(r(40)); line + 50 < kHeight - 300; line += 50) {
        if (r(25) == 0) continue;  // a blank line between paragraphs
        std::int32_t x = left + (r(12) == 0 ? 100 : 0), end = r(8) == 0 ? left + std::int32_t(r(1500)) : right;
        while (x < end) {
            std::int32_t letters = 2 + std::int32_t(r(8));
            for (std::int32_t l = 0; l < letters && x < end; ++l, x += 25) {
                std::int32_t strokes = 2 + std::int32_t(r(3));
                bool tall = r(4) == 0;
                std::int32_t top = line + (tall ? 4 : 16), height = tall ? 32 : 20;
                for (std::int32_t k = 0; k < strokes; ++k) switch (r(4)) {
                    case 0: c.box(x + 2 + std::int32_t(r(14)), top, 4, height); break;
                    case 1: c.box(x + 2, top + std::int32_t(r(std::uint32_t(height - 4))), 18, 4); break;
                    case 2:
                        for (std::int32_t t = 0; t < height; ++t) c.box(x + 2 + t * 16 / height, top + t, 4, 1);
                        break;
                    default:
                        for (std::int32_t t = 0; t < height; ++t) c.box(x + 18 - t * 16 / height, top + t, 4, 1);
                    }
            }
            x += 25;
        }
    }
    for (int k = 0; k < 3; ++k) c.box(left, 300 + std::int32_t(r(kHeight - 600)), right - left, 3);  // rules
    for (int k = 0; k < 3000; ++k) c.box(std::int32_t(r(kWidth)), std::int32_t(r(kHeight)), 1 + std::int32_t(r(3)), 1 + std::int32_t(r(3)));
    // The scanner's view past the page's right edge: a ragged dark band.
    for (std::int32_t y = 0; y < kHeight; ++y) {
        std::int32_t w = 6 + std::int32_t(r(5));
        c.box(kWidth - w, y, w, 1);
    }
    return c.rows;
}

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
