#pragma once

#include <filesystem>

#include "util/json_write.h"
#include "util/result.h"

namespace aviary::json {

enum class Bom { skip, keep };

// Reads a whole file and parses it. With Bom::skip every leading U+FEFF is removed first. The
// error says whether the file could not be read or did not parse.
Result<Json> read_file(const std::filesystem::path& path, Bom bom = Bom::skip);
Result<Json> read_file_strict(const std::filesystem::path& path, Bom bom = Bom::skip);

}  // namespace aviary::json
