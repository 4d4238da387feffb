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
bool put_predictor(output_file *out, int colors, int bits, std::int32_t columns) {
    char text[128];
    int n = std::snprintf(text, sizeof text, "<< /Predictor 15");
    if (colors != 1) n += std::snprintf(text + n, sizeof text - std::size_t(n), " /Colors %d", colors);
    if (bits != 8) n += std::snprintf(text + n, sizeof text - std::size_t(n), " /BitsPerComponent %d", bits);
    n += std::snprintf(text + n, sizeof text - std::size_t(n), " /Columns %d >>", columns);
    return out->write(text, static_cast<std::size_t>(n));
}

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

// The content stream that draws the image: scaled and placed on the page,
// and turned or mirrored for an orientation other than 1.
int placement(const page_geometry &g, int orientation, char *content, std::size_t cap) {
    if (orientation < 2 || orientation > 8)
        return std::snprintf(content, cap, "q\n%s 0 0 %s %s %s cm\n/Im0 Do\nQ\n",
                             fixed2(g.image_w * g.scale).text, fixed2(g.scale * g.image_h).text,
                             fixed2(g.x).text, fixed2(g.y).text);
    // The stored image's size on the page, before it is turned.
    const bool swap = orientation_swaps_axes(orientation);
    const double sw = (swap ? g.image_h : g.image_w) * g.scale;
    const double sh = (swap ? g.image_w : g.image_h) * g.scale;
    double m[6];
    orientation_matrix(orientation, sw, sh, m);
    m[4] += g.x;
    m[5] += g.y;
    return std::snprintf(content, cap, "q\n%s %s %s %s %s %s cm\n/Im0 Do\nQ\n",
                         matrix_entry(m[0]).text, matrix_entry(m[1]).text, matrix_entry(m[2]).text,
                         matrix_entry(m[3]).text, matrix_entry(m[4]).text, matrix_entry(m[5]).text);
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
                                std::int32_t compression, bool sixteen_bit) {
    const bool compact = compression == kPdfCompact;
    if (!out || (!alpha && !compact) || dpi < 1 || dpi > 10000 || count < 1 ||
        (compression != kPdfStored && !compact))
        return fail(kPdfMsgBadArgs);
    if (mode < 0 || mode > 3) return fail(kPdfMsgBadMode);
    out_ = out;
    count_ = count;
    mode_ = mode;
    dpi_ = dpi;
    compression_ = compression;
    if (compact) return begin_compact(count, info, sixteen_bit);
    first_obj_.reset(static_cast<std::int32_t *>(
        std::malloc(sizeof(std::int32_t) * (static_cast<std::size_t>(count) + 1))));
    chunk_.reset(static_cast<std::uint8_t *>(std::malloc(kChunkBytes)));
    if (!first_obj_ || !chunk_) return fail(kPdfMsgOom);
    // Page, image, optional soft mask, content.
    std::int64_t next = 3;
    for (std::int32_t i = 0; i < count; ++i) {
        first_obj_.get()[i] = static_cast<std::int32_t>(next);
        next += 3 + (alpha[i] ? 1 : 0);
        if (next > INT32_MAX) return fail(kPdfMsgTooLarge);
    }
    first_obj_.get()[count] = static_cast<std::int32_t>(next);
    // The information dictionary, if any, follows the last page.
    info_ = info && !info->empty() ? info : nullptr;
    if (info_) ++next;
    objects_ = static_cast<std::int32_t>(next);
    offsets_.reset(static_cast<std::uint64_t *>(
        std::calloc(static_cast<std::size_t>(objects_), sizeof(std::uint64_t))));
    if (!offsets_) return fail(kPdfMsgOom);

    bool ok = out->write(kHeader, sizeof kHeader);
    offsets_.get()[1] = out->offset();
    ok = ok && put(out, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    offsets_.get()[2] = out->offset();
    ok = ok && put(out, "2 0 obj\n<< /Type /Pages /Kids [");
    for (std::int32_t i = 0; ok && i < count; ++i)
        ok = put_text(out, i ? " %d 0 R" : "%d 0 R", first_obj_.get()[i]);
    ok = ok && put_text(out, "] /Count %d >>\nendobj\n", count);
    return ok ? nullptr : fail(kPdfMsgWrite);
}

const char *pdf_document::add(const pdf_page &im) {
    if (failed_) return failed_;
    if (next_page_ >= count_) return fail(kPdfMsgBadArgs);
    if (compression_ == kPdfCompact) return add_compact(im);
    const std::int32_t page_obj = first_obj_.get()[next_page_];
    const bool has_alpha = first_obj_.get()[next_page_ + 1] - page_obj == 4;
    const bool is_jpeg = im.jpeg || im.jpeg_fd >= 0;
    if (const char *bad = pdf_check_page(im)) return fail(bad);
    if (im.has_alpha != has_alpha) return fail(kPdfMsgBadImage);

    const bool oriented = im.orientation >= 2 && im.orientation <= 8;
    const page_geometry g = page_layout(im.width, im.height, mode_, im.x_dpi > 0 ? im.x_dpi : dpi_,
                                        im.y_dpi > 0 ? im.y_dpi : dpi_, oriented ? im.orientation : 1);
    const std::int32_t image_obj = page_obj + 1, smask_obj = has_alpha ? page_obj + 2 : 0;
    const std::int32_t content_obj = page_obj + 2 + (has_alpha ? 1 : 0);
    const std::uint64_t pixels = std::uint64_t(im.width) * std::uint64_t(im.height);
    output_file *out = out_;
    std::uint64_t *offsets = offsets_.get();
    bool ok = true;

    offsets[page_obj] = out->offset();
    ok = put_text(out,
                  "%d 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %s %s] /Resources << "
                  "/ProcSet [/PDF /ImageC] /XObject << /Im0 %d 0 R >> >> /Contents %d 0 R "
                  ">>\nendobj\n",
                  page_obj, fixed2(g.page_w).text, fixed2(g.page_h).text, image_obj, content_obj);

    offsets[image_obj] = out->offset();
    ok = ok && put_text(out, "%d 0 obj\n", image_obj);
    if (is_jpeg) {
        const char *space = im.jpeg_components == 1   ? "/DeviceGray"
                            : im.jpeg_components != 4 ? "/DeviceRGB"
                            : im.jpeg_inverted        ? "/DeviceCMYK /Decode [1 0 1 0 1 0 1 0]"
                                                      : "/DeviceCMYK";
        ok = ok && put_text(out,
                            "<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s "
                            "/BitsPerComponent 8 /Filter /DCTDecode /Length %zu >>\nstream\n",
                            im.width, im.height, space, static_cast<std::size_t>(im.jpeg_size));
        if (im.jpeg)
            ok = ok && out->write(im.jpeg, im.jpeg_size);
        else
            ok = ok && out->copy_from(im.jpeg_fd, 0, im.jpeg_size);
    } else {
        const std::uint64_t len = zstored_size(pixels * 3);
        if (has_alpha)
            ok = ok && put_text(out,
                                "<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace "
                                "/DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /SMask %d 0 R "
                                "/Length %zu >>\nstream\n",
                                im.width, im.height, smask_obj, static_cast<std::size_t>(len));
        else
            ok = ok && put_text(out,
                                "<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace "
                                "/DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length %zu "
                                ">>\nstream\n",
                                im.width, im.height, static_cast<std::size_t>(len));
        ok = ok && put_stored(out, chunk_.get(), im.rgba, pixels * 3, 3, 4);
    }
    ok = ok && put(out, "\nendstream\n\nendobj\n");

    if (has_alpha) {
        offsets[smask_obj] = out->offset();
        ok = ok && put_text(out,
                            "%d 0 obj\n<< /Type /XObject /Subtype /Image /Width %d /Height %d "
                            "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode "
                            "/Length %zu >>\nstream\n",
                            smask_obj, im.width, im.height,
                            static_cast<std::size_t>(zstored_size(pixels)));
        ok = ok && put_stored(out, chunk_.get(), im.rgba + 3, pixels, 1, 4);
        ok = ok && put(out, "\nendstream\n\nendobj\n");
    }

    if (!ok) return fail(kPdfMsgWrite);
    return end_page(g, oriented ? im.orientation : 1, content_obj, "\n\nendobj\n");
}

const char *pdf_document::end_page(const page_geometry &g, int orientation, std::int32_t content_obj,
                                   const char *end_obj) {
    char content[512];
    int clen = placement(g, orientation, content, sizeof content);
    offsets_.get()[content_obj] = out_->offset();
    if (!put_text(out_, "%d 0 obj\n<< /Length %d >>\nstream\n%sendstream%s", content_obj, clen,
                  content, end_obj))
        return fail(kPdfMsgWrite);
    // The cross-reference table cannot point past ten digits.
    if (out_->offset() > kMaxDocument) return fail(kPdfMsgTooLarge);
    ++next_page_;
    return nullptr;
}

const char *pdf_document::finish() {
    if (failed_) return failed_;
    if (next_page_ != count_) return fail(kPdfMsgBadArgs);
    output_file *out = out_;
    bool ok = true;
    if (compression_ == kPdfCompact) {
        if (const char *failed = finish_compact()) return failed;
    }
    std::string id;
    if (info_) try {
        const std::int32_t info_obj = objects_ - 1;
        std::string dict = "<<";
        for (int k = 0; k < pdf_info::kKeys; ++k)
            if (!info_->values[k].empty())
            {
                dict += " /";
                dict += pdf_info::kNames[k];
                dict += ' ';
                dict += info_->values[k];
            }
        dict += " >>";
        offsets_.get()[info_obj] = out->offset();
        ok = put_text(out, "%d 0 obj\n", info_obj) && out->write(dict.data(), dict.size()) &&
             put(out, "\nendobj\n");
        id = file_id(dict, offsets_.get(), objects_);
    } catch (const std::bad_alloc &) {
        return fail(kPdfMsgOom);
    }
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

// ---- The compact mode ----------------------------------------------------------
//
// Pages come first, numbered from 3 as they are added, each with its page
// object, image, optional soft or 1-bit mask, optional ICC profile and content
// stream; the catalog (1) and the page tree (2), which name them, follow the
// last page, so that nothing about a page need be known before it is loaded.

const char *pdf_document::begin_compact(std::int32_t count, const pdf_info *info,
                                        bool sixteen_bit) {
    // At most five objects a page, the catalog, the page tree and the
    // information dictionary.
    const std::int64_t most = 5 * std::int64_t{count} + 4;
    if (most > INT32_MAX) return fail(kPdfMsgTooLarge);
    first_obj_.reset(static_cast<std::int32_t *>(
        std::malloc(sizeof(std::int32_t) * (static_cast<std::size_t>(count) + 1))));
    offsets_.reset(static_cast<std::uint64_t *>(
        std::calloc(static_cast<std::size_t>(most), sizeof(std::uint64_t))));
    chunk_.reset(static_cast<std::uint8_t *>(std::malloc(kChunkBytes)));
    if (!first_obj_ || !offsets_ || !chunk_) return fail(kPdfMsgOom);
    info_ = info && !info->empty() ? info : nullptr;
    next_obj_ = 3;
    unsigned char header[sizeof kHeader];
    std::memcpy(header, kHeader, sizeof kHeader);
    header[7] = sixteen_bit ? '5' : '4';  // PDF 1.5 brought 16 bits per component
    return out_->write(header, sizeof header) ? nullptr : fail(kPdfMsgWrite);
}

const char *pdf_document::write_compact_image(const pdf_page &im, const pdf_compact_image &c,
                                              std::int32_t image_obj) {
    (void)im;
    output_file *out = out_;
    std::uint64_t *offsets = offsets_.get();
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
        std::snprintf(ref, sizeof ref, " /SMask %d 0 R", smask_obj);
        extra += ref;
    }
    if (stencil_obj) {
        std::snprintf(ref, sizeof ref, " /Mask %d 0 R", stencil_obj);
        extra += ref;
    }
    if (!c.mask.empty()) {
        extra += " /Mask ";
        extra += c.mask;
    }
    offsets[image_obj] = out->offset();
    bool ok = put_text(out, "%d 0 obj\n", image_obj) &&
              put(out, "<< /Type /XObject /Subtype /Image") &&
              put_text(out, " /Width %d /Height %d /ColorSpace ", c.width, c.height) &&
              out->write(space.data(), space.size());
    if (c.filter == pdf_compact_image::kCcitt)
        ok = ok && put_text(out,
                            " /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
                            "/Columns %d /Rows %d /BlackIs1 false >>",
                            c.width, c.height);
    else
        ok = ok && put_text(out, " /BitsPerComponent %d /Filter /FlateDecode /DecodeParms ", c.bits) &&
             put_predictor(out, c.indexed.empty() ? c.colors : 1, c.bits, c.width);
    ok = ok && out->write(extra.data(), extra.size()) &&
         put_text(out, " /Length %zu >>\nstream\n", static_cast<std::size_t>(c.image.size)) &&
         out->write(c.image.data, c.image.size) && put(out, "\nendstream\nendobj\n");
    if (ok && smask_obj) {
        offsets[smask_obj] = out->offset();
        ok = put_text(out,
                      "%d 0 obj\n<< /Type /XObject /Subtype /Image /Width %d /Height %d "
                      "/ColorSpace /DeviceGray /BitsPerComponent %d /Filter /FlateDecode "
                      "/DecodeParms ",
                      smask_obj, c.smask_width, c.smask_height, c.smask_bits) &&
             put_predictor(out, 1, c.smask_bits, c.smask_width) &&
             put_text(out, " /Length %zu >>\nstream\n", static_cast<std::size_t>(c.smask.size)) &&
             out->write(c.smask.data, c.smask.size) && put(out, "\nendstream\nendobj\n");
    }
    if (ok && stencil_obj) {
        offsets[stencil_obj] = out->offset();
        ok = put_text(out,
                      "%d 0 obj\n<< /Type /XObject /Subtype /Image /Width %d /Height %d "
                      "/ImageMask true /BitsPerComponent 1 /Filter /FlateDecode /DecodeParms ",
                      stencil_obj, c.stencil_width, c.stencil_height) &&
             put_predictor(out, 1, 1, c.stencil_width) &&
             put_text(out, " /Length %zu >>\nstream\n", static_cast<std::size_t>(c.stencil.size)) &&
             out->write(c.stencil.data, c.stencil.size) && put(out, "\nendstream\nendobj\n");
    }
    if (ok && icc_obj) {
        offsets[icc_obj] = out->offset();
        ok = put_text(out, "%d 0 obj\n<< /N %d /Filter /FlateDecode /Length %zu >>\nstream\n",
                      icc_obj, c.icc_components, static_cast<std::size_t>(c.icc.size)) &&
             out->write(c.icc.data, c.icc.size) && put(out, "\nendstream\nendobj\n");
    }
    return ok ? nullptr : fail(kPdfMsgWrite);
}

const char *pdf_document::add_compact(const pdf_page &im) try {
    if (const char *bad = pdf_check_page(im)) return fail(bad);
    const bool is_jpeg = im.jpeg || im.jpeg_fd >= 0;
    const bool oriented = im.orientation >= 2 && im.orientation <= 8;
    const page_geometry g = page_layout(im.width, im.height, mode_, im.x_dpi > 0 ? im.x_dpi : dpi_,
                                        im.y_dpi > 0 ? im.y_dpi : dpi_, oriented ? im.orientation : 1);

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
    std::uint64_t *offsets = offsets_.get();
    const std::int32_t page_obj = next_obj_++, image_obj = next_obj_++;
    first_obj_.get()[next_page_] = page_obj;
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
        offsets[image_obj] = out->offset();
        char dict[512];
        int n = std::snprintf(dict, sizeof dict,
                              "%d 0 obj\n<< /Type /XObject /Subtype /Image /Width %d /Height %d "
                              "/ColorSpace %s /BitsPerComponent 8 /Filter /DCTDecode /Length %zu ",
                              image_obj, im.width, im.height, space,
                              static_cast<std::size_t>(im.jpeg_size));
        // A large file copied from its own goes faster into whole pages of
        // the output: blanks in the dictionary start its data on one.
        std::uint64_t pad = 0;
        if (im.jpeg_fd >= 0 && im.jpeg_size >= kAlignFrom) {
            const std::uint64_t data_at = out->offset() + std::uint64_t(n) + 10;  // ">>\nstream\n"
            pad = (kPage - data_at % kPage) % kPage;
        }
        static constexpr char kBlanks[64] = "                                                               ";
        bool ok = out->write(dict, static_cast<std::size_t>(n));
        for (std::uint64_t left = pad; ok && left > 0; left -= std::min<std::uint64_t>(left, 63))
            ok = out->write(kBlanks, static_cast<std::size_t>(std::min<std::uint64_t>(left, 63)));
        ok = ok && put(out, ">>\nstream\n");
        ok = ok && (im.jpeg ? out->write(im.jpeg, im.jpeg_size)
                            : out->copy_from(im.jpeg_fd, 0, im.jpeg_size));
        ok = ok && put(out, "\nendstream\nendobj\n");
        if (ok && icc) {
            offsets[icc_obj] = out->offset();
            ok = put_text(out, "%d 0 obj\n<< /N %d /Filter /FlateDecode /Length %zu >>\nstream\n",
                          icc_obj, comps, static_cast<std::size_t>(icc_stream.size)) &&
                 out->write(icc_stream.data, icc_stream.size) && put(out, "\nendstream\nendobj\n");
        }
        if (!ok) return fail(kPdfMsgWrite);
    } else if ((failed = write_compact_image(im, *prepared, image_obj))) {
        return failed;
    }

    const std::int32_t content_obj = next_obj_++;
    offsets[page_obj] = out->offset();
    bool ok = put_text(out,
                       "%d 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %s %s] /Resources << "
                       "/XObject << /Im0 %d 0 R >> >> /Contents %d 0 R >>\nendobj\n",
                       page_obj, fixed2(g.page_w).text, fixed2(g.page_h).text, image_obj,
                       content_obj);
    if (!ok) return fail(kPdfMsgWrite);
    return end_page(g, im.orientation, content_obj, "\nendobj\n");
} catch (const std::bad_alloc &) {
    return fail(kPdfMsgOom);
}

const char *pdf_document::finish_compact() {
    output_file *out = out_;
    offsets_.get()[1] = out->offset();
    bool ok = put(out, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    offsets_.get()[2] = out->offset();
    ok = ok && put(out, "2 0 obj\n<< /Type /Pages /Kids [");
    for (std::int32_t i = 0; ok && i < count_; ++i)
        ok = put_text(out, i ? " %d 0 R" : "%d 0 R", first_obj_.get()[i]);
    ok = ok && put_text(out, "] /Count %d >>\nendobj\n", count_);
    // The information dictionary, if any, is the last object.
    objects_ = next_obj_ + (info_ ? 1 : 0);
    return ok ? nullptr : fail(kPdfMsgWrite);
}
