// Inputs, checked the way a person would before starting a long job.
#include "inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace cli {

namespace {

constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr unsigned char kJpeg[3] = {0xFF, 0xD8, 0xFF};

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
unsigned char fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

struct dir_closer {
    void operator()(DIR *d) const noexcept { closedir(d); }
};

}  // namespace

int file_format(const char *path, int *err) {
    *err = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    unsigned char head[8];
    std::size_t have = 0;
    while (have < sizeof head) {
        ssize_t n = read(fd, head + have, sizeof head - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *err = errno;
            close(fd);
            return -1;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    close(fd);
    if (have >= sizeof kPng && std::memcmp(head, kPng, sizeof kPng) == 0) return 1;
    if (have >= sizeof kJpeg && std::memcmp(head, kJpeg, sizeof kJpeg) == 0) return 2;
    return 0;
}

std::string input_problem(const std::string &path, format *fmt, bool *is_dir) {
    *is_dir = false;
    *fmt = format::neither;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::string("cannot open: ") + std::strerror(errno);
    if (S_ISDIR(st.st_mode)) {
        *is_dir = true;
        return "";
    }
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_size == 0) return "empty file";
    int err = 0;
    int f = file_format(path.c_str(), &err);
    if (f < 0) return std::string("cannot open: ") + std::strerror(err);
    if (f == 0) return "not a PNG or JPEG file";
    *fmt = static_cast<format>(f);
    return "";
}

dir_listing list_directory(const std::string &dir) {
    dir_listing out;
    std::unique_ptr<DIR, dir_closer> d(opendir(dir.c_str()));
    if (!d) {
        out.open_errno = errno;
        return out;
    }
    while (const dirent *e = readdir(d.get())) {
        if (e->d_name[0] == '.') continue;
        std::string path = dir + "/" + e->d_name;
        int err = 0;
        struct stat st;
        bool regular = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (regular && file_format(path.c_str(), &err) > 0)
            out.images.push_back(path);
        else
            out.skipped.push_back(path);
    }
    std::sort(out.skipped.begin(), out.skipped.end(),
              [](const std::string &a, const std::string &b) {
                  return natural_compare(a.c_str(), b.c_str()) < 0;
              });
    return out;
}

bool read_list(int fd, bool nul, std::vector<std::string> *out) {
    std::string all;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    const char sep = nul ? '\0' : '\n';
    std::size_t i = 0;
    while (i < all.size()) {
        std::size_t j = all.find(sep, i);
        if (j == std::string::npos) j = all.size();
        if (j > i) out->push_back(all.substr(i, j - i));
        i = j + 1;
    }
    return true;
}

// The library's rule for a directory's entries, so that a list sorted here
// and the same files in a directory come in one order.
int natural_compare(const char *a, const char *b) {
    const auto *p = reinterpret_cast<const unsigned char *>(a);
    const auto *q = reinterpret_cast<const unsigned char *>(b);
    int zeros = 0;
    while (*p && *q) {
        if (is_digit(*p) && is_digit(*q)) {
            const unsigned char *zp = p, *zq = q;
            while (*p == '0') ++p;
            while (*q == '0') ++q;
            std::size_t lead_p = std::size_t(p - zp), lead_q = std::size_t(q - zq);
            const unsigned char *sp = p, *sq = q;
            while (is_digit(*p)) ++p;
            while (is_digit(*q)) ++q;
            std::size_t len_p = std::size_t(p - sp), len_q = std::size_t(q - sq);
            if (len_p != len_q) return len_p < len_q ? -1 : 1;
            int d = std::memcmp(sp, sq, len_p);
            if (d != 0) return d < 0 ? -1 : 1;
            if (zeros == 0 && lead_p != lead_q) zeros = lead_p < lead_q ? -1 : 1;
            continue;
        }
        unsigned char x = fold(*p), y = fold(*q);
        if (x != y) return x < y ? -1 : 1;
        ++p;
        ++q;
    }
    if (*p || *q) return *p ? 1 : -1;
    if (zeros != 0) return zeros;
    int d = std::strcmp(a, b);
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

void sort_paths(std::vector<std::string> *paths, int order) {
    if (order == 1)
        std::stable_sort(paths->begin(), paths->end(), [](const std::string &a, const std::string &b) {
            return natural_compare(a.c_str(), b.c_str()) < 0;
        });
    else
        std::stable_sort(paths->begin(), paths->end(), [](const std::string &a, const std::string &b) {
            return strcasecmp(a.c_str(), b.c_str()) < 0;
        });
}

}  // namespace cli
