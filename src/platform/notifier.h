#pragma once

#include <functional>
#include <string>

#include "util/result.h"

namespace aviary::platform {

// Desktop notifications. A click on one of ours calls the click handler on the UI thread.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
  virtual void on_click(std::function<void()> handler) = 0;
};

}  // namespace aviary::platform
