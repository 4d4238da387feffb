// The geometry of paper the writer lays pages out on: the sides a reader
// accepts, the grids a page holds, and the sizes of the old page-size
// modes.  Reading paper, lengths and grids from text is the front end's.
#ifndef PAGINO_PDF_PAPER_H
#define PAGINO_PDF_PAPER_H

#include <cstdint>

namespace pagino {

// The sides a PDF reader accepts, both included.
constexpr double kPaperMin = 3.0, kPaperMax = 14400.0;

// The most columns, and rows, of a grid.
constexpr std::int32_t kGridMax = 100;

// A paper size in points; 0 x 0 is the "image" paper (the page is the
// picture at its resolution).
struct paper_size {
    double width = 0, height = 0;
};

// The named paper of the old page-size modes 1 to 3 (A4, Letter, A3) in the
// points their documents carry (A4 and A3 their millimetres to 0.01 pt, as
// every MediaBox is written), and image paper for mode 0.
constexpr paper_size legacy_paper(std::int32_t mode) {
    switch (mode) {
    case 1: return {595.28, 841.89};
    case 2: return {612.0, 792.0};
    case 3: return {841.89, 1190.55};
    default: return {0, 0};
    }
}

}  // namespace pagino

#endif
