/*
 * Answers the status commands from a readiness snapshot that the handlers share, and binds them
 * together with the start command. The snapshot is read in two ways: one returns what is there at
 * once and refreshes behind the answer, the other waits when it is too old. Both end in the same
 * refresh, which does its slow work without the mutex and locks only to store the result. Starting
 * a target does not use the snapshot; it checks readiness for itself.
 */
#include <algorithm>
#include <memory>

#include "platform/clock.h"
#include "platform/data_folder.h"
#include "runtime/runtime.h"
#include "util/json_read.h"
#include "wake/autostart_files.h"
#include "wake/schedule.h"
#include "wake/slot_file.h"
#include "wake/starter.h"

namespace aviary::wake {

namespace {

using json::Json;

// Ready wins over signed out when both are set.
const char* word(bool ready, bool signed_out) {
  return ready ? "ready" : signed_out ? "signedOut" : "no";
}

// Fields that are not set are left out, not written as null.
Json result_json(const TargetResult& r) {
  Json o = Json::object();
  o["target"] = target_text(r.target);
  o["outcome"] = wake_outcome_json(r.outcome);
  if (r.code) o["code"] = *r.code;
  if (r.reason) o["reason"] = wake_reason_json(*r.reason);
  if (r.model) o["model"] = *r.model;
  if (r.account) o["account"] = *r.account;
  return o;
}

}  // namespace

ReadinessCache::Snapshot ReadinessCache::get(commands::AppHandle& app, const StarterEnv& env) {
  // exchange returns the old flag, so only the caller that turns it from false to true posts a
  // refresh. Without a runtime nothing is refreshed here.
  if (app.runtime != nullptr && !refreshing_.exchange(true)) {
    // The task holds plain references, so the cache, `app` and `env` must all outlive it.
    asio::post(app.runtime->blocking_pool(), [this, &app, &env] {
      refresh(app, env);
      refreshing_.store(false);
    });
  }
  std::lock_guard hold(mutex_);
  // Usually the snapshot from before the refresh just posted; until the first one is stored, every
  // tool reads as not offered.
  return snapshot_;
}

asio::awaitable<ReadinessCache::Snapshot> ReadinessCache::fresh(commands::AppHandle& app,
                                                                const StarterEnv& env) {
  {
    // Released before the refresh, which locks the same mutex and would otherwise deadlock.
    std::lock_guard hold(mutex_);
    const std::int64_t now = app.clock->unix_millis();
    // An age of 4,999 ms is still answered from the snapshot, 5,000 ms is not. A time in the
    // future, after the clock was set back, counts as stale.
    if (taken_ms_ && now >= *taken_ms_ && now - *taken_ms_ < kRefreshIntervalMs)
      co_return snapshot_;
  }
  if (app.runtime != nullptr) {
    co_await rt::on_blocking(app.runtime->blocking_pool(),
                             [this, &app, &env] { refresh(app, env); });
  } else {
    refresh(app, env);
  }
  std::lock_guard hold(mutex_);
  co_return snapshot_;
}

void ReadinessCache::refresh(commands::AppHandle& app, const StarterEnv& env) {
  // Taken before the checks, so the snapshot's age counts from when they began and overlapping
  // refreshes can be ordered.
  const std::int64_t started = app.clock->unix_millis();
  const auto settings = platform::read_settings(app.data_dir);
  Snapshot fresh{tool_readiness(env, app.data_dir, settings),
                 account_readiness(env, app.data_dir, settings)};
  std::lock_guard hold(mutex_);
  // A slower check that began earlier must not replace a newer one.
  if (taken_ms_ && *taken_ms_ > started) return;
  snapshot_ = std::move(fresh);
  taken_ms_ = started;
}

std::string start_now_state_reply(bool demo, const Json& settings,
                                  const ReadinessCache::Snapshot& readiness) {
  Json reply = Json::object();
  reply["agyConsent"] = agy_consent(settings);
  // Demo mode offers nothing and lists no accounts, but the consent is still the real setting.
  if (demo) {
    reply["claudeCode"] = "no";
    reply["codex"] = "no";
    reply["antigravity"] = "no";
    return json::write(reply);
  }
  const auto& t = readiness.tools;
  reply["claudeCode"] = word(t.offers.claude_code, t.claude_signed_out);
  reply["codex"] = word(t.offers.codex, t.codex_signed_out);
  reply["antigravity"] = word(t.offers.antigravity, false);
  if (!readiness.accounts.empty()) {
    Json accounts = Json::object();
    for (const auto& a : readiness.accounts) accounts[a.account] = word(a.ready, a.signed_out);
    reply["accounts"] = std::move(accounts);
  }
  return json::write(reply);
}

std::string autostart_state_reply(const Json& settings_doc, const AutoStartState& state,
                                  const ReadinessCache::Snapshot& readiness, std::int64_t now_ms,
                                  const std::vector<std::string>& finished) {
  const auto settings = read_autostart_settings(settings_doc);
  const auto now = local_now(now_ms);
  const auto starts = next_autostart_due(settings.time, now);
  Json reply = Json::object();
  Json offers = Json::object();
  offers["claudeCode"] = readiness.tools.offers.claude_code;
  offers["codex"] = readiness.tools.offers.codex;
  offers["antigravity"] = readiness.tools.offers.antigravity;
  if (!readiness.accounts.empty()) {
    Json accounts = Json::object();
    for (const auto& a : readiness.accounts) accounts[a.account] = a.ready;
    offers["accounts"] = std::move(accounts);
  }
  reply["offers"] = std::move(offers);

  reply["next"] = nullptr;
  if (settings.on && (!settings.run_targets.empty() || !settings.account_targets.empty())) {
    // The scheduler's own slot rules, so the two agree at every edge. A slot whose key is done
    // (its state could not be written) is not run again: the next day's is.
    const auto runs = [&finished](const std::optional<SlotPlan>& plan) {
      return plan && std::find(finished.begin(), finished.end(), plan->key) == finished.end();
    };
    const auto daily = daily_slot(settings, state, now);
    // A daily slot that is due and not finished gives its own time; otherwise the next regular
    // start stands.
    std::int64_t next = runs(daily) ? daily->due_ms : starts.next;
    if (const auto repeat = repeat_slot(settings, state, now); runs(repeat)) {
      // A repeat can only bring the time forward: with 5,000 against a repeat due at 3,000 the
      // answer is 3,000.
      next = std::min(next, repeat->due_ms);
    }
    reply["next"] = next;
  }
  // Whole runs in the 1,440 minutes of a day, rounded down: an interval of 300 gives 4.
  reply["perDay"] = 1440 / clamped_interval_minutes(settings);
  reply["nextRemind"] = nullptr;
  if (settings.on && !settings.remind_targets.empty()) {
    // A reminder that is due now is given the present moment, not the next day's time.
    reply["nextRemind"] =
        autostart_local_check(settings, state.last_remind_date, now) ? now_ms : starts.next;
  }
  if (state.last) {
    Json last = Json::object();
    last["at"] = state.last->at;
    last["counted"] = state.last->counted;
    last["retry"] = state.last->retry;
    Json results = Json::array();
    for (const auto& r : state.last->results) results.push_back(result_json(r));
    last["results"] = std::move(results);
    reply["last"] = std::move(last);
  } else {
    reply["last"] = nullptr;
  }
  reply["now"] = now_ms;
  return json::write(reply);
}

Result<void> bind_starter_commands(commands::AppHandle& app, StarterEnv& env) {
  // Shared by the two status handlers, whose captured copies keep it alive after this function
  // returns.
  auto cache = std::make_shared<ReadinessCache>();
  StarterEnv* e = &env;
  (void)cache->get(app, env);  // the first answers come from readiness worked out at start-up
  auto state = app.bindings.bind_async(
      "start_now_state",
      [cache, e](commands::AppHandle& a, commands::Args) -> asio::awaitable<Result<std::string>> {
        const bool demo = e->engine->demo_mode.load();
        // In demo mode the cache is not asked, so this command probes nothing.
        const auto readiness = demo ? ReadinessCache::Snapshot{} : co_await cache->fresh(a, *e);
        co_return start_now_state_reply(demo, platform::read_settings(a.data_dir), readiness);
      });
  if (!state) return state;
  auto status = app.bindings.bind_sync(
      "autostart_state",
      [cache, e](commands::AppHandle& a, const commands::Args&) -> Result<std::string> {
        // This handler is synchronous and cannot wait, so it takes the snapshot as it stands.
        // Settings, state and finished keys are read from disk at each call.
        return autostart_state_reply(platform::read_settings(a.data_dir),
                                     read_autostart_state(a.data_dir), cache->get(a, *e),
                                     a.clock->unix_millis(), read_slot_file(a.data_dir).done);
      });
  if (!status) return status;
  return app.bindings.bind_async(
      "start_now",
      [e](commands::AppHandle& a, commands::Args args) -> asio::awaitable<Result<std::string>> {
        std::string target = args.text("target");
        co_return co_await run_start_now(a, *e, std::move(target));
      });
}

}  // namespace aviary::wake
