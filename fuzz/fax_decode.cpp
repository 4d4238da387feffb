// fax_decode on fuzzed CCITT data (ITU-T T.4 and T.6) with fuzzed
// parameters.  Whatever the input: the rows decoded whole are a count from 0
// to the rows asked for, all of them exactly when there is no fault; the
// rows after them are white; the bits after the last column are 0 and the
// bytes past a row's last byte untouched.  The rows decoded whole decode
// alike when only they are asked for; the data with each byte's bits
// reversed decodes alike with the other fill order; a check, which draws no
// row, meets the same fault at the same row; and rows that decode are coded
// again by the writer's Group 4 coder and decode from that to the same rows.
//
// Input: 2 bytes of columns (little-endian, the low 14 bits plus 1: 1 to
// 16384, past the 2560 of the longest make-up code), 2 bytes of rows (the
// low 12 bits), 1 byte of flags: bits 0-1 the coding (0 modified Huffman,
// 1 Group 3, 2 and 3 Group 4), bit 2 two-dimensional, bit 3 byte-aligned,
// bit 4 least significant bit first, bit 5 black is 1, bits 6-7 0 to 3
// pad bytes after each row.  Then the data.  At most 256 KiB of rows, which
// keeps the fuzzer fast.
#include "pdf/ccitt.h"
#include "tiff/fax.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace pagino;

namespace {

volatile std::uint8_t g_sink;
constexpr std::uint8_t kPad = 0x5A;

struct decoded {
    fax_fault error;
    std::int32_t done;
    std::uint8_t *rows;  // malloc'd, stride bytes a row
};

decoded run(const std::uint8_t *data, std::size_t size, const fax_params &p, std::uint64_t stride) {
    // The data in an allocation of exactly its size, so that a read past
    // it reaches the sanitizer's red zone.
    auto *copy = static_cast<std::uint8_t *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    std::size_t total = std::size_t(stride) * std::size_t(p.rows);
    auto *rows = static_cast<std::uint8_t *>(std::malloc(total ? total : 1));
    std::memset(rows, kPad, total);
    decoded d{kFaxOk, -1, rows};
    d.error = fax_decode(copy, size, p, rows, stride, &d.done);
    std::free(copy);
    return d;
}

bool same_rows(const decoded &a, const decoded &b, std::int32_t n, std::uint64_t stride) {
    return std::memcmp(a.rows, b.rows, std::size_t(stride) * std::size_t(n)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 5) return 0;
    fax_params p;
    p.columns = 1 + ((data[0] | data[1] << 8) & 0x3FFF);
    p.rows = (data[2] | data[3] << 8) & 0xFFF;
    const unsigned flags = data[4];
    const enum fax_params::coding codings[4] = {fax_params::kModifiedHuffman, fax_params::kGroup3,
                                                fax_params::kGroup4, fax_params::kGroup4};
    p.coding = codings[flags & 3];
    p.two_d = flags & 4;
    p.byte_aligned = flags & 8;
    p.lsb_first = flags & 16;
    p.black_is_1 = flags & 32;
    data += 5;
    size -= 5;
    const std::uint64_t packed = (std::uint64_t(p.columns) + 7) / 8, stride = packed + (flags >> 6);
    constexpr std::uint64_t kMaxBytes = std::uint64_t{256} << 10;
    if (stride * std::uint64_t(p.rows) > kMaxBytes) p.rows = std::int32_t(kMaxBytes / stride);

    decoded d = run(data, size, p, stride);
    if (d.done < 0 || d.done > p.rows || (d.error == kFaxOk) != (d.done == p.rows)) __builtin_trap();
    const std::uint8_t paper = p.black_is_1 ? 0x00 : 0xFF;
    const auto tail = static_cast<std::uint8_t>(p.columns % 8 ? 0xFF << (8 - p.columns % 8) : 0xFF);
    std::uint8_t sum = 0;
    for (std::int32_t y = 0; y < p.rows; ++y) {
        const std::uint8_t *row = d.rows + std::size_t(stride) * std::size_t(y);
        if (row[packed - 1] & ~tail) __builtin_trap();
        for (std::uint64_t i = packed; i < stride; ++i)
            if (row[i] != kPad) __builtin_trap();
        for (std::uint64_t i = 0; i < packed; ++i) {
            sum = static_cast<std::uint8_t>(sum + row[i]);
            if (y >= d.done && row[i] != (i + 1 == packed ? paper & tail : paper)) __builtin_trap();
        }
    }
    g_sink = sum;

    // The other fill order, each byte's bits reversed.
    {
        auto *reversed = static_cast<std::uint8_t *>(std::malloc(size ? size : 1));
        for (std::size_t i = 0; i < size; ++i) {
            unsigned b = data[i], r = 0;
            for (int k = 0; k < 8; ++k) r |= (b >> k & 1) << (7 - k);
            reversed[i] = static_cast<std::uint8_t>(r);
        }
        fax_params q = p;
        q.lsb_first = !p.lsb_first;
        decoded e = run(reversed, size, q, stride);
        if (e.error != d.error || e.done != d.done || !same_rows(d, e, p.rows, stride)) __builtin_trap();
        std::free(e.rows);
        std::free(reversed);
    }
    // A check, drawing no row, meets the same fault at the same row.
    {
        auto *copy = static_cast<std::uint8_t *>(std::malloc(size ? size : 1));
        if (size) std::memcpy(copy, data, size);
        std::int32_t done = -1;
        if (fax_decode(copy, size, p, nullptr, 0, &done) != d.error || done != d.done) __builtin_trap();
        std::free(copy);
    }
    // Only the rows decoded whole.
    if (d.error) {
        fax_params q = p;
        q.rows = d.done;
        decoded e = run(data, size, q, stride);
        if (e.error || e.done != d.done || !same_rows(d, e, d.done, stride)) __builtin_trap();
        std::free(e.rows);
    }
    // Through the writer's coder: it takes 0 for black.
    if (d.done > 0) {
        std::size_t total = std::size_t(stride) * std::size_t(d.done);
        auto *white_is_1 = static_cast<std::uint8_t *>(std::malloc(total));
        for (std::size_t i = 0; i < total; ++i)
            white_is_1[i] = static_cast<std::uint8_t>(p.black_is_1 ? ~d.rows[i] : d.rows[i]);
        pdf_blob code;
        if (!ccitt_g4_encode(white_is_1, p.columns, d.done, stride, &code)) __builtin_trap();
        fax_params q;
        q.columns = p.columns;
        q.rows = d.done;
        q.black_is_1 = p.black_is_1;
        decoded e = run(code.data, std::size_t(code.size), q, stride);
        if (e.error || !same_rows(d, e, d.done, stride)) __builtin_trap();
        std::free(e.rows);
        std::free(white_is_1);
    }
    std::free(d.rows);
    return 0;
}
