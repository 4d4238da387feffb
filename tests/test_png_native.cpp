// png_read_file_info, png_check_image_data and png_decode_native.
// The first two against png_decode_mem's verdict and message on the PNG
// suite, on files written by libpng and on damaged variants of both; the
// native rows against libpng's own rows (no transformation but the
// de-interlacing); the iCCP, pHYs and eXIf readings against what libpng
// wrote or hand-made chunks.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "flate_png.h"
#include "png/png.h"
#include "support.h"

using namespace pagino;

using testsupport::bytes;

// The AddressSanitizer runtime looks this function up by name at startup. With the option set, an
// allocation too large to serve returns null instead of ending the process, so a damaged file that
// states a huge size can still end in a status.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// ---- libpng in memory ----------------------------------------------------------

struct reader {
    // Not owned: the bytes must outlive the read struct. The offset below never passes their size,
    // which keeps the subtraction in read_fn from wrapping.
    const bytes *file;
    std::size_t at;
};

void read_fn(png_structp png, png_bytep out, png_size_t n) {
    auto *r = static_cast<reader *>(png_get_io_ptr(png));
    // A short file has to become a libpng error, since a read callback has no return value to
    // report it with. png_error does not come back, so the copy below runs with enough bytes left.
    if (n > r->file->size() - r->at) png_error(png, "read past the end");
    std::memcpy(out, r->file->data() + r->at, n);
    r->at += n;
}
void write_fn(png_structp png, png_bytep p, png_size_t n) {
    auto *out = static_cast<bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), p, p + n);
}
void flush_fn(png_structp) {}
void quiet(png_structp, png_const_charp) {}
// libpng requires that an error handler does not return. This one jumps to the setjmp of whichever
// function made the struct, and the message is dropped because the tests compare pagino's
// statuses, not libpng's texts.
void fail_fn(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// libpng's rows as stored: only the passes put in place; empty if refused.
struct native_rows {
    bool ok = false;
    // Bytes in one row without a filter byte; rows holds height times this many, top row first.
    std::uint64_t row_bytes = 0;
    bytes rows;
    bytes icc;  // the iCCP profile libpng read, if any
};

native_rows libpng_rows(const bytes &file) {
    native_rows out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail_fn, quiet);
    png_infop info = png_create_info_struct(png);
    reader r{&file, 0};
    std::vector<png_bytep> rows;
    // Must stand before the first call that can fail, because fail_fn jumps here. The result is a
    // fresh native_rows, so a file refused halfway gives no partial rows and ok stays false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return native_rows{};
    }
    // Chunks with a wrong CRC are read as if it were right, for critical and ancillary chunks
    // alike. The library does not read CRCs either, so a mismatch must not make the two differ.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_read_fn(png, &r, read_fn);
    png_read_info(png, info);
    // Has to be asked for before png_read_update_info. It makes png_read_image run all Adam7
    // passes and leave full rows, as the library's native rows are.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.row_bytes = png_get_rowbytes(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    out.rows.assign(out.row_bytes * h, 0);
    // The pointers lead into out.rows, which must therefore not be resized from here until
    // png_read_image has filled it.
    for (png_uint_32 y = 0; y < h; ++y) rows.push_back(out.rows.data() + y * out.row_bytes);
    png_read_image(png, rows.data());
    png_charp name;
    int method;
    png_bytep profile;
    png_uint_32 len;
    // The profile belongs to the info struct and goes away with it, so it is copied before the
    // destroy call.
    if (png_get_iCCP(png, info, &name, &method, &profile, &len)) out.icc.assign(profile, profile + len);
    png_destroy_read_struct(&png, &info, nullptr);
    out.ok = true;
    return out;
}

struct image_shape {
    std::uint32_t width, height;
    int depth, color_type;
    bool interlaced;
    bool trns;
};

// Colour types 0 (grey) and 3 (palette index) both fall through to 1 sample a pixel; 2 is RGB, 4
// grey with alpha, 6 RGB with alpha.
int channels_of(int color_type) { return color_type == 2 ? 3 : color_type == 4 ? 2 : color_type == 6 ? 4 : 1; }

// A libpng file of random samples (palette indices within a full palette),
// with libpng's choice of filters, optionally an iCCP profile.
bytes libpng_file(const image_shape &s, unsigned seed, const bytes &icc = {}) {
    std::mt19937 rng(seed);
    // Bits rounded up to whole bytes: 33 pixels of 2 bits are 66 bits, (66 + 7) / 8 = 9 bytes, the
    // last holding one pixel and six unused bits.
    const std::size_t rb = (std::size_t{s.width} * channels_of(s.color_type) * s.depth + 7) / 8;
    bytes rows(rb * s.height);
    // Smooth with noise, so that every filter type gets chosen somewhere.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i % rb * 3 + (rng() % 7));
    bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail_fn, quiet);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng write";
        return {};
    }
    png_set_write_fn(png, &out, write_fn, flush_fn);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.color_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> plte;
    if (s.color_type == 3) {
        // A full palette of 2, 4, 16 or 256 entries, so that whatever bits the random samples
        // hold, no index points past its end. The products wrap at 256: entry 40 has red 280 - 256
        // = 24.
        for (int i = 0; i < (1 << s.depth); ++i)
            plte.push_back({static_cast<png_byte>(i * 7), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 13)});
        png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
    }
    png_byte alpha[256];
    png_color_16 key{};
    if (s.trns) {
        for (int i = 0; i < 256; ++i) alpha[i] = static_cast<png_byte>(255 - 3 * i);
        // A grey key within the range of the depth: 0 for 1 bit, 85 for 8 bits, 21845 for 16.
        key.gray = static_cast<png_uint_16>((1 << s.depth) / 3);
        key.red = 7, key.green = 8, key.blue = 9;
        // For a palette the count leaves the later entries without an alpha value, which the
        // format allows: 8 bits give 256 / 2 + 1 = 129 alphas for 256 entries. For grey and RGB
        // the count is 0 and the key is what gets written.
        png_set_tRNS(png, info, alpha, s.color_type == 3 ? (1 << s.depth) / 2 + 1 : 0, &key);
    }
    if (!icc.empty()) png_set_iCCP(png, info, "test profile", 0, icc.data(), static_cast<png_uint_32>(icc.size()));
    // Named explicitly because libpng by default leaves palette images and those below 8 bits
    // unfiltered; with this call their rows use the filters too.
    png_set_filter(png, 0, PNG_ALL_FILTERS);
    png_write_info(png, info);
    // 7 for Adam7 and 1 otherwise. libpng wants the whole image handed over again in each pass and
    // picks the pixels of that pass itself.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < s.height; ++y) png_write_row(png, rows.data() + y * rb);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Every colour type and depth, plain and interlaced, at sizes that leave
// Adam7 passes empty, partial and full, with and without tRNS.
std::vector<image_shape> generated_shapes() {
    // Pairs of colour type and bit depth, 15 in all; with 4 sizes and both interlace settings they
    // give 120 shapes. At 1x1 Adam7 has a pixel in its first pass and none in the other six.
    const int kinds[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                            {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    const std::uint32_t sizes[][2] = {{1, 1}, {3, 7}, {33, 17}, {130, 5}};
    std::vector<image_shape> out;
    int k = 0;
    for (const auto &kind : kinds)
        for (const auto &size : sizes)
            for (bool interlaced : {false, true}) {
                // Types 4 and 6 carry their own alpha and may have no tRNS. They do not advance k,
                // since && stops before it. As interlaced is the innermost loop, the plain shape
                // of a pair gets tRNS and the interlaced one does not.
                const bool can_trns = kind[0] == 0 || kind[0] == 2 || kind[0] == 3;
                out.push_back({size[0], size[1], kind[1], kind[0], interlaced, can_trns && (k++ % 2 == 0)});
            }
    return out;
}

// Rows equal but for the unused low bits that end a row of samples below 8
// bits: the library sets them to 0, libpng leaves or clears them.
bool same_rows(const std::uint8_t *rows, const native_rows &ref, std::uint32_t width, int bits_per_pixel) {
    const std::size_t rb = ref.row_bytes;
    // How many bits of the last byte hold samples, 0 meaning the byte is full. 33 pixels of 1 bit
    // give 1; the mask is then 0xFF00 >> 1 cut to 8 bits, 0x80, which keeps the top bit.
    const unsigned used = static_cast<unsigned>(std::uint64_t{width} * static_cast<unsigned>(bits_per_pixel) % 8);
    const std::uint8_t mask = used ? static_cast<std::uint8_t>(0xFF00u >> used) : 0xFF;
    for (std::size_t at = 0; at < ref.rows.size(); at += rb) {
        // The last byte is left out here and compared under the mask below, so that libpng's
        // padding bits cannot cause a difference.
        if (std::memcmp(rows + at, ref.rows.data() + at, rb - 1) != 0) return false;
        if (((rows[at + rb - 1] ^ ref.rows[at + rb - 1]) & mask) != 0) return false;
        if (rows[at + rb - 1] & ~mask & 0xFF) return false;  // the library's are 0
    }
    return true;
}

// ---- The library's calls on exact-size copies ------------------------------------

struct verdict {
    bool ok = false;
    // The status as the call left it, kept on success too; agree reads it when ok is false.
    pagino_status status = PAGINO_OK;
};

// Holds the input in a heap block of exactly its length, so that under AddressSanitizer a read of
// even one byte past the end is reported. A vector may have spare capacity behind its data that
// would hide it. An empty input still gets a block of 1 byte, so that p does not depend on what
// malloc(0) returns.
struct exact_copy {
    explicit exact_copy(const bytes &b) : p(static_cast<std::uint8_t *>(std::malloc(b.size() ? b.size() : 1))), n(b.size()) {
        if (n) std::memcpy(p, b.data(), n);
    }
    ~exact_copy() { std::free(p); }
    // The destructor frees p, so a copy would free the same block twice.
    exact_copy(const exact_copy &) = delete;
    exact_copy &operator=(const exact_copy &) = delete;
    std::uint8_t *p;
    std::size_t n;
};

// Gives the reference verdict that the other calls are held to. The pixels are freed unread, as
// the tests compare rows with libpng instead.
verdict decode_mem(const bytes &file) {
    exact_copy c(file);
    std::int32_t w, h;
    pagino_status status = PAGINO_OK;
    std::uint8_t *px = png_decode_mem(c.p, c.n, &w, &h, &status);
    verdict v{px != nullptr, status};
    std::free(px);
    return v;
}

// Counts how many files png_decode_mem took and refused. The tests check the totals at the end, so
// that a run in which nothing was damaged, or nothing was read, does not pass.
struct agreement {
    int ok = 0, failed = 0;
};

// png_read_file_info (with and without the image data), then
// png_check_image_data, and png_decode_native: each must fail where
// png_decode_mem fails, with its status, and succeed where it succeeds.
void agree(const bytes &file, const std::string &what, agreement *t, std::uint64_t *unknown_filters = nullptr) {
    const verdict want = decode_mem(file);
    (want.ok ? t->ok : t->failed)++;
    exact_copy c(file);
    png_file_info info, bare;
    const pagino_status m = png_read_file_info(c.p, c.n, true, &info);
    const pagino_status mb = png_read_file_info(c.p, c.n, false, &bare);
    // Whether the image data is asked for must not change the outcome of reading the chunks.
    EXPECT_EQ(m == PAGINO_OK, mb == PAGINO_OK) << what;
    // A refusal at this stage must be one the decoder makes too, with the same status. The reverse
    // need not hold: a file whose chunks are in order may still fail on its image data, which the
    // other branch checks.
    if (m) {
        EXPECT_FALSE(want.ok) << what << ": " << png_message(m);
        EXPECT_EQ(m, want.status) << what;
        if (mb) EXPECT_EQ(mb, m) << what;
        EXPECT_EQ(info.width, 0) << what;
    } else {
        EXPECT_EQ(bare.idat, nullptr);
        // Without the image data the length is still counted, though the pointer stays null.
        // Checking such an info must fail by that length: 5 bytes give the zlib header status, 6
        // or more the one for data not kept.
        EXPECT_EQ(bare.idat_len, info.idat_len) << what;
        EXPECT_EQ(png_check_image_data(bare), info.idat_len < 6 ? PAGINO_STATUS_PNG_ZLIB_HEADER
                                                                : PAGINO_STATUS_IMAGE_DATA_NOT_KEPT)
            << what;
        const pagino_status check = png_check_image_data(info, unknown_filters);
        if (want.ok) {
            EXPECT_EQ(check, PAGINO_OK) << what << ": " << png_message(check);
        } else {
            // ASSERT leaves agree at once, so png_decode_native is not tried on this file after
            // such a failure; the caller goes on with its next one.
            ASSERT_NE(check, PAGINO_OK) << what << " should fail with " << png_message(want.status);
            EXPECT_EQ(check, want.status) << what;
        }
    }
    png_file_info ninfo;
    std::uint64_t rb = 0;
    pagino_status nm = PAGINO_STATUS_STOPPED;  // no decode gives it: set on every way out
    std::uint8_t *rows = png_decode_native(c.p, c.n, &ninfo, &rb, &nm);
    EXPECT_EQ(rows != nullptr, want.ok) << what << ": " << png_message(nm);
    EXPECT_EQ(nm, want.ok ? PAGINO_OK : want.status) << what;
    // Holds even where the image data is refused later: once the chunks can be read, the info is
    // filled in, although no rows come back.
    if (!m) EXPECT_EQ(ninfo.width, info.width) << what;
    std::free(rows);
}

std::uint32_t be32(const std::uint8_t *p) {
    // Widened before the shift, because a byte of 0x80 or more moved up 24 places would not fit a
    // signed int.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Positions of the IDAT data bytes in a file, by its chunk framing.
std::vector<std::size_t> idat_positions(const bytes &f) {
    std::vector<std::size_t> at;
    // Starts behind the 8-byte signature. A chunk is 4 bytes of length, 4 of type, the data and 4
    // of CRC, so one with 13 data bytes at 8 is followed by the next at 8 + 12 + 13 = 33.
    for (std::size_t pos = 8; pos + 12 <= f.size();) {
        const std::size_t len = be32(&f[pos]);
        // The loop condition has made sure of pos + 12 bytes, so the subtraction cannot wrap. A
        // length that runs past the end stops the walk, and the positions found so far are
        // returned.
        if (len > f.size() - pos - 12) break;
        if (std::memcmp(&f[pos + 4], "IDAT", 4) == 0)
            for (std::size_t i = 0; i < len; ++i) at.push_back(pos + 8 + i);
        pos += 12 + len;
    }
    return at;
}

// Damaged copies of a file: cut at many points, IDAT bytes flipped, the
// Adler-32 changed.  (CRCs are not read, so the chunks need no fixing.)
void damaged_variants(const bytes &file, const std::string &what, agreement *t, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::size_t> cuts;
    // Three groups of cuts: within the first 60 bytes, where signature and first chunks lie; at 39
    // even steps through the file; and 1 to 24 bytes off the end, through the last chunks and
    // their framing. That is at most 123 files.
    for (std::size_t c = 0; c < 60 && c < file.size(); ++c) cuts.push_back(c);
    for (int i = 1; i < 40; ++i) cuts.push_back(file.size() * static_cast<std::size_t>(i) / 40);
    for (std::size_t c = 1; c <= 24 && c < file.size(); ++c) cuts.push_back(file.size() - c);
    for (std::size_t c : cuts) agree(bytes(file.begin(), file.begin() + long(c)), what + " cut " + std::to_string(c), t);
    const std::vector<std::size_t> idat = idat_positions(file);
    if (idat.empty()) return;
    for (int i = 0; i < 25; ++i) {
        // A fresh copy for each flip, so that exactly one bit differs from the intact file and the
        // position in the message is enough to repeat it.
        bytes f = file;
        const std::size_t at = idat[rng() % idat.size()];
        f[at] = static_cast<std::uint8_t>(f[at] ^ (1u << (rng() % 8)));
        agree(f, what + " flip " + std::to_string(at), t);
    }
    bytes f = file;
    // The last IDAT byte is the low byte of the Adler-32 as long as nothing follows the zlib
    // stream. The pixels still inflate, so it is the checksum that must be noticed.
    f[idat.back()] ^= 0x10;
    agree(f, what + " adler", t);
    f = file;
    f[idat.front()] = 0x79;  // a deflate header of a 128 KiB window
    agree(f, what + " window", t);
}

// The file with its image data replaced by the zlib stream of raw.
bytes with_image_data(const bytes &file, const bytes &raw) {
    // The new stream becomes a single IDAT at the place of the first one and further IDATs are
    // dropped. The other chunks keep their order, and IHDR still states the old size, so raw may
    // disagree with it.
    std::vector<testsupport::png_chunk_data> out;
    bool done = false;
    for (auto &c : testsupport::png_split(file)) {
        if (c.type != "IDAT") {
            out.push_back(c);
        } else if (!done) {
            out.push_back({"IDAT", testsupport::zlib_compress(raw)});
            done = true;
        }
    }
    return testsupport::png_join(out);
}

bytes inflated_image_data(const bytes &file) {
    bytes z;
    for (std::size_t at : idat_positions(file)) z.push_back(file[at]);
    // A ceiling of 4 MiB. uncompress fails on anything larger and the result is then empty, as for
    // a broken stream, so callers check for empty before they index into it.
    bytes raw(1 << 22);
    uLongf n = raw.size();
    if (uncompress(raw.data(), &n, z.data(), z.size()) != Z_OK) return {};
    raw.resize(n);
    return raw;
}

// ---- Tests -------------------------------------------------------------------------

TEST(PngNative, SuiteAgreesWithTheDecoderAndLibpng) {
    agreement t;
    int compared = 0;
    for (const std::string &name : testsupport::corpus_files("pngsuite", ".png")) {
        const bytes file = testsupport::read_file(testsupport::corpus("pngsuite/" + name));
        agree(file, name, &t);
        exact_copy c(file);
        png_file_info info;
        std::uint64_t rb = 0;
        pagino_status msg = PAGINO_OK;
        std::uint8_t *rows = png_decode_native(c.p, c.n, &info, &rb, &msg);
        const native_rows ref = libpng_rows(file);
        // PngSuite names its deliberately corrupt files with a leading x. The others must be read
        // by both sides; for an x file agree alone decides, and its rows are compared where both
        // accept it.
        if (name[0] != 'x') {
            EXPECT_TRUE(ref.ok) << name;
            ASSERT_NE(rows, nullptr) << name << ": " << png_message(msg);
        }
        if (rows && ref.ok) {
            ++compared;
            EXPECT_EQ(rb, ref.row_bytes) << name;
            EXPECT_TRUE(same_rows(rows, ref, static_cast<std::uint32_t>(info.width),
                                  info.bit_depth * channels_of(info.color_type)))
                << name;
            const int ch = channels_of(info.color_type);
            EXPECT_EQ(rb, (static_cast<std::uint64_t>(info.width) * ch * info.bit_depth + 7) / 8) << name;
        }
        std::free(rows);
    }
    // A lower bound, because the loop passes without a single check when the corpus folder is
    // found empty.
    EXPECT_GT(compared, 150);
    EXPECT_GT(t.ok, 150);
    EXPECT_GT(t.failed, 5);
}

TEST(PngNative, GeneratedFilesMatchLibpngRowForRow) {
    agreement t;
    unsigned seed = 1;
    for (const image_shape &s : generated_shapes()) {
        const std::string what = "type " + std::to_string(s.color_type) + " depth " + std::to_string(s.depth) + " " +
                                 std::to_string(s.width) + "x" + std::to_string(s.height) +
                                 (s.interlaced ? " interlaced" : "") + (s.trns ? " tRNS" : "");
        // A new seed for each shape, so that the files do not share their noise while a run can
        // still be repeated exactly.
        const bytes file = libpng_file(s, seed++);
        agree(file, what, &t);
        const native_rows ref = libpng_rows(file);
        ASSERT_TRUE(ref.ok) << what;
        exact_copy c(file);
        png_file_info info;
        std::uint64_t rb = 0;
        pagino_status msg = PAGINO_OK;
        std::uint8_t *rows = png_decode_native(c.p, c.n, &info, &rb, &msg);
        ASSERT_NE(rows, nullptr) << what << ": " << png_message(msg);
        EXPECT_EQ(rb, ref.row_bytes) << what;
        EXPECT_TRUE(same_rows(rows, ref, s.width, s.depth * channels_of(s.color_type))) << what;
        EXPECT_EQ(info.interlaced, s.interlaced);
        EXPECT_EQ(info.has_trns, s.trns) << what;
        // The count is that of the PLTE entries, not of the indices in use: 16 for depth 4, and 0
        // for a type without a palette.
        EXPECT_EQ(info.palette_entries, s.color_type == 3 ? 1u << s.depth : 0u);
        std::free(rows);
    }
    EXPECT_EQ(t.failed, 0);
}

// A follower that keeps a copy of the rows it is given, checking that they
// come in order and that ended comes once, after them.
struct recording_follower final : rows_follower {
    bytes rows_seen;
    std::uint64_t next = 0, row_bytes = 0;
    int ends = 0, helped = 0;
    bool all = false, in_order = true;
    std::atomic<int> helping{0};
    void rows(const std::uint8_t *base, std::uint64_t rb, std::uint64_t first, std::uint64_t end) override {
        // first == next rules out gaps, repeats and batches out of order, end > first rules out
        // empty ones, and ends == 0 any that come after the end. Once false, in_order stays false.
        in_order = in_order && first == next && end > first && ends == 0;
        row_bytes = rb;
        // base is the start of the whole image, not of the batch: rows 10 to 12 of 3300 bytes lie
        // at offset 33000. They are copied at once, so the later comparison shows whether a row
        // was handed over before it was final.
        rows_seen.insert(rows_seen.end(), base + first * rb, base + end * rb);
        next = end;
    }
    void ended(bool every) override {
        // Counted rather than set as a flag, so that a second call shows up as 2.
        ++ends;
        all = every;
    }
    int helpers() const override { return 2; }
    // Atomic, so that calls of help from several threads add up. The other fields are plain, which
    // is enough as long as rows and ended do not run at the same time and the test reads them
    // after the decode has returned.
    void help(int) override { helping.fetch_add(1); }
};

// Pictures of over a megabyte of image data are unfiltered while they are
// inflated, on another thread: the rows are libpng's, a follower gets
// every row in order while it is not interlaced and of whole bytes a row,
// and is told the end once; damaged data fails as the decoder fails.
TEST(PngNative, LargePicturesUnfilteredWhileInflated) {
    agreement t;
    // Each has over 1048576 bytes of rows: 1500 x 800 is 1200000, and 9001 pixels of 1 bit take
    // 1126 bytes a row, 1126000 in all. The last two are those a follower gets no rows of: 9001
    // bits do not fill whole bytes, and the other is interlaced.
    const image_shape shapes[] = {{1100, 1000, 8, 2, false, false}, {2000, 700, 8, 0, false, false},
                                  {600, 600, 16, 6, false, false},  {1500, 800, 8, 3, false, false},
                                  {9001, 1000, 1, 0, false, false}, {1100, 1000, 8, 2, true, false}};
    unsigned seed = 40;
    for (const image_shape &s : shapes) {
        const std::string what = "type " + std::to_string(s.color_type) + " depth " + std::to_string(s.depth) + " " +
                                 std::to_string(s.width) + "x" + std::to_string(s.height) +
                                 (s.interlaced ? " interlaced" : "");
        SCOPED_TRACE(what);
        const bytes file = libpng_file(s, seed++);
        const native_rows ref = libpng_rows(file);
        ASSERT_TRUE(ref.ok);
        agree(file, what, &t);
        exact_copy c(file);
        png_file_info info;
        std::uint64_t rb = 0;
        pagino_status msg = PAGINO_OK;
        recording_follower f;
        std::uint8_t *rows = png_decode_native(c.p, c.n, &info, &rb, &msg, nullptr, &f);
        ASSERT_NE(rows, nullptr) << png_message(msg);
        EXPECT_TRUE(same_rows(rows, ref, s.width, s.depth * channels_of(s.color_type)));
        const bool followed = !s.interlaced && std::uint64_t(s.width) * s.depth * channels_of(s.color_type) % 8 == 0;
        EXPECT_EQ(f.ends, 1);
        EXPECT_TRUE(f.in_order);
        // ended(true) means that the follower was given the whole picture. Where no rows are
        // passed on it is still called once, with false, so a follower waiting for the end is
        // released.
        EXPECT_EQ(f.all, followed);
        if (followed) {
            EXPECT_EQ(f.row_bytes, rb);
            EXPECT_TRUE(f.rows_seen.size() == rb * s.height &&
                        std::equal(f.rows_seen.begin(), f.rows_seen.end(), rows));
        } else {
            EXPECT_TRUE(f.rows_seen.empty());
        }
        std::free(rows);
        // Without a follower, on a thread beside the caller's.
        rows = png_decode_native(c.p, c.n, &info, &rb, &msg, nullptr, nullptr, true);
        ASSERT_NE(rows, nullptr) << png_message(msg);
        EXPECT_TRUE(same_rows(rows, ref, s.width, s.depth * channels_of(s.color_type)));
        std::free(rows);
        // Cut short, a bit flipped in the image data, or the checksum
        // wrong: the decoder's message, and the follower told of no end
        // but once.
        const std::vector<std::size_t> idat = idat_positions(file);
        ASSERT_FALSE(idat.empty());
        for (int variant = 0; variant < 3; ++variant) {
            bytes b = file;
            // Half the file ends inside the image data, so the decoder has already produced rows
            // when the input runs out. The flip two thirds in likewise strikes after many good
            // rows.
            if (variant == 0) b.resize(b.size() / 2);
            if (variant == 1) b[idat[idat.size() * 2 / 3]] ^= 0x10;
            if (variant == 2) b[idat.back()] ^= 0x01;  // the Adler-32's last byte
            agree(b, what + " variant " + std::to_string(variant), &t);
            exact_copy d(b);
            recording_follower g;
            pagino_status followed_msg = PAGINO_OK, beside_msg = PAGINO_OK;
            std::uint8_t *r = png_decode_native(d.p, d.n, &info, &rb, &followed_msg, nullptr, &g);
            std::uint8_t *r2 = png_decode_native(d.p, d.n, &info, &rb, &beside_msg, nullptr, nullptr, true);
            // The end must be told on failure too, and once, whatever point the decode had
            // reached. in_order also holds if no rows came, since it starts out true.
            EXPECT_EQ(g.ends, 1) << variant;
            EXPECT_TRUE(g.in_order) << variant;
            EXPECT_EQ(r == nullptr, r2 == nullptr) << variant;
            // Both ways of running the threads have to settle on the same status, whichever side
            // meets the damage first.
            EXPECT_EQ(followed_msg, beside_msg) << variant;
            std::free(r);
            std::free(r2);
        }
    }
    EXPECT_GE(t.ok, 6);
    // Of the 18 damaged copies at least 12 must fail, two for each picture, which leaves the
    // outcome of one variant per picture open.
    EXPECT_GE(t.failed, 2 * 6);
}

TEST(PngNative, DamagedFilesGetTheDecodersMessage) {
    agreement t;
    const char *suite[] = {"basn0g01.png", "basn2c16.png", "basn3p02.png", "basn6a08.png", "basi4a16.png",
                           "oi9n2c16.png", "s39n3p04.png", "tbrn2c08.png", "f04n2c08.png", "z00n2c08.png"};
    unsigned seed = 5;
    for (const char *name : suite)
        damaged_variants(testsupport::read_file(testsupport::corpus(std::string("pngsuite/") + name)), name, &t, seed++);
    // The seed picks the file, its name and its damage, and moves on only after the call. The ten
    // suite files use up 5 to 14, so the first one here is called generated 15.
    for (const image_shape &s : {image_shape{37, 11, 8, 2, false, false}, image_shape{20, 9, 2, 3, true, true},
                                image_shape{16, 16, 16, 6, false, false}})
        damaged_variants(libpng_file(s, seed), "generated " + std::to_string(seed), &t, seed), ++seed;
    // A file yields at most 123 cuts, 25 flips and 2 further changes, 150 variants, so the 13
    // files give up to 1950.
    EXPECT_GT(t.failed, 1000);
    EXPECT_GT(t.ok, 20);  // a flipped bit in a stored block, or behind the end of the stream
}

TEST(PngNative, ImageDataOfTheWrongLengthOrWithUnknownFilters) {
    agreement t;
    for (const char *name : {"basn2c08.png", "basn0g04.png", "basi3p02.png", "basn4a16.png"}) {
        const bytes file = testsupport::read_file(testsupport::corpus(std::string("pngsuite/") + name));
        const bytes raw = inflated_image_data(file);
        ASSERT_FALSE(raw.empty()) << name;
        // One byte too many or too few is enough to be refused, even though the stream itself is
        // valid and its checksum right. The scanline sizes that follow from IHDR are what the
        // length is held to.
        bytes longer = raw, shorter = raw, unknown = raw;
        longer.push_back(0);
        shorter.pop_back();
        agree(with_image_data(file, longer), std::string(name) + " longer", &t);
        agree(with_image_data(file, shorter), std::string(name) + " shorter", &t);
        agree(with_image_data(file, bytes()), std::string(name) + " empty", &t);
        // Filter types 5 and 255 on the first scanline and the last: the
        // decoder takes them as type 0, and the check counts them.
        unknown[0] = 5;
        // The last scanline's filter byte, for a plain image.
        const std::size_t height = be32(&file[20]);
        // For a plain image all scanlines are equally long, filter byte included. An RGB image of
        // 32 x 32 at 8 bits has 97 bytes a line and 3104 in all, so the last begins at 3007. Adam7
        // passes have lines of different lengths, so there 0 is used, 255 replaces the 5, and one
        // unknown filter is left to count.
        const std::size_t last = name[3] == 'n' ? raw.size() - raw.size() / height : 0;
        unknown[last] = 255;
        std::uint64_t count = 0;
        agree(with_image_data(file, unknown), std::string(name) + " unknown filters", &t, &count);
        EXPECT_EQ(count, last ? 2u : 1u) << name;
        // Runs with the count left from the call before, so the 0 expected next also shows that
        // the check sets the number and does not add to it.
        agree(with_image_data(file, raw), std::string(name) + " recompressed", &t, &count);
        EXPECT_EQ(count, 0u) << name;
    }
    // Four files with three wrong lengths each fail; the unknown filters and the recompressed
    // original of each decode, which makes 8.
    EXPECT_EQ(t.failed, 12);
    EXPECT_EQ(t.ok, 8);
}

// ---- iCCP, pHYs, eXIf --------------------------------------------------------------

// An ICC header libpng accepts: size, version 2.1, a display profile of
// RGB to XYZ, the signature, the D50 illuminant, no tags; then filler.
bytes icc_profile(std::size_t n, std::uint32_t stated, const char *space = "RGB ") {
    // n must be at least 80, as the fields below reach up to byte 79. stated goes into the size
    // field and may differ from n, to make a profile that contradicts itself.
    bytes p(n, 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put(0, stated);
    put(8, 0x02100000);
    std::memcpy(&p[12], "mntr", 4);
    std::memcpy(&p[16], space, 4);
    std::memcpy(&p[20], "XYZ ", 4);
    std::memcpy(&p[36], "acsp", 4);
    // X, Y and Z as fixed-point numbers with 16 fraction bits: 0xF6D6 / 65536 is 0.9642, then 1.0
    // and 0.8249.
    put(68, 0x0000F6D6);
    put(72, 0x00010000);
    put(76, 0x0000D32D);
    // Bytes 128 to 131 stay 0 and are the tag count. The filler mixes runs of zeros with changing
    // values, so that the stream has both long matches and literals.
    for (std::size_t i = 132; i < n; ++i) p[i] = static_cast<std::uint8_t>(i % 251 < 200 ? 0 : i);
    return p;
}

struct icc_result {
    bool decoded;
    bytes icc;
    // Whether the pointer was set, kept apart from the bytes so that a dropped profile is not
    // mistaken for an empty one.
    bool present;
};

icc_result icc_of(const bytes &file) {
    exact_copy c(file);
    png_file_info info;
    const pagino_status m = png_read_file_info(c.p, c.n, false, &info);
    // Holds for broken iCCP chunks as well: a bad profile is left out and the file is still read.
    EXPECT_EQ(m, PAGINO_OK) << png_message(m);
    icc_result r{decode_mem(file).ok, {}, info.icc != nullptr};
    if (info.icc) r.icc.assign(info.icc.get(), info.icc.get() + info.icc_len);
    else EXPECT_EQ(info.icc_len, 0u);
    return r;
}

// The file with its iCCP chunk data replaced.
bytes with_iccp(const bytes &file, const bytes &data) {
    // The file must already have an iCCP chunk; without one it comes back with nothing replaced.
    auto chunks = testsupport::png_split(file);
    for (auto &c : chunks)
        if (c.type == "iCCP") c.data = data;
    return testsupport::png_join(chunks);
}

bytes iccp_data(const std::string &name, int method, const bytes &z) {
    // Puts the parts together as given: name, NUL, method byte, zlib stream. Nothing is checked,
    // which lets the test write names and methods the format forbids.
    bytes d(name.begin(), name.end());
    d.push_back(0);
    d.push_back(static_cast<std::uint8_t>(method));
    d.insert(d.end(), z.begin(), z.end());
    return d;
}

TEST(PngNative, IccProfiles) {
    const image_shape shape{9, 5, 8, 2, false, false};
    for (std::size_t n : {std::size_t{1000}, std::size_t{300000}}) {
        const bytes profile = icc_profile(n, static_cast<std::uint32_t>(n));
        const bytes file = libpng_file(shape, 3, profile);
        const native_rows ref = libpng_rows(file);
        // Checked first, so that a profile libpng itself would not take is not blamed on the
        // library's reading.
        ASSERT_EQ(ref.icc, profile) << "libpng refused the profile of " << n;
        const icc_result r = icc_of(file);
        EXPECT_TRUE(r.decoded);
        EXPECT_EQ(r.icc, profile) << n;
    }
    const bytes profile = icc_profile(600, 600);
    const bytes file = libpng_file(shape, 4, profile);
    const bytes z = testsupport::zlib_compress(profile);
    // The hand-made chunk with an intact stream is accepted. The cases below use the same file and
    // builder, so what they lose, they lose by their own defect.
    ASSERT_EQ(icc_of(with_iccp(file, iccp_data("x", 0, z))).icc, profile);
    bytes bad_adler = z, bad_check = z, dict = z;
    bad_adler.back() ^= 1;
    // The two zlib header bytes, read as one number, must be a multiple of 31, so a change of 1
    // always breaks the rule. The line after sets the flag that asks for a preset dictionary,
    // which a PNG has no way to supply.
    bad_check[1] ^= 1;
    dict[1] = static_cast<std::uint8_t>(dict[1] | 0x20);
    const struct {
        const char *what;
        bytes data;
    } dropped[] = {
        {"size field", iccp_data("p", 0, testsupport::zlib_compress(icc_profile(600, 601)))},
        {"shorter than a header", iccp_data("p", 0, testsupport::zlib_compress(icc_profile(127, 127)))},
        {"truncated stream", iccp_data("p", 0, bytes(z.begin(), z.end() - 12))},
        {"cut in the trailer", iccp_data("p", 0, bytes(z.begin(), z.end() - 2))},
        {"adler", iccp_data("p", 0, bad_adler)},
        {"header check", iccp_data("p", 0, bad_check)},
        {"dictionary", iccp_data("p", 0, dict)},
        {"method 1", iccp_data("p", 1, z)},
        {"empty name", iccp_data("", 0, z)},
        {"name of 80 bytes", iccp_data(std::string(80, 'n'), 0, z)},
        {"no NUL", bytes(60, 'n')},
        {"empty chunk", bytes()},
    };
    for (const auto &c : dropped) {
        const icc_result r = icc_of(with_iccp(file, c.data));
        EXPECT_TRUE(r.decoded) << c.what;
        EXPECT_FALSE(r.present) << c.what;
    }
    // 128 bytes stated and given is the shortest profile taken.
    bytes p128 = icc_profile(132, 128);
    // Cuts off the tag count and leaves the bare header, whose size field says 128 as well. The
    // name of 79 bytes is the longest allowed, next to the 80 refused above.
    p128.resize(128);
    EXPECT_EQ(icc_of(with_iccp(file, iccp_data(std::string(79, 'n'), 0, testsupport::zlib_compress(p128)))).icc, p128);
}

// A file with the chunk given put before IDAT (or after it).
bytes with_chunk(const std::string &type, const bytes &data, bool after_idat = false) {
    const bytes base = libpng_file(image_shape{4, 3, 8, 0, false, false}, 9);
    std::vector<testsupport::png_chunk_data> out;
    for (auto &c : testsupport::png_split(base)) {
        // IDAT places the chunk ahead of the image data, IEND behind the last of it. The look at
        // the previous chunk keeps it from being put in twice in a row.
        if (c.type == (after_idat ? "IEND" : "IDAT") && (out.empty() || out.back().type != type))
            out.push_back({type, data});
        out.push_back(c);
    }
    return testsupport::png_join(out);
}

png_file_info info_of(const bytes &file) {
    exact_copy c(file);
    png_file_info info;
    EXPECT_EQ(png_read_file_info(c.p, c.n, false, &info), PAGINO_OK);
    // The decoder must accept the file too: a malformed pHYs or eXIf chunk costs the value it
    // carries, not the picture.
    EXPECT_TRUE(decode_mem(file).ok);
    return info;
}

TEST(PngNative, PhysResolution) {
    auto phys = [](std::uint32_t x, std::uint32_t y, int unit, std::size_t len = 9) {
        bytes d;
        testsupport::put_be32(d, x);
        testsupport::put_be32(d, y);
        d.push_back(static_cast<std::uint8_t>(unit));
        // Nine bytes are the proper length. 8 cuts off the unit and 10 adds a zero, to show that
        // the length has to match exactly.
        d.resize(len);
        return d;
    };
    // Unit 1 is pixels per metre, and an inch is 0.0254 m, so 2835 gives 72.009 dpi. Both values
    // stay 0 when the unit is 0 or 2, when either axis is 0, when the length is wrong, or when a
    // number exceeds the PNG limit of 2^31 - 1.
    const struct {
        bytes data;
        double x, y;
    } cases[] = {
        {phys(2835, 2835, 1), 72.009, 72.009}, {phys(3780, 7559, 1), 96.012, 191.9986},
        {phys(1000, 2000, 0), 0, 0},           {phys(0, 2835, 1), 0, 0},
        {phys(2835, 0, 1), 0, 0},              {phys(2835, 2835, 2), 0, 0},
        {phys(2835, 2835, 1, 8), 0, 0},        {phys(2835, 2835, 1, 10), 0, 0},
        {phys(0x80000000u, 2835, 1), 0, 0},
    };
    for (const auto &c : cases) {
        const png_file_info info = info_of(with_chunk("pHYs", c.data));
        EXPECT_NEAR(info.x_dpi, c.x, 1e-9);
        EXPECT_NEAR(info.y_dpi, c.y, 1e-9);
    }
    const bytes text = {'a', 0, 'b'};
    EXPECT_EQ(info_of(with_chunk("tEXt", text)).x_dpi, 0);  // no pHYs at all
}

// A TIFF block of one IFD0 entry: Orientation, one SHORT.
bytes tiff_orientation(bool big_endian, std::uint16_t value) {
    bytes t;
    auto u16 = [&](std::uint16_t v) {
        if (big_endian) t.push_back(static_cast<std::uint8_t>(v >> 8)), t.push_back(static_cast<std::uint8_t>(v));
        else t.push_back(static_cast<std::uint8_t>(v)), t.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        // The two halves follow the byte order as well as the bytes within them: 8 becomes 00 00
        // 00 08 or 08 00 00 00.
        if (big_endian) u16(static_cast<std::uint16_t>(v >> 16)), u16(static_cast<std::uint16_t>(v));
        else u16(static_cast<std::uint16_t>(v)), u16(static_cast<std::uint16_t>(v >> 16));
    };
    t.push_back(big_endian ? 'M' : 'I');
    t.push_back(big_endian ? 'M' : 'I');
    u16(42);
    // The offset of IFD0, directly behind this 8-byte header. The directory then has its entry
    // count, one entry of 12 bytes and the offset of the next directory, 0 for none, which makes
    // 26 bytes in all.
    u32(8);
    u16(1);
    u16(0x0112);
    u16(3);
    u32(1);
    u16(value);
    // The value field of an entry is 4 bytes wide and a SHORT stands at its start in either byte
    // order, so the two bytes of padding come after it.
    u16(0);
    u32(0);
    return t;
}

TEST(PngNative, ExifOrientation) {
    const bytes six = tiff_orientation(true, 6);
    bytes broken = six;
    // In the big-endian block bytes 2 and 3 are 00 2A, so this changes the low byte of the magic
    // number.
    broken[3] = 43;  // not 42
    // Orientations run from 1 to 8. 0 and 9 are outside and reported as 0, the same as no usable
    // block. The block cut to 12 bytes has the header, the entry count and the tag, but not the
    // type or value. An eXIf behind the image data counts as well.
    const struct {
        bytes data;
        bool after_idat;
        int want;
    } cases[] = {
        {six, false, 6}, {tiff_orientation(false, 3), false, 3},
        {tiff_orientation(false, 8), true, 8}, {tiff_orientation(true, 9), false, 0},
        {tiff_orientation(true, 0), false, 0}, {broken, false, 0},
        {bytes(six.begin(), six.begin() + 12), false, 0},  // the entry cut off
        {bytes(), false, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(info_of(with_chunk("eXIf", c.data, c.after_idat)).orientation, c.want);
}

}  // namespace
