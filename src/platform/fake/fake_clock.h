/*
 * A settable clock made of two atomic millisecond counters, so that one thread can move it while
 * others read it.
 */
#pragma once

#include <atomic>

#include "platform/clock.h"

namespace aviary::platform {

// A clock that moves only when told; wall and monotonic time advance together.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t unix_ms = 1'767'225'600'000) : wall_(unix_ms) {}

  std::int64_t unix_millis() const override {
    auto v = wall_.load();
    return v > 0 ? v : 0;
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steady_.load()));
  }

  // Moves wall time alone, as a user changing the system clock would; deadlines on steady_now are
  // unaffected.
  void set_unix_millis(std::int64_t ms) { wall_ = ms; }
  void advance(std::chrono::milliseconds d) {
    wall_ += d.count();
    steady_ += d.count();
  }

 private:
  std::atomic<std::int64_t> wall_;
  std::atomic<std::int64_t> steady_{1'000'000};
};

}  // namespace aviary::platform
