#include "platform/poll_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/data_folder.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_paths.h"
#include "platform/search_path.h"
#include "support/scratch.h"

namespace aviary::platform {
namespace {

using testing::EnvGuard;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

TEST(PollLog, AppendsSecondsBlankMessageAndCreatesTheFolder) {
  ScratchDir dir;
  platform::FakePaths paths(dir.path());
  platform::FakeClock clock(1'767'225'600'999);
  poll_log(paths, clock, "started");
  poll_log(paths, clock, "poll antigravity=ok\nsecond line");
  EXPECT_EQ(read_file(dir / "logs/poll.log"),
            "1767225600 started\n1767225600 poll antigravity=ok\nsecond line\n");
}

TEST(PollLog, WritesNothingWithoutAHomeAndNeverFails) {
  ScratchDir dir;
  platform::FakePaths paths(dir.path());
  paths.set_home_missing(true);
  platform::FakeClock clock;
  poll_log(paths, clock, "lost");
  EXPECT_FALSE(std::filesystem::exists(dir / "logs"));
}

TEST(PollLog, AnUnwritableFolderLosesTheLineQuietly) {
  ScratchDir dir;
  write_file(dir / "logs", "a file where the folder should be");
  platform::FakePaths paths(dir.path());
  platform::FakeClock clock;
  poll_log(paths, clock, "lost");
  EXPECT_EQ(read_file(dir / "logs"), "a file where the folder should be");
}

// Neither a link nor a FIFO at the log's name is written through or waited on: the line is lost.
TEST(PollLog, WritesOnlyIntoARegularFileOfItsOwn) {
  ScratchDir dir;
  platform::FakePaths paths(dir.path());
  platform::FakeClock clock;
  write_file(dir / "victim", "kept");
  std::filesystem::create_directories(dir / "logs");
  std::filesystem::create_symlink(dir / "victim", dir / "logs/poll.log");
  poll_log(paths, clock, "lost");
  EXPECT_EQ(read_file(dir / "victim"), "kept");

  std::filesystem::remove(dir / "logs/poll.log");
  ASSERT_EQ(::mkfifo((dir / "logs/poll.log").c_str(), 0600), 0);
  // Held open for reading, the FIFO would take the line if the log wrote into it.
  const int reader = ::open((dir / "logs/poll.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  poll_log(paths, clock, "lost");
  char buf[16];
  EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "the line went into the FIFO";
  ::close(reader);
}

TEST(PollLog, TheSystemFormGoesToTheXdgStateFolder) {
  ScratchDir dir;
  EnvGuard state("XDG_STATE_HOME", (dir / "state").string());
  poll_log("hello");
  auto text = read_file(dir / "state/Brimwick Aviary/Logs/poll.log");
  EXPECT_NE(text.find(" hello\n"), std::string::npos) << text;
}

class FindOnPath : public ::testing::Test {
 protected:
  std::filesystem::path exe(const std::string& rel, bool executable = true) {
    auto p = dir_ / rel;
    write_file(p, "#!/bin/sh\n");
    ::chmod(p.c_str(), executable ? 0755 : 0644);
    return p;
  }
  ScratchDir dir_;
};

TEST_F(FindOnPath, AKnownPathWinsEvenWhenItIsAFolder) {
  std::filesystem::create_directories(dir_ / "known-folder");
  exe("bin/claude");
  EnvGuard path("PATH", (dir_ / "bin").string());
  EXPECT_EQ(
      find_on_path({(dir_ / "missing").string(), (dir_ / "known-folder").string()}, {"claude"}),
      (dir_ / "known-folder").string());
}

TEST_F(FindOnPath, AnEarlierFolderWinsOverABetterRankedNameLater) {
  exe("a/claude-beta");
  exe("b/claude");
  EnvGuard path("PATH", (dir_ / "a").string() + ":" + (dir_ / "b").string());
  EXPECT_EQ(find_on_path({}, {"claude", "claude-beta"}), (dir_ / "a/claude-beta").string());
}

TEST_F(FindOnPath, OnPathOnlyExecutableFilesCount) {
  std::filesystem::create_directories(dir_ / "a/kiro-cli");  // a folder of that name
  exe("b/kiro-cli", false);                                  // not executable
  exe("c/kiro-cli");
  EnvGuard path("PATH",
                (dir_ / "a").string() + ":" + (dir_ / "b").string() + ":" + (dir_ / "c").string());
  EXPECT_EQ(find_on_path({}, {"kiro-cli"}), (dir_ / "c/kiro-cli").string());
}

TEST_F(FindOnPath, EmptyAndRelativeEntriesAreNeverSearched) {
  exe("work/gh");
  std::error_code ec;
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir_ / "work");
  {
    EnvGuard path("PATH", ":.:work::");
    EXPECT_EQ(find_on_path({}, {"gh"}), std::nullopt);
  }
  std::filesystem::current_path(old, ec);
}

TEST_F(FindOnPath, NoPathGivesNone) {
  EnvGuard path("PATH", std::nullopt);
  EXPECT_EQ(find_on_path({(dir_ / "missing").string()}, {"gh"}), std::nullopt);
}

TEST(HomeDir, FollowsHome) {
  EnvGuard home("HOME", "/home/finch");
  EXPECT_EQ(home_dir(), std::optional<std::string>("/home/finch"));
}

}  // namespace
}  // namespace aviary::platform
