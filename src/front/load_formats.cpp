// Loading a picture of the formats beside PNG and JPEG: TIFF, GIF, BMP and
// netpbm decoded by their stages (a TIFF image's data passed through where
// a document's filter reads it as it stands), JPEG 2000 embedded unchanged
// from its headers alone, and one picture of a multi-picture JPEG.  Each
// format's failure becomes its status with the decoder's own words.
#include "front/formats.h"

#include "bmp/bmp.h"
#include "gif/gif.h"
#include "jp2/jp2.h"
#include "jpeg/jpeg.h"
#include "pnm/pnm.h"
#include "tiff/tiff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pagino {

namespace {

constexpr decoder_statuses kTiff = {PAGINO_STATUS_NOT_TIFF, PAGINO_STATUS_TIFF_DAMAGED, PAGINO_STATUS_TIFF_UNSUPPORTED,
                                    sizeof "tiff: " - 1};
constexpr decoder_statuses kBmp = {PAGINO_STATUS_NOT_BMP, PAGINO_STATUS_BMP_DAMAGED, PAGINO_STATUS_BMP_UNSUPPORTED,
                                   sizeof "bmp: " - 1};
constexpr decoder_statuses kPnm = {PAGINO_STATUS_NOT_PNM, PAGINO_STATUS_PNM_DAMAGED, PAGINO_STATUS_PNM_UNSUPPORTED,
                                   sizeof "pnm: " - 1};
constexpr decoder_statuses kJp2 = {PAGINO_STATUS_NOT_JP2, PAGINO_STATUS_JP2_DAMAGED, PAGINO_STATUS_JP2_UNSUPPORTED,
                                   sizeof "jp2: " - 1};

bool fail(failure *why, pagino_status status) {
    why->status = status;
    why->err = 0;
    return false;
}

// A copy of n bytes at p that the page keeps after the file's bytes go.
bool keep_copy(const std::uint8_t *p, std::uint64_t n, loaded_page *out, const std::uint8_t **kept) {
    out->data.reset(static_cast<std::uint8_t *>(big_alloc(alloc_size(n ? n : 1))));
    if (!out->data) return false;
    if (n) std::memcpy(out->data.get(), p, held_size(n));
    *kept = out->data.get();
    return true;
}

// Where a page finds n bytes at `at` of a file's bytes that go into the
// document as they stand: in the file itself, which the writer copies
// from by the system's copy, where the bytes were read from a file still
// of their size; else in a copy the page keeps.  Sets *mem, or *fd and
// *offset.
bool place_span(const picture_source &src, const std::uint8_t *data, std::uint64_t size, std::uint64_t at,
                std::uint64_t n, loaded_page *out, const std::uint8_t **mem, int *fd, std::uint64_t *offset) {
    if (src.path) {
        unique_fd file(open(src.path, O_RDONLY | O_CLOEXEC));
        struct stat st;
        if (file.get() >= 0 && fstat(file.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size) {
            *fd = file.get();
            *offset = at;
            out->file = std::move(file);
            return true;
        }
    }
    return keep_copy(data + at, n, out, mem);
}

// ---- TIFF ----------------------------------------------------------------------

// The image of the page, from the listing's directory or, without one, the
// first page of the file (as the listing would find it).
const char *tiff_page_image(const std::uint8_t *data, std::uint64_t size, const picture_ref *ref, tiff_image *img) {
    if (ref) return tiff_image_at(data, size, ref->at, img);
    tiff_images listed;
    if (const char *e = tiff_list(data, size, &listed)) return e;
    const tiff_image *im = listed.images.get();
    std::uint32_t k = 0;
    while (k < listed.count && (im[k].subfile_type & 5u) != 0) ++k;
    *img = im[k < listed.count ? k : 0];
    return nullptr;
}

// Fax data as it stands: no reader would take a form smaller.
bool tiff_fax_page(const std::uint8_t *data, std::uint64_t size, const picture_source &src, tiff_pass &pass,
                   loaded_page *out) {
    pdf_passthrough &p = out->passed;
    p.kind = pdf_passthrough::ccitt;
    if (pass.owned) {
        out->data = std::move(pass.owned);
        p.data = out->data.get();
    } else if (!place_span(src, data, size, pass.offset, pass.length, out, &p.data, &p.fd, &p.offset)) {
        return false;
    }
    p.size = pass.length;
    p.k = pass.k;
    p.black_is_1 = pass.black_is_1;
    p.byte_align = pass.byte_align;
    p.end_of_line = pass.end_of_line;
    out->page.passed = &p;
    return true;
}

// JPEG data as one stream, which every reader decodes as the file's
// decoder did.
bool tiff_jpeg_page(const std::uint8_t *data, std::uint64_t size, const picture_source &src, const tiff_image &img,
                    tiff_pass &pass, const load_context &ctx, loaded_page *out) {
    pdf_page &page = out->page;
    const std::uint8_t *stream = pass.owned ? pass.owned.get() : data + pass.offset;
    page.jpeg_inverted = pass.components == 4 && jpeg_has_adobe_segment(stream, pass.length);
    if (pass.owned) {
        out->data = std::move(pass.owned);
        page.jpeg = out->data.get();
    } else if (!place_span(src, data, size, pass.offset, pass.length, out, &page.jpeg, &page.jpeg_fd,
                           &page.jpeg_offset)) {
        return false;
    }
    page.jpeg_size = pass.length;
    page.jpeg_components = pass.components;
    // Three components are YCbCr or RGB as the TIFF says, whatever a
    // reader would guess from the stream's markers.
    if (pass.components == 3) page.jpeg_color_transform = pass.color_transform;
    // An archival document needs a CMYK picture's profile in either mode.
    if ((ctx.compression == kPdfCompact || ctx.pdfa != pdfa_level::none) && img.icc_len) {
        out->icc.reset(static_cast<std::uint8_t *>(std::malloc(held_size(img.icc_len))));
        if (!out->icc) return false;
        std::memcpy(out->icc.get(), data + img.icc_offset, held_size(img.icc_len));
        page.icc = out->icc.get();
        page.icc_len = img.icc_len;
    }
    return true;
}

// Deflate data as it stands beside the decoded samples: the compact mode
// keeps whichever form is the smaller.
bool tiff_deflate_page(const std::uint8_t *data, tiff_pass &pass, decoded_picture &pic, loaded_page *out) {
    pdf_samples s;
    s.width = pic.width;
    s.height = pic.height;
    s.colors = pic.colors;
    s.bits = pic.bits;
    s.palette = pic.palette.get();
    s.palette_entries = pic.palette_entries;
    s.rows = pic.rows.get();
    s.row_bytes = pic.row_bytes;
    s.icc = pic.icc.get();
    s.icc_len = pic.icc_len;
    if (!keep_copy(data + pass.offset, pass.length, out, &s.zlib)) return false;
    s.zlib_len = pass.length;
    s.zlib_predictor = pass.predictor;
    s.zlib_inverted = pass.inverted;
    if (!pdf_compact_prepare(s, &out->prepared)) return false;
    // The copy is needed only where the stream goes through.
    if (out->prepared.image.data != out->data.get()) out->data.reset();
    out->page.width = pic.width;
    out->page.height = pic.height;
    out->page.prepared = &out->prepared;
    return true;
}

bool load_tiff(const std::uint8_t *data, std::uint64_t size, const picture_source &src, const load_context &ctx,
               loaded_page *out, failure *why) {
    tiff_image img;
    if (const char *e = tiff_page_image(data, size, src.ref, &img)) return decoder_failed(e, tiff_fault(e), kTiff, why);
    if (img.refusal) return decoder_failed(img.refusal, tiff_fault(img.refusal), kTiff, why);
    tiff_pass pass;
    if (const char *e = tiff_passthrough(data, size, img, &pass)) return decoder_failed(e, tiff_fault(e), kTiff, why);
    // Data passed through is decoded once all the same, so that a damaged
    // file fails here rather than drawing a broken page: fax data without
    // keeping its rows.  JPEG-compressed CMYK, which the TIFF decoder
    // refuses, is decoded as the one stream it goes into the document as.
    const bool compact = ctx.compression == kPdfCompact;
    const bool fax_through = pass.kind == tiff_pass_kind::ccitt && (!compact || pass.k < 0);
    decoded_picture pic;
    const char *e = nullptr;
    if (fax_through) {
        if ((e = tiff_check(data, size, img))) return decoder_failed(e, tiff_fault(e), kTiff, why);
    } else if (pass.kind == tiff_pass_kind::jpeg && pass.components == 4) {
        const std::uint8_t *stream = pass.owned ? pass.owned.get() : data + pass.offset;
        std::int32_t w = 0, h = 0;
        pagino_status status = PAGINO_OK;
        malloc_ptr<std::uint8_t> rgba(jpeg_decode_mem(stream, pass.length, &w, &h, &status));
        if (!rgba) return fail(why, status == PAGINO_STATUS_OUT_OF_MEMORY ? status : PAGINO_STATUS_TIFF_DAMAGED);
    } else if ((e = tiff_decode(data, size, img, &pic))) {
        return decoder_failed(e, tiff_fault(e), kTiff, why);
    }
    bool ok = true;
    if (fax_through) {
        ok = tiff_fax_page(data, size, src, pass, out);
    } else if (pass.kind == tiff_pass_kind::jpeg) {
        ok = tiff_jpeg_page(data, size, src, img, pass, ctx, out);
    } else if (pass.kind == tiff_pass_kind::deflate && compact) {
        ok = tiff_deflate_page(data, pass, pic, out);
    } else {
        return picture_page(std::move(pic), ctx, out, why);
    }
    if (!ok) return fail(why, PAGINO_STATUS_OUT_OF_MEMORY);
    out->page.width = img.width;
    out->page.height = img.height;
    apply_meta(ctx, img.orientation, img.x_dpi, img.y_dpi, &out->page);
    return true;
}

// ---- GIF, BMP, netpbm ------------------------------------------------------------

bool load_gif(const std::uint8_t *data, std::uint64_t size, std::uint32_t index, const load_context &ctx,
              loaded_page *out, failure *why) {
    decoded_picture pic;
    gif_reader reader(data, size);
    const char *e = reader.open();
    for (std::uint32_t k = 0; !e && k < index; ++k) e = reader.next(nullptr);
    if (!e) e = reader.next(&pic);
    if (e) return decoder_failed(e, gif_fault(e), kGifStatuses, why);
    return picture_page(std::move(pic), ctx, out, why);
}

}  // namespace

bool load_decoded(image_format format, const std::uint8_t *data, std::uint64_t size, const picture_source &src,
                  const load_context &ctx, loaded_page *out, failure *why) {
    decoded_picture pic;
    const char *e = nullptr;
    switch (format) {
    case image_format::tiff: return load_tiff(data, size, src, ctx, out, why);
    case image_format::gif: return load_gif(data, size, src.index, ctx, out, why);
    case image_format::bmp:
        if ((e = bmp_decode(data, size, &pic))) return decoder_failed(e, bmp_fault(e), kBmp, why);
        break;
    case image_format::pnm:
        if ((e = pnm_decode(data, size, src.index, &pic))) return decoder_failed(e, pnm_fault(e), kPnm, why);
        break;
    default: return fail(why, PAGINO_STATUS_NOT_IMAGE);
    }
    return picture_page(std::move(pic), ctx, out, why);
}

namespace {

// A JPEG 2000 page from the first `have` of the file's `size` bytes; the
// caller says where its data is.
bool load_jp2(const std::uint8_t *data, std::uint64_t have, std::uint64_t size, const load_context &ctx,
              loaded_page *out, failure *why) {
    jp2_info info;
    if (const char *e = jp2_read_prefix(data, have, size, &info)) return decoder_failed(e, jp2_fault(e), kJp2, why);
    if (info.smask_in_data) return fail(why, PAGINO_STATUS_JP2_ALPHA);
    pdf_passthrough &p = out->passed;
    p.kind = pdf_passthrough::jpx;
    p.offset = info.embed_at;
    p.size = info.embed_len;
    p.components = info.colors;
    // Ghostscript draws a raw codestream's colours wrongly, and enumerated
    // grey lighter than it is, unless told the colour space: a codestream
    // goes inside the boxes that make it a JP2 file, and both name theirs.
    static_assert(sizeof p.head >= kJp2WrapMax, "room for the boxes of a raw codestream");
    if (!info.boxed) p.head_len = jp2_wrap_codestream(info, p.head);
    if (!info.boxed || info.colour == jp2_colour::greyscale || info.colour == jp2_colour::cmyk) p.space = info.colors;
    out->page.width = info.width;
    out->page.height = info.height;
    out->page.passed = &p;
    apply_meta(ctx, 0, info.x_dpi, info.y_dpi, &out->page);
    return true;
}

}  // namespace

namespace {

// Files of these formats are read whole: beyond this size a file is
// refused before any of it is read (a BigTIFF of many pages may be large,
// but a page is bounded by the pixel limit of every decoder).
constexpr std::uint64_t kMaxWholeFile = std::uint64_t{4} << 30;

bool read_input(const char *path, file_bytes *file, failure *why) {
    struct stat st;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxWholeFile)
        return fail(why, PAGINO_STATUS_IMAGE_TOO_LARGE);
    if (read_whole_file(path, kMaxWholeFile, file)) return true;
    why->status = errno == ENOMEM ? PAGINO_STATUS_OUT_OF_MEMORY : PAGINO_STATUS_CANNOT_OPEN;
    if (why->status == PAGINO_STATUS_CANNOT_OPEN) why_unread(path, why);
    return false;
}

}  // namespace

bool load_bytes_picture(image_format format, const std::uint8_t *data, std::uint64_t size, const picture_source &src,
                        const load_context &ctx, loaded_page *out, failure *why) {
    if (format == image_format::jp2) {
        if (!load_jp2(data, size, size, ctx, out, why)) return false;
        out->passed.data = data + out->passed.offset;
        out->passed.offset = 0;
        return true;
    }
    return load_decoded(format, data, size, src, ctx, out, why);
}

namespace {

// A JPEG 2000 file's page from its headers alone, read in growing pieces:
// its data goes from the file to the document by the system's copy, as a
// JPEG file's does, and never passes through memory here.
bool load_jp2_file(const char *path, const load_context &ctx, loaded_page *out, failure *why) {
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        why->status = PAGINO_STATUS_CANNOT_OPEN;
        why->err = errno;
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why->status = PAGINO_STATUS_CANNOT_OPEN;
        why->err = EISDIR;
        return false;
    }
    if (!S_ISREG(st.st_mode)) return fail(why, PAGINO_STATUS_NOT_REGULAR_FILE);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    malloc_ptr<std::uint8_t> head;
    std::uint64_t have = 0;
    // The headers of a JPEG 2000 file take a few hundred bytes before its
    // codestream (more only with metadata boxes before them).
    constexpr std::uint64_t kFirstRead = 4096;
    for (std::uint64_t want = size < kFirstRead ? size : kFirstRead;; want = size - have < have ? size : 2 * have) {
        void *grown = std::realloc(head.get(), alloc_size(want ? want : 1));
        if (!grown) return fail(why, PAGINO_STATUS_OUT_OF_MEMORY);
        (void)head.release();
        head.reset(static_cast<std::uint8_t *>(grown));
        while (have < want) {
            const ssize_t n = pread(fd.get(), head.get() + have, held_size(want - have), static_cast<off_t>(have));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                why->status = PAGINO_STATUS_CANNOT_READ;
                why->err = n < 0 ? errno : EIO;
                return false;
            }
            have += static_cast<std::uint64_t>(n);
        }
        jp2_info info;
        if (jp2_read_prefix(head.get(), have, size, &info) == nullptr || have == size) break;
    }
    if (!load_jp2(head.get(), have, size, ctx, out, why)) return false;
    out->passed.fd = fd.get();
    out->file = std::move(fd);
    return true;
}

}  // namespace

bool load_file_picture(image_format format, const char *path, const picture_source &given, const load_context &ctx,
                       loaded_page *out, failure *why) {
    picture_source src = given;
    src.path = path;
    if (src.bytes) return load_bytes_picture(format, src.bytes, src.size, src, ctx, out, why);
    if (format == image_format::jp2) return load_jp2_file(path, ctx, out, why);
    file_bytes file;
    if (src.in_parts && src.ref && format == image_format::tiff) {
        if (!read_tiff_parts(path, src.ref->at, &file, why)) return false;
    } else if (!read_input(path, &file, why)) {
        return false;
    }
    return load_decoded(format, file.bytes.get(), file.size, src, ctx, out, why);
}

bool load_picture(const input_list &in, std::int64_t i, const entry_pictures &listed, const picture_source &src,
                  const load_context &ctx, loaded_page *out, failure *why) {
    const char *path = in.images ? nullptr : in.paths[i];
    const bool first_alone = src.index == 0 && !src.ref && !src.bytes;
    const image_format f = listed.format;
    held_bytes held;
    const bool in_memory = held_entry(in, i, &held);
    // A file's first picture, of any format, loads as it always has.
    if (first_alone || f == image_format::png || f == image_format::none || (f == image_format::jpeg && !src.ref)) {
        if (!in_memory) return load_page(path, ctx, out, why);
        return held.as_file ? load_stream_page(held.data, held.size, ctx, out, why)
                            : load_memory_page(in.images[i], ctx, out, why);
    }
    *out = loaded_page{};
    *why = failure{};
    if (f == image_format::jpeg) return load_jpeg_picture(path, in_memory ? held.data : nullptr, *src.ref, ctx, out, why);
    if (in_memory) return load_bytes_picture(f, held.data, held.size, src, ctx, out, why);
    return load_file_picture(f, path, src, ctx, out, why);
}

}  // namespace pagino
