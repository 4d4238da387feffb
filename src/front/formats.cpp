// The formats of pages, told by their first bytes or by their names, and
// the pictures each entry of a list holds.  A listing reads no more than
// it must: nothing of a PNG, JPEG, BMP or JPEG 2000 file (one picture
// each, but for a multi-picture JPEG with frames=all), and the whole of a
// TIFF file (its directories may lie anywhere; of one too large to hold
// whole, its directories alone) and, with frames=all, of a GIF, netpbm or
// multi-picture JPEG file, whose pictures are found in turn.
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
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pagino {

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
void tiff_pages(const tiff_images &listed, entry_pictures *out) {
    if (listed.count == 0) return;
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
    case image_format::tiff: {
        tiff_images listed;
        if (tiff_list(data, size, &listed) == nullptr) tiff_pages(listed, out);
        return;
    }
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

// The parts of a file by pread, and the system's reason when a read fails.
// The whole pages of memory of parts no longer needed go back to the
// system, to be read again as zeros.
struct part_source {
    int fd;
    int err = 0;
    static void forget(void *, std::uint64_t, std::uint64_t n, std::uint8_t *at) {
#if defined(MADV_DONTNEED) && !defined(PAGINO_PORTABLE)
        constexpr std::uintptr_t kPage = 4096;
        const auto first = (reinterpret_cast<std::uintptr_t>(at) + kPage - 1) & ~(kPage - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(at) + n) & ~(kPage - 1);
        if (end > first) madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED);
#else
        (void)n;
        (void)at;
#endif
    }
    static bool read(void *user, std::uint64_t at, std::uint64_t n, std::uint8_t *to) {
        auto *p = static_cast<part_source *>(user);
        while (n > 0) {
            const std::size_t want = n < (std::uint64_t{1} << 30) ? held_size(n) : std::size_t{1} << 30;
            const ssize_t got = pread(p->fd, to, want, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                p->err = got < 0 ? errno : EIO;
                return false;
            }
            at += static_cast<std::uint64_t>(got), to += got, n -= static_cast<std::uint64_t>(got);
        }
        return true;
    }
};

}  // namespace

namespace {

// The file opened for reading in parts, and a buffer of its size whose
// pages of zeros stand for what is not read (see kTiffInParts).
bool open_in_parts(const char *path, unique_fd *fd, file_bytes *buf, failure *why) {
    fd->reset(open(path, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd->get() < 0 || fstat(fd->get(), &st) != 0) {
        *why = {PAGINO_STATUS_CANNOT_OPEN, errno};
        return false;
    }
    buf->size = static_cast<std::uint64_t>(st.st_size);
    buf->bytes.reset(static_cast<std::uint8_t *>(std::calloc(alloc_size(buf->size ? buf->size : 1), 1)));
    if (!buf->bytes) {
        *why = {PAGINO_STATUS_OUT_OF_MEMORY};
        return false;
    }
    return true;
}

// The images of a TIFF file read in parts; false if it cannot be read so.
bool list_tiff_parts(const char *path, tiff_images *listed) {
    unique_fd fd;
    file_bytes buf;
    failure why;
    if (!open_in_parts(path, &fd, &buf, &why)) return false;
    part_source src{fd.get()};
    tiff_part_reader r;
    r.read = part_source::read;
    r.forget = part_source::forget;
    r.user = &src;
    return tiff_list_parts(buf.size, r, buf.bytes.get(), listed) == nullptr;
}

}  // namespace

bool read_tiff_parts(const char *path, std::uint64_t ifd, file_bytes *out, failure *why) {
    unique_fd fd;
    file_bytes buf;
    if (!open_in_parts(path, &fd, &buf, why)) return false;
    part_source src{fd.get()};
    tiff_part_reader r;
    r.read = part_source::read;
    r.user = &src;
    if (tiff_read_parts(buf.size, ifd, r, buf.bytes.get()) != nullptr) {
        *why = src.err ? failure{PAGINO_STATUS_CANNOT_READ, src.err} : failure{PAGINO_STATUS_OUT_OF_MEMORY};
        return false;
    }
    *out = std::move(buf);
    return true;
}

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

bool held_entry(const input_list &in, std::int64_t i, held_bytes *out) {
    if (in.images) {
        *out = {in.images[i].data, in.images[i].size, false};
        return true;
    }
    const streamed_entry *e = in.streams ? in.streams->find(i) : nullptr;
    if (!e) return false;
    *out = {e->bytes.get(), e->size, true};
    return true;
}

void list_entry(const input_list &in, std::int64_t i, bool frames, entry_pictures *out,
                bool (*keep)(std::uint64_t size, void *user), void *user, std::uint64_t parts_from) {
    *out = entry_pictures{};
    // An entry refused as given is never read.
    if (!in.images && in.refused && in.refused[i].status) return;
    held_bytes held;
    if (held_entry(in, i, &held)) {
        if (!held.data || held.size == 0) return;
        out->format = format_of_bytes(held.data, held.size);
        if (listing_reads(out->format, frames)) list_bytes(out->format, held.data, held.size, out);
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
    struct stat st;
    if (out->format == image_format::tiff && stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) >= parts_from) {
        // Its directories alone; a file that cannot be read so is one
        // picture, whose load says why.
        tiff_images listed;
        if (!list_tiff_parts(path, &listed)) return;
        tiff_pages(listed, out);
        out->in_parts = out->count > 1;
        return;
    }
    // A file that cannot be read whole is one picture, whose load says why.
    file_bytes file;
    if (!read_whole_file(path, UINT64_MAX, &file)) return;
    list_bytes(out->format, file.bytes.get(), file.size, out);
    // The pictures of a multi-picture JPEG load by their spans: nothing
    // of it is kept.
    if (out->count > 1 && out->format != image_format::jpeg && keep && keep(file.size, user))
        out->bytes = std::move(file);
}

}  // namespace pagino
