/*
 * Builds the argument lists of the wake runs as owned strings, so that a caller can change its
 * copy while the constants stay as they are.
 */
#include "wake/command_lines.h"

namespace aviary::wake {

namespace {

template <std::size_t N>
std::vector<std::string> copy_of(const std::array<std::string_view, N>& args) {
  return {args.begin(), args.end()};
}

}  // namespace

std::vector<std::string> claude_wake_args() { return copy_of(kClaudeWakeArgs); }

std::vector<std::string> codex_first_wake_args() { return copy_of(kCodexWakeArgs); }

std::vector<std::string> codex_wake_args(std::string_view model) {
  auto args = copy_of(kCodexWakeArgs);
  // Index 0 is "exec", so the two strings go in at index 1; "OK" stays last.
  args.insert(args.begin() + 1, {"-m", std::string(model)});
  return args;
}

std::vector<std::string> antigravity_wake_args(std::string_view model) {
  return {"--model",
          std::string(model),
          "--effort",
          "low",
          "--disable-slash-commands",
          "--print-timeout",
          "25s",
          "-p",
          "OK"};
}

}  // namespace aviary::wake
