#include "app/wiring.h"

#include <string>

#include "accounts/account_reads.h"
#include "accounts/account_state.h"
#include "accounts/accounts_file.h"
#include "commands/account_binding.h"
#include "commands/key_binding.h"
#include "commands/tools_binding.h"
#include "engine/tokens.h"
#include "providers/antigravity.h"
#include "providers/cli_readers.h"
#include "providers/fetch.h"
#include "providers/keyed.h"
#include "providers/keystore.h"
#include "runtime/runtime.h"

namespace aviary::app {

Result<void> wire_sources_and_commands(engine::Engine& engine, commands::AppHandle& app) {
  providers::register_keyed_reading_builders();

  accounts::AccountsEnv accounts_env;
  accounts_env.engine = &engine;
  accounts_env.states = &accounts::account_states();
  accounts::install_account_hooks(engine, accounts_env);

  providers::install_cli_readers(engine, {nullptr, accounts::has_codex_account});
  providers::install_local_readers(engine);
  engine.hooks.scan_token_usage = [&engine] {
    engine::scan_token_usage(engine.paths, engine.clock, engine.events);
  };

  commands::bind_local_tools(app);
  app.tools.antigravity_app_candidates = [] { return providers::antigravity_app_candidates(); };
  // claude_login: the watch reads Claude Code as soon as the sign-in shows up.
  app.tools.claude_sign_in_waiting = [&engine] {
    if (!engine.state.claude.watch_running.exchange(true)) {
      rt::spawn_detached(engine.runtime.executor(), engine::claude_signed_in_watch(engine));
    }
  };

  std::string unbound;
  if (auto keys = commands::bind_key_commands(app, providers::app_keystore()); !keys) {
    unbound += "key commands: " + keys.error();
  }
  // Also gives app.tools its login console.
  if (auto accounts = commands::bind_account_commands(app, accounts_env); !accounts) {
    if (!unbound.empty()) unbound += "; ";
    unbound += "account commands: " + accounts.error();
  }
  if (!unbound.empty()) return err(unbound);
  return {};
}

}  // namespace aviary::app
