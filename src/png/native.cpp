// png_decode_native: the decoder's walk, checks and unfiltering, without
// the expansion to RGBA8 - rows of samples as the file stores them, for a
// writer that keeps 16-bit samples, palette indices and grey levels as they
// are.  The steps and their failures come in the order reconstruct
// (unfilter.cpp) has them, so a file fails with the same message.  No state
// of its own beyond zo_inflate's.
#include "pagino.h"

#include "base/adler32.h"
#include "base/memory.h"
#include "png/decoder.h"
#include "png/png.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

using namespace pngdec;

namespace {

constexpr char kNoMessage[] = "";

std::uint8_t *fail(const char *text, const char **message) {
    *message = text;
    return nullptr;
}

// The rows of the passes, each reconstructed in ring (from the row above in
// its pass) and its pixels put in place in out, which is zeroed: pixels
// below 8 bits are or'ed in at their bit position, most significant first.
void place_passes(const png_parsed &p, const std::uint8_t *raw, std::uint8_t *out, std::uint8_t *ring,
                  adler32_sum *sum) {
    const unfilter_fn unfilter = unfilter_for(p.pixel_bytes);
    const auto full = static_cast<std::size_t>(p.row_bytes);
    const auto bpp = static_cast<std::size_t>(p.bits_per_pixel);
    const auto pb = static_cast<std::size_t>(p.pixel_bytes);
    const std::uint8_t *line = raw;
    for (const adam7_pass &pass : kAdam7) {
        const auto pw = static_cast<std::size_t>(adam7_count(p.width, pass.x0, pass.dx));
        const auto ph = static_cast<std::size_t>(adam7_count(p.height, pass.y0, pass.dy));
        if (pw == 0 || ph == 0) continue;
        const std::size_t n = (bpp * pw + 7) / 8;
        std::uint8_t *prev = ring;
        std::uint8_t *cur = ring + full;
        std::memset(prev, 0, n);
        for (std::size_t j = 0; j < ph; ++j) {
            sum->update(line, n + 1);
            unfilter(line[0], line + 1, cur, prev, n);
            std::uint8_t *row = out + (pass.y0 + j * pass.dy) * full;
            if (bpp >= 8) {
                for (std::size_t i = 0; i < pw; ++i) std::memcpy(row + (pass.x0 + i * pass.dx) * pb, cur + i * pb, pb);
            } else {
                const unsigned mask = (1u << bpp) - 1;
                for (std::size_t i = 0; i < pw; ++i) {
                    const std::size_t from = i * bpp, to = (pass.x0 + i * pass.dx) * bpp;
                    const unsigned v = (cur[from / 8] >> (8 - bpp - from % 8)) & mask;
                    row[to / 8] = static_cast<std::uint8_t>(row[to / 8] | v << (8 - bpp - to % 8));
                }
            }
            std::swap(prev, cur);
            line += n + 1;
        }
    }
}

}  // namespace

std::uint8_t *png_decode_native(const std::uint8_t *data, std::uint64_t size, png_file_info *info,
                                std::uint64_t *row_bytes, const char **message,
                                std::uint64_t *unknown_filters) {
    *info = png_file_info{};
    std::uint64_t unknown = 0;
    *row_bytes = 0;
    png_parsed p;
    const char *failure = read_chunks(data, size, &p, true);
    if (!failure) failure = validate_header(&p);
    if (failure) return fail(failure, message);
    fill_info(&p, data, false, info);

    // Rows of a plain image are reconstructed in place: row y of the output
    // starts at y * row_bytes, never after scanline y's first byte at
    // y * (row_bytes + 1) + 1, and the row above it ends where it begins.
    const bool interlaced = p.interlace == 1;
    const std::uint64_t rb = p.row_bytes;
    const std::uint64_t out_size = static_cast<std::uint64_t>(p.height) * rb;
    malloc_ptr<std::uint8_t> raw(static_cast<std::uint8_t *>(big_alloc(p.raw_size)));
    if (!raw) return fail(kMsgOutOfMemory, message);
    const std::uint8_t *z = p.idat.get();
    if (p.idat_len < kZlibOverhead || !zlib_header_ok(z[0])) return fail(kMsgZlibHeader, message);
    const std::int64_t got = zo_inflate(z + 2, p.idat_len - kZlibOverhead, raw.get(), p.raw_size);
    if (got < 0 || static_cast<std::uint64_t>(got) != p.raw_size) return fail(kMsgInflate, message);
    const std::uint32_t stored_sum = be32_at(z + p.idat_len - 4);
    p.idat.reset();
    // As in the decoder, a checksum that does not match is reported before a
    // failed allocation.
    auto fail_after_inflate = [&]() -> std::uint8_t * {
        adler32_sum whole;
        whole.update(raw.get(), p.raw_size);
        return fail(whole.value() != stored_sum ? kMsgAdler : kMsgOutOfMemory, message);
    };
    malloc_ptr<std::uint8_t> ring(static_cast<std::uint8_t *>(std::calloc(2 * rb, 1)));
    if (!ring) return fail_after_inflate();
    adler32_sum sum;
    malloc_ptr<std::uint8_t> out;
    if (interlaced) {
        out.reset(static_cast<std::uint8_t *>(std::calloc(out_size, 1)));
        if (!out) return fail_after_inflate();
        place_passes(p, raw.get(), out.get(), ring.get(), &sum);
    } else {
        const unfilter_fn unfilter = unfilter_for(p.pixel_bytes);
        const auto n = static_cast<std::size_t>(rb);
        const auto stride = static_cast<std::size_t>(p.stride);
        std::uint8_t *base = raw.get();
        const std::uint8_t *prev = ring.get();
        for (std::size_t y = 0; y < static_cast<std::size_t>(p.height); ++y) {
            const std::uint8_t *line = base + y * stride;
            sum.update(line, stride);
            unknown += line[0] > 4;
            unfilter(line[0], line + 1, base + y * n, prev, n);
            prev = base + y * n;
        }
        // The unused low bits that end each row cleared, once no row is
        // reconstructed from them any more: the output is the same for
        // every file of the same samples.
        if (const auto used = static_cast<unsigned>(static_cast<std::uint64_t>(p.bits_per_pixel) *
                                                    static_cast<std::uint64_t>(p.width) % 8))
            for (std::size_t y = 0; y < static_cast<std::size_t>(p.height); ++y)
                base[y * n + n - 1] = static_cast<std::uint8_t>(base[y * n + n - 1] & (0xFF00u >> used));
        out = std::move(raw);
        // The filter bytes left at the end go back only where they are a
        // real part of the block: a block shrunk by a byte a row no longer
        // fits the next picture of the same size, which would then take
        // fresh pages instead of this one.
        if (p.raw_size - out_size <= p.raw_size / 8) {
        } else if (void *fit = std::realloc(out.get(), out_size)) {
            (void)out.release();
            out.reset(static_cast<std::uint8_t *>(fit));
        }
    }
    if (sum.value() != stored_sum) return fail(kMsgAdler, message);
    *row_bytes = rb;
    *message = kNoMessage;
    if (unknown_filters) *unknown_filters = unknown;
    return out.release();
}
