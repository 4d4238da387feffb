// The scan bit reader and the Huffman decode, inline: every block decoder
// runs them for every code, so they must compile into the decoders' loops.
// Only the rare paths (near a marker or the end of the data) are calls.
#ifndef PAGINO_JPEG_ENTROPY_H
#define PAGINO_JPEG_ENTROPY_H

#include "jpeg/decoder.h"

#include <cstdint>

namespace pagino {

namespace jpg {

// Takes whole data bytes into buf while they fit, stopping before a marker,
// a final 0xFF or the end (those are met one bit at a time by jb_bit).
inline void jb_fill(jb_reader &r) {
    if (r.count > 56) return;
    if (r.next + 8 <= r.length) {
        // Eight bytes at once when none of them is 0xFF.
        const std::uint8_t *p = r.data + r.next;
        std::uint64_t w = 0;
        for (int i = 0; i < 8; ++i) w = (w << 8) | p[i];
        const std::uint64_t inv = ~w;
        if (((inv - 0x0101010101010101u) & ~inv & 0x8080808080808080u) == 0) {
            int n = (64 - r.count) / 8;  // 1 to 8 whole bytes fit
            std::uint64_t take = n == 8 ? w : w & ~(~std::uint64_t{0} >> (8 * n));
            r.buf |= take >> r.count;
            r.count += 8 * n;
            r.next += static_cast<std::uint64_t>(n);
            return;
        }
    }
    while (r.count <= 56) {
        if (r.next >= r.length) return;
        std::uint64_t byte = r.data[r.next];
        if (byte == 0xFF) {
            if (r.next + 1 >= r.length || r.data[r.next + 1] != 0x00) return;
            r.next += 2;
        } else {
            r.next += 1;
        }
        r.buf |= byte << (56 - r.count);
        r.count += 8;
    }
}

inline void jb_consume(jb_reader &r, int n) {
    r.buf <<= n;
    r.count -= n;
}

// One bit, as the byte-at-a-time reader gives it, once buf has run dry.
std::uint32_t jb_bit_load(jb_reader &r);

// One bit, as the byte-at-a-time reader gives it.
inline std::uint32_t jb_bit(jb_reader &r) {
    if (r.count == 0) return jb_bit_load(r);
    auto bit = static_cast<std::uint32_t>(r.buf >> 63);
    jb_consume(r, 1);
    return bit;
}

// n (1 to 16) bits, most significant first, whatever the state becomes.
inline std::uint32_t jb_bits(jb_reader &r, int n) {
    if (r.count < n) jb_fill(r);
    if (r.count >= n) {
        auto v = static_cast<std::uint32_t>(r.buf >> (64 - n));
        jb_consume(r, n);
        return v;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | jb_bit(r);
    return v;
}

// jb_huff one bit at a time, near a marker or the end of the data, or with
// the state already set.
int jb_huff_serial(jb_reader &r, const jpeg_huff_table *table);

// Decodes one Huffman symbol (T.81 F.2.2.3): the decoded symbol (0 to 255),
// or -1 with the reader's state not 0.  Every read first takes one bit and
// then gives up if the state is not 0, whatever it was before.
inline int jb_huff(jb_reader *reader, const jpeg_huff_table *table) {
    jb_reader &r = *reader;
    if (r.state == 0) {
        if (r.count < 16) jb_fill(r);
        if (r.count >= 16) {
            std::uint32_t entry = table->fast[r.buf >> (64 - fast_bits)];
            if (entry) {
                jb_consume(r, static_cast<int>(entry >> 8));
                return static_cast<int>(entry & 0xFF);
            }
            auto code16 = static_cast<std::int32_t>(r.buf >> 48);
            for (int len = fast_bits + 1; len <= 16; ++len) {
                std::int32_t code = code16 >> (16 - len);
                if (code <= table->maxcode[len]) {
                    jb_consume(r, len);
                    return table->values[code + table->valoff[len]];
                }
            }
            jb_consume(r, 16);
            r.state = 1;
            return -1;
        }
    }
    return jb_huff_serial(r, table);
}

// RECEIVE and EXTEND of s bits (defined in blocks.cpp, where the block
// decoders inline it).
std::int32_t receive_extend(jb_reader &r, int s);

}  // namespace jpg

}  // namespace pagino

#endif
