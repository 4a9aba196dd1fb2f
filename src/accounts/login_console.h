#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "providers/cli_runner.h"
#include "util/result.h"

// Interactive sign-ins: the tool's own login runs in a terminal window of its own. The terminal
// gets the program and its arguments as separate argv entries, so no shell ever reads a path.
namespace aviary::accounts {

inline constexpr std::string_view kNoTerminal =
    "No terminal emulator was found; set TERMINAL or install xterm to sign in";

struct Terminal {
  std::string path;
  std::string run_flag;  // what comes before the program: "-e", or "--" for gnome-terminal
};

// The first of $TERMINAL (a name on PATH or a path), x-terminal-emulator, gnome-terminal,
// konsole and xterm that is an executable file.
std::optional<Terminal> find_terminal();

// The terminal's argv that runs `program` with `args`.
std::vector<std::string> console_argv(const Terminal& terminal, const std::string& program,
                                      const std::vector<std::string>& args);

// Starts a terminal that runs the program, with `variable` added to our environment, and leaves
// it running. Waits a moment only to report a terminal that could not start or failed at once.
Result<void> open_login_console(const std::string& program, const std::vector<std::string>& args,
                                const std::optional<providers::EnvPair>& variable,
                                platform::Processes& processes = platform::system_processes());

}  // namespace aviary::accounts
