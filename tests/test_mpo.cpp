// The multi-picture JPEG index against exiftool and Pillow: files built
// here from libjpeg-turbo's pictures with an MPF segment in the first (in
// both byte orders, after other APP2 segments), each picture's range held
// against exiftool's MPImageStart and MPImageLength and Pillow's frames;
// then damaged indexes, which leave the file one JPEG.
#include "jpeg/mpo.h"
#include "mpo_build.h"
#include "pictures.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace pagino;

using namespace testsupport;

namespace {

std::vector<bytes> pictures(int count) {
    std::vector<bytes> out;
    for (int i = 0; i < count; ++i) {
        // One size for all, as a stereo camera takes them (Pillow gives
        // every frame the first one's size).
        image rgba = photo_like_rgba(24, 16, static_cast<std::uint32_t>(i + 1));
        image rgb;
        rgb.width = rgba.width, rgb.height = rgba.height, rgb.channels = 3;
        for (std::size_t k = 0; k < rgba.pixels.size(); k += 4)
            rgb.pixels.insert(rgb.pixels.end(), rgba.pixels.begin() + static_cast<std::ptrdiff_t>(k),
                              rgba.pixels.begin() + static_cast<std::ptrdiff_t>(k + 3));
        out.push_back(ref_jpeg_encode(rgb, 80 + i));
    }
    return out;
}

// exiftool's MPImageStart and MPImageLength of every picture (the first
// is reported as starting at 0).
std::vector<std::pair<std::uint64_t, std::uint64_t>> exiftool_ranges(const std::string &path) {
    std::string out;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> r;
    if (run("exiftool -a -n -s -s -s -MPImageStart -MPImageLength " + shell_quote(path), &out) != 0) return r;
    std::istringstream in(out);
    std::vector<std::uint64_t> v;
    for (std::uint64_t x; in >> x;) v.push_back(x);
    // Every image's start, then every image's length.
    for (std::size_t i = 0; i < v.size() / 2; ++i) r.emplace_back(v[i], v[v.size() / 2 + i]);
    return r;
}

TEST(Mpo, PicturesAsExiftoolAndPillowFindThem) {
    temp_dir dir;
    struct {
        const char *name;
        int count;
        mpo_options o;
    } cases[] = {
        {"two_little_endian", 2, {}},
        {"three_big_endian", 3, {true}},
        {"after_an_icc_segment", 3, {false, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bytes> jpegs = pictures(c.count);
        bytes f = build_mpo(jpegs, c.o);
        write_file(dir.file("m.mpo"), f);
        malloc_ptr<mpo_picture> pics;
        ASSERT_EQ(mpo_pictures(f.data(), f.size(), &pics), static_cast<std::uint32_t>(c.count));
        auto ranges = exiftool_ranges(dir.file("m.mpo"));
        ASSERT_EQ(pillow_frames(dir.file("m.mpo")), c.count);
        for (int i = 0; i < c.count; ++i) {
            SCOPED_TRACE(i);
            const mpo_picture &p = pics.get()[i];
            // The later pictures are the JPEGs as they were; the first is
            // its JPEG with the MPF segment added.
            if (i > 0) {
                EXPECT_EQ(bytes(f.begin() + static_cast<std::ptrdiff_t>(p.at),
                                f.begin() + static_cast<std::ptrdiff_t>(p.at + p.len)),
                          jpegs[static_cast<std::size_t>(i)]);
            }
            ASSERT_LT(static_cast<std::size_t>(i), ranges.size());
            EXPECT_EQ(p.at, ranges[static_cast<std::size_t>(i)].first);
            EXPECT_EQ(p.len, ranges[static_cast<std::size_t>(i)].second);
            // Pillow's frame i is the picture our range holds.
            write_file(dir.file("one.jpg"), bytes(f.begin() + static_cast<std::ptrdiff_t>(p.at),
                                                  f.begin() + static_cast<std::ptrdiff_t>(p.at + p.len)));
            image alone = pillow_rgba(dir.file("one.jpg")), frame = pillow_rgba(dir.file("m.mpo"), i);
            ASSERT_GT(alone.width, 0);
            EXPECT_EQ(alone.width, 24);
            EXPECT_EQ(compare(alone, frame).max_diff, 0);
        }
        mpo_picture first = mpo_first_picture(f.data(), f.size());
        EXPECT_EQ(first.at, 0u);
        EXPECT_EQ(first.len, pics.get()[0].len);
        EXPECT_LT(first.len, f.size());
    }
}

TEST(Mpo, DamagedIndexes) {
    std::vector<bytes> jpegs = pictures(3);
    struct {
        const char *name;
        mpo_options o;
        std::uint32_t kept;
    } cases[] = {
        {"second_past_the_end", {false, false, {0, 0, 0}, {0, 100000}}, 2},
        {"third_not_at_soi", {false, false, {}, {0, 0, 1}}, 2},
        {"third_not_ending_in_eoi", {false, false, {0, 0, -1}}, 2},
        {"first_not_ending_in_eoi", {false, false, {1}}, 0},
        {"first_not_at_the_start", {false, false, {}, {4}}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bytes f = build_mpo(jpegs, c.o);
        malloc_ptr<mpo_picture> pics;
        EXPECT_EQ(mpo_pictures(f.data(), f.size(), &pics), c.kept);
        EXPECT_EQ(pics != nullptr, c.kept > 0);
        mpo_picture first = mpo_first_picture(f.data(), f.size());
        EXPECT_EQ(first.len, c.kept ? pics.get()[0].len : f.size());
    }
    // A plain JPEG, and an MPO cut inside its index: one picture, the file.
    malloc_ptr<mpo_picture> pics;
    EXPECT_EQ(mpo_pictures(jpegs[0].data(), jpegs[0].size(), &pics), 0u);
    bytes f = build_mpo(jpegs);
    for (std::size_t cut = 0; cut < 80; ++cut) {
        EXPECT_EQ(mpo_pictures(f.data(), cut, &pics), 0u) << cut;
        EXPECT_EQ(mpo_first_picture(f.data(), cut).len, cut);
    }
}

}  // namespace
