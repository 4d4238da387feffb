// Whole conversions of the formats beside PNG and JPEG (TIFF, GIF, BMP,
// netpbm, JPEG 2000 and multi-picture JPEG), from memory, with fuzzed
// settings: the listing of each entry's pictures, their loaders side by
// side, the passthrough forms and their checks, the compact forms of the
// decoded pictures and the writer together.  The first byte names the
// format the images are meant as: each image must then begin as that
// format does, and its declared size is held below what a run can afford
// (the decoders' own bound is far above it).  The next four bytes choose
// the settings; the rest is one or more images separated by "~PG~".  A
// conversion may fail; one that succeeds hands back a whole document, one
// that fails nothing but its reason.
#include "pagino.h"
#include "convert_check.h"

#include "bmp/bmp.h"
#include "gif/gif.h"
#include "jp2/jp2.h"
#include "pnm/pnm.h"
#include "tiff/tiff.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace pagino;

namespace {

constexpr std::uint64_t kMostPixels = std::uint64_t{1} << 20;

constexpr const char *kCompression[] = {"compact", "stored"};
constexpr const char *kFrames[] = {"first", "all"};
constexpr const char *kPaper[] = {"image", "A4", "200x100", "3x3"};
constexpr const char *kGrid[] = {"1x1", "2x2", "3x1", "1x2"};
constexpr const char *kOrientation[] = {"as-given", "auto", "landscape", "portrait"};
constexpr const char *kSwitch[] = {"on", "off"};
constexpr const char *kThreads[] = {"1", "2", "auto", "3"};
constexpr const char *kDpi[] = {"150", "72", "1", "10000"};

struct choice {
    const char *name;
    const char *const *texts;
    unsigned count;
};
template <unsigned N>
constexpr choice of(const char *name, const char *const (&texts)[N]) {
    return {name, texts, N};
}
constexpr choice kChoices[] = {of("compression", kCompression), of("frames", kFrames),   of("page-size", kPaper),
                               of("grid", kGrid),               of("orientation", kOrientation),
                               of("auto-orient", kSwitch),      of("dpi-from-file", kSwitch),
                               of("threads", kThreads),         of("dpi", kDpi)};

std::uint64_t le(const std::uint8_t *p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// A netpbm header's width and height (P1 to P6, or PAM's keywords), or 0.
std::uint64_t pnm_pixels(const std::uint8_t *p, std::uint64_t n) {
    std::uint64_t numbers[2] = {0, 0};
    int found = 0;
    const bool pam = n > 1 && p[1] == '7';
    for (std::uint64_t i = 2; i < n && i < 512 && found < 2; ++i) {
        if (p[i] == '#') {
            while (i < n && p[i] != '\n') ++i;
            continue;
        }
        if (pam && (p[i] == 'W' || p[i] == 'H') && i + 6 < n) {
            // WIDTH and HEIGHT, each followed by its number.
            const int which = p[i] == 'W' ? 0 : 1;
            std::uint64_t j = i;
            while (j < n && !std::isspace(p[j])) ++j;
            while (j < n && std::isspace(p[j])) ++j;
            std::uint64_t v = 0;
            while (j < n && std::isdigit(p[j]) && v < (1u << 30)) v = v * 10 + (p[j++] - '0');
            numbers[which] = v;
            ++found;
            i = j;
            continue;
        }
        if (!pam && std::isdigit(p[i])) {
            std::uint64_t v = 0;
            while (i < n && std::isdigit(p[i]) && v < (1u << 30)) v = v * 10 + (p[i++] - '0');
            numbers[found++] = v;
        }
    }
    return found == 2 ? numbers[0] * numbers[1] : 0;
}

// Whether an image of the format is small enough for a run to decode:
// every picture it declares at most kMostPixels.
bool affordable(int format, const std::uint8_t *p, std::uint64_t n) {
    switch (format) {
    case 0: {
        if (!tiff_signature(p, n)) return false;
        tiff_images list;
        if (tiff_list(p, n, &list) != nullptr) return true;
        if (list.count > 16) return false;
        for (std::uint32_t i = 0; i < list.count; ++i) {
            const tiff_image &im = list.images.get()[i];
            if (std::uint64_t(im.width) * std::uint64_t(im.height) > kMostPixels) return false;
        }
        return true;
    }
    case 1: return gif_signature(p, n) && n >= 10 && le(p + 6, 2) * le(p + 8, 2) <= kMostPixels;
    case 2: {
        if (!bmp_signature(p, n) || n < 26) return false;
        const std::uint64_t w = std::uint64_t(std::abs(std::int64_t(std::int32_t(le(p + 18, 4)))));
        const std::uint64_t h = std::uint64_t(std::abs(std::int64_t(std::int32_t(le(p + 22, 4)))));
        return le(p + 14, 4) == 12 ? le(p + 18, 2) * le(p + 20, 2) <= kMostPixels : w * h <= kMostPixels;
    }
    case 3: return pnm_signature(p, n) && pnm_pixels(p, n) <= kMostPixels;
    case 4: return jp2_signature(p, n);  // embedded, never decoded
    default: return n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;  // a JPEG, many pictures or one
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    constexpr std::size_t kHead = 5;
    if (size < kHead) return 0;
    const int format = data[0] % 6;
    std::vector<pagino_memory_image> images;
    static constexpr char kMarker[4] = {'~', 'P', 'G', '~'};
    const std::uint8_t *p = data + kHead, *end = data + size, *start = p;
    while (p + 4 <= end) {
        if (std::memcmp(p, kMarker, 4) == 0) {
            images.push_back({start, std::uint64_t(p - start)});
            p += 4;
            start = p;
        } else {
            ++p;
        }
    }
    images.push_back({start, std::uint64_t(end - start)});
    if (images.size() > 4) return 0;
    // Each image in an allocation of its own size, so that a read past its
    // end meets the sanitizer.
    std::vector<std::vector<std::uint8_t>> held;
    for (pagino_memory_image &im : images) {
        if (!affordable(format, im.data, im.size)) return 0;
        held.emplace_back(im.data, im.data + im.size);
    }
    for (std::size_t i = 0; i < images.size(); ++i) images[i].data = held[i].data();

    pagino_context *ctx = pagino_context_new();
    if (!ctx) return 0;
    // Three bits of the four setting bytes for each choice: whether to set
    // it, and which text.
    std::uint32_t bits = std::uint32_t(le(data + 1, 4));
    for (const choice &c : kChoices) {
        const unsigned b = bits & 7;
        bits >>= 3;
        if (b & 1) pagino_context_set_text(ctx, c.name, c.texts[(b >> 1) % c.count]);
    }
    convert_and_check(ctx, images);
    return 0;
}
