// PNG row filters for the predictor-15 image streams: each row is filtered
// five ways and keeps the one whose bytes, read as signed, have the least
// sum of magnitudes; small residues are what deflate codes best.
#include <cstdlib>

#include "flate/deflate.h"

namespace {

inline std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    int p = int{a} + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// |v| of a byte read as a signed one.
inline std::uint32_t magnitude(std::uint8_t v) { return v < 128 ? v : 256u - v; }

}  // namespace

void predict_row(unsigned filter, const std::uint8_t *row, const std::uint8_t *prev, std::uint64_t row_bytes,
                 unsigned bpp, std::uint8_t *out) {
    for (std::uint64_t x = 0; x < row_bytes; ++x) {
        std::uint8_t a = x >= bpp ? row[x - bpp] : 0;
        std::uint8_t b = prev ? prev[x] : 0;
        std::uint8_t c = prev && x >= bpp ? prev[x - bpp] : 0;
        std::uint8_t pred = 0;
        switch (filter) {
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = static_cast<std::uint8_t>((unsigned{a} + b) >> 1); break;
        case 4: pred = paeth(a, b, c); break;
        default: break;
        }
        out[x] = static_cast<std::uint8_t>(row[x] - pred);
    }
}

void predict_rows(const std::uint8_t *pixels, std::uint64_t row_bytes, std::uint64_t height, unsigned bpp,
                  std::uint8_t *out) {
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint8_t *row = pixels + y * row_bytes;
        const std::uint8_t *prev = y ? row - row_bytes : nullptr;
        // All five sums in one pass; the first row's Up and Paeth equal None
        // and Sub, and Avg there is half of Sub.
        std::uint64_t sum[5] = {0, 0, 0, 0, 0};
        std::uint64_t x = 0;
        for (; x < row_bytes && x < bpp; ++x) {
            std::uint8_t v = row[x], b = prev ? prev[x] : 0;
            sum[0] += magnitude(v);
            sum[1] += magnitude(v);
            sum[2] += magnitude(static_cast<std::uint8_t>(v - b));
            sum[3] += magnitude(static_cast<std::uint8_t>(v - (b >> 1)));
            sum[4] += magnitude(static_cast<std::uint8_t>(v - b));
        }
        if (prev) {
            for (; x < row_bytes; ++x) {
                std::uint8_t v = row[x], a = row[x - bpp], b = prev[x], c = prev[x - bpp];
                sum[0] += magnitude(v);
                sum[1] += magnitude(static_cast<std::uint8_t>(v - a));
                sum[2] += magnitude(static_cast<std::uint8_t>(v - b));
                sum[3] += magnitude(static_cast<std::uint8_t>(v - ((unsigned{a} + b) >> 1)));
                sum[4] += magnitude(static_cast<std::uint8_t>(v - paeth(a, b, c)));
            }
        } else {
            for (; x < row_bytes; ++x) {
                std::uint8_t v = row[x], a = row[x - bpp];
                sum[0] += magnitude(v);
                sum[1] += magnitude(static_cast<std::uint8_t>(v - a));
                sum[2] += magnitude(v);
                sum[3] += magnitude(static_cast<std::uint8_t>(v - (a >> 1)));
                sum[4] += magnitude(static_cast<std::uint8_t>(v - a));
            }
        }
        unsigned best = 0;
        for (unsigned f = 1; f < 5; ++f)
            if (sum[f] < sum[best]) best = f;
        std::uint8_t *o = out + y * (row_bytes + 1);
        o[0] = static_cast<std::uint8_t>(best);
        predict_row(best, row, prev, row_bytes, bpp, o + 1);
    }
}
