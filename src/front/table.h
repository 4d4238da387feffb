// The table of settings: for every setting the parser takes, its name,
// values, range, defaults, refusal and help.  The parser, the typed
// setters' checks, the presets, the warnings and the public records
// (pagino_setting_at) all read it, so a setting is described here once.
#ifndef PAGINO_FRONT_TABLE_H
#define PAGINO_FRONT_TABLE_H

#include "pagino.h"

#include <cstdint>
#include <span>

namespace pagino {

// The default resolution of a new context, in dots per inch.
constexpr std::int32_t kDpiDefault = 150;

// The most threads a conversion may be asked to run on.
constexpr std::int32_t kThreadsMax = 1024;

// What dpi-from-file takes besides 0 (off) and 1 (on): on until a
// resolution is set.
constexpr std::int32_t kDpiFromFileAuto = 2;

struct setting_def {
    pagino_setting_info info;              // what pagino_setting_at hands out
    const pagino_setting_value *values;    // info.value_count of them
    const char *info_key;                  // text and date: the information entry they set
    const char *range_expected;            // paper: what a size out of range is not
};

std::span<const setting_def> settings_table();

// The setting of a name in any case, or null.
const setting_def *find_setting(const char *name);

// The setting that sets option, or null.
const setting_def *setting_of(pagino_option option);

// The value of d that is a text the parser takes (not a form) and has
// number n, or null: the keyword a typed value stands for.
const pagino_setting_value *value_numbered(const setting_def &d, std::int32_t n);

// The value of d that text names in any case (not a form), or null.
const pagino_setting_value *value_named(const setting_def &d, const char *text);

}  // namespace pagino

#endif
