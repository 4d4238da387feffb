// The front end's shared pieces: the context every conversion reads its
// settings from and leaves its message and failing input in, and loading
// one list entry into a page.  Nothing here is offered to other stages.
//
// A conversion reads and writes only the context it was given: its loader
// threads get a copy of what they need (load_context), its writer runs on
// the calling thread.  So conversions on different contexts share nothing.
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
    layout_settings layout;      // paper, orientation, margins, fit, alignment, grid
    std::int32_t dpi = 150;
    pagino_progress_fn progress = nullptr;
    pagino_progress_stop_fn progress_stop = nullptr;  // set instead of progress, never both
    void *progress_user = nullptr;
    std::int32_t order = 0;  // a directory's files: 0 by name, case folded; 1 natural
    std::int32_t compression = kPdfStored;
    bool auto_orient = true;     // pages follow the EXIF orientation
    bool dpi_from_file = false;  // pages take the resolution their file states
    bool by_content = false;     // a file's format from its first bytes, not its name
    std::int32_t threads = 0;    // threads one conversion runs on at most; 0: one per processor
    pdf_info info;           // the document information, as PDF string tokens
    // Beside the message: what kind of failure it was, and the system's
    // reason (0 when none).
    pagino_error_kind error_kind = PAGINO_ERROR_NONE;
    int error_errno = 0;
    // What a list conversion's loaders may hold at once (0: the library's
    // choice): bytes by entry_cost, and the entries allowed in flight
    // whatever they cost.  Not offered by the C interface.
    std::uint64_t load_budget = 0;
    std::int64_t least_in_flight = 0;
    // A conversion is running on it: its progress callback is the only code
    // that can call in meanwhile, and every such call is refused.
    bool converting = false;
};

// The most threads a conversion may be asked to run on.
constexpr std::int32_t kThreadsMax = 1024;

// What the C interface calls a context.
struct pagino_context {
    front_state state;
};

// The context of the calls without one (pagino_single and the rest).
front_state &default_state();

// Whether s is converting now, so that `call` (from its progress callback)
// must fail: then true, with the refusal's message in s.
bool refuse_while_converting(front_state &s, const char *call);

// Stores one setting if the value is one it takes: true, else false with
// nothing changed.
bool set_option(front_state &s, pagino_option option, std::int32_t value);
// Null for a PDF date "D:YYYYMMDDHHmmSS" (4 to 14 digits, then nothing,
// "Z" or an offset) that names a real moment; else "form" when it is no
// date at all, or why (cap bytes, "month 13") when a field is out of range.
const char *date_problem(const char *v, char *why, std::size_t cap);

// pagino_set_info on s.
int set_info(front_state &s, const char *key, const char *utf8_value);
void set_progress(front_state &s, pagino_progress_fn fn, void *user);
void set_progress_stop(front_state &s, pagino_progress_stop_fn fn, void *user);

// The typed layout calls: true, or false with nothing changed.
bool set_paper(front_state &s, double width_pt, double height_pt);
bool set_margins(front_state &s, const double m[4]);  // top, right, bottom, left
bool set_gap(front_state &s, double pt);

// A setting by its flag's name and a text (pagino_context_set_text): true,
// else false with the reason in s.err and nothing changed.
bool set_text(front_state &s, const char *name, const char *value);

// Whether the settings of s together can lay out pages: true, else false
// with the reason in s.err.
bool check_settings(front_state &s);

// A failure's message, kind and reason, all at once.
[[gnu::format(printf, 4, 5)]] void set_failure(front_state &s, pagino_error_kind kind, int err,
                                               const char *fmt, ...);

// A message into dst (kErrSize bytes), cut to kErrSize - 1 characters.
[[gnu::format(printf, 2, 3)]] void set_msg(char *dst, const char *fmt, ...);

// The extension after the last '.' of the base name must be png, jpg or jpeg.
bool is_image_path(const char *path);

// What a file's first bytes say it is (pagino_file_format): 1 PNG, 2 JPEG,
// 0 neither, -1 when it cannot be opened or read or is not a regular file
// (the reason in *err).
int file_format(const char *path, int *err);

// Whether the file at path may be a page: by its first bytes with
// by_content, else by its name.
inline bool may_be_image(const char *path, bool by_content) {
    int err;
    return by_content ? file_format(path, &err) > 0 : is_image_path(path);
}

// Why a load failed, beside its message: the kind of failure and the
// system's errno (0 when none).
struct load_error {
    pagino_error_kind kind = PAGINO_ERROR_INPUT_DAMAGED;
    int err = 0;
};

// Which conversion call is loading, for the messages the loader writes.
struct load_context {
    const char *call;  // "pagino_single", "pagino_multiple", "pagino_convert_files"...
    bool name_path;    // append the path to the message
    std::int32_t compression = kPdfStored;
    bool auto_orient = true;
    bool dpi_from_file = false;
    bool by_content = false;  // a file's format from its first bytes, not its name
    // The only picture being loaded in the process: its decode may take
    // threads beside its own, where many loaders would only crowd the cores.
    bool alone = false;
};

// How a call of the conversion interface loads, from the settings of s.
inline load_context loading_for(const front_state &s, const char *call, bool name_path) {
    return {call, name_path, s.compression, s.auto_orient, s.dpi_from_file, s.by_content};
}

// The entries of one conversion: files by path, or images in memory.
// Exactly one of paths and images is set.
struct input_list {
    const char *const *paths = nullptr;
    const pagino_memory_image *images = nullptr;
    std::int32_t count = 0;
    bool by_content = false;  // files: their format from their first bytes
};

// How a memory entry is named where a file would be by its path: "image N",
// N counted from 1, into out (at least kEntryName bytes).
constexpr std::size_t kEntryName = 32;
void memory_entry_name(std::int64_t index, char *out);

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

// Loads one file that passed is_image_path (or any file, with
// ctx.by_content).  Returns true, or false with *reported telling whether a
// message was written into err (kErrSize bytes; the caller writes its own
// otherwise) and *why saying what failed.  Touches no shared state, so loads
// may run in parallel.
bool load_page(const char *path, const load_context &ctx, loaded_page *out, bool *reported,
               char *err, load_error *why);

// load_page for entry `index` of a memory list, its format told by its
// signature.  A JPEG page refers to the caller's bytes, which must outlive
// the write.
bool load_memory_page(const pagino_memory_image &image, std::int64_t index,
                      const load_context &ctx, loaded_page *out, bool *reported, char *err,
                      load_error *why);

// What a page of entry i will look like without keeping its data: true
// with *alpha set when that could be learnt, false when the entry fails to
// load (its real load then says why).  PNG images whose header allows no
// transparency are not decoded.
bool look_alpha(const input_list &in, std::int64_t i, bool *alpha);

// The bytes that loading entry i may hold at its height, from a look at
// its header (0 when the look fails: the load then fails early too).
// Meant for sharing memory among loads, not as a bound.
std::uint64_t entry_cost(const input_list &in, std::int64_t i, bool compact);

// Where a conversion writes: a path (replaced only once the document is
// complete), a descriptor of the caller's, never closed, or a malloc'd
// buffer handed to the caller (*buffer and *size, null and 0 on failure).
struct output_target {
    const char *path = nullptr;
    int fd = -1;
    std::uint8_t **buffer = nullptr;
    std::uint64_t *size = nullptr;
};

// The list conversion behind every conversion call: pages loaded on several
// threads, written in list order as they arrive, with the settings of st;
// its message and failing input are left in st.
int convert_list(front_state &st, const input_list &in, output_target to,
                 const load_context &ctx);

// The image names of a directory, sorted, then one list conversion.
// Returns the pages written or 0.  `call` names the call in the messages
// about the directory, `load_call` in those about its files.
int convert_directory(front_state &st, const char *dir_path, output_target to, const char *call,
                      const char *load_call);

#endif
