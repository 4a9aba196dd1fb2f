#include "commands/account_binding.h"

#include <utility>

namespace aviary::commands {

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
  return {};
}

}  // namespace aviary::commands
