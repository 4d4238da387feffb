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
    std::int32_t w = 0, h = 0;
    malloc_ptr<std::uint8_t> px(zo_png_decode(path, &w, &h, &msg));
    if (!px) {
        set_msg(err, "%s", msg && *msg ? msg : kMsgError);
        *reported = true;
        return false;
    }
    out->page.width = w;
    out->page.height = h;
    if (ctx.compression == kPdfCompact) {
        // Compressed here, on the loader's thread; only the streams are kept.
        pdf_samples rgba;
        rgba.width = w;
        rgba.height = h;
        rgba.colors = 3;
        rgba.alpha = true;
        rgba.rows = px.get();
        rgba.row_bytes = 4 * std::uint64_t(w);
        if (!pdf_compact_prepare(rgba, &out->prepared)) {
            set_msg(err, "%s", kPdfMsgOom);
            *reported = true;
            return false;
        }
        out->page.prepared = &out->prepared;
        return true;
    }
    out->page.rgba = px.get();
    out->page.has_alpha = rgba_has_alpha(px.get(), w, h);
    out->pixels = std::move(px);
    return true;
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
