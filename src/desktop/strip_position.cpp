/*
 * Loads and stores the strip's corner as a small JSON file, using the same saved_point check as
 * the panel's position.
 */
#include "desktop/strip_position.h"

#include <string>

#include "util/files.h"
#include "util/json_read.h"

namespace aviary::geometry {

std::optional<Point> read_strip_position(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kStripPositionFile;
  std::error_code ec;
  // A missing file returns before the backup step, so a first run leaves no .bad copy; unreadable
  // text, broken JSON and wrong types all reach it.
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  auto text = files::read_all(path);
  std::optional<Point> point;
  if (text) {
    if (auto doc = json::parse(*text)) point = saved_point(*doc);
  }
  if (!point) {
    auto bad = path;
    bad += ".bad";
    (void)files::copy_over(path, bad);
  }
  return point;
}

void write_strip_position(const std::filesystem::path& data_dir, std::int32_t x, std::int32_t y) {
  const std::string text = "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
  (void)files::replace_atomically(data_dir / kStripPositionFile, text);
}

}  // namespace aviary::geometry
