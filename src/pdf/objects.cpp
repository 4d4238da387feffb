// What both file structures share: the header, object numbers and their
// offsets, the opening of a stream object, the file identifier; and the
// stored mode's structure itself, the plain one of PDF 1.4: each object
// written at once where it comes, and a cross-reference table of one
// 20-byte line per object after the last.
#include "pdf/objects.h"

#include "pdf/pdf.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace pagino {

namespace {

// The header: the version line, then a comment of four bytes above 127 so
// that transfer programs take the file as binary.
constexpr unsigned char kHeader[15] = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n',
                                       '%', 0xE2, 0xE3, 0xCF, 0xD3, '\n'};

// An xref entry holds a ten-digit offset.
constexpr std::uint64_t kMaxDocument = 9999999999ull;

// The stored mode's structure.
class stored_objects final : public pdf_objects {
public:
    explicit stored_objects(output_file *out) : pdf_objects(out, '4') {}

    pagino_status put_object(std::int32_t number, const char *text, std::size_t len) override {
        if (!reserve(number)) return PAGINO_STATUS_OUT_OF_MEMORY;
        offsets_.get()[number] = out_->offset();
        return pdf_put(out_, "%d 0 obj\n", number) && out_->write(text, len) && out_->write("\nendobj\n", 8)
                   ? PAGINO_OK
                   : PAGINO_STATUS_OUTPUT_WRITE;
    }

    pagino_status end_stream(bool data_ends_line) override {
        static constexpr char kEnd[] = "\nendstream\n\nendobj\n";
        const int skip = end_of_line_skip(data_ends_line);
        return out_->write(kEnd + skip, sizeof kEnd - 1 - std::size_t(skip)) ? PAGINO_OK : PAGINO_STATUS_OUTPUT_WRITE;
    }

    pagino_status finish(const std::string &info_dict, std::int32_t info_obj, std::int32_t root_obj) override {
        output_file *out = out_;
        const std::uint64_t xref = out->offset();
        const bool with_id = info_obj || id_always_;
        const std::string id = with_id ? file_id(info_dict) : std::string();
        bool ok = pdf_put(out, "xref\n0 %d\n", next_) && out->write("0000000000 65535 f \n", 20);
        for (std::int32_t n = 1; ok && n < next_; ++n)
            ok = pdf_put(out, "%010ld 00000 n \n", static_cast<long>(offsets_.get()[n]));
        if (info_obj)
            ok = ok && pdf_put(out, "trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R /ID [<%s> <%s>] >>\n"
                                    "startxref\n%ld\n%%%%EOF\n",
                               next_, root_obj, info_obj, id.c_str(), id.c_str(), static_cast<long>(xref));
        else if (with_id)
            ok = ok && pdf_put(out, "trailer\n<< /Size %d /Root %d 0 R /ID [<%s> <%s>] >>\nstartxref\n%ld\n%%%%EOF\n",
                               next_, root_obj, id.c_str(), id.c_str(), static_cast<long>(xref));
        else
            ok = ok && pdf_put(out, "trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%ld\n%%%%EOF\n", next_,
                               root_obj, static_cast<long>(xref));
        if (!ok) return PAGINO_STATUS_OUTPUT_WRITE;
        return out->offset() > kMaxDocument ? PAGINO_STATUS_DOCUMENT_TOO_LARGE : PAGINO_OK;
    }
};

}  // namespace

// Defined in objects_compact.cpp.
std::unique_ptr<pdf_objects> make_compact_objects(output_file *out);

void pdf_append(std::string &s, const char *fmt, ...) {
    char local[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(local, sizeof local, fmt, ap);
    va_end(ap);
    // Every text formatted here is short: numbers and fixed words.
    if (n > 0) s.append(local, std::size_t(n) < sizeof local ? std::size_t(n) : sizeof local - 1);
}

bool pdf_put(output_file *out, const char *fmt, ...) {
    char local[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(local, sizeof local, fmt, ap);
    va_end(ap);
    if (n < 0) return false;
    return out->write(local, std::size_t(n) < sizeof local ? std::size_t(n) : sizeof local - 1);
}

std::unique_ptr<pdf_objects> pdf_objects::make(bool compact, output_file *out, std::int32_t expected,
                                               bool classic) {
    std::unique_ptr<pdf_objects> made(compact && !classic ? make_compact_objects(out).release()
                                                          : new (std::nothrow) stored_objects(out));
    if (!made) return made;
    if (compact) made->keep_archival_rules();
    made->offsets_.reset(static_cast<std::uint64_t *>(
        std::calloc(static_cast<std::size_t>(expected), sizeof(std::uint64_t))));
    if (!made->offsets_) return nullptr;
    made->cap_ = static_cast<std::size_t>(expected);
    return made;
}

pagino_status pdf_objects::start() {
    unsigned char header[sizeof kHeader];
    std::memcpy(header, kHeader, sizeof kHeader);
    header[7] = static_cast<unsigned char>(version_);
    return out_->write(header, sizeof header) ? PAGINO_OK : PAGINO_STATUS_OUTPUT_WRITE;
}

bool pdf_objects::reserve(std::int32_t number) {
    const std::size_t need = static_cast<std::size_t>(number) + 1;
    if (need <= cap_) return true;
    std::size_t cap = cap_ < 64 ? 64 : cap_;
    while (cap < need) cap *= 2;
    auto *grown = static_cast<std::uint64_t *>(std::realloc(offsets_.get(), cap * sizeof(std::uint64_t)));
    if (!grown) return false;
    (void)offsets_.release();
    offsets_.reset(grown);
    std::memset(grown + cap_, 0, (cap - cap_) * sizeof(std::uint64_t));
    cap_ = cap;
    return true;
}

pagino_status pdf_objects::begin_stream(std::int32_t number, const char *dict, std::size_t len,
                                      std::uint64_t align) {
    if (!reserve(number)) return PAGINO_STATUS_OUT_OF_MEMORY;
    output_file *out = out_;
    offsets_.get()[number] = out->offset();
    bool ok = pdf_put(out, "%d 0 obj\n", number);
    // The blanks go before the dictionary's closing ">>".
    std::uint64_t pad = 0;
    if (align && len >= 2) {
        const std::uint64_t data_at = out->offset() + len + 8;  // "\nstream\n"
        pad = (align - data_at % align) % align;
        ok = ok && out->write(dict, len - 2);
        dict += len - 2;
        len = 2;
    }
    static constexpr char kBlanks[64] = "                                                               ";
    for (std::uint64_t left = pad; ok && left > 0; left -= std::min<std::uint64_t>(left, 63))
        ok = out->write(kBlanks, static_cast<std::size_t>(std::min<std::uint64_t>(left, 63)));
    ok = ok && out->write(dict, len) && out->write("\nstream\n", 8);
    return ok ? PAGINO_OK : PAGINO_STATUS_OUTPUT_WRITE;
}

// 16 bytes that the same inputs always give and other documents almost
// never do, from the information dictionary and where every object lies
// (two 64-bit FNV-1a hashes of different seeds), as hex.
std::string pdf_objects::file_id(const std::string &dict) const {
    std::uint64_t h[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
    auto mix = [&](const void *p, std::size_t len) {
        const auto *b = static_cast<const std::uint8_t *>(p);
        for (std::size_t i = 0; i < len; ++i)
            for (std::uint64_t &v : h) v = (v ^ b[i]) * 0x100000001b3ull;
    };
    mix(dict.data(), dict.size());
    for (std::int32_t i = 0; i < next_; ++i) {
        std::uint8_t le[8];
        for (int k = 0; k < 8; ++k) le[k] = static_cast<std::uint8_t>(offsets_.get()[i] >> (8 * k));
        mix(le, 8);
    }
    h[1] ^= h[0] >> 29;  // the two seeds alone would move together
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (std::uint64_t v : h)
        for (int k = 15; k >= 0; --k) hex += kDigits[(v >> (4 * k)) & 15];
    return hex;
}

}  // namespace pagino
