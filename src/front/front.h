// The front end's shared pieces: the settings every conversion reads, the
// message and failing path it leaves behind, and loading one list entry
// into a page.  Nothing here is offered to other stages.
#ifndef PAGINO_FRONT_FRONT_H
#define PAGINO_FRONT_FRONT_H

#include "base/file.h"
#include "base/memory.h"
#include "pdf/pdf.h"
#include "png/png.h"
#include "pagino.h"

#include <cstddef>
#include <cstdint>

constexpr std::size_t kErrSize = 512;   // message, terminator included
constexpr std::size_t kPathSize = 4096; // failing path, terminator included

// Settings and results of the conversion calls.
struct front_state {
    char err[kErrSize] = {};
    char failed_path[kPathSize] = {};
    std::int32_t page_size = 0;
    std::int32_t dpi = 150;
    pagino_progress_fn progress = nullptr;
    void *progress_user = nullptr;
    std::int32_t order = 0;  // a directory's files: 0 by name, case folded; 1 natural
    std::int32_t compression = kPdfStored;
    bool auto_orient = true;     // pages follow the EXIF orientation
    bool dpi_from_file = false;  // pages take the resolution their file states
    pdf_info info;           // the document information, as PDF string tokens
};
front_state &front();

// A message into dst (kErrSize bytes), cut to kErrSize - 1 characters.
[[gnu::format(printf, 2, 3)]] void set_msg(char *dst, const char *fmt, ...);

// The extension after the last '.' of the base name must be png, jpg or jpeg.
bool is_image_path(const char *path);

// Which conversion call is loading, for the messages the loader writes.
struct load_context {
    const char *call;  // "pagino_single" or "pagino_multiple"
    bool name_path;    // append the path to the message
    std::int32_t compression = kPdfStored;
    bool auto_orient = true;
    bool dpi_from_file = false;
};

// How a call of the conversion interface loads, from the settings.
inline load_context loading_for(const char *call, bool name_path) {
    const front_state &s = front();
    return {call, name_path, s.compression, s.auto_orient, s.dpi_from_file};
}

// One list entry loaded: the page as the writer takes it, and what holds
// its data (decoded pixels, or the open JPEG file).
struct loaded_page {
    pdf_page page;
    malloc_ptr<std::uint8_t> pixels;
    unique_fd file;
    pdf_compact_image prepared;  // the compact mode's streams, made by the loader
    png_file_info png;           // what a PNG file holds (its image data, when passed through)
    malloc_ptr<std::uint8_t> icc;  // a JPEG file's ICC profile
};

// Loads one file that passed is_image_path.  Returns true, or false with
// *reported telling whether a message was written into err (kErrSize bytes;
// the caller writes its own otherwise).  Touches no shared state, so loads
// may run in parallel.
bool load_page(const char *path, const load_context &ctx, loaded_page *out, bool *reported,
               char *err);

// What a page of this file will look like without keeping its data: true
// with *alpha set when that could be learnt, false when the file fails to
// load (its real load then says why).  PNG files whose header allows no
// transparency are not decoded.
bool look_alpha(const char *path, bool *alpha);

// Where a conversion writes: a path (replaced only once the document is
// complete) or a descriptor of the caller's, never closed.
struct output_target {
    const char *path = nullptr;
    int fd = -1;
};

// Whether a file's samples have 16 bits (only PNG files can), from its
// header alone.
bool look_sixteen_bit(const char *path);

// The list conversion behind pagino_single and pagino_multiple: pages
// loaded on several threads, written in list order as they arrive.
int convert_list(const char *const *paths, std::int32_t count, output_target to,
                 const load_context &ctx);

// The image names of a directory, sorted, then one list conversion.
// Returns the pages written or 0.
int convert_directory(const char *dir_path, output_target to);

#endif
