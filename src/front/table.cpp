// The table of settings, and the calls that hand it out.  Every refusal,
// form and listing below is put together from the limits and the values
// while the library compiles (fixed_text), so that a value added to a list
// is taken by the parser, listed by the tool's help, its manual and
// completions and the bindings' types, and named in the refusals, with no
// other edit.
#include "front/table.h"

#include "front/fixed_text.h"
#include "front/parse.h"
#include "pdf/layout.h"
#include "pdf/options.h"
#include "pdf/pdf.h"

#include <strings.h>

#include <iterator>

namespace pagino {

namespace {

using value = pagino_setting_value;

// The parameters follow the order the lists read best in, not the record's: number comes before
// help here but after it in the record. The size of the record goes first. With flags left at 0
// the value is one the parser takes and the listings show.
constexpr value val(const char *text, std::int32_t number, const char *help,
                    std::uint32_t flags = 0) {
    return {sizeof(value), text, help, number, flags};
}

// A second spelling of a listed value: value_named finds it, the listings leave it out, and its
// help is empty. It belongs after the listed value of the same number, because value_numbered
// returns the first match: 1 in kSwitch has to give "on", not "yes".
constexpr value alias(const char *text, std::int32_t number) {
    return val(text, number, "", PAGINO_VALUE_ALIAS);
}

// Forms pass this test, so "WxH" or "V:H" appear in the texts shown to users although value_named
// never matches them.
constexpr bool listed(const value &v) {
    return !(v.flags & (PAGINO_VALUE_ALIAS | PAGINO_VALUE_MEMBER));
}

constexpr std::size_t kText = 256;  // room for any text made here
using text = fixed_text<kText>;

// The listed values, "a, b or c" with sep and last as given.
constexpr text &join(text &t, std::span<const value> values, const char *sep, const char *last) {
    // The listed values are counted first, so that the second pass knows which one is last. Both
    // count and i pass over the unlisted ones: kSwitch has eight entries of which two count, so ",
    // " and " or " give "on or off", and "|" for both gives "on|off".
    std::size_t count = 0, i = 0;
    for (const value &v : values) count += listed(v);
    for (const value &v : values) {
        if (!listed(v)) continue;
        // The separator goes before a value, never after it, so a list of one gets none: kThreads
        // gives plain "auto". When i + 1 reaches count the value is the final one and last is used
        // in place of sep.
        if (i) t.add(i + 1 == count ? last : sep);
        t.add(v.text);
        ++i;
    }
    // The caller's own text comes back, so a lead added before the call stays in front and more
    // can be added behind.
    return t;
}

// Joins into an empty text. join returns a reference to the local t, and returning it by value
// copies the characters out before t is gone.
constexpr text listing(std::span<const value> values, const char *sep, const char *last) {
    text t;
    return join(t, values, sep, last);
}

// Does for the names in kLengthUnits what join does for values: adds to a text already begun and
// puts last before the final name. A unit added to kLengthUnits so reaches the refusals of paper,
// margin and gap.
constexpr text &units(text &t, const char *sep, const char *last) {
    const std::size_t count = std::size(kLengthUnits);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) t.add(i + 1 == count ? last : sep);
        t.add(kLengthUnits[i].name);
    }
    return t;
}

// No spaces are put around lead and tail, so they bring their own: "CxR of " ends in a blank and "
// columns and rows" begins with one. An empty tail ends the text at hi.
constexpr text whole_range(const char *lead, std::int64_t lo, std::int64_t hi, const char *tail) {
    text t;
    t.add(lead).add(lo).add(" to ").add(hi).add(tail);
    return t;
}

// ---- Values --------------------------------------------------------------------

constexpr value kSwitch[] = {
    val("on", 1, "yes"), val("off", 0, "no"), alias("yes", 1),  alias("no", 0),
    alias("true", 1),    alias("false", 0),   alias("1", 1),    alias("0", 0),
};

// The switch values with a third, auto, whose number is 2. The setting is still of the switch
// kind, since apply hands the number of the named value to set_option whatever it is. The tool
// preset reaches auto by this name, as the setting's tool default.
constexpr value kDpiFromFile[] = {
    val("on", 1, "each page at the resolution its file states, dpi for files that state none"),
    val("off", 0, "every page at dpi"),
    val("auto", kDpiFromFileAuto, "on until dpi is set, then off"),
    alias("yes", 1), alias("no", 0), alias("true", 1), alias("false", 0), alias("1", 1), alias("0", 0),
};

// The two presets differ here: the library's default is stored and the tool's is compact. Each
// default is a text that apply looks up in this list, so a renamed value must be renamed in the
// table too.
constexpr value kCompression[] = {
    val("stored", kPdfStored, "uncompressed RGB (or CMYK) pixels, in a PDF 1.4 file"),
    val("compact", kPdfCompact,
        "the smallest lossless form: PNG and TIFF data passed through or deflated, ICC profiles "
        "kept, in a PDF 1.5 file"),
};

constexpr value kOrder[] = {
    val("name", 0, "by name, case folded"),
    val("natural", 1, "digits read as numbers: p2 before p10"),
};

// Listed in the order people look for them; the numbers are PAGINO_ORIENTATION's.
constexpr value kOrientation[] = {
    val("portrait", static_cast<std::int32_t>(layout_orientation::portrait),
        "a wide paper turned upright"),
    val("landscape", static_cast<std::int32_t>(layout_orientation::landscape),
        "a tall paper turned on its side"),
    val("auto", static_cast<std::int32_t>(layout_orientation::automatic),
        "each page turned so that its long side runs along its image's"),
    val("as-given", static_cast<std::int32_t>(layout_orientation::as_given),
        "the paper as named or sized"),
};

// The numbers are the enumerators themselves, so the list works both ways: a text becomes a number
// for set_option, and setting_warning turns the layout's fit back into its keyword through
// value_numbered.
constexpr value kFit[] = {
    val("into", static_cast<std::int32_t>(layout_fit::into), "scaled up or down to fit whole"),
    val("shrink", static_cast<std::int32_t>(layout_fit::shrink), "only made smaller, to fit whole"),
    val("enlarge", static_cast<std::int32_t>(layout_fit::enlarge), "only made larger, to fit whole"),
    val("fill", static_cast<std::int32_t>(layout_fit::fill), "covering the area, cut at its edges"),
    val("exact", static_cast<std::int32_t>(layout_fit::exact), "stretched to the area"),
    val("none", static_cast<std::int32_t>(layout_fit::none), "at its resolution's size"),
};

// The one keyword setting whose form in the table is a plain word, POSITION, instead of the joined
// list; the nine keywords still appear in its refusal.
constexpr value kAlign[] = {
    val("center", static_cast<std::int32_t>(layout_align::center), "in the middle"),
    val("top", static_cast<std::int32_t>(layout_align::top), "at the top edge, centred across"),
    val("bottom", static_cast<std::int32_t>(layout_align::bottom), "at the bottom edge, centred across"),
    val("left", static_cast<std::int32_t>(layout_align::left), "at the left edge, centred up and down"),
    val("right", static_cast<std::int32_t>(layout_align::right), "at the right edge, centred up and down"),
    val("top-left", static_cast<std::int32_t>(layout_align::top_left), "in the top left corner"),
    val("top-right", static_cast<std::int32_t>(layout_align::top_right), "in the top right corner"),
    val("bottom-left", static_cast<std::int32_t>(layout_align::bottom_left), "in the bottom left corner"),
    val("bottom-right", static_cast<std::int32_t>(layout_align::bottom_right),
        "in the bottom right corner"),
};

// Only forms, so value_named finds nothing and apply leaves the text to parse_margins. They are
// here to be listed, and -1 stands where a form has no number.
constexpr value kMargins[] = {
    val("L", -1, "one length for all four sides", PAGINO_VALUE_FORM),
    val("V:H", -1, "top and bottom, then left and right", PAGINO_VALUE_FORM),
    val("T:R:B:L", -1, "each side: top, right, bottom, left", PAGINO_VALUE_FORM),
};

// The 0 of auto lies below the setting's minimum of 1. apply looks for a named value before it
// reads digits, so "auto" sets 0 while the text "0" is refused by parse_int.
constexpr value kThreads[] = {val("auto", 0, "one per processor")};

constexpr value kFrames[] = {
    val("first", 0, "a page of a file's first frame or picture"),
    val("all", 1, "a page of every frame of a GIF, image of a netpbm file and picture of a multi-picture JPEG"),
};

// "now" is no form, so value_named does find it, but the date case of apply ignores that and gives
// the text itself to date_text. Its number, -1, is never looked up, as value_numbered matches
// nothing below 0.
constexpr value kDate[] = {
    val("now", -1, "the current time, in UTC"),
    val("YYYY-MM-DD[THH:MM[:SS]][Z|+HH:MM]", -1,
        "ISO 8601: 2026-12-25, 2026-12-25T10:30, 2026-12-25T10:30:00+01:00", PAGINO_VALUE_FORM),
    val("D:YYYYMMDDHHmmSS", -1, "a PDF date, with Z or an offset +HH'mm' if wanted",
        PAGINO_VALUE_FORM),
};

// setting_warning compares the level with a1b: flatten set under any other level, off included, is
// reported as having no effect.
constexpr value kPdfa[] = {
    val("off", static_cast<std::int32_t>(pdfa_level::none), "an ordinary document"),
    val("1b", static_cast<std::int32_t>(pdfa_level::a1b),
        "PDF/A-1b: PDF 1.4, no transparency, no object streams"),
    val("2b", static_cast<std::int32_t>(pdfa_level::a2b), "PDF/A-2b: transparency and object streams allowed"),
    val("2u", static_cast<std::int32_t>(pdfa_level::a2u),
        "PDF/A-2u: as 2b, with any text in Unicode (pictures carry none)"),
    val("3b", static_cast<std::int32_t>(pdfa_level::a3b), "PDF/A-3b: as 2b, files may be attached (none are)"),
};

// "unset" is a value like the others, with its own enumerator, so a caller can name it to go back
// to the default.
constexpr value kDirection[] = {
    val("l2r", static_cast<std::int32_t>(reading_direction::l2r), "left to right"),
    val("r2l", static_cast<std::int32_t>(reading_direction::r2l),
        "right to left, as manga and books in Arabic or Hebrew"),
    val("unset", static_cast<std::int32_t>(reading_direction::unset), "not stated: the viewer's choice"),
};

constexpr value kPageLayout[] = {
    val("single", static_cast<std::int32_t>(page_layout::single), "one page at a time"),
    val("one-column", static_cast<std::int32_t>(page_layout::one_column), "the pages in one column"),
    val("two-left", static_cast<std::int32_t>(page_layout::two_left),
        "two pages side by side, odd pages on the left"),
    val("two-right", static_cast<std::int32_t>(page_layout::two_right),
        "two pages side by side, odd pages on the right, as a book opens after its cover"),
    val("unset", static_cast<std::int32_t>(page_layout::unset), "not stated: the viewer's choice"),
};

constexpr value kPageMode[] = {
    val("none", static_cast<std::int32_t>(page_mode::none), "the pages alone"),
    val("outline", static_cast<std::int32_t>(page_mode::outline), "the bookmarks beside the pages"),
    val("fullscreen", static_cast<std::int32_t>(page_mode::fullscreen), "the pages on the whole screen"),
    val("unset", static_cast<std::int32_t>(page_mode::unset), "not stated: the viewer's choice"),
};

constexpr value kPageLabels[] = {
    val("off", 0, "no labels: the pages are numbered 1, 2, 3..."),
    val("i:N,S", -1, "the first N pages numbered i, ii, iii..., the rest S, S+1... (,S: from 1)",
        PAGINO_VALUE_FORM),
    val("I:N,S", -1, "the same in upper case: I, II, III...", PAGINO_VALUE_FORM),
};

// apply reads the number as a yes or no: 1 makes apply_preset take the tool default of each
// setting, 0 its plain default. Settings whose two defaults are the same text are left as they are
// by either preset.
constexpr value kPreset[] = {
    val("tool", 1,
        "the defaults of the pagino tool and the Python package, each setting's tool default"),
    val("library", 0, "the defaults of a new context"),
};

// The paper list is kept in kPapers and turned into value records here, entry for entry. Flags are
// copied too, so aliases and members of a family stay out of the listings while value_named still
// matches them.
constexpr auto kPaperValues = [] {
    std::array<value, kPapers.size()> out{};
    for (std::size_t i = 0; i < kPapers.size(); ++i)
        out[i] = val(kPapers[i].name, kPapers[i].mode, kPapers[i].help, kPapers[i].flags);
    return out;
}();

// ---- Texts made of them ----------------------------------------------------------

constexpr auto kPaperExpected = [] {
    // "image" and "WxH" are written out by hand, so the join takes neither the first entry nor the
    // last. New papers must therefore go between those two in kPapers. Both separators are commas
    // because the "or" of the sentence stands before WxH, after the bracket closes.
    text t;
    t.add("image, a paper name (");
    // Between "image" and the WxH form: the names and families.
    join(t, std::span<const value>(kPaperValues).subspan(1, kPaperValues.size() - 2), ", ", ", ");
    t.add(") or WxH with units ");
    return units(t, ", ", " or ");
}();
// Used when parse_paper understands a size but finds it out of range; refuse_text then gives this
// short text instead of the long list of names. It completes a sentence such as "... is not a size
// of ...".
constexpr auto kPaperRange = [] {
    text t;
    return t.add("a size of ").add_whole(kPaperMin).add(" to ").add_whole(kPaperMax).add(" pt a side");
}();
// Begins with a blank so that it can follow either "of lengths" or "a length", and closes the
// bracket it opens around the units. Margin and gap share it and so state the same range.
constexpr auto kLengthsTail = [] {
    text t;
    t.add(" from 0 to ").add_whole(kPaperMax).add(" pt (units ");
    return units(t, ", ", ", ").add(")");
}();
// Reads "L, V:H or T:R:B:L of lengths from 0 to ...", the forms from the list and the range from
// the shared tail.
constexpr auto kMarginExpected = [] {
    text t = listing(kMargins, ", ", " or ");
    return t.add(" of lengths").add(kLengthsTail.s);
}();
constexpr auto kGapExpected = [] {
    text t;
    return t.add("a length").add(kLengthsTail.s);
}();
// The lower bound of 1 is written here and again as the minimum in the table's grid row; the two
// must change together or the refusal misstates the range.
constexpr auto kGridExpected = whole_range("CxR of ", 1, kGridMax, " columns and rows");
constexpr auto kDpiExpected = whole_range("a whole number from ", kDpiMin, kDpiMax, "");
// Defaults in the table are texts, as apply_preset feeds them to the parser, so the number 150 is
// spelled out here as "150". It serves as both defaults of dpi, which is why a preset leaves dpi
// alone.
constexpr auto kDpiDefaultText = [] {
    text t;
    return t.add(kDpiDefault);
}();
// Gives "auto or a whole number from 1 to 1024". The parser takes its limits from min and max of
// the table's threads row, so the 1 here has to agree with the one there.
constexpr auto kThreadsExpected = [] {
    text t = listing(kThreads, ", ", " or ");
    return t.add(whole_range(" or a whole number from ", 1, kThreadsMax, "").s);
}();
// N is no entry of kThreads, so it is put in front by hand with its own bar: "N|auto".
constexpr auto kThreadsForm = [] {
    text t;
    t.add("N|");
    return join(t, kThreads, "|", "|");
}();
constexpr auto kDateExpected = [] {
    text t;
    t.add("a date (");
    return join(t, kDate, ", ", " or ").add(")");
}();

// Two texts are made of most lists: a form with bars for the help, "on|off", and a phrase for the
// refusals, "on or off". They are named constants because the table keeps pointers to their
// characters, which must last as long as the table does; a temporary text would not.
constexpr auto kSwitchForm = listing(kSwitch, "|", "|");
constexpr auto kSwitchExpected = listing(kSwitch, ", ", " or ");
// Not shared with the plain switches, as this list has a third listed value: "on|off|auto" here
// and "on, off or auto" below.
constexpr auto kDpiFromFileForm = listing(kDpiFromFile, "|", "|");
constexpr auto kDpiFromFileExpected = listing(kDpiFromFile, ", ", " or ");
constexpr auto kCompressionForm = listing(kCompression, "|", "|");
constexpr auto kCompressionExpected = listing(kCompression, ", ", " or ");
constexpr auto kOrderForm = listing(kOrder, "|", "|");
constexpr auto kOrderExpected = listing(kOrder, ", ", " or ");
constexpr auto kOrientationForm = listing(kOrientation, "|", "|");
constexpr auto kOrientationExpected = listing(kOrientation, ", ", " or ");
constexpr auto kFitForm = listing(kFit, "|", "|");
constexpr auto kFitExpected = listing(kFit, ", ", " or ");
constexpr auto kAlignExpected = listing(kAlign, ", ", " or ");
constexpr auto kMarginForm = listing(kMargins, "|", "|");
constexpr auto kPresetForm = listing(kPreset, "|", "|");
constexpr auto kPdfaForm = listing(kPdfa, "|", "|");
constexpr auto kPdfaExpected = listing(kPdfa, ", ", " or ");
constexpr auto kDirectionForm = listing(kDirection, "|", "|");
constexpr auto kDirectionExpected = listing(kDirection, ", ", " or ");
constexpr auto kPageLayoutForm = listing(kPageLayout, "|", "|");
constexpr auto kPageLayoutExpected = listing(kPageLayout, ", ", " or ");
constexpr auto kPageModeForm = listing(kPageMode, "|", "|");
constexpr auto kPageModeExpected = listing(kPageMode, ", ", " or ");
constexpr auto kPageLabelsForm = listing(kPageLabels, "|", "|");
// Adds the limits of both numbers to the joined forms. They are the ones parse_page_labels hands
// to parse_int for N and for S, 1 and kRomanPagesMax.
constexpr auto kPageLabelsExpected = [] {
    text t = listing(kPageLabels, ", ", " or ");
    return t.add(whole_range(" with N and S from ", 1, kRomanPagesMax, "").s);
}();
constexpr auto kFramesForm = listing(kFrames, "|", "|");
constexpr auto kFramesExpected = listing(kFrames, ", ", " or ");
constexpr auto kPresetExpected = listing(kPreset, ", ", " or ");

// The refusal for all text settings, used when set_info returns 0 for the value.
constexpr const char *kTextExpected = "a text the library can store";

// Counts each entry, aliases and forms included, since value_count bounds the loops of value_named
// and value_numbered as well as the public index. kSwitch counts 8; a count of the two listed ones
// would stop the parser from taking "yes" or "true".
template <std::size_t N>
constexpr std::int32_t count_of(const value (&)[N]) {
    return static_cast<std::int32_t>(N);
}

// Goes into the first field of each setting's record, as val puts the size of a value into the
// first field of its own.
constexpr std::uint32_t kInfoSize = sizeof(pagino_setting_info);

// A text has no pagino_option, hence -1; apply stores it through set_info under key. The value
// list is null with a count of 0, so no text is ever taken for a keyword, and since both defaults
// are empty a preset does not touch it.
constexpr setting_def text_setting(const char *name, const char *key, const char *help) {
    return {{kInfoSize, name, PAGINO_SETTING_TEXT, -1, "TEXT", "", "", 0, 0, "", kTextExpected,
             help, 0},
            nullptr, key, nullptr};
}

// For switches that are off in both presets. One with another default, such as auto-orient or
// format-by-content, needs its row written out in full.
constexpr setting_def switch_setting(const char *name, pagino_option option, const char *help) {
    return {{kInfoSize, name, PAGINO_SETTING_SWITCH, option, kSwitchForm.s, "off", "off", 0, 0, "",
             kSwitchExpected.s, help, count_of(kSwitch)},
            kSwitch, nullptr, nullptr};
}

// The one def fills both defaults, so a setting that differs between the presets, such as
// compression, cannot be made with this. Only a pointer to the values is kept, so they must be an
// array that outlives the table, as the lists above do.
constexpr setting_def keyword_setting(const char *name, pagino_option option, const char *form,
                                      const char *def, const char *expected, const char *help,
                                      std::span<const value> values) {
    return {{kInfoSize, name, PAGINO_SETTING_KEYWORD, option, form, def, def, 0, 0, "", expected,
             help, static_cast<std::int32_t>(values.size())},
            values.data(), nullptr, nullptr};
}

// ---- The table -------------------------------------------------------------------
// In the order the tool lists its options.

constexpr setting_def kTable[] = {
    {{kInfoSize, "page-size", PAGINO_SETTING_PAPER, PAGINO_PAGE_SIZE, "SIZE", "image", "image",
      kPaperMin, kPaperMax, "pt", kPaperExpected.s,
      "The size of every page: image, a paper name, or width by height; on paper each image "
      "is placed as fit and align say.",
      static_cast<std::int32_t>(kPaperValues.size())},
     kPaperValues.data(), nullptr, kPaperRange.s},
    {{kInfoSize, "orientation", PAGINO_SETTING_KEYWORD, PAGINO_ORIENTATION, kOrientationForm.s,
      "as-given", "as-given", 0, 0, "", kOrientationExpected.s,
      "The way paper is turned.", count_of(kOrientation)},
     kOrientation, nullptr, nullptr},
    {{kInfoSize, "margin", PAGINO_SETTING_MARGINS, -1, kMarginForm.s, "0", "0", 0, kPaperMax, "pt",
      kMarginExpected.s,
      "Blank space at the edges of paper, or around the image of an image-sized page, in "
      "lengths such as 10mm, 0.5in or 36pt.",
      count_of(kMargins)},
     kMargins, nullptr, nullptr},
    {{kInfoSize, "fit", PAGINO_SETTING_KEYWORD, PAGINO_FIT, kFitForm.s, "into", "into", 0, 0, "",
      kFitExpected.s, "How an image is sized on paper, or in its cell of a grid.", count_of(kFit)},
     kFit, nullptr, nullptr},
    {{kInfoSize, "align", PAGINO_SETTING_KEYWORD, PAGINO_ALIGN, "POSITION", "center", "center", 0, 0,
      "", kAlignExpected.s,
      "Where an image sits on paper when it does not fill it, and which part stays in view "
      "when it overflows.",
      count_of(kAlign)},
     kAlign, nullptr, nullptr},
    {{kInfoSize, "grid", PAGINO_SETTING_GRID, -1, "CxR", "1x1", "1x1", 1, kGridMax, "",
      kGridExpected.s,
      "Images per page: C columns by R rows, filled left to right, top to bottom.", 0},
     nullptr, nullptr, nullptr},
    {{kInfoSize, "gap", PAGINO_SETTING_LENGTH, -1, "LENGTH", "0", "0", 0, kPaperMax, "pt",
      kGapExpected.s, "Space between the images of a grid.", 0},
     nullptr, nullptr, nullptr},
    {{kInfoSize, "dpi", PAGINO_SETTING_INTEGER, PAGINO_DPI, "N", kDpiDefaultText.s,
      kDpiDefaultText.s, kDpiMin, kDpiMax, "dpi", kDpiExpected.s,
      "Pixels per inch: how large an image's pixels are on the page.", 0},
     nullptr, nullptr, nullptr},
    {{kInfoSize, "dpi-from-file", PAGINO_SETTING_SWITCH, PAGINO_DPI_FROM_FILE, kDpiFromFileForm.s,
      "off", "auto", 0, 0, "", kDpiFromFileExpected.s,
      "Each page at the resolution its file states (JFIF, EXIF, PNG pHYs, TIFF, BMP, JPEG 2000); "
      "dpi for files that state none.",
      count_of(kDpiFromFile)},
     kDpiFromFile, nullptr, nullptr},
    {{kInfoSize, "auto-orient", PAGINO_SETTING_SWITCH, PAGINO_AUTO_ORIENT, kSwitchForm.s, "on", "on",
      0, 0, "", kSwitchExpected.s, "Pages turned as their EXIF or TIFF orientation says.",
      count_of(kSwitch)},
     kSwitch, nullptr, nullptr},
    {{kInfoSize, "compression", PAGINO_SETTING_KEYWORD, PAGINO_COMPRESSION, kCompressionForm.s,
      "stored", "compact", 0, 0, "", kCompressionExpected.s, "How image data is stored.",
      count_of(kCompression)},
     kCompression, nullptr, nullptr},
    {{kInfoSize, "order", PAGINO_SETTING_KEYWORD, PAGINO_ORDER, kOrderForm.s, "name", "natural", 0,
      0, "", kOrderExpected.s, "The order of a directory's files, and of a sorted list.",
      count_of(kOrder)},
     kOrder, nullptr, nullptr},
    {{kInfoSize, "format-by-content", PAGINO_SETTING_SWITCH, PAGINO_FORMAT_BY_CONTENT,
      kSwitchForm.s, "off", "on", 0, 0, "", kSwitchExpected.s,
      "A file's format from its first bytes whatever its name; a directory's pages are then "
      "its image files of every format taken.",
      count_of(kSwitch)},
     kSwitch, nullptr, nullptr},
    {{kInfoSize, "strict", PAGINO_SETTING_SWITCH, PAGINO_STRICT, kSwitchForm.s, "off", "off", 0, 0,
      "", kSwitchExpected.s,
      "A directory's files that would be skipped with a warning (named as images but no "
      "picture of a format taken, empty, or no regular files) fail the conversion instead.",
      count_of(kSwitch)},
     kSwitch, nullptr, nullptr},
    {{kInfoSize, "frames", PAGINO_SETTING_KEYWORD, PAGINO_FRAMES, kFramesForm.s, "first", "first", 0, 0, "",
      kFramesExpected.s,
      "Which pictures of an animated GIF, a netpbm file of several images or a multi-picture JPEG become "
      "pages; every page of a TIFF file is one either way.",
      count_of(kFrames)},
     kFrames, nullptr, nullptr},
    {{kInfoSize, "threads", PAGINO_SETTING_INTEGER, PAGINO_THREADS, kThreadsForm.s, "auto", "auto",
      1, kThreadsMax, "", kThreadsExpected.s,
      "Threads one conversion runs on at most. The document is the same whatever the number; "
      "1 suits runs of many conversions at once.",
      count_of(kThreads)},
     kThreads, nullptr, nullptr},
    text_setting("title", "Title", "The document's title (UTF-8)."),
    text_setting("author", "Author", "The document's author (UTF-8)."),
    text_setting("subject", "Subject", "The document's subject (UTF-8)."),
    text_setting("keywords", "Keywords", "The document's keywords (UTF-8)."),
    text_setting("creator", "Creator", "The program named as the document's creator (UTF-8)."),
    {{kInfoSize, "date", PAGINO_SETTING_DATE, -1, "DATE", "", "", 0, 0, "", kDateExpected.s,
      "The document's creation date; none unless given, so that the same inputs give the same "
      "bytes.",
      count_of(kDate)},
     kDate, "CreationDate", nullptr},
    keyword_setting("pdfa", PAGINO_PDFA, kPdfaForm.s, "off", kPdfaExpected.s,
                    "Makes the document PDF/A, for archives: XMP metadata that repeats the "
                    "document information, an sRGB output intent, and the file structure the part "
                    "allows. Pictures the part cannot hold are refused, with the reason.",
                    kPdfa),
    switch_setting("flatten", PAGINO_FLATTEN,
                   "With pdfa 1b, which allows no transparency: pictures with alpha composed "
                   "onto white instead of refused."),
    switch_setting("bookmarks", PAGINO_BOOKMARKS,
                   "A bookmark for each input, named by its file without folder and "
                   "extension, to its first page."),
    // Not PAGINO_ROMAN_PAGES's: the text sets the style and the start too.
    {{kInfoSize, "page-labels", PAGINO_SETTING_PAGE_LABELS, -1, kPageLabelsForm.s,
      "off", "off", 1, kRomanPagesMax, "", kPageLabelsExpected.s,
      "The page numbers a viewer shows: roman numbers for the front matter, then arabic.",
      count_of(kPageLabels)},
     kPageLabels, nullptr, nullptr},
    keyword_setting("direction", PAGINO_DIRECTION, kDirectionForm.s, "unset", kDirectionExpected.s,
                    "The reading direction, which orders the pages of a spread.", kDirection),
    keyword_setting("page-layout", PAGINO_PAGE_LAYOUT, kPageLayoutForm.s, "unset",
                    kPageLayoutExpected.s, "How a viewer first shows the pages.", kPageLayout),
    keyword_setting("page-mode", PAGINO_PAGE_MODE, kPageModeForm.s, "unset", kPageModeExpected.s,
                    "What a viewer first shows.", kPageMode),
    switch_setting("fit-window", PAGINO_FIT_WINDOW, "The viewer's window sized to the first page."),
    switch_setting("center-window", PAGINO_CENTER_WINDOW,
                   "The viewer's window centred on the screen."),
    switch_setting("display-title", PAGINO_DISPLAY_TITLE,
                   "The viewer's window titled with the document's title, not its file name."),
    {{kInfoSize, "preset", PAGINO_SETTING_PRESET, -1, kPresetForm.s, "library", "tool", 0, 0, "",
      kPresetExpected.s, "Several settings at once, each to its default of the preset.",
      count_of(kPreset)},
     kPreset, nullptr, nullptr},
};

// The values pagino_context_set takes are the enumerations' the writer
// lays pages out by.
constexpr std::int32_t number_of(std::span<const value> values, const char *t) {
    // Compares character by character because strcasecmp cannot run while compiling. Unlike
    // value_named, it minds case and does not skip forms.
    for (const value &v : values) {
        const char *a = v.text, *b = t;
        while (*a && *a == *b) ++a, ++b;
        // The loop stops at the first difference or at the end of a, so the two are equal only if
        // both stand at their terminator. "top" against "top-left" stops with the end of one
        // facing "-" in the other, and is no match.
        if (*a == *b) return v.number;
    }
    // A text that is not in the list gives -1, so removing or renaming one of the papers checked
    // below stops the build.
    return -1;
}
static_assert(number_of(kFit, "none") == static_cast<std::int32_t>(layout_fit::none));
static_assert(number_of(kAlign, "bottom-right") ==
              static_cast<std::int32_t>(layout_align::bottom_right));
// Pins the numbers of the four named modes. apply passes such a number to set_option where another
// paper would go through set_paper as a width and height, so a change in kPapers that shifted them
// would change what callers get for 0 to 3.
static_assert(number_of(kPaperValues, "image") == 0 && number_of(kPaperValues, "a4") == 1 &&
              number_of(kPaperValues, "letter") == 2 && number_of(kPaperValues, "a3") == 3);

}  // namespace

// The way to the table for code outside this file, where kTable itself is not visible. The span
// refers to static records, so it stays valid and nothing is to be freed.
std::span<const setting_def> settings_table() { return kTable; }

// Returns the table's own record, not a copy. Null is turned away first because strcasecmp must
// not be given it; an empty name simply matches no row.
const setting_def *find_setting(const char *name) {
    if (!name) return nullptr;
    for (const setting_def &d : kTable)
        if (strcasecmp(d.info.name, name) == 0) return &d;
    return nullptr;
}

// Rows with option -1 are not reached by a real option: margin, grid, gap, the texts, date,
// page-labels and preset are set by other means. Callers must expect null, as keyword_of does with
// its "?".
const setting_def *setting_of(pagino_option option) {
    for (const setting_def &d : kTable)
        if (d.info.option == static_cast<std::int32_t>(option)) return &d;
    return nullptr;
}

// The first match wins, so the order of a list decides which text stands for a number: 0 in
// kSwitch gives "off", not the aliases "no", "false" or "0" after it. A negative n never matches,
// which keeps out the -1 that "now" carries.
const pagino_setting_value *value_numbered(const setting_def &d, std::int32_t n) {
    // Settings without values have a count of 0, so their null pointer is not read.
    for (std::int32_t i = 0; i < d.info.value_count; ++i) {
        const value &v = d.values[i];
        if (!(v.flags & PAGINO_VALUE_FORM) && v.number == n && n >= 0) return &v;
    }
    return nullptr;
}

// Aliases and family members are matched too, so "YES" finds the alias with number 1. Forms are
// skipped: a literal "V:H" is no margin and must go on to the parser to be refused. The text must
// not be null; set_text checks that before it gets here.
const pagino_setting_value *value_named(const setting_def &d, const char *t) {
    for (std::int32_t i = 0; i < d.info.value_count; ++i) {
        const value &v = d.values[i];
        if (!(v.flags & PAGINO_VALUE_FORM) && strcasecmp(v.text, t) == 0) return &v;
    }
    return nullptr;
}

}  // namespace pagino

using namespace pagino;

// Counts rows of the table, so indexes from 0 up to one less are good for pagino_setting_at.
PAGINO_API std::int32_t pagino_setting_count(void) {
    return static_cast<std::int32_t>(std::size(kTable));
}

PAGINO_API const pagino_setting_info *pagino_setting_at(std::int32_t index) {
    // Both ends are checked, as the index is signed and comes from the caller; a loop may also
    // simply run until null comes back.
    if (index < 0 || index >= pagino_setting_count()) return nullptr;
    return &kTable[index].info;
}

// A null name needs no check here: find_setting answers it with null, which is passed on.
PAGINO_API const pagino_setting_info *pagino_setting_find(const char *name) {
    const setting_def *d = find_setting(name);
    return d ? &d->info : nullptr;
}

PAGINO_API const pagino_setting_value *pagino_setting_value_at(const pagino_setting_info *setting,
                                                               std::int32_t index) {
    // The setting is recognised by its address and not read through, so null or a caller's own
    // copy of a record gives null. The record must come from pagino_setting_at or
    // pagino_setting_find. The count is then taken from the table's row, and the values handed out
    // include aliases and forms, told apart by their flags.
    for (const setting_def &d : kTable)
        if (&d.info == setting)
            return index >= 0 && index < d.info.value_count ? &d.values[index] : nullptr;
    return nullptr;
}
