// TIFF fixtures for the reader's tests: files written through libtiff from
// a description and samples made in the test, libtiff's own reading of them
// (the samples as stored, and its RGBA interface), and a maker of files
// entry by entry for the damaged and hostile ones no writer makes.
#ifndef PAGINO_TEST_TIFF_FILES_H
#define PAGINO_TEST_TIFF_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace tifftest {

using bytes = std::vector<std::uint8_t>;

// One image as libtiff is to write it.
struct shape {
    int width = 17, height = 9, samples = 1, bits = 8;
    int photometric = 1, compression = 1, planar = 1, predictor = 1, fill_order = 1;
    int rows_per_strip = 0;      // 0: one strip
    int tile_w = 0, tile_h = 0;  // tiled when set
    std::vector<std::uint16_t> extra;  // ExtraSamples
    int orientation = 0;
    int subfile_type = 0;
    double x_res = 0, y_res = 0;
    int res_unit = 2;
    std::vector<std::uint16_t> colormap;  // 3 << bits values
    bytes icc;
    int t4_options = 0;
    int jpeg_quality = 90;
    bool jpeg_rgb_in = false;    // JPEG YCbCr from RGB samples (JPEGCOLORMODE_RGB)
    int subsample_h = 0, subsample_v = 0;  // YCbCr: data written raw in data units
};

struct page {
    shape s;
    std::vector<std::uint16_t> samples;  // width * height * samples, pixel by pixel
};

// Samples of every value a shape's bits allow, from a fixed generator.
std::vector<std::uint16_t> pattern(const shape &s, std::uint32_t seed);

// Writes the pages into one file (big-endian when big_endian, BigTIFF when
// bigtiff).  False, with libtiff's message in *error, when libtiff fails.
bool write_tiff(const std::string &path, const std::vector<page> &pages, bool big_endian, bool bigtiff,
                std::string *error = nullptr);

// libtiff's decode of directory `dir`: every sample, pixel by pixel, as
// values (16-bit in the machine's order, as libtiff hands them out).
// Empty when libtiff fails; *warned is set when it warned or erred.
std::vector<std::uint16_t> ref_samples(const std::string &path, int dir, bool *warned = nullptr);
// The raw bytes of chunk i (strip or tile) of directory dir, as libtiff
// reads them (no fill order undone); empty when it fails.
bytes ref_raw_chunk(const std::string &path, int dir, int i);
// libtiff's RGBA interface (TIFFReadRGBAImageOriented, top-left), 4 bytes a
// pixel; empty when it fails.
bytes ref_rgba(const std::string &path, int dir);

// LZW as TIFF codes it (most significant bit first, a wider code one
// entry early), or in the old style libtiff still reads (least
// significant bit first, wider codes when the table is full): a clear code
// first and whenever the table fills, the end code last.
bytes lzw_encode(const bytes &data, bool old_style);

// A file made entry by entry, with 16-bit and 32-bit (classic) or 64-bit
// (BigTIFF) fields in the order chosen.
class maker {
public:
    maker(bool big_endian, bool bigtiff);
    struct entry {
        std::uint16_t tag, type;
        std::vector<std::uint64_t> values;  // one per value; BYTE/UNDEFINED/ASCII: one per byte
    };
    // Appends bytes; returns their offset.
    std::uint64_t add(const bytes &b);
    // Appends a directory (values out of line appended first); returns its
    // offset.  The first one added becomes the file's first.
    std::uint64_t add_ifd(const std::vector<entry> &entries, std::uint64_t next = 0);
    void set_first(std::uint64_t at);
    void set_next(std::uint64_t ifd, std::uint64_t next);
    const bytes &file() const { return file_; }

private:
    void put(std::uint64_t at, std::uint64_t v, int n);
    bool be_, big_;
    bool first_set_ = false;
    bytes file_;
};

}  // namespace tifftest

#endif
