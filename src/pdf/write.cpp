// Page records held in memory to a PDF file (what the exported pdf_write
// does), through the same page-by-page document writer the conversion calls
// use.  Every record is checked before anything is written, and the file is
// written into a new file that replaces the target only once the whole
// document is out, so a failure leaves no output and any existing file
// untouched.
#include "base/memory.h"
#include "base/output.h"
#include "base/threads.h"
#include "jpeg/jpeg.h"
#include "pdf/pdf.h"

#include <atomic>
#include <cstdlib>

namespace pagino {

namespace {

// Alpha scans shared out between threads, a record at a time: each scan
// reads a whole record, at memory speed.
constexpr int kMaxScanners = 4;

struct alpha_finder {
    const pdf_image *const *images;
    bool *alpha;
    std::int32_t count;
    std::atomic<std::int64_t> next{0};
    void operator()() noexcept {
        for (std::int64_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
            alpha[i] = images[i]->rgba &&
                       rgba_has_alpha(images[i]->rgba, images[i]->width, images[i]->height);
    }
};

pdf_page page_of(const pdf_image *im, bool alpha) {
    pdf_page p;
    p.width = im->width;
    p.height = im->height;
    p.rgba = im->rgba;
    p.jpeg = im->jpeg;
    p.jpeg_size = im->jpeg_size;
    p.jpeg_components = im->jpeg_components;
    p.jpeg_inverted = im->jpeg && im->jpeg_components == 4 &&
                      jpeg_has_adobe_segment(im->jpeg, im->jpeg_size);
    p.has_alpha = alpha;
    return p;
}

}  // namespace

int pdf_write_records(const char *path, const pdf_image *const *images, std::int32_t count,
                      std::int32_t mode, std::int32_t dpi, std::int32_t compression,
                      const char **message) {
    if (!message) return 0;  // nowhere to say why: nothing written
    *message = "";
    if (!path || !images || dpi < kDpiMin || dpi > kDpiMax || count < 1) {
        *message = pdf_message(PAGINO_STATUS_BAD_ARGUMENTS);
        return 0;
    }
    if (mode < 0 || mode > 3) {
        *message = pdf_message(PAGINO_STATUS_BAD_PAGE_SIZE_MODE);
        return 0;
    }
    malloc_ptr<bool> alpha(static_cast<bool *>(std::calloc(static_cast<std::size_t>(count), 1)));
    if (!alpha) {
        *message = pdf_message(PAGINO_STATUS_OUT_OF_MEMORY);
        return 0;
    }
    // Every record is checked before anything is written, so a bad record
    // anywhere leaves no output.
    for (std::int32_t i = 0; i < count; ++i) {
        const pdf_image *im = images[i];
        if (!im) {
            *message = pdf_message(PAGINO_STATUS_BAD_IMAGE);
            return 0;
        }
        pdf_page p = page_of(im, false);
        // Only the record's own fields are checked here, not the Adobe segment.
        p.jpeg_inverted = false;
        if (const pagino_status bad = pdf_check_page(p)) {
            *message = pdf_message(bad);
            return 0;
        }
        // A caller's JPEG record names no file the probe has read: no bytes,
        // or components that give no PDF colour space, make a page no
        // reader draws.
        const std::int32_t nc = im->jpeg_components;
        if (im->jpeg && (im->jpeg_size == 0 || (nc != 1 && nc != 3 && nc != 4))) {
            *message = pdf_message(PAGINO_STATUS_BAD_IMAGE);
            return 0;
        }
    }
    const bool compact = compression == kPdfCompact;
    // The compact mode numbers objects as pages come and needs no alpha
    // first; it looks at each record's alpha as it compresses it.
    if (!compact) {
        alpha_finder find{images, alpha.get(), count};
        run_on_threads(worker_count(static_cast<std::uint64_t>(count), kMaxScanners), find);
    }

    output_file out;
    if (!out.open(path)) {
        *message = pdf_message(PAGINO_STATUS_OUTPUT_OPEN);
        return 0;
    }
    pdf_document doc;
    pagino_status failed = doc.begin(&out, count, compact ? nullptr : alpha.get(), mode, dpi, nullptr,
                                   compression);
    for (std::int32_t i = 0; !failed && i < count; ++i) {
        pdf_page page = page_of(images[i], alpha.get()[i]);
        // A compact page's streams are made here, one record at a time.
        pdf_compact_image prepared;
        if (compact && page.rgba) {
            if (!pdf_compact_prepare_rgba(page.rgba, page.width, page.height, &prepared)) {
                failed = PAGINO_STATUS_OUT_OF_MEMORY;
                break;
            }
            page.rgba = nullptr;
            page.prepared = &prepared;
        }
        failed = doc.add(page);
    }
    if (!failed) failed = doc.finish();
    if (!failed && !out.commit()) failed = PAGINO_STATUS_OUTPUT_WRITE;
    if (failed) {
        *message = pdf_message(failed);
        return 0;
    }
    return 1;
}

}  // namespace pagino
