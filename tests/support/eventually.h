#pragma once

#include <chrono>
#include <thread>

namespace aviary::testing {

// Polls `done` until it holds or `within` has passed; whether it held.
template <class F>
bool eventually(F done, std::chrono::milliseconds within = std::chrono::seconds(3)) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace aviary::testing
