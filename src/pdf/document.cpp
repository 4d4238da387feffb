// The PDF document, written front to back.  In the stored mode (PDF 1.4):
// header, catalog (object 1), page tree (object 2), then for each page its
// page object, image, optional soft mask and content stream, then the
// classic cross-reference table and the trailer.  In the compact mode the
// pages come first and the catalog and page tree after them (see the end of
// this file).  A page's objects go out as soon as it is added, so that only
// the page in hand is held in memory, however many pages the document has.
//
// JPEG data is embedded unchanged under /DCTDecode, straight from its file
// when it has one.  In the stored mode RGBA pixels become an RGB image and,
// when the page has alpha, a grey soft mask, both in stored zlib streams
// under /FlateDecode, gathered a run of blocks at a time; the compact
// mode's streams are made by pdf/compact.cpp.
//
// Number formatting does not depend on the caller's locale.
#include "base/adler32.h"
#include "base/bytes.h"
#include "flate/flate.h"
#include "pdf/layout.h"
#include "pdf/pdf.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

const char *const kPdfMsgBadArgs = "pdf_write: bad arguments";
const char *const kPdfMsgBadMode = "pdf_write: bad page size mode";
const char *const kPdfMsgBadImage = "pdf_write: bad image";
const char *const kPdfMsgTwoComponents = "pdf_write: a 2-component JPEG has no PDF colour space";
const char *const kPdfMsgOom = "pdf_write: oom";
const char *const kPdfMsgTooLarge = "pdf_write: document too large";
const char *const kPdfMsgOpen = "pdf_write: cannot open output file";
const char *const kPdfMsgWrite = "pdf_write: write failed";

namespace {

constexpr std::int64_t kMaxPixels = 200000000;  // bounds every copy of one image
// An xref entry holds a ten-digit offset.
constexpr std::uint64_t kMaxDocument = 9999999999ull;

constexpr unsigned char kHeader[15] = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n',
                                       '%', 0xE2, 0xE3, 0xCF, 0xD3, '\n'};

// JPEG data of at least kAlignFrom bytes starts on a page of kPage bytes in
// the compact mode (the padding is under 0.4 % of such a file).
constexpr std::uint64_t kPage = 4096, kAlignFrom = std::uint64_t{1} << 20;

// Stored blocks gathered before each write: about 1 MiB, few enough writes
// to cost nothing, little enough memory.
constexpr std::uint64_t kChunkBlocks = 16;
constexpr std::uint64_t kChunkBytes = kChunkBlocks * (kStoredBlock + 5);

// printf-style text; only %d, %ld, %zu and %s conversions are used, and
// those do not depend on the locale.
[[gnu::format(printf, 2, 3)]] bool put_text(output_file *out, const char *fmt, ...) {
    char local[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(local, sizeof local, fmt, ap);
    va_end(ap);
    // Every text formatted here is short: numbers and fixed words.
    if (n < 0) return false;
    return out->write(local, static_cast<std::size_t>(n) < sizeof local ? static_cast<std::size_t>(n)
                                                                         : sizeof local - 1);
}

bool put(output_file *out, const char *s) { return out->write(s, std::strlen(s)); }

// A stored zlib stream of n_out bytes gathered from src (as stored_blocks_of
// gathers), a chunk of blocks at a time through chunk.
bool put_stored(output_file *out, std::uint8_t *chunk, const std::uint8_t *src, std::uint64_t n_out,
                unsigned per, unsigned stride) {
    if (!out->write("\x78\x01", 2)) return false;  // deflate, 32 KiB window; no dictionary, fastest
    const std::uint64_t blocks = stored_blocks(n_out);
    adler32_sum sum;
    for (std::uint64_t b = 0; b < blocks; b += kChunkBlocks) {
        std::uint64_t e = blocks - b < kChunkBlocks ? blocks : b + kChunkBlocks;
        std::uint64_t from = b * kStoredBlock, to = e * kStoredBlock;
        std::uint64_t data = (to < n_out ? to : n_out) - from;
        adler_join(sum, stored_blocks_of(chunk, src, n_out, per, stride, b, e), data);
        if (!out->write(chunk, 5 * (e - b) + data)) return false;
    }
    std::uint8_t trailer[4];
    put_be32(trailer, sum.value());
    return out->write(trailer, 4);
}

// The decode parameters of a predictor-15 stream, leaving out the entries
// whose value is the default (one colour, 8 bits): small pages carry many.
int predictor_text(char *text, std::size_t cap, int colors, int bits, std::int32_t columns) {
    int n = std::snprintf(text, cap, "<</Predictor 15");
    if (colors != 1) n += std::snprintf(text + n, cap - std::size_t(n), "/Colors %d", colors);
    if (bits != 8) n += std::snprintf(text + n, cap - std::size_t(n), "/BitsPerComponent %d", bits);
    n += std::snprintf(text + n, cap - std::size_t(n), "/Columns %d>>", columns);
    return n;
}

// printf-style text appended to s, with the conversions put_text allows.
[[gnu::format(printf, 2, 3)]] void append_text(std::string &s, const char *fmt, ...) {
    char local[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(local, sizeof local, fmt, ap);
    va_end(ap);
    if (n > 0) s.append(local, static_cast<std::size_t>(n) < sizeof local ? std::size_t(n) : sizeof local - 1);
}

// An object inside an object stream is recorded among the offsets as this
// flag, the stream's number shifted by kStreamShift and its index.
constexpr std::uint64_t kInStream = std::uint64_t{1} << 63;
constexpr int kStreamShift = 24;
constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kStreamShift) - 1;

// An object stream is written once it holds this many objects or bytes:
// page dictionaries differ in a few digits, so a stream of many deflates to
// a small part of their text, while the writer holds only this much.
constexpr std::int32_t kObjStmObjects = 200;
constexpr std::size_t kObjStmBytes = 48 * 1024;

// A matrix entry as "%.2f" would write it, but 0 for every value that
// rounds to zero, so that no "-0.00" appears.
fixed2 matrix_entry(double v) {
    fixed2 f(v);
    if (std::strcmp(f.text, "-0.00") == 0 || std::strcmp(f.text, "0.00") == 0) {
        f.text[0] = '0';
        f.text[1] = '\0';
    }
    return f;
}

// The content stream's lines that draw picture `index` of a page into its
// box, turned or mirrored for an orientation other than 1, and clipped to
// its cell when it overflows it.  A picture that fits writes exactly the
// lines a one-picture page has always had.
void placement(const picture_place &q, int orientation, std::int32_t index, std::string *content) {
    char text[512];
    int n = 0;
    if (q.clip)
        n = std::snprintf(text, sizeof text, "q\n%s %s %s %s re W n\n", fixed2(q.clip_x).text,
                          fixed2(q.clip_y).text, fixed2(q.clip_w).text, fixed2(q.clip_h).text);
    else
        n = std::snprintf(text, sizeof text, "q\n");
    content->append(text, static_cast<std::size_t>(n));
    if (orientation < 2 || orientation > 8) {
        n = std::snprintf(text, sizeof text, "%s 0 0 %s %s %s cm\n/Im%d Do\nQ\n",
                          fixed2(q.w).text, fixed2(q.h).text, fixed2(q.x).text, fixed2(q.y).text,
                          index);
    } else {
        // The stored image's size on the page, before it is turned.
        const bool swap = orientation_swaps_axes(orientation);
        const double sw = swap ? q.h : q.w;
        const double sh = swap ? q.w : q.h;
        double m[6];
        orientation_matrix(orientation, sw, sh, m);
        m[4] += q.x;
        m[5] += q.y;
        n = std::snprintf(text, sizeof text, "%s %s %s %s %s %s cm\n/Im%d Do\nQ\n",
                          matrix_entry(m[0]).text, matrix_entry(m[1]).text,
                          matrix_entry(m[2]).text, matrix_entry(m[3]).text,
                          matrix_entry(m[4]).text, matrix_entry(m[5]).text, index);
    }
    content->append(text, static_cast<std::size_t>(n));
}

// The content stream of a page's pictures.
std::string page_content(const pdf_page *const *pictures, const picture_place *place,
                         std::int32_t n) {
    std::string content;
    for (std::int32_t i = 0; i < n; ++i) {
        const int o = pictures[i]->orientation;
        placement(place[i], o >= 2 && o <= 8 ? o : 1, i, &content);
    }
    return content;
}

// The page's /XObject entries: "/Im0 N 0 R /Im1 M 0 R ..." (without the
// blanks in the compact mode).
std::string xobject_names(const std::int32_t *image_obj, std::int32_t n, bool compact) {
    std::string names;
    char text[48];
    for (std::int32_t i = 0; i < n; ++i) {
        std::snprintf(text, sizeof text, i && !compact ? " /Im%d %d 0 R" : "/Im%d %d 0 R", i,
                      image_obj[i]);
        names += text;
    }
    return names;
}

// The file identifier: 16 bytes that the same inputs always give and other
// documents almost never do, from the information dictionary and where
// every object lies (two 64-bit FNV-1a hashes of different seeds), as hex.
std::string file_id(const std::string &dict, const std::uint64_t *offsets, std::int32_t n) {
    std::uint64_t h[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
    auto mix = [&](const void *p, std::size_t len) {
        const auto *b = static_cast<const std::uint8_t *>(p);
        for (std::size_t i = 0; i < len; ++i)
            for (std::uint64_t &v : h) v = (v ^ b[i]) * 0x100000001b3ull;
    };
    mix(dict.data(), dict.size());
    for (std::int32_t i = 0; i < n; ++i) {
        std::uint8_t le[8];
        for (int k = 0; k < 8; ++k) le[k] = static_cast<std::uint8_t>(offsets[i] >> (8 * k));
        mix(le, 8);
    }
    h[1] ^= h[0] >> 29;  // the two seeds alone would move together
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (std::uint64_t v : h)
        for (int k = 15; k >= 0; --k) hex += kDigits[(v >> (4 * k)) & 15];
    return hex;
}

}  // namespace

const char *pdf_check_page(const pdf_page &im) {
    const bool is_jpeg = im.jpeg || im.jpeg_fd >= 0;
    // A page must carry exactly one kind of data.
    const int kinds = (im.rgba != nullptr) + (im.jpeg != nullptr) + (im.jpeg_fd >= 0) +
                      (im.samples != nullptr) + (im.prepared != nullptr);
    if (kinds != 1 || im.width < 1 ||
        im.height < 1 || std::int64_t{im.width} * im.height > kMaxPixels ||
        (is_jpeg && im.has_alpha))
        return kPdfMsgBadImage;
    if (is_jpeg && im.jpeg_size > kMaxDocument) return kPdfMsgTooLarge;
    if (is_jpeg && im.jpeg_components == 2) return kPdfMsgTwoComponents;
    return nullptr;
}

bool rgba_has_alpha(const std::uint8_t *rgba, std::int32_t width, std::int32_t height) {
    // The bytes are ANDed together in 64-bit words, a run of pixels at a
    // time, and the run's alpha bytes tested at once: the scan reads every
    // page whole, so it must go at memory speed.
    constexpr std::uint64_t kRun = 1024;  // pixels between tests: 4 KiB
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    const std::uint8_t *p = rgba;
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

const char *pdf_document::fail(const char *message) {
    if (!failed_) failed_ = message;
    return failed_;
}

const char *pdf_document::begin(output_file *out, std::int32_t count, const bool *alpha,
                                std::int32_t mode, std::int32_t dpi, const pdf_info *info,
                                std::int32_t compression) {
    if (mode < 0 || mode > 3) {
        // The other arguments' message comes first, as it always has.
        const bool compact = compression == kPdfCompact;
        if (!out || (!alpha && !compact) || dpi < kDpiMin || dpi > kDpiMax || count < 1 ||
            (compression != kPdfStored && !compact))
            return fail(kPdfMsgBadArgs);
        return fail(kPdfMsgBadMode);
    }
    return begin(out, count, alpha, layout_for_mode(mode), dpi, info, compression);
}

const char *pdf_document::begin(output_file *out, std::int32_t count, const bool *alpha,
                                const layout_settings &layout, std::int32_t dpi,
                                const pdf_info *info, std::int32_t compression) {
    const bool compact = compression == kPdfCompact;
    if (!out || (!alpha && !compact) || dpi < kDpiMin || dpi > kDpiMax || count < 1 ||
        (compression != kPdfStored && !compact))
        return fail(kPdfMsgBadArgs);
    char why[256];
    if (!layout_check(layout, why, sizeof why)) return fail(kPdfMsgBadArgs);
    out_ = out;
    count_ = count;
    layout_ = layout;
    pages_ = static_cast<std::int32_t>((std::int64_t{count} + layout.cells() - 1) / layout.cells());
    dpi_ = dpi;
    compression_ = compression;
    if (compact) return begin_compact(count, info);
    first_obj_.reset(static_cast<std::int32_t *>(
        std::malloc(sizeof(std::int32_t) * (static_cast<std::size_t>(pages_) + 1))));
    alpha_.reset(static_cast<bool *>(std::malloc(static_cast<std::size_t>(count))));
    chunk_.reset(static_cast<std::uint8_t *>(std::malloc(kChunkBytes)));
    if (!first_obj_ || !alpha_ || !chunk_) return fail(kPdfMsgOom);
    std::memcpy(alpha_.get(), alpha, static_cast<std::size_t>(count));
    // Page, then each picture's image and optional soft mask, then content.
    std::int64_t next = 3;
    for (std::int32_t j = 0, i = 0; j < pages_; ++j) {
        first_obj_.get()[j] = static_cast<std::int32_t>(next);
        next += 2;
        for (std::int32_t k = 0; k < layout.cells() && i < count; ++k, ++i)
            next += 1 + (alpha[i] ? 1 : 0);
        if (next > INT32_MAX) return fail(kPdfMsgTooLarge);
    }
    first_obj_.get()[pages_] = static_cast<std::int32_t>(next);
    // The information dictionary, if any, follows the last page.
    info_ = info && !info->empty() ? info : nullptr;
    if (info_) ++next;
    objects_ = static_cast<std::int32_t>(next);
    offsets_.reset(static_cast<std::uint64_t *>(
        std::calloc(static_cast<std::size_t>(objects_), sizeof(std::uint64_t))));
    if (!offsets_) return fail(kPdfMsgOom);
    offsets_cap_ = static_cast<std::size_t>(objects_);

    if (!out->write(kHeader, sizeof kHeader)) return fail(kPdfMsgWrite);
    static constexpr char kCatalog[] = "<< /Type /Catalog /Pages 2 0 R >>";
    if (const char *failed = put_object(1, kCatalog, sizeof kCatalog - 1)) return failed;
    try {
        std::string tree = "<< /Type /Pages /Kids [";
        for (std::int32_t i = 0; i < pages_; ++i)
            append_text(tree, i ? " %d 0 R" : "%d 0 R", first_obj_.get()[i]);
        append_text(tree, "] /Count %d >>", pages_);
        return put_object(2, tree.data(), tree.size());
    } catch (const std::bad_alloc &) {
        return fail(kPdfMsgOom);
    }
}

page_plan pdf_document::plan(const pdf_page *const *pictures, std::int32_t n,
                             picture_place *place) const {
    shown_size local[1] = {};
    std::unique_ptr<shown_size[]> many;
    shown_size *sizes = local;
    if (n > 1) {
        many.reset(new shown_size[static_cast<std::size_t>(n)]);
        sizes = many.get();
    }
    for (std::int32_t i = 0; i < n; ++i) {
        const pdf_page &im = *pictures[i];
        const bool oriented = im.orientation >= 2 && im.orientation <= 8;
        sizes[i] = shown_size_of(im.width, im.height, im.x_dpi > 0 ? im.x_dpi : dpi_,
                                 im.y_dpi > 0 ? im.y_dpi : dpi_, oriented ? im.orientation : 1);
    }
    return layout_page(layout_, sizes, n, place);
}

const char *pdf_document::add(const pdf_page &im) {
    const pdf_page *one = &im;
    return add_page(&one, 1);
}

const char *pdf_document::add_page(const pdf_page *const *pictures, std::int32_t n) try {
    if (failed_) return failed_;
    if (next_page_ >= pages_ || !pictures || n != next_page_pictures()) return fail(kPdfMsgBadArgs);
    for (std::int32_t i = 0; i < n; ++i)
        if (const char *bad = pdf_check_page(*pictures[i])) return fail(bad);
    if (compression_ == kPdfCompact) return add_compact(pictures, n);
    const std::int32_t page_obj = first_obj_.get()[next_page_];
    for (std::int32_t i = 0; i < n; ++i)
        if (pictures[i]->has_alpha != alpha_.get()[next_picture_ + i]) return fail(kPdfMsgBadImage);

    std::unique_ptr<picture_place[]> place(new picture_place[static_cast<std::size_t>(n)]);
    std::unique_ptr<std::int32_t[]> image_obj(new std::int32_t[static_cast<std::size_t>(n)]);
    const page_plan g = plan(pictures, n, place.get());
    std::int32_t obj = page_obj + 1;
    for (std::int32_t i = 0; i < n; ++i) {
        image_obj[i] = obj;
        obj += 1 + (pictures[i]->has_alpha ? 1 : 0);
    }
    const std::int32_t content_obj = obj;
    std::string dict;
    append_text(dict,
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %s %s] /Resources << "
                "/ProcSet [/PDF /ImageC] /XObject << ",
                fixed2(g.page_w).text, fixed2(g.page_h).text);
    dict += xobject_names(image_obj.get(), n, false);
    append_text(dict, " >> >> /Contents %d 0 R >>", content_obj);
    if (const char *failed = put_object(page_obj, dict.data(), dict.size())) return failed;
    for (std::int32_t i = 0; i < n; ++i)
        if (const char *failed = write_stored_image(*pictures[i], image_obj[i],
                                                    pictures[i]->has_alpha ? image_obj[i] + 1 : 0))
            return failed;
    return end_page(pictures, place.get(), n, content_obj);
} catch (const std::bad_alloc &) {
    return fail(kPdfMsgOom);
}

const char *pdf_document::write_stored_image(const pdf_page &im, std::int32_t image_obj,
                                             std::int32_t smask_obj) {
    const bool has_alpha = smask_obj != 0;
    const bool is_jpeg = im.jpeg || im.jpeg_fd >= 0;
    const std::uint64_t pixels = std::uint64_t(im.width) * std::uint64_t(im.height);
    output_file *out = out_;
    bool ok = true;
    char dict[512];
    int n = 0;
    if (is_jpeg) {
        const char *space = im.jpeg_components == 1   ? "/DeviceGray"
                            : im.jpeg_components != 4 ? "/DeviceRGB"
                            : im.jpeg_inverted        ? "/DeviceCMYK /Decode [1 0 1 0 1 0 1 0]"
                                                      : "/DeviceCMYK";
        n = std::snprintf(dict, sizeof dict,
                          "<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s "
                          "/BitsPerComponent 8 /Filter /DCTDecode /Length %zu >>",
                          im.width, im.height, space, static_cast<std::size_t>(im.jpeg_size));
        ok = !begin_stream_object(image_obj, dict, std::size_t(n));
        if (im.jpeg)
            ok = ok && out->write(im.jpeg, im.jpeg_size);
        else
            ok = ok && out->copy_from(im.jpeg_fd, 0, im.jpeg_size);
    } else {
        const std::uint64_t len = zstored_size(pixels * 3);
        if (has_alpha)
            n = std::snprintf(dict, sizeof dict,
                              "<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace "
                              "/DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /SMask %d 0 R "
                              "/Length %zu >>",
                              im.width, im.height, smask_obj, static_cast<std::size_t>(len));
        else
            n = std::snprintf(dict, sizeof dict,
                              "<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace "
                              "/DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length %zu "
                              ">>",
                              im.width, im.height, static_cast<std::size_t>(len));
        ok = !begin_stream_object(image_obj, dict, std::size_t(n));
        ok = ok && put_stored(out, chunk_.get(), im.rgba, pixels * 3, 3, 4);
    }
    ok = ok && !end_stream_object();

    if (ok && has_alpha) {
        n = std::snprintf(dict, sizeof dict,
                          "<< /Type /XObject /Subtype /Image /Width %d /Height %d "
                          "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode "
                          "/Length %zu >>",
                          im.width, im.height, static_cast<std::size_t>(zstored_size(pixels)));
        ok = !begin_stream_object(smask_obj, dict, std::size_t(n));
        ok = ok && put_stored(out, chunk_.get(), im.rgba + 3, pixels, 1, 4);
        ok = ok && !end_stream_object();
    }

    return ok ? nullptr : fail(kPdfMsgWrite);
}

const char *pdf_document::end_page(const pdf_page *const *pictures, const picture_place *place,
                                   std::int32_t n, std::int32_t content_obj) {
    const std::string content = page_content(pictures, place, n);
    char dict[48];
    const int d = std::snprintf(dict, sizeof dict, "<< /Length %zu >>", content.size());
    if (const char *failed = begin_stream_object(content_obj, dict, std::size_t(d))) return failed;
    if (!out_->write(content.data(), content.size())) return fail(kPdfMsgWrite);
    if (const char *failed = end_stream_object(true)) return failed;
    return page_done(n);
}

const char *pdf_document::page_done(std::int32_t pictures) {
    // The cross-reference table cannot point past ten digits.
    if (out_->offset() > kMaxDocument) return fail(kPdfMsgTooLarge);
    ++next_page_;
    next_picture_ += pictures;
    return nullptr;
}

const char *pdf_document::finish() {
    if (failed_) return failed_;
    if (next_page_ != pages_) return fail(kPdfMsgBadArgs);
    output_file *out = out_;
    bool ok = true;
    const bool compact = compression_ == kPdfCompact;
    if (compact) {
        if (const char *failed = finish_compact()) return failed;
    }
    std::string id, dict;
    std::int32_t info_obj = 0;
    if (info_) try {
        info_obj = compact ? next_obj_++ : objects_ - 1;
        dict = "<<";
        for (int k = 0; k < pdf_info::kKeys; ++k)
            if (!info_->values[k].empty())
            {
                dict += " /";
                dict += pdf_info::kNames[k];
                dict += ' ';
                dict += info_->values[k];
            }
        dict += " >>";
        if (const char *failed = put_object(info_obj, dict.data(), dict.size())) return failed;
        if (!compact) id = file_id(dict, offsets_.get(), objects_);
    } catch (const std::bad_alloc &) {
        return fail(kPdfMsgOom);
    }
    if (compact) return finish_xref_stream(dict, info_obj);
    const std::uint64_t xref = out->offset();
    ok = ok && put_text(out, "xref\n0 %d\n", objects_) && put(out, "0000000000 65535 f \n");
    for (std::int32_t n = 1; ok && n < objects_; ++n)
        ok = put_text(out, "%010ld 00000 n \n", static_cast<long>(offsets_.get()[n]));
    if (info_)
        ok = ok && put_text(out, "trailer\n<< /Size %d /Root 1 0 R /Info %d 0 R /ID [<%s> <%s>] >>\n"
                                 "startxref\n%ld\n%%%%EOF\n",
                            objects_, objects_ - 1, id.c_str(), id.c_str(), static_cast<long>(xref));
    else
        ok = ok && put_text(out, "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%ld\n%%%%EOF\n",
                            objects_, static_cast<long>(xref));
    if (!ok) return fail(kPdfMsgWrite);
    if (out->offset() > kMaxDocument) return fail(kPdfMsgTooLarge);
    return nullptr;
}

// ---- Objects, as every mode writes them ------------------------------------------

bool pdf_document::reserve_object(std::int32_t number) {
    const std::size_t need = static_cast<std::size_t>(number) + 1;
    if (need <= offsets_cap_) return true;
    std::size_t cap = offsets_cap_ < 64 ? 64 : offsets_cap_;
    while (cap < need) cap *= 2;
    auto *grown = static_cast<std::uint64_t *>(std::realloc(offsets_.get(), cap * sizeof(std::uint64_t)));
    if (!grown) return false;
    (void)offsets_.release();
    offsets_.reset(grown);
    std::memset(grown + offsets_cap_, 0, (cap - offsets_cap_) * sizeof(std::uint64_t));
    offsets_cap_ = cap;
    return true;
}

const char *pdf_document::put_object(std::int32_t number, const char *text, std::size_t len) {
    if (failed_) return failed_;
    if (!reserve_object(number)) return fail(kPdfMsgOom);
    if (compression_ != kPdfCompact) {
        offsets_.get()[number] = out_->offset();
        return put_text(out_, "%d 0 obj\n", number) && out_->write(text, len) &&
                       put(out_, "\nendobj\n")
                   ? nullptr
                   : fail(kPdfMsgWrite);
    }
    try {
        if (!objstm_obj_) {
            objstm_obj_ = next_obj_++;
            if (!reserve_object(objstm_obj_)) return fail(kPdfMsgOom);
        }
        offsets_.get()[number] =
            kInStream | (std::uint64_t(objstm_obj_) << kStreamShift) | std::uint64_t(objstm_n_);
        append_text(objstm_index_, "%d %zu ", number, objstm_.size());
        objstm_.append(text, len);
        objstm_ += '\n';
    } catch (const std::bad_alloc &) {
        return fail(kPdfMsgOom);
    }
    if (++objstm_n_ >= kObjStmObjects || objstm_.size() >= kObjStmBytes) return flush_object_stream();
    return nullptr;
}

const char *pdf_document::begin_stream_object(std::int32_t number, const char *dict, std::size_t len,
                                              std::uint64_t align) {
    if (failed_) return failed_;
    if (!reserve_object(number)) return fail(kPdfMsgOom);
    output_file *out = out_;
    offsets_.get()[number] = out->offset();
    char head[24];
    const int h = std::snprintf(head, sizeof head, "%d 0 obj\n", number);
    bool ok = out->write(head, std::size_t(h));
    // The blanks go before the dictionary's closing ">>".
    std::uint64_t pad = 0;
    if (align && len >= 2) {
        const std::uint64_t data_at = out->offset() + len + 8;  // "\nstream\n"
        pad = (align - data_at % align) % align;
        ok = ok && out->write(dict, len - 2);
        dict += len - 2;
        len = 2;
    }
    static constexpr char kBlanks[64] = "                                                               ";
    for (std::uint64_t left = pad; ok && left > 0; left -= std::min<std::uint64_t>(left, 63))
        ok = out->write(kBlanks, static_cast<std::size_t>(std::min<std::uint64_t>(left, 63)));
    ok = ok && out->write(dict, len) && put(out, "\nstream\n");
    return ok ? nullptr : fail(kPdfMsgWrite);
}

const char *pdf_document::end_stream_object(bool data_ends_line) {
    if (failed_) return failed_;
    const char *end = compression_ == kPdfCompact ? "\nendstream\nendobj\n" : "\nendstream\n\nendobj\n";
    return put(out_, end + (data_ends_line ? 1 : 0)) ? nullptr : fail(kPdfMsgWrite);
}

// ---- The compact mode ----------------------------------------------------------
//
// Pages come first, numbered from 3 as they are added, each with its page
// object, image, optional soft or 1-bit mask, optional ICC profile and content
// stream; the catalog (1) and the page tree (2), which name them, follow the
// last page, so that nothing about a page need be known before it is loaded.
//
// Every object that is no stream (page dictionaries, shared decode
// parameters, the catalog, the page tree and the information dictionary)
// is gathered into an object stream, written deflated once it holds
// kObjStmObjects objects or kObjStmBytes bytes, and the cross-reference
// stream at the end says where each lies.  Dictionaries that small pages
// repeat are not repeated: pages whose content text is the same share one
// content stream, and decode parameters met again become one object.

const char *pdf_document::begin_compact(std::int32_t count, const pdf_info *info) {
    // Room for a page's usual objects, the catalog, the page tree, the
    // information dictionary and the cross-reference stream; put_object and
    // begin_stream_object find more when a document needs it.
    const std::int64_t most = 5 * std::int64_t{count} + 8;
    if (most > INT32_MAX) return fail(kPdfMsgTooLarge);
    first_obj_.reset(static_cast<std::int32_t *>(
        std::malloc(sizeof(std::int32_t) * (static_cast<std::size_t>(count) + 1))));
    offsets_.reset(static_cast<std::uint64_t *>(
        std::calloc(static_cast<std::size_t>(most), sizeof(std::uint64_t))));
    chunk_.reset(static_cast<std::uint8_t *>(std::malloc(kChunkBytes)));
    if (!first_obj_ || !offsets_ || !chunk_) return fail(kPdfMsgOom);
    offsets_cap_ = static_cast<std::size_t>(most);
    info_ = info && !info->empty() ? info : nullptr;
    next_obj_ = 3;
    unsigned char header[sizeof kHeader];
    std::memcpy(header, kHeader, sizeof kHeader);
    header[7] = '5';
    return out_->write(header, sizeof header) ? nullptr : fail(kPdfMsgWrite);
}

namespace {

// The entry of a few remembered texts that holds text, or null.
template <std::size_t N>
pdf_shared_text *find_shared(pdf_shared_text (&all)[N], const char *text, std::size_t len) {
    for (pdf_shared_text &v : all)
        if (v.text.size() == len && std::memcmp(v.text.data(), text, len) == 0) return &v;
    return nullptr;
}

// The entry to take for a new text: the one unused longest.
template <std::size_t N>
pdf_shared_text *oldest_shared(pdf_shared_text (&all)[N]) {
    pdf_shared_text *oldest = &all[0];
    for (pdf_shared_text &v : all)
        if (v.used < oldest->used) oldest = &v;
    return oldest;
}

}  // namespace

const char *pdf_document::shared_value(const char *text, std::size_t len, const char *lead,
                                       std::string *out, bool packed) {
    try {
        // A name stays a name: an indirect reference is shorter for the
        // longer ones, but a colour space given as a reference to a bare
        // name is where readers have been known to differ.
        if (len && text[0] == '/') {
            *out = lead;
            out->append(text, len);
            return nullptr;
        }
        pdf_shared_text *v = find_shared(values_, text, len);
        if (!v && packed) {
            // Written once, into an object stream, where it is compressed
            // with the pages' dictionaries.
            v = oldest_shared(values_);
            v->text.assign(text, len);
            v->obj = next_obj_++;
            if (const char *failed = put_object(v->obj, text, len)) return failed;
        } else if (v && !v->obj) {
            char ref[24];
            // Kept inline where a reference would be no shorter.
            if (std::size_t(std::snprintf(ref, sizeof ref, " %d 0 R", next_obj_)) < std::strlen(lead) + len) {
                v->obj = next_obj_++;
                if (const char *failed = put_object(v->obj, text, len)) return failed;
            }
        }
        if (!v) {
            v = oldest_shared(values_);
            v->text.assign(text, len);
            v->obj = 0;
        }
        v->used = ++uses_;
        if (v->obj) {
            out->clear();
            append_text(*out, " %d 0 R", v->obj);
        } else {
            *out = lead;
            out->append(text, len);
        }
    } catch (const std::bad_alloc &) {
        return fail(kPdfMsgOom);
    }
    return nullptr;
}

const char *pdf_document::shared_contents(const char *content, std::size_t len, std::int32_t *obj) {
    try {
        if (pdf_shared_text *c = find_shared(contents_, content, len)) {
            c->used = ++uses_;
            *obj = c->obj;
            return nullptr;
        }
        const std::int32_t number = next_obj_++;
        char dict[32];
        const int n = std::snprintf(dict, sizeof dict, "<</Length %zu>>", len);
        if (const char *failed = begin_stream_object(number, dict, std::size_t(n))) return failed;
        if (!out_->write(content, len)) return fail(kPdfMsgWrite);
        if (const char *failed = end_stream_object(true)) return failed;
        pdf_shared_text *slot = oldest_shared(contents_);
        slot->text.assign(content, len);
        slot->obj = number;
        slot->used = ++uses_;
        *obj = number;
    } catch (const std::bad_alloc &) {
        return fail(kPdfMsgOom);
    }
    return nullptr;
}

const char *pdf_document::write_compact_image(const pdf_page &im, const pdf_compact_image &c,
                                              std::int32_t image_obj) {
    (void)im;
    output_file *out = out_;
    // A soft mask or an explicit one, never both: five objects a page at most.
    const std::int32_t smask_obj = c.has_smask ? next_obj_++ : 0;
    const std::int32_t stencil_obj = c.has_stencil && !c.has_smask ? next_obj_++ : 0;
    const std::int32_t icc_obj = c.icc_components ? next_obj_++ : 0;
    char icc_space[64];
    std::snprintf(icc_space, sizeof icc_space, "[/ICCBased %d 0 R]", icc_obj);
    const int base = c.indexed.empty() ? c.colors : c.index_colors;
    std::string space = c.icc_components ? icc_space : base == 3 ? "/DeviceRGB" : "/DeviceGray";
    if (!c.indexed.empty()) {
        std::string indexed = "[/Indexed ";
        indexed += space;
        indexed += c.indexed;
        indexed += ']';
        space = std::move(indexed);
    }
    std::string extra;
    char ref[32];
    if (smask_obj) {
        std::snprintf(ref, sizeof ref, "/SMask %d 0 R", smask_obj);
        extra += ref;
    }
    if (stencil_obj) {
        std::snprintf(ref, sizeof ref, "/Mask %d 0 R", stencil_obj);
        extra += ref;
    }
    if (!c.mask.empty()) {
        extra += " /Mask ";
        extra += c.mask;
    }
    // Only what a reader needs, and no blank a delimiter makes needless.
    // Shared values are settled before any stream begins: settling one may
    // write an object stream out.
    char text[128];
    int n = 0;
    std::string parms, shared_space, dict = "<</Subtype/Image";
    if (c.filter == pdf_compact_image::kCcitt) {
        n = std::snprintf(text, sizeof text, "<< /K -1 /Columns %d /Rows %d /BlackIs1 false >>",
                          c.width, c.height);
        parms += ' ';
        parms.append(text, std::size_t(n));
    } else if (c.filter == pdf_compact_image::kFlatePlain) {
        parms.clear();
    } else {
        n = predictor_text(text, sizeof text, c.indexed.empty() ? c.colors : 1, c.bits, c.width);
        if (const char *failed = shared_value(text, std::size_t(n), "", &parms)) return failed;
    }
    // A palette is the longest value of a dictionary that no object stream
    // may hold (an image's): held in one, its hexadecimal digits cost about
    // what its bytes would.
    if (const char *failed = shared_value(space.data(), space.size(), space[0] == '/' ? "" : " ",
                                          &shared_space, !c.indexed.empty()))
        return failed;
    append_text(dict, "/Width %d/Height %d/ColorSpace", c.width, c.height);
    dict += shared_space;
    append_text(dict, "/BitsPerComponent %d/Filter/%s", c.bits,
                c.filter == pdf_compact_image::kCcitt ? "CCITTFaxDecode" : "FlateDecode");
    if (!parms.empty()) {
        dict += "/DecodeParms";
        dict += parms;
    }
    dict += extra;
    append_text(dict, "/Length %zu>>", static_cast<std::size_t>(c.image.size));
    // The masks' dictionaries, made before the image's stream begins.
    std::string smask_dict, stencil_dict;
    // A mask's decode parameters, or none where its rows go without a
    // predictor.
    auto mask_parms = [&](int bits, std::int32_t width) -> const char * {
        parms.clear();
        if (c.mask_plain) return nullptr;
        n = predictor_text(text, sizeof text, 1, bits, width);
        if (const char *failed = shared_value(text, std::size_t(n), "", &parms)) return failed;
        parms.insert(0, "/DecodeParms");
        return nullptr;
    };
    if (smask_obj) {
        if (const char *failed = mask_parms(c.smask_bits, c.smask_width)) return failed;
        if (const char *failed = shared_value("/DeviceGray", 11, "", &shared_space)) return failed;
        smask_dict = "<</Subtype/Image";
        append_text(smask_dict, "/Width %d/Height %d/ColorSpace", c.smask_width, c.smask_height);
        smask_dict += shared_space;
        append_text(smask_dict, "/BitsPerComponent %d/Filter/FlateDecode", c.smask_bits);
        smask_dict += parms;
        append_text(smask_dict, "/Length %zu>>", static_cast<std::size_t>(c.smask.size));
    }
    if (stencil_obj) {
        if (const char *failed = mask_parms(1, c.stencil_width)) return failed;
        stencil_dict = "<</Subtype/Image";
        append_text(stencil_dict, "/Width %d/Height %d/ImageMask true/BitsPerComponent 1/Filter/FlateDecode",
                    c.stencil_width, c.stencil_height);
        stencil_dict += parms;
        append_text(stencil_dict, "/Length %zu>>", static_cast<std::size_t>(c.stencil.size));
    }
    bool ok = !begin_stream_object(image_obj, dict.data(), dict.size()) &&
              out->write(c.image.data, c.image.size) && !end_stream_object();
    if (ok && smask_obj)
        ok = !begin_stream_object(smask_obj, smask_dict.data(), smask_dict.size()) &&
             out->write(c.smask.data, c.smask.size) && !end_stream_object();
    if (ok && stencil_obj)
        ok = !begin_stream_object(stencil_obj, stencil_dict.data(), stencil_dict.size()) &&
             out->write(c.stencil.data, c.stencil.size) && !end_stream_object();
    if (ok && icc_obj) {
        char icc[96];
        n = std::snprintf(icc, sizeof icc, "<< /N %d /Filter /FlateDecode /Length %zu >>",
                          c.icc_components, static_cast<std::size_t>(c.icc.size));
        ok = !begin_stream_object(icc_obj, icc, std::size_t(n)) && out->write(c.icc.data, c.icc.size) &&
             !end_stream_object();
    }
    return ok ? nullptr : fail(kPdfMsgWrite);
}

const char *pdf_document::add_compact(const pdf_page *const *pictures, std::int32_t n) try {
    std::unique_ptr<picture_place[]> place(new picture_place[static_cast<std::size_t>(n)]);
    std::unique_ptr<std::int32_t[]> image_obj(new std::int32_t[static_cast<std::size_t>(n)]);
    const page_plan g = plan(pictures, n, place.get());
    const std::int32_t page_obj = next_obj_++;
    first_obj_.get()[next_page_] = page_obj;
    // One picture at a time, each released before the next is prepared.
    for (std::int32_t i = 0; i < n; ++i) {
        image_obj[i] = next_obj_++;
        if (const char *failed = add_compact_image(*pictures[i], image_obj[i])) return failed;
    }
    const std::string content = page_content(pictures, place.get(), n);
    std::int32_t content_obj = 0;
    if (const char *failed = shared_contents(content.data(), content.size(), &content_obj))
        return failed;
    std::string page;
    append_text(page, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 %s %s]/Resources<</XObject<<",
                fixed2(g.page_w).text, fixed2(g.page_h).text);
    page += xobject_names(image_obj.get(), n, true);
    append_text(page, ">>>>/Contents %d 0 R>>", content_obj);
    if (const char *failed = put_object(page_obj, page.data(), page.size())) return failed;
    return page_done(n);
} catch (const std::bad_alloc &) {
    return fail(kPdfMsgOom);
}

const char *pdf_document::add_compact_image(const pdf_page &im, std::int32_t image_obj) try {
    const bool is_jpeg = im.jpeg || im.jpeg_fd >= 0;

    // The streams of an image not yet prepared are prepared here.
    pdf_compact_image own;
    const pdf_compact_image *prepared = im.prepared;
    if (!is_jpeg && !prepared) {
        pdf_samples rgba;
        const pdf_samples *s = im.samples;
        if (!s) {
            rgba.width = im.width;
            rgba.height = im.height;
            rgba.colors = 3;
            rgba.bits = 8;
            rgba.alpha = true;
            rgba.rows = im.rgba;
            rgba.row_bytes = 4 * std::uint64_t(im.width);
            s = &rgba;
        }
        if (!pdf_compact_prepare(*s, &own)) return fail(kPdfMsgOom);
        prepared = &own;
    }

    output_file *out = out_;
    const char *failed = nullptr;
    if (is_jpeg) {
        const int comps = im.jpeg_components;
        const bool icc = im.icc && icc_components(im.icc, im.icc_len) == comps;
        pdf_blob icc_stream;
        if (icc && !pdf_compact_icc(im.icc, im.icc_len, &icc_stream)) return fail(kPdfMsgOom);
        const std::int32_t icc_obj = icc ? next_obj_++ : 0;
        char space[96];
        if (icc)
            std::snprintf(space, sizeof space, "[/ICCBased %d 0 R]%s", icc_obj,
                          comps == 4 && im.jpeg_inverted ? " /Decode [1 0 1 0 1 0 1 0]" : "");
        else
            std::snprintf(space, sizeof space, "%s",
                          comps == 1   ? "/DeviceGray"
                          : comps != 4 ? "/DeviceRGB"
                          : im.jpeg_inverted ? "/DeviceCMYK /Decode [1 0 1 0 1 0 1 0]"
                                             : "/DeviceCMYK");
        char dict[512];
        int n = std::snprintf(dict, sizeof dict,
                              "<</Subtype/Image/Width %d/Height %d/ColorSpace%s%s/BitsPerComponent 8"
                              "/Filter/DCTDecode/Length %zu>>",
                              im.width, im.height, space[0] == '/' ? "" : " ", space,
                              static_cast<std::size_t>(im.jpeg_size));
        // A large file copied from its own goes faster into whole pages of
        // the output: blanks in the dictionary start its data on one.
        const bool align = im.jpeg_fd >= 0 && im.jpeg_size >= kAlignFrom;
        bool ok = !begin_stream_object(image_obj, dict, std::size_t(n), align ? kPage : 0);
        ok = ok && (im.jpeg ? out->write(im.jpeg, im.jpeg_size)
                            : out->copy_from(im.jpeg_fd, 0, im.jpeg_size));
        ok = ok && !end_stream_object();
        if (ok && icc) {
            n = std::snprintf(dict, sizeof dict, "<< /N %d /Filter /FlateDecode /Length %zu >>", comps,
                              static_cast<std::size_t>(icc_stream.size));
            ok = !begin_stream_object(icc_obj, dict, std::size_t(n)) &&
                 out->write(icc_stream.data, icc_stream.size) && !end_stream_object();
        }
        if (!ok) return fail(kPdfMsgWrite);
    } else if ((failed = write_compact_image(im, *prepared, image_obj))) {
        return failed;
    }

    return nullptr;
} catch (const std::bad_alloc &) {
    return fail(kPdfMsgOom);
}

const char *pdf_document::finish_compact() {
    static constexpr char kCatalog[] = "<</Type/Catalog/Pages 2 0 R>>";
    if (const char *failed = put_object(1, kCatalog, sizeof kCatalog - 1)) return failed;
    try {
        std::string tree = "<</Type/Pages/Kids[";
        for (std::int32_t i = 0; i < pages_; ++i)
            append_text(tree, i ? " %d 0 R" : "%d 0 R", first_obj_.get()[i]);
        append_text(tree, "]/Count %d>>", pages_);
        return put_object(2, tree.data(), tree.size());
    } catch (const std::bad_alloc &) {
        return fail(kPdfMsgOom);
    }
}

const char *pdf_document::flush_object_stream() {
    if (failed_) return failed_;
    if (!objstm_n_) return nullptr;
    try {
        const std::size_t first = objstm_index_.size();
        objstm_index_ += objstm_;
        const std::uint64_t n = objstm_index_.size();
        const std::uint64_t bound = zdeflate_bound(n);
        if (bound > zbuf_cap_) {
            zbuf_.reset(static_cast<std::uint8_t *>(std::malloc(bound)));
            zbuf_cap_ = zbuf_ ? bound : 0;
            if (!zbuf_) return fail(kPdfMsgOom);
        }
        const std::uint64_t z =
            zdeflate(reinterpret_cast<const std::uint8_t *>(objstm_index_.data()), n, 0, zbuf_.get());
        if (!z) return fail(kPdfMsgOom);
        char dict[128];
        const int d = std::snprintf(dict, sizeof dict, "<</Type/ObjStm/N %d/First %zu/Filter/FlateDecode/Length %zu>>",
                                    objstm_n_, first, static_cast<std::size_t>(z));
        const std::int32_t number = objstm_obj_;
        objstm_obj_ = 0;
        objstm_n_ = 0;
        objstm_.clear();
        objstm_index_.clear();
        if (const char *failed = begin_stream_object(number, dict, std::size_t(d))) return failed;
        if (!out_->write(zbuf_.get(), z)) return fail(kPdfMsgWrite);
        return end_stream_object();
    } catch (const std::bad_alloc &) {
        return fail(kPdfMsgOom);
    }
}

const char *pdf_document::finish_xref_stream(const std::string &info_dict, std::int32_t info_obj) {
    if (const char *failed = flush_object_stream()) return failed;
    output_file *out = out_;
    const std::int32_t xref_obj = next_obj_++;
    if (!reserve_object(xref_obj)) return fail(kPdfMsgOom);
    objects_ = next_obj_;
    const std::uint64_t xref = out->offset();
    std::uint64_t *offsets = offsets_.get();
    offsets[xref_obj] = xref;
    // The narrowest fields that hold every offset, object stream number and
    // index; entry 0 heads the list of free objects.
    std::uint64_t widest = 0, most_index = 0;
    for (std::int32_t i = 1; i < objects_; ++i) {
        const std::uint64_t v = offsets[i];
        if (v & kInStream) {
            widest = std::max(widest, (v & ~kInStream) >> kStreamShift);
            most_index = std::max(most_index, v & kIndexMask);
        } else {
            widest = std::max(widest, v);
        }
    }
    int w2 = 1, w3 = 1;
    while (w2 < 8 && (widest >> (8 * w2)) != 0) ++w2;
    while (w3 < 8 && (most_index >> (8 * w3)) != 0) ++w3;
    const std::size_t row = std::size_t(1 + w2 + w3), rows = std::size_t(objects_);
    malloc_ptr<std::uint8_t> table(static_cast<std::uint8_t *>(std::malloc(rows * (2 * row + 1))));
    const std::uint64_t bound = zdeflate_bound(rows * (row + 1));
    malloc_ptr<std::uint8_t> z(static_cast<std::uint8_t *>(std::malloc(2 * bound)));
    if (!table || !z) return fail(kPdfMsgOom);
    std::uint8_t *plain = table.get(), *up = plain + rows * row;
    auto put_field = [](std::uint8_t *p, std::uint64_t v, int w) {
        for (int k = w - 1; k >= 0; --k, v >>= 8) p[k] = static_cast<std::uint8_t>(v);
    };
    for (std::size_t i = 0; i < rows; ++i) {
        std::uint8_t *e = plain + i * row;
        const std::uint64_t v = offsets[i];
        if (i == 0 || v == 0) {
            e[0] = 0;
            put_field(e + 1, 0, w2);
            put_field(e + 1 + w2, i == 0 ? ~std::uint64_t{0} : 0, w3);
        } else if (v & kInStream) {
            e[0] = 2;
            put_field(e + 1, (v & ~kInStream) >> kStreamShift, w2);
            put_field(e + 1 + w2, v & kIndexMask, w3);
        } else {
            e[0] = 1;
            put_field(e + 1, v, w2);
            put_field(e + 1 + w2, 0, w3);
        }
        // The PNG Up predictor: offsets that grow by little differ in their
        // low bytes only.
        std::uint8_t *u = up + i * (row + 1);
        u[0] = 2;
        for (std::size_t k = 0; k < row; ++k)
            u[1 + k] = static_cast<std::uint8_t>(e[k] - (i ? (e - row)[k] : 0));
    }
    const std::uint64_t z_plain = zdeflate(plain, rows * row, 0, z.get());
    const std::uint64_t z_up = zdeflate(up, rows * (row + 1), row + 1, z.get() + bound);
    if (!z_plain || !z_up) return fail(kPdfMsgOom);
    // The shortest of the table as it is (a small document's), deflated,
    // or predicted and deflated, with the entries each needs.
    char parms[64];
    const int p = std::snprintf(parms, sizeof parms, "/DecodeParms<</Predictor 12/Columns %zu>>", row);
    static constexpr char kFlate[] = "/Filter/FlateDecode";
    const std::uint64_t costs[3] = {rows * row, z_plain + sizeof kFlate - 1,
                                    z_up + sizeof kFlate - 1 + std::uint64_t(p)};
    const int form = costs[1] < costs[0] ? (costs[2] < costs[1] ? 2 : 1) : costs[2] < costs[0] ? 2 : 0;
    const std::uint8_t *data[3] = {plain, z.get(), z.get() + bound};
    const std::uint64_t size[3] = {rows * row, z_plain, z_up};
    try {
        std::string dict;
        append_text(dict, "<</Type/XRef/Size %d/W[1 %d %d]/Root 1 0 R", objects_, w2, w3);
        if (info_) {
            const std::string id = file_id(info_dict, offsets, objects_);
            append_text(dict, "/Info %d 0 R/ID[<%s><%s>]", info_obj, id.c_str(), id.c_str());
        }
        if (form) dict += kFlate;
        if (form == 2) dict.append(parms, std::size_t(p));
        append_text(dict, "/Length %zu>>", static_cast<std::size_t>(size[form]));
        if (const char *failed = begin_stream_object(xref_obj, dict.data(), dict.size())) return failed;
    } catch (const std::bad_alloc &) {
        return fail(kPdfMsgOom);
    }
    const bool ok = out->write(data[form], size[form]) && !end_stream_object() &&
                    put_text(out, "startxref\n%ld\n%%%%EOF\n", static_cast<long>(xref));
    if (!ok) return fail(kPdfMsgWrite);
    if (out->offset() > kMaxDocument) return fail(kPdfMsgTooLarge);
    return nullptr;
}
