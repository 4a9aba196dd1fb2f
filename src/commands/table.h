#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "commands/app.h"
#include "commands/args.h"
#include "util/result.h"

namespace aviary::commands {

enum class Mode : std::uint8_t {
  sync,   // answered on the user-interface thread before dispatch returns
  async,  // runs as a task on the runtime and answers from there
};

using SyncFn = Result<std::string> (*)(AppHandle& app, const Args& args);
using AsyncFn = asio::awaitable<Result<std::string>> (*)(AppHandle& app, Args args);

// One command: its name, its arguments in reading order, its mode and its built-in body. A row
// without a built-in body takes the one bound at start-up (Bindings), else it rejects.
struct CommandRow {
  std::string_view name;
  std::span<const ArgSpec> args;
  Mode mode;
  SyncFn sync = nullptr;
  AsyncFn async = nullptr;
};

extern const std::array<CommandRow, kCommandCount> COMMANDS;

// The row's place in COMMANDS for an exact, case-sensitive name.
std::optional<std::size_t> find_command(std::string_view name);

// The rejection of a command whose body is not there yet.
std::string unbound_text(std::string_view name);

}  // namespace aviary::commands
