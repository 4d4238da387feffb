// The CCITT fax decoder that TIFF's bilevel compressions need: modified
// Huffman (TIFF compression 2: one-dimensional rows, each from a byte
// boundary, no EOL codes), Group 3 (compression 3 with its T4Options:
// EOL-framed rows, one-dimensional or, with bit 0, each row tagged as one-
// or two-dimensional; with bit 2, fill bits so that every EOL ends on a
// byte boundary) and Group 4 (compression 4: two-dimensional rows with no
// framing, ending with the end-of-block code), as ITU-T T.4 and T.6 define
// them.  The uncompressed mode of both is refused by name.
//
// One call decodes one strip or tile, whose data starts afresh (an all-white
// row above the first).  The decoder keeps no state between calls and none
// outside them: safe on any thread.
#ifndef PAGINO_TIFF_FAX_H
#define PAGINO_TIFF_FAX_H

#include <cstdint>

namespace pagino {

struct fax_params {
    std::int32_t columns = 0, rows = 0;  // the picture's size; rows: how many to decode
    enum coding { kModifiedHuffman, kGroup3, kGroup4 } coding = kGroup4;
    bool two_d = false;        // Group 3: T4Options bit 0 (a tag bit after each EOL says 1-D or 2-D)
    bool byte_aligned = false; // Group 3: T4Options bit 2 (fill bits: each EOL ends on a byte
                               // boundary); Group 4: each row starts on a byte boundary (the
                               // EncodedByteAlign form of PDF's filter)
    bool lsb_first = false;    // FillOrder 2: bits of each byte taken from the least significant
    bool black_is_1 = false;   // PhotometricInterpretation 1: the runs coded as black come out as
                               // 1 bits, the white ones as 0 (PDF's /BlackIs1 true)
};

// Every way a decode can fail; kFaxOk for none.  The caller tells them
// apart by these values, fax_message words them.
enum fax_fault : std::uint8_t {
    kFaxOk,
    kFaxParams,        // bad size or row length
    kFaxMemory,
    kFaxBadCode,
    kFaxRunPastRow,
    kFaxChangeBack,    // a change before the one it follows
    kFaxEolInRow,
    kFaxNoEol,         // a Group 3 row without an EOL before it
    kFaxShort,         // data ends before the last row
    kFaxUncompressed,  // the uncompressed mode, refused by name
};

// The decoder's words for a fault ("fax: bad code"), "" for kFaxOk.
const char *fax_message(fax_fault fault);

// Decodes p.rows rows of p.columns pixels from data[0, size) into out, rows
// row_bytes apart (row_bytes >= ceil(columns / 8)): 1-bit samples packed
// from the most significant bit; with black_is_1 false, 0 is black (the
// grey convention of base/picture.h); the unused low bits of each row's
// last byte 0, the bytes past ceil(columns / 8) untouched.  Data after the
// last row (the end-of-page or end-of-block codes, padding) is not read.
//
// Returns kFaxOk, or the fault that stopped it.  A damaged stream is not
// guessed at: decoding stops at the first fault, the rows before it are as
// the data codes them and the faulty row and every row after it are white.
// rows_done, if given, is set to the number of rows decoded whole (p.rows
// on success), so that a caller may keep a damaged page's good part.  A
// Group 3 row without an EOL before it is a fault, the first row's too.  A
// run of length 0 leaves no change for the row below, as PDF readers read
// such data, so that a page looks alike decoded or passed through (libtiff
// keeps two changes there).
//
// With out null and row_bytes 0 the data is only checked: every row is
// decoded as it would be and none drawn, for data that goes on elsewhere
// as it stands.
//
// Memory taken: two lists of about min(columns, 8 * size) changes and one
// row's bits; work linear in size and the output.
fax_fault fax_decode(const std::uint8_t *data, std::uint64_t size, const fax_params &p, std::uint8_t *out,
                       std::uint64_t row_bytes, std::int32_t *rows_done = nullptr);

}  // namespace pagino

#endif
