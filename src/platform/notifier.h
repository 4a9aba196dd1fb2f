#pragma once

#include <functional>
#include <string>

namespace aviary::platform {

// Desktop notifications. A click on one of ours calls the click handler on the UI thread.
class Notifier {
 public:
  virtual ~Notifier() = default;
  using Failed = std::function<void(const std::string& why)>;
  // Hands the notification over without waiting for the server. A failure goes to `failed`:
  // at once when it is known at once, else later on the UI thread.
  virtual void notify(const std::string& title, const std::string& body, Failed failed) = 0;
  virtual void on_click(std::function<void()> handler) = 0;
};

}  // namespace aviary::platform
