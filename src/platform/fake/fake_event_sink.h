/*
 * Collects emitted events in one list, in arrival order, for a test to query. Both emit forms
 * append under the mutex, and the queries return copies, so a result is not affected by events
 * that arrive later.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_sink.h"

namespace aviary::platform {

// Records every event; `window` is empty for events to every window.
class FakeEventSink final : public EventSink {
 public:
  struct Event {
    std::string window;
    std::string name;
    std::string payload;
  };

  void emit(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({{}, std::string(name), std::move(payload_json)});
  }
  void emit_to(std::string_view window, std::string_view name,
               std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(window), std::string(name), std::move(payload_json)});
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Matches on the name alone, so events for one window and events for every window come back
  // together.
  std::vector<Event> named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  std::optional<Event> last(std::string_view name) const {
    // named takes the lock itself; holding it here too would deadlock, as the mutex is not
    // recursive.
    auto all = named(name);
    if (all.empty()) return std::nullopt;
    return all.back();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace aviary::platform
