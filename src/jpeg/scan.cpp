// Runs one scan: its MCUs in order, restart intervals, the end of the data,
// and where each decoded block goes (transformed into its plane at once in a
// sequential frame, kept as coefficients in a progressive one).  The DC block
// decoders of progressive scans are a few lines each and stay here, inlined
// into the loop.
#include "jpeg/entropy.h"

namespace pagino {

namespace jpg {

namespace {

// Progressive DC first scan (T.81 G.1.2.1): the difference shifted left by Al.
blk decode_dc_first(jb_reader &r, jpeg_component &c, std::int16_t *coef, std::int32_t al) {
    int t = jb_huff(&r, c.dc_table);
    if (t < 0) {
        if (r.state == 2) {
            r.state = 0;
            return blk::skip_row;
        }
        return blk::error;
    }
    if (t) c.dc_pred += static_cast<std::uint32_t>(receive_extend(r, t));
    coef[0] = static_cast<std::int16_t>(c.dc_pred << al);
    return blk::ok;
}

// Progressive DC refinement: one raw bit per block, bit Al of the DC.  There
// is no code to decode, so the state is looked at after the bit.
blk decode_dc_refine(jb_reader &r, std::int16_t *coef, std::int32_t al) {
    if (jb_bit(r)) coef[0] = static_cast<std::int16_t>(coef[0] | (1 << al));
    if (r.state == 1) return blk::error;
    r.state = 0;
    return blk::ok;
}

// After an error, or at a restart point without a restart marker: an
// end-of-image marker at the reader's position cuts the image short, anything
// else is a failure.
scan_end end_of_scan(const jpeg_decoder &d) {
    std::uint64_t p = jb_pos(d.reader);
    if (p + 2 <= d.length && d.data[p] == 0xFF && d.data[p + 1] == 0xD9) return scan_end::cut_short;
    return scan_end::failed;
}

// A restart marker (any of RST0..RST7; the number is not checked) at the
// reader's position: step over it and drop the rest of the current byte.
bool restart(jpeg_decoder &d) {
    jb_reader &r = d.reader;
    std::uint64_t p = jb_pos(r);
    if (p + 2 > d.length || d.data[p] != 0xFF || (d.data[p + 1] & 0xF8) != 0xD0) return false;
    r.next = p + 2;
    r.buf = 0;
    r.count = 0;
    return true;
}

// Runs one scan: its MCUs in raster order, each component's blocks of an MCU
// in raster order, restart intervals counted in MCUs.  A scan of one
// component is non-interleaved (T.81 A.2.2): each MCU is one block of that
// component's own block raster.  block(component, bx, by) decodes one block;
// row_done() follows the last MCU of every row.
template <typename Block, typename RowDone>
scan_end run_scan(jpeg_decoder &d, Block &&block, RowDone &&row_done) {
    jb_start(d.reader, d.data, d.length, d.scan_start);
    for (jpeg_component &c : d.comp) c.dc_pred = 0;
    d.eobrun = 0;
    if (d.scan_ncomp == 0) return scan_end::complete;
    const bool single = d.scan_ncomp == 1;
    const jpeg_component &first = d.comp[d.scan_comp[0]];
    const std::int32_t across = single ? first.coded_w : d.mcus_x;
    const std::int32_t down = single ? first.coded_h : d.mcus_y;
    std::int32_t countdown = d.restart_interval;
    for (std::int32_t my = 0; my < down; ++my) {
        for (std::int32_t mx = 0; mx < across; ++mx) {
            if (single) {
                blk res = block(d.scan_comp[0], mx, my);
                if (res == blk::error || res == blk::error_kept) return end_of_scan(d);
            } else {
                for (std::int32_t i = 0; i < d.scan_ncomp; ++i) {
                    std::int32_t ci = d.scan_comp[i];
                    const jpeg_component &c = d.comp[ci];
                    for (std::int32_t by = 0; by < c.V; ++by) {
                        for (std::int32_t bx = 0; bx < c.H; ++bx) {
                            blk res = block(ci, mx * c.H + bx, my * c.V + by);
                            if (res == blk::skip_row) break;
                            if (res != blk::ok) return end_of_scan(d);
                        }
                    }
                }
            }
            if (mx == across - 1) row_done();
            // The last MCU completes the scan; T.81 puts no restart marker
            // after it.
            if (my == down - 1 && mx == across - 1) return scan_end::complete;
            if (d.restart_interval && --countdown == 0) {
                if (!restart(d)) return end_of_scan(d);
                for (jpeg_component &c : d.comp) c.dc_pred = 0;
                d.eobrun = 0;
                countdown = d.restart_interval;
            }
        }
    }
    return scan_end::complete;
}

// Clears the rows of a block up to the last one mask has a bit in.
inline void clear_rows(std::int32_t *coef, std::uint64_t mask) {
    const int rows = 8 - (__builtin_clzll(mask | 1u) >> 3);
    for (int v = 0; v < rows; ++v) {
#if defined(__SSE2__)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(coef + 8 * v), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i *>(coef + 8 * v + 4), _mm_setzero_si128());
#else
        for (int u = 0; u < 8; ++u) coef[8 * v + u] = 0;
#endif
    }
}

}  // namespace

scan_end decode_scan(jpeg_decoder &d) {
    jb_reader &r = d.reader;
    auto no_row_hook = [] {};
    if (!d.progressive) {
        // Kept zero between blocks: each block clears what it wrote.
        std::int32_t coef[64] = {};
        auto block = [&](std::int32_t ci, std::int32_t bx, std::int32_t by) {
            jpeg_component &c = d.comp[ci];
            std::uint64_t mask = 0;
            blk res = decode_sequential(r, c, coef, &mask);
            if (res == blk::ok || res == blk::error_kept) {
                if (d.streaming) {
                    by -= d.group * d.group_blocks[ci];
                    d.written[ci][static_cast<std::size_t>(by) * static_cast<std::size_t>(c.blocks_w) +
                                  static_cast<std::size_t>(bx)] = 1;
                }
                std::size_t stride = static_cast<std::size_t>(c.plane_w);
                std::uint8_t *out = c.plane + static_cast<std::size_t>(by) * 8 * stride +
                                    static_cast<std::size_t>(bx) * 8;
                idct_block(coef, c.quant, mask, out, stride, d.idct);
            }
            clear_rows(coef, mask);
            return res;
        };
        if (d.streaming) return run_scan(d, block, [&] { finish_group(d); });
        return run_scan(d, block, no_row_hook);
    }
    auto block_of = [&](std::int32_t ci, std::int32_t bx, std::int32_t by) {
        jpeg_component &c = d.comp[ci];
        return c.coef + (static_cast<std::size_t>(by) * static_cast<std::size_t>(c.blocks_w) +
                         static_cast<std::size_t>(bx)) * 64;
    };
    const std::int32_t ss = d.ss, se = d.se, al = d.al;
    if (ss == 0 && d.ah == 0)
        return run_scan(d, [&](std::int32_t ci, std::int32_t bx, std::int32_t by) {
            return decode_dc_first(r, d.comp[ci], block_of(ci, bx, by), al);
        }, no_row_hook);
    if (ss == 0)
        return run_scan(d, [&](std::int32_t ci, std::int32_t bx, std::int32_t by) {
            return decode_dc_refine(r, block_of(ci, bx, by), al);
        }, no_row_hook);
    if (d.ah == 0)
        return run_scan(d, [&](std::int32_t ci, std::int32_t bx, std::int32_t by) {
            return decode_ac_first(r, d.comp[ci], block_of(ci, bx, by), ss, se, al, &d.eobrun);
        }, no_row_hook);
    return run_scan(d, [&](std::int32_t ci, std::int32_t bx, std::int32_t by) {
        return decode_ac_refine(r, d.comp[ci], block_of(ci, bx, by), ss, se, al, &d.eobrun);
    }, no_row_hook);
}

}  // namespace jpg

}  // namespace pagino
