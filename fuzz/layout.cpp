// Settings by text, then the geometry of a page.  A text refused must
// change no setting at all; a date taken must be stored as a PDF date that
// names a real moment; the warnings must be whole texts; settings that pass
// the check must give a page of positive size on which every picture's
// cell, and every clip, lies inside the margins, and a picture drawn
// unclipped lies inside its cell.
//
// Input: lines "name=value" given to the text parser, and after a line
// "--" the shown sizes of the pictures as pairs of bytes.
#include "front/front.h"
#include "front/parse.h"
#include "pdf/layout.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace pagino;

namespace {

bool same(const layout_settings &a, const layout_settings &b) {
    return a.paper_w == b.paper_w && a.paper_h == b.paper_h && a.orientation == b.orientation &&
           std::memcmp(a.margin, b.margin, sizeof a.margin) == 0 && a.fit == b.fit &&
           a.align == b.align && a.columns == b.columns && a.rows == b.rows && a.gap == b.gap;
}

bool same(const front_state &a, const front_state &b) {
    for (int k = 0; k < pdf_info::kKeys; ++k)
        if (a.info.values[k] != b.info.values[k]) return false;
    return same(a.layout, b.layout) && a.dpi == b.dpi && a.dpi_given == b.dpi_given &&
           a.dpi_from_file == b.dpi_from_file && a.compression == b.compression &&
           a.auto_orient == b.auto_orient && a.order == b.order && a.by_content == b.by_content &&
           a.threads == b.threads;
}

// A stored date, "(D:...)", names a real moment.
bool real_date(const std::string &token) {
    if (token.empty()) return true;
    if (token.size() < 4 || token.front() != '(' || token.back() != ')') return false;
    char why[64];
    return date_problem(token.substr(1, token.size() - 2).c_str(), why, sizeof why) == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    front_state s;
    std::size_t at = 0;
    std::vector<shown_size> pictures;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line == "--") {
            for (std::size_t i = at; i + 1 < text.size() && pictures.size() < 200; i += 2)
                pictures.push_back({1 + std::uint8_t(text[i]) * 3.7, 1 + std::uint8_t(text[i + 1]) * 2.9});
            break;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const front_state before = s;
        if (!set_text(s, line.substr(0, eq).c_str(), line.c_str() + eq + 1) && !same(before, s))
            __builtin_trap();
        if (!real_date(s.info.values[5])) __builtin_trap();
    }
    char warning[kErrSize];
    const setting_def *about = nullptr;
    for (std::int32_t i = 0; setting_warning(s, i, &about, warning); ++i)
        if (i > 8 || !about || !std::memchr(warning, '\0', sizeof warning) || !*warning) __builtin_trap();
    if (!check_settings(s)) return 0;
    const layout_settings &l = s.layout;
    if (pictures.empty()) pictures.push_back({100, 50});
    const std::size_t cells = static_cast<std::size_t>(l.cells());
    std::vector<picture_place> place(cells);
    for (std::size_t first = 0; first < pictures.size(); first += cells) {
        const std::size_t n = pictures.size() - first < cells ? pictures.size() - first : cells;
        const page_plan p = layout_page(l, pictures.data() + first, static_cast<std::int32_t>(n), place.data());
        if (!(p.page_w > 0) || !(p.page_h > 0) || !std::isfinite(p.page_w) || !std::isfinite(p.page_h))
            __builtin_trap();
        const double e = 1e-6 * (p.page_w + p.page_h);
        for (std::size_t i = 0; i < n; ++i) {
            const picture_place &q = place[i];
            if (!std::isfinite(q.x) || !std::isfinite(q.y) || !(q.w > 0) || !(q.h > 0)) __builtin_trap();
            if (q.clip_x < l.margin[3] - e || q.clip_y < l.margin[2] - e ||
                q.clip_x + q.clip_w > p.page_w - l.margin[1] + e ||
                q.clip_y + q.clip_h > p.page_h - l.margin[0] + e || !(q.clip_w > 0) || !(q.clip_h > 0))
                __builtin_trap();
            if (!q.clip && (q.x < q.clip_x - e || q.y < q.clip_y - e ||
                            q.x + q.w > q.clip_x + q.clip_w + e || q.y + q.h > q.clip_y + q.clip_h + e))
                __builtin_trap();
        }
    }
    return 0;
}
