// The streams of the compact reductions: rows filtered with the PNG
// predictors (the filter chosen row by row) and deflated by the library's
// encoder, which is what /FlateDecode with /Predictor 15 undoes; rows coded
// again more thoroughly once their form is chosen; palettes as literal
// strings; and ICC profiles, which a reader takes only where their colour
// space has the components of the samples.
#include "pdf/compact_stages.h"

#include "flate/bands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pagino {

namespace compact {

// n bytes of z as out's own stream.  A stream is usually far smaller than
// the bound it was made in: the rest is given back.
bool own_stream(malloc_ptr<std::uint8_t> z, std::uint64_t n, pdf_blob *out) {
    if (void *shrunk = std::realloc(z.get(), n)) {
        z.release();
        z.reset(static_cast<std::uint8_t *>(shrunk));
    }
    out->data = z.get();
    out->size = n;
    out->owned = std::move(z);
    return true;
}

// height rows of row_bytes bytes, filtered and deflated into out.
bool deflate_rows(const std::uint8_t *rows, std::uint64_t row_bytes, std::int32_t height,
                  unsigned bpp, pdf_blob *out, malloc_ptr<std::uint8_t> *coded,
                  deflate_effort effort) {
    const std::uint64_t bound = zdeflate_bound(std::uint64_t(height) * (row_bytes + 1));
    malloc_ptr<std::uint8_t> z(static_cast<std::uint8_t *>(big_alloc(bound)));
    if (!z) return false;
    const std::uint64_t n = zdeflate_rows(rows, row_bytes, static_cast<std::uint64_t>(height), bpp, z.get(),
                                          effort, coded);
    return n != 0 && own_stream(std::move(z), n, out);
}

// The same, every row unfiltered: palette indices below 8 bits, whose
// neighbours' differences mean nothing, without the cost of trying the
// predictors.
bool deflate_unfiltered(const std::uint8_t *rows, std::uint64_t row_bytes, std::int32_t height, pdf_blob *out,
                        malloc_ptr<std::uint8_t> *coded, deflate_effort effort) {
    const std::uint64_t row = row_bytes + 1, size = std::uint64_t(height) * row;
    malloc_ptr<std::uint8_t> raw(static_cast<std::uint8_t *>(big_alloc(size ? size : 1)));
    malloc_ptr<std::uint8_t> z(static_cast<std::uint8_t *>(big_alloc(zdeflate_bound(size))));
    if (!raw || !z) return false;
    for (std::int32_t y = 0; y < height; ++y) {
        raw.get()[std::uint64_t(y) * row] = 0;
        std::memcpy(raw.get() + std::uint64_t(y) * row + 1, rows + std::uint64_t(y) * row_bytes, row_bytes);
    }
    const std::uint64_t n = zdeflate_bands(raw.get(), size, row, z.get(), 0, effort);
    if (coded) *coded = std::move(raw);
    return n != 0 && own_stream(std::move(z), n, out);
}

bool kept_rows::recode(pdf_blob *out, bool *plain) const {
    if (!data) return true;
    const std::uint64_t size = row_bytes * std::uint64_t(height);
    malloc_ptr<std::uint8_t> z(static_cast<std::uint8_t *>(std::malloc(zdeflate_bound(size))));
    if (!z) return false;
    const std::uint64_t n = zdeflate(data.get(), size, row_bytes, z.get(), deflate_effort::thorough);
    if (n == 0) return false;
    std::uint64_t h = 0;
    while (h < std::uint64_t(height) && data.get()[h * row_bytes] == 0) ++h;
    if (h == std::uint64_t(height) && row_bytes > 1) {
        const std::uint64_t samples = row_bytes - 1, bare = samples * h;
        malloc_ptr<std::uint8_t> rows(static_cast<std::uint8_t *>(std::malloc(bare ? bare : 1)));
        malloc_ptr<std::uint8_t> zb(static_cast<std::uint8_t *>(std::malloc(zdeflate_bound(bare))));
        if (!rows || !zb) return false;
        for (std::uint64_t y = 0; y < h; ++y)
            std::memcpy(rows.get() + y * samples, data.get() + y * row_bytes + 1, samples);
        const std::uint64_t m = zdeflate(rows.get(), bare, samples, zb.get(), deflate_effort::thorough);
        if (m == 0) return false;
        if (m < n + kPredictorText && m < out->size + kPredictorText) {
            *plain = true;
            return own_stream(std::move(zb), m, out);
        }
    }
    if (n < out->size) return own_stream(std::move(z), n, out);
    return true;
}

unsigned bytes_per_pixel(int samples, int bits) {
    unsigned b = static_cast<unsigned>(samples * bits / 8);
    return b ? b : 1;
}

// A palette's " hival (bytes)", for /Indexed: the bytes as a literal
// string, half the size of hexadecimal digits.  Beside the delimiters, the
// line ends are escaped: a reader turns a bare carriage return in a string
// into a line feed, and Ghostscript loses bare line feeds of a string in an
// object stream.
std::string lookup_text(const char *bytes, std::size_t n, std::size_t entries) {
    char head[32];
    std::snprintf(head, sizeof head, " %zu (", entries ? entries - 1 : 0);
    std::string text(head);
    text.reserve(text.size() + n + n / 8 + 1);
    for (std::size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == '\\' || c == '(' || c == ')') {
            text += '\\';
            text += c;
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else {
            text += c;
        }
    }
    text += ')';
    return text;
}

}  // namespace compact

int icc_components(const std::uint8_t *icc, std::uint64_t n) {
    if (!icc || n < 128) return 0;
    const std::uint64_t size = (std::uint64_t{icc[0]} << 24) | (std::uint64_t{icc[1]} << 16) |
                               (std::uint64_t{icc[2]} << 8) | icc[3];
    if (size != n) return 0;
    if (std::memcmp(icc + 16, "GRAY", 4) == 0) return 1;
    if (std::memcmp(icc + 16, "RGB ", 4) == 0) return 3;
    if (std::memcmp(icc + 16, "CMYK", 4) == 0) return 4;
    return 0;
}

bool pdf_compact_icc(const std::uint8_t *icc, std::uint64_t n, pdf_blob *out) {
    malloc_ptr<std::uint8_t> z(static_cast<std::uint8_t *>(std::malloc(zdeflate_bound(n))));
    if (!z) return false;
    const std::uint64_t len = zdeflate(icc, n, 0, z.get());
    if (len == 0) return false;
    out->data = z.get();
    out->size = len;
    out->owned = std::move(z);
    return true;
}

}  // namespace pagino
