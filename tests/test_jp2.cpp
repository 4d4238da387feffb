// The JPEG 2000 header reader against OpenJPEG's opj_dump and Pillow on
// files opj_compress writes (JP2 and raw codestreams; grey, RGB, RGBA; 8,
// 12 and 16 bits), then JP2 boxes built here around those codestreams for
// every colour box, channel definition, palette, resolution box and box
// length form, and every refusal.
#include "jp2/jp2.h"
#include "jp2/reader.h"
#include "pictures.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

using namespace pagino;

using namespace testsupport;

namespace {

// What opj_dump reports of a file's image header and where its codestream
// starts.
struct dump {
    // The -1 defaults mark values that were not found, so a failed tool run can't pass for a real
    // header holding zeros.
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1, comps = -1, prec = -1, sgnd = -1;
    long codestream = -1;
};

// Runs opj_dump and picks numbers out of its text. When the command fails the result keeps its -1
// defaults, so a caller has to check one field before comparing the rest.
dump opj_dump_of(const std::string &path) {
    std::string out;
    dump d;
    if (run("opj_dump -i " + shell_quote(path), &out) != 0) return d;
    // Takes the first occurrence of the key in the output, so prec and sgnd come from the first
    // component listed. atoi stops at the first character that is not a digit, and a missing key
    // leaves the field at -1.
    auto num = [&](const char *key, int *v) {
        std::size_t at = out.find(key);
        if (at != std::string::npos) *v = std::atoi(out.c_str() + at + std::strlen(key));
    };
    num("x0=", &d.x0), num("y0=", &d.y0), num("x1=", &d.x1), num("y1=", &d.y1);
    num("numcomps=", &d.comps), num("prec=", &d.prec), num("sgnd=", &d.sgnd);
    std::size_t at = out.find("main header (");
    // 13 is the length of the text searched for, so the number is read from just behind the
    // opening parenthesis.
    if (at != std::string::npos) d.codestream = std::atol(out.c_str() + at + 13);
    return d;
}

// One file written by the command-line tools, with what the reader and Pillow should each say of
// it.
struct tool_case {
    const char *name;
    const char *command;  // makes out.jp2 or out.j2k in the folder from base.png / base16.pgm
    const char *file;
    // The alpha value is compared with smask_in_data, so 1 stands for one plain opacity channel
    // and 0 for none.
    int colors, alpha;
    jp2_colour colour;
    const char *pillow_mode;
};

// Both raw codestreams expect jp2_colour::none, because there is no colour box around them to name
// a colour space. Commands are shell text run inside the temporary folder, and their outputs share
// two names, so each case must be checked before the next one runs.
const tool_case kToolFiles[] = {
    {"grey_jp2", "convert base.png -colorspace gray -depth 8 g.pgm && opj_compress -i g.pgm -o out.jp2 -n 3", "out.jp2", 1, 0,
     jp2_colour::greyscale, "L"},
    {"rgb_jp2", "convert base.png -alpha off rgb.ppm && opj_compress -i rgb.ppm -o out.jp2 -r 20 -n 3", "out.jp2", 3, 0,
     jp2_colour::srgb, "RGB"},
    {"rgba_jp2", "opj_compress -i base.png -o out.jp2 -n 3", "out.jp2", 3, 1, jp2_colour::srgb, "RGBA"},
    {"rgb_j2k", "convert base.png -alpha off rgb.ppm && opj_compress -i rgb.ppm -o out.j2k -n 3", "out.j2k", 3, 0,
     jp2_colour::none, "RGB"},
    {"grey16_jp2", "opj_compress -i base16.pgm -o out.jp2 -n 3", "out.jp2", 1, 0, jp2_colour::greyscale, "I;16"},
    {"grey12_j2k", "opj_compress -i base12.raw -F 29,17,1,12,u -o out.j2k -n 3", "out.j2k", 1, 0, jp2_colour::none, "I;16"},
};

// Writes the three sources that the tool commands start from, each 29 by 17: an RGBA PNG, a 16-bit
// PGM and headerless 12-bit samples. The odd, unequal sides would show a swap of width and height.
void make_sources(const temp_dir &dir) {
    ref_png_write_rgba(dir.file("base.png"), photo_like_rgba(29, 17, 8, true));
    bytes pgm;
    std::string head = "P5\n29 17\n65535\n";
    pgm.assign(head.begin(), head.end());
    bytes raw12;
    for (int i = 0; i < 29 * 17; ++i) {
        // A PGM with a maximum above 255 stores two bytes a sample, high byte first. For i = 300
        // the bytes are 2100 mod 256 = 52 and 300 mod 256 = 44, a sample of 13356.
        pgm.push_back(static_cast<std::uint8_t>(i * 7)), pgm.push_back(static_cast<std::uint8_t>(i));
        // The remainder keeps samples within 12 bits: i = 315 gives 4095 and i = 316 wraps round
        // to 12.
        int v = (i * 13) % 4096;
        raw12.push_back(static_cast<std::uint8_t>(v & 255)), raw12.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    write_file(dir.file("base16.pgm"), pgm);
    write_file(dir.file("base12.raw"), raw12);
}

TEST(Jp2Files, AsOpenJpegAndPillowReadThem) {
    temp_dir dir;
    make_sources(dir);
    for (const tool_case &c : kToolFiles) {
        SCOPED_TRACE(c.name);
        // The parentheses group the whole command, so the redirection covers both convert and
        // opj_compress, and a failure of either stops the test.
        ASSERT_EQ(run("cd " + shell_quote(dir.path()) + " && (" + c.command + ") >/dev/null"), 0);
        std::string path = dir.file(c.file);
        bytes f = read_file(path);
        jp2_info info;
        ASSERT_EQ(jp2_read(f.data(), f.size(), &info), nullptr);
        dump d = opj_dump_of(path);
        // Catches an opj_dump run that gave nothing. Without it the width below would be compared
        // with -1 - -1 = 0, which hides the real cause.
        ASSERT_GE(d.x1, 0);
        // The image area runs from x0 to x1 on the reference grid, so the width is the difference
        // and not x1 itself.
        EXPECT_EQ(info.width, d.x1 - d.x0);
        EXPECT_EQ(info.height, d.y1 - d.y0);
        EXPECT_EQ(info.components, d.comps);
        EXPECT_EQ(info.bits, d.prec);
        EXPECT_EQ(d.sgnd, 0);
        EXPECT_EQ(info.colors, c.colors);
        EXPECT_EQ(info.smask_in_data, c.alpha);
        EXPECT_EQ(info.colour, c.colour);
        EXPECT_EQ(info.boxed, std::string(c.file).ends_with(".jp2"));
        // The codestream where OpenJPEG finds it, running to the end of the
        // file (opj_compress writes jp2c last); the whole file embedded.
        EXPECT_EQ(static_cast<long>(info.codestream_at), info.boxed ? d.codestream : 0);
        EXPECT_EQ(info.codestream_at + info.codestream_len, f.size());
        // FF 4F is the SOC marker that opens a JPEG 2000 codestream, so the offset is checked
        // against the bytes as well as against opj_dump.
        EXPECT_EQ(f[info.codestream_at], 0xFF);
        EXPECT_EQ(f[info.codestream_at + 1], 0x4F);
        EXPECT_EQ(info.embed_at, 0u);
        EXPECT_EQ(info.embed_len, f.size());
        // The first bytes alone say as much, once they hold every header
        // up to the codestream's SIZ, and nothing otherwise.
        const std::uint64_t enough = info.codestream_at + 4 + ((std::uint64_t{f[info.codestream_at + 4]} << 8) | f[info.codestream_at + 5]);
        // SIZ's length field counts itself but not its marker, hence the 4 for SOC and that
        // marker. A raw codestream of one component has a length of 41 and needs 45 bytes. Trying
        // each prefix, the empty one and the whole file included, pins the switch from refusal to
        // success to that exact byte.
        for (std::uint64_t have = 0; have <= f.size(); ++have) {
            jp2_info part;
            // The full file size goes in beside the number of bytes at hand, which is how the
            // codestream and embed lengths can equal those of the whole file while most of it is
            // still absent.
            const char *e = jp2_read_prefix(f.data(), have, f.size(), &part);
            ASSERT_EQ(e == nullptr, have >= enough) << have << " bytes: " << (e ? e : "read");
            // A refused prefix has no fields worth comparing; the assertion above has already
            // shown that the refusal was due.
            if (e) continue;
            EXPECT_EQ(part.width, info.width);
            EXPECT_EQ(part.colour, info.colour);
            EXPECT_EQ(part.codestream_at, info.codestream_at);
            EXPECT_EQ(part.codestream_len, info.codestream_len);
            EXPECT_EQ(part.embed_len, info.embed_len);
            EXPECT_EQ(part.smask_in_data, info.smask_in_data);
        }
        std::string mode;
        ASSERT_EQ(run_python("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                             "print(im.mode, *im.size)\n",
                             shell_quote(path), &mode),
                  0);
        // Python's print ends the line, so the newline belongs to the expected text.
        EXPECT_EQ(mode, std::string(c.pillow_mode) + " 29 17\n");
    }
}

// ---- JP2 boxes built around a codestream -------------------------------------

void put32(bytes &b, std::uint64_t v) {
    // JP2 numbers are big-endian, so the top byte goes first: 300 becomes 00 00 01 2C. Bits above
    // the low 32 are dropped.
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
// The two-byte form, also high byte first; anything above 16 bits is cut off.
void put16(bytes &b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
// The length field counts its own four bytes and the four of the type as well as the contents: 14
// bytes of contents give a length of 22. The type must point to at least four characters.
bytes box(const char *type, const bytes &contents) {
    bytes b;
    put32(b, 8 + contents.size());
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), contents.begin(), contents.end());
    return b;
}
bytes cat(std::initializer_list<bytes> parts) {
    bytes b;
    for (const bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
// Height is stored before width, the reverse of the parameter order. The depth byte holds bits
// less one, so the default 7 means 8 bits. After it come the compression type, which is 7 for JPEG
// 2000, and two flags left at zero.
bytes ihdr(std::uint32_t w, std::uint32_t h, std::uint32_t nc, int bpc = 7) {
    bytes c;
    put32(c, h), put32(c, w), put16(c, nc);
    c.insert(c.end(), {static_cast<std::uint8_t>(bpc), 7, 0, 0});
    return box("ihdr", c);
}
// Method 1 means that a numbered colour space follows; the two zero bytes after it are precedence
// and approximation.
bytes colr_enum(std::uint32_t cs) {
    bytes c = {1, 0, 0};
    put32(c, cs);
    return box("colr", c);
}
// Each triple is channel, type and association. Type 0 is colour, 1 opacity and 2 premultiplied
// opacity; association 0 is the whole picture, and 1 upwards names a colour. So {1, 1, 0} makes
// channel 1 an alpha for the whole picture.
bytes cdef(std::initializer_list<std::array<int, 3>> channels) {
    bytes c;
    put16(c, static_cast<std::uint32_t>(channels.size()));
    for (auto ch : channels) put16(c, ch[0]), put16(c, ch[1]), put16(c, ch[2]);
    return box("cdef", c);
}
// Vertical values come before horizontal ones, and both exponents follow both fractions. Each
// resolution is numerator / denominator * 10^exponent, in points a metre.
bytes resolution(const char *type, int vn, int vd, int hn, int hd, int ve, int he) {
    bytes c;
    put16(c, vn), put16(c, vd), put16(c, hn), put16(c, hd);
    c.push_back(static_cast<std::uint8_t>(ve)), c.push_back(static_cast<std::uint8_t>(he));
    return box(type, c);
}
// Twelve bytes in all, a length that the offsets patched by the refusal and signature tests depend
// on.
const bytes kSignatureBox = box("jP  ", {0x0D, 0x0A, 0x87, 0x0A});
// Writes the brand, a zero minor version and a single compatible brand. With the box header that
// makes 20 bytes, which the box_overrun case counts on.
bytes ftyp(const char *brand, const char *compat) {
    bytes c(brand, brand + 4);
    put32(c, 0);
    c.insert(c.end(), compat, compat + 4);
    return box("ftyp", c);
}

// A raw codestream of opj_compress: width x height, `comps` components.
bytes codestream(int comps, int bits = 8) {
    temp_dir dir;
    // Every byte is 0x40, so the picture is flat; the tests that use it look at headers and byte
    // ranges, not at samples. Depths above 8 bits take two bytes a sample.
    bytes raw(static_cast<std::size_t>(20 * 10 * comps * (bits > 8 ? 2 : 1)), 0x40);
    write_file(dir.file("in.raw"), raw);
    std::string fmt = "20,10," + std::to_string(comps) + "," + std::to_string(bits) + ",u";
    // EXPECT is used because a gtest ASSERT returns without a value and can't stand in a function
    // that returns bytes. After a failure the code goes on to read the output file.
    EXPECT_EQ(run("opj_compress -i " + shell_quote(dir.file("in.raw")) + " -F " + fmt + " -n 2 -o " +
                  shell_quote(dir.file("out.j2k")) + " >/dev/null"),
              0);
    return read_file(dir.file("out.j2k"));
}

// Puts the boxes in file order: signature, file type, header, codestream. header_boxes is the
// ready-made contents of jp2h, so a case can leave out or garble any box inside it.
bytes jp2_file(const bytes &header_boxes, const bytes &stream, const bytes &ftyp_box = ftyp("jp2 ", "jp2 ")) {
    return cat({kSignatureBox, ftyp_box, box("jp2h", header_boxes), box("jp2c", stream)});
}

TEST(Jp2Boxes, ColourChannelsAndResolution) {
    const bytes one = codestream(1), three = codestream(3), four = codestream(4), two = codestream(2);
    // A repeating byte pattern and not a real ICC profile: the test wants these exact bytes
    // located, and they are accepted without being a usable profile.
    bytes icc(300);
    for (std::size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<std::uint8_t>(i * 5);
    bytes colr_icc = box("colr", cat({{2, 0, 0}, icc}));
    // Four entries of three 8-bit columns, hence 12 bytes of values. The palette case expects
    // three colours from a single component, so the colour count follows the columns.
    bytes pclr = box("pclr", cat({{0, 4, 3, 7, 7, 7}, bytes(12, 9)}));
    struct {
        const char *name;
        bytes file;
        int colors, smask;
        jp2_colour colour;
        // Zero is expected where the file carries no resolution box.
        double x_dpi, y_dpi;
    } cases[] = {
        {"srgb", jp2_file(cat({ihdr(20, 10, 3), colr_enum(16)}), three), 3, 0, jp2_colour::srgb, 0, 0},
        {"sycc", jp2_file(cat({ihdr(20, 10, 3), colr_enum(18)}), three), 3, 0, jp2_colour::sycc, 0, 0},
        {"grey", jp2_file(cat({ihdr(20, 10, 1), colr_enum(17)}), one), 1, 0, jp2_colour::greyscale, 0, 0},
        // JPX's enumerated CMYK, in a file that is also of the jp2 brand.
        {"cmyk", jp2_file(cat({ihdr(20, 10, 4), colr_enum(12)}), four, ftyp("jpx ", "jp2 ")), 4, 0, jp2_colour::cmyk, 0, 0},
        {"no_colr", jp2_file(ihdr(20, 10, 4), four), 4, 0, jp2_colour::none, 0, 0},
        {"icc_method_2", jp2_file(cat({ihdr(20, 10, 3), colr_icc}), three), 3, 0, jp2_colour::icc, 0, 0},
        {"vendor_colr_then_enum",
         jp2_file(cat({ihdr(20, 10, 3), box("colr", bytes(19, 4)), colr_enum(16)}), three), 3, 0, jp2_colour::srgb, 0, 0},
        {"grey_alpha", jp2_file(cat({ihdr(20, 10, 2), colr_enum(17), cdef({{0, 0, 1}, {1, 1, 0}})}), two), 1, 1,
         jp2_colour::greyscale, 0, 0},
        {"rgb_premultiplied", jp2_file(cat({ihdr(20, 10, 4), colr_enum(16), cdef({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 2, 0}})}),
                                       four),
         3, 2, jp2_colour::srgb, 0, 0},
        {"palette", jp2_file(cat({ihdr(20, 10, 1), colr_enum(16), pclr}), one), 3, 0, jp2_colour::srgb, 0, 0},
        // 11811 points a metre is 300 per inch; 5906 / 2 * 10^1 is 750.
        {"resc", jp2_file(cat({ihdr(20, 10, 1), box("res ", resolution("resc", 5906, 2, 11811, 1, 1, 0))}), one), 1, 0,
         jp2_colour::none, 300.0, 750.1},
        {"resd_only", jp2_file(cat({ihdr(20, 10, 1), box("res ", resolution("resd", 3937, 1, 3937, 1, 0, 0))}), one), 1,
         0, jp2_colour::none, 100.0, 100.0},
        {"resc_before_resd",
         jp2_file(cat({ihdr(20, 10, 1), box("res ", cat({resolution("resd", 1, 1, 1, 1, 0, 0),
                                                          resolution("resc", 11811, 1, 11811, 1, 0, 0)}))}),
                  one),
         1, 0, jp2_colour::none, 300.0, 300.0},
        {"jpx_brand", jp2_file(ihdr(20, 10, 1), one, ftyp("jpx ", "jp2 ")), 1, 0, jp2_colour::none, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        jp2_info info;
        ASSERT_EQ(jp2_read(c.file.data(), c.file.size(), &info), nullptr);
        EXPECT_TRUE(info.boxed);
        EXPECT_EQ(info.width, 20);
        EXPECT_EQ(info.height, 10);
        EXPECT_EQ(info.colors, c.colors);
        EXPECT_EQ(info.smask_in_data, c.smask);
        EXPECT_EQ(info.colour, c.colour);
        // Points a metre times 0.0254 gives dots an inch: 11811 gives 299.9994 and 29530 gives
        // 750.062, so whole metric values need the tolerance.
        EXPECT_NEAR(info.x_dpi, c.x_dpi, 0.1);
        EXPECT_NEAR(info.y_dpi, c.y_dpi, 0.1);
        if (std::string(c.name) == "resc") {
            // Pillow reads the capture resolution as its dpi.
            temp_dir dir;
            write_file(dir.file("r.jp2"), c.file);
            std::string dpi;
            ASSERT_EQ(run_python("import sys\nfrom PIL import Image\nx, y = Image.open(sys.argv[1]).info['dpi']\n"
                                 "print('%.3f %.3f' % (x, y))\n",
                                 shell_quote(dir.file("r.jp2")), &dpi),
                      0);
            char want[64];
            // Both sides are rounded to three decimals as text, a much closer comparison than the
            // 0.1 allowed above.
            std::snprintf(want, sizeof want, "%.3f %.3f\n", info.x_dpi, info.y_dpi);
            EXPECT_EQ(dpi, want);
        }
        if (c.colour == jp2_colour::icc) {
            // Has to come first and has to stop the test, since the iterators built next would run
            // past the end of the file if the range did.
            ASSERT_LE(info.icc_at + info.icc_len, c.file.size());
            EXPECT_EQ(bytes(c.file.begin() + static_cast<std::ptrdiff_t>(info.icc_at),
                            c.file.begin() + static_cast<std::ptrdiff_t>(info.icc_at + info.icc_len)),
                      icc);
        }
    }
}

// A box length of 1 (a 64-bit length follows) and of 0 (to the end of the
// file) find the same codestream; boxes after it are not part of it.
TEST(Jp2Boxes, LengthForms) {
    const bytes stream = codestream(1);
    bytes head = cat({kSignatureBox, ftyp("jp2 ", "jp2 "), box("jp2h", ihdr(20, 10, 1))});
    bytes wide = head;
    // In this form the header is 16 bytes long: the 1, the type, then eight bytes of length. The
    // length written counts all 16, with its upper half zero.
    put32(wide, 1);
    wide.insert(wide.end(), {'j', 'p', '2', 'c'});
    put32(wide, 0), put32(wide, 16 + stream.size());
    wide.insert(wide.end(), stream.begin(), stream.end());
    bytes open_ended = head;
    // With a length of 0 the box has no stated end, so it has to be the last one in the file.
    put32(open_ended, 0);
    open_ended.insert(open_ended.end(), {'j', 'p', '2', 'c'});
    open_ended.insert(open_ended.end(), stream.begin(), stream.end());
    // The xml box behind the codestream shows that the codestream length comes from its own box
    // and not from the end of the file.
    bytes trailing = cat({head, box("jp2c", stream), box("xml ", bytes(40, 'x'))});
    for (const bytes *f : {&wide, &open_ended, &trailing}) {
        jp2_info info;
        ASSERT_EQ(jp2_read(f->data(), f->size(), &info), nullptr);
        EXPECT_EQ(bytes(f->begin() + static_cast<std::ptrdiff_t>(info.codestream_at),
                        f->begin() + static_cast<std::ptrdiff_t>(info.codestream_at + info.codestream_len)),
                  stream);
    }
}

TEST(Jp2Refusals, EachByItsMessage) {
    const bytes one = codestream(1), two = codestream(2), three = codestream(3), sixteen = codestream(1, 16);
    bytes five = codestream(5);
    // Ssiz of the first component: after SOC (2), SIZ's marker (2), length
    // (2), capabilities (2) and eight 4-byte fields and Csiz (2).
    const std::size_t ssiz = 2 + 2 + 2 + 2 + 32 + 2;
    // The stream is taken by value, so the shared originals stay intact for later cases. Ssiz
    // holds the depth less one, with the top bit for signed samples: 16 means 17 bits and 0x87
    // means signed 8 bits. Each component has three bytes, so ssiz + 3 is the second component's
    // depth, and 11 there gives 12 bits beside 8.
    auto patched = [](bytes s, std::size_t at, std::uint8_t v) {
        s[at] = v;
        return s;
    };
    // Confirms the computed offset, 42, before the cases patch it: a 16-bit codestream must hold
    // 15 there.
    ASSERT_EQ(sixteen[ssiz], 15);
    struct {
        const char *name;
        bytes file;
        const char *message;
    } cases[] = {
        {"not_jp2", bytes(one.begin() + 1, one.end()), jp2::kMsgNotJp2},
        {"no_jp2_brand", jp2_file(ihdr(20, 10, 1), one, ftyp("jpx ", "jpxb")), jp2::kMsgBrand},
        {"no_header", cat({kSignatureBox, ftyp("jp2 ", "jp2 "), box("jp2c", one)}), jp2::kMsgNoHeader},
        {"no_ihdr", jp2_file(colr_enum(17), one), jp2::kMsgNoHeader},
        {"no_codestream", cat({kSignatureBox, ftyp("jp2 ", "jp2 "), box("jp2h", ihdr(20, 10, 1))}), jp2::kMsgNoCodestream},
        {"box_overrun", [&] {
             bytes f = jp2_file(ihdr(20, 10, 1), one);
             // The signature and file type boxes take 12 + 20 bytes, so offset 35 is the low byte
             // of the jp2h length. The true length is 8 + 22 = 30; this makes it 240.
             f[12 + 20 + 3] = 0xF0;  // the jp2h box's length
             return f;
         }(), jp2::kMsgBadBox},
        {"ihdr_disagrees", jp2_file(ihdr(21, 10, 1), one), jp2::kMsgMismatch},
        {"components_disagree", jp2_file(ihdr(20, 10, 3), one), jp2::kMsgMismatch},
        {"five_colours", jp2_file(ihdr(20, 10, 5), five), jp2::kMsgChannels},
        {"two_colours", two, jp2::kMsgChannels},
        {"depth_17", patched(sixteen, ssiz, 16), jp2::kMsgDepth},
        {"signed", patched(one, ssiz, 0x87), jp2::kMsgSigned},
        {"mixed_depths", patched(three, ssiz + 3, 11), jp2::kMsgMixedDepths},
        {"siz_cut", bytes(one.begin(), one.begin() + 30), jp2::kMsgBadSiz},
        {"lab", jp2_file(cat({ihdr(20, 10, 3), colr_enum(14)}), three), jp2::kMsgColourSpace},
        {"two_alphas", jp2_file(cat({ihdr(20, 10, 3), cdef({{0, 0, 1}, {1, 1, 0}, {2, 1, 0}})}), three), jp2::kMsgBadCdef},
        {"cdef_cut", jp2_file(cat({ihdr(20, 10, 3), box("cdef", {0, 3, 0, 0})}), three), jp2::kMsgBadCdef},
        {"pclr_empty", jp2_file(cat({ihdr(20, 10, 1), box("pclr", {0, 1})}), one), jp2::kMsgBadPalette},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        jp2_info info;
        // A null result, meaning accepted, also fails this comparison, so every case must be
        // refused and for the expected reason.
        EXPECT_STREQ(jp2_read(c.file.data(), c.file.size(), &info), c.message);
        // A refusal must leave no width behind that a caller could take for a parsed header.
        EXPECT_EQ(info.width, 0);
    }
    // The twins that pass: 16 bits, one alpha among three components.
    jp2_info info;
    EXPECT_EQ(jp2_read(sixteen.data(), sixteen.size(), &info), nullptr);
    EXPECT_EQ(info.bits, 16);
    // The raw two-component codestream is refused above for its channel count. The same stream
    // passes here because cdef turns the second channel into alpha, leaving one colour.
    bytes alpha = jp2_file(cat({ihdr(20, 10, 2), cdef({{0, 0, 1}, {1, 1, 0}})}), two);
    EXPECT_EQ(jp2_read(alpha.data(), alpha.size(), &info), nullptr);
}

// What the reader accepts, PDF readers draw: each kind embedded as a
// writer should (/JPXDecode; a raw codestream inside the boxes of
// jp2_wrap_codestream; /ColorSpace given for grey, which Ghostscript
// otherwise draws through a grey profile 19 levels lighter, and for a
// codestream; /SMaskInData from the channel definitions), rendered by
// MuPDF, poppler and Ghostscript, read at pixel centres, within one level
// of Pillow's decode on white.
bytes jpx_pdf(bytes file, const jp2_info &info) {
    // The boxes go in front before the dictionary is built, so that /Length counts them too.
    if (!info.boxed) {
        std::uint8_t head[kJp2WrapMax];
        file.insert(file.begin(), head, head + jp2_wrap_codestream(info, head));
    }
    std::string dict = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(info.width) + " /Height " +
                       std::to_string(info.height) + " /Filter /JPXDecode /Length " + std::to_string(file.size());
    if (!info.boxed || info.colour == jp2_colour::greyscale)
        dict += info.colors == 1 ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB";
    if (info.smask_in_data) dict += " /SMaskInData " + std::to_string(info.smask_in_data);
    dict += " >>\nstream\n";
    std::string w = std::to_string(info.width), h = std::to_string(info.height);
    // An image fills the unit square, so this matrix stretches it over the page at one pixel a
    // point. The renderers' sampling positions rely on that scale.
    std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /I Do Q";
    // Position i in this list becomes object i + 1, and the references inside the strings are
    // written to match. Reordering the entries would break them.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
            "] /Resources << /XObject << /I 4 0 R >> >> /Contents 5 0 R >>",
        "",  // the image, written with its bytes
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string out = "%PDF-1.5\n";
    std::vector<std::size_t> offsets;
    bytes pdf;
    auto add = [&](const std::string &t) { pdf.insert(pdf.end(), t.begin(), t.end()); };
    add(out);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object's own header is written, because the xref table
        // must point at the object number.
        offsets.push_back(pdf.size());
        add(std::to_string(i + 1) + " 0 obj\n");
        // Index 3 is the image, object 4. Its binary data goes straight into the output after the
        // dictionary, while the other objects are plain text.
        if (i == 3) {
            add(dict);
            pdf.insert(pdf.end(), file.begin(), file.end());
            add("\nendstream");
        } else {
            add(objects[i]);
        }
        add("\nendobj\n");
    }
    std::size_t xref = pdf.size();
    add("xref\n0 6\n0000000000 65535 f \n");
    for (std::size_t o : offsets) {
        char line[24];
        // An xref entry must be exactly 20 bytes: ten digits, a space, five digits, a space, n, a
        // space and the newline. The buffer also has room for the terminating zero.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        add(line);
    }
    // Size 6 counts the five objects and the free entry 0, and startxref gives the offset saved
    // before the table was written.
    add("trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    return pdf;
}

TEST(Jp2Readers, EveryAcceptedKindDrawn) {
    temp_dir dir;
    make_sources(dir);
    ASSERT_EQ(run("cd " + shell_quote(dir.path()) +
                  " && (convert base.png -colorspace gray -depth 8 g.pgm && convert base.png -alpha off rgb.ppm &&"
                  " opj_compress -i g.pgm -o grey.jp2 -n 3 && opj_compress -i rgb.ppm -o rgb.jp2 -n 3 &&"
                  " opj_compress -i rgb.ppm -o rgb.j2k -n 3 && opj_compress -i base.png -o rgba.jp2 -n 3 &&"
                  " opj_compress -i g.pgm -o grey.j2k -n 3) >/dev/null"),
              0);
    // A palette over the grey codestream: index i shows (i, 255 - i, i / 2).
    bytes grey = read_file(dir.file("grey.j2k"));
    bytes entries;
    // Index 200, for example, shows as (200, 55, 100). The three columns differ, so a swapped
    // column or a picture left grey would be noticed.
    for (int i = 0; i < 256; ++i) entries.insert(entries.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2)});
    // The leading 1, 0 is the 16-bit entry count 256, one for each value an 8-bit sample can take;
    // 3 is the number of columns.
    bytes pclr = box("pclr", cat({{1, 0, 3, 7, 7, 7}, entries}));
    bytes cmap;
    // Each record maps component 0 through the palette (type 1) to column c, giving three output
    // channels from one component.
    for (std::uint8_t c = 0; c < 3; ++c) cmap.insert(cmap.end(), {0, 0, 1, c});
    write_file(dir.file("palette.jp2"),
               jp2_file(cat({ihdr(29, 17, 1), colr_enum(16), pclr, box("cmap", cmap)}), grey));
    // Pillow's decode of the palette file is the grey decode looked up.
    for (const char *name : {"grey.jp2", "rgb.jp2", "rgb.j2k", "rgba.jp2", "palette.jp2"}) {
        SCOPED_TRACE(name);
        bytes file = read_file(dir.file(name));
        jp2_info info;
        ASSERT_EQ(jp2_read(file.data(), file.size(), &info), nullptr);
        write_file(dir.file("out.pdf"), jpx_pdf(file, info));
        ASSERT_TRUE(qpdf_check(dir.file("out.pdf")));
        // The palette file wraps grey.j2k, made from the same g.pgm and with the same options as
        // grey.jp2, so the decode of grey.jp2 supplies its indices.
        image ref = pillow_rgba(dir.file(std::string(name) == "palette.jp2" ? "grey.jp2" : name));
        ASSERT_EQ(ref.width, 29);
        if (std::string(name) == "palette.jp2")
            for (std::size_t i = 0; i < ref.pixels.size(); i += 4) {
                std::uint8_t v = ref.pixels[i];
                // Applies the palette to the reference by hand. Red is the index itself and stays
                // as it is, so v can be read from it.
                ref.pixels[i + 1] = static_cast<std::uint8_t>(255 - v), ref.pixels[i + 2] = static_cast<std::uint8_t>(v / 2);
            }
        // Comes after the palette lookup, so the colours compared are the looked-up ones. White is
        // the page the readers paint on.
        image want = composite_on_white(ref);
        // MuPDF smooths small pictures it scales up, and poppler's Splash
        // samples one pixel off at one pixel a point: MuPDF at 72 dpi, the
        // others at 288, four pixels a point.
        struct {
            const char *name;
            image (*render)(const std::string &, int, double);
            int scale;
        } readers[] = {{"mupdf", mutool_render, 1}, {"poppler", poppler_render, 4}, {"ghostscript", ghostscript_render, 4}};
        for (const auto &r : readers) {
            SCOPED_TRACE(r.name);
            // poppler takes no /SMaskInData: it draws an RGBA picture's four
            // components as CMYK.
            if (info.smask_in_data && std::string(r.name) == "poppler") continue;
            image got = r.render(dir.file("out.pdf"), 1, 72.0 * r.scale);
            // Stops before pixels are read from a picture of the wrong size; at scale 4 the width
            // must be 116.
            ASSERT_EQ(got.width, 29 * r.scale);
            // Holds the largest difference over all pixels and channels, so a failure reports one
            // number. Samples come from the middle of each enlarged pixel: at scale 4, column 10
            // is read at 42.
            int worst = 0;
            for (int y = 0; y < 17; ++y)
                for (int x = 0; x < 29; ++x)
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, std::abs(got.at(r.scale * x + r.scale / 2, r.scale * y + r.scale / 2, c) -
                                                         want.at(x, y, c)));
            EXPECT_LE(worst, 1);
        }
    }
}

// The boxes made for a raw codestream describe it as the codestream does,
// and leave it as it was.
TEST(Jp2Boxes, CodestreamWrapped) {
    for (int comps : {1, 3, 4}) {
        SCOPED_TRACE(comps);
        // One component is made with 12 bits so that the depth has to travel into the boxes and is
        // not taken as 8.
        bytes stream = codestream(comps, comps == 1 ? 12 : 8);
        jp2_info raw, boxed;
        ASSERT_EQ(jp2_read(stream.data(), stream.size(), &raw), nullptr);
        std::uint8_t head[kJp2WrapMax];
        std::size_t n = jp2_wrap_codestream(raw, head);
        bytes file(head, head + n);
        file.insert(file.end(), stream.begin(), stream.end());
        ASSERT_EQ(jp2_read(file.data(), file.size(), &boxed), nullptr);
        EXPECT_TRUE(boxed.boxed);
        EXPECT_EQ(boxed.width, raw.width);
        EXPECT_EQ(boxed.height, raw.height);
        EXPECT_EQ(boxed.components, raw.components);
        EXPECT_EQ(boxed.bits, raw.bits);
        EXPECT_EQ(boxed.colour, comps == 1 ? jp2_colour::greyscale : comps == 3 ? jp2_colour::srgb : jp2_colour::cmyk);
        // The codestream must start right after the n bytes written, which shows that the returned
        // count matches the boxes.
        EXPECT_EQ(boxed.codestream_at, n);
        EXPECT_EQ(boxed.codestream_len, stream.size());
        temp_dir dir;
        write_file(dir.file("w.jp2"), file);
        // opj_dump reads the wrapped file as well, so the boxes are not judged by this project's
        // reader alone.
        dump d = opj_dump_of(dir.file("w.jp2"));
        EXPECT_EQ(d.comps, comps);
        EXPECT_EQ(d.codestream, static_cast<long>(n));
    }
    // A JP2 file is not wrapped again.
    std::uint8_t head[kJp2WrapMax];
    bytes three = codestream(3);
    jp2_info info;
    ASSERT_EQ(jp2_read(three.data(), three.size(), &info), nullptr);
    const std::size_t n = jp2_wrap_codestream(info, head);
    bytes file(head, head + n);
    file.insert(file.end(), three.begin(), three.end());
    ASSERT_EQ(jp2_read(file.data(), file.size(), &info), nullptr);
    // info now describes the boxed file, and a count of 0 means that nothing is to be put in front
    // of it.
    EXPECT_EQ(jp2_wrap_codestream(info, head), 0u);
}

TEST(Jp2Signature, ToldByContent) {
    bytes f = jp2_file(ihdr(20, 10, 1), codestream(1));
    EXPECT_TRUE(jp2_signature(f.data(), f.size()));
    bytes j2k = codestream(1);
    EXPECT_TRUE(jp2_signature(j2k.data(), j2k.size()));
    // Byte 9 is the second byte of the signature box's contents, behind the 4-byte length and
    // 4-byte type. Length and type stay right, so the contents must be checked too.
    f[9] = 0;
    EXPECT_FALSE(jp2_signature(f.data(), f.size()));
    // Bytes 2 and 3 are the SIZ marker, FF 51. With FF 52 the opening SOC is still there, so the
    // start marker alone must not be enough.
    j2k[3] = 0x52;
    EXPECT_FALSE(jp2_signature(j2k.data(), j2k.size()));
}

}  // namespace
