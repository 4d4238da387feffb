// A plain, byte-at-a-time reading of PNG scanlines into RGBA8 with the
// decoder's rules (16-bit samples keep their high byte, tRNS applies to
// palette images and to grey of depth 1 to 8, filter types above 4 leave
// the row as stored, palette indices past the palette give opaque black),
// and a builder of the PNG file that carries given scanlines in one stored
// zlib stream.  Header-only, so that both the tests and the fuzz targets
// (which link nothing but the library) can hold the decoder against it.
#ifndef PAGINO_TEST_PNG_REFERENCE_H
#define PAGINO_TEST_PNG_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pngref {

struct scan_image {
    std::uint32_t width = 1, height = 1;
    int depth = 8, color_type = 6;
    bool has_plte = false, has_trns = false;
    std::vector<std::uint8_t> plte, trns;
    std::vector<std::uint8_t> scanlines;  // height * (1 + row bytes): filter byte, then the row
};

inline int channels_of(int color_type) {
    return color_type == 2 ? 3 : color_type == 4 ? 2 : color_type == 6 ? 4 : 1;
}
inline std::size_t row_bytes_of(const scan_image &im) {
    return (std::size_t{im.width} * static_cast<std::size_t>(im.depth * channels_of(im.color_type)) + 7) / 8;
}

// The pixels, straight from the definitions: one byte per step, the
// neighbours looked up in the rows themselves.
inline std::vector<std::uint8_t> decode(const scan_image &im) {
    const std::size_t n = row_bytes_of(im), stride = n + 1;
    const std::size_t bpp = (static_cast<std::size_t>(im.depth * channels_of(im.color_type)) + 7) / 8;
    std::vector<std::uint8_t> rows(n * im.height);
    for (std::size_t y = 0; y < im.height; ++y) {
        const int type = im.scanlines[y * stride];
        for (std::size_t i = 0; i < n; ++i) {
            const int x = im.scanlines[y * stride + 1 + i];
            const int a = i >= bpp ? rows[y * n + i - bpp] : 0;
            const int b = y > 0 ? rows[(y - 1) * n + i] : 0;
            const int c = y > 0 && i >= bpp ? rows[(y - 1) * n + i - bpp] : 0;
            int pred = 0;
            if (type == 1) pred = a;
            if (type == 2) pred = b;
            if (type == 3) pred = (a + b) / 2;
            if (type == 4) {
                const int p = a + b - c;
                const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            rows[y * n + i] = static_cast<std::uint8_t>(x + pred);
        }
    }
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t{im.width} * im.height * 4);
    const int d = im.depth;
    const std::size_t sb = d == 16 ? 2 : 1;
    for (std::size_t y = 0; y < im.height; ++y) {
        const std::uint8_t *row = rows.data() + y * n;
        for (std::size_t x = 0; x < im.width; ++x) {
            int v = 0;  // the sample of a one-channel pixel
            if (d < 8)
                v = (row[x * static_cast<std::size_t>(d) / 8] >> (8 - d - static_cast<int>(x * static_cast<std::size_t>(d) % 8))) & ((1 << d) - 1);
            else
                v = row[x * sb];
            const std::uint8_t *s = row + x * bpp;
            std::uint8_t px[4] = {0, 0, 0, 255};
            switch (im.color_type) {
            case 0: {
                const int grey = d < 8 ? v * 255 / ((1 << d) - 1) : v;
                px[0] = px[1] = px[2] = static_cast<std::uint8_t>(grey);
                if (d <= 8 && im.has_trns && im.trns.size() >= 2 && v == (im.trns[0] << 8 | im.trns[1])) px[3] = 0;
                break;
            }
            case 3:
                if (static_cast<std::size_t>(v) < im.plte.size() / 3) {
                    px[0] = im.plte[3 * static_cast<std::size_t>(v)];
                    px[1] = im.plte[3 * static_cast<std::size_t>(v) + 1];
                    px[2] = im.plte[3 * static_cast<std::size_t>(v) + 2];
                    if (im.has_trns && static_cast<std::size_t>(v) < im.trns.size()) px[3] = im.trns[static_cast<std::size_t>(v)];
                }
                break;
            case 2:
                px[0] = s[0], px[1] = s[sb], px[2] = s[2 * sb];
                break;
            case 4:
                px[0] = px[1] = px[2] = s[0];
                px[3] = s[sb];
                break;
            default:
                px[0] = s[0], px[1] = s[sb], px[2] = s[2 * sb], px[3] = s[3 * sb];
                break;
            }
            out.insert(out.end(), px, px + 4);
        }
    }
    return out;
}

inline void put_be32(std::vector<std::uint8_t> &b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

inline std::uint32_t crc32_bitwise(const std::uint8_t *p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
}

inline void chunk(std::vector<std::uint8_t> &f, const char *type, const std::vector<std::uint8_t> &data) {
    put_be32(f, static_cast<std::uint32_t>(data.size()));
    const std::size_t at = f.size();
    f.insert(f.end(), type, type + 4);
    f.insert(f.end(), data.begin(), data.end());
    put_be32(f, crc32_bitwise(f.data() + at, f.size() - at));
}

// The scanlines as a zlib stream of stored blocks (at most 65535 bytes each).
inline std::vector<std::uint8_t> stored_zlib(const std::vector<std::uint8_t> &d) {
    std::vector<std::uint8_t> z = {0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t len = d.size() - at < 65535 ? d.size() - at : 65535;
        z.push_back(at + len == d.size() ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(len));
        z.push_back(static_cast<std::uint8_t>(len >> 8));
        z.push_back(static_cast<std::uint8_t>(~len));
        z.push_back(static_cast<std::uint8_t>(~len >> 8));
        z.insert(z.end(), d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + len));
        at += len;
    } while (at < d.size());
    std::uint32_t s1 = 1, s2 = 0;
    for (std::uint8_t b : d) {
        s1 = (s1 + b) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    put_be32(z, s2 << 16 | s1);
    return z;
}

// The whole file: IHDR, PLTE and tRNS when present, one IDAT, IEND.
inline std::vector<std::uint8_t> file(const scan_image &im) {
    std::vector<std::uint8_t> f = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> ihdr;
    put_be32(ihdr, im.width);
    put_be32(ihdr, im.height);
    ihdr.push_back(static_cast<std::uint8_t>(im.depth));
    ihdr.push_back(static_cast<std::uint8_t>(im.color_type));
    ihdr.insert(ihdr.end(), {0, 0, 0});
    chunk(f, "IHDR", ihdr);
    if (im.has_plte) chunk(f, "PLTE", im.plte);
    if (im.has_trns) chunk(f, "tRNS", im.trns);
    chunk(f, "IDAT", stored_zlib(im.scanlines));
    chunk(f, "IEND", {});
    return f;
}

// The colour types and depths the decoder takes.
struct kind {
    int color_type, depth;
};
constexpr kind kKinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                           {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

}  // namespace pngref

#endif
