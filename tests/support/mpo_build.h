// Multi-picture JPEG files for the tests: JPEG pictures one after another,
// the first with an MPF segment that indexes them all, as cameras write
// them, with the index's entries shifted where a test damages them.
#ifndef PAGINO_TEST_MPO_BUILD_H
#define PAGINO_TEST_MPO_BUILD_H

#include "support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline void mpo_put(bytes &b, std::uint64_t v, int n, bool big) {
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
inline bytes build_mpo(const std::vector<bytes> &jpegs, const mpo_options &o = {}) {
    const std::size_t n = jpegs.size();
    // The MPF payload: "MPF\0", the TIFF header, an IFD of three entries,
    // the entries' list.
    auto payload = [&](const std::vector<std::uint64_t> &sizes, const std::vector<std::uint64_t> &offsets) {
        bytes p = {'M', 'P', 'F', 0};
        bytes t;
        t.push_back(o.big ? 'M' : 'I'), t.push_back(o.big ? 'M' : 'I');
        mpo_put(t, 42, 2, o.big), mpo_put(t, 8, 4, o.big);
        mpo_put(t, 3, 2, o.big);
        std::uint64_t list = 8 + 2 + 3 * 12 + 4;
        mpo_put(t, 0xB000, 2, o.big), mpo_put(t, 7, 2, o.big), mpo_put(t, 4, 4, o.big);
        t.insert(t.end(), {'0', '1', '0', '0'});
        mpo_put(t, 0xB001, 2, o.big), mpo_put(t, 4, 2, o.big), mpo_put(t, 1, 4, o.big), mpo_put(t, n, 4, o.big);
        mpo_put(t, 0xB002, 2, o.big), mpo_put(t, 7, 2, o.big), mpo_put(t, 16 * n, 4, o.big), mpo_put(t, list, 4, o.big);
        mpo_put(t, 0, 4, o.big);
        for (std::size_t i = 0; i < n; ++i) {
            mpo_put(t, i == 0 ? 0x20030000 : 0x00020002, 4, o.big);
            mpo_put(t, sizes[i], 4, o.big), mpo_put(t, offsets[i], 4, o.big);
            mpo_put(t, 0, 2, o.big), mpo_put(t, 0, 2, o.big);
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

}  // namespace testsupport

#endif
