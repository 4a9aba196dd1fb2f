/*
 * Runs spawn_cli against fake command line tools and checks both its result and what it leaves
 * behind. A mode file such as fake-agy-wake tells a fake how to behave, and home_.runs gives back
 * the arguments, environment, folder and process id of each run. The result is one of finished,
 * timed out or not started; a finished run with a nonzero code also leaves a line in poll.log. The
 * quit test differs in that it ends the runs from outside while spawn_cli is still waiting for
 * them.
 */
#include "wake/cli_child.h"

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fd_list.h"
#include "wake/command_lines.h"
#include "wake/run_groups.h"
#include "wake/wake_fixture.h"

namespace aviary::wake {
namespace {

using namespace std::chrono_literals;
using testing::alive;
using testing::await_on;
using ::testing::ElementsAreArray;
using testing::eventually;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

class SpawnCli : public ::testing::Test {
 protected:
  // Blocks the test until the run has ended. The default limit leaves the fakes ample time; tests
  // about the limit pass a short one.
  CliRun run(const std::string& tool, std::vector<std::string> args,
             std::optional<AccountVariable> account = std::nullopt,
             std::chrono::nanoseconds limit = 30s) {
    return await_on(rt_, spawn_cli(home_.fake(tool), std::move(args), std::move(account), limit));
  }
  // The reference points into r, so callers that pass a temporary copy the result within the same
  // statement; binding it to a reference would leave it dangling. For another kind of result it
  // records a failure and returns an empty object, so the test goes on without a bad access.
  const CliFinished& finished(const CliRun& r) {
    static const CliFinished none;
    const auto* f = std::get_if<CliFinished>(&r);
    EXPECT_NE(f, nullptr) << "run index " << r.index();
    return f ? *f : none;
  }

  testing::WakeHome home_;
  // Declared after home_, so it is destroyed first, while the folders that its work uses still
  // exist.
  rt::Runtime rt_{2, 1};
};

TEST_F(SpawnCli, RunsInAPrivateFolderWithTheBaseEnvironmentAndArgvIntact) {
  // One variable that must be held back and one that must be passed on: together they show that
  // the child's environment is selected, not copied whole.
  aviary::testing::EnvGuard secret("AVIARY_SECRET_TOKEN", "hunter2");
  aviary::testing::EnvGuard codex_home("CODEX_HOME", "/ours/codex");
  home_.put("fake-claude-wake", "ok");
  const auto r = finished(run("claude", claude_wake_args()));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.stdout_text, "OK\n");

  const auto runs = home_.runs("claude");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_THAT(runs[0].args, ElementsAreArray(claude_wake_args()));  // the empty one kept
  const auto work = home_.runtime() / "brimwick-autostart";
  // The child reports its folder with links resolved, so the expected path is resolved as well.
  EXPECT_EQ(runs[0].cwd, std::filesystem::canonical(work).string());
  struct stat st {};
  ASSERT_EQ(::stat(work.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(runs[0].has_env("HOME=" + home_.home().string()));
  EXPECT_TRUE(runs[0].has_env("CODEX_HOME=/ours/codex"));
  EXPECT_THAT(runs[0].env, Not(HasSubstr("AVIARY_SECRET_TOKEN")));
  EXPECT_THAT(home_.poll_log(), IsEmpty());  // exit 0 is never logged
}

// The wake child lists its own descriptors: none of ours (the web engine's among them) reaches it.
TEST_F(SpawnCli, TheChildGetsOnlyTheStandardStreams) {
  aviary::testing::LeakyDescriptors leaks;
  // Without open descriptors on our side the comparison below would pass without proving anything.
  ASSERT_TRUE(leaks.ok());
  const auto r = await_on(rt_, spawn_cli(AVIARY_LIST_FDS, {}, std::nullopt, 60s));
  const auto seen = aviary::testing::parse_fd_list(finished(r).stdout_text);
  EXPECT_EQ(seen.fds, aviary::testing::kStdioOnly) << seen.text;
}

TEST_F(SpawnCli, TheAccountFolderWinsOverOurCodexHome) {
  aviary::testing::EnvGuard codex_home("CODEX_HOME", "/ours/codex");
  const auto account = home_.root() / "codex-2";
  std::filesystem::create_directories(account);
  // The mode file goes into the account folder because the CODEX_HOME of this run points there.
  aviary::testing::write_file(account / "fake-codex-wake", "ok");
  const auto r = finished(
      run("codex", codex_first_wake_args(), AccountVariable{"CODEX_HOME", account.string()}));
  EXPECT_EQ(r.code, 0);
  const auto runs = home_.runs("codex");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].has_env("CODEX_HOME=" + account.string()));
  // Two CODEX_HOME entries would leave it to the tool which one counts, so the old value has to be
  // gone, not merely joined by the new one.
  EXPECT_FALSE(runs[0].has_env("CODEX_HOME=/ours/codex"));
}

// The runtime folder is tried first, then the cache folder, then the home folder itself. The
// planted file stays in place throughout, so the later steps are about the cache folder.
TEST_F(SpawnCli, AWorkFolderThatIsNotOursIsPassedOver) {
  // A file in the way, then a folder that others may enter: neither is used as it stands.
  aviary::testing::write_file(home_.runtime() / "brimwick-autostart", "planted");
  home_.put("fake-claude-wake", "ok");
  finished(run("claude", claude_wake_args()));
  const auto cache = home_.root() / "cache" / "brimwick-autostart";
  ASSERT_EQ(home_.runs("claude").size(), 1u);
  EXPECT_EQ(home_.runs("claude")[0].cwd, std::filesystem::canonical(cache).string());

  // A real folder with loose permissions is not passed over: it is tightened to 0700 and used.
  std::filesystem::permissions(cache, std::filesystem::perms::all);
  EXPECT_EQ(wake_work_dir(), cache);
  struct stat st {};
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link to somewhere else is not followed.
  std::filesystem::remove_all(cache);
  std::filesystem::create_directories(home_.root() / "elsewhere");
  std::filesystem::create_directory_symlink(home_.root() / "elsewhere", cache);
  // With a file in the runtime place and a link in the cache place, the home folder is what
  // remains.
  EXPECT_EQ(wake_work_dir(), home_.home());
}

TEST_F(SpawnCli, AFailedRunLeavesOneScrubbedLineInThePollLog) {
  struct Case {
    std::string tool, mode_file, mode;
    std::vector<std::string> args;
    std::int32_t code;
    std::string line;
  };
  // The line quotes standard error if it holds more than blanks, otherwise standard output. The
  // kind is list for the arguments models or debug models and request for the rest; the model name
  // models-x shows that a mere prefix does not make a run a listing.
  const std::vector<Case> cases = {
      {"codex", "fake-codex-wake", "signed-out", codex_first_wake_args(), 1,
       "run failed tool=codex code=1 stderr=\""},
      {"claude", "fake-claude-wake", "signed-out", claude_wake_args(), 1,
       "run failed tool=claude code=1 stdout=\"Not logged in"},
      // Only blanks on stderr: the label is stdout.
      {"agy",
       "fake-agy-wake",
       "blank-stderr",
       {"--model", "x", "-p", "OK"},
       4,
       "run failed tool=agy code=4 stdout=\"what went wrong, on standard output\" kind=request"},
      {"agy",
       "fake-agy-models",
       "fail",
       {"models"},
       1,
       "run failed tool=agy code=1 stderr=\"agy: could not list models\" kind=list"},
      {"codex", "fake-codex-models", "fail", {"debug", "models"}, 1, "kind=list"},
      {"agy",
       "fake-agy-wake",
       "high-code",
       {"--model", "models-x", "-p", "OK"},
       255,
       "code=255 stderr=\"crashed\" kind=request"},
      // A signal exit: 128 + the signal.
      {"agy", "fake-agy-wake", "signal", {"--model", "x", "-p", "OK"}, 143, "code=143 stdout="},
  };
  for (const auto& c : cases) {
    // Each row starts without a log, so the count of line feeds below is that of a single run.
    std::filesystem::remove(*platform::system_paths().logs_dir() / "poll.log");
    home_.put(c.mode_file, c.mode);
    const auto r = finished(run(c.tool, c.args));
    EXPECT_EQ(r.code, c.code) << c.mode;
    const auto log = home_.poll_log();
    EXPECT_THAT(log, HasSubstr(c.line)) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_THAT(log, Not(HasSubstr(home_.home().string())));  // the home path is scrubbed
  }
  // The exit code decides whether a run failed, not text on standard error, and that text is still
  // handed back.
  home_.put("fake-agy-wake", "stderr-only");
  const auto r = finished(run("agy", {"--model", "x", "-p", "OK"}));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.stderr_text, "only a note on standard error\n");
}

TEST_F(SpawnCli, AGrandchildHoldingThePipeIsKilledAtTheLimit) {
  home_.put("fake-agy-wake", "grandchild");
  const auto start = std::chrono::steady_clock::now();
  // The tool exits, but its grandchild keeps the output pipe open, so the streams do not end and
  // the limit has to cover them too. The check below allows 100 ms less than the limit of 1500 ms.
  const auto r = run("agy", {"--model", "x", "-p", "OK"}, std::nullopt, 1500ms);
  EXPECT_TRUE(std::holds_alternative<CliTimedOut>(r));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);  // it waited for the streams
  const auto runs = home_.runs("agy");
  ASSERT_EQ(runs.size(), 1u);
  // atoi gives 0 for a text without a number, so the assertion makes sure that the checks below
  // are about a real process.
  const int grandchild = std::atoi(aviary::testing::read_file(runs[0].dir / "grandchild").c_str());
  ASSERT_GT(grandchild, 0);
  // The grandchild is not a direct child of the test, so its end is polled for, while the tool
  // itself must be gone already.
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
  EXPECT_FALSE(alive(runs[0].pid));
  EXPECT_THAT(home_.poll_log(), IsEmpty());

  // A child that runs on is killed the same way.
  home_.put("fake-agy-wake", "hang");
  const auto hung = run("agy", {"--model", "y", "-p", "OK"}, std::nullopt, 500ms);
  EXPECT_TRUE(std::holds_alternative<CliTimedOut>(hung));
  for (const auto& each : home_.runs("agy")) EXPECT_FALSE(alive(each.pid));
}

// At quit the exit handler ends every wake run with what it started: a descendant that hangs
// beside the tool, and one that the tool left behind holding its output after it exited.
TEST_F(SpawnCli, QuitEndsEveryWakeRunWithWhatItStarted) {
  for (const char* mode : {"grandchild-hang", "grandchild"}) {
    SCOPED_TRACE(mode);
    // Records of the first mode would otherwise be taken for the second run, and its dead
    // grandchild for the new one.
    std::filesystem::remove_all(home_.home() / "wake-runs");
    home_.put("fake-agy-wake", mode);
    // The run goes on in the runtime's threads while the test plays the exit handler. Its 60 s
    // limit is far above the 2 s bound, so an end within the bound comes from the quit and not
    // from the limit.
    auto done = asio::co_spawn(
        rt_.executor(),
        spawn_cli(home_.fake("agy"), {"--model", "x", "-p", "OK"}, std::nullopt, 60s),
        asio::use_future);
    int grandchild = 0;
    // Killing before the grandchild exists would prove nothing, so this waits until its process id
    // can be read; an empty file gives 0 and is polled again.
    ASSERT_TRUE(eventually(
        [&] {
          const auto runs = home_.runs("agy");
          if (runs.empty()) return false;
          grandchild = std::atoi(aviary::testing::read_file(runs[0].dir / "grandchild").c_str());
          return grandchild > 0;
        },
        60s));

    // What the exit handler does, within its bound.
    auto& processes = platform::system_processes();
    const auto bound = std::chrono::steady_clock::now() + 2s;
    // The sum makes both calls run on every pass; a logical or would skip the groups as long as
    // the first call found something. The loop ends once neither has anything left to end.
    while (processes.kill_read_children() + running_groups().end_all(processes) > 0 &&
           std::chrono::steady_clock::now() < bound) {
      std::this_thread::sleep_for(20ms);
    }
    // The loop also stops when time runs out, and this tells the two endings apart.
    EXPECT_LT(std::chrono::steady_clock::now(), bound);
    // Killing the processes is not enough: spawn_cli has to notice and return as well.
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(eventually([&] { return !alive(grandchild); }, 60s));
    for (const auto& each : home_.runs("agy")) EXPECT_FALSE(alive(each.pid));
    EXPECT_TRUE(running_groups().list().empty());
  }
}

TEST_F(SpawnCli, KeepsTheHeadOfALongOutputAndLogsItsTail) {
  home_.put("fake-agy-wake", "big");
  const auto r = finished(run("agy", {"--model", "x", "-p", "OK"}));
  EXPECT_EQ(r.code, 3);
  // The caller gets the start of the output and the log gets its end, so each mark must appear in
  // just one of the two. The ellipsis in the log shows the cut.
  EXPECT_EQ(r.stdout_text.size(), kStdoutKept);
  EXPECT_THAT(r.stdout_text, StartsWith("HEAD-MARK\nxxx"));
  const auto log = home_.poll_log();
  EXPECT_THAT(log, HasSubstr("code=3 stdout=\"…"));
  EXPECT_THAT(log, HasSubstr("TAIL-MARK\" kind=request"));
  EXPECT_THAT(log, Not(HasSubstr("HEAD-MARK")));
}

TEST_F(SpawnCli, KeepsTheLastBytesOfStandardError) {
  const auto script = home_.root() / "noisy";
  // Two bytes of é, 20000 letters and END make 20005 bytes. The cut removes the é completely, so
  // what remains is plain ASCII and its length equals the bytes kept.
  aviary::providers::testing::make_executable(
      script,
      "#!/bin/sh\nprintf '\\303\\251' >&2\nhead -c 20000 /dev/zero | tr '\\0' e >&2\n"
      "printf 'END' >&2\nexit 0\n");
  const auto r = finished(await_on(rt_, spawn_cli(script.string(), {}, std::nullopt, 30s)));
  EXPECT_EQ(r.stderr_text.size(), kStderrKept);
  EXPECT_THAT(r.stderr_text, ::testing::EndsWith("eeeEND"));

  // The cut falls inside a character: it decodes as U+FFFD.
  aviary::providers::testing::make_executable(
      script, "#!/bin/sh\nprintf '\\303\\251' >&2\nhead -c 16383 /dev/zero | tr '\\0' e >&2\n");
  // 2 + 16383 = 16385 bytes, one more than is kept, so the first byte of é is lost and its second
  // stands alone. The replacement character takes three bytes, so the decoded text is longer than
  // the bytes kept.
  const auto cut = finished(await_on(rt_, spawn_cli(script.string(), {}, std::nullopt, 30s)));
  EXPECT_THAT(cut.stderr_text, StartsWith("\xEF\xBF\xBD"
                                          "eee"));
}

TEST_F(SpawnCli, AProgramThatCannotStartIsNotStarted) {
  const auto r =
      await_on(rt_, spawn_cli((home_.root() / "missing").string(), {"-p", "OK"}, std::nullopt, 5s));
  // A failed start is a result of its own, without an exit code, and it adds no line to the log.
  EXPECT_TRUE(std::holds_alternative<CliNotStarted>(r));
  EXPECT_THAT(home_.poll_log(), IsEmpty());
}

TEST(ExitCodes, ASignalBecomes128PlusItsNumber) {
  EXPECT_EQ(exit_code_of({.code = 0, .signal = std::nullopt}), 0);
  EXPECT_EQ(exit_code_of({.code = 255, .signal = std::nullopt}), 255);
  // 128 + 9 = 137, the number a shell reports as well. With neither a code nor a signal the answer
  // stays empty, and result_from_run turns that into -1.
  EXPECT_EQ(exit_code_of({.code = std::nullopt, .signal = 9}), 137);
  EXPECT_EQ(exit_code_of({.code = std::nullopt, .signal = std::nullopt}), std::nullopt);
}

}  // namespace
}  // namespace aviary::wake
