// The sRGB profile of an archival document's output intent, made here from
// the colour space's published definition (IEC 61966-2-1: the chromaticities
// of its primaries and of its D65 white, and its tone curve) rather than
// taken from a file.  It is an ICC version 2 display profile, the newest
// version every part of PDF/A accepts, in the matrix-and-curves form:
//   - rXYZ, gXYZ, bXYZ: the primaries' XYZ in the D50 connection space, the
//     D65 matrix adapted by Bradford, as version 2 display profiles do since
//     the chad tag was defined; wtpt is then D50 and chad holds the matrix,
//     so a colour engine can undo the adaptation for absolute colorimetry;
//   - rTRC, gTRC, bTRC: one curve shared by the three tags.  Version 2 has
//     no parametric curves, and a single gamma cannot follow sRGB's linear
//     toe, so the curve is a table of 1024 points: linear interpolation
//     between them is off the true curve by less than 4e-7 (the step is
//     1/1023 and the second derivative below 3.4), well under the table's
//     own 16-bit rounding of 7.6e-6.
// Everything, the curve included, is computed at compile time: the bytes
// cannot depend on a build's maths library.
#include "pdf/archive.h"

#include <array>

namespace pagino {

namespace {

struct vec3 {
    double v[3];
};
struct mat3 {
    double m[3][3];
};

constexpr vec3 mul(const mat3 &a, const vec3 &x) {
    vec3 r{};
    for (int i = 0; i < 3; ++i)
        r.v[i] = a.m[i][0] * x.v[0] + a.m[i][1] * x.v[1] + a.m[i][2] * x.v[2];
    return r;
}

constexpr mat3 mul(const mat3 &a, const mat3 &b) {
    mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    return r;
}

constexpr mat3 inverse(const mat3 &a) {
    const auto &m = a.m;
    mat3 c{};  // the adjugate, cofactors transposed
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            c.m[i][j] = m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0];
        }
    const double det = m[0][0] * c.m[0][0] + m[0][1] * c.m[1][0] + m[0][2] * c.m[2][0];
    for (auto &row : c.m)
        for (double &x : row) x /= det;
    return c;
}

// XYZ of a chromaticity at luminance 1.
constexpr vec3 from_xy(double x, double y) { return {{x / y, 1.0, (1.0 - x - y) / y}}; }

constexpr double kPrimaryXy[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
constexpr double kWhiteXy[2] = {0.3127, 0.3290};
// The connection space's white as every ICC profile encodes it.
constexpr vec3 kD50 = {{0.9642, 1.0, 0.8249}};
// Bradford's cone response matrix.
constexpr mat3 kBradford = {{{0.8951, 0.2664, -0.1614},
                             {-0.7502, 1.7135, 0.0367},
                             {0.0389, -0.0685, 1.0296}}};

// Linear RGB to XYZ under D65: the primaries as columns, each scaled so
// that the three add up to the white.
constexpr mat3 rgb_to_xyz_d65() {
    mat3 p{};
    for (int c = 0; c < 3; ++c) {
        const vec3 xyz = from_xy(kPrimaryXy[c][0], kPrimaryXy[c][1]);
        for (int r = 0; r < 3; ++r) p.m[r][c] = xyz.v[r];
    }
    const vec3 s = mul(inverse(p), from_xy(kWhiteXy[0], kWhiteXy[1]));
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) p.m[r][c] *= s.v[c];
    return p;
}

// The Bradford adaptation from D65 to D50.
constexpr mat3 d65_to_d50() {
    const vec3 src = mul(kBradford, from_xy(kWhiteXy[0], kWhiteXy[1]));
    const vec3 dst = mul(kBradford, kD50);
    mat3 gain{};
    for (int i = 0; i < 3; ++i) gain.m[i][i] = dst.v[i] / src.v[i];
    return mul(inverse(kBradford), mul(gain, kBradford));
}

// t^(1/5) for t in (0, 1] by Newton's method from 1: the iterates fall
// monotonically onto the root, so the first that does not fall ends it.
constexpr double fifth_root(double t) {
    double r = 1.0;
    for (int i = 0; i < 200; ++i) {
        const double r2 = r * r, next = r - (r2 * r2 * r - t) / (5.0 * r2 * r2);
        if (!(next < r)) break;
        r = next;
    }
    return r;
}

// sRGB's tone curve: encoded value v in [0, 1] to linear light.
constexpr double srgb_to_linear(double v) {
    if (v <= 0.04045) return v / 12.92;
    const double t = (v + 0.055) / 1.055, r = fifth_root(t);
    return t * t * r * r;  // t^2.4 = t^2 * (t^(1/5))^2
}

constexpr std::int32_t s15f16(double x) {
    const double scaled = x * 65536.0;
    return scaled < 0 ? -static_cast<std::int32_t>(-scaled + 0.5)
                      : static_cast<std::int32_t>(scaled + 0.5);
}

constexpr char kDescription[] = "sRGB IEC61966-2.1";
constexpr char kCopyright[] = "No copyright, use freely";
constexpr std::size_t kCurvePoints = 1024;
constexpr int kTags = 10;

constexpr std::size_t pad4(std::size_t n) { return (n + 3) & ~std::size_t(3); }

// Tag element sizes: textDescriptionType (ASCII with its NUL, an empty
// Unicode part, an empty 67-byte ScriptCode part), textType, XYZType,
// curveType, s15Fixed16ArrayType.
constexpr std::size_t kDescSize = 12 + sizeof kDescription + 8 + 3 + 67;
constexpr std::size_t kTextSize = 8 + sizeof kCopyright;
constexpr std::size_t kXyzSize = 20, kCurvSize = 12 + 2 * kCurvePoints, kSf32Size = 8 + 36;
constexpr std::size_t kTableEnd = 128 + 4 + 12 * kTags;
constexpr std::size_t kProfileSize = kTableEnd + pad4(kDescSize) + pad4(kTextSize) +
                                     4 * kXyzSize + kCurvSize + kSf32Size;

using profile = std::array<std::uint8_t, kProfileSize>;

struct writer {
    profile &p;
    std::size_t at = 0;
    constexpr void u8(std::uint32_t v) { p[at++] = static_cast<std::uint8_t>(v); }
    constexpr void u16(std::uint32_t v) { u8(v >> 8), u8(v); }
    constexpr void u32(std::uint32_t v) { u16(v >> 16), u16(v & 0xFFFF); }
    constexpr void sig(const char (&s)[5]) {
        for (int i = 0; i < 4; ++i) u8(static_cast<unsigned char>(s[i]));
    }
    constexpr void fixed(double x) { u32(static_cast<std::uint32_t>(s15f16(x))); }
    constexpr void xyz(const vec3 &c) {
        sig("XYZ "), u32(0);
        for (double x : c.v) fixed(x);
    }
    constexpr void align() {
        while (at % 4) u8(0);
    }
};

constexpr profile make_profile() {
    profile p{};
    writer w{p};
    // Header: size, no preferred engine, version 2.1, a display profile of
    // RGB into XYZ, a fixed date (the bytes never change), the signature,
    // no platform, flags, maker or attributes, perceptual intent, the
    // connection space's illuminant, no creator; the rest reserved.
    w.u32(kProfileSize), w.u32(0), w.u32(0x02100000);
    w.sig("mntr"), w.sig("RGB "), w.sig("XYZ ");
    for (std::uint32_t v : {2027u, 1u, 5u, 0u, 0u, 0u}) w.u16(v);
    w.sig("acsp");
    for (int i = 0; i < 7; ++i) w.u32(0);
    for (double x : kD50.v) w.fixed(x);
    w.at = 128;

    const mat3 chad = d65_to_d50();
    const mat3 rgb = mul(chad, rgb_to_xyz_d65());
    struct tag {
        char sig[5];
        std::size_t offset, size;
    };
    std::size_t at = kTableEnd;
    auto next = [&at](std::size_t size) {
        const std::size_t o = at;
        at += pad4(size);
        return o;
    };
    const std::size_t desc = next(kDescSize), cprt = next(kTextSize), wtpt = next(kXyzSize);
    const std::size_t rxyz = next(kXyzSize), gxyz = next(kXyzSize), bxyz = next(kXyzSize);
    const std::size_t curv = next(kCurvSize), chad_at = next(kSf32Size);
    const tag tags[kTags] = {{"desc", desc, kDescSize},   {"cprt", cprt, kTextSize},
                             {"wtpt", wtpt, kXyzSize},    {"rXYZ", rxyz, kXyzSize},
                             {"gXYZ", gxyz, kXyzSize},    {"bXYZ", bxyz, kXyzSize},
                             {"rTRC", curv, kCurvSize},   {"gTRC", curv, kCurvSize},
                             {"bTRC", curv, kCurvSize},   {"chad", chad_at, kSf32Size}};
    w.u32(kTags);
    for (const tag &t : tags) {
        for (int i = 0; i < 4; ++i) w.u8(static_cast<unsigned char>(t.sig[i]));
        w.u32(static_cast<std::uint32_t>(t.offset)), w.u32(static_cast<std::uint32_t>(t.size));
    }

    w.sig("desc"), w.u32(0), w.u32(sizeof kDescription);
    for (char c : kDescription) w.u8(static_cast<unsigned char>(c));
    w.at += 8 + 3 + 67;  // empty Unicode and ScriptCode parts: zeros
    w.align();
    w.sig("text"), w.u32(0);
    for (char c : kCopyright) w.u8(static_cast<unsigned char>(c));
    w.align();
    w.xyz(kD50);
    for (int c = 0; c < 3; ++c) w.xyz({{rgb.m[0][c], rgb.m[1][c], rgb.m[2][c]}});
    w.sig("curv"), w.u32(0), w.u32(kCurvePoints);
    for (std::size_t i = 0; i < kCurvePoints; ++i) {
        const double linear = srgb_to_linear(double(i) / double(kCurvePoints - 1));
        w.u16(static_cast<std::uint32_t>(linear * 65535.0 + 0.5));
    }
    w.sig("sf32"), w.u32(0);
    for (const auto &row : chad.m)
        for (double x : row) w.fixed(x);
    return p;
}

constexpr profile kProfile = make_profile();

}  // namespace

srgb_profile_bytes srgb_profile() { return {kProfile.data(), kProfile.size()}; }

}  // namespace pagino
