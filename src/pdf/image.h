// What the image dictionaries of both modes share: the colour space of
// samples of a number of components, device or ICC-based, the dictionary
// of an ICC profile's stream, and a JPEG file's data as a stream.
#ifndef PAGINO_PDF_IMAGE_H
#define PAGINO_PDF_IMAGE_H

#include "pdf/objects.h"
#include "pdf/pdf.h"

#include <cstdint>
#include <string>

namespace pagino {

// The colour space of samples of `components` components (1 grey, 3 RGB,
// 4 CMYK): the profile object icc_obj's where it is not 0, else the
// device's; with the /Decode entry that turns inverted CMYK inks (Adobe's
// JPEG files) the right way round.
std::string colour_space_text(int components, std::int32_t icc_obj, bool inverted_cmyk);

// The dictionary of a deflated ICC profile's stream.
std::string icc_dict_text(int components, std::uint64_t length);

// A JPEG page's data as stream object `number` under the dictionary given,
// from memory or copied from its file.
pagino_status put_jpeg_stream(pdf_objects *objects, const pdf_page &page, std::int32_t number,
                            const std::string &dict, std::uint64_t align);

// The decode parameters a JPEG page's dictionary names, with the blank
// that follows them in the stored mode ("" for none).
std::string dct_parms_text(const pdf_page &page, bool compact);

// The whole dictionary of a passthrough page's image (page.passed), in the
// mode's spelling, and its stream written under it: the head, then the
// data from memory or copied from its file.
std::string passthrough_dict_text(const pdf_page &page, bool compact);
pagino_status put_passthrough_stream(pdf_objects *objects, const pdf_page &page, std::int32_t number,
                                     const std::string &dict, std::uint64_t align);

}  // namespace pagino

#endif
