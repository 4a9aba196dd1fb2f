#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "engine/cards.h"
#include "engine/engine_state.h"
#include "engine/sources.h"
#include "platform/clock.h"
#include "platform/event_sink.h"
#include "platform/paths.h"
#include "runtime/runtime.h"
#include "util/json_write.h"
#include "util/result.h"

namespace aviary::engine {

struct Engine;

// What one read is given. `key` is the stored key of manus and the keyed sources.
struct ReadRequest {
  std::size_t source = 0;
  std::optional<std::string> key;
  std::filesystem::path data_dir;
};

// A source's reader: its answer (a JSON value) or an error text, awaited on the runtime. The
// table keeps the function alive for the engine's life, so a coroutine lambda may capture. An
// empty entry fails every read with "<id>: no reader".
using SourceReader = std::function<asio::awaitable<Result<json::Json>>(Engine&, ReadRequest)>;
// Indexed by source number. Entry 3 is Claude Code's usage read, run by read_claude_task.
using ReaderTable = std::array<SourceReader, kSourceCount>;

// A source that cannot be read this cycle is shown with a fixed text instead.
struct SourcePresence {
  bool present = true;
  std::optional<std::string> key;  // the stored key, handed to the reader
};

// The extra-account part of a snapshot.
struct AccountsPart {
  std::vector<AccountReading> accounts;
  std::optional<json::Json> account_default;  // null JSON when there are no accounts
};

// Calls the app wiring fills in; an empty hook does nothing (or answers "nothing known").
struct EngineHooks {
  // Blocking, run on the blocking pool: the detection pass; its flags are stored as the last ones.
  std::function<InstalledFlags()> detect_sources;
  // Blocking, run on the blocking pool: whether source s (0 or 4 to 13) has its program or key.
  // Empty: every source is present, without a key.
  std::function<SourcePresence(std::size_t s)> presence;
  // Blocking, started on the blocking pool every 60th cycle; the cycle does not wait for it.
  std::function<void()> scan_token_usage;
  // The extra-account branch, called only when accounts are on and demo is off. It may start
  // detached tasks but must not block. Empty: no accounts.
  std::function<AccountsPart(Engine&, std::int64_t now_ms, const json::Json& settings)> accounts;
  // The refresh command's force of extra-account reads (forceRead of every account).
  std::function<void()> force_account_reads;
  // `claude auth status` within `limit` (kept by the hook itself); none when unknown.
  std::function<asio::awaitable<std::optional<ClaudeSignIn>>(Engine&, std::chrono::milliseconds)>
      claude_signed_in;
  // The lowest percentage left in a Claude usage answer.
  std::function<std::optional<double>(const json::Json& value)> claude_lowest_left_pct;
  // Files an error report; empty: errreport::note_error.
  std::function<void(std::string_view kind, std::string_view message)> note_error;
};

// Every wait the engine makes (wait budgets, the loop's pause); empty: rt::sleep_for. Tests give
// one driven by a fake clock.
using Sleeper = std::function<asio::awaitable<void>(std::chrono::steady_clock::duration)>;

// The application handle of the engine. Lives as long as any task it started.
struct Engine {
  rt::Runtime& runtime;
  const platform::Clock& clock;
  const platform::Paths& paths;
  platform::EventSink& events;
  EngineState& state;
  ReaderTable readers{};
  EngineHooks hooks{};
  Sleeper sleep{};
};

// Helpers the engine's parts share.
asio::awaitable<void> engine_sleep(Engine& engine, std::chrono::steady_clock::duration d);
void engine_note_error(Engine& engine, std::string_view kind, std::string_view message);
void engine_poll_log(Engine& engine, std::string_view message);
// Runs the source's reader; a missing reader or one that throws gives an error text.
asio::awaitable<Result<json::Json>> read_source(Engine& engine, ReadRequest request);

// One refresh cycle. Await it only through refresh_all (triggers.h), which serialises cycles.
asio::awaitable<void> refresh_all_body(Engine& engine);

// The Claude Code (and extra account) read rule: (age > interval or age < -60000) and the retry
// wait for `fails` has passed since the last failure (or there was none).
bool fetch_due(std::int64_t age_ms, std::optional<std::chrono::milliseconds> elapsed,
               std::uint32_t fails, std::int64_t interval_ms);

// 180000 below 5 % left, 300000 below 20 %, else (and without a number) 900000.
std::int64_t claude_read_interval_ms(std::optional<double> lowest_left_pct);

// The detached Claude Code read: takes the command-line permit for the read only, keeps a good
// answer in lastReading and last-claude.json and starts a cycle, or counts and reports a failure.
// Clears read_running at its end. Started by the cycle after it set read_running.
asio::awaitable<void> read_claude_task(Engine& engine);

// The detached sign-in watch: a new web sign-in asks for an immediate read. Clears
// watch_running at its end.
asio::awaitable<void> claude_signed_in_watch(Engine& engine);

// claude_login: the sign-in state becomes "known not signed in through the web account", so that
// the watch the cycle starts takes the web sign-in, once the user has finished, for a new one and
// reads Claude Code at once. Nothing is checked now: the login has not happened yet.
void claude_login_started(Engine& engine);

// The direct read of Antigravity (1) or Codex (2): hands its outcome to the run, starts a
// follow-up cycle when asked to, and clears `running` however it ends.
asio::awaitable<bool> direct_read_task(Engine& engine, std::size_t s);

// Waits, at most `bound`, until every queued cache write has finished. Called at exit before the
// runtime stops, which would drop the writes still queued. False when some were still pending.
bool flush_cache_writes(Engine& engine, std::chrono::milliseconds bound);

}  // namespace aviary::engine
