// The table of settings against the parser and the typed calls it stands
// for: every value it lists is taken and every text it refuses is refused
// in its words, at the limits it states; the defaults it states are a new
// context's and the presets set what it says; the resolution that follows
// the file until one is set; dates in ISO 8601; and the warnings about
// settings that do nothing together.
#include "front/front.h"
#include "pagino.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace pagino;

using namespace testsupport;

namespace {

// Lets unique_ptr release a context through the library's own free call. The ASSERT_ macros return
// from the test body on failure, and the context is freed on that path too.
struct context_deleter {
    void operator()(pagino_context *c) const { pagino_context_free(c); }
};
using context_ptr = std::unique_ptr<pagino_context, context_deleter>;
// Tests that try several texts or rows take a new context for each try, so that a value left by
// one cannot decide the result of the next.
context_ptr new_context() { return context_ptr(pagino_context_new()); }

// Collects the library's own record pointers, not copies: pagino_setting_find is compared with
// them by address, and pagino_setting_value_at gives nothing for a copied record.
std::vector<const pagino_setting_info *> every_setting() {
    std::vector<const pagino_setting_info *> out;
    for (int32_t i = 0; i < pagino_setting_count(); ++i) out.push_back(pagino_setting_at(i));
    return out;
}

// Returns aliases, family members and form placeholders along with the plain values, so callers
// filter by flags where only some of them count. The record must be one the library handed out.
std::vector<const pagino_setting_value *> values_of(const pagino_setting_info *s) {
    std::vector<const pagino_setting_value *> out;
    for (int32_t i = 0; i < s->value_count; ++i) out.push_back(pagino_setting_value_at(s, i));
    return out;
}

// The settings a conversion reads, beside the message fields.
std::string settings_of(const front_state &s) {
    // Flattens a state into one labelled line, so that two contexts are compared by a single
    // string comparison and a failure shows which value differs. A setting left out of this line
    // is invisible to the comparisons, so a field the presets or defaults are to be checked for
    // has to be added here.
    const layout_settings &l = s.layout;
    std::string t = std::to_string(l.paper_w) + "x" + std::to_string(l.paper_h) + " o" +
                    std::to_string(int(l.orientation)) + " f" + std::to_string(int(l.fit)) + " a" +
                    std::to_string(int(l.align)) + " g" + std::to_string(l.columns) + "x" +
                    std::to_string(l.rows) + "+" + std::to_string(l.gap) + " m";
    for (double m : l.margin) t += std::to_string(m) + ":";
    t += " dpi" + std::to_string(s.dpi) + " from" + std::to_string(s.dpi_from_file) + " c" +
         std::to_string(s.compression) + " r" + std::to_string(s.auto_orient) + " n" +
         std::to_string(s.order) + " b" + std::to_string(s.by_content) + " t" +
         std::to_string(s.threads) + " fr" + std::to_string(s.frames);
    // The brackets keep empty values in their place: "T" in the first slot and "T" in the second
    // give " [T] []" and " [] [T]", not the same text.
    for (const std::string &v : s.info.values) t += " [" + v + "]";
    return t;
}

}  // namespace

TEST(SettingsTable, RecordsAreWholeAndFoundByName) {
    const auto all = every_setting();
    // Without a lower bound an empty table would pass, since the loop below would check nothing.
    ASSERT_GT(all.size(), 15u);
    EXPECT_EQ(pagino_setting_at(-1), nullptr);
    // The count itself is the first index past the end, so this and -1 are the two nearest misses.
    EXPECT_EQ(pagino_setting_at(pagino_setting_count()), nullptr);
    std::set<std::string> names;
    for (const pagino_setting_info *s : all) {
        ASSERT_NE(s, nullptr);
        SCOPED_TRACE(s->name);
        // The record carries the size the library built it with; a difference means that library
        // and caller disagree about the layout, and the fields read below could not be relied on.
        EXPECT_EQ(s->size, sizeof(pagino_setting_info));
        EXPECT_TRUE(names.insert(s->name).second) << "named twice";
        // These must be asserted, not just expected: the lines below and the other tests pass the
        // texts to strlen and std::string, which must not be given null.
        for (const char *t : {s->form, s->default_text, s->tool_default, s->unit, s->expected, s->help})
            ASSERT_NE(t, nullptr);
        EXPECT_GT(std::strlen(s->help), 10u);
        EXPECT_GT(std::strlen(s->expected), 3u);
        EXPECT_LE(s->min, s->max);
        std::string upper = s->name;
        // The cast matters because toupper is undefined for negative values, which a plain char
        // may hold.
        for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        // Lookup ignores case and has to lead back to the very same record, hence the comparison
        // of pointers.
        EXPECT_EQ(pagino_setting_find(upper.c_str()), s);
        EXPECT_EQ(pagino_setting_value_at(s, -1), nullptr);
        EXPECT_EQ(pagino_setting_value_at(s, s->value_count), nullptr);
        for (const pagino_setting_value *v : values_of(s)) {
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->size, sizeof(pagino_setting_value));
            ASSERT_NE(v->text, nullptr);
            ASSERT_NE(v->help, nullptr);
            const bool listed = !(v->flags & (PAGINO_VALUE_ALIAS | PAGINO_VALUE_MEMBER));
            // Comparing the two conditions checks both directions: a listed value without help
            // fails, and so does an alias or family member that has some.
            EXPECT_EQ(listed, *v->help != '\0') << v->text << ": listed values have help";
        }
    }
    // Only case is forgiven in a name; "page-size" without its hyphen is unknown.
    EXPECT_EQ(pagino_setting_find("pagesize"), nullptr);
    EXPECT_EQ(pagino_setting_find(nullptr), nullptr);
    // Same contents at another address: values are looked up by the record's identity, so callers
    // have to keep the pointer they were given.
    const pagino_setting_info copy = *all[0];
    EXPECT_EQ(pagino_setting_value_at(&copy, 0), nullptr) << "not the library's record";
    EXPECT_EQ(pagino_setting_value_at(nullptr, 0), nullptr);
}

// Every text a value stands for is taken, forms are not texts, and the
// typed call takes exactly the numbers the values carry.
TEST(SettingsTable, EveryValueIsTakenAndTheTypedCallTakesItsNumbers) {
    for (const pagino_setting_info *s : every_setting()) {
        SCOPED_TRACE(s->name);
        // Gathers the numbers the typed call should take for this setting, filled from the value
        // list and then compared with what the call really accepts.
        std::set<int32_t> numbers;
        for (const pagino_setting_value *v : values_of(s)) {
            context_ptr c = new_context();
            const int taken = pagino_context_set_text(c.get(), s->name, v->text);
            // A value flagged as a form describes a pattern, as WxH does for paper sizes, so its
            // literal text has to be refused.
            EXPECT_EQ(taken, (v->flags & PAGINO_VALUE_FORM) ? 0 : 1) << v->text;
            // A negative number marks a text that no typed number stands for. Leaving it out also
            // means that -2 and -1 in the sweep below have to be refused.
            if (!(v->flags & PAGINO_VALUE_FORM) && v->number >= 0) numbers.insert(v->number);
        }
        // Settings without a typed option have nothing to sweep, and integer settings take a whole
        // range, which the limits test covers.
        if (s->option < 0 || s->kind == PAGINO_SETTING_INTEGER) continue;
        const auto option = static_cast<pagino_option>(s->option);
        // Sweeps past both ends of the listed numbers. With {0, 1, 2} listed, those three must
        // return 1, while -2, -1 and 3 to 11 must return 0. An option with a number of 12 or more
        // needs a higher bound here.
        for (int32_t n = -2; n < 12; ++n) {
            context_ptr c = new_context();
            EXPECT_EQ(pagino_context_set(c.get(), option, n), numbers.count(n) ? 1 : 0) << n;
        }
    }
}

// A number or length is taken up to its limits and refused past them, with
// the limits in the refusal's words.
TEST(SettingsTable, LimitsAreTakenAndTheWordsNameThem) {
    // below is null where the minimum is 0; the negative side of margins and gap is tried through
    // the typed calls instead. limit is the table's maximum as the refusal has to print it.
    struct row {
        const char *name, *at_min, *at_max, *below, *above, *limit;
    } const rows[] = {
        {"dpi", "1", "10000", "0", "10001", "10000"},
        {"threads", "1", "1024", "0", "1025", "1024"},
        {"gap", "0", "14400", nullptr, "14400.01", "14400"},
        {"margin", "0", "14400", nullptr, "14401", "14400"},
        {"grid", "1x1", "100x100", "0x1", "101x1", "100"},
        {"page-size", "3x3", "14400x14400", "2.99x3", "3x14400.5", "14400"},
        {"page-labels", "i:1", "I:1000000,1000000", "i:0", "i:1000001", "1000000"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const pagino_setting_info *s = pagino_setting_find(r.name);
        ASSERT_NE(s, nullptr);
        // Rounded to an integer first, because to_string on the double would give "10000.000000"
        // and never match "10000".
        EXPECT_EQ(std::to_string(std::lround(s->max)), r.limit);
        context_ptr c = new_context();
        EXPECT_EQ(pagino_context_set_text(c.get(), r.name, r.at_min), 1);
        EXPECT_EQ(pagino_context_set_text(c.get(), r.name, r.at_max), 1);
        for (const char *bad : {r.below, r.above}) {
            if (!bad) continue;
            // The refusal names the maximum even when the text is too small: "0" for dpi has to be
            // answered with words that contain 10000.
            EXPECT_EQ(pagino_context_set_text(c.get(), r.name, bad), 0) << bad;
            const std::string err = pagino_context_last_error(c.get());
            EXPECT_NE(err.find(r.limit), std::string::npos) << err;
            // rfind with position 0 tests for a prefix only. For dpi and "0" the message has to
            // begin with dpi: "0" is not, followed by the table's wording.
            EXPECT_EQ(err.rfind(std::string(r.name) + ": \"" + bad + "\" is not ", 0), 0u) << err;
        }
        // The typed calls in points take the same range.
        context_ptr t = new_context();
        // Taken from the record and not from the row, so the typed calls are held to the limits
        // the table publishes.
        const double lo = s->min, hi = s->max;
        if (s->kind == PAGINO_SETTING_PAPER) {
            EXPECT_EQ(pagino_context_set_paper(t.get(), lo, hi), 1);
            // A hundredth of a point outside is enough: with a minimum of 3 this asks for 2.99,
            // the same near miss as the text above.
            EXPECT_EQ(pagino_context_set_paper(t.get(), lo - 0.01, hi), 0);
            EXPECT_EQ(pagino_context_set_paper(t.get(), lo, hi + 0.01), 0);
        }
        if (s->kind == PAGINO_SETTING_MARGINS) {
            EXPECT_EQ(pagino_context_set_margins(t.get(), hi, lo, hi, lo), 1);
            // The value out of range stands second here and last in the next call, so a check of
            // the first margin alone would not pass.
            EXPECT_EQ(pagino_context_set_margins(t.get(), lo, hi + 0.01, lo, lo), 0);
            EXPECT_EQ(pagino_context_set_margins(t.get(), lo, lo, lo, lo - 0.01), 0);
        }
        if (s->kind == PAGINO_SETTING_LENGTH) {
            EXPECT_EQ(pagino_context_set_gap(t.get(), hi), 1);
            EXPECT_EQ(pagino_context_set_gap(t.get(), hi + 0.01), 0);
            // With a minimum of 0 this is -0.01, the negative gap that the row has no text for.
            EXPECT_EQ(pagino_context_set_gap(t.get(), lo - 0.01), 0);
        }
        if (s->option >= 0 && s->kind == PAGINO_SETTING_INTEGER) {
            const auto option = static_cast<pagino_option>(s->option);
            EXPECT_EQ(pagino_context_set(c.get(), option, int32_t(lo)), 1);
            EXPECT_EQ(pagino_context_set(c.get(), option, int32_t(hi)), 1);
            // One past the maximum, such as 10001 for dpi; an integer setting has no smaller step.
            EXPECT_EQ(pagino_context_set(c.get(), option, int32_t(hi) + 1), 0);
        }
    }
}

// A refusal says what the text is not in the table's words, and names
// every listed keyword; a new paper name needs no other edit to be named.
TEST(SettingsTable, RefusalsUseTheTablesWords) {
    for (const pagino_setting_info *s : every_setting()) {
        if (s->kind == PAGINO_SETTING_TEXT) continue;  // takes any text
        SCOPED_TRACE(s->name);
        context_ptr c = new_context();
        // The leading control byte makes the text match no keyword, number or form. The hex escape
        // ends at "n", which is not a hex digit.
        ASSERT_EQ(pagino_context_set_text(c.get(), s->name, "\x01nonsense"), 0);
        // Compared in full: the name, the text in quotes with its control byte unchanged, and then
        // the table's expected wording. For any setting in this loop the refusal can thus be
        // predicted from its record.
        EXPECT_EQ(std::string(pagino_context_last_error(c.get())),
                  std::string(s->name) + ": \"\x01nonsense\" is not " + s->expected);
        EXPECT_EQ(pagino_context_last_error_kind(c.get()), PAGINO_ERROR_ARGUMENTS);
        // One status for every refusal, the table's words its reason.
        EXPECT_EQ(pagino_context_last_status(c.get()), PAGINO_STATUS_BAD_SETTING);
        EXPECT_STREQ(pagino_context_last_message(c.get()), pagino_context_last_error(c.get()));
        // Ties the value list to the sentence: a keyword added to the table but not worked into
        // the expected text fails here. Paper sizes are checked after the loop, together with
        // their full wording.
        for (const pagino_setting_value *v : values_of(s))
            if (!(v->flags & (PAGINO_VALUE_ALIAS | PAGINO_VALUE_MEMBER)) &&
                s->kind != PAGINO_SETTING_PAPER)
                EXPECT_NE(std::string(s->expected).find(v->text), std::string::npos) << v->text;
    }
    // The paper names between "image" and the WxH form, with their families.
    const pagino_setting_info *paper = pagino_setting_find("page-size");
    // Family members are skipped because the sentence gives ranges: "A0-A10" covers A4 without
    // spelling it out.
    for (const pagino_setting_value *v : values_of(paper))
        if (!(v->flags & (PAGINO_VALUE_ALIAS | PAGINO_VALUE_MEMBER)))
            EXPECT_NE(std::string(paper->expected).find(v->text), std::string::npos) << v->text;
    // Fixes order, ranges and units as a whole, so this literal has to follow when the table's
    // paper names change.
    EXPECT_STREQ(paper->expected,
                 "image, a paper name (A0-A10, B0-B10, C0-C10, letter, legal, tabloid, ledger, "
                 "executive, half-letter) or WxH with units pt, in, mm or cm");
    // A preset is tried on a copy of the settings: the last refusal stays
    // the context's, in the same words.
    context_ptr c = new_context();
    ASSERT_EQ(pagino_context_set_text(c.get(), "dpi", "0"), 0);
    // Copied into a string of its own before the next call, so that the comparison does not depend
    // on the context's message staying where it was.
    const std::string said = pagino_context_last_message(c.get());
    ASSERT_EQ(pagino_context_set_text(c.get(), "preset", "tool"), 1);
    EXPECT_EQ(pagino_context_last_status(c.get()), PAGINO_STATUS_BAD_SETTING);
    EXPECT_EQ(pagino_context_last_message(c.get()), said);
    // substr(3) drops the three letters of "dpi" and keeps the rest from the colon on, so only the
    // name in front may differ: --dpi: "0" is not, and so forth.
    EXPECT_EQ(pagino_context_last_message_as(c.get(), "--dpi"), "--dpi" + said.substr(3));
}

// Each default the table states is what a new context has, and the tool
// preset is each setting at its tool default; the library preset undoes it
// and nothing else.
TEST(SettingsTable, DefaultsAndPresetsAreWhatTheTableSays) {
    // Four contexts to compare: one untouched, one with the library defaults set by text, one with
    // the tool defaults set by text, and one that gets the preset.
    context_ptr fresh = new_context(), stated = new_context(), tool = new_context(),
                preset = new_context();
    for (const pagino_setting_info *s : every_setting()) {
        // A preset writes other settings, so applying it in this loop could overwrite values set
        // earlier and hide a wrong default.
        if (s->kind == PAGINO_SETTING_PRESET) continue;
        ASSERT_EQ(pagino_context_set_text(stated.get(), s->name, s->default_text), 1) << s->name;
        ASSERT_EQ(pagino_context_set_text(tool.get(), s->name, s->tool_default), 1) << s->name;
    }
    EXPECT_EQ(settings_of(stated->state), settings_of(fresh->state));
    ASSERT_EQ(pagino_context_set_text(preset.get(), "preset", "tool"), 1);
    EXPECT_EQ(settings_of(preset->state), settings_of(tool->state));
    // Guards the comparison above: if the preset and the tool defaults both changed nothing, those
    // two would still be equal.
    EXPECT_NE(settings_of(preset->state), settings_of(fresh->state));
    // The tool's documents: compact, natural order, formats by content.
    EXPECT_EQ(preset->state.compression, kPdfCompact);
    EXPECT_EQ(preset->state.order, 1);
    EXPECT_TRUE(preset->state.by_content);
    ASSERT_EQ(pagino_context_set_text(preset.get(), "dpi", "300"), 1);
    ASSERT_EQ(pagino_context_set_text(preset.get(), "title", "T"), 1);
    // The resolution and the title were set by the caller, so the library preset has to leave
    // them. Once these two are put back by hand the context must equal a fresh one, which shows
    // that everything else was undone.
    ASSERT_EQ(pagino_context_set_text(preset.get(), "PRESET", "Library"), 1);
    EXPECT_EQ(preset->state.dpi, 300);
    ASSERT_EQ(pagino_context_set_text(preset.get(), "dpi", "150"), 1);
    ASSERT_EQ(pagino_context_set_text(preset.get(), "title", ""), 1);
    EXPECT_EQ(settings_of(preset->state), settings_of(fresh->state));
    EXPECT_EQ(pagino_context_set_text(preset.get(), "preset", "img2pdf"), 0);
    EXPECT_STREQ(pagino_context_last_error(preset.get()),
                 "preset: \"img2pdf\" is not tool or library");
}

// ---- The resolution from the file until one is set ----------------------------

namespace {

// A JPEG that states 300 dpi (JFIF) and a PNG that states none, 30 x 20
// pixels each.
struct resolution_inputs {
    // The same picture in both formats, so that page widths can differ only through the resolution
    // used.
    bytes jpeg300, png_plain;
    resolution_inputs() {
        const image pic = solid_rgba(30, 20, 10, 200, 30);
        image rgb{pic.width, pic.height, 3, {}};
        // Drops the fourth byte of each pixel, because the JPEG encoder is given three channels:
        // pixel 1 starts at byte 4 and gives bytes 4, 5 and 6.
        for (std::size_t i = 0; i < pic.pixels.size(); i += 4)
            rgb.pixels.insert(rgb.pixels.end(), pic.pixels.begin() + long(i), pic.pixels.begin() + long(i) + 3);
        jpeg300 = ref_jpeg_encode(rgb, 90);
        // In a JFIF file the identifier follows the start marker, the APP0 marker and the segment
        // length, two bytes each, so it starts at byte 6. Checking it first keeps the writes below
        // from landing in some other segment. The explicit length 5 is needed to keep the closing
        // zero byte in the comparison.
        if (std::string(jpeg300.begin() + 6, jpeg300.begin() + 11) != std::string("JFIF\0", 5))
            throw std::runtime_error("no JFIF segment where the density is written");
        jpeg300[13] = 1;  // dots per inch
        // The density is stored with the high byte first: 300 is 1 * 256 + 44, so the bytes are 1
        // and 44. The vertical density follows in the same way.
        jpeg300[14] = 300 >> 8, jpeg300[15] = 300 & 0xFF;
        jpeg300[16] = 300 >> 8, jpeg300[17] = 300 & 0xFF;
        temp_dir t;
        ref_png_write_rgba(t.file("p.png"), pic);
        png_plain = read_file(t.file("p.png"));
    }
};

// The widths of the pages of a conversion of both inputs, in points.
std::vector<double> page_widths(pagino_context *c) {
    // Built on the first call and kept for later ones; the image records below point into its byte
    // vectors, which therefore outlive the conversion.
    static const resolution_inputs in;
    // The order fixes the result: page 1, and so widths[0], is the JPEG, and widths[1] is the PNG.
    const pagino_memory_image images[] = {{in.jpeg300.data(), in.jpeg300.size()},
                                          {in.png_plain.data(), in.png_plain.size()}};
    // Null and zero matter because the EXPECT below does not stop the function: if the conversion
    // fails and leaves them alone, the file is written from an empty range and free gets null,
    // which does nothing.
    std::uint8_t *buffer = nullptr;
    std::uint64_t size = 0;
    EXPECT_EQ(pagino_convert_memory(c, images, 2, pagino_output_buffer(&buffer, &size)), 1)
        << pagino_context_last_error(c);
    temp_dir t;
    write_file(t.file("d.pdf"), bytes(buffer, buffer + size));
    // The output buffer belongs to the caller and is released with free, after its bytes have been
    // copied to the file.
    std::free(buffer);
    std::vector<double> widths;
    for (const page_box &b : pdfinfo_pages(t.file("d.pdf"))) widths.push_back(b.width);
    return widths;
}

}  // namespace

TEST(SettingsTable, AutoTakesTheFilesResolutionUntilOneIsSet) {
    // Widths of the 30 pixel pictures in points: 7.2 at 300 dpi, 14.4 at 150 and 30 at 72. They
    // lie far enough apart for a width to tell which resolution was used.
    const double at300 = 30 * 72 / 300.0, at150 = 30 * 72 / 150.0, at72 = 30.0;
    // The texts are applied from left to right, since some rows differ in whether the dpi comes
    // before or after auto.
    struct row {
        const char *what;
        std::vector<std::pair<const char *, const char *>> texts;
        double jpeg, png;
    } const rows[] = {
        {"a new context: every page at dpi", {}, at150, at150},
        {"auto alone: the file's, else 150", {{"dpi-from-file", "auto"}}, at300, at150},
        {"the tool preset likewise", {{"preset", "tool"}}, at300, at150},
        {"auto and a dpi: the dpi everywhere", {{"dpi-from-file", "auto"}, {"dpi", "72"}}, at72, at72},
        {"a dpi first, then auto", {{"dpi", "72"}, {"preset", "tool"}}, at72, at72},
        {"auto, a dpi and on: the dpi only as the fallback",
         {{"preset", "tool"}, {"dpi", "72"}, {"dpi-from-file", "on"}}, at300, at72},
        {"on alone", {{"dpi-from-file", "on"}}, at300, at150},
        {"off with the preset", {{"preset", "tool"}, {"dpi-from-file", "off"}}, at150, at150},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        context_ptr c = new_context();
        for (const auto &[name, value] : r.texts)
            ASSERT_EQ(pagino_context_set_text(c.get(), name, value), 1) << name;
        const std::vector<double> w = page_widths(c.get());
        ASSERT_EQ(w.size(), 2u);
        // The tolerance leaves room for sizes written with two decimals and is tiny beside the 7.2
        // points between the closest two results.
        EXPECT_NEAR(w[0], r.jpeg, 0.011);
        EXPECT_NEAR(w[1], r.png, 0.011);
    }
    // The typed calls agree: PAGINO_DPI counts as a resolution set.
    context_ptr c = new_context();
    // 2 is the typed number for auto: the JPEG page is 7.2 points wide at first, and 30 once a
    // resolution is set below.
    ASSERT_EQ(pagino_context_set(c.get(), PAGINO_DPI_FROM_FILE, 2), 1);
    EXPECT_NEAR(page_widths(c.get())[0], at300, 0.011);
    ASSERT_EQ(pagino_context_set(c.get(), PAGINO_DPI, 72), 1);
    EXPECT_NEAR(page_widths(c.get())[0], at72, 0.011);
    // The call without a context keeps to its two values.
    pagino_init();
    // 2 is not taken here, so the state stays at 0, while 1 is taken. The state is shared by all
    // calls without a context, hence pagino_init before and after.
    pagino_set_dpi_from_file(2);
    EXPECT_EQ(default_state().dpi_from_file, 0);
    pagino_set_dpi_from_file(1);
    EXPECT_EQ(default_state().dpi_from_file, 1);
    pagino_init();
}

// ---- Dates -----------------------------------------------------------------------

TEST(SettingsTable, DatesInIso8601AndNow) {
    // Accepted spellings beside the PDF date they become. Missing seconds turn into 00, fractions
    // are dropped, and an offset is rewritten with apostrophes, so -05:30 becomes -05'30'. A time
    // without a zone gets none, and a date alone stays a date.
    const struct {
        const char *text, *stored;
    } good[] = {
        {"2026-12-25", "(D:20261225)"},
        {"2026-12-25T10:30", "(D:20261225103000)"},
        {"2026-12-25t10:30:59", "(D:20261225103059)"},
        {"2026-12-25 10:30:59", "(D:20261225103059)"},
        {"2026-12-25T10:30:00Z", "(D:20261225103000Z)"},
        {"2026-12-25T10:30:00.123456z", "(D:20261225103000Z)"},
        {"2026-12-25T10:30:00+01:00", "(D:20261225103000+01'00')"},
        {"2026-12-25T10:30-05:30", "(D:20261225103000-05'30')"},
        {"2026-12-25T10:30:00+0130", "(D:20261225103000+01'30')"},
        {"2026-12-25T10:30:00+01", "(D:20261225103000+01'00')"},
        {"2024-02-29T23:59:59Z", "(D:20240229235959Z)"},
        {"D:20261225103000Z", "(D:20261225103000Z)"},
    };
    for (const auto &g : good) {
        context_ptr c = new_context();
        ASSERT_EQ(pagino_context_set_text(c.get(), "date", g.text), 1)
            << g.text << ": " << pagino_context_last_error(c.get());
        // Slot 5 of the info values holds the date, stored as a PDF string with its parentheses
        // included.
        EXPECT_EQ(c->state.info.values[5], g.stored) << g.text;
    }
    // Starts with the closing quote of the refused text, because it is appended directly after it.
    const std::string form = "\" is not a date (now, YYYY-MM-DD[THH:MM[:SS]][Z|+HH:MM] or D:YYYYMMDDHHmmSS)";
    // Two kinds of refusal: a text that has the form of a date but names an impossible part gets
    // that part as the reason, and a text of no known form gets the list of forms.
    const struct {
        const char *text, *why;  // why: null for a text in no date's form
    } bad[] = {
        {"2026-13-01", "month 13"},
        {"2026-02-29", "day 29 of month 02"},
        {"2026-04-31T10:00", "day 31 of month 04"},
        {"2026-12-25T24:00", "hour 24"},
        {"2026-12-25T10:60", "minute 60"},
        {"2026-12-25T10:30:60Z", "second 60"},
        {"2026-12-25T10:30:00+24:00", "offset +24:00"},
        {"2026-12-25T10:30:00-01:60", "offset -01:60"},
        {"2026-12-25Z", nullptr},
        {"2026-12-25+01:00", nullptr},
        {"2026-12-5", nullptr},
        {"26-12-25", nullptr},
        {"2026/12/25", nullptr},
        {"2026-12-25T10", nullptr},
        {"2026-12-25T10:30:", nullptr},
        {"2026-12-25T10:30:00.", nullptr},
        {"2026-12-25T10:30:00+1", nullptr},
        {"2026-12-25T10:30:00 ", nullptr},
        {"2026-12-25T10:30:00Zulu", nullptr},
        {"tomorrow", nullptr},
    };
    for (const auto &b : bad) {
        context_ptr c = new_context();
        // A valid date goes in first, so that a refusal which cleared the setting could be told
        // from one that left it alone.
        ASSERT_EQ(pagino_context_set_text(c.get(), "date", "2000-01-01"), 1);
        EXPECT_EQ(pagino_context_set_text(c.get(), "date", b.text), 0) << b.text;
        // For 2026-02-29 the reason is "day 29 of month 02", as 2026 is no leap year; the same day
        // in 2024 is among the accepted dates.
        const std::string want = b.why ? std::string("date: \"") + b.text + "\" is not a real date (" + b.why + ")"
                                       : std::string("date: \"") + b.text + form;
        EXPECT_EQ(pagino_context_last_error(c.get()), want);
        EXPECT_EQ(c->state.info.values[5], "(D:20000101)") << "unchanged after " << b.text;
    }
    // "now": the library's clock, in UTC, when the setting is made.
    context_ptr c = new_context();
    // Clock readings on both sides of the call bound the stored time. They may fall in the same
    // second, so the comparisons below allow equality.
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(pagino_context_set_text(c.get(), "date", "NOW"), 1);
    const std::time_t after = std::time(nullptr);
    const std::string stored = c->state.info.values[5];
    // 3 characters for "(D:", 14 digits and 2 for "Z)" make 19. This is asserted first because the
    // substr calls below rely on these positions.
    ASSERT_EQ(stored.size(), 19u) << stored;  // (D:YYYYMMDDHHmmSSZ)
    std::tm t{};
    ASSERT_TRUE(strptime(stored.substr(3, 14).c_str(), "%Y%m%d%H%M%S", &t)) << stored;
    // timegm reads the fields as UTC; mktime would take them as local time and shift the result by
    // the zone's offset.
    const std::time_t when = timegm(&t);
    EXPECT_LE(before, when);
    EXPECT_LE(when, after);
    EXPECT_EQ(stored.substr(17), "Z)");
    ASSERT_EQ(pagino_context_set_text(c.get(), "date", ""), 1);
    EXPECT_EQ(c->state.info.values[5], "");
}

// ---- Settings that do nothing together --------------------------------------------

TEST(SettingsTable, WarningsNameSettingsThatHaveNoEffect) {
    // Warnings judge the settings as they stand once all texts are in, so "fit" given before
    // "page-size" draws none. A grid gives fit and align a meaning but not orientation, which
    // still warns with 2x2. The wording comes from the stored value: "TOP-left" is reported as
    // "top-left" and "1in" as "72.00 pt".
    struct row {
        std::vector<std::pair<const char *, const char *>> texts;
        std::vector<std::string> warnings;
    } const rows[] = {
        {{}, {}},
        {{{"fit", "into"}, {"align", "center"}, {"orientation", "as-given"}}, {}},
        {{{"fit", "fill"}},
         {"fit: \"fill\" has no effect on image-sized pages without a grid"}},
        {{{"align", "TOP-left"}, {"orientation", "landscape"}},
         {"align: \"top-left\" has no effect on image-sized pages without a grid",
          "orientation: \"landscape\" has no effect on image-sized pages"}},
        {{{"fit", "fill"}, {"align", "top"}, {"page-size", "a4"}}, {}},
        {{{"fit", "fill"}, {"align", "top"}, {"grid", "2x1"}}, {}},
        {{{"orientation", "auto"}, {"grid", "2x2"}},
         {"orientation: \"auto\" has no effect on image-sized pages"}},
        {{{"orientation", "auto"}, {"page-size", "letter"}}, {}},
        {{{"gap", "1in"}, {"page-size", "a4"}}, {"gap: 72.00 pt has no effect without a grid"}},
        {{{"gap", "1in"}, {"grid", "1x2"}}, {}},
        {{{"flatten", "on"}}, {"flatten: \"on\" has no effect without pdfa 1b"}},
        {{{"flatten", "on"}, {"pdfa", "2b"}}, {"flatten: \"on\" has no effect without pdfa 1b"}},
        {{{"flatten", "on"}, {"pdfa", "1B"}}, {}},
    };
    for (const row &r : rows) {
        context_ptr c = new_context();
        std::string given;
        for (const auto &[name, value] : r.texts) {
            ASSERT_EQ(pagino_context_set_text(c.get(), name, value), 1) << name;
            given += std::string(name) + "=" + value + " ";
        }
        std::vector<std::string> got;
        // Warnings are numbered from 0 without gaps, and the first null ends the list.
        for (int32_t i = 0; const char *w = pagino_context_setting_warning(c.get(), i); ++i)
            got.push_back(w);
        // Compares the whole list, so an extra warning or a changed order fails as well as a wrong
        // text.
        EXPECT_EQ(got, r.warnings) << given;
        EXPECT_EQ(pagino_context_setting_warning(c.get(), -1), nullptr);
        EXPECT_EQ(pagino_context_check(c.get()), 1) << "a warning is no refusal";
    }
    EXPECT_EQ(pagino_context_setting_warning(nullptr, 0), nullptr);
}

// The settings of what a document says of itself reach the record the
// writer reads, by text and by the typed call alike; page labels take
// their forms and nothing near them.
TEST(SettingsTable, DocumentSettingsReachTheWritersRecord) {
    using field = bool (*)(const pdf_options &);
    // A row has to name a value that differs from the default, because its check must be false on
    // a new context and again after the reset. "I:12,3" has no typed counterpart here: the one
    // number of PAGINO_ROMAN_PAGES carries neither the upper case nor the arabic start.
    struct row {
        const char *name, *text;
        int option;  // the typed call giving the same, or -1
        std::int32_t number;
        field check;
    } const rows[] = {
        {"pdfa", "2u", PAGINO_PDFA, 3, [](const pdf_options &d) { return d.pdfa == pdfa_level::a2u; }},
        {"pdfa", "1b", PAGINO_PDFA, 1, [](const pdf_options &d) { return d.pdfa == pdfa_level::a1b; }},
        {"flatten", "yes", PAGINO_FLATTEN, 1, [](const pdf_options &d) { return d.flatten; }},
        {"bookmarks", "on", PAGINO_BOOKMARKS, 1, [](const pdf_options &d) { return d.bookmarks; }},
        {"direction", "r2l", PAGINO_DIRECTION, 2,
         [](const pdf_options &d) { return d.direction == reading_direction::r2l; }},
        {"page-layout", "two-right", PAGINO_PAGE_LAYOUT, 4,
         [](const pdf_options &d) { return d.layout == page_layout::two_right; }},
        {"page-mode", "outline", PAGINO_PAGE_MODE, 2,
         [](const pdf_options &d) { return d.mode == page_mode::outline; }},
        {"fit-window", "on", PAGINO_FIT_WINDOW, 1, [](const pdf_options &d) { return d.fit_window; }},
        {"center-window", "true", PAGINO_CENTER_WINDOW, 1,
         [](const pdf_options &d) { return d.center_window; }},
        {"display-title", "1", PAGINO_DISPLAY_TITLE, 1,
         [](const pdf_options &d) { return d.display_title; }},
        {"page-labels", "i:4", PAGINO_ROMAN_PAGES, 4,
         [](const pdf_options &d) { return d.roman_pages == 4 && !d.roman_upper && d.arabic_start == 1; }},
        {"page-labels", "I:12,3", -1, 0,
         [](const pdf_options &d) { return d.roman_pages == 12 && d.roman_upper && d.arabic_start == 3; }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.name) + " " + r.text);
        context_ptr c = new_context();
        // Without this a check that is true by default would pass even if the text were ignored.
        EXPECT_FALSE(r.check(c->state.doc)) << "a new context has it already";
        ASSERT_EQ(pagino_context_set_text(c.get(), r.name, r.text), 1) << pagino_context_last_error(c.get());
        EXPECT_TRUE(r.check(c->state.doc));
        // Back to the default by its text, which writes nothing.
        ASSERT_EQ(pagino_context_set_text(c.get(), r.name, pagino_setting_find(r.name)->default_text), 1);
        EXPECT_FALSE(r.check(c->state.doc));
        // Asked for every row, not only the page labels, as no other setting may leave a roman
        // page count behind.
        EXPECT_EQ(c->state.doc.roman_pages, 0);
        if (r.option >= 0) {
            // A separate context, so the typed call has to produce the value by itself and not
            // find it left from the text.
            context_ptr t = new_context();
            ASSERT_EQ(pagino_context_set(t.get(), static_cast<pagino_option>(r.option), r.number), 1);
            EXPECT_TRUE(r.check(t->state.doc));
        }
    }
    context_ptr c = new_context();
    // Near misses of i:N and i:N,M: missing or extra parts, a zero start, a sign, a leading zero
    // and a trailing blank. The last number does not fit a signed 64-bit integer and has to be
    // refused, not wrapped. One context serves all of them, since a refusal leaves the count at 0.
    for (const char *bad : {"i", "i:", "x:4", "i:4,", "i:4,0", "i:-1", "i:04", "i:4,1,2", "ii:4", "i:4 ",
                            "i:12345678901234567890"}) {
        EXPECT_EQ(pagino_context_set_text(c.get(), "page-labels", bad), 0) << bad;
        EXPECT_EQ(c->state.doc.roman_pages, 0) << bad;
    }
    // One past each end of the range; 0 itself is the default and means no roman pages.
    EXPECT_EQ(pagino_context_set(c.get(), PAGINO_ROMAN_PAGES, kRomanPagesMax + 1), 0);
    EXPECT_EQ(pagino_context_set(c.get(), PAGINO_ROMAN_PAGES, -1), 0);
    EXPECT_EQ(pagino_context_set(c.get(), PAGINO_PDFA, 5), 0);
}

// A caller that names settings its own way (the tool by its flags) asks
// which setting a warning is about and has it worded under its own name.
TEST(SettingsTable, WarningsUnderTheCallersName) {
    context_ptr c = new_context();
    ASSERT_EQ(pagino_context_set_text(c.get(), "align", "top"), 1);
    ASSERT_EQ(pagino_context_set_text(c.get(), "gap", "1in"), 1);
    // The second name ends in a line break. It has to come back in shell quoting, with the break
    // written as backslash and n, so that the warning stays on one line.
    const struct {
        const char *setting, *name, *warning;
    } rows[] = {
        {"align", "--align", "--align: \"top\" has no effect on image-sized pages without a grid"},
        {"gap", "gap\n", "'gap'$'\\n': 72.00 pt has no effect without a grid"},
    };
    for (int32_t i = 0; i < 2; ++i) {
        const pagino_setting_info *about = pagino_context_setting_warning_about(c.get(), i);
        ASSERT_NE(about, nullptr) << i;
        // The same address as the lookup by name gives, so a caller can map a warning to its own
        // flag by comparing pointers.
        EXPECT_EQ(about, pagino_setting_find(rows[i].setting));
        EXPECT_STREQ(pagino_context_setting_warning_as(c.get(), i, rows[i].name), rows[i].warning);
        const std::string plain = pagino_context_setting_warning(c.get(), i);
        // Skips the name and the two characters ": ", which for gap leaves "72.00 pt has no effect
        // without a grid". The next line confirms that the skipped part really was that prefix.
        const std::string what = plain.substr(std::strlen(about->name) + 2);
        EXPECT_EQ(plain, std::string(about->name) + ": " + what);
        // A null or empty name asks for the words alone, without the colon.
        EXPECT_EQ(pagino_context_setting_warning_as(c.get(), i, nullptr), what);
        EXPECT_EQ(pagino_context_setting_warning_as(c.get(), i, ""), what);
    }
    // Two settings gave two warnings, so index 2 is the first past the end; null is also the
    // answer to a negative index and to a null context.
    EXPECT_EQ(pagino_context_setting_warning_about(c.get(), 2), nullptr);
    EXPECT_EQ(pagino_context_setting_warning_as(c.get(), 2, "--fit"), nullptr);
    EXPECT_EQ(pagino_context_setting_warning_about(c.get(), -1), nullptr);
    EXPECT_EQ(pagino_context_setting_warning_about(nullptr, 0), nullptr);
    EXPECT_EQ(pagino_context_setting_warning_as(nullptr, 0, "--fit"), nullptr);
}
