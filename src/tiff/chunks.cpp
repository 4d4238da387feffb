// One chunk (a strip or a tile) from the file's bytes to rows of samples:
// its bits put in order (FillOrder 2 stores each byte's bits the other way
// round, whatever the compression but JPEG, whose data is bytes), its
// compression undone, then its predictor.  Each decompressor fills exactly
// the rows wanted and reads no further: data a writer left past them (the
// rest of a tile below the image, a last strip coded at full length) is
// not looked at, as libtiff does not look at it; data that stops before
// them is an error.
#include "flate/flate.h"
#include "pagino.h"
#include "tiff/fax.h"
#include "tiff/reader.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

namespace tiffdec {

namespace {

constexpr const char *kMsgZlibHeader = "tiff: bad zlib header in Deflate data";

constexpr std::uint8_t reverse_byte(unsigned b) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
    return static_cast<std::uint8_t>(r);
}

struct reversed_table {
    std::uint8_t v[256];
};
constexpr reversed_table make_reversed() {
    reversed_table t{};
    for (unsigned b = 0; b < 256; ++b) t.v[b] = reverse_byte(b);
    return t;
}
constexpr reversed_table kReversed = make_reversed();

void reverse_bits(const std::uint8_t *src, std::uint8_t *dst, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) dst[i] = kReversed.v[src[i]];
}

// A zlib stream (RFC 1950): the header checked, then the deflate data
// inflated.  The Adler-32 is not checked: a writer may pad a strip after
// it, and the decoder cannot tell where the deflate data ends.
const char *inflate_chunk(const std::uint8_t *src, std::uint64_t n, std::uint8_t *dst, std::uint64_t need) {
    if (n < 2 || (src[0] & 0x0F) != 8 || (src[0] >> 4) > 7 || ((src[0] << 8) | src[1]) % 31 != 0 ||
        (src[1] & 0x20))
        return kMsgZlibHeader;
    const std::int64_t got = zo_inflate(src + 2, n - 2, dst, need);
    if (got >= 0) return static_cast<std::uint64_t>(got) == need ? nullptr : kMsgDataEnds;
    // The stream holds more than the rows wanted (or is damaged): the
    // rows are taken from its start through a window.
    constexpr std::size_t kWindow = std::size_t{256} << 10;
    malloc_ptr<std::uint8_t> window(static_cast<std::uint8_t *>(std::malloc(kWindow)));
    if (!window) return kMsgOutOfMemory;
    std::uint64_t have = 0;
    const std::int64_t r = inflate_each(src + 2, n - 2, ~std::uint64_t{0}, window.get(), kWindow,
                                        [&](const std::uint8_t *span, std::size_t len) {
                                            const std::uint64_t k = len < need - have ? len : need - have;
                                            std::memcpy(dst + have, span, k);
                                            have += k;
                                            return have < need;
                                        });
    if (have == need) return nullptr;
    return r == -1 ? kMsgCorrupt : kMsgDataEnds;
}

// Fax data (compression 2, 3 and 4), which the fax decoder reads in
// either fill order itself.  Its rows come out as the file's samples: the
// coding's white runs as 0 bits whatever the photometric interpretation
// (libtiff codes and decodes them so), which finish_rows then maps.
const char *fax_chunk(const tiff_ifd &d, const std::uint8_t *src, std::uint64_t n, const chunk_rows &g,
                      std::uint8_t *dst) {
    fax_params p;
    p.columns = static_cast<std::int32_t>(g.width);
    p.rows = static_cast<std::int32_t>(g.rows);
    p.coding = d.compression == 2 ? fax_params::kModifiedHuffman : d.compression == 3 ? fax_params::kGroup3 : fax_params::kGroup4;
    p.two_d = d.compression == 3 && (d.t4_options & 1);
    p.byte_aligned = d.compression == 3 && (d.t4_options & 4);
    p.lsb_first = d.fill_order == 2;
    p.black_is_1 = true;
    switch (fax_decode(src, n, p, dst, g.row_bytes)) {
    case kFaxOk: return nullptr;
    case kFaxShort: return kMsgDataEnds;
    case kFaxMemory: return kMsgOutOfMemory;
    case kFaxUncompressed: return kMsgFaxUncompressed;
    default: return kMsgCorrupt;
    }
}

// Horizontal differencing undone: each sample is the sum of its own and
// the one of the pixel to its left, in the file's byte order at 16 bits.
void undo_predictor(const source &s, const tiff_ifd &d, const chunk_rows &g, std::uint8_t *rows) {
    const std::uint64_t n = g.width * static_cast<std::uint64_t>(g.samples), step = static_cast<std::uint64_t>(g.samples);
    for (std::uint64_t y = 0; y < g.rows; ++y) {
        std::uint8_t *r = rows + y * g.row_bytes;
        if (d.bits == 8) {
            for (std::uint64_t i = step; i < n; ++i) r[i] = static_cast<std::uint8_t>(r[i] + r[i - step]);
            continue;
        }
        const int hi = s.big_endian ? 0 : 1, lo = 1 - hi;
        for (std::uint64_t i = step; i < n; ++i) {
            std::uint8_t *p = r + 2 * i, *q = r + 2 * (i - step);
            const unsigned v = ((unsigned{p[hi]} << 8) | p[lo]) + ((unsigned{q[hi]} << 8) | q[lo]);
            p[hi] = static_cast<std::uint8_t>(v >> 8);
            p[lo] = static_cast<std::uint8_t>(v);
        }
    }
}

}  // namespace

const char *decode_chunk(const source &s, const tiff_ifd &d, std::uint64_t i, const chunk_rows &g,
                         std::uint8_t *dst) {
    std::uint64_t at, n;
    chunk_span(s, d, i, &at, &n);
    const std::uint64_t need = g.rows * g.row_bytes;
    const std::uint8_t *src = s.data + at;
    malloc_ptr<std::uint8_t> reversed;
    if (d.compression == 1) {
        // Only what the rows hold is read: a longer strip is left as it is.
        // A single strip whose count is short of its rows is read on to
        // the rows' end where the file holds them, as libtiff reads it
        // (writers have stored bogus counts there).
        if (n < need && layout_of(d).total == 1) n = need < s.size - at ? need : s.size - at;
        const std::uint64_t k = n < need ? n : need;
        if (d.fill_order == 2) reverse_bits(src, dst, k);
        else std::memcpy(dst, src, k);
        if (k < need) return kMsgDataEnds;
        return nullptr;
    }
    if (d.compression >= 2 && d.compression <= 4) return fax_chunk(d, src, n, g, dst);
    if (d.fill_order == 2) {
        reversed.reset(static_cast<std::uint8_t *>(std::malloc(n ? n : 1)));
        if (!reversed) return kMsgOutOfMemory;
        reverse_bits(src, reversed.get(), n);
        src = reversed.get();
    }
    const char *e = nullptr;
    switch (d.compression) {
    case 5: e = lzw_decode(src, n, dst, need); break;
    case 8: case 32946: e = inflate_chunk(src, n, dst, need); break;
    case 32773: e = packbits_decode(src, n, dst, need); break;
    default: e = kMsgCorrupt; break;  // describe() lets no other through
    }
    if (e) return e;
    if (d.predictor == 2 && (d.compression == 5 || d.compression == 8 || d.compression == 32946))
        undo_predictor(s, d, g, dst);
    return nullptr;
}

}  // namespace tiffdec

}  // namespace pagino
