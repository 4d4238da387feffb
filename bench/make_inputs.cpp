// Writes the deterministic benchmark inputs: photo-like and screenshot-like
// pictures as JPEG (libjpeg-turbo) or PNG (libpng, zlib level 6).
//   make_inputs jpeg  KIND W H QUALITY OUT.jpg   [progressive]
//   make_inputs png   KIND W H OUT.png           [palette]
// KIND is photo or screen; SEED varies the picture (environment, default 1).
#include "bench_images.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: make_inputs jpeg|png photo|screen W H [QUALITY] OUT [option]\n");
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
