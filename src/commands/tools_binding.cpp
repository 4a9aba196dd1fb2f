#include "commands/tools_binding.h"

#include "providers/claude_usage.h"

namespace aviary::commands {

void bind_local_tools(AppHandle& app) {
  app.tools.find_claude_exe = []() -> std::optional<std::filesystem::path> {
    auto exe = providers::find_claude_exe();
    if (!exe) return std::nullopt;
    return std::filesystem::path(*exe);
  };
}

}  // namespace aviary::commands
