// Whole conversions from memory with fuzzed settings: the settings parser,
// the page layout, the loaders, the compact image forms, the deflate
// encoder and the document writer together.  The first eight bytes choose
// the settings (from texts the parser takes and texts it must refuse, a
// nibble each), the
// rest is one or more images separated by the marker "~PG~".  A conversion
// may fail; one that succeeds must hand back a whole document.
#include "pagino.h"
#include "convert_check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct choice {
    const char *name;
    const char *const *texts;
    std::size_t count;
};

constexpr const char *kPaper[] = {"image", "A4", "letter", "a3", "B5", "c6", "legal",
                                  "400x300", "210mmx297mm", "3x3", "8.5inx11in", "2cmx1in",
                                  "14400x14400", "2x2", "A11", "10xx"};
constexpr const char *kOrientation[] = {"portrait", "landscape", "auto", "sideways"};
constexpr const char *kMargin[] = {"0", "10", "1cm", "5mm:1in", "1:2:3:4", "2in", "-1", "300"};
constexpr const char *kFit[] = {"into", "shrink", "enlarge", "fill", "exact", "none"};
constexpr const char *kAlign[] = {"center", "top", "bottom", "left", "right",
                                  "top-left", "top-right", "bottom-left", "bottom-right"};
constexpr const char *kGrid[] = {"1x1", "2x2", "3x1", "1x4", "0x3", "2x3"};
constexpr const char *kGap[] = {"0", "5", "2mm", "1in"};
constexpr const char *kDpi[] = {"150", "72", "300", "1", "10000", "96"};
constexpr const char *kSwitch[] = {"on", "off"};
constexpr const char *kCompression[] = {"compact", "compact", "compact", "stored"};
constexpr const char *kPdfa[] = {"off", "1b", "2b", "2u", "3b", "1b", "4b"};
constexpr const char *kPageLabels[] = {"off", "i:2", "I:1,5", "i:0", "i:1000000"};

template <std::size_t N>
constexpr choice of(const char *name, const char *const (&texts)[N]) {
    return {name, texts, N};
}

constexpr choice kChoices[] = {
    of("page-size", kPaper), of("orientation", kOrientation), of("margin", kMargin),
    of("fit", kFit),         of("align", kAlign),             of("grid", kGrid),
    of("gap", kGap),         of("dpi", kDpi),                 of("compression", kCompression),
    of("auto-orient", kSwitch), of("dpi-from-file", kSwitch),
    // The archival checks and flattening, and the objects after the pages.
    of("pdfa", kPdfa),       of("flatten", kSwitch),          of("bookmarks", kSwitch),
    of("page-labels", kPageLabels),
};

// A PNG whose header asks for more pixels than a fuzzer should allocate is
// left out: the decoder's own bound is far above what a run can afford.
bool small_enough(const std::uint8_t *p, std::size_t n) {
    static constexpr std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n < 24 || std::memcmp(p, kSig, 8) != 0) return true;
    auto be32 = [](const std::uint8_t *q) {
        return std::uint32_t(q[0]) << 24 | std::uint32_t(q[1]) << 16 | std::uint32_t(q[2]) << 8 | q[3];
    };
    return std::uint64_t(be32(p + 16)) * be32(p + 20) <= (1u << 22);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    constexpr std::size_t kSettingBytes = 8;
    if (size < kSettingBytes) return 0;
    std::vector<pagino_memory_image> images;
    static constexpr char kMarker[4] = {'~', 'P', 'G', '~'};
    const std::uint8_t *p = data + kSettingBytes, *end = data + size, *start = p;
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
    if (images.size() > 8) return 0;
    for (const auto &im : images)
        if (!small_enough(im.data, im.size)) return 0;

    pagino_context *ctx = pagino_context_new();
    if (!ctx) return 0;
    // Each setting byte: its low bit says whether to set it, the rest which
    // text.  A refused text must leave the context as it was, so the run
    // goes on either way.
    const std::size_t n_choices = sizeof kChoices / sizeof kChoices[0];
    for (std::size_t i = 0; i < n_choices; ++i) {
        const std::uint8_t b = data[i % kSettingBytes] >> (i / kSettingBytes * 4);
        if (!(b & 1)) continue;
        const choice &c = kChoices[i];
        pagino_context_set_text(ctx, c.name, c.texts[(b >> 1) % c.count]);
    }
    if (data[7] & 0x80) pagino_context_set_text(ctx, "title", "fuzz");
    convert_and_check(ctx, images);
    return 0;
}
