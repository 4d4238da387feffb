// The EXIF block reader on bytes: as a bare TIFF structure, and as a JPEG
// APP1 payload.  What it gives must be in its promised ranges, and the
// placement matrix for the orientation it finds must cover the box.
#include "exif/exif.h"
#include "pdf/layout.h"

#include <cmath>
#include <cstdint>

using namespace pagino;

namespace {

void check(const exif_info &e) {
    if (e.orientation < 0 || e.orientation > 8) __builtin_trap();
    if (!(e.x_res >= 0) || !(e.y_res >= 0) || !std::isfinite(e.x_res) || !std::isfinite(e.y_res))
        __builtin_trap();
    if (e.res_unit != 0 && e.res_unit != 2 && e.res_unit != 3) __builtin_trap();
    double m[6];
    orientation_matrix(e.orientation, 3, 2, m);
    if (std::fabs(m[0] * m[3] - m[1] * m[2]) != 6) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    exif_info e;
    bool ok = exif_parse(data, size, &e);
    check(e);
    if (!ok && (e.orientation || e.x_res != 0 || e.y_res != 0 || e.res_unit)) __builtin_trap();
    exif_from_jpeg_app1(data, size, &e);
    check(e);
    return 0;
}
