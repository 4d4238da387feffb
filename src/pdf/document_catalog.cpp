// The objects after the last page: the outline, an archival document's
// metadata and output intent, the catalog that names them all with the
// page labels and viewer preferences, the page tree, and the information
// dictionary.  A document without any of these writes exactly the catalog
// and dictionary it always has: every addition here is made only when its
// setting is.
#include "pdf/archive.h"
#include "pdf/compact.h"
#include "pdf/page.h"
#include "pdf/pdf.h"
#include "pdf/text.h"

#include <string>

namespace pagino {

namespace {

// The output intent every archival document carries: its pictures are
// sRGB unless their own profile says otherwise, and a reader that needs a
// destination takes this one.
constexpr const char *kIntentName = "(sRGB IEC61966-2.1)";

std::string producer_text() { return "libpagino " PAGINO_VERSION_TEXT; }

// An archive holds the information dictionary's date and the metadata's
// against each other as instants, and a date without a time zone is none:
// validators read one copy in the machine's zone and the other in UTC.  So
// an archival document takes such a date as UTC in both.
std::string archival_date(const std::string &text) {
    if (text.empty()) return text;
    std::size_t i = 2;  // after "D:"
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i == text.size() ? text + "Z" : text;
}

// "/Outlines N 0 R" after writing the outline's objects: a root and one
// item per bookmark, each to its page fitted in the window.
pagino_status put_outline(pdf_objects *objects, const std::vector<pdf_bookmark> &marks,
                        const std::int32_t *page_obj, std::string *extras) {
    const std::int32_t root = objects->take_number();
    const auto n = static_cast<std::int32_t>(marks.size());
    const std::int32_t first = objects->size();
    for (std::int32_t i = 0; i < n; ++i) objects->take_number();
    for (std::int32_t i = 0; i < n; ++i) {
        std::string item = "<</Title" + marks[std::size_t(i)].title;
        pdf_append(item, "/Parent %d 0 R", root);
        if (i > 0) pdf_append(item, "/Prev %d 0 R", first + i - 1);
        if (i + 1 < n) pdf_append(item, "/Next %d 0 R", first + i + 1);
        pdf_append(item, "/Dest[%d 0 R/Fit]>>", page_obj[marks[std::size_t(i)].page]);
        if (pagino_status failed = objects->put_object(first + i, item.data(), item.size())) return failed;
    }
    std::string text;
    pdf_append(text, "<</Type/Outlines/First %d 0 R/Last %d 0 R/Count %d>>", first, first + n - 1, n);
    if (pagino_status failed = objects->put_object(root, text.data(), text.size())) return failed;
    pdf_append(*extras, "/Outlines %d 0 R", root);
    return PAGINO_OK;
}

pagino_status put_stream(pdf_objects *objects, std::int32_t number, const std::string &dict,
                       const std::uint8_t *data, std::size_t size) {
    if (pagino_status failed = objects->begin_stream(number, dict.data(), dict.size())) return failed;
    if (!objects->out()->write(data, size)) return PAGINO_STATUS_OUTPUT_WRITE;
    return objects->end_stream(false);
}

// The metadata stream (never filtered: an archive reads it without a PDF
// reader) and the output intent with its profile.
pagino_status put_archival(pdf_objects *objects, pdfa_level level, bool compact, const pdf_info &info,
                         std::string *extras) {
    xmp_fields f;
    f.part = pdfa_part(level);
    f.conformance = pdfa_conformance(level);
    f.title = info.texts[0], f.author = info.texts[1], f.subject = info.texts[2];
    f.keywords = info.texts[3], f.creator = info.texts[4];
    f.producer = producer_text();
    // The document is made when it is written: its modification date is
    // its creation date.
    f.create_date = f.modify_date = archival_date(info.texts[5]);
    const std::string xmp = xmp_packet(f);
    const std::int32_t meta = objects->take_number();
    std::string dict;
    pdf_append(dict, "<</Type/Metadata/Subtype/XML/Length %zu>>", xmp.size());
    if (pagino_status failed = put_stream(objects, meta, dict,
                                        reinterpret_cast<const std::uint8_t *>(xmp.data()), xmp.size()))
        return failed;

    const srgb_profile_bytes srgb = srgb_profile();
    const std::int32_t profile = objects->take_number();
    dict.clear();
    if (compact) {
        pdf_blob z;
        if (!pdf_compact_icc(srgb.data, srgb.size, &z)) return PAGINO_STATUS_OUT_OF_MEMORY;
        pdf_append(dict, "<</N 3/Filter/FlateDecode/Length %zu>>", static_cast<std::size_t>(z.size));
        if (pagino_status failed = put_stream(objects, profile, dict, z.data, static_cast<std::size_t>(z.size))) return failed;
    } else {
        pdf_append(dict, "<</N 3/Length %zu>>", srgb.size);
        if (pagino_status failed = put_stream(objects, profile, dict, srgb.data, srgb.size)) return failed;
    }
    pdf_append(*extras, "/Metadata %d 0 R", meta);
    *extras += "/OutputIntents[<</Type/OutputIntent/S/GTS_PDFA1/OutputConditionIdentifier";
    *extras += kIntentName;
    *extras += "/Info";
    *extras += kIntentName;
    pdf_append(*extras, "/RegistryName(http://www.color.org)/DestOutputProfile %d 0 R>>]", profile);
    return PAGINO_OK;
}

// Page labels, the page layout and mode, and the viewer preferences.
void put_presentation(const pdf_options &o, std::int32_t pages, std::string *extras) {
    if (o.roman_pages > 0) {
        *extras += o.roman_upper ? "/PageLabels<</Nums[0<</S/R>>" : "/PageLabels<</Nums[0<</S/r>>";
        if (o.roman_pages < pages) {
            pdf_append(*extras, "%d<</S/D", o.roman_pages);
            if (o.arabic_start != 1) pdf_append(*extras, "/St %d", o.arabic_start);
            *extras += ">>";
        }
        *extras += "]>>";
    }
    static constexpr const char *kLayouts[] = {"", "SinglePage", "OneColumn", "TwoPageLeft", "TwoPageRight"};
    static constexpr const char *kModes[] = {"", "UseNone", "UseOutlines", "FullScreen"};
    if (o.layout != page_layout::unset) *extras += std::string("/PageLayout/") + kLayouts[int(o.layout)];
    if (o.mode != page_mode::unset) *extras += std::string("/PageMode/") + kModes[int(o.mode)];
    if (!o.viewer_preferences()) return;
    *extras += "/ViewerPreferences<<";
    if (o.direction != reading_direction::unset)
        *extras += o.direction == reading_direction::r2l ? "/Direction/R2L" : "/Direction/L2R";
    if (o.fit_window) *extras += "/FitWindow true";
    if (o.center_window) *extras += "/CenterWindow true";
    if (o.display_title) *extras += "/DisplayDocTitle true";
    *extras += ">>";
}

}  // namespace

pagino_status pdf_document::put_catalog(std::int32_t root) {
    std::string extras;
    if (!bookmarks_.empty())
        if (pagino_status failed = put_outline(objects_.get(), bookmarks_, page_obj_.get(), &extras)) return failed;
    if (options_.pdfa != pdfa_level::none)
        if (pagino_status failed = put_archival(objects_.get(), options_.pdfa, compact_, *info_, &extras))
            return failed;
    put_presentation(options_, pages_, &extras);
    // The header of a stored document says PDF 1.4, a compact one's 1.5.
    std::string catalog = catalog_text(compact_, user_unit_ ? 6 : jpx_ && !compact_ ? 5 : 0);
    catalog.insert(catalog.size() - (compact_ ? 2 : 3), extras);
    if (pagino_status failed = objects_->put_object(root, catalog.data(), catalog.size())) return failed;
    const std::string tree = page_tree_text(page_obj_.get(), pages_, compact_);
    return objects_->put_object(2, tree.data(), tree.size());
}

std::string pdf_document::info_text() const {
    if (!info_) return {};
    const bool archival = options_.pdfa != pdfa_level::none;
    const std::string date = archival_date(info_->texts[5]);
    const std::string date_token = archival && !date.empty() ? pdf_text_string(date.data(), date.size()) : info_->values[5];
    std::string dict = "<<";
    for (int k = 0; k < pdf_info::kKeys; ++k)
        if (!info_->values[k].empty()) {
            dict += " /";
            dict += pdf_info::kNames[k];
            dict += ' ';
            dict += k == 5 ? date_token : info_->values[k];
        }
    if (archival) {
        const std::string producer = producer_text();
        dict += " /Producer " + pdf_text_string(producer.data(), producer.size());
        if (!date_token.empty()) dict += " /ModDate " + date_token;
    }
    dict += " >>";
    return dict;
}

bool pdf_document::stored_icc(const pdf_page &im) const {
    // A CMYK picture under the RGB output intent needs a profile of its
    // own; the front end refuses archival CMYK pages without one.
    return options_.pdfa != pdfa_level::none && (im.jpeg_components == 4 || im.cmyka) && im.icc &&
           icc_components(im.icc, im.icc_len) == 4;
}

}  // namespace pagino
