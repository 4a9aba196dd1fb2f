/*
 * Connects the engine to its data readers and binds the commands that need them. The account
 * environment is filled first, because the hooks, local tools, account commands and starter all
 * draw on it. Command bindings then run one after another, and their failures are gathered into
 * one error instead of stopping at the first.
 */
#include "app/wiring.h"

#include <memory>
#include <string>
#include <utility>

#include "accounts/account_reads.h"
#include "accounts/account_state.h"
#include "accounts/accounts_file.h"
#include "commands/account_binding.h"
#include "commands/github_binding.h"
#include "commands/key_binding.h"
#include "commands/tools_binding.h"
#include "engine/tokens.h"
#include "phone/ntfy.h"
#include "phone/phone_commands.h"
#include "platform/process.h"
#include "platform/secrets.h"
#include "providers/cli_readers.h"
#include "providers/fetch.h"
#include "providers/github.h"
#include "providers/keyed.h"
#include "providers/keystore.h"
#include "update/update_commands.h"
#include "wake/starter.h"

namespace aviary::app {

// One instance for the whole process, shared by the starter commands and the auto-start task that
// run() spawns. Its engine and accounts pointers are set in wire_sources_and_commands, which
// therefore has to run before that task starts.
wake::StarterEnv& starter_env() {
  static wake::StarterEnv env;
  return env;
}

Result<void> wire_sources_and_commands(engine::Engine& engine, commands::AppHandle& app) {
  providers::register_keyed_reading_builders();

  accounts::AccountsEnv accounts_env;
  accounts_env.engine = &engine;
  accounts_env.states = &accounts::account_states();
  accounts::install_account_hooks(engine, accounts_env);

  // The function itself is passed, not its result, so each call looks at the accounts stored at
  // that moment.
  providers::install_cli_readers(engine, {nullptr, accounts::has_codex_account});
  providers::LocalReaderOptions local;
  local.github = providers::make_github_app(providers::app_keystore(), engine.runtime.blocking_pool(),
                                            engine.clock, providers::github_client_id(),
                                            providers::default_github_bases());
  providers::install_local_readers(engine, std::move(local));
  // Kept from scan to scan, so that later scans read only what was appended.
  engine.hooks.scan_token_usage = [&engine, usage = std::make_shared<engine::TokenUsage>()] {
    usage->scan(engine.paths, engine.clock, engine.events, &engine.runtime.blocking_pool());
  };

  commands::bind_local_tools(app, engine, accounts_env.processes);

  // Each failed binding adds its part, with "; " only between parts: "key commands: x; phone
  // commands: y". The later bindings are still tried, so one failure does not take the other
  // commands away.
  std::string unbound;
  if (auto keys = commands::bind_key_commands(app, providers::app_keystore()); !keys) {
    unbound += "key commands: " + keys.error();
  }
  if (auto accounts = commands::bind_account_commands(app, accounts_env); !accounts) {
    if (!unbound.empty()) unbound += "; ";
    unbound += "account commands: " + accounts.error();
  }
  if (auto phone =
          phone::bind_phone_commands(app, {&platform::system_secrets(), phone::ntfy_root()});
      !phone) {
    if (!unbound.empty()) unbound += "; ";
    unbound += "phone commands: " + phone.error();
  }
  auto& starter = starter_env();
  // Filled before the commands are bound. These are plain pointers into the engine and the shared
  // account states, so both must outlive any use of the starter.
  starter.engine = &engine.state;
  starter.accounts = accounts_env.states;
  if (auto bound = wake::bind_starter_commands(app, starter); !bound) {
    if (!unbound.empty()) unbound += "; ";
    unbound += "starter commands: " + bound.error();
  }
  if (auto github = commands::bind_github_commands(
          app, commands::github_sign_in_env(app, providers::app_keystore()));
      !github) {
    if (!unbound.empty()) unbound += "; ";
    unbound += "github commands: " + github.error();
  }
  if (auto updates = update::bind_update_commands(
          app, update::build_updater_config(platform::system_processes()));
      !updates) {
    if (!unbound.empty()) unbound += "; ";
    unbound += "update commands: " + updates.error();
  }
  // An error here means that some commands are missing, not that nothing was wired; run() logs it
  // and carries on.
  if (!unbound.empty()) return err(unbound);
  return {};
}

}  // namespace aviary::app
