#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "accounts/account_state.h"
#include "commands/app.h"
#include "engine/engine_state.h"
#include "util/json_write.h"
#include "wake/autostart_settings.h"
#include "wake/wake_run.h"

// Readiness, start now and the auto-start scheduler: what runs the wake runs for the pages and
// by the clock.
namespace aviary::wake {

struct StartOffers {
  bool claude_code = false;
  bool codex = false;
  bool antigravity = false;
  bool operator==(const StartOffers&) const = default;
};

struct ToolReadiness {
  StartOffers offers;
  bool claude_signed_out = false;
  bool codex_signed_out = false;
  bool operator==(const ToolReadiness&) const = default;
};

struct AccountReadiness {
  std::string account;
  bool ready = false;
  bool signed_out = false;
  bool operator==(const AccountReadiness&) const = default;
};

// The executable probes; tests give fakes.
struct Probes {
  std::function<std::optional<std::string>()> claude_exe;
  std::function<bool()> codex_installed;
  std::function<std::optional<std::string>()> codex_exe;  // blocking: runs on the blocking pool
  std::function<std::optional<std::string>()> antigravity_exe;
  std::function<bool()> antigravity_installed;
};
Probes system_probes();

// Everything the starter reads and sets beyond the command handle.
struct StarterEnv {
  engine::EngineState* engine = nullptr;
  accounts::AccountStates* accounts = nullptr;
  Probes probes = system_probes();
  WakeLimits limits;
  // Start now's guards: one bit per default target, and the accounts being started.
  std::atomic<std::uint8_t> running_targets{0};
  std::mutex running_accounts_mutex;
  std::vector<std::string> running_accounts;
  // The scheduler's pass guard.
  std::atomic<bool> autostart_busy{false};
  // The slot keys the scheduler started, and those whose claim it could not record and has
  // reported; only its passes use them, one pass at a time.
  std::vector<std::string> started_slots;
  std::vector<std::string> unrecorded_slots;
};

// Blocking: files are read and executables probed.
ToolReadiness tool_readiness(const StarterEnv& env, const std::filesystem::path& data_dir,
                             const json::Json& settings);
std::vector<AccountReadiness> account_readiness(const StarterEnv& env,
                                                const std::filesystem::path& data_dir,
                                                const json::Json& settings);
std::vector<AccountRun> plan_start_targets(const StarterEnv& env,
                                           const std::filesystem::path& data_dir,
                                           const json::Json& settings,
                                           const std::vector<AccountTarget>& requested);
// windowDurationMins of the primary or secondary window is the integer 300.
bool has_five_hour_window(const json::Json& data);

// The start_now body: the reply's JSON text. Never fails.
asio::awaitable<std::string> run_start_now(commands::AppHandle& app, StarterEnv& env,
                                           std::string target);

// What the status commands answer from: readiness worked out off the UI thread.
class ReadinessCache {
 public:
  struct Snapshot {
    ToolReadiness tools;
    std::vector<AccountReadiness> accounts;
  };
  // A snapshot older than this is checked afresh before start_now_state answers from it.
  static constexpr std::int64_t kRefreshIntervalMs = 5'000;

  // The last snapshot; starts a refresh on the blocking pool unless one is running.
  Snapshot get(commands::AppHandle& app, const StarterEnv& env);
  // The last snapshot while it is younger than the refresh interval, else a fresh one worked out
  // on the blocking pool (in place when there is no runtime).
  asio::awaitable<Snapshot> fresh(commands::AppHandle& app, const StarterEnv& env);
  // Blocking refresh, for the pool and for tests.
  void refresh(commands::AppHandle& app, const StarterEnv& env);

 private:
  std::mutex mutex_;
  Snapshot snapshot_;
  std::optional<std::int64_t> taken_ms_;  // when snapshot_ was worked out; none before the first
  std::atomic<bool> refreshing_{false};
};

std::string start_now_state_reply(bool demo, const json::Json& settings,
                                  const ReadinessCache::Snapshot& readiness);
// `finished` names the slot keys whose runs are done (the slot file's), which the scheduler does
// not run again whatever the state says.
std::string autostart_state_reply(const json::Json& settings, const struct AutoStartState& state,
                                  const ReadinessCache::Snapshot& readiness, std::int64_t now_ms,
                                  const std::vector<std::string>& finished = {});

// One pass of the scheduler; true when a slot ran.
asio::awaitable<bool> autostart_pass(commands::AppHandle& app, StarterEnv& env);
// At start-up: ends the process groups of the wake runs that a scheduled start of the app's last
// run left running when that run died mid-way; only groups still provably those it started.
void end_left_wake_runs(commands::AppHandle& app, const StarterEnv& env);
// The left wake runs ended, then 20 s, then a pass, for ever.
asio::awaitable<void> autostart_task(commands::AppHandle& app, StarterEnv& env);

// Binds autostart_state, start_now_state and start_now; `env` must outlive the table.
Result<void> bind_starter_commands(commands::AppHandle& app, StarterEnv& env);

}  // namespace aviary::wake
