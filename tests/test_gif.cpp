// The GIF decoder against Pillow and ImageMagick.  Files are built here
// frame by frame with a small LZW encoder (so that a test can choose the
// table's treatment when it fills, clear codes, interlacing, local tables,
// offsets and disposals), and written by Pillow and ImageMagick; every
// frame we compose is compared with Pillow's and with ImageMagick's
// coalesced frames.  Then the frame count, damaged data and every refusal.
#include "gif/gif.h"
#include "gif/reader.h"
#include "pictures.h"
#include "support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace pagino;

using namespace testsupport;

namespace {

// ---- A GIF builder ------------------------------------------------------------

// GIF LZW as an encoder writes it: a clear code first, then codes for
// the longest strings in the table.  When the table fills, clear_when_full
// sends a clear code and starts again; otherwise the table is kept as it
// is (a deferred clear).  clear_every, if not 0, sends a clear code after
// that many codes as well.
bytes lzw_encode(const std::vector<std::uint8_t> &indices, int min_size, bool clear_when_full = true,
                 int clear_every = 0) {
    bytes out;
    std::uint32_t acc = 0;
    int nbits = 0;
    int width = min_size + 1;
    auto emit = [&](std::uint32_t code) {
        acc |= code << nbits;
        nbits += width;
        while (nbits >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            nbits -= 8;
        }
    };
    const std::uint32_t clear = 1u << min_size;
    std::vector<std::vector<int>> table;  // [prefix code][index] -> code, -1 none
    std::uint32_t next = 0;
    auto reset = [&] {
        table.assign(4096, std::vector<int>(256, -1));
        next = clear + 2;
        width = min_size + 1;
    };
    reset();
    emit(clear);
    int cur = -1, codes = 0;
    for (std::uint8_t v : indices) {
        if (cur < 0) {
            cur = v;
            continue;
        }
        int found = table[static_cast<std::size_t>(cur)][v];
        if (found >= 0) {
            cur = found;
            continue;
        }
        emit(static_cast<std::uint32_t>(cur));
        ++codes;
        if (next < 4096) {
            table[static_cast<std::size_t>(cur)][v] = static_cast<int>(next);
            if (next == (1u << width) && width < 12) ++width;
            ++next;
        } else if (clear_when_full) {
            emit(clear);
            reset();
        }
        if (clear_every && codes % clear_every == 0) {
            emit(clear);
            reset();
        }
        cur = v;
    }
    if (cur >= 0) emit(static_cast<std::uint32_t>(cur));
    emit(clear + 1);
    if (nbits) out.push_back(static_cast<std::uint8_t>(acc));
    return out;
}

struct gif_frame {
    int x = 0, y = 0, w = 0, h = 0;
    bytes local;  // RGB triples, a power of two of them; empty: the global table
    bool interlaced = false;
    int disposal = 0;
    int transparent = -1;
    std::vector<std::uint8_t> indices;  // w * h in row order
    bool clear_when_full = true;
    int clear_every = 0;
};

void put16(bytes &b, int v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

int table_bits(std::size_t bytes_) {
    int k = 0;
    while ((2u << k) * 3 < bytes_) ++k;
    return k;
}

int code_size_for(const gif_frame &f, const bytes &global) {
    std::size_t n = (f.local.empty() ? global.size() : f.local.size()) / 3;
    int s = 2;
    while ((1u << s) < n) ++s;
    return s;
}

bytes build_gif(int width, int height, const bytes &global, const std::vector<gif_frame> &frames,
                const bytes &extensions = {}) {
    bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    put16(b, width);
    put16(b, height);
    b.push_back(static_cast<std::uint8_t>(global.empty() ? 0 : 0x80 | table_bits(global.size())));
    b.push_back(0);
    b.push_back(0);
    b.insert(b.end(), global.begin(), global.end());
    b.insert(b.end(), extensions.begin(), extensions.end());
    for (const gif_frame &f : frames) {
        if (f.disposal || f.transparent >= 0)
            b.insert(b.end(), {0x21, 0xF9, 4, static_cast<std::uint8_t>(f.disposal << 2 | (f.transparent >= 0)), 0, 0,
                               static_cast<std::uint8_t>(f.transparent >= 0 ? f.transparent : 0), 0});
        b.push_back(0x2C);
        put16(b, f.x);
        put16(b, f.y);
        put16(b, f.w);
        put16(b, f.h);
        b.push_back(static_cast<std::uint8_t>((f.local.empty() ? 0 : 0x80 | table_bits(f.local.size())) |
                                              (f.interlaced ? 0x40 : 0)));
        b.insert(b.end(), f.local.begin(), f.local.end());
        std::vector<std::uint8_t> stored = f.indices;
        if (f.interlaced) {
            stored.clear();
            for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int y = start; y < f.h; y += step)
                    stored.insert(stored.end(), f.indices.begin() + y * f.w, f.indices.begin() + (y + 1) * f.w);
        }
        int size = code_size_for(f, global);
        b.push_back(static_cast<std::uint8_t>(size));
        bytes data = lzw_encode(stored, size, f.clear_when_full, f.clear_every);
        for (std::size_t at = 0; at < data.size(); at += 255) {
            std::size_t len = std::min<std::size_t>(255, data.size() - at);
            b.push_back(static_cast<std::uint8_t>(len));
            b.insert(b.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + len));
        }
        b.push_back(0);
    }
    b.push_back(0x3B);
    return b;
}

bytes colour_table(int n, int seed) {
    bytes t;
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) t.push_back(static_cast<std::uint8_t>((i * (37 + 20 * c) + seed * 11 + c) * 7));
    return t;
}

std::vector<std::uint8_t> noise(int n, int colours, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
    for (auto &x : v) x = static_cast<std::uint8_t>(rng() % static_cast<std::uint32_t>(colours));
    return v;
}

// Smooth runs, so that the table's strings grow long.
std::vector<std::uint8_t> bands(int w, int h, int colours) {
    std::vector<std::uint8_t> v;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) v.push_back(static_cast<std::uint8_t>((x / 5 + y / 3) % colours));
    return v;
}

// ---- References ---------------------------------------------------------------

// ImageMagick's coalesced frames, each as RGBA8.
std::vector<image> magick_frames(const std::string &path) {
    temp_dir dir;
    std::vector<image> out;
    std::string size;
    if (run("convert " + shell_quote(path) + " -coalesce -depth 8 RGBA:" + shell_quote(dir.file("all"))) != 0 ||
        run("identify -format '%W %H\n' " + shell_quote(path + "[0]"), &size) != 0)
        return out;
    int w = 0, h = 0;
    std::sscanf(size.c_str(), "%d %d", &w, &h);
    bytes all = read_file(dir.file("all"));
    std::size_t frame = static_cast<std::size_t>(w) * h * 4;
    for (std::size_t at = 0; frame && at + frame <= all.size(); at += frame) {
        image im;
        im.width = w, im.height = h, im.channels = 4;
        im.pixels.assign(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + frame));
        out.push_back(im);
    }
    return out;
}

// Transparent pixels compare equal whatever their colour.
int rgba_diff(const image &a, const image &b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 256;
    int most = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
        if (a.pixels[i + 3] == 0 && b.pixels[i + 3] == 0) continue;
        for (int c = 0; c < 4; ++c) most = std::max(most, std::abs(a.pixels[i + c] - b.pixels[i + c]));
    }
    return most;
}

std::vector<decoded_picture> all_frames(const bytes &f) {
    std::vector<decoded_picture> out;
    gif_reader r(f.data(), f.size());
    for (;;) {
        decoded_picture p;
        const char *e = r.next(&p);
        if (e) {
            EXPECT_STREQ(e, kGifMsgNoMoreFrames);
            break;
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Every frame as ImageMagick coalesces it, and the frames before
// pillow_upto as Pillow composes them.
void expect_frames_as_references(const std::string &path, const std::vector<decoded_picture> &ours,
                                 bool pillow = true, std::size_t pillow_upto = SIZE_MAX) {
    std::vector<image> im = magick_frames(path);
    ASSERT_EQ(im.size(), ours.size());
    if (pillow) ASSERT_EQ(pillow_frames(path), static_cast<int>(ours.size()));
    for (std::size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        image mine = picture_rgba(ours[i]);
        EXPECT_EQ(rgba_diff(mine, im[i]), 0);
        if (pillow && i < pillow_upto) EXPECT_EQ(rgba_diff(mine, pillow_rgba(path, static_cast<int>(i))), 0);
    }
}

// ---- Tests --------------------------------------------------------------------

TEST(GifLzw, EveryTableTreatmentAsPillowAndImageMagickRead) {
    temp_dir dir;
    struct {
        const char *name;
        int colours, w, h;
        bool noisy, clear_when_full, interlaced;
        int clear_every;
    } cases[] = {
        {"two_colours", 2, 31, 9, true, true, false, 0},
        {"four_colours_interlaced", 4, 13, 21, true, true, true, 0},
        {"table_fills_and_clears", 256, 200, 100, true, true, false, 0},
        {"deferred_clear", 256, 200, 100, true, false, false, 0},
        {"deferred_clear_few_colours", 3, 300, 200, true, false, false, 0},
        {"long_strings", 16, 400, 150, false, true, true, 0},
        {"early_clears", 32, 90, 40, true, true, false, 97},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gif_frame f;
        f.w = c.w, f.h = c.h, f.interlaced = c.interlaced;
        f.clear_when_full = c.clear_when_full, f.clear_every = c.clear_every;
        f.indices = c.noisy ? noise(c.w * c.h, c.colours, 7) : bands(c.w, c.h, c.colours);
        int entries = 2;
        while (entries < c.colours) entries *= 2;
        bytes file = build_gif(c.w, c.h, colour_table(entries, 1), {f});
        write_file(dir.file("f.gif"), file);
        std::vector<decoded_picture> frames = all_frames(file);
        ASSERT_EQ(frames.size(), 1u);
        const decoded_picture &p = frames[0];
        ASSERT_TRUE(p.palette);
        EXPECT_FALSE(p.palette_alpha);
        EXPECT_EQ(picture_samples(p), std::vector<std::uint32_t>(f.indices.begin(), f.indices.end()));
        expect_frames_as_references(dir.file("f.gif"), frames);
    }
}

// An animation of frames smaller than the screen at their offsets, each
// disposal method, transparency, and a local table: every frame as both
// references compose it.
TEST(GifFrames, ComposedAsTheAnimationShowsThem) {
    temp_dir dir;
    bytes global = colour_table(16, 2);
    auto frame = [](int x, int y, int w, int h, int disposal, int transparent, std::uint32_t seed, int colours = 16) {
        gif_frame f;
        f.x = x, f.y = y, f.w = w, f.h = h, f.disposal = disposal, f.transparent = transparent;
        f.indices = noise(w * h, colours, seed);
        return f;
    };
    std::vector<gif_frame> frames = {
        frame(0, 0, 20, 12, 1, 3, 1),   // the whole screen, left in place
        frame(2, 3, 9, 5, 2, 3, 2),     // restored to background (transparent)
        frame(5, 1, 10, 8, 3, 5, 3),    // restored to what was under it
        frame(12, 6, 8, 6, 0, 3, 4),    // no disposal given
        frame(1, 1, 6, 4, 1, 7, 5),
        frame(15, 8, 10, 7, 1, 3, 6),   // partly off the screen: cut off
    };
    bytes file = build_gif(20, 12, global, frames);
    write_file(dir.file("anim.gif"), file);
    std::vector<decoded_picture> ours = all_frames(file);
    ASSERT_EQ(ours.size(), frames.size());
    std::uint32_t count = 0;
    ASSERT_EQ(gif_frame_count(file.data(), file.size(), &count), nullptr);
    EXPECT_EQ(count, frames.size());
    for (const decoded_picture &p : ours) {
        EXPECT_EQ(p.width, 20);
        EXPECT_EQ(p.height, 12);
        EXPECT_TRUE(p.palette);  // one table serves every frame
    }
    // Pillow keeps a frame's disposal for a later frame whose control
    // extension gives none (0), so it restores what was under frame 3.
    expect_frames_as_references(dir.file("anim.gif"), ours, true, 4);
    // Frame 3 reached without the pictures of the frames before it.
    gif_reader skipping(file.data(), file.size());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(skipping.next(nullptr), nullptr);
    decoded_picture third;
    ASSERT_EQ(skipping.next(&third), nullptr);
    EXPECT_EQ(picture_samples(third), picture_samples(ours[3]));

    // A local table from the third frame on: RGB(A) from there.
    frames.pop_back();
    frames[2].local = colour_table(8, 9);
    frames[2].indices = noise(10 * 8, 8, 3);
    frames[2].transparent = 2;
    file = build_gif(20, 12, global, frames);
    write_file(dir.file("local.gif"), file);
    ours = all_frames(file);
    ASSERT_EQ(ours.size(), frames.size());
    EXPECT_TRUE(ours[1].palette);
    EXPECT_FALSE(ours[2].palette);
    EXPECT_EQ(ours[2].colors, 3);
    expect_frames_as_references(dir.file("local.gif"), ours, true, 4);
}

// The area no first frame covers is transparent, as browsers show it
// (ImageMagick too; Pillow paints it with index 0): a palette entry no
// pixel uses becomes transparent, or one past the table, or RGBA when all
// 256 are taken.
TEST(GifFrames, UncoveredScreenTransparent) {
    struct {
        const char *name;
        int colours, table;
        std::vector<std::uint8_t> indices;
        bool palette;
        int bits;
    } cases[] = {
        {"free_index", 4, 4, {0, 1, 0, 1, 3, 3, 0, 0}, true, 2},
        {"index_past_table", 4, 4, {0, 1, 2, 3, 3, 2, 1, 0}, true, 4},
        {"all_256_taken", 256, 256, {}, false, 8},
    };
    temp_dir dir;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        gif_frame f;
        f.x = 1, f.y = 1;
        if (c.indices.empty()) {
            f.w = 256, f.h = 1;
            for (int i = 0; i < 256; ++i) f.indices.push_back(static_cast<std::uint8_t>(i));
        } else {
            f.w = 4, f.h = 2, f.indices = c.indices;
        }
        bytes file = build_gif(f.w + 2, f.h + 2, colour_table(c.table, 3), {f});
        write_file(dir.file("u.gif"), file);
        decoded_picture p;
        ASSERT_EQ(gif_decode_first(file.data(), file.size(), &p), nullptr);
        EXPECT_EQ(p.palette != nullptr, c.palette);
        EXPECT_EQ(p.bits, c.bits);
        EXPECT_TRUE(p.palette ? p.palette_alpha != nullptr : p.alpha);
        image mine = picture_rgba(p);
        // ImageMagick paints the uncovered area with the background
        // colour: the frame's own pixels are compared.
        std::vector<image> im = magick_frames(dir.file("u.gif"));
        ASSERT_EQ(im.size(), 1u);
        for (int y = 0; y < mine.height; ++y)
            for (int x = 0; x < mine.width; ++x) {
                bool inside = x >= 1 && y >= 1 && x <= f.w && y <= f.h;
                ASSERT_EQ(mine.at(x, y, 3), inside ? 255 : 0) << x << "," << y;
                for (int k = 0; inside && k < 3; ++k) EXPECT_EQ(mine.at(x, y, k), im[0].at(x, y, k));
            }
    }
}

TEST(GifFiles, WrittenByPillowAndImageMagick) {
    temp_dir dir;
    image base = photo_like_rgba(23, 17, 4, true);
    ref_png_write_rgba(dir.file("base.png"), base);
    struct {
        const char *name;
        const char *command;  // makes out.gif from base.png
        bool pillow;
    } cases[] = {
        {"pillow_adaptive", "PY Image.open('base.png').convert('RGB').quantize(200).save('out.gif')", true},
        {"pillow_interlaced_transparent",
         "PY im = Image.open('base.png').convert('RGB').quantize(60); im.save('out.gif', interlace=True, transparency=5)",
         true},
        {"pillow_two_colours", "PY Image.open('base.png').convert('1').save('out.gif')", true},
        {"pillow_animation",
         "PY a = Image.open('base.png').convert('RGB').quantize(64)\n"
         "b = a.rotate(90, expand=False); c = a.transpose(Image.FLIP_LEFT_RIGHT)\n"
         "a.save('out.gif', save_all=True, append_images=[b, c], disposal=[1, 2, 1], duration=50)",
         true},
        {"magick_pages_and_disposals",
         "convert -size 23x17 xc:none -dispose none base.png -dispose background -page +4+3 rose:[12x9+5+5] "
         "-dispose previous -page +10+2 rose:[8x8] -dispose none -page +1+9 rose:[6x5] -loop 0 out.gif",
         false},
        {"magick_87a", "convert base.png -alpha off -colors 32 GIF87:out.gif", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string cmd = c.command;
        if (cmd.rfind("PY ", 0) == 0)
            ASSERT_EQ(run_python("import os, sys\nfrom PIL import Image\nos.chdir(sys.argv[1])\n" + cmd.substr(3),
                                 shell_quote(dir.path())),
                      0);
        else
            ASSERT_EQ(run("cd " + shell_quote(dir.path()) + " && (" + cmd + ")"), 0);
        bytes file = read_file(dir.file("out.gif"));
        std::vector<decoded_picture> ours = all_frames(file);
        ASSERT_FALSE(ours.empty());
        std::uint32_t count = 0;
        ASSERT_EQ(gif_frame_count(file.data(), file.size(), &count), nullptr);
        EXPECT_EQ(count, ours.size());
        expect_frames_as_references(dir.file("out.gif"), ours, c.pillow);
    }
}

TEST(GifData, DamagedDataKeepsWhatWasDecoded) {
    gif_frame f;
    f.w = 40, f.h = 30;
    f.indices = noise(40 * 30, 8, 11);
    bytes whole = build_gif(40, 30, colour_table(8, 4), {f});
    decoded_picture full;
    ASSERT_EQ(gif_decode_first(whole.data(), whole.size(), &full), nullptr);
    // Cut in the middle of the image data: the rows before the cut are
    // drawn as they are, the last ones stay transparent.
    bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    decoded_picture half;
    ASSERT_EQ(gif_decode_first(cut.data(), cut.size(), &half), nullptr);
    image a = picture_rgba(full), b = picture_rgba(half);
    EXPECT_EQ(std::vector<std::uint8_t>(a.pixels.begin(), a.pixels.begin() + 40 * 4 * 5),
              std::vector<std::uint8_t>(b.pixels.begin(), b.pixels.begin() + 40 * 4 * 5));
    EXPECT_EQ(b.at(39, 29, 3), 0);
    std::uint32_t count = 0;
    ASSERT_EQ(gif_frame_count(cut.data(), cut.size(), &count), nullptr);
    EXPECT_EQ(count, 1u);

    // A code that no entry has yet ends the data there: here the very
    // first code after the clear.
    bytes bad = whole;
    std::size_t data = 13 + 24 + 10 + 1;  // header, table, descriptor, code size
    ASSERT_EQ(bad[data - 1], 3);
    bad[data + 1] = 0xF8;                 // clear (4 bits: 8), then 15: no entry yet
    decoded_picture broken;
    ASSERT_EQ(gif_decode_first(bad.data(), bad.size(), &broken), nullptr);
    EXPECT_EQ(picture_rgba(broken).at(0, 0, 3), 0);
}

TEST(GifMeta, ProfileFromItsApplicationExtension) {
    bytes icc;
    for (int i = 0; i < 600; ++i) icc.push_back(static_cast<std::uint8_t>(i * 13));
    bytes ext = {0x21, 0xFF, 11, 'I', 'C', 'C', 'R', 'G', 'B', 'G', '1', '0', '1', '2'};
    for (std::size_t at = 0; at < icc.size(); at += 255) {
        std::size_t len = std::min<std::size_t>(255, icc.size() - at);
        ext.push_back(static_cast<std::uint8_t>(len));
        ext.insert(ext.end(), icc.begin() + static_cast<std::ptrdiff_t>(at), icc.begin() + static_cast<std::ptrdiff_t>(at + len));
    }
    ext.push_back(0);
    gif_frame f;
    f.w = 3, f.h = 2, f.indices = {0, 1, 0, 1, 1, 0};
    bytes file = build_gif(3, 2, colour_table(2, 0), {f, f}, ext);
    std::vector<decoded_picture> frames = all_frames(file);
    ASSERT_EQ(frames.size(), 2u);
    for (const decoded_picture &p : frames) {
        ASSERT_TRUE(p.icc);
        EXPECT_EQ(bytes(p.icc.get(), p.icc.get() + p.icc_len), icc);
    }
}

TEST(GifRefusals, EachByItsMessage) {
    gif_frame f;
    f.w = 2, f.h = 2, f.indices = {0, 1, 1, 0};
    bytes ok = build_gif(2, 2, colour_table(2, 0), {f});
    auto changed = [&](std::size_t at, std::uint8_t v) {
        bytes b = ok;
        b[at] = v;
        return b;
    };
    const std::size_t desc = 13 + 6;  // the image descriptor after the 2-entry table
    ASSERT_EQ(ok[desc], 0x2C);
    struct {
        const char *name;
        bytes file;
        const char *message;
    } cases[] = {
        {"not_gif", changed(4, '8'), gifdec::kMsgNotGif},
        {"header_cut", bytes(ok.begin(), ok.begin() + 12), gifdec::kMsgTruncatedHeader},
        {"table_cut", bytes(ok.begin(), ok.begin() + 15), gifdec::kMsgTruncatedHeader},
        {"zero_screen", changed(6, 0), gifdec::kMsgBadSize},  // width 0 (low byte; high is 0)
        {"no_image", bytes(ok.begin(), ok.begin() + static_cast<std::ptrdiff_t>(desc)), gifdec::kMsgNoImage},
        {"trailer_first", changed(desc, 0x3B), gifdec::kMsgNoImage},
        {"zero_frame", changed(desc + 5, 0), gifdec::kMsgBadSize},
        {"code_size_9", changed(desc + 10, 9), gifdec::kMsgCodeSize},
        {"code_size_0", changed(desc + 10, 0), gifdec::kMsgCodeSize},
        {"no_table", build_gif(2, 2, {}, {f}), gifdec::kMsgNoPalette},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        decoded_picture p;
        EXPECT_STREQ(gif_decode_first(c.file.data(), c.file.size(), &p), c.message);
        EXPECT_FALSE(p.rows);
    }
    // The screen and each frame at most the pixel limit, which 65535 x
    // 65535 passes; a 16 KB file could otherwise ask for gigabytes.
    bytes big = ok;
    big[6] = big[7] = big[8] = big[9] = 0xFF;
    decoded_picture p;
    EXPECT_STREQ(gif_decode_first(big.data(), big.size(), &p), gifdec::kMsgTooLarge);
    big = ok;
    for (std::size_t i = desc + 5; i < desc + 9; ++i) big[i] = 0xFF;
    EXPECT_STREQ(gif_decode_first(big.data(), big.size(), &p), gifdec::kMsgTooLarge);
    std::uint32_t count = 0;
    EXPECT_STREQ(gif_frame_count(big.data(), big.size(), &count), gifdec::kMsgNoImage);
}

}  // namespace
