#pragma once

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "util/time.h"
#include "wake/schedule.h"

namespace aviary::wake::testing {

// Every schedule test runs on Berlin's clock, with its two daylight-saving changes.
class Berlin : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
};

// The instant of a Berlin wall-clock time (the earlier one of a repeated hour).
inline std::int64_t berlin_ms(int y, unsigned mo, unsigned d, unsigned h, unsigned mi,
                              unsigned s = 0) {
  return timeutil::resolve_local({y, mo, d, h, mi, s})->unix_ms;
}

inline LocalNow berlin(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s = 0) {
  return local_now(berlin_ms(y, mo, d, h, mi, s));
}

}  // namespace aviary::wake::testing
