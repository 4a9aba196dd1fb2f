/*
 * Installs closures in app.tools that forward to the provider, account and engine functions. They
 * hold the engine by reference and the process runner as a plain pointer, so both must outlive the
 * last call of the hooks.
 */
#include "commands/tools_binding.h"

#include <optional>
#include <string>
#include <vector>

#include "accounts/login_console.h"
#include "platform/process.h"
#include "providers/antigravity.h"
#include "providers/claude_usage.h"
#include "runtime/runtime.h"

namespace aviary::commands {

namespace fs = std::filesystem;

void bind_local_tools(AppHandle& app, engine::Engine& engine, platform::Processes* processes) {
  app.tools.find_claude_exe = []() -> std::optional<fs::path> {
    auto exe = providers::find_claude_exe();
    if (!exe) return std::nullopt;
    return fs::path(*exe);
  };
  app.tools.claude_login_started = [&engine] { engine::claude_login_started(engine); };
  app.tools.open_login_console = [processes](const fs::path& program,
                                             const std::vector<std::string>& args) {
    // A null runner is resolved on each call, not when binding, so binding itself does not ask for
    // the system's runner.
    return accounts::open_login_console(
        program.string(), args, std::nullopt,
        processes != nullptr ? *processes : platform::system_processes());
  };
  app.tools.antigravity_app_candidates = [] { return providers::antigravity_app_candidates(); };
}

}  // namespace aviary::commands
