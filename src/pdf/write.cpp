// PDF writer: an ordered list of page images to one PDF 1.4 file with a
// classic cross-reference table, and the stored zlib streams (RFC 1950 around
// RFC 1951 stored blocks) that carry raw pixels under /FlateDecode.
//
// JPEG records are embedded unchanged under /DCTDecode; RGBA records become
// an RGB image plus, when any alpha byte is below 255, a grey soft mask.
// Objects: catalog 1, page tree 2, then page, image, optional soft mask and
// content stream for each page.
//
// The document is generated twice by one routine: a first run only counts
// bytes, so that the output can be allocated once at its exact size; the
// second run writes into it.  Every stream, JPEG data included, is thus
// copied exactly once, and nothing but the output buffer is allocated beyond
// a small plan per page.  The file is created only after the whole document
// exists in memory, and written with one write.
//
// No state outlives a call; number formatting does not depend on the
// caller's locale.
#include "pagino.h"

#include "base/memory.h"
#include "base/threads.h"
#include "base/adler32.h"
#include "flate/flate.h"
#include "jpeg/jpeg.h"

#include <atomic>
#include <bit>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// ---- Stored zlib streams ---------------------------------------------------

namespace {

constexpr std::uint64_t kStoredBlock = 65535;  // the largest LEN of a stored block

std::uint64_t stored_blocks(std::uint64_t n) {
    return n == 0 ? 1 : (n + kStoredBlock - 1) / kStoredBlock;
}

// The first three bytes of each of n RGBA pixels.  Four pixels at a time
// through 64-bit words; the byte order of the words cancels out because each
// is loaded and stored the same way.
void rgb_of_rgba(std::uint8_t *dst, const std::uint8_t *src, std::uint64_t n) {
    std::uint64_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 4 <= n; i += 4, src += 16, dst += 12) {
            std::uint64_t lo, hi;
            std::memcpy(&lo, src, 8);
            std::memcpy(&hi, src + 8, 8);
            std::uint64_t first = (lo & 0xFFFFFF) | ((lo >> 8) & 0xFFFFFF000000) | (hi << 48);
            auto rest = static_cast<std::uint32_t>(((hi >> 16) & 0xFF) | ((hi >> 24) & 0xFFFFFF00));
            std::memcpy(dst, &first, 8);
            std::memcpy(dst + 8, &rest, 4);
        }
    }
    for (; i < n; ++i, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

// The stored blocks first..end-1 of a stream whose data are n_out bytes
// gathered from src: byte k of the data is src[(k / per) * stride + k % per].
// per = stride is a plain copy; per 3 of stride 4 takes the RGB of RGBA, per
// 1 of stride 4 (with src at the alpha byte) the alpha; no other pair is
// used.  kStoredBlock is a multiple of 3, so no pixel is split between
// blocks.  dst is where block `first` begins.  Returns the Adler-32 sums of
// these blocks' data started from zero, for adler_join.
adler32 stored_blocks_of(std::uint8_t *dst, const std::uint8_t *src, std::uint64_t n_out,
                         unsigned per, unsigned stride, std::uint64_t first, std::uint64_t end) {
    std::uint8_t *o = dst;
    adler32 sum;
    sum.s1 = 0;
    for (std::uint64_t b = first; b < end; ++b) {
        std::uint64_t done = b * kStoredBlock;
        std::uint64_t len = n_out - done < kStoredBlock ? n_out - done : kStoredBlock;
        bool last = done + len == n_out;
        o[0] = last ? 1 : 0;
        o[1] = static_cast<std::uint8_t>(len);
        o[2] = static_cast<std::uint8_t>(len >> 8);
        o[3] = static_cast<std::uint8_t>(~len);
        o[4] = static_cast<std::uint8_t>(~len >> 8);
        o += 5;
        if (len == 0) {
            // Empty input: one empty last block (src may be null).
        } else if (per == stride) {
            std::memcpy(o, src + done, len);
        } else if (per == 3) {
            rgb_of_rgba(o, src + done / 3 * 4, len / 3);
        } else {
            // One byte of every pixel: a plain loop the compiler vectorises.
            const std::uint8_t *s = src + done * stride;
            for (std::uint64_t i = 0; i < len; ++i) o[i] = s[i * stride];
        }
        sum.update(o, len);
        o += len;
    }
    return sum;
}

// The sums of a run of bytes followed by the sums, started from zero, of the
// n bytes after it: s1 grows by the later bytes, and s2 by their own sums
// plus n times the s1 each of them started from.
void adler_join(adler32 &sum, const adler32 &later, std::uint64_t n) {
    std::uint64_t s2 = sum.s2 + (n % adler32::kMod) * sum.s1 + later.s2;
    sum.s1 = static_cast<std::uint32_t>((sum.s1 + later.s1) % adler32::kMod);
    sum.s2 = static_cast<std::uint32_t>(s2 % adler32::kMod);
}

void put_be32(std::uint8_t *o, std::uint32_t a) {
    o[0] = static_cast<std::uint8_t>(a >> 24);
    o[1] = static_cast<std::uint8_t>(a >> 16);
    o[2] = static_cast<std::uint8_t>(a >> 8);
    o[3] = static_cast<std::uint8_t>(a);
}

// Writes a whole stored zlib stream of n_out bytes gathered as for
// stored_blocks_of; dst holds zstored_size(n_out).
void stored_stream(std::uint8_t *dst, const std::uint8_t *src, std::uint64_t n_out,
                   unsigned per, unsigned stride) {
    dst[0] = 0x78;  // deflate, 32 KiB window
    dst[1] = 0x01;  // no dictionary, fastest; 0x7801 is a multiple of 31
    std::uint64_t blocks = stored_blocks(n_out);
    adler32 sum;
    adler_join(sum, stored_blocks_of(dst + 2, src, n_out, per, stride, 0, blocks), n_out);
    put_be32(dst + 2 + 5 * blocks + n_out, sum.value());
}

}  // namespace

std::uint64_t zstored_size(std::uint64_t n) { return 2 + 5 * stored_blocks(n) + n + 4; }

std::uint8_t *zo_deflate(const std::uint8_t *data, std::uint64_t n, std::uint64_t *out_len) {
    std::uint64_t size = zstored_size(n);
    auto *buf = static_cast<std::uint8_t *>(std::malloc(size));
    if (!buf) return nullptr;
    stored_stream(buf, data, n, 1, 1);
    *out_len = size;
    return buf;
}

// ---- Document ------------------------------------------------------------------

namespace {

constexpr const char *kMsgNone = "";
constexpr const char *kMsgBadArgs = "pdf_write: bad arguments";
constexpr const char *kMsgBadMode = "pdf_write: bad page size mode";
constexpr const char *kMsgBadImage = "pdf_write: bad image";
constexpr const char *kMsgTwoComponents =
    "pdf_write: a 2-component JPEG has no PDF colour space";
constexpr const char *kMsgOom = "pdf_write: oom";
constexpr const char *kMsgTooLarge = "pdf_write: document too large";
constexpr const char *kMsgOpen = "pdf_write: cannot open output file";
constexpr const char *kMsgWrite = "pdf_write: write failed";

constexpr std::int64_t kMaxPixels = 200000000;  // bounds every copy of one image
// An xref entry holds a ten-digit offset.
constexpr std::uint64_t kMaxDocument = 9999999999ull;

constexpr unsigned char kHeader[15] = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n',
                                       '%', 0xE2, 0xE3, 0xCF, 0xD3, '\n'};

struct page_size {
    double width, height;
};
constexpr page_size kPageSizes[4] = {
    {0, 0}, {595.28, 841.89}, {612.0, 792.0}, {841.89, 1190.55}};

struct page_plan {
    std::int32_t page_obj, image_obj, smask_obj, content_obj;
    double image_w, image_h, page_w, page_h, x, y, scale;
    std::int32_t has_alpha;
};

// "%.2f" with '.' whatever the locale: std::to_chars rounds exactly as printf
// does in the C locale.
struct fixed2 {
    char text[64];
    explicit fixed2(double v) {
        auto r = std::to_chars(text, text + sizeof text - 1, v, std::chars_format::fixed, 2);
        *r.ptr = '\0';
    }
};

// A piece of the document's bulk data (JPEG bytes, or a run of stored
// blocks), filled only after the text around it is in place, so that the
// pieces can be filled on several threads at once.
struct fill_job {
    std::uint8_t *dst;
    const std::uint8_t *src;
    std::uint64_t n_out;          // a stream's data length; bytes to copy for a JPEG piece
    std::uint64_t first, end;     // the piece's stored blocks
    unsigned per, stride;         // gathering, as for stored_blocks_of; 0 for a JPEG piece
    bool opens;                   // the first piece of its stream
    std::uint8_t *adler_at;       // the last piece of its stream: where the Adler-32 goes
    adler32 sum;                  // the piece's sums, started from zero
};

// Stored blocks per piece: about 1 MiB, large enough that handing pieces out
// costs nothing, small enough to share a single large image between threads.
constexpr std::uint64_t kPieceBlocks = 16;
constexpr std::uint64_t kPieceBytes = kPieceBlocks * kStoredBlock;

// Either counts the bytes and pieces of the document (data null) or writes
// the text and lists the pieces.
struct sink {
    std::uint8_t *data = nullptr;
    std::uint64_t length = 0;
    fill_job *jobs = nullptr;  // room for every piece when data is set
    std::uint64_t n_jobs = 0;

    void add_job(const fill_job &j) {
        if (data) jobs[n_jobs] = j;
        ++n_jobs;
    }
    // n bytes copied unchanged.
    void put_bulk(const std::uint8_t *src, std::uint64_t n) {
        for (std::uint64_t at = 0; at < n; at += kPieceBytes) {
            std::uint64_t len = n - at < kPieceBytes ? n - at : kPieceBytes;
            add_job({data ? data + length + at : nullptr, src + at, len, 0, 0, 0, 0, false,
                     nullptr, {}});
        }
        length += n;
    }
    // A stored zlib stream of n_out bytes gathered from src.
    void put_stored(const std::uint8_t *src, std::uint64_t n_out, unsigned per, unsigned stride) {
        put("\x78\x01", 2);  // deflate, 32 KiB window; no dictionary, fastest; a multiple of 31
        std::uint64_t blocks = stored_blocks(n_out);
        std::uint8_t *at = data ? data + length : nullptr;
        for (std::uint64_t b = 0; b < blocks; b += kPieceBlocks) {
            std::uint64_t e = blocks - b < kPieceBlocks ? blocks : b + kPieceBlocks;
            add_job({at ? at + 5 * b + b * kStoredBlock : nullptr, src, n_out, b, e, per, stride,
                     b == 0, e == blocks && at ? at + 5 * blocks + n_out : nullptr, {}});
        }
        length += zstored_size(n_out) - 2;  // the two header bytes are in already
    }

    void put(const void *p, std::uint64_t n) {
        if (data) std::memcpy(data + length, p, n);
        length += n;
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    // printf-style text; only %d, %ld, %zu and %s conversions are used, and
    // those do not depend on the locale.
    [[gnu::format(printf, 2, 3)]] void printf(const char *fmt, ...) {
        char local[512];
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(local, sizeof local, fmt, ap);
        va_end(ap);
        // Every text formatted here is short: numbers and fixed words.
        if (n > 0) put(local, static_cast<std::uint64_t>(n) < sizeof local ? n : sizeof local - 1);
    }
};

const char *jpeg_colour_space(const pdf_image *im) {
    if (im->jpeg_components == 1) return "/DeviceGray";
    if (im->jpeg_components == 4)
        return jpeg_has_adobe_segment(im->jpeg, im->jpeg_size)
                   ? "/DeviceCMYK /Decode [1 0 1 0 1 0 1 0]"
                   : "/DeviceCMYK";
    return "/DeviceRGB";
}

void put_stream_end(sink &out) { out.put("\nendstream\n"); }

// Emits the whole document into out; the offsets of objects 1..N-1 go to
// offsets (when not null).
void emit_document(sink &out, const pdf_image *const *images, std::int32_t count,
                   const page_plan *plans, std::int32_t n_objects, std::uint64_t *offsets) {
    out.put(kHeader, sizeof kHeader);
    auto begin_obj = [&](std::int32_t n) {
        if (offsets) offsets[n] = out.length;
        out.printf("%d 0 obj\n", n);
    };
    auto end_obj = [&] { out.put("\nendobj\n"); };

    begin_obj(1);
    out.put("<< /Type /Catalog /Pages 2 0 R >>");
    end_obj();

    begin_obj(2);
    out.put("<< /Type /Pages /Kids [");
    for (std::int32_t i = 0; i < count; ++i) out.printf(i ? " %d 0 R" : "%d 0 R", plans[i].page_obj);
    out.printf("] /Count %d >>", count);
    end_obj();

    for (std::int32_t i = 0; i < count; ++i) {
        const pdf_image *im = images[i];
        const page_plan &pl = plans[i];
        const std::uint64_t pixels = std::uint64_t(im->width) * std::uint64_t(im->height);

        begin_obj(pl.page_obj);
        out.printf("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %s %s] /Resources << /ProcSet "
                   "[/PDF /ImageC] /XObject << /Im0 %d 0 R >> >> /Contents %d 0 R >>",
                   fixed2(pl.page_w).text, fixed2(pl.page_h).text, pl.image_obj, pl.content_obj);
        end_obj();

        begin_obj(pl.image_obj);
        if (im->jpeg) {
            out.printf("<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s "
                       "/BitsPerComponent 8 /Filter /DCTDecode /Length %zu >>\nstream\n",
                       im->width, im->height, jpeg_colour_space(im),
                       static_cast<std::size_t>(im->jpeg_size));
            out.put_bulk(im->jpeg, im->jpeg_size);
        } else {
            std::uint64_t len = zstored_size(pixels * 3);
            if (pl.has_alpha)
                out.printf("<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace "
                           "/DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /SMask %d 0 R "
                           "/Length %zu >>\nstream\n",
                           im->width, im->height, pl.smask_obj, static_cast<std::size_t>(len));
            else
                out.printf("<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace "
                           "/DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length %zu "
                           ">>\nstream\n",
                           im->width, im->height, static_cast<std::size_t>(len));
            out.put_stored(im->rgba, pixels * 3, 3, 4);
        }
        put_stream_end(out);
        end_obj();

        if (pl.has_alpha) {
            std::uint64_t len = zstored_size(pixels);
            begin_obj(pl.smask_obj);
            out.printf("<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace "
                       "/DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length %zu "
                       ">>\nstream\n",
                       im->width, im->height, static_cast<std::size_t>(len));
            out.put_stored(im->rgba + 3, pixels, 1, 4);
            put_stream_end(out);
            end_obj();
        }

        char content[256];
        int clen = std::snprintf(content, sizeof content, "q\n%s 0 0 %s %s %s cm\n/Im0 Do\nQ\n",
                                 fixed2(pl.image_w * pl.scale).text,
                                 fixed2(pl.scale * pl.image_h).text, fixed2(pl.x).text,
                                 fixed2(pl.y).text);
        begin_obj(pl.content_obj);
        out.printf("<< /Length %d >>\nstream\n%sendstream\n", clen, content);
        end_obj();
    }

    std::uint64_t xref = out.length;
    out.printf("xref\n0 %d\n", n_objects);
    out.put("0000000000 65535 f \n");
    for (std::int32_t n = 1; n < n_objects; ++n)
        out.printf("%010ld 00000 n \n", offsets ? static_cast<long>(offsets[n]) : 0L);
    out.printf("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%ld\n%%%%EOF\n", n_objects,
               static_cast<long>(xref));
}

// Fills every piece, on as many threads as the machine offers (up to
// kMaxFillers), then writes each stream's Adler-32 from its pieces' sums in
// order: the bytes are those of filling the pieces one after another.
constexpr int kMaxFillers = 4;

struct job_runner {
    fill_job *jobs;
    std::uint64_t n;
    std::atomic<std::uint64_t> next{0};
    void operator()() noexcept {
        for (std::uint64_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) {
            fill_job &j = jobs[i];
            if (j.per == 0)
                std::memcpy(j.dst, j.src, j.n_out);
            else
                j.sum = stored_blocks_of(j.dst, j.src, j.n_out, j.per, j.stride, j.first, j.end);
        }
    }
};

void fill_all(fill_job *jobs, std::uint64_t n) {
    job_runner run{jobs, n};
    run_on_threads(worker_count(n, kMaxFillers), run);
    adler32 sum;
    for (std::uint64_t i = 0; i < n; ++i) {
        const fill_job &j = jobs[i];
        if (j.per == 0) continue;
        if (j.opens) sum = adler32{};
        std::uint64_t from = j.first * kStoredBlock, to = j.end * kStoredBlock;
        adler_join(sum, j.sum, (to < j.n_out ? to : j.n_out) - from);
        if (j.adler_at) put_be32(j.adler_at, sum.value());
    }
}

// Whether any alpha byte is below 255.  The bytes are ANDed together in
// 64-bit words, a run of pixels at a time, and the run's alpha bytes tested
// at once: the scan reads every record whole, so it must go at memory speed.
bool has_alpha(const pdf_image *im) {
    constexpr std::uint64_t kRun = 1024;  // pixels between tests: 4 KiB
    const std::uint64_t pixels = std::uint64_t(im->width) * std::uint64_t(im->height);
    const std::uint8_t *p = im->rgba;
    std::uint64_t i = 0;
    for (; i + kRun <= pixels; i += kRun, p += 4 * kRun) {
        std::uint32_t all = 0xFFFFFFFF;
        for (std::uint64_t k = 0; k < kRun; ++k) {
            std::uint32_t px;
            std::memcpy(&px, p + 4 * k, 4);
            all &= px;
        }
        std::uint8_t bytes[4];
        std::memcpy(bytes, &all, 4);
        if (bytes[3] != 255) return true;
    }
    for (; i < pixels; ++i, p += 4)
        if (p[3] != 255) return true;
    return false;
}

// Sets has_alpha in the plan of every RGBA record, the records shared out
// between threads as for filling: each scan reads a whole record.
struct alpha_finder {
    const pdf_image *const *images;
    page_plan *plans;
    std::int32_t count;
    std::atomic<std::int64_t> next{0};
    void operator()() noexcept {
        for (std::int64_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
            plans[i].has_alpha = images[i]->rgba && has_alpha(images[i]);
    }
};

void find_alpha(const pdf_image *const *images, page_plan *plans, std::int32_t count) {
    alpha_finder find{images, plans, count};
    run_on_threads(worker_count(static_cast<std::uint64_t>(count), kMaxFillers), find);
}

}  // namespace

PAGINO_API int pdf_write(const char *path, const pdf_image *const *images, std::int32_t count,
                         std::int32_t mode, std::int32_t dpi, const char **message) {
    *message = kMsgNone;
    if (!path || !images || dpi < 1 || dpi > 10000 || count < 1) {
        *message = kMsgBadArgs;
        return 0;
    }
    if (mode < 0 || mode > 3) {
        *message = kMsgBadMode;
        return 0;
    }

    malloc_ptr<page_plan> plans(
        static_cast<page_plan *>(std::calloc(static_cast<std::size_t>(count), sizeof(page_plan))));
    if (!plans) {
        *message = kMsgOom;
        return 0;
    }

    // Layout: every record is checked before anything is built, so a bad
    // record anywhere leaves no output.
    std::int32_t next = 3;
    for (std::int32_t i = 0; i < count; ++i) {
        const pdf_image *im = images[i];
        // A record must carry exactly one kind of data.
        if (!im || !im->rgba == !im->jpeg || im->width < 1 || im->height < 1 ||
            std::int64_t{im->width} * im->height > kMaxPixels) {
            *message = kMsgBadImage;
            return 0;
        }
        if (im->jpeg && im->jpeg_size > kMaxDocument) {
            *message = kMsgTooLarge;
            return 0;
        }
        if (im->jpeg && im->jpeg_components == 2) {
            *message = kMsgTwoComponents;
            return 0;
        }
        page_plan &pl = plans.get()[i];
        pl.image_w = im->width * 72.0 / dpi;
        pl.image_h = im->height * 72.0 / dpi;
        if (mode == 0) {
            pl.page_w = pl.image_w;
            pl.page_h = pl.image_h;
            pl.scale = 1.0;
            pl.x = pl.y = 0.0;
        } else {
            pl.page_w = kPageSizes[mode].width;
            pl.page_h = kPageSizes[mode].height;
            double rw = pl.page_w / pl.image_w;
            double rh = pl.page_h / pl.image_h;
            pl.scale = rh < rw ? rh : rw;
            pl.x = (pl.page_w - pl.image_w * pl.scale) * 0.5;
            pl.y = (pl.page_h - pl.scale * pl.image_h) * 0.5;
        }
    }
    find_alpha(images, plans.get(), count);
    for (std::int32_t i = 0; i < count; ++i) {
        page_plan &pl = plans.get()[i];
        pl.page_obj = next;
        pl.image_obj = next + 1;
        pl.smask_obj = pl.has_alpha ? next + 2 : 0;
        pl.content_obj = next + 2 + pl.has_alpha;
        next = pl.content_obj + 1;
    }
    const std::int32_t n_objects = next;

    sink measure;
    emit_document(measure, images, count, plans.get(), n_objects, nullptr);
    if (measure.length > kMaxDocument) {
        *message = kMsgTooLarge;
        return 0;
    }

    malloc_ptr<std::uint64_t> offsets(static_cast<std::uint64_t *>(
        std::calloc(static_cast<std::size_t>(n_objects), sizeof(std::uint64_t))));
    malloc_ptr<std::uint8_t> doc(static_cast<std::uint8_t *>(big_alloc(measure.length)));
    malloc_ptr<fill_job> jobs(static_cast<fill_job *>(
        std::malloc(sizeof(fill_job) * (measure.n_jobs ? measure.n_jobs : 1))));
    if (!offsets || !doc || !jobs) {
        *message = kMsgOom;
        return 0;
    }
    sink out;
    out.data = doc.get();
    out.jobs = jobs.get();
    // Offsets are known only once the objects before them are placed; the
    // xref follows every object, so one run fills them before it needs them.
    emit_document(out, images, count, plans.get(), n_objects, offsets.get());
    plans.reset();
    fill_all(jobs.get(), out.n_jobs);
    jobs.reset();

    file_ptr f(std::fopen(path, "wb"));
    if (!f) {
        *message = kMsgOpen;
        return 0;
    }
    std::size_t written = std::fwrite(doc.get(), 1, out.length, f.get());
    // Data still buffered is lost if closing fails: that is a failed write.
    int closed = std::fclose(f.release());
    if (written != out.length || closed != 0) {
        *message = kMsgWrite;
        return 0;
    }
    return 1;
}
