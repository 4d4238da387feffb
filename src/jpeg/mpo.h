// Multi-picture JPEG files (MPO, from stereo cameras and phones): several
// JPEG pictures one after another, the first carrying an APP2 "MPF"
// segment whose MP Index IFD lists each picture's size and offset.
#ifndef PAGINO_JPEG_MPO_H
#define PAGINO_JPEG_MPO_H

#include "base/memory.h"

#include <cstdint>

namespace pagino {

// One picture's bytes in the file: a whole JPEG stream.
struct mpo_picture {
    std::uint64_t at = 0, len = 0;
};

// The pictures that the MP Index IFD of a JPEG file lists, in its order,
// each checked to be a JPEG stream within the file (starting with SOI,
// ending with EOI).  Entries that fail the check are left out.  Returns the
// number kept, with *out holding them (malloc'd); 0, *out null, for a
// file with no usable index: no MPF segment, a damaged one, or a first
// entry that is not the file's own first picture (such a file is one JPEG
// as it stands).  0 too if memory runs out.
std::uint32_t mpo_pictures(const std::uint8_t *data, std::uint64_t size, malloc_ptr<mpo_picture> *out);

// Whether the headers of a JPEG file (its first bytes, up to the first
// scan at least) hold an MPF segment: the test that a file may hold more
// than one picture, before it is read whole for mpo_pictures.
bool mpo_has_index(const std::uint8_t *data, std::uint64_t size);

// The bytes to embed for the file's first picture: the first entry's range
// in a multi-picture file, else the whole file.
mpo_picture mpo_first_picture(const std::uint8_t *data, std::uint64_t size);

}  // namespace pagino

#endif
