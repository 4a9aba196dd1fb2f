#include "wake/cli_child.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "errreport/scrub.h"
#include "platform/paths.h"
#include "platform/poll_log.h"
#include "platform/private_dir.h"
#include "providers/cli_runner.h"
#include "util/finally.h"
#include "util/text.h"
#include "wake/run_groups.h"

namespace aviary::wake {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr const char* kWorkDirName = "brimwick-autostart";

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::string last_bytes(const platform::Captured& out, std::size_t n) {
  std::string end = out.tail;
  if (end.size() < n) {
    const std::size_t more = std::min(n - end.size(), out.head.size());
    end.insert(0, out.head, out.head.size() - more, more);
  }
  return end.size() > n ? end.substr(end.size() - n) : end;
}

std::chrono::milliseconds run_timeout(std::chrono::nanoseconds limit) {
  // The process layer reads 0 as "no deadline".
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(limit), 1ms);
}

}  // namespace

std::optional<std::int32_t> exit_code_of(const platform::ExitStatus& status) {
  if (status.code) return static_cast<std::int32_t>(*status.code);
  if (status.signal) return static_cast<std::int32_t>(128 + *status.signal);
  return std::nullopt;
}

fs::path wake_work_dir() {
  const auto home = platform::system_paths().home();
  std::vector<fs::path> candidates;
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) candidates.push_back(*runtime / kWorkDirName);
  if (auto cache = absolute_env("XDG_CACHE_HOME")) {
    candidates.push_back(*cache / kWorkDirName);
  } else if (home) {
    candidates.push_back(*home / ".cache" / kWorkDirName);
  }
  for (const auto& dir : candidates) {
    // A folder another user made, a link, or a file in the way is not ours to run in.
    if (platform::ensure_private_dir(dir)) return dir;
  }
  return home.value_or(fs::path("/"));
}

std::string run_failed_line(const std::string& program, const std::vector<std::string>& args,
                            std::optional<std::int32_t> code, const std::string& stderr_text,
                            const std::string& stdout_end) {
  const bool use_stderr = !text::is_blank(stderr_text);
  const bool listing = std::find(args.begin(), args.end(), "models") != args.end();
  std::string line = "run failed tool=";
  line += text::decode_utf8_lossy(fs::path(program).filename().string());
  line += " code=" + std::to_string(code.value_or(-1));
  line += use_stderr ? " stderr=\"" : " stdout=\"";
  line += errreport::scrub_cli_error(use_stderr ? stderr_text : stdout_end);
  line += "\" kind=";
  line += listing ? "list" : "request";
  return line;
}

asio::awaitable<CliRun> spawn_cli(std::string program, std::vector<std::string> args,
                                  std::optional<AccountVariable> account,
                                  std::chrono::nanoseconds limit, platform::Processes& processes) {
  platform::RunRequest request;
  request.spec.argv.reserve(args.size() + 1);
  request.spec.argv.push_back(program);
  request.spec.argv.insert(request.spec.argv.end(), args.begin(), args.end());
  request.spec.cwd = wake_work_dir();
  // A CODEX_HOME of our own passes through; an account's folder, set last, wins over it.
  providers::keep_base_env(request.spec, "CODEX_HOME");
  if (account) request.spec.add.push_back(std::move(*account));
  request.spec.stdin_mode = platform::StdinMode::null;
  request.timeout = run_timeout(limit);
  request.out_limits = {kStdoutKept, kStderrKept};
  request.err_limits = {0, kStderrKept};
  request.kill_scope = platform::KillScope::group;
  request.wait_for_streams = true;
  // A wake run is pointless without us: the child ends with us however we end, and its group,
  // known while it runs, is what quit and the next start after a crash end. A descendant that
  // makes a session of its own (a tool's detached helper) is beyond both; it is the tool's to
  // keep or end.
  request.spec.end_with_us = true;
  auto started = std::make_shared<std::int64_t>(0);
  request.on_start = [started](int pid) {
    if (auto group = read_run_group(pid)) {
      *started = pid;
      running_groups().started(std::move(*group));
    }
  };

  // Also when the run is abandoned: the process layer has then killed and reaped the child.
  Finally unlist([started] {
    if (*started != 0) running_groups().ended(*started);
  });
  auto outcome = co_await processes.run(std::move(request));
  if (!outcome) co_return CliNotStarted{};
  if (outcome->timed_out) co_return CliTimedOut{};
  CliFinished finished;
  finished.stdout_text = text::decode_utf8_lossy(outcome->out.head);
  finished.stderr_text = text::decode_utf8_lossy(outcome->err.tail);
  finished.code = exit_code_of(outcome->status);
  if (finished.code != 0) {
    const std::string stdout_end = text::decode_utf8_lossy(last_bytes(outcome->out, kStderrKept));
    platform::poll_log(
        run_failed_line(program, args, finished.code, finished.stderr_text, stdout_end));
  }
  co_return finished;
}

}  // namespace aviary::wake
