// Loading one list entry into a page.  A JPEG is never decoded here: its
// header is probed and the file stays open (or the caller's bytes stay
// where they are), so that the writer copies its bytes straight into the
// PDF.  A PNG is decoded by the PNG decoder; the other formats go to their
// loaders (load_formats.cpp).  A file and an image in memory differ only in
// how their bytes are obtained; from there on both take the same path.
#include "front/front.h"

#include "front/formats.h"
#include "jpeg/jpeg.h"
#include "jpeg/mpo.h"
#include "png/png.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace pagino {

namespace {

constexpr std::uint8_t kJpegSignature[3] = {0xFF, 0xD8, 0xFF};

// A JPEG larger than this (1 GiB) is refused: its page is read from the
// headers before its first scan, which a malformed file may stretch to its
// end and which are held in memory whole.
constexpr std::uint64_t kMaxJpegFile = 1073741824;

const char *extension(const char *name) {
    const char *dot = std::strrchr(name, '.');
    return dot ? dot + 1 : nullptr;
}

}  // namespace

void why_unread(const char *path, failure *why) {
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        why->err = errno;
    } else if (S_ISDIR(st.st_mode)) {
        why->err = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        why->status = PAGINO_STATUS_NOT_REGULAR_FILE;
        why->err = EINVAL;
    } else {
        why->status = PAGINO_STATUS_CANNOT_READ;
        why->err = EIO;
    }
}

namespace {

// The status of a JPEG process PDF has no filter for, or PAGINO_OK.
pagino_status process_refusal(jpeg_process p) {
    switch (p) {
    case jpeg_process::lossless: return PAGINO_STATUS_JPEG_LOSSLESS;
    case jpeg_process::hierarchical: return PAGINO_STATUS_JPEG_HIERARCHICAL;
    case jpeg_process::arithmetic: return PAGINO_STATUS_JPEG_ARITHMETIC;
    default: return PAGINO_OK;
    }
}

bool fail(failure *why, pagino_status status, int err = 0) {
    why->status = status;
    why->err = err;
    return false;
}

}  // namespace

bool read_jpeg_header(int fd, std::uint64_t at, std::uint64_t size, malloc_ptr<std::uint8_t> *out,
                      std::uint64_t *got) {
    std::uint64_t want = size < 65536 ? size : 65536;
    std::uint64_t have = 0;
    malloc_ptr<std::uint8_t> buf;
    for (;;) {
        void *grown = std::realloc(buf.get(), static_cast<std::size_t>(want));
        if (!grown) return false;
        buf.release();
        buf.reset(static_cast<std::uint8_t *>(grown));
        while (have < want) {
            ssize_t n = pread(fd, buf.get() + have, static_cast<std::size_t>(want - have),
                              static_cast<off_t>(at + have));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            have += static_cast<std::uint64_t>(n);
        }
        if (have == size || (jpeg_headers_complete(buf.get(), have) &&
                             jpeg_first_scan_data(buf.get(), have) != jpeg_scan_data::more))
            break;
        want = size - have < have ? size : 2 * have;
    }
    *out = std::move(buf);
    *got = have;
    return true;
}

// A resolution counts only if both of its values lie in the range of the
// dpi setting.
void apply_meta(const load_context &ctx, int orientation, double x_dpi, double y_dpi, pdf_page *p) {
    if (ctx.auto_orient && orientation >= 1 && orientation <= 8) p->orientation = orientation;
    auto usable = [](double v) { return v >= kDpiMin && v <= kDpiMax; };
    if (ctx.dpi_from_file && usable(x_dpi) && usable(y_dpi)) {
        p->x_dpi = x_dpi;
        p->y_dpi = y_dpi;
    }
}

namespace {

// A JPEG page from its header bytes (head, the first head_size of its size
// bytes).  The caller then says where the writer finds the whole data.
bool load_jpeg_bytes(const std::uint8_t *head, std::uint64_t head_size, std::uint64_t size,
                     const load_context &ctx, loaded_page *out, failure *why) {
    if (size < 1 || size > kMaxJpegFile)
        return fail(why, size < 1 ? PAGINO_STATUS_EMPTY_FILE : PAGINO_STATUS_IMAGE_TOO_LARGE);
    jpeg_frame_info info;
    jpeg_process process;
    if (!jpeg_probe_page(head, head_size, &info, &process)) {
        if (head_size < sizeof kJpegSignature ||
            std::memcmp(head, kJpegSignature, sizeof kJpegSignature) != 0)
            return fail(why, PAGINO_STATUS_NOT_JPEG);
        const pagino_status refused = process_refusal(process);
        return fail(why, refused ? refused : PAGINO_STATUS_JPEG_DAMAGED);
    }
    if (info.precision != 8) {
        // pagino_single's message for it says it could not read the file.
        why->unread_for_single = process == jpeg_process::extended;
        return fail(why, PAGINO_STATUS_JPEG_12_BIT);
    }
    if (info.components == 2) return fail(why, PAGINO_STATUS_JPEG_TWO_COMPONENTS);
    const jpeg_scan_data scan = jpeg_first_scan_data(head, head_size);
    if (scan == jpeg_scan_data::missing || (scan == jpeg_scan_data::more && head_size == size))
        return fail(why, PAGINO_STATUS_JPEG_NO_SCAN);
    pdf_page &p = out->page;
    p.width = info.width;
    p.height = info.height;
    p.jpeg_components = info.components;
    p.jpeg_size = size;
    p.jpeg_inverted = info.components == 4 && jpeg_has_adobe_segment(head, head_size);
    // An archival document needs a CMYK picture's profile in either mode.
    const bool want_icc = ctx.compression == kPdfCompact || ctx.pdfa != pdfa_level::none;
    if (ctx.auto_orient || ctx.dpi_from_file || want_icc) {
        jpeg_meta meta;
        jpeg_read_meta(head, head_size, &meta);
        apply_meta(ctx, meta.orientation, meta.x_dpi, meta.y_dpi, &p);
        if (want_icc && meta.icc) {
            out->icc = std::move(meta.icc);
            p.icc = out->icc.get();
            p.icc_len = meta.icc_len;
        }
    }
    return true;
}

bool load_jpeg(const char *path, const load_context &ctx, loaded_page *out, failure *why) {
    // Never waiting on a FIFO put in a regular file's place: it is refused
    // below.
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return fail(why, PAGINO_STATUS_CANNOT_OPEN, errno);
    if (S_ISDIR(st.st_mode)) return fail(why, PAGINO_STATUS_CANNOT_OPEN, EISDIR);
    if (!S_ISREG(st.st_mode)) return fail(why, PAGINO_STATUS_NOT_REGULAR_FILE, EINVAL);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < 1 || size > kMaxJpegFile)
        return fail(why, size < 1 ? PAGINO_STATUS_EMPTY_FILE : PAGINO_STATUS_IMAGE_TOO_LARGE);
    malloc_ptr<std::uint8_t> head;
    std::uint64_t head_size = 0;
    errno = 0;
    if (!read_jpeg_header(fd.get(), 0, size, &head, &head_size)) {
        if (errno == ENOMEM) return fail(why, PAGINO_STATUS_OUT_OF_MEMORY);
        return fail(why, PAGINO_STATUS_CANNOT_READ, errno ? errno : EIO);
    }
    if (!load_jpeg_bytes(head.get(), head_size, size, ctx, out, why)) return false;
    // A multi-picture file's first picture alone: the index's spans are
    // checked against the whole file.
    if (mpo_has_index(head.get(), head_size)) {
        file_bytes whole;
        if (read_whole_file(path, size, &whole)) out->page.jpeg_size = mpo_first_picture(whole.bytes.get(), whole.size).len;
    }
    out->page.jpeg_fd = fd.get();
    out->file = std::move(fd);
    return true;
}

// Whether every reader inflates the image data of info as it stands.  The
// PNG decoder, as its rules allow, looks only at the first byte of the zlib
// header; a strict inflater refuses a header whose check bits fail or that
// asks for a preset dictionary, and one that keeps only the window the
// header names refuses a distance beyond it, which is possible only where
// the data inflates to more than that window.
bool strict_zlib(const png_file_info &info) {
    if (info.idat_len < 2) return false;
    const unsigned cmf = info.idat.get()[0], flg = info.idat.get()[1];
    if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20)) return false;
    if ((cmf >> 4) == 7) return true;
    const int channels = info.color_type == 2 ? 3 : info.color_type == 6 ? 4 : info.color_type == 4 ? 2 : 1;
    const std::uint64_t row = (std::uint64_t(info.width) * std::uint64_t(channels) * std::uint64_t(info.bit_depth) + 7) / 8;
    const std::uint64_t raw = std::uint64_t(info.height) * (row + 1);
    return raw <= (std::uint64_t{1} << ((cmf >> 4) + 8));
}

// Whether a picture that could go through as it stands may have a smaller
// form (pdf_compact_prepare measures which), from its header, its palette
// and, for larger pictures, its first rows: most photographs and many
// screenshots show at once that they have none, and are then only checked,
// not decoded.
bool may_reduce(const png_file_info &info, bool *starts_grey) {
    *starts_grey = false;
    constexpr std::uint64_t kSmall = 65536;  // inflated bytes: decoding costs nothing
    constexpr std::uint64_t kPeekRows = 16;
    const int channels = info.color_type == 2 ? 3 : 1;
    const std::uint64_t row = (std::uint64_t(info.width) * std::uint64_t(channels) * std::uint64_t(info.bit_depth) + 7) / 8;
    if (std::uint64_t(info.height) * (row + 1) <= kSmall) return true;
    if (info.color_type == 3) {
        // Fewer bits for fewer entries, or grey entries; another order of
        // the same entries is not worth a decode.
        const std::uint32_t n = info.palette_entries;
        const int bits = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
        if (bits < info.bit_depth) return true;
        const std::uint8_t *p = info.palette.get();
        for (std::uint32_t i = 0; i < n; ++i)
            if (p[3 * i] != p[3 * i + 1] || p[3 * i + 1] != p[3 * i + 2]) return false;
        return true;
    }
    if (info.color_type == 0 && info.bit_depth < 8) return info.bit_depth == 1;  // two levels: Group 4
    malloc_ptr<std::uint8_t> rows;
    std::uint64_t rb = 0;
    const std::uint64_t got = png_peek_rows(info, kPeekRows, &rows, &rb);
    if (got == 0) return true;  // the decode will say what is wrong
    const std::uint8_t *r = rows.get();
    const std::uint64_t n = got * rb;
    if (info.bit_depth == 16) {
        // 8 bits would do if every sample repeats its high byte.
        bool repeat = true;
        for (std::uint64_t i = 0; i + 1 < n && repeat; i += 2) repeat = r[i] == r[i + 1];
        if (repeat) return true;
        if (info.color_type == 0) return false;
    }
    const std::size_t step = info.bit_depth == 16 ? 2 : 1;
    if (info.color_type == 2) {
        bool grey = true;
        for (std::uint64_t i = 0; i + 3 * step <= n && grey; i += 3 * step)
            grey = std::memcmp(r + i, r + i + step, step) == 0 && std::memcmp(r + i, r + i + 2 * step, step) == 0;
        *starts_grey = grey;
        if (grey) return true;
        if (info.bit_depth == 16) return false;
    }
    // Few colours (or grey levels): at most 256 among the first rows.
    bool seen[4096] = {};
    unsigned distinct = 0;
    const std::uint64_t px = info.color_type == 2 ? 3 : 1;
    for (std::uint64_t i = 0; i + px <= n; i += px) {
        std::uint32_t c = r[i];
        if (px == 3) c = (std::uint32_t{r[i]} << 16) | (std::uint32_t{r[i + 1]} << 8) | r[i + 2];
        const std::uint32_t h = (c * 2654435761u) >> 20;
        if (!seen[h]) {
            seen[h] = true;
            if (++distinct > 256) return false;
        }
    }
    // Grey of few levels: 8 bits where 4 or fewer would do.
    return info.color_type == 2 || distinct <= 16;
}

// The PNG page of the compact mode: the file's image data as it stands
// where a PDF reader takes it as it is (no transparency, not interlaced,
// only the five standard filters), else its samples as stored; compressed
// here, on the loader's thread, so that only the streams are kept.  owned,
// when set, holds data and is released as soon as it is no longer needed.
bool load_png_compact(const load_context &ctx, const std::uint8_t *data, std::uint64_t size,
                      file_bytes *owned, loaded_page *out, failure *why) {
    png_file_info &info = out->png;
    why->origin = failure_origin::png;
    if ((why->status = png_read_file_info(data, size, true, &info))) return false;
    const bool plain = !info.interlaced && !info.has_trns &&
                       (info.color_type == 0 || info.color_type == 2 || info.color_type == 3);
    std::uint64_t unknown_filters = 0;
    bool through = false, look = false, starts_grey = false;
    if (plain) {
        // Whether the picture may take a smaller form is known only from
        // its samples: decoding them checks the data as png_check_image_data
        // would, with the same messages.
        look = may_reduce(info, &starts_grey);
        if (!look && (why->status = png_check_image_data(info, &unknown_filters))) return false;
        through = strict_zlib(info);
    }
    std::uint64_t row_bytes = 0;
    // A large 8-bit RGB picture whose first rows are grey is made grey
    // while it is decoded, as the compact writer would make it after
    // (compact.h).
    constexpr std::uint64_t kFollowPixels = std::uint64_t{1} << 20;
    std::unique_ptr<pdf_grey_follower> grey;
    if (look && starts_grey && info.color_type == 2 && info.bit_depth == 8 && !info.interlaced && !info.has_trns &&
        std::uint64_t(info.width) * std::uint64_t(info.height) >= kFollowPixels &&
        !(info.icc && icc_components(info.icc.get(), info.icc_len) == 3))
        grey.reset(new (std::nothrow) pdf_grey_follower(info.width, info.height));
    if (!through || look) {
        png_file_info again;
        out->pixels.reset(
            png_decode_native(data, size, &again, &row_bytes, &why->status, &unknown_filters, grey.get(), ctx.alone));
        if (!out->pixels) return false;
    }
    through = through && unknown_filters == 0;
    if (owned) owned->bytes.reset();

    pdf_samples s;
    s.width = info.width;
    s.height = info.height;
    s.bits = info.bit_depth;
    s.colors = info.color_type == 2 || info.color_type == 6 ? 3 : 1;
    s.alpha = info.color_type == 4 || info.color_type == 6;
    if (info.color_type == 3) {
        s.palette = info.palette.get();
        s.palette_entries = info.palette_entries;
        if (info.has_trns) {
            s.palette_alpha = info.trns.get();
            s.palette_alpha_len = info.trns_len;
        }
    } else if (info.has_trns && !s.alpha && info.trns_len >= 2u * s.colors) {
        s.has_key = true;
        for (int c = 0; c < s.colors; ++c)
            s.key[c] = static_cast<std::uint16_t>((info.trns.get()[2 * c] << 8) | info.trns.get()[2 * c + 1]);
    }
    if (through) {
        s.zlib = info.idat.get();
        s.zlib_len = info.idat_len;
    }
    if (out->pixels) {
        s.rows = out->pixels.get();
        s.row_bytes = row_bytes;
    }
    s.icc = info.icc.get();
    s.icc_len = info.icc_len;
    if (grey && out->pixels && grey->complete())
        s.grey_made = grey.get();
    else
        grey.reset();
    malloc_ptr<std::uint8_t> flat_rows, flat_palette;
    if (ctx.flatten && !flatten_samples(s, &flat_rows, &flat_palette)) return fail(why, PAGINO_STATUS_OUT_OF_MEMORY);
    if (!pdf_compact_prepare(s, &out->prepared)) {
        why->origin = failure_origin::writer;
        return fail(why, PAGINO_STATUS_OUT_OF_MEMORY);
    }
    // The streams are all that is left to write; the passed-through data
    // stays with info.
    out->pixels.reset();
    out->page.width = info.width;
    out->page.height = info.height;
    out->page.prepared = &out->prepared;
    apply_meta(ctx, info.orientation, info.x_dpi, info.y_dpi, &out->page);
    return true;
}

// Whether a PNG file would load, by the decoder's own checks of its chunks
// and image data: the data is inflated through a small window, never
// unfiltered or kept.
bool check_png(const std::uint8_t *data, std::uint64_t size, failure *why) {
    png_file_info info;
    why->origin = failure_origin::png;
    why->status = png_read_file_info(data, size, true, &info);
    if (!why->status) why->status = png_check_image_data(info);
    return why->status == PAGINO_OK;
}

// A PNG page from the whole file's bytes.  owned, when set, holds them in a
// buffer the decoder may take over for its pixels.
bool load_png_bytes(const std::uint8_t *data, std::uint64_t size, file_bytes *owned,
                    const load_context &ctx, loaded_page *out, failure *why) {
    if (ctx.check_only) return check_png(data, size, why);
    if (ctx.compression == kPdfCompact) return load_png_compact(ctx, data, size, owned, out, why);
    // The orientation and resolution first: the decoder may reuse the
    // file's bytes for its pixels.
    png_file_info info;
    if ((ctx.auto_orient || ctx.dpi_from_file) && !png_read_file_info(data, size, false, &info))
        apply_meta(ctx, info.orientation, info.x_dpi, info.y_dpi, &out->page);
    std::int32_t w = 0, h = 0;
    why->origin = failure_origin::png;
    malloc_ptr<std::uint8_t> px(owned ? png_decode_file_bytes(owned, &w, &h, &why->status)
                                      : png_decode_mem(data, size, &w, &h, &why->status));
    if (!px) return false;
    out->page.width = w;
    out->page.height = h;
    out->page.rgba = px.get();
    out->page.has_alpha = rgba_has_alpha(px.get(), w, h);
    out->pixels = std::move(px);
    return true;
}

// What the first bytes of an image in memory say it is.
enum class image_kind { png, jpeg, other, empty, neither, cut_png, cut_jpeg };

image_kind kind_of(const std::uint8_t *data, std::uint64_t size) {
    if (!data || size == 0) return image_kind::empty;
    auto starts = [&](const std::uint8_t *sig, std::size_t n) {
        return std::memcmp(data, sig, size < n ? static_cast<std::size_t>(size) : n) == 0;
    };
    if (starts(kPngSignature, sizeof kPngSignature))
        return size < sizeof kPngSignature ? image_kind::cut_png : image_kind::png;
    if (starts(kJpegSignature, sizeof kJpegSignature))
        return size < sizeof kJpegSignature ? image_kind::cut_jpeg : image_kind::jpeg;
    return format_of_bytes(data, size) != image_format::none ? image_kind::other : image_kind::neither;
}

// look_alpha on an image's bytes, its format known.
bool look_alpha_bytes(const std::uint8_t *data, std::uint64_t size, bool jpeg, bool *alpha) {
    if (jpeg) return true;
    png_header_info info;
    if (!png_probe_mem(data, size, &info)) return false;
    if (!info.may_have_alpha) return true;
    pagino_status status = PAGINO_OK;
    std::int32_t w = 0, h = 0;
    malloc_ptr<std::uint8_t> px(png_decode_mem(data, size, &w, &h, &status));
    if (!px) return false;
    *alpha = rgba_has_alpha(px.get(), w, h);
    return true;
}

}  // namespace

bool is_image_path(const char *path) { return format_of_name(path) != image_format::none; }

bool names_picture(const char *name) {
    static constexpr const char *kPictureExtensions[] = {
        "png",  "jpg", "jpeg", "jpe",  "jfif", "gif", "bmp", "dib", "tif", "tiff", "webp", "heic",
        "heif", "avif", "jp2", "j2k",  "jpx",  "jxl", "mpo", "pbm", "pgm", "ppm",  "pnm",  "pam",
    };
    const char *slash = std::strrchr(name, '/');
    const char *ext = extension(slash ? slash + 1 : name);
    if (!ext) return false;
    for (const char *known : kPictureExtensions)
        if (strcasecmp(ext, known) == 0) return true;
    return false;
}

int file_format(const char *path, int *err) {
    int ignored;
    if (!err) err = &ignored;
    *err = 0;
    // Only a regular file is opened: opening a FIFO, even without waiting,
    // would let a writer that waits for its reader go on, into a reader that
    // is gone.  Nor does the open wait, for a FIFO made in the file's place
    // meanwhile, which fstat then tells.
    struct stat st;
    auto refused = [&](const struct stat &s) {
        if (S_ISREG(s.st_mode)) return false;
        *err = S_ISDIR(s.st_mode) ? EISDIR : EINVAL;
        return true;
    };
    if (stat(path, &st) != 0) {
        *err = errno;
        return -1;
    }
    if (refused(st)) return -1;
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        *err = errno;
        return -1;
    }
    if (refused(st)) return -1;
    std::uint8_t head[kFormatHead];
    std::size_t got = 0;
    while (got < sizeof head) {
        ssize_t n = pread(fd.get(), head + got, sizeof head - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *err = errno;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<int>(format_of_bytes(head, got));
}

}  // namespace pagino

using namespace pagino;

PAGINO_API int pagino_file_format(const char *path, int *err) {
    if (!path) {
        if (err) *err = EINVAL;
        return -1;
    }
    return file_format(path, err);
}

namespace pagino {

bool load_page(const char *path, const load_context &ctx, loaded_page *out, failure *why) {
    *out = loaded_page{};
    *why = failure{};
    image_format format;
    if (ctx.by_content) {
        int e = 0;
        const int f = file_format(path, &e);
        struct stat st;
        if (f == 0)
            return fail(why, stat(path, &st) == 0 && st.st_size == 0 ? PAGINO_STATUS_EMPTY_FILE
                                                                     : PAGINO_STATUS_NOT_IMAGE);
        if (f < 0) return fail(why, e == EINVAL ? PAGINO_STATUS_NOT_REGULAR_FILE : PAGINO_STATUS_CANNOT_OPEN, e);
        format = static_cast<image_format>(f);
    } else {
        // Callers pass only paths that passed is_image_path; any other name
        // is read as a PNG file, as it always was.
        format = format_of_name(path);
    }
    if (format == image_format::jpeg) return load_jpeg(path, ctx, out, why);
    if (format != image_format::png && format != image_format::none)
        return load_file_picture(format, path, picture_source{}, ctx, out, why);

    file_bytes file;
    why->origin = failure_origin::png;
    why->status = png_read_file(path, &file);
    if (!why->status) return load_png_bytes(file.bytes.get(), file.size, &file, ctx, out, why);
    if (why->status == PAGINO_STATUS_CANNOT_OPEN) why_unread(path, why);
    return false;
}

bool load_jpeg_picture(const char *path, const std::uint8_t *data, const picture_ref &ref, const load_context &ctx,
                       loaded_page *out, failure *why) {
    if (data) {
        if (!load_jpeg_bytes(data + ref.at, ref.len, ref.len, ctx, out, why)) return false;
        out->page.jpeg = data + ref.at;
        return true;
    }
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return fail(why, PAGINO_STATUS_CANNOT_OPEN, errno);
    // The listing found the span within the file; one that no longer is
    // has changed since.
    if (ref.at > static_cast<std::uint64_t>(st.st_size) || ref.len > static_cast<std::uint64_t>(st.st_size) - ref.at)
        return fail(why, PAGINO_STATUS_INPUT_CHANGED);
    malloc_ptr<std::uint8_t> head;
    std::uint64_t head_size = 0;
    errno = 0;
    if (!read_jpeg_header(fd.get(), ref.at, ref.len, &head, &head_size))
        return fail(why, errno == ENOMEM ? PAGINO_STATUS_OUT_OF_MEMORY : PAGINO_STATUS_CANNOT_READ, errno ? errno : EIO);
    if (!load_jpeg_bytes(head.get(), head_size, ref.len, ctx, out, why)) return false;
    out->page.jpeg_fd = fd.get();
    out->page.jpeg_offset = ref.at;
    out->file = std::move(fd);
    return true;
}

void memory_entry_name(std::int64_t index, char *out) {
    std::snprintf(out, kEntryName, "image %lld", static_cast<long long>(index + 1));
}

namespace {

// A page from bytes in memory; as_file: a file read whole, which fails as
// files do where it is no picture.
bool load_bytes(const std::uint8_t *data, std::uint64_t size, bool as_file, const load_context &ctx,
                loaded_page *out, failure *why) {
    *out = loaded_page{};
    *why = failure{};
    switch (kind_of(data, size)) {
    case image_kind::empty: return fail(why, as_file ? PAGINO_STATUS_EMPTY_FILE : PAGINO_STATUS_EMPTY_IMAGE);
    case image_kind::neither: return fail(why, PAGINO_STATUS_NOT_IMAGE);
    case image_kind::cut_png:
        return fail(why, as_file ? PAGINO_STATUS_NOT_IMAGE : PAGINO_STATUS_CUT_PNG_SIGNATURE);
    case image_kind::cut_jpeg:
        return fail(why, as_file ? PAGINO_STATUS_NOT_IMAGE : PAGINO_STATUS_CUT_JPEG_SIGNATURE);
    case image_kind::png: return load_png_bytes(data, size, nullptr, ctx, out, why);
    case image_kind::other:
        return load_bytes_picture(format_of_bytes(data, size), data, size, picture_source{}, ctx, out, why);
    case image_kind::jpeg: break;
    }
    if (!load_jpeg_bytes(data, size, size, ctx, out, why)) return false;
    out->page.jpeg = data;
    if (mpo_has_index(data, size)) out->page.jpeg_size = mpo_first_picture(data, size).len;
    return true;
}

}  // namespace

bool load_memory_page(const pagino_memory_image &image, const load_context &ctx, loaded_page *out,
                      failure *why) {
    return load_bytes(image.data, image.size, false, ctx, out, why);
}

bool load_stream_page(const std::uint8_t *data, std::uint64_t size, const load_context &ctx,
                      loaded_page *out, failure *why) {
    return load_bytes(data, size, true, ctx, out, why);
}

bool starts_as_image(const std::uint8_t *data, std::uint64_t size) {
    const image_kind k = kind_of(data, size < kFormatHead ? size : kFormatHead);
    return k != image_kind::empty && k != image_kind::neither;
}

namespace {

// The format a file's page will be loaded as (1 PNG, 2 JPEG, or another
// of image_format), 0 for none.
int page_format(const input_list &in, const char *path) {
    int err;
    if (!path) return 0;
    if (in.by_content) {
        const int format = file_format(path, &err);
        return format < 0 ? 0 : format;
    }
    return static_cast<int>(format_of_name(path));
}

}  // namespace

bool look_alpha(const input_list &in, std::int64_t i, bool *alpha) {
    *alpha = false;
    if (in.refused && in.refused[i].status) return false;
    if (in.images) {
        const pagino_memory_image &im = in.images[i];
        const image_kind kind = kind_of(im.data, im.size);
        if (kind != image_kind::png && kind != image_kind::jpeg) return false;
        return look_alpha_bytes(im.data, im.size, kind == image_kind::jpeg, alpha);
    }
    if (const streamed_entry *e = in.streams ? in.streams->find(i) : nullptr) {
        const image_kind kind = kind_of(e->bytes.get(), e->size);
        if (kind != image_kind::png && kind != image_kind::jpeg) return false;
        return look_alpha_bytes(e->bytes.get(), e->size, kind == image_kind::jpeg, alpha);
    }
    const char *path = in.paths[i];
    const int format = page_format(in, path);
    if (format != 1 && format != 2) return false;
    if (format == 2) return true;
    {
        // Most files say from their chunk headers alone that they hold no
        // alpha: only the others are read.
        unique_fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        png_header_info info;
        if (fd.get() < 0 || !png_probe_file(fd.get(), &info)) return false;
        if (!info.may_have_alpha) return true;
    }
    file_bytes file;
    if (!read_whole_file(path, UINT64_MAX, &file)) return false;
    return look_alpha_bytes(file.bytes.get(), file.size, false, alpha);
}

namespace {

// What loading a PNG of this header and file size may hold at once: the
// file's bytes (twice in the compact mode, which keeps a copy of the image
// data), and the decoded picture with its scratch: RGBA and the unfiltered
// rows for a stored page; for a compact one, its samples, the filtered
// rows and the compressed stream, each at most the size of the samples.
std::uint64_t png_cost(const std::uint8_t *ihdr, std::uint64_t file_size, bool compact) {
    auto be32 = [](const std::uint8_t *p) {
        return (std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) | (std::uint64_t{p[2]} << 8) | p[3];
    };
    const std::uint64_t w = be32(ihdr + 16), h = be32(ihdr + 20);
    const unsigned depth = ihdr[24], colour = ihdr[25];
    const unsigned channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    // The decoder refuses pictures beyond its limit before it allocates.
    constexpr std::uint64_t kMostPixels = 104857600;
    if (w == 0 || h == 0 || w * h > kMostPixels) return file_size;
    const std::uint64_t raw = h * ((w * channels * depth + 7) / 8 + 1);
    return compact ? 2 * file_size + 3 * raw : file_size + raw + 4 * w * h;
}

constexpr std::uint64_t kJpegCost = 65536;  // the header bytes read ahead of the first scan
constexpr std::size_t kIhdrEnd = 8 + 8 + 13;

}  // namespace

std::uint64_t entry_cost(const input_list &in, std::int64_t i, bool compact) {
    if (in.refused && in.refused[i].status) return 0;
    if (in.images) {
        const pagino_memory_image &im = in.images[i];
        if (kind_of(im.data, im.size) != image_kind::png || im.size < kIhdrEnd) return 0;
        return png_cost(im.data, 0, compact);
    }
    if (const streamed_entry *e = in.streams ? in.streams->find(i) : nullptr) {
        if (kind_of(e->bytes.get(), e->size) != image_kind::png || e->size < kIhdrEnd) return 0;
        return png_cost(e->bytes.get(), 0, compact);
    }
    const int format = page_format(in, in.paths[i]);
    if (format != 1) return format == 2 ? kJpegCost : 0;
    unique_fd fd(open(in.paths[i], O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    std::uint8_t head[kIhdrEnd];
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        pread(fd.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        std::memcmp(head, kPngSignature, sizeof kPngSignature) != 0)
        return 0;
    return png_cost(head, static_cast<std::uint64_t>(st.st_size), compact);
}

}  // namespace pagino
