// The objects of a document and where they lie: numbering, plain objects,
// streams and the cross-reference that ends the file.  A document picks one
// of two file structures when it begins and keeps it: the stored mode's
// PDF 1.4 file, every object written where it comes and a classic
// cross-reference table, or the compact mode's PDF 1.5 file, whose objects
// that are no streams are gathered into deflated object streams and whose
// cross-reference is a stream itself.  The rest of the writer says what the
// objects hold, never how the file keeps them.
#ifndef PAGINO_PDF_OBJECTS_H
#define PAGINO_PDF_OBJECTS_H

#include "base/memory.h"
#include "base/output.h"
#include "pagino.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pagino {

// printf-style text appended to s.  Only %d, %ld, %u, %zu and %s are used,
// which do not depend on the locale, so every number the writer prints
// goes through here or through fixed2 (pdf/layout.h).
[[gnu::format(printf, 2, 3)]] void pdf_append(std::string &s, const char *fmt, ...);
// The same, written to out; false if the write fails.
[[gnu::format(printf, 2, 3)]] bool pdf_put(output_file *out, const char *fmt, ...);

// Every call returns PAGINO_OK or the status of a failure of the writer's
// (pdf/pdf.h).
class pdf_objects {
public:
    virtual ~pdf_objects() = default;
    pdf_objects(const pdf_objects &) = delete;
    pdf_objects &operator=(const pdf_objects &) = delete;

    // The file structure of a mode: stored (PDF 1.4) or compact (PDF 1.5);
    // classic: the compact mode's content in the stored mode's structure,
    // for archives that take no object or cross-reference streams.  Null if
    // memory runs out.  `expected` objects are given room at once.
    static std::unique_ptr<pdf_objects> make(bool compact, output_file *out, std::int32_t expected,
                                             bool classic = false);

    // The rules of archival documents, which the compact structure always
    // keeps: every stream's data followed by an end of line that its
    // /Length does not count, and a file identifier in every trailer.
    void keep_archival_rules() { framed_ = id_always_ = true; }

    // Writes the header.
    pagino_status start();
    // The next free object number, from 3 (1 and 2 are the catalog and the
    // page tree).  Documents are checked at their start to need no more
    // numbers than an int32_t holds.
    std::int32_t take_number() { return next_++; }
    // Numbers taken so far, entry 0 included: the cross-reference's size.
    std::int32_t size() const { return next_; }

    // An object that is no stream: text is its whole value.  May write out
    // an object stream: never call it while a stream is open.
    virtual pagino_status put_object(std::int32_t number, const char *text, std::size_t len) = 0;
    // A stream: dict is its whole dictionary, "<<" to ">>"; align (a power
    // of two, or 0) pads the dictionary with blanks so that the data start
    // at a multiple of it.  The data go to out() between the two calls;
    // data_ends_line: the data's own last byte ends its line.
    pagino_status begin_stream(std::int32_t number, const char *dict, std::size_t len,
                             std::uint64_t align = 0);
    virtual pagino_status end_stream(bool data_ends_line = false) = 0;
    // The cross-reference and the trailer, naming the catalog (root_obj)
    // and the information dictionary (info_obj, 0: none) whose text was
    // info_dict.
    virtual pagino_status finish(const std::string &info_dict, std::int32_t info_obj, std::int32_t root_obj) = 0;

    output_file *out() const { return out_; }

protected:
    pdf_objects(output_file *out, char version) : out_(out), version_(version) {}
    // Room in offsets_ for object `number`.
    bool reserve(std::int32_t number);
    // The file identifier of a document with an information dictionary.
    std::string file_id(const std::string &info_dict) const;

    // Where the data's own last byte ends its line, the stream may end
    // after it, unless framed.
    int end_of_line_skip(bool data_ends_line) const { return data_ends_line && !framed_ ? 1 : 0; }

    output_file *out_;
    char version_;                       // the header's minor version digit
    bool framed_ = false, id_always_ = false;
    std::int32_t next_ = 3;              // the next number to take
    malloc_ptr<std::uint64_t> offsets_;  // each object's place (see the modes)
    std::size_t cap_ = 0;                // entries offsets_ has room for
};

}  // namespace pagino

#endif
