#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "desktop/geometry.h"

// strip-position.json: where the user last left the strip, physical pixels.
namespace aviary::geometry {

inline constexpr const char* kStripPositionFile = "strip-position.json";

// The saved point: a JSON object with numbers under "x" and "y". A file that is there but gives
// no point is copied to strip-position.json.bad first, since the next move replaces it.
std::optional<Point> read_strip_position(const std::filesystem::path& data_dir);

// {"x":x,"y":y}, replacing the file whole; a failure is ignored.
void write_strip_position(const std::filesystem::path& data_dir, std::int32_t x, std::int32_t y);

}  // namespace aviary::geometry
