#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include <asio/awaitable.hpp>

#include "accounts/account_state.h"
#include "accounts/accounts_file.h"
#include "engine/refresh.h"
#include "platform/process.h"
#include "providers/cli_runner.h"
#include "util/json_write.h"

// The usage read and the sign-in check of each extra account, and the accounts branch of the
// refresh cycle that starts them.
namespace aviary::accounts {

// What the account reads and commands reach. Everything pointed at lives for the program.
struct AccountsEnv {
  engine::Engine* engine = nullptr;
  AccountStates* states = nullptr;
  platform::Processes* processes = nullptr;  // null: the system's
  std::chrono::milliseconds sign_in_check_limit{20000};
  std::chrono::milliseconds sign_out_limit{20000};

  platform::Processes& procs() const {
    return processes != nullptr ? *processes : platform::system_processes();
  }
};

// The account's variable pointing its tool at <data>/accounts/<id>.
providers::EnvPair account_env(const std::filesystem::path& data_dir, const Account& account);

// One usage read with the account's folder; stores the outcome in its state and last-<id>.json.
// read_in_flight is cleared however the task ends.
asio::awaitable<void> fetch_account_usage(AccountsEnv env, std::filesystem::path data_dir,
                                          Account account);

// `claude auth status` for a Claude Code account; a new web sign-in of an account that was
// signed out forces its read and starts a cycle. check_pending is cleared however it ends.
asio::awaitable<void> check_account_sign_in(AccountsEnv env, std::filesystem::path data_dir,
                                            Account account);
void spawn_account_sign_in_check(AccountsEnv env, std::filesystem::path data_dir, Account account);

// The accounts step of one cycle: loads each account's cache once, starts the reads and checks
// that are due, and gives the snapshot's accounts and accountDefault.
engine::AccountsPart account_cycle(AccountsEnv env, std::int64_t now_ms,
                                   const json::Json& settings);

// Sets force_read of every account.
void force_account_reads(AccountStates& states);

// Fills engine.hooks.accounts and engine.hooks.force_account_reads.
void install_account_hooks(engine::Engine& engine, AccountsEnv env);

}  // namespace aviary::accounts
