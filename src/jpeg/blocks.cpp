// What one block of a scan holds, for the sequential scans and the AC scans
// of progressive frames: the run/size codes and their coefficient bits, read
// with the inline bit reader.  The sequential decoder keeps the reader in
// registers for a whole block; it is where nearly all the decoding time goes.
#include "jpeg/entropy.h"

#include <array>
#include <bit>
#include <cstring>

namespace pagino {

namespace jpg {

// RECEIVE and EXTEND (T.81 F.2.2.1) of s bits.  Categories above 16 cannot
// occur in 8-bit data; their bits are read (so that the position stays
// right) and their value is meaningless but harmless.
std::int32_t receive_extend(jb_reader &r, int s) {
    if (s <= 16) {
        std::uint32_t v = jb_bits(r, s);
        if (v < (1u << (s - 1))) return static_cast<std::int32_t>(v) + 1 - (1 << s);
        return static_cast<std::int32_t>(v);
    }
    std::uint32_t v = 0;
    for (int left = s; left > 0; left -= 16) {
        int n = left < 16 ? left : 16;
        v = (v << n) | jb_bits(r, n);
    }
    return static_cast<std::int32_t>(v);
}

namespace {

// Sequential block (T.81 F.2.2): DC difference, then run/size AC codes.  A
// marker met while decoding the DC code abandons the block (skip_row: the
// rest of this component's row of blocks in the MCU); one met in the AC codes
// ends the block.  error_kept: the block ended in error but what it decoded
// is still stored.
// coef must be all zero on entry; *mask (0 on entry) gets a bit for every
// coefficient written.
// The fast_ac entry (a short run/size code with all its extra bits) at the
// reader, or 0 where it must not be taken.  Taking it reads the same bits as
// decoding the code and then receiving its bits only when nothing is near
// (state 0, 16 bits buffered) and the run ends at or before position last.
inline std::int32_t fast_ac_entry(jb_reader &r, const jpeg_huff_table *ac, int k, int last) {
    if (r.state != 0) return 0;
    if (r.count < 16) jb_fill(r);
    if (r.count < 16) return 0;
    std::int32_t e = ac->fast_ac[r.buf >> (64 - fast_bits)];
    return e && k + ((e >> 8) & 15) <= last ? e : 0;
}

// The reader's fields in locals for the length of one block, so that they
// stay in registers while the block's coefficients are stored (the stores
// could otherwise alias them).  Every step does what the jb_reader calls do
// (the same bits, the same state changes); the rare ones run those calls
// themselves on the reader, written back and reloaded around them.
struct jb_local {
    jb_reader &r;
    const std::uint8_t *data;
    std::uint64_t length, next, buf;
    std::int32_t count;
    std::uint32_t state;

    explicit jb_local(jb_reader &reader) : r(reader) { load(); }
    __attribute__((always_inline)) void load() {
        data = r.data;
        length = r.length;
        next = r.next;
        buf = r.buf;
        count = r.count;
        state = r.state;
    }
    __attribute__((always_inline)) void store() const {
        r.next = next;
        r.buf = buf;
        r.count = count;
        r.state = state;
    }
    __attribute__((always_inline)) void consume(int n) {
        buf <<= n;
        count -= n;
    }
    // jb_fill on the locals: eight bytes at once when none is 0xFF, else the
    // whole bytes before a marker, a final 0xFF or the end.
    __attribute__((always_inline)) void fill() {
        if (count > 56) return;
        if (next + 8 <= length) {
            std::uint64_t w;
            std::memcpy(&w, data + next, 8);
            if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
            const std::uint64_t inv = ~w;
            if (((inv - 0x0101010101010101u) & ~inv & 0x8080808080808080u) == 0) {
                int n = (64 - count) / 8;  // 1 to 8 whole bytes fit
                std::uint64_t take = n == 8 ? w : w & ~(~std::uint64_t{0} >> (8 * n));
                buf |= take >> count;
                count += 8 * n;
                next += static_cast<std::uint64_t>(n);
                return;
            }
        }
        store();
        jb_fill(r);
        load();
    }
    // jb_huff.
    __attribute__((always_inline)) int huff(const jpeg_huff_table *table) {
        if (state == 0) {
            if (count < 16) fill();
            if (count >= 16) {
                std::uint32_t entry = table->fast[buf >> (64 - fast_bits)];
                if (entry) {
                    consume(static_cast<int>(entry >> 8));
                    return static_cast<int>(entry & 0xFF);
                }
                auto code16 = static_cast<std::int32_t>(buf >> 48);
                for (int len = fast_bits + 1; len <= 16; ++len) {
                    std::int32_t code = code16 >> (16 - len);
                    if (code <= table->maxcode[len]) {
                        consume(len);
                        return table->values[code + table->valoff[len]];
                    }
                }
                consume(16);
                state = 1;
                return -1;
            }
        }
        store();
        int v = jb_huff_serial(r, table);
        load();
        return v;
    }
    // receive_extend.
    __attribute__((always_inline)) std::int32_t receive_extend(int s) {
        if (s <= 16) {
            if (count < s) fill();
            if (count >= s) {
                auto v = static_cast<std::uint32_t>(buf >> (64 - s));
                consume(s);
                if (v < (1u << (s - 1))) return static_cast<std::int32_t>(v) + 1 - (1 << s);
                return static_cast<std::int32_t>(v);
            }
        }
        store();
        std::int32_t v = jpg::receive_extend(r, s);
        load();
        return v;
    }
    // fast_ac_entry.
    __attribute__((always_inline)) std::int32_t fast_ac(const jpeg_huff_table *ac, int k, int last) {
        if (state != 0) return 0;
        if (count < 16) fill();
        if (count < 16) return 0;
        std::int32_t e = ac->fast_ac[buf >> (64 - fast_bits)];
        return e && k + ((e >> 8) & 15) <= last ? e : 0;
    }
};

__attribute__((always_inline)) inline blk decode_sequential_local(jb_local &r, jpeg_component &c, std::int32_t *coef,
                                                                 std::uint64_t *mask) {
    int t = r.huff(c.dc_table);
    if (t < 0) {
        if (r.state == 2) {
            r.state = 0;
            return blk::skip_row;
        }
        return blk::error;
    }
    if (t) c.dc_pred += static_cast<std::uint32_t>(r.receive_extend(t));
    coef[0] = static_cast<std::int32_t>(c.dc_pred);
    std::uint64_t m = 1;
    const jpeg_huff_table *ac = c.ac_table;
    for (int k = 1; k < 64;) {
        if (std::int32_t e = r.fast_ac(ac, k, 63)) {
            r.consume(e & 0xFF);
            k += (e >> 8) & 15;
            coef[ZZ[k]] = e >> 16;
            m |= std::uint64_t{1} << ZZ[k];
            ++k;
            continue;
        }
        int rs = r.huff(ac);
        if (rs < 0) {
            *mask = m;
            if (r.state == 2) {
                r.state = 0;
                return blk::ok;
            }
            return blk::error_kept;
        }
        if (rs == 0) break;
        k += rs >> 4;
        if (k > 63) {
            *mask = m;
            return blk::error_kept;
        }
        int s = rs & 15;
        if (s) {
            coef[ZZ[k]] = r.receive_extend(s);
            m |= std::uint64_t{1} << ZZ[k];
            ++k;
        } else if ((rs >> 4) == 15) {
            ++k;  // ZRL: sixteen zeros
        }
    }
    *mask = m;
    return blk::ok;
}

}  // namespace

blk decode_sequential(jb_reader &reader, jpeg_component &c, std::int32_t *coef, std::uint64_t *mask) {
    jb_local r(reader);
    blk res = decode_sequential_local(r, c, coef, mask);
    r.store();
    return res;
}

// Progressive AC first scan (T.81 G.1.2.2): run/size codes over Ss..Se with
// end-of-band runs spanning blocks.
blk decode_ac_first(jb_reader &r, jpeg_component &c, std::int16_t *coef, std::int32_t ss,
                    std::int32_t se, std::int32_t al, std::uint32_t *eobrun) {
    if (*eobrun) {
        --*eobrun;
        return blk::ok;
    }
    const jpeg_huff_table *ac = c.ac_table;
    for (std::int32_t k = ss; k <= se;) {
        if (std::int32_t e = fast_ac_entry(r, ac, k, se)) {
            jb_consume(r, e & 0xFF);
            k += (e >> 8) & 15;
            coef[ZZ[k]] = static_cast<std::int16_t>(static_cast<std::uint32_t>(e >> 16) << al);
            ++k;
            continue;
        }
        int rs = jb_huff(&r, ac);
        if (rs < 0) {
            if (r.state == 2) {
                r.state = 0;
                return blk::ok;
            }
            return blk::error;
        }
        int run = rs >> 4, s = rs & 15;
        if (s == 0 && run < 15) {
            // EOBn: this block and 2^n - 1 + (n extra bits) more end here.
            *eobrun = (1u << run) - 1;
            if (run) *eobrun += jb_bits(r, run);
            return blk::ok;
        }
        k += run;
        if (k > se) return blk::error;
        if (s) {
            auto v = static_cast<std::uint32_t>(receive_extend(r, s));
            coef[ZZ[k]] = static_cast<std::int16_t>(v << al);
        }
        ++k;  // past the new coefficient, or past the sixteenth zero of ZRL
    }
    return blk::ok;
}

namespace {

// zigzag_bits[r][b]: the zig-zag positions of the bits set in b, the
// non-zero flags of row r's eight coefficients.
constexpr auto zigzag_bits = [] {
    std::array<std::array<std::uint64_t, 256>, 8> t{};
    std::uint8_t pos[64] = {};
    for (int k = 0; k < 64; ++k) pos[ZZ[k]] = static_cast<std::uint8_t>(k);
    for (int r = 0; r < 8; ++r)
        for (int b = 0; b < 256; ++b)
            for (int c = 0; c < 8; ++c)
                if (b & (1 << c)) t[r][b] |= std::uint64_t{1} << pos[r * 8 + c];
    return t;
}();

// Bit k set for every non-zero coefficient at zig-zag position k.
inline std::uint64_t zigzag_nonzero(const std::int16_t *coef) {
    std::uint64_t natural = nonzero_mask(coef), m = 0;
    for (int r = 0; r < 8; ++r) m |= zigzag_bits[r][(natural >> (8 * r)) & 0xFF];
    return m;
}

// A correction bit for a coefficient that already has bits above Al: a 1
// adds 2^Al to its magnitude.
inline void refine_bit(jb_reader &r, std::int16_t *v, std::int32_t p1) {
    if (jb_bit(r) && (*v & p1) == 0)
        *v = static_cast<std::int16_t>(*v >= 0 ? *v + p1 : *v - p1);
}

}  // namespace

// Progressive AC refinement (T.81 G.1.2.3): new coefficients of magnitude
// 2^Al, each code's run counting only coefficients still zero, with a
// correction bit for every non-zero coefficient passed over, in zig-zag
// order.
blk decode_ac_refine(jb_reader &r, jpeg_component &c, std::int16_t *coef, std::int32_t ss,
                     std::int32_t se, std::int32_t al, std::uint32_t *eobrun) {
    const std::int32_t p1 = 1 << al;
    std::int32_t k = ss;
    if (*eobrun == 0) {
        while (k <= se) {
            int rs = jb_huff(&r, c.ac_table);
            if (rs < 0) {
                if (r.state == 2) {
                    r.state = 0;
                    return blk::ok;
                }
                return blk::error;
            }
            int run = rs >> 4, s = rs & 15;
            std::int32_t value = 0;
            if (s) {
                if (s != 1) return blk::error;  // a refinement adds one bit
                value = jb_bit(r) ? p1 : -p1;
            } else if (run < 15) {
                *eobrun = 1u << run;
                if (run) *eobrun += jb_bits(r, run);
                break;  // the rest of this block is the first of the run
            }
            for (; k <= se; ++k) {
                std::int16_t *v = coef + ZZ[k];
                if (*v) {
                    refine_bit(r, v, p1);
                } else {
                    if (run == 0) break;
                    --run;
                }
            }
            if (s) {
                if (k > se) return blk::error;
                coef[ZZ[k]] = static_cast<std::int16_t>(value);
            }
            ++k;
        }
    }
    if (*eobrun) {
        if (k <= se) {
            // Only the non-zero coefficients of the rest of the band take a
            // bit, in zig-zag order.
            std::uint64_t band = (~std::uint64_t{0} << k) & (~std::uint64_t{0} >> (63 - se));
            for (std::uint64_t m = zigzag_nonzero(coef) & band; m; m &= m - 1) {
                int z = __builtin_ctzll(m);
                refine_bit(r, coef + ZZ[z], p1);
            }
        }
        --*eobrun;
    }
    return blk::ok;
}

}  // namespace jpg

}  // namespace pagino
