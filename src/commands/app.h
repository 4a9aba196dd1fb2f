#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "commands/args.h"
#include "engine/cards.h"
#include "util/result.h"

namespace aviary::rt {
class Runtime;
}

namespace aviary::platform {
class Autostart;
class Clock;
class EventSink;
class Idle;
class Notifier;
class Opener;
class Paths;
class Processes;
}  // namespace aviary::platform

namespace aviary::commands {

struct AppHandle;

// The desktop shell as command bodies see it; the Qt shell implements it. Calls arrive on the UI
// thread. Window operations never fail a command: a failed one is skipped.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual void show_popover() = 0;
  virtual void hide_popover() = 0;
  virtual void resize_popover(double height) = 0;
  virtual void set_dock_visible(bool on) = 0;
  // Ends the process with `code` through the event loop, so the exit handler runs; when the loop
  // cannot take the request the shell exits directly.
  virtual void quit(int code) = 0;
  virtual void restart() = 0;
  // Restarts into another program (an installed update); safe to call from any thread.
  virtual void restart_into(const std::filesystem::path& program) = 0;
};

// What the commands ask of the usage engine: the refresh starters and the flags and slots they
// touch. bind_engine (engine_binding.h) binds it to the refresh engine; tests give a fake.
class EngineControl {
 public:
  virtual ~EngineControl() = default;
  // Requests one refresh cycle and resumes when the cycle that serves the request is over.
  // `forced` is the refresh command: a Claude Code read, grok, copilot and jetbrains forced, kiro
  // when its slot holds an error, and every extra account.
  virtual asio::awaitable<void> run_cycle(bool forced) = 0;
  // Stores the demo flag, then runs a cycle as run_cycle does.
  virtual asio::awaitable<void> set_demo(bool on) = 0;
  // Starts a cycle without waiting (spawn_refresh and spawn_refresh_detached).
  virtual void spawn_refresh() = 0;
  virtual void spawn_refresh_detached() = 0;
  // The force-read flag of the directly read sources.
  virtual void set_force_read() = 0;
  // Each under the slot's own lock.
  virtual void force_source(std::size_t source) = 0;
  virtual void clear_source(std::size_t source) = 0;
  virtual void store_last_ack(std::int64_t at) = 0;
  // The extra-accounts switch; returns the previous value.
  virtual bool exchange_accounts_enabled(bool on) = 0;
  // The detection pass; blocks, so it runs on the blocking pool.
  virtual engine::InstalledFlags detect_sources() = 0;
  virtual std::vector<engine::SourceCard> copy_source_cards() = 0;
};

// The local tool readers' services that claude_login and provider_open_app use, bound as those
// readers land. An unset hook makes its command reject as not available yet.
struct LocalTools {
  // Marks Claude Code as known not signed in through the web account (engine/refresh.h).
  std::function<void()> claude_login_started;
  std::function<std::optional<std::filesystem::path>()> find_claude_exe;
  // Opens a terminal running the program with the arguments; does not wait.
  std::function<Result<void>(const std::filesystem::path& program,
                             const std::vector<std::string>& args)>
      open_login_console;
  // Where the Antigravity app may be installed, in order of preference.
  std::function<std::vector<std::filesystem::path>()> antigravity_app_candidates;
};

// Files one failure with the error recorder (kind, message, stack, place).
using ErrorRecorder = std::function<void(std::string_view kind, std::string_view message,
                                         std::string_view stack, std::optional<std::string> place)>;

// The recorder of the error-reporting subsystem.
ErrorRecorder default_error_recorder();

// A body answers with the reply's JSON text, or fails with the rejection text.
using SyncBody = std::function<Result<std::string>(AppHandle& app, const Args& args)>;
// Coroutine bodies: the closure outlives the call (it stays in the table), yet pass what the task
// needs as parameters rather than captures.
using AsyncBody = std::function<asio::awaitable<Result<std::string>>(AppHandle& app, Args args)>;

inline constexpr std::size_t kCommandCount = 89;

// Bodies that other parts of the program supply for their commands (windows, tray, strip,
// updates, phone link ...). Bind before the first dispatch; the table is read without a lock.
class Bindings {
 public:
  // Fails for a name that is not a command, or whose mode is not the body's.
  Result<void> bind_sync(std::string_view name, SyncBody body);
  Result<void> bind_async(std::string_view name, AsyncBody body);
  const SyncBody* sync_body(std::size_t row) const;
  const AsyncBody* async_body(std::size_t row) const;

 private:
  std::array<SyncBody, kCommandCount> sync_{};
  std::array<AsyncBody, kCommandCount> async_{};
};

// What command bodies reach. Made once by the shell at start-up and kept for the process's life;
// every pointer must be set before the first dispatch (tests set what they use).
struct AppHandle {
  std::filesystem::path data_dir;  // empty when there is no home: data files are then refused
  platform::Paths* paths = nullptr;
  platform::Clock* clock = nullptr;
  rt::Runtime* runtime = nullptr;
  platform::EventSink* events = nullptr;
  platform::Processes* processes = nullptr;
  platform::Opener* opener = nullptr;
  platform::Idle* idle = nullptr;
  platform::Autostart* autostart = nullptr;
  platform::Notifier* notifier = nullptr;
  Shell* shell = nullptr;
  EngineControl* engine = nullptr;
  LocalTools tools;
  ErrorRecorder note_error = default_error_recorder();
  Bindings bindings;
};

}  // namespace aviary::commands
