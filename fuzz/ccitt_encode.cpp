// ccitt_g4_encode on fuzzed bilevel rows, decoded back by the independent
// decoder of the test support: the rows must come back bit for bit, the code
// must end with the end-of-block code and zero padding, and stay within the
// room the encoder reserves for a row.
//
// Input: 2 bytes of width (little-endian, the low 13 bits plus 1: 1 to
// 8192, past the 2560 of the longest make-up code), 1 byte of how the rest
// makes the rows, then the bytes.  The low 2 bits of the mode byte choose:
// 0 the bytes are the rows as they stand; 1 each byte is a run (its value
// times 1 + the next 2 mode bits, times 8 when bit 5 is set), alternating
// colour, so long runs and text-like rows come about; 2 each row is the
// bytes XORed onto the row above, so rows resemble each other and the
// vertical modes dominate; 3 as 1, XORed onto the row above.  Bits 6-7 add
// 0 to 3 bytes of row padding, filled with noise the encoder must ignore.
// At most 16 KiB of rows (128 Ki pixels), which keeps the fuzzer fast.
#include "../tests/support/g4_decode.h"
#include "pdf/ccitt.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace pagino;

namespace {

volatile std::uint8_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3) return 0;
    std::int32_t width = 1 + ((data[0] | data[1] << 8) & 0x1FFF);
    unsigned mode = data[2];
    data += 3;
    size -= 3;
    std::uint64_t packed = (std::uint64_t(width) + 7) / 8;
    std::uint64_t row_bytes = packed + (mode >> 6);
    bool runs = mode & 1, xor_up = mode & 2;

    // The pixels, one byte each (1 white), from the input.
    std::vector<std::uint8_t> px;
    constexpr std::size_t kMaxPixels = std::size_t{16} << 13;
    if (runs) {
        unsigned scale = 1 + (mode >> 2 & 3), big = mode & 32 ? 8 : 1;
        std::uint8_t colour = 1;
        for (std::size_t i = 0; i < size && px.size() < kMaxPixels; ++i) {
            px.insert(px.end(), std::size_t(data[i]) * scale * big, colour);
            colour ^= 1;
        }
    } else {
        for (std::size_t i = 0; i < size && px.size() < kMaxPixels; ++i)
            for (int b = 7; b >= 0; --b) px.push_back(data[i] >> b & 1);
    }
    std::int32_t height = static_cast<std::int32_t>(px.size() / std::size_t(width));
    if (height > std::int32_t(kMaxPixels) / width) height = std::int32_t(kMaxPixels) / width;
    if (xor_up)
        for (std::size_t i = std::size_t(width); i < std::size_t(height) * std::size_t(width); ++i)
            px[i] = static_cast<std::uint8_t>((px[i] ^ px[i - std::size_t(width)] ^ 1) & 1);

    // Packed rows in an allocation of exactly their size, the last row
    // without its padding bytes (the encoder reads (width + 7) / 8 bytes of
    // a row, no more); the padding bits and bytes take noise from the input.
    std::size_t total = height ? std::size_t(row_bytes) * std::size_t(height - 1) + std::size_t(packed) : 0;
    auto *rows = static_cast<std::uint8_t *>(std::malloc(total ? total : 1));
    for (std::size_t i = 0; i < total; ++i) rows[i] = size ? data[i % size] : 0x5A;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t &byte = rows[std::size_t(y) * row_bytes + std::size_t(x) / 8];
            auto bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
            byte = static_cast<std::uint8_t>(px[std::size_t(y) * std::size_t(width) + std::size_t(x)] ? byte | bit
                                                                                                     : byte & ~bit);
        }

    pdf_blob out;
    if (!ccitt_g4_encode(rows, width, height, row_bytes, &out)) __builtin_trap();
    // The encoder's own room for a row (4 bytes a column and 16), and the
    // end of block.
    if (out.size > std::uint64_t(height) * (4 * (std::uint64_t(width) + 1) + 16) + 3) __builtin_trap();
    std::uint8_t sum = 0;
    for (std::uint64_t i = 0; i < out.size; ++i) sum = static_cast<std::uint8_t>(sum + out.data[i]);
    g_sink = sum;

    g4ref::result back = g4ref::decode(out.data, std::size_t(out.size), width, height);
    if (!back.ok || !back.end_of_block) __builtin_trap();
    for (std::int32_t y = 0; y < height; ++y)
        for (std::uint64_t i = 0; i < packed; ++i) {
            std::uint8_t mask = 0xFF;
            if (i + 1 == packed && width % 8) mask = static_cast<std::uint8_t>(0xFF << (8 - width % 8));
            std::uint8_t want = rows[std::size_t(y) * row_bytes + i] & mask;
            if (back.rows[std::size_t(y) * packed + i] != want) __builtin_trap();
        }
    std::free(rows);
    return 0;
}
