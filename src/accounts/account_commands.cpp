/*
 * Builds the JSON replies for listing, adding, logging in to and removing extra accounts, and
 * opens the tools' own logins in a console. The account list is loaded, changed and written back
 * under the accounts file lock, while live read results sit in a shared map under the state lock.
 * The two locks are taken in separate scopes, and neither is held across a co_await. Adding stores
 * the entry before its login opens; removing signs out first, then drops the folder, the entry,
 * the cached reading and the state.
 */
#include "accounts/account_commands.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include "accounts/login_console.h"
#include "engine/caches.h"
#include "engine/triggers.h"
#include "platform/data_folder.h"
#include "providers/claude_usage.h"
#include "providers/codex_app_server.h"
#include "util/json_write.h"

namespace aviary::accounts {

namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr std::string_view kNoSuchAccount = "no such account";

fs::path data_dir_of(const AccountsEnv& env) { return platform::app_data_dir(env.engine->paths); }

AccountsLog log_to(engine::Engine& e) {
  return [&e](std::string_view line) { engine::engine_poll_log(e, line); };
}

Result<std::string> program_of(AccountTool tool) {
  if (tool == AccountTool::claude) {
    auto exe = providers::find_claude_exe();
    if (!exe) return err(std::string(providers::kClaudeNotInstalled));
    return *exe;
  }
  auto exe = providers::find_codex_exe();
  if (!exe) return err(std::string(providers::kCodexNotInstalled));
  return *exe;
}

// Gives a copy, not a pointer, because callers also pass a temporary list that is gone after the
// call.
std::optional<Account> find_stored(const std::vector<Account>& list, std::string_view id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Account& a) { return a.id == id; });
  if (it == list.end()) return std::nullopt;
  return *it;
}

// A broken accounts.json is replaced only once its bytes are safe in accounts.json.bad.
Result<void> writable(const AccountsLoad& load) {
  if (!load.keep_aside_error) return {};
  return err("accounts.json is not readable and could not be kept aside (" +
             *load.keep_aside_error + "); nothing was changed");
}

// Answers true, false, or null for unknown. The error is looked at before the data because a
// failed read keeps the last good data: an account with data and a timeout error gives null, not
// true. The caller holds the state lock.
Json signed_in_of(const Account& a, AccountStateMap& map) {
  const AccountState* s = find_account_by_id(map, a.id);
  if (s == nullptr) return nullptr;
  if (s->error) {
    const bool out = a.tool == AccountTool::claude ? *s->error == providers::kClaudeNotSignedIn
                                                   : matches_not_signed_in(*s->error);
    return out ? Json(false) : Json(nullptr);
  }
  return s->data ? Json(true) : Json(nullptr);
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The tool's sign-out with the account's folder, at most env.sign_out_limit; its outcome is not
// examined beyond whether it finished.
asio::awaitable<bool> sign_out(AccountsEnv env, fs::path data_dir, Account account,
                               std::string program) {
  platform::RunRequest request;
  request.spec.argv = {std::move(program)};
  if (account.tool == AccountTool::claude) {
    request.spec.argv.insert(request.spec.argv.end(), {"auth", "logout"});
  } else {
    request.spec.argv.emplace_back("logout");
  }
  request.spec.cwd = env.engine->paths.temp_dir();
  providers::keep_base_env(request.spec);
  request.spec.add.push_back(account_env(data_dir, account));
  request.timeout = env.sign_out_limit;
  request.out_limits = {0, 0};
  request.err_limits = {0, 0};
  try {
    auto outcome = co_await env.procs().run(std::move(request));
    // The exit code is not looked at, so true means the process ran and ended in time, not that
    // the sign-out worked.
    co_return outcome.ok() && !outcome->timed_out;
  } catch (...) {
    co_return false;
  }
}

// Resolves the folder and deletes it when it is one of ours.
Result<void> delete_account_folder(const fs::path& data_dir, const std::string& id) {
  const fs::path folder = account_dir(data_dir, id);
  std::error_code ec;
  // A missing folder counts as deleted, so a removal that failed after this step can be repeated.
  if (!fs::exists(folder, ec)) return {};
  const fs::path root = fs::canonical(data_dir / "accounts", ec);
  if (ec) return err(ec.message());
  const fs::path real = fs::canonical(folder, ec);
  if (ec) return err(ec.message());
  // Both paths are resolved first, so links and dot segments are judged by where they lead: an id
  // of ".." resolves to the data folder, whose parent is not the accounts root, and is refused, as
  // is a link to a folder elsewhere.
  if (real.parent_path() != root || real.filename() != id) {
    return err("account folder is not Brimwick's");
  }
  fs::remove_all(real, ec);
  if (ec) return err(ec.message());
  return {};
}

}  // namespace

Result<LoginCommand> account_login_command(AccountTool tool) {
  auto program = program_of(tool);
  if (!program) return Error{program.error()};
  if (tool == AccountTool::claude) return LoginCommand{*program, {"auth", "login", "--claudeai"}};
  return LoginCommand{*program, {"login"}};
}

Result<void> open_account_login(const AccountsEnv& env, const fs::path& data_dir,
                                const Account& account) {
  auto login = account_login_command(account.tool);
  if (!login) return Error{login.error()};
  return open_login_console(login->program, login->args, account_env(data_dir, account),
                            env.procs());
}

asio::awaitable<Result<std::string>> accounts_state(AccountsEnv env) {
  engine::Engine& e = *env.engine;
  // Read before the state lock is taken, because that lock must not be held together with the
  // accounts file lock.
  const std::vector<Account> list = read_accounts(data_dir_of(env), log_to(e));
  Json items = Json::array();
  {
    auto held = env.states->lock();
    for (const Account& a : list) {
      items.push_back(Json{{"id", a.id},
                           {"tool", std::string(tool_name(a.tool))},
                           {"email", optional_text(a.email)},
                           {"plan", optional_text(a.plan)},
                           {"signedIn", signed_in_of(a, held.value)}});
    }
  }
  std::optional<std::string> claude_email;
  std::optional<std::string> codex_email;
  {
    auto cache = e.state.lock_sign_in_cache();
    if (cache.value.claude) claude_email = cache.value.claude->email;
    if (cache.value.codex) codex_email = cache.value.codex->email;
  }
  const Json reply{
      {"list", std::move(items)},
      {"defaults",
       Json{{"claude", optional_text(claude_email)}, {"codex", optional_text(codex_email)}}},
      {"installed", Json{{"claude", providers::find_claude_exe().has_value()},
                         {"codex", providers::find_codex_exe().ok()}}},
      {"max", kMaxAccountsPerTool},
  };
  co_return json::write(reply);
}

asio::awaitable<Result<std::string>> account_add(AccountsEnv env, std::string tool_text) {
  engine::Engine& e = *env.engine;
  const auto tool = tool_from_name(tool_text);
  if (!tool) co_return err("unknown tool");
  // Checked before anything is stored, so a tool that is not installed leaves no account behind.
  if (auto login = account_login_command(*tool); !login) co_return Error{login.error()};
  const fs::path data_dir = data_dir_of(env);
  if (data_dir.empty()) co_return err("there is no data folder to keep accounts in");

  Account account;
  account.tool = *tool;
  account.added = e.clock.unix_millis();
  {
    // Load, choice of id and write stay under one lock, or two adds at once could pick the same id
    // or overwrite each other's entry.
    std::lock_guard hold(accounts_file_lock());
    AccountsLoad load = load_accounts(data_dir, log_to(e));
    if (auto ok = writable(load); !ok) co_return Error{ok.error()};
    // Takes the lowest free number from 2 up, so ids are reused: with -2 and -4 stored, the new
    // account gets -3. With a maximum of 4 the loop tries 2 to 5; an id still empty afterwards
    // means the tool has no number left.
    for (int n = 2; n <= 1 + kMaxAccountsPerTool && account.id.empty(); ++n) {
      std::string id = std::string(tool_name(*tool)) + "-" + std::to_string(n);
      if (!find_stored(load.list, id)) account.id = std::move(id);
    }
    if (account.id.empty()) co_return err("too many accounts");
    if (auto folder = make_account_dir(data_dir, account.id); !folder) {
      co_return Error{folder.error()};
    }
    load.list.push_back(account);
    if (auto written = write_accounts(data_dir, load.list); !written) {
      co_return Error{written.error()};
    }
  }
  engine::engine_poll_log(e, "account added " + account.id);
  if (auto opened = open_account_login(env, data_dir, account); !opened) {
    co_return Error{opened.error()};
  }
  engine::spawn_refresh(e);
  co_return json::write(Json{{"id", account.id}});
}

asio::awaitable<Result<std::string>> account_login(AccountsEnv env, std::string id) {
  const fs::path data_dir = data_dir_of(env);
  auto account = find_stored(read_accounts(data_dir, log_to(*env.engine)), id);
  if (!account) co_return err(std::string(kNoSuchAccount));
  {
    auto held = env.states->lock();
    // Marking it signed out makes the next successful check count as a new sign-in, which forces a
    // read if the last error was "not signed in". An account that no cycle has handled yet has no
    // entry to mark.
    if (AccountState* s = find_account_by_id(held.value, id)) s->sign_in = SignIn::signed_out;
  }
  if (auto opened = open_account_login(env, data_dir, *account); !opened) {
    co_return Error{opened.error()};
  }
  co_return std::string("null");
}

asio::awaitable<Result<std::string>> account_remove(AccountsEnv env, std::string id) {
  engine::Engine& e = *env.engine;
  const fs::path data_dir = data_dir_of(env);
  auto account = find_stored(read_accounts(data_dir, log_to(e)), id);
  if (!account) co_return err(std::string(kNoSuchAccount));

  // Before the file lock: a slow sign-out must not hold up other account changes.
  if (auto program = program_of(account->tool)) {
    // Runs while the account's folder still exists, since the tool is pointed at it. An unfinished
    // sign-out is logged and the removal goes on.
    const bool finished = co_await sign_out(env, data_dir, *account, std::move(*program));
    if (!finished) engine::engine_poll_log(e, "account " + id + ": sign-out did not finish");
  }

  {
    std::lock_guard hold(accounts_file_lock());
    // Loaded again because the list may have changed during the sign-out; an account removed
    // meanwhile ends as not found.
    AccountsLoad load = load_accounts(data_dir, log_to(e));
    if (auto ok = writable(load); !ok) co_return Error{ok.error()};
    const auto removed = std::erase_if(load.list, [&](const Account& a) { return a.id == id; });
    if (removed == 0) co_return err(std::string(kNoSuchAccount));
    // Deleted before the list is written: if deletion fails, the entry stays listed and the
    // removal can be repeated.
    if (auto deleted = delete_account_folder(data_dir, id); !deleted) {
      co_return Error{deleted.error()};
    }
    if (auto written = write_accounts(data_dir, load.list); !written) {
      co_return Error{written.error()};
    }
  }
  std::error_code ec;
  // account_add reuses ids, so the cached reading and the state entry must go, or a later account
  // with this id could show them. A failure to remove the file is ignored.
  fs::remove(engine::cache_file_path(data_dir, id), ec);
  {
    auto held = env.states->lock();
    held.value.erase(id);
  }
  engine::engine_poll_log(e, "account removed " + id);
  engine::spawn_refresh(e);
  co_return std::string("null");
}

asio::awaitable<Result<std::string>> codex_login(AccountsEnv env) {
  auto program = program_of(AccountTool::codex);
  if (!program) co_return Error{program.error()};
  // No account variable is passed, so this login is not tied to an extra account's folder.
  if (auto opened = open_login_console(*program, {"login"}, std::nullopt, env.procs()); !opened) {
    co_return Error{opened.error()};
  }
  co_return std::string("null");
}

}  // namespace aviary::accounts
