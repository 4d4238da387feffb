// Runs a libFuzzer target over files and folders of inputs without libFuzzer,
// so the fuzz targets double as regression tests under any compiler.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

int run_file(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    std::vector<std::uint8_t> data;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    // An allocation of exactly the input's size, so that reading past its
    // end reaches the sanitizer's red zone.
    auto *copy = static_cast<std::uint8_t *>(std::malloc(data.size() ? data.size() : 1));
    if (!data.empty()) std::memcpy(copy, data.data(), data.size());
    LLVMFuzzerTestOneInput(copy, data.size());
    std::free(copy);
    return 0;
}

int run_path(const std::string &path, int *count) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "no such input %s\n", path.c_str());
        return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
        ++*count;
        return run_file(path);
    }
    DIR *d = opendir(path.c_str());
    if (!d) return 1;
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    int failures = 0;
    for (const auto &name : names) failures += run_path(path + "/" + name, count);
    return failures;
}

}  // namespace

int main(int argc, char **argv) {
    int failures = 0, count = 0;
    for (int i = 1; i < argc; ++i) failures += run_path(argv[i], &count);
    std::printf("%d inputs replayed\n", count);
    return failures ? 1 : 0;
}
