/*
 * Reads Linux process data to tell which process groups belong to wake runs, and keeps the list of
 * those running now. A group is described right after its child starts by id, start tick and
 * program, since an id alone may be reused later. RunningGroups holds these descriptions under one
 * mutex and hands the list to a recorder on each change. After a crash, group_still_ours compares
 * a recorded description with the live process table before anything is killed.
 */
#include "wake/run_groups.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "util/files.h"
#include "util/text.h"

namespace aviary::wake {

namespace fs = std::filesystem;

namespace {

// The whole text must be one number: "12a" leaves a rest and gives none, as do an empty text and a
// value too large for Int.
template <class Int>
std::optional<Int> number(std::string_view text) {
  Int value{};
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<ProcStat> stat_of(const fs::path& proc, std::string_view pid) {
  // A stat line is a few hundred bytes; the cap keeps a strange file from costing more.
  auto text = files::read_all(proc / pid / "stat", 4096);
  if (!text) return std::nullopt;
  return parse_proc_stat(*text);
}

std::string exe_of(const fs::path& proc, std::int64_t pid) {
  std::error_code ec;
  auto target = fs::read_symlink(proc / std::to_string(pid) / "exe", ec);
  return ec ? std::string() : target.string();
}

}  // namespace

// For "12 (a) b) S 1 12 ..." the name is "a) b", so fields[0] is "S", fields[2] the group 12 and
// fields[19] the start time. Fewer than 20 fields give none.
std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  ProcStat stat;
  const auto pid = number<std::int64_t>(text::trim_white_space(text.substr(0, open)));
  if (!pid) return std::nullopt;
  stat.pid = *pid;
  // After the name: state, ppid, pgrp, ... with the start time the 20th of them.
  std::string_view rest = text.substr(close + 1);
  std::vector<std::string_view> fields;
  while (fields.size() < 20) {
    rest = text::trim_white_space(rest);
    if (rest.empty()) return std::nullopt;
    const auto end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  const auto pgid = number<std::int64_t>(fields[2]);
  const auto start = number<std::uint64_t>(fields[19]);
  if (fields[0].size() != 1 || !pgid || !start) return std::nullopt;
  stat.state = fields[0][0];
  stat.pgid = *pgid;
  stat.start = *start;
  return stat;
}

std::optional<RunGroup> read_run_group(std::int64_t pid, const fs::path& proc) {
  const auto stat = stat_of(proc, std::to_string(pid));
  // A child that does not lead its own group gives none, because its pgid would name a group with
  // other processes in it.
  if (!stat || stat->pgid != pid) return std::nullopt;
  RunGroup group{pid, stat->start, exe_of(proc, pid)};
  if (group.exe.empty()) return std::nullopt;
  return group;
}

std::string boot_id(const fs::path& proc) {
  auto text = files::read_all(proc / "sys/kernel/random/boot_id", 64);
  if (!text) return {};
  return std::string(text::trim_white_space(*text));
}

// A running leader settles the answer alone, and members are scanned only when it is gone or
// ended. With 100 ticks a second and a window of 60 s, members may start up to 6000 ticks after
// the leader.
bool group_still_ours(const RunGroup& group, std::chrono::seconds window, const fs::path& proc) {
  if (group.pid <= 1) return false;
  const long per_second = ::sysconf(_SC_CLK_TCK);
  const auto window_ticks =
      static_cast<std::uint64_t>(std::max<long>(per_second, 1)) *
      static_cast<std::uint64_t>(std::max<std::chrono::seconds::rep>(window.count(), 0));
  if (const auto leader = stat_of(proc, std::to_string(group.pid)); leader && !leader->ended()) {
    return leader->pgid == group.pid && leader->start == group.start &&
           exe_of(proc, group.pid) == group.exe;
  }
  std::error_code ec;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!number<std::int64_t>(name)) continue;
    const auto member = stat_of(proc, name);
    // The test start >= group.start must come before the subtraction, which is unsigned and would
    // wrap for an older process.
    if (member && !member->ended() && member->pgid == group.pid && member->start >= group.start &&
        member->start - group.start <= window_ticks) {
      return true;
    }
  }
  return false;
}

void RunningGroups::started(RunGroup group) {
  std::lock_guard hold(mutex_);
  groups_.push_back(std::move(group));
  // The recorder runs with the mutex held, which keeps its calls in the order of the changes. It
  // must not call back into this object, or it would deadlock.
  if (recorder_) recorder_(groups_);
}

void RunningGroups::ended(std::int64_t pid) {
  std::lock_guard hold(mutex_);
  const auto gone = std::erase_if(groups_, [pid](const RunGroup& g) { return g.pid == pid; });
  // An unknown pid removes nothing, so the recorder is not called.
  if (gone > 0 && recorder_) recorder_(groups_);
}

std::vector<RunGroup> RunningGroups::list() const {
  std::lock_guard hold(mutex_);
  return groups_;
}

void RunningGroups::set_recorder(Recorder recorder) {
  std::lock_guard hold(mutex_);
  recorder_ = std::move(recorder);
}

std::size_t RunningGroups::end_all(platform::Processes& processes) {
  std::lock_guard hold(mutex_);
  // The entries stay in the list; ended() is what removes them.
  for (const auto& g : groups_) processes.kill_group(static_cast<int>(g.pid));
  return groups_.size();
}

RunningGroups& running_groups() {
  // Never destroyed: the exit handler may run while statics are going away.
  static auto* groups = new RunningGroups();
  return *groups;
}

}  // namespace aviary::wake
