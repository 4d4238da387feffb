// ccitt_g4_encode beside libtiff's Group 4 encoder on the same bilevel
// pages, and beside the other codings the compact mode could give the same
// rows: the library's filtered deflate (zdeflate_rows) and libdeflate at
// level 6 on the raw rows.  Pages: a 300-dpi letter page of text (2550 x
// 3300, synthetic glyphs in lines), the same page with scanner specks, and
// a band of noise (the worst case of G4).  Figures are 1-bit input bytes
// per second; "ratio" is the output in percent of the input.  libtiff's
// figure includes writing a TIFF into memory (a few hundred bytes of
// structure around the strip).
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_images.h"
#include "flate/deflate.h"
#include "pdf/ccitt.h"

using namespace pagino;

namespace {

using bytes = std::vector<std::uint8_t>;

// Packed rows, 0 black, 1 white.
struct page {
    std::string name;
    std::int32_t width = 0, height = 0;
    std::uint64_t row_bytes = 0;
    bytes rows;
    bytes inverted;  // 1 black, for libtiff
    void black(std::int32_t x, std::int32_t y) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        rows[std::size_t(y) * row_bytes + std::size_t(x) / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
    }
    void box(std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h) {
        for (std::int32_t y = y0; y < y0 + h; ++y)
            for (std::int32_t x = x0; x < x0 + w; ++x) black(x, y);
    }
};

page blank(const char *name, std::int32_t w, std::int32_t h) {
    page p{name, w, h, (std::uint64_t(w) + 7) / 8, {}};
    p.rows.assign(p.row_bytes * std::size_t(h), 0xFF);
    return p;
}

// Lines of words of 12-point glyphs at 300 dpi: cells 25 wide, 50 a line,
// each glyph two to four strokes (stems, bars, diagonals) 4 pixels thick.
page text_page(bool specks) {
    page p = blank(specks ? "scan" : "text", 2550, 3300);
    std::uint32_t s = 12345;
    auto r = [&](std::uint32_t n) { return bench_images::next(s) % n; };
    for (std::int32_t line = 300; line + 50 < 3000; line += 50) {
        std::int32_t x = 300;
        while (x < 2250) {
            std::int32_t letters = 2 + std::int32_t(r(8));
            for (std::int32_t l = 0; l < letters && x < 2250; ++l, x += 25) {
                std::int32_t strokes = 2 + std::int32_t(r(3));
                bool tall = r(4) == 0;
                std::int32_t top = line + (tall ? 4 : 16), height = tall ? 32 : 20;
                for (std::int32_t k = 0; k < strokes; ++k) {
                    switch (r(4)) {
                    case 0: p.box(x + 2 + std::int32_t(r(14)), top, 4, height); break;
                    case 1: p.box(x + 2, top + std::int32_t(r(std::uint32_t(height - 4))), 18, 4); break;
                    case 2:
                        for (std::int32_t t = 0; t < height; ++t) p.box(x + 2 + t * 16 / height, top + t, 4, 1);
                        break;
                    default:
                        for (std::int32_t t = 0; t < height; ++t) p.box(x + 18 - t * 16 / height, top + t, 4, 1);
                    }
                }
            }
            x += 25;  // the space between words
        }
    }
    if (specks)
        for (int k = 0; k < 4000; ++k) p.box(std::int32_t(r(2550)), std::int32_t(r(3300)), 1 + std::int32_t(r(3)), 1 + std::int32_t(r(3)));
    return p;
}

page noise_band() {
    page p = blank("noise", 2550, 400);
    std::uint32_t s = 777;
    for (auto &b : p.rows) b = static_cast<std::uint8_t>(bench_images::next(s));
    return p;
}

const std::vector<page> &pages() {
    static const std::vector<page> all = [] {
        std::vector<page> v = {text_page(false), text_page(true), noise_band()};
        for (page &p : v)
            for (std::uint8_t b : p.rows) p.inverted.push_back(static_cast<std::uint8_t>(~b));
        return v;
    }();
    return all;
}

std::uint64_t run_pagino(const page &p, bytes &) {
    pdf_blob out;
    if (!ccitt_g4_encode(p.rows.data(), p.width, p.height, p.row_bytes, &out)) return 0;
    return out.size;
}

// libtiff writing a G4 TIFF into a growing buffer.
struct memory_tiff {
    bytes *data;
    std::uint64_t at = 0;
};
tmsize_t mt_read(thandle_t, void *, tmsize_t) { return 0; }
tmsize_t mt_write(thandle_t h, void *buf, tmsize_t n) {
    auto *m = static_cast<memory_tiff *>(h);
    if (m->at + std::uint64_t(n) > m->data->size()) m->data->resize(m->at + std::uint64_t(n));
    std::memcpy(m->data->data() + m->at, buf, std::size_t(n));
    m->at += std::uint64_t(n);
    return n;
}
toff_t mt_seek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<memory_tiff *>(h);
    if (whence == SEEK_SET) m->at = off;
    else if (whence == SEEK_CUR) m->at += off;
    else m->at = m->data->size() + off;
    return m->at;
}
int mt_close(thandle_t) { return 0; }
toff_t mt_size(thandle_t h) { return static_cast<memory_tiff *>(h)->data->size(); }
int mt_map(thandle_t, void **, toff_t *) { return 0; }
void mt_unmap(thandle_t, void *, toff_t) {}

// libtiff's fax coder takes 1 bits as black, whatever the photometric
// tag: it gets the rows inverted (once, outside the timing).
std::uint64_t run_libtiff(const page &p, bytes &buf) {
    buf.clear();
    memory_tiff m{&buf};
    TIFF *t = TIFFClientOpen("mem", "w", &m, mt_read, mt_write, mt_seek, mt_close, mt_size, mt_map, mt_unmap);
    if (!t) return 0;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(p.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(p.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(p.height));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFWriteEncodedStrip(t, 0, const_cast<std::uint8_t *>(p.inverted.data()), tmsize_t(p.inverted.size()));
    TIFFClose(t);
    return buf.size();
}

std::uint64_t run_zdeflate_rows(const page &p, bytes &buf) {
    buf.resize(zdeflate_bound((p.row_bytes + 1) * std::uint64_t(p.height)));
    return zdeflate_rows(p.rows.data(), p.row_bytes, std::uint64_t(p.height), 1, buf.data());
}

std::uint64_t run_libdeflate6(const page &p, bytes &buf) {
    libdeflate_compressor *c = libdeflate_alloc_compressor(6);
    buf.resize(libdeflate_zlib_compress_bound(c, p.rows.size()));
    std::uint64_t n = libdeflate_zlib_compress(c, p.rows.data(), p.rows.size(), buf.data(), buf.size());
    libdeflate_free_compressor(c);
    return n;
}

using coder = std::uint64_t (*)(const page &, bytes &);

void bm_code(benchmark::State &state, const page *p, coder run) {
    bytes buf;
    std::uint64_t size = run(*p, buf);
    if (size == 0) state.SkipWithError("coding failed");
    for (auto _ : state) benchmark::DoNotOptimize(run(*p, buf));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p->rows.size()));
    state.counters["ratio"] = 100.0 * double(size) / double(p->rows.size());
    state.counters["bytes"] = double(size);
}

int register_all() {
    TIFFSetWarningHandler(nullptr);
    struct named {
        const char *name;
        coder run;
    };
    const named coders[] = {{"pagino_g4", run_pagino},
                            {"libtiff_g4", run_libtiff},
                            {"pagino_deflate_rows", run_zdeflate_rows},
                            {"libdeflate6", run_libdeflate6}};
    for (const page &p : pages())
        for (const named &c : coders)
            benchmark::RegisterBenchmark(("ccitt/" + p.name + "/" + c.name).c_str(), bm_code, &p, c.run)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
