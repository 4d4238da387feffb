// The PDF document, written front to back a page at a time, so that only
// the page in hand is held in memory however many pages the document has.
// The mode chosen at the start fixes the file structure (pdf/objects.h)
// and how a page's objects are written (document_stored.cpp,
// document_compact.cpp); what a page shows is the same in both
// (pdf/page.h).
#include "flate/flate.h"
#include "pdf/page.h"
#include "pdf/pdf.h"
#include "pdf/text.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace pagino {

namespace {

// pdf_write's words for each way the writer fails.
constexpr struct {
    pagino_status status;
    const char *text;
} kMessages[] = {
    {PAGINO_STATUS_BAD_ARGUMENTS, "pdf_write: bad arguments"},
    {PAGINO_STATUS_BAD_PAGE_SIZE_MODE, "pdf_write: bad page size mode"},
    {PAGINO_STATUS_BAD_IMAGE, "pdf_write: bad image"},
    {PAGINO_STATUS_JPEG_TWO_COMPONENTS, "pdf_write: a 2-component JPEG has no PDF colour space"},
    {PAGINO_STATUS_OUT_OF_MEMORY, "pdf_write: oom"},
    {PAGINO_STATUS_IMAGE_TOO_LARGE, "pdf_write: document too large"},
    {PAGINO_STATUS_DOCUMENT_TOO_LARGE, "pdf_write: document too large"},
    {PAGINO_STATUS_OUTPUT_OPEN, "pdf_write: cannot open output file"},
    {PAGINO_STATUS_OUTPUT_IS_DIRECTORY, "pdf_write: cannot open output file"},
    {PAGINO_STATUS_OUTPUT_NO_DIRECTORY, "pdf_write: cannot open output file"},
    {PAGINO_STATUS_OUTPUT_WRITE, "pdf_write: write failed"},
    {PAGINO_STATUS_PDFA_PAGE_UNIT, "pdf_write: a page longer than 14400 pt needs PDF 1.6, which PDF/A-1 does not have"},
};

}  // namespace

const char *pdf_message(pagino_status status) {
    for (const auto &m : kMessages)
        if (m.status == status) return m.text;
    return "";
}

namespace {

constexpr std::int64_t kMaxPixels = 200000000;  // bounds every copy of one image
// An xref entry holds a ten-digit offset.
constexpr std::uint64_t kMaxDocument = 9999999999ull;

bool bad_arguments(const output_file *out, std::int32_t count, const bool *alpha, std::int32_t dpi,
                   std::int32_t compression) {
    const bool compact = compression == kPdfCompact;
    return !out || (!alpha && !compact) || dpi < kDpiMin || dpi > kDpiMax || count < 1 ||
           (compression != kPdfStored && !compact);
}

}  // namespace

pagino_status pdf_check_page(const pdf_page &im) {
    const bool is_jpeg = im.jpeg || im.jpeg_fd >= 0;
    // A page must carry exactly one kind of data.
    const int kinds = (im.rgba != nullptr) + (im.cmyka != nullptr) + (im.jpeg != nullptr) + (im.jpeg_fd >= 0) +
                      (im.prepared != nullptr) + (im.passed != nullptr);
    if (kinds != 1 || im.width < 1 || im.height < 1 || std::int64_t{im.width} * im.height > kMaxPixels ||
        ((is_jpeg || im.passed) && im.has_alpha))
        return PAGINO_STATUS_BAD_IMAGE;
    if (im.passed) {
        const pdf_passthrough &p = *im.passed;
        if ((!p.data && p.fd < 0) || (p.data && p.fd >= 0) || p.head_len > sizeof p.head) return PAGINO_STATUS_BAD_IMAGE;
        if (p.size + p.head_len > kMaxDocument) return PAGINO_STATUS_IMAGE_TOO_LARGE;
        if (p.kind == pdf_passthrough::jpx && p.space != 0 && p.space != 1 && p.space != 3 && p.space != 4)
            return PAGINO_STATUS_BAD_IMAGE;
    }
    if (is_jpeg && im.jpeg_size > kMaxDocument) return PAGINO_STATUS_IMAGE_TOO_LARGE;
    if (is_jpeg && im.jpeg_components == 2) return PAGINO_STATUS_JPEG_TWO_COMPONENTS;
    return PAGINO_OK;
}

bool rgba_has_alpha(const std::uint8_t *rgba, std::int32_t width, std::int32_t height) {
    // The bytes are ANDed together in 64-bit words, a run of pixels at a
    // time, and the run's alpha bytes tested at once: the scan reads every
    // page whole, so it must go at memory speed.
    constexpr std::uint64_t kRun = 1024;  // pixels between tests: 4 KiB
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    const std::uint8_t *p = rgba;
    std::uint64_t i = 0;
    for (; i + kRun <= pixels; i += kRun, p += 4 * kRun) {
        std::uint32_t all = 0xFFFFFFFF;
        for (std::uint64_t k = 0; k < kRun; ++k) {
            std::uint32_t px;
            std::memcpy(&px, p + 4 * k, 4);
            all &= px;
        }
        std::uint8_t bytes[4];
        std::memcpy(bytes, &all, 4);
        if (bytes[3] != 255) return true;
    }
    for (; i < pixels; ++i, p += 4)
        if (p[3] != 255) return true;
    return false;
}

pagino_status pdf_document::fail(pagino_status failure) {
    if (!failed_) failed_ = failure;
    return failed_;
}

pagino_status pdf_document::begin(output_file *out, std::int32_t count, const bool *alpha,
                                std::int32_t mode, std::int32_t dpi, const pdf_info *info,
                                std::int32_t compression) {
    if (mode < 0 || mode > 3) {
        // Bad arguments are named before a bad mode, whichever came first.
        if (bad_arguments(out, count, alpha, dpi, compression)) return fail(PAGINO_STATUS_BAD_ARGUMENTS);
        return fail(PAGINO_STATUS_BAD_PAGE_SIZE_MODE);
    }
    return begin(out, count, alpha, layout_for_mode(mode), dpi, info, compression);
}

pagino_status pdf_document::begin(output_file *out, std::int32_t count, const bool *alpha,
                                const layout_settings &layout, std::int32_t dpi,
                                const pdf_info *info, std::int32_t compression,
                                const pdf_options *options) {
    if (bad_arguments(out, count, alpha, dpi, compression)) return fail(PAGINO_STATUS_BAD_ARGUMENTS);
    char why[256];
    if (!layout_check(layout, why, sizeof why)) return fail(PAGINO_STATUS_BAD_ARGUMENTS);
    out_ = out;
    count_ = count;
    layout_ = layout;
    pages_ = static_cast<std::int32_t>((std::int64_t{count} + layout.cells() - 1) / layout.cells());
    dpi_ = dpi;
    compact_ = compression == kPdfCompact;
    info_ = info && !info->empty() ? info : nullptr;
    if (options) options_ = *options;
    const bool archival = options_.pdfa != pdfa_level::none;
    // An archival document always has its information dictionary: it names
    // the producer.
    if (archival && !info_) info_ = info ? info : &no_info_;
    late_ = compact_ || archival || options_.bookmarks || options_.roman_pages > 0 ||
            options_.layout != page_layout::unset || options_.mode != page_mode::unset ||
            options_.viewer_preferences();
    // Room for a page's usual objects, the catalog, the page tree, the
    // information dictionary and the cross-reference stream; the compact
    // objects find more when a document needs it.
    std::int64_t expected = 5 * std::int64_t{count} + 8;
    if (compact_ && expected > INT32_MAX) return fail(PAGINO_STATUS_DOCUMENT_TOO_LARGE);
    page_obj_.reset(static_cast<std::int32_t *>(
        std::malloc(sizeof(std::int32_t) * (static_cast<std::size_t>(pages_) + 1))));
    if (!page_obj_) return fail(PAGINO_STATUS_OUT_OF_MEMORY);
    // The objects of every page are known before the first in the stored
    // mode, whose page tree comes first: the page, then each picture's
    // image and optional soft mask, then the content.  The compact mode
    // numbers them as they come, its page tree following the last page.
    if (!compact_) {
        alpha_.reset(static_cast<bool *>(std::malloc(static_cast<std::size_t>(count))));
        chunk_.reset(static_cast<std::uint8_t *>(std::malloc(kChunkBlocks * (kStoredBlock + 5))));
        if (!alpha_ || !chunk_) return fail(PAGINO_STATUS_OUT_OF_MEMORY);
        std::memcpy(alpha_.get(), alpha, static_cast<std::size_t>(count));
        expected = 3;
        for (std::int32_t j = 0, i = 0; j < pages_ && !late_; ++j) {
            page_obj_.get()[j] = static_cast<std::int32_t>(expected);
            expected += 2;
            for (std::int32_t k = 0; k < layout.cells() && i < count; ++k, ++i) expected += 1 + (alpha[i] ? 1 : 0);
            if (expected > INT32_MAX) return fail(PAGINO_STATUS_DOCUMENT_TOO_LARGE);
        }
        // The information dictionary, if any, follows the last page.
        if (info_) ++expected;
    }
    // Part 1 takes neither object streams nor cross-reference streams.
    objects_ = pdf_objects::make(compact_, out, static_cast<std::int32_t>(expected),
                                 options_.pdfa == pdfa_level::a1b);
    if (objects_ && archival) objects_->keep_archival_rules();
    if (compact_ && objects_) shared_.reset(new (std::nothrow) pdf_shared(objects_.get()));
    if (!objects_ || (compact_ && !shared_)) return fail(PAGINO_STATUS_OUT_OF_MEMORY);
    if (pagino_status failed = objects_->start()) return fail(failed);
    if (late_) return PAGINO_OK;
    try {
        const std::string catalog = catalog_text(false, 0);
        if (pagino_status failed = objects_->put_object(1, catalog.data(), catalog.size())) return fail(failed);
        const std::string tree = page_tree_text(page_obj_.get(), pages_, false);
        if (pagino_status failed = objects_->put_object(2, tree.data(), tree.size())) return fail(failed);
    } catch (const std::bad_alloc &) {
        return fail(PAGINO_STATUS_OUT_OF_MEMORY);
    }
    return PAGINO_OK;
}

pagino_status pdf_document::add(const pdf_page &im) {
    const pdf_page *one = &im;
    return add_page(&one, 1);
}

pagino_status pdf_document::add_page(const pdf_page *const *pictures, std::int32_t n) try {
    if (failed_) return failed_;
    if (next_page_ >= pages_ || !pictures || n != next_page_pictures()) return fail(PAGINO_STATUS_BAD_ARGUMENTS);
    for (std::int32_t i = 0; i < n; ++i) {
        const pdf_page &p = *pictures[i];
        if (pagino_status bad = pdf_check_page(p)) return fail(bad);
        // Pixels are the stored mode's, prepared streams the compact one's.
        if (compact_ ? p.rgba || p.cmyka : p.prepared != nullptr) return fail(PAGINO_STATUS_BAD_IMAGE);
    }
    std::unique_ptr<picture_place[]> place(new picture_place[static_cast<std::size_t>(n)]);
    page_plan g = plan_page(layout_, dpi_, pictures, n, place.get());
    const int unit = page_within_limits(&g, place.get(), n);
    if (unit > 1 && options_.pdfa == pdfa_level::a1b) return fail(PAGINO_STATUS_PDFA_PAGE_UNIT);
    if (unit > 1) user_unit_ = true;
    if (options_.bookmarks)
        for (std::int32_t i = 0; i < n; ++i)
            if (pictures[i]->title)
                bookmarks_.push_back({next_page_, pdf_text_string(pictures[i]->title, pictures[i]->title_len)});
    for (std::int32_t i = 0; i < n; ++i)
        if (pictures[i]->passed && pictures[i]->passed->kind == pdf_passthrough::jpx) jpx_ = true;
    pagino_status failed = compact_ ? add_compact(pictures, n, g, place.get(), unit)
                                  : add_stored(pictures, n, g, place.get(), unit);
    return failed ? fail(failed) : page_done(n);
} catch (const std::bad_alloc &) {
    return fail(PAGINO_STATUS_OUT_OF_MEMORY);
}

pagino_status pdf_document::page_done(std::int32_t pictures) {
    // The cross-reference table cannot point past ten digits.
    if (out_->offset() > kMaxDocument) return fail(PAGINO_STATUS_DOCUMENT_TOO_LARGE);
    ++next_page_;
    next_picture_ += pictures;
    return PAGINO_OK;
}

pagino_status pdf_document::finish() try {
    if (failed_) return failed_;
    if (next_page_ != pages_) return fail(PAGINO_STATUS_BAD_ARGUMENTS);
    std::int32_t root = 1;
    const std::string dict = info_text();
    if (late_) {
        // The catalog and the page tree, which name the pages, follow them.
        if (pagino_status failed = put_catalog(1)) return fail(failed);
    } else if (user_unit_ || jpx_) {
        // A page with a UserUnit makes the document PDF 1.6, a JPEG 2000
        // image PDF 1.5.  The header and the catalog went out before the
        // page was planned: a second catalog saying so is the root, the
        // first left unused.
        root = objects_->take_number();
        const std::string catalog = catalog_text(false, user_unit_ ? 6 : 5);
        if (pagino_status failed = objects_->put_object(root, catalog.data(), catalog.size())) return fail(failed);
    }
    std::int32_t info_obj = 0;
    if (!dict.empty()) {
        info_obj = objects_->take_number();
        if (pagino_status failed = objects_->put_object(info_obj, dict.data(), dict.size())) return fail(failed);
    }
    if (pagino_status failed = objects_->finish(dict, info_obj, root)) return fail(failed);
    return PAGINO_OK;
} catch (const std::bad_alloc &) {
    return fail(PAGINO_STATUS_OUT_OF_MEMORY);
}

}  // namespace pagino
