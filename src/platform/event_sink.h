#pragma once

#include <string>
#include <string_view>

namespace aviary::platform {

// Named events from the native side to the pages, each with a compact JSON payload.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window.
  virtual void emit(std::string_view name, std::string payload_json) = 0;
  // To the one window with this label ("popover", "strip", "dock").
  virtual void emit_to(std::string_view window, std::string_view name,
                       std::string payload_json) = 0;
};

}  // namespace aviary::platform
