/*
 * Turns a decoded picture into a flat list of samples and then into RGBA8, and gets comparable
 * data from outside decoders run through the shell. picture_rgba works on the output of
 * picture_samples, so the unpacking of depths lives in one place. The Pillow helpers go through
 * run_python, while the ImageMagick and netpbm ones build their own command lines. Pixels and
 * sample tables come back through files in a temp_dir, and a failed command gives an empty result,
 * or -1 for the frame count.
 */
#include "pictures.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace testsupport {

std::vector<std::uint32_t> picture_samples(const decoded_picture &p) {
    std::vector<std::uint32_t> out;
    std::uint64_t per_row = static_cast<std::uint64_t>(p.width) * static_cast<std::uint64_t>(p.colors + p.alpha);
    out.reserve(per_row * static_cast<std::uint64_t>(p.height));
    for (std::int32_t y = 0; y < p.height; ++y) {
        // Each row starts afresh at row_bytes, so padding bits at the end of a packed row never
        // become samples.
        const std::uint8_t *row = p.rows.get() + static_cast<std::uint64_t>(y) * p.row_bytes;
        for (std::uint64_t i = 0; i < per_row; ++i) {
            if (p.bits == 16) {
                out.push_back(std::uint32_t{row[2 * i]} << 8 | row[2 * i + 1]);
            } else if (p.bits == 8) {
                out.push_back(row[i]);
            } else {
                // Packed samples are taken from the high bits down. With 2 bits, sample 5 starts
                // at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4, masked with 3.
                std::uint64_t bit = i * static_cast<std::uint64_t>(p.bits);
                out.push_back((row[bit / 8] >> (8 - p.bits - bit % 8)) & ((1u << p.bits) - 1));
            }
        }
    }
    return out;
}

image picture_rgba(const decoded_picture &p) {
    image im;
    if (p.colors == 4 && !p.palette) return im;
    im.width = p.width;
    im.height = p.height;
    im.channels = 4;
    std::vector<std::uint32_t> s = picture_samples(p);
    std::uint32_t max = p.bits == 16 ? 65535 : (1u << p.bits) - 1;
    auto to8 = [&](std::uint32_t v) -> std::uint8_t {
        if (p.bits == 16) return static_cast<std::uint8_t>(v >> 8);
        // For 1, 2, 4 and 8 bits max divides 255, so the scaling is exact: a 4-bit 7 gives 7 * 255
        // / 15 = 119.
        return static_cast<std::uint8_t>(v * 255 / max);
    };
    int per = p.colors + p.alpha;
    im.pixels.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    for (std::size_t i = 0, n = static_cast<std::size_t>(p.width) * p.height; i < n; ++i) {
        const std::uint32_t *px = &s[i * per];
        std::uint8_t *o = &im.pixels[i * 4];
        if (p.palette) {
            std::uint32_t k = px[0];
            if (k < p.palette_entries) {
                for (int c = 0; c < 3; ++c) o[c] = p.palette.get()[3 * k + c];
                // The alpha list may be shorter than the palette; entries beyond it are opaque.
                o[3] = k < p.palette_alpha_len ? p.palette_alpha.get()[k] : 255;
            } else {
                o[0] = o[1] = o[2] = 0;
                o[3] = 255;
            }
            continue;
        }
        if (p.colors == 1) {
            o[0] = o[1] = o[2] = to8(px[0]);
        } else {
            for (int c = 0; c < 3; ++c) o[c] = to8(px[c]);
        }
        o[3] = p.alpha ? to8(px[p.colors]) : 255;
        // The key is compared with the samples at their own depth, before to8, so 16-bit values
        // that share a high byte stay distinct. A match overrides the alpha set above; palette
        // pixels never get here.
        if (p.has_key && px[0] == p.key[0] && (p.colors == 1 || (px[1] == p.key[1] && px[2] == p.key[2])))
            o[3] = 0;
    }
    return im;
}

std::string python_with_pillow() { return file_exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

int run_python(const std::string &program, const std::string &args, std::string *out) {
    temp_dir dir;
    std::string script = dir.file("program.py");
    write_file(script, bytes(program.begin(), program.end()));
    // args goes to the shell as it is, so callers must quote each argument themselves.
    return run(python_with_pillow() + " " + shell_quote(script) + " " + args, out);
}

image pillow_rgba(const std::string &path, int frame) {
    temp_dir dir;
    std::string raw = dir.file("rgba");
    static const char *program =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "im.seek(int(sys.argv[2]))\n"
        "im = im.convert('RGBA')\n"
        "open(sys.argv[3], 'wb').write(b'%d %d\\n' % im.size + im.tobytes())\n";
    image im;
    if (run_python(program, shell_quote(path) + " " + std::to_string(frame) + " " + shell_quote(raw)) != 0)
        return im;
    bytes b = read_file(raw);
    // Only the first newline ends the size line; later bytes of that value are pixel data.
    std::size_t nl = 0;
    while (nl < b.size() && b[nl] != '\n') ++nl;
    std::istringstream head(std::string(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(nl)));
    head >> im.width >> im.height;
    im.channels = 4;
    im.pixels.assign(b.begin() + static_cast<std::ptrdiff_t>(nl + 1), b.end());
    if (im.pixels.size() != static_cast<std::size_t>(im.width) * im.height * 4) return image{};
    return im;
}

int pillow_frames(const std::string &path) {
    std::string out;
    if (run_python("import sys\nfrom PIL import Image\nprint(getattr(Image.open(sys.argv[1]), 'n_frames', 1))\n",
                   shell_quote(path), &out) != 0)
        return -1;
    return std::atoi(out.c_str());
}

image magick_rgba(const std::string &path) {
    temp_dir dir;
    std::string raw = dir.file("out.rgba"), size;
    image im;
    // The [0] is quoted with the path, which keeps the shell from taking it as a pattern. Raw RGBA
    // output carries no size, hence the separate identify.
    if (run("convert " + shell_quote(path + "[0]") + " -depth 8 RGBA:" + shell_quote(raw)) != 0 ||
        run("identify -format '%w %h' " + shell_quote(path + "[0]"), &size) != 0)
        return im;
    std::istringstream(size) >> im.width >> im.height;
    im.channels = 4;
    im.pixels = read_file(raw);
    if (im.pixels.size() != static_cast<std::size_t>(im.width) * im.height * 4) return image{};
    return im;
}

std::vector<std::uint32_t> netpbm_samples(const std::string &path, std::uint32_t maxval) {
    std::vector<std::uint32_t> v;
    temp_dir dir;
    std::string source = path, table = dir.file("table");
    if (maxval) {
        source = dir.file("deep.pam");
        if (run("(pamdepth " + std::to_string(maxval) + " " + shell_quote(path) + " 2>/dev/null) > " +
                shell_quote(source)) != 0)
            return v;
    }
    if (run("(pamtable " + shell_quote(source) + " 2>/dev/null) > " + shell_quote(table)) != 0) return v;
    bytes b = read_file(table);
    std::uint32_t cur = 0;
    // Tells a number in progress from a gap, so a sample of 0 is kept while a run of separators
    // adds nothing: "10  0" gives 10 and 0.
    bool in = false;
    for (std::uint8_t c : b) {
        if (c >= '0' && c <= '9') {
            cur = cur * 10 + (c - '0');
            in = true;
        } else if (in) {
            v.push_back(cur);
            cur = 0;
            in = false;
        }
    }
    // A number that ends with the file has no separator after it to push it.
    if (in) v.push_back(cur);
    return v;
}

}  // namespace testsupport
