// Loading one list entry into a page.  A JPEG file is never decoded here:
// its header is probed and the file stays open, so that the writer copies
// its bytes straight into the PDF.  Every other accepted file is decoded to
// RGBA8 by the PNG decoder.
#include "front/front.h"

#include "jpeg/jpeg.h"
#include "png/png.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr const char *kMsgError = "pagino: error";
// PDF carries DCT data of 8-bit samples only, and has no colour space for two
// components; either file would give a document no reader can show.
constexpr const char *kMsgJpegPrecision = "%s: only 8-bit JPEG can be embedded%s%s";
constexpr const char *kMsgJpegTwo = "%s: a 2-component JPEG has no PDF colour space%s%s";

// A JPEG larger than this is refused, as it always has been.
constexpr std::uint64_t kMaxJpegFile = 1073741824;

const char *extension(const char *name) {
    const char *dot = std::strrchr(name, '.');
    return dot ? dot + 1 : nullptr;
}

bool is_jpeg_extension(const char *ext) {
    return ext && (strcasecmp(ext, "jpg") == 0 || strcasecmp(ext, "jpeg") == 0);
}

// The bytes of a JPEG file up to its first scan, where every header the
// probe and the writer look at lies.  Read in growing pieces, so that the
// entropy-coded data, nearly all of the file, is never read here.
bool read_jpeg_header(int fd, std::uint64_t size, malloc_ptr<std::uint8_t> *out,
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
                              static_cast<off_t>(have));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            have += static_cast<std::uint64_t>(n);
        }
        if (have == size || jpeg_headers_complete(buf.get(), have)) break;
        want = size - have < have ? size : 2 * have;
    }
    *out = std::move(buf);
    *got = have;
    return true;
}

// The orientation and resolution a file states, as the settings take them.
// A resolution counts only if both of its values lie in 1..10000 dots per
// inch.
void apply_meta(const load_context &ctx, int orientation, double x_dpi, double y_dpi, pdf_page *p) {
    if (ctx.auto_orient && orientation >= 1 && orientation <= 8) p->orientation = orientation;
    auto usable = [](double v) { return v >= 1.0 && v <= 10000.0; };
    if (ctx.dpi_from_file && usable(x_dpi) && usable(y_dpi)) {
        p->x_dpi = x_dpi;
        p->y_dpi = y_dpi;
    }
}

bool load_jpeg(const char *path, const load_context &ctx, loaded_page *out, bool *reported,
               char *err) {
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < 1 || size > kMaxJpegFile) return false;
    malloc_ptr<std::uint8_t> head;
    std::uint64_t head_size = 0;
    if (!read_jpeg_header(fd.get(), size, &head, &head_size)) return false;

    jpeg_frame_info info;
    if (!jpeg_probe_mem(head.get(), head_size, &info)) return false;
    const char *sep = ctx.name_path ? ": " : "";
    const char *shown = ctx.name_path ? path : "";
    if (info.precision != 8) {
        set_msg(err, kMsgJpegPrecision, ctx.call, sep, shown);
        *reported = true;
        return false;
    }
    if (info.components == 2) {
        set_msg(err, kMsgJpegTwo, ctx.call, sep, shown);
        *reported = true;
        return false;
    }
    pdf_page &p = out->page;
    p.width = info.width;
    p.height = info.height;
    p.jpeg_components = info.components;
    p.jpeg_size = size;
    p.jpeg_inverted = info.components == 4 && jpeg_has_adobe_segment(head.get(), head_size);
    p.jpeg_fd = fd.get();
    out->file = std::move(fd);
    if (ctx.auto_orient || ctx.dpi_from_file || ctx.compression == kPdfCompact) {
        jpeg_meta meta;
        jpeg_read_meta(head.get(), head_size, &meta);
        apply_meta(ctx, meta.orientation, meta.x_dpi, meta.y_dpi, &p);
        if (ctx.compression == kPdfCompact && meta.icc) {
            out->icc = std::move(meta.icc);
            p.icc = out->icc.get();
            p.icc_len = meta.icc_len;
        }
    }
    return true;
}

// The PNG page of the compact mode: the file's image data as it stands
// where a PDF reader takes it as it is (no transparency, not interlaced,
// only the five standard filters), else its samples as stored; compressed
// here, on the loader's thread, so that only the streams are kept.
bool load_png_compact(const load_context &ctx, file_bytes *file, loaded_page *out,
                      const char **message) {
    png_file_info &info = out->png;
    if ((*message = png_read_file_info(file->bytes.get(), file->size, true, &info))) return false;
    const bool plain = !info.interlaced && !info.has_trns &&
                       (info.color_type == 0 || info.color_type == 2 || info.color_type == 3);
    std::uint64_t unknown_filters = 0;
    bool through = false;
    if (plain) {
        if ((*message = png_check_image_data(info, &unknown_filters))) return false;
        through = unknown_filters == 0;
    }
    std::uint64_t row_bytes = 0;
    if (!through) {
        png_file_info again;
        out->pixels.reset(png_decode_native(file->bytes.get(), file->size, &again, &row_bytes, message));
        if (!out->pixels) return false;
    }
    file->bytes.reset();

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
    } else {
        s.rows = out->pixels.get();
        s.row_bytes = row_bytes;
    }
    s.icc = info.icc.get();
    s.icc_len = info.icc_len;
    if (!pdf_compact_prepare(s, &out->prepared)) {
        *message = kPdfMsgOom;
        return false;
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

}  // namespace

bool is_image_path(const char *path) {
    const char *slash = std::strrchr(path, '/');
    const char *ext = extension(slash ? slash + 1 : path);
    return ext && (strcasecmp(ext, "png") == 0 || is_jpeg_extension(ext));
}

bool load_page(const char *path, const load_context &ctx, loaded_page *out, bool *reported,
               char *err) {
    *out = loaded_page{};
    *reported = false;
    // Callers pass only paths that passed is_image_path, so the last '.' of
    // the whole path lies in its base name and both tests agree.
    if (is_jpeg_extension(extension(path))) return load_jpeg(path, ctx, out, reported, err);

    const char *msg = nullptr;
    file_bytes file;
    if (!(msg = png_read_file(path, &file))) {
        if (ctx.compression == kPdfCompact) {
            if (load_png_compact(ctx, &file, out, &msg)) return true;
        } else {
            // The orientation and resolution first: the decoder may reuse
            // the file's bytes for its pixels.
            png_file_info info;
            if ((ctx.auto_orient || ctx.dpi_from_file) &&
                !png_read_file_info(file.bytes.get(), file.size, false, &info))
                apply_meta(ctx, info.orientation, info.x_dpi, info.y_dpi, &out->page);
            std::int32_t w = 0, h = 0;
            malloc_ptr<std::uint8_t> px(png_decode_file_bytes(&file, &w, &h, &msg));
            if (px) {
                out->page.width = w;
                out->page.height = h;
                out->page.rgba = px.get();
                out->page.has_alpha = rgba_has_alpha(px.get(), w, h);
                out->pixels = std::move(px);
                return true;
            }
        }
    }
    set_msg(err, "%s", msg && *msg ? msg : kMsgError);
    *reported = true;
    return false;
}

bool look_sixteen_bit(const char *path) {
    if (!is_image_path(path) || is_jpeg_extension(extension(path))) return false;
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    std::uint8_t head[33];
    png_header_info info;
    return fd.get() >= 0 && pread(fd.get(), head, sizeof head, 0) == sizeof head &&
           png_probe_mem(head, sizeof head, &info) && info.bit_depth == 16;
}

bool look_alpha(const char *path, bool *alpha) {
    *alpha = false;
    if (!is_image_path(path)) return false;
    if (is_jpeg_extension(extension(path))) return true;
    file_bytes file;
    if (!read_whole_file(path, UINT64_MAX, &file)) return false;
    png_header_info info;
    if (!png_probe_mem(file.bytes.get(), file.size, &info)) return false;
    if (!info.may_have_alpha) return true;
    const char *msg = nullptr;
    std::int32_t w = 0, h = 0;
    malloc_ptr<std::uint8_t> px(png_decode_mem(file.bytes.get(), file.size, &w, &h, &msg));
    if (!px) return false;
    *alpha = rgba_has_alpha(px.get(), w, h);
    return true;
}
