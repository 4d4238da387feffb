// Huffman codes for the deflate encoder's blocks.
#ifndef PAGINO_FLATE_HUFFMAN_CODES_H
#define PAGINO_FLATE_HUFFMAN_CODES_H

#include <cstdint>

namespace pagino {

namespace flate {

// The most symbols a code is built for: the literal/length alphabet with
// the fixed code's two unused symbols.
constexpr unsigned kMaxSymbols = 288;

// Code lengths of at most limit bits for the n (<= kMaxSymbols) symbols of
// freq, at least two of them used: each used symbol gets a length, the
// others 0, and the code is complete.
void build_lengths(const std::uint32_t *freq, unsigned n, unsigned limit, std::uint8_t *len);

// Canonical codes for the lengths, bit-reversed for an LSB-first writer.
void build_codes(const std::uint8_t *len, unsigned n, std::uint16_t *code);

}  // namespace flate

}  // namespace pagino

#endif
