/*
 * Checks the steps around the panel's start and exit: reading window flags, switching autostart on
 * once, retrying the panel build, and ending child processes. The retry and exit code reaches the
 * outside through hook structs, and the probes here fill those hooks with lambdas that record
 * calls and step a small simulated state. No time really passes, so a test can state the exact
 * waits.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_desktop.h"
#include "support/scratch.h"

namespace aviary::shell {
namespace {

using aviary::testing::ScratchDir;
using aviary::testing::read_file;
using aviary::testing::write_file;
using namespace std::chrono_literals;

// Flags are on by default: a missing key, 0, null, the string "false", an array or text that does
// not parse all leave a flag on.
TEST(WindowFlag, OnlyTheJsonValueFalseTurnsAFlagOff) {
  struct Case {
    const char* settings;
    bool on_top;
    bool dock;
  };
  for (auto c : {Case{R"({"onTop": false, "dock": 0})", false, true},
                 Case{R"({"onTop": true, "dock": false})", true, false},
                 Case{"\xEF\xBB\xBF{\"dock\": false}", true, false},  // a byte-order mark is skipped
                 Case{"{}", true, true}, Case{"not json", true, true}, Case{"[false]", true, true},
                 Case{R"({"onTop": "false", "dock": null})", true, true}}) {
    EXPECT_EQ(window_flag(c.settings, "onTop"), c.on_top) << c.settings;
    EXPECT_EQ(window_flag(c.settings, "dock"), c.dock) << c.settings;
  }
}

struct Reports {
  std::vector<std::pair<std::string, std::string>> filed;
  // The lambda holds a pointer to this object, so the object must stay in place while the recorder
  // is in use. It copies both views into strings, since the viewed text may not outlive the call.
  auto recorder() {
    return [this](std::string_view kind, std::string_view message) {
      filed.emplace_back(std::string(kind), std::string(message));
    };
  }
};

TEST(EnsureAutostartOnce, SwitchesOnAndWritesTheMarkerOnlyOnce) {
  ScratchDir dir;
  auto data = dir / "data";  // not made yet
  platform::FakeAutostart autostart;
  Reports reports;
  // The directory does not exist yet, so this call has to make it before the marker can be
  // written.
  ensure_autostart_once(data, autostart, reports.recorder());
  EXPECT_TRUE(*autostart.is_enabled());
  EXPECT_EQ(read_file(data / kAutostartMarker), "1");
  // The user switches it off; the next start leaves it off.
  ASSERT_TRUE(autostart.disable().ok());
  // The marker decides, not the current autostart state; otherwise the user's choice would be
  // undone at each start.
  ensure_autostart_once(data, autostart, reports.recorder());
  EXPECT_FALSE(*autostart.is_enabled());
  EXPECT_TRUE(reports.filed.empty());
}

// Without a marker the next start tries again, so two starts against the failing fake give two
// reports.
TEST(EnsureAutostartOnce, AFailureIsReportedEveryStartAndLeavesNoMarker) {
  ScratchDir dir;
  platform::FakeAutostart autostart;
  autostart.set_failing(true);
  Reports reports;
  ensure_autostart_once(dir.path(), autostart, reports.recorder());
  ensure_autostart_once(dir.path(), autostart, reports.recorder());
  ASSERT_EQ(reports.filed.size(), 2u);
  EXPECT_EQ(reports.filed[0], (std::pair<std::string, std::string>{"autostart", "autostart unavailable"}));
  EXPECT_FALSE(std::filesystem::exists(dir / kAutostartMarker));
}

// Records what the retry loop did instead of sleeping and logging.
struct RetryProbe {
  std::vector<std::chrono::milliseconds> slept;
  std::vector<std::string> lines;
  Reports reports;
  // The initializers follow the struct's field order: sleep, log, report, clean. Wrapping text in
  // "clean(...)" shows which strings went through the cleaner: the logged errors do, the filed
  // report does not.
  BuildRetryHooks hooks() {
    return {[this](std::chrono::milliseconds d) { slept.push_back(d); },
            [this](std::string_view line) { lines.emplace_back(line); }, reports.recorder(),
            [](std::string_view text) { return "clean(" + std::string(text) + ")"; }};
  }
};

// Fails the first given number of calls and then returns 42, with the call's number in each error.
// The counter belongs to the caller and must outlive the returned function.
std::function<Result<int>()> failing_times(int failures, int* calls) {
  return [failures, calls]() -> Result<int> {
    ++*calls;
    if (*calls <= failures) return err("no display " + std::to_string(*calls));
    return 42;
  };
}

TEST(BuildWithRetries, FirstTrySuccessLogsNothing) {
  RetryProbe probe;
  int calls = 0;
  EXPECT_EQ(build_with_retries<int>(failing_times(0, &calls), probe.hooks()), 42);
  EXPECT_TRUE(probe.lines.empty());
  EXPECT_TRUE(probe.slept.empty());
}

TEST(BuildWithRetries, AFailureThenSuccessLogsBoth) {
  RetryProbe probe;
  int calls = 0;
  EXPECT_EQ(build_with_retries<int>(failing_times(1, &calls), probe.hooks()), 42);
  EXPECT_EQ(probe.lines, (std::vector<std::string>{"panel try 1 failed: clean(no display 1)",
                                                   "panel made on try 2"}));
  EXPECT_EQ(probe.slept, (std::vector<std::chrono::milliseconds>{500ms}));
  EXPECT_TRUE(probe.reports.filed.empty());
}

// The wait doubles after each failure, 500 + 1000 + 2000 = 3500 ms, and none follows the fourth,
// as no try is left to wait for. Each failure is logged, but only the last error is filed.
TEST(BuildWithRetries, FourFailuresWaitThreeAndAHalfSecondsAndReportOnce) {
  RetryProbe probe;
  int calls = 0;
  EXPECT_EQ(build_with_retries<int>(failing_times(4, &calls), probe.hooks()), std::nullopt);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(probe.slept, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms}));
  ASSERT_EQ(probe.lines.size(), 4u);
  EXPECT_EQ(probe.lines[3], "panel try 4 failed: clean(no display 4)");
  ASSERT_EQ(probe.reports.filed.size(), 1u);
  EXPECT_EQ(probe.reports.filed[0].first, "webview-create");
  EXPECT_EQ(probe.reports.filed[0].second, "no display 4");
}

// The reader's child as the process layer tracks it: the id is cleared once it is reaped.
// The other reads' children: each sleep reaps one.
struct ChildProbe {
  // 0 means there is no child, or it has been reaped.
  int pid = 0;
  int ends_after_sleeps = -1;  // -1: never
  std::vector<int> killed;
  int sleeps = 0;
  std::size_t reads = 0;
  int read_kills = 0;
  // The kill hook only records the id and does not clear it. The child goes away during a later
  // sleep, so the code under test has to keep polling after its kill. The last hook returns how
  // many reads are still left, which makes 0 its sign to stop.
  ExitChildHooks hooks() {
    return {[this] { return pid; }, [this](int p) { killed.push_back(p); },
            [this](std::chrono::milliseconds) {
              if (++sleeps == ends_after_sleeps) pid = 0;
              if (reads > 0) --reads;
            },
            [this] {
              ++read_kills;
              return reads;
            }};
  }
};

TEST(EndChildAtExit, NoChildNoKill) {
  ChildProbe probe;
  EXPECT_TRUE(end_child_at_exit(probe.hooks()));
  EXPECT_TRUE(probe.killed.empty());
}

TEST(EndChildAtExit, KillsTheLiveChildAndWaitsForItsReap) {
  ChildProbe probe;
  probe.pid = 4242;
  probe.ends_after_sleeps = 3;
  EXPECT_TRUE(end_child_at_exit(probe.hooks()));
  // One entry after three sleeps: the child is killed once, not again on each poll.
  EXPECT_EQ(probe.killed, std::vector<int>{4242});
  EXPECT_EQ(probe.sleeps, 3);
}

TEST(EndChildAtExit, KillsEveryReadAndWaitsUntilAllAreReaped) {
  ChildProbe probe;
  probe.reads = 3;
  EXPECT_TRUE(end_child_at_exit(probe.hooks()));
  EXPECT_TRUE(probe.killed.empty());
  EXPECT_EQ(probe.sleeps, 3);
  // The calls see 3, 2, 1 and then 0 reads left, with a sleep after each of the first three.
  EXPECT_EQ(probe.read_kills, 4);  // until one finds none left

  // Together with the Claude Code child: done once both are gone.
  ChildProbe both;
  both.pid = 4242;
  both.ends_after_sleeps = 1;
  both.reads = 2;
  EXPECT_TRUE(end_child_at_exit(both.hooks()));
  EXPECT_EQ(both.killed, std::vector<int>{4242});
  // The first sleep ends the child and takes the reads from 2 to 1; the second takes them to 0.
  // One wait serves both, so the sleeps do not add up to three.
  EXPECT_EQ(both.sleeps, 2);
}

// With ends_after_sleeps at -1 the id never clears, so only the time limit can end the loop, and
// false reports that the child was still there.
TEST(EndChildAtExit, TheWaitIsBounded) {
  ChildProbe probe;
  probe.pid = 4242;
  EXPECT_FALSE(end_child_at_exit(probe.hooks(), 200ms));
  EXPECT_EQ(probe.sleeps, 10);  // 200 ms in 20 ms steps, then it gives up
}

}  // namespace
}  // namespace aviary::shell
