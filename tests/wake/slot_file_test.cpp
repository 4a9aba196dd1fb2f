#include "wake/slot_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace aviary::wake {
namespace {

using aviary::testing::read_file;
using aviary::testing::ScratchDir;
using aviary::testing::write_file;

constexpr std::int64_t kNow = 1'752'469'220'000;

std::int64_t dead_pid() {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  return gone;
}

bool claim(const std::filesystem::path& dir, std::string_view key, std::int64_t now = kNow) {
  return claim_autostart_slot(dir, key, now).granted;
}

TEST(SlotClaim, OnceAKeyIsClaimedItHoldsUntilAnotherKeyIs) {
  ScratchDir dir;
  const auto file = dir / "autostart-slot.json";
  EXPECT_TRUE(claim(dir / "sub", "daily:2025-07-14:0"));
  EXPECT_TRUE(std::filesystem::exists(dir / "sub" / "autostart-slot.json"));

  EXPECT_TRUE(claim(dir.path(), "a"));
  const std::string claimed = read_file(file);
  EXPECT_EQ(claimed, "{\"at\":" + std::to_string(kNow) + ",\"slot\":\"a\",\"pid\":" +
                         std::to_string(::getpid()) + ",\"runs\":1,\"done\":[]}");
  EXPECT_FALSE(claim(dir.path(), "a", kNow + 1000));
  EXPECT_EQ(read_file(file), claimed);
  EXPECT_TRUE(claim(dir.path(), "b"));
  EXPECT_TRUE(claim(dir.path(), "a"));

  EXPECT_TRUE(claim(dir.path(), "q\"\\"));
  EXPECT_FALSE(claim(dir.path(), "q\"\\"));
}

// Each row: what the file holds, and whether a claim of "k" is granted. Older files held only
// "at" and "slot", or those and "pid".
TEST(SlotClaim, WhatTheFileHoldsDecidesTheClaim) {
  ScratchDir dir;
  const std::string at = std::to_string(kNow);
  const std::string live = std::to_string(::getpid());
  const std::string dead = std::to_string(dead_pid());
  struct Case {
    std::string text;
    bool granted;
  };
  const Case cases[] = {
      {"{\"slot\":\"K\"}", true},
      {"{\"slot\":\"k \"}", true},
      {"{\"slot\":5}", true},
      {"[\"k\"]", true},
      {"", true},
      {"not json", true},
      {"\xEF\xBB\xBF{\"slot\":\"k\"}", true},
      {"{\"slot\":\"k\"}", false},
      {"{\"slot\":\"k\",\"x\":[1]}", false},
      {"{\"at\":" + at + ",\"slot\":\"k\"}", false},
      // Under way in a live process, unless the claim is older than any run.
      {"{\"at\":" + at + ",\"slot\":\"k\",\"pid\":" + live + "}", false},
      {"{\"at\":" + std::to_string(kNow - kClaimLifetimeMs) + ",\"slot\":\"k\",\"pid\":" + live +
           "}",
       true},
      // Its process died during the run: made up once.
      {"{\"at\":" + at + ",\"slot\":\"k\",\"pid\":" + dead + "}", true},
      {"{\"at\":" + at + ",\"slot\":\"k\",\"pid\":" + dead + ",\"runs\":1}", true},
      {"{\"at\":" + at + ",\"slot\":\"k\",\"pid\":" + dead + ",\"runs\":2}", false},
      {"{\"at\":" + at + ",\"slot\":\"k\",\"pid\":" + dead + ",\"runs\":\"2\"}", true},
      // Finished: never again, however old, and whichever key the file holds now.
      {"{\"at\":1,\"slot\":\"k\",\"pid\":" + dead + ",\"done\":[\"k\"]}", false},
      {"{\"at\":" + at + ",\"slot\":\"remind:x\",\"done\":[\"k\",\"remind:x\"]}", false},
      {"{\"at\":" + at + ",\"slot\":\"remind:x\",\"done\":[5,\"K\",null]}", true},
      {"{\"at\":" + at + ",\"slot\":\"remind:x\",\"done\":\"k\"}", true},
  };
  for (const auto& c : cases) {
    write_file(dir / "autostart-slot.json", c.text);
    EXPECT_EQ(claim(dir.path(), "k", kNow + 1000), c.granted) << c.text;
  }
}

TEST(SlotClaim, ARunWhoseProcessDiedIsMadeUpOnlyOnce) {
  ScratchDir dir;
  const auto file = dir / "autostart-slot.json";
  const auto died_during_the_run = [&] {
    auto f = read_slot_file(dir.path());
    f.pid = dead_pid();
    write_file(file, slot_file_text(f));
  };
  ASSERT_TRUE(claim(dir.path(), "k"));
  died_during_the_run();
  ASSERT_TRUE(claim(dir.path(), "k"));
  EXPECT_EQ(read_slot_file(dir.path()).runs, 2u);
  died_during_the_run();
  EXPECT_FALSE(claim(dir.path(), "k"));
  EXPECT_FALSE(claim(dir.path(), "k", kNow + 10 * kClaimLifetimeMs));
  EXPECT_TRUE(claim(dir.path(), "other"));
}

TEST(SlotClaim, AFinishedKeyIsNeverRunAgain) {
  ScratchDir dir;
  ASSERT_TRUE(claim(dir.path(), "daily:2025-07-14:0"));
  ASSERT_TRUE(record_slot_groups(dir.path(), "daily:2025-07-14:0", {{4242, 7, "/bin/sh"}}));
  ASSERT_TRUE(finish_autostart_slot(dir.path(), "daily:2025-07-14:0"));
  EXPECT_TRUE(read_slot_file(dir.path()).groups.empty());
  EXPECT_FALSE(claim(dir.path(), "daily:2025-07-14:0", kNow + 10 * kClaimLifetimeMs));
  ASSERT_TRUE(claim(dir.path(), "remind:2025-07-14"));
  ASSERT_TRUE(finish_autostart_slot(dir.path(), "remind:2025-07-14"));
  EXPECT_FALSE(claim(dir.path(), "daily:2025-07-14:0"));
  EXPECT_FALSE(claim(dir.path(), "remind:2025-07-14"));
  EXPECT_TRUE(claim(dir.path(), "daily:2025-07-14:1"));

  // Only the newest finished keys are kept; the oldest falls out first.
  for (std::size_t i = 0; i < kFinishedKept; ++i) {
    ASSERT_TRUE(finish_autostart_slot(dir.path(), "k" + std::to_string(i)));
  }
  const auto done = read_slot_file(dir.path()).done;
  ASSERT_EQ(done.size(), kFinishedKept);
  EXPECT_EQ(done.front(), "k0");
  EXPECT_EQ(done.back(), "k" + std::to_string(kFinishedKept - 1));
}

// A claim that cannot be written still lets the run go ahead, says why, and loses nothing.
TEST(SlotClaim, AnUnwritableFileStillGrantsTheClaim) {
  ScratchDir dir;
  write_file(dir / "data", "a file where the data folder should be");
  const auto in_a_file = claim_autostart_slot(dir / "data", "daily:2025-07-14:0", 1);
  EXPECT_TRUE(in_a_file.granted);
  EXPECT_TRUE(in_a_file.unrecorded);
  EXPECT_EQ(read_file(dir / "data"), "a file where the data folder should be");

  std::filesystem::create_directories(dir / "autostart-slot.json" / "kept");
  const auto at_a_folder = claim_autostart_slot(dir.path(), "daily:2025-07-14:0", 1);
  EXPECT_TRUE(at_a_folder.granted);
  ASSERT_TRUE(at_a_folder.unrecorded);
  EXPECT_FALSE(at_a_folder.unrecorded->empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "autostart-slot.json" / "kept"));
  EXPECT_FALSE(finish_autostart_slot(dir.path(), "daily:2025-07-14:0"));

  EXPECT_FALSE(claim_autostart_slot(ScratchDir().path(), "k", 1).unrecorded);
}

// A FIFO or an oversized file in the slot file's place holds no claim and is answered at once.
TEST(SlotClaim, AFifoOrAnOversizedFileHoldsNoClaim) {
  ScratchDir dir;
  const auto file = dir / "autostart-slot.json";
  const std::string claim_of_k = "{\"at\":" + std::to_string(kNow) + ",\"slot\":\"k\"";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(claim(dir.path(), "k"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(read_slot_file(dir.path()).slot, "k");

  write_file(file, claim_of_k + std::string(kSlotFileCap, ' ') + "}");
  EXPECT_TRUE(claim(dir.path(), "k"));
  write_file(file, claim_of_k + std::string(kSlotFileCap - claim_of_k.size() - 1, ' ') + "}");
  EXPECT_FALSE(claim(dir.path(), "k"));
}

TEST(SlotFileText, GroupsAreWrittenWithTheirBootAndReadBack) {
  SlotFile f;
  f.at = 5;
  f.slot = "daily:2025-07-14:0";
  f.pid = 77;
  f.runs = 2;
  f.boot = "b-1";
  f.groups = {{4242, 123, "/usr/bin/node"}, {4243, 124, "/bin/da\"sh"}};
  f.done = {"remind:2025-07-13"};
  const std::string text = slot_file_text(f);
  EXPECT_EQ(text, R"({"at":5,"slot":"daily:2025-07-14:0","pid":77,"runs":2,"boot":"b-1","groups":[)"
                  R"({"pid":4242,"start":123,"exe":"/usr/bin/node"},{"pid":4243,"start":124,)"
                  R"("exe":"/bin/da\"sh"}],"done":["remind:2025-07-13"]})");
  EXPECT_EQ(decode_slot_file(text), f);
  // A group that cannot be told from a stranger's is dropped.
  const auto odd = decode_slot_file(
      R"({"slot":"k","groups":[{"pid":1,"start":1,"exe":"/x"},{"pid":9,"exe":"/x"},)"
      R"({"pid":9,"start":-1,"exe":"/x"},{"pid":9,"start":1,"exe":""},{"pid":9,"start":1,"exe":"/x"}]})");
  EXPECT_EQ(odd.groups, (std::vector<RunGroup>{{9, 1, "/x"}}));
}

TEST(SlotGroups, OnlyTheClaimOfTheirKeyRecordsThemAndADeadClaimHandsThemOver) {
  ScratchDir dir;
  const std::vector<RunGroup> groups = {{4242, 123, "/bin/sh"}};
  ASSERT_TRUE(claim(dir.path(), "k"));
  ASSERT_TRUE(record_slot_groups(dir.path(), "other", groups));
  EXPECT_TRUE(read_slot_file(dir.path()).groups.empty());
  ASSERT_TRUE(record_slot_groups(dir.path(), "k", groups));
  EXPECT_EQ(read_slot_file(dir.path()).groups, groups);
  EXPECT_EQ(read_slot_file(dir.path()).boot, boot_id());

  // This process took the claim and still runs: its groups are its own.
  auto f = read_slot_file(dir.path());
  f.pid = 1;  // a live process that is not us
  write_file(dir / "autostart-slot.json", slot_file_text(f));
  EXPECT_TRUE(take_left_groups(dir.path()).empty());
  EXPECT_EQ(read_slot_file(dir.path()).groups, groups);

  f.pid = dead_pid();
  f.boot = "another boot";
  write_file(dir / "autostart-slot.json", slot_file_text(f));
  EXPECT_TRUE(take_left_groups(dir.path()).empty());
  EXPECT_TRUE(read_slot_file(dir.path()).groups.empty());

  f.boot = boot_id();
  write_file(dir / "autostart-slot.json", slot_file_text(f));
  EXPECT_EQ(take_left_groups(dir.path()), groups);
  EXPECT_TRUE(read_slot_file(dir.path()).groups.empty());
  EXPECT_EQ(read_slot_file(dir.path()).slot, "k");
  EXPECT_TRUE(take_left_groups(dir.path()).empty());
}

}  // namespace
}  // namespace aviary::wake
