// One decode call, from JPEG bytes to RGBA8: the stages in order, the choice
// of the inverse DCT and YCbCr routines, and the message a failing call
// leaves.  Every buffer a call allocates is released here on every path.
#include "pagino.h"

#include "jpeg/decoder.h"
#include "jpeg/jpeg.h"
#include "jpeg/segments.h"
#include "jpeg/ycc.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pagino {

namespace jpg {

namespace {

// The decoder's message buffer; a failing call copies its message here.  One
// per thread, so that calls on other threads do not overwrite it.
thread_local char s_jerr[256];
constexpr char s_no_error[] = "";

// Releases the planes and coefficient buffers of a call on every path.
struct decoder_buffers {
    jpeg_decoder *d;
    ~decoder_buffers() {
        for (jpeg_component &c : d->comp) {
            std::free(c.plane);
            std::free(c.coef);
        }
        std::free(d->written_store);
    }
};

// Routines later decodes must use instead of the widest ones (-1: the
// widest), so that tests and fuzz targets can set every routine against
// the portable one on whole files.  Atomic, so that a decode on another
// thread reads one value or the other, never a torn one; each decode reads
// them once, at its start.
std::atomic<int> s_forced_idct{-1}, s_forced_ycc{-1};

// The scan headers from the first scan on, counted by the marker walk over
// the entropy-coded data between them (where 0xFF is followed by a zero
// byte, a restart marker or more fill bytes), up to the end-of-image marker
// or anything the walk cannot read, which the decode itself then meets.
// Stops counting past `limit`.
std::uint64_t count_scans(const jpeg_decoder &d, std::uint64_t limit) {
    const std::uint8_t *data = d.data;
    const std::uint64_t n = d.length;
    std::uint64_t scans = 1, q = d.scan_start;
    while (q + 1 < n && scans <= limit) {
        const void *ff = std::memchr(data + q, 0xFF, static_cast<std::size_t>(n - q));
        if (!ff) break;
        q = static_cast<std::uint64_t>(static_cast<const std::uint8_t *>(ff) - data);
        if (q + 1 >= n) break;
        const unsigned next = data[q + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
            q += next == 0xFF ? 1 : 2;
            continue;
        }
        segment s;
        if (next_segment(data, n, q, soi_rule::alone, &s) != segment_status::ok || s.code == 0xD9)
            break;
        if (s.code == 0xDA) ++scans;
        q = s.next;
    }
    return scans;
}

// The whole decode; nullptr and *out set on success, else the message.
const jpeg_fault *decode(jpeg_decoder &d, malloc_ptr<std::uint8_t> *out) {
    if (d.length <= 5) return &fault_no_scan;
    walk_end end;
    if (const jpeg_fault *e = walk(d, 2, true, &end)) return e;
    const std::uint64_t bytes = static_cast<std::uint64_t>(d.width) * static_cast<std::uint64_t>(d.height) * 4;
    // Streaming needs the output and the converter before the scan; without
    // them the frame is decoded whole, which fails as the whole decode does.
    pixel_writer pw;
    frame_geometry(d);
    if (!d.progressive && d.ncomp > 0 && d.scan_ncomp == d.ncomp) {
        out->reset(static_cast<std::uint8_t *>(output_alloc(alloc_size(bytes))));
        if (*out && !pixels_start(d, pw)) {
            d.streaming = 1;
            d.out = out->get();
            d.pixels = &pw;
        } else {
            out->reset();
        }
    }
    // A frame decoded in one streamed scan costs what its picture costs;
    // any other is bounded before its first scan.
    if (!d.streaming && count_scans(d, max_scans) > max_scans) return &fault_too_many_scans;
    if (const jpeg_fault *e = start_frame(d)) return e;
    for (;;) {
        scan_end s = decode_scan(d);
        if (s == scan_end::failed) return &fault_scan_error;
        if (d.streaming) {
            // The frame is whole after this scan; what a cut-short scan did
            // not reach shows as blocks of 128.
            while (d.group < d.groups) finish_group(d);
            return nullptr;
        }
        if (s == scan_end::cut_short) break;
        // A sequential frame is whole once every component has had its scan;
        // what follows is not read.
        bool whole = !d.progressive;
        for (std::int32_t i = 0; i < d.ncomp; ++i)
            if (!d.comp[i].coded) whole = false;
        if (whole) break;
        if (const jpeg_fault *e = walk(d, jb_pos(d.reader), false, &end)) return e;
        if (end == walk_end::end_of_image) break;
    }
    if (d.progressive) finish_progressive(d);
    out->reset(static_cast<std::uint8_t *>(output_alloc(alloc_size(bytes))));
    if (!*out) return &fault_out_of_memory;
    if (d.ncomp == 0) return nullptr;
    return write_pixels(d, out->get());
}

// One decode call, its pixels into *out; nullptr, or what failed.
const jpeg_fault *decode_call(const std::uint8_t *data, std::uint64_t size, std::int32_t *width,
                              std::int32_t *height, malloc_ptr<std::uint8_t> *out) {
    *width = 0;
    *height = 0;
    build_costab();
    // The decoder state is a few tens of kilobytes: heap, cleared.
    malloc_ptr<jpeg_decoder> state(static_cast<jpeg_decoder *>(std::calloc(1, sizeof(jpeg_decoder))));
    if (!state) return &fault_out_of_memory;
    jpeg_decoder &d = *state;
    d.data = data;
    d.length = size;
    const int forced_idct = s_forced_idct.load(std::memory_order_relaxed);
    const int forced_ycc = s_forced_ycc.load(std::memory_order_relaxed);
    d.idct = forced_idct >= 0 ? static_cast<idct_kind>(forced_idct) : pick_idct();
    d.ycc = forced_ycc >= 0 ? forced_ycc : pick_ycc();
    decoder_buffers buffers{&d};
    if (const jpeg_fault *e = decode(d, out)) {
        out->reset();
        return e;
    }
    *width = d.width;
    *height = d.height;
    return nullptr;
}

const char *fail(const char **message, const jpeg_fault *fault) {
    std::snprintf(s_jerr, sizeof s_jerr, "%s", fault->text);
    *message = s_jerr;
    return nullptr;
}

}  // namespace

}  // namespace jpg

using namespace jpg;

int jpeg_decode_routines(int idct, int ycc) {
    // Each routine's processor needs are those of the next one's subset.
    if (idct > static_cast<int>(pick_idct(cpu_detected())) || ycc > pick_ycc(cpu_detected())) return 0;
#if !defined(__SSE2__)
    if (idct == 1) return 0;
#endif
    s_forced_idct.store(idct < 0 ? -1 : idct, std::memory_order_relaxed);
    s_forced_ycc.store(ycc < 0 ? -1 : ycc, std::memory_order_relaxed);
    return 1;
}

}  // namespace pagino

using namespace pagino;

PAGINO_API std::uint8_t *zo_jpeg_decode_impl(const std::uint8_t *data, std::uint64_t size,
                                             std::int32_t *width, std::int32_t *height,
                                             const char **message) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (!message) return nullptr;
    if (!data || !width || !height) {
        fail(message, &fault_null_argument);
        return nullptr;
    }
    // No buffer reaches past the end of the address space: the size is wrong.
    if (size > UINTPTR_MAX - reinterpret_cast<std::uintptr_t>(data)) {
        fail(message, &fault_bad_size);
        return nullptr;
    }
    malloc_ptr<std::uint8_t> out;
    if (const jpeg_fault *e = decode_call(data, size, width, height, &out)) {
        fail(message, e);
        return nullptr;
    }
    *message = s_no_error;
    return out.release();
}

namespace pagino {

std::uint8_t *jpeg_decode_mem(const std::uint8_t *data, std::uint64_t size, std::int32_t *width,
                              std::int32_t *height, pagino_status *status) {
    malloc_ptr<std::uint8_t> out;
    const jpeg_fault *e = decode_call(data, size, width, height, &out);
    *status = e ? e->status : PAGINO_OK;
    return out.release();
}

}  // namespace pagino

PAGINO_API std::uint8_t *zo_jpeg_decode(const char *path, std::int32_t *width,
                                        std::int32_t *height, const char **message) {
    // As for a file that cannot be read, the outputs are left alone.
    if (!message) return nullptr;
    if (!path || !width || !height) {
        fail(message, &fault_null_argument);
        return nullptr;
    }
    file_bytes f;
    if (!read_jpeg_file(path, &f)) {
        fail(message, &fault_cannot_read);
        return nullptr;
    }
    return zo_jpeg_decode_impl(f.bytes.get(), f.size, width, height, message);
}
