/*
 * Checks the platform layer's fakes by driving each one by hand: time moves when told to, posted
 * work runs when the queue is run, and services fail when a switch is set. Each test builds its
 * own fake, and later expectations rest on the calls before them. Reads of secrets are wrapped
 * twice: the outer result tells whether the call worked, the inner optional whether an entry
 * exists.
 */
#include "platform/fake/fake_clock.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_event_sink.h"
#include "platform/fake/fake_paths.h"
#include "platform/fake/fake_secrets.h"
#include "platform/fake/fake_ui_poster.h"

namespace aviary::platform {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, MovesOnlyWhenToldAndNeverBelowZero) {
  FakeClock clock(1000);
  auto steady = clock.steady_now();
  // Both clocks must move together: 1000 becomes 1250 and the steady reading shifts by the same
  // 250ms.
  clock.advance(250ms);
  EXPECT_EQ(clock.unix_millis(), 1250);
  EXPECT_EQ(clock.steady_now() - steady, 250ms);
  clock.set_unix_millis(-5);
  EXPECT_EQ(clock.unix_millis(), 0);
}

TEST(FakeUiPoster, RunsInOrderAndDropsWorkOnceClosed) {
  FakeUiPoster ui;
  std::vector<int> ran;
  ui.post([&] {
    ran.push_back(1);
    ui.post([&] { ran.push_back(3); });
  });
  ui.post([&] { ran.push_back(2); });
  // The task posted from inside the first one lands behind the second. The run goes on until the
  // queue is empty, so it counts 3 rather than 2.
  EXPECT_EQ(ui.run_pending(), 3);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  ui.post([&] { ran.push_back(4); });
  ui.close();
  ui.post([&] { ran.push_back(5); });
  // Neither late task runs: 4 was queued but is dropped by the close, and 5 comes after it.
  EXPECT_EQ(ui.run_pending(), 0);
  EXPECT_EQ(ran.size(), 3u);
}

TEST(FakeSecrets, StoresByServiceAndAccountAndCanBeUnavailable) {
  FakeSecrets s;
  ASSERT_TRUE(s.write("api-key", "openrouter", "OpenRouter", "sk-1").ok());
  EXPECT_EQ(*s.read("api-key", "openrouter"), std::optional<std::string>("sk-1"));
  EXPECT_EQ(*s.read("api-key", "kimi"), std::nullopt);
  EXPECT_EQ(s.entry("api-key", "openrouter")->label, "OpenRouter");
  s.set_unavailable(true);
  EXPECT_FALSE(s.read("api-key", "openrouter").ok());
  EXPECT_FALSE(s.remove("api-key", "openrouter").ok());
  s.set_unavailable(false);
  EXPECT_TRUE(s.remove("api-key", "openrouter").ok());
  EXPECT_TRUE(s.remove("api-key", "openrouter").ok());  // removing nothing succeeds
  EXPECT_EQ(*s.read("api-key", "openrouter"), std::nullopt);
}

TEST(FakeEventSink, RecordsTargetsAndPayloads) {
  FakeEventSink sink;
  sink.emit("snapshot", R"({"at":1})");
  sink.emit_to("strip", "strip-items", "[]");
  sink.emit("snapshot", R"({"at":2})");
  EXPECT_EQ(sink.named("snapshot").size(), 2u);
  EXPECT_EQ(sink.last("snapshot")->payload, R"({"at":2})");
  EXPECT_EQ(sink.last("strip-items")->window, "strip");
  EXPECT_FALSE(sink.last("phone").has_value());
}

TEST(FakePaths, AMissingHomeTakesAwayTheHomeFolders) {
  FakePaths paths("/scratch");
  EXPECT_EQ(paths.data_dir(), std::filesystem::path("/scratch/data"));
  paths.set_home_missing(true);
  EXPECT_FALSE(paths.home().has_value());
  EXPECT_FALSE(paths.data_dir().has_value());
  EXPECT_FALSE(paths.logs_dir().has_value());
}

TEST(FakeDesktop, RecordsAndFailsOnRequest) {
  FakeNotifier n;
  int clicks = 0;
  n.on_click([&] { ++clicks; });
  std::vector<std::string> failures;
  auto failed = [&](const std::string& why) { failures.push_back(why); };
  n.notify("Low", "5% left", failed);
  EXPECT_TRUE(failures.empty());
  n.click();
  EXPECT_EQ(clicks, 1);
  n.fail_later("server gone");
  n.set_failing(true);
  n.notify("x", "y", failed);
  // The first text arrives through the callback of a notification that had already been shown, so
  // that callback has to outlive its notify call. The second comes from the switch, and that
  // notification is not counted as shown.
  EXPECT_EQ(failures, (std::vector<std::string>{"server gone", "notifications unavailable"}));
  EXPECT_EQ(n.shown().size(), 1u);

  FakeOpener o;
  ASSERT_TRUE(o.open_url("https://example.org").ok());
  EXPECT_EQ(o.opened(), std::vector<std::string>{"https://example.org"});

  FakeAutostart a;
  EXPECT_FALSE(*a.is_enabled());
  ASSERT_TRUE(a.enable().ok());
  EXPECT_TRUE(*a.is_enabled());
  a.set_failing(true);
  EXPECT_FALSE(a.disable().ok());

  FakeIdle idle;
  idle.set_idle(90'000);
  EXPECT_EQ(*idle.idle_millis(), 90'000u);
}

}  // namespace
}  // namespace aviary::platform
