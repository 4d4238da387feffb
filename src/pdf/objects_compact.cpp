// The compact mode's file structure (PDF 1.5).  Every object that is no
// stream (page dictionaries, shared values, the catalog, the page tree and
// the information dictionary) is gathered into an object stream, written
// deflated once it holds kObjStmObjects objects or kObjStmBytes bytes;
// streams go out where they come, as the format requires.  A
// cross-reference stream at the end says where each object lies, in the
// narrowest fields that hold the numbers, predicted where that is shorter.
#include "flate/deflate.h"
#include "pdf/objects.h"
#include "pdf/pdf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace pagino {

namespace {

// An xref entry of a classic table holds a ten-digit offset; the compact
// documents keep the same bound.
constexpr std::uint64_t kMaxDocument = 9999999999ull;

// An object inside an object stream is recorded among the offsets as this
// flag, the stream's number shifted by kStreamShift and its index.
constexpr std::uint64_t kInStream = std::uint64_t{1} << 63;
constexpr int kStreamShift = 24;
constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kStreamShift) - 1;

// An object stream is written once it holds this many objects or bytes:
// page dictionaries differ in a few digits, so a stream of many deflates to
// a small part of their text, while the writer holds only this much.
constexpr std::int32_t kObjStmObjects = 200;
constexpr std::size_t kObjStmBytes = 48 * 1024;

class compact_objects final : public pdf_objects {
public:
    explicit compact_objects(output_file *out) : pdf_objects(out, '5') { keep_archival_rules(); }

    pagino_status put_object(std::int32_t number, const char *text, std::size_t len) override;
    pagino_status end_stream(bool data_ends_line) override {
        static constexpr char kEnd[] = "\nendstream\nendobj\n";
        const int skip = end_of_line_skip(data_ends_line);
        return out_->write(kEnd + skip, sizeof kEnd - 1 - std::size_t(skip)) ? PAGINO_OK : PAGINO_STATUS_OUTPUT_WRITE;
    }
    pagino_status finish(const std::string &info_dict, std::int32_t info_obj, std::int32_t root_obj) override;

private:
    // The gathered objects as one deflated object stream.
    pagino_status flush();
    // The cross-reference table's rows in fields w2 and w3 wide, as they
    // are (plain) and under the PNG Up predictor (up).
    void xref_rows(std::uint8_t *plain, std::uint8_t *up, int w2, int w3) const;

    // The object stream being gathered (its number, 0 when none is open),
    // its objects' texts and its index of number-offset pairs.
    std::int32_t objstm_obj_ = 0, objstm_n_ = 0;
    std::string objstm_, objstm_index_;
    malloc_ptr<std::uint8_t> zbuf_;  // deflated object streams on their way out
    std::uint64_t zbuf_cap_ = 0;
};

pagino_status compact_objects::put_object(std::int32_t number, const char *text, std::size_t len) {
    if (!reserve(number)) return PAGINO_STATUS_OUT_OF_MEMORY;
    try {
        if (!objstm_obj_) {
            objstm_obj_ = take_number();
            if (!reserve(objstm_obj_)) return PAGINO_STATUS_OUT_OF_MEMORY;
        }
        offsets_.get()[number] =
            kInStream | (std::uint64_t(objstm_obj_) << kStreamShift) | std::uint64_t(objstm_n_);
        pdf_append(objstm_index_, "%d %zu ", number, objstm_.size());
        objstm_.append(text, len);
        objstm_ += '\n';
    } catch (const std::bad_alloc &) {
        return PAGINO_STATUS_OUT_OF_MEMORY;
    }
    if (++objstm_n_ >= kObjStmObjects || objstm_.size() >= kObjStmBytes) return flush();
    return PAGINO_OK;
}

pagino_status compact_objects::flush() {
    if (!objstm_n_) return PAGINO_OK;
    try {
        const std::size_t first = objstm_index_.size();
        objstm_index_ += objstm_;
        const std::uint64_t n = objstm_index_.size();
        const std::uint64_t bound = zdeflate_bound(n);
        if (bound > zbuf_cap_) {
            zbuf_.reset(static_cast<std::uint8_t *>(std::malloc(bound)));
            zbuf_cap_ = zbuf_ ? bound : 0;
            if (!zbuf_) return PAGINO_STATUS_OUT_OF_MEMORY;
        }
        const std::uint64_t z =
            zdeflate(reinterpret_cast<const std::uint8_t *>(objstm_index_.data()), n, 0, zbuf_.get());
        if (!z) return PAGINO_STATUS_OUT_OF_MEMORY;
        char dict[128];
        const int d = std::snprintf(dict, sizeof dict, "<</Type/ObjStm/N %d/First %zu/Filter/FlateDecode/Length %zu>>",
                                    objstm_n_, first, static_cast<std::size_t>(z));
        const std::int32_t number = objstm_obj_;
        objstm_obj_ = 0;
        objstm_n_ = 0;
        objstm_.clear();
        objstm_index_.clear();
        if (pagino_status failed = begin_stream(number, dict, std::size_t(d))) return failed;
        if (!out_->write(zbuf_.get(), z)) return PAGINO_STATUS_OUTPUT_WRITE;
        return end_stream(false);
    } catch (const std::bad_alloc &) {
        return PAGINO_STATUS_OUT_OF_MEMORY;
    }
}

void compact_objects::xref_rows(std::uint8_t *plain, std::uint8_t *up, int w2, int w3) const {
    const std::size_t row = std::size_t(1 + w2 + w3), rows = std::size_t(next_);
    const std::uint64_t *offsets = offsets_.get();
    auto put_field = [](std::uint8_t *p, std::uint64_t v, int w) {
        for (int k = w - 1; k >= 0; --k, v >>= 8) p[k] = static_cast<std::uint8_t>(v);
    };
    for (std::size_t i = 0; i < rows; ++i) {
        std::uint8_t *e = plain + i * row;
        const std::uint64_t v = offsets[i];
        if (i == 0 || v == 0) {
            // Entry 0 heads the list of free objects.
            e[0] = 0;
            put_field(e + 1, 0, w2);
            put_field(e + 1 + w2, i == 0 ? ~std::uint64_t{0} : 0, w3);
        } else if (v & kInStream) {
            e[0] = 2;
            put_field(e + 1, (v & ~kInStream) >> kStreamShift, w2);
            put_field(e + 1 + w2, v & kIndexMask, w3);
        } else {
            e[0] = 1;
            put_field(e + 1, v, w2);
            put_field(e + 1 + w2, 0, w3);
        }
        // The PNG Up predictor: offsets that grow by little differ in their
        // low bytes only.
        std::uint8_t *u = up + i * (row + 1);
        u[0] = 2;
        for (std::size_t k = 0; k < row; ++k)
            u[1 + k] = static_cast<std::uint8_t>(e[k] - (i ? (e - row)[k] : 0));
    }
}

pagino_status compact_objects::finish(const std::string &info_dict, std::int32_t info_obj, std::int32_t root_obj) {
    if (pagino_status failed = flush()) return failed;
    output_file *out = out_;
    const std::int32_t xref_obj = take_number();
    if (!reserve(xref_obj)) return PAGINO_STATUS_OUT_OF_MEMORY;
    const std::uint64_t xref = out->offset();
    std::uint64_t *offsets = offsets_.get();
    offsets[xref_obj] = xref;
    // The narrowest fields that hold every offset, object stream number and
    // index.
    std::uint64_t widest = 0, most_index = 0;
    for (std::int32_t i = 1; i < next_; ++i) {
        const std::uint64_t v = offsets[i];
        if (v & kInStream) {
            widest = std::max(widest, (v & ~kInStream) >> kStreamShift);
            most_index = std::max(most_index, v & kIndexMask);
        } else {
            widest = std::max(widest, v);
        }
    }
    int w2 = 1, w3 = 1;
    while (w2 < 8 && (widest >> (8 * w2)) != 0) ++w2;
    while (w3 < 8 && (most_index >> (8 * w3)) != 0) ++w3;
    const std::size_t row = std::size_t(1 + w2 + w3), rows = std::size_t(next_);
    malloc_ptr<std::uint8_t> table(static_cast<std::uint8_t *>(std::malloc(rows * (2 * row + 1))));
    const std::uint64_t bound = zdeflate_bound(rows * (row + 1));
    malloc_ptr<std::uint8_t> z(static_cast<std::uint8_t *>(std::malloc(2 * bound)));
    if (!table || !z) return PAGINO_STATUS_OUT_OF_MEMORY;
    std::uint8_t *plain = table.get(), *up = plain + rows * row;
    xref_rows(plain, up, w2, w3);
    const std::uint64_t z_plain = zdeflate(plain, rows * row, 0, z.get());
    const std::uint64_t z_up = zdeflate(up, rows * (row + 1), row + 1, z.get() + bound);
    if (!z_plain || !z_up) return PAGINO_STATUS_OUT_OF_MEMORY;
    // The shortest of the table as it is (a small document's), deflated,
    // or predicted and deflated, with the entries each needs.
    char parms[64];
    const int p = std::snprintf(parms, sizeof parms, "/DecodeParms<</Predictor 12/Columns %zu>>", row);
    static constexpr char kFlate[] = "/Filter/FlateDecode";
    const std::uint64_t costs[3] = {rows * row, z_plain + sizeof kFlate - 1,
                                    z_up + sizeof kFlate - 1 + std::uint64_t(p)};
    const int form = costs[1] < costs[0] ? (costs[2] < costs[1] ? 2 : 1) : costs[2] < costs[0] ? 2 : 0;
    const std::uint8_t *data[3] = {plain, z.get(), z.get() + bound};
    const std::uint64_t size[3] = {rows * row, z_plain, z_up};
    try {
        std::string dict;
        pdf_append(dict, "<</Type/XRef/Size %d/W[1 %d %d]/Root %d 0 R", next_, w2, w3, root_obj);
        if (info_obj) pdf_append(dict, "/Info %d 0 R", info_obj);
        const std::string id = file_id(info_dict);
        pdf_append(dict, "/ID[<%s><%s>]", id.c_str(), id.c_str());
        if (form) dict += kFlate;
        if (form == 2) dict.append(parms, std::size_t(p));
        pdf_append(dict, "/Length %zu>>", static_cast<std::size_t>(size[form]));
        if (pagino_status failed = begin_stream(xref_obj, dict.data(), dict.size())) return failed;
    } catch (const std::bad_alloc &) {
        return PAGINO_STATUS_OUT_OF_MEMORY;
    }
    const bool ok = out->write(data[form], size[form]) && !end_stream(false) &&
                    pdf_put(out, "startxref\n%ld\n%%%%EOF\n", static_cast<long>(xref));
    if (!ok) return PAGINO_STATUS_OUTPUT_WRITE;
    return out->offset() > kMaxDocument ? PAGINO_STATUS_DOCUMENT_TOO_LARGE : PAGINO_OK;
}

}  // namespace

std::unique_ptr<pdf_objects> make_compact_objects(output_file *out) {
    return std::unique_ptr<pdf_objects>(new (std::nothrow) compact_objects(out));
}

}  // namespace pagino
