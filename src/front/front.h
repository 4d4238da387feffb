// The front end's shared pieces: the context every conversion reads its
// settings from and leaves its status, messages and failing input in, and
// loading one list entry into a page.  Nothing here is offered to other
// stages.
//
// A conversion reads and writes only the context it was given: its loader
// threads get a copy of what they need (load_context), its writer runs on
// the calling thread.  So conversions on different contexts share nothing.
#ifndef PAGINO_FRONT_FRONT_H
#define PAGINO_FRONT_FRONT_H

#include "base/file.h"
#include "base/memory.h"
#include "base/picture.h"
#include "base/status.h"
#include "front/table.h"
#include "pdf/options.h"
#include "pdf/pdf.h"
#include "png/png.h"
#include "pagino.h"

#include <cstddef>
#include <cstdint>

namespace pagino {

constexpr std::size_t kErrSize = 512;   // a call's message, terminator included
constexpr std::size_t kPathSize = 4096; // failing path, terminator included

// The calls of the conversion interface whose messages name them.
enum class front_call {
    single,             // pagino_single
    multiple,           // pagino_multiple, pagino_multiple_fd, and the files of pagino_directory
    directory,          // pagino_directory, pagino_directory_fd
    convert_files,      // pagino_convert_files
    convert_memory,     // pagino_convert_memory
    convert_directory,  // pagino_convert_directory
    list_directory,     // pagino_context_list_directory
    set_text,           // pagino_context_set_text, pagino_set_text
    check,              // pagino_context_check, and every conversion's check of the settings
    convert_files2,     // pagino_convert_files2
    convert_memory2,    // pagino_convert_memory2
    convert_directory2, // pagino_convert_directory2
    // The calls that only a conversion's own callbacks can meet failing:
    // refused while the context converts (refuse_while_converting), and
    // the typed setters' refusals.
    init,                  // pagino_init
    cleanup,               // pagino_cleanup
    set_page_size,         // pagino_set_page_size
    set_dpi,               // pagino_set_dpi
    set_progress,          // pagino_set_progress
    set_compression,       // pagino_set_compression
    set_auto_orient,       // pagino_set_auto_orient
    set_dpi_from_file,     // pagino_set_dpi_from_file
    set_order,             // pagino_set_order
    set_info,              // pagino_set_info
    context_free,          // pagino_context_free
    context_set,           // pagino_context_set
    context_set_paper,     // pagino_context_set_paper
    context_set_margins,   // pagino_context_set_margins
    context_set_gap,       // pagino_context_set_gap
    context_set_info,      // pagino_context_set_info
    context_set_progress,  // pagino_context_set_progress
    context_set_progress_stop,  // pagino_context_set_progress_stop
    context_set_stop_flag,      // pagino_context_set_stop_flag
};

// The name a call's messages give it.
const char *call_name(front_call call);

// Which part a failure comes from: the calls' own messages pass the PNG
// decoder's and the writer's words on.
enum class failure_origin { front, png, writer };

// What failed, as the parts report it.
struct failure {
    pagino_status status = PAGINO_OK;
    int err = 0;  // the system's errno behind it, 0 when none
    failure_origin origin = failure_origin::front;
    // pagino_single's message calls it a file it could not read (12-bit
    // extended-sequential), and programs match that message.
    bool unread_for_single = false;
    // A decoder's own words for a status that takes them (damaged TIFF:
    // ...), a constant text; null for none.
    const char *detail = nullptr;
};

// A message made from a failure when it is asked for.  A copy of a state
// (a preset tried on one) starts without it: it is made again from the
// failure the copy holds.
struct made_message : malloc_ptr<char> {
    made_message() = default;
    made_message(const made_message &) noexcept : malloc_ptr<char>() {}
    made_message &operator=(const made_message &) noexcept {
        reset();
        return *this;
    }
    made_message(made_message &&) noexcept = default;
    made_message &operator=(made_message &&) noexcept = default;
};

// Entries a call reports beside its outcome (pagino_context_failure_at,
// pagino_context_skipped_at).  Only an entry's name is copied when it is
// added; its record and message are made when first asked for, and kept
// with it.  A copy of a state starts without them, as it starts without
// its made messages.
class entry_reports {
public:
    entry_reports() = default;
    ~entry_reports() { clear(); }
    entry_reports(const entry_reports &) noexcept {}
    entry_reports &operator=(const entry_reports &o) noexcept {
        if (this != &o) clear();
        return *this;
    }
    entry_reports(entry_reports &&o) noexcept { take(o); }
    entry_reports &operator=(entry_reports &&o) noexcept {
        if (this != &o) {
            clear();
            take(o);
        }
        return *this;
    }
    // One more, about the entry named name at index (-1 for none), with a
    // decoder's own words for a status that takes them (a constant text,
    // or null).  False, and nothing added, when memory runs out.
    bool add(const char *name, std::int64_t index, pagino_status status, int err, const char *detail = nullptr);
    void clear();
    std::int32_t count() const { return count_; }
    // The i-th, with its message: a failure's or, with skipped, the warning
    // about a file left out.  Null past the last, or when memory runs out.
    const pagino_entry_report *at(std::int32_t i, bool skipped) const;

private:
    void take(entry_reports &o) {
        items_ = o.items_;
        count_ = o.count_;
        capacity_ = o.capacity_;
        o.items_ = nullptr;
        o.count_ = o.capacity_ = 0;
    }
    struct held {
        pagino_entry_report *record;  // malloc'd with the path after it
        char *message;                // made when asked for, else null
        const char *detail;           // the decoder's words, or null
    };
    held *items_ = nullptr;
    std::int32_t count_ = 0, capacity_ = 0;
};

// Settings and results of the conversion calls.
struct front_state {
    char err[kErrSize] = {};  // the call's own message (pagino_last_error)
    char failed_path[kPathSize] = {};
    std::int64_t failed_index = -1;  // the list entry failed_path names
    char warning[kErrSize] = {};  // the last pagino_context_setting_warning
    layout_settings layout;      // paper, orientation, margins, fit, alignment, grid
    std::int32_t dpi = kDpiDefault;
    pagino_progress_fn progress = nullptr;
    pagino_progress_stop_fn progress_stop = nullptr;  // set instead of progress, never both
    void *progress_user = nullptr;
    const volatile int *stop_flag = nullptr;  // the caller's word (base/stop.h)
    std::int32_t order = 0;  // a directory's files: 0 by name, case folded; 1 natural
    std::int32_t compression = kPdfStored;
    bool auto_orient = true;     // pages follow the EXIF orientation
    // Pages take the resolution their file states: 0 no, 1 yes, and
    // kDpiFromFileAuto yes until a resolution is set (dpi_given).
    std::int32_t dpi_from_file = 0;
    bool dpi_given = false;
    bool by_content = false;     // a file's format from its first bytes, not its name
    bool frames = false;         // every frame or picture of a file a page, not the first alone
    // A directory's files that would be left out with a warning (skipped)
    // fail the conversion instead.
    bool strict = false;
    std::int32_t threads = 0;    // threads one conversion runs on at most; 0: one per processor
    pdf_info info;           // the document information, as PDF string tokens
    pdf_options doc;         // archival part, outline, page labels, viewer preferences
    // The last failure: its status, the system's reason (0 when none), what
    // it is about (a path, "image N", a setting, a directory or the output;
    // "" for nothing) and a part's own words where the status takes them,
    // from which the message in plain words is made when it is asked for:
    // as the library names what it is about (message, kept until the next
    // failure) or under a caller's name (message_as).  A failure holds no
    // memory until then.
    pagino_status status = PAGINO_OK;
    int error_errno = 0;
    char subject[kPathSize] = {};
    char own[kErrSize] = {};
    mutable made_message message;
    mutable made_message message_as;
    // The failure above is the first of the entries that failed in the last
    // conversion, and failures the others, in list order: a single failure
    // holds no memory for it.  skipped: the files of a directory the last
    // conversion or listing left out with a warning.
    bool entry_failure = false;
    entry_reports failures;
    entry_reports skipped;
    mutable made_message first_failure;  // its record, made when asked for
    // What a list conversion's loaders may hold at once (0: the library's
    // choice): bytes by entry_cost, and the entries allowed in flight
    // whatever they cost.  Not offered by the C interface.
    std::uint64_t load_budget = 0;
    std::int64_t least_in_flight = 0;
    // The size from which a TIFF file of several pictures is read in parts
    // (0: the library's choice).  Not offered by the C interface.
    std::uint64_t tiff_parts_from = 0;
    // A conversion is running on it: its progress callback is the only code
    // that can call in meanwhile, and every such call is refused.
    bool converting = false;
};

}  // namespace pagino

// What the C interface calls a context.
struct pagino_context {
    pagino::front_state state;
};

namespace pagino {

// The context of the calls without one (pagino_single and the rest).
front_state &default_state();

// Whether s is converting now, so that `call` (from its progress callback)
// must fail: then true, with the refusal reported in s.
bool refuse_while_converting(front_state &s, front_call call);

// Stores one setting if the value is one it takes: true, else false with
// nothing changed.
bool set_option(front_state &s, pagino_option option, std::int32_t value);

// pagino_set_info on s.
int set_info(front_state &s, const char *key, const char *utf8_value);
void set_progress(front_state &s, pagino_progress_fn fn, void *user);
void set_progress_stop(front_state &s, pagino_progress_stop_fn fn, void *user);

// The typed layout calls: true, or false with nothing changed.
bool set_paper(front_state &s, double width_pt, double height_pt);
bool set_margins(front_state &s, const double m[4]);  // top, right, bottom, left
bool set_gap(front_state &s, double pt);

// A setting by its flag's name and a text (pagino_context_set_text): true,
// else false with the failure reported in s and nothing changed.
bool set_text(front_state &s, const char *name, const char *value);

// The i-th warning about settings of s that have no effect together
// (pagino_context_setting_warning): the setting it is about, and what it
// says of it after the setting's name into what (kErrSize bytes): true, or
// false past the last.
bool setting_warning(const front_state &s, std::int32_t i, const setting_def **about, char *what);

// Whether the settings of s together can lay out pages: true, else false
// with the failure reported in s.
bool check_settings(front_state &s);

// ---- failure.cpp: every failure the calls report, and their messages ----

// A failure of `call` recorded in s: its status and errno, what it is about
// (null or "" for nothing) and a part's own words for a status that takes
// them (the layout's refusal), from which both messages are made: the
// call's own (s.err, in each call's words, at most kErrSize - 1
// characters) and the one in plain words.
void report(front_state &s, front_call call, const failure &f, const char *subject = nullptr,
            const char *own = nullptr);

// report for a list entry that failed to load or to go on its page: the
// call's message names the entry ("failed on PATH") where the status has no
// words of its own there.
void report_entry(front_state &s, front_call call, const failure &f, const char *name);

// A setting's refusal (PAGINO_STATUS_BAD_SETTING): the setting's name and
// why, the call's message "NAME: WHY" and the plain one alike.
[[gnu::format(printf, 3, 4)]] void refuse_setting(front_state &s, const char *name,
                                                  const char *fmt, ...);

// A success: no status, no messages.
void report_success(front_state &s);

// A warning about a setting, "NAME: WHAT" as the messages of failures are
// made, into out (kErrSize bytes); NAME left out when null or empty.
void warning_message(char *out, const char *name, const char *what);

// No failing input, nor entries reported, at the start of a call.
inline void clear_failed_input(front_state &s) {
    s.failed_path[0] = '\0';
    s.failed_index = -1;
    s.failures.clear();
    s.skipped.clear();
}

// The extension after the last '.' of the base name must be one a format
// taken is named by (png, jpg, tif, gif...).
bool is_image_path(const char *path);

// Whether a name's extension says it is a picture of any common format
// (those is_image_path takes, .jpe, .gif, .tiff, .webp, .heic...): a file so
// named that does not become a page is worth a warning.
bool names_picture(const char *name);

// What a file's first bytes say it is (pagino_file_format): 1 PNG, 2 JPEG,
// 3 to 7 the other formats, 0 none, -1 when it cannot be opened or read or
// is not a regular file (the reason in *err).
int file_format(const char *path, int *err);

// Whether the file at path may be a page: by its first bytes with
// by_content, else by its name.
inline bool may_be_image(const char *path, bool by_content) {
    int err;
    return by_content ? file_format(path, &err) > 0 : is_image_path(path);
}

// How entries are loaded, from the settings of a context.
struct load_context {
    std::int32_t compression = kPdfStored;
    bool auto_orient = true;
    bool dpi_from_file = false;
    bool by_content = false;  // a file's format from its first bytes, not its name
    bool frames = false;      // every frame of a file a page
    // The only picture being loaded in the process: its decode may take
    // threads beside its own, where many loaders would only crowd the cores.
    bool alone = false;
    // The archival part the pages must keep, and whether transparency the
    // first part refuses is composed onto white instead.
    pdfa_level pdfa = pdfa_level::none;
    bool flatten = false;
    // Only whether the entry would load, and why not: nothing is kept for a
    // page (a conversion that has failed checks the rest of its entries).
    bool check_only = false;
};

// How a call of the conversion interface loads, from the settings of s.
inline load_context loading_for(const front_state &s) {
    const bool from_file =
        s.dpi_from_file == 1 || (s.dpi_from_file == kDpiFromFileAuto && !s.dpi_given);
    load_context c{s.compression, s.auto_orient, from_file, s.by_content, s.frames};
    c.pdfa = s.doc.pdfa;
    c.flatten = s.doc.flatten && s.doc.pdfa == pdfa_level::a1b;
    return c;
}

// The entries of a list of files that are no regular files (FIFOs,
// /dev/fd/N of a pipe, devices), read whole before the first page as
// standard input is read, and loaded from memory, their format by content.
struct streamed_entry {
    std::int64_t index = -1;  // the entry's place in the list
    malloc_ptr<std::uint8_t> bytes;
    std::uint64_t size = 0;
    failure why;  // why it could not be read: its load fails so
};

struct stream_set {
    std::unique_ptr<streamed_entry[]> items;  // by increasing index
    std::size_t count = 0;
    // The stream of entry i, or null when the entry is no stream.
    const streamed_entry *find(std::int64_t i) const;
    // Entry i's bytes are no longer needed (its page is out).
    void release(std::int64_t i);
};

// The entries of one conversion: files by path, or images in memory.
// Exactly one of paths and images is set.
struct input_list {
    const char *const *paths = nullptr;
    const pagino_memory_image *images = nullptr;
    std::int32_t count = 0;
    bool by_content = false;  // files: their format from their first bytes
    // Files: a directory's, which must be regular files (its other entries
    // are never opened), where those of a list may be streams.
    bool regular_only = false;
    // Files, when set: entries that fail as given without being opened
    // (a strict conversion's files that would have been skipped); status
    // OK for the others.
    const failure *refused = nullptr;
    // Files: the entries read as streams (set by convert_list).
    stream_set *streams = nullptr;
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
    malloc_ptr<std::uint8_t> icc;  // a JPEG file's ICC profile, or a decoded picture's the page keeps
    // Data passed through as it stands (fax, JPEG or Deflate data of a
    // TIFF, a JPEG 2000 file), and the description of fax and JPEG 2000
    // data for the writer.
    malloc_ptr<std::uint8_t> data;
    pdf_passthrough passed;
};

// Whether an archival document of ctx.pdfa can hold the page just loaded
// (front/archive.cpp): true, maybe after flattening it; else false with
// *why saying what it cannot hold.
bool archival_page(const load_context &ctx, loaded_page *page, failure *why);

// Transparency composed onto white: RGBA8 or CMYKA8 pixels in place; and
// samples with alpha, a palette's alpha or a colour key, into new rows and
// palette that s then points at (false if memory runs out, or s has no
// rows).
void flatten_rgba(std::uint8_t *rgba, std::int32_t width, std::int32_t height);
void flatten_cmyka(std::uint8_t *cmyka, std::int32_t width, std::int32_t height);
bool flatten_samples(pdf_samples &s, malloc_ptr<std::uint8_t> *rows, malloc_ptr<std::uint8_t> *palette);

// Whether the settings can make an archival document (the texts its
// metadata repeats): true, else false with the failure reported in s as
// `call`'s.
bool check_archival_settings(front_state &s, front_call call);

// Loads one file that passed is_image_path (or any file, with
// ctx.by_content).  Returns true, or false with *why saying what failed.
// Touches no shared state, so loads may run in parallel.
bool load_page(const char *path, const load_context &ctx, loaded_page *out, failure *why);

// load_page for an image of a memory list, its format told by its
// signature.  A JPEG page refers to the caller's bytes, which must outlive
// the write.
bool load_memory_page(const pagino_memory_image &image, const load_context &ctx, loaded_page *out,
                      failure *why);

// load_page for a file read whole as a stream: as a memory image, but
// failing as a file does (EMPTY_FILE, NOT_IMAGE).
bool load_stream_page(const std::uint8_t *data, std::uint64_t size, const load_context &ctx,
                      loaded_page *out, failure *why);

// Whether the first bytes of a file (at least formats.h's kFormatHead, or all
// it has) may begin a picture the loaders take, by its signature.
bool starts_as_image(const std::uint8_t *data, std::uint64_t size);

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
// complete), a descriptor of the caller's, never closed, a malloc'd buffer
// handed to the caller (*buffer and *size, null and 0 on failure), or the
// caller's write callback.
struct output_target {
    const char *path = nullptr;
    int fd = -1;
    std::uint8_t **buffer = nullptr;
    std::uint64_t *size = nullptr;
    pagino_write_fn write = nullptr;
    void *user = nullptr;
};

// ---- inputs.cpp: a list's files as they stand before any is loaded ----

// Looks at every path of in (by stat, opening none) before a conversion
// does any work.  PAGINO_OK, or PAGINO_STATUS_OUTPUT_IS_INPUT with *at the
// first entry that is the same file as the output of `to` (by device and
// inode: the same path, a symbolic or a hard link), or OUT_OF_MEMORY.  An
// output that does not exist yet is none of them.  With streams, the
// entries that are neither regular files nor directories go into *streams,
// not yet read.
pagino_status survey_inputs(const input_list &in, output_target to, stream_set *streams,
                            std::int64_t *at);

// Reads every stream of set whole, in list order, each open waiting for
// its writer as cat does; a stream that cannot be read keeps why.
void read_streams(const input_list &in, stream_set *set);

// The list conversion behind every conversion call: pages loaded on several
// threads, written in list order as they arrive, with the settings of st;
// its failure (as `call`'s) and failing input are left in st.  Returns the
// pictures written (an entry may hold several), or 0.
int convert_list(front_state &st, const input_list &in, output_target to, front_call call);

// Entry i of `in` as the failing input of st: its name and its place.
void set_failed_entry(front_state &st, const input_list &in, std::int64_t i);

// The image names of a directory, sorted, then one list conversion.
// Returns the pages written or 0.  `call` names the call in the messages
// about the directory, `load_call` in those about its files.
int convert_directory(front_state &st, const char *dir_path, output_target to, front_call call,
                      front_call load_call);

}  // namespace pagino

#endif
