// Writes the deterministic benchmark inputs: photo-like and screenshot-like
// pictures as JPEG (libjpeg-turbo) or PNG (libpng, zlib level 6).
//   make_inputs jpeg  KIND W H QUALITY OUT.jpg   [progressive]
//   make_inputs png   KIND W H OUT.png           [palette]
//   make_inputs standard DIR
//   make_inputs pages|photos40|icons|icons2000|reducible DIR
// KIND is photo or screen; SEED varies the picture (environment, default 1).
// "standard" writes the files every benchmark uses into DIR: photo.png,
// rgba.png, grey.png, screens/sNNN.png, big.jpg, big-progressive.jpg and
// photos/pNNN.jpg.  "pages" writes 2,000 small screenshot-like pages
// DIR/pNNNN.png (320x240), "photos40" 40 photo-like 4000x3000 RGB PNGs
// DIR/qNN.png (minutes), "icons" 1,000 RGBA icons DIR/iNNNN.png (48 to 256
// pixels a side), "icons2000" the first 2,000 icons of the same kind,
// "reducible" two pictures stored in a larger form than
// they need: DIR/textscan.png, a 300-dpi A4 page of text-like black marks
// as 8-bit grey, and DIR/greyphoto.png, a smooth 2000x1500 grey photo as
// RGB.
#include "bench_images.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool write_standard(const std::string &dir) {
    namespace st = bench_images::standard;
    auto save = bench_images::save_file;
    mkdir(dir.c_str(), 0777);
    mkdir((dir + "/screens").c_str(), 0777);
    mkdir((dir + "/photos").c_str(), 0777);
    bool ok = save(dir + "/photo.png", st::photo_png()) && save(dir + "/rgba.png", st::rgba_png()) &&
              save(dir + "/grey.png", st::grey_png()) && save(dir + "/big.jpg", st::big_jpeg(false)) &&
              save(dir + "/big-progressive.jpg", st::big_jpeg(true));
    char name[32];
    for (int i = 0; ok && i < st::kScreens; ++i) {
        std::snprintf(name, sizeof name, "/screens/s%03d.png", i + 1);
        ok = save(dir + name, st::screens()[std::size_t(i)]);
    }
    for (int i = 0; ok && i < st::kPhotos; ++i) {
        std::snprintf(name, sizeof name, "/photos/p%03d.jpg", i + 1);
        ok = save(dir + name, st::photos()[std::size_t(i)]);
    }
    return ok;
}

// One of the larger sets: count files DIR/PREFIX<number>.png, numbered from
// 1 with the given digits.
template <class Make>
bool write_set(const std::string &dir, const char *prefix, int digits, int count, Make make) {
    mkdir(dir.c_str(), 0777);
    char name[64];
    for (int i = 1; i <= count; ++i) {
        std::snprintf(name, sizeof name, "/%s%0*d.png", prefix, digits, i);
        if (!bench_images::save_file(dir + name, make(i))) return false;
    }
    return true;
}

// A 2480x3508 page of black marks on white, lines of word-like blocks of
// strokes, as a 300-dpi scan of printed text saved as 8-bit grey.
std::vector<std::uint8_t> text_scan_png() {
    const int w = 2480, h = 3508;
    std::vector<std::uint8_t> grey(std::size_t(w) * h, 255);
    std::uint32_t s = 12345;
    for (int line = 0; line < 60; ++line) {
        const int top = 250 + line * 50;
        int x = 200;
        while (x < w - 250) {
            const int word = 40 + int(bench_images::next(s) % 160);
            for (int gx = x; gx < x + word && gx < w - 200; gx += 14) {
                // A letter: a few strokes of its own height and width.
                const int lh = 18 + int(bench_images::next(s) % 10), lw = 6 + int(bench_images::next(s) % 6);
                const unsigned shape = bench_images::next(s);
                for (int y = top + 28 - lh; y < top + 28; ++y)
                    for (int k = 0; k < lw; ++k) {
                        const bool stem = k < 3 && (shape & 1);
                        const bool bar = (y - top) % 9 < 3 && (shape & 2);
                        const bool right = k >= lw - 3 && (shape & 4);
                        if (stem || bar || right) grey[std::size_t(y) * w + std::size_t(gx + k)] = 0;
                    }
            }
            x += word + 22;
        }
    }
    return bench_images::png_mem(w, h, PNG_COLOR_TYPE_GRAY, grey);
}

// A smooth 2000x1500 grey photo (the photo-like picture's luminance), saved
// as RGB.
std::vector<std::uint8_t> grey_photo_png() {
    bench_images::picture p = bench_images::photo_like(2000, 1500, 7);
    for (std::size_t i = 0; i < p.rgb.size(); i += 3) {
        const auto y = static_cast<std::uint8_t>((299 * p.rgb[i] + 587 * p.rgb[i + 1] + 114 * p.rgb[i + 2] + 500) / 1000);
        p.rgb[i] = p.rgb[i + 1] = p.rgb[i + 2] = y;
    }
    return bench_images::png_mem(p, false);
}

bool write_named_set(const std::string &set, const std::string &dir, bool *known) {
    namespace bi = bench_images::standard;
    *known = true;
    if (set == "pages") return write_set(dir, "p", 4, bi::kPages, bi::page_png);
    if (set == "photos40") return write_set(dir, "q", 2, bi::kBigPhotos, bi::big_photo_png);
    if (set == "icons") return write_set(dir, "i", 4, bi::kIcons, bi::icon_png);
    if (set == "icons2000") return write_set(dir, "i", 4, 2 * bi::kIcons, bi::icon_png);
    if (set == "reducible") {
        mkdir(dir.c_str(), 0777);
        return bench_images::save_file(dir + "/textscan.png", text_scan_png()) &&
               bench_images::save_file(dir + "/greyphoto.png", grey_photo_png());
    }
    *known = false;
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "standard") == 0) {
        if (write_standard(argv[2])) return 0;
        std::fprintf(stderr, "make_inputs: cannot write %s\n", argv[2]);
        return 1;
    }
    if (argc == 3) {
        bool known = false;
        if (write_named_set(argv[1], argv[2], &known)) return 0;
        if (known) {
            std::fprintf(stderr, "make_inputs: cannot write %s\n", argv[2]);
            return 1;
        }
    }
    if (argc < 6) {
        std::fprintf(stderr, "usage: make_inputs jpeg|png photo|screen W H [QUALITY] OUT [option]\n"
                             "       make_inputs standard|pages|photos40|icons|icons2000|reducible DIR\n");
        return 2;
    }
    std::string format = argv[1], kind = argv[2];
    int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    const char *seed_env = std::getenv("SEED");
    unsigned seed = seed_env ? static_cast<unsigned>(std::atoi(seed_env)) : 1;
    bench_images::picture pic = kind == "screen" ? bench_images::screen_like(w, h, seed)
                                                 : bench_images::photo_like(w, h, seed);
    bool ok;
    if (format == "jpeg") {
        if (argc < 7) return 2;
        bool progressive = argc > 7 && std::strcmp(argv[7], "progressive") == 0;
        ok = bench_images::write_jpeg(argv[6], pic, std::atoi(argv[5]), progressive);
    } else {
        bool palette = argc > 6 && std::strcmp(argv[6], "palette") == 0;
        ok = bench_images::write_png(argv[5], pic, palette);
    }
    if (!ok) {
        std::fprintf(stderr, "make_inputs: cannot write\n");
        return 1;
    }
    return 0;
}
