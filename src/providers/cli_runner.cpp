#include "providers/cli_runner.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include "platform/paths.h"
#include "runtime/runtime.h"
#include "util/text.h"

extern char** environ;

namespace aviary::providers {

namespace {

using namespace std::chrono_literals;

// Once the child has exited, what it wrote is in the pipes; only a descendant can keep them open,
// and it gets this long before the read stops.
constexpr auto kExitGrace = 1s;

std::chrono::milliseconds to_run_timeout(std::chrono::nanoseconds timeout) {
  // The process layer reads 0 as "no deadline"; a zero limit here means "no time at all".
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(timeout), 1ms);
}

std::optional<std::int32_t> exit_code(const platform::ExitStatus& status) {
  if (!status.code) return std::nullopt;
  return static_cast<std::int32_t>(*status.code);
}

platform::RunRequest capture_request(std::string program, std::vector<std::string> args,
                                     std::chrono::nanoseconds timeout) {
  platform::RunRequest request;
  request.spec.argv.reserve(args.size() + 1);
  request.spec.argv.push_back(std::move(program));
  for (auto& a : args) request.spec.argv.push_back(std::move(a));
  request.spec.cwd = platform::system_paths().temp_dir();
  request.spec.stdin_mode = platform::StdinMode::null;
  request.timeout = to_run_timeout(timeout);
  request.out_limits = {kCliOutputLimit, 0};
  request.err_limits = {kCliOutputLimit, 0};
  request.kill_scope = platform::KillScope::group;
  return request;
}

// Reads to the end, counting every byte; what passes the limit is counted and dropped.
asio::awaitable<void> collect_output(platform::Child& child, OwnedRun& run) {
  for (;;) {
    auto chunk = co_await child.read_stdout_some();
    auto state = co_await asio::this_coro::cancellation_state;
    if (was_cancelled(state)) co_return;
    // After a read failure the stream is closed, and the next read gives the end.
    if (!chunk) continue;
    if (chunk->empty()) co_return;
    run.bytes += chunk->size();
    const std::size_t room = kOwnedOutputLimit - run.out.size();
    if (chunk->size() > room) run.overflow = true;
    run.out.append(*chunk, 0, std::min(room, chunk->size()));
  }
}

asio::awaitable<void> exit_then_grace(platform::Child& child) {
  co_await child.wait();
  auto state = co_await asio::this_coro::cancellation_state;
  if (was_cancelled(state)) co_return;
  co_await rt::sleep_for(kExitGrace);
}

// Until the output ends and the child exits, or the child exits and the grace passes.
asio::awaitable<bool> owned_body(platform::Child& child, OwnedRun& run) {
  using namespace asio::experimental::awaitable_operators;
  auto first =
      co_await ((collect_output(child, run) && drain_stderr(child)) || exit_then_grace(child));
  if (first.index() == 0) co_await child.wait();
  co_return true;
}

}  // namespace

asio::awaitable<Result<CliResult>> run_cli(CliRequest request, platform::Processes& processes) {
  auto run_request =
      capture_request(std::move(request.program), std::move(request.args), request.timeout);
  run_request.spec.add = std::move(request.env);
  auto outcome = co_await processes.run(std::move(run_request));
  if (!outcome) co_return err(request.label + ": could not start");
  // The process layer has already killed the whole group on a timeout.
  if (outcome->timed_out) co_return err(request.label + " timed out");
  CliResult result;
  result.stdout_text = text::decode_utf8_lossy(outcome->out.head);
  result.stderr_text = text::decode_utf8_lossy(outcome->err.head);
  result.code = exit_code(outcome->status);
  co_return result;
}

void keep_base_env(platform::SpawnSpec& spec, std::optional<std::string> extra) {
  spec.env_mode = platform::EnvMode::cleared;
  spec.keep.clear();
  spec.add.clear();
  for (std::string_view name : kBaseEnvNames) {
    if (name.empty() || name.back() != '*') {
      spec.keep.emplace_back(name);
      continue;
    }
    const std::string_view prefix = name.substr(0, name.size() - 1);
    std::vector<std::string> matched;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      const auto eq = entry.find('=');
      if (eq == std::string_view::npos || eq <= prefix.size()) continue;
      if (entry.substr(0, prefix.size()) != prefix) continue;
      matched.emplace_back(entry.substr(0, eq));
    }
    std::sort(matched.begin(), matched.end());
    matched.erase(std::unique(matched.begin(), matched.end()), matched.end());
    for (auto& m : matched) spec.keep.push_back(std::move(m));
  }
  if (extra) spec.keep.push_back(std::move(*extra));
}

void kill_process_tree(int pid, platform::Processes& processes) { processes.kill_group(pid); }

void LiveChildren::add(platform::Child& child, int pid) {
  std::lock_guard lock(mutex_);
  children_.push_back(&child);
  if (pid_slot_) pid_slot_->store(pid > 0 ? static_cast<std::uint32_t>(pid) : 0);
}

void LiveChildren::remove(platform::Child& child, int pid) {
  std::lock_guard lock(mutex_);
  std::erase(children_, &child);
  if (pid_slot_ && pid > 0) {
    // Only our own id: a later start may already have put its id there.
    auto expected = static_cast<std::uint32_t>(pid);
    pid_slot_->compare_exchange_strong(expected, 0);
  }
}

void LiveChildren::kill_all() {
  std::lock_guard lock(mutex_);
  // A listed Child stays alive until it is removed, and it signals nothing once reaped.
  for (auto* child : children_) child->kill_group();
}

std::size_t LiveChildren::size() const {
  std::lock_guard lock(mutex_);
  return children_.size();
}

asio::awaitable<void> drain_stderr(platform::Child& child) {
  for (;;) {
    auto chunk = co_await child.read_stderr_some();
    auto state = co_await asio::this_coro::cancellation_state;
    if (was_cancelled(state)) co_return;
    // After a read failure the stream is closed, and the next read gives the end.
    if (chunk && chunk->empty()) co_return;
  }
}

asio::awaitable<void> end_child(platform::Processes& processes, platform::Child& child, int pid) {
  if (child.pid() != 0) {
    // Not reaped: the id still names our child and its group.
    child.kill_group();
  } else {
    // Reaped a moment ago by the caller's wait. Ids are handed out in rising order, so this one
    // cannot name another group yet; members of ours that outlived the child die here.
    processes.kill_group(pid);
  }
  co_await child.wait();
}

asio::awaitable<Result<OwnedRun>> run_owned(platform::Processes& processes,
                                            platform::SpawnSpec spec,
                                            std::chrono::nanoseconds timeout, LiveChildren* live) {
  auto ex = co_await asio::this_coro::executor;
  auto spawned = processes.spawn(spec, ex);
  if (!spawned) co_return Error{spawned.error()};
  std::unique_ptr<platform::Child> child = std::move(*spawned);
  const int pid = child->pid();
  // Unlisted before the Child goes, also when this frame is destroyed without finishing.
  struct Listing {
    LiveChildren* live;
    platform::Child& child;
    int pid;
    ~Listing() {
      if (live) live->remove(child, pid);
    }
  } listing{live, *child, pid};
  if (live) live->add(*child, pid);

  OwnedRun run;
  auto finished = co_await rt::with_timeout(owned_body(*child, run), timeout);
  run.timed_out = !finished.has_value();
  co_await end_child(processes, *child, pid);
  if (!run.timed_out) {
    auto status = co_await child->wait();
    run.code = exit_code(status);
  }
  co_return run;
}

}  // namespace aviary::providers
