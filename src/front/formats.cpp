// The formats of pages, told by their first bytes or by their names, and
// the pictures each entry of a list holds.  A listing reads no more than
// it must: nothing of a PNG, JPEG, BMP or JPEG 2000 file (one picture
// each, but for a multi-picture JPEG with frames=all), and the whole of a
// TIFF file (its directories may lie anywhere) and, with frames=all, of a
// GIF, netpbm or multi-picture JPEG file, whose pictures are found in turn.
#include "front/formats.h"

#include "bmp/bmp.h"
#include "gif/gif.h"
#include "jp2/jp2.h"
#include "jpeg/mpo.h"
#include "png/png.h"
#include "pnm/pnm.h"
#include "tiff/tiff.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint8_t kJpegStart[3] = {0xFF, 0xD8, 0xFF};

// The names of pages: each extension and its format.
constexpr struct {
    const char *extension;
    image_format format;
} kExtensions[] = {
    {"png", image_format::png},  {"jpg", image_format::jpeg}, {"jpeg", image_format::jpeg},
    {"tif", image_format::tiff}, {"tiff", image_format::tiff}, {"gif", image_format::gif},
    {"bmp", image_format::bmp},  {"pbm", image_format::pnm},  {"pgm", image_format::pnm},
    {"ppm", image_format::pnm},  {"pam", image_format::pnm},  {"pnm", image_format::pnm},
    {"jp2", image_format::jp2},  {"j2k", image_format::jp2},  {"jpx", image_format::jp2},
};

// A TIFF file's pages: every image but reduced-resolution copies of
// another (thumbnails, previews) and transparency masks, which belong to
// the image before them, as NewSubfileType marks them.  A file whose every
// image is so marked is all of them, rather than no page at all.
void tiff_pages(const std::uint8_t *data, std::uint64_t size, entry_pictures *out) {
    tiff_images listed;
    if (tiff_list(data, size, &listed) != nullptr || listed.count == 0) return;
    const tiff_image *im = listed.images.get();
    auto aside = [](const tiff_image &i) { return (i.subfile_type & 5u) != 0; };
    std::uint32_t pages = 0;
    for (std::uint32_t k = 0; k < listed.count; ++k) pages += !aside(im[k]);
    const bool all = pages == 0;
    if (all) pages = listed.count;
    malloc_ptr<picture_ref> refs(static_cast<picture_ref *>(std::calloc(pages, sizeof(picture_ref))));
    if (!refs) return;
    std::uint32_t n = 0;
    for (std::uint32_t k = 0; k < listed.count; ++k)
        if (all || !aside(im[k])) refs.get()[n++] = {im[k].ifd, 0, im[k].decode_bytes, im[k].out_alpha};
    out->count = pages;
    out->refs = std::move(refs);
}

// A multi-picture JPEG file's pictures, each a span of its bytes.
void mpo_pages(const std::uint8_t *data, std::uint64_t size, entry_pictures *out) {
    malloc_ptr<mpo_picture> pics;
    const std::uint32_t n = mpo_pictures(data, size, &pics);
    if (n < 2) return;
    malloc_ptr<picture_ref> refs(static_cast<picture_ref *>(std::calloc(n, sizeof(picture_ref))));
    if (!refs) return;
    for (std::uint32_t k = 0; k < n; ++k) refs.get()[k] = {pics.get()[k].at, pics.get()[k].len, 0, false};
    out->count = n;
    out->refs = std::move(refs);
}

// What listing a format needs of the file's bytes: all of them, or none.
bool listing_reads(image_format f, bool frames) {
    return f == image_format::tiff ||
           (frames && (f == image_format::gif || f == image_format::pnm || f == image_format::jpeg));
}

void list_bytes(image_format f, const std::uint8_t *data, std::uint64_t size, entry_pictures *out) {
    std::uint32_t n = 1;
    switch (f) {
    case image_format::tiff: return tiff_pages(data, size, out);
    case image_format::jpeg: return mpo_pages(data, size, out);
    case image_format::gif:
        if (gif_frame_count(data, size, &n) == nullptr) out->count = n;
        return;
    case image_format::pnm:
        if (pnm_count(data, size, &n) == nullptr) out->count = n;
        return;
    default: return;
    }
}

// Whether a JPEG file's headers hold a multi-picture index; read up to its
// first scan, as a page's load reads them.
bool jpeg_file_has_index(const char *path) {
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1) return false;
    malloc_ptr<std::uint8_t> head;
    std::uint64_t got = 0;
    if (!read_jpeg_header(fd.get(), 0, static_cast<std::uint64_t>(st.st_size), &head, &got)) return false;
    return mpo_has_index(head.get(), got);
}

}  // namespace

image_format format_of_bytes(const std::uint8_t *d, std::uint64_t n) {
    if (n >= sizeof kPngSignature && std::memcmp(d, kPngSignature, sizeof kPngSignature) == 0) return image_format::png;
    if (n >= sizeof kJpegStart && std::memcmp(d, kJpegStart, sizeof kJpegStart) == 0) return image_format::jpeg;
    if (tiff_signature(d, n)) return image_format::tiff;
    if (gif_signature(d, n)) return image_format::gif;
    if (bmp_signature(d, n)) return image_format::bmp;
    if (pnm_signature(d, n)) return image_format::pnm;
    if (jp2_signature(d, n)) return image_format::jp2;
    return image_format::none;
}

image_format format_of_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    const char *dot = std::strrchr(slash ? slash + 1 : path, '.');
    if (!dot) return image_format::none;
    for (const auto &e : kExtensions)
        if (strcasecmp(dot + 1, e.extension) == 0) return e.format;
    return image_format::none;
}

void list_entry(const input_list &in, std::int64_t i, bool frames, entry_pictures *out,
                bool (*keep)(std::uint64_t size, void *user), void *user) {
    *out = entry_pictures{};
    if (in.images) {
        const pagino_memory_image &im = in.images[i];
        if (!im.data || im.size == 0) return;
        out->format = format_of_bytes(im.data, im.size);
        if (listing_reads(out->format, frames)) list_bytes(out->format, im.data, im.size, out);
        return;
    }
    const char *path = in.paths[i];
    if (!path) return;
    if (in.by_content) {
        int err = 0;
        const int f = file_format(path, &err);
        out->format = static_cast<image_format>(f < 0 ? 0 : f);
    } else {
        out->format = format_of_name(path);
    }
    if (!listing_reads(out->format, frames)) return;
    if (out->format == image_format::jpeg && !jpeg_file_has_index(path)) return;
    // A file that cannot be read whole is one picture, whose load says why.
    file_bytes file;
    if (!read_whole_file(path, UINT64_MAX, &file)) return;
    list_bytes(out->format, file.bytes.get(), file.size, out);
    // The pictures of a multi-picture JPEG load by their spans: nothing
    // of it is kept.
    if (out->count > 1 && out->format != image_format::jpeg && keep && keep(file.size, user))
        out->bytes = std::move(file);
}
