// TIFF files made entry by entry, for what no writer makes: every kind the
// reader does not take refused by name, each beside a twin one field away
// that decodes; damaged and hostile files refused before any large
// allocation; both forms of LZW against libtiff.
#include "support.h"
#include "tiff/tiff.h"
#include "tiff_check.h"
#include "tiff_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace pagino;

using namespace testsupport;
using namespace tifftest;

namespace {

// ---- Files made entry by entry ---------------------------------------------

constexpr std::uint16_t kShortT = 3, kLongT = 4;

// A 4 x 2 grey image, one uncompressed strip, with entries replaced or added.
std::vector<maker::entry> base_entries(std::uint64_t data_at, const std::vector<maker::entry> &changes) {
    // The eight data bytes of small_file fill this image exactly: 4 x 2 pixels of one 8-bit
    // sample, in a single strip of 2 rows whose count is 8. StripOffsets stands sixth, and the
    // values_past_end case below finds its bytes by that position, so a new entry put before it
    // would make that case patch another field.
    std::vector<maker::entry> e = {{256, kShortT, {4}},   {257, kShortT, {2}}, {258, kShortT, {8}},
                                   {259, kShortT, {1}},   {262, kShortT, {1}}, {273, kLongT, {data_at}},
                                   {277, kShortT, {1}},   {278, kShortT, {2}}, {279, kLongT, {8}}};
    // A change takes the place of the entry with the same tag, or goes to the end when the tag is
    // new. The list is not sorted again here, so a FillOrder entry (266) comes after 279. Entries
    // appended earlier are searched too, so of two changes with one tag the last wins.
    for (const maker::entry &c : changes) {
        bool replaced = false;
        for (maker::entry &x : e)
            if (x.tag == c.tag) {
                x = c;
                replaced = true;
            }
        if (!replaced) e.push_back(c);
    }
    return e;
}

// The pixels are added first because their offset has to be known when StripOffsets is written.
// The data stays these eight raw bytes whatever the changes say of compression or depth, so a test
// that claims LZW or Deflate hands them to that decoder as they are.
bytes small_file(const std::vector<maker::entry> &changes, bool big_endian = false, bool bigtiff = false) {
    maker m(big_endian, bigtiff);
    const std::uint64_t at = m.add({0, 40, 80, 120, 160, 200, 240, 255});
    m.add_ifd(base_entries(at, changes));
    return m.file();
}

TEST(TiffFiles, small_files_made_by_hand_decode_in_every_byte_order) {
    // Bit 0 of the variant chooses big-endian order and bit 1 BigTIFF, so 0 is a classic
    // little-endian file and 3 a big-endian BigTIFF.
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        const listed l = list_bytes(small_file({}, variant & 1, variant & 2));
        ASSERT_EQ(l.error, nullptr) << l.error;
        decoded_picture pic;
        ASSERT_EQ(decode(l, 0, &pic), "");
        // The same eight samples in hexadecimal: 0x28 is 40, 0x50 is 80, and so on up to 0xff. The
        // length is given because the first sample is 0, where a string comparison would stop.
        EXPECT_EQ(std::memcmp(pic.rows.get(), "\x00\x28\x50\x78\xa0\xc8\xf0\xff", 8), 0);
    }
}

// Every kind the decoder does not take is refused by name, from the
// directory alone, by tiff_list's entry and by tiff_decode alike.
TEST(TiffFiles, kinds_not_taken_are_refused_by_name) {
    struct rcase {
        std::vector<maker::entry> changes;
        const char *message;
    };
    // BitsPerSample under a second name, for the rows that give it one value for each of three or
    // four colour samples.
    const std::uint16_t rgb_bits = 258;
    // Each row changes as many fields as it takes to reach the check it names. Predictor 3, for
    // one, comes with compression 5 so that the predictor has a coding it belongs to, and CIE
    // L*a*b* comes with three 8-bit samples so that the sample count is not what gets refused.
    const rcase cases[] = {
        {{{259, kShortT, {6}}}, "tiff: compression 6 (old-style JPEG) is not supported"},
        {{{259, kShortT, {34925}}}, "tiff: compression 34925 (LZMA) is not supported"},
        {{{259, kShortT, {50000}}}, "tiff: compression 50000 (Zstandard) is not supported"},
        {{{259, kShortT, {34712}}}, "tiff: compression 34712 (JPEG 2000) is not supported"},
        {{{259, kShortT, {12345}}}, "tiff: unknown compression is not supported"},
        {{{259, kShortT, {5}}, {317, kShortT, {3}}}, "tiff: predictor 3 (floating point) is not supported"},
        {{{259, kShortT, {8}}, {317, kShortT, {7}}}, "tiff: unknown predictor"},
        {{{259, kShortT, {5}}, {317, kShortT, {2}}, {258, kShortT, {4}}}, "tiff: predictor 2 needs 8 or 16 bits per sample"},
        {{{262, kShortT, {8}}, {277, kShortT, {3}}, {rgb_bits, kShortT, {8, 8, 8}}}, "tiff: photometric 8 (CIE L*a*b*) is not supported"},
        {{{262, kShortT, {4}}}, "tiff: photometric 4 (transparency mask) is not supported"},
        {{{262, kShortT, {32844}}}, "tiff: photometric 32844 (LogL) is not supported"},
        {{{262, kShortT, {77}}}, "tiff: unknown photometric interpretation is not supported"},
        {{{262, kShortT, {5}}, {277, kShortT, {4}}, {rgb_bits, kShortT, {8, 8, 8, 8}}, {332, kShortT, {2}}},
         "tiff: separated images other than CMYK (InkSet 2) are not supported"},
        {{{262, kShortT, {2}}}, "tiff: fewer samples than the photometric interpretation needs"},
        {{{339, kShortT, {3}}}, "tiff: floating-point samples are not supported"},
        {{{339, kShortT, {2}}}, "tiff: signed integer samples are not supported"},
        {{{258, kShortT, {3}}}, "tiff: bits per sample other than 1, 2, 4, 8 and 16 are not supported"},
        {{{258, kShortT, {32}}}, "tiff: bits per sample other than 1, 2, 4, 8 and 16 are not supported"},
        {{{262, kShortT, {2}}, {277, kShortT, {3}}, {rgb_bits, kShortT, {8, 8, 16}}}, "tiff: samples of different bit depths are not supported"},
        {{{262, kShortT, {3}}, {258, kShortT, {16}}}, "tiff: 16-bit palette images are not supported"},
        {{{262, kShortT, {3}}}, "tiff: palette image without a colour map"},
        {{{277, kShortT, {2}}, {258, kShortT, {4, 4}}, {338, kShortT, {2}}}, "tiff: alpha with fewer than 8 bits per sample is not supported"},
        {{{259, kShortT, {4}}}, "tiff: fax compression needs one 1-bit sample"},
        {{{259, kShortT, {7}}, {258, kShortT, {16}}}, "tiff: JPEG compression needs 8 bits per sample"},
        {{{259, kShortT, {7}}, {277, kShortT, {2}}, {258, kShortT, {8, 8}}, {338, kShortT, {2}}},
         "tiff: JPEG-compressed images with extra samples are not supported"},
        {{{262, kShortT, {6}}, {277, kShortT, {3}}, {rgb_bits, kShortT, {16, 16, 16}}}, "tiff: YCbCr needs 8 bits per sample"},
        {{{262, kShortT, {6}}, {277, kShortT, {3}}, {rgb_bits, kShortT, {8, 8, 8}}, {284, kShortT, {2}}}, "tiff: planar YCbCr is not supported"},
        {{{262, kShortT, {6}}, {277, kShortT, {3}}, {rgb_bits, kShortT, {8, 8, 8}}, {530, kShortT, {3, 1}}},
         "tiff: YCbCr subsampling other than 1, 2 and 4 is not supported"},
        {{{284, kShortT, {3}}}, "tiff: unknown planar configuration"},
        {{{266, kShortT, {3}}}, "tiff: unknown fill order"},
    };
    for (const rcase &c : cases) {
        SCOPED_TRACE(c.message);
        const listed l = list_bytes(small_file(c.changes));
        // A kind that is not taken is no error of the file: the listing succeeds, counts the image
        // and puts the reason in its refusal.
        ASSERT_EQ(l.error, nullptr) << l.error;
        ASSERT_EQ(l.images.count, 1u);
        ASSERT_NE(l.images.images.get()[0].refusal, nullptr);
        EXPECT_STREQ(l.images.images.get()[0].refusal, c.message);
        decoded_picture pic;
        EXPECT_EQ(decode(l, 0, &pic), c.message);
        // A refused decode must leave the picture without rows, so that a caller can't take a
        // half-made one for a result.
        EXPECT_FALSE(pic.rows);
    }
}

// Files that contradict themselves or point outside themselves: the whole
// file refused where its structure is broken, the image where its own
// directory is.
TEST(TiffFiles, damaged_and_hostile_files_are_refused) {
    // At most one of the two messages is set. With list_error the case ends after the listing;
    // with both null the first image has to decode.
    struct hcase {
        const char *name;
        bytes file;
        const char *list_error;    // of tiff_list, or null
        const char *image_error;   // of the first image (refusal or decode), or null
    };
    std::vector<hcase> cases;
    // Version 41 lies just below the two that are read, 42 for classic TIFF and 43 for BigTIFF.
    cases.push_back({"not_tiff", {'I', 'I', 41, 0, 8, 0, 0, 0}, "tiff: not a TIFF file (bad header)", nullptr});
    // A BigTIFF header states the size of its offsets, which has to be 8; here it says 4, while
    // the first directory's offset of 16 is well formed.
    cases.push_back({"bigtiff_bad_offset_size", {'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, "tiff: not a TIFF file (bad header)", nullptr});
    // A first-directory offset of zero ends the chain before it starts.
    cases.push_back({"no_image", {'I', 'I', 42, 0, 0, 0, 0, 0}, "tiff: no image in the file", nullptr});
    // The offset bytes 0, 1, 0, 0 read as 256 in little-endian order, in a file of 8 bytes.
    cases.push_back({"first_ifd_past_end", {'I', 'I', 42, 0, 0, 1, 0, 0}, "tiff: image directory past the end of the file", nullptr});
    {
        bytes f = small_file({});
        // That offset takes 4 bytes in a classic file and the directory was written last, so the
        // entries themselves are still whole and yet the file is refused.
        f.resize(f.size() - 2);  // the next-directory offset cut short
        cases.push_back({"ifd_cut_short", f, "tiff: image directory past the end of the file", nullptr});
    }
    {
        maker m(false, false);
        const std::uint64_t at = m.add({1, 2, 3, 4, 5, 6, 7, 8});
        const std::uint64_t a = m.add_ifd(base_entries(at, {}));
        // The loop is closed in two steps, since a is written before b has an offset: b names a as
        // its next at once, and set_next then patches a.
        const std::uint64_t b = m.add_ifd(base_entries(at, {}), a);  // b -> a
        m.set_next(a, b);                                             // a -> b -> a
        cases.push_back({"ifd_loop", m.file(), "tiff: image directories form a loop", nullptr});
        maker self(true, true);
        const std::uint64_t at2 = self.add({1, 2, 3, 4, 5, 6, 7, 8});
        const std::uint64_t c = self.add_ifd(base_entries(at2, {}));
        // The shortest loop, one directory that names itself, made as a big-endian BigTIFF so that
        // the wider next offset is followed too.
        self.set_next(c, c);
        cases.push_back({"ifd_self_loop_bigtiff", self.file(), "tiff: image directories form a loop", nullptr});
        maker far(false, false);
        const std::uint64_t at3 = far.add({1, 2, 3, 4, 5, 6, 7, 8});
        // The first directory is whole here and just its next offset, 2^30, leads outside. The
        // expected result is still an error for the file with no image listed, not a list of one.
        far.add_ifd(base_entries(at3, {}), 1u << 30);
        cases.push_back({"next_ifd_past_end", far.file(), "tiff: image directory past the end of the file", nullptr});
    }
    {
        // An entry whose values would lie past the end.
        maker m(false, false);
        const std::uint64_t at = m.add({1, 2, 3, 4, 5, 6, 7, 8});
        std::vector<maker::entry> e = base_entries(at, {});
        m.add_ifd(e);
        bytes f = m.file();
        // The StripOffsets entry (6th) made to hold 1000 values out of line.
        const std::size_t entry = f.size() - 4 - 12 * e.size() + 12 * 5;
        // A classic entry is 12 bytes: tag, type, a 4-byte count at 4 and the value or its offset
        // at 8. In little-endian order E8 03 makes the count 0x03E8, or 1000, and F0 as the low
        // byte makes the offset 240. A thousand 4-byte values need 4000 bytes from there, far more
        // than the file has.
        f[entry + 4] = 0xE8;
        f[entry + 5] = 0x03;
        f[entry + 8] = 0xF0;
        cases.push_back({"values_past_end", f, nullptr, "tiff: directory entry values past the end of the file"});
    }
    // 100000 x 100000 pixels at one byte each come to 10^10 bytes, declared by a file of a few
    // hundred bytes at most.
    cases.push_back({"huge_declared_size", small_file({{256, kLongT, {100000}}, {257, kLongT, {100000}}}), nullptr, "tiff: image too large"});
    // 0x80000000 is 2^31, one more than a signed 32-bit integer holds. The height of 1 keeps the
    // pixel count itself modest, so it is the width that is tried here.
    cases.push_back({"width_past_32_bits", small_file({{256, kLongT, {0x80000000u}}, {257, kShortT, {1}}}), nullptr, "tiff: image too large"});
    // The tag is present but zero, which counts as having no width.
    cases.push_back({"no_width", small_file({{256, kShortT, {0}}}), nullptr, "tiff: image without a width or a height"});
    // The entry is kept with no values, which tries a count of zero and not an absent tag.
    cases.push_back({"no_offsets", small_file({{273, kShortT, {}}}), nullptr, "tiff: image without strip or tile offsets"});
    // One row a strip makes two strips for the height of 2, but a single offset is given.
    cases.push_back({"too_few_strips", small_file({{278, kShortT, {1}}}), nullptr, "tiff: fewer strips or tiles than the image needs"});
    // The strip entries of the base stay in place beside the tile ones, and it is the tile size
    // that gets judged.
    cases.push_back({"tile_size_zero", small_file({{322, kShortT, {0}}, {323, kShortT, {16}}, {324, kLongT, {8}}, {325, kLongT, {8}}}), nullptr, "tiff: bad tile size"});
    // The picture is one pixel of four 16-bit samples, 8 bytes, while one tile would be 2^24 x 16
    // pixels of 8 bytes, or 2 GiB. A limit on the picture's size alone would let this through to a
    // huge chunk buffer.
    cases.push_back({"tiles_far_larger_than_image",
                     small_file({{256, kShortT, {1}}, {257, kShortT, {1}}, {277, kShortT, {4}}, {258, kShortT, {16, 16, 16, 16}}, {262, kShortT, {2}},
                                 {322, kLongT, {1u << 24}}, {323, kShortT, {16}}, {324, kLongT, {8}}, {325, kLongT, {8}}}),
                     nullptr, "tiff: strips or tiles far larger than the image"});
    // The offset is 2^20 in a file of a few hundred bytes at most, so not one byte of the strip
    // exists.
    cases.push_back({"strip_past_end", small_file({{273, kLongT, {1u << 20}}}), nullptr, "tiff: image data ends early"});
    // A single uncompressed strip is read to its rows' end whatever its
    // count says, as libtiff reads it; a strip of several is not.
    cases.push_back({"strip_short", small_file({{279, kLongT, {5}}}), nullptr, nullptr});
    // The same short count with 40 bytes put before the strip, so that the three bytes beyond the
    // count of 5 are sought further into the file.
    cases.push_back({"strip_short_far_in", [] {
        maker m(false, false);
        m.add(bytes(40, 0));
        const std::uint64_t at = m.add({0, 40, 80, 120, 160, 200, 240, 255});
        m.add_ifd(base_entries(at, {{279, kLongT, {5}}}));
        return m.file(); }(), nullptr, nullptr});
    // Offsets 8 and 12 rest on the pixels following the 8-byte classic header directly. Each strip
    // is one row of 4 bytes, and the second has a count of 3; its fourth byte is in the file but
    // must not be used.
    cases.push_back({"strip_short_of_two", small_file({{278, kShortT, {1}}, {273, kLongT, {8, 12}}, {279, kLongT, {4, 3}}}), nullptr, "tiff: image data ends early"});
    // The twin of the case before, with both counts at 4, decodes.
    cases.push_back({"strips_of_two", small_file({{278, kShortT, {1}}, {273, kLongT, {8, 12}}, {279, kLongT, {4, 4}}}), nullptr, nullptr});
    cases.push_back({"lzw_bad_code", [] {
        // As bits the data starts 100000000 100101100, which is 256 and then 300.
        maker m(false, false);
        // Clear, then code 300 (no such entry yet), MSB-first 9-bit codes.
        const std::uint64_t at = m.add({0x80, 0x4B, 0x00, 0x00});
        m.add_ifd(base_entries(at, {{259, kShortT, {5}}, {279, kLongT, {4}}}));
        return m.file(); }(), nullptr, "tiff: corrupt compressed data"});
    // The strip starts with 0 and 40. A zlib header has method 8 in the low four bits of its first
    // byte, and these are 0.
    cases.push_back({"deflate_bad_header", small_file({{259, kShortT, {8}}}), nullptr, "tiff: bad zlib header in Deflate data"});
    for (const hcase &c : cases) {
        SCOPED_TRACE(c.name);
        // Read in parts, as a file too large to hold whole is, it fails or
        // reads alike.
        std::string why;
        EXPECT_TRUE(parts_read_as_whole(c.file, &why)) << why;
        const listed l = list_bytes(c.file);
        // A broken chain yields no images at all, even where directories before the break were
        // read without trouble.
        if (c.list_error) {
            EXPECT_STREQ(l.error, c.list_error);
            EXPECT_EQ(l.images.count, 0u);
            continue;
        }
        ASSERT_EQ(l.error, nullptr) << l.error;
        ASSERT_GE(l.images.count, 1u);
        const tiff_image &img = l.images.images.get()[0];
        decoded_picture pic;
        // The message may come from the directory or from the strip data, and decode reports
        // either. A null expectation becomes the empty text that decode gives on success, as a
        // string can't be compared with a null pointer.
        EXPECT_EQ(decode(l, 0, &pic), c.image_error ? c.image_error : "");
        if (img.refusal) {
            EXPECT_STREQ(img.refusal, c.image_error);
            EXPECT_EQ(img.decode_bytes, 0u);  // nothing to budget: nothing is allocated
        }
    }
}

// An entry that points past the end refuses its own image only: the chain
// goes on to the next.
TEST(TiffFiles, an_image_with_values_past_the_end_leaves_the_next_one_readable) {
    maker m(true, false);
    const std::uint64_t at = m.add({9, 8, 7, 6, 5, 4, 3, 2});
    // The second image is written first, since the first one needs its offset as the next
    // directory; set_first then makes the header point at the one written last.
    const std::uint64_t second = m.add_ifd(base_entries(at, {}));
    // Sixty-four bytes of type 7 don't fit in an entry's own 4-byte field, so the entry holds an
    // offset, which is what gets damaged below.
    std::vector<maker::entry> first = base_entries(at, {{34675, 7, std::vector<std::uint64_t>(64, 1)}});
    const std::uint64_t a = m.add_ifd(first, second);
    m.set_first(a);
    bytes f = m.file();
    // The profile's 64 bytes moved to lie past the end.
    const std::size_t entry = a + 2 + 12 * (first.size() - 1);
    // The entry is the last of ten, after the 2-byte entry count and nine entries of 12 bytes. The
    // file is big-endian, so byte 8 is the highest of the offset, and 0x7F there puts it above two
    // thousand million. In a little-endian file the same write would change the lowest byte.
    f[entry + 8] = 0x7F;
    std::string why;
    EXPECT_TRUE(parts_read_as_whole(f, &why)) << why;
    const listed l = list_bytes(f);
    ASSERT_EQ(l.error, nullptr) << l.error;
    ASSERT_EQ(l.images.count, 2u);
    EXPECT_STREQ(l.images.images.get()[0].refusal, "tiff: directory entry values past the end of the file");
    decoded_picture pic;
    EXPECT_EQ(decode(l, 1, &pic), "");
    EXPECT_EQ(std::memcmp(pic.rows.get(), "\x09\x08\x07\x06\x05\x04\x03\x02", 8), 0);
}

// The twins of the refusals above, one field away, decode.
TEST(TiffFiles, one_field_from_a_refusal_decodes) {
    // Width and height as 32-bit values in place of 16-bit ones, then the strip fields at their
    // exact values, white-is-zero, and unsigned samples stated outright.
    const std::vector<std::vector<maker::entry>> twins = {
        {{256, kLongT, {4}}, {257, kLongT, {2}}},
        {{278, kShortT, {2}}},
        {{279, kLongT, {8}}},
        {{262, kShortT, {0}}},
        {{339, kShortT, {1}}},
    };
    for (std::size_t i = 0; i < twins.size(); ++i) {
        SCOPED_TRACE(i);
        const listed l = list_bytes(small_file(twins[i]));
        ASSERT_EQ(l.error, nullptr);
        decoded_picture pic;
        EXPECT_EQ(decode(l, 0, &pic), "");
    }
}


TEST(TiffFiles, lzw_in_both_bit_orders_reads_as_libtiff_reads_it) {
    temp_dir dir;
    const int w = 200, h = 160;
    bytes rows(static_cast<std::size_t>(w * h));
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A fixed seed and unsigned wrap-around give the same bytes on each run. The value is
        // taken from the top byte of x, as the low bits of such a generator repeat after short
        // periods.
        x = x * 1103515245u + 12345u;
        // Of every 300 bytes the first 100 are runs of 13 equal values, which grow long strings in
        // the table, and the other 200 are noise below 50, which fills it with new entries.
        rows[i] = static_cast<std::uint8_t>((i % 300 < 100) ? (i / 13) % 7 : (x >> 24) % 50);
    }
    for (const bool old_style : {false, true}) {
        SCOPED_TRACE(old_style);
        const bytes code = tifftest::lzw_encode(rows, old_style);
        maker m(false, false);
        const std::uint64_t at = m.add(code);
        // Rows per strip equals the height, so the coded data is one strip, and its count is the
        // coded length and not that of the 32000 pixels.
        m.add_ifd(base_entries(at, {{256, kShortT, {w}}, {257, kShortT, {h}}, {259, kShortT, {5}}, {278, kShortT, {h}},
                                    {279, kLongT, {code.size()}}}));
        const std::string path = dir.file(old_style ? "old.tif" : "new.tif");
        write_file(path, m.file());
        const std::vector<std::uint16_t> ref = tifftest::ref_samples(path, 0);
        ASSERT_EQ(ref.size(), rows.size());
        // libtiff has to give the original rows first. This proves the test's own coder, so a
        // failure further down lies with the reader and not with the data.
        for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(ref[i], rows[i]) << "libtiff at " << i;
        const listed l = list_bytes(m.file());
        ASSERT_EQ(l.error, nullptr);
        decoded_picture pic;
        ASSERT_EQ(decode(l, 0, &pic), "");
        EXPECT_EQ(bytes(pic.rows.get(), pic.rows.get() + rows.size()), rows);
    }
}

}  // namespace
