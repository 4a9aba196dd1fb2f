/*
 * Decides when a source is read, runs the read as a task and stores its result in the source's
 * slot. take_slot_start makes the decision, start_tracked_task launches the task with a channel
 * that reports its end, and run_provider_fetch waits on that channel for a limited time. A read
 * that outlasts the budget is not stopped: it still fills the slot and then starts another cycle.
 * Slots are shared and changed under their lock.
 */
#include "engine/slots.h"

#include <limits>
#include <string_view>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/cards.h"
#include "engine/refresh.h"
#include "engine/triggers.h"
#include "errreport/scrub.h"
#include "platform/data_folder.h"

namespace aviary::engine {
namespace {

// Messages on a tracked task's channel.
constexpr int kTaskEnded = 1;
constexpr int kBudgetOver = 2;

// Clears `running` when the task ends, however it ends.
struct RunningGuard {
  std::atomic<bool>& running;
  ~RunningGuard() { running = false; }
};

bool files_unexpected_answer(std::size_t s) { return s >= kOpenRouter && s <= kJetBrains; }

}  // namespace

void clear_source_slot(SlotData& slot) {
  // Only the time of the last good read survives. It cannot delay the next read, because
  // take_slot_start ignores ok_at while the slot has no value.
  const std::int64_t ok_at = slot.ok_at;
  slot = SlotData{};
  slot.ok_at = ok_at;
}

SourceOutcome reset_source_slot(SourceSlots& slots, std::size_t s, SourceOutcome outcome) {
  auto guard = slots[s].lock();
  clear_source_slot(guard.slot);
  return outcome;
}

std::int64_t retry_wait_ms(const SourceDef& row, std::uint32_t fails) {
  if (fails == 0) return 0;
  // The first failure uses entry 0. With two delays listed, the third failure and later ones wait
  // a whole period.
  if (fails <= row.retry_delays_ms.size()) return row.retry_delays_ms[fails - 1];
  return row.period_ms;
}

bool grok_period_end_due(const SlotData& slot, std::int64_t now_ms) {
  if (!slot.value || !slot.value->is_object()) return false;
  const auto it = slot.value->find("periodEnd");
  if (it == slot.value->end()) return false;
  std::int64_t end_s = 0;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    // The cast would turn a larger number negative, and a far future end would look long past.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    end_s = static_cast<std::int64_t>(u);
  } else if (it->is_number_integer()) {
    end_s = it->get<std::int64_t>();
  } else {
    return false;  // floats and everything else
  }
  // end_s * 1000 <= now, without overflowing.
  if (end_s > 0 && end_s > std::numeric_limits<std::int64_t>::max() / 1000) return false;
  // Too large to multiply by 1000, but the sign already answers: far in the past is due, far in
  // the future, on the line above, is not.
  if (end_s < 0 && end_s < std::numeric_limits<std::int64_t>::min() / 1000) return true;
  return end_s * 1000 <= now_ms;
}

// Takes no lock itself, so the caller must hold the slot's lock. A true answer also records the
// attempt, so the read has to follow.
bool take_slot_start(SlotData& slot, const SourceDef& row, std::int64_t now_ms,
                     SteadyTime steady_now) {
  // The force is used up by this call. It skips the sign-in block, the age test and the retry
  // wait.
  const bool force = std::exchange(slot.force, false);
  bool start = force;
  if (!start) {
    if (slot.auth_failed) return false;
    // No value counts as infinitely old. An age below -60000 means the wall clock went back by
    // more than a minute, which would otherwise hold reads off until it caught up.
    const std::int64_t age =
        slot.value ? now_ms - slot.ok_at : std::numeric_limits<std::int64_t>::max();
    const bool period_end = row.index == kGrok && grok_period_end_due(slot, now_ms);
    if (!(age > row.period_ms || age < -60000 || period_end)) return false;
    if (slot.last_attempt) {
      // Measured on the steady clock from the start of the last attempt, so wall clock changes
      // neither shorten nor stretch the wait.
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(steady_now - *slot.last_attempt)
              .count();
      if (elapsed < retry_wait_ms(row, slot.fails)) return false;
    }
    start = true;
  }
  slot.last_attempt = steady_now;
  return start;
}

asio::awaitable<bool> refresh_source_task(Engine& engine, std::size_t s,
                                          std::optional<std::string> key) {
  SourceRun& run = engine.state.runs[s];
  RunningGuard guard{run.running};
  const SourceDef& row = SOURCES[s];
  try {
    std::optional<Result<json::Json>> result;
    {
      // Stays empty for sources that do not use the command line, which therefore never queue
      // here.
      rt::Permit permit;
      if (row.cli) permit = co_await engine.state.cli_semaphore.acquire();
      // Named, not a temporary: g++ 12 mishandles temporaries inside co_await expressions.
      ReadRequest request{s, std::move(key), platform::app_data_dir(engine.paths)};
      result.emplace(co_await read_source(engine, std::move(request)));
    }  // the permit covers the read and nothing after it

    if (!result->ok() && files_unexpected_answer(s) &&
        result->error().find("unexpected answer") != std::string::npos) {
      engine_note_error(engine, std::string(row.id) + "-read", result->error());
    }

    std::uint32_t fails_now = 0;
    {
      // The lock is confined to this block, so it is released before the logging below. A failure
      // leaves ok_at alone, and the old value too except for a signed-out Grok, so cards can keep
      // the last good reading.
      auto hold = engine.state.slots[s].lock();
      SlotData& slot = hold.slot;
      if (result->ok()) {
        slot.value = std::move(result->value());
        slot.ok_at = engine.clock.unix_millis();
        slot.error.reset();
        slot.fails = 0;
        slot.auth_failed = false;
      } else {
        if (classify_error_state(result->error()) == ErrorClass::sign_in) {
          // Holds back further reads until one is forced or the slot is cleared.
          slot.auth_failed = true;
          if (s == kGrok) slot.value.reset();  // a signed-out Grok shows no stale reading
        }
        slot.error = result->error();
        slot.fails += 1;
        fails_now = slot.fails;
      }
    }
    if (!result->ok() && s == kGrok) {
      engine_poll_log(engine, "grok=err fails=" + std::to_string(fails_now) + " " +
                                  errreport::scrub_cli_error(result->error()));
      engine_note_error(engine, "grok-read", result->error());
    }
  } catch (...) {
    // A failure of the task itself loses this read only; `running` is still cleared below.
  }
  // Outside the try block, so a waiter gets an outcome even after an exception. It is blank
  // because the result is already in the slot.
  run.put_outcome(SourceOutcome{});
  // Set by run_provider_fetch when it stopped waiting; the new cycle picks up the late result.
  if (run.follow_up) spawn_refresh(engine);
  co_return true;
}

std::shared_ptr<rt::Signal> start_tracked_task(Engine& engine, asio::awaitable<bool> task) {
  auto ex = engine.runtime.executor();
  // Room for the task's message and the budget's, so neither sender ever waits.
  auto done = std::make_shared<rt::Signal>(ex, 2);
  // Runs after the coroutine has finished, also by an exception, so the task's guard has already
  // cleared running when the waiter wakes.
  asio::co_spawn(ex, std::move(task), [done](std::exception_ptr, bool) {
    done->try_send(asio::error_code{}, kTaskEnded);
  });
  return done;
}

asio::awaitable<std::optional<SourceOutcome>> run_provider_fetch(Engine& engine,
                                                                 std::chrono::seconds budget,
                                                                 std::shared_ptr<rt::Signal> done,
                                                                 std::size_t s) {
  SourceRun& run = engine.state.runs[s];
  // The budget's end arrives on the task's channel, so whichever comes first wins and nothing is
  // left to cancel; the sleeper simply runs out later.
  rt::spawn_detached(engine.runtime.executor(),
                     [](Engine& e, std::chrono::seconds b,
                        std::shared_ptr<rt::Signal> wake) -> asio::awaitable<void> {
                       // Uses parameters, which the coroutine frame keeps; captures would be lost
                       // with the temporary lambda. Its share of the channel keeps a late message
                       // valid.
                       co_await engine_sleep(e, b);
                       wake->try_send(asio::error_code{}, kBudgetOver);
                     }(engine, budget, done));
  auto [ec, which] =
      co_await done->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  // A channel error is treated like a spent budget.
  if (ec || which != kTaskEnded) run.follow_up = true;
  co_return run.take_outcome();
}

}  // namespace aviary::engine
