// pagino_directory and pagino_convert_directory: the image files of one
// directory, in name order, as one list conversion.
#include "front/front.h"
#include "front/order.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace pagino {

namespace {

constexpr int kJoinMax = 4096;  // join buffer, terminator included

// The joined paths of one directory, each with why it is no page (OK for
// a page).
struct name_list {
    struct entry {
        char *path;
        failure why;
    };
    entry *items = nullptr;
    std::int32_t count = 0;
    std::int32_t capacity = 0;
    ~name_list() {
        for (std::int32_t i = 0; i < count; ++i) std::free(items[i].path);
        std::free(items);
    }
    // Takes a copy of path: false when memory runs out.
    bool append(const char *path, const failure &why) {
        if (count == capacity) {
            if (capacity > INT32_MAX / 2) return false;
            std::int32_t cap = capacity ? capacity * 2 : 32;
            void *grown = std::realloc(items, sizeof(entry) * static_cast<std::size_t>(cap));
            if (!grown) return false;
            items = static_cast<entry *>(grown);
            capacity = cap;
        }
        char *copy = strdup(path);
        if (!copy) return false;
        items[count++] = {copy, why};
        return true;
    }
};

struct dir_closer {
    void operator()(DIR *d) const noexcept { closedir(d); }
};

int natural_cmp(const void *a, const void *b) {
    return natural_compare(static_cast<const name_list::entry *>(a)->path,
                           static_cast<const name_list::entry *>(b)->path);
}

// By name, case folded; names equal but for case by their bytes, so that
// the order does not follow the order the directory lists them in.
int name_cmp(const void *a, const void *b) {
    const char *x = static_cast<const name_list::entry *>(a)->path;
    const char *y = static_cast<const name_list::entry *>(b)->path;
    const int folded = strcasecmp(x, y);
    return folded != 0 ? folded : std::strcmp(x, y);
}

bool is_hidden(const char *name) { return name[0] == '.'; }

// Where one entry of a directory goes.
enum class placed { page, left, warned };

// Which entries of a directory become pages.  Hidden ones ("." and ".."
// among them) are not even listed.  By content, the regular files that
// begin as an image of a format taken; else the names that say one.  An
// entry that is no regular file nor directory (a FIFO, a socket, a device)
// is never opened, where opening could wait for a writer that never comes
// or take what a reader elsewhere waits for: it is left out with a warning.
// So is, by content, a file whose name says it is a picture but that
// cannot be one (empty, of no format taken, unreadable): nothing that
// looks like a page vanishes unsaid.  By name, a subdirectory named x.png is
// taken and fails when it is loaded.
placed place_entry(const char *name, const char *joined, bool by_content, failure *why) {
    const bool image_name = is_image_path(name);
    *why = {};
    struct stat st;
    if (stat(joined, &st) != 0) {
        // By name its load says why; by content it cannot be told a page.
        if (!by_content) return image_name ? placed::page : placed::left;
        *why = {PAGINO_STATUS_CANNOT_OPEN, errno};
        return names_picture(name) ? placed::warned : placed::left;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        *why = {PAGINO_STATUS_NOT_REGULAR_FILE};
        return by_content || image_name ? placed::warned : placed::left;
    }
    if (!by_content) {
        if (image_name) return placed::page;
        *why = {PAGINO_STATUS_NOT_IMAGE};
        return placed::left;
    }
    if (S_ISDIR(st.st_mode)) {
        *why = {PAGINO_STATUS_NOT_IMAGE};
        return names_picture(name) ? placed::warned : placed::left;
    }
    int err = 0;
    const int format = file_format(joined, &err);
    if (format > 0) return placed::page;
    if (format == 0)
        *why = {st.st_size == 0 ? PAGINO_STATUS_EMPTY_FILE : PAGINO_STATUS_NOT_IMAGE};
    else if (err == EINVAL)  // made something else since the stat
        *why = {PAGINO_STATUS_NOT_REGULAR_FILE};
    else
        *why = {PAGINO_STATUS_CANNOT_OPEN, err};
    return why->status == PAGINO_STATUS_NOT_REGULAR_FILE || names_picture(name) ? placed::warned
                                                                               : placed::left;
}

// The entries of a directory that are not hidden, joined to its path, in
// the order s gives: those that become pages in taken, those left out with
// a warning in warned, and the others (when left is given) in left; with
// left, the warned ones are in it too.  False with the failure in s when it
// cannot be listed.
bool list_entries(front_state &st, const char *dir_path, front_call call, name_list *taken,
                  name_list *warned, name_list *left) {
    std::unique_ptr<DIR, dir_closer> dir(opendir(dir_path));
    if (!dir) {
        report(st, call, {PAGINO_STATUS_CANNOT_OPEN_DIRECTORY, errno}, dir_path);
        return false;
    }
    // The end of the listing and a listing error both end the scan.
    while (const dirent *e = readdir(dir.get())) {
        if (is_hidden(e->d_name)) continue;
        // By name, the names that cannot be pages need no path.
        if (!left && !st.by_content && !is_image_path(e->d_name)) continue;
        char joined[kJoinMax];
        int n = std::snprintf(joined, sizeof joined, "%s/%s", dir_path, e->d_name);
        // A cut path would name another file than the one listed.
        if (n < 0 || n >= kJoinMax) {
            report(st, call, {PAGINO_STATUS_PATH_TOO_LONG}, dir_path);
            return false;
        }
        failure why;
        const placed where = place_entry(e->d_name, joined, st.by_content, &why);
        bool ok = true;
        if (where == placed::page) ok = taken->append(joined, why);
        if (where == placed::warned) ok = warned->append(joined, why);
        if (where != placed::page && left && ok) ok = left->append(joined, why);
        if (!ok) {
            report(st, call, {PAGINO_STATUS_OUT_OF_MEMORY});
            return false;
        }
    }
    // All paths share the directory prefix, so this orders by entry name.
    // Natural order reads runs of digits as numbers (p2 before p10).  Both
    // orders are total, so a directory gives one order however it lists.
    for (name_list *l : {taken, warned, left})
        if (l && l->count > 1)
            std::qsort(l->items, static_cast<std::size_t>(l->count), sizeof(name_list::entry),
                       st.order == 1 ? natural_cmp : name_cmp);
    return true;
}

// The files left out with a warning, as the context reports them.
void keep_skipped(front_state &st, const name_list &warned) {
    for (std::int32_t i = 0; i < warned.count; ++i)
        st.skipped.add(warned.items[i].path, -1, warned.items[i].why.status, warned.items[i].why.err);
}

// The pages and, with strict, the files that would be skipped, which then
// fail as bad entries, in the directory's order.
struct page_list {
    malloc_ptr<const char *> paths;
    malloc_ptr<failure> refused;  // with strict only
    std::int32_t count = 0;
};

bool pages_of(const front_state &st, const name_list &taken, const name_list &warned, page_list *out) {
    const bool strict = st.strict && warned.count > 0;
    const std::int32_t count = taken.count + (strict ? warned.count : 0);
    malloc_ptr<name_list::entry> all(static_cast<name_list::entry *>(
        std::malloc(sizeof(name_list::entry) * static_cast<std::size_t>(count))));
    out->paths.reset(static_cast<const char **>(std::malloc(sizeof(char *) * static_cast<std::size_t>(count))));
    if (strict) out->refused.reset(static_cast<failure *>(std::malloc(sizeof(failure) * static_cast<std::size_t>(count))));
    if (!all || !out->paths || (strict && !out->refused)) return false;
    std::memcpy(all.get(), taken.items, sizeof(name_list::entry) * static_cast<std::size_t>(taken.count));
    if (strict) {
        std::memcpy(all.get() + taken.count, warned.items,
                    sizeof(name_list::entry) * static_cast<std::size_t>(warned.count));
        std::qsort(all.get(), static_cast<std::size_t>(count), sizeof(name_list::entry),
                   st.order == 1 ? natural_cmp : name_cmp);
    }
    for (std::int32_t i = 0; i < count; ++i) {
        out->paths.get()[i] = all.get()[i].path;
        if (strict) out->refused.get()[i] = all.get()[i].why;
    }
    out->count = count;
    return true;
}

}  // namespace

int convert_directory(front_state &st, const char *dir_path, output_target to, front_call call,
                      front_call load_call) {
    clear_failed_input(st);
    if (!dir_path || (!to.path && to.fd < 0 && !to.buffer && !to.write)) {
        report(st, call, {PAGINO_STATUS_BAD_ARGUMENTS});
        return 0;
    }
    if (!check_settings(st)) return 0;
    name_list taken, warned;
    if (!list_entries(st, dir_path, call, &taken, &warned, nullptr)) return 0;
    if (taken.count == 0 && (!st.strict || warned.count == 0)) {
        report(st, call, {PAGINO_STATUS_NO_IMAGES}, dir_path);
        if (!st.strict) keep_skipped(st, warned);
        return 0;
    }
    page_list pages;
    if (!pages_of(st, taken, warned, &pages)) {
        report(st, call, {PAGINO_STATUS_OUT_OF_MEMORY});
        return 0;
    }
    input_list in{pages.paths.get(), nullptr, pages.count};
    in.regular_only = true;
    in.refused = pages.refused.get();
    const int pictures = convert_list(st, in, to, load_call);
    // The conversion starts with no reports of its own; the skipped files
    // are the directory's.
    if (!st.strict) keep_skipped(st, warned);
    // A grid puts several pictures on a page, the last page perhaps part full.
    return pictures ? (pictures - 1) / st.layout.cells() + 1 : 0;
}

}  // namespace pagino

using namespace pagino;

// The calls without a context name their files' failures as pagino_multiple
// does: they convert the directory's files as a list, and programs match
// those messages.
PAGINO_API int pagino_directory(const char *dir_path, const char *pdf_path) {
    if (refuse_while_converting(default_state(), front_call::directory)) return 0;
    output_target to;
    to.path = pdf_path;
    return convert_directory(default_state(), dir_path, to, front_call::directory, front_call::multiple);
}

PAGINO_API int pagino_directory_fd(const char *dir_path, int fd) {
    if (refuse_while_converting(default_state(), front_call::directory)) return 0;
    output_target to;
    to.fd = fd;
    return convert_directory(default_state(), dir_path, to, front_call::directory, front_call::multiple);
}

namespace pagino {

namespace {

// A path and where it stood, so that qsort, which is not stable, keeps
// tied paths in their given order.
struct placed_path {
    const char *path;
    std::int32_t at;
};

template <int (*Compare)(const char *, const char *)>
int placed_cmp(const void *a, const void *b) {
    const auto *x = static_cast<const placed_path *>(a);
    const auto *y = static_cast<const placed_path *>(b);
    const int c = Compare(x->path, y->path);
    return c != 0 ? c : (x->at > y->at) - (x->at < y->at);
}

}  // namespace

}  // namespace pagino

PAGINO_API int pagino_context_sort_paths(const pagino_context *ctx, const char **paths,
                                         std::int32_t count) {
    if (!ctx || (!paths && count > 0) || count < 0) return 0;
    for (std::int32_t i = 0; i < count; ++i)
        if (!paths[i]) return 0;
    if (count < 2) return 1;
    malloc_ptr<placed_path> placed(static_cast<placed_path *>(
        std::malloc(sizeof(placed_path) * static_cast<std::size_t>(count))));
    if (!placed) return 0;
    for (std::int32_t i = 0; i < count; ++i) placed.get()[i] = {paths[i], i};
    std::qsort(placed.get(), static_cast<std::size_t>(count), sizeof(placed_path),
               ctx->state.order == 1 ? placed_cmp<natural_compare> : placed_cmp<strcasecmp>);
    for (std::int32_t i = 0; i < count; ++i) paths[i] = placed.get()[i].path;
    return 1;
}

PAGINO_API std::int32_t pagino_context_list_directory(pagino_context *ctx, const char *dir,
                                                      pagino_entry_fn fn, void *user) {
    if (!ctx) return -1;
    front_state &st = ctx->state;
    if (refuse_while_converting(st, front_call::list_directory)) return -1;
    clear_failed_input(st);
    if (!dir || !fn) {
        report(st, front_call::list_directory, {PAGINO_STATUS_BAD_ARGUMENTS});
        return -1;
    }
    name_list taken, warned, left;
    if (!list_entries(st, dir, front_call::list_directory, &taken, &warned, &left)) return -1;
    for (std::int32_t i = 0; i < taken.count; ++i) fn(taken.items[i].path, 1, user);
    for (std::int32_t i = 0; i < left.count; ++i) fn(left.items[i].path, 0, user);
    report_success(st);
    keep_skipped(st, warned);
    return taken.count;
}
