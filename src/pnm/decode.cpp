// The samples of a netpbm image: text numbers (or '0' and '1' characters in
// plain PBM) in the plain forms, bytes in the raw forms and PAM (two bytes
// big-endian a sample when maxval is above 255, PBM rows packed eight
// pixels a byte, most significant bit first).  Every sample is checked
// against the maxval, and the raster's length against what the file holds
// before anything is allocated.
#include "base/picture_make.h"
#include "pnm/pnm.h"
#include "pnm/reader.h"

#include <cstring>

namespace pagino {

namespace pnm {
namespace {

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The depth a picture keeps an image's samples at: what holds maxval
// exactly where a depth does (1, 3, 15 for grey; 255, 65535), else the
// next depth up, with the samples scaled.
int out_bits(const header &h) {
    if (h.bilevel) return 1;
    if (h.colors == 1 && !h.alpha) {
        if (h.maxval == 1) return 1;
        if (h.maxval == 3) return 2;
        if (h.maxval == 15) return 4;
    }
    return h.maxval <= 255 ? 8 : 16;
}

// Where the samples of the picture go, in file order.
class sample_sink {
public:
    sample_sink(const header &h, decoded_picture *p)
        : p_(p), bits_(p->bits), maxval_(h.maxval), invert_(h.bilevel),
          per_row_(static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.colors + h.alpha)) {
        std::uint32_t top = (1u << bits_) - 1;
        scale_ = maxval_ != top && !invert_;
        out_max_ = top;
    }
    void put(std::uint32_t v) {
        if (scale_) v = static_cast<std::uint32_t>((std::uint64_t{v} * out_max_ + maxval_ / 2) / maxval_);
        if (invert_) v ^= 1;
        std::uint8_t *row = p_->rows.get() + row_ * p_->row_bytes;
        if (bits_ == 8) {
            row[col_] = static_cast<std::uint8_t>(v);
        } else if (bits_ == 16) {
            row[2 * col_] = static_cast<std::uint8_t>(v >> 8);
            row[2 * col_ + 1] = static_cast<std::uint8_t>(v);
        } else {
            std::uint64_t bit = col_ * static_cast<std::uint64_t>(bits_);
            row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | v << (8 - bits_ - bit % 8));
        }
        if (++col_ == per_row_) {
            col_ = 0;
            ++row_;
        }
    }

private:
    decoded_picture *p_;
    int bits_;
    std::uint32_t maxval_, out_max_ = 0;
    bool invert_, scale_ = false;
    std::uint64_t per_row_, col_ = 0, row_ = 0;
};

// A sink that keeps nothing: for finding where a plain image ends.
struct no_sink {
    void put(std::uint32_t) {}
};

// The plain samples of h from h.raster, each handed to sink; *end is set
// past the last one.
template <class Sink>
const char *read_plain(const header &h, const std::uint8_t *d, std::uint64_t n, Sink *sink, std::uint64_t *end) {
    std::uint64_t count = static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height) *
                          static_cast<std::uint64_t>(h.colors + h.alpha);
    std::uint64_t p = h.raster;
    for (std::uint64_t i = 0; i < count; ++i) {
        while (p < n && (is_space(d[p]) || d[p] == '#')) {
            if (d[p] == '#')
                while (p < n && d[p] != '\n' && d[p] != '\r') ++p;
            else
                ++p;
        }
        if (p >= n) return kMsgTruncated;
        std::uint32_t v = 0;
        if (h.bilevel) {
            // Plain PBM's samples are single characters, blanks between
            // them being optional.
            if (d[p] != '0' && d[p] != '1') return kMsgBadSample;
            v = d[p++] - '0';
        } else {
            if (d[p] < '0' || d[p] > '9') return kMsgBadSample;
            while (p < n && d[p] >= '0' && d[p] <= '9') {
                v = v * 10 + (d[p++] - '0');
                if (v > h.maxval) return kMsgAboveMaxval;
            }
        }
        sink->put(v);
    }
    *end = p;
    return nullptr;
}

// The raw samples of h (already known to be in the file) into p.
const char *read_raw(const header &h, const std::uint8_t *d, decoded_picture *p) {
    const std::uint8_t *s = d + h.raster;
    auto height = static_cast<std::uint64_t>(h.height);
    if (h.bilevel) {
        // Rows are as the picture lays them out, but 1 is black: inverted,
        // and the bits past the width cleared again.
        std::uint64_t rb = p->row_bytes;
        auto tail = static_cast<unsigned>(h.width % 8);
        std::uint8_t last_mask = static_cast<std::uint8_t>(tail ? 0xFF << (8 - tail) : 0xFF);
        for (std::uint64_t y = 0; y < height; ++y) {
            std::uint8_t *row = p->rows.get() + y * rb;
            for (std::uint64_t i = 0; i < rb; ++i) row[i] = static_cast<std::uint8_t>(~s[y * rb + i]);
            row[rb - 1] &= last_mask;
        }
        return nullptr;
    }
    std::uint64_t samples = static_cast<std::uint64_t>(h.width) * height * static_cast<std::uint64_t>(h.colors + h.alpha);
    if ((h.maxval == 255 && p->bits == 8) || (h.maxval == 65535 && p->bits == 16)) {
        std::memcpy(p->rows.get(), s, samples * (p->bits / 8));
        return nullptr;
    }
    sample_sink sink(h, p);
    if (h.maxval <= 255) {
        for (std::uint64_t i = 0; i < samples; ++i) {
            if (s[i] > h.maxval) return kMsgAboveMaxval;
            sink.put(s[i]);
        }
    } else {
        for (std::uint64_t i = 0; i < samples; ++i) {
            std::uint32_t v = std::uint32_t{s[2 * i]} << 8 | s[2 * i + 1];
            if (v > h.maxval) return kMsgAboveMaxval;
            sink.put(v);
        }
    }
    return nullptr;
}

// Where the image of h ends, reading a plain one through: null, or why it
// is not whole.
const char *image_end(const header &h, const std::uint8_t *d, std::uint64_t n, std::uint64_t *end) {
    if (h.plain) {
        no_sink none;
        return read_plain(h, d, n, &none, end);
    }
    std::uint64_t len = raw_length(h);
    if (len > n - h.raster) return kMsgTruncated;
    *end = h.raster + len;
    return nullptr;
}

// The header of image `index`, walking past the ones before it.
const char *find_image(const std::uint8_t *d, std::uint64_t n, std::uint32_t index, header *h) {
    std::uint64_t at = 0;
    for (std::uint32_t i = 0;; ++i) {
        if (const char *e = read_header(d, n, at, h)) return i == 0 ? e : kMsgNoImage;
        if (i == index) return nullptr;
        std::uint64_t end = 0;
        if (image_end(*h, d, n, &end)) return kMsgNoImage;
        at = end;
        while (at < n && is_space(d[at])) ++at;
        if (at >= n) return kMsgNoImage;
    }
}

}  // namespace
}  // namespace pnm

const char *pnm_count(const std::uint8_t *data, std::uint64_t size, std::uint32_t *count) {
    using namespace pnm;
    header h;
    if (const char *e = read_header(data, size, 0, &h)) return e;
    std::uint32_t images = 0;
    std::uint64_t at = 0;
    for (;;) {
        std::uint64_t end = 0;
        if (const char *e = image_end(h, data, size, &end)) {
            if (images == 0) return e;
            break;
        }
        ++images;
        at = end;
        while (at < size && is_space(data[at])) ++at;
        if (at >= size || images == UINT32_MAX || read_header(data, size, at, &h)) break;
    }
    *count = images;
    return nullptr;
}

const char *pnm_decode(const std::uint8_t *data, std::uint64_t size, std::uint32_t index, decoded_picture *out) {
    using namespace pnm;
    header h;
    if (const char *e = find_image(data, size, index, &h)) return e;
    if (!h.plain && raw_length(h) > size - h.raster) return kMsgTruncated;
    // Every plain sample takes at least a byte: a file too short for its
    // declared size is refused before its rows are allocated.
    if (h.plain && static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height) *
                           static_cast<std::uint64_t>(h.colors + h.alpha) > size - h.raster)
        return kMsgTruncated;
    decoded_picture p;
    if (!picture_make_rows(&p, h.width, h.height, h.colors, out_bits(h), h.alpha)) return kMsgOutOfMemory;
    if (h.plain) {
        sample_sink sink(h, &p);
        std::uint64_t end = 0;
        if (const char *e = read_plain(h, data, size, &sink, &end)) return e;
    } else if (const char *e = read_raw(h, data, &p)) {
        return e;
    }
    *out = std::move(p);
    return nullptr;
}

decode_fault pnm_fault(const char *message) {
    using namespace pnm;
    if (message == nullptr) return decode_fault::damaged;
    if (message_in(message, kOtherTexts.not_pnm)) return decode_fault::not_format;
    if (message_in(message, kOtherTexts.too_large)) return decode_fault::too_large;
    if (message_in(message, kOtherTexts.out_of_memory)) return decode_fault::out_of_memory;
    if (message_in(message, kRefusedTexts)) return decode_fault::unsupported;
    return decode_fault::damaged;
}

}  // namespace pagino
