#pragma once

#include <filesystem>

#include "util/result.h"

namespace aviary::platform {

// A folder that only our own user can enter, for sockets and work files that another local user
// must not plant or read. Made with mode 0700 when missing (with its parents); an existing one
// must be a real folder, not a link, owned by us, and its mode is narrowed to 0700.
Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace aviary::platform
