// A small CCITT Group 4 (T.6) decoder, for checking the library's encoder
// where libtiff is not at hand (the fuzz targets).  Written apart from the
// encoder on purpose: pixels rather than lists of changes, its own code
// tables as the bit strings of T.4, every code checked.  Header-only; the
// tables are built on first use (not thread-safe, nor meant to be).
#ifndef PAGINO_TEST_G4_DECODE_H
#define PAGINO_TEST_G4_DECODE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace g4ref {

// The codes of one table: T.4's bit strings, the run each stands for.
struct code_text {
    const char *bits;
    int run;
};

// Terminating codes 0..63 (in order), make-up codes 64..1728.
inline const code_text *white_codes(std::size_t *n) {
    static const code_text t[] = {
        {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},
        {"1011", 4},         {"1100", 5},         {"1110", 6},         {"1111", 7},
        {"10011", 8},        {"10100", 9},        {"00111", 10},       {"01000", 11},
        {"001000", 12},      {"000011", 13},      {"110100", 14},      {"110101", 15},
        {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
        {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},
        {"0101000", 24},     {"0101011", 25},     {"0010011", 26},     {"0100100", 27},
        {"0011000", 28},     {"00000010", 29},    {"00000011", 30},    {"00011010", 31},
        {"00011011", 32},    {"00010010", 33},    {"00010011", 34},    {"00010100", 35},
        {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
        {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},
        {"00101101", 44},    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},
        {"00001011", 48},    {"01010010", 49},    {"01010011", 50},    {"01010100", 51},
        {"01010101", 52},    {"00100100", 53},    {"00100101", 54},    {"01011000", 55},
        {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
        {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},
        {"11011", 64},       {"10010", 128},      {"010111", 192},     {"0110111", 256},
        {"00110110", 320},   {"00110111", 384},   {"01100100", 448},   {"01100101", 512},
        {"01101000", 576},   {"01100111", 640},   {"011001100", 704},  {"011001101", 768},
        {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
        {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
        {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
        {"010011010", 1600}, {"011000", 1664},    {"010011011", 1728},
    };
    *n = sizeof t / sizeof t[0];
    return t;
}

inline const code_text *black_codes(std::size_t *n) {
    static const code_text t[] = {
        {"0000110111", 0},      {"010", 1},             {"11", 2},              {"10", 3},
        {"011", 4},             {"0011", 5},            {"0010", 6},            {"00011", 7},
        {"000101", 8},          {"000100", 9},          {"0000100", 10},        {"0000101", 11},
        {"0000111", 12},        {"00000100", 13},       {"00000111", 14},       {"000011000", 15},
        {"0000010111", 16},     {"0000011000", 17},     {"0000001000", 18},     {"00001100111", 19},
        {"00001101000", 20},    {"00001101100", 21},    {"00000110111", 22},    {"00000101000", 23},
        {"00000010111", 24},    {"00000011000", 25},    {"000011001010", 26},   {"000011001011", 27},
        {"000011001100", 28},   {"000011001101", 29},   {"000001101000", 30},   {"000001101001", 31},
        {"000001101010", 32},   {"000001101011", 33},   {"000011010010", 34},   {"000011010011", 35},
        {"000011010100", 36},   {"000011010101", 37},   {"000011010110", 38},   {"000011010111", 39},
        {"000001101100", 40},   {"000001101101", 41},   {"000011011010", 42},   {"000011011011", 43},
        {"000001010100", 44},   {"000001010101", 45},   {"000001010110", 46},   {"000001010111", 47},
        {"000001100100", 48},   {"000001100101", 49},   {"000001010010", 50},   {"000001010011", 51},
        {"000000100100", 52},   {"000000110111", 53},   {"000000111000", 54},   {"000000100111", 55},
        {"000000101000", 56},   {"000001011000", 57},   {"000001011001", 58},   {"000000101011", 59},
        {"000000101100", 60},   {"000001011010", 61},   {"000001100110", 62},   {"000001100111", 63},
        {"0000001111", 64},     {"000011001000", 128},  {"000011001001", 192},  {"000001011011", 256},
        {"000000110011", 320},  {"000000110100", 384},  {"000000110101", 448},  {"0000001101100", 512},
        {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
        {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
        {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
        {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
        {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
    };
    *n = sizeof t / sizeof t[0];
    return t;
}

// The make-up codes both colours share.
inline const code_text *extended_codes(std::size_t *n) {
    static const code_text t[] = {
        {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
        {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
        {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
        {"000000011111", 2560},
    };
    *n = sizeof t / sizeof t[0];
    return t;
}

// A code table by length: run[len][bits] is the run, or -1.
struct run_table {
    std::vector<int> run[14];
    void add(const code_text *t, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t len = std::strlen(t[i].bits);
            unsigned v = 0;
            for (std::size_t k = 0; k < len; ++k) v = v << 1 | unsigned(t[i].bits[k] == '1');
            run[len][v] = t[i].run;
        }
    }
    run_table(bool black) {
        for (int len = 0; len < 14; ++len) run[len].assign(std::size_t{1} << len, -1);
        std::size_t n;
        const code_text *own = black ? black_codes(&n) : white_codes(&n);
        add(own, n);
        const code_text *ext = extended_codes(&n);
        add(ext, n);
    }
};

// MSB-first bits; reading past the end is an error, not zeros.
struct bit_reader {
    const std::uint8_t *data;
    std::size_t size, pos = 0;  // pos in bits
    bool bit(int *b) {
        if (pos >= 8 * size) return false;
        *b = data[pos / 8] >> (7 - pos % 8) & 1;
        ++pos;
        return true;
    }
};

// One run of a colour: make-up codes then a terminating code.  -1 on a code
// not in the table or a run past limit.
inline long read_run(bit_reader &r, const run_table &t, long limit) {
    long total = 0;
    for (;;) {
        unsigned v = 0;
        int found = -1;
        for (int len = 1; len <= 13; ++len) {
            int b;
            if (!r.bit(&b)) return -1;
            v = v << 1 | unsigned(b);
            if (t.run[len][v] >= 0) {
                found = t.run[len][v];
                break;
            }
        }
        if (found < 0) return -1;
        total += found;
        if (total > limit) return -1;
        if (found < 64) return total;
    }
}

enum class mode { pass, horizontal, vertical, eol, bad };

// The mode code at the reader; *d the vertical offset a1 - b1.
inline mode read_mode(bit_reader &r, int *d) {
    // 1 V0, 011 VR1, 010 VL1, 001 H, 0001 P, 000011 VR2, 000010 VL2,
    // 0000011 VR3, 0000010 VL3, 000000000001 EOL.
    int zeros = 0, b;
    for (;;) {
        if (!r.bit(&b)) return mode::bad;
        if (b) break;
        if (++zeros > 11) return mode::bad;
    }
    switch (zeros) {
    case 0: *d = 0; return mode::vertical;
    case 1: case 4: case 5: {
        if (!r.bit(&b)) return mode::bad;
        int size = zeros == 1 ? 1 : zeros == 4 ? 2 : 3;
        *d = b ? size : -size;
        return mode::vertical;
    }
    case 2: return mode::horizontal;
    case 3: return mode::pass;
    case 11: return mode::eol;
    default: return mode::bad;  // 0000001: the extensions, not written
    }
}

// What a decode found.
struct result {
    bool ok = false;
    std::string problem;      // why not ok
    bool end_of_block = false;  // EOFB after the last row
    std::vector<std::uint8_t> rows;  // (width + 7) / 8 bytes a row, 1 white, padding bits 0
};

// Decodes height rows of width pixels (K < 0, BlackIs1 false).  After the
// rows it takes an EOFB if one follows, then requires nothing but fewer
// than 8 zero bits of padding.
inline result decode(const std::uint8_t *code, std::size_t size, long width, long height) {
    static const run_table white(false), black(true);
    result out;
    bit_reader r{code, size};
    std::vector<std::uint8_t> ref(std::size_t(width), 0), cur(std::size_t(width), 0);  // 1 black
    std::size_t row_bytes = std::size_t(width + 7) / 8;
    out.rows.assign(row_bytes * std::size_t(height), 0);
    // next[p]: the first changing element of ref at p or after it, width if
    // none (next[width] = width).
    std::vector<long> next(std::size_t(width) + 2);
    auto index_ref = [&] {
        next[std::size_t(width)] = next[std::size_t(width) + 1] = width;
        for (long p = width - 1; p >= 0; --p)
            next[std::size_t(p)] = ref[std::size_t(p)] != (p == 0 ? 0 : ref[std::size_t(p - 1)]) ? p : next[std::size_t(p + 1)];
    };
    index_ref();
    auto fail = [&](const std::string &why, long y) {
        out.problem = why + " in row " + std::to_string(y) + " at bit " + std::to_string(r.pos);
        return out;
    };
    for (long y = 0; y < height; ++y) {
        long a0 = -1;
        int colour = 0;  // of a0: 0 white, 1 black
        auto fill = [&](long from, long to, int c) {
            for (long x = from < 0 ? 0 : from; x < to; ++x) cur[std::size_t(x)] = std::uint8_t(c);
        };
        while (a0 < width) {
            // Changes alternate colour: if the first after a0 has a0's
            // colour, b1 is the one after it.
            long b1 = next[std::size_t(a0 + 1)];
            if (b1 < width && ref[std::size_t(b1)] == colour) b1 = next[std::size_t(b1 + 1)];
            long b2 = b1 < width ? next[std::size_t(b1 + 1)] : width;
            int d = 0;
            switch (read_mode(r, &d)) {
            case mode::pass:
                if (b2 >= width) return fail("pass mode past the row", y);
                fill(a0, b2, colour);
                a0 = b2;
                break;
            case mode::vertical: {
                long a1 = b1 + d;
                if (a1 < 0 || a1 > width || (a0 >= 0 && a1 <= a0)) return fail("vertical mode out of place", y);
                fill(a0, a1, colour);
                a0 = a1;
                colour ^= 1;
                break;
            }
            case mode::horizontal: {
                long start = a0 < 0 ? 0 : a0;
                long run1 = read_run(r, colour ? black : white, width - start);
                if (run1 < 0) return fail("bad first run", y);
                long run2 = read_run(r, colour ? white : black, width - start - run1);
                if (run2 < 0) return fail("bad second run", y);
                fill(start, start + run1, colour);
                fill(start + run1, start + run1 + run2, colour ^ 1);
                if (start + run1 + run2 <= a0) return fail("horizontal mode standing still", y);
                a0 = start + run1 + run2;
                break;
            }
            case mode::eol: return fail("EOL inside the rows", y);
            case mode::bad: return fail("bad mode code", y);
            }
        }
        for (long x = 0; x < width; ++x)
            if (!cur[std::size_t(x)])
                out.rows[std::size_t(y) * row_bytes + std::size_t(x) / 8] |= std::uint8_t(0x80 >> (x % 8));
        ref.swap(cur);
        index_ref();
    }
    // EOFB: two EOLs.
    std::size_t rest = r.pos;
    int dummy;
    if (read_mode(r, &dummy) == mode::eol && read_mode(r, &dummy) == mode::eol) {
        out.end_of_block = true;
    } else {
        r.pos = rest;
    }
    if (8 * size - r.pos >= 8) return fail("data after the end", height);
    for (int b; r.bit(&b);)
        if (b) return fail("padding bits not zero", height);
    out.ok = true;
    return out;
}

}  // namespace g4ref

#endif
