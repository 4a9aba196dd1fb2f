#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_write.h"
#include "util/result.h"

// The items the popover page hands to the tray icons and the strip: reading, comparing and
// writing them back out.
namespace aviary::tray {

struct Gauge {
  std::string letter;
  std::uint8_t level = 0;
  std::optional<float> pace;
  std::optional<float> mark;
  std::optional<std::string> text;
  std::optional<std::string> reset;
};

struct TrayItem {
  std::string title;
  std::optional<std::uint8_t> level;
  std::optional<float> pace;
  std::optional<std::string> tip;
  std::optional<std::string> lead;
  bool used = false;
  bool grey = false;
  std::vector<Gauge> gauges;
  std::optional<std::string> name;
  std::optional<std::string> tail;
  std::optional<std::string> id;
  std::optional<json::Json> start;  // carried through unread
};

// The `items` value: an array of objects with the fields above. Unknown keys are dropped; a
// missing title, letter or gauge level, a wrong kind, or a null where the field takes none fails
// with the first fault. Duplicate keys cannot be seen in a parsed value: see
// json::find_duplicate_field.
Result<std::vector<TrayItem>> read_items_arg(const json::Json& items);

// Same length and every pair equal: 32-bit float equality for numbers (so a NaN never equals
// anything), absent only equals absent, start by JSON value and kind.
bool items_unchanged(const std::vector<TrayItem>& held, const std::vector<TrayItem>& next);

// The outgoing form: field order, no blanks; name, tail, id, start, a gauge's text and reset only
// when present. Floats in their shortest 32-bit form.
std::string write_strip_items_json(const std::vector<TrayItem>& items);

}  // namespace aviary::tray
