// The Huffman codes the deflate encoder sends its blocks with: lengths
// limited to what a block may declare, then canonical codes for them.
#include <algorithm>

#include "flate/huffman_codes.h"
#include "flate/tables.h"

namespace pagino {

namespace flate {

// Code lengths of at most limit bits for the symbols of freq (n symbols, at
// least two of them used): Huffman's lengths by the in-place method of
// Moffat and Katajainen, the longest ones then folded under the limit with
// the code kept complete.
void build_lengths(const std::uint32_t *freq, unsigned n, unsigned limit, std::uint8_t *len) {
    std::uint64_t keys[kMaxSymbols];
    std::uint32_t a[kMaxSymbols] = {};
    unsigned used = 0;
    for (unsigned s = 0; s < n; ++s) {
        len[s] = 0;
        if (freq[s]) keys[used++] = std::uint64_t{freq[s]} << 16 | s;
    }
    std::sort(keys, keys + used);
    for (unsigned i = 0; i < used; ++i) a[i] = static_cast<std::uint32_t>(keys[i] >> 16);

    // a[] ascending weights -> a[i] the depth of the i-th leaf.
    unsigned root = 0, leaf = 2, next;
    a[0] += a[1];
    for (next = 1; next < used - 1; ++next) {
        if (leaf >= used || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = next;
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= used || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = next;
        } else {
            a[next] += a[leaf++];
        }
    }
    a[used - 2] = 0;
    for (int i = static_cast<int>(used) - 3; i >= 0; --i) a[i] = a[a[i]] + 1;
    {
        int avail = 1, take = 0, depth = 0, r = static_cast<int>(used) - 2, nx = static_cast<int>(used) - 1;
        while (avail > 0) {
            while (r >= 0 && a[r] == static_cast<std::uint32_t>(depth)) {
                ++take;
                --r;
            }
            while (avail > take) {
                a[nx--] = static_cast<std::uint32_t>(depth);
                --avail;
            }
            avail = 2 * take;
            ++depth;
            take = 0;
        }
    }

    // Counts per length, the overlong folded to the limit; each step then
    // splits one shorter leaf into two and drops one leaf at the limit,
    // lowering the Kraft sum by one unit until the code is complete again.
    std::uint32_t count[33] = {};
    for (unsigned i = 0; i < used; ++i) ++count[a[i] > limit ? limit : a[i]];
    std::uint64_t kraft = 0;
    for (unsigned l = 1; l <= limit; ++l) kraft += std::uint64_t{count[l]} << (limit - l);
    while (kraft > (std::uint64_t{1} << limit)) {
        unsigned l = limit - 1;
        while (count[l] == 0) --l;
        --count[l];
        count[l + 1] += 2;
        --count[limit];
        --kraft;
    }
    // The least frequent symbols take the longest codes.
    unsigned i = 0;
    for (unsigned l = limit; l >= 1; --l)
        for (std::uint32_t k = 0; k < count[l]; ++k) len[keys[i++] & 0xFFFF] = static_cast<std::uint8_t>(l);
}

// Canonical codes for the lengths, bit-reversed for the LSB-first writer.
void build_codes(const std::uint8_t *len, unsigned n, std::uint16_t *code) {
    std::uint32_t count[16] = {}, next[16] = {};
    for (unsigned s = 0; s < n; ++s) ++count[len[s]];
    count[0] = 0;
    for (unsigned l = 1; l < 16; ++l) next[l] = (next[l - 1] + count[l - 1]) << 1;
    for (unsigned s = 0; s < n; ++s)
        code[s] = len[s] ? static_cast<std::uint16_t>(flate::reverse_bits(next[len[s]]++, len[s])) : 0;
}

}  // namespace flate

}  // namespace pagino
