#include "errreport/panic.h"

#include <gtest/gtest.h>

#include <asio/use_future.hpp>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "errreport/recorder.h"
#include "errreport/scrub.h"
#include "errreport/sender.h"
#include "runtime/runtime.h"
#include "support/scratch.h"
#include "util/json_read.h"

namespace aviary::errreport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::read_file;
using testing::ScratchDir;

const std::string kDeadEndpoint = "http://127.0.0.1:9/functions/v1/apperr-ingest";

void wait_for_senders() {
  for (int i = 0; i < 1000 && running_senders() > 0; ++i) std::this_thread::sleep_for(10ms);
}

void fill_state(const fs::path& data) {
  auto s = errreport_lock();
  s->version = "1.0.0";
  s->os = "linux";
  s->arch = "x86_64";
  s->lang = "en";
  s->data_folder = data;
}

// The pending report, read and removed; null when there is none.
json::Json take_report(const fs::path& data) {
  const fs::path file = data / kPendingFileName;
  if (!fs::exists(file)) return nullptr;
  auto doc = json::parse(read_file(file));
  fs::remove(file);
  return doc.ok() ? *doc : json::Json("unreadable");
}

class Panics : public ::testing::Test {
 protected:
  Panics()
      : home_("HOME", (dir_ / "home").string()),
        state_home_("XDG_STATE_HOME", (dir_ / "state").string()) {
    fs::create_directories(data());
    set_report_endpoint(kDeadEndpoint);
    fill_state(data());
    install_panic_hook();
  }
  ~Panics() override {
    wait_for_senders();
    errreport_lock()->data_folder.reset();
  }
  fs::path data() const { return dir_ / "data"; }
  json::Json report() { return take_report(data()); }

  ScratchDir dir_;
  EnvGuard home_;
  EnvGuard state_home_;
};

TEST_F(Panics, APanicInANamedThreadIsFiledWithItsPlace) {
  int line = 0;
  rt::start_named_thread("worker-x", [&line] {
    line = __LINE__, panic("worker broke: not signed in");
  }).join();
  json::Json r = report();
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["kind"], "panic");
  EXPECT_EQ(r["message"], "worker broke: not signed in");  // never filtered as expected
  EXPECT_EQ(r["context"]["where"], "worker-x");
  const std::string stack = r["stack"];
  EXPECT_TRUE(stack.starts_with("at ")) << stack;
  EXPECT_NE(stack.find("panic_test.cpp:" + std::to_string(line) + ":"), std::string::npos) << stack;
  EXPECT_EQ(stack.find('\n'), std::string::npos);
}

TEST_F(Panics, WhereAndMessageByThreadAndPayload) {
  struct {
    std::string thread;  // empty: a thread without a name
    std::function<void()> body;
    std::string where;  // empty: nothing filed
    std::string message;
  } rows[] = {
      {"errreport-init", [] { throw std::runtime_error("probe broke"); }, "errreport-init",
       "probe broke"},
      {"", [] { throw std::string("plain text payload"); }, "unnamed", "plain text payload"},
      {"t-literal", [] { throw "literal payload"; }, "t-literal", "literal payload"},
      {"t-number", [] { throw 42; }, "t-number", "panic"},
      {"errreport", [] { throw std::runtime_error("sender broke"); }, "", ""},
  };
  for (auto& r : rows) {
    if (r.thread.empty()) {
      // A plain thread has no top-level catch of ours: the body reports as a task would.
      std::thread([&r] {
        try {
          r.body();
        } catch (...) {
          report_panic(panic_info_of(std::current_exception()));
        }
      }).join();
    } else {
      rt::start_named_thread(r.thread, r.body).join();
    }
    json::Json got = report();
    if (r.where.empty()) {
      EXPECT_TRUE(got.is_null()) << r.thread << ": " << got;
      continue;
    }
    ASSERT_TRUE(got.is_object()) << r.thread;
    EXPECT_EQ(got["context"]["where"], r.where);
    EXPECT_EQ(got["message"], r.message);
    EXPECT_EQ(got["stack"], "");  // only panic() knows its place
  }
}

TEST_F(Panics, OnTheMainThreadItIsMain) {
  try {
    panic("main thread broke");
  } catch (...) {
    report_panic(panic_info_of(std::current_exception()));
  }
  json::Json r = report();
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["context"]["where"], "main");
}

asio::awaitable<int> failing_read() {
  co_await rt::sleep_for(1ms);
  throw std::runtime_error("task broke halfway");
}

// Waits until the pending file exists, then takes the report.
json::Json wait_for_report(const fs::path& data) {
  for (int i = 0; i < 500 && !fs::exists(data / kPendingFileName); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  return take_report(data);
}

TEST_F(Panics, APanicInATaskIsFiledAndTheRuntimeCarriesOn) {
  rt::Runtime runtime(1, 1);
  auto handle = rt::spawn_task(runtime.executor(), failing_read());
  json::Json r = wait_for_report(data());
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["kind"], "panic");
  EXPECT_EQ(r["message"], "task broke halfway");
  EXPECT_EQ(r["context"]["where"], "rt-worker-0");
  EXPECT_FALSE(handle.done());

  rt::spawn_detached(runtime.executor(), []() -> asio::awaitable<void> {
    co_await rt::sleep_for(1ms);
    panic("detached task broke");
  }());
  r = wait_for_report(data());
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["message"], "detached task broke");
  EXPECT_TRUE(std::string(r["stack"]).starts_with("at ")) << r["stack"];

  // The worker survived both.
  auto still = asio::co_spawn(
      runtime.executor(), []() -> asio::awaitable<int> { co_return 7; }, asio::use_future);
  EXPECT_EQ(still.get(), 7);
}

TEST_F(Panics, AnAwaitedTaskStillSeesTheFailure) {
  rt::Runtime runtime(1, 1);
  // Only failures that escape to the top are filed; one caught by the awaiting task is its own.
  auto outcome = asio::co_spawn(
      runtime.executor(),
      []() -> asio::awaitable<std::string> {
        try {
          co_await failing_read();
        } catch (const std::exception& e) {
          co_return std::string("caught: ") + e.what();
        }
        co_return "not thrown";
      },
      asio::use_future);
  EXPECT_EQ(outcome.get(), "caught: task broke halfway");
  EXPECT_TRUE(take_report(data()).is_null());
}

TEST_F(Panics, TheSamePanicTwiceIsOneReport) {
  for (int i = 0; i < 2; ++i) {
    rt::start_named_thread("repeat", [] { panic("same panic, same place"); }).join();
  }
  EXPECT_EQ(read_file(data() / kQuotaFileName).find("\"count\":1,"), 1u);
}

TEST_F(Panics, NothingIsFiledBeforeStartUp) {
  errreport_lock()->data_folder.reset();
  rt::start_named_thread("early", [] { panic("too early"); }).join();
  EXPECT_TRUE(fs::is_empty(data()));
  // The thread's flag was cleared: a later panic on a thread is filed again.
  fill_state(data());
  rt::start_named_thread("later", [] { panic("in time"); }).join();
  EXPECT_EQ(report()["message"], "in time");
}

TEST(NativeStack, OneFrameLinePerCallerWithNamesAndNoAddresses) {
  const std::string stack = native_stack_text();
  const auto lines = keep_stack_frame_lines(stack);
  ASSERT_GE(lines.size(), 3u) << stack;
  // Every line is one the report keeps.
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(std::count(stack.begin(), stack.end(), '\n') + 1));
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("at ")) << line;
    EXPECT_EQ(line.find("[0x"), std::string::npos) << line;  // no load address
    EXPECT_EQ(line.find('/'), std::string::npos) << line;  // file names, not paths
  }
  EXPECT_NE(stack.find("__libc_start_main"), std::string::npos) << stack;
}

// std::terminate ends the process, so each case runs in a child process. The child re-runs this
// test from the start and finds the parent's data folder in the environment; nothing between the
// cases may fail in the child, so the checks come after all of them.
TEST(PanicHookDeathTest, UncaughtFailuresAreFiledAndThePreviousHandlerStillRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kVar = "AVIARY_PANIC_TEST_DATA";
  std::optional<ScratchDir> scratch;
  fs::path data;
  if (const char* inherited = std::getenv(kVar)) {
    data = inherited;
  } else {
    scratch.emplace();
    data = scratch->path() / "data";
    fs::create_directories(data);
  }
  EnvGuard pass(kVar, data.string());
  EnvGuard home("HOME", (data.parent_path() / "home").string());
  EnvGuard state_home("XDG_STATE_HOME", (data.parent_path() / "state").string());
  set_report_endpoint(kDeadEndpoint);
  fill_state(data);

  // A plain thread with one of our names: no top-level catch, so a failure reaches terminate.
  auto die_in = [](std::string name, std::function<void()> fn) {
    install_panic_hook();
    std::thread([&] {
      rt::set_current_thread_name(name);
      fn();
    }).join();
  };
  auto die_on_main = [] {
    install_panic_hook();
    std::terminate();
  };
  json::Json uncaught;
  json::Json terminated;
  json::Json sender;
  EXPECT_EXIT(die_in("doomed", [] { throw std::runtime_error("uncaught in doomed"); }),
              ::testing::KilledBySignal(SIGABRT), "terminate called after throwing");
  uncaught = take_report(data);
  EXPECT_EXIT(die_on_main(), ::testing::KilledBySignal(SIGABRT),
              "terminate called without an active exception");
  terminated = take_report(data);
  EXPECT_EXIT(die_in("errreport", [] { throw std::runtime_error("sender broke"); }),
              ::testing::KilledBySignal(SIGABRT), "terminate called after throwing");
  sender = take_report(data);
  errreport_lock()->data_folder.reset();

  ASSERT_TRUE(uncaught.is_object());
  EXPECT_EQ(uncaught["kind"], "panic");
  EXPECT_EQ(uncaught["message"], "uncaught in doomed");
  EXPECT_EQ(uncaught["context"]["where"], "doomed");
  // Nothing knew the place: the stack is the one taken in the terminate handler.
  EXPECT_TRUE(std::string(uncaught["stack"]).starts_with("at ")) << uncaught["stack"];
  ASSERT_TRUE(terminated.is_object());
  EXPECT_EQ(terminated["message"], "panic");
  EXPECT_EQ(terminated["context"]["where"], "main");
  EXPECT_TRUE(std::string(terminated["stack"]).starts_with("at ")) << terminated["stack"];
  EXPECT_TRUE(sender.is_null()) << sender;
}

}  // namespace
}  // namespace aviary::errreport
