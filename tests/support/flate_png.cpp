/*
 * Builds compressed streams and PNG files byte by byte, so that tests can choose every field, and
 * uses zlib and libpng for ordinary reference data. Code lengths become a huff_code, which
 * bit_writer then uses to emit symbols into one growing buffer; the block helpers all end in its
 * bits method. The PNG half appends chunks to a byte vector, with lengths and checksums computed
 * at that moment. A block header must be written before its contents, and failures surface as
 * exceptions: logic_error mostly for bad arguments, runtime_error for library, file or input
 * failures.
 */
#include "flate_png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace testsupport {

// ---- Deflate bit streams ----------------------------------------------------------

huff_code canonical_code(const std::vector<int> &lens) {
    huff_code c;
    c.lens = lens;
    c.codes.assign(lens.size(), 0);
    // Lengths index this array, so they must lie in 0..15. Zero lengths are left out of the count,
    // because unused symbols would otherwise push up the first code of every length.
    int count[16] = {0};
    for (int l : lens)
        if (l > 0) ++count[l];
    std::uint32_t next[16] = {0};
    std::uint32_t code = 0;
    // Finds the first code of each length: step past all shorter codes, then append a zero bit.
    // Lengths {2, 1, 3, 3} give first codes 0, 2 and 6 for 1, 2 and 3 bits, so the symbols get 10,
    // 0, 110 and 111.
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + static_cast<std::uint32_t>(count[bits - 1])) << 1;
        next[bits] = code;
    }
    // Symbols of equal length take consecutive codes in symbol order; a decoder relies on this to
    // rebuild the code from lengths alone.
    for (std::size_t s = 0; s < lens.size(); ++s)
        if (lens[s] > 0) c.codes[s] = next[lens[s]]++;
    return c;
}

std::vector<int> fixed_lit_lens() {
    std::vector<int> l(288);
    // Symbols 286 and 287 stand for nothing in a stream, but they must be present: they take part
    // in the count of 8-bit codes, which sets where the 9-bit codes start (24 codes of 7 bits, 152
    // of 8, so (48 + 152) << 1 = 400).
    for (int s = 0; s < 288; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return l;
}
std::vector<int> fixed_dist_lens() { return std::vector<int>(32, 5); }

void bit_writer::bits(std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
        // A byte is added only when its first bit arrives, so the buffer is complete after every
        // call and needs no flush. Unwritten high bits stay 0: bits(5, 3) on an empty writer
        // leaves 0x05.
        if (nbits_ % 8 == 0) data_.push_back(0);
        if ((value >> i) & 1) data_.back() |= static_cast<std::uint8_t>(1u << (nbits_ % 8));
        ++nbits_;
    }
}

void bit_writer::code(const huff_code &c, int symbol) {
    int len = c.lens.at(static_cast<std::size_t>(symbol));
    // Without this check a symbol of length 0 would write nothing and silently drop out of the
    // stream. A symbol outside the table already throws in at().
    if (len == 0) throw std::logic_error("symbol without a code");
    std::uint32_t v = c.codes[static_cast<std::size_t>(symbol)];
    // Sends the code one bit at a time from its top, since a single bits() call would reverse it.
    // Code 110 on an empty writer gives the byte 0x03.
    for (int i = len - 1; i >= 0; --i) bits((v >> i) & 1, 1);
}

void bit_writer::align(int fill_bit) {
    while (nbits_ % 8 != 0) bits(static_cast<std::uint32_t>(fill_bit), 1);
}

void bit_writer::byte(std::uint8_t b) {
    if (nbits_ % 8 != 0) throw std::logic_error("unaligned byte");
    bits(b, 8);
}

void bit_writer::stored(bool final, const bytes &data, int fill_bit) {
    header(final, 0);
    align(fill_bit);
    // The length field has 16 bits and the data is not split over blocks, so the caller must pass
    // at most 65535 bytes. Five bytes give 05 00 FA FF for the length and its complement.
    auto len = static_cast<std::uint32_t>(data.size());
    bits(len, 16);
    bits(~len & 0xFFFF, 16);
    for (std::uint8_t b : data) byte(b);
}

namespace {
// Paired by index with the table of extra bit counts: entry k belongs to symbol 257 + k. The two
// distance tables pair up likewise, with k itself as the symbol.
constexpr int kBaseLen[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLenBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kBaseDist[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                               33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
}  // namespace

void bit_writer::length(const huff_code &lit, int len) {
    // Searching from the top finds the largest base that fits. Length 20 stops at base 19 (k =
    // 12): symbol 269, then 1 in two extra bits. The direction also gives 258 its own symbol with
    // no extra bits, rather than the one based at 227.
    for (int k = 28; k >= 0; --k)
        if (len >= kBaseLen[k]) {
            code(lit, 257 + k);
            bits(static_cast<std::uint32_t>(len - kBaseLen[k]), kLenBits[k]);
            return;
        }
    throw std::logic_error("bad length");
}

void bit_writer::distance(const huff_code &dist, int d) {
    // Same search as for lengths. Distance 100 stops at base 97 (k = 13), so symbol 13 is followed
    // by 3 in five extra bits.
    for (int k = 29; k >= 0; --k)
        if (d >= kBaseDist[k]) {
            code(dist, k);
            bits(static_cast<std::uint32_t>(d - kBaseDist[k]), kDistBits[k]);
            return;
        }
    throw std::logic_error("bad distance");
}

void write_dynamic_header(bit_writer &w, int hlit, int hdist, int hclen,
                          const std::vector<int> &cl_lens, const std::vector<cl_item> &items) {
    w.bits(static_cast<std::uint32_t>(hlit), 5);
    w.bits(static_cast<std::uint32_t>(hdist), 5);
    w.bits(static_cast<std::uint32_t>(hclen), 4);
    // hclen must be 0..15, as kClOrder has 19 entries. Lengths go out in that order, not by
    // symbol, so a small hclen omits the ones at its end.
    for (int i = 0; i < hclen + 4; ++i)
        w.bits(static_cast<std::uint32_t>(cl_lens.at(static_cast<std::size_t>(kClOrder[i]))), 3);
    // Built from all of cl_lens, including lengths that a small hclen kept out of the header, so
    // items can use symbols the reader was never told about.
    huff_code cl = canonical_code(cl_lens);
    for (const cl_item &it : items) {
        w.code(cl, it.symbol);
        // extra is the raw field, not the repeat count: for symbol 16 a value of 0 means three
        // repeats.
        if (it.symbol == 16) w.bits(static_cast<std::uint32_t>(it.extra), 2);
        if (it.symbol == 17) w.bits(static_cast<std::uint32_t>(it.extra), 3);
        if (it.symbol == 18) w.bits(static_cast<std::uint32_t>(it.extra), 7);
    }
}

void write_dynamic_header(bit_writer &w, const std::vector<int> &lit_lens,
                          const std::vector<int> &dist_lens) {
    // A complete code-length code: 13 symbols of 4 bits and 6 of 5 bits
    // (13/16 + 6/32 = 1).
    std::vector<int> cl(19, 5);
    // Symbols 16 to 18 get codes to make the set complete, though no item below uses them.
    for (int s = 0; s < 13; ++s) cl[static_cast<std::size_t>(s)] = 4;
    std::vector<cl_item> items;
    for (int l : lit_lens) items.push_back({l, 0});
    for (int l : dist_lens) items.push_back({l, 0});
    // The header fields hold counts less their minimum, so lit_lens needs at least 257 entries and
    // dist_lens at least one. 15 sends all 19 code-length lengths.
    write_dynamic_header(w, static_cast<int>(lit_lens.size()) - 257,
                         static_cast<int>(dist_lens.size()) - 1, 15, cl, items);
}

// ---- zlib ------------------------------------------------------------------------

bytes zlib_raw_deflate(const bytes &in, int level, int strategy, int window_bits,
                       std::size_t flush_every) {
    z_stream z{};
    // Negative window bits make zlib leave out its header and checksum.
    if (deflateInit2(&z, level, Z_DEFLATED, -window_bits, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Each deflate call below must find enough room, as the loop never enlarges the buffer.
    // deflateBound does not count the flushes, hence the 16 bytes for each: 1000 bytes flushed
    // every 100 add 160.
    bytes out(deflateBound(&z, in.size()) + 64 + (flush_every ? in.size() / flush_every * 16 : 0));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    std::size_t pos = 0;
    for (;;) {
        std::size_t chunk = flush_every ? std::min(flush_every, in.size() - pos) : in.size() - pos;
        z.next_in = const_cast<Bytef *>(in.data() + pos);
        z.avail_in = static_cast<uInt>(chunk);
        pos += chunk;
        // The chunk that reaches the end finishes the stream instead of being flushed: 250 bytes
        // with flush_every 100 go as 100, 100 and 50, with two flushes. Empty input finishes on
        // the first pass.
        bool last = pos == in.size();
        int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        if (last) {
            if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
            break;
        }
        if (rc != Z_OK) throw std::runtime_error("deflate");
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bytes zlib_compress(const bytes &in, int level, int window_bits) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    bytes out(deflateBound(&z, in.size()) + 64);
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // One call must do all the work, so any result but Z_STREAM_END, including a full buffer,
    // counts as failure.
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::uint32_t adler32_of(const bytes &in) {
    // The inner call yields the checksum's start value, 1, which is also the result for empty
    // input.
    return static_cast<std::uint32_t>(
        adler32(adler32(0, nullptr, 0), in.data(), static_cast<uInt>(in.size())));
}

// ---- PNG files ----------------------------------------------------------------------

bytes png_signature() { return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}; }

void put_be32(bytes &b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 24));
    b.push_back(static_cast<std::uint8_t>(v >> 16));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

void png_chunk(bytes &file, const std::string &type, const bytes &data) {
    if (type.size() != 4) throw std::logic_error("chunk type must have 4 letters");
    put_be32(file, static_cast<std::uint32_t>(data.size()));
    // The checksum covers type and data but not the length, so these two are joined first and the
    // length is written separately.
    bytes typed(type.begin(), type.end());
    typed.insert(typed.end(), data.begin(), data.end());
    file.insert(file.end(), typed.begin(), typed.end());
    put_be32(file, static_cast<std::uint32_t>(
                       crc32(crc32(0, nullptr, 0), typed.data(), static_cast<uInt>(typed.size()))));
}

bytes ihdr_data(std::uint32_t width, std::uint32_t height, int depth, int color_type,
                int interlace) {
    bytes d;
    put_be32(d, width);
    put_be32(d, height);
    d.push_back(static_cast<std::uint8_t>(depth));
    d.push_back(static_cast<std::uint8_t>(color_type));
    d.push_back(0);
    d.push_back(0);
    d.push_back(static_cast<std::uint8_t>(interlace));
    return d;
}

std::vector<png_chunk_data> png_split(const bytes &file) {
    std::vector<png_chunk_data> out;
    // The size test comes first so that the comparison cannot read past a short file.
    if (file.size() < 8 || !std::equal(file.begin(), file.begin() + 8, png_signature().begin()))
        throw std::runtime_error("not a PNG file");
    std::size_t pos = 8;
    // 12 is the length, type and checksum, four bytes each. A 13-byte IHDR thus moves pos from 8
    // to 33. Fewer than 12 bytes left over at the end are ignored, and checksums are skipped
    // without being compared.
    while (pos + 12 <= file.size()) {
        std::size_t len = std::size_t{file[pos]} << 24 | std::size_t{file[pos + 1]} << 16 |
                          std::size_t{file[pos + 2]} << 8 | file[pos + 3];
        if (pos + 12 + len > file.size()) throw std::runtime_error("truncated chunk");
        png_chunk_data c;
        c.type.assign(file.begin() + static_cast<long>(pos + 4), file.begin() + static_cast<long>(pos + 8));
        c.data.assign(file.begin() + static_cast<long>(pos + 8),
                      file.begin() + static_cast<long>(pos + 8 + len));
        out.push_back(std::move(c));
        pos += 12 + len;
    }
    return out;
}

bytes png_join(const std::vector<png_chunk_data> &chunks) {
    bytes f = png_signature();
    // Length and checksum are made afresh from each chunk, so chunks edited after png_split still
    // give a consistent file.
    for (const auto &c : chunks) png_chunk(f, c.type, c.data);
    return f;
}

bytes build_png(const png_layout &layout) {
    bytes f = png_signature();
    // The header values are not compared with the scanlines, so a layout can describe an image
    // that its data does not match.
    png_chunk(f, "IHDR", ihdr_data(layout.width, layout.height, layout.depth, layout.color_type,
                                   layout.interlace));
    for (const auto &c : layout.before_idat) png_chunk(f, c.first, c.second);
    png_chunk(f, "IDAT", zlib_compress(layout.scanlines));
    png_chunk(f, "IEND", {});
    return f;
}

namespace {
// libpng requires that an error handler does not return; this jumps back to the setjmp in
// libpng_write, which cleans up and throws.
void on_write_error(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
}  // namespace

void libpng_write(const std::string &path, std::uint32_t width, std::uint32_t height,
                  int depth, int color_type, const bytes &rows, const bytes &palette,
                  const bytes &trns, const libpng_options &opt) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_write_error, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        throw std::runtime_error("libpng write failed");
    }
    png_init_io(png, f);
    if (opt.filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, opt.filters);
    if (opt.idat_size) png_set_compression_buffer_size(png, opt.idat_size);
    png_set_compression_level(png, opt.level);
    png_set_compression_window_bits(png, opt.window_bits);
    if (opt.strategy >= 0) png_set_compression_strategy(png, opt.strategy);
    // The header must be set before the palette and transparency, which libpng checks against the
    // colour type.
    png_set_IHDR(png, info, width, height, depth, color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    // Takes whole triplets only; one or two bytes left at the end are dropped.
    for (std::size_t i = 0; i + 2 < palette.size(); i += 3)
        pal.push_back({palette[i], palette[i + 1], palette[i + 2]});
    if (!pal.empty()) png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    png_color_16 key{};
    if (!trns.empty()) {
        // For palette images trns holds one alpha byte per entry. Otherwise it is a colour key of
        // big-endian 16-bit samples: at least two bytes for gray, six for RGB.
        if (color_type == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
        } else {
            key.gray = static_cast<png_uint_16>(trns[0] << 8 | trns[1]);
            if (trns.size() >= 6) {
                key.red = static_cast<png_uint_16>(trns[0] << 8 | trns[1]);
                key.green = static_cast<png_uint_16>(trns[2] << 8 | trns[3]);
                key.blue = static_cast<png_uint_16>(trns[4] << 8 | trns[5]);
            }
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    png_write_info(png, info);
    std::size_t row_bytes = png_get_rowbytes(png, info);
    // Rows are packed, so a 10-pixel row of 1-bit gray takes 2 bytes and three rows need 6.
    // Checking here keeps the row pointers below inside the buffer; on a mismatch the file stays
    // behind with only its leading chunks.
    if (rows.size() != row_bytes * height) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        throw std::logic_error("rows do not match the header");
    }
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(png, rows.data() + row_bytes * y);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

}  // namespace testsupport
