/*
 * Calls a window builder until it succeeds or the tries run out, pausing longer before each new
 * try, and gives back the window or nothing.
 */
#pragma once

#include <array>
#include <string>

namespace aviary::shell {

template <class Window>
std::optional<Window> build_with_retries(const std::function<Result<Window>()>& build,
                                         const BuildRetryHooks& hooks) {
  using std::chrono::milliseconds;
  constexpr std::array<milliseconds, 4> kWaits{milliseconds(0), milliseconds(500),
                                               milliseconds(1000), milliseconds(2000)};
  std::string last_error;
  for (std::size_t n = 1; n <= kWaits.size(); ++n) {
    // Tries count from 1 and the waits from index 0, so try 3 sleeps 1000 ms first; the zero wait
    // of try 1 skips the hook.
    if (kWaits[n - 1].count() > 0) hooks.sleep(kWaits[n - 1]);
    auto window = build();
    if (window) {
      if (n > 1) hooks.log("panel made on try " + std::to_string(n));
      return std::move(*window);
    }
    last_error = window.error();
    std::string text = hooks.scrub ? hooks.scrub(last_error) : last_error;
    hooks.log("panel try " + std::to_string(n) + " failed: " + text);
  }
  hooks.report("webview-create", last_error);
  return std::nullopt;
}

}  // namespace aviary::shell
