#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "accounts/account_reads.h"
#include "accounts/accounts_file.h"
#include "util/result.h"

// The bodies of accounts_state, account_add, account_login, account_remove and codex_login. Each
// answers with its reply's JSON text or fails with the text the page shows.
namespace aviary::accounts {

struct LoginCommand {
  std::string program;
  std::vector<std::string> args;
};

// The tool's login (auth login --claudeai, or login); fails with "<tool> is not installed".
Result<LoginCommand> account_login_command(AccountTool tool);

// Opens the tool's login in a terminal with the account's folder variable set.
Result<void> open_account_login(const AccountsEnv& env, const std::filesystem::path& data_dir,
                                const Account& account);

asio::awaitable<Result<std::string>> accounts_state(AccountsEnv env);
asio::awaitable<Result<std::string>> account_add(AccountsEnv env, std::string tool);
asio::awaitable<Result<std::string>> account_login(AccountsEnv env, std::string id);
asio::awaitable<Result<std::string>> account_remove(AccountsEnv env, std::string id);
asio::awaitable<Result<std::string>> codex_login(AccountsEnv env);

}  // namespace aviary::accounts
