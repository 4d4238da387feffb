// CCITT Group 4 (ITU-T T.6) coding of bilevel images, for image streams
// with /Filter /CCITTFaxDecode.  The writer's side only: the library reads
// no fax data, so it carries no decoder.
#ifndef PAGINO_PDF_CCITT_H
#define PAGINO_PDF_CCITT_H

#include "pdf/compact.h"

#include <cstdint>

namespace pagino {

// Codes height rows of width 1-bit samples, most significant bit first,
// row_bytes apart (at least (width + 7) / 8), 0 black and 1 white; the bits
// after the last sample of each row are ignored.  The result is the data for
// /DecodeParms << /K -1 /Columns width /Rows height /BlackIs1 false >>,
// ending with the end-of-block code, in out->owned.  It may be larger than
// the rows (noise costs more than a bit a pixel).  false only if memory
// runs out.
bool ccitt_g4_encode(const std::uint8_t *rows, std::int32_t width, std::int32_t height,
                     std::uint64_t row_bytes, pdf_blob *out);

}  // namespace pagino

#endif
