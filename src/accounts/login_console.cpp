/*
 * Opens a sign-in in a terminal window and reports only failures that show at once. find_terminal
 * resolves an emulator to a path and its run flag, console_argv builds the command, and
 * open_login_console runs it on a detached thread that waits for the terminal to end. The caller
 * waits on a future for at most kEarlyFailureWait, and a terminal still running by then counts as
 * success.
 */
#include "accounts/login_console.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>

#include "platform/search_path.h"
#include "runtime/runtime.h"

namespace aviary::accounts {

namespace {

namespace fs = std::filesystem;

// Long enough to see a terminal that exits at once with a failure, short enough for the caller.
constexpr auto kEarlyFailureWait = std::chrono::milliseconds(250);

// A bare name is searched on PATH and an absolute path is checked where it points. A relative path
// with a slash is refused, so the result never depends on the working directory.
std::optional<std::string> executable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') == std::string::npos) return platform::find_on_path({}, {name});
  const fs::path p(name);
  if (!p.is_absolute()) return std::nullopt;
  auto found = platform::first_existing_candidate(p.parent_path(), {p.filename().string()});
  if (!found) return std::nullopt;
  return found->string();
}

// Compares the file name of the resolved path, so a TERMINAL given as /usr/bin/gnome-terminal gets
// "--" too.
std::string flag_for(const std::string& path) {
  // gnome-terminal's -e takes one string that it splits itself; "--" hands over an argv.
  return fs::path(path).filename() == "gnome-terminal" ? "--" : "-e";
}

}  // namespace

std::optional<Terminal> find_terminal() {
  std::vector<std::string> names;
  // The whole value is taken as one name or path, never split into arguments. If it is empty or
  // cannot be resolved, the search moves on to the fixed names.
  if (const char* chosen = std::getenv("TERMINAL"); chosen != nullptr) names.emplace_back(chosen);
  for (const char* name : {"x-terminal-emulator", "gnome-terminal", "konsole", "xterm"}) {
    names.emplace_back(name);
  }
  for (const std::string& name : names) {
    if (auto path = executable(name)) return Terminal{*path, flag_for(*path)};
  }
  return std::nullopt;
}

std::vector<std::string> console_argv(const Terminal& terminal, const std::string& program,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> argv{terminal.path, terminal.run_flag, program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Result<void> open_login_console(const std::string& program, const std::vector<std::string>& args,
                                const std::optional<providers::EnvPair>& variable,
                                platform::Processes& processes) {
  auto terminal = find_terminal();
  if (!terminal) return err(std::string(kNoTerminal));
  platform::RunRequest request;
  request.spec.argv = console_argv(*terminal, program, args);
  request.spec.env_mode = platform::EnvMode::inherit;
  if (variable) request.spec.add.push_back(*variable);
  // No time limit and only the terminal itself in the kill scope: the window is the user's.
  request.kill_scope = platform::KillScope::child;
  request.out_limits = {0, 0};
  request.err_limits = {4096, 0};
  // The thread usually outlives this call, so it shares ownership of the promise. A future taken
  // from a promise does not block when destroyed, unlike one from std::async, so returning early
  // is possible. processes is captured by reference and must outlive the terminal.
  auto promise = std::make_shared<std::promise<Result<platform::RunOutcome>>>();
  auto future = promise->get_future();
  rt::start_named_thread("login-console", [&processes, request = std::move(request), promise] {
    promise->set_value(processes.run_blocking(request));
  }).detach();
  if (future.wait_for(kEarlyFailureWait) != std::future_status::ready) return {};
  auto outcome = future.get();
  if (!outcome) return err(outcome.error());
  const auto& status = outcome->status;
  // A quick exit with code 0 is no failure: some terminals pass the window to a process already
  // running and leave. Exit code 1 from xterm would give "the terminal xterm failed (exit code
  // 1)".
  if (status.code && *status.code == 0) return {};
  const std::string how = status.code ? "exit code " + std::to_string(*status.code)
                                      : "signal " + std::to_string(status.signal.value_or(0));
  return err("the terminal " + fs::path(terminal->path).filename().string() + " failed (" + how +
             ")");
}

}  // namespace aviary::accounts
