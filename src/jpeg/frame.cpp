// The buffers of one frame: its geometry in MCUs, a plane of samples per
// component (a whole frame, or one row of MCUs when the frame is turned into
// pixels as it is decoded) and the coefficients of a progressive frame.
#include "jpeg/decoder.h"

#include <cstdlib>
#include <cstring>

namespace pagino {

namespace jpg {

namespace {

// Buffers of a frame (planes, coefficients, the output) come from big_alloc,
// on huge pages where they are large: malloc maps every block above its
// mmap threshold (32 MiB at most with glibc) as fresh pages, whose first
// touch costs more than filling them, and a block's eight rows of samples
// lie on eight pages of 4 KiB in a wide plane, which costs TLB misses on
// every block.  Coefficients are cleared here, as every block a scan does
// not reach must hold zeros.
void *frame_alloc(std::size_t n) { return big_alloc(n); }

}  // namespace

// The output is touched once, row after row, and released by the caller:
// blocks that malloc recycles (below its largest mmap threshold, 32 MiB with
// glibc on 64-bit systems) are already touched, which beats fresh huge pages.
void *output_alloc(std::size_t n) { return n > (std::size_t{32} << 20) ? big_alloc(n) : std::malloc(n); }

namespace {

void *frame_calloc(std::size_t n) {
    void *p = big_alloc(n);
    if (p) std::memset(p, 0, n);
    return p;
}

}  // namespace

// MCU geometry (T.81 A.2) and one plane per component, holding whole MCUs.
// Sequential planes start at 128, the value of a block with no coefficients,
// which is what a block that no scan reached shows.
void frame_geometry(jpeg_decoder &d) {
    d.hmax = 1;
    d.vmax = 1;
    for (std::int32_t i = 0; i < d.ncomp; ++i) {
        if (d.comp[i].H > d.hmax) d.hmax = d.comp[i].H;
        if (d.comp[i].V > d.vmax) d.vmax = d.comp[i].V;
    }
    d.mcus_x = (d.width + 8 * d.hmax - 1) / (8 * d.hmax);
    d.mcus_y = (d.height + 8 * d.vmax - 1) / (8 * d.vmax);
}

const jpeg_fault *start_frame(jpeg_decoder &d) {
    frame_geometry(d);
    for (std::int32_t i = 0; i < d.ncomp; ++i) {
        jpeg_component &c = d.comp[i];
        c.blocks_w = c.H * d.mcus_x;
        c.blocks_h = c.V * d.mcus_y;
        c.plane_w = c.blocks_w * 8;
        c.plane_h = c.blocks_h * 8;
        std::int32_t cw = (d.width * c.H + d.hmax - 1) / d.hmax;
        std::int32_t ch = (d.height * c.V + d.vmax - 1) / d.vmax;
        c.coded_w = (cw + 7) / 8;
        c.coded_h = (ch + 7) / 8;
        // Frame values are 16-bit and sampling factors 4-bit, so none of
        // these sizes overflows 64 bits (or 32 bits before the product).
        std::size_t samples = static_cast<std::size_t>(c.plane_w) * static_cast<std::size_t>(c.plane_h);
        if (d.streaming) {
            // One group: V block rows of an interleaved scan, one of a scan
            // of a single component.
            d.group_blocks[i] = d.ncomp == 1 ? 1 : c.V;
            samples = static_cast<std::size_t>(c.plane_w) * 8 * static_cast<std::size_t>(d.group_blocks[i]);
        }
        c.plane = static_cast<std::uint8_t *>(frame_alloc(samples));
        if (!c.plane) return &fault_out_of_memory;
        if (d.progressive) {
            c.coef = static_cast<std::int16_t *>(frame_calloc(samples * sizeof(std::int16_t)));
            if (!c.coef) return &fault_out_of_memory;
        } else if (!d.streaming) {
            std::memset(c.plane, 128, samples);
        }
    }
    if (d.streaming) {
        d.group = 0;
        d.groups = d.ncomp == 1 ? d.comp[0].coded_h : d.mcus_y;
        d.group_rows = d.ncomp == 1 ? 8 : 8 * d.vmax;
        std::size_t flags = 0;
        for (std::int32_t i = 0; i < d.ncomp; ++i)
            flags += static_cast<std::size_t>(d.comp[i].blocks_w) * static_cast<std::size_t>(d.group_blocks[i]);
        d.written_store = static_cast<std::uint8_t *>(std::calloc(flags, 1));
        if (!d.written_store) return &fault_out_of_memory;
        std::uint8_t *f = d.written_store;
        for (std::int32_t i = 0; i < d.ncomp; ++i) {
            d.written[i] = f;
            f += static_cast<std::size_t>(d.comp[i].blocks_w) * static_cast<std::size_t>(d.group_blocks[i]);
        }
    }
    return nullptr;
}

}  // namespace jpg

}  // namespace pagino
