// The floor for converting one PNG to a PDF: read the file, inflate its image
// data with libdeflate, and write as many bytes as a stored copy of them
// takes, in one write.  No unfiltering, no PDF, no checks: what no converter
// that stores the pixels uncompressed can go below.
//   png_floor IN.png OUT
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench_images.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: png_floor IN.png OUT\n");
        return 2;
    }
    std::vector<std::uint8_t> file = bench_images::read_all(argv[1]);
    if (file.size() < 33) return 1;
    auto be32 = [&](std::size_t at) {
        return (std::size_t(file[at]) << 24) | (std::size_t(file[at + 1]) << 16) |
               (std::size_t(file[at + 2]) << 8) | file[at + 3];
    };
    std::size_t width = be32(16), height = be32(20);
    // The largest raw size of an 8-bit image: RGBA rows with a filter byte.
    std::size_t capacity = height * (1 + width * 4);
    std::vector<std::uint8_t> z = bench_images::png_zlib_stream(file);
    auto *raw = static_cast<std::uint8_t *>(std::malloc(capacity));
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    std::size_t n = 0;
    if (!raw || z.size() < 6 ||
        libdeflate_deflate_decompress(d, z.data() + 2, z.size() - 6, raw, capacity, &n) != LIBDEFLATE_SUCCESS)
        return 1;
    libdeflate_free_decompressor(d);
    int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || write(fd, raw, n) != static_cast<ssize_t>(n) || close(fd) != 0) return 1;
    std::free(raw);
    return 0;
}
