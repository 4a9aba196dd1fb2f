/*
 * Answers wall-clock time through timeutil and monotonic time from std::chrono, behind one shared
 * Clock that is built on first use.
 */
#include "platform/clock.h"

#include "util/time.h"

namespace aviary::platform {

namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t unix_millis() const override { return timeutil::unix_millis(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace aviary::platform
