// The inputs of the benchmarks of the formats beside PNG and JPEG
// (bench/formats.py), written deterministically through libtiff into DIR:
//   scans.tif   100 scanned-like A4 pages at 300 dpi, each one strip of
//               Group 4 fax data, as scanning software writes a document
//   colour.tif  20 colour pages, LZW with horizontal differences: ten
//               screen-like and ten photo-like, 1280 x 960
//   jpeg.tif    20 photo-like pages 1600 x 1200 of JPEG data (YCbCr 4:2:0,
//               quality 75), in strips of 16 rows
//   pNN.ppm     the twenty colour pages as binary PPM files, from which the
//               script makes the GIF, BMP, PNM and JPEG 2000 inputs
//
//   make_format_inputs DIR
#include "bench_images.h"

#include <tiffio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

bool scans(const std::string &path) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    bool ok = true;
    for (int i = 0; i < 100 && ok; ++i) {
        bytes page = bench_images::scan_page(i);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(bench_images::kScanWidth));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(bench_images::kScanHeight));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(bench_images::kScanHeight));
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        ok = TIFFWriteEncodedStrip(t, 0, page.data(), tmsize_t(page.size())) >= 0 && TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return ok;
}

bench_images::picture colour_page(int i) {
    return i < 10 ? bench_images::screen_like(1280, 960, unsigned(10 + i)) : bench_images::photo_like(1280, 960, unsigned(10 + i));
}

// RGB pages of one compression; rows_per_strip 0: one strip a page.
bool rgb_pages(const std::string &path, int count, int compression, int rows_per_strip,
               bench_images::picture (*page)(int)) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        const bench_images::picture p = page(i);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(p.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(p.height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        if (compression == COMPRESSION_JPEG) {
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(t, TIFFTAG_JPEGQUALITY, 75);
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        } else {
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        }
        const int rps = rows_per_strip ? rows_per_strip : p.height;
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(rps));
        const std::size_t row = std::size_t(p.width) * 3;
        for (int y = 0, s = 0; y < p.height && ok; y += rps, ++s) {
            const int rows = rps < p.height - y ? rps : p.height - y;
            bytes strip(p.rgb.begin() + std::ptrdiff_t(row * std::size_t(y)),
                        p.rgb.begin() + std::ptrdiff_t(row * std::size_t(y + rows)));
            ok = TIFFWriteEncodedStrip(t, std::uint32_t(s), strip.data(), tmsize_t(strip.size())) >= 0;
        }
        ok = ok && TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return ok;
}

bool ppm(const std::string &path, const bench_images::picture &p) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", p.width, p.height);
    const bool ok = std::fwrite(p.rgb.data(), 1, p.rgb.size(), f) == p.rgb.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_format_inputs DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = scans(dir + "/scans.tif") && rgb_pages(dir + "/colour.tif", 20, COMPRESSION_LZW, 0, colour_page) &&
              rgb_pages(dir + "/jpeg.tif", 20, COMPRESSION_JPEG, 16,
                        [](int i) { return bench_images::photo_like(1600, 1200, unsigned(40 + i)); });
    for (int i = 0; i < 20 && ok; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/p%02d.ppm", i);
        ok = ppm(dir + name, colour_page(i));
    }
    if (!ok) std::fprintf(stderr, "make_format_inputs: cannot write %s\n", dir.c_str());
    return ok ? 0 : 1;
}
