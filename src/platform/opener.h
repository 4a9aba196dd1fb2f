#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace aviary::platform {

// Hands links and folders to the desktop.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Result<void> open_url(const std::string& url) = 0;
  // Shows the item in its folder.
  virtual Result<void> reveal(const std::filesystem::path& path) = 0;
};

}  // namespace aviary::platform
