/*
 * Checks the path from the claude program's printed usage to JSON windows with a used percentage
 * and a reset time. The first tests call the pure steps directly: usage lines, reset times, the
 * whole answer, and the lowest percentage left. The next group covers how the executable is found,
 * and the last runs a fake program through the runtime. Those runs are steered by files in a
 * temporary tool home and also watch claude_child_pid and the child list, state shared by the
 * whole process that must be clear again after a run. Expected JSON is compared as text, with keys
 * in alphabetical order.
 */
#include "providers/claude_usage.h"

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_clock.h"
#include "providers/tool_fixture.h"
#include "providers/tool_paths.h"
#include "util/json_read.h"

namespace aviary::providers {
namespace {

using namespace std::chrono_literals;
using testing::alive;
using testing::await_on;
using ::testing::ElementsAre;
using testing::eventually;
using ::testing::HasSubstr;
using testing::make_executable;
using ::testing::Not;
using testing::ToolHome;

// The zone handed to the parsers, so that the expected instants don't depend on the machine's own
// zone.
constexpr std::string_view kBerlin = "Europe/Berlin";
// Clock values are in milliseconds, while the expected resets_at values are in seconds.
constexpr std::int64_t kTenAm = 1773133200000;   // 2026-03-10 10:00 in Berlin (UTC+1)
constexpr std::int64_t kFourPm = 1773154800000;  // 2026-03-10 16:00

// Dereferences the parse result unchecked, so pass it valid JSON only.
json::Json parsed(std::string_view text) { return *json::parse(text); }

// ---- the usage lines ----

TEST(ClaudeUsageText, ASessionResetRollsToTomorrowOnceItsTimeHasPassed) {
  // The zone printed in parentheses does not steer the result: 1773151200 is 15:00 in Berlin,
  // whereas 3pm UTC would be an hour later. An hour past that time, at kFourPm, the answer moves
  // by 86400 seconds to 1773237600.
  const std::string line = "Current session: 12% used \xC2\xB7 resets 3pm (UTC)";
  EXPECT_EQ(json::write(parse_claude_usage_text(line, kTenAm, kBerlin)),
            R"({"fiveHour":{"resets_at":1773151200,"used_percentage":12}})");
  EXPECT_EQ(json::write(parse_claude_usage_text(line, kFourPm, kBerlin)),
            R"({"fiveHour":{"resets_at":1773237600,"used_percentage":12}})");
}

// A later line replaces the whole window rather than merging into it: the plain week line has no
// reset, so the Jan 5 reset of the all-models line is gone as well. Model names keep their inner
// blanks, as in " Sonnet ". The impossible 3:75pm costs that model its reset time but not its
// percentage.
TEST(ClaudeUsageText, WeekLinesGoToSevenDayOrToModelsInTheirOrder) {
  const std::string text =
      "Usage\n"
      "  Current week (all models): 40% used \xC2\xB7 resets Jan 5 at 9am (Europe/Berlin)\n"
      "  Current week (Opus): 10% used\n"
      "  Current week ( Sonnet ): 3% used \xC2\xB7 resets 3:75pm\n"
      "Current week: 41% used\n";
  EXPECT_EQ(json::write(parse_claude_usage_text(text, kTenAm, kBerlin)),
            R"({"models":[{"name":"Opus","resets_at":null,"used_percentage":10},)"
            R"({"name":" Sonnet ","resets_at":null,"used_percentage":3}],)"
            R"("sevenDay":{"resets_at":null,"used_percentage":41}})");
  // The plain week line came last and replaced the all-models one.
}

TEST(ClaudeUsageText, TheLaterOfTwoSessionLinesWinsAndOddLinesAreNotUsage) {
  // "Current session" and "Current 5-hour" feed the same fiveHour window, and the month line adds
  // no key. A percentage above 100 is passed on unclamped. The named year 2026 is already past for
  // Jan 5, so the reset lands on Jan 5, 2027.
  const std::string text =
      "Current session: 5% used\n"
      "Current 5-hour: 7% used\n"
      "Current month: 9% used\n"
      "current session: 50% used\n"
      "Current session: 1.5% used\n"
      "Current session: 250% used \xC2\xB7 resets Jan 5, 2026 at 3pm\n";
  EXPECT_EQ(json::write(parse_claude_usage_text(text, kTenAm, kBerlin)),
            R"({"fiveHour":{"resets_at":1799157600,"used_percentage":250}})");
  EXPECT_EQ(json::write(parse_claude_usage_text("Current session: 5% used\nCurrent 5-hour: 7% used",
                                                kTenAm, kBerlin)),
            R"({"fiveHour":{"resets_at":null,"used_percentage":7}})");
  EXPECT_TRUE(parse_claude_usage_text("", kTenAm, kBerlin).empty());
}

TEST(ClaudeUsageText, APercentageTooLargeForADoubleIsNull) {
  // 400 digits exceed the largest double, about 1.8e308. The window stays in the result with a
  // null percentage, so the line still counts as a usage line.
  const std::string text = "Current session: " + std::string(400, '9') + "% used";
  EXPECT_EQ(json::write(parse_claude_usage_text(text, kTenAm, kBerlin)),
            R"({"fiveHour":{"resets_at":null,"used_percentage":null}})");
}

// ---- reset times ----

struct ResetCase {
  const char* text;
  std::int64_t now_ms;
  // In seconds, unlike now_ms; empty when the text names no valid local time.
  std::optional<std::int64_t> want;
};

// Prints the text and the clock value, since the same text appears with different clocks.
void PrintTo(const ResetCase& c, std::ostream* os) { *os << '"' << c.text << "\" at " << c.now_ms; }

class ClaudeResetTime : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ClaudeResetTime, ReadsTheLocalTimeWithItsRules) {
  const ResetCase& c = GetParam();
  EXPECT_EQ(claude_reset_time(c.text, c.now_ms, kBerlin), c.want) << c.text;
}

// Berlin clocks jump from 2:00 to 3:00 on Mar 29, 2026, so 2:30 does not exist that day. On Oct 25
// they go back from 3:00 to 2:00, so 2:30 occurs twice.
constexpr std::int64_t kMar28Noon = 1774695600000;  // the day before the spring gap
// 03:00 on Mar 28, when 2:30am has just passed and the next one would fall on the day of the gap.
constexpr std::int64_t kMar28Three = 1774663200000;
constexpr std::int64_t kOct24Noon = 1792836000000;  // the day before the autumn overlap
constexpr std::int64_t kThreePm = 1773151200000;    // 2026-03-10 15:00:00.000

// A bare time in the past moves on one day, a dated one moves on a year. 12am is hour 0 and 12pm
// hour 12; "13pm" is taken as 13:00, giving 1773144000. A date that does not exist gives no time
// instead of searching on: Feb 29 without a year fails in 2026 and does not jump to 2028. For Oct
// 25 the result is 14.5 hours after noon on the 24th, the first 2:30, still on summer time.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClaudeResetTime,
    ::testing::Values(
        ResetCase{"3pm", kTenAm, 1773151200}, ResetCase{"3pm", kFourPm, 1773237600},
        ResetCase{"3:30pm", kTenAm, 1773153000}, ResetCase{"3:30 pm", kTenAm, 1773153000},
        ResetCase{"12am", kTenAm, 1773183600},  // midnight, already past today
        ResetCase{"12pm", kTenAm, 1773140400}, ResetCase{"13pm", kTenAm, 1773144000},
        // The same second counts as past only when now has a fraction.
        ResetCase{"3pm", kThreePm, 1773151200}, ResetCase{"3pm", kThreePm + 500, 1773237600},
        ResetCase{"Jan 5 at 3pm", kTenAm, 1799157600},
        ResetCase{"Jan 5, 2026 at 3pm", kTenAm, 1799157600},  // past: next year, named or not
        ResetCase{"Dec 5, 3pm", kTenAm, 1796479200},
        ResetCase{"Feb 29, 2028 at 1am", kTenAm, 1835395200},
        ResetCase{"Feb 29 at 3pm", kTenAm, std::nullopt},  // no such day in 2026
        ResetCase{"Feb 30, 2028 at 3pm", kTenAm, std::nullopt},
        ResetCase{"Jan 32 at 3pm", kTenAm, std::nullopt},
        ResetCase{"Foo 5 at 3pm", kTenAm, std::nullopt}, ResetCase{"3:75pm", kTenAm, std::nullopt},
        ResetCase{"15:00", kTenAm, std::nullopt}, ResetCase{"", kTenAm, std::nullopt},
        ResetCase{"at 3pm", kTenAm, std::nullopt},
        // Skipped by the spring change: no time; met twice in autumn: the earlier instant.
        ResetCase{"Mar 29 at 2:30am", kMar28Noon, std::nullopt},
        ResetCase{"2:30am", kMar28Three, std::nullopt},  // rolled onto the gap
        ResetCase{"Oct 25 at 2:30am", kOct24Noon, 1792888200}));

// ---- the whole answer ----

TEST(ClaudeUsageOutput, NamesWhyAnAnswerIsUnreadable) {
  // The byte count is an argument of its own, not taken from the text, because the text may have
  // been cut at a limit. A missing exit code is shown as -1.
  auto blank = read_claude_usage_output("  \n", 3, 0, kTenAm, kBerlin);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "unreadable answer (empty, exit 0, 3 bytes)");
  auto nothing = read_claude_usage_output("", 0, std::nullopt, kTenAm, kBerlin);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "unreadable answer (empty, exit -1, 0 bytes)");
  auto text = read_claude_usage_output("Error: boom\n", 12, -2, kTenAm, kBerlin);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "unreadable answer (not JSON, exit -2, 12 bytes)");
}

// The JSON is valid here but holds no usage lines, so the wording decides. A login hint, an API
// key message or a cost summary means not signed in. Anything else, including a missing or
// non-string result and a top-level array, means no limits.
TEST(ClaudeUsageOutput, WithoutUsageLinesTellsSignedOutFromNoLimits) {
  struct Case {
    const char* answer;
    const char* want;
  };
  for (const Case& c : {
           Case{R"({"type":"result"})", "no limits"},
           Case{R"({"result":42})", "no limits"},
           Case{R"([1,2])", "no limits"},
           Case{R"({"result":"Nothing to show"})", "no limits"},
           Case{R"({"result":"Please run /login"})", "not signed in"},
           Case{R"({"result":"Invalid API Key"})", "not signed in"},
           Case{R"({"result":"Total cost: $0.00"})", "not signed in"},
           Case{R"({"result":"Estimated cost:        $0.0000\nUsage: 0 input"})", "not signed in"},
       }) {
    auto r = read_claude_usage_output(c.answer, 0, 0, kTenAm, kBerlin);
    ASSERT_FALSE(r) << c.answer;
    EXPECT_EQ(r.error(), c.want) << c.answer;
  }
}

// Neither is_error nor exit code 1 discards an answer that holds usage lines.
TEST(ClaudeUsageOutput, AFailingRunWithAJsonAnswerIsReadLikeAnyOther) {
  auto r = read_claude_usage_output(R"({"is_error":true,"result":"Current session: 3% used"})", 0,
                                    1, kTenAm, kBerlin);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::write(*r), R"({"fiveHour":{"resets_at":null,"used_percentage":3}})");
}

TEST(ClaudeLowestLeft, TakesTheSmallestLeftOverAllWindows) {
  // Left is 100 minus used. Here the windows leave 70 and 15; the Opus value is a string and is
  // skipped, otherwise it would win with 10.
  EXPECT_EQ(claude_lowest_left_pct(
                parsed(R"({"fiveHour":{"used_percentage":30},"sevenDay":{"used_percentage":85},)"
                       R"("models":[{"name":"Opus","used_percentage":"90"}]})")),
            15.0);
  // A window that is not an object, like the 3 here, is skipped without hiding the others.
  EXPECT_EQ(claude_lowest_left_pct(parsed(R"({"models":[{"used_percentage":99.5}],"fiveHour":3})")),
            0.5);
  EXPECT_EQ(claude_lowest_left_pct(parsed("{}")), std::nullopt);
  EXPECT_EQ(claude_lowest_left_pct(parsed("[]")), std::nullopt);
  // The result is not clamped, so a used value of -5 gives 105 left.
  EXPECT_EQ(window_left_percent(parsed(R"({"used_percentage":-5})")), 105.0);
  EXPECT_EQ(window_left_percent(parsed(R"({"used_percentage":null})")), std::nullopt);
}

// ---- finding the program ----

class FindClaude : public ::testing::Test {
 protected:
  ToolHome tools_;
  std::string home(const std::string& rest) { return (tools_.home() / rest).string(); }
};

// Programs are added from the lowest precedence to the highest, and the earlier ones stay in
// place, so each step shows that the new place beats those before it. Adding them in the opposite
// order would prove nothing after the first.
TEST_F(FindClaude, TakesTheKnownPlacesInOrderThenPath) {
  const std::string npm_bin = (tools_.root() / "npm" / "bin" / "claude").string();
  EXPECT_EQ(find_claude_exe(), testing::fakes_dir() + "/claude");  // on PATH only

  make_executable(npm_bin, "#!/bin/sh\n");
  EXPECT_EQ(find_claude_exe(), npm_bin);

  make_executable(home(".claude/local/claude"), "#!/bin/sh\n");
  EXPECT_EQ(find_claude_exe(), home(".claude/local/claude"));

  make_executable(home(".local/bin/claude"), "#!/bin/sh\n");
  EXPECT_EQ(find_claude_exe(), home(".local/bin/claude"));
}

TEST_F(FindClaude, ReadsNpmsPrefixFromNpmrcWithoutRunningNpm) {
  // Unset, so that the prefix has to come from .npmrc.
  aviary::testing::EnvGuard no_env_prefix("NPM_CONFIG_PREFIX", std::nullopt);
  aviary::testing::EnvGuard path("PATH", "/nonexistent");
  // The last prefix line wins over the earlier one, blanks around "=" are allowed, and a leading
  // "~" stands for the home folder.
  tools_.put(".npmrc", "; comment\nprefix = /elsewhere\ncolor=false\nprefix=~/.npm-global\n");
  EXPECT_EQ(npm_global_prefix(), tools_.home() / ".npm-global");
  make_executable(home(".npm-global/bin/claude"), "#!/bin/sh\n");
  EXPECT_EQ(find_claude_exe(), home(".npm-global/bin/claude"));
}

// The versions folder is used when the other places and PATH yield nothing. Compared as text,
// 2.0.9 would beat 2.0.10. The 9.0.0 entry has the highest number but is a directory, so it must
// not be chosen.
TEST_F(FindClaude, FallsBackToTheNewestNativeVersionByNumber) {
  aviary::testing::EnvGuard path("PATH", "/nonexistent");
  EXPECT_EQ(find_claude_exe(), std::nullopt);
  for (const char* v : {"2.0.9", "2.0.10", "1.99.99"}) {
    make_executable(home(std::string(".local/share/claude/versions/") + v), "#!/bin/sh\n");
  }
  std::filesystem::create_directories(home(".local/share/claude/versions/9.0.0"));  // a folder
  EXPECT_EQ(find_claude_exe(), home(".local/share/claude/versions/2.0.10"));
}

// Parts compare in order and a shorter list that is a prefix sorts first, so 2.0 is below 2.0.0. A
// part that is empty, not purely digits, or too large for 64 bits counts as 0 and keeps its
// position: "x.1..+2" gives 0, 1, 0, 0.
TEST(VersionParts, CompareByNumberNotByText) {
  EXPECT_GT(version_parts("2.0.10"), version_parts("2.0.9"));
  EXPECT_LT(version_parts("2.0"), version_parts("2.0.0"));
  EXPECT_EQ(version_parts("x.1..+2"), (std::vector<std::uint64_t>{0, 1, 0, 0}));
  EXPECT_EQ(version_parts("99999999999999999999.1"), (std::vector<std::uint64_t>{0, 1}));
}

// ---- running the fake program ----

class FetchClaude : public ::testing::Test {
 protected:
  // Declared before the runtime and so destroyed after it: the home outlives the runtime that
  // works with its files.
  ToolHome tools_;
  rt::Runtime rt_{2, 1};
  platform::FakeClock clock_{kTenAm};

  // Fixes the zone and clock so that resets can be compared exactly. The options hold a plain
  // pointer to clock_, so they must not be used beyond the fixture.
  ClaudeRunOptions options(std::chrono::nanoseconds timeout = 20s) {
    ClaudeRunOptions o;
    o.timeout = timeout;
    o.zone = std::string(kBerlin);
    o.clock = &clock_;
    return o;
  }
  Result<json::Json> fetch(std::optional<EnvPair> extra = {}, std::chrono::nanoseconds t = 20s) {
    return await_on(rt_, fetch_claude_usage_cli(std::move(extra), options(t)));
  }
  // Picks the fake's behaviour for the following runs; call it before fetch.
  void mode(const std::string& m) { tools_.put("fake-claude-mode", m); }
};

TEST_F(FetchClaude, ReadsTheUsageAnswerWithTheFiveArgumentsInACleanedEnvironment) {
  // Set in our own environment to show that it is not handed down to the child, while HOME and the
  // extra pair are.
  aviary::testing::EnvGuard token("GH_TOKEN", "ghp_secret");
  auto r = fetch({{"CLAUDE_CONFIG_DIR", "/accounts/a1"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::write(*r), R"({"fiveHour":{"resets_at":1773151200,"used_percentage":12},)"
                             R"("models":[{"name":"Opus","resets_at":null,"used_percentage":10}],)"
                             R"("sevenDay":{"resets_at":1799136000,"used_percentage":40}})");
  EXPECT_EQ(tools_.get("fake-claude-args"),
            "-p\n/usage\n--output-format\njson\n--no-session-persistence\n");
  const std::string env = tools_.get("fake-claude-env");
  EXPECT_THAT(env, HasSubstr("CLAUDE_CONFIG_DIR=/accounts/a1\n"));
  EXPECT_THAT(env, HasSubstr("HOME=" + tools_.home().string() + "\n"));
  EXPECT_THAT(env, Not(HasSubstr("GH_TOKEN")));
  // Back to 0 once the run is over, so a later exit handler has no stale process id to signal.
  EXPECT_EQ(claude_child_pid.load(), 0u);
}

TEST_F(FetchClaude, ReadsAResetPrintedInTheChildsZoneWhenTzDiffersFromTheSystemZone) {
  // Far from any machine's own zone, so that a child that lost TZ prints another hour.
  aviary::testing::EnvGuard tz("TZ", "Pacific/Kiritimati");
  mode("system-zone");
  ClaudeRunOptions o = options();
  o.zone.clear();  // our local zone, as the app reads it
  // Without a clock the run uses real time, which the comparison with system_clock below relies
  // on.
  o.clock = nullptr;
  auto r = await_on(rt_, fetch_claude_usage_cli({}, o));
  ASSERT_TRUE(r) << r.error();
  EXPECT_THAT(tools_.get("fake-claude-env"), HasSubstr("TZ=Pacific/Kiritimati\n"));
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const auto reset = (*r)["fiveHour"]["resets_at"].get<std::int64_t>();
  // Printed to the minute three hours ahead, read back a moment later.
  EXPECT_GE(reset, now_s + 3 * 3600 - 120);
  // The upper bound holds because now_s is taken after the run, so the printed time cannot be
  // ahead of it by more than three hours. The lower bound leaves 120 seconds for the seconds lost
  // in printing and the time of the run.
  EXPECT_LE(reset, now_s + 3 * 3600);
}

TEST_F(FetchClaude, TurnsEachKindOfAnswerIntoItsErrorText) {
  struct Case {
    const char* mode;
    const char* want;
  };
  for (const Case& c : {Case{"signed-out", "not signed in"}, Case{"no-limits", "no limits"},
                        Case{"blank", "unreadable answer (empty, exit 0, 3 bytes)"},
                        Case{"not-json", "unreadable answer (not JSON, exit 1, 28 bytes)"},
                        // Cut at the limit, so no longer JSON; its bytes are all counted.
                        Case{"long-line", "unreadable answer (not JSON, exit 0, 1200024 bytes)"}}) {
    mode(c.mode);
    auto r = fetch();
    ASSERT_FALSE(r) << c.mode;
    EXPECT_EQ(r.error(), c.want) << c.mode;
  }
}

// A child blocks once a pipe that nobody drains is full, so its error stream must not hold up the
// answer.
TEST_F(FetchClaude, AChattyErrorStreamDoesNotStallTheRead) {
  mode("chatty");
  auto r = fetch();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->contains("fiveHour"));
}

TEST_F(FetchClaude, AnsweringDoesNotLetADescendantLiveOn) {
  mode("detached");
  auto r = fetch();
  ASSERT_TRUE(r) << r.error();
  const int grandchild = tools_.pid_in("fake-claude-grandchild");
  // A real process id shows that the grandchild did start; otherwise its absence below would mean
  // nothing.
  ASSERT_GT(grandchild, 0);
  // Polled, because a signalled process takes a moment to disappear.
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
  EXPECT_EQ(claude_child_pid.load(), 0u);
}

// Both the program and the process it started must end; stopping the direct child alone would
// leave the grandchild running. The time limit also has its own error text, distinct from an
// unreadable answer.
TEST_F(FetchClaude, ATimeoutEndsTheWholeGroupAndClearsTheChildId) {
  mode("hang");
  auto r = fetch({}, 1500ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Claude Code timed out");
  for (const char* file : {"fake-claude-grandchild", "fake-claude-pid"}) {
    const int pid = tools_.pid_in(file);
    ASSERT_GT(pid, 0) << file;
    EXPECT_TRUE(eventually([&] { return !alive(pid); })) << file;
  }
  EXPECT_EQ(claude_child_pid.load(), 0u);
  EXPECT_EQ(claude_usage_children().size(), 0u);
}

TEST_F(FetchClaude, TheExitHandlerEndsARunningChildAndOnlyThatOne) {
  mode("hang");
  // Started without waiting, so that the handler can be called while the child runs. The 60s limit
  // is well above the 10s wait below, so a finished future means that the handler ended the run,
  // not the timeout.
  auto pending =
      asio::co_spawn(rt_.executor(), testing::as_optional(fetch_claude_usage_cli({}, options(60s))),
                     asio::use_future);
  // Both ids must be known before the handler is called; otherwise it could run before there is a
  // child to end.
  ASSERT_TRUE(eventually([&] { return tools_.pid_in("fake-claude-grandchild") > 0; }));
  ASSERT_TRUE(eventually([&] { return claude_child_pid.load() != 0; }));
  // Copied now, since the shared value goes back to 0 when the run ends.
  const int child = static_cast<int>(claude_child_pid.load());

  kill_claude_child_at_exit();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  auto r = std::move(*pending.get());
  ASSERT_FALSE(r);
  // The killed child printed nothing, so this comes out as an empty answer and not as a timeout.
  EXPECT_THAT(r.error(), HasSubstr("unreadable answer (empty"));
  EXPECT_TRUE(
      eventually([&] { return !alive(child) && !alive(tools_.pid_in("fake-claude-grandchild")); }));
  EXPECT_EQ(claude_child_pid.load(), 0u);
  EXPECT_EQ(claude_usage_children().size(), 0u);
}

TEST_F(FetchClaude, SaysSoWhenClaudeCodeIsMissing) {
  // The fake is reachable through PATH alone, so this hides it from the search.
  aviary::testing::EnvGuard path("PATH", "/nonexistent");
  auto r = fetch();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Claude Code is not installed");
}

}  // namespace
}  // namespace aviary::providers
