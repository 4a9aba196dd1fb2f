/*
 * Checks how programs are started, read, timed out, killed and reaped, mostly against real child
 * processes running small scripts. Whole runs go through the asynchronous and the blocking path,
 * and conversations hold a Child open and trade lines with it over pipes. Further tests cover
 * abandoned runs, the kill at exit, detached programs and inherited descriptors. The real-process
 * fixtures check after each test that no child of ours is left, so a test must end or wait for
 * what it starts. The last group runs the same kind of calls against the fake, which starts
 * nothing.
 */
#include "platform/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "platform/fake/fake_process.h"
#include "runtime/runtime.h"
#include "support/eventually.h"
#include "support/fd_list.h"
#include "support/procs.h"
#include "support/scratch.h"

// Declared at global scope because the C library's variable lives there. The same line inside the
// namespace would declare a different one.
extern char** environ;

namespace aviary::platform {
namespace {

using aviary::testing::alive;
using aviary::testing::alive_in_group;
using aviary::testing::describe;
using aviary::testing::our_children;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;

std::string script(const std::string& name) {
  return std::string(AVIARY_TEST_SCRIPTS) + "/" + name;
}

// SIGKILL is delivered at once, but the dying takes a moment.
template <class F>
bool eventually(F done, std::chrono::milliseconds within = 2s) {
  return aviary::testing::eventually(std::move(done), within);
}

// VmHWM is the kernel's high-water mark of this process's resident memory, so the difference
// between two readings is how far the peak rose in between. The children's memory is not part of
// it. stol skips the blanks before the number and stops at the unit. The result is -1 if the line
// is not found, which the caller has to check.
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// "1\n2\n...\nn\n", the output of count_to.sh.
std::string counting(long first, long last) {
  std::string text;
  for (long i = first; i <= last; ++i) text += std::to_string(i) + "\n";
  return text;
}

// Size of counting(1, n) without building the text. Each round covers the numbers with the same
// count of digits, plus one byte each for the newline. For n = 13 the first round gives 9 numbers
// of 2 bytes, the second 10 to 13 with 3 bytes each, so 18 + 12 = 30.
std::uint64_t counting_size(long n) {
  std::uint64_t total = 0;
  long low = 1;
  for (std::uint64_t digits = 1; low <= n; ++digits, low *= 10) {
    const long high = std::min(n, low * 10 - 1);
    total += static_cast<std::uint64_t>(high - low + 1) * (digits + 1);
  }
  return total;
}

// Builds only as many lines as are needed and then cuts the last one. With 5 bytes wanted, the
// loop stops at "1\n2\n3\n", which is 6 bytes, and returns "1\n2\n3".
std::string first_bytes_of_counting(long n, std::size_t bytes) {
  std::string text;
  for (long i = 1; i <= n && text.size() < bytes; ++i) text += std::to_string(i) + "\n";
  return text.substr(0, bytes);
}

// Works backwards from n, so the cost depends on the bytes wanted and not on n. For n = 12 and 4
// bytes it builds "11\n12\n" and returns the last four, "\n12\n". Inserting at the front moves the
// whole text each time, which suits small tails.
std::string last_bytes_of_counting(long n, std::size_t bytes) {
  std::string text;
  for (long i = n; i >= 1 && text.size() < bytes; --i) text.insert(0, std::to_string(i) + "\n");
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// The model the captures are compared with. The head is filled first and the tail takes only from
// what the head left, so no byte is in both. Ten bytes with limits 4 and 3 give bytes 0 to 3 as
// head, 7 to 9 as tail and a total of 10; the three in the middle are counted but not kept.
Captured expected_capture(const std::string& all, CaptureLimits limits) {
  Captured c;
  c.total = all.size();
  c.head = all.substr(0, std::min(all.size(), limits.head_bytes));
  const std::string rest = all.substr(c.head.size());
  c.tail = rest.size() > limits.tail_bytes ? rest.substr(rest.size() - limits.tail_bytes) : rest;
  return c;
}

// Large texts compared without gtest's line diff, which grows with the square of their size.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  // When one text is a prefix of the other, the difference is at the shorter one's end. substr
  // accepts that position and gives an empty excerpt.
  return ::testing::AssertionFailure()
         << "sizes " << got.size() << " and " << want.size() << ", first difference at " << at
         << ": got \"" << got.substr(at, 20) << "\", want \"" << want.substr(at, 20) << "\"";
}

// For scripts that print the grandchild's id as their first line. Text that does not start with a
// number makes stoi throw, so a child that printed nothing fails the test instead of yielding id
// 0.
int first_line_as_pid(const std::string& text) {
  return std::stoi(text.substr(0, text.find('\n')));
}

// co_spawn needs a default-constructible result; Result has none.
template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> op) {
  co_return co_await std::move(op);
}

// Runs a coroutine on the runtime and blocks the calling thread until it ends. An exception thrown
// inside the coroutine comes out of get().
template <class T>
T await_on(rt::Runtime& rt, asio::awaitable<T> op) {
  return std::move(
      *asio::co_spawn(rt.executor(), as_optional(std::move(op)), asio::use_future).get());
}

// The default limit only keeps a hung script from hanging the test. A timeout of zero would remove
// the limit altogether.
RunRequest request(std::vector<std::string> argv, std::chrono::milliseconds timeout = 10s) {
  RunRequest r;
  r.spec.argv = std::move(argv);
  r.timeout = timeout;
  return r;
}

// ---- runs, through both the asynchronous and the blocking path ----

// A child that ends with us is started by another path (a fork on a thread of the layer's own);
// it must behave the same in every other way.
struct Mode {
  // Picks run_blocking on the calling thread instead of a coroutine on the runtime.
  bool blocking;
  bool end_with_us;
};

std::string mode_name(Mode mode) {
  return std::string(mode.blocking ? "Blocking" : "Async") +
         (mode.end_with_us ? "EndingWithUs" : "");
}

// gtest finds this by argument lookup and uses it in failure messages, where it would otherwise
// print the raw bytes of the struct.
void PrintTo(Mode mode, std::ostream* os) { *os << mode_name(mode); }

// Each test of this fixture is run once per Mode, so an expectation written here has to hold for
// all four combinations.
class ProcessRun : public ::testing::TestWithParam<Mode> {
 protected:
  void TearDown() override {
    // Every run reaps what it started; a zombie or a leftover would show here.
    EXPECT_TRUE(our_children().empty()) << describe(our_children());
  }

  // Overwrites the request's end_with_us with the mode's, so a test cannot choose it for itself.
  // The request is taken by value and the caller's copy stays as it was. Both branches block until
  // the run is over.
  Result<RunOutcome> run(RunRequest r) {
    r.spec.end_with_us = GetParam().end_with_us;
    if (GetParam().blocking) return system_processes().run_blocking(r);
    return await_on(rt_, system_processes().run(r));
  }

  // A fresh runtime for each test. It is still up during TearDown, since members are destroyed
  // after that.
  rt::Runtime rt_;
};

// The names become part of the test names, so they must differ from each other and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, ProcessRun,
                         ::testing::Values(Mode{false, false}, Mode{true, false}, Mode{false, true},
                                           Mode{true, true}),
                         [](const auto& info) { return mode_name(info.param); });

TEST_P(ProcessRun, CapturesExitCodeAndBothStreams) {
  struct Case {
    std::string out, err;
    int code;
  };
  // 255 is the largest code that can be reported, as an exit status keeps only eight bits.
  for (const Case& c : {Case{"hello", "a warning", 0}, Case{"", "", 3}, Case{"x\ny\n", "", 255}}) {
    SCOPED_TRACE(c.code);
    auto outcome =
        run(request({script("print_and_exit.sh"), c.out, c.err, std::to_string(c.code)}));
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_FALSE(outcome->timed_out);
    EXPECT_EQ(outcome->status.code, c.code);  // non-zero is an outcome, not an error
    EXPECT_FALSE(outcome->status.signal);
    EXPECT_EQ(outcome->out.head, c.out);
    EXPECT_EQ(outcome->out.total, c.out.size());
    EXPECT_EQ(outcome->err.head, c.err);
    EXPECT_EQ(outcome->err.total, c.err.size());
    EXPECT_GT(outcome->pid, 0);
  }
}

TEST_P(ProcessRun, ChildEndedBySignalReportsIt) {
  auto outcome = run(request({script("kill_self.sh")}));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_FALSE(outcome->timed_out);
  // Code and signal are both optional and exactly one is set here. A child ended by a signal has
  // no exit code, not a code of 0.
  EXPECT_EQ(outcome->status.signal, SIGTERM);
  EXPECT_FALSE(outcome->status.code);
}

TEST_P(ProcessRun, FailureToStartIsAnError) {
  aviary::testing::ScratchDir scratch;
  const std::string dir = scratch.path().string();
  const std::string not_executable = dir + "/not_executable.sh";
  aviary::testing::write_file(not_executable, "#!/bin/sh\nexit 0\n");
  // Without any execute bit the start fails even for root, so the case holds whichever user runs
  // the tests.
  chmod(not_executable.c_str(), 0644);

  struct Case {
    std::string name;
    SpawnSpec spec;
    std::vector<std::string> expected;
  };
  auto spec = [](std::vector<std::string> argv, std::filesystem::path cwd = {}) {
    SpawnSpec s;
    s.argv = std::move(argv);
    s.cwd = std::move(cwd);
    return s;
  };
  const auto name_of = [](const std::string& path) {
    return std::filesystem::path(path).filename().string();
  };
  // Both a missing program and a missing working folder are "no such file" to the system, so the
  // folder case expects a text that names the folder. Executing a folder is refused with the same
  // error as a file without the execute bit. An empty argv has no name to report and gets a text
  // of its own.
  const std::vector<Case> cases = {
      {"missing program",
       spec({"/nonexistent/aviary-tool", "--version"}),
       {"could not start aviary-tool: ", "No such file or directory"}},
      {"not executable",
       spec({not_executable}),
       {"could not start " + name_of(not_executable) + ": ", "Permission denied"}},
      {"a folder", spec({dir}), {"could not start " + name_of(dir) + ": ", "Permission denied"}},
      {"missing folder",
       spec({script("print_cwd.sh")}, dir + "/gone"),
       {"could not start print_cwd.sh: ", "no folder " + dir + "/gone"}},
      {"no program", spec({}), {"no program given"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunRequest r;
    r.spec = c.spec;
    r.timeout = 5s;
    auto outcome = run(r);
    ASSERT_FALSE(outcome.ok()) << "exit code " << outcome->status.code.value_or(-1);
    for (const auto& part : c.expected) EXPECT_THAT(outcome.error(), HasSubstr(part));
    // The program's folder (a home folder, often) stays out of the text.
    if (!c.spec.argv.empty()) {
      // The full path followed by a colon is what the message would hold if it used argv[0] as
      // given. Only the file name may stand there.
      EXPECT_THAT(outcome.error(), Not(HasSubstr(c.spec.argv[0] + ":")));
    }
  }
}

TEST_P(ProcessRun, KeepsHeadAndTailOfEachStream) {
  struct Case {
    long count;
    CaptureLimits out_limits;
    CaptureLimits err_limits;
  };
  // A thousand lines make 18 + 270 + 3600 + 5 = 3893 bytes, so a head of 1 << 20 takes them all
  // and the tail stays empty. Two hundred thousand lines make 1,288,895 bytes; with limits of 1000
  // and 100000, the 1,187,895 bytes in between show only in the total.
  const std::vector<Case> cases = {
      {1000, {0, 0}, {10, 0}},                   // nothing kept; head only
      {1000, {1 << 20, 16}, {7, 13}},            // all fits the head; a tiny ring
      {200000, {1000, 100000}, {100000, 1000}},  // rings larger than one read: they wrap
      {200000, {65536, 65536}, {1, 300000}},     // the tail holds everything past one byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // The third argument makes the script write the same lines to stderr, so one run tests two
    // sets of limits at once and shows that the streams do not share a buffer.
    RunRequest r = request({script("count_to.sh"), std::to_string(c.count), "also-stderr"});
    r.out_limits = c.out_limits;
    r.err_limits = c.err_limits;
    auto outcome = run(r);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    const std::string all = counting(1, c.count);
    const Captured out = expected_capture(all, c.out_limits);
    const Captured err = expected_capture(all, c.err_limits);
    EXPECT_EQ(outcome->out.total, out.total);
    EXPECT_TRUE(same_bytes(outcome->out.head, out.head));
    EXPECT_TRUE(same_bytes(outcome->out.tail, out.tail));
    EXPECT_EQ(outcome->err.total, err.total);
    EXPECT_TRUE(same_bytes(outcome->err.head, err.head));
    EXPECT_TRUE(same_bytes(outcome->err.tail, err.tail));
  }
}

TEST_P(ProcessRun, DrainsHundredMegabytesInBoundedMemory) {
  const long count = 13'000'000;  // about 106 MB of numbered lines
  RunRequest r = request({script("count_to.sh"), std::to_string(count)}, 60s);
  r.out_limits = {256 * 1024, 4 * 1024};
  const long peak_before = peak_rss_kib();
  auto outcome = run(r);
  // Read straight after the run, before the expected texts are built below, so that their memory
  // is not counted against the capture.
  const long peak_after = peak_rss_kib();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->status.code, 0);
  // For 13,000,000 lines this is 105,888,897 bytes. The total must count every byte that was
  // drained, although only 260 KiB are kept.
  EXPECT_EQ(outcome->out.total, counting_size(count));
  EXPECT_GT(outcome->out.total, 100'000'000u);
  EXPECT_TRUE(same_bytes(outcome->out.head, first_bytes_of_counting(count, 256 * 1024)));
  EXPECT_TRUE(same_bytes(outcome->out.tail, last_bytes_of_counting(count, 4 * 1024)));
  // Peak growth, so a sanitizer's larger base does not matter.
  ASSERT_GT(peak_before, 0);
  // The allowance is far below the size of the output, so a capture that held on to the whole
  // stream would exceed it.
  EXPECT_LT(peak_after - peak_before, 20 * 1024) << "KiB";
}

TEST_P(ProcessRun, TimeoutKillsTheWholeGroupOnTime) {
  const auto limit = 300ms;
  const auto started = Clock::now();
  auto outcome = run(request({script("hold_pipe.sh")}, limit));
  const auto took = Clock::now() - started;
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(outcome->timed_out);
  // The timeout is reported together with how the child ended, and the call still counts as ok.
  // Only a failure to start is an error.
  EXPECT_EQ(outcome->status.signal, SIGKILL);
  EXPECT_GE(took, limit);
  EXPECT_LT(took, limit + 100ms);  // even though a grandchild held the pipes
  // What was read before the timeout is kept, and the grandchild's id is in it.
  const int grandchild = first_line_as_pid(outcome->out.head);
  // The child leads a process group of its own, so its pid is also the group's id. The run reaps
  // only its direct child; the grandchild may take a moment to go, hence the polling.
  EXPECT_TRUE(eventually([&] { return alive_in_group(outcome->pid).empty(); }))
      << describe(alive_in_group(outcome->pid));
  EXPECT_FALSE(alive(grandchild));
}

TEST_P(ProcessRun, ChildScopeKillsOnlyTheChild) {
  const auto limit = 300ms;
  RunRequest r = request({script("hold_pipe.sh")}, limit);
  // The timeout then signals one process and leaves the rest of its group alone.
  r.kill_scope = KillScope::child;
  const auto started = Clock::now();
  auto outcome = run(r);
  const auto took = Clock::now() - started;
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_EQ(outcome->status.signal, SIGKILL);
  EXPECT_LT(took, limit + 100ms);  // the survivor still holds the pipes
  const int grandchild = first_line_as_pid(outcome->out.head);
  // Read after the run has returned: a kill sent to the group would have taken this process too.
  // It is no child of ours, so the test has to end it by its id or it would live on.
  EXPECT_TRUE(alive(grandchild));
  ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
}

TEST_P(ProcessRun, GrandchildHoldingThePipesAfterExitDoesNotHoldTheRun) {
  const auto limit = 10s;
  const auto started = Clock::now();
  auto outcome = run(request({script("leave_grandchild.sh")}, limit));
  const auto took = Clock::now() - started;
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_FALSE(outcome->timed_out);  // the child itself finished
  EXPECT_EQ(outcome->status.code, 0);
  // Far below the limit of 10s, so the run ended because the child exited and not because time ran
  // out.
  EXPECT_LT(took, 3s);
  const int grandchild = first_line_as_pid(outcome->out.head);
  // The child finished normally, yet what it left behind in its group is ended as well.
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
}

TEST_P(ProcessRun, WaitingForTheStreamsMakesAHeldPipeATimeout) {
  const auto limit = 700ms;
  RunRequest r = request({script("leave_grandchild.sh")}, limit);
  // Now the run is complete only when both streams have ended, not when the child exits. The
  // grandchild keeps them open, so the same script that returned early in the test before runs
  // into its limit.
  r.wait_for_streams = true;
  const auto started = Clock::now();
  auto outcome = run(r);
  const auto took = Clock::now() - started;
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(outcome->timed_out);
  // timed_out and the exit status are independent: the limit passed while the streams were
  // awaited, after the child had exited with 0.
  EXPECT_EQ(outcome->status.code, 0);  // the child itself had finished
  EXPECT_GE(took, limit);
  const int grandchild = first_line_as_pid(outcome->out.head);
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));

  // Streams that end in time leave an ordinary run.
  RunRequest quick = request({"/bin/echo", "done"}, 10s);
  quick.wait_for_streams = true;
  auto ended = run(quick);
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_FALSE(ended->timed_out);
  EXPECT_EQ(ended->out.head, "done\n");
}

TEST_P(ProcessRun, StdinDataIsWrittenWhileOutputDrains) {
  // Larger than a pipe both ways: writing all input before reading any output would stall.
  std::string data;
  for (int i = 0; data.size() < 1024 * 1024; ++i) data += "input line " + std::to_string(i) + "\n";
  RunRequest r = request({script("echo_stdin.sh")});
  r.spec.stdin_mode = StdinMode::pipe;
  r.stdin_data = data;
  // Twice the size of the input, so all of the echoed text lands in the head and can be compared
  // in full.
  r.out_limits.head_bytes = 2 * 1024 * 1024;
  auto outcome = run(r);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->out.total, data.size());
  EXPECT_TRUE(same_bytes(outcome->out.head, data));

  // Without a pipe the child reads end of input at once.
  RunRequest null_in = request({script("echo_stdin.sh")});
  auto quiet = run(null_in);
  ASSERT_TRUE(quiet.ok()) << quiet.error();
  EXPECT_FALSE(quiet->timed_out);
  EXPECT_EQ(quiet->out.total, 0u);
}

TEST_P(ProcessRun, ClearedEnvironmentHoldsOnlyKeptAndAddedNames) {
  aviary::testing::EnvGuard keep("AVIARY_TEST_KEEP", "kept");
  aviary::testing::EnvGuard drop("AVIARY_TEST_DROP", "dropped");
  aviary::testing::EnvGuard unset("AVIARY_TEST_UNSET", std::nullopt);
  RunRequest r = request({"/usr/bin/env"});
  r.spec.env_mode = EnvMode::cleared;
  // The second name is unset in our environment. It must be left out of the child's, not passed on
  // with an empty value.
  r.spec.keep = {"AVIARY_TEST_KEEP", "AVIARY_TEST_UNSET", "PATH"};
  r.spec.add = {{"A", "1"}, {"B", "2"}, {"A", "3"}, {"AVIARY_TEST_KEEP", "overridden"}};
  auto outcome = run(r);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  // The order is part of the check: kept names come first, in the order of keep, then the added
  // ones. An added name that is already there replaces the value in its place, so the kept name
  // stays in front. For A, given twice, the last value wins in the first position, which gives A=3
  // before B=2.
  EXPECT_EQ(outcome->out.head,
            "AVIARY_TEST_KEEP=overridden\nPATH=" + std::string(getenv("PATH")) + "\nA=3\nB=2\n");
}

TEST_P(ProcessRun, InheritedEnvironmentGetsAddedNamesOnTop) {
  aviary::testing::EnvGuard replaced("AVIARY_TEST_REPLACED", "old");
  aviary::testing::EnvGuard kept("AVIARY_TEST_KEPT", "same");
  // NUL-separated: values may hold newlines (exported shell functions do).
  RunRequest r = request({"/usr/bin/env", "-0"});
  r.spec.add = {{"AVIARY_TEST_REPLACED", "new"}, {"AVIARY_TEST_ADDED", "x=y"}};
  // The whole environment is compared, so the head must be large enough not to cut it.
  r.out_limits.head_bytes = 1 << 20;
  auto outcome = run(r);
  ASSERT_TRUE(outcome.ok()) << outcome.error();

  std::vector<std::string> lines;
  std::istringstream in(outcome->out.head);
  for (std::string line; std::getline(in, line, '\0');) lines.push_back(line);
  std::vector<std::string> ours;
  for (char** e = environ; *e != nullptr; ++e) {
    // The guard has put exactly this entry in our environment. It is left out here and pushed with
    // its new value below, so the comparison also fails if the child receives both.
    if (std::string(*e) != "AVIARY_TEST_REPLACED=old") ours.emplace_back(*e);
  }
  ours.push_back("AVIARY_TEST_REPLACED=new");
  ours.push_back("AVIARY_TEST_ADDED=x=y");
  EXPECT_THAT(lines, ::testing::UnorderedElementsAreArray(ours));
}

// The allocator tuning we set for the web engine's processes reaches no tool, in either mode,
// unless a spec sets it itself.
TEST_P(ProcessRun, WithheldNamesReachNoChild) {
  aviary::testing::EnvGuard ours("AVIARY_TEST_WITHHELD", "65536");
  aviary::testing::EnvGuard theirs("AVIARY_TEST_PASSED", "1");
  // Applies to the whole process and not to one request, which is why the test clears the list
  // again at its end.
  withhold_from_children({"AVIARY_TEST_WITHHELD"});
  struct Case {
    EnvMode mode;
    std::vector<std::pair<std::string, std::string>> add;
    std::string expected;
  };
  // The third case adds the withheld name explicitly, and the added value gets through.
  // Withholding concerns only what would come from our own environment.
  const std::vector<Case> cases = {
      {EnvMode::inherit, {}, "AVIARY_TEST_PASSED=1\n"},
      {EnvMode::cleared, {}, "AVIARY_TEST_PASSED=1\n"},
      {EnvMode::inherit, {{"AVIARY_TEST_WITHHELD", "2"}}, "AVIARY_TEST_PASSED=1\nAVIARY_TEST_WITHHELD=2\n"},
  };
  for (const auto& c : cases) {
    RunRequest r = request({"/bin/sh", "-c", "env | grep -E '^AVIARY_TEST_(PASSED|WITHHELD)=' | sort"});
    r.spec.env_mode = c.mode;
    // The withheld name is asked for here as well, so the cleared case shows that withholding wins
    // over keep.
    r.spec.keep = {"AVIARY_TEST_WITHHELD", "AVIARY_TEST_PASSED", "PATH"};
    r.spec.add = c.add;
    auto outcome = run(r);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->out.head, c.expected) << (c.mode == EnvMode::inherit ? "inherit" : "cleared");
  }
  withhold_from_children({});
}

TEST_P(ProcessRun, BadEnvironmentNameIsAStartError) {
  RunRequest r = request({"/usr/bin/env"});
  // An entry is NAME=value and is split at the first equals sign, so this one would reach the
  // child as A with the value "B=1". The start must fail and name the culprit.
  r.spec.add = {{"A=B", "1"}};
  auto outcome = run(r);
  ASSERT_FALSE(outcome.ok());
  EXPECT_THAT(outcome.error(), HasSubstr("A=B"));
}

TEST_P(ProcessRun, RunsInTheGivenFolder) {
  aviary::testing::ScratchDir scratch;
  // The script may print the resolved folder, which would differ from the scratch path if that
  // leads through a link.
  const auto dir = std::filesystem::canonical(scratch.path());
  RunRequest r = request({script("print_cwd.sh")});
  r.spec.cwd = dir;
  auto outcome = run(r);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome->out.head, dir.string() + "\n");
}

TEST_P(ProcessRun, NoTimeoutMeansNoLimit) {
  // Zero must not be taken for a deadline that has already passed.
  auto outcome = run(request({script("print_and_exit.sh"), "done", "", "0"}, 0ms));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->out.head, "done");
}

TEST_P(ProcessRun, ConcurrentRunsKeepTheirOwnPipes) {
  // A pipe end leaking into a sibling would keep that sibling's cat from ever seeing the end of
  // its input, and the runs would time out.
  constexpr int kRuns = 12;
  auto make = [](int i) {
    RunRequest r = request({script("echo_stdin.sh")}, 5s);
    r.spec.stdin_mode = StdinMode::pipe;
    // Each run gets its own length and letter: run 3 sends 10003 times 'd'. Input that reached the
    // wrong child would show in the comparison.
    r.stdin_data = std::string(10000 + i, static_cast<char>('a' + i));
    return r;
  };
  std::vector<std::future<Result<RunOutcome>>> results;
  for (int i = 0; i < kRuns; ++i) {
    // launch::async gives each run a thread of its own, so that they overlap. The futures wait in
    // their destructors, so an early return from the test still lets the runs finish before the
    // fixture goes.
    results.push_back(std::async(std::launch::async, [this, r = make(i)] { return run(r); }));
  }
  for (int i = 0; i < kRuns; ++i) {
    auto outcome = results[static_cast<std::size_t>(i)].get();
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_FALSE(outcome->timed_out) << i;
    EXPECT_TRUE(same_bytes(outcome->out.head, make(i).stdin_data)) << i;
  }
}

// ---- a run abandoned by its caller ----

class ProcessRunCancel : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(our_children().empty()) << describe(our_children()); }
  rt::Runtime rt_;
};

TEST_F(ProcessRunCancel, CallerGivingUpKillsAndReaps) {
  // Two limits are nested. The run's own 30s is out of reach, so it is the outer 300ms that
  // abandons the coroutine while the child is still alive.
  auto bounded =
      rt::with_timeout(system_processes().run(request({script("hold_pipe.sh")}, 30s)), 300ms);
  const auto started = Clock::now();
  auto pending = asio::co_spawn(rt_.executor(), as_optional(std::move(bounded)), asio::use_future);
  int group = 0;
  // The abandoned run returns no outcome, so the child's pid, which is also its group's id, must
  // be picked up while it is running.
  EXPECT_TRUE(eventually([&] {
    for (const auto& p : our_children()) group = p.pid;
    return group != 0;
  }));
  auto outcome = std::move(*pending.get());
  EXPECT_FALSE(outcome.has_value());
  // Measured from before the start, so killing and reaping may add at most 100ms to the outer
  // limit.
  EXPECT_LT(Clock::now() - started, 400ms);
  EXPECT_TRUE(eventually([&] { return alive_in_group(group).empty(); }))
      << describe(alive_in_group(group));
}

// ---- at exit, and programs handed to the user ----

class HandOver : public ::testing::Test {
 protected:
  // Checked after each test, including the detached one: a program handed over is still our child
  // until it is reaped.
  void TearDown() override { EXPECT_TRUE(our_children().empty()) << describe(our_children()); }
  rt::Runtime rt_;
  aviary::testing::ScratchDir dir_;
};

TEST_F(HandOver, AnExitKillsEveryReadButNotTheUsersPrograms) {
  auto async_read = asio::co_spawn(
      rt_.executor(), as_optional(system_processes().run(request({script("hold_pipe.sh")}, 60s))),
      asio::use_future);
  // A blocking run occupies its caller, so it needs a thread of its own while the others are
  // started.
  auto blocking_read = std::async(std::launch::async, [] {
    return system_processes().run_blocking(request({script("hold_pipe.sh")}, 60s));
  });
  SpawnSpec spec;
  spec.argv = {script("hold_pipe.sh")};
  auto conversation = system_processes().spawn(spec, rt_.executor());
  ASSERT_TRUE(conversation.ok()) << conversation.error();
  RunRequest terminal = request({script("hold_pipe.sh")}, 60s);
  terminal.kill_scope = KillScope::child;  // a window that is the user's
  auto users = std::async(std::launch::async,
                          [terminal] { return system_processes().run_blocking(terminal); });
  // All four children must exist before the kill, as one that started later would escape it. Only
  // direct children count here, not the grandchildren that the scripts start.
  ASSERT_TRUE(eventually([] { return our_children().size() == 4; }, 10s))
      << describe(our_children());

  const auto started = Clock::now();
  // Three are counted: the asynchronous read, the blocking read and the conversation. The fourth
  // has child scope and is left alone.
  EXPECT_EQ(system_processes().kill_read_children(), 3u);
  ASSERT_EQ(async_read.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(blocking_read.wait_for(10s), std::future_status::ready);
  EXPECT_LT(Clock::now() - started, 5s);
  for (auto outcome : {std::move(*async_read.get()), blocking_read.get()}) {
    // To its caller a read killed this way is an ordinary outcome with a signal, and the output
    // read so far is kept.
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->status.signal, SIGKILL);
    const int grandchild = first_line_as_pid(outcome->out.head);
    EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
  }
  EXPECT_EQ(await_on(rt_, (*conversation)->wait()).signal, SIGKILL);
  // The conversation is given up before the second count, which then finds nothing left to kill.
  conversation->reset();
  EXPECT_EQ(system_processes().kill_read_children(), 0u);

  // The user's program lives on; the test ends it by its id.
  ASSERT_EQ(users.wait_for(200ms), std::future_status::timeout);
  const auto left = our_children();
  ASSERT_EQ(left.size(), 1u) << describe(left);
  ::kill(left[0].pid, SIGKILL);
  auto outcome = users.get();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  // With child scope the grandchild is not cleaned up by the run, so the test ends it as well.
  const int grandchild = first_line_as_pid(outcome->out.head);
  ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
}

TEST_F(HandOver, ADetachedProgramGetsItsOwnSessionAndNoStreamsAndIsReapedForUs) {
  const auto file = dir_.path() / "seen";
  SpawnSpec spec;
  // Slow on purpose: the start must not wait for it.
  spec.argv = {"/bin/sh", "-c",
               "sleep 0.3; s=$(for f in 0 1 2; do readlink /proc/$$/fd/$f; done); "
               "printf '%s\\n' \"$s\" $$ > \"$1\"; cut -d' ' -f6 /proc/$$/stat >> \"$1\"; exit 3",
               "sh", file.string()};
  // Shared with the callback, which is called from elsewhere once the program has ended. The
  // promise has to stay alive until then.
  auto ended = std::make_shared<std::promise<ExitStatus>>();
  const auto started = Clock::now();
  auto pid = system_processes().start_detached(
      spec, [ended](ExitStatus status) { ended->set_value(status); });
  ASSERT_TRUE(pid.ok()) << pid.error();
  // The script sleeps for 300ms, so a start that waited for the program could not return within
  // 200ms.
  EXPECT_LT(Clock::now() - started, 200ms);
  EXPECT_EQ(system_processes().kill_read_children(), 0u);
  auto status = ended->get_future();
  ASSERT_EQ(status.wait_for(10s), std::future_status::ready);
  // The code is the script's own, handed on by the reaping. The script writes its file before it
  // exits, so the file is complete once the status is here.
  EXPECT_EQ(status.get().code, 3);
  const std::string seen = aviary::testing::read_file(file);
  const std::string own = std::to_string(*pid);
  // The script writes where its descriptors 0, 1 and 2 lead, then its own pid, then the sixth
  // field of its stat entry, which is its session id. Pid and session being equal means that it
  // leads a session of its own.
  EXPECT_EQ(seen, "/dev/null\n/dev/null\n/dev/null\n" + own + "\n" + own + "\n");

  spec.argv = {(dir_.path() / "absent").string()};
  // A program that cannot be started is reported by the return value at once, so no callback is
  // needed to learn of it.
  EXPECT_FALSE(system_processes().start_detached(spec, {}).ok());
}

// ---- what a child inherits ----

class ChildDescriptors : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(our_children().empty()) << describe(our_children()); }
  rt::Runtime rt_;
  aviary::testing::ScratchDir dir_;
};

// Every way the layer starts a child: each child lists its own descriptors and finds only 0, 1
// and 2. Only a child that ends with us has a parent-death signal; the restart has none.
TEST_F(ChildDescriptors, EveryWayOfStartingGivesOnlyTheStandardStreams) {
  aviary::testing::LeakyDescriptors leaks;
  ASSERT_TRUE(leaks.ok());
  // A helper program that writes what it finds to the file named in AVIARY_FD_LIST, which the loop
  // below sets.
  const std::string lister = AVIARY_LIST_FDS;
  auto run_request = [&](bool end_with_us, KillScope scope) {
    RunRequest r = request({lister}, 60s);
    r.spec.end_with_us = end_with_us;
    r.kill_scope = scope;
    return r;
  };
  auto async_run = [&](RunRequest r) {
    // An ASSERT in a lambda leaves only the lambda. The loop goes on and would then wait for a
    // report that does not come.
    auto outcome = await_on(rt_, system_processes().run(std::move(r)));
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->status.code, 0);
  };
  auto spawned = [&](bool end_with_us) {
    SpawnSpec spec;
    spec.argv = {lister};
    spec.stdin_mode = StdinMode::pipe;
    spec.end_with_us = end_with_us;
    auto child = system_processes().spawn(spec, rt_.executor());
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_EQ(await_on(rt_, (*child)->wait()).code, 0);
  };
  auto detached = [&](Result<int> started) { ASSERT_TRUE(started.ok()) << started.error(); };
  SpawnSpec detached_spec;
  detached_spec.argv = {lister};
  detached_spec.end_with_us = true;  // no meaning for a program that outlives us

  struct Path {
    const char* name;
    std::function<void()> start;
    // The signal the child is to receive when its parent dies, or 0 for none.
    int pdeathsig;
  };
  const Path paths[] = {
      {"a read", [&] { async_run(run_request(false, KillScope::group)); }, 0},
      {"a program of the user's", [&] { async_run(run_request(false, KillScope::child)); }, 0},
      {"a blocking read",
       [&] {
         auto outcome = system_processes().run_blocking(run_request(false, KillScope::group));
         ASSERT_TRUE(outcome.ok()) << outcome.error();
       },
       0},
      {"a conversation", [&] { spawned(false); }, 0},
      {"a run that ends with us", [&] { async_run(run_request(true, KillScope::group)); }, SIGKILL},
      {"a blocking run that ends with us",
       [&] {
         auto outcome = system_processes().run_blocking(run_request(true, KillScope::group));
         ASSERT_TRUE(outcome.ok()) << outcome.error();
       },
       SIGKILL},
      {"a conversation that ends with us", [&] { spawned(true); }, SIGKILL},
      {"a detached program",
       [&] { detached(system_processes().start_detached(detached_spec, {})); }, 0},
      {"the restart", [&] { detached(start_successor(system_processes(), lister)); }, 0},
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    const auto report = dir_.path() / "fds";
    // All paths use the same file. Without the removal, the wait below would be satisfied by the
    // previous path's report.
    std::filesystem::remove(report);
    // Set before the start, because the child receives its environment at that moment.
    aviary::testing::EnvGuard to("AVIARY_FD_LIST", report.string());
    path.start();
    // Some starts return before the program has done its work, so the report has to be waited for.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(report); }, 60s));
    const auto seen = aviary::testing::parse_fd_list(aviary::testing::read_file(report));
    EXPECT_EQ(seen.fds, aviary::testing::kStdioOnly) << seen.text;
    EXPECT_EQ(seen.pdeathsig, path.pdeathsig) << seen.text;
    // A detached program is reaped on a thread of the layer's own.
    EXPECT_TRUE(eventually([] { return our_children().empty(); }, 60s));
  }
}

// ---- Child: a conversation over pipes ----

class ChildTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(our_children().empty()) << describe(our_children()); }

  // Uses EXPECT because an ASSERT cannot return from a function with a result. A failed start
  // yields null, so callers must check the pointer before they use it.
  std::unique_ptr<Child> spawn(const std::string& name, StdinMode stdin_mode = StdinMode::pipe) {
    SpawnSpec spec;
    spec.argv = {script(name)};
    spec.stdin_mode = stdin_mode;
    auto child = system_processes().spawn(spec, rt_.executor());
    EXPECT_TRUE(child.ok()) << child.error();
    return child.ok() ? std::move(*child) : nullptr;
  }

  template <class T>
  T await(asio::awaitable<T> op) {
    return await_on(rt_, std::move(op));
  }

  // A failed ASSERT here ends only this helper. The test is marked as failed but carries on.
  void write(Child& c, std::string text) {
    auto written = await(c.write_stdin(std::move(text)));
    ASSERT_TRUE(written.ok()) << written.error();
  }

  // An empty optional means the end of the stream. A read error also yields one, but has then
  // already failed the test.
  std::optional<std::string> line(Child& c, std::size_t max = 1024) {
    auto got = await(c.read_line(max));
    EXPECT_TRUE(got.ok()) << got.error();
    return got.ok() ? *got : std::nullopt;
  }

  rt::Runtime rt_;
};

TEST_F(ChildTest, ConversationOverStdinAndStdout) {
  auto child = spawn("line_peer.sh");
  ASSERT_TRUE(child);
  EXPECT_GT(child->pid(), 0);

  write(*child, "hello\n");
  EXPECT_EQ(line(*child), "hello");
  write(*child, "one\ntwo\n");  // two lines arriving together are read one by one
  EXPECT_EQ(line(*child), "one");
  EXPECT_EQ(line(*child), "two");
  write(*child, "crlf\n");
  EXPECT_EQ(line(*child), "windows");  // "\r\n" stripped

  write(*child, "err\n");
  std::string err;
  // Reads return whatever has arrived, so the ten bytes of "to stderr\n" may come in pieces. An
  // empty piece means the end of the stream and must stop the loop, or it would spin.
  while (err.size() < 10) {
    auto some = await(child->read_stderr_some());
    ASSERT_TRUE(some.ok()) << some.error();
    ASSERT_FALSE(some->empty());
    err += *some;
  }
  EXPECT_EQ(err, "to stderr\n");

  write(*child, "exit 7\n");
  EXPECT_EQ(line(*child), std::nullopt);  // end of stream
  // The end can be read again and gives the same answer, with no error and no wait.
  EXPECT_EQ(line(*child), std::nullopt);
  auto stderr_end = await(child->read_stderr_some());
  ASSERT_TRUE(stderr_end.ok());
  EXPECT_EQ(*stderr_end, "");
  auto status = await(child->wait());
  EXPECT_EQ(status.code, 7);
  // Reaping clears the id, because the system may give the number to an unrelated process from
  // then on.
  EXPECT_EQ(child->pid(), 0);

  // A gone reader is an error, not a SIGPIPE for us; kills after the reap do nothing.
  auto late = await(child->write_stdin("anyone?\n"));
  EXPECT_FALSE(late.ok());
  child->kill_group();
  child->kill();
  // The status is kept after the reap, so a second wait returns it again.
  EXPECT_EQ(await(child->wait()).code, 7);
}

TEST_F(ChildTest, ReadBoundedByTimeoutLeavesChildUsable) {
  auto child = spawn("line_peer.sh");
  ASSERT_TRUE(child);
  const auto started = Clock::now();
  // The read is cancelled while nothing has arrived. The child is not killed by that, and the
  // reads below show that no line is lost to the abandoned one.
  auto nothing = await(rt::with_timeout(child->read_line(1024), 100ms));
  const auto took = Clock::now() - started;
  EXPECT_FALSE(nothing.has_value());
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 200ms);

  write(*child, "still here\n");
  EXPECT_EQ(line(*child), "still here");
  // Closing the input is the way to end the script, which then exits by itself with 0.
  child->close_stdin();
  EXPECT_EQ(line(*child), std::nullopt);
  EXPECT_EQ(await(child->wait()).code, 0);
}

TEST_F(ChildTest, LineLongerThanTheLimitIsAnError) {
  auto child = spawn("line_peer.sh");
  ASSERT_TRUE(child);
  write(*child, "hello\nhello\ncrlf\n");
  EXPECT_EQ(line(*child, 5), "hello");  // exactly the limit
  // The second "hello" has five bytes and is refused at a limit of 4. It is dropped as a whole, so
  // the next read gives "windows" and not what is left of this line.
  auto over = await(child->read_line(4));
  ASSERT_FALSE(over.ok());
  EXPECT_THAT(over.error(), HasSubstr("longer than 4 bytes"));
  EXPECT_EQ(line(*child, 7), "windows");  // the "\r" does not count

  // A line far past the limit arrives in pieces; it is skipped and the next line reads.
  write(*child, "long\n");
  auto long_line = await(child->read_line(100));
  ASSERT_FALSE(long_line.ok());
  EXPECT_THAT(long_line.error(), HasSubstr("longer than 100 bytes"));
  EXPECT_EQ(line(*child, 100), "after long");
  child->close_stdin();
  EXPECT_EQ(await(child->wait()).code, 0);
}

TEST_F(ChildTest, FinalLineWithoutNewlineIsReturned) {
  auto child = spawn("line_peer.sh");
  ASSERT_TRUE(child);
  write(*child, "partial\n");
  // The end of the stream closes an unfinished line. The text is handed out first and the end is
  // reported by the next read.
  EXPECT_EQ(line(*child), "no newline");
  EXPECT_EQ(line(*child), std::nullopt);
  EXPECT_EQ(await(child->wait()).code, 0);
}

TEST_F(ChildTest, WaitIsCancellableAndKillGroupEndsEverything) {
  auto child = spawn("hold_pipe.sh", StdinMode::null);
  ASSERT_TRUE(child);
  const int grandchild = std::stoi(line(*child).value_or("0"));
  const int pid = child->pid();

  // Giving up on a wait must neither reap nor kill: the id stays valid and the child can be waited
  // for again.
  auto still_running = await(rt::with_timeout(child->wait(), 100ms));
  EXPECT_FALSE(still_running.has_value());
  EXPECT_EQ(child->pid(), pid);

  child->kill_group();
  auto status = await(child->wait());
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_EQ(child->pid(), 0);
  // The saved id is needed here, since the child's own pid reads 0 by now.
  EXPECT_TRUE(eventually([&] { return alive_in_group(pid).empty(); }));
  EXPECT_FALSE(alive(grandchild));
}

TEST_F(ChildTest, KillEndsOnlyTheChild) {
  auto child = spawn("hold_pipe.sh", StdinMode::null);
  ASSERT_TRUE(child);
  const int grandchild = std::stoi(line(*child).value_or("0"));
  child->kill();
  EXPECT_EQ(await(child->wait()).signal, SIGKILL);
  // The grandchild outlives the kill of its parent, unlike after kill_group, so the test has to
  // end it.
  EXPECT_TRUE(alive(grandchild));
  ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
}

TEST_F(ChildTest, DestroyingAChildKillsItsGroupAndReaps) {
  auto child = spawn("hold_pipe.sh", StdinMode::null);
  ASSERT_TRUE(child);
  const int grandchild = std::stoi(line(*child).value_or("0"));
  const int pid = child->pid();
  child.reset();
  // Checked without polling: the destructor must have reaped the child by the time it returns. The
  // rest of the group is not ours to reap and gets a moment to go.
  EXPECT_TRUE(our_children().empty()) << describe(our_children());
  EXPECT_TRUE(eventually([&] { return alive_in_group(pid).empty(); }));
  EXPECT_FALSE(alive(grandchild));
}

TEST_F(ChildTest, WithoutAnInputPipe) {
  auto child = spawn("echo_stdin.sh", StdinMode::null);
  ASSERT_TRUE(child);
  EXPECT_EQ(line(*child), std::nullopt);  // cat read end of input at once
  // Without an input pipe a write is an error, not data silently dropped.
  EXPECT_FALSE(await(child->write_stdin("x\n")).ok());
  EXPECT_EQ(await(child->wait()).code, 0);
}

TEST_F(ChildTest, MissingProgramIsAStartError) {
  SpawnSpec spec;
  spec.argv = {"/nonexistent/aviary-server"};
  auto child = system_processes().spawn(spec, rt_.executor());
  ASSERT_FALSE(child.ok());
  EXPECT_THAT(child.error(), HasSubstr("could not start aviary-server: "));
}

TEST_F(ChildTest, KillGroupByIdIgnoresIdsThatAreGone) {
  auto child = spawn("hold_pipe.sh", StdinMode::null);
  ASSERT_TRUE(child);
  const int pid = child->pid();
  system_processes().kill_group(pid);
  EXPECT_EQ(await(child->wait()).signal, SIGKILL);
  system_processes().kill_group(pid);  // gone now: nothing happens
  // To the system an id of 0 stands for the caller's own process group, so passing it on would end
  // the test program itself.
  system_processes().kill_group(0);    // never our own group
  EXPECT_TRUE(eventually([&] { return alive_in_group(pid).empty(); }));
}

// ---- FakeProcesses ----

class FakeProcessesTest : public ::testing::Test {
 protected:
  template <class T>
  T await(asio::awaitable<T> op) {
    return await_on(rt_, std::move(op));
  }

  rt::Runtime rt_;
  // A new fake for each test, so scripts and records do not carry over.
  FakeProcesses fake_;
};

TEST_F(FakeProcessesTest, AnswersByProgramPathOrFileNameAndRecordsRequests) {
  fake_.on_run("tool", [](const RunRequest& r) {
    return Result<RunOutcome>(FakeProcesses::exited(0, "by name " + r.spec.argv.at(1)));
  });
  // This path also ends in "tool", so both scripts fit the second request. The full path must win
  // over the file name.
  fake_.on_run("/opt/special/tool", [](const RunRequest&) {
    return Result<RunOutcome>(FakeProcesses::exited(2, "", "by path"));
  });

  auto by_name = fake_.run_blocking(request({"/usr/bin/tool", "usage"}));
  ASSERT_TRUE(by_name.ok()) << by_name.error();
  EXPECT_EQ(by_name->out.head, "by name usage");
  EXPECT_EQ(by_name->status.code, 0);
  EXPECT_GT(by_name->pid, 0);

  auto by_path = await(fake_.run(request({"/opt/special/tool", "usage"})));
  ASSERT_TRUE(by_path.ok()) << by_path.error();
  EXPECT_EQ(by_path->status.code, 2);
  EXPECT_EQ(by_path->err.head, "by path");

  // A program without a script fails with the same opening words as a real start, so callers can
  // be tested against that text.
  auto missing = fake_.run_blocking(request({"/usr/bin/other"}));
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error(), HasSubstr("could not start other: "));

  auto runs = fake_.runs();
  // The failed run is recorded too, and the records are in the order of the calls.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].spec.argv, (std::vector<std::string>{"/usr/bin/tool", "usage"}));
  EXPECT_EQ(runs[1].spec.argv[0], "/opt/special/tool");
  EXPECT_EQ(runs[2].spec.argv[0], "/usr/bin/other");
}

TEST_F(FakeProcessesTest, ScriptsCanFailOrTimeOut) {
  fake_.on_run("broken", [](const RunRequest& r) -> Result<RunOutcome> {
    return err("could not start " + r.spec.argv[0] + ": Permission denied");
  });
  fake_.on_run("slow", [](const RunRequest&) {
    // The same pair that a real timeout reports: timed_out set, and a child ended by SIGKILL.
    RunOutcome outcome;
    outcome.timed_out = true;
    outcome.status.signal = SIGKILL;
    return Result<RunOutcome>(outcome);
  });
  auto broken = fake_.run_blocking(request({"broken"}));
  ASSERT_FALSE(broken.ok());
  EXPECT_THAT(broken.error(), HasSubstr("Permission denied"));
  auto slow = await(fake_.run(request({"slow"})));
  ASSERT_TRUE(slow.ok());
  EXPECT_TRUE(slow->timed_out);
  EXPECT_EQ(slow->status.signal, SIGKILL);
}

TEST_F(FakeProcessesTest, SpawnedChildAnswersLinesWrittenToIt) {
  FakeProcesses::ChildScript script;
  // This line can be read before anything is written. Answers from respond follow, one call for
  // each complete line of input.
  script.lines = {R"({"ready":true})"};
  script.respond = [](const std::string& line) {
    return std::vector<std::string>{R"({"echo":")" + line + R"("})"};
  };
  script.stderr_text = "starting\n";
  script.exit.code = 0;
  fake_.on_spawn("server", script);

  SpawnSpec spec;
  spec.argv = {"/usr/bin/server", "--stdio"};
  spec.stdin_mode = StdinMode::pipe;
  auto spawned = fake_.spawn(spec, rt_.executor());
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  auto& child = **spawned;
  const int pid = child.pid();
  EXPECT_GT(pid, 0);

  EXPECT_EQ(*await(child.read_line(1024)), R"({"ready":true})");
  ASSERT_TRUE(await(child.write_stdin("a\nb")).ok());  // "b" is not a line yet
  EXPECT_EQ(*await(child.read_line(1024)), R"({"echo":"a"})");
  // Nothing to read yet, because "b" lacks its newline. The read gives up after 50ms, and the
  // answer that comes later goes to the next read.
  EXPECT_FALSE(await(rt::with_timeout(child.read_line(1024), 50ms)).has_value());
  ASSERT_TRUE(await(child.write_stdin("\n")).ok());
  EXPECT_EQ(*await(child.read_line(1024)), R"({"echo":"b"})");

  EXPECT_EQ(*await(child.read_stderr_some()), "starting\n");
  // The scripted text is handed out once, and the empty string then marks the end, as with a real
  // child.
  EXPECT_EQ(*await(child.read_stderr_some()), "");
  ASSERT_TRUE(await(child.write_stdin("this reply is too long\n")).ok());
  // The answer holds the whole line that was sent, so it is far longer than 5 bytes.
  EXPECT_FALSE(await(child.read_line(5)).ok());

  child.close_stdin();
  EXPECT_EQ(*await(child.read_line(1024)), std::nullopt);
  EXPECT_FALSE(await(child.write_stdin("late\n")).ok());
  EXPECT_EQ(await(child.wait()).code, 0);
  EXPECT_EQ(child.pid(), 0);

  auto spawns = fake_.spawns();
  ASSERT_EQ(spawns.size(), 1u);
  EXPECT_EQ(spawns[0].spec.argv[1], "--stdio");
  EXPECT_EQ(spawns[0].pid, pid);
  // The bytes are recorded as written, across separate writes and including the unfinished "b".
  // The write refused after the close is not among them.
  EXPECT_EQ(spawns[0].stdin_written, "a\nb\nthis reply is too long\n");
  EXPECT_TRUE(spawns[0].stdin_closed);
  EXPECT_FALSE(spawns[0].killed);
}

TEST_F(FakeProcessesTest, KillsAreRecorded) {
  fake_.on_spawn("server", FakeProcesses::ChildScript{{"hello"}, {}, {}, {0, std::nullopt}});
  SpawnSpec spec;
  spec.argv = {"server"};
  auto spawned = fake_.spawn(spec, rt_.executor());
  ASSERT_TRUE(spawned.ok());
  auto& child = **spawned;
  const int pid = child.pid();
  child.kill_group();
  EXPECT_EQ(*await(child.read_line(1024)), "hello");  // what it wrote before is still there
  EXPECT_EQ(*await(child.read_line(1024)), std::nullopt);
  // The script asks for exit code 0, but the kill came first and decides the status.
  EXPECT_EQ(await(child.wait()).signal, SIGKILL);
  child.kill_group();  // reaped: nothing more is recorded
  fake_.kill_group(4242);
  // A kill by id is recorded even for an id that the fake did not hand out, such as 4242. The
  // second kill of the reaped child adds nothing.
  EXPECT_EQ(fake_.killed_groups(), (std::vector<int>{pid, 4242}));
  EXPECT_TRUE(fake_.spawns().at(0).killed);

  SpawnSpec unknown;
  unknown.argv = {"/usr/bin/unknown"};
  EXPECT_FALSE(fake_.spawn(unknown, rt_.executor()).ok());
}

}  // namespace
}  // namespace aviary::platform
