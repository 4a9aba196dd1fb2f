#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "accounts/account_reads.h"
#include "accounts/account_state.h"
#include "accounts/accounts_file.h"
#include "engine/engine_fixture.h"
#include "providers/codex_app_server.h"
#include "providers/tool_fixture.h"
#include "support/scratch.h"

namespace aviary::accounts::testing {

using namespace std::chrono_literals;

inline Account acct(std::string id, AccountTool tool, std::int64_t added = 0,
                    std::optional<std::string> email = std::nullopt,
                    std::optional<std::string> plan = std::nullopt) {
  return Account{std::move(id), tool, added, std::move(email), std::move(plan)};
}

// The records of a file written as NUL-ended entries (the fake terminal's argv).
inline std::vector<std::string> nul_split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\0', at);
    out.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// An engine with the accounts branch installed and switched on, the fake tools on PATH, and the
// fake terminal as the login console.
class AccountsFixture {
 public:
  AccountsFixture() {
    providers::clear_codex_path_cache();
    env_.states = &states_;
    env_.sign_out_limit = 3s;
    env_.sign_in_check_limit = 5s;
    env_.engine = &fx_.engine();
    install_account_hooks(fx_.engine(), env_);
    fx_.state().accounts_enabled = true;
    std::filesystem::create_directories(fx_.engine().paths.temp_dir());
  }

  // Account tasks, and the cycles they start, must be over before the engine fixture goes: its
  // timers die before its runtime's threads are joined.
  ~AccountsFixture() {
    settle();
    providers::clear_codex_path_cache();
  }

  // Waits until no account task and no cycle runs, nor is about to.
  void settle() {
    int calm = 0;
    for (int i = 0; i < 50 && calm < 3; ++i) {
      (void)fx_.settle_until([&] { return !any_task_running() && !fx_.busy(); });
      fx_.wait_quiet();
      calm = !any_task_running() && !fx_.busy() ? calm + 1 : 0;
    }
  }

  engine::testing::EngineFixture& fx() { return fx_; }
  AccountsEnv env() const { return env_; }
  AccountStates& states() { return states_; }
  providers::testing::ToolHome& tools() { return tools_; }
  std::filesystem::path data() { return fx_.data_dir(); }
  std::filesystem::path terminal_log() const { return tools_.root() / "terminal.log"; }

  template <class T>
  T await(asio::awaitable<T> op) {
    return providers::testing::await_on(fx_.engine().runtime, std::move(op));
  }
  void await(asio::awaitable<void> op) {
    asio::co_spawn(fx_.engine().runtime.executor(), std::move(op), asio::use_future).get();
  }

  void store(const std::vector<Account>& list) {
    ASSERT_TRUE(write_accounts(data(), list).ok());
    for (const auto& a : list) std::filesystem::create_directories(account_dir(data(), a.id));
  }
  // A file in the account's own folder, read by the fake tools through their variable.
  void put(const std::string& id, const std::string& name, const std::string& text) {
    aviary::testing::write_file(account_dir(data(), id) / name, text);
  }

  // A copy of the account's state, default when it has none.
  AccountState state(const std::string& id) {
    auto held = states_.lock();
    if (AccountState* s = find_account_by_id(held.value, id)) return *s;
    return {};
  }
  bool has_state(const std::string& id) {
    auto held = states_.lock();
    return find_account_by_id(held.value, id) != nullptr;
  }
  bool until(const std::function<bool()>& pred) { return fx_.settle_until(pred); }
  bool idle(const std::string& id) {
    return until([&] {
      auto s = state(id);
      return !s.read_in_flight && !s.check_pending;
    });
  }
  bool any_task_running() {
    auto held = states_.lock();
    for (auto& [id, s] : held.value) {
      if (s.read_in_flight || s.check_pending) return true;
    }
    return fx_.state().claude.info_check_running.load();
  }

 private:
  // States first: a task ended by the runtime's stop still clears its flag in them.
  AccountStates states_;
  providers::testing::ToolHome tools_;
  aviary::testing::EnvGuard terminal_{"TERMINAL", providers::testing::fakes_dir() + "/terminal"};
  aviary::testing::EnvGuard terminal_log_{"FAKE_TERMINAL_LOG",
                                          (tools_.root() / "terminal.log").string()};
  aviary::testing::EnvGuard terminal_run_{"FAKE_TERMINAL_RUN", std::nullopt};
  aviary::testing::EnvGuard terminal_exit_{"FAKE_TERMINAL_EXIT", std::nullopt};
  engine::testing::EngineFixture fx_;
  AccountsEnv env_;
};

}  // namespace aviary::accounts::testing
