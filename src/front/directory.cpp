// pagino_directory and pagino_convert_directory: the image files of one
// directory, in name order, as one list conversion.
#include "front/front.h"
#include "front/order.h"

#include <dirent.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int kJoinMax = 4096;  // join buffer, terminator included

// The joined paths of one directory.
struct name_list {
    char **names = nullptr;
    std::int32_t count = 0;
    std::int32_t capacity = 0;
    ~name_list() {
        for (std::int32_t i = 0; i < count; ++i) std::free(names[i]);
        std::free(names);
    }
    bool append(char *name) {
        if (count == capacity) {
            if (capacity > INT32_MAX / 2) return false;
            std::int32_t cap = capacity ? capacity * 2 : 32;
            void *grown = std::realloc(names, sizeof(char *) * static_cast<std::size_t>(cap));
            if (!grown) return false;
            names = static_cast<char **>(grown);
            capacity = cap;
        }
        names[count++] = name;
        return true;
    }
};

struct dir_closer {
    void operator()(DIR *d) const noexcept { closedir(d); }
};

int natural_cmp(const void *a, const void *b) {
    return natural_compare(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

// By name, case folded; names equal but for case by their bytes, so that
// the order does not follow the order the directory lists them in.
int name_cmp(const void *a, const void *b) {
    const char *x = *static_cast<char *const *>(a), *y = *static_cast<char *const *>(b);
    const int folded = strcasecmp(x, y);
    return folded != 0 ? folded : std::strcmp(x, y);
}

// Which entries of a directory become pages.  Hidden ones ("." and ".."
// among them) are not even listed.  By content, the files that begin as
// an image of a format taken; else the names that say one, whatever the
// entry is (a subdirectory named x.png is taken and fails when it is
// loaded).
bool is_hidden(const char *name) { return name[0] == '.'; }
bool becomes_page(const char *name, const char *joined, bool by_content) {
    return may_be_image(by_content ? joined : name, by_content);
}

// The entries of a directory that are not hidden, joined to its path, in
// the order s gives: those that become pages in taken, the others in left
// (when given).  False with the failure in s when it cannot be listed.
bool list_entries(front_state &st, const char *dir_path, front_call call, name_list *taken,
                  name_list *left) {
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
        name_list *into = becomes_page(e->d_name, joined, st.by_content) ? taken : left;
        if (!into) continue;
        char *copy = strdup(joined);
        if (!copy || !into->append(copy)) {
            std::free(copy);
            report(st, call, {PAGINO_STATUS_OUT_OF_MEMORY});
            return false;
        }
    }
    // All paths share the directory prefix, so this orders by entry name.
    // Natural order reads runs of digits as numbers (p2 before p10).  Both
    // orders are total, so a directory gives one order however it lists.
    for (name_list *l : {taken, left})
        if (l && l->count > 1)
            std::qsort(l->names, static_cast<std::size_t>(l->count), sizeof(char *),
                       st.order == 1 ? natural_cmp : name_cmp);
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
    name_list list;
    if (!list_entries(st, dir_path, call, &list, nullptr)) return 0;
    if (list.count == 0) {
        report(st, call, {PAGINO_STATUS_NO_IMAGES}, dir_path);
        return 0;
    }
    const int pictures = convert_list(st, {list.names, nullptr, list.count}, to, load_call);
    // A grid puts several pictures on a page, the last page perhaps part full.
    return pictures ? (pictures - 1) / st.layout.cells() + 1 : 0;
}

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
    name_list taken, left;
    if (!list_entries(st, dir, front_call::list_directory, &taken, &left)) return -1;
    for (std::int32_t i = 0; i < taken.count; ++i) fn(taken.names[i], 1, user);
    for (std::int32_t i = 0; i < left.count; ++i) fn(left.names[i], 0, user);
    report_success(st);
    return taken.count;
}
