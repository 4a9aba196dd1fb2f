#include "commands/account_binding.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/login_console.h"
#include "platform/process.h"

namespace aviary::commands {

namespace fs = std::filesystem;

Result<void> bind_account_commands(AppHandle& app, accounts::AccountsEnv env) {
  using accounts::account_add;
  using accounts::account_login;
  using accounts::account_remove;
  using accounts::accounts_state;
  using accounts::codex_login;
  const std::pair<const char*, AsyncBody> bodies[] = {
      {"accounts_state", [env](AppHandle&, Args) { return accounts_state(env); }},
      {"account_add", [env](AppHandle&, Args a) { return account_add(env, a.text("tool")); }},
      {"account_login", [env](AppHandle&, Args a) { return account_login(env, a.text("id")); }},
      {"account_remove", [env](AppHandle&, Args a) { return account_remove(env, a.text("id")); }},
      {"codex_login", [env](AppHandle&, Args) { return codex_login(env); }},
  };
  for (const auto& [name, body] : bodies) {
    if (auto bound = app.bindings.bind_async(name, body); !bound) return bound;
  }
  platform::Processes* processes = env.processes;
  app.tools.open_login_console = [processes](const fs::path& program,
                                             const std::vector<std::string>& args) {
    return accounts::open_login_console(
        program.string(), args, std::nullopt,
        processes != nullptr ? *processes : platform::system_processes());
  };
  return {};
}

}  // namespace aviary::commands
