#pragma once

#include <functional>

namespace aviary::platform {

// The one way work reaches the user-interface thread. Callable from any thread; once the UI
// context is destroyed, posted callbacks are dropped, never run.
class UiPoster {
 public:
  virtual ~UiPoster() = default;
  virtual void post(std::function<void()> fn) = 0;
};

}  // namespace aviary::platform
