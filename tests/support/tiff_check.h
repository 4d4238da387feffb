// What the TIFF reader's tests share: the picture's samples read back, a
// file listed and decoded, and short ways to vary a shape.
#ifndef PAGINO_TEST_TIFF_CHECK_H
#define PAGINO_TEST_TIFF_CHECK_H

#include "base/picture.h"
#include "support.h"
#include "tiff/tiff.h"
#include "tiff_files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tifftest {

inline constexpr int kNone = 1, kLzw = 5, kDeflate = 8, kAdobeDeflate = 32946, kPackBits = 32773;

inline unsigned sample_of(const decoded_picture &p, std::size_t x, std::size_t y, int k) {
    const int n = p.colors + (p.alpha ? 1 : 0);
    const std::uint8_t *row = p.rows.get() + y * p.row_bytes;
    const std::size_t i = x * static_cast<std::size_t>(n) + static_cast<std::size_t>(k);
    if (p.bits == 16) return (unsigned{row[2 * i]} << 8) | row[2 * i + 1];
    if (p.bits == 8) return row[i];
    const std::size_t bit = i * static_cast<std::size_t>(p.bits);
    return (row[bit / 8] >> (8 - p.bits - bit % 8)) & ((1u << p.bits) - 1);
}

struct listed {
    bytes file;
    tiff_images images;
    const char *error = nullptr;
};

inline listed list_file(const std::string &path) {
    listed l;
    l.file = testsupport::read_file(path);
    l.error = tiff_list(l.file.data(), l.file.size(), &l.images);
    return l;
}

inline listed list_bytes(const bytes &b) {
    listed l;
    l.file = b;
    l.error = tiff_list(l.file.data(), l.file.size(), &l.images);
    return l;
}

// Decodes image i of a listed file; the message, or "" on success.
inline std::string decode(const listed &l, std::uint32_t i, decoded_picture *pic) {
    const char *e = tiff_decode(l.file.data(), l.file.size(), l.images.images.get()[i], pic);
    return e ? e : "";
}

// Whether every kept sample of the picture is what libtiff read, grey
// inverted where the file stores white as 0.  The first mismatch in *why.
inline bool same_samples(const decoded_picture &pic, const std::vector<std::uint16_t> &ref, const shape &s, std::string *why) {
    const int keep = pic.colors + (pic.alpha ? 1 : 0);
    const unsigned top = s.bits == 16 ? 65535u : (1u << s.bits) - 1;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int k = 0; k < keep; ++k) {
                unsigned want = ref[(static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) + static_cast<std::size_t>(x)) * static_cast<std::size_t>(s.samples) + static_cast<std::size_t>(k)];
                if (s.photometric == 0 && k == 0) want = top - want;
                const unsigned got = sample_of(pic, static_cast<std::size_t>(x), static_cast<std::size_t>(y), k);
                if (got != want) {
                    *why = "pixel " + std::to_string(x) + "," + std::to_string(y) + " sample " + std::to_string(k) +
                           ": " + std::to_string(got) + " instead of " + std::to_string(want);
                    return false;
                }
            }
    // The bits that end a row are 0.
    const std::size_t row_bits = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(keep) * static_cast<std::size_t>(pic.bits);
    if (row_bits % 8)
        for (int y = 0; y < s.height; ++y)
            if (pic.rows.get()[static_cast<std::size_t>(y) * pic.row_bytes + pic.row_bytes - 1] & (0xFFu >> (row_bits % 8))) {
                *why = "padding bits set in row " + std::to_string(y);
                return false;
            }
    return true;
}

inline shape make(int samples, int bits, int photometric, int compression) {
    shape s;
    s.samples = samples;
    s.bits = bits;
    s.photometric = photometric;
    s.compression = compression;
    return s;
}
inline shape strips(shape s, int rps) { s.rows_per_strip = rps; return s; }
inline shape tiles(shape s, int w, int h) { s.tile_w = w; s.tile_h = h; s.width = 37; s.height = 21; return s; }
inline shape planar(shape s) { s.planar = 2; return s; }
inline shape predictor(shape s) { s.predictor = 2; return s; }
inline shape lsb_first(shape s) { s.fill_order = 2; return s; }
inline shape extra(shape s, std::uint16_t kind) { s.extra = {kind}; return s; }

}  // namespace tifftest

#endif
