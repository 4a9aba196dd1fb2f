#pragma once

#include "accounts/account_commands.h"
#include "commands/app.h"
#include "util/result.h"

namespace aviary::commands {

// Binds accounts_state, account_add, account_login, account_remove and codex_login to their
// bodies. `env.engine` must be set.
Result<void> bind_account_commands(AppHandle& app, accounts::AccountsEnv env);

}  // namespace aviary::commands
