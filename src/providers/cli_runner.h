#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/cancellation_state.hpp>

#include "platform/process.h"
#include "util/result.h"

// Running the users' command-line tools: once with a time limit, with a reduced environment where
// asked, and never leaving anything of theirs running.
namespace aviary::providers {

using EnvPair = std::pair<std::string, std::string>;

struct CliRequest {
  std::chrono::nanoseconds timeout{0};
  std::string program;
  std::vector<std::string> args;
  std::vector<EnvPair> env;  // on top of the inherited environment
  std::string label;         // opens the error texts ("kiro")
};

struct CliResult {
  std::string stdout_text;  // the first 256 KiB, invalid UTF-8 replaced
  std::string stderr_text;  // the same, with its own limit
  std::optional<std::int32_t> code;
};

inline constexpr std::size_t kCliOutputLimit = 256 * 1024;

// Errors: "<label>: could not start", "<label> timed out" (the child's whole group is killed
// first), "<label>: could not run". A non-zero exit is a result, not an error.
asio::awaitable<Result<CliResult>> run_cli(
    CliRequest request, platform::Processes& processes = platform::system_processes());

// The variables a cleared child environment keeps, in this order; a name ending in "*" stands for
// every set variable with that prefix, in byte order of their names.
// TZ among them: the tools print local times in their zone, and we read them in ours.
inline constexpr std::array<std::string_view, 10> kBaseEnvNames = {
    "HOME", "USER", "LOGNAME", "PATH", "SHELL", "LANG", "LC_*", "TMPDIR", "XDG_*", "TZ",
};

// Empties the child's environment, then keeps the base variables that are set in ours, then
// `extra` the same way. Variables the caller adds afterwards come on top.
void keep_base_env(platform::SpawnSpec& spec, std::optional<std::string> extra = std::nullopt);

// Ends a child we started together with everything in its process group; ids that are gone are
// ignored.
void kill_process_tree(int pid, platform::Processes& processes = platform::system_processes());

// The spawned children of one kind that are running now, so that they can be ended from outside
// their reads (at exit). A child is listed from its start until it is reaped.
class LiveChildren {
 public:
  // `pid_slot` gets the id of the last child started, and goes back to 0 once that child is reaped.
  explicit LiveChildren(std::atomic<std::uint32_t>* pid_slot = nullptr) : pid_slot_(pid_slot) {}
  void add(platform::Child& child, int pid);
  void remove(platform::Child& child, int pid);
  // Kills the group of every listed child; a child that was reaped meanwhile is not signalled.
  void kill_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<platform::Child*> children_;
  std::atomic<std::uint32_t>* pid_slot_;
};

// What a spawned child wrote to its standard output, read whole.
struct OwnedRun {
  std::string out;          // the bytes as written, at most kOwnedOutputLimit of them
  std::uint64_t bytes = 0;  // all the bytes it wrote, also those past the limit
  bool overflow = false;    // the output passed kOwnedOutputLimit; the rest was dropped
  bool timed_out = false;
  std::optional<std::int32_t> code;
};

inline constexpr std::size_t kOwnedOutputLimit = 1024 * 1024;

// Runs a child that `spec` describes until it exits and its output ends, at most `timeout`; its
// standard error is read and dropped. Whatever way the run ends, the child's whole process group
// is killed and the child reaped before this returns. The error is a start failure.
asio::awaitable<Result<OwnedRun>> run_owned(platform::Processes& processes,
                                            platform::SpawnSpec spec,
                                            std::chrono::nanoseconds timeout,
                                            LiveChildren* live = nullptr);

// Whether the coroutine that holds this state was told to stop.
inline bool was_cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

// Kills the group of a spawned child and reaps it. `pid` is the id it had at its start.
asio::awaitable<void> end_child(platform::Processes& processes, platform::Child& child, int pid);

// Reads and drops the child's standard error until it ends, so that a chatty child cannot block
// on a full pipe.
asio::awaitable<void> drain_stderr(platform::Child& child);

}  // namespace aviary::providers
