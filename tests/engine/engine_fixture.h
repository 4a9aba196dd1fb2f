#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/cards.h"
#include "engine/engine_state.h"
#include "engine/refresh.h"
#include "engine/triggers.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_event_sink.h"
#include "platform/fake/fake_paths.h"
#include "runtime/runtime.h"
#include "support/scratch.h"
#include "util/json_read.h"

namespace aviary::engine::testing {

using namespace std::chrono_literals;

// Sleeps that end when the fake clock is moved past their deadline, so budgets of 20 s pass in
// a few real milliseconds.
class ManualTimers {
 public:
  explicit ManualTimers(platform::FakeClock& clock) : clock_(clock) {}

  asio::awaitable<void> sleep(std::chrono::steady_clock::duration d) {
    auto ex = co_await asio::this_coro::executor;
    auto signal = std::make_shared<rt::Signal>(ex, 1);
    {
      std::lock_guard hold(mutex_);
      if (d <= std::chrono::steady_clock::duration::zero()) co_return;
      pending_.push_back({clock_.steady_now() + d, signal});
      ++generation_;
    }
    co_await signal->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    std::lock_guard hold(mutex_);
    std::erase_if(pending_, [&](const Entry& e) { return e.signal == signal; });
    ++generation_;
  }

  // Moves the clock and ends every sleep whose deadline has come.
  void advance(std::chrono::milliseconds d) {
    clock_.advance(d);
    std::lock_guard hold(mutex_);
    const auto now = clock_.steady_now();
    for (auto& e : pending_) {
      if (!e.fired && e.deadline <= now) {
        e.fired = true;
        e.signal->try_send(asio::error_code{}, 0);
      }
    }
  }

  // Time until the earliest sleep that has not been ended yet.
  std::optional<std::chrono::milliseconds> next_due() {
    std::lock_guard hold(mutex_);
    std::optional<std::chrono::steady_clock::time_point> first;
    for (const auto& e : pending_) {
      if (!e.fired && (!first || e.deadline < *first)) first = e.deadline;
    }
    if (!first) return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(*first - clock_.steady_now());
  }

  // Changes whenever a sleep starts or ends.
  std::uint64_t generation() {
    std::lock_guard hold(mutex_);
    return generation_;
  }

  std::size_t pending() {
    std::lock_guard hold(mutex_);
    return pending_.size();
  }

 private:
  struct Entry {
    std::chrono::steady_clock::time_point deadline;
    std::shared_ptr<rt::Signal> signal;
    bool fired = false;
  };
  std::uint64_t generation_ = 0;
  platform::FakeClock& clock_;
  std::mutex mutex_;
  std::vector<Entry> pending_;
};

// A reader whose answer, delay (fake time) and failure the test chooses.
struct FakeReader {
  std::mutex mutex;
  std::optional<json::Json> value = json::Json{{"ok", true}};
  std::optional<std::string> error;
  std::chrono::milliseconds delay{0};
  bool throws = false;
  std::atomic<int> calls{0};
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::vector<std::optional<std::string>> keys;

  void answer(json::Json v) {
    std::lock_guard hold(mutex);
    value = std::move(v);
    error.reset();
  }
  void fail(std::string text) {
    std::lock_guard hold(mutex);
    error = std::move(text);
  }
};

// One engine with fake clock, folders, events and timers, on a small real runtime.
class EngineFixture {
 public:
  EngineFixture()
      : paths_(scratch_.path()),
        state_(std::make_unique<EngineState>()),
        runtime_(2, 2),
        timers_(clock_),
        engine_{runtime_, clock_, paths_, events_, *state_} {
    engine_.sleep = [this](std::chrono::steady_clock::duration d) { return timers_.sleep(d); };
    engine_.hooks.note_error = [this](std::string_view kind, std::string_view message) {
      std::lock_guard hold(notes_mutex_);
      notes_.push_back(std::string(kind) + "|" + std::string(message));
    };
    for (std::size_t s = 0; s < kSourceCount; ++s) use_reader(s);
    std::filesystem::create_directories(*paths_.data_dir());
  }

  ~EngineFixture() {
    // Let every task end before the state goes: move time on until nothing runs.
    for (int i = 0; i < 400 && busy(); ++i) step(1s);
    runtime_.stop();
    // A handler still running must not reach the timers, which go before the runtime does.
    runtime_.join_workers();
  }

  Engine& engine() { return engine_; }
  EngineState& state() { return *state_; }
  platform::FakeClock& clock() { return clock_; }
  platform::FakeEventSink& events() { return events_; }
  ManualTimers& timers() { return timers_; }
  std::filesystem::path data_dir() { return *paths_.data_dir(); }
  std::filesystem::path poll_log_path() { return *paths_.logs_dir() / "poll.log"; }
  FakeReader& reader(std::size_t s) { return fakes_[s]; }

  void use_reader(std::size_t s) {
    engine_.readers[s] = [this](Engine& e, ReadRequest req) -> asio::awaitable<Result<json::Json>> {
      FakeReader& f = fakes_[req.source];
      f.calls++;
      {
        std::lock_guard hold(f.mutex);
        f.keys.push_back(req.key);
      }
      const int now_running = ++f.running;
      int most = f.most_at_once.load();
      while (now_running > most && !f.most_at_once.compare_exchange_weak(most, now_running)) {
      }
      if (f.delay.count() > 0) co_await engine_sleep(e, f.delay);
      --f.running;
      if (f.throws) throw std::runtime_error("reader blew up");
      std::lock_guard hold(f.mutex);
      if (f.error) co_return err(*f.error);
      co_return *f.value;
    };
  }

  std::vector<std::string> notes() {
    std::lock_guard hold(notes_mutex_);
    return notes_;
  }
  std::vector<std::string> poll_lines() {
    std::vector<std::string> out;
    std::string text = aviary::testing::read_file(poll_log_path());
    std::size_t at = 0;
    while (at < text.size()) {
      auto end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      // Drop the time stamp.
      if (auto blank = line.find(' '); blank != std::string::npos) line = line.substr(blank + 1);
      out.push_back(line);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }

  void write_settings(const json::Json& settings) {
    aviary::testing::write_file(data_dir() / "settings.json", json::write(settings));
  }
  void hide(std::initializer_list<const char*> ids) {
    json::Json providers = json::Json::object();
    for (const char* id : ids) providers[id] = "hide";
    write_settings(json::Json{{"providers", providers}});
  }

  std::size_t snapshots() { return events_.named("snapshot").size(); }
  json::Json snapshot(std::size_t i) {
    return *json::parse(events_.named("snapshot").at(i).payload);
  }
  json::Json last_snapshot() { return snapshot(snapshots() - 1); }

  // Starts one refresh through the gate; the flag turns true when that call completes.
  std::shared_ptr<std::atomic<bool>> start_refresh() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    rt::spawn_detached(
        runtime_.executor(),
        [](Engine& e, std::shared_ptr<std::atomic<bool>> d) -> asio::awaitable<void> {
          co_await refresh_all(e);
          *d = true;
        }(engine_, done));
    return done;
  }

  // One fake-time step: move the clock, then give the runtime a moment of real time.
  void step(std::chrono::milliseconds d) {
    timers_.advance(d);
    std::this_thread::sleep_for(1ms);
  }

  // Lets real time pass (fake time still) until `pred` holds; false after about 3 s.
  bool settle_until(const std::function<bool()>& pred) {
    for (int i = 0; i < 3000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return pred();
  }

  // Waits (real time) until no sleep has started or ended for a few milliseconds, so that the
  // fake clock moves only while the runtime has nothing else to do.
  void wait_quiet() {
    std::uint64_t seen = timers_.generation();
    int quiet = 0;
    for (int i = 0; i < 1000 && quiet < 5; ++i) {
      std::this_thread::sleep_for(1ms);
      const std::uint64_t now = timers_.generation();
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
    }
  }

  // Moves fake time, at most `d` at a time and never past the next sleep's end, until `pred`
  // holds; false once `limit` of fake time has passed.
  bool drive_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 120s,
                   std::chrono::milliseconds d = 250ms) {
    auto passed = 0ms;
    for (;;) {
      if (pred()) return true;
      wait_quiet();
      if (pred()) return true;
      if (passed > limit) return false;
      auto jump = d;
      if (auto next = timers_.next_due()) jump = std::clamp(*next, 0ms, d);
      timers_.advance(jump);
      passed += jump;
    }
  }

  // One whole cycle from the gate whose reads need no time: the fake clock stays put.
  void run_cycle() {
    auto done = start_refresh();
    ASSERT_TRUE(settle_until([&] { return done->load(); }));
  }

  // One whole cycle from the gate, driving fake time until it completes.
  void run_cycle_driven() {
    auto done = start_refresh();
    ASSERT_TRUE(drive_until([&] { return done->load(); }));
  }

  bool busy() {
    for (auto& run : state_->runs) {
      if (run.running) return true;
    }
    auto& c = state_->claude;
    if (c.read_running || c.watch_running) return true;
    if (state_->gate.spawned.load() > 0) return true;
    std::lock_guard hold(state_->gate.mutex);
    return state_->gate.running;
  }

 private:
  // The runtime goes before the state it reaches (tasks left parked are destroyed with it).
  aviary::testing::ScratchDir scratch_;
  platform::FakeClock clock_;
  platform::FakePaths paths_;
  platform::FakeEventSink events_;
  std::unique_ptr<EngineState> state_;
  std::array<FakeReader, kSourceCount> fakes_;
  std::mutex notes_mutex_;
  std::vector<std::string> notes_;
  rt::Runtime runtime_;
  // Dropped before the runtime: its wake-up channels must go while the io_context lives.
  ManualTimers timers_;
  Engine engine_;
};

}  // namespace aviary::engine::testing
