#pragma once

#include <chrono>
#include <cstdint>

namespace aviary::platform {

// Wall time for stamps and schedules, monotonic time for deadlines; injectable so that schedules,
// staleness and back-off are tested without sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  // Whole milliseconds since the Unix epoch; a time at or before the epoch gives 0.
  virtual std::int64_t unix_millis() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

// The process's real clock.
Clock& system_clock();

}  // namespace aviary::platform
