// The slow paths of the scan bit reader, taken one bit at a time near a
// marker or the end of the data, and the Huffman tables the fast path looks
// codes up in.  Out of line, so that the inline fast path stays small.
#include "jpeg/entropy.h"

#include <cstring>

namespace pagino {

namespace jpg {

// One bit, as the byte-at-a-time reader gives it, once buf has run dry.
__attribute__((noinline)) std::uint32_t jb_bit_load(jb_reader &r) {
    jb_fill(r);
    if (r.count == 0) {
        // jb_fill stopped at the end, or at 0xFF not followed by 0x00.
        if (r.next < r.length) {
            ++r.next;
            r.state = r.next >= r.length ? 1 : 2;
        } else {
            r.state = 1;
        }
        return 0;
    }
    auto bit = static_cast<std::uint32_t>(r.buf >> 63);
    jb_consume(r, 1);
    return bit;
}

// jb_huff one bit at a time, near a marker or the end of the data, or with
// the state already set.
__attribute__((noinline)) int jb_huff_serial(jb_reader &r, const jpeg_huff_table *table) {
    std::int32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        std::uint32_t bit = jb_bit(r);
        if (r.state != 0) return -1;
        code = code * 2 + static_cast<std::int32_t>(bit);
        if (code <= table->maxcode[len]) return table->values[code + table->valoff[len]];
    }
    r.state = 1;
    return -1;
}

const jpeg_fault *build_huff(jpeg_huff_table &t, const std::uint8_t *counts, const std::uint8_t *symbols) {
    std::memset(t.fast, 0, sizeof t.fast);
    std::int32_t code = 0, k = 0;
    for (int len = 1; len <= 16; ++len) {
        std::int32_t n = counts[len - 1];
        if (code + n > (1 << len)) return &fault_bad_dht;
        if (n == 0) {
            t.maxcode[len] = -1;
            t.valoff[len] = 0;
        } else {
            t.valoff[len] = k - code;
            for (std::int32_t j = 0; j < n; ++j, ++code, ++k) {
                t.values[k] = symbols[k];
                if (len <= fast_bits) {
                    int shift = fast_bits - len;
                    auto entry = static_cast<std::uint16_t>((len << 8) | symbols[k]);
                    for (std::int32_t f = code << shift; f < (code + 1) << shift; ++f) t.fast[f] = entry;
                }
            }
            t.maxcode[len] = code - 1;
        }
        code <<= 1;
    }
    for (int v = 0; v < (1 << fast_bits); ++v) {
        t.fast_ac[v] = 0;
        int len = t.fast[v] >> 8, sym = t.fast[v] & 0xFF, size = sym & 15;
        if (!t.fast[v] || size == 0 || len + size > fast_bits) continue;
        int bits = (v >> (fast_bits - len - size)) & ((1 << size) - 1);
        int value = bits < (1 << (size - 1)) ? bits + 1 - (1 << size) : bits;  // EXTEND
        t.fast_ac[v] = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 16) | ((sym >> 4) << 8) |
                       (len + size);
    }
    return nullptr;
}

}  // namespace jpg

}  // namespace pagino
