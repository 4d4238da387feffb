// What the TIFF reader's tests share: the picture's samples read back, a
// file listed and decoded, and short ways to vary a shape.
#ifndef PAGINO_TEST_TIFF_CHECK_H
#define PAGINO_TEST_TIFF_CHECK_H

#include "base/picture.h"
#include "support.h"
#include "tiff/tiff.h"
#include "tiff_files.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace pagino;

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

// A file read in parts from a copy of its bytes: what was asked for, and
// where forgotten parts are spoilt, so that a call that looked at them again
// without reading them would see it.
struct parts_source {
    const bytes *file;
    std::uint64_t asked = 0;
    static bool read(void *user, std::uint64_t at, std::uint64_t n, std::uint8_t *to) {
        auto *f = static_cast<parts_source *>(user);
        if (at > f->file->size() || n > f->file->size() - at) return false;
        std::memcpy(to, f->file->data() + at, n);
        f->asked += n;
        return true;
    }
    static void forget(void *, std::uint64_t, std::uint64_t n, std::uint8_t *at) { std::memset(at, 0xEE, n); }
    tiff_part_reader reader(bool forgetting = false) {
        tiff_part_reader r;
        r.read = read;
        if (forgetting) r.forget = forget;
        r.user = this;
        return r;
    }
};

// A file's bytes as tiff_read_parts leaves them for the image at ifd, every
// byte it did not read set to `fill`, read in pages of `page` bytes; *read:
// the bytes it asked for.  Empty if it failed.
inline bytes read_in_parts(const bytes &file, std::uint64_t ifd, std::uint8_t fill, std::uint64_t *read = nullptr,
                           std::uint64_t page = 4096) {
    parts_source src{&file};
    bytes buf(file.size(), fill);
    if (tiff_read_parts(file.size(), ifd, src.reader(), buf.data(), page) != nullptr) return {};
    if (read) *read = src.asked;
    return buf;
}

// tiff_list_parts of a file, the rest of the buffer set to `fill` and what
// it forgets spoilt; *read: the bytes it asked for.
inline const char *list_in_parts(const bytes &file, std::uint8_t fill, tiff_images *out, std::uint64_t *read = nullptr) {
    parts_source src{&file};
    bytes buf(file.size(), fill);
    const char *e = tiff_list_parts(file.size(), src.reader(true), buf.data(), out);
    if (read) *read = src.asked;
    return e;
}

// What the calls on image i of the bytes give, in words: its description,
// its decode, its check and its passthrough form.
inline std::string reading_of(const bytes &b, std::uint64_t ifd) {
    std::string out;
    auto say = [&](const char *what, std::uint64_t v) { out += std::string(what) + "=" + std::to_string(v) + " "; };
    tiff_image img;
    if (const char *e = tiff_image_at(b.data(), b.size(), ifd, &img)) return std::string("image: ") + e;
    say("w", std::uint64_t(img.width)), say("h", std::uint64_t(img.height)), say("colors", std::uint64_t(img.colors));
    say("bits", std::uint64_t(img.out_bits)), say("alpha", img.out_alpha), say("cost", img.decode_bytes);
    say("icc", img.icc_len), say("dpi", std::uint64_t(img.x_dpi * 1000)), say("orientation", std::uint64_t(img.orientation));
    out += std::string("refusal=") + (img.refusal ? img.refusal : "") + " ";
    decoded_picture pic;
    const char *e = tiff_decode(b.data(), b.size(), img, &pic);
    out += std::string("decode=") + (e ? e : "") + " ";
    if (!e) {
        out += std::string(reinterpret_cast<const char *>(pic.rows.get()), pic.row_bytes * std::uint64_t(pic.height));
        if (pic.palette) out += std::string(reinterpret_cast<const char *>(pic.palette.get()), 3 * pic.palette_entries);
        if (pic.icc) out += std::string(reinterpret_cast<const char *>(pic.icc.get()), pic.icc_len);
    }
    e = tiff_check(b.data(), b.size(), img);
    out += std::string(" check=") + (e ? e : "") + " ";
    tiff_pass pass;
    e = tiff_passthrough(b.data(), b.size(), img, &pass);
    out += std::string("pass=") + (e ? e : "") + " ";
    say("kind", std::uint64_t(pass.kind)), say("k", std::uint64_t(pass.k)), say("components", std::uint64_t(pass.components));
    if (pass.owned) out += std::string(reinterpret_cast<const char *>(pass.owned.get()), pass.length);
    else if (pass.kind != tiff_pass_kind::none) out += std::string(reinterpret_cast<const char *>(b.data() + pass.offset), pass.length);
    return out;
}

// Whether the file read in parts, each part alone, with the bytes left out
// set to 0 or to 0xFF, lists as the whole file does and reads the same for
// every image.  What differs first in *why.
inline bool parts_read_as_whole(const bytes &file, std::string *why) {
    tiff_images whole;
    const char *e = tiff_list(file.data(), file.size(), &whole);
    for (std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{0xFF}}) {
        tiff_images parts;
        const char *pe = list_in_parts(file, fill, &parts);
        if ((e == nullptr) != (pe == nullptr) || (e && std::strcmp(e, pe) != 0) || whole.count != parts.count)
            return *why = std::string("listed otherwise: ") + (pe ? pe : "no message"), false;
        for (std::uint32_t i = 0; i < whole.count; ++i) {
            const std::uint64_t ifd = whole.images.get()[i].ifd;
            if (parts.images.get()[i].ifd != ifd || parts.images.get()[i].decode_bytes != whole.images.get()[i].decode_bytes)
                return *why = "image " + std::to_string(i) + " listed otherwise", false;
            const bytes mine = read_in_parts(file, ifd, fill, nullptr, 1);
            if (mine.size() != file.size()) return *why = "image " + std::to_string(i) + "'s parts could not be read", false;
            if (reading_of(mine, ifd) != reading_of(file, ifd))
                return *why = "image " + std::to_string(i) + " read otherwise with fill " + std::to_string(fill), false;
        }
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
