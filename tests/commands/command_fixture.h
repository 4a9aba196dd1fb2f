/*
 * Lets tests call commands by name against fakes and look at what the commands did. CommandFixture
 * points an AppHandle at its own fakes, sends a call through dispatch and blocks until the answer
 * arrives. The engine fake logs requests as short texts, the shell fake keeps the exit code or the
 * program to restart into, and reported errors go to a list. Commands may run on the runtime's
 * threads, so the log and the error list are guarded by mutexes.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/app.h"
#include "commands/dispatcher.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_event_sink.h"
#include "platform/fake/fake_paths.h"
#include "runtime/runtime.h"
#include "support/scratch.h"
#include "util/json_read.h"

namespace aviary::commands::testing {

using namespace std::chrono_literals;

// Records what the commands ask of the engine; cycles finish at once unless held.
class FakeEngine final : public EngineControl {
 public:
  // An asio awaitable starts suspended, so the note is made when the command awaits the cycle, not
  // when it merely creates it.
  asio::awaitable<void> run_cycle(bool forced) override {
    note(forced ? "cycle forced" : "cycle");
    co_return;
  }
  asio::awaitable<void> set_demo(bool on) override {
    note(on ? "demo on" : "demo off");
    co_return;
  }
  void spawn_refresh() override { note("spawn"); }
  void spawn_refresh_detached() override { note("spawn detached"); }
  void set_force_read() override { note("force read"); }
  // The index is written in decimal, so source 3 is logged as "force 3".
  void force_source(std::size_t s) override { note("force " + std::to_string(s)); }
  void clear_source(std::size_t s) override { note("clear " + std::to_string(s)); }
  void store_last_ack(std::int64_t at) override { last_ack = at; }
  // Stores the new value and returns the previous one in a single step: starting from false, two
  // calls with true return false and then true.
  bool exchange_accounts_enabled(bool on) override { return accounts.exchange(on); }
  engine::InstalledFlags detect_sources() override {
    note("detect");
    return found;
  }
  std::vector<engine::SourceCard> copy_source_cards() override { return cards; }

  // Returns a copy made under the lock, so a test can go through it while tasks are still adding
  // notes.
  std::vector<std::string> calls() {
    std::lock_guard hold(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard hold(mutex_);
    calls_.clear();
  }

  std::atomic<std::int64_t> last_ack{0};
  std::atomic<bool> accounts{false};
  // Neither this nor cards is locked, so a test has to fill them before it calls a command that
  // reads them.
  engine::InstalledFlags found{};
  std::vector<engine::SourceCard> cards;

 private:
  void note(std::string what) {
    std::lock_guard hold(mutex_);
    calls_.push_back(std::move(what));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeShell final : public Shell {
 public:
  void show_popover() override {}
  void hide_popover() override {}
  void resize_popover(double) override {}
  void set_dock_visible(bool) override {}
  void quit(int code) override { quit_code = code; }
  void restart() override {}
  void restart_into(const std::filesystem::path& program) override {
    restarted_into = program;
  }
  std::filesystem::path restarted_into;
  // Empty until quit is called, which tells an exit with code 0 from no exit at all.
  std::optional<int> quit_code;
};

// Holds its own strings, because the hook receives views that need not outlive the call.
struct Noted {
  std::string kind;
  std::string message;
  std::string stack;
  std::optional<std::string> place;
};

// An AppHandle over a scratch data folder and fakes, with a small real runtime for the
// asynchronous commands.
class CommandFixture {
 public:
  CommandFixture() : paths_(scratch_.path()), runtime_(2, 2) {
    app.data_dir = *paths_.data_dir();
    app.paths = &paths_;
    app.clock = &clock_;
    app.runtime = &runtime_;
    app.events = &events_;
    app.opener = &opener;
    app.idle = &idle;
    app.autostart = &autostart;
    app.notifier = &notifier;
    app.shell = &shell;
    app.engine = &engine;
    // The hook captures the fixture's address. The mutex members already keep the fixture from
    // being copied or moved, so that address stays right for its lifetime.
    app.note_error = [this](std::string_view kind, std::string_view message, std::string_view stack,
                            std::optional<std::string> place) {
      std::lock_guard hold(noted_mutex_);
      noted_.push_back(
          {std::string(kind), std::string(message), std::string(stack), std::move(place)});
    };
  }

  // Tasks still running reach the handle: stop them first.
  ~CommandFixture() { runtime_.stop(); }

  // The answer of one call; none when the dispatcher did not know the name. Waits for an
  // asynchronous answer at most 5 s, and fails the test when a call is answered twice.
  std::optional<Answer> call(const std::string& name, const std::string& args_json = "{}") {
    // The promise and the counter are shared with the callback, since an answer may come after the
    // wait below has given up and this function has returned.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto future = promise->get_future();
    bool handled = dispatch(app, Call{name, args_json, "popover"}, [promise, answers](Answer a) {
      // A second set_value on the same promise would throw, so later answers are merely counted.
      if (answers->fetch_add(1) == 0) promise->set_value(std::move(a));
    });
    if (!handled) return std::nullopt;
    if (future.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered";
      // A timeout gives a failed answer and not nullopt, which is kept for names the dispatcher
      // does not know.
      return Answer{false, "<no answer>"};
    }
    Answer a = future.get();
    // Leaves a moment for a second answer to arrive; one that comes later than this goes
    // unnoticed.
    std::this_thread::sleep_for(1ms);
    EXPECT_EQ(answers->load(), 1) << name << " answered more than once";
    return a;
  }

  // The reply's JSON of a call that must succeed.
  json::Json ok(const std::string& name, const std::string& args_json = "{}") {
    // Null comes back for an unknown name and for a rejection, but also for a reply that is itself
    // null. The recorded test failure is what tells them apart.
    auto a = call(name, args_json);
    if (!a) {
      ADD_FAILURE() << name << " not handled";
      return nullptr;
    }
    EXPECT_TRUE(a->ok) << name << ": " << a->body;
    if (!a->ok) return nullptr;
    auto parsed = json::parse(a->body);
    EXPECT_TRUE(parsed.ok()) << a->body;
    return parsed ? *parsed : json::Json();
  }

  // The rejection text of a call that must fail.
  std::string rejected(const std::string& name, const std::string& args_json = "{}") {
    auto a = call(name, args_json);
    if (!a) {
      ADD_FAILURE() << name << " not handled";
      return {};
    }
    EXPECT_FALSE(a->ok) << name << " answered " << a->body;
    // Returned even when the call wrongly succeeded, so the caller's comparison shows what was
    // answered.
    return a->body;
  }

  std::vector<Noted> noted() {
    std::lock_guard hold(noted_mutex_);
    return noted_;
  }

  std::filesystem::path data_dir() const { return app.data_dir; }
  std::filesystem::path root() const { return scratch_.path(); }

  FakeEngine engine;
  FakeShell shell;
  platform::FakeOpener opener;
  platform::FakeIdle idle;
  platform::FakeAutostart autostart;
  platform::FakeNotifier notifier;

 private:
  aviary::testing::ScratchDir scratch_;
  platform::FakePaths paths_;
  platform::FakeClock clock_;
  platform::FakeEventSink events_;
  std::mutex noted_mutex_;
  std::vector<Noted> noted_;
  rt::Runtime runtime_;

 public:
  // Being last also makes it the first member destroyed, ahead of runtime_, which is why the
  // destructor stops the runtime by hand.
  AppHandle app;  // last: its pointers reach everything above
};

}  // namespace aviary::commands::testing
