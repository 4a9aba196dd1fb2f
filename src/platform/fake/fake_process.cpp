/*
 * Answers process calls from scripts registered by program, without starting anything. run and
 * start_detached use the run scripts, which give a whole outcome at once; spawn uses the spawn
 * scripts, which give a child with queued output lines and an optional responder that turns input
 * lines into more output. The fake and its children share one State and its mutex. Scripts,
 * responders and callbacks run with that mutex released, so they may call back into the fake.
 */
#include "platform/fake/fake_process.h"

#include <csignal>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/runtime.h"

namespace aviary::platform {

// Held by shared pointer from the fake and from each child, so a child can outlive the fake. Its
// mutex also guards the children's own changing fields, such as their queued lines and pid.
struct FakeProcesses::State {
  mutable std::mutex mutex;
  std::map<std::string, RunScript> run_scripts;
  std::map<std::string, SpawnScript> spawn_scripts;
  std::vector<RunRequest> runs;
  std::vector<SpawnRecord> spawns;
  std::vector<int> killed_groups;
  std::vector<SpawnSpec> detached;
  // Shared by runs, detached starts and spawns, so their pids differ. Counting up from here also
  // keeps clear of 0, which marks a child that was waited for.
  int next_pid = 40000;

  // The caller holds the mutex. The full argv[0] is tried before its file name: "/usr/bin/ls" uses
  // a script registered under that path, or else one under "ls". The script is returned as a copy,
  // so it can run after the lock is released.
  template <class Script>
  std::optional<Script> find(const std::map<std::string, Script>& scripts,
                             const std::vector<std::string>& argv) const {
    if (argv.empty()) return std::nullopt;
    if (auto it = scripts.find(argv[0]); it != scripts.end()) return it->second;
    auto name = std::filesystem::path(argv[0]).filename().string();
    if (auto it = scripts.find(name); it != scripts.end()) return it->second;
    return std::nullopt;
  }
};

namespace {

Error not_started(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return err("could not start a child: no program given");
  return err("could not start " + std::filesystem::path(argv[0]).filename().string() +
             ": No such file or directory");
}

class FakeChild final : public Child {
 public:
  FakeChild(std::shared_ptr<FakeProcesses::State> state, std::size_t record, int pid,
            FakeProcesses::ChildScript script, asio::any_io_executor ex)
      : state_(std::move(state)),
        record_(record),
        pid_(pid),
        lines_(script.lines.begin(), script.lines.end()),
        respond_(std::move(script.respond)),
        stderr_(std::move(script.stderr_text)),
        exit_(script.exit),
        wakeup_(ex, 1) {}

  int pid() const override {
    std::lock_guard lock(state_->mutex);
    return pid_;
  }

  asio::awaitable<Result<void>> write_stdin(std::string data) override {
    std::vector<std::string> complete;
    {
      std::lock_guard lock(state_->mutex);
      auto& rec = state_->spawns[record_];
      // Refused input is not recorded, so stdin_written holds only what was accepted.
      if (rec.stdin_closed || rec.killed || pid_ == 0) co_return err("the child's input is closed");
      rec.stdin_written += data;
      partial_ += data;
      // Lines may arrive in pieces: writing "ab" and then "c\nd" completes "abc" and leaves "d" in
      // partial_ for the next write.
      for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
        complete.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
      }
    }
    // The responder is the test's code: called without the lock held.
    std::vector<std::string> replies;
    if (respond_) {
      for (const auto& line : complete) {
        for (auto& r : respond_(line)) replies.push_back(std::move(r));
      }
    }
    {
      std::lock_guard lock(state_->mutex);
      for (auto& r : replies) lines_.push_back(std::move(r));
    }
    // Sent after the replies are queued, so a woken reader finds them.
    wake();
    co_return Result<void>{};
  }

  void close_stdin() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->spawns[record_].stdin_closed = true;
    }
    wake();
  }

  asio::awaitable<Result<std::optional<std::string>>> read_line(std::size_t max_bytes) override {
    auto queued = co_await lines_or_end();
    if (!queued) co_return Error{queued.error()};
    if (!*queued) co_return std::optional<std::string>();
    // Taken only after the await. Held across a suspension, it would block the write that has to
    // queue the line.
    std::lock_guard lock(state_->mutex);
    std::string line = std::move(lines_.front());
    // Removed before the length check, so an overlong line is used up and the next read continues
    // after it. A line of exactly max_bytes passes.
    lines_.pop_front();
    if (line.size() > max_bytes) {
      co_return err("the child wrote a line longer than " + std::to_string(max_bytes) + " bytes");
    }
    co_return std::optional<std::string>(std::move(line));
  }

  asio::awaitable<Result<std::string>> read_stdout_some() override {
    auto queued = co_await lines_or_end();
    if (!queued) co_return Error{queued.error()};
    std::string out;
    std::lock_guard lock(state_->mutex);
    // Queued lines carry no line feed, so "a" and "b" give "a\nb\n". At the end of the output the
    // queue is empty and so is the result.
    for (auto& line : lines_) out += line + '\n';
    lines_.clear();
    co_return out;
  }

  asio::awaitable<Result<std::string>> read_stderr_some() override {
    std::lock_guard lock(state_->mutex);
    // The first call takes the whole text; later ones get an empty string at once, without
    // waiting.
    co_return std::exchange(stderr_, std::string());
  }

  void kill_group() override {
    {
      std::lock_guard lock(state_->mutex);
      // A kill after wait is ignored, because wait has set the pid to 0.
      if (pid_ == 0) return;
      state_->killed_groups.push_back(pid_);
      state_->spawns[record_].killed = true;
    }
    wake();
  }

  void kill() override {
    {
      std::lock_guard lock(state_->mutex);
      if (pid_ == 0) return;
      // Marks the child like kill_group does, but adds nothing to killed_groups, so a test can
      // tell the two apart.
      state_->spawns[record_].killed = true;
    }
    wake();
  }

  // Returns at once, even if output is still queued. An earlier kill outranks the scripted status
  // and gives SIGKILL with no exit code.
  asio::awaitable<ExitStatus> wait() override {
    std::lock_guard lock(state_->mutex);
    pid_ = 0;
    if (state_->spawns[record_].killed) co_return ExitStatus{std::nullopt, SIGKILL};
    co_return exit_;
  }

 private:
  // A send that finds the signal full is dropped without harm: a wake is then already pending, and
  // lines_or_end looks at the state afresh after each one.
  void wake() { wakeup_.try_send(asio::error_code{}, 0); }

  // True once a line is queued, false once the output has ended. Only this child takes lines.
  asio::awaitable<Result<bool>> lines_or_end() {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        // Tested before the end conditions, so lines queued before a kill or a close are still
        // read.
        if (!lines_.empty()) co_return true;
        const auto& rec = state_->spawns[record_];
        // Without a responder no new line can appear, so an empty queue is the end. With one, the
        // output stays open until the input is closed or the child is killed.
        if (!respond_ || rec.stdin_closed || rec.killed) co_return false;
      }
      // as_tuple delivers a cancelled wait in ec instead of throwing.
      auto [ec, ignored] =
          co_await wakeup_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
      (void)ignored;
      if (ec) co_return err("reading the child's output was cancelled");
    }
  }

  std::shared_ptr<FakeProcesses::State> state_;
  // An index, not a pointer: spawns may reallocate as it grows, but its entries are never removed.
  std::size_t record_;
  int pid_;
  std::deque<std::string> lines_;
  std::function<std::vector<std::string>(const std::string&)> respond_;
  std::string stderr_;
  ExitStatus exit_;
  std::string partial_;  // written input after its last "\n"
  rt::Signal wakeup_;
};

}  // namespace

FakeProcesses::FakeProcesses() : state_(std::make_shared<State>()) {}
FakeProcesses::~FakeProcesses() = default;

void FakeProcesses::on_run(std::string program, RunScript script) {
  std::lock_guard lock(state_->mutex);
  state_->run_scripts[std::move(program)] = std::move(script);
}

void FakeProcesses::on_spawn(std::string program, SpawnScript script) {
  std::lock_guard lock(state_->mutex);
  state_->spawn_scripts[std::move(program)] = std::move(script);
}

// Each spawn receives its own copy of the script, so every child starts with the same lines.
void FakeProcesses::on_spawn(std::string program, ChildScript script) {
  on_spawn(
      std::move(program),
      [script = std::move(script)](const SpawnSpec&) -> Result<ChildScript> { return script; });
}

std::vector<RunRequest> FakeProcesses::runs() const {
  std::lock_guard lock(state_->mutex);
  return state_->runs;
}

std::vector<FakeProcesses::SpawnRecord> FakeProcesses::spawns() const {
  std::lock_guard lock(state_->mutex);
  return state_->spawns;
}

std::vector<int> FakeProcesses::killed_groups() const {
  std::lock_guard lock(state_->mutex);
  return state_->killed_groups;
}

RunOutcome FakeProcesses::exited(int code, std::string out, std::string err) {
  RunOutcome outcome;
  outcome.status.code = code;
  // The size is read before the move below, which leaves the string's content unspecified.
  outcome.out.total = out.size();
  outcome.out.head = std::move(out);
  outcome.err.total = err.size();
  outcome.err.head = std::move(err);
  return outcome;
}

asio::awaitable<Result<RunOutcome>> FakeProcesses::run(RunRequest request) {
  co_return run_blocking(request);
}

Result<RunOutcome> FakeProcesses::run_blocking(const RunRequest& request) {
  std::optional<RunScript> script;
  int pid = 0;
  {
    std::lock_guard lock(state_->mutex);
    // Recorded before the lookup, so runs also lists requests for programs without a script.
    // spawns differs: it lists only children that were really handed out.
    state_->runs.push_back(request);
    script = state_->find(state_->run_scripts, request.spec.argv);
    if (script) pid = state_->next_pid++;
  }
  if (!script) return not_started(request.spec.argv);
  if (request.on_start) request.on_start(pid);
  auto outcome = (*script)(request);
  // A script may choose its own pid; 0 means it did not, and the one given to on_start is filled
  // in.
  if (outcome && outcome->pid == 0) outcome->pid = pid;
  return outcome;
}

Result<std::unique_ptr<Child>> FakeProcesses::spawn(const SpawnSpec& spec,
                                                    asio::any_io_executor executor) {
  std::optional<SpawnScript> script;
  {
    std::lock_guard lock(state_->mutex);
    script = state_->find(state_->spawn_scripts, spec.argv);
  }
  if (!script) return not_started(spec.argv);
  auto child = (*script)(spec);
  if (!child) return Error{child.error()};
  // Locked again now that the script has run, and held until the child is built, so that size() -
  // 1 is this child's own record.
  std::lock_guard lock(state_->mutex);
  const int pid = state_->next_pid++;
  state_->spawns.push_back(SpawnRecord{spec, pid, {}, false, false});
  return std::unique_ptr<Child>(std::make_unique<FakeChild>(
      state_, state_->spawns.size() - 1, pid, std::move(*child), std::move(executor)));
}

std::vector<SpawnSpec> FakeProcesses::detached() const {
  std::lock_guard lock(state_->mutex);
  return state_->detached;
}

Result<int> FakeProcesses::start_detached(const SpawnSpec& spec,
                                          std::function<void(ExitStatus)> on_exit) {
  std::optional<RunScript> script;
  int pid = 0;
  {
    std::lock_guard lock(state_->mutex);
    state_->detached.push_back(spec);
    script = state_->find(state_->run_scripts, spec.argv);
    if (script) pid = state_->next_pid++;
  }
  if (!script) return not_started(spec.argv);
  RunRequest request;
  request.spec = spec;
  auto outcome = (*script)(request);
  if (!outcome) return Error{outcome.error()};
  // Runs before this function returns, so the caller's callback sees the exit before the caller
  // has the pid.
  if (on_exit) on_exit(outcome->status);
  return pid;
}

void FakeProcesses::kill_group(int pid) {
  std::lock_guard lock(state_->mutex);
  state_->killed_groups.push_back(pid);
}

std::size_t FakeProcesses::kill_read_children() {
  std::lock_guard lock(state_->mutex);
  std::size_t killed = 0;
  for (auto& rec : state_->spawns) {
    // Children already marked are skipped, so a second call with no spawn in between returns 0.
    if (rec.killed) continue;
    rec.killed = true;
    state_->killed_groups.push_back(rec.pid);
    ++killed;
  }
  return killed;
}

}  // namespace aviary::platform
