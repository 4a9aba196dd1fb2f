#include "wake/run_groups.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "platform/fake/fake_process.h"
#include "support/eventually.h"
#include "support/scratch.h"

namespace aviary::wake {
namespace {

using namespace std::chrono_literals;

TEST(ProcStat, FieldsAreCountedFromTheNamesLastParenthesis) {
  const std::string tail = " S 1 {pgid} 70 0 -1 4194304 1 0 0 0 0 0 0 0 20 0 1 0 {start} 1 2 3";
  const auto line = [&tail](std::string head, std::string pgid, std::string start) {
    std::string t = tail;
    t.replace(t.find("{pgid}"), 6, pgid);
    t.replace(t.find("{start}"), 7, start);
    return head + t;
  };
  struct Case {
    std::string text;
    std::optional<ProcStat> want;
  };
  const Case cases[] = {
      {line("77 (sh)", "70", "123456"), ProcStat{77, 'S', 70, 123456}},
      {line("77 (a) b (c d))", "77", "9"), ProcStat{77, 'S', 77, 9}},
      {line("77 ()", "77", "9"), ProcStat{77, 'S', 77, 9}},
      {"77 (sh) Z" + line("", "77", "9").substr(2), ProcStat{77, 'Z', 77, 9}},
      {"77 (sh) ZZ" + line("", "77", "9").substr(2), std::nullopt},
      {line("77 (sh)", "x", "9"), std::nullopt},
      {line("77 (sh)", "77", "-9"), std::nullopt},
      {"77 (sh) S 1 70 70", std::nullopt},
      {"(sh)" + tail, std::nullopt},
      {"77 sh S 1 70", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_proc_stat(c.text), c.want) << c.text;

  const auto self = parse_proc_stat(aviary::testing::read_file("/proc/self/stat"));
  ASSERT_TRUE(self);
  EXPECT_EQ(self->pid, ::getpid());
  EXPECT_EQ(self->pgid, ::getpgrp());
}

// A child in a group of its own that waits for a byte on `hold` before it goes on.
pid_t group_leader(int hold_read, const std::function<void()>& then) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    char byte;
    (void)!::read(hold_read, &byte, 1);
    then();
    ::_exit(0);
  }
  ::setpgid(pid, pid);  // before the child's own call, so the test never sees it in our group
  return pid;
}

bool ended(pid_t pid) {
  const auto stat =
      parse_proc_stat(aviary::testing::read_file("/proc/" + std::to_string(pid) + "/stat"));
  return !stat || stat->ended();
}

void reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(RunGroup, ALiveLeaderIsOursOnlyWithItsProgramAndStartTime) {
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t leader = group_leader(hold[0], [] {});
  const auto group = read_run_group(leader);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->pid, leader);
  EXPECT_EQ(group->exe, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_TRUE(group_still_ours(*group, 120s));
  EXPECT_FALSE(group_still_ours({leader, group->start + 1, group->exe}, 120s));
  EXPECT_FALSE(group_still_ours({leader, group->start, "/bin/other"}, 120s));
  // Ended but not reaped yet, with nothing else in its group: nothing is left to end.
  ::kill(leader, SIGKILL);
  ASSERT_TRUE(aviary::testing::eventually([&] { return ended(leader); }, 60s));
  EXPECT_FALSE(group_still_ours(*group, 120s));
  reap(leader);
  EXPECT_FALSE(group_still_ours(*group, 120s));
  EXPECT_FALSE(read_run_group(leader));
  ::close(hold[0]);
  ::close(hold[1]);
}

// The leader ended with the old app; what it started keeps the group until someone ends it.
TEST(RunGroup, WithTheLeaderGoneAMemberStartedAfterItMakesTheGroupOurs) {
  // Orphans come to us, so that the test can reap what it kills.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int hold[2];
  int told[2];
  ASSERT_EQ(::pipe(hold), 0);
  ASSERT_EQ(::pipe(told), 0);
  const pid_t leader = group_leader(hold[0], [&] {
    const pid_t member = ::fork();
    if (member == 0) {
      ::execl("/bin/sleep", "sleep", "60", nullptr);
      ::_exit(127);
    }
    (void)!::write(told[1], &member, sizeof member);
  });
  const auto group = read_run_group(leader);
  ASSERT_TRUE(group);
  (void)!::write(hold[1], "x", 1);
  pid_t member = 0;
  ASSERT_EQ(::read(told[0], &member, sizeof member), static_cast<ssize_t>(sizeof member));
  ::waitpid(leader, nullptr, 0);

  EXPECT_TRUE(group_still_ours(*group, 120s));
  // A member older than the recorded leader belongs to another group under the same id.
  EXPECT_FALSE(group_still_ours({leader, group->start + 1'000'000, group->exe}, 120s));
  reap(member);
  EXPECT_FALSE(group_still_ours(*group, 120s));
  for (int fd : {hold[0], hold[1], told[0], told[1]}) ::close(fd);
}

TEST(RunningGroups, TheRecorderSeesEveryChangeAndQuitKillsEveryGroup) {
  RunningGroups groups;
  std::vector<std::vector<RunGroup>> seen;
  groups.set_recorder([&seen](const std::vector<RunGroup>& now) { seen.push_back(now); });
  const RunGroup a{101, 1, "/a"};
  const RunGroup b{102, 2, "/b"};
  groups.started(a);
  groups.started(b);
  groups.ended(101);
  groups.ended(999);  // not ours: nothing changes
  EXPECT_EQ(seen, (std::vector<std::vector<RunGroup>>{{a}, {a, b}, {b}}));
  EXPECT_EQ(groups.list(), std::vector<RunGroup>{b});

  platform::FakeProcesses processes;
  groups.set_recorder(nullptr);
  groups.started(a);
  EXPECT_EQ(groups.end_all(processes), 2u);
  EXPECT_EQ(processes.killed_groups(), (std::vector<int>{102, 101}));
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace aviary::wake
