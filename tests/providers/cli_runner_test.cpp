/*
 * Runs real child processes through run_cli and run_owned and checks their output, exit codes,
 * deadlines and the fate of their descendants. run_cli takes a labelled request and turns a failed
 * start or a timeout into an error text; run_owned takes a spawn spec and reports a timeout inside
 * its result, next to a full byte count. keep_base_env prepares a spec whose child sees a short
 * list of variables, and LiveChildren lists running children so that they can be killed from
 * outside. Scripts write process ids into the scratch folder, where the tests pick them up.
 */
#include "providers/cli_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "providers/tool_fixture.h"
#include "support/fd_list.h"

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
using testing::script;

platform::SpawnSpec spec_of(std::vector<std::string> argv) {
  platform::SpawnSpec spec;
  spec.argv = std::move(argv);
  return spec;
}

// The label leads the error texts, as in "kiro: could not start" and "kiro timed out", so tests
// that compare errors rely on this default.
CliRequest cli(std::chrono::nanoseconds timeout, std::string program,
               std::vector<std::string> args = {}, std::vector<EnvPair> env = {},
               std::string label = "kiro") {
  CliRequest r;
  r.timeout = timeout;
  r.program = std::move(program);
  r.args = std::move(args);
  r.env = std::move(env);
  r.label = std::move(label);
  return r;
}

class CliRunnerTest : public ::testing::Test {
 protected:
  aviary::testing::ScratchDir scratch_;
  rt::Runtime rt_{2, 1};

  // A shell script in the scratch folder; its path.
  std::string shell(const std::string& name, const std::string& body) {
    auto p = scratch_ / name;
    make_executable(p, "#!/bin/sh\n" + body);
    return p.string();
  }
  int pid_in(const std::string& name) {
    // atoi gives 0 for empty text, so callers check for a positive id before they use it; kill and
    // similar calls treat 0 as a whole process group.
    return std::atoi(aviary::testing::read_file(scratch_ / name).c_str());
  }
  std::string file(const std::string& name) { return (scratch_ / name).string(); }
};

TEST_F(CliRunnerTest, KeepsTheFirst256KibOfEachStreamAndMendsACutCharacter) {
  // 262,143 bytes, then a three-byte euro sign across the limit, then more.
  const auto big = shell("big.sh",
                         "head -c 262143 /dev/zero | tr '\\0' a\n"
                         "printf '\\342\\202\\254'\n"
                         "head -c 40000 /dev/zero | tr '\\0' b\n"
                         "head -c 300000 /dev/zero | tr '\\0' c >&2\n");
  auto r = await_on(rt_, run_cli(cli(10s, big)));
  ASSERT_TRUE(r) << r.error();
  // The limit is 262,144 bytes, so one byte of the euro sign fits. That lone lead byte becomes
  // U+FFFD, which takes three bytes, and the text ends up at 262,146 bytes, slightly over the
  // limit.
  EXPECT_EQ(r->stdout_text, std::string(262143, 'a') + "\xEF\xBF\xBD");
  EXPECT_EQ(r->stderr_text, std::string(kCliOutputLimit, 'c'));
  // The exit code is that of the last tr, which writes 300,000 bytes to stderr. A pipe closed at
  // the limit would have ended it with SIGPIPE, so a 0 shows that the surplus is read and dropped.
  EXPECT_EQ(r->code, 0);
}

TEST_F(CliRunnerTest, ANonZeroExitIsAResult) {
  auto r = await_on(rt_, run_cli(cli(10s, script("print_and_exit.sh"), {"", "error", "1"})));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->code, 1);
  EXPECT_EQ(r->stderr_text, "error");
  EXPECT_EQ(r->stdout_text, "");
}

TEST_F(CliRunnerTest, ArgumentsAndEnvironmentReachTheChildUnchangedInTheTempFolder) {
  aviary::testing::EnvGuard tmp("TMPDIR", scratch_.path().string());
  aviary::testing::EnvGuard inherited("AVIARY_INHERITED", "kept");
  const auto show =
      shell("show.sh", "pwd -P; printf '%s|' \"$@\"; echo; echo \"$AVIARY_INHERITED $GH_HOST\"\n");
  // No shell parses the arguments: "$HOME" is not expanded and the semicolon starts no command.
  // The given pair is added to the inherited environment and does not replace it.
  auto r = await_on(rt_, run_cli(cli(10s, show, {"a b", "$HOME", "; rm -rf x"},
                                     {{"GH_HOST", "example.test"}}, "gh")));
  ASSERT_TRUE(r) << r.error();
  // pwd -P prints the path with symbolic links resolved, so the expected folder must be resolved
  // too; a temp folder reached through a link would differ otherwise.
  const std::string cwd = std::filesystem::canonical(scratch_.path()).string();
  EXPECT_EQ(r->stdout_text, cwd + "\na b|$HOME|; rm -rf x|\nkept example.test\n");
}

// The tool lists its own descriptors: none of ours (the web engine's among them) reaches it.
TEST_F(CliRunnerTest, TheToolGetsOnlyTheStandardStreams) {
  // Stays in scope for the whole run, so whatever it holds open is still open when the child
  // starts.
  aviary::testing::LeakyDescriptors leaks;
  ASSERT_TRUE(leaks.ok());
  auto r = await_on(rt_, run_cli(cli(60s, AVIARY_LIST_FDS)));
  ASSERT_TRUE(r) << r.error();
  const auto seen = aviary::testing::parse_fd_list(r->stdout_text);
  EXPECT_EQ(seen.fds, aviary::testing::kStdioOnly) << seen.text;
}

TEST_F(CliRunnerTest, AMissingProgramCannotStart) {
  auto r = await_on(rt_, run_cli(cli(10s, file("no-such-tool"))));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "kiro: could not start");
}

TEST_F(CliRunnerTest, ATimeoutKillsTheWholeGroupAndReturnsNoOutput) {
  // The background sleep is a grandchild of the test, and its id is written before the script
  // hangs. "partial" is printed before the deadline, yet the caller gets just the error.
  const auto hang =
      shell("hang.sh", "echo partial\nsleep 30 &\necho $! > " + file("gc") + "\nsleep 30\n");
  const auto start = std::chrono::steady_clock::now();
  auto r = await_on(rt_, run_cli(cli(1500ms, hang)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "kiro timed out");
  // Well under the 30 s of the sleeps, so it was the deadline that ended the run.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  const int grandchild = pid_in("gc");
  ASSERT_GT(grandchild, 0);
  // Polled, because a killed process keeps its id until it has been reaped, and the grandchild is
  // not ours to reap.
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
}

// ---- keep_base_env ----

TEST(KeepBaseEnv, KeepsOnlyTheBaseVariablesInTheirOrderThenTheExtraName) {
  // Set before LC_ALL, though LC_ALL must come first in the list: the order comes from the names,
  // not from the order of setting.
  aviary::testing::EnvGuard lc_time("LC_TIME", "de_DE.UTF-8");
  aviary::testing::EnvGuard lc_all("LC_ALL", "C.UTF-8");
  aviary::testing::EnvGuard xdg("XDG_CONFIG_HOME", "/home/u/.config");
  aviary::testing::EnvGuard tmp("TMPDIR", std::nullopt);
  aviary::testing::EnvGuard extra("CLAUDE_CODE_USE_X", "1");

  platform::SpawnSpec spec;
  // The call empties add, so variables meant for the child must be pushed after it, as the next
  // test does with CLAUDE_CONFIG_DIR.
  spec.add = {{"STALE", "dropped"}};
  keep_base_env(spec, "CLAUDE_CODE_USE_X");
  EXPECT_EQ(spec.env_mode, platform::EnvMode::cleared);
  EXPECT_TRUE(spec.add.empty());

  auto at = [&](const std::string& name) {
    // A name that is not found gives the size of the list. Each strict less-than below therefore
    // also proves that its left name is present; TMPDIR is listed although it is unset here.
    return std::find(spec.keep.begin(), spec.keep.end(), name) - spec.keep.begin();
  };
  const std::vector<std::string> fixed = {"HOME", "USER", "LOGNAME", "PATH", "SHELL", "LANG"};
  for (std::size_t i = 0; i < fixed.size(); ++i) EXPECT_EQ(spec.keep[i], fixed[i]);
  EXPECT_LT(at("LANG"), at("LC_ALL"));
  EXPECT_LT(at("LC_ALL"), at("LC_TIME"));  // prefixed names in byte order
  EXPECT_LT(at("LC_TIME"), at("TMPDIR"));
  EXPECT_LT(at("TMPDIR"), at("XDG_CONFIG_HOME"));
  EXPECT_LT(at("XDG_CONFIG_HOME"), at("TZ"));
  EXPECT_EQ(spec.keep.back(), "CLAUDE_CODE_USE_X");
}

TEST_F(CliRunnerTest, ACleanedChildSeesNoOtherVariable) {
  aviary::testing::EnvGuard token("GH_TOKEN", "ghp_secret");
  // Unset variables must stay absent in the child, not arrive with an empty value; the checks for
  // "TEMP=" and "TMPDIR=" below cover that.
  aviary::testing::EnvGuard temp("TEMP", std::nullopt);
  aviary::testing::EnvGuard tmpdir("TMPDIR", std::nullopt);
  aviary::testing::EnvGuard lc("LC_MESSAGES", "C");
  aviary::testing::EnvGuard xdg("XDG_STATE_HOME", "/state");
  aviary::testing::EnvGuard tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  aviary::testing::EnvGuard extra("CLAUDE_EXTRA", "yes");

  platform::SpawnSpec spec;
  // env prints what it received as one NAME=value per line, so a match that ends in a line break
  // pins the whole value.
  spec.argv = {"/usr/bin/env"};
  keep_base_env(spec, "CLAUDE_EXTRA");
  spec.add.push_back({"CLAUDE_CONFIG_DIR", "/accounts/a1"});
  auto run = await_on(rt_, run_owned(platform::system_processes(), spec, 10s));
  ASSERT_TRUE(run) << run.error();
  const std::string& env = run->out;
  EXPECT_THAT(env, HasSubstr("LC_MESSAGES=C\n"));
  EXPECT_THAT(env, HasSubstr("XDG_STATE_HOME=/state\n"));
  EXPECT_THAT(env, HasSubstr("TZ=CET-1CEST,M3.5.0,M10.5.0/3\n"));
  EXPECT_THAT(env, HasSubstr("CLAUDE_EXTRA=yes\n"));
  EXPECT_THAT(env, HasSubstr("CLAUDE_CONFIG_DIR=/accounts/a1\n"));
  EXPECT_THAT(env, HasSubstr("PATH="));
  EXPECT_THAT(env, Not(HasSubstr("GH_TOKEN")));
  EXPECT_THAT(env, Not(HasSubstr("TEMP=")));
  EXPECT_THAT(env, Not(HasSubstr("TMPDIR=")));
}

// ---- run_owned: the answer is read whole, every byte counted ----

TEST_F(CliRunnerTest, TheAnswerIsKeptAsWrittenAndLongOnesAreCountedInFull) {
  // kept is the size of the stored text, bytes is everything the child wrote. The two differ
  // exactly when overflow is set.
  struct Case {
    const char* name;
    std::string script;
    std::size_t kept;
    std::uint64_t bytes;
    bool overflow;
  };
  const Case cases[] = {
      {"line ends and no final one", "printf 'a\\r\\nb'", 4, 4, false},
      {"one line past the limit", "head -c 1500000 /dev/zero | tr '\\0' a; printf '\\nend\\n'",
       kOwnedOutputLimit, 1500005, true},
      {"many lines past the limit", "yes 0123456789abcdef | head -c 2000000", kOwnedOutputLimit,
       2000000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = await_on(
        rt_, run_owned(platform::system_processes(), spec_of({"/bin/sh", "-c", c.script}), 60s));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->out.size(), c.kept);
    EXPECT_EQ(run->bytes, c.bytes);
    EXPECT_EQ(run->overflow, c.overflow);
    EXPECT_EQ(run->code, 0);
  }
  // Sizes alone would not show a changed byte, so the short case runs again and its text is
  // compared, carriage return included.
  auto small = await_on(rt_, run_owned(platform::system_processes(),
                                       spec_of({"/bin/sh", "-c", cases[0].script}), 60s));
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->out, "a\r\nb");
}

// ---- run_owned: the group goes on every path ----

TEST_F(CliRunnerTest, ANormalExitStillEndsADescendantThatLeftTheOutput) {
  // The sleep gives up all three standard streams, so the output ends when the shell exits.
  // Nothing in the pipe reveals the leftover process; the group has to be killed even after a
  // normal exit.
  const auto detach = shell("detach.sh", "sleep 300 </dev/null >/dev/null 2>&1 &\necho $! > " +
                                             file("gc") + "\necho answered\nexit 3\n");
  auto run = await_on(rt_, run_owned(platform::system_processes(), spec_of({detach}), 20s));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, "answered\n");
  EXPECT_EQ(run->code, 3);
  EXPECT_FALSE(run->timed_out);
  const int grandchild = pid_in("gc");
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
}

TEST_F(CliRunnerTest, ADescendantHoldingTheOutputDoesNotHoldTheRun) {
  const auto start = std::chrono::steady_clock::now();
  // The reverse case: the grandchild keeps the output open, so waiting for end of file would last
  // until the 60 s deadline. The run has to follow the child's own exit, which the 20 s bound
  // below shows.
  auto run = await_on(
      rt_, run_owned(platform::system_processes(), spec_of({script("leave_grandchild.sh")}), 60s));
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  const int grandchild = std::atoi(run->out.c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
}

TEST_F(CliRunnerTest, ATimeoutEndsChildAndDescendants) {
  const auto hang = shell("hang.sh", "sleep 300 &\necho $! > " + file("gc") + "\necho $$ > " +
                                         file("me") + "\nsleep 300\n");
  auto run = await_on(rt_, run_owned(platform::system_processes(), spec_of({hang}), 1500ms));
  ASSERT_TRUE(run) << run.error();
  // Here a timeout is still a result: the flag is set and there is no exit code, while run_cli
  // gives an error for the same case.
  EXPECT_TRUE(run->timed_out);
  EXPECT_FALSE(run->code);
  for (int pid : {pid_in("gc"), pid_in("me")}) {
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(eventually([&] { return !alive(pid); })) << pid;
  }
}

TEST_F(CliRunnerTest, ChildrenListedAsLiveCanBeEndedFromOutsideAndAreForgottenWhenReaped) {
  // Declared before live, which keeps a pointer to it, so it is destroyed after it.
  std::atomic<std::uint32_t> slot{0};
  LiveChildren live(&slot);
  const auto hang = shell("hang.sh", "sleep 300 &\necho $! > " + file("gc") + "\nsleep 300\n");
  // Started with a future so that the test thread stays free to kill the child in the middle of
  // the run. live is handed over by pointer and has to outlast the run.
  auto pending = asio::co_spawn(
      rt_.executor(),
      testing::as_optional(run_owned(platform::system_processes(), spec_of({hang}), 60s, &live)),
      asio::use_future);
  // The slot is set once the child is listed, but the script writes the grandchild's id later.
  // Killing before both are there could leave no grandchild to check.
  ASSERT_TRUE(eventually([&] { return slot.load() != 0 && pid_in("gc") > 0; }));
  EXPECT_EQ(live.size(), 1u);
  const int child = static_cast<int>(slot.load());

  live.kill_all();  // as the exit handler does
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  auto run = std::move(*pending.get());
  ASSERT_TRUE(run) << run.error();
  // The end came from the kill, so it must not be reported as a timeout; the 60 s deadline was
  // still far off.
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(live.size(), 0u);
  // Reaping frees the process id for reuse, so an id left in the slot could later name a
  // stranger's process.
  EXPECT_EQ(slot.load(), 0u);
  EXPECT_TRUE(eventually([&] { return !alive(child) && !alive(pid_in("gc")); }));

  // Nothing is listed any more, so a late exit handler signals nobody.
  live.kill_all();
}

// The slot has room for one id, that of the latest start. Removing a child clears it just when it
// still holds that child's id: after a and b it holds b, removing a leaves b, and removing b gives
// 0.
TEST(LiveChildrenSlot, ALaterStartKeepsItsIdWhenAnEarlierChildIsReaped) {
  std::atomic<std::uint32_t> slot{0};
  LiveChildren live(&slot);
  rt::Runtime rt(1, 1);
  const platform::SpawnSpec sleeper = spec_of({"/bin/sleep", "30"});
  auto first = platform::system_processes().spawn(sleeper, rt.executor());
  auto second = platform::system_processes().spawn(sleeper, rt.executor());
  ASSERT_TRUE(first && second);
  const int a = (*first)->pid();
  const int b = (*second)->pid();
  live.add(**first, a);
  live.add(**second, b);
  EXPECT_EQ(slot.load(), static_cast<std::uint32_t>(b));
  live.remove(**first, a);
  EXPECT_EQ(slot.load(), static_cast<std::uint32_t>(b));
  live.remove(**second, b);
  EXPECT_EQ(slot.load(), 0u);
  (*first)->kill_group();
  (*second)->kill_group();
}

}  // namespace
}  // namespace aviary::providers
