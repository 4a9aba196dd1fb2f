#pragma once

#include "util/result.h"

namespace aviary::platform {

// Start at login.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
};

}  // namespace aviary::platform
