/*
 * Runs the auto-start schedule: every pass reads settings and state, asks the slot rules for a
 * plan, claims its key, runs the targets and stores the result. A failed run leaves a record with
 * a count and retry lists, from which the next pass plans a further attempt. Claims in the slot
 * file and the keys remembered in StarterEnv keep a slot from running twice. While a slot runs,
 * its process groups are recorded under its key, and autostart_task ends any left by an earlier
 * process before its first pass.
 */
#include <algorithm>
#include <chrono>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/clock.h"
#include "platform/data_folder.h"
#include "platform/event_sink.h"
#include "platform/poll_log.h"
#include "runtime/runtime.h"
#include "util/finally.h"
#include "wake/autostart_files.h"
#include "wake/run_groups.h"
#include "wake/schedule.h"
#include "wake/slot_file.h"
#include "wake/starter.h"

namespace aviary::wake {

namespace {

// Needs at least one ok; not_ready beside it does no harm. No results, or not_ready alone, is not
// a success.
bool succeeded(const std::vector<TargetResult>& results) {
  const bool any_ok = std::any_of(results.begin(), results.end(),
                                  [](const auto& r) { return r.outcome == WakeOutcome::ok; });
  return any_ok && std::all_of(results.begin(), results.end(), [](const auto& r) {
           return r.outcome == WakeOutcome::ok || r.outcome == WakeOutcome::not_ready;
         });
}

// When every failure is not_ready, the count jumps to kNoMoreAttempts, as a retry is not expected
// to help. From a previous count of 0, two not_ready results give 3, while one not_ready and one
// other failure give 1.
std::uint32_t next_retry_count(const std::vector<TargetResult>& results, std::uint32_t previous) {
  std::vector<const TargetResult*> failed;
  for (const auto& r : results) {
    if (r.outcome != WakeOutcome::ok) failed.push_back(&r);
  }
  if (!failed.empty() && std::all_of(failed.begin(), failed.end(), [](const auto* r) {
        return r->outcome == WakeOutcome::not_ready;
      })) {
    return kNoMoreAttempts;
  }
  return previous + 1;
}

void retry_lists(const std::vector<TargetResult>& results, std::vector<StartTarget>& retry,
                 std::vector<std::string>& retry_accounts) {
  const auto failed = std::count_if(results.begin(), results.end(),
                                    [](const auto& r) { return r.outcome != WakeOutcome::ok; });
  // When everything failed, the lists stay as they were, so the next attempt repeats the same
  // selection; empty lists stand for all targets.
  if (failed == 0 || failed == static_cast<std::ptrdiff_t>(results.size())) return;
  retry.clear();
  retry_accounts.clear();
  for (const auto& r : results) {
    // Of ok, not_ready and one other failure, only the last is tried again.
    if (r.outcome == WakeOutcome::ok || r.outcome == WakeOutcome::not_ready) continue;
    if (r.account) {
      retry_accounts.push_back(*r.account);
    } else {
      retry.push_back(r.target);
    }
  }
  // std::unique removes only neighbours that are equal, hence the sort before it.
  std::sort(retry.begin(), retry.end());
  retry.erase(std::unique(retry.begin(), retry.end()), retry.end());
  std::sort(retry_accounts.begin(), retry_accounts.end());
  retry_accounts.erase(std::unique(retry_accounts.begin(), retry_accounts.end()),
                       retry_accounts.end());
}

// Continues the stored record of this slot or begins one with a count from 0. The old lists are
// carried over first, so that retry_lists can keep them.
template <class Record>
void record_failure(std::optional<Record>& slot_record, const Record* stored, Record fresh,
                    const std::vector<TargetResult>& results, std::int64_t t) {
  if (stored != nullptr) {
    fresh.count = next_retry_count(results, stored->count);
    fresh.retry = stored->retry;
    fresh.retry_accounts = stored->retry_accounts;
  } else {
    fresh.count = next_retry_count(results, 0);
  }
  retry_lists(results, fresh.retry, fresh.retry_accounts);
  fresh.last_ms = t;
  // Must come last: stored points into slot_record, which this assignment overwrites.
  slot_record = std::move(fresh);
}

// The keys this process has started, newest last; a few are plenty for the same reason as the
// slot file's.
constexpr std::size_t kKeysRemembered = 64;

bool remembered(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void remember(std::vector<std::string>& keys, std::string_view key) {
  // At the limit the oldest key is dropped.
  if (keys.size() >= kKeysRemembered) keys.erase(keys.begin());
  keys.emplace_back(key);
}

// Once per key: a slot file we cannot write would otherwise be reported at every pass.
void report_unrecorded(commands::AppHandle& app, StarterEnv& env, const std::string& key,
                       const std::string& error) {
  if (remembered(env.unrecorded_slots, key)) return;
  remember(env.unrecorded_slots, key);
  platform::poll_log("autostart slot=" + key + " not recorded: " + error);
  app.note_error("autostart-slot", error, "", std::nullopt);
}

// Whether the slot of `key` is to run now. A claim that cannot be written still goes ahead, and
// this process then remembers the key itself, so that it never runs it twice.
bool claim(commands::AppHandle& app, StarterEnv& env, const std::string& key) {
  // Checked before the file, because after a failed write the file does not know that this process
  // ran the key.
  if (remembered(env.started_slots, key)) return false;
  const auto claimed = claim_autostart_slot(app.data_dir, key, app.clock->unix_millis());
  if (!claimed.granted) return false;
  remember(env.started_slots, key);
  if (claimed.unrecorded) report_unrecorded(app, env, key, *claimed.unrecorded);
  return true;
}

// After the runs, whether or not the state could be written: the key is not run again.
void finish(commands::AppHandle& app, StarterEnv& env, const std::string& key) {
  // If the claim was already reported as unrecorded, a failure here adds no second report for the
  // same key.
  if (auto done = finish_autostart_slot(app.data_dir, key); !done) {
    report_unrecorded(app, env, key, done.error());
  }
}

void write_state(commands::AppHandle& app, const AutoStartState& state) {
  if (auto written = write_autostart_state(app.data_dir, state); !written) {
    app.note_error("autostart-state", written.error(), "", std::nullopt);
  }
}

asio::awaitable<void> run_slot(commands::AppHandle& app, StarterEnv& env,
                               const json::Json& settings_doc, const AutoStartSettings& settings,
                               const SlotPlan& plan) {
  const auto offers = tool_readiness(env, app.data_dir, settings_doc).offers;
  const bool agy_wanted =
      std::any_of(settings.run_targets.begin(), settings.run_targets.end(), [](StartTarget t) {
        return t == StartTarget::antigravity_gemini || t == StartTarget::antigravity_claude;
      });
  WakeContext context;
  context.limits = env.limits;
  // A path is looked up only for a tool that is on offer, and for Antigravity only when a
  // configured target uses it.
  if (offers.claude_code) context.claude_exe = env.probes.claude_exe();
  if (offers.codex) context.codex_exe = env.probes.codex_exe();
  if (offers.antigravity && agy_wanted) context.antigravity_exe = env.probes.antigravity_exe();
  context.account_runs =
      plan_start_targets(env, app.data_dir, settings_doc, settings.account_targets);
  const auto results = co_await wake_target(plan.targets, plan.accounts, context);

  // Read again after the runs, which may take long, so that changes stored meanwhile are not
  // overwritten with old values. There is no suspension between this read and the write below.
  AutoStartState state = read_autostart_state(app.data_dir);
  // Taken after the runs, so both the repeat interval and the retry gap count from their end.
  const std::int64_t t = app.clock->unix_millis();
  LastRun last{t, results, false, false};
  if (succeeded(results)) {
    // Only a success moves the last start. A daily success also closes its window by date, while a
    // repeat success becomes the base of the next repeat.
    state.last_start_ms = t;
    if (plan.daily) {
      state.last_run_date = plan.date;
      state.daily.reset();
    } else {
      state.repeat.reset();
    }
    last.counted = true;
  } else if (plan.daily) {
    const DailyAttempts* stored =
        state.daily && state.daily->date == plan.date ? &*state.daily : nullptr;
    DailyAttempts fresh;
    fresh.date = plan.date;
    record_failure(state.daily, stored, std::move(fresh), results, t);
    last.retry = state.daily->count < kNoMoreAttempts;
  } else {
    const RepeatAttempts* stored =
        state.repeat && state.repeat->base == plan.base ? &*state.repeat : nullptr;
    RepeatAttempts fresh;
    fresh.base = plan.base;
    record_failure(state.repeat, stored, std::move(fresh), results, t);
    last.retry = state.repeat->count < kNoMoreAttempts;
  }
  state.last = std::move(last);
  write_state(app, state);
  std::string line = "autostart slot=" + plan.key + " results=";
  write_start_results(line, results);
  platform::poll_log(line);
  if (app.events) app.events->emit("autostart", "null");
  if (app.engine) app.engine->spawn_refresh();
}

void remind(commands::AppHandle& app, StarterEnv& env, const AutoStartSettings& settings) {
  AutoStartState state = read_autostart_state(app.data_dir);
  const auto now = local_now(app.clock->unix_millis());
  const auto date = autostart_local_check(settings, state.last_remind_date, now);
  // Without Antigravity nothing is claimed or stored, so installing it later in the window still
  // brings the reminder.
  if (!date || !env.probes.antigravity_installed()) return;
  const std::string key = "remind:" + *date;
  if (!claim(app, env, key)) return;
  state = read_autostart_state(app.data_dir);
  // Stored before the event goes out, so later passes find this date already served.
  state.last_remind_date = *date;
  write_state(app, state);
  finish(app, env, key);
  platform::poll_log("autostart remind antigravity");
  std::string payload = "{\"time\":";
  json::append_string(payload, settings.time);
  payload += '}';
  if (app.events) app.events->emit("autostart-remind", std::move(payload));
}

// The groups of the wake runs under way go into the claim, so that the next start of the app can
// end those that a crash left running.
asio::awaitable<void> run_claimed(commands::AppHandle& app, StarterEnv& env,
                                  const json::Json& settings_doc, const AutoStartSettings& settings,
                                  const SlotPlan& plan) {
  // Set before the runs begin, because set_recorder does not report groups that are already
  // listed. The lambda owns copies of the folder and the key.
  running_groups().set_recorder(
      [data_dir = app.data_dir, key = plan.key](const std::vector<RunGroup>& groups) {
        (void)record_slot_groups(data_dir, key, groups);  // only a crash needs them
      });
  // Clears the recorder also when the run throws, so that later groups are not written under this
  // key.
  Finally stop([] { running_groups().set_recorder(nullptr); });
  co_await run_slot(app, env, settings_doc, settings, plan);
}

}  // namespace

asio::awaitable<bool> autostart_pass(commands::AppHandle& app, StarterEnv& env) {
  if (env.engine->demo_mode.load()) co_return false;
  // Only one pass runs at a time. The release below is set up after this test, or a refused pass
  // would clear the flag of the one running.
  if (env.autostart_busy.exchange(true)) co_return false;
  Finally release([&env] { env.autostart_busy.store(false); });

  const auto settings_doc = platform::read_settings(app.data_dir);
  const auto settings = read_autostart_settings(settings_doc);
  const auto state = read_autostart_state(app.data_dir);
  const auto now = local_now(app.clock->unix_millis());
  bool ran = false;

  auto plan = daily_slot(settings, state, now);
  // The repeat rule also gets its turn while a daily retry waits for its gap. The due time is
  // tested again below because this plan may lie ahead too.
  if (!plan || plan->due_ms > now.unix_ms) plan = repeat_slot(settings, state, now);
  if (plan && plan->due_ms <= now.unix_ms && claim(app, env, plan->key)) {
    co_await run_claimed(app, env, settings_doc, settings, *plan);
    finish(app, env, plan->key);
    ran = true;
  }
  remind(app, env, settings);
  co_return ran;
}

// Each group is checked before the kill, since its id may now belong to something else. The wake
// limit is rounded up to whole seconds, so a fraction does not shorten the window: 90.5 s gives 91
// s.
void end_left_wake_runs(commands::AppHandle& app, const StarterEnv& env) {
  auto& processes = app.processes != nullptr ? *app.processes : platform::system_processes();
  const auto window = std::chrono::ceil<std::chrono::seconds>(env.limits.wake);
  for (const auto& group : take_left_groups(app.data_dir)) {
    if (!group_still_ours(group, window)) continue;
    processes.kill_group(static_cast<int>(group.pid));
    platform::poll_log("autostart: ended wake run group " + std::to_string(group.pid) +
                       ", left when the app ended during a scheduled start");
  }
}

asio::awaitable<void> autostart_task(commands::AppHandle& app, StarterEnv& env) {
  // Comes before the first pass, when this process has not yet recorded groups of its own that
  // could be taken for left ones.
  end_left_wake_runs(app, env);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Set anew after each pass, so 20 seconds lie between the end of one and the start of the
    // next, however long a run takes.
    timer.expires_after(std::chrono::seconds(20));
    co_await timer.async_wait(asio::use_awaitable);
    co_await autostart_pass(app, env);
  }
}

}  // namespace aviary::wake
