// libtiff as the reference for the fax decoder: bilevel rows written as a
// CCITT-compressed TIFF in memory by libtiff's own coders, the raw strips
// of such a file as they are stored, and libtiff's decode of a strip with
// its messages.  Rows are packed, (width + 7) / 8 bytes each, most
// significant bit first, 1 for the runs coded black (the samples of a
// MinIsWhite file).  Header-only for the tests and the benchmark; the log
// of messages is global, so one decode at a time.
#ifndef PAGINO_TEST_FAX_TIFF_H
#define PAGINO_TEST_FAX_TIFF_H

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace faxtiff {

using bytes = std::vector<std::uint8_t>;

// How libtiff is to code the rows: the TIFF compression (2, 3 or 4), its
// T4Options or T6Options, and the fill order.
struct coding {
    std::uint16_t compression = COMPRESSION_CCITTFAX4;
    std::uint32_t options = 0;
    bool lsb_first = false;
};

// ---- A TIFF in memory -------------------------------------------------------

// A file being written, or one read from data (or from *source, without a
// copy, where set); libtiff reads a file opened to read through its map.
struct memory_file {
    bytes data;
    const bytes *source = nullptr;
    std::uint64_t at = 0;
    const bytes &view() const { return source ? *source : data; }
};
inline tmsize_t mem_read(thandle_t h, void *buf, tmsize_t n) {
    auto *m = static_cast<memory_file *>(h);
    const bytes &d = m->view();
    std::uint64_t left = m->at < d.size() ? d.size() - m->at : 0;
    std::uint64_t k = std::uint64_t(n) < left ? std::uint64_t(n) : left;
    if (k) std::memcpy(buf, d.data() + m->at, std::size_t(k));
    m->at += k;
    return tmsize_t(k);
}
inline tmsize_t mem_write(thandle_t h, void *buf, tmsize_t n) {
    auto *m = static_cast<memory_file *>(h);
    if (m->at + std::uint64_t(n) > m->data.size()) m->data.resize(std::size_t(m->at + std::uint64_t(n)));
    std::memcpy(m->data.data() + m->at, buf, std::size_t(n));
    m->at += std::uint64_t(n);
    return n;
}
inline toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<memory_file *>(h);
    if (whence == SEEK_SET) m->at = off;
    else if (whence == SEEK_CUR) m->at += off;
    else m->at = m->view().size() + off;
    return m->at;
}
inline int mem_close(thandle_t) { return 0; }
inline toff_t mem_size(thandle_t h) { return static_cast<memory_file *>(h)->view().size(); }
inline int mem_map(thandle_t h, void **base, toff_t *size) {
    auto *m = static_cast<memory_file *>(h);
    if (!m->source) return 0;
    *base = const_cast<std::uint8_t *>(m->source->data());
    *size = m->source->size();
    return 1;
}
inline void mem_unmap(thandle_t, void *, toff_t) {}

inline TIFF *open(memory_file &m, const char *mode) {
    m.at = 0;
    return TIFFClientOpen("memory", mode, &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                          mem_unmap);
}

// libtiff's warnings and errors since the last clear.
inline std::string &log() {
    static std::string text;
    return text;
}
inline void log_handler(const char *module, const char *fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    log() += std::string(module ? module : "") + ": " + text + "\n";
}
inline void catch_messages() {
    log().clear();
    TIFFSetErrorHandler(log_handler);
    TIFFSetWarningHandler(log_handler);
}

// ---- Writing, and reading back ----------------------------------------------

inline TIFF *start(memory_file &m, std::int32_t width, std::int32_t height, const coding &c,
                   std::uint32_t rows_per_strip) {
    TIFF *t = open(m, "w");
    if (!t) return nullptr;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, c.lsb_first ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip ? rows_per_strip : std::uint32_t(height));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (c.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, c.options);
    if (c.compression == COMPRESSION_CCITTFAX4) TIFFSetField(t, TIFFTAG_GROUP4OPTIONS, c.options);
    return t;
}

// The rows as a TIFF that libtiff coded, rows_per_strip a strip (0: one
// strip); empty if libtiff fails.
inline bytes write(const bytes &rows, std::int32_t width, std::int32_t height, const coding &c,
                   std::uint32_t rows_per_strip = 0) {
    catch_messages();
    memory_file m;
    TIFF *t = start(m, width, height, c, rows_per_strip);
    if (!t) return {};
    if (!rows_per_strip) rows_per_strip = std::uint32_t(height);
    const std::size_t row = (std::size_t(width) + 7) / 8;
    bool ok = true;
    for (std::uint32_t s = 0, y = 0; ok && y < std::uint32_t(height); ++s, y += rows_per_strip) {
        std::uint32_t n = std::uint32_t(height) - y < rows_per_strip ? std::uint32_t(height) - y : rows_per_strip;
        ok = TIFFWriteEncodedStrip(t, s, const_cast<std::uint8_t *>(rows.data() + row * y), tmsize_t(row * n)) >= 0;
    }
    TIFFClose(t);
    return ok ? m.data : bytes{};
}

// A TIFF of one strip holding data as it stands (damaged or made by hand).
inline bytes write_raw(const bytes &data, std::int32_t width, std::int32_t height, const coding &c) {
    catch_messages();
    memory_file m;
    TIFF *t = start(m, width, height, c, 0);
    if (!t) return {};
    bool ok = TIFFWriteRawStrip(t, 0, const_cast<std::uint8_t *>(data.data()), tmsize_t(data.size())) ==
              tmsize_t(data.size());
    TIFFClose(t);
    return ok ? m.data : bytes{};
}

// Each strip's data as the file stores it.
inline std::vector<bytes> raw_strips(const bytes &file) {
    memory_file m{file};
    TIFF *t = open(m, "r");
    if (!t) return {};
    std::vector<bytes> strips;
    for (tstrile_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        bytes data(std::size_t(TIFFRawStripSize(t, s)));
        if (TIFFReadRawStrip(t, s, data.data(), tmsize_t(data.size())) != tmsize_t(data.size())) data.clear();
        strips.push_back(data);
    }
    TIFFClose(t);
    return strips;
}

// libtiff's decode of strip s: the rows it gives (its buffer starts zeroed)
// and whether it reported success; its messages are in log().
struct decoded {
    bytes rows;
    bool ok = false;
};
inline decoded decode_strip(const bytes &file, tstrile_t s) {
    catch_messages();
    decoded d;
    memory_file m{file};
    TIFF *t = open(m, "r");
    if (!t) return d;
    d.rows.assign(std::size_t(TIFFStripSize(t)), 0);
    tmsize_t got = TIFFReadEncodedStrip(t, s, d.rows.data(), tmsize_t(d.rows.size()));
    d.ok = got >= 0;
    if (got >= 0) d.rows.resize(std::size_t(got));
    TIFFClose(t);
    return d;
}

}  // namespace faxtiff

#endif
