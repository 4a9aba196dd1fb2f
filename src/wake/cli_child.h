#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/process.h"

// The one child process of a wake run or a model listing: a private work folder, a cleared
// environment, nothing on its input, a time limit, its whole process group killed when the limit
// passes, and bounded output.
namespace aviary::wake {

inline constexpr std::size_t kStdoutKept = 4 * 1024 * 1024;
inline constexpr std::size_t kStderrKept = 16 * 1024;

struct CliFinished {
  std::string stdout_text;  // the first 4 MiB, invalid UTF-8 replaced
  std::string stderr_text;  // the last 16 KiB, cut on bytes, then decoded the same way
  std::optional<std::int32_t> code;
};
struct CliTimedOut {};
struct CliNotStarted {};

using CliRun = std::variant<CliFinished, CliTimedOut, CliNotStarted>;

// CODEX_HOME or CLAUDE_CONFIG_DIR, and the account's folder.
using AccountVariable = std::pair<std::string, std::string>;

// A signal exit has no code of its own; it is reported the way shells do, 128 + the signal.
// None when the child was reaped elsewhere.
std::optional<std::int32_t> exit_code_of(const platform::ExitStatus& status);

// The first of $XDG_RUNTIME_DIR/brimwick-autostart and <cache>/brimwick-autostart that is, or can
// be made, a 0700 folder of ours; else the home folder. Never a shared temporary name.
std::filesystem::path wake_work_dir();

// Ends when the child has exited and both streams have ended, or at the time limit: a descendant
// that holds a stream open keeps the run waiting until then. On the limit the group is killed
// before the child is reaped. A non-zero exit leaves one "run failed" line in the poll log. While
// it runs, the child's group is listed in running_groups(), and the child ends with us.
asio::awaitable<CliRun> spawn_cli(std::string program, std::vector<std::string> args,
                                  std::optional<AccountVariable> account,
                                  std::chrono::nanoseconds limit,
                                  platform::Processes& processes = platform::system_processes());

// The poll-log line of a failed run; `stdout_end` is the last 16 KiB of the whole output.
std::string run_failed_line(const std::string& program, const std::vector<std::string>& args,
                            std::optional<std::int32_t> code, const std::string& stderr_text,
                            const std::string& stdout_end);

}  // namespace aviary::wake
