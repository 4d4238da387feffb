// The multi-picture JPEG index against exiftool and Pillow: files built
// here from libjpeg-turbo's pictures with an MPF segment in the first (in
// both byte orders, after other APP2 segments), each picture's range held
// against exiftool's MPImageStart and MPImageLength and Pillow's frames;
// then damaged indexes, which leave the file one JPEG.
#include "jpeg/mpo.h"
#include "pictures.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace testsupport;

namespace {

void put(bytes &b, std::uint64_t v, int n, bool big) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * (big ? n - 1 - i : i))));
}

struct mpo_options {
    bool big = false;
    bool icc_segment_first = false;       // an APP2 ICC_PROFILE segment before the MPF one
    std::vector<std::int64_t> size_delta;  // added to an entry's size
    std::vector<std::int64_t> offset_delta;
};

// The pictures one after another, the first with an MPF segment after its
// SOI that lists all of them.
bytes build_mpo(const std::vector<bytes> &jpegs, const mpo_options &o = {}) {
    const std::size_t n = jpegs.size();
    // The MPF payload: "MPF\0", the TIFF header, an IFD of three entries,
    // the entries' list.
    auto payload = [&](const std::vector<std::uint64_t> &sizes, const std::vector<std::uint64_t> &offsets) {
        bytes p = {'M', 'P', 'F', 0};
        bytes t;
        t.push_back(o.big ? 'M' : 'I'), t.push_back(o.big ? 'M' : 'I');
        put(t, 42, 2, o.big), put(t, 8, 4, o.big);
        put(t, 3, 2, o.big);
        std::uint64_t list = 8 + 2 + 3 * 12 + 4;
        put(t, 0xB000, 2, o.big), put(t, 7, 2, o.big), put(t, 4, 4, o.big);
        t.insert(t.end(), {'0', '1', '0', '0'});
        put(t, 0xB001, 2, o.big), put(t, 4, 2, o.big), put(t, 1, 4, o.big), put(t, n, 4, o.big);
        put(t, 0xB002, 2, o.big), put(t, 7, 2, o.big), put(t, 16 * n, 4, o.big), put(t, list, 4, o.big);
        put(t, 0, 4, o.big);
        for (std::size_t i = 0; i < n; ++i) {
            put(t, i == 0 ? 0x20030000 : 0x00020002, 4, o.big);
            put(t, sizes[i], 4, o.big), put(t, offsets[i], 4, o.big);
            put(t, 0, 2, o.big), put(t, 0, 2, o.big);
        }
        p.insert(p.end(), t.begin(), t.end());
        return p;
    };
    bytes icc;
    if (o.icc_segment_first) {
        std::string id = "ICC_PROFILE";
        icc = {0xFF, 0xE2, 0, static_cast<std::uint8_t>(2 + id.size() + 1 + 2 + 8)};
        icc.insert(icc.end(), id.begin(), id.end());
        icc.insert(icc.end(), {0, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8});
    }
    std::size_t seg = 4 + payload(std::vector<std::uint64_t>(n), std::vector<std::uint64_t>(n)).size();
    std::uint64_t first = jpegs[0].size() + icc.size() + seg;
    std::uint64_t base = 2 + icc.size() + 4 + 4;  // SOI, ICC segment, APP2 marker and length, "MPF\0"
    std::vector<std::uint64_t> sizes, offsets;
    std::uint64_t at = first;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t size = i == 0 ? first : jpegs[i].size();
        std::uint64_t off = i == 0 ? 0 : at - base;
        if (i < o.size_delta.size()) size = static_cast<std::uint64_t>(static_cast<std::int64_t>(size) + o.size_delta[i]);
        if (i < o.offset_delta.size()) off = static_cast<std::uint64_t>(static_cast<std::int64_t>(off) + o.offset_delta[i]);
        sizes.push_back(size), offsets.push_back(off);
        if (i > 0) at += jpegs[i].size();
    }
    bytes p = payload(sizes, offsets);
    bytes f = {0xFF, 0xD8};
    f.insert(f.end(), icc.begin(), icc.end());
    f.insert(f.end(), {0xFF, 0xE2, static_cast<std::uint8_t>((p.size() + 2) >> 8), static_cast<std::uint8_t>(p.size() + 2)});
    f.insert(f.end(), p.begin(), p.end());
    f.insert(f.end(), jpegs[0].begin() + 2, jpegs[0].end());
    for (std::size_t i = 1; i < n; ++i) f.insert(f.end(), jpegs[i].begin(), jpegs[i].end());
    return f;
}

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
