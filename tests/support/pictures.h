// Helpers for the tests of the decoders that hand out a decoded_picture:
// its samples unpacked and its RGBA8 rendering, Pillow as the reference
// decoder, and the netpbm tools' sample table.
#ifndef PAGINO_TEST_PICTURES_H
#define PAGINO_TEST_PICTURES_H

#include "base/picture.h"
#include "support.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace pagino;

namespace testsupport {

// Every sample of the rows in order (colour then alpha, pixel by pixel), as
// numbers at the picture's depth; palette indices as they are.
std::vector<std::uint32_t> picture_samples(const decoded_picture &p);

// The picture as RGBA8, as a reader shows it: palettes looked up (an index
// past the end black, palette alpha applied), grey spread to RGB, samples
// below 8 bits scaled to 0..255, 16-bit samples by their high byte, a
// colour key made transparent.  CMYK is not handled (empty image).
image picture_rgba(const decoded_picture &p);

// The interpreter that has Pillow: Debian's, whatever else is first on PATH.
std::string python_with_pillow();
// Runs a Python program (given as text) with Pillow, arguments appended;
// its exit status, and its output in *out if given.
int run_python(const std::string &program, const std::string &args = "", std::string *out = nullptr);
// Pillow's decode of frame `frame` of a file, converted to RGBA8; an empty
// image if Pillow cannot read it.
image pillow_rgba(const std::string &path, int frame = 0);
// Pillow's frame count of a file (n_frames, 1 without it); -1 if it
// cannot read it.
int pillow_frames(const std::string &path);

// ImageMagick's decode of a file (its first picture) as RGBA8; an empty
// image if it cannot read it.
image magick_rgba(const std::string &path);

// netpbm's pamtable of a file, after pamdepth to maxval when maxval is not
// 0: the samples in order as numbers; empty if the tools refuse the file.
std::vector<std::uint32_t> netpbm_samples(const std::string &path, std::uint32_t maxval = 0);

}  // namespace testsupport

#endif
