/*
 * Runs refresh cycles one at a time and decides when one is due. Timer, command, demo switch and
 * popover all end up in refresh_all, directly or through a detached task, where a mutex-guarded
 * pair of flags picks the owner of the loop and records late requests. Callers that want
 * particular sources read first set flags on the shared engine state and then ask for a cycle;
 * that order matters, since a request folded into a running cycle leaves only those flags behind.
 */
#include "engine/triggers.h"

#include <exception>
#include <string>

namespace aviary::engine {
namespace {

constexpr std::int64_t kPopoverFreshMs = 120000;
constexpr auto kPopoverAttemptGap = std::chrono::seconds(120);

std::optional<std::chrono::milliseconds> since(const std::optional<SteadyTime>& at,
                                               SteadyTime now) {
  if (!at) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - *at);
}

// A slot that was never attempted counts as long ago. The age is cut to whole milliseconds, so
// 120.0005 s becomes 120000 ms and is still too recent; 120001 ms passes.
bool attempt_long_ago(const PopoverSlotView& v) {
  return !v.since_attempt || *v.since_attempt > kPopoverAttemptGap;
}

PopoverSlotView view_slot(Engine& e, std::size_t s) {
  // The lock is held until the view has been copied out, so its fields belong to one moment.
  auto held = e.state.slots[s].lock();
  const SlotData& slot = held.slot;
  return {s, slot.value.has_value(), slot.auth_failed, slot.ok_at,
          since(slot.last_attempt, e.clock.steady_now())};
}

}  // namespace

asio::awaitable<void> refresh_all(Engine& engine) {
  RefreshGate& gate = engine.state.gate;
  {
    std::lock_guard hold(gate.mutex);
    if (gate.running) {
      gate.again = true;  // the running cycle's owner sees this before it lets go of the gate
      co_return;
    }
    gate.running = true;
  }
  for (;;) {
    {
      std::lock_guard hold(gate.mutex);
      // Cleared before the body runs, so a request arriving during the cycle stays recorded. One
      // that lands just before this line loses nothing, because the cycle about to start serves
      // it.
      gate.again = false;
    }
    try {
      co_await refresh_all_body(engine);
    } catch (const std::exception& ex) {
      // A failed cycle must not keep the gate shut.
      engine_note_error(engine, "refresh-cycle", ex.what());
    } catch (...) {
      engine_note_error(engine, "refresh-cycle", "unknown failure");
    }
    // Testing `again` and clearing `running` under one lock leaves no gap in which a request could
    // see a running cycle that has already decided to stop.
    std::lock_guard hold(gate.mutex);
    if (!gate.again) {
      gate.running = false;
      co_return;
    }
  }
}

void spawn_refresh(Engine& engine) {
  // Counted before the task is posted, so a task still waiting to start is included; Done takes it
  // off again even when the coroutine ends by an exception.
  engine.state.gate.spawned.fetch_add(1);
  // The engine is passed as a parameter, not captured: the coroutine frame keeps parameters, while
  // the lambda object is gone once this statement ends.
  rt::spawn_detached(engine.runtime.executor(), [](Engine& e) -> asio::awaitable<void> {
    struct Done {
      Engine& e;
      ~Done() { e.state.gate.spawned.fetch_sub(1); }
    } done{e};
    co_await refresh_all(e);
  }(engine));
}

void spawn_refresh_detached(Engine& engine) { spawn_refresh(engine); }

void mark_refresh_forced(Engine& engine) {
  EngineState& st = engine.state;
  st.claude.read_requested = true;
  if (engine.hooks.force_account_reads) engine.hooks.force_account_reads();
  for (const std::size_t s : {kGrok, kCopilot, kJetBrains}) st.slots[s].lock().slot.force = true;
  auto kiro = st.slots[kKiro].lock();
  if (kiro.slot.error) kiro.slot.force = true;
}

asio::awaitable<void> request_refresh(Engine& engine, bool forced) {
  if (forced) mark_refresh_forced(engine);
  co_await refresh_all(engine);
}

asio::awaitable<void> set_demo_mode(Engine& engine, bool on) {
  engine.state.demo_mode = on;
  co_await refresh_all(engine);
}

asio::awaitable<void> refresh_scheduler(Engine& engine) {
  engine_poll_log(engine, "started");
  for (;;) {
    co_await engine_sleep(engine, kLoopPause);
    // The pause begins after the cycle returns, so starts are 60 s plus the cycle's length apart.
    co_await refresh_all(engine);
  }
}

void start_refresh_loop(Engine& engine) {
  // The atomic exchange lets just one of several simultaneous callers through.
  if (engine.state.loop_started.exchange(true)) return;
  rt::spawn_detached(engine.runtime.executor(), refresh_scheduler(engine));
}

void refresh_if_stale(Engine& engine) {
  std::int64_t at = 0;
  {
    auto held = engine.state.last_claude.lock();
    at = held.reading.at;
  }
  if (!claude_reading_stale(engine.clock.unix_millis(), at, engine.state.claude.fails)) return;
  engine.state.claude.read_requested = true;
  spawn_refresh(engine);
}

bool claude_reading_stale(std::int64_t now_ms, std::int64_t reading_at, std::uint32_t fails) {
  return fails == 0 && now_ms - reading_at > kPopoverFreshMs;
}

PopoverPlan plan_popover_refresh(const PopoverInputs& in) {
  PopoverPlan plan;
  plan.claude_read = claude_reading_stale(in.now_ms, in.claude_reading_at, in.claude_fails);
  // Without a value the time counts as 0, so grok is due unless attempted recently; keyed slots
  // without a value are left alone.
  const std::int64_t grok_ok = in.grok.has_value ? in.grok.ok_at : 0;
  if (attempt_long_ago(in.grok) && in.now_ms - grok_ok > kPopoverFreshMs) {
    plan.force.push_back(in.grok.source);
  }
  for (const PopoverSlotView& v : in.keyed) {
    if (v.has_value && !v.auth_failed && attempt_long_ago(v) &&
        in.now_ms - v.ok_at > kPopoverFreshMs) {
      plan.force.push_back(v.source);
    }
  }
  return plan;
}

void on_popover_shown(Engine& engine) {
  PopoverInputs in;
  in.now_ms = engine.clock.unix_millis();
  {
    auto held = engine.state.last_claude.lock();
    in.claude_reading_at = held.reading.at;
  }
  in.claude_fails = engine.state.claude.fails;
  in.grok = view_slot(engine, kGrok);
  for (std::size_t s = kOpenRouter; s <= kAnthropic; ++s) in.keyed.push_back(view_slot(engine, s));

  const PopoverPlan plan = plan_popover_refresh(in);
  if (plan.claude_read) engine.state.claude.read_requested = true;
  for (const std::size_t s : plan.force) engine.state.slots[s].lock().slot.force = true;
  // However many rules asked, one request through the gate.
  if (plan.refresh()) spawn_refresh(engine);
}

}  // namespace aviary::engine
