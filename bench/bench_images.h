// Deterministic pictures for benchmarks, and writers through the reference
// libraries.  Header-only so each benchmark program can include it.
#ifndef PAGINO_BENCH_IMAGES_H
#define PAGINO_BENCH_IMAGES_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>

namespace bench_images {

// RGB pixels, 3 bytes each.
struct picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

inline std::uint32_t next(std::uint32_t &s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Smooth shading, texture and grain: compresses like a photograph.
inline picture photo_like(int w, int h, unsigned seed) {
    picture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    std::uint32_t s = seed * 2654435761u + 7;
    for (int y = 0; y < h; ++y) {
        double fy = double(y) / h;
        for (int x = 0; x < w; ++x) {
            double fx = double(x) / w;
            double tex = 18 * std::sin(x * 0.11 + 3 * std::sin(y * 0.037)) * std::cos(y * 0.07);
            double r = 140 + 90 * std::sin(fx * 3 + seed) * std::cos(fy * 2) + tex;
            double g = 120 + 80 * std::cos(fx * 2.3 - fy * 1.7) + tex * 0.7;
            double b = 110 + 70 * std::sin(fy * 4 + fx) - tex * 0.5;
            std::uint8_t *o = &p.rgb[(std::size_t(y) * w + x) * 3];
            double v[3] = {r, g, b};
            for (int c = 0; c < 3; ++c) {
                double n = v[c] + int(next(s) % 13) - 6;
                o[c] = static_cast<std::uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
            }
        }
    }
    return p;
}

// The photo-like picture as RGBA8; with_alpha adds a smooth alpha ramp.
inline std::vector<std::uint8_t> photo_rgba(int w, int h, bool with_alpha, unsigned seed = 1) {
    picture p = photo_like(w, h, seed);
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::size_t i = std::size_t(y) * w + x;
            px[i * 4 + 0] = p.rgb[i * 3 + 0];
            px[i * 4 + 1] = p.rgb[i * 3 + 1];
            px[i * 4 + 2] = p.rgb[i * 3 + 2];
            px[i * 4 + 3] = with_alpha ? static_cast<std::uint8_t>(255 - (x + y) * 200 / (w + h)) : 255;
        }
    return px;
}

// Flat panels, text-like rows of small marks and a few colours: compresses
// like a screenshot, and fits a palette.
inline picture screen_like(int w, int h, unsigned seed) {
    static const std::uint8_t colours[8][3] = {{255, 255, 255}, {240, 240, 240}, {30, 30, 30},
                                               {0, 120, 215},   {200, 200, 200}, {90, 90, 90},
                                               {230, 80, 60},   {60, 170, 90}};
    picture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    std::uint32_t s = seed * 2246822519u + 3;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int c = 0;
            if (y < 40) c = 3;                            // title bar
            else if (x < w / 5) c = 1;                    // side panel
            else if ((y / 18) % 2 == 0 && (x / 7) % 9 != 8) {
                // "text": marks whose pattern changes per word
                std::uint32_t word = (std::uint32_t(x / 63) * 73856093u) ^ (std::uint32_t(y / 18) * 19349663u) ^ seed;
                c = ((word >> ((x % 7) + (y % 18) / 3)) & 1) ? 2 : 0;
            }
            if (x > w / 2 && x < w / 2 + 200 && y > h / 2 && y < h / 2 + 120) c = 6 + ((x + y) / 40) % 2;
            const std::uint8_t *col = colours[c];
            std::uint8_t *o = &p.rgb[(std::size_t(y) * w + x) * 3];
            o[0] = col[0];
            o[1] = col[1];
            o[2] = col[2];
        }
        (void)next(s);
    }
    return p;
}

// An icon-like RGBA picture, size x size: a transparent field holding a
// rounded tile (flat colour or a vertical gradient) with a soft shadow and
// a flat glyph (disc, ring or bar) on it.  Edges are anti-aliased through
// coverage, so the alpha channel has a few ramps but is mostly 0 or 255, as
// in drawn icons.  RGBA8, 4 bytes a pixel.
inline std::vector<std::uint8_t> icon_like(int size, unsigned seed) {
    static constexpr std::uint8_t tiles[8][3] = {{52, 120, 246}, {234, 67, 53},  {52, 168, 83},  {251, 188, 5},
                                                 {103, 58, 183}, {0, 150, 136}, {255, 112, 67}, {96, 125, 139}};
    std::uint32_t s = seed * 2654435761u + 11;
    for (int i = 0; i < 4; ++i) (void)next(s);
    const std::uint8_t *tile = tiles[next(s) % 8];
    const std::uint8_t *glyph_colour = tiles[next(s) % 8];
    bool gradient = next(s) % 2 == 0;
    int glyph = int(next(s) % 3);
    double n = size, margin = n * 0.08, radius = n * (0.12 + double(next(s) % 10) / 100);
    double shadow = n * 0.03;
    std::vector<std::uint8_t> px(std::size_t(size) * size * 4);
    // Signed distance to a rounded rectangle: negative inside.
    auto box = [&](double x, double y, double lo, double hi) {
        double cx = (lo + hi) / 2, half = (hi - lo) / 2 - radius;
        double dx = std::fabs(x - cx) - half, dy = std::fabs(y - cx) - half;
        double ox = dx > 0 ? dx : 0, oy = dy > 0 ? dy : 0;
        double inside = dx > dy ? dx : dy;
        return std::sqrt(ox * ox + oy * oy) + (inside < 0 ? inside : 0) - radius;
    };
    auto cover = [](double d) { return d <= -0.5 ? 1.0 : d >= 0.5 ? 0.0 : 0.5 - d; };
    double c = n / 2, r_out = n * 0.24, r_in = n * 0.14;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double fx = x + 0.5, fy = y + 0.5;
            double t = cover(box(fx, fy, margin, n - margin));
            double sh = cover(box(fx - shadow, fy - shadow, margin, n - margin) / 3) * 0.35;
            double g = 0;
            double dc = std::sqrt((fx - c) * (fx - c) + (fy - c) * (fy - c));
            if (glyph == 0) g = cover(dc - r_out);
            else if (glyph == 1) g = cover(dc - r_out) * (1 - cover(dc - r_in));
            else g = cover(std::fabs(fy - c) - n * 0.07) * cover(std::fabs(fx - c) - n * 0.28);
            double shade = gradient ? 1.15 - 0.3 * fy / n : 1.0;
            double rgb[3], a = t + sh * (1 - t);
            for (int k = 0; k < 3; ++k) {
                double base = tile[k] * shade;
                base = base > 255 ? 255 : base;
                double top = base * (1 - g) + glyph_colour[k] * 0.25 * g + 255 * 0.75 * g;
                // Over the shadow (black), premultiplied, then back to straight alpha.
                rgb[k] = a > 0 ? top * t / a : 0;
            }
            std::uint8_t *o = &px[(std::size_t(y) * size + x) * 4];
            for (int k = 0; k < 3; ++k) o[k] = static_cast<std::uint8_t>(std::lround(rgb[k]));
            o[3] = static_cast<std::uint8_t>(std::lround(a * 255));
        }
    return px;
}

// A scratch file for benchmark output, in $TMPDIR or /tmp.
inline std::string out_path(const char *name) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/pagino-bench-" + name;
}

inline long file_size(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fclose(f);
    return n;
}

// A whole file, or nothing if it cannot be read.
inline std::vector<std::uint8_t> read_all(const std::string &path) {
    std::vector<std::uint8_t> out;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::fseek(f, 0, SEEK_END);
    out.resize(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    if (std::fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
    std::fclose(f);
    return out;
}

// A JPEG file in memory from libjpeg-turbo with its default settings
// (4:2:0, standard tables) at the given quality.
inline std::vector<std::uint8_t> jpeg_mem(const picture &p, int quality, bool progressive) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *buf = nullptr;
    unsigned long len = 0;
    jpeg_mem_dest(&c, &buf, &len);
    c.image_width = static_cast<JDIMENSION>(p.width);
    c.image_height = static_cast<JDIMENSION>(p.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&p.rgb[std::size_t(c.next_scanline) * p.width * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<std::uint8_t> out(buf, buf + len);
    std::free(buf);
    return out;
}

// A PNG file in memory written by libpng at zlib level 6 with its default
// filter choice: rows holds the unfiltered rows of the given colour type at
// 8 bits per sample; palette is RGB triples (palette images only).
inline std::vector<std::uint8_t> png_mem(int width, int height, int color_type,
                                         const std::vector<std::uint8_t> &rows,
                                         const std::vector<std::uint8_t> &palette = {}) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp s, png_bytep data, png_size_t n) {
            auto *o = static_cast<std::vector<std::uint8_t> *>(png_get_io_ptr(s));
            o->insert(o->end(), data, data + n);
        },
        [](png_structp) {});
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    for (std::size_t i = 0; i + 2 < palette.size(); i += 3) pal.push_back({palette[i], palette[i + 1], palette[i + 2]});
    if (!pal.empty()) png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    png_write_info(png, info);
    std::size_t rb = png_get_rowbytes(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(rows.data() + rb * std::size_t(y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The picture as an 8-bit palette PNG if it has at most 256 colours, else RGB.
inline std::vector<std::uint8_t> png_mem(const picture &p, bool palette) {
    if (palette) {
        std::vector<std::uint8_t> pal, indices(std::size_t(p.width) * p.height);
        for (std::size_t i = 0; i < indices.size(); ++i) {
            const std::uint8_t *c = &p.rgb[i * 3];
            std::size_t k = 0;
            while (k * 3 < pal.size() && (pal[k * 3] != c[0] || pal[k * 3 + 1] != c[1] || pal[k * 3 + 2] != c[2])) ++k;
            if (k * 3 == pal.size()) {
                if (k == 256) return png_mem(p, false);
                pal.insert(pal.end(), c, c + 3);
            }
            indices[i] = static_cast<std::uint8_t>(k);
        }
        return png_mem(p.width, p.height, PNG_COLOR_TYPE_PALETTE, indices, pal);
    }
    return png_mem(p.width, p.height, PNG_COLOR_TYPE_RGB, p.rgb);
}

// Writes bytes to a new file; false if any step fails.
inline bool save_file(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok && !bytes.empty();
}

inline bool write_jpeg(const char *path, const picture &p, int quality, bool progressive) {
    return save_file(path, jpeg_mem(p, quality, progressive));
}

// RGB, or a palette of the picture's colours (at most 256, else RGB).
inline bool write_png(const char *path, const picture &p, bool palette) {
    return save_file(path, png_mem(p, palette));
}

// The zlib stream of a PNG file: its IDAT chunks' data joined in order.
inline std::vector<std::uint8_t> png_zlib_stream(const std::vector<std::uint8_t> &file) {
    std::vector<std::uint8_t> out;
    std::size_t pos = 8;
    while (pos + 12 <= file.size()) {
        std::size_t len = (std::size_t(file[pos]) << 24) | (std::size_t(file[pos + 1]) << 16) |
                          (std::size_t(file[pos + 2]) << 8) | file[pos + 3];
        if (pos + 12 + len > file.size()) break;
        if (std::memcmp(&file[pos + 4], "IDAT", 4) == 0)
            out.insert(out.end(), file.begin() + long(pos + 8), file.begin() + long(pos + 8 + len));
        pos += 12 + len;
    }
    return out;
}

// The raw deflate data inside a PNG file's zlib stream (no 2-byte header,
// no Adler-32), and the length it inflates to.
struct deflate_input {
    std::vector<std::uint8_t> data;
    std::size_t raw_size = 0;
};
inline deflate_input png_deflate_data(const std::vector<std::uint8_t> &file, std::size_t raw_size) {
    std::vector<std::uint8_t> z = png_zlib_stream(file);
    deflate_input d;
    if (z.size() >= 6) d.data.assign(z.begin() + 2, z.end() - 4);
    d.raw_size = raw_size;
    return d;
}

// ---- The standard inputs every benchmark and the CLI timing script use ----
//
// Deterministic: the same bytes on every machine and every run.
// Scanned-like pages: A4 at 300 dpi, packed rows with 1 for black
// (libtiff's MinIsWhite samples).
constexpr std::int32_t kScanWidth = 2480, kScanHeight = 3508;
constexpr std::size_t kScanRowBytes = (kScanWidth + 7) / 8;


struct scan_canvas {
    std::vector<std::uint8_t> rows = std::vector<std::uint8_t>(kScanRowBytes * kScanHeight, 0);
    void box(std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h) {
        for (std::int32_t y = y0 < 0 ? 0 : y0; y < y0 + h && y < kScanHeight; ++y)
            for (std::int32_t x = x0 < 0 ? 0 : x0; x < x0 + w && x < kScanWidth; ++x)
                rows[std::size_t(y) * kScanRowBytes + std::size_t(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
};

// Page i of the set: 12-point text at 300 dpi in cells 25 wide, lines 50
// apart, each glyph two to four strokes 4 pixels thick.
inline std::vector<std::uint8_t> scan_page(int i) {
    scan_canvas c;
    std::uint32_t s = 1000u + std::uint32_t(i) * 7919u;
    auto r = [&](std::uint32_t n) { return next(s) % n; };
    std::int32_t left = 230 + std::int32_t(r(60)), right = kScanWidth - 230 - std::int32_t(r(60));
    for (std::int32_t line = 300 + std::int32_t(r(40)); line + 50 < kScanHeight - 300; line += 50) {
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
    for (int k = 0; k < 3; ++k) c.box(left, 300 + std::int32_t(r(kScanHeight - 600)), right - left, 3);  // rules
    for (int k = 0; k < 3000; ++k) c.box(std::int32_t(r(kScanWidth)), std::int32_t(r(kScanHeight)), 1 + std::int32_t(r(3)), 1 + std::int32_t(r(3)));
    // The scanner's view past the page's right edge: a ragged dark band.
    for (std::int32_t y = 0; y < kScanHeight; ++y) {
        std::int32_t w = 6 + std::int32_t(r(5));
        c.box(kScanWidth - w, y, w, 1);
    }
    return c.rows;
}

namespace standard {

// 4000x3000 photo-like RGB PNG.
inline const std::vector<std::uint8_t> &photo_png() {
    static const auto file = png_mem(photo_like(4000, 3000, 1), false);
    return file;
}
// 2000x2000 photo-like RGBA PNG with a smooth alpha ramp.
inline const std::vector<std::uint8_t> &rgba_png() {
    static const auto file = png_mem(2000, 2000, PNG_COLOR_TYPE_RGB_ALPHA, photo_rgba(2000, 2000, true, 2));
    return file;
}
// 4000x3000 grey PNG: the luma of the photo-like picture.
inline const std::vector<std::uint8_t> &grey_png() {
    static const auto file = [] {
        picture p = photo_like(4000, 3000, 3);
        std::vector<std::uint8_t> grey(std::size_t(p.width) * p.height);
        for (std::size_t i = 0; i < grey.size(); ++i)
            grey[i] = static_cast<std::uint8_t>((299 * p.rgb[i * 3] + 587 * p.rgb[i * 3 + 1] + 114 * p.rgb[i * 3 + 2]) / 1000);
        return png_mem(p.width, p.height, PNG_COLOR_TYPE_GRAY, grey);
    }();
    return file;
}
constexpr int kScreens = 200, kScreenWidth = 1280, kScreenHeight = 800;
// 200 screenshot-like 1280x800 PNGs, seeds 1..200; the odd seeds are
// palette images, the even ones RGB.
inline const std::vector<std::vector<std::uint8_t>> &screens() {
    static const auto files = [] {
        std::vector<std::vector<std::uint8_t>> v;
        for (int i = 1; i <= kScreens; ++i)
            v.push_back(png_mem(screen_like(kScreenWidth, kScreenHeight, unsigned(i)), i % 2 == 1));
        return v;
    }();
    return files;
}

// The 6000x4000 photo at quality 92, baseline or progressive.
inline const std::vector<std::uint8_t> &big_jpeg(bool progressive) {
    static const picture p = photo_like(6000, 4000, 1);
    static const auto base = jpeg_mem(p, 92, false), prog = jpeg_mem(p, 92, true);
    return progressive ? prog : base;
}
constexpr int kPhotos = 100;
// 100 photos of 1600x1200 at quality 88, seeds 1..100.
inline const std::vector<std::vector<std::uint8_t>> &photos() {
    static const auto files = [] {
        std::vector<std::vector<std::uint8_t>> v;
        for (int i = 1; i <= kPhotos; ++i) v.push_back(jpeg_mem(photo_like(1600, 1200, unsigned(i)), 88, false));
        return v;
    }();
    return files;
}

// ---- Larger sets, written on demand (make_inputs pages|photos40|icons) ----

constexpr int kPages = 2000, kPageWidth = 320, kPageHeight = 240;
// Small screenshot-like page number i (1-based) of 320x240; odd ones are
// palette images, even ones RGB, as in the screenshots.
inline std::vector<std::uint8_t> page_png(int i) {
    return png_mem(screen_like(kPageWidth, kPageHeight, unsigned(i)), i % 2 == 1);
}

constexpr int kBigPhotos = 40, kBigPhotoWidth = 4000, kBigPhotoHeight = 3000;
// Photo-like 4000x3000 RGB PNG number i (1-based), seed 100 + i.
inline std::vector<std::uint8_t> big_photo_png(int i) {
    return png_mem(photo_like(kBigPhotoWidth, kBigPhotoHeight, unsigned(100 + i)), false);
}

constexpr int kIcons = 1000;
// Icon number i (1-based): a side from 48 to 256, most often a usual icon
// size, now and then any size between.
inline std::vector<std::uint8_t> icon_png(int i) {
    static constexpr int sizes[] = {48, 64, 72, 96, 128, 144, 192, 256};
    std::uint32_t s = unsigned(i) * 40503u + 17;
    for (int k = 0; k < 3; ++k) (void)next(s);
    int side = next(s) % 4 == 0 ? 48 + int(next(s) % 209) : sizes[next(s) % 8];
    return png_mem(side, side, PNG_COLOR_TYPE_RGB_ALPHA, icon_like(side, unsigned(i)));
}

}  // namespace standard

}  // namespace bench_images

#endif
