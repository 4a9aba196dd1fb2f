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
  // At start-up: an enabled entry that names another program (the binary moved, or a launcher
  // was installed since) is written again for this one. Nothing else is changed.
  virtual Result<void> keep_in_step() { return {}; }
};

}  // namespace aviary::platform
