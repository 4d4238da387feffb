// The TIFF reader's passthrough forms and JPEG data: JPEG strips and tiles
// decoded against libtiff, joined into one stream where they can be (read by
// libjpeg without a warning, and by our decoder to the very pixels of the
// chunks); fax and Deflate data described with the parameters that read it,
// holding the file's bytes.
#include "support.h"
#include "pagino.h"
#include "tiff/fax.h"
#include "tiff/tiff.h"
#include "tiff_check.h"
#include "tiff_files.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace pagino;

using namespace testsupport;
using namespace tifftest;

namespace {

// ---- JPEG ------------------------------------------------------------------

// libjpeg's decode of a stream: RGB or grey, and the warnings it gave
// (-1 when it failed).
struct jpeg_read {
    // These defaults are also the result of a failed decode: no size, no pixels and -1 warnings,
    // so a check for 0 warnings fails as well.
    int width = 0, height = 0, channels = 0, warnings = -1;
    bytes pixels;
};

// The manager has to stay the first member. libjpeg hands back a pointer to it, and error_exit
// casts that to the whole struct to reach the jump buffer.
struct jpeg_error_mgr_jump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

jpeg_read libjpeg_decode(const std::uint8_t *data, std::size_t n) {
    jpeg_read r;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr_jump err;
    // The standard manager fills in every handler, so it comes before the two that are replaced,
    // and before the decompressor is created, which can already report an error.
    cinfo.err = jpeg_std_error(&err.mgr);
    // libjpeg expects error_exit not to return, and its standard one ends the process. The jump
    // turns a bad stream into a failed result, so that the other tests still run.
    err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<jpeg_error_mgr_jump *>(c->err)->jump, 1); };
    // This silences the text alone; the warnings are still counted in num_warnings, which the
    // callers check.
    err.mgr.output_message = [](j_common_ptr) {};
    // Errors raised further down land here. A fresh result is returned and not r, because locals
    // changed between setjmp and longjmp have no dependable value afterwards.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return jpeg_read{};
    }
    jpeg_create_decompress(&cinfo);
    // The source keeps a pointer into the data and makes no copy, so the caller's buffer has to
    // live until the decoder is destroyed.
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(n));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    r.width = static_cast<int>(cinfo.output_width);
    r.height = static_cast<int>(cinfo.output_height);
    // No output colour space is asked for, so libjpeg picks its own: one channel for grey, three
    // for YCbCr turned into RGB. Callers pass this number on to compare_to.
    r.channels = cinfo.output_components;
    r.pixels.resize(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) * static_cast<std::size_t>(r.channels));
    // Each call moves output_scanline on by the row it read, and that number also places the next
    // row in the buffer.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = r.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * static_cast<std::size_t>(r.width * r.channels);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    // Read after the finish, which goes on to the end marker and can itself add warnings.
    r.warnings = static_cast<int>(err.mgr.num_warnings);
    jpeg_destroy_decompress(&cinfo);
    return r;
}

// Largest and mean difference of a picture's colour samples (8-bit, 1 or 3
// a pixel) from RGBA or grey/RGB pixels of `channels` each.
struct difference {
    int worst = 0;
    double mean = 0;
};
difference compare_to(const decoded_picture &pic, const std::uint8_t *ref, int channels) {
    difference d;
    double sum = 0;
    std::size_t n = 0;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x)
            for (int k = 0; k < pic.colors; ++k) {
                const int a = static_cast<int>(sample_of(pic, static_cast<std::size_t>(x), static_cast<std::size_t>(y), k));
                const int b = ref[(static_cast<std::size_t>(y) * static_cast<std::size_t>(pic.width) + static_cast<std::size_t>(x)) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(k)];
                d.worst = std::max(d.worst, std::abs(a - b));
                sum += std::abs(a - b);
                ++n;
            }
    // A picture without samples gives a mean of 0 and no division by zero. Callers therefore check
    // the size themselves before they trust a small difference.
    d.mean = n ? sum / static_cast<double>(n) : 0;
    return d;
}

TEST(TiffJpeg, chunks_decode_and_join_into_one_stream_where_they_can) {
    temp_dir dir;
    struct jcase {
        const char *name;
        shape s;
        const char *why_not;  // null: joined
    };
    // Compression 7 with 8-bit samples. A rows-per-strip of 0 stands for one strip, and
    // jpeg_rgb_in is set for YCbCr (photometric 6) alone.
    auto jpeg = [](int samples, int photometric, int w, int h, int rps) {
        shape s = make(samples, 8, photometric, 7);
        s.width = w;
        s.height = h;
        s.rows_per_strip = rps;
        s.jpeg_rgb_in = photometric == 6;
        return s;
    };
    // Strips join where each but the last is a whole number of MCU rows. Grey strips of 24 rows
    // are three rows of 8 x 8 blocks, and the shorter last strip of a 50-row picture does no harm.
    // A tile column 48 rows high is three full tiles of 16. At 40 rows the last tile still codes
    // 16 rows of which 8 are shown, and that case is expected not to join.
    const jcase cases[] = {
        {"ycc_one_strip", jpeg(3, 6, 41, 37, 0), nullptr},
        {"ycc_strips16", jpeg(3, 6, 41, 37, 16), nullptr},
        {"ycc_strips32", jpeg(3, 6, 64, 70, 32), nullptr},
        {"rgb_strips8", jpeg(3, 2, 33, 29, 8), nullptr},
        {"grey_strips8", jpeg(1, 1, 30, 27, 8), nullptr},
        {"grey_strips24", jpeg(1, 1, 30, 50, 24), nullptr},
        {"grey_tiles", tiles(jpeg(1, 1, 0, 0, 0), 16, 16), "tiff: JPEG tiles side by side are not one stream"},
        {"rgb_tile_column", [&] { shape s = tiles(jpeg(3, 2, 0, 0, 0), 32, 16); s.width = 32; s.height = 48; return s; }(), nullptr},
        {"rgb_tile_column_cut", [&] { shape s = tiles(jpeg(3, 2, 0, 0, 0), 32, 16); s.width = 32; s.height = 40; return s; }(),
         "tiff: JPEG strips are not whole rows of MCUs"},
        {"ycc_tiles", tiles(jpeg(3, 6, 0, 0, 0), 16, 16), "tiff: JPEG tiles side by side are not one stream"},
        {"rgb_planar", planar(jpeg(3, 2, 20, 18, 8)), "tiff: JPEG data in planes is not one stream"},
    };
    for (const jcase &c : cases) {
        SCOPED_TRACE(c.name);
        // The pattern serves here to give the samples their number; the loop below writes over
        // each value.
        page pg{c.s, tifftest::pattern(c.s, 5)};
        // Smooth samples, as photographs have, so that the differences
        // measured are the decoders' and not the coding's ringing.
        for (std::size_t i = 0; i < pg.samples.size(); ++i) {
            // Samples are interleaved, so the index divided by the samples per pixel is the pixel,
            // and that splits into column and row.
            const std::size_t px = i / static_cast<std::size_t>(c.s.samples), x = px % static_cast<std::size_t>(c.s.width), y = px / static_cast<std::size_t>(c.s.width);
            // The two ramps add less than 120 and 90 to a base of 20, and the third sample adds 20
            // more, so the sum stays below 250 and fits in a byte. The steps of 10 between samples
            // are wider than the tolerance below, so exchanged channels would be noticed.
            pg.samples[i] = static_cast<std::uint16_t>(20 + x * 120 / static_cast<std::size_t>(c.s.width) + y * 90 / static_cast<std::size_t>(c.s.height) + (i % static_cast<std::size_t>(c.s.samples)) * 10);
        }
        const std::string path = dir.file(std::string(c.name) + ".tif");
        std::string error;
        ASSERT_TRUE(tifftest::write_tiff(path, {pg}, false, false, &error)) << error;
        const bytes rgba = tifftest::ref_rgba(path, 0);
        ASSERT_FALSE(rgba.empty());
        const listed l = list_file(path);
        ASSERT_EQ(l.error, nullptr);
        const tiff_image &img = l.images.images.get()[0];
        ASSERT_EQ(img.refusal, nullptr) << img.refusal;
        decoded_picture pic;
        ASSERT_EQ(decode(l, 0, &pic), "");
        ASSERT_EQ(pic.colors, c.s.samples);
        // libtiff decodes through libjpeg (its own IDCT, smooth chroma
        // upsampling): close, not equal.
        const difference d = compare_to(pic, rgba.data(), 4);
        // YCbCr gets the looser bounds because chroma upsampling and the colour conversion can
        // round differently in each decoder. For grey and RGB the inverse transform is what
        // remains to differ.
        EXPECT_LE(d.worst, c.s.photometric == 6 ? 4 : 2);
        EXPECT_LE(d.mean, c.s.photometric == 6 ? 1.0 : 0.1);
        tiff_pass pass;
        // A null return means that the question was answered, not that a form was found. Data that
        // can't be passed on gives the kind none with the reason in why_not.
        ASSERT_EQ(tiff_passthrough(l.file.data(), l.file.size(), img, &pass), nullptr);
        if (c.why_not) {
            EXPECT_EQ(pass.kind, tiff_pass_kind::none);
            EXPECT_STREQ(pass.why_not, c.why_not);
            continue;
        }
        ASSERT_EQ(pass.kind, tiff_pass_kind::jpeg) << pass.why_not;
        // A joined stream is found nowhere in the file as such, so it has to come in a buffer of
        // its own.
        ASSERT_TRUE(pass.owned);
        EXPECT_EQ(pass.components, c.s.samples);
        // 1 tells a reader to turn YCbCr into RGB, 0 to take the samples as they are. The wrong
        // value would leave the stream valid and the colours false.
        EXPECT_EQ(pass.color_transform, c.s.photometric == 6 ? 1 : 0);
        // Our decoder gives the joined stream exactly the chunks' pixels...
        std::int32_t w = 0, h = 0;
        const char *msg = nullptr;
        // The decoder's buffer passes to malloc_ptr, which frees it. It holds four channels a
        // pixel, hence the 4 given to compare_to below.
        malloc_ptr<std::uint8_t> joined(zo_jpeg_decode_impl(pass.owned.get(), pass.length, &w, &h, &msg));
        ASSERT_TRUE(joined) << msg;
        ASSERT_EQ(w, c.s.width);
        ASSERT_EQ(h, c.s.height);
        // Joining moves coded data without coding it again, so even a difference of 1 means a
        // fault at a seam. A DC prediction carried from one strip into the next, for example,
        // would shift the blocks that follow.
        EXPECT_EQ(compare_to(pic, joined.get(), 4).worst, 0);
        // ...and libjpeg reads it without a warning, as libtiff reads the strips.
        const jpeg_read r = libjpeg_decode(pass.owned.get(), pass.length);
        EXPECT_EQ(r.warnings, 0);
        ASSERT_EQ(r.width, c.s.width);
        ASSERT_EQ(r.height, c.s.height);
        const difference dj = compare_to(pic, r.pixels.data(), r.channels);
        EXPECT_LE(dj.worst, c.s.photometric == 6 ? 4 : 2);
    }
}


TEST(TiffJpeg, a_frame_larger_than_its_strip_is_refused) {
    temp_dir dir;
    shape s = make(1, 8, 1, 7);
    s.width = 16;
    s.height = 16;
    s.rows_per_strip = 8;
    const std::string path = dir.file("j.tif");
    ASSERT_TRUE(tifftest::write_tiff(path, {page{s, tifftest::pattern(s, 2)}}, false, false));
    bytes file = read_file(path);
    // 8 is the strip's true height and serves as the control: the same patch with the right value
    // must still decode. 9 is one row too many, and 30000 far too many.
    for (const std::uint16_t height : {8, 9, 30000}) {
        SCOPED_TRACE(height);
        bytes f = file;
        // After the baseline frame marker FF C0 come two bytes of length and one of precision, so
        // the height is at 5 and 6, high byte first: 30000 is 0x7530 and is written as 75 30. The
        // scan doesn't stop at the first hit, so each strip's frame header is changed, and the
        // bound keeps the patch inside the file.
        for (std::size_t i = 0; i + 9 < f.size(); ++i)
            if (f[i] == 0xFF && f[i + 1] == 0xC0) {
                f[i + 5] = static_cast<std::uint8_t>(height >> 8);
                f[i + 6] = static_cast<std::uint8_t>(height);
            }
        const listed l = list_bytes(f);
        ASSERT_EQ(l.error, nullptr);
        decoded_picture pic;
        EXPECT_EQ(decode(l, 0, &pic), height == 8 ? "" : "tiff: JPEG strip or tile larger than the tags say");
    }
}


// Both forms of LZW, made by the test's own coder, read as libtiff reads
// them; the rows are long enough for every code width and several clears.
// ---- Fax and Deflate passthrough ------------------------------------------

// The bytes a passthrough form points at.
bytes pass_bytes(const listed &l, const tiff_pass &p) {
    // The form either owns its bytes or names a range of the file. The range counts from the start
    // of l.file, so l has to be the listing whose file was given to tiff_passthrough.
    const std::uint8_t *b = p.owned ? p.owned.get() : l.file.data() + p.offset;
    return bytes(b, b + p.length);
}

TEST(TiffPass, one_strip_of_fax_data_passes_with_the_parameters_that_read_it) {
    temp_dir dir;
    // The expected k follows the PDF fax filter: negative for Group 4, 0 for one-dimensional rows,
    // positive for mixed ones. In t4, bit 0 means two-dimensional coding and bit 2 fill bits
    // before the EOLs, so 5 is both. Photometric 1 expects black_is_1, since there a sample of 1
    // is shown white and the coder's black runs have to come out as 1.
    struct fcase {
        const char *name;
        int compression, photometric, t4, fill_order, rps;
        int k;
        bool black_is_1, byte_align, end_of_line;
        const char *why_not;
    } cases[] = {
        {"g4", 4, 0, 0, 1, 0, -1, false, false, false, nullptr},
        {"g4_black0", 4, 1, 0, 1, 0, -1, true, false, false, nullptr},
        {"g4_lsb_first", 4, 0, 0, 2, 0, -1, false, false, false, nullptr},
        {"g3_1d", 3, 0, 0, 1, 0, 0, false, false, true, nullptr},
        {"g3_1d_fill", 3, 0, 4, 1, 0, 0, false, false, true, nullptr},
        {"g3_2d", 3, 1, 1, 1, 0, 1, true, false, true, nullptr},
        {"g3_2d_fill_lsb_first", 3, 0, 5, 2, 0, 1, false, false, true, nullptr},
        {"mh", 2, 0, 0, 1, 0, 0, false, true, false, nullptr},
        {"g4_strips", 4, 0, 0, 1, 4, 0, false, false, false, "tiff: more than one strip or tile"},
    };
    for (const fcase &c : cases) {
        SCOPED_TRACE(c.name);
        shape s = make(1, 1, c.photometric, c.compression);
        // 45 columns take 6 bytes a row with 3 bits left over, so a mistake in how rows are padded
        // or aligned shows up.
        s.width = 45;
        s.height = 11;
        s.t4_options = c.t4;
        s.fill_order = c.fill_order;
        s.rows_per_strip = c.rps;
        const std::string path = dir.file(std::string(c.name) + ".tif");
        ASSERT_TRUE(tifftest::write_tiff(path, {page{s, tifftest::pattern(s, 9)}}, false, false));
        const listed l = list_file(path);
        ASSERT_EQ(l.error, nullptr);
        const tiff_image &img = l.images.images.get()[0];
        tiff_pass p;
        ASSERT_EQ(tiff_passthrough(l.file.data(), l.file.size(), img, &p), nullptr);
        if (c.why_not) {
            EXPECT_EQ(p.kind, tiff_pass_kind::none);
            EXPECT_STREQ(p.why_not, c.why_not);
            continue;
        }
        ASSERT_EQ(p.kind, tiff_pass_kind::ccitt) << p.why_not;
        EXPECT_EQ(p.k, c.k);
        EXPECT_EQ(p.black_is_1, c.black_is_1);
        EXPECT_EQ(p.byte_align, c.byte_align);
        EXPECT_EQ(p.end_of_line, c.end_of_line);
        EXPECT_EQ(p.columns, 45);
        EXPECT_EQ(p.rows, 11);
        // The file's own bytes, in the order of most significant bit first.
        bytes raw = tifftest::ref_raw_chunk(path, 0, 0);
        ASSERT_FALSE(raw.empty());
        // Fill order 2 stores the first pixel in the lowest bit, so each byte is mirrored: bit i
        // moves to 7 - i, and 0x16 (00010110) becomes 0x68 (01101000).
        if (c.fill_order == 2)
            for (std::uint8_t &b : raw) {
                unsigned r = 0;
                for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
                b = static_cast<std::uint8_t>(r);
            }
        EXPECT_EQ(pass_bytes(l, p), raw);
        // Mirrored bytes differ from the file's and need a buffer of their own; in the other order
        // the form points straight into the file.
        EXPECT_EQ(p.owned != nullptr, c.fill_order == 2);
        // Read as a document's fax filter reads it (the fax decoder takes
        // its parameters so), it shows the decoded picture: 0 black.
        fax_params fp;
        fp.columns = p.columns;
        fp.rows = p.rows;
        // One-dimensional data has k = 0 in two codings, and the EOLs tell them apart: the mh case
        // has none and is read as modified Huffman, while the g3_1d cases have them and are read
        // as Group 3.
        fp.coding = p.k < 0 ? fax_params::kGroup4 : p.k == 0 && !p.end_of_line ? fax_params::kModifiedHuffman : fax_params::kGroup3;
        fp.two_d = p.k > 0;
        fp.byte_aligned = false;  // a document's filter aligns no Group 3 EOL (modified Huffman aligns by its coding)
        fp.black_is_1 = p.black_is_1;
        // 45 pixels round up to 6 bytes a row, so the 11 rows take 66 bytes.
        const std::uint64_t rb = (45 + 7) / 8;
        bytes shown(rb * 11);
        const bytes data = pass_bytes(l, p);
        ASSERT_EQ(fax_decode(data.data(), data.size(), fp, shown.data(), rb), kFaxOk);
        decoded_picture pic;
        ASSERT_EQ(decode(l, 0, &pic), "");
        // The decoder applies the photometric interpretation and the fax filter black_is_1, and
        // the two have to meet in the same bytes, the unused bits at the end of each row included.
        EXPECT_EQ(bytes(pic.rows.get(), pic.rows.get() + rb * 11), shown);
    }
}

TEST(TiffPass, one_strip_of_deflate_data_passes_as_it_stands) {
    temp_dir dir;
    // A null reason means that the strip's bytes can stand in a document unchanged. That is why
    // byte order matters for 16-bit samples: PDF reads the high byte first, so the big-endian file
    // passes and its little-endian twin doesn't.
    struct dcase {
        const char *name;
        shape s;
        bool big_endian;
        const char *why_not;
    } cases[] = {
        {"grey8", make(1, 8, 1, kDeflate), false, nullptr},
        {"grey8_white0_predictor", predictor(make(1, 8, 0, kAdobeDeflate)), false, nullptr},
        {"rgb8_predictor", predictor(make(3, 8, 2, kDeflate)), false, nullptr},
        {"rgb16_be", make(3, 16, 2, kDeflate), true, nullptr},
        // poppler undoes 16-bit differences wrongly (the reader test below shows it)
        {"rgb16_be_predictor", predictor(make(3, 16, 2, kDeflate)), true, "tiff: 16-bit samples with predictor 2"},
        {"cmyk8", make(4, 8, 5, kDeflate), false, nullptr},
        {"grey4", make(1, 4, 1, kDeflate), false, nullptr},
        {"rgb16_le", make(3, 16, 2, kDeflate), false, "tiff: 16-bit samples in little-endian order"},
        {"rgba8", extra(make(4, 8, 2, kDeflate), 2), false, "tiff: samples beside the colours (alpha or extra)"},
        {"strips", strips(make(1, 8, 1, kDeflate), 3), false, "tiff: more than one strip or tile"},
        {"planar", planar(make(3, 8, 2, kDeflate)), false, "tiff: more than one strip or tile"},
        {"lsb_first", lsb_first(make(1, 8, 1, kDeflate)), false, "tiff: Deflate data in fill order 2"},
        {"lzw", make(1, 8, 1, kLzw), false, "tiff: compression that no document filter reads"},
    };
    for (const dcase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".tif");
        ASSERT_TRUE(tifftest::write_tiff(path, {page{c.s, tifftest::pattern(c.s, 4)}}, c.big_endian, false));
        const listed l = list_file(path);
        ASSERT_EQ(l.error, nullptr);
        tiff_pass p;
        ASSERT_EQ(tiff_passthrough(l.file.data(), l.file.size(), l.images.images.get()[0], &p), nullptr);
        if (c.why_not) {
            EXPECT_EQ(p.kind, tiff_pass_kind::none);
            EXPECT_STREQ(p.why_not, c.why_not);
            continue;
        }
        ASSERT_EQ(p.kind, tiff_pass_kind::deflate) << p.why_not;
        EXPECT_EQ(p.colors, c.s.samples);
        EXPECT_EQ(p.bits, c.s.bits);
        EXPECT_EQ(p.predictor, c.s.predictor);
        // White-is-zero data is not rewritten. The form reports it as inverted, and entries_of
        // turns that into a Decode array.
        EXPECT_EQ(p.inverted, c.s.photometric == 0);
        // With no buffer of its own the form must be a range of the file, and the next check holds
        // that range against the raw strip as libtiff reads it.
        EXPECT_FALSE(p.owned);
        EXPECT_EQ(pass_bytes(l, p), tifftest::ref_raw_chunk(path, 0, 0));
    }
}


// A JPEG chunk is decoded to no more than its strip's size: a frame header
// that declares more is refused before the JPEG decoder allocates for it.


// A grey baseline JPEG of the rows given, with a restart every
// `restart` MCUs (0: none), by libjpeg.
bytes libjpeg_encode_grey(const bytes &rows, int width, int height, unsigned restart) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The standard manager is kept as it is, so an error here ends the process; the input is the
    // test's own pixels.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // With a null buffer and a size of 0 libjpeg allocates the output itself and enlarges it as
    // needed. The pointer and the size are final once the compression has finished.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that is set before. They also reset the
    // restart interval and the JFIF flag, so those two are set after; in the other order they
    // would be lost.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    cinfo.restart_interval = restart;
    cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The row type of libjpeg is not const, but compression just reads the rows, so the
        // caller's pixels don't change.
        JSAMPROW row = const_cast<std::uint8_t *>(rows.data()) + static_cast<std::size_t>(cinfo.next_scanline) * static_cast<std::size_t>(width);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Copied after the finish, which writes out the last bytes, and before the free. The buffer
    // came from malloc inside libjpeg, and destroying the compressor doesn't release it.
    bytes b(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&cinfo);
    return b;
}

// Strips that carry restart markers of their own join with their markers
// numbered on across the strips, where the interval divides a strip.
TEST(TiffJpeg, strips_with_restarts_of_their_own_join_with_them_renumbered) {
    const int w = 40, h = 56, rps = 16;  // 5 MCUs a row, 10 a strip, the last strip 1 MCU row
    bytes picture(static_cast<std::size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) picture[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>(30 + 3 * x + 2 * y);
    // An interval fits when it divides the 10 MCUs of a strip, so that each seam falls on a
    // restart; 3 does not. With 2, a strip has five intervals and its own markers 0 to 3. The seam
    // then takes 4, and the next strip's first marker has to change from 0 to 5, counting on
    // modulo 8. With 0 the strips bring no markers of their own.
    struct rcase {
        unsigned restart;
        const char *why_not;
    } cases[] = {{5, nullptr}, {2, nullptr}, {10, nullptr}, {0, nullptr}, {3, "tiff: JPEG restart interval does not fit the strips"}};
    for (const rcase &c : cases) {
        SCOPED_TRACE(c.restart);
        maker m(false, false);
        std::vector<std::uint64_t> offsets, counts;
        // The strips start at rows 0, 16, 32 and 48, and the last one has 56 - 48 = 8 rows. Each
        // is coded as a JPEG of its own, so its markers start again from 0.
        for (int y = 0; y < h; y += rps) {
            const int rows = std::min(rps, h - y);
            const bytes strip = libjpeg_encode_grey(bytes(picture.begin() + y * w, picture.begin() + (y + rows) * w), w, rows, c.restart);
            offsets.push_back(m.add(strip));
            counts.push_back(strip.size());
        }
        m.add_ifd({{256, 3, {w}}, {257, 3, {h}}, {258, 3, {8}}, {259, 3, {7}}, {262, 3, {1}}, {273, 4, offsets}, {277, 3, {1}},
                   {278, 3, {rps}}, {279, 4, counts}});
        const listed l = list_bytes(m.file());
        ASSERT_EQ(l.error, nullptr);
        decoded_picture pic;
        // The strips have to decode one by one for each interval, also for the one that can't be
        // joined, so this comes before the passthrough is looked at.
        ASSERT_EQ(decode(l, 0, &pic), "");
        tiff_pass p;
        ASSERT_EQ(tiff_passthrough(l.file.data(), l.file.size(), l.images.images.get()[0], &p), nullptr);
        if (c.why_not) {
            EXPECT_STREQ(p.why_not, c.why_not);
            continue;
        }
        ASSERT_EQ(p.kind, tiff_pass_kind::jpeg) << p.why_not;
        const jpeg_read r = libjpeg_decode(p.owned.get(), p.length);
        // libjpeg warns when a restart marker is not the next in sequence, so 0 warnings shows
        // that the renumbering holds over the seams.
        EXPECT_EQ(r.warnings, 0);
        ASSERT_EQ(r.width, w);
        ASSERT_EQ(r.height, h);
        EXPECT_LE(compare_to(pic, r.pixels.data(), 1).worst, 2);
        std::int32_t jw = 0, jh = 0;
        const char *msg = nullptr;
        malloc_ptr<std::uint8_t> joined(zo_jpeg_decode_impl(p.owned.get(), p.length, &jw, &jh, &msg));
        ASSERT_TRUE(joined) << msg;
        EXPECT_EQ(compare_to(pic, joined.get(), 4).worst, 0);
    }
}


// ---- The passthrough forms in the readers -----------------------------------

// A one-page document showing one image, w x h points, from the image
// dictionary's entries and its stream data.
std::string one_image_pdf(int w, int h, const std::string &entries, const bytes &data) {
    const std::string W = std::to_string(w), H = std::to_string(h);
    // An image fills the unit square, which this matrix stretches to w x h points, so one sample
    // covers one point of the page.
    const std::string content = "q " + W + " 0 0 " + H + " 0 0 cm /Im0 Do Q\n";
    // The position in this list fixes the object number: the first string is object 1. The
    // references 2 0 R to 5 0 R and the trailer's root rely on that order, so a new object belongs
    // at the end.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + W + " " + H + "] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /XObject /Subtype /Image /Width " + W + " /Height " + H + " " + entries + " /Length " +
            std::to_string(data.size()) + " >>\nstream\n" + std::string(data.begin(), data.end()) + "\nendstream"};
    // The second line is a comment with bytes above 127, the usual sign to other programs that the
    // file is binary.
    std::string pdf = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is noted before the object is appended, since the cross-reference table needs
        // the place where "1 0 obj" itself begins.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // The table counts one more than the objects, because entry 0 is the head of the list of free
    // ones.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t at : offsets) {
        char entry[32];
        // A cross-reference entry has to be exactly 20 bytes, as readers find entries by
        // multiplication: ten digits, a space, five digits, a space, the letter, then a space and
        // a newline.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The image dictionary's entries a writer gives a passthrough form.
std::string entries_of(const tiff_pass &p, const decoded_picture &pic) {
    const std::string cols = std::to_string(p.columns);
    switch (p.kind) {
    case tiff_pass_kind::ccitt:
        // The three flags are false by default in the filter's parameters and are written just
        // when they are true.
        return "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K " + std::to_string(p.k) +
               " /Columns " + cols + " /Rows " + std::to_string(p.rows) + (p.black_is_1 ? " /BlackIs1 true" : "") +
               (p.byte_align ? " /EncodedByteAlign true" : "") + (p.end_of_line ? " /EndOfLine true" : "") + " >>";
    case tiff_pass_kind::jpeg:
        // ColorTransform is written even when it is 0. Without it a reader may take three
        // components for YCbCr, and a stream of plain RGB would come out in false colours.
        return std::string("/ColorSpace ") + (p.components == 1 ? "/DeviceGray" : p.components == 3 ? "/DeviceRGB" : "/DeviceCMYK") +
               " /BitsPerComponent 8 /Filter /DCTDecode /DecodeParms << /ColorTransform " + std::to_string(p.color_transform) + " >>";
    default: {
        std::string space = p.colors == 1 ? "/DeviceGray" : p.colors == 3 ? "/DeviceRGB" : "/DeviceCMYK";
        if (p.palette) {
            // An indexed space names its highest index and not its size, so 16 entries give 15.
            // Three bytes of RGB for each follow as hexadecimal digits.
            space = "[/Indexed /DeviceRGB " + std::to_string(pic.palette_entries - 1) + " <";
            for (std::uint32_t i = 0; i < 3 * pic.palette_entries; ++i) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02X", pic.palette.get()[i]);
                space += hex;
            }
            space += ">]";
        }
        // The predictor works on whole rows, so it needs colours, depth and columns to find where
        // a row ends and which earlier sample to add. They repeat the image's own values and have
        // to agree with them.
        return "/ColorSpace " + space + " /BitsPerComponent " + std::to_string(p.bits) + (p.inverted ? " /Decode [1 0]" : "") +
               " /Filter /FlateDecode /DecodeParms << /Predictor " + std::to_string(p.predictor) + " /Colors " +
               std::to_string(p.colors) + " /BitsPerComponent " + std::to_string(p.bits) + " /Columns " + cols + " >>";
    }
    }
}

// The decoded picture as a renderer shows it on RGB.
image shown(const decoded_picture &pic) {
    image im;
    im.width = pic.width;
    im.height = pic.height;
    im.channels = 3;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x)
            for (int k = 0; k < 3; ++k) {
                // A grey or palette picture has one sample a pixel, which is read again for each
                // of the three channels.
                unsigned v = sample_of(pic, static_cast<std::size_t>(x), static_cast<std::size_t>(y), pic.colors == 1 ? 0 : k);
                // An index is looked up as three bytes of RGB. Otherwise 16-bit samples keep their
                // high byte, and shallower ones are stretched to the full range: with 4 bits 15
                // becomes 255 and 5 becomes 85. Samples of 8 bits go through unchanged.
                if (pic.palette) v = pic.palette.get()[3 * v + static_cast<unsigned>(k)];
                else if (pic.bits == 16) v >>= 8;
                else if (pic.bits < 8) v = v * 255 / ((1u << pic.bits) - 1);
                im.pixels.push_back(static_cast<std::uint8_t>(v));
            }
    return im;
}

TEST(TiffPass, passthrough_forms_show_the_decoded_picture_in_every_reader) {
    temp_dir dir;
    auto fax = [](int compression, int photometric, int t4, int fill) {
        shape s = make(1, 1, photometric, compression);
        s.width = 45;
        s.height = 11;
        s.t4_options = t4;
        s.fill_order = fill;
        return s;
    };
    auto jpeg = [](int samples, int photometric, int rps) {
        shape s = make(samples, 8, photometric, 7);
        s.width = 40;
        s.height = 37;
        s.rows_per_strip = rps;
        s.jpeg_rgb_in = photometric == 6;
        return s;
    };
    shape pal = make(1, 4, 3, kDeflate);
    // A 4-bit palette has 16 colours of three 16-bit values, so 48 in all. The multiplier spreads
    // them over the range, so a wrong index shows a clearly different colour.
    for (int i = 0; i < 48; ++i) pal.colormap.push_back(static_cast<std::uint16_t>((i * 5557) % 65536));
    // Lossless forms have to match exactly. The 16-bit case gets 1, since shown() cuts off the low
    // byte where a reader may round, and JPEG gets more because each reader brings its own
    // decoder.
    struct scase {
        const char *name;
        shape s;
        bool big_endian;
        int tolerance;
    } cases[] = {
        {"g4_white0", fax(4, 0, 0, 1), false, 0},        {"g4_black0", fax(4, 1, 0, 1), false, 0},
        {"g3_2d_fill", fax(3, 0, 5, 1), false, 0},       {"g3_1d_lsb_first", fax(3, 1, 0, 2), false, 0},
        {"mh", fax(2, 0, 0, 1), false, 0},               {"deflate_grey8_white0", predictor(make(1, 8, 0, kDeflate)), false, 0},

        {"deflate_grey4", make(1, 4, 1, kDeflate), false, 0}, {"deflate_palette4", pal, false, 0},
        {"deflate_rgb16_be", make(3, 16, 2, kAdobeDeflate), true, 1}, {"deflate_rgb8_predictor", predictor(make(3, 8, 2, kDeflate)), false, 0},
        {"jpeg_ycc_strips", jpeg(3, 6, 16), false, 6},   {"jpeg_rgb_strips", jpeg(3, 2, 8), false, 4},
        {"jpeg_grey", jpeg(1, 1, 8), false, 4},
    };
    for (const scase &c : cases) {
        SCOPED_TRACE(c.name);
        page pg{c.s, tifftest::pattern(c.s, 21)};
        // JPEG gets a smooth ramp in place of the pattern. The 40 is the width set in the jpeg
        // lambda above and has to change with it; the highest value is 20 + 117 + 72 + 30 = 239,
        // which fits in a byte.
        if (c.s.compression == 7)
            for (std::size_t i = 0; i < pg.samples.size(); ++i) {
                const std::size_t px = i / static_cast<std::size_t>(c.s.samples);
                pg.samples[i] = static_cast<std::uint16_t>(20 + (px % 40) * 3 + (px / 40) * 2 + (i % static_cast<std::size_t>(c.s.samples)) * 15);
            }
        const std::string path = dir.file(std::string(c.name) + ".tif");
        ASSERT_TRUE(tifftest::write_tiff(path, {pg}, c.big_endian, false));
        const listed l = list_file(path);
        ASSERT_EQ(l.error, nullptr);
        decoded_picture pic;
        ASSERT_EQ(decode(l, 0, &pic), "");
        tiff_pass p;
        ASSERT_EQ(tiff_passthrough(l.file.data(), l.file.size(), l.images.images.get()[0], &p), nullptr);
        ASSERT_NE(p.kind, tiff_pass_kind::none) << p.why_not;
        const std::string pdf = dir.file(std::string(c.name) + ".pdf");
        const std::string doc = one_image_pdf(p.columns, p.rows, entries_of(p, pic), pass_bytes(l, p));
        write_file(pdf, bytes(doc.begin(), doc.end()));
        const image want = shown(pic);
        // 288 dots an inch is four times the 72 points of an inch, so each sample becomes a block
        // of 4 x 4 pixels in the render.
        const image renders[] = {mutool_render(pdf, 1, 288), poppler_render(pdf, 1, 288), ghostscript_render(pdf, 1, 288)};
        const char *readers[] = {"mupdf", "poppler", "ghostscript"};
        for (int r = 0; r < 3; ++r) {
            SCOPED_TRACE(readers[r]);
            const image &got = renders[r];
            ASSERT_EQ(got.width, 4 * pic.width);
            ASSERT_EQ(got.height, 4 * pic.height);
            // Each block is compared at offset (2, 2), inside it, so that smoothing at the edge
            // between two samples doesn't count as a difference. All three channels are compared,
            // for grey images too.
            int worst = 0;
            for (int y = 0; y < pic.height; ++y)
                for (int x = 0; x < pic.width; ++x)
                    for (int k = 0; k < 3; ++k)
                        worst = std::max(worst, std::abs(static_cast<int>(got.at(4 * x + 2, 4 * y + 2, k)) - static_cast<int>(want.at(x, y, k))));
            EXPECT_LE(worst, c.tolerance);
        }
    }
}

}  // namespace
