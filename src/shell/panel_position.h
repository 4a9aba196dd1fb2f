#pragma once

#include <cmath>
#include <filesystem>
#include <optional>

#include "util/json_write.h"

// panel-position.json: where the user left the pinned popover. Reads take the whole file and
// parse it (no byte-order mark skipped); any failure counts as no file. Write failures are
// ignored: the worst outcome is that the popover opens at its anchor next time.
namespace aviary::shell {

inline constexpr const char* kPanelPositionFile = "panel-position.json";

std::optional<json::Json> read_panel_position(const std::filesystem::path& data_dir);

// {"x", "y", "bt"}: every write carries the bar top, so that a later start does not place the
// drag bar where the window's top edge was.
void write_panel_position(const std::filesystem::path& data_dir, std::int64_t x, std::int64_t y,
                          double bar_top);

// Replaces only "bt" in the existing object; nothing when the file holds no object.
void replace_panel_bar_top(const std::filesystem::path& data_dir, double bar_top);

void remove_panel_position(const std::filesystem::path& data_dir);

// A numeric pair "lx"/"ly", or else "x"/"y": the popover starts pinned.
bool starts_pinned(const std::optional<json::Json>& doc);

// "bt" when it is a finite number that is not negative.
std::optional<double> stored_bar_top(const std::optional<json::Json>& doc);

}  // namespace aviary::shell
