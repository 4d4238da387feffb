// Inputs shared by the encoder benchmarks: a deterministic photo-like RGBA8
// picture (smooth shading, hard-edged patches, a little grain), built once.
#ifndef PAGINO_BENCH_IMAGES_H
#define PAGINO_BENCH_IMAGES_H

#include <cmath>
#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> photo_rgba(int width, int height, bool with_alpha) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
    std::uint32_t state = 2463534242u;
    auto grain = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<int>(state % 9) - 4;
    };
    auto clamp = [](double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
            double fx = double(x) / (width - 1), fy = double(y) / (height - 1);
            double r = 200 * fx + 40 * std::sin(fy * 9);
            double g = 180 * fy + 50 * std::cos(fx * 7);
            double b = 120 + 100 * std::sin((fx + fy) * 5);
            if (((x / 37) + (y / 23)) % 5 == 0) r = 255 - r, g *= 0.5;
            p[0] = clamp(r + grain());
            p[1] = clamp(g + grain());
            p[2] = clamp(b + grain());
            p[3] = with_alpha ? clamp(255 * (1 - fx * fy) + grain()) : 255;
        }
    return px;
}

#endif
