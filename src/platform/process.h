#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "util/result.h"

namespace aviary::platform {

enum class EnvMode {
  inherit,  // our environment, then `add` on top
  cleared,  // only the `keep` names that are set in our environment, then `add` on top
};

enum class StdinMode { null, pipe };

// Which processes a timed-out run ends: the child's whole process group, or the child alone.
enum class KillScope { group, child };

// A child is started from an argv list, never through a shell, in a process group of its own,
// and gets only descriptors 0, 1 and 2 of ours: none of the web engine's files, sockets or
// listeners.
struct SpawnSpec {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::filesystem::path cwd;      // empty: our current folder
  EnvMode env_mode = EnvMode::inherit;
  std::vector<std::string> keep;  // with cleared: names copied, in this order, when set
  std::vector<std::pair<std::string, std::string>> add;  // a later pair wins over an earlier one
  StdinMode stdin_mode = StdinMode::null;
  // On: the child gets SIGKILL when we go away, however we go (kill -9 included), for work that
  // is pointless without us (a wake run, an unpack). What it starts in turn is reached only by a
  // kill of its group. Costs a fork of this process; ignored by start_detached, whose programs
  // outlive us.
  bool end_with_us = false;
};

// A stream is drained completely but only the first head_bytes and the last tail_bytes after them
// are kept, so a chatty child costs bounded memory.
struct CaptureLimits {
  std::size_t head_bytes = 256 * 1024;
  std::size_t tail_bytes = 0;
};

struct Captured {
  std::string head;
  std::string tail;         // the last bytes past the head, oldest first
  std::uint64_t total = 0;  // every byte the child wrote
};

struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it
};

struct RunRequest {
  SpawnSpec spec;
  std::chrono::milliseconds timeout{0};
  std::string stdin_data;  // written then closed when spec.stdin_mode is pipe
  CaptureLimits out_limits;
  CaptureLimits err_limits;
  KillScope kill_scope = KillScope::group;
  // Off: once the child has exited, a descendant that holds a stream open gets a short grace,
  // then its group is killed and the run ends normally. On: the run waits for both streams until
  // the deadline, and a stream still open then makes it a timeout (the group is killed).
  bool wait_for_streams = false;
  // Told the child's id once it runs, before the wait, on the run's thread; for a caller that
  // keeps track of its children while they run.
  std::function<void(int pid)> on_start;
};

struct RunOutcome {
  bool timed_out = false;  // then the group (or child) was killed and `status` is how it ended
  ExitStatus status;
  Captured out;
  Captured err;
  int pid = 0;
};

// A running child with piped streams, for line-based conversations (JSON-RPC over stdio). Every
// operation is cancellable, so a caller bounds it with a timer. Destroying a Child that was not
// reaped kills its group and reaps it.
class Child {
 public:
  virtual ~Child() = default;
  // 0 once the child is reaped: its id may then belong to another process.
  virtual int pid() const = 0;
  virtual asio::awaitable<Result<void>> write_stdin(std::string data) = 0;
  virtual void close_stdin() = 0;
  // The next line of standard output without its "\n" (and "\r"); none at end of stream. A line
  // longer than max_bytes is an error.
  virtual asio::awaitable<Result<std::optional<std::string>>> read_line(std::size_t max_bytes) = 0;
  // The next bytes of standard output as written (what read_line had buffered first); empty at
  // end of stream. For answers read whole; not to be mixed with read_line on one child.
  virtual asio::awaitable<Result<std::string>> read_stdout_some() = 0;
  // The next bytes of standard error; empty at end of stream.
  virtual asio::awaitable<Result<std::string>> read_stderr_some() = 0;
  virtual void kill_group() = 0;
  virtual void kill() = 0;
  // Reaps the child.
  virtual asio::awaitable<ExitStatus> wait() = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts the child, drains both pipes until it exits or the timeout passes, kills per the
  // request's scope on timeout, and always reaps. The error is a start failure.
  virtual asio::awaitable<Result<RunOutcome>> run(RunRequest request) = 0;
  virtual Result<RunOutcome> run_blocking(const RunRequest& request) = 0;
  virtual Result<std::unique_ptr<Child>> spawn(const SpawnSpec& spec,
                                               asio::any_io_executor executor) = 0;
  // Starts a program that is the user's from then on (a browser, an app): in a session of its
  // own with every standard stream on /dev/null, never killed by us, and reaped off the caller's
  // thread, where `on_exit` (may be empty) then learns how it ended. Returns its id at once; the
  // error is a start failure.
  virtual Result<int> start_detached(const SpawnSpec& spec,
                                     std::function<void(ExitStatus)> on_exit) = 0;
  // Kills a group that we started; ignores ids that are gone.
  virtual void kill_group(int pid) = 0;
  // At exit: kills the group of every child started for a read (spawned, or run with
  // KillScope::group) that is not reaped yet, and returns how many there were. Programs handed
  // to the user (start_detached, KillScope::child) are left alone.
  virtual std::size_t kill_read_children() = 0;
};

Processes& system_processes();

// Names we set in our own environment for the web engine's processes alone (its allocator's
// tuning): no program we start inherits or keeps them, so a tool runs as it would without us.
// `add` still sets them. Called once at start-up, before any child.
void withhold_from_children(std::vector<std::string> names);

// The running executable (/proc/self/exe); empty when unknown.
std::filesystem::path own_executable();

// Starts `program` (empty: own_executable()) without arguments as our successor, for a restart:
// detached, so it outlives us, with only its standard streams.
Result<int> start_successor(Processes& processes, const std::filesystem::path& program);

}  // namespace aviary::platform
