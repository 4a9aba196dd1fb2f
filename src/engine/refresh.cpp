/*
 * Runs the refresh cycle: it starts source reads, waits for them within a budget, falls back to
 * remembered errors and cached values, and publishes cards and a snapshot. Sources in kDirect
 * deliver through their SourceRun and those in kSlotRuled through their slot. Claude is read by a
 * detached task that the cycle does not wait for; when it succeeds it asks for another cycle,
 * which shows the new value. Flags in EngineState, claimed by atomic exchange, keep a second read
 * of the same source from starting while one runs.
 */
#include "engine/refresh.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/caches.h"
#include "engine/demo.h"
#include "engine/detect.h"
#include "engine/settings.h"
#include "engine/slots.h"
#include "engine/triggers.h"
#include "errreport/recorder.h"
#include "errreport/scrub.h"
#include "platform/data_folder.h"
#include "platform/poll_log.h"
#include "util/numbers.h"

namespace aviary::engine {
namespace {

using std::chrono::milliseconds;

// These sources are due on every cycle and have no presence check. Their last error and a cache
// file fill in when no fresh answer exists.
constexpr std::array<std::size_t, 2> kDirect = {kAntigravity, kCodex};
// These sources need the presence check, and take_slot_start decides under the slot's lock whether
// a read is due.
constexpr std::array<std::size_t, 11> kSlotRuled = {kManus,   kGrok,    kOpenRouter, kDeepSeek,
                                                    kKimi,    kMiniMax, kOpenAi,     kAnthropic,
                                                    kCopilot, kKiro,    kJetBrains};

constexpr std::int64_t kSignInGapMs = 300001;  // more than five minutes without a cycle
constexpr auto kSignInCheckLimit = std::chrono::seconds(3);
constexpr auto kSignInWatchLimit = std::chrono::seconds(20);

// What a source that cannot be read this cycle shows instead.
SourceOutcome missing_outcome(std::size_t s) {
  switch (s) {
    case kGrok:
      return {std::nullopt, "Grok CLI is not installed"};
    case kCopilot:
      return {std::nullopt, "GitHub CLI is not installed"};
    case kKiro:
      return {std::nullopt, "Kiro CLI is not installed"};
    case kJetBrains:
      return {std::nullopt, "JetBrains AI is not installed"};
    default:
      return {};  // manus and the keyed sources: simply not configured
  }
}

std::int64_t whole_ms(SteadyTime::duration d) {
  return std::chrono::duration_cast<milliseconds>(d).count();
}

// JetBrains AI's age is that of its quota file when the answer names one.
std::optional<std::int64_t> quota_file_age(const json::Json& value, std::int64_t now_ms) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("file_at");
  if (it == value.end() || !it->is_number()) return std::nullopt;
  const double file_at = it->get<double>();
  // The negated form also rejects not-a-number.
  if (!(file_at > 0)) return std::nullopt;
  const double age = (static_cast<double>(now_ms) - file_at) / 1000.0;
  // A file time ahead of the clock counts as age 0. A file stamped 90000 ms before now gives 90
  // seconds.
  return std::max<std::int64_t>(0, num::saturate_i64(age));
}

std::string text_or_none(const std::optional<std::string>& text) {
  return text ? errreport::scrub_cli_error(*text) : std::string("None");
}

// A read begun in this cycle, with the signal its waiter listens on and the seconds that the
// waiter may spend.
struct StartedTask {
  std::size_t source;
  std::shared_ptr<rt::Signal> done;
  std::uint32_t budget_s;
};

// Filled by the completion handlers of the waiters on the executor, hence the mutex. A source
// whose waiter failed has no entry.
struct WaitResults {
  std::mutex mutex;
  std::vector<std::pair<std::size_t, std::optional<SourceOutcome>>> got;
};

// What one cycle shows for Claude. The error is set only when no reading exists; with a reading,
// refresh_all_body takes the error from the state instead.
struct ClaudeView {
  std::optional<json::Json> value;
  std::optional<std::string> error;
};

// Stores a fresh answer off the cycle; see EngineState::cache_order.
void queue_cache_write(Engine& e, std::size_t s, std::filesystem::path path, json::Json value,
                       std::int64_t at) {
  auto& pending = e.state.cache_writes;
  std::uint64_t seq = 0;
  {
    std::lock_guard hold(pending.mutex);
    // The number is drawn at queueing time, not in the pool, because pool threads may run the jobs
    // in another order.
    seq = ++pending.queued;
    ++pending.running;
  }
  asio::post(e.runtime.blocking_pool(),
             [&e, s, seq, path = std::move(path), value = std::move(value), at] {
               auto& order = e.state.cache_order[s];
               {
                 std::lock_guard hold(order.mutex);
                 // If write 8 is stored before write 7 gets the lock, 7 is skipped, so an older
                 // answer does not replace a newer one. A failed store leaves last_written as it
                 // was, and an older write may then still go through.
                 if (seq > order.last_written) {
                   if (auto stored = store_source_cache(path, value, at); !stored) {
                     engine_note_error(e, "cache-write", stored.error());
                   } else {
                     order.last_written = seq;
                   }
                 }
               }
               auto& pending = e.state.cache_writes;
               std::lock_guard hold(pending.mutex);
               // This matches the increment made before posting; flush_cache_writes waits for the
               // count to reach 0.
               --pending.running;
               pending.done.notify_all();
             });
}

// Replaces the whole normal cycle: cards and snapshot come from demo_snapshot, and no source is
// read.
asio::awaitable<void> demo_cycle(Engine& e, std::int64_t now, const std::filesystem::path& dir) {
  Snapshot snap = demo_snapshot(now, platform::read_settings(dir));
  e.state.cards.replace(snap.providers);
  emit_snapshot(e.events, std::move(snap));
  co_return;
}

asio::awaitable<InstalledFlags> cycle_installed_flags(Engine& e, std::uint32_t n) {
  // Detection runs on cycles 0, 10, 20 and so on. The cycles between reuse the stored flags,
  // unless none have been stored yet.
  bool run_detection = n % 10 == 0;
  if (!run_detection) {
    // The lock ends with this block, so it is not held over the co_await below, which moves the
    // blocking detection to the pool.
    auto held = e.state.lock_detected_sources();
    if (held.value) co_return *held.value;
    run_detection = true;
  }
  if (!e.hooks.detect_sources) co_return InstalledFlags{};
  std::function<InstalledFlags()> detect = e.hooks.detect_sources;
  auto run = [&e, detect = std::move(detect)] { return detect_and_publish(e.state, detect); };
  co_return co_await rt::on_blocking(e.runtime.blocking_pool(), std::move(run));
}

// Step 8: the start-or-wake check, the read pacing and the watch.
asio::awaitable<ClaudeView> claude_step(Engine& e, std::int64_t now) {
  ClaudeReadState& c = e.state.claude;

  // The exchange stores the time of every cycle that gets here, whether or not a check follows.
  // The difference is therefore the gap between cycles: a start (0), a clock set back or a long
  // pause leads to a check.
  const std::int64_t previous = c.last_sign_in_check.exchange(now);
  if ((previous == 0 || now < previous || now - previous >= kSignInGapMs) && !c.read_running &&
      e.hooks.claude_signed_in) {
    std::optional<ClaudeSignIn> answer;
    try {
      // The hook keeps to the limit itself (it ends its child process then).
      answer = co_await e.hooks.claude_signed_in(e, kSignInCheckLimit);
    } catch (...) {
      // An unknown answer changes nothing.
    }
    if (answer == ClaudeSignIn::signed_out) {
      engine_poll_log(e, "claude auth: signed out (start or wake)");
      c.set_error("not signed in");
      // Together with the fail count this puts the state into "signed out". fetch_due then waits
      // 900000 ms from the retry clock, unless a read is requested, and a later change to a web
      // account is noticed by the watch.
      c.sign_in_state = kSignInNotWeb;
      c.set_retry_clock(e.clock.steady_now());
      c.raise_fails_to(4);
    }
  }

  LastClaudeReading reading;
  {
    // Copied under the lock, so that a read finishing meanwhile cannot change the value or its
    // time during this step.
    auto held = e.state.last_claude.lock();
    reading = held.reading;
  }
  std::optional<double> lowest;
  if (reading.value && e.hooks.claude_lowest_left_pct) {
    lowest = e.hooks.claude_lowest_left_pct(*reading.value);
  }
  const std::int64_t interval = claude_read_interval_ms(lowest);
  const std::int64_t age = now - reading.at;

  // The exchange uses the request up, so one request leads to at most one read. It also skips the
  // age and wait rules of fetch_due.
  bool wanted = c.read_requested.exchange(false);
  if (!wanted) {
    std::optional<milliseconds> elapsed;
    if (auto since = c.retry_clock())
      elapsed = milliseconds(whole_ms(e.clock.steady_now() - *since));
    wanted = fetch_due(age, elapsed, c.fails, interval);
  }
  // The order matters: the flag is claimed only when a read is wanted. Claiming it without
  // starting the task would block later reads, since the task is what clears it.
  if (wanted && !c.read_running.exchange(true)) {
    rt::spawn_detached(e.runtime.executor(), read_claude_task(e));
  }

  ClaudeView view;
  std::optional<std::string> error = c.error();
  // The watch starts only while signed out and with no read wanted or running. The exchange comes
  // last so that the flag is set only when the watch really starts.
  if (!wanted && error == "not signed in" && !c.read_running && !c.watch_running.exchange(true)) {
    rt::spawn_detached(e.runtime.executor(), claude_signed_in_watch(e));
  }
  if (reading.value) {
    // A copy, so ageSeconds goes into the shown value and not into the stored reading. Non-object
    // values are shown unchanged.
    view.value = *reading.value;
    if (view.value->is_object()) {
      (*view.value)["ageSeconds"] = std::max<std::int64_t>(0, (now - reading.at) / 1000);
    }
  } else {
    view.error = std::move(error);
  }
  co_return view;
}

}  // namespace

asio::awaitable<void> engine_sleep(Engine& engine, std::chrono::steady_clock::duration d) {
  if (engine.sleep) {
    co_await engine.sleep(d);
  } else {
    co_await rt::sleep_for(d);
  }
}

void engine_note_error(Engine& engine, std::string_view kind, std::string_view message) {
  if (engine.hooks.note_error) {
    engine.hooks.note_error(kind, message);
  } else {
    errreport::note_error(kind, message);
  }
}

void engine_poll_log(Engine& engine, std::string_view message) {
  platform::poll_log(engine.paths, engine.clock, message);
}

// Turns every outcome into a Result: an absent reader and an exception thrown by the reader both
// become an error text that begins with the source id. request.source must be a valid index, as it
// is used on both tables without a check.
asio::awaitable<Result<json::Json>> read_source(Engine& engine, ReadRequest request) {
  const SourceDef& row = SOURCES[request.source];
  const SourceReader& reader = engine.readers[request.source];
  if (!reader) co_return err(std::string(row.id) + ": no reader");
  std::string failure;
  try {
    co_return co_await reader(engine, std::move(request));
  } catch (const std::exception& ex) {
    failure = ex.what();
  } catch (...) {
    failure = "unknown failure";
  }
  co_return err(std::string(row.id) + ": read failed (" + failure + ")");
}

// Two conditions must hold: the reading is older than the interval, or more than a minute in the
// future after a clock change, and the wait for the number of failures is over. With 2 failures
// the wait is 120000 ms, so 90000 ms after the last one the answer is false. From 4 failures on
// the wait is 900000 ms, and without a retry clock there is none.
bool fetch_due(std::int64_t age_ms, std::optional<milliseconds> elapsed, std::uint32_t fails,
               std::int64_t interval_ms) {
  static constexpr std::array<std::int64_t, 4> kWaits = {0, 60000, 120000, 300000};
  const std::int64_t wait = fails < kWaits.size() ? kWaits[fails] : 900000;
  return (age_ms > interval_ms || age_ms < -60000) && (!elapsed || elapsed->count() >= wait);
}

// The less is left, the more often Claude is read: below 5 percent every 3 minutes, below 20 every
// 5, otherwise every 15. Exactly 5 falls in the middle class, and an unknown value in the slowest.
std::int64_t claude_read_interval_ms(std::optional<double> lowest_left_pct) {
  if (lowest_left_pct && *lowest_left_pct < 5) return 180000;
  if (lowest_left_pct && *lowest_left_pct < 20) return 300000;
  return 900000;
}

// The caller must have set read_running; each way out of this task clears it. Success resets the
// failure state and starts a cycle, while failure moves the retry clock and the fail count that
// fetch_due reads.
asio::awaitable<void> read_claude_task(Engine& engine) {
  ClaudeReadState& c = engine.state.claude;
  const std::filesystem::path dir = platform::app_data_dir(engine.paths);
  std::optional<Result<json::Json>> result;
  try {
    {
      // The permit covers only the read itself. It is given back at the end of this block, before
      // the result is stored.
      rt::Permit permit = co_await engine.state.cli_semaphore.acquire();
      ReadRequest request{kClaude, std::nullopt, dir};
      result.emplace(co_await read_source(engine, std::move(request)));
    }
    if (result->ok()) {
      const std::int64_t at = engine.clock.unix_millis();
      if (auto path = platform::data_file(dir, "last-claude.json")) {
        // The file is written before the value is moved into the shared state below. A failed
        // write is only noted, and the reading still counts.
        if (auto stored = store_source_cache(*path, result->value(), at); !stored) {
          engine_note_error(engine, "cache-write", stored.error());
        }
      }
      {
        auto held = engine.state.last_claude.lock();
        held.reading = LastClaudeReading{at, std::move(result->value())};
      }
      c.set_error(std::nullopt);
      c.fails = 0;
      c.sign_in_state = kSignInUnknown;
      // Cleared before the new cycle is asked for, so that the cycle does not find this finished
      // read still marked as running. The reading is already in place at this point.
      c.read_running = false;
      spawn_refresh(engine);
      co_return;
    }
    const std::string& failure = result->error();
    engine_poll_log(engine, "claude=err fails=" + std::to_string(c.fails.load() + 1) + " " +
                                errreport::scrub_cli_error(failure));
    engine_note_error(engine, "claude-read", failure);
    c.set_error(failure);
    // The wait counts from the end of the failed read, not from its start.
    c.set_retry_clock(engine.clock.steady_now());
    c.fails += 1;
  } catch (...) {
    // Nothing more to do than let the next cycle try again.
  }
  c.read_running = false;
}

asio::awaitable<void> claude_signed_in_watch(Engine& engine) {
  ClaudeReadState& c = engine.state.claude;
  try {
    std::optional<ClaudeSignIn> seen;
    if (engine.hooks.claude_signed_in) {
      seen = co_await engine.hooks.claude_signed_in(engine, kSignInWatchLimit);
    }
    if (seen) {
      const bool web = *seen == ClaudeSignIn::web_account;
      // The exchange returns the previous state, so only a change to a web account triggers a
      // read; a watch that sees the same account again does nothing more.
      const std::uint8_t old = c.sign_in_state.exchange(web ? kSignInWeb : kSignInNotWeb);
      if (web && old != kSignInWeb) {
        engine_poll_log(engine, "claude auth: signed in, reading now");
        c.fails = 0;
        // Set before spawn_refresh, so that the new cycle finds the request and reads at once,
        // whatever the age of the last reading.
        c.read_requested = true;
        spawn_refresh(engine);
      }
    }
  } catch (...) {
    // An unknown answer leaves the state as it was.
  }
  c.watch_running = false;
}

// Forgets an earlier web account, so that the watch treats the next web account it sees as a
// change and starts a read.
void claude_login_started(Engine& engine) { engine.state.claude.sign_in_state = kSignInNotWeb; }

// Blocks the calling thread until no cache write is queued or running, at most for the bound.
// False means that the time ran out with writes still open.
bool flush_cache_writes(Engine& engine, std::chrono::milliseconds bound) {
  auto& pending = engine.state.cache_writes;
  std::unique_lock hold(pending.mutex);
  return pending.done.wait_for(hold, bound, [&] { return pending.running == 0; });
}

asio::awaitable<bool> direct_read_task(Engine& engine, std::size_t s) {
  SourceRun& run = engine.state.runs[s];
  SourceOutcome outcome;
  try {
    // Named, not a temporary: g++ 12 mishandles temporaries inside co_await expressions.
    ReadRequest request{s, std::nullopt, platform::app_data_dir(engine.paths)};
    auto result = co_await read_source(engine, std::move(request));
    if (result.ok()) {
      outcome.value = std::move(result.value());
    } else {
      outcome.error = result.error();
    }
  } catch (...) {
    outcome.error = std::string(SOURCES[s].id) + ": read failed";
  }
  // The outcome is stored before the follow-up cycle is asked for, because that cycle collects it
  // with take_outcome. This is how an answer that came too late for its own cycle still gets
  // shown.
  run.put_outcome(std::move(outcome));
  if (run.follow_up) spawn_refresh(engine);
  run.running = false;
  co_return true;
}

asio::awaitable<void> refresh_all_body(Engine& e) {
  EngineState& st = e.state;
  // One time for the whole cycle, so that ages, cache stamps and the snapshot agree even when the
  // waiting takes long.
  const std::int64_t now = e.clock.unix_millis();
  const std::filesystem::path dir = platform::app_data_dir(e.paths);

  if (st.demo_mode) {
    co_await demo_cycle(e, now, dir);
    co_return;
  }

  platform::make_data_dir(dir);
  const json::Json settings = platform::read_settings(dir);

  // fetch_add returns the old count, so the first cycle has n = 0 and runs both the detection and
  // the token scan.
  const std::uint32_t n = st.cycle_count.fetch_add(1);
  const InstalledFlags installed = co_await cycle_installed_flags(e, n);

  std::array<Visibility, kSourceCount> visibility{};
  for (const SourceDef& row : SOURCES)
    visibility[row.index] = provider_visibility(settings, row.id);

  std::array<bool, kSourceCount> visible{};
  std::array<std::optional<SourceOutcome>, kSourceCount> outcome{};
  std::array<std::optional<SourceOutcome>, kSourceCount> preset{};
  std::vector<StartedTask> started;

  // Direct reads, on every cycle unless one is still running or its late result waits.
  for (const std::size_t s : kDirect) {
    if (visibility[s] == Visibility::hide) continue;
    visible[s] = true;
    SourceRun& run = st.runs[s];
    // A result left over from an earlier cycle is used now, and no new read of that source starts
    // until the next cycle.
    if (auto waiting = run.take_outcome()) {
      outcome[s] = std::move(waiting);
      continue;
    }
    // With a read still running, outcome stays empty and the cycle shows the remembered error and
    // the cached value.
    if (run.running.exchange(true)) continue;
    run.follow_up = false;
    started.push_back({s, start_tracked_task(e, direct_read_task(e, s)), SOURCES[s].wait_budget_s});
  }

  // Presence of every shown slot-ruled source, in one trip to the blocking pool (keyring and
  // file lookups block).
  std::array<SourcePresence, kSourceCount> presence{};
  if (e.hooks.presence) {
    // Capturing visibility by reference is possible because this coroutine stays suspended, with
    // its locals alive, until the pool job has returned.
    presence = co_await rt::on_blocking(e.runtime.blocking_pool(), [&e, &visibility] {
      std::array<SourcePresence, kSourceCount> found{};
      for (const std::size_t s : kSlotRuled) {
        if (visibility[s] != Visibility::hide) found[s] = e.hooks.presence(s);
      }
      return found;
    });
  }

  for (const std::size_t s : kSlotRuled) {
    const SourceDef& row = SOURCES[s];
    if (visibility[s] == Visibility::hide) {
      // Hiding a source also clears its slot, so an old answer does not come back when it is shown
      // again. The preset is used for the card input below instead of the slot.
      preset[s] = reset_source_slot(st.slots, s, SourceOutcome{});
      continue;
    }
    SourceRun& run = st.runs[s];
    (void)run.take_outcome();  // these tasks report through the slot
    if (!presence[s].present) {
      preset[s] = reset_source_slot(st.slots, s, missing_outcome(s));
      continue;
    }
    bool start = false;
    {
      auto held = st.slots[s].lock();
      // The slot is locked only for this decision and is free again before the task is started.
      start = take_slot_start(held.slot, row, now, e.clock.steady_now());
    }
    if (!start || run.running.exchange(true)) continue;
    run.follow_up = false;
    started.push_back({s,
                       start_tracked_task(e, refresh_source_task(e, s, std::move(presence[s].key))),
                       row.wait_budget_s});
  }

  ClaudeView claude;
  if (visibility[kClaude] != Visibility::hide) claude = co_await claude_step(e, now);

  // Every waiter runs at once, so the whole wait is the largest budget. Each reports on one
  // channel; a waiter that failed reports nothing but still counts.
  if (!started.empty()) {
    // Shared ownership, because a handler may still be inside try_send when the last message has
    // been received and this function goes on.
    auto results = std::make_shared<WaitResults>();
    const auto here = co_await asio::this_coro::executor;
    // The channel has room for one message from every waiter, so try_send is not refused for lack
    // of space.
    auto arrived = std::make_shared<rt::Signal>(here, started.size());
    for (StartedTask& t : started) {
      asio::co_spawn(
          e.runtime.executor(),
          run_provider_fetch(e, std::chrono::seconds(t.budget_s), std::move(t.done), t.source),
          [results, arrived, s = t.source](std::exception_ptr failed,
                                           std::optional<SourceOutcome> got) {
            if (!failed) {
              std::lock_guard hold(results->mutex);
              results->got.emplace_back(s, std::move(got));
            }
            // Sent after a failure as well: the loop below expects exactly one message for each
            // started task and would otherwise never end.
            arrived->try_send(asio::error_code{}, 0);
          });
    }
    for (std::size_t i = 0; i < started.size(); ++i) {
      co_await arrived->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    }
    std::lock_guard hold(results->mutex);
    for (auto& [s, got] : results->got) {
      // visible is set only for direct sources. What the waiters of slot-ruled sources return is
      // dropped here, since their card input is copied from the slot.
      if (got && visible[s]) outcome[s] = std::move(*got);
    }
  }

  // Direct sources: a fresh outcome, else the remembered error and the cached value.
  std::array<CacheRecall, kSourceCount> shown{};
  std::array<std::optional<std::string>, kSourceCount> shown_error{};
  for (const std::size_t s : kDirect) {
    SourceOutcome result;
    const bool fresh = outcome[s].has_value();
    if (fresh) {
      result = std::move(*outcome[s]);
      // A successful read stores an empty error, which is what clears the remembered one.
      st.set_last_read_error(s, result.error);
    } else {
      result.error = st.last_read_error(s);
    }
    // Only a fresh failure is noted; a remembered error is shown again on later cycles without
    // another note.
    if (fresh && result.error) {
      engine_note_error(e, s == kAntigravity ? "antigravity-read" : "codex-read", *result.error);
    }
    shown_error[s] = result.error;
    if (!visible[s]) continue;
    if (auto path = platform::data_file(
            dir, s == kAntigravity ? "last-antigravity.json" : "last-codex.json")) {
      // A fresh value is shown without an age and copied to the cache queue before it is moved.
      // After a failure or without an outcome, the cached value appears beside the error.
      if (result.value) {
        queue_cache_write(e, s, *path, *result.value, now);
        shown[s] = {std::move(result.value), std::nullopt};
      } else {
        shown[s] = recall_source_cache(*path, now);
      }
    } else {
      shown[s] = {result.value, std::nullopt};
    }
  }

  CardInputs inputs{};
  for (const std::size_t s : kDirect) inputs[s] = {shown[s].value, shown_error[s], shown[s].age_s};
  for (const std::size_t s : kSlotRuled) {
    // Sources that are hidden or not present were settled above, so their slot is not read again.
    if (preset[s]) {
      inputs[s] = {preset[s]->value, preset[s]->error, std::nullopt};
      continue;
    }
    SlotCopy copy = copy_slot_with_age(st.slots, s, now);
    if (s == kJetBrains && copy.value) {
      // The file's own age replaces the slot's, which is kept when the answer has no usable
      // file_at.
      if (auto file_age = quota_file_age(*copy.value, now)) copy.age_s = file_age;
    }
    inputs[s] = {std::move(copy.value), std::move(copy.error), copy.age_s};
  }

  // Runs on cycles 0, 60, 120 and so on. The scan is only posted, and the cycle does not wait for
  // it.
  if (n % 60 == 0 && e.hooks.scan_token_usage) {
    asio::post(e.runtime.blocking_pool(), e.hooks.scan_token_usage);
  }

  engine_poll_log(
      e, std::string("poll antigravity=") + (shown[kAntigravity].value ? "true" : "false") +
             " codex=" + (shown[kCodex].value ? "true" : "false") +
             " last_ack_age_s=" + std::to_string((now - st.last_ack.load()) / 1000) + " ae=" +
             text_or_none(shown_error[kAntigravity]) + " ce=" + text_or_none(shown_error[kCodex]));

  // With a value the card also gets the current error from the state, so an old reading can appear
  // together with the reason why it is not newer. The snapshot's claude_error below stays empty in
  // that case.
  inputs[kClaude] = {claude.value, claude.value ? st.claude.error() : claude.error, std::nullopt};
  if (visibility[kClaude] == Visibility::hide) inputs[kClaude] = {};
  std::vector<SourceCard> cards =
      build_source_cards(now, inputs, CardOverrides{}, installed, settings);
  st.cards.replace(cards);

  AccountsPart accounts;
  // The default account is an explicit JSON null when the accounts hook does not run.
  accounts.account_default = json::Json(nullptr);
  if (st.accounts_enabled && !st.demo_mode && e.hooks.accounts) {
    accounts = e.hooks.accounts(e, now, settings);
  }

  // The cards' texts are already scrubbed; only a text no card got is scrubbed here.
  const auto page_error = [&](std::size_t s,
                              const std::optional<std::string>& raw) -> std::optional<std::string> {
    if (!raw) return std::nullopt;
    // When the raw text is the one the card was built from, the card's finished text is reused, so
    // page and card show the same words.
    if (raw == inputs[s].error && cards[s].error) return cards[s].error;
    return card_error_text(*raw);
  };
  Snapshot snap;
  snap.at = now;
  snap.antigravity = shown[kAntigravity].value;
  snap.antigravity_error = page_error(kAntigravity, shown_error[kAntigravity]);
  snap.antigravity_age = shown[kAntigravity].age_s;
  snap.codex = shown[kCodex].value;
  snap.codex_error = page_error(kCodex, shown_error[kCodex]);
  snap.codex_age = shown[kCodex].age_s;
  snap.claude = std::move(claude.value);
  snap.claude_error = page_error(kClaude, claude.error);
  snap.manus = inputs[kManus].value;
  snap.manus_error = page_error(kManus, inputs[kManus].error);
  snap.grok = inputs[kGrok].value;
  snap.grok_error = page_error(kGrok, inputs[kGrok].error);
  snap.demo = false;
  // The cards may be moved only here, after the last call of page_error, which reads them through
  // its reference capture.
  snap.providers = std::move(cards);
  snap.accounts = std::move(accounts.accounts);
  snap.account_default = std::move(accounts.account_default);
  emit_snapshot(e.events, std::move(snap));
}

}  // namespace aviary::engine
