#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "engine/cards.h"
#include "engine/slots.h"
#include "engine/sources.h"
#include "runtime/runtime.h"

namespace aviary::engine {

// What `claude auth status` says about the sign-in.
enum class ClaudeSignIn : std::uint8_t {
  web_account = 0,
  other_method = 1,
  signed_out = 2,
};

// Values of ClaudeReadState::sign_in_state.
inline constexpr std::uint8_t kSignInUnknown = 0;
inline constexpr std::uint8_t kSignInNotWeb = 1;  // known not signed in through the web account
inline constexpr std::uint8_t kSignInWeb = 2;     // known signed in through the web account

// Holds one lock of ClaudeReadState for a copy or an assignment; never across an await.
template <class T>
struct Locked {
  std::unique_lock<std::mutex> lock;
  T& value;
};

// The Claude Code read's shared state. Every field has its own lock or is atomic; all start empty,
// false or 0. The last good reading is kept apart, in EngineState::last_claude.
class ClaudeReadState {
 public:
  // Last read error; "not signed in" after the cycle found the user signed out.
  Locked<std::optional<std::string>> lock_error() {
    return {std::unique_lock(error_mutex_), error_};
  }
  std::optional<std::string> error() {
    std::lock_guard hold(error_mutex_);
    return error_;
  }
  void set_error(std::optional<std::string> text) {
    std::lock_guard hold(error_mutex_);
    error_ = std::move(text);
  }

  // Time of the last failure or signed-out finding; the read back-off counts from it.
  Locked<std::optional<SteadyTime>> lock_retry_clock() {
    return {std::unique_lock(retry_mutex_), retry_clock_};
  }
  std::optional<SteadyTime> retry_clock() {
    std::lock_guard hold(retry_mutex_);
    return retry_clock_;
  }
  void set_retry_clock(std::optional<SteadyTime> at) {
    std::lock_guard hold(retry_mutex_);
    retry_clock_ = at;
  }

  // fails := max(fails, n), as one compare-and-swap loop.
  void raise_fails_to(std::uint32_t n) {
    auto cur = fails.load();
    while (cur < n && !fails.compare_exchange_weak(cur, n)) {
    }
  }

  std::atomic<std::uint32_t> fails{0};
  std::atomic<bool> read_running{false};    // set by the cycle, cleared by read_claude_task
  std::atomic<bool> read_requested{false};  // taken by the next cycle
  std::atomic<std::uint8_t> sign_in_state{kSignInUnknown};
  std::atomic<bool> watch_running{false};           // a sign-in watch is running
  std::atomic<bool> info_check_running{false};      // an account check is running
  std::atomic<std::int64_t> last_sign_in_check{0};  // Unix ms of the cycle's last visit

 private:
  std::mutex error_mutex_;
  std::optional<std::string> error_;
  std::mutex retry_mutex_;
  std::optional<SteadyTime> retry_clock_;
};

// One sign-in as last checked.
struct SignInEntry {
  std::optional<std::string> email;
  std::optional<std::string> plan;
  SteadyTime checked_at{};
};

// The Claude Code entry, then the Codex entry; one lock over both.
struct SignInCache {
  std::optional<SignInEntry> claude;
  std::optional<SignInEntry> codex;
};

// The gate's two flags behind one mutex: a request seen as "running" is always folded into a
// further cycle, even when the running one is just ending.
struct RefreshGate {
  std::mutex mutex;
  bool running = false;
  bool again = false;
  // Cycles asked for by spawn_refresh that have not yet passed the gate: a request posted but
  // not started is work too, for whoever waits for the engine to be idle.
  std::atomic<int> spawned{0};
};

// Everything the engine keeps across cycles. The application makes one at start-up and keeps it
// until its tasks have stopped; tests make their own.
struct EngineState {
  // Process-wide flags of the command layer.
  std::atomic<bool> demo_mode{false};         // demo_set
  std::atomic<bool> accounts_enabled{false};  // accounts_enable
  std::atomic<std::int64_t> last_ack{0};      // ack: Unix ms of the last acknowledged snapshot

  SourceSlots slots;
  SourceRuns runs;
  ClaudeReadState claude;
  LastClaudeReadingCell last_claude;
  SourceCardList cards;  // the current card list, replaced by each cycle

  Locked<SignInCache> lock_sign_in_cache() { return {std::unique_lock(sign_in_mutex_), sign_in_}; }

  // The flags of the last detection pass; none before the first.
  Locked<std::optional<InstalledFlags>> lock_detected_sources() {
    return {std::unique_lock(detected_mutex_), detected_};
  }
  // Detection passes may overlap: each takes a ticket when it starts, and the stored flags are
  // those of the newest pass that finished (engine/detect.h). Guarded by the lock above.
  std::atomic<std::uint64_t> detection_tickets{0};
  std::uint64_t published_detection = 0;

  // Serialises the command-line reads (grok, copilot, kiro, claude). Outlives every permit.
  rt::AsyncSemaphore cli_semaphore{1};

  RefreshGate gate;
  std::atomic<bool> loop_started{false};

  // Cache writes of the direct sources leave the cycle for the blocking pool (each one is
  // flushed to disk). Each takes a sequence number when it is queued; per file, under its lock, a
  // write queued before the last one written is dropped, so a late job never puts an older answer
  // back. The wall clock cannot order them: it may be set back.
  struct CacheFileOrder {
    std::mutex mutex;
    std::uint64_t last_written = 0;
  };
  std::array<CacheFileOrder, kSourceCount> cache_order;
  // Queued and not yet finished, so that exit can wait for them.
  struct PendingCacheWrites {
    std::mutex mutex;
    std::condition_variable done;
    std::uint64_t queued = 0;  // the last sequence number handed out
    std::size_t running = 0;
  } cache_writes;
  std::atomic<std::uint32_t> cycle_count{0};  // wraps at 2^32

  // The error text of the last fresh outcome of each directly read source.
  std::optional<std::string> last_read_error(std::size_t s) {
    std::lock_guard hold(read_error_mutex_[s]);
    return last_read_error_[s];
  }
  void set_last_read_error(std::size_t s, std::optional<std::string> text) {
    std::lock_guard hold(read_error_mutex_[s]);
    last_read_error_[s] = std::move(text);
  }

 private:
  std::mutex sign_in_mutex_;
  SignInCache sign_in_;
  std::mutex detected_mutex_;
  std::optional<InstalledFlags> detected_;
  std::array<std::mutex, kSourceCount> read_error_mutex_;
  std::array<std::optional<std::string>, kSourceCount> last_read_error_;
};

}  // namespace aviary::engine
