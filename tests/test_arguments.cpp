// Every exported call given NULL where it takes a pointer and sizes or
// values it cannot take: it returns its failure value, leaves a message
// where it has a place for one, creates no file and never crashes.  One row
// per call; a last check reads pagino.h so that a call added without a row
// fails here.
#include "pagino.h"
#include "support.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Builds a table from call name to lambda: rows() adds its own entries, then hands the same map to
// lookup_rows, output2_rows and report_rows. The first test walks the map and gives each row a
// fresh world, so a setting or message in one row's context does not reach the next; the second
// test compares the map's keys with the header's declarations. The calls without a context share
// one state across rows, so many of those rows call pagino_cleanup before each case to drop an
// older message. Small helpers hold the checks that rows share, and some lambdas return a whole
// row body for several calls of one signature.
struct context_deleter {
    void operator()(pagino_context *c) const { pagino_context_free(c); }
};
using context_ptr = std::unique_ptr<pagino_context, context_deleter>;

// What every row works on: a good JPEG and PNG on disk and in memory, a
// folder of them, and places for outputs that must stay absent.
struct world {
    // Must stay the first member: members are initialised in the order of declaration, and the
    // paths below are made by calling tmp.file. Destruction runs the other way, so the context
    // goes before the folder.
    temp_dir tmp;
    // Both images lie under dir, so the constructor has to make that folder before it writes them.
    // The directory rows convert exactly these two files.
    std::string jpeg = tmp.file("in/a.jpg"), png = tmp.file("in/b.png"), dir = tmp.file("in");
    // A path only; nothing in world creates the file. A row that converts with success and then
    // needs the path absent has to remove the file itself.
    std::string out = tmp.file("out.pdf");
    bytes jpeg_bytes, png_bytes;
    // May hold NULL if the library gives no context. The test asserts on it before a row runs, so
    // rows use it unchecked.
    context_ptr ctx{pagino_context_new()};
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor. A failed mkdir is reported and the writes below are still tried.
    world() {
        EXPECT_EQ(run("mkdir " + shell_quote(dir)), 0);
        // The bytes stay in memory as well as on disk, so the memory rows convert the same images
        // as the file rows, and a row can later check that the JPEG on disk is unchanged.
        jpeg_bytes = read_file(corpus("jpeg/testorig.jpg"));
        png_bytes = read_file(corpus("pngsuite/basn6a08.png"));
        write_file(jpeg, jpeg_bytes);
        write_file(png, png_bytes);
    }
    // The context's message after a refused call: its own, of kind ARGUMENTS.
    // Its status is the one table's, whose message in plain words it gives.
    void refused(const char *what) const {
        // Reads the context's last error, so it has to follow the refused call directly. It fits
        // only calls given a context: one given NULL has nowhere to leave a message, and rows
        // check just its return value.
        EXPECT_GT(std::strlen(pagino_context_last_error(ctx.get())), 0u) << what;
        EXPECT_EQ(pagino_context_last_error_kind(ctx.get()), PAGINO_ERROR_ARGUMENTS) << what;
        // The kind is reached a second way, from the stored status through pagino_status_kind. A
        // status that is filed under another kind than the one the context reports fails here.
        EXPECT_EQ(pagino_status_kind(pagino_context_last_status(ctx.get())), PAGINO_ERROR_ARGUMENTS) << what;
        EXPECT_GT(std::strlen(pagino_context_last_message(ctx.get())), 0u) << what;
    }
    // Called once after a list of cases, it notices a file left by any of them but does not tell
    // which. It looks at out alone.
    void no_output(const char *what) const { EXPECT_FALSE(file_exists(out)) << what; }
};

// A message slot that must be written: it starts out pointing at a text no
// call returns.
constexpr const char *kUnset = "(unset)";

// For messages whose kind is not checked, or that come back through a pointer argument. The ASSERT
// leaves only this function, before strlen could read through NULL; the calling row goes on with
// its next case.
void said(const char *message, const char *what) {
    ASSERT_NE(message, nullptr) << what;
    // Compares addresses, not texts. Callers start their slot with this same kUnset pointer, so
    // equality means the call never wrote the slot.
    EXPECT_NE(message, kUnset) << what;
    EXPECT_GT(std::strlen(message), 0u) << what;
}

using row_fn = std::function<void(world &)>;

// Numbers that are no status, no setting's place and no index.
constexpr std::int32_t kNoIndex[] = {INT32_MIN, -1, 999, 1100, INT32_MAX};

// The statuses and the messages made from them, the setting records and a
// context's warnings: pure look-ups, whose failure value is NULL, 0 or "".
void lookup_rows(std::map<std::string, row_fn> &r) {
    r["pagino_status_text"] = [](world &) {
        for (std::int32_t n : kNoIndex) EXPECT_EQ(pagino_status_text(static_cast<pagino_status>(n)), nullptr) << n;
    };
    r["pagino_status_name"] = [](world &) {
        for (std::int32_t n : kNoIndex) EXPECT_EQ(pagino_status_name(static_cast<pagino_status>(n)), nullptr) << n;
    };
    // The result is an enumeration and has no NULL to give, so an unknown status answers with the
    // kind that means no error.
    r["pagino_status_kind"] = [](world &) {
        for (std::int32_t n : kNoIndex)
            EXPECT_EQ(pagino_status_kind(static_cast<pagino_status>(n)), PAGINO_ERROR_NONE) << n;
    };
    // The writers of texts: no buffer but a length, and a buffer said to
    // run past the end of memory refused before a byte is written.
    auto writes_text = [](std::function<std::size_t(char *, std::size_t)> call, std::size_t length) {
        // The text fills the array exactly: seven characters and the terminator make 8 bytes. A
        // single byte written by a refused call therefore shows in the comparison below.
        char buf[8] = "(unset)";
        // With no buffer the full length is returned whatever capacity is claimed, so a caller can
        // ask for the length first and allocate afterwards.
        EXPECT_EQ(call(nullptr, 0), length);
        EXPECT_EQ(call(nullptr, 100), length);
        EXPECT_EQ(call(buf, SIZE_MAX), 0u);
        // The capacity is what remains from buf to the highest address, but the start is moved 4
        // bytes on. The end would be UINTPTR_MAX + 4, which wraps round to 3, so an end computed
        // without an overflow check looks small.
        EXPECT_EQ(call(buf + 4, UINTPTR_MAX - reinterpret_cast<std::uintptr_t>(buf)), 0u);
        // Has to come before the good call below, which overwrites the array.
        EXPECT_STREQ(buf, "(unset)");
        // The return value is the length of the whole text even when it was cut. The quoted name
        // further down has 11 characters, so the call returns 11 while the 8-byte buffer keeps the
        // first 7 and a terminator.
        EXPECT_EQ(call(buf, sizeof buf), length);
        EXPECT_EQ(std::strlen(buf), length < sizeof buf ? length : sizeof buf - 1);
    };
    // The helper is captured by copy, here and in the other rows that use one. The rows run after
    // the function that built them has returned, and a reference to its local lambda would dangle.
    r["pagino_status_message"] = [writes_text](world &) {
        // The words for ENOENT come from the platform, so the expected length is computed at run
        // time: 20 characters of fixed text plus whatever strerror gives.
        const std::size_t n = std::strlen("a.png: cannot open: ") + std::strlen(std::strerror(ENOENT));
        writes_text([](char *b, std::size_t c) { return pagino_status_message(PAGINO_STATUS_CANNOT_OPEN, "a.png", ENOENT, b, c); }, n);
        for (std::int32_t s : kNoIndex) {
            char buf[8] = "(unset)";
            // An unknown status differs from a refused buffer: the buffer is good, so it is
            // emptied and not left at its old text. The caller can print it without looking at the
            // return value.
            EXPECT_EQ(pagino_status_message(static_cast<pagino_status>(s), "a", 0, buf, sizeof buf), 0u) << s;
            EXPECT_STREQ(buf, "");
        }
    };
    r["pagino_quote_name"] = [writes_text](world &) {
        // The name has a line break in the middle, so the result joins three quoted pieces. The
        // expected string is written with C escapes: its doubled backslash is one character of
        // output.
        writes_text([](char *b, std::size_t c) { return pagino_quote_name("a\nb", b, c); }, std::strlen("'a'$'\\n''b'"));
        // Starts with a text in it, so the empty string found afterwards must have been written by
        // the call.
        char buf[4] = "xyz";
        EXPECT_EQ(pagino_quote_name(nullptr, buf, sizeof buf), 0u);
        EXPECT_STREQ(buf, "");
    };
    r["pagino_setting_count"] = [](world &) { EXPECT_GT(pagino_setting_count(), 0); };
    r["pagino_setting_at"] = [](world &) {
        // The count is the first index past the last record. Asking for it at run time keeps the
        // row right when settings are added.
        for (std::int32_t i : {INT32_MIN, -1, pagino_setting_count(), INT32_MAX})
            EXPECT_EQ(pagino_setting_at(i), nullptr) << i;
    };
    r["pagino_setting_find"] = [](world &) {
        // The cast gives the list one element type; a bare nullptr beside string literals would
        // not compile. A failure prints the word NULL for the first entry, because streaming a
        // null character pointer is undefined.
        for (const char *name : {static_cast<const char *>(nullptr), "", "no-such-setting"})
            EXPECT_EQ(pagino_setting_find(name), nullptr) << (name ? name : "NULL");
    };
    r["pagino_setting_value_at"] = [](world &) {
        // A real setting with at least one value is needed here. The two assertions leave the row
        // before fit is read through NULL or an empty list makes index 0 out of range for another
        // reason.
        const pagino_setting_info *fit = pagino_setting_find("fit");
        ASSERT_NE(fit, nullptr);
        ASSERT_GT(fit->value_count, 0);
        const pagino_setting_info copy = *fit;  // not the library's record
        EXPECT_EQ(pagino_setting_value_at(nullptr, 0), nullptr);
        // The copy has the same contents and index 0 lies within its value_count, so only its
        // address can be the reason for the refusal. Records have to be passed on by the pointer
        // the library gave, not by value.
        EXPECT_EQ(pagino_setting_value_at(&copy, 0), nullptr);
        for (std::int32_t i : {INT32_MIN, -1, fit->value_count, INT32_MAX})
            EXPECT_EQ(pagino_setting_value_at(fit, i), nullptr) << i;
    };
    // A gap without a grid: one warning, at 0.
    auto warned = [](world &w) { ASSERT_EQ(pagino_context_set_text(w.ctx.get(), "gap", "5"), 1); };
    r["pagino_context_setting_warning"] = [warned](world &w) {
        warned(w);
        EXPECT_EQ(pagino_context_setting_warning(nullptr, 0), nullptr);
        // Index 1 is the first past the single warning. The other numbers lie below the list or
        // far beyond it.
        for (std::int32_t i : {INT32_MIN, -1, 1, INT32_MAX})
            EXPECT_EQ(pagino_context_setting_warning(w.ctx.get(), i), nullptr) << i;
    };
    r["pagino_context_setting_warning_about"] = [warned](world &w) {
        warned(w);
        EXPECT_EQ(pagino_context_setting_warning_about(nullptr, 0), nullptr);
        for (std::int32_t i : {INT32_MIN, -1, 1, INT32_MAX})
            EXPECT_EQ(pagino_context_setting_warning_about(w.ctx.get(), i), nullptr) << i;
    };
    r["pagino_context_setting_warning_as"] = [warned](world &w) {
        warned(w);
        EXPECT_EQ(pagino_context_setting_warning_as(nullptr, 0, "--gap"), nullptr);
        EXPECT_EQ(pagino_context_setting_warning_as(w.ctx.get(), -1, "--gap"), nullptr);
        // No name: the words alone.
        const char *bare = pagino_context_setting_warning_as(w.ctx.get(), 0, nullptr);
        ASSERT_NE(bare, nullptr);
        EXPECT_GT(std::strlen(bare), 0u);
        // With a name the text opens with that name and a colon. Without one, the separator has to
        // go too, not just the name.
        EXPECT_NE(bare[0], ':');
    };
    // A NULL context reads as one that has had no error. The text look-ups below follow the same
    // idea and give "" instead of NULL, so their result can be printed as it is.
    r["pagino_context_last_status"] = [](world &) { EXPECT_EQ(pagino_context_last_status(nullptr), PAGINO_OK); };
    r["pagino_context_last_message"] = [](world &) { EXPECT_STREQ(pagino_context_last_message(nullptr), ""); };
    r["pagino_context_last_message_as"] = [](world &w) {
        EXPECT_STREQ(pagino_context_last_message_as(nullptr, "x"), "");
        // A failed call is needed first, since the message asked for next is made from the stored
        // error. A dpi of 0 is just below the range of 1 to 10000 that the message names.
        EXPECT_EQ(pagino_context_set_text(w.ctx.get(), "dpi", "0"), 0);
        EXPECT_STREQ(pagino_context_last_message_as(w.ctx.get(), nullptr),
                     "\"0\" is not a whole number from 1 to 10000");
    };
    r["pagino_context_last_failed_index"] = [](world &) {
        // The value is -1 because 0 would point at the first entry of a list.
        EXPECT_EQ(pagino_context_last_failed_index(nullptr), -1);
    };
    r["pagino_context_set_stop_flag"] = [](world &w) {
        // Static, so the flag outlives the row should the pointer be kept. It is already raised:
        // if the call with no context stored it somewhere shared, the conversion below would have
        // a stop signal to obey.
        static const volatile int raised = 1;
        pagino_context_set_stop_flag(nullptr, &raised);
        pagino_context_set_stop_flag(w.ctx.get(), nullptr);  // off
        const char *list[] = {w.jpeg.c_str()};
        // Success shows that a NULL flag is taken as no flag and is not read during the
        // conversion.
        EXPECT_EQ(pagino_convert_files(w.ctx.get(), list, 1, pagino_output_path(w.out.c_str())), 1);
        std::remove(w.out.c_str());
    };
    r["pagino_free"] = [](world &) { pagino_free(nullptr); };
    r["pagino_version_number"] = [](world &) { EXPECT_EQ(pagino_version_number(), PAGINO_VERSION_NUMBER); };
    r["pagino_version_check"] = [](world &) {
        // The first pair spells out its type so that the list has one. The pairs cover the present
        // major version with a negative minor one, and the next major version with the present
        // minor one, so a higher major number alone is enough for a refusal.
        for (auto [major, minor] : {std::pair<std::int32_t, std::int32_t>{-1, -1}, {INT32_MIN, INT32_MIN},
                                    {PAGINO_VERSION_MAJOR, -1}, {PAGINO_VERSION_MAJOR, INT32_MIN},
                                    {PAGINO_VERSION_MAJOR + 1, PAGINO_VERSION_MINOR}, {INT32_MAX, INT32_MAX}})
            EXPECT_EQ(pagino_version_check(major, minor), 0) << major << "." << minor;
    };
}

// The calls of the growing output form, and the directory's listing.
void output2_rows(std::map<std::string, row_fn> &r) {
    // Records of the growing form that name no output the library takes.
    auto bad_outputs = [](world &w, std::uint8_t **buffer, std::uint64_t *size) {
        // zero has size 0 and short_one claims 4 bytes, less than the record needs. The size field
        // has to be right before the other fields count, so short_one is refused although its path
        // is good.
        pagino_output2 zero{}, short_one = pagino_output2_path(w.out.c_str()), none = zero, unknown = zero;
        short_one.size = 4;
        // none differs from zero only in its size. It is refused for its kind, which is still 0,
        // and so tests a different check; unknown has the right size too and a kind no output has.
        none.size = unknown.size = sizeof(pagino_output2);
        unknown.kind = 99;
        // The helper functions have no way to report a failure. They return a record even for a
        // bad argument, and the refusal comes when a conversion is given that record.
        pagino_output2 null_path = pagino_output2_path(nullptr), bad_fd = pagino_output2_fd(-1);
        // The buffer form needs both addresses. Each record leaves out one of them, so a check of
        // a single pointer would let the other record through.
        pagino_output2 no_buffer = pagino_output2_buffer(nullptr, size), no_size = pagino_output2_buffer(buffer, nullptr);
        pagino_output2 no_write = pagino_output_callback(nullptr, nullptr);
        // The records hold pointers to the path in w and to the caller's two variables, so they
        // can be used only while those live.
        return std::vector<pagino_output2>{zero, short_one, none, unknown, null_path, bad_fd, no_buffer, no_size, no_write};
    };
    auto refuses_outputs = [bad_outputs](world &w, const std::function<int(const pagino_output2 *)> &call) {
        // These live here and not in bad_outputs, because the records keep their addresses through
        // the whole loop below.
        std::uint8_t *buffer = nullptr;
        std::uint64_t size = 0;
        EXPECT_EQ(call(nullptr), 0);
        w.refused("NULL output");
        for (const pagino_output2 &o : bad_outputs(w, &buffer, &size)) {
            // The label gives kind and size, which tell apart the records that differ in either.
            // One call with several bad records keeps the same context, so a refusal must also not
            // spoil the next one.
            EXPECT_EQ(call(&o), 0) << "kind " << o.kind << " size " << o.size;
            w.refused("output");
        }
        // Checked after the records that did carry this address. A refused call has allocated
        // nothing, so there is nothing to pass to pagino_free.
        EXPECT_EQ(buffer, nullptr);
        w.no_output("output2");
    };
    r["pagino_convert_files2"] = [refuses_outputs](world &w) {
        // The hole is in second place behind a good file, so looking at the first entry alone is
        // not enough to refuse the list.
        const char *good[] = {w.jpeg.c_str()}, *holed[] = {w.jpeg.c_str(), nullptr};
        const pagino_output2 out = pagino_output2_path(w.out.c_str());
        EXPECT_EQ(pagino_convert_files2(nullptr, good, 1, &out), 0);
        for (auto [list, n] : {std::pair<const char *const *, std::int32_t>{nullptr, 1}, {good, 0},
                               {good, -1}, {holed, 2}}) {
            EXPECT_EQ(pagino_convert_files2(w.ctx.get(), list, n, &out), 0) << n;
            w.refused("pagino_convert_files2");
        }
        // The list is good in these calls, which leaves the output as the only reason to refuse.
        // Capturing by reference is fine because the lambda is used up before this row returns.
        refuses_outputs(w, [&](const pagino_output2 *o) { return pagino_convert_files2(w.ctx.get(), good, 1, o); });
    };
    r["pagino_convert_memory2"] = [refuses_outputs](world &w) {
        const pagino_memory_image good[] = {{w.jpeg_bytes.data(), w.jpeg_bytes.size()}};
        // Two kinds of hole: a length with no data, and data with no length. The loop passes holes
        // and holes + 1 with a count of 1, so each is tried alone and neither can hide the other.
        const pagino_memory_image holes[] = {{nullptr, 100}, {w.png_bytes.data(), 0}};
        const pagino_output2 out = pagino_output2_path(w.out.c_str());
        EXPECT_EQ(pagino_convert_memory2(nullptr, good, 1, &out), 0);
        for (auto [list, n] : {std::pair<const pagino_memory_image *, std::int32_t>{nullptr, 1},
                               {good, 0}, {good, -1}, {holes, 1}, {holes + 1, 1}}) {
            EXPECT_EQ(pagino_convert_memory2(w.ctx.get(), list, n, &out), 0) << n;
            // Only a message is asked for, not its kind, since refused() would also insist that
            // the error is one of arguments.
            said(pagino_context_last_error(w.ctx.get()), "pagino_convert_memory2");
        }
        refuses_outputs(w, [&](const pagino_output2 *o) { return pagino_convert_memory2(w.ctx.get(), good, 1, o); });
    };
    r["pagino_convert_directory2"] = [refuses_outputs](world &w) {
        const pagino_output2 out = pagino_output2_path(w.out.c_str());
        EXPECT_EQ(pagino_convert_directory2(nullptr, w.dir.c_str(), &out), 0);
        EXPECT_EQ(pagino_convert_directory2(w.ctx.get(), nullptr, &out), 0);
        w.refused("pagino_convert_directory2");
        refuses_outputs(w, [&](const pagino_output2 *o) {
            return pagino_convert_directory2(w.ctx.get(), w.dir.c_str(), o);
        });
    };
    r["pagino_context_list_directory"] = [](world &w) {
        int seen = 0;
        // A lambda without captures converts to the plain function pointer the library wants. The
        // counter therefore travels through the user pointer and is cast back here.
        const pagino_entry_fn count = [](const char *, std::int32_t, void *user) { ++*static_cast<int *>(user); };
        // The failure value is -1, because the call returns how many files it listed and 0 would
        // read as an empty folder.
        EXPECT_EQ(pagino_context_list_directory(nullptr, w.dir.c_str(), count, &seen), -1);
        EXPECT_EQ(pagino_context_list_directory(w.ctx.get(), nullptr, count, &seen), -1);
        w.refused("NULL directory");
        EXPECT_EQ(pagino_context_list_directory(w.ctx.get(), w.dir.c_str(), nullptr, &seen), -1);
        w.refused("NULL function");
        EXPECT_EQ(pagino_context_list_directory(w.ctx.get(), "", count, &seen), -1);
        // An empty name is a string, so it gets as far as the attempt to open it. The status is
        // the one for a folder that cannot be opened, which is why refused() is not used here.
        EXPECT_EQ(pagino_context_last_status(w.ctx.get()), PAGINO_STATUS_CANNOT_OPEN_DIRECTORY);
        // One check for the calls above: a refused listing must not have called the function even
        // once.
        EXPECT_EQ(seen, 0);
    };
}

// The lists of a conversion's bad entries and of a directory's skipped
// files: NULL past either end, each checked on a list that holds some.
void report_rows(std::map<std::string, row_fn> &r) {
    // The two names are never created on disk. Both are reported, so the conversion does not stop
    // at the first bad entry: it returns 0 and leaves a failure count of 2.
    auto two_bad = [](world &w) {
        const std::string a = w.tmp.file("missing-a.png"), b = w.tmp.file("missing-b.png");
        const char *list[] = {a.c_str(), b.c_str()};
        ASSERT_EQ(pagino_convert_files(w.ctx.get(), list, 2, pagino_output_path(w.out.c_str())), 0);
        ASSERT_EQ(pagino_context_failure_count(w.ctx.get()), 2);
    };
    // Builds a folder of two files of which one is listed. The empty file has an image's
    // extension, so judging by name would not leave it out.
    auto one_skipped = [](world &w) {
        const std::string dir = w.tmp.file("skips");
        ASSERT_EQ(run("mkdir " + shell_quote(dir)), 0);
        write_file(dir + "/a.jpg", w.jpeg_bytes);
        write_file(dir + "/empty.png", {});
        // Has to be set before the listing. With it on, the bytes decide and not the extension, so
        // the empty .png is skipped: the listing returns 1 and the skipped count is 1 as well.
        ASSERT_EQ(pagino_context_set(w.ctx.get(), PAGINO_FORMAT_BY_CONTENT, 1), 1);
        // Does nothing, but is needed, since a NULL function is refused.
        const pagino_entry_fn none = [](const char *, std::int32_t, void *) {};
        ASSERT_EQ(pagino_context_list_directory(w.ctx.get(), dir.c_str(), none, nullptr), 1);
        ASSERT_EQ(pagino_context_skipped_count(w.ctx.get()), 1);
    };
    // Takes the look-up as a function pointer, so the failure list and the skipped list go through
    // the same checks. The context must already hold exactly count entries.
    auto past_ends = [](world &w, std::int32_t count,
                        const pagino_entry_report *(*at)(const pagino_context *, std::int32_t)) {
        EXPECT_EQ(at(nullptr, 0), nullptr);
        for (std::int32_t i = 0; i < count; ++i) {
            const pagino_entry_report *e = at(w.ctx.get(), i);
            // Leaves the lambda before the entry is read, so a list that is too short gives a
            // failed test and not a crash.
            ASSERT_NE(e, nullptr) << i;
            // The record states its own size, as the growing output form does, and it must be the
            // size this test was compiled with.
            EXPECT_EQ(e->size, sizeof(pagino_entry_report));
            said(e->message, "report");
        }
        // With count 2 the valid indexes are 0 and 1, so 2 is the first that must give NULL.
        for (std::int32_t i : {INT32_MIN, -1, count, INT32_MAX}) EXPECT_EQ(at(w.ctx.get(), i), nullptr) << i;
    };
    r["pagino_context_failure_count"] = [two_bad](world &w) {
        EXPECT_EQ(pagino_context_failure_count(nullptr), 0);
        // A fresh context has an empty list, so the 2 asserted inside two_bad comes from that one
        // conversion.
        EXPECT_EQ(pagino_context_failure_count(w.ctx.get()), 0);
        two_bad(w);
        w.no_output("failures");
    };
    r["pagino_context_failure_at"] = [two_bad, past_ends](world &w) {
        // Asked before any conversion, when even index 0 is past the end.
        EXPECT_EQ(pagino_context_failure_at(w.ctx.get(), 0), nullptr);
        two_bad(w);
        // An assertion that fails in two_bad leaves only two_bad, so this line still runs. It then
        // reports the missing entries one by one.
        past_ends(w, 2, pagino_context_failure_at);
    };
    r["pagino_context_skipped_count"] = [one_skipped](world &w) {
        EXPECT_EQ(pagino_context_skipped_count(nullptr), 0);
        EXPECT_EQ(pagino_context_skipped_count(w.ctx.get()), 0);
        one_skipped(w);
    };
    r["pagino_context_skipped_at"] = [one_skipped, past_ends](world &w) {
        EXPECT_EQ(pagino_context_skipped_at(w.ctx.get(), 0), nullptr);
        one_skipped(w);
        past_ends(w, 1, pagino_context_skipped_at);
    };
}

// One entry per exported call.
std::map<std::string, row_fn> rows() {
    std::map<std::string, row_fn> r;
    // These are captured by value in the rows that need them, as those rows run after this
    // function has returned.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // Calls without pointers or sizes: values out of range are ignored, and
    // the texts are never NULL.
    r["pagino_init"] = [](world &) { EXPECT_EQ(pagino_init(), 1); };
    r["pagino_cleanup"] = [](world &) {
        pagino_cleanup();
        // Cleanup has to empty the last message. The rows below rely on it: they clean up before
        // each case, so that a message found afterwards belongs to that case.
        EXPECT_STREQ(pagino_last_error(), "");
    };
    r["pagino_version"] = [](world &) { EXPECT_NE(pagino_version(), nullptr); };
    r["pagino_last_error"] = [](world &) { EXPECT_NE(pagino_last_error(), nullptr); };
    r["pagino_last_failed_path"] = [](world &) { EXPECT_NE(pagino_last_failed_path(), nullptr); };
    r["pagino_context_new"] = [](world &) { context_ptr c(pagino_context_new()); EXPECT_TRUE(c); };
    // The void setters ignore what they do not take: the document stays the
    // one of the defaults.
    auto ignores = [](void (*set)(std::int32_t)) {
        // Runs the same conversion before and after the setter is given bad values and compares
        // the two files byte for byte. This works only while the same input and settings give
        // identical output.
        return [set](world &w) {
            pagino_init();
            const char *list[] = {w.jpeg.c_str()};
            ASSERT_EQ(pagino_multiple(list, 1, w.out.c_str()), 1);
            // Read into memory now, because the second conversion writes to the same path.
            const bytes before = read_file(w.out);
            // 10001 is one past the highest dpi. The same four numbers are used for each setter
            // built on this helper, so a new one fits here only if it takes none of them.
            for (std::int32_t v : {INT32_MIN, -1, 10001, INT32_MAX}) set(v);
            ASSERT_EQ(pagino_multiple(list, 1, w.out.c_str()), 1);
            // Compared inside EXPECT_TRUE, so a failure does not print both documents.
            EXPECT_TRUE(read_file(w.out) == before);
            std::remove(w.out.c_str());
        };
    };
    r["pagino_set_page_size"] = ignores(pagino_set_page_size);
    r["pagino_set_dpi"] = ignores(pagino_set_dpi);
    r["pagino_set_compression"] = ignores(pagino_set_compression);
    r["pagino_set_auto_orient"] = ignores(pagino_set_auto_orient);
    r["pagino_set_dpi_from_file"] = ignores(pagino_set_dpi_from_file);
    r["pagino_set_order"] = ignores(pagino_set_order);
    r["pagino_set_progress"] = [](world &w) {
        // w is gone when the row ends, so a pointer kept by the library would dangle from then on.
        // The conversion that follows shows that no progress function is called through NULL.
        pagino_set_progress(nullptr, &w);  // off, the pointer forgotten
        const char *list[] = {w.jpeg.c_str()};
        EXPECT_EQ(pagino_multiple(list, 1, w.out.c_str()), 1);
        std::remove(w.out.c_str());
    };

    r["pagino_set_info"] = [](world &) {
        // Only the key is required. A NULL value is a request of its own and returns 1.
        EXPECT_EQ(pagino_set_info(nullptr, "x"), 0);
        said(pagino_last_error(), "NULL key");
        EXPECT_EQ(pagino_set_info("Title", nullptr), 1);  // clears
    };
    r["pagino_set_text"] = [](world &) {
        EXPECT_EQ(pagino_set_text(nullptr, "a4"), 0);
        said(pagino_last_error(), "NULL name");
        // Unlike pagino_set_info, a NULL value is refused here: a setting has no meaning for it.
        EXPECT_EQ(pagino_set_text("page-size", nullptr), 0);
        said(pagino_last_error(), "NULL value");
    };
    r["pagino_single"] = [](world &w) {
        for (auto [in, out] : {std::pair<const char *, const char *>{nullptr, w.out.c_str()},
                               {w.jpeg.c_str(), nullptr}, {nullptr, nullptr}, {"", w.out.c_str()},
                               {w.jpeg.c_str(), ""}}) {
            // Empties the last message. Without this the text left by the previous case would
            // satisfy said() even if this call stayed silent.
            pagino_cleanup();
            EXPECT_EQ(pagino_single(in, out), 0);
            said(pagino_last_error(), "pagino_single");
        }
        w.no_output("pagino_single");
    };
    auto multiple = [](int (*call)(const char *const *, std::int32_t, const char *)) {
        return [call](world &w) {
            const char *good[] = {w.jpeg.c_str()}, *holed[] = {w.jpeg.c_str(), nullptr};
            // In each case one argument is wrong and the others are good, so the refusal can be
            // traced to that argument. The count printed on failure tells most of them apart.
            struct { const char *const *list; std::int32_t n; const char *out; } cases[] = {
                {nullptr, 1, w.out.c_str()}, {good, 0, w.out.c_str()}, {good, -1, w.out.c_str()},
                {good, INT32_MIN, w.out.c_str()}, {holed, 2, w.out.c_str()}, {good, 1, nullptr},
                {good, 1, ""},
            };
            for (const auto &c : cases) {
                pagino_cleanup();
                EXPECT_EQ(call(c.list, c.n, c.out), 0) << c.n;
                said(pagino_last_error(), "pagino_multiple");
            }
            w.no_output("pagino_multiple");
        };
    };
    r["pagino_multiple"] = multiple(pagino_multiple);
    r["pagino_multiple_fd"] = [](world &w) {
        const char *good[] = {w.jpeg.c_str()}, *holed[] = {nullptr};
        const int closed = open("/dev/null", O_WRONLY);
        ASSERT_GE(closed, 0);
        close(closed);
        const int reading = open(w.jpeg.c_str(), O_RDONLY);
        // The first four cases name descriptor 1, standard output, which is a valid number, so the
        // list or its count has to be the reason for the refusal.
        struct { const char *const *list; std::int32_t n; int fd; } cases[] = {
            {nullptr, 1, 1}, {good, 0, 1}, {good, -3, 1}, {holed, 1, 1}, {good, 1, -1},
            {good, 1, closed}, {good, 1, reading},
        };
        for (const auto &c : cases) {
            pagino_cleanup();
            EXPECT_EQ(pagino_multiple_fd(c.list, c.n, c.fd), 0) << c.n << " " << c.fd;
            said(pagino_last_error(), "pagino_multiple_fd");
        }
        close(reading);
        // The JPEG's own descriptor was handed over as an output, open for reading only. Its
        // contents must be as they were.
        EXPECT_TRUE(read_file(w.jpeg) == w.jpeg_bytes);
    };
    r["pagino_directory"] = [](world &w) {
        for (auto [dir, out] : {std::pair<const char *, const char *>{nullptr, w.out.c_str()},
                                {w.dir.c_str(), nullptr}, {"", w.out.c_str()}, {w.dir.c_str(), ""}}) {
            pagino_cleanup();
            EXPECT_EQ(pagino_directory(dir, out), 0);
            said(pagino_last_error(), "pagino_directory");
        }
        w.no_output("pagino_directory");
    };
    r["pagino_directory_fd"] = [](world &w) {
        // The NULL folder is paired with descriptor 1, so the folder is what gets refused. No path
        // is given in this row, hence no check for a file.
        for (auto [dir, fd] : {std::pair<const char *, int>{nullptr, 1}, {w.dir.c_str(), -1},
                               {w.dir.c_str(), -100}}) {
            pagino_cleanup();
            EXPECT_EQ(pagino_directory_fd(dir, fd), 0);
            said(pagino_last_error(), "pagino_directory_fd");
        }
    };

    r["pagino_context_free"] = [](world &) { pagino_context_free(nullptr); };
    r["pagino_context_set"] = [](world &w) {
        EXPECT_EQ(pagino_context_set(nullptr, PAGINO_DPI, 72), 0);
        // Below the first, numbers the enumeration leaves out, just past
        // the last, and far past it.
        for (int option : {-1, 7, 9, PAGINO_FRAMES + 1, 99, INT32_MAX}) {
            EXPECT_EQ(pagino_context_set(w.ctx.get(), static_cast<pagino_option>(option), 1), 0) << option;
            w.refused("pagino_context_set");
        }
        // Known options with values they do not take. The option number passes here, so this tests
        // the check of the value, which the loop above cannot reach.
        EXPECT_EQ(pagino_context_set(w.ctx.get(), PAGINO_THREADS, -1), 0);
        w.refused("pagino_context_set threads");
        EXPECT_EQ(pagino_context_set(w.ctx.get(), PAGINO_FRAMES, 2), 0);
        w.refused("pagino_context_set frames");
    };
    r["pagino_context_set_info"] = [](world &w) {
        EXPECT_EQ(pagino_context_set_info(nullptr, "Title", "x"), 0);
        EXPECT_EQ(pagino_context_set_info(w.ctx.get(), nullptr, "x"), 0);
        w.refused("pagino_context_set_info");
    };
    r["pagino_context_set_progress"] = [](world &) {
        // Returns nothing and has no context to ask, so the row passes if the call comes back.
        pagino_context_set_progress(nullptr, nullptr, nullptr);
    };
    r["pagino_context_set_progress_stop"] = [](world &) {
        pagino_context_set_progress_stop(nullptr, nullptr, nullptr);
    };
    r["pagino_context_set_text"] = [](world &w) {
        EXPECT_EQ(pagino_context_set_text(nullptr, "dpi", "72"), 0);
        EXPECT_EQ(pagino_context_set_text(w.ctx.get(), nullptr, "72"), 0);
        w.refused("NULL name");
        EXPECT_EQ(pagino_context_set_text(w.ctx.get(), "dpi", nullptr), 0);
        w.refused("NULL value");
    };
    r["pagino_context_set_paper"] = [nan, inf](world &w) {
        EXPECT_EQ(pagino_context_set_paper(nullptr, 100, 100), 0);
        // NaN is tried in either place because a comparison with it is false: a test such as
        // "below the minimum or above the maximum" would let it through. 1e300 is finite, so it
        // passes a check for infinity and has to fail on size.
        for (auto [x, y] : {std::pair<double, double>{nan, 100}, {100, nan}, {inf, 100}, {-inf, -inf},
                            {-1, -1}, {0, 100}, {1e300, 1e300}}) {
            EXPECT_EQ(pagino_context_set_paper(w.ctx.get(), x, y), 0) << x << " " << y;
            w.refused("pagino_context_set_paper");
        }
    };
    r["pagino_context_set_margins"] = [nan, inf](world &w) {
        EXPECT_EQ(pagino_context_set_margins(nullptr, 1, 1, 1, 1), 0);
        for (double v : {nan, inf, -inf, -1.0, 1e300}) {
            // The bad value goes into the third of the four margins, so a check that stops at the
            // first or second does not catch it.
            EXPECT_EQ(pagino_context_set_margins(w.ctx.get(), 0, 0, v, 0), 0) << v;
            w.refused("pagino_context_set_margins");
        }
    };
    r["pagino_context_set_gap"] = [nan, inf](world &w) {
        EXPECT_EQ(pagino_context_set_gap(nullptr, 1), 0);
        for (double v : {nan, inf, -inf, -1.0, 1e300}) {
            EXPECT_EQ(pagino_context_set_gap(w.ctx.get(), v), 0) << v;
            w.refused("pagino_context_set_gap");
        }
    };
    r["pagino_context_check"] = [](world &) { EXPECT_EQ(pagino_context_check(nullptr), 0); };
    r["pagino_context_last_error_kind"] = [](world &) {
        EXPECT_EQ(pagino_context_last_error_kind(nullptr), PAGINO_ERROR_NONE);
    };
    r["pagino_context_last_errno"] = [](world &) { EXPECT_EQ(pagino_context_last_errno(nullptr), 0); };
    r["pagino_context_last_error"] = [](world &) { EXPECT_STREQ(pagino_context_last_error(nullptr), ""); };
    r["pagino_context_last_failed_path"] = [](world &) {
        EXPECT_STREQ(pagino_context_last_failed_path(nullptr), "");
    };

    // The outputs no conversion takes; an empty path is one that cannot be
    // opened (an output failure, not a bad argument).
    auto bad_outputs = [](world &w, std::uint8_t **buffer, std::uint64_t *size) {
        // A record must name one output in full. In turn these name nothing, a path and a
        // descriptor at once, a buffer without a size, a size without a buffer, and a negative
        // descriptor other than the -1 used for none.
        return std::vector<pagino_output>{
            {nullptr, -1, nullptr, nullptr}, {w.out.c_str(), 1, nullptr, nullptr},
            {nullptr, -1, buffer, nullptr}, {nullptr, -1, nullptr, size},
            {nullptr, -5, nullptr, nullptr},
        };
    };
    auto empty_path = [](world &w) {
        // Reads what the last call left in the context, so it must follow the conversion to an
        // empty path directly.
        said(pagino_context_last_error(w.ctx.get()), "empty output path");
        EXPECT_EQ(pagino_context_last_error_kind(w.ctx.get()), PAGINO_ERROR_OUTPUT);
    };
    r["pagino_convert_files"] = [bad_outputs, empty_path](world &w) {
        const char *good[] = {w.jpeg.c_str()}, *holed[] = {w.jpeg.c_str(), nullptr};
        const pagino_output out = pagino_output_path(w.out.c_str());
        EXPECT_EQ(pagino_convert_files(nullptr, good, 1, out), 0);
        for (auto [list, n] : {std::pair<const char *const *, std::int32_t>{nullptr, 1}, {good, 0},
                               {good, -1}, {holed, 2}}) {
            EXPECT_EQ(pagino_convert_files(w.ctx.get(), list, n, out), 0) << n;
            // Weaker than refused() on purpose of the same kind as in the memory rows: the text
            // must be there, but its kind is left open.
            said(pagino_context_last_error(w.ctx.get()), "pagino_convert_files");
        }
        std::uint8_t *buffer = nullptr;
        std::uint64_t size = 0;
        for (const pagino_output &o : bad_outputs(w, &buffer, &size)) {
            EXPECT_EQ(pagino_convert_files(w.ctx.get(), good, 1, o), 0);
            w.refused("pagino_convert_files output");
        }
        EXPECT_EQ(pagino_convert_files(w.ctx.get(), good, 1, pagino_output_path("")), 0);
        empty_path(w);
        // The bad records carried this address, and the refused calls must not have stored
        // anything through it.
        EXPECT_EQ(buffer, nullptr);
        w.no_output("pagino_convert_files");
    };
    r["pagino_convert_directory"] = [bad_outputs, empty_path](world &w) {
        const pagino_output out = pagino_output_path(w.out.c_str());
        EXPECT_EQ(pagino_convert_directory(nullptr, w.dir.c_str(), out), 0);
        EXPECT_EQ(pagino_convert_directory(w.ctx.get(), nullptr, out), 0);
        w.refused("pagino_convert_directory");
        EXPECT_EQ(pagino_convert_directory(w.ctx.get(), "", out), 0);
        // An empty name must leave a message here, but the row does not demand a particular kind.
        said(pagino_context_last_error(w.ctx.get()), "empty directory name");
        std::uint8_t *buffer = nullptr;
        std::uint64_t size = 0;
        for (const pagino_output &o : bad_outputs(w, &buffer, &size)) {
            EXPECT_EQ(pagino_convert_directory(w.ctx.get(), w.dir.c_str(), o), 0);
            w.refused("pagino_convert_directory output");
        }
        EXPECT_EQ(pagino_convert_directory(w.ctx.get(), w.dir.c_str(), pagino_output_path("")), 0);
        empty_path(w);
        w.no_output("pagino_convert_directory");
    };
    r["pagino_convert_memory"] = [bad_outputs, empty_path](world &w) {
        const pagino_memory_image good[] = {{w.jpeg_bytes.data(), w.jpeg_bytes.size()}};
        const pagino_memory_image holes[] = {{nullptr, 100}, {w.png_bytes.data(), 0}};
        const pagino_output out = pagino_output_path(w.out.c_str());
        EXPECT_EQ(pagino_convert_memory(nullptr, good, 1, out), 0);
        for (auto [list, n] : {std::pair<const pagino_memory_image *, std::int32_t>{nullptr, 1},
                               {good, 0}, {good, -1}, {holes, 1}, {holes + 1, 1}}) {
            EXPECT_EQ(pagino_convert_memory(w.ctx.get(), list, n, out), 0) << n;
            said(pagino_context_last_error(w.ctx.get()), "pagino_convert_memory");
        }
        std::uint8_t *buffer = nullptr;
        std::uint64_t size = 0;
        for (const pagino_output &o : bad_outputs(w, &buffer, &size)) {
            EXPECT_EQ(pagino_convert_memory(w.ctx.get(), good, 1, o), 0);
            w.refused("pagino_convert_memory output");
        }
        EXPECT_EQ(pagino_convert_memory(w.ctx.get(), good, 1, pagino_output_path("")), 0);
        empty_path(w);
        w.no_output("pagino_convert_memory");
    };
    r["pagino_file_format"] = [](world &w) {
        int err = 0;
        // There is no context and no message, so the reason comes back as an error number. A NULL
        // path gives EINVAL, while an empty one is tried as a name and gives ENOENT.
        EXPECT_EQ(pagino_file_format(nullptr, &err), -1);
        EXPECT_EQ(err, EINVAL);
        EXPECT_EQ(pagino_file_format(nullptr, nullptr), -1);
        EXPECT_EQ(pagino_file_format("", &err), -1);
        EXPECT_EQ(err, ENOENT);
        // The second argument is optional: without it the format is still returned, 2 for a JPEG.
        EXPECT_EQ(pagino_file_format(w.jpeg.c_str(), nullptr), 2);
        // Files that end within another format's signature are none.
        using namespace std::string_literals;
        // The s suffix keeps each literal's full length. "MM\0"s is 3 bytes, where a plain
        // character pointer would end at the zero after 2, and the one that starts with zeros
        // would be empty.
        for (const std::string &cut : {"II*"s, "MM\0"s, "GIF89"s, "BM"s, "P6"s, "\0\0\0\x0CjP  \r\n"s, "\xFF\x4F\xFF"s}) {
            const std::string path = w.tmp.file("cut");
            write_file(path, bytes(cut.begin(), cut.end()));
            // Set to a value other than 0, so the 0 found below was written by the call. A file
            // that can be read but has no known format returns 0 and no error, unlike the -1 of a
            // file that cannot be read.
            err = 1;
            EXPECT_EQ(pagino_file_format(path.c_str(), &err), 0) << cut.size();
            EXPECT_EQ(err, 0);
        }
    };
    r["pagino_context_sort_paths"] = [](world &w) {
        // Given in the wrong order on purpose of the check below: had a refused call sorted the
        // list, "a.png" would now be first.
        const char *paths[] = {"b.png", "a.png"}, *holed[] = {"b.png", nullptr};
        EXPECT_EQ(pagino_context_sort_paths(nullptr, paths, 2), 0);
        EXPECT_EQ(pagino_context_sort_paths(w.ctx.get(), nullptr, 2), 0);
        EXPECT_EQ(pagino_context_sort_paths(w.ctx.get(), holed, 2), 0);
        EXPECT_EQ(pagino_context_sort_paths(w.ctx.get(), paths, -1), 0);
        EXPECT_STREQ(paths[0], "b.png");  // nothing changed
        // NULL is accepted when the count is 0, since there is nothing to sort. With a count of 2
        // the same pointer was refused above.
        EXPECT_EQ(pagino_context_sort_paths(w.ctx.get(), nullptr, 0), 1);
    };

    r["pdf_write"] = [](world &w) {
        // Four bytes, one pixel. None of the records may lead to a read beyond them, so a record
        // with a larger size has to be refused before its pixels are touched.
        static std::uint8_t px[4] = {1, 2, 3, 255};
        // The only good record. Cases that use it are refused for their path, count, mode or dpi,
        // or for having no place for the message.
        const pdf_image one = {1, 1, px, nullptr, 0, 0};
        const pdf_image zero = {0, 1, px, nullptr, 0, 0}, negative = {-1, -1, px, nullptr, 0, 0};
        const pdf_image none = {1, 1, nullptr, nullptr, 0, 0};
        const pdf_image empty_jpeg = {1, 1, nullptr, px, 0, 3};
        const pdf_image no_components = {1, 1, nullptr, px, 4, 0}, five = {1, 1, nullptr, px, 4, 5};
        // At 4 bytes a pixel the size is 2^64 - 2^34 + 4 bytes. That is beyond a signed 64-bit
        // number, so multiplying the sides without a check first would overflow.
        const pdf_image huge = {INT32_MAX, INT32_MAX, px, nullptr, 0, 0};
        const pdf_image *good[] = {&one}, *holed[] = {&one, nullptr};
        // Each record sits in a list of its own, so it is refused by itself and the order of the
        // records does not matter.
        const pdf_image *bad_records[][1] = {{&zero}, {&negative}, {&none}, {&empty_jpeg}, {&huge},
                                               {&no_components}, {&five}};
        // Mode is tried at -1 and 4 and dpi at 0 and 10001, each with good values elsewhere. The
        // dpi pair lies just outside 1 to 10000.
        struct { const char *path; const pdf_image *const *list; std::int32_t n, mode, dpi; } cases[] = {
            {nullptr, good, 1, 0, 72}, {"", good, 1, 0, 72}, {w.out.c_str(), nullptr, 1, 0, 72},
            {w.out.c_str(), good, 0, 0, 72}, {w.out.c_str(), good, -1, 0, 72},
            {w.out.c_str(), holed, 2, 0, 72}, {w.out.c_str(), good, 1, -1, 72},
            {w.out.c_str(), good, 1, 4, 72}, {w.out.c_str(), good, 1, 0, 0},
            {w.out.c_str(), good, 1, 0, 10001},
        };
        for (const auto &c : cases) {
            // Set anew for each case. A message left from the case before would pass said() though
            // the call wrote nothing.
            const char *message = kUnset;
            EXPECT_EQ(pdf_write(c.path, c.list, c.n, c.mode, c.dpi, &message), 0) << c.n;
            said(message, "pdf_write");
        }
        for (const auto &list : bad_records) {
            const char *message = kUnset;
            EXPECT_EQ(pdf_write(w.out.c_str(), list, 1, 0, 72, &message), 0);
            said(message, "pdf_write record");
        }
        // No place for the message: refused all the same.
        EXPECT_EQ(pdf_write(w.out.c_str(), good, 1, 0, 72, nullptr), 0);
        w.no_output("pdf_write");
    };

    r["zo_inflate"] = [](world &) {
        // A stored block of two bytes, and its twin a byte away.
        const std::uint8_t stream[] = {0x01, 0x02, 0x00, 0xFD, 0xFF, 'o', 'k'};
        std::uint8_t dst[4];
        // The good call comes first and returns 2, the number of bytes written. It shows that the
        // stream is valid, so each -1 below is due to the one argument that changed.
        ASSERT_EQ(zo_inflate(stream, sizeof stream, dst, sizeof dst), 2);
        EXPECT_EQ(zo_inflate(nullptr, sizeof stream, dst, sizeof dst), -1);
        EXPECT_EQ(zo_inflate(stream, sizeof stream, nullptr, sizeof dst), -1);
        // A length of 0 does not excuse a NULL pointer, neither for the input nor, in the next
        // call, for the output.
        EXPECT_EQ(zo_inflate(nullptr, 0, dst, sizeof dst), -1);
        EXPECT_EQ(zo_inflate(stream, sizeof stream, nullptr, 0), -1);
        // Sizes that run past the end of the address space.
        EXPECT_EQ(zo_inflate(stream, UINT64_MAX, dst, sizeof dst), -1);
        EXPECT_EQ(zo_inflate(stream, sizeof stream, dst, UINT64_MAX), -1);
    };
    auto decode_file = [](std::uint8_t *(*call)(const char *, std::int32_t *, std::int32_t *,
                                                const char **),
                          bool png) {
        // The flag picks the good file and the values expected in the outputs after a failure,
        // which differ between the two decoders.
        return [call, png](world &w) {
            const std::string &good = png ? w.png : w.jpeg;
            // Start at -1, which no image has as a side, so that outputs set to 0 and outputs left
            // alone can be told apart.
            std::int32_t width = -1, height = -1;
            const char *message = kUnset;
            EXPECT_EQ(call(nullptr, &width, &height, &message), nullptr);
            said(message, "NULL path");
            // The PNG decoder empties the outputs on any failure, the JPEG
            // one leaves them as they were when it has read nothing.
            EXPECT_EQ(width, png ? 0 : -1);
            EXPECT_EQ(height, png ? 0 : -1);
            message = kUnset;
            EXPECT_EQ(call("", &width, &height, &message), nullptr);
            said(message, "empty path");
            message = kUnset;
            EXPECT_EQ(call(good.c_str(), nullptr, &height, &message), nullptr);
            said(message, "NULL width");
            message = kUnset;
            EXPECT_EQ(call(good.c_str(), &width, nullptr, &message), nullptr);
            said(message, "NULL height");
            // Checked after the calls with one NULL output: a readable file does not make the
            // decoder store its size when the other side has nowhere to go.
            EXPECT_EQ(width, png ? 0 : -1);
            // The file and both outputs are good, so a missing place for the message is enough to
            // refuse.
            EXPECT_EQ(call(good.c_str(), &width, &height, nullptr), nullptr);
            EXPECT_EQ(call(nullptr, nullptr, nullptr, nullptr), nullptr);
        };
    };
    r["zo_png_decode"] = decode_file(zo_png_decode, true);
    r["zo_jpeg_decode"] = decode_file(zo_jpeg_decode, false);
    r["zo_jpeg_decode_impl"] = [](world &w) {
        const std::uint8_t *data = w.jpeg_bytes.data();
        const std::uint64_t n = w.jpeg_bytes.size();
        std::int32_t width = -1, height = -1;
        const char *message = kUnset;
        EXPECT_EQ(zo_jpeg_decode_impl(nullptr, n, &width, &height, &message), nullptr);
        said(message, "NULL data");
        // The width is emptied even though there was no data to read. zo_jpeg_decode differs here:
        // given a NULL path it leaves the width at -1.
        EXPECT_EQ(width, 0);
        message = kUnset;
        EXPECT_EQ(zo_jpeg_decode_impl(data, 0, &width, &height, &message), nullptr);
        said(message, "no bytes");
        message = kUnset;
        // The data pointer is real and only the length is wrong, so the refusal must come from the
        // range check and before any byte past the buffer is read.
        EXPECT_EQ(zo_jpeg_decode_impl(data, UINT64_MAX, &width, &height, &message), nullptr);
        said(message, "a size past the end of the address space");
        message = kUnset;
        EXPECT_EQ(zo_jpeg_decode_impl(data, n, nullptr, &height, &message), nullptr);
        said(message, "NULL width");
        message = kUnset;
        EXPECT_EQ(zo_jpeg_decode_impl(data, n, &width, nullptr, &message), nullptr);
        said(message, "NULL height");
        EXPECT_EQ(zo_jpeg_decode_impl(data, n, &width, &height, nullptr), nullptr);
    };
    r["zo_jpeg_info"] = [](world &w) {
        std::int32_t a = -1, b = -1, c = -1;
        EXPECT_EQ(zo_jpeg_info(nullptr, &a, &b, &c), 0);
        EXPECT_EQ(zo_jpeg_info("", &a, &b, &c), 0);
        EXPECT_EQ(zo_jpeg_info(w.jpeg.c_str(), nullptr, &b, &c), 0);
        EXPECT_EQ(zo_jpeg_info(w.jpeg.c_str(), &a, nullptr, &c), 0);
        EXPECT_EQ(zo_jpeg_info(w.jpeg.c_str(), &a, &b, nullptr), 0);
        // One check for the calls above, three of which had a readable file and two good outputs.
        // The NULL test must come before any output is written, or one of these would hold a
        // value.
        EXPECT_EQ(a, -1);  // outputs untouched
        EXPECT_EQ(b, -1);
        EXPECT_EQ(c, -1);
    };
    auto write_file_call = [](int (*call)(const char *, std::int32_t, std::int32_t, const std::uint8_t *)) {
        return [call](world &w) {
            // Large enough for the 1 by 1 cases. For the largest sides the product is far beyond
            // 16 bytes, so the writer has to refuse before it reads a pixel.
            static std::uint8_t px[16] = {};
            struct { const char *path; std::int32_t width, height; const std::uint8_t *rgba; } cases[] = {
                {nullptr, 1, 1, px}, {"", 1, 1, px}, {w.out.c_str(), 0, 1, px}, {w.out.c_str(), 1, 0, px},
                {w.out.c_str(), -1, -1, px}, {w.out.c_str(), INT32_MIN, 1, px}, {w.out.c_str(), 1, 1, nullptr},
                {w.out.c_str(), INT32_MAX, INT32_MAX, px},
            };
            // These calls have no place for a message, so 0 and the missing file are all there is
            // to check.
            for (const auto &c : cases) EXPECT_EQ(call(c.path, c.width, c.height, c.rgba), 0) << c.width;
            w.no_output("writer");
        };
    };
    r["zo_png_write"] = write_file_call(zo_png_write);
    r["zo_jpeg_write"] = write_file_call(zo_jpeg_write);
    // The three functions add to the same map through a reference, in any order. Assigning by name
    // means that a name entered twice keeps only the later row, without a word.
    lookup_rows(r);
    output2_rows(r);
    report_rows(r);
    return r;
}

}  // namespace

TEST(Arguments, EveryExportedCallRefusesNullAndBadSizes) {
    for (auto &[name, row] : rows()) {
        // Adds the row's name to failures reported from inside the lambdas and the shared helpers,
        // whose own lines do not tell which call was under test.
        SCOPED_TRACE(name);
        world w;
        // Stops the whole test and not just this row, since most rows pass this context on.
        ASSERT_TRUE(w.ctx);
        row(w);
    }
    // The map is walked in name order, and pagino_single is the last row there to call
    // pagino_cleanup. This call leaves the library initialised for whatever test runs next in the
    // process.
    pagino_init();
}

// The rows above cover every call pagino.h declares.
TEST(Arguments, EveryDeclaredCallHasARow) {
    const bytes header = read_file(std::string(PAGINO_SOURCE_DIR) + "/include/pagino.h");
    const std::string text(header.begin(), header.end());
    // Matches only where PAGINO_API opens a line, so its own #define is passed over. The text up
    // to the name may run over line breaks but not past a semicolon or an opening bracket.
    // "PAGINO_API int pagino_init(" yields pagino_init. The name may hold lower-case letters,
    // digits and underscores; the digits are needed for pagino_convert_files2.
    const std::regex decl(R"(\nPAGINO_API[^;(]*[ *]([a-z_0-9]+)\()");
    // Building the table runs none of its rows, so this test needs no context and no files but the
    // header.
    const auto table = rows();
    int declared = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), decl); it != std::sregex_iterator(); ++it) {
        ++declared;
        EXPECT_EQ(table.count((*it)[1].str()), 1u) << (*it)[1].str() << " has no row";
    }
    // Catches the opposite case as well: a row whose call is no longer declared makes the table
    // larger than the count. It also fails if the pattern stops matching, when the loop above
    // would check nothing and pass.
    EXPECT_EQ(declared, static_cast<int>(table.size()));
}
