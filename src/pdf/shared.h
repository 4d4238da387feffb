// What the compact mode writes once for many pages: content streams that
// pages placed alike show, and values their dictionaries repeat (decode
// parameters, colour spaces, palettes), kept among the last few met.
#ifndef PAGINO_PDF_SHARED_H
#define PAGINO_PDF_SHARED_H

#include "pdf/objects.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace pagino {

// A text written and perhaps referred to again: the object holding it (0:
// none yet), and when it was last used.
struct pdf_shared_text {
    std::string text;
    std::int32_t obj = 0;
    std::uint64_t used = 0;
};

// Every call returns PAGINO_OK or the status of a failure of the writer's.
class pdf_shared {
public:
    explicit pdf_shared(pdf_objects *objects) : objects_(objects) {}

    // A value as lead and text the first time it is met and as a reference
    // to one object holding it when it comes again, if that is shorter;
    // packed: as a reference from the first time.  Settling one may write
    // an object stream out: never call it while a stream is open.
    pagino_status value(const char *text, std::size_t len, const char *lead, std::string *out,
                      bool packed = false);
    // The content stream object showing `content`, shared with an earlier
    // page whose content was the same text.
    pagino_status contents(const char *content, std::size_t len, std::int32_t *obj);

private:
    static constexpr int kShared = 64;
    pdf_objects *objects_;
    pdf_shared_text contents_[kShared], values_[kShared];
    std::uint64_t uses_ = 0;
};

}  // namespace pagino

#endif
