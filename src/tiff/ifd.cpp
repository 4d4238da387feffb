// The file's structure: the header, each image file directory with its
// entries, and the chain of directories that tiff_list walks.  A classic
// file (version 42) has 32-bit offsets, 12-byte entries and 16-bit entry
// counts; a BigTIFF file (43) has 64-bit offsets, 20-byte entries and
// 64-bit counts.  An entry's values sit in the entry when they fit in its
// offset field, else at the offset it holds.  Every span is checked against
// the file before anything is read from it; the chain is checked for loops
// before any directory of it is read twice.  A directory or an offset to
// the next one past the end breaks the chain, and the file is refused; an
// entry whose values lie past the end only refuses its own image.
#include "tiff/reader.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace pagino {

namespace tiffdec {

namespace {

constexpr const char *kMsgIfdPastEnd = "tiff: image directory past the end of the file";
constexpr const char *kMsgLoop = "tiff: image directories form a loop";
constexpr const char *kMsgNoImages = "tiff: no image in the file";
constexpr const char *kMsgUnread = "tiff: the file could not be read";

// Tags the reader uses.
enum : std::uint16_t {
    kNewSubfileType = 254, kImageWidth = 256, kImageLength = 257, kBitsPerSample = 258, kCompression = 259,
    kPhotometric = 262, kFillOrder = 266, kStripOffsets = 273, kOrientation = 274,
    kSamplesPerPixel = 277, kRowsPerStrip = 278, kStripByteCounts = 279, kXResolution = 282,
    kYResolution = 283, kPlanarConfig = 284, kT4Options = 292, kT6Options = 293,
    kResolutionUnit = 296, kPredictor = 317, kColorMap = 320, kTileWidth = 322,
    kTileLength = 323, kTileOffsets = 324, kTileByteCounts = 325, kInkSet = 332,
    kExtraSamples = 338, kSampleFormat = 339, kJpegTables = 347, kYCbCrCoefficients = 529,
    kYCbCrSubSampling = 530, kReferenceBlackWhite = 532, kIccProfile = 34675,
};

// Whether apply_entry takes an entry of this tag: the values a file read in
// parts must hold.
bool tag_read(std::uint16_t tag) {
    switch (tag) {
    case kNewSubfileType: case kImageWidth: case kImageLength: case kBitsPerSample: case kCompression:
    case kPhotometric: case kFillOrder: case kStripOffsets: case kOrientation: case kSamplesPerPixel:
    case kRowsPerStrip: case kStripByteCounts: case kXResolution: case kYResolution: case kPlanarConfig:
    case kT4Options: case kT6Options: case kResolutionUnit: case kPredictor: case kColorMap: case kTileWidth:
    case kTileLength: case kTileOffsets: case kTileByteCounts: case kInkSet: case kExtraSamples:
    case kSampleFormat: case kJpegTables: case kYCbCrCoefficients: case kYCbCrSubSampling:
    case kReferenceBlackWhite: case kIccProfile:
        return true;
    default: return false;
    }
}

bool is_integer_type(int t) {
    return t == kByte || t == kShort || t == kLong || t == kLong8 || t == kIfd || t == kIfd8 || t == kSByte ||
           t == kSShort || t == kSLong || t == kSLong8 || t == kUndefined;
}

// A single integer value, clamped into int for the small enumerations the
// reader compares (an absurd value stays absurd: it is refused later).
int small_int(const source &s, const tag_view &v) {
    const std::uint64_t x = view_uint(s, v, 0);
    return x > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(x);
}

void apply_entry(const source &s, std::uint16_t tag, const tag_view &v, tiff_ifd *d) {
    const bool integer = is_integer_type(v.type);
    switch (tag) {
    case kNewSubfileType: if (integer) d->subfile_type = view_uint(s, v, 0); break;
    case kImageWidth: if (integer) { d->width = view_uint(s, v, 0); d->has_width = true; } break;
    case kImageLength: if (integer) { d->height = view_uint(s, v, 0); d->has_height = true; } break;
    case kBitsPerSample:
        if (!integer) break;
        d->bits = small_int(s, v);
        for (std::uint64_t i = 1; i < v.count; ++i)
            if (view_uint(s, v, i) != view_uint(s, v, 0)) d->bits_differ = true;
        break;
    case kCompression: if (integer) d->compression = small_int(s, v); break;
    case kPhotometric: if (integer) d->photometric = small_int(s, v); break;
    case kFillOrder: if (integer) d->fill_order = small_int(s, v); break;
    case kStripOffsets: if (!d->tiled) d->offsets = v; break;
    case kOrientation: if (integer) d->orientation = small_int(s, v); break;
    case kSamplesPerPixel: if (integer) d->samples = small_int(s, v); break;
    case kRowsPerStrip: if (integer) d->rows_per_strip = view_uint(s, v, 0); break;
    case kStripByteCounts: if (!d->tiled) d->counts = v; break;
    case kXResolution: d->x_res = v; break;
    case kYResolution: d->y_res = v; break;
    case kPlanarConfig: if (integer) d->planar = small_int(s, v); break;
    case kT4Options: if (integer) d->t4_options = view_uint(s, v, 0); break;
    case kT6Options: if (integer) d->t6_options = view_uint(s, v, 0); break;
    case kResolutionUnit: if (integer) d->res_unit = small_int(s, v); break;
    case kPredictor: if (integer) d->predictor = small_int(s, v); break;
    case kColorMap: if (integer) d->colormap = v; break;
    case kTileWidth: if (integer) { d->tile_width = view_uint(s, v, 0); d->tiled = true; } break;
    case kTileLength: if (integer) { d->tile_length = view_uint(s, v, 0); d->tiled = true; } break;
    // Tile arrays win over strip arrays: a directory with tile tags is tiled.
    case kTileOffsets: d->offsets = v; d->tiled = true; break;
    case kTileByteCounts: d->counts = v; d->tiled = true; break;
    case kInkSet: if (integer) d->ink_set = small_int(s, v); break;
    case kExtraSamples: if (integer) d->extra_samples = v; break;
    case kSampleFormat: if (integer) d->sample_format = small_int(s, v); break;
    case kJpegTables: d->jpeg_tables = v; break;
    case kYCbCrCoefficients: d->ycbcr_coefficients = v; break;
    case kYCbCrSubSampling:
        if (integer && v.count >= 2) {
            d->subsample_h = small_int(s, v);
            d->subsample_v = static_cast<int>(view_uint(s, v, 1) > 64 ? 64 : view_uint(s, v, 1));
        }
        break;
    case kReferenceBlackWhite: d->reference_bw = v; break;
    case kIccProfile: d->icc = v; break;
    default: break;
    }
}

// The n entries of the directory at `at`, which lie inside the file: each
// whose type the reader can size, as entry(tag, view) with its values
// inside the file, else as past_end().
template <class Entry, class PastEnd>
void each_entry(const source &s, std::uint64_t at, std::uint64_t n, Entry entry, PastEnd past_end) {
    const std::uint64_t count_size = s.bigtiff ? 8 : 2, entry_size = s.bigtiff ? 20 : 12, offset_size = s.bigtiff ? 8 : 4;
    for (std::uint64_t e = 0; e < n; ++e) {
        const std::uint64_t p = at + count_size + e * entry_size;
        const std::uint16_t tag = s.u16(p);
        tag_view v;
        v.type = s.u16(p + 2);
        v.count = s.bigtiff ? s.u64(p + 4) : s.u32(p + 4);
        const int tsz = type_size(v.type);
        if (tsz == 0 || v.count == 0) continue;  // a type this reader cannot size: not one it reads
        const std::uint64_t field = p + (s.bigtiff ? 12 : 8);
        if (v.count > ~std::uint64_t{0} / static_cast<std::uint64_t>(tsz)) {
            past_end();
            continue;
        }
        const std::uint64_t total = v.count * static_cast<std::uint64_t>(tsz);
        if (total <= offset_size) {
            v.at = field;
        } else {
            v.at = s.bigtiff ? s.u64(field) : s.u32(field);
            if (v.at > s.size || s.size - v.at < total) {
                past_end();
                continue;
            }
        }
        entry(tag, v);
    }
}

// The entries of the directory at `at` when they lie inside the file (and
// the offset of the next one after them): false where read_ifd finds the
// directory past the end.
bool directory_entries(const source &s, std::uint64_t at, std::uint64_t *n) {
    const std::uint64_t count_size = s.bigtiff ? 8 : 2, entry_size = s.bigtiff ? 20 : 12, offset_size = s.bigtiff ? 8 : 4;
    if (at >= s.size || s.size - at < count_size) return false;
    *n = s.bigtiff ? s.u64(at) : s.u16(at);
    const std::uint64_t room = s.size - at - count_size;
    return *n <= room / entry_size && room - *n * entry_size >= offset_size;
}

// Open addressing over the directory offsets met so far, so that a chain of
// many thousand directories is checked for loops in linear time.
struct offset_set {
    malloc_ptr<std::uint64_t> slots;  // offset + 1; 0 empty
    std::uint64_t cap = 0, used = 0;

    static std::uint64_t hash(std::uint64_t x) { return (x * 0x9E3779B97F4A7C15ull) >> 20; }
    bool grow() {
        const std::uint64_t ncap = cap ? cap * 2 : 64;
        malloc_ptr<std::uint64_t> n(static_cast<std::uint64_t *>(std::calloc(ncap, sizeof(std::uint64_t))));
        if (!n) return false;
        for (std::uint64_t i = 0; i < cap; ++i)
            if (const std::uint64_t v = slots.get()[i]) {
                std::uint64_t j = hash(v) & (ncap - 1);
                while (n.get()[j]) j = (j + 1) & (ncap - 1);
                n.get()[j] = v;
            }
        slots = std::move(n);
        cap = ncap;
        return true;
    }
    // 1 inserted, 0 already there, -1 out of memory.
    int insert(std::uint64_t offset) {
        if ((used + 1) * 2 > cap && !grow()) return -1;
        const std::uint64_t v = offset + 1;
        std::uint64_t j = hash(v) & (cap - 1);
        while (slots.get()[j]) {
            if (slots.get()[j] == v) return 0;
            j = (j + 1) & (cap - 1);
        }
        slots.get()[j] = v;
        ++used;
        return 1;
    }
};

// The parts of a file read into a buffer of its size, in whole pages of
// the buffer's memory around each (so that a reader may let them go), every
// page once: chunks that overlap, or that run to the end of the file for
// want of byte counts, cost no more reading than the file holds.
struct part_filler {
    part_filler(source &src, const tiff_part_reader &reader, std::uint64_t bytes)
        : s(src), r(reader), page(bytes), phase(reinterpret_cast<std::uintptr_t>(src.data) % bytes) {}
    source &s;
    const tiff_part_reader &r;
    std::uint64_t page;
    std::uint64_t phase;  // page k holds the file's bytes from k * page - phase
    malloc_ptr<std::uint64_t> read_pages;  // a bit per page, set once read
    bool failed = false;
    // The pages read since the last forget(), as runs of pages [from, to).
    malloc_ptr<std::uint64_t> runs;
    std::uint64_t run_count = 0, run_cap = 0;

    bool ready() {
        const std::uint64_t words = (s.size + phase) / page / 64 + 1;
        read_pages.reset(static_cast<std::uint64_t *>(std::calloc(alloc_size(words), sizeof(std::uint64_t))));
        return read_pages != nullptr;
    }
    bool is_read(std::uint64_t k) const { return (read_pages.get()[k / 64] >> (k % 64)) & 1; }
    // The file's offsets where page k begins and where page k - 1 ends.
    std::uint64_t start_of(std::uint64_t k) const {
        const std::uint64_t x = k * page;
        return x <= phase ? 0 : x - phase < s.size ? x - phase : s.size;
    }
    // [at, at + n) of the file (clipped to its end) into the buffer.
    bool get(std::uint64_t at, std::uint64_t n) {
        if (failed || at >= s.size || n == 0) return !failed;
        if (n > s.size - at) n = s.size - at;
        const std::uint64_t last = (at + n - 1 + phase) / page;
        for (std::uint64_t p = (at + phase) / page; p <= last;) {
            // Pages read already are passed over a word at a time.
            if (p % 64 == 0 && read_pages.get()[p / 64] == ~std::uint64_t{0}) {
                p += 64;
                continue;
            }
            if (is_read(p)) {
                ++p;
                continue;
            }
            std::uint64_t q = p;
            while (q < last && !is_read(q + 1)) ++q;
            const std::uint64_t from = start_of(p), to = start_of(q + 1);
            if (!r.read(r.user, from, to - from, const_cast<std::uint8_t *>(s.data) + from)) {
                failed = true;
                return false;
            }
            for (std::uint64_t k = p; k <= q; ++k) read_pages.get()[k / 64] |= std::uint64_t{1} << (k % 64);
            if (r.forget && !note_run(p, q + 1)) {
                failed = true;
                return false;
            }
            p = q + 1;
        }
        return true;
    }
    bool note_run(std::uint64_t from, std::uint64_t to) {
        if (run_count == run_cap) {
            const std::uint64_t cap = run_cap ? 2 * run_cap : 16;
            void *grown = std::realloc(runs.get(), alloc_size(2 * cap * sizeof(std::uint64_t)));
            if (!grown) return false;
            (void)runs.release();
            runs.reset(static_cast<std::uint64_t *>(grown));
            run_cap = cap;
        }
        runs.get()[2 * run_count] = from;
        runs.get()[2 * run_count + 1] = to;
        ++run_count;
        return true;
    }
    // Hands the pages read since the last call back to the reader, which
    // may let their memory go, and reads them again when they are asked
    // for.
    void forget() {
        if (!r.forget) return;
        for (std::uint64_t i = 0; i < run_count; ++i) {
            const std::uint64_t from = runs.get()[2 * i], to = runs.get()[2 * i + 1];
            for (std::uint64_t k = from; k < to; ++k) read_pages.get()[k / 64] &= ~(std::uint64_t{1} << (k % 64));
            const std::uint64_t at = start_of(from);
            r.forget(r.user, at, start_of(to) - at, const_cast<std::uint8_t *>(s.data) + at);
        }
        run_count = 0;
    }
    // The directory at `at`, and the values of its entries that read_ifd
    // takes.  A directory past the end reads nothing: read_ifd refuses it.
    bool directory(std::uint64_t at) {
        const std::uint64_t count_size = s.bigtiff ? 8 : 2, entry_size = s.bigtiff ? 20 : 12, offset_size = s.bigtiff ? 8 : 4;
        if (!get(at, count_size)) return false;
        std::uint64_t n = 0;
        if (!directory_entries(s, at, &n)) return true;
        if (!get(at + count_size, n * entry_size + offset_size)) return false;
        each_entry(
            s, at, n,
            [&](std::uint16_t tag, const tag_view &v) {
                if (tag_read(tag)) get(v.at, v.count * static_cast<std::uint64_t>(type_size(v.type)));
            },
            [] {});
        return !failed;
    }
    // The chunks of the image of directory d, where a call reads them: an
    // image refused from its directory is read no further, by a decode or a
    // passthrough form alike.
    bool chunks(const tiff_ifd &d) {
        tiff_image img;
        describe(s, d, &img);
        if (img.refusal) return true;
        const chunk_layout l = layout_of(d);
        for (std::uint64_t i = 0; i < l.total && i < d.offsets.count; ++i) {
            std::uint64_t at, n;
            chunk_span(s, d, i, &at, &n);
            // A single uncompressed strip is read on to its rows' end
            // (decode_chunk): as far as its rows of samples could reach.
            if (d.compression == 1 && l.total == 1) {
                const std::uint64_t bits = d.width * static_cast<std::uint64_t>(d.samples) * static_cast<std::uint64_t>(d.bits);
                const std::uint64_t rows = (bits + 7) / 8 * d.height;
                if (rows > n) n = rows;
            }
            if (!get(at, n)) return false;
        }
        return true;
    }
};

}  // namespace

std::uint64_t view_uint(const source &s, const tag_view &v, std::uint64_t i) {
    switch (v.type) {
    case kByte: case kSByte: case kUndefined: return s.data[v.at + i];
    case kShort: case kSShort: return s.u16(v.at + 2 * i);
    case kLong: case kSLong: case kIfd: return s.u32(v.at + 4 * i);
    case kLong8: case kSLong8: case kIfd8: return s.u64(v.at + 8 * i);
    default: return 0;
    }
}

double view_rational(const source &s, const tag_view &v, std::uint64_t i) {
    if (i >= v.count || (v.type != kRational && v.type != kSRational)) return 0;
    const std::uint32_t num = s.u32(v.at + 8 * i), den = s.u32(v.at + 8 * i + 4);
    if (den == 0) return 0;
    if (v.type == kSRational)
        return static_cast<double>(static_cast<std::int32_t>(num)) / static_cast<double>(static_cast<std::int32_t>(den));
    return static_cast<double>(num) / static_cast<double>(den);
}

const char *read_header(source *s, std::uint64_t *first) {
    if (s->size < 8) return kMsgNotTiff;
    const std::uint8_t *d = s->data;
    if (d[0] == 'I' && d[1] == 'I') s->big_endian = false;
    else if (d[0] == 'M' && d[1] == 'M') s->big_endian = true;
    else return kMsgNotTiff;
    const std::uint16_t version = s->u16(2);
    if (version == 42) {
        s->bigtiff = false;
        *first = s->u32(4);
        return nullptr;
    }
    // BigTIFF: the size of an offset (8) and a reserved 0, then the offset.
    if (version != 43 || s->size < 16 || s->u16(4) != 8 || s->u16(6) != 0) return kMsgNotTiff;
    s->bigtiff = true;
    *first = s->u64(8);
    return nullptr;
}

const char *read_ifd(const source &s, std::uint64_t at, tiff_ifd *out) {
    const std::uint64_t count_size = s.bigtiff ? 8 : 2, entry_size = s.bigtiff ? 20 : 12;
    std::uint64_t n = 0;
    if (!directory_entries(s, at, &n)) return kMsgIfdPastEnd;
    *out = tiff_ifd{};
    out->at = at;
    // An entry whose values lie past the end refuses its image; the chain
    // goes on past this directory.
    each_entry(
        s, at, n, [&](std::uint16_t tag, const tag_view &v) { apply_entry(s, tag, v, out); },
        [&] { out->values_past_end = true; });
    out->next = s.bigtiff ? s.u64(at + count_size + n * entry_size) : s.u32(at + count_size + n * entry_size);
    return nullptr;
}

}  // namespace tiffdec

using namespace tiffdec;

bool tiff_signature(const std::uint8_t *data, std::uint64_t size) {
    if (size < 4) return false;
    const bool ii = data[0] == 'I' && data[1] == 'I', mm = data[0] == 'M' && data[1] == 'M';
    if (!ii && !mm) return false;
    const unsigned version = ii ? data[2] | (data[3] << 8) : (data[2] << 8) | data[3];
    return version == 42 || version == 43;
}

namespace {

// The images of the chain, as tiff_list gives them; with f, each
// directory's parts read before it is, and forgotten once it is described.
const char *list_chain(source &s, part_filler *f, tiff_images *out) {
    *out = tiff_images{};
    std::uint64_t at = 0;
    if (f && !f->get(0, 16)) return kMsgUnread;
    if (const char *e = read_header(&s, &at)) return e;
    if (at == 0) return kMsgNoImages;
    offset_set seen;
    tiff_images list;
    std::uint64_t cap = 0;
    while (at != 0) {
        const int fresh = seen.insert(at);
        if (fresh < 0) return kMsgOutOfMemory;
        if (fresh == 0) return kMsgLoop;
        if (f) f->forget();
        if (f && !f->directory(at)) return kMsgUnread;
        tiff_ifd d;
        if (const char *e = read_ifd(s, at, &d)) return e;
        if (list.count == cap) {
            const std::uint64_t ncap = cap ? cap * 2 : 4;
            auto *grown = static_cast<tiff_image *>(std::realloc(list.images.get(), ncap * sizeof(tiff_image)));
            if (!grown) return kMsgOutOfMemory;
            (void)list.images.release();
            list.images.reset(grown);
            cap = ncap;
        }
        tiff_image *img = new (list.images.get() + list.count) tiff_image{};
        describe(s, d, img);
        ++list.count;
        at = d.next;
    }
    if (f) f->forget();
    *out = std::move(list);
    return nullptr;
}

}  // namespace

const char *tiff_list(const std::uint8_t *data, std::uint64_t size, tiff_images *out) {
    source s;
    s.data = data;
    s.size = size;
    return list_chain(s, nullptr, out);
}

const char *tiff_list_parts(std::uint64_t size, const tiff_part_reader &r, std::uint8_t *buf, tiff_images *out) {
    *out = tiff_images{};
    source s;
    s.data = buf;
    s.size = size;
    part_filler f(s, r, 4096);
    if (!f.ready()) return kMsgOutOfMemory;
    return list_chain(s, &f, out);
}

const char *tiff_image_at(const std::uint8_t *data, std::uint64_t size, std::uint64_t ifd, tiff_image *out) {
    *out = tiff_image{};
    source s;
    s.data = data;
    s.size = size;
    std::uint64_t first = 0;
    if (const char *e = read_header(&s, &first)) return e;
    tiff_ifd d;
    if (const char *e = read_ifd(s, ifd, &d)) return e;
    describe(s, d, out);
    return nullptr;
}

const char *tiff_read_parts(std::uint64_t size, std::uint64_t ifd, const tiff_part_reader &r, std::uint8_t *buf,
                            std::uint64_t page) {
    source s;
    s.data = buf;
    s.size = size;
    part_filler f(s, r, page ? page : 1);
    if (!f.ready()) return kMsgOutOfMemory;
    std::uint64_t first = 0;
    if (!f.get(0, 16)) return kMsgUnread;
    if (read_header(&s, &first)) return nullptr;
    tiff_ifd d;
    if (!f.directory(ifd)) return kMsgUnread;
    return read_ifd(s, ifd, &d) != nullptr || f.chunks(d) ? nullptr : kMsgUnread;
}

}  // namespace pagino
