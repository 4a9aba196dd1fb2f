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
  // claude_login: the watch reads Claude Code as soon as the sign-in shows up.
  app.tools.claude_sign_in_waiting = [&engine] {
    if (!engine.state.claude.watch_running.exchange(true)) {
      rt::spawn_detached(engine.runtime.executor(), engine::claude_signed_in_watch(engine));
    }
  };
  app.tools.open_login_console = [processes](const fs::path& program,
                                             const std::vector<std::string>& args) {
    return accounts::open_login_console(
        program.string(), args, std::nullopt,
        processes != nullptr ? *processes : platform::system_processes());
  };
  app.tools.antigravity_app_candidates = [] { return providers::antigravity_app_candidates(); };
}

}  // namespace aviary::commands
