#pragma once

#include <cstdint>

#include "util/result.h"

namespace aviary::platform {

// How long the user has not touched keyboard or pointer.
class Idle {
 public:
  virtual ~Idle() = default;
  virtual Result<std::uint64_t> idle_millis() = 0;
};

}  // namespace aviary::platform
