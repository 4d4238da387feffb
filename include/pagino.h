/*
 * pagino.h - PNG, JPEG, TIFF, GIF, BMP, netpbm and JPEG 2000 images to PDF
 * documents, laid out on pages as
 * asked (one a page by default), and the codecs that do it.
 *
 * Valid C99 and C++.  Every call is declared here; nothing else is exported.
 *
 * Threads: every conversion reads its settings from, and leaves its message
 * in, a context (see "Contexts" below).  Calls on different contexts may run
 * at the same time on any threads; calls on one context must not overlap.
 * The calls without a context (pagino_single, pagino_set_dpi, ...) all use
 * one default context of the library's, so they must not overlap one
 * another, but may run beside calls on contexts of your own.  The codec and
 * writer calls (zo_*, pdf_write) keep no state between calls: any of them
 * may run on several threads at once, beside anything else, except that
 * pdf_write reads the default context's compression setting and so must not
 * overlap pagino_init or pagino_set_compression.
 *
 * Ownership: every buffer the library hands out (a decoder's pixels, a
 * document in memory) is the caller's, to be released with pagino_free();
 * they come from malloc(), so free() releases them too where the program's
 * free() is the C library's.  Message texts (const char *)
 * belong to the library: never write or free them; each stays valid until the
 * next call that writes the same buffer (a context's, for the conversion
 * calls; the calling thread's own, for the codecs' messages).
 *
 * Arguments: a NULL where a call takes a pointer (but for the ones a call
 * documents as optional), a count below what it takes, or a size that would
 * run past the end of memory is refused: the call returns its failure value
 * (0, -1 or NULL), leaves its message where it has a place for one (a
 * context, the default context, or a message slot that is not NULL), writes
 * no file and never aborts the process.
 */
#ifndef PAGINO_H
#define PAGINO_H

#include <stddef.h>
#include <stdint.h>

/* The version of this header.  The library that runs may be another one
 * (a shared library updated beside the program): pagino_version_check says
 * whether it serves a program built against this header. */
#define PAGINO_VERSION_MAJOR 0
#define PAGINO_VERSION_MINOR 2
#define PAGINO_VERSION_PATCH 0
/* One number that grows with every release, for comparisons in the
 * preprocessor: 10000 * major + 100 * minor + patch (minor and patch stay
 * below 100). */
#define PAGINO_VERSION_NUMBER \
    (PAGINO_VERSION_MAJOR * 10000 + PAGINO_VERSION_MINOR * 100 + PAGINO_VERSION_PATCH)

#if defined(PAGINO_BUILDING) && defined(__GNUC__)
#define PAGINO_API __attribute__((visibility("default")))
#else
#define PAGINO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Conversion ---------------------------------------------------------
 * Page-size modes: 0 = the page is the image at the chosen resolution;
 * 1 = A4 (595.28 x 841.89 pt), 2 = US Letter (612 x 792 pt),
 * 3 = A3 (841.89 x 1190.55 pt); in modes 1-3 the image is fitted whole and
 * centred.  The resolution (dots per inch, 1..10000, default 150) turns
 * pixels into points.  A file's format follows its extension, in any case
 * (with PAGINO_FORMAT_BY_CONTENT, its first bytes): .png; .jpg, .jpeg;
 * .tif, .tiff; .gif; .bmp; .pbm, .pgm, .ppm, .pam, .pnm (netpbm); .jp2,
 * .j2k, .jpx (JPEG 2000).  JPEG and JPEG 2000 files are embedded
 * unchanged, as are a TIFF's fax data in one strip and its JPEG data; the
 * others are decoded.  Every page of a TIFF file is a page (its thumbnails
 * and transparency masks aside); of a GIF, a netpbm file of several images
 * and a multi-picture JPEG, the first frame or picture, or all of them
 * with PAGINO_FRAMES.  "Pages" and "images" below count such pictures. */

/* Resets the message and every setting to its default: mode 0, 150 dpi,
 * no progress callback, name order, pages oriented, the set resolution, no
 * document information.  Returns 1 (0 from a progress callback of a
 * conversion on the default context, see Contexts).  Optional: the library
 * starts in that state. */
PAGINO_API int pagino_init(void);

/* Empties the message (and the list of entries of a failure of several,
 * the only memory a context holds between calls besides its settings).
 * Settings stay. */
PAGINO_API void pagino_cleanup(void);

/* Stores the page-size mode if it is 0..3; any other value is ignored. */
PAGINO_API void pagino_set_page_size(int32_t mode);

/* Stores the resolution if it is 1..10000; any other value is ignored. */
PAGINO_API void pagino_set_dpi(int32_t dpi);

/* How image data is stored in later documents.  0 (the default): JPEG
 * and JPEG 2000 files and a TIFF's one-strip fax and JPEG data embedded
 * unchanged, every other image as uncompressed ("stored") zlib streams of
 * RGB8 pixels (CMYK8 for CMYK pictures) and an 8-bit soft mask where alpha
 * is below 255, in a PDF 1.4 file (1.5 with JPEG 2000).  1 (compact): the
 * same embedded unchanged; every other picture in the smallest lossless
 * form its samples allow, chosen by measuring: a PNG's or a TIFF's one-strip
 * Deflate data passed through as it stands (where a strict reader takes its
 * zlib header and the PDF can take its samples),
 * or grey, a palette of 1 to 8 bits, CCITT Group 4 for two colours, one
 * pixel for one colour, 8 bits where 16-bit samples repeat their high
 * bytes, filtered and deflated; alpha as no mask, a 1-bit mask, a soft mask
 * or a colour key that every reader draws alike; ICC profiles kept as
 * ICC-based colour spaces; page dictionaries in object streams with a
 * cross-reference stream, in a PDF 1.5 file.
 * pdf_write follows the setting too.  Other values are ignored. */
PAGINO_API void pagino_set_compression(int32_t mode);

/* 1 (the default): each page shows its picture as an orientation-aware
 * viewer does, following the EXIF Orientation tag of a JPEG (APP1) or PNG
 * (eXIf) file, or a TIFF's Orientation tag; the image data is embedded unchanged and placed turned or
 * mirrored, and an image-sized page takes the turned size.  Orientation
 * values 0 and above 8 and damaged EXIF data are ignored.  0: pages show
 * the image as stored.  Other values are ignored. */
PAGINO_API void pagino_set_auto_orient(int32_t on);

/* 1: each page takes the resolution its file states (JFIF density, EXIF
 * X/YResolution in inches or centimetres, PNG pHYs in metres, TIFF
 * X/YResolution, BMP pixels per metre, JPEG 2000 resolution boxes), which may
 * differ across and down; files without one, or with one outside 1..10000
 * dots per inch, take the resolution set by pagino_set_dpi.  0 (the
 * default): every page takes the set resolution.  Other values are
 * ignored. */
PAGINO_API void pagino_set_dpi_from_file(int32_t on);

/* How pagino_directory orders a directory's files: 0 (the default) by name
 * without regard to ASCII case; 1 natural order, where runs of digits
 * compare as numbers ("p2" before "p10") and the rest as in order 0, ties
 * broken so that the order is total.  Other values are ignored. */
PAGINO_API void pagino_set_order(int32_t order);

/* Sets an entry of the document information dictionary of later conversions:
 * key "Title", "Author", "Subject", "Keywords", "Creator" with a UTF-8 value
 * (invalid sequences are replaced by U+FFFD), or "CreationDate" with a PDF
 * date "D:YYYYMMDDHHmmSS" (4 to 14 digits) optionally followed by "Z" or
 * "+HH'mm'"/"-HH'mm'"; every field given must be real (month 01-12, a day the
 * month has in that year, hours 00-23, minutes and seconds 00-59, offset
 * hours 00-23 and minutes 00-59).  NULL or "" clears the entry.  Returns 1,
 * or 0 for an unknown key or a malformed date (nothing changes).  With no
 * entry set a document has no information dictionary and no file identifier;
 * no date is written unless given.  pagino_init() clears them all. */
PAGINO_API int pagino_set_info(const char *key, const char *utf8_value);

/* The message of the last failed conversion, or "" after a success.  Never
 * NULL; always the same library-owned buffer (at most 511 characters). */
PAGINO_API const char *pagino_last_error(void);

/* The path of the input that made the last conversion call fail, as the
 * caller gave it, or "" when the failure was not an input's (bad arguments,
 * the output file) and after a success.  Never NULL; library-owned (at most
 * 4095 characters). */
PAGINO_API const char *pagino_last_failed_path(void);

/* Progress of a conversion: called on the calling thread after each page is
 * written, with the pages done and the pages in all.  With a grid (see "Page
 * layout") it counts pictures: called after each page with the pictures
 * written so far and the pictures in all.  Once a conversion has failed it
 * goes on checking the later entries (see pagino_context_failure_at), and
 * the calls go on with the entries checked; stopping then ends the checking
 * and leaves the failure as it was. */
typedef void (*pagino_progress_fn)(int32_t done, int32_t total, void *user);

/* Registers a progress callback for later conversions, with a pointer handed
 * back to it; NULL turns progress off.  pagino_init() turns it off. */
PAGINO_API void pagino_set_progress(pagino_progress_fn callback, void *user);

/* Writes a one-page PDF at pdf_path.  Returns 1 on success, 0 on failure
 * (see pagino_last_error and pagino_last_failed_path).
 *
 * Every conversion writes its document page by page: memory holds the few
 * pages being loaded (a few more than the loader threads, which are 16 at
 * most, and of large pictures only as many as a memory budget allows), not
 * the document, and JPEG data is copied from the input file to the output
 * without passing through the library's memory.  The document goes into a
 * new file in the target's directory that takes the target's name only once
 * it is complete, so a failure at any point (a bad input, a full disk, the
 * process killed) leaves an existing file as it was and no temporary file
 * behind; the replacement keeps the target's permission bits and owner, and
 * follows symbolic links.  A target that is not a regular file (a pipe, also
 * reached as /dev/stdout, a FIFO, a device) is written as the document
 * comes.  A regular file that has several hard links, or lies in a directory
 * the caller may not write, is written in place, but only once the document
 * is complete: it is staged in a temporary file in TMPDIR (else /tmp) and
 * then copied over the file, so that only a failure during that copy can
 * leave it changed.
 *
 * JPEG files become pages as they are: baseline, extended-sequential
 * (SOF1) and progressive frames of 8-bit samples.  Arithmetic-coded,
 * lossless and hierarchical files, 12-bit samples and two components are
 * refused (kind PAGINO_ERROR_INPUT_UNSUPPORTED); the list calls say which
 * ("CALL: arithmetic-coded JPEG is not supported: PATH"), pagino_single
 * keeps its "pagino_single: failed to read image" for the first three and
 * for 12-bit extended-sequential files. */
PAGINO_API int pagino_single(const char *image_path, const char *pdf_path);

/* Writes one page per image, in list order.  Returns 1 or 0.  On failure
 * the message is that of the first entry, in list order, that failed, or
 * the writer's when every entry loaded.
 *
 * Inputs and outputs, for every conversion of files:
 *   - An output that is the same file (device and inode) as an input (by
 *     its path, a symbolic or hard link, another spelling of the path, or
 *     a descriptor of it) is refused before any input is opened or the
 *     output touched: status PAGINO_STATUS_OUTPUT_IS_INPUT, kind
 *     PAGINO_ERROR_OUTPUT_IS_INPUT, message "OUT: is also an input" (the
 *     input's path for a descriptor), the failing entry that input.  An
 *     output that does not exist yet is none of the inputs.
 *   - A listed input that is neither a regular file nor a directory (a
 *     FIFO, /dev/fd/N of a pipe as a shell's <(command) names it, a device)
 *     is read whole into memory before the first page, in list order, each
 *     open waiting for a FIFO's writer as cat waits, up to 1 GiB; its
 *     format is told by its first bytes whatever its name, and one that
 *     begins as no picture is refused after those (EMPTY_FILE, NOT_IMAGE).
 *   - Every other input must stay a regular file: it is opened without
 *     waiting, and one that has become a FIFO meanwhile is refused
 *     (NOT_REGULAR_FILE), never waited for.
 *   - A bad entry ends the writing, not the checking: every later entry is
 *     read and checked once as its load would check it, keeping nothing,
 *     and every bad one is listed (pagino_context_failure_at). */
PAGINO_API int pagino_multiple(const char *const *image_paths, int32_t count,
                               const char *pdf_path);

/* Converts every image entry (by the extensions above) of a directory
 * (names starting with '.' excluded), sorted by name without regard to
 * ASCII case, or in natural order (see pagino_set_order).  Returns the
 * number of pages written (more than the files where a file holds several
 * pictures, fewer where a grid puts several on a page), or 0 on failure.
 * An entry that is no regular file nor directory (a FIFO, a socket, a
 * device) is never opened, whatever its name: it is skipped, and listed as
 * skipped (pagino_context_skipped_at, NOT_REGULAR_FILE).  With
 * PAGINO_FORMAT_BY_CONTENT, so is a file named as a picture (.png, .jpg,
 * .gif, .tiff, .heic...) that is no picture of a format taken by content
 * (NOT_IMAGE, EMPTY_FILE, CANNOT_OPEN); other files that are no pictures
 * are left out unlisted.  With PAGINO_STRICT every such file fails the
 * conversion instead, in its place among the pages.  The rules of
 * pagino_multiple for the output hold too: an output that is one of the
 * pages is refused. */
PAGINO_API int pagino_directory(const char *dir_path, const char *pdf_path);

/* As pagino_multiple and pagino_directory, writing the document to an open
 * file descriptor (a file, a pipe or a socket) instead of a path.  The
 * library writes to it and does not close it; a failure may leave part of
 * a document written. */
PAGINO_API int pagino_multiple_fd(const char *const *image_paths, int32_t count, int fd);
PAGINO_API int pagino_directory_fd(const char *dir_path, int fd);

/* ---- Contexts ------------------------------------------------------------
 * A context holds everything a conversion reads or leaves behind: every
 * setting of the calls above (page size, resolution, compression,
 * orientation, resolution from the file, directory order, document
 * information, progress callback) and the message and failing input of its
 * last conversion.  A new context has the defaults pagino_init() sets.
 *
 * Rules:
 *   - Calls on different contexts may run at the same time, on any threads.
 *   - Calls on one context must not overlap (a context may move between
 *     threads from one call to the next).
 *   - The texts pagino_context_last_error, pagino_context_last_message (and
 *     _as) and pagino_context_last_failed_path return belong to the context
 *     and stay valid until the next call on it (or its pagino_context_free).
 *   - The progress callback runs on the thread that called the conversion,
 *     during it.  A call it makes on the converting context (the default
 *     context for the calls without one) fails at once and changes nothing:
 *     0 (-1 for pagino_context_list_directory) or nothing done, the
 *     message "CALL: the context is converting (a call from its progress
 *     callback)" (status PAGINO_STATUS_CONVERTING, kind
 *     PAGINO_ERROR_ARGUMENTS) until the conversion ends and leaves its own;
 *     pagino_context_free leaves the context to be freed after the call.
 *     The calls that only read (a message, a path, a warning, the sorting
 *     of paths) are allowed.  The write callback's calls are refused alike.
 * A NULL context is refused: the calls return 0 (or "") and do nothing. */
typedef struct pagino_context pagino_context;

/* A new context with the default settings, or NULL if out of memory. */
PAGINO_API pagino_context *pagino_context_new(void);

/* Releases a context; NULL is fine. */
PAGINO_API void pagino_context_free(pagino_context *ctx);

/* The settings pagino_context_set takes, each with the values of its
 * global counterpart:
 *   PAGINO_PAGE_SIZE      0..3 (pagino_set_page_size)
 *   PAGINO_DPI            1..10000 (pagino_set_dpi)
 *   PAGINO_COMPRESSION    0 stored, 1 compact (pagino_set_compression)
 *   PAGINO_AUTO_ORIENT    0 or 1 (pagino_set_auto_orient)
 *   PAGINO_DPI_FROM_FILE  0 or 1 (pagino_set_dpi_from_file), or 2 (auto):
 *                         on until PAGINO_DPI is set, so that a resolution
 *                         given applies to every page and otherwise each
 *                         page takes its file's
 *   PAGINO_ORDER          0 by name, 1 natural (pagino_set_order)
 * and the page layout settings (see "Page layout" below):
 *   PAGINO_ORIENTATION    0 the paper as given (default), 1 portrait,
 *                         2 landscape, 3 auto
 *   PAGINO_FIT            0 into (default), 1 shrink, 2 enlarge, 3 fill,
 *                         4 exact, 5 none
 *   PAGINO_ALIGN          0 center (default), 1 top, 2 bottom, 3 left,
 *                         4 right, 5 top-left, 6 top-right, 7 bottom-left,
 *                         8 bottom-right
 *   PAGINO_GRID_COLUMNS, PAGINO_GRID_ROWS
 *                         1..100 each (default 1 and 1)
 * and how the work is spread:
 *   PAGINO_THREADS        0 (the default): a conversion runs on up to one
 *                         thread per processor; 1..1024: on at most that
 *                         many threads, the caller's included (1: on the
 *                         caller's thread alone).  The document is the
 *                         same whatever the number.  A program running
 *                         many conversions at once, one per thread or
 *                         process, may set 1 to keep each on its own
 *                         core.
 * and what the document is and how a viewer opens it (see "Archives and
 * readers" in the README; each is written only when set, so documents
 * without them keep their bytes):
 *   PAGINO_PDFA           0 an ordinary document (default); 1 PDF/A-1b,
 *                         2 PDF/A-2b, 3 PDF/A-2u, 4 PDF/A-3b
 *   PAGINO_FLATTEN        1: for PDF/A-1b, which allows no transparency,
 *                         pictures with alpha composed onto white instead
 *                         of refused; default 0
 *   PAGINO_BOOKMARKS      1: an outline entry for each input, to its first
 *                         page; default 0
 *   PAGINO_DIRECTION      0 not stated (default), 1 left to right, 2 right
 *                         to left
 *   PAGINO_PAGE_LAYOUT    0 not stated (default), 1 single page, 2 one
 *                         column, 3 two pages odd on the left, 4 two pages
 *                         odd on the right
 *   PAGINO_PAGE_MODE      0 not stated (default), 1 nothing beside the
 *                         pages, 2 the outline shown, 3 full screen
 *   PAGINO_FIT_WINDOW, PAGINO_CENTER_WINDOW, PAGINO_DISPLAY_TITLE
 *                         1: the viewer's window fitted to the first page,
 *                         centred on the screen, titled by the document's
 *                         title; default 0
 *   PAGINO_ROMAN_PAGES    0 (default) or 1..1000000: page labels, the
 *                         first N pages numbered i, ii, iii..., the rest
 *                         1, 2, 3... (pagino_context_set_text takes more
 *                         forms, as "page-labels") */
typedef enum pagino_option {
    PAGINO_PAGE_SIZE = 0,
    PAGINO_DPI = 1,
    PAGINO_COMPRESSION = 2,
    PAGINO_AUTO_ORIENT = 3,
    PAGINO_DPI_FROM_FILE = 4,
    PAGINO_ORDER = 5,
    /* 0 (the default): a file's format follows its extension, as above;
     * 1: its first bytes, whatever its name (as memory images always are),
     * so that .jpe, .jfif, names without an extension and misnamed files
     * convert, and a directory's pages are exactly its files (not hidden)
     * that pagino_file_format finds to be images; the others are skipped. */
    PAGINO_FORMAT_BY_CONTENT = 6,
    /* 7 to 9 are reserved. */
    PAGINO_ORIENTATION = 10,
    PAGINO_FIT = 11,
    PAGINO_ALIGN = 12,
    PAGINO_GRID_COLUMNS = 13,
    PAGINO_GRID_ROWS = 14,
    PAGINO_THREADS = 15,
    PAGINO_PDFA = 16,
    PAGINO_FLATTEN = 17,
    PAGINO_BOOKMARKS = 18,
    PAGINO_DIRECTION = 19,
    PAGINO_PAGE_LAYOUT = 20,
    PAGINO_PAGE_MODE = 21,
    PAGINO_FIT_WINDOW = 22,
    PAGINO_CENTER_WINDOW = 23,
    PAGINO_DISPLAY_TITLE = 24,
    PAGINO_ROMAN_PAGES = 25,
    /* 0 (the default) or 1: a directory's files that would be skipped with
     * a warning (see pagino_context_skipped_at) fail the conversion
     * instead. */
    PAGINO_STRICT = 26,
    /* 0 (the default): a GIF file, a netpbm file of several images and a
     * multi-picture JPEG (MPO) become one page each, of their first frame,
     * image or picture (an MPO's first picture's bytes alone); 1: every
     * one of them a page, in the file's order.  A TIFF file is every page
     * it holds either way. */
    PAGINO_FRAMES = 27
} pagino_option;

/* Stores one setting.  Returns 1, or 0 for an unknown option or a value it
 * does not take (nothing changes; status PAGINO_STATUS_BAD_VALUE, the
 * message "pagino_context_set: option N does not take the value V"). */
PAGINO_API int pagino_context_set(pagino_context *ctx, pagino_option option, int32_t value);

/* pagino_set_info on the context: 1, or 0 for an unknown key
 * (PAGINO_STATUS_UNKNOWN_INFO_KEY), a malformed date
 * (PAGINO_STATUS_BAD_SETTING about "CreationDate"), a NULL key
 * (PAGINO_STATUS_BAD_ARGUMENTS) or no memory; nothing changes. */
PAGINO_API int pagino_context_set_info(pagino_context *ctx, const char *key,
                                       const char *utf8_value);

/* pagino_set_progress on the context: NULL turns progress off. */
PAGINO_API void pagino_context_set_progress(pagino_context *ctx, pagino_progress_fn fn,
                                            void *user);

/* A progress callback that may stop the conversion: called as
 * pagino_progress_fn is, it returns 0 to go on and anything else to stop.  A
 * stopped conversion fails with "CALL: stopped by the progress callback"
 * (status PAGINO_STATUS_STOPPED, error kind PAGINO_ERROR_STOPPED) and writes
 * no document, as any other failure.  Setting it replaces a
 * pagino_progress_fn, and the other way round; NULL turns progress off. */
typedef int32_t (*pagino_progress_stop_fn)(int32_t done, int32_t total, void *user);
PAGINO_API void pagino_context_set_progress_stop(pagino_context *ctx, pagino_progress_stop_fn fn,
                                                 void *user);

/* A word that stops the context's conversions: while *flag is non-zero, a
 * conversion on ctx stops within milliseconds, also in the middle of one
 * large picture (the progress callback is called only between pages), and
 * fails with "CALL: stopped by the stop flag" (status
 * PAGINO_STATUS_STOP_FLAG, error kind PAGINO_ERROR_STOPPED), writing no
 * document, as any other failure; one that starts while it is set stops at
 * once.  Seen while the entries after a bad one are checked (see
 * pagino_context_failure_at), it is the failure still, and no entry is
 * listed.  A conversion that completes before it sees the flag succeeds.
 * The library only reads the word, from any of the conversion's threads;
 * the caller sets it from a signal handler (a SIGINT handler that sets a
 * volatile sig_atomic_t of int's size) or from another thread, and clears
 * it before converting again.  One flag may serve many contexts.  It must
 * stay valid while conversions on ctx run; NULL (the default) turns it
 * off. */
PAGINO_API void pagino_context_set_stop_flag(pagino_context *ctx, const volatile int *flag);

/* Any setting by the name of the tool's flag and a text value, through the
 * one parser the tool and the bindings share (names and keywords in any
 * case).  The table of settings below lists every name with the texts it
 * takes; in short:
 *   "page-size"      image | a paper name | WxH (see "Page layout")
 *   "orientation"    portrait | landscape | auto | as-given
 *   "margin"         L | V:H | T:R:B:L
 *   "fit"            into | shrink | enlarge | fill | exact | none
 *   "align"          center | top | bottom | left | right | top-left |
 *                    top-right | bottom-left | bottom-right
 *   "grid"           CxR
 *   "gap"            L
 *   "dpi"            1..10000
 *   "dpi-from-file"  on | off | auto (on until a resolution is set, by
 *                    "dpi" or PAGINO_DPI; PAGINO_DPI_FROM_FILE 2)
 *   "compression"    stored | compact
 *   "auto-orient", "format-by-content"
 *                    on | off (also yes/no, true/false, 1/0)
 *   "order"          name | natural
 *   "threads"        auto | 1..1024 (PAGINO_THREADS; auto is 0)
 *   "title", "author", "subject", "keywords", "creator"
 *                    UTF-8 text ("" clears)
 *   "date"           now (the time of the call, in UTC), an ISO 8601 date
 *                    YYYY-MM-DD, optionally with a time THH:MM or
 *                    THH:MM:SS (a fraction of a second is dropped) and Z
 *                    or an offset +HH:MM, or a PDF date D:YYYYMMDDHHmmSS
 *                    as pagino_set_info takes it ("" clears); every field
 *                    must be real
 *   "pdfa"           off | 1b | 2b | 2u | 3b
 *   "flatten", "bookmarks", "fit-window", "center-window", "display-title"
 *                    on | off
 *   "direction"      l2r | r2l | unset
 *   "page-layout"    single | one-column | two-left | two-right | unset
 *   "page-mode"      none | outline | fullscreen | unset
 *   "page-labels"    i:N,S or I:N,S (the first N pages numbered in lower or
 *                    upper case roman numbers, the rest in arabic from S),
 *                    or off
 *   "preset"         tool: the defaults of the pagino tool and the Python
 *                    package (compact documents, natural order, formats by
 *                    content, dpi-from-file auto); library: the defaults of
 *                    a new context for those same settings
 * Returns 1, or 0 for an unknown name (PAGINO_STATUS_UNKNOWN_SETTING) or a
 * text it does not take (PAGINO_STATUS_BAD_SETTING, the setting's refusal
 * in the words of the table): nothing changes, and the context's last
 * error and message say why (naming the setting and the text). */
PAGINO_API int pagino_context_set_text(pagino_context *ctx, const char *name, const char *value);

/* pagino_context_set_text on the default context. */
PAGINO_API int pagino_set_text(const char *name, const char *value);

/* ---- The table of settings ------------------------------------------------
 * Every setting pagino_context_set_text takes, described once, so that the
 * tool's options, its manual, the bindings' keywords and any program that
 * shows settings to people say what the parser does: the name, the texts it
 * takes (keywords with a line of help each, or a range and a unit), its
 * default, the words it refuses a value with, and a sentence of help.
 * Records and texts are the library's, constant, valid for the whole run,
 * and safe to read from any thread.
 *
 * Both records may grow at their end in later versions, never change
 * otherwise: "size" is the record's size in the library that answers, so a
 * member lies within it when its offset plus its size is at most "size". */

typedef enum pagino_setting_kind {
    PAGINO_SETTING_KEYWORD = 0, /* one of its values */
    PAGINO_SETTING_SWITCH = 1,  /* on or off (the values say which texts) */
    PAGINO_SETTING_INTEGER = 2, /* a whole number from min to max, or one of its values */
    PAGINO_SETTING_LENGTH = 3,  /* a length from min to max points */
    PAGINO_SETTING_MARGINS = 4, /* one, two or four lengths from min to max points */
    PAGINO_SETTING_PAPER = 5,   /* one of its values, or two lengths, min to max points each */
    PAGINO_SETTING_GRID = 6,    /* columns and rows, min to max each */
    PAGINO_SETTING_TEXT = 7,    /* UTF-8 text */
    PAGINO_SETTING_DATE = 8,    /* one of its values or forms */
    PAGINO_SETTING_PRESET = 9,  /* one of its values, each setting several others */
    PAGINO_SETTING_PAGE_LABELS = 10 /* one of its values, or a form of numbers */
} pagino_setting_kind;

/* Flags of a value. */
#define PAGINO_VALUE_ALIAS 1u  /* taken, meaning what a listed value means; not listed */
#define PAGINO_VALUE_FORM 2u   /* a family or a form of texts ("A0-A10", "WxH"), not a text to give */
#define PAGINO_VALUE_MEMBER 4u /* taken as written, and one of the family of the FORM before it */

/* One value of a setting. */
typedef struct pagino_setting_value {
    uint32_t size;     /* sizeof the library's record */
    const char *text;  /* as pagino_context_set_text takes it, or the form it names */
    const char *help;  /* a few words on what it gives; "" for members and aliases */
    int32_t number;    /* what pagino_context_set takes for it; -1 when it has no number */
    uint32_t flags;    /* PAGINO_VALUE_* */
} pagino_setting_value;

/* One setting. */
typedef struct pagino_setting_info {
    uint32_t size;            /* sizeof the library's record */
    const char *name;         /* as pagino_context_set_text takes it: "page-size" */
    int32_t kind;             /* pagino_setting_kind */
    int32_t option;           /* the pagino_option it sets, or -1 */
    const char *form;         /* the value in a word, as a usage line shows it: "N", "CxR",
                               * "portrait|landscape|auto|as-given" */
    const char *default_text; /* a new context's, as the parser takes it; "" for none */
    const char *tool_default; /* after the "tool" preset; the same text where it is the same */
    double min, max;          /* the range of numbers and lengths (both included); 0, 0 for none */
    const char *unit;         /* of min and max: "pt", "dpi", ""; lengths take units of their own */
    const char *expected;     /* what a refused text is not: "a whole number from 1 to 10000",
                               * as the message says (dpi: "0" is not ...) */
    const char *help;         /* a sentence or two */
    int32_t value_count;      /* its values, for pagino_setting_value_at */
} pagino_setting_info;

/* The number of settings, and each of them in the order a list of options
 * shows them (0 to the count less one); NULL for any other index. */
PAGINO_API int32_t pagino_setting_count(void);
PAGINO_API const pagino_setting_info *pagino_setting_at(int32_t index);

/* The setting of a name in any case, as pagino_context_set_text finds it,
 * or NULL. */
PAGINO_API const pagino_setting_info *pagino_setting_find(const char *name);

/* The values of a setting in the order it lists them (0 to its
 * value_count less one), or NULL for another index or a record that is
 * not the library's. */
PAGINO_API const pagino_setting_value *pagino_setting_value_at(const pagino_setting_info *setting,
                                                               int32_t index);

/* The i-th (from 0) warning about the context's settings as they stand: a
 * setting away from its default that has no effect with the others, in the words
 * of its refusals: fit: "fill" has no effect on image-sized pages without
 * a grid.  So far: fit and align on image-sized pages without a
 * grid, orientation on image-sized pages, a gap without a grid.  NULL past
 * the last.  The text stays valid until the next call on the context. */
PAGINO_API const char *pagino_context_setting_warning(pagino_context *ctx, int32_t index);

/* The setting the i-th warning is about (its record, as pagino_setting_find
 * gives it), or NULL past the last. */
PAGINO_API const pagino_setting_info *pagino_context_setting_warning_about(pagino_context *ctx,
                                                                        int32_t index);

/* pagino_context_setting_warning with the setting's name given by the
 * caller (the tool's flag, a binding's keyword; quoted as
 * pagino_context_last_message_as quotes it; NULL or "" leaves it out, and
 * the ": " after it).  The text stays valid until the next call on the
 * context. */
PAGINO_API const char *pagino_context_setting_warning_as(pagino_context *ctx, int32_t index,
                                                         const char *name);

/* ---- Page layout --------------------------------------------------------
 * Every conversion lays its pictures out on pages by these settings of its
 * context (the calls without one: of the default context).
 *
 * Lengths: a decimal number ("12", "0.5", ".5"; no sign, no exponent) and
 * an optional unit: pt (1/72 inch, the default), in, mm or cm.
 *
 * Paper ("page-size"): "image", the default, makes each page the picture
 * at its resolution (plus the margins), whatever its size; a paper name in
 * any case: ISO A0-A10, B0-B10, C0-C10 (ISO 216/269 millimetres; A4 and A3
 * written as 595.28 x 841.89 and 841.89 x 1190.55 pt, the sizes of modes 1
 * and 3, so that a mode and its paper name give the same pages), letter
 * (612 x 792 pt), legal (612 x 1008), tabloid (792 x 1224), ledger
 * (1224 x 792), executive (522 x 756), half-letter (396 x 612); or "WxH",
 * two lengths ("210mmx297mm", "8.5inx11in", "400x300"; a unit written only
 * after H applies to both: "210x297mm").  A paper of a side below 3 or above
 * 14400 pt is refused.
 *
 * Orientation: "portrait" turns a wide paper upright (height >= width),
 * "landscape" turns a tall one (width > height; a square paper stays as it
 * is), "auto" turns each page so that its long side runs along its
 * picture's long side, after the EXIF orientation (a square picture keeps
 * the paper as given; a page of several pictures takes the way that shows
 * them larger, fitted into their cells).  "as-given" (the default) keeps
 * the paper as named or sized.  Orientation does not apply to image paper.
 *
 * Margins: one length for every side, "V:H" (top and bottom, left and
 * right) or "T:R:B:L" (CSS order), 0 to 14400 pt each.  On fixed paper
 * they leave the area the pictures go into; on image paper they make a
 * border around it.
 *
 * Fit of a picture (its size at its resolution) in its area: "into"
 * (default) scales it up or down to fit whole; "shrink" only down, "enlarge"
 * only up (others stay at their resolution's size); "fill" covers the whole
 * area, keeping the aspect; "exact" stretches it to the area; "none" keeps
 * it at its resolution's size.  Whatever overflows the area is clipped to
 * it.  Alignment says where the picture sits in its area, and for one
 * larger than the area which part stays in view (as CSS object-position).
 *
 * Grid: "CxR" (1..100 each) cells per page, "gap" between them; the
 * pictures fill the cells left to right, top to bottom, and the last page
 * may be partly empty.  On image paper every cell of a page is as wide as
 * the page's widest picture and as tall as its tallest, and the page is the
 * cells, the gaps and the margins (each picture is then fitted into its
 * cell as the fit says: "into" enlarges the smaller ones, "shrink" or
 * "none" keeps them at their size).  Pages are still written one at a time:
 * memory holds the pictures of about one page.
 *
 * The typed calls below take points, for programs that compute sizes; each
 * returns 1, or 0 with nothing changed for a value it does not take (status
 * PAGINO_STATUS_BAD_VALUE, the message saying the range). */

/* The paper: width and height 3..14400 pt, or 0 and 0 for image paper. */
PAGINO_API int pagino_context_set_paper(pagino_context *ctx, double width_pt, double height_pt);

/* The margins, each 0..14400 pt. */
PAGINO_API int pagino_context_set_margins(pagino_context *ctx, double top, double right,
                                          double bottom, double left);

/* The gap between the cells of a grid, 0..14400 pt. */
PAGINO_API int pagino_context_set_gap(pagino_context *ctx, double pt);

/* Whether the settings together can lay out pages (margins and gaps that
 * leave room on the paper, in every orientation the settings allow): 1,
 * or 0 with the reason in the context's last error.  Every conversion
 * makes the same check before it reads any input. */
PAGINO_API int pagino_context_check(pagino_context *ctx);

/* What kind of failure the context's last conversion (or text setting)
 * met, beside its message: PAGINO_ERROR_NONE after a success. */
typedef enum pagino_error_kind {
    PAGINO_ERROR_NONE = 0,
    PAGINO_ERROR_ARGUMENTS = 1,    /* bad arguments, or a bad setting */
    PAGINO_ERROR_INPUT_OPEN = 2,   /* an input could not be opened or read */
    PAGINO_ERROR_INPUT_FORMAT = 3, /* an input is no image file of a format taken */
    PAGINO_ERROR_INPUT_DAMAGED = 4,     /* an image file is damaged */
    PAGINO_ERROR_INPUT_UNSUPPORTED = 5, /* a kind of image not taken */
    PAGINO_ERROR_OUTPUT = 6,       /* the output could not be made or written */
    PAGINO_ERROR_MEMORY = 7,       /* out of memory */
    PAGINO_ERROR_TOO_LARGE = 8,    /* an image or the document is too large */
    PAGINO_ERROR_STOPPED = 9,      /* the progress or the write callback, or the stop flag, stopped it */
    PAGINO_ERROR_OUTPUT_IS_INPUT = 10 /* the output is one of the inputs: refused before any work */
} pagino_error_kind;
PAGINO_API pagino_error_kind pagino_context_last_error_kind(const pagino_context *ctx);

/* ---- Statuses -------------------------------------------------------------
 * Every failure the library reports has a status: a stable number, never
 * reused or renumbered, in the hundred of its error kind (kind * 100 plus a
 * number within it), so that a program can tell failures apart without
 * reading texts.  Each has a short text in plain words (pagino_status_text)
 * and makes a message of the form "NAME: WHAT" or "NAME: WHAT: REASON" (see
 * pagino_context_last_message), where REASON is the system's text for the
 * errno behind it (marked "+ errno" below) or, for the settings, the
 * setting's own refusal.  New statuses may be added in later versions; a
 * program should take an unknown one by its kind (pagino_status_kind). */
typedef enum pagino_status {
    PAGINO_OK = 0,

    /* PAGINO_ERROR_ARGUMENTS */
    PAGINO_STATUS_BAD_ARGUMENTS = 100,      /* "bad arguments": NULL, a count below 1, no output */
    PAGINO_STATUS_BAD_SETTING = 101,        /* a text a setting does not take; the message
                                               is the setting's refusal */
    PAGINO_STATUS_UNKNOWN_SETTING = 102,    /* "unknown setting" */
    PAGINO_STATUS_NO_ROOM = 103,            /* settings that leave no room for a page;
                                               the message names them */
    PAGINO_STATUS_NULL_PATH = 104,          /* "a path in the list is NULL" */
    PAGINO_STATUS_PATH_TOO_LONG = 105,      /* "an entry's path is longer than 4095 bytes" */
    PAGINO_STATUS_BAD_PAGE_SIZE_MODE = 106, /* "bad page size mode" (pdf_write) */
    PAGINO_STATUS_BAD_IMAGE = 107,          /* "bad image": a record or page the PDF writer
                                               cannot take */
    PAGINO_STATUS_IMAGE_DATA_NOT_KEPT = 108, /* "image data not kept" */
    PAGINO_STATUS_PDFA_TEXT = 110,          /* "a control character, which PDF/A's XMP metadata
                                               cannot hold": about the setting (title...) */
    PAGINO_STATUS_CONVERTING = 111,         /* "the context is converting (a call from its
                                               progress callback)": see Contexts */
    PAGINO_STATUS_BAD_VALUE = 112,          /* a value a typed setter does not take; the message
                                               is the setter's refusal */
    PAGINO_STATUS_UNKNOWN_INFO_KEY = 113,   /* "not a document information key": about the key */

    /* PAGINO_ERROR_INPUT_OPEN */
    PAGINO_STATUS_CANNOT_OPEN = 200,        /* "cannot open" + errno */
    PAGINO_STATUS_CANNOT_READ = 201,        /* "cannot read" + errno: opened, but a read failed */
    PAGINO_STATUS_NOT_REGULAR_FILE = 202,   /* "not a regular file": a FIFO, device or socket */
    PAGINO_STATUS_CANNOT_OPEN_DIRECTORY = 203, /* "cannot open" + errno, of a directory */

    /* PAGINO_ERROR_INPUT_FORMAT */
    PAGINO_STATUS_NOT_IMAGE = 300,          /* "not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file" */
    PAGINO_STATUS_EMPTY_FILE = 301,         /* "empty file" */
    PAGINO_STATUS_NOT_IMAGE_NAME = 302,     /* "not named .png, .jpg, .jpeg, .tif, ... or .jpx" */
    PAGINO_STATUS_NO_IMAGES = 303,          /* "no image files in directory" */
    PAGINO_STATUS_NOT_PNG = 304,            /* "not a PNG file": named so, or decoded as one */
    PAGINO_STATUS_NOT_JPEG = 305,           /* "not a JPEG file": named so */
    PAGINO_STATUS_EMPTY_IMAGE = 306,        /* "empty": an image in memory of no bytes */
    PAGINO_STATUS_CUT_PNG_SIGNATURE = 307,  /* "ends within the PNG signature" */
    PAGINO_STATUS_CUT_JPEG_SIGNATURE = 308, /* "ends within the JPEG signature" */
    PAGINO_STATUS_NOT_TIFF = 309,           /* "not a TIFF file": named so */
    PAGINO_STATUS_NOT_GIF = 310,            /* "not a GIF file": named so */
    PAGINO_STATUS_NOT_BMP = 311,            /* "not a BMP file": named so */
    PAGINO_STATUS_NOT_PNM = 312,            /* "not a netpbm file": named .pbm, .pgm, .ppm, .pam or .pnm */
    PAGINO_STATUS_NOT_JP2 = 313,            /* "not a JPEG 2000 file": named .jp2, .j2k or .jpx */

    /* PAGINO_ERROR_INPUT_DAMAGED */
    PAGINO_STATUS_JPEG_DAMAGED = 400,       /* "damaged JPEG" */
    PAGINO_STATUS_INPUT_CHANGED = 401,      /* "changed during the conversion" */
    PAGINO_STATUS_JPEG_NO_SCAN = 402,       /* "damaged JPEG: no image data": headers without a
                                               scan, or a scan without coded data */
    PAGINO_STATUS_PNG_TRUNCATED_CHUNK = 410, /* "damaged PNG: truncated chunk" */
    PAGINO_STATUS_PNG_BAD_HEADER = 411,     /* "damaged PNG: bad image header" */
    PAGINO_STATUS_PNG_BAD_PALETTE = 412,    /* "damaged PNG: bad palette" */
    PAGINO_STATUS_PNG_MISSING_CHUNKS = 413, /* "damaged PNG: no image header or no image data" */
    PAGINO_STATUS_PNG_INTERLACE_METHOD = 414, /* "unsupported PNG: unknown interlace method" */
    PAGINO_STATUS_PNG_COLOR_TYPE = 415,     /* "unsupported PNG: color type" */
    PAGINO_STATUS_PNG_NO_PALETTE = 416,     /* "damaged PNG: no palette" */
    PAGINO_STATUS_PNG_BIT_DEPTH = 417,      /* "unsupported PNG: bit depth" */
    PAGINO_STATUS_PNG_PALETTE_16 = 418,     /* "unsupported PNG: 16-bit palette" */
    PAGINO_STATUS_PNG_ZLIB_HEADER = 419,    /* "damaged PNG: corrupt compressed data" (its header) */
    PAGINO_STATUS_PNG_INFLATE = 420,        /* "damaged PNG: corrupt compressed data" */
    PAGINO_STATUS_PNG_CHECKSUM = 421,       /* "damaged PNG: checksum mismatch in the compressed data" */
    /* The other formats' damage, each followed in the message by the
     * decoder's own words ("damaged TIFF: image data ends early"). */
    PAGINO_STATUS_TIFF_DAMAGED = 430,       /* "damaged TIFF" */
    PAGINO_STATUS_GIF_DAMAGED = 431,        /* "damaged GIF" */
    PAGINO_STATUS_BMP_DAMAGED = 432,        /* "damaged BMP" */
    PAGINO_STATUS_PNM_DAMAGED = 433,        /* "damaged netpbm file" */
    PAGINO_STATUS_JP2_DAMAGED = 434,        /* "damaged JPEG 2000 file" */

    /* PAGINO_ERROR_INPUT_UNSUPPORTED */
    PAGINO_STATUS_JPEG_12_BIT = 500,        /* "unsupported JPEG: only 8-bit JPEG files can go into a PDF" */
    PAGINO_STATUS_JPEG_TWO_COMPONENTS = 501, /* "unsupported JPEG: a 2-component JPEG has no PDF
                                                colour space" */
    PAGINO_STATUS_JPEG_LOSSLESS = 502,      /* "unsupported JPEG: lossless JPEG" */
    PAGINO_STATUS_JPEG_HIERARCHICAL = 503,  /* "unsupported JPEG: hierarchical JPEG" */
    PAGINO_STATUS_JPEG_ARITHMETIC = 504,    /* "unsupported JPEG: arithmetic-coded JPEG" */
    /* What a part of PDF/A cannot hold (setting "pdfa"). */
    PAGINO_STATUS_PDFA_TRANSPARENCY = 510,  /* "not for PDF/A-1: transparency (...)" */
    PAGINO_STATUS_PDFA_16_BIT = 511,        /* "not for PDF/A-1: 16-bit samples (...)" */
    PAGINO_STATUS_PDFA_CMYK_NO_PROFILE = 512, /* "not for PDF/A: a CMYK JPEG without a CMYK
                                                 profile of its own" */
    PAGINO_STATUS_PDFA_1_PROFILE_VERSION = 513, /* "not for PDF/A-1: an ICC profile of version 4
                                                   or later" */
    PAGINO_STATUS_PDFA_PROFILE_VERSION = 514, /* "not for PDF/A: an ICC profile of version 5 or
                                                 later" */
    PAGINO_STATUS_PDFA_PAGE_UNIT = 515,     /* "not for PDF/A-1: a page longer than 14400 pt" */
    PAGINO_STATUS_PDFA_1_JPEG2000 = 516,    /* "not for PDF/A-1: a JPEG 2000 image" */
    PAGINO_STATUS_PDFA_CMYK_PICTURE = 517,  /* "not for PDF/A: a CMYK picture without a CMYK
                                               profile of its own" (not a JPEG file) */
    /* Kinds of the other formats not taken, each named in the message by
     * the decoder ("unsupported TIFF: compression 6 (old-style JPEG) is
     * not supported"). */
    PAGINO_STATUS_TIFF_UNSUPPORTED = 520,   /* "unsupported TIFF" */
    PAGINO_STATUS_BMP_UNSUPPORTED = 521,    /* "unsupported BMP" */
    PAGINO_STATUS_PNM_UNSUPPORTED = 522,    /* "unsupported netpbm file" */
    PAGINO_STATUS_JP2_UNSUPPORTED = 523,    /* "unsupported JPEG 2000 file" */
    PAGINO_STATUS_JP2_ALPHA = 524,          /* "unsupported JPEG 2000 file: an alpha channel, which PDF
                                               readers do not all draw" */

    /* PAGINO_ERROR_OUTPUT */
    PAGINO_STATUS_OUTPUT_OPEN = 600,        /* "cannot write output" + errno: not opened or made */
    PAGINO_STATUS_OUTPUT_WRITE = 601,       /* "cannot write output" + errno: a write failed */
    PAGINO_STATUS_OUTPUT_IS_DIRECTORY = 602, /* "output is a directory" */
    PAGINO_STATUS_OUTPUT_NO_DIRECTORY = 603, /* "output directory does not exist" */

    /* PAGINO_ERROR_MEMORY */
    PAGINO_STATUS_OUT_OF_MEMORY = 700,      /* "out of memory" */

    /* PAGINO_ERROR_TOO_LARGE */
    PAGINO_STATUS_IMAGE_TOO_LARGE = 800,    /* "image too large" */
    PAGINO_STATUS_DOCUMENT_TOO_LARGE = 801, /* "the document is too large" */

    /* PAGINO_ERROR_STOPPED */
    PAGINO_STATUS_STOPPED = 900,            /* "stopped by the progress callback" */
    PAGINO_STATUS_WRITE_STOPPED = 901,      /* "stopped by the write callback" */
    PAGINO_STATUS_STOP_FLAG = 902,          /* "stopped by the stop flag" */

    /* PAGINO_ERROR_OUTPUT_IS_INPUT */
    PAGINO_STATUS_OUTPUT_IS_INPUT = 1000    /* "is also an input": the output is the same file
                                             * (device and inode) as an input */
} pagino_status;

/* The status of the context's last failure, of a conversion, a text setting
 * or a check; a conversion that succeeds sets PAGINO_OK, as it empties
 * pagino_context_last_error.  A NULL context gives PAGINO_OK. */
PAGINO_API pagino_status pagino_context_last_status(const pagino_context *ctx);

/* A status's short text in plain words ("cannot open", "damaged PNG:
 * truncated chunk"; "" for PAGINO_OK), or NULL for a number that is no
 * status.  Constant: never write or free it. */
PAGINO_API const char *pagino_status_text(pagino_status status);

/* A status's error kind: PAGINO_ERROR_NONE for PAGINO_OK, and for a number
 * that is no status (pagino_status_text gives NULL for it). */
PAGINO_API pagino_error_kind pagino_status_kind(pagino_status status);

/* A status's name as in this header without its prefix ("CANNOT_OPEN",
 * "PNG_TRUNCATED_CHUNK", "OK"), for bindings that name statuses, or NULL
 * for a number that is no status.  Every status is below 1100. */
PAGINO_API const char *pagino_status_name(pagino_status status);

/* The message of the context's last failure in plain words, as the tool
 * prints it after "pagino: ": "NAME: WHAT[: REASON]" where NAME is the input
 * (its path as given, or "image N" for the N-th image, from 1, of
 * pagino_convert_memory), the output's path, the directory or the setting
 * the failure is about, left out when it is about none of them
 * ("nope.png: cannot open: No such file or directory", "image 2: not a PNG
 * or JPEG file", "out.pdf: cannot write output: Permission denied", "out of
 * memory").  Unlike pagino_context_last_error it names no C call, and its
 * wording is the same whichever call failed.  A name that holds control
 * characters or bytes that are not UTF-8 is quoted as pagino_quote_name
 * quotes it.  "" where the status is PAGINO_OK; never NULL.  Any length. */
PAGINO_API const char *pagino_context_last_message(const pagino_context *ctx);

/* pagino_context_last_message with NAME given by the caller instead of the
 * library's (name quoted as there): a binding's keyword for a setting, the
 * tool's flag, the path of a file it passed in memory, the name of a
 * descriptor output.  A NULL or empty name leaves NAME out.  The text stays
 * valid until the next call on the context, beside the other texts of
 * it. */
PAGINO_API const char *pagino_context_last_message_as(const pagino_context *ctx, const char *name);

/* The entry of the list (from 0) that made the context's last conversion
 * fail, as pagino_context_last_failed_path names it; -1 when no entry did.
 * For pagino_convert_directory, the entry's place in the sorted names. */
PAGINO_API int32_t pagino_context_last_failed_index(const pagino_context *ctx);

/* The message pagino_context_last_message would give for status about name
 * (NULL or "" for none), with the system's errno err (0 for none), for a
 * program that finds a failure itself and words it as the library does.
 * Writes at most cap bytes into buf (NUL-terminated when cap > 0; buf may
 * be NULL when cap is 0) and returns the length of the whole message, so
 * that a larger buffer can be given when it is not below cap; 0 (and "")
 * for PAGINO_OK and for a number that is no status. */
PAGINO_API size_t pagino_status_message(pagino_status status, const char *name, int err,
                                        char *buf, size_t cap);

/* name as the library shows it in messages: unchanged when it holds no
 * control character (bytes 0-31 and 127, and U+0080-U+009F) and is valid
 * UTF-8; otherwise quoted for a POSIX shell as GNU ls shows such names
 * ("shell-escape-always"): in single quotes, a quote as '\'', and each run
 * of control characters and bytes that are not UTF-8 as $'...' with C
 * escapes (\r, \n, \t, ... and \ooo octal), e.g. 'names/my shot 1.png'$'\r'.
 * Writes and returns as pagino_status_message; NULL is taken as "". */
PAGINO_API size_t pagino_quote_name(const char *name, char *buf, size_t cap);

/* The system's errno behind the last failure (ENOENT for a missing input,
 * EACCES for an output the caller may not write...), or 0 when it had
 * none. */
PAGINO_API int pagino_context_last_errno(const pagino_context *ctx);

/* The message of the context's last failed conversion, or "" after a
 * success (at most 511 characters).  Never NULL.  Its wording is the
 * call's own and names it ("pagino_convert_files: failed on a.jpg"); see
 * pagino_context_last_message for the same failure in plain words. */
PAGINO_API const char *pagino_context_last_error(const pagino_context *ctx);

/* The input that made the context's last conversion fail: the path as given,
 * or "image N" (N counted from 1) for an image of pagino_convert_memory; ""
 * when the failure was not an input's and after a success.  Never NULL. */
PAGINO_API const char *pagino_context_last_failed_path(const pagino_context *ctx);

/* ---- Every bad entry, and the files a directory's conversion skipped ------
 * A list conversion that meets a bad entry writes nothing more, but still
 * checks every later entry (reads it and checks it as its load would,
 * keeping nothing), so that one run finds every bad input; the call fails
 * with the first, as above, and the context keeps them all (an entry of
 * several pictures once, by the first of them that fails).  A
 * conversion of a directory (and a listing of one) also keeps the files it
 * left out although they looked like pages: named as pictures but no
 * picture of a format taken by content, empty, or no regular files (see
 * pagino_convert_directory), each of which a program should warn about.
 * With the setting "strict" (PAGINO_STRICT) those fail the conversion
 * instead, as bad entries.
 *
 * A record and its texts belong to the context and stay valid until the
 * next call on it; "size" is the record's size in the library that
 * answers, which may grow at its end in later versions. */
typedef struct pagino_entry_report {
    uint32_t size;        /* sizeof the library's record */
    const char *path;     /* the entry as pagino_context_last_failed_path names one */
    int32_t index;        /* its place in the list (from 0; a directory's among its pages,
                           * in order), as pagino_context_last_failed_index gives one;
                           * -1 for a skipped file */
    int32_t status;       /* a pagino_status: why it failed, or why it was skipped */
    int32_t err;          /* the system's errno behind it, 0 when none */
    const char *message;  /* in plain words, as pagino_context_last_message makes them:
                           * "a.png: damaged PNG: truncated chunk", and for a skipped
                           * file "scans/p3.png: skipped: empty file" */
} pagino_entry_report;

/* The entries of the context's last conversion that failed, in list order
 * (the first is the one its last message names), 0 after a success and
 * when its failure was no entry's (bad arguments, the output); and the
 * i-th of them (from 0), or NULL past the last. */
PAGINO_API int32_t pagino_context_failure_count(const pagino_context *ctx);
PAGINO_API const pagino_entry_report *pagino_context_failure_at(const pagino_context *ctx,
                                                                int32_t index);

/* The files the context's last conversion or listing of a directory
 * skipped with a warning, in the directory's order (0 for any other
 * call), and the i-th of them, or NULL past the last. */
PAGINO_API int32_t pagino_context_skipped_count(const pagino_context *ctx);
PAGINO_API const pagino_entry_report *pagino_context_skipped_at(const pagino_context *ctx,
                                                                int32_t index);

/* Where a document goes: exactly one of
 *   path          a file, replaced only once the document is complete (as
 *                 pagino_multiple does);
 *   fd >= 0       an open descriptor, written and never closed (a failure
 *                 may leave part of a document written);
 *   buffer, size  on success *buffer is the document, the caller's to
 *                 release with pagino_free(), and *size its length; on any
 *                 failure they are set to NULL and 0.
 * Unused members must be NULL, and fd -1 (0 is a descriptor): an output with
 * none or several of them set fails with "bad arguments".  The helpers below
 * build each kind. */
typedef struct pagino_output {
    const char *path;
    int fd;
    uint8_t **buffer;
    uint64_t *size;
} pagino_output;

static inline pagino_output pagino_output_path(const char *path) {
    pagino_output o = {path, -1, NULL, NULL};
    return o;
}
static inline pagino_output pagino_output_fd(int fd) {
    pagino_output o = {NULL, fd, NULL, NULL};
    return o;
}
static inline pagino_output pagino_output_buffer(uint8_t **buffer, uint64_t *size) {
    pagino_output o = {NULL, -1, buffer, size};
    return o;
}

/* An image file held in memory; only read, never kept. */
typedef struct pagino_memory_image {
    const uint8_t *data;
    uint64_t size;
} pagino_memory_image;

/* One page per file, in list order (pagino_multiple on the context, with
 * its rules for outputs that are inputs and for inputs that are no
 * regular files).  Returns 1 or 0. */
PAGINO_API int pagino_convert_files(pagino_context *ctx, const char *const *paths,
                                    int32_t count, pagino_output out);

/* The image entries of a directory in the context's order
 * (pagino_directory on the context, with its rules for entries that are no
 * regular files or no pictures).  Returns the pages written, or 0. */
PAGINO_API int pagino_convert_directory(pagino_context *ctx, const char *dir,
                                        pagino_output out);

/* The entries of a directory as pagino_convert_directory sees them, for a
 * program that shows what a conversion will take or leave out: fn is
 * called for every entry whose name does not start with '.', with the
 * directory and the name joined by '/' and taken 1 for an entry that
 * becomes a page (by its name, or by its first bytes with
 * PAGINO_FORMAT_BY_CONTENT; never a FIFO, socket or device), else 0: the
 * pages first, in the context's
 * order, then the others in that order.  Names that differ only in case
 * come in the order of their bytes, so that a directory gives one order
 * however it lists its entries.  Returns the number of pages, or -1 when
 * the directory cannot be read (the context's last status, message and
 * errno say why: PAGINO_STATUS_CANNOT_OPEN_DIRECTORY, PATH_TOO_LONG or
 * OUT_OF_MEMORY) or ctx, dir or fn is NULL (PAGINO_STATUS_BAD_ARGUMENTS;
 * for a NULL ctx nothing is recorded).  A listing that succeeds leaves
 * no failure, and the files a conversion would skip with a warning listed
 * (pagino_context_skipped_at), as that conversion would list them. */
typedef void (*pagino_entry_fn)(const char *path, int32_t taken, void *user);
PAGINO_API int32_t pagino_context_list_directory(pagino_context *ctx, const char *dir,
                                                 pagino_entry_fn fn, void *user);

/* One page per image in memory, in list order, with the same settings,
 * checks and bytes as the same files converted by pagino_convert_files.
 * Each image's format is told by its first bytes, never by a name, as
 * pagino_file_format tells it: the PNG signature (89 50 4E 47 0D 0A 1A 0A),
 * the JPEG start (FF D8 FF), or those of the other formats.  An image that
 * starts as none of them fails with "pagino_convert_memory: image N is
 * neither PNG nor JPEG" (the call's words, which programs match), one that
 * ends inside the PNG or JPEG signature with "...: image N ends within its
 * PNG signature" (or JPEG), an empty one with "...: image N is empty"; the
 * failing path is then "image N".  JPEG data is copied into the document
 * as it stands, the others decoded or passed through as a file's would be.  The images must stay unchanged during the call.  Returns 1
 * or 0. */
PAGINO_API int pagino_convert_memory(pagino_context *ctx, const pagino_memory_image *images,
                                     int32_t count, pagino_output out);

/* ---- Outputs that can grow ----------------------------------------------
 * pagino_output is passed by value, so it can never take another member
 * without breaking every program built against it.  pagino_output2 is the
 * form that can: it is passed by pointer and starts with its own size, so
 * that a later header may add members at its end and kinds of output, and
 * a library tells the record it is given by its size:
 *   - a record shorter than this first form (a zero-initialised one, whose
 *     size is 0) is refused, as is kind PAGINO_OUTPUT_NONE (also 0): no
 *     forgotten member ever means descriptor 0 or a NULL path;
 *   - members beyond the ones a library knows are ignored, so a later
 *     member that must not be ignored comes with a kind of its own, which
 *     an older library refuses ("bad arguments").
 * Build it with the helpers below (they set size and kind), or set size to
 * sizeof(pagino_output2), kind, and that kind's members; the others are
 * not read.  The calls that take it are the context calls with a 2: they
 * do what the calls without it do, with the same messages but for the
 * call's name.
 *
 * The write callback: the document is handed to write(user, data, size)
 * in order, as it is written, in pieces of at least one byte (their sizes
 * are the library's: a megabyte or so, or a large piece of a picture
 * whole), on the thread that called the conversion, during the call.  data
 * is valid only during the call.  The callback returns 0 to take the piece,
 * anything else to stop: the conversion then ends at once, calls write no
 * more and fails with "CALL: stopped by the write callback" (status
 * PAGINO_STATUS_WRITE_STOPPED, kind PAGINO_ERROR_STOPPED).  As with a
 * descriptor, a conversion that fails after its first piece leaves a part
 * of a document with the callback, which the caller drops.  A call the
 * callback makes on the converting context is refused (see Contexts). */
typedef int (*pagino_write_fn)(void *user, const uint8_t *data, size_t size);

typedef enum pagino_output_kind {
    PAGINO_OUTPUT_NONE = 0,     /* refused */
    PAGINO_OUTPUT_PATH = 1,     /* path, as pagino_output's */
    PAGINO_OUTPUT_FD = 2,       /* fd >= 0, as pagino_output's */
    PAGINO_OUTPUT_BUFFER = 3,   /* buffer and buffer_size, as pagino_output's
                                 * buffer and size */
    PAGINO_OUTPUT_CALLBACK = 4  /* write, and user handed back to it */
} pagino_output_kind;

typedef struct pagino_output2 {
    uint32_t size;          /* sizeof(pagino_output2) of the caller's header */
    int32_t kind;           /* pagino_output_kind */
    const char *path;
    int fd;
    uint8_t **buffer;
    uint64_t *buffer_size;
    pagino_write_fn write;
    void *user;
} pagino_output2;

static inline pagino_output2 pagino_output2_path(const char *path) {
    pagino_output2 o = {sizeof(pagino_output2), PAGINO_OUTPUT_PATH, path, -1, NULL, NULL, NULL, NULL};
    return o;
}
static inline pagino_output2 pagino_output2_fd(int fd) {
    pagino_output2 o = {sizeof(pagino_output2), PAGINO_OUTPUT_FD, NULL, fd, NULL, NULL, NULL, NULL};
    return o;
}
static inline pagino_output2 pagino_output2_buffer(uint8_t **buffer, uint64_t *size) {
    pagino_output2 o = {sizeof(pagino_output2), PAGINO_OUTPUT_BUFFER, NULL, -1, buffer, size, NULL,
                        NULL};
    return o;
}
/* The callback exists only in this form, so its helper needs no 2. */
static inline pagino_output2 pagino_output_callback(pagino_write_fn write, void *user) {
    pagino_output2 o = {sizeof(pagino_output2), PAGINO_OUTPUT_CALLBACK, NULL, -1, NULL, NULL, write,
                        user};
    return o;
}

/* pagino_convert_files, pagino_convert_memory and pagino_convert_directory
 * to an output of the growing form.  A NULL out, or one refused as above,
 * fails with "CALL: bad arguments" (PAGINO_STATUS_BAD_ARGUMENTS). */
PAGINO_API int pagino_convert_files2(pagino_context *ctx, const char *const *paths,
                                     int32_t count, const pagino_output2 *out);
PAGINO_API int pagino_convert_memory2(pagino_context *ctx, const pagino_memory_image *images,
                                      int32_t count, const pagino_output2 *out);
PAGINO_API int pagino_convert_directory2(pagino_context *ctx, const char *dir,
                                         const pagino_output2 *out);

/* Releases a buffer the library handed out (see Ownership above); NULL is
 * fine.  For programs whose free() is not the C library's the library uses
 * (another runtime's, a binding's, a WebAssembly host's). */
PAGINO_API void pagino_free(void *buffer);

/* The version of the library that runs, as "MAJOR.MINOR.PATCH", and as
 * PAGINO_VERSION_NUMBER of the header it was built with. */
PAGINO_API const char *pagino_version(void);
PAGINO_API int32_t pagino_version_number(void);

/* 1 when the library that runs serves a program built against the header
 * of version major.minor, else 0: the same major version and a minor one at
 * least as high, except that while the major version is 0 every minor
 * version may change calls and records, so it must be the same.  A program
 * checks the header it was built with before its first other call:
 *     if (!pagino_version_check(PAGINO_VERSION_MAJOR, PAGINO_VERSION_MINOR))
 * The CMake package makes the same promise to find_package. */
PAGINO_API int pagino_version_check(int32_t major, int32_t minor);

/* What a file is by its first bytes, as PAGINO_FORMAT_BY_CONTENT takes it:
 * 1 PNG (its 8-byte signature), 2 JPEG (FF D8 FF), 3 TIFF ("II" or "MM",
 * then 42 or 43 for BigTIFF), 4 GIF ("GIF87a", "GIF89a"), 5 BMP ("BM" and
 * a 14-byte file header), 6 netpbm ("P1" to "P7" and a blank or '#'),
 * 7 JPEG 2000 (a JP2 signature box, or a raw codestream's SOC and SIZ),
 * 0 none of them (also a file shorter than a signature), -1 when it cannot
 * be opened or read, or is not a regular file; then *err (when err is not
 * NULL) holds the system's errno (EISDIR for a directory, EINVAL for a
 * device, FIFO or socket), else 0.  Reads at most 14 bytes; never opens
 * anything but a regular file (a FIFO's writer is never let in). */
PAGINO_API int pagino_file_format(const char *path, int *err);

/* Sorts count paths in place in the order the context gives a directory's
 * files (PAGINO_ORDER: by name without regard to ASCII case, or natural
 * order), so that a list of files and the same files in a directory become
 * the same pages.  Paths that the order ties keep their given order.
 * Returns 1, or 0 (nothing changed) for a NULL context, list or path, or
 * when memory runs out. */
PAGINO_API int pagino_context_sort_paths(const pagino_context *ctx, const char **paths,
                                         int32_t count);

/* ---- PDF writer --------------------------------------------------------- */

/* One page image.  Exactly one of rgba and jpeg is set.  rgba: width x height
 * pixels, 4 bytes each (R, G, B, A), rows from the top, no padding.  jpeg:
 * a whole JPEG file of jpeg_size bytes with jpeg_components (1, 3 or 4)
 * components, embedded unchanged.  The record and its buffer stay the
 * caller's: pdf_write only reads them. */
typedef struct pdf_image {
    int32_t width;
    int32_t height;
    uint8_t *rgba;
    uint8_t *jpeg;
    uint64_t jpeg_size;
    int32_t jpeg_components;
} pdf_image;

/* Writes count images as a PDF file, one per page, with the page-size mode
 * and resolution given, in the compression mode set by
 * pagino_set_compression (stored: PDF 1.4 with uncompressed pixels).
 * Returns 1 on success, 0 on failure.  *message is always set: to "" on
 * success, else to a constant text of the writer's.  Every record is checked
 * before anything is written; the document replaces an existing file at
 * path only once it is complete (see pagino_single). */
PAGINO_API int pdf_write(const char *path, const pdf_image *const *images,
                         int32_t count, int32_t page_size_mode, int32_t dpi,
                         const char **message);

/* ---- Codecs -------------------------------------------------------------- */

/* Decodes a raw deflate stream (RFC 1951, no zlib wrapper) into dst, which
 * holds capacity bytes.  Returns the number of bytes written, or -1 on any
 * error (corrupt or truncated data, or output that would not fit).  Nothing
 * is allocated. */
PAGINO_API int64_t zo_inflate(const uint8_t *src, uint64_t src_size,
                              uint8_t *dst, uint64_t capacity);

/* Decodes a PNG file, interlaced (Adam7) or not, to RGBA8 (16-bit samples
 * keep their high byte; tRNS applies to palette and 1- to 8-bit grey
 * images; a palette index beyond the palette yields opaque black).  Returns
 * a buffer of *width x *height x 4 bytes, to release with pagino_free(), or
 * NULL.  *width and *height are 0 unless it succeeds; *message is set to ""
 * or to the decoder's message. */
PAGINO_API uint8_t *zo_png_decode(const char *path, int32_t *width,
                                  int32_t *height, const char **message);

/* Writes RGBA8 pixels as an 8-bit RGBA PNG with stored (uncompressed) image
 * data.  Returns 1 if the whole file was written, else 0; no file is created
 * for bad arguments or images it cannot hold. */
PAGINO_API int zo_png_write(const char *path, int32_t width, int32_t height,
                            const uint8_t *rgba);

/* Reads width, height and component count (1..4) from the first baseline or
 * progressive frame header of a JPEG file.  Returns 1, or 0 leaving the
 * outputs untouched.  Reports no message. */
PAGINO_API int zo_jpeg_info(const char *path, int32_t *width, int32_t *height,
                            int32_t *components);

/* Decodes a JPEG file to RGBA8.  As zo_jpeg_decode_impl, after reading the
 * file whole. */
PAGINO_API uint8_t *zo_jpeg_decode(const char *path, int32_t *width,
                                   int32_t *height, const char **message);

/* Decodes JPEG bytes (8-bit, Huffman-coded, baseline or progressive) to
 * RGBA8.  Returns a buffer of *width x *height x 4 bytes, to release with
 * pagino_free(), or NULL with *width = *height = 0.  *message is set to ""
 * or to the decoder's message.  The input is only read.  A frame of more than 1000 scans is
 * refused before any is decoded ("jpeg: more than 1000 scans (no encoder
 * writes so many)"), so that the time a decode takes follows the picture. */
PAGINO_API uint8_t *zo_jpeg_decode_impl(const uint8_t *data, uint64_t size,
                                        int32_t *width, int32_t *height,
                                        const char **message);

/* Writes RGBA8 pixels (alpha ignored) as a baseline JFIF file with the
 * example tables of ITU-T T.81 Annex K, no subsampling.  Returns 1 if the
 * whole file was written, else 0; no file is created for bad arguments. */
PAGINO_API int zo_jpeg_write(const char *path, int32_t width, int32_t height,
                             const uint8_t *rgba);

#ifdef __cplusplus
}
#endif

#endif /* PAGINO_H */
