#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "engine/sources.h"
#include "runtime/runtime.h"
#include "util/json_write.h"

namespace aviary::engine {

using SteadyTime = std::chrono::steady_clock::time_point;

struct Engine;

// What a finished read hands to the cycle. Slot-ruled tasks hand over an empty one: they file
// their result in the slot themselves.
struct SourceOutcome {
  std::optional<json::Json> value;
  std::optional<std::string> error;

  bool operator==(const SourceOutcome&) const = default;
};

// The fields of one source's result slot; read or changed only while the slot is locked.
struct SlotData {
  std::optional<std::string> error;        // none after a success
  std::optional<SteadyTime> last_attempt;  // set by the cycle when it starts a read
  std::int64_t ok_at = 0;                  // Unix ms of the last success; never cleared
  std::optional<json::Json> value;         // the last good answer
  std::uint32_t fails = 0;                 // failed reads in a row
  bool force = false;                      // a read was asked for; the cycle consumes it
  bool auth_failed = false;                // the last failure was a sign-in or key problem

  bool operator==(const SlotData&) const = default;
};

// Holds one slot's lock. Nothing ever holds two slot locks at once, and no lock is held across an
// await.
struct SlotGuard {
  std::unique_lock<std::mutex> lock;
  SlotData& slot;
};

class SourceSlot {
 public:
  SlotGuard lock() { return {std::unique_lock(mutex_), data_}; }
  SlotData copy() {
    std::lock_guard hold(mutex_);
    return data_;
  }

 private:
  std::mutex mutex_;
  SlotData data_;
};

// Tracks the one read task of a source that may be in flight.
class SourceRun {
 public:
  std::atomic<bool> running{false};
  // The cycle stopped waiting for the running task, which must start a cycle when it ends.
  std::atomic<bool> follow_up{false};

  // Takes the waiting outcome out, leaving none.
  std::optional<SourceOutcome> take_outcome() {
    std::lock_guard hold(mutex_);
    return std::exchange(outcome_, std::nullopt);
  }
  void put_outcome(SourceOutcome outcome) {
    std::lock_guard hold(mutex_);
    outcome_ = std::move(outcome);
  }

 private:
  std::mutex mutex_;
  std::optional<SourceOutcome> outcome_;
};

using SourceSlots = std::array<SourceSlot, kSourceCount>;
using SourceRuns = std::array<SourceRun, kSourceCount>;

// Empties a locked slot; `ok_at` keeps its value.
void clear_source_slot(SlotData& slot);

// Clears the slot of source `s` under its lock and hands `outcome` back unchanged.
SourceOutcome reset_source_slot(SourceSlots& slots, std::size_t s, SourceOutcome outcome);

// The wait after `fails` failures in a row: 0 without failures, then the row's retry delays in
// turn, then the row's period once the list is used up.
std::int64_t retry_wait_ms(const SourceDef& row, std::uint32_t fails);

// Grok's stored "periodEnd" (Unix seconds, a JSON integer) lies at or before now.
bool grok_period_end_due(const SlotData& slot, std::int64_t now_ms);

// The slot due rule on a locked slot. Consumes the force flag whatever the answer, and stamps
// `last_attempt` when the answer is to start.
bool take_slot_start(SlotData& slot, const SourceDef& row, std::int64_t now_ms,
                     SteadyTime steady_now);

// The body of one slot-ruled read (sources 0 and 4 to 13): takes the command-line permit for cli
// rows, reads through the engine's reader, files the result in the slot, hands an empty outcome
// to the run, starts a follow-up cycle when asked to, and clears `running` however it ends.
asio::awaitable<bool> refresh_source_task(Engine& engine, std::size_t s,
                                          std::optional<std::string> key);

// Starts a task on its own strand; the returned channel gets one message (1) when the task ends,
// however it ends. Waiting on it needs no cancellation, which Asio 1.22 does not always deliver.
std::shared_ptr<rt::Signal> start_tracked_task(Engine& engine, asio::awaitable<bool> task);

// Waits for a started task at most `budget` (on the engine's sleeper); when the time runs out it
// sets `follow_up`. Then takes the run's outcome: none when the task has not finished.
asio::awaitable<std::optional<SourceOutcome>> run_provider_fetch(Engine& engine,
                                                                 std::chrono::seconds budget,
                                                                 std::shared_ptr<rt::Signal> done,
                                                                 std::size_t s);

}  // namespace aviary::engine
