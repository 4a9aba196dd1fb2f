#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/autostart.h"
#include "util/result.h"

// The start-up rules that need no display: the two window flags, the once-only switch to start
// at login, the popover's build retries and the end of a leftover child at exit.
namespace aviary::shell {

// False only when settings.json is an object whose `key` holds the JSON value false.
bool window_flag(std::string_view settings_text, std::string_view key);

inline constexpr const char* kAutostartMarker = "autostart-set";

// When the marker is missing: create the data folder, switch start at login on, and write "1"
// to the marker on success. A failure goes to `report` (kind "autostart") and leaves the marker
// absent, so the next start tries again.
void ensure_autostart_once(const std::filesystem::path& data_dir, platform::Autostart& autostart,
                           const std::function<void(std::string_view kind, std::string_view message)>& report);

struct BuildRetryHooks {
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(std::string_view)> log;                             // poll log
  std::function<void(std::string_view kind, std::string_view message)> report;
  std::function<std::string(std::string_view)> scrub;                    // error text cleaner
};

// Up to four tries, after waits of 0, 500, 1000 and 2000 ms. Each failure is logged as
// "panel try {n} failed: {text}"; a success after a failure as "panel made on try {n}"; after the
// last failure one "webview-create" report with the last error text.
template <class Window>
std::optional<Window> build_with_retries(const std::function<Result<Window>()>& build,
                                         const BuildRetryHooks& hooks);

// At exit, a child the Claude Code reader left running is ended: only while its id is still set
// (the process layer clears it when it reaps the child, so a set id is still our child and not a
// reused one). So is every other read's child group (a Codex app server, a Grok agent, a gh run),
// which ends those reads. The wait for them is bounded. Returns whether all were gone in time.
struct ExitChildHooks {
  std::function<int()> child_pid;        // 0: none
  std::function<void(int)> kill_group;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::size_t()> kill_reads;  // kills them; how many were not reaped yet
};
bool end_child_at_exit(const ExitChildHooks& hooks,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

}  // namespace aviary::shell

#include "shell/startup_inl.h"
