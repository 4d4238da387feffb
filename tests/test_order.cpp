// Natural name order: numbers by value however long, letters case-folded,
// leading zeros and case as the last words, and a total order that sorting
// any shuffle of a list turns into the same list.
#include "front/order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace pagino;

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

struct pair_case {
    std::string a, b;
    int want;  // sign of natural_compare(a, b)
};

TEST(NaturalCompare, Pairs) {
    const std::string nines(100, '9'), big = "1" + std::string(100, '0');
    const std::string low = "1" + std::string(99, '0');  // as long as nines
    const pair_case table[] = {
        {"p2", "p10", -1},
        {"p10", "p2", 1},
        {"page9.png", "page10.png", -1},
        {"a1b2", "a1b10", -1},
        {"a1b10", "a2b1", -1},
        {"a10b1", "a9b99", 1},
        {"x", "x", 0},
        {"", "", 0},
        {"", "a", -1},
        {"a", "a1", -1},  // a prefix first
        {"a1", "a1b", -1},
        {"img", "IMG", 1},       // tie on folded letters, then bytes: upper case first
        {"IMG_2.jpg", "img_10.JPG", -1},  // the number decides before case
        {"Beta", "alpha", 1},    // folded: not by byte, where 'B' < 'a'
        {"a_", "aa", -1},        // '_' (0x5F) < 'a' folded, though > 'A'
        {"A_", "aa", -1},
        {"a1", "a_", -1},        // digits (0x30-0x39) sort below '_' ...
        {"a1", "a.", 1},         // ... and above '.'
        {"a9", "a:", -1},
        {"a0", "a/", 1},
        {"007", "7", 1},         // equal value: fewer leading zeros first
        {"07", "007", -1},
        {"0", "00", -1},
        {"0", "1", -1},
        {"00", "1", -1},
        {"010", "9", 1},         // value before zeros
        {"a07z", "a7z", 1},
        {"a07b", "a7c", -1},     // zeros only when nothing else differs
        {"a01b02", "a1b002", 1}, // the first run with different zeros decides
        {"a1b002", "a01b02", -1},
        {"a01", "a1b", -1},
        {"file007", "File7", 1}, // zeros before case
        {nines, big, -1},       // 100-digit runs, no overflow
        {big, nines, 1},
        {low, nines, -1},
        {"x" + nines, "x" + low, 1},
        {"n" + big + "x", "n" + big + "y", -1},
        {"n" + big, "n" + big, 0},
        {std::string(500, '0') + "1", "2", -1},
        {"n" + nines + "8", "n" + nines + "9", -1},
        {"\xC3\xA9", "e", 1},    // bytes beyond ASCII as unsigned bytes
        {"\xC3\xA9", "z", 1},
    };
    for (const pair_case &c : table) {
        EXPECT_EQ(sign(natural_compare(c.a.c_str(), c.b.c_str())), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(natural_compare(c.b.c_str(), c.a.c_str())), -c.want) << c.b << " vs " << c.a;
    }
}

// A list in the intended order; every shuffle sorts back to it exactly.
const std::vector<std::string> &ordered() {
    static const std::vector<std::string> list = {
        "",
        "0",
        "00",
        "1",
        "01",
        "2",
        "9",
        "10",
        "010",
        "99",
        "100",
        std::string(40, '9'),
        "1" + std::string(40, '0'),
        "A",
        "a",
        "a1",
        "a01",
        "a1B",
        "a1b",
        "a1b1",
        "a1b2",
        "a1b10",
        "a2",
        "a_",
        "aa",
        "img_1.jpg",
        "IMG_0001.JPG",
        "IMG_2.jpg",
        "img_2.jpg",
        "IMG_10.jpg",
        "page1.png",
        "Page2.png",
        "page2.png",
        "page3.png",
        "page4.png",
        "page5.png",
        "page6.png",
        "page7.png",
        "page8.png",
        "page9.png",
        "page10.png",
        "page10a.png",
        "page11.png",
        "scan 2024-02-09.png",
        "scan 2024-02-10.png",
        "scan 2024-10-01.png",
        "z",
        "\xC3\xA9t\xC3\xA9",
    };
    return list;
}

TEST(NaturalCompare, EveryShuffleSortsToOneOrder) {
    const auto &want = ordered();
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> v = want;
        std::shuffle(v.begin(), v.end(), rng);
        std::sort(v.begin(), v.end(), [](const std::string &x, const std::string &y) {
            return natural_compare(x.c_str(), y.c_str()) < 0;
        });
        ASSERT_EQ(v, want) << "round " << round;
    }
}

// The properties std::sort relies on, over every pair and triple of a set
// that mixes all the rules: a total, transitive order, zero only for
// identical strings.
TEST(NaturalCompare, TotalOrderOverEveryTriple) {
    std::vector<std::string> set = ordered();
    for (const char *s : {"a1b01", "a01b1", "A01b1", "a001", "A1", "_", ".", "a.", "1a", "01a",
                          "1A", "a0", "a00", "a000b"})
        set.push_back(s);
    const std::size_t n = set.size();
    std::vector<int> cmp(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            cmp[i * n + j] = sign(natural_compare(set[i].c_str(), set[j].c_str()));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            ASSERT_EQ(cmp[i * n + j], -cmp[j * n + i]) << set[i] << " / " << set[j];
            ASSERT_EQ(cmp[i * n + j] == 0, set[i] == set[j]) << set[i] << " / " << set[j];
            for (std::size_t k = 0; k < n; ++k)
                if (cmp[i * n + j] < 0 && cmp[j * n + k] < 0)
                    ASSERT_LT(cmp[i * n + k], 0) << set[i] << " < " << set[j] << " < " << set[k];
        }
}

}  // namespace
