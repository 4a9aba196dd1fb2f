#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

// The process groups of the wake runs. Every wake child leads a group of its own, so the group is
// what ends a run with all it started: at quit, and after a crash, when the next start of the app
// finds a group that the old one left running.
namespace aviary::wake {

// A group as the slot file records it.
struct RunGroup {
  std::int64_t pid = 0;     // the leader, whose id the group bears
  std::uint64_t start = 0;  // the leader's start, in clock ticks since boot
  std::string exe;          // the leader's program, as /proc/<pid>/exe named it at its start
  bool operator==(const RunGroup&) const = default;
};

// What /proc/<pid>/stat tells of a process.
struct ProcStat {
  std::int64_t pid = 0;
  char state = '?';  // Z or X: it has ended and waits only to be reaped
  std::int64_t pgid = 0;
  std::uint64_t start = 0;  // clock ticks since boot
  bool ended() const { return state == 'Z' || state == 'X'; }
  bool operator==(const ProcStat&) const = default;
};

// The name in parentheses may hold blanks and parentheses itself, so the fields are counted from
// its last ")". None for a text that does not read.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// The group a child leads, read right after its start; none once it has gone.
std::optional<RunGroup> read_run_group(std::int64_t pid,
                                       const std::filesystem::path& proc = "/proc");

// Clock ticks and process ids mean something only within one boot; empty when unknown.
std::string boot_id(const std::filesystem::path& proc = "/proc");

// Whether a group recorded by an app that has since died is still the one it started, and still
// has a running process in it. A running leader must be the program that was started, at the time
// it was started. Once the leader has ended (its parent-death signal ends it with the app), a
// running member that started within `window` after it is ours: the id of a group is not handed on
// while a member lives, and a group made under a reused id would have started after all of ours
// ended.
bool group_still_ours(const RunGroup& group, std::chrono::seconds window,
                      const std::filesystem::path& proc = "/proc");

// The wake children of this process that are running now, each with its group. The recorder,
// when set, learns the whole list after every change, in the order of the changes.
class RunningGroups {
 public:
  using Recorder = std::function<void(const std::vector<RunGroup>&)>;

  void started(RunGroup group);
  void ended(std::int64_t pid);
  std::vector<RunGroup> list() const;
  void set_recorder(Recorder recorder);
  // At quit: kills every group, and answers how many runs have not come back yet. A run comes
  // back once its group is gone, or at its own time limit when a descendant that left the group
  // holds its output open.
  std::size_t end_all(platform::Processes& processes);

 private:
  mutable std::mutex mutex_;
  std::vector<RunGroup> groups_;
  Recorder recorder_;
};

RunningGroups& running_groups();

}  // namespace aviary::wake
