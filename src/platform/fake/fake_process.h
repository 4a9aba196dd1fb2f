#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace aviary::platform {

// A scripted stand-in for the process layer. Answers are keyed by program: argv[0] as given, else
// its file name. A program without an answer fails to start, as a missing one would.
class FakeProcesses : public Processes {
 public:
  using RunScript = std::function<Result<RunOutcome>(const RunRequest&)>;

  // What a spawned child writes: `lines` first, then what `respond` answers to each line written
  // to its standard input. Its output ends once nothing is queued and it has no responder, or its
  // input was closed, or it was killed; until then a read waits (and can be cancelled).
  struct ChildScript {
    std::vector<std::string> lines;
    std::function<std::vector<std::string>(const std::string& line)> respond;
    std::string stderr_text;
    ExitStatus exit{0, std::nullopt};
  };
  using SpawnScript = std::function<Result<ChildScript>(const SpawnSpec&)>;

  // What became of a spawned child, for assertions.
  struct SpawnRecord {
    SpawnSpec spec;
    int pid = 0;
    std::string stdin_written;
    bool stdin_closed = false;
    bool killed = false;
  };

  FakeProcesses();
  ~FakeProcesses() override;

  void on_run(std::string program, RunScript script);
  void on_spawn(std::string program, SpawnScript script);
  void on_spawn(std::string program, ChildScript script);

  // Every request so far, in order, started or not.
  std::vector<RunRequest> runs() const;
  std::vector<SpawnRecord> spawns() const;
  // Groups killed through kill_group(), here or on a child, or at exit.
  std::vector<int> killed_groups() const;
  // Every start_detached so far, started or not. A detached program is answered by its run
  // script, whose status goes to on_exit before start_detached returns.
  std::vector<SpawnSpec> detached() const;

  // An outcome for a script: the child exited with `code` after writing `out` and `err`.
  static RunOutcome exited(int code, std::string out = {}, std::string err = {});

  asio::awaitable<Result<RunOutcome>> run(RunRequest request) override;
  Result<RunOutcome> run_blocking(const RunRequest& request) override;
  Result<std::unique_ptr<Child>> spawn(const SpawnSpec& spec,
                                       asio::any_io_executor executor) override;
  Result<int> start_detached(const SpawnSpec& spec,
                             std::function<void(ExitStatus)> on_exit) override;
  void kill_group(int pid) override;
  // Marks every spawned child that is not killed yet as killed; a waiting read sees it at its next
  // wake-up.
  std::size_t kill_read_children() override;

  struct State;  // shared with the children it spawns

 private:
  std::shared_ptr<State> state_;
};

}  // namespace aviary::platform
