// Builders for hand-made deflate streams and PNG files, and zlib/libpng
// helpers that make reference data for the inflate and PNG decoder tests.
#ifndef PAGINO_TEST_FLATE_PNG_H
#define PAGINO_TEST_FLATE_PNG_H

#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

namespace testsupport {

// ---- Deflate bit streams (RFC 1951) ------------------------------------------

// A canonical Huffman code made from code lengths (0: no code), as RFC 1951
// section 3.2.2 assigns it.  Lengths need not form a complete code; an
// over-subscribed set gets codes anyway (they overlap), which is what a test
// of the decoder's refusal needs.
struct huff_code {
    std::vector<int> lens;
    std::vector<std::uint32_t> codes;
};
huff_code canonical_code(const std::vector<int> &lens);
// The lengths of the fixed literal/length code (288) and distance code (32).
std::vector<int> fixed_lit_lens();
std::vector<int> fixed_dist_lens();

// Writes a deflate bit stream: fields least significant bit first, Huffman
// codes most significant bit first, bytes filled from bit 0.
class bit_writer {
public:
    void bits(std::uint32_t value, int n);
    void code(const huff_code &c, int symbol);
    // Pads the current byte with the bit given (the decoder must not care).
    void align(int fill_bit = 0);
    void byte(std::uint8_t b);  // whole byte; the writer must be aligned
    std::uint64_t bit_count() const { return nbits_; }
    bytes finish() const { return data_; }

    // Block helpers.
    void header(bool final, int btype) { bits(final ? 1 : 0, 1), bits(static_cast<std::uint32_t>(btype), 2); }
    void stored(bool final, const bytes &data, int fill_bit = 0);
    // A length 3..258 or distance 1..32768 as symbol plus extra bits in the
    // codes given.
    void length(const huff_code &lit, int len);
    void distance(const huff_code &dist, int d);

private:
    bytes data_;
    std::uint64_t nbits_ = 0;
};

// One code-length symbol (0..18) of a dynamic block header with the value of
// its extra bits.
struct cl_item {
    int symbol;
    int extra;
};

// Writes the header of a dynamic block after its 3-bit block header: HLIT,
// HDIST and HCLEN as given (not checked), the 3-bit code-length lengths of
// the first hclen + 4 entries of the storage order, then the items coded with
// the code-length code made of cl_lens (indexed by symbol).
void write_dynamic_header(bit_writer &w, int hlit, int hdist, int hclen,
                          const std::vector<int> &cl_lens, const std::vector<cl_item> &items);
// A plain dynamic header for the lengths given: every length written as a
// symbol 0..15 of a complete code-length code.
void write_dynamic_header(bit_writer &w, const std::vector<int> &lit_lens,
                          const std::vector<int> &dist_lens);

// ---- zlib -------------------------------------------------------------------

// Raw deflate (no wrapper) by zlib with the level, strategy and window bits
// given.  flush_every > 0 inserts a Z_SYNC_FLUSH after every so many input
// bytes (empty stored blocks between compressed ones).
bytes zlib_raw_deflate(const bytes &in, int level, int strategy, int window_bits = 15,
                       std::size_t flush_every = 0);
// A zlib stream (RFC 1950) by zlib.
bytes zlib_compress(const bytes &in, int level = 6, int window_bits = 15);
std::uint32_t adler32_of(const bytes &in);

// ---- PNG files ---------------------------------------------------------------

bytes png_signature();
// Appends one chunk with a correct CRC.
void png_chunk(bytes &file, const std::string &type, const bytes &data);
bytes ihdr_data(std::uint32_t width, std::uint32_t height, int depth, int color_type,
                int interlace = 0);
void put_be32(bytes &b, std::uint32_t v);

// The chunks of a well-formed PNG file, in order, and a file rebuilt from
// chunks with correct CRCs.
struct png_chunk_data {
    std::string type;
    bytes data;
};
std::vector<png_chunk_data> png_split(const bytes &file);
bytes png_join(const std::vector<png_chunk_data> &chunks);

// Scanlines (each a filter byte followed by row bytes) to a whole PNG with the
// chunks given before IDAT, one IDAT of zlib data, and IEND.
struct png_layout {
    std::uint32_t width = 1, height = 1;
    int depth = 8, color_type = 6, interlace = 0;
    std::vector<std::pair<std::string, bytes>> before_idat;  // e.g. PLTE, tRNS
    bytes scanlines;  // raw, filtered data; compressed with zlib_compress
};
bytes build_png(const png_layout &layout);

// libpng write of a PNG with full control of type, depth, filters and IDAT
// size: rows are packed sample data (no filter byte).  filters: a
// PNG_FILTER_* mask; idat_size: libpng's compression buffer size (one IDAT
// per buffer); level: zlib level; window_bits: 8..15.
struct libpng_options {
    int filters = -1;  // -1: libpng's default
    std::size_t idat_size = 0;
    int level = 6;
    int window_bits = 15;
    int strategy = -1;
};
void libpng_write(const std::string &path, std::uint32_t width, std::uint32_t height,
                  int depth, int color_type, const bytes &rows, const bytes &palette,
                  const bytes &trns, const libpng_options &opt);

}  // namespace testsupport

#endif
