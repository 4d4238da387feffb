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

// After the call's name.
constexpr const char *kMsgDirArgs = "%s: bad arguments";
constexpr const char *kMsgDirOpen = "%s: cannot open directory";
constexpr const char *kMsgDirOom = "%s: out of memory";
constexpr const char *kMsgDirEmpty = "%s: no images in directory";
constexpr const char *kMsgDirTooLong = "%s: path of an entry is longer than 4095 characters";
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

int name_cmp(const void *a, const void *b) {
    return strcasecmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

}  // namespace

int convert_directory(front_state &st, const char *dir_path, output_target to, const char *call,
                      const char *load_call) {
    st.failed_path[0] = '\0';
    if (!dir_path || (!to.path && to.fd < 0 && !to.buffer)) {
        set_failure(st, PAGINO_ERROR_ARGUMENTS, 0, kMsgDirArgs, call);
        return 0;
    }
    if (!check_settings(st)) return 0;
    name_list list;
    {
        std::unique_ptr<DIR, dir_closer> dir(opendir(dir_path));
        if (!dir) {
            set_failure(st, PAGINO_ERROR_INPUT_OPEN, errno, kMsgDirOpen, call);
            return 0;
        }
        // The end of the listing and a listing error both end the scan.
        while (const dirent *e = readdir(dir.get())) {
            // Skips "." and "..", and every hidden file, images included.
            if (e->d_name[0] == '.') continue;
            // The entry's type is not looked at: a subdirectory named x.png
            // is collected and fails when it is loaded.  By content, the
            // entries taken are the files that begin as PNG or JPEG files.
            if (!st.by_content && !is_image_path(e->d_name)) continue;
            char joined[kJoinMax];
            int n = std::snprintf(joined, sizeof joined, "%s/%s", dir_path, e->d_name);
            // A cut path would name another file than the one listed.
            if (n < 0 || n >= kJoinMax) {
                set_failure(st, PAGINO_ERROR_ARGUMENTS, 0, kMsgDirTooLong, call);
                return 0;
            }
            if (st.by_content && !may_be_image(joined, true)) continue;
            char *copy = strdup(joined);
            if (!copy) {
                set_failure(st, PAGINO_ERROR_MEMORY, 0, kMsgDirOom, call);
                return 0;
            }
            if (!list.append(copy)) {
                std::free(copy);
                set_failure(st, PAGINO_ERROR_MEMORY, 0, kMsgDirOom, call);
                return 0;
            }
        }
    }
    if (list.count == 0) {
        set_failure(st, PAGINO_ERROR_INPUT_FORMAT, 0, kMsgDirEmpty, call);
        return 0;
    }
    // All paths share the directory prefix, so this orders by entry name,
    // ASCII case folded; names equal but for case have no fixed order.
    // Natural order reads runs of digits as numbers (p2 before p10), and is
    // total, so equal names in another case come in a fixed order too.
    std::qsort(list.names, static_cast<std::size_t>(list.count), sizeof(char *),
               st.order == 1 ? natural_cmp : name_cmp);
    int ok = convert_list(st, {list.names, nullptr, list.count}, to,
                          loading_for(st, load_call, true));
    // A grid puts several pictures on a page, the last page perhaps part full.
    return ok ? (list.count - 1) / st.layout.cells() + 1 : 0;
}

// The calls without a context name their files' failures as pagino_multiple
// does, as they always have.
PAGINO_API int pagino_directory(const char *dir_path, const char *pdf_path) {
    if (refuse_while_converting(default_state(), "pagino_directory")) return 0;
    output_target to;
    to.path = pdf_path;
    return convert_directory(default_state(), dir_path, to, "pagino_directory", "pagino_multiple");
}

PAGINO_API int pagino_directory_fd(const char *dir_path, int fd) {
    if (refuse_while_converting(default_state(), "pagino_directory_fd")) return 0;
    output_target to;
    to.fd = fd;
    return convert_directory(default_state(), dir_path, to, "pagino_directory", "pagino_multiple");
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
