/*
 * Reads the usage of each extra account and checks its sign-in, in detached tasks started by the
 * refresh cycle. account_cycle finds or creates the state of each visible account, sets an
 * in-flight flag, spawns the task and builds the snapshot from what the state holds at that
 * moment. The tasks do their slow tool runs without the state lock, then store the outcome under
 * it and may start another cycle to show it. An entry can vanish while a task runs, so tasks look
 * it up again by id instead of keeping a pointer.
 */
#include "accounts/account_reads.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "engine/caches.h"
#include "engine/settings.h"
#include "engine/triggers.h"
#include "errreport/scrub.h"
#include "platform/data_folder.h"
#include "providers/claude_auth.h"
#include "providers/claude_usage.h"
#include "providers/cli_readers.h"
#include "providers/codex_app_server.h"
#include "util/files.h"
#include "util/json_read.h"

namespace aviary::accounts {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Clears one in-flight flag of an account on every way out of its task, a thrown or destroyed
// frame included; the normal path clears it itself together with the outcome and disarms this.
class FlagGuard {
 public:
  // The flag is a member pointer, so one class serves both read_in_flight and check_pending. The
  // id is kept rather than an entry pointer because the account may be removed meanwhile.
  FlagGuard(AccountStates* states, std::string id, bool AccountState::*flag)
      : states_(states), id_(std::move(id)), flag_(flag) {}
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;
  // Takes the state lock, so it must not run while the same thread holds it; the mutex is not
  // recursive.
  ~FlagGuard() {
    if (!armed_) return;
    auto held = states_->lock();
    if (AccountState* s = find_account_by_id(held.value, id_)) s->*flag_ = false;
  }
  // Under the state lock.
  void clear(AccountState& s) {
    s.*flag_ = false;
    armed_ = false;
  }
  void clear_now() {
    if (!armed_) return;
    auto held = states_->lock();
    if (AccountState* s = find_account_by_id(held.value, id_)) clear(*s);
    armed_ = false;
  }

 private:
  AccountStates* states_;
  std::string id_;
  bool AccountState::*flag_;
  bool armed_ = true;
};

// value is set on success and error on failure. Only a Codex read fills email and plan; a Claude
// account's come from the sign-in check.
struct ReadOutcome {
  std::optional<json::Json> value;
  std::string error;
  std::optional<std::string> email;
  std::optional<std::string> plan;
};

asio::awaitable<ReadOutcome> read_account(AccountsEnv env, fs::path data_dir, Account account) {
  ReadOutcome out;
  std::optional<providers::EnvPair> variable = account_env(data_dir, account);
  if (account.tool == AccountTool::codex) {
    providers::CodexReadOptions options;
    options.extra = std::move(variable);
    options.processes = env.processes;
    auto answer = co_await providers::fetch_codex_usage(std::move(options));
    if (!answer) {
      out.error = answer.error();
      co_return out;
    }
    out.value = std::move(answer->rate_limits);
    out.email = std::move(answer->email);
    out.plan = std::move(answer->plan);
    co_return out;
  }
  // Behind every other Claude Code, Grok, Copilot and Kiro run.
  rt::Permit permit = co_await env.engine->state.cli_semaphore.acquire();
  providers::ClaudeRunOptions options;
  options.processes = env.processes;
  options.clock = &env.engine->clock;
  auto answer = co_await providers::fetch_claude_usage_cli(std::move(variable), options);
  if (answer) {
    out.value = std::move(*answer);
  } else {
    out.error = answer.error();
  }
  co_return out;
}

// Any missing or malformed part of the file gives no value instead of an error. ok_at may already
// be set when `data` is missing, so the caller must test the value before using the time.
std::optional<json::Json> cached_value(const fs::path& path, std::uint64_t& ok_at) {
  auto bytes = files::read_all(path);
  if (!bytes) return std::nullopt;
  auto doc = json::parse(*bytes);
  if (!doc || !doc->is_object() || !doc->contains("at")) return std::nullopt;
  auto at = json::as_i64((*doc)["at"], "at");
  if (!at || *at < 0) return std::nullopt;
  ok_at = static_cast<std::uint64_t>(*at);
  if (!doc->contains("data")) return std::nullopt;
  return (*doc)["data"];
}

void load_cache_once(AccountState& s, const fs::path& data_dir, const std::string& id) {
  if (s.cache_loaded) return;
  // Marked before the attempt, so a missing or broken cache file is not read again at every cycle.
  s.cache_loaded = true;
  if (auto path = platform::data_file(data_dir, "last-" + id + ".json")) {
    std::uint64_t at = 0;
    s.data = cached_value(*path, at);
    if (s.data) s.ok_at = at;
  }
}

bool claude_read_due(const AccountState& s, std::int64_t now_ms, engine::SteadyTime steady_now) {
  if (s.force_read) return true;
  std::optional<double> lowest;
  if (s.data) lowest = providers::claude_lowest_left_pct(*s.data);
  const std::int64_t interval = engine::claude_read_interval_ms(lowest);
  // Without data the last good time counts as 0, so the age is the full Unix time in milliseconds.
  // With data, ok_at 1,000,000 and now 1,300,000 give an age of 300,000 ms.
  const std::int64_t age = now_ms - static_cast<std::int64_t>(s.data ? s.ok_at : 0);
  std::optional<milliseconds> elapsed;
  if (s.failed_at) elapsed = std::chrono::duration_cast<milliseconds>(steady_now - *s.failed_at);
  return engine::fetch_due(age, elapsed, s.fails, interval);
}

}  // namespace

providers::EnvPair account_env(const fs::path& data_dir, const Account& account) {
  return {std::string(account_variable(account.tool)), account_dir(data_dir, account.id).string()};
}

asio::awaitable<void> fetch_account_usage(AccountsEnv env, fs::path data_dir, Account account) {
  FlagGuard guard(env.states, account.id, &AccountState::read_in_flight);
  engine::Engine& e = *env.engine;
  ReadOutcome outcome;
  try {
    outcome = co_await read_account(env, data_dir, account);
  } catch (const std::exception& ex) {
    outcome.error = std::string(tool_name(account.tool)) + ": read failed (" + ex.what() + ")";
  }

  bool refresh = false;
  std::optional<std::string> log_line;
  {
    auto held = env.states->lock();
    // No entry: the account was removed while it was being read.
    AccountState* s = find_account_by_id(held.value, account.id);
    // Leaving here releases the state lock first, as the inner scope ends before the guard's
    // destructor takes the lock again.
    if (s == nullptr) co_return;
    if (!outcome.value) {
      const std::uint32_t n = s->fails + 1;
      log_line = "account " + account.id + "=err fails=" + std::to_string(n) + " " +
                 errreport::scrub_cli_error(outcome.error);
      // data and ok_at are left alone, so the last good reading stays available beside the error.
      s->error = outcome.error;
      s->failed_at = e.clock.steady_now();
      s->fails = n;
    } else {
      const std::int64_t at = e.clock.unix_millis();
      if (auto path = platform::data_file(data_dir, "last-" + account.id + ".json")) {
        if (auto stored = engine::store_source_cache(*path, *outcome.value, at); !stored) {
          engine::engine_note_error(e, "cache-write", stored.error());
        }
      }
      // Worked out before the fields below are overwritten. Codex is read at every cycle, so a new
      // cycle after each good read would never stop; it gets one only for its first data or after
      // an error. Claude reads are held back by claude_read_due, so each good one may start a
      // cycle.
      refresh = !s->data || s->error || account.tool == AccountTool::claude;
      s->ok_at = static_cast<std::uint64_t>(std::max<std::int64_t>(0, at));
      s->data = std::move(outcome.value);
      s->error.reset();
      s->fails = 0;
      s->sign_in = SignIn::unchecked;
    }
  }
  if (log_line) {
    engine::engine_poll_log(e, *log_line);
    engine::engine_note_error(e, std::string(tool_name(account.tool)) + "-account-read",
                              outcome.error);
  } else if (outcome.email || outcome.plan) {
    update_account_identity(data_dir, account.id, outcome.email, outcome.plan,
                            [&e](std::string_view line) { engine::engine_poll_log(e, line); });
  }
  // The read counts as running until its log, report and identity are written, so that whoever
  // waits for it to end sees them; the follow-up cycle starts right after.
  guard.clear_now();
  if (refresh) engine::spawn_refresh(e);
}

asio::awaitable<void> check_account_sign_in(AccountsEnv env, fs::path data_dir, Account account) {
  FlagGuard guard(env.states, account.id, &AccountState::check_pending);
  engine::Engine& e = *env.engine;
  std::optional<providers::ClaudeAuth> auth;
  try {
    auth = co_await providers::claude_auth_status(account_env(data_dir, account),
                                                  env.sign_in_check_limit, env.procs());
  } catch (...) {
    // A check that cannot be made changes nothing but the pending flag.
  }
  if (!auth) co_return;
  const bool web = auth->sign_in == engine::ClaudeSignIn::web_account;
  if (web) {
    update_account_identity(data_dir, account.id, auth->email, auth->plan,
                            [&e](std::string_view line) { engine::engine_poll_log(e, line); });
  }
  bool read_now = false;
  {
    auto held = env.states->lock();
    AccountState* s = find_account_by_id(held.value, account.id);
    if (s == nullptr) co_return;
    const SignIn old = s->sign_in;
    s->sign_in = web ? SignIn::signed_in : SignIn::signed_out;
    // Only the change to signed in forces a read. If that read again fails as not signed in,
    // sign_in stays signed_in, so the next check does not force another one in a loop.
    if (web && old != SignIn::signed_in && s->error == providers::kClaudeNotSignedIn) {
      s->fails = 0;
      s->force_read = true;
      read_now = true;
    }
    guard.clear(*s);
  }
  if (read_now) {
    engine::engine_poll_log(e, "account " + account.id + ": signed in, reading now");
    engine::spawn_refresh(e);
  }
}

void spawn_account_sign_in_check(AccountsEnv env, fs::path data_dir, Account account) {
  rt::spawn_detached(env.engine->runtime.executor(),
                     check_account_sign_in(env, std::move(data_dir), std::move(account)));
}

engine::AccountsPart account_cycle(AccountsEnv env, std::int64_t now_ms,
                                   const json::Json& settings) {
  engine::Engine& e = *env.engine;
  engine::AccountsPart part;
  part.account_default = json::Json(nullptr);
  const fs::path data_dir = platform::app_data_dir(e.paths);
  const std::vector<Account> list =
      read_accounts(data_dir, [&e](std::string_view line) { engine::engine_poll_log(e, line); });
  if (list.empty()) return part;

  const engine::SteadyTime steady_now = e.clock.steady_now();
  bool has_claude = false;
  bool has_codex = false;
  {
    auto held = env.states->lock();
    for (const Account& account : list) {
      const bool claude = account.tool == AccountTool::claude;
      has_claude = has_claude || claude;
      has_codex = has_codex || !claude;
      // A hidden tool's account gets no state, read or snapshot entry, though it has already
      // counted for has_claude or has_codex.
      if (engine::provider_visibility(settings, tool_name(account.tool)) ==
          engine::Visibility::hide) {
        continue;
      }
      AccountState& s = held.value[account.id];
      load_cache_once(s, data_dir, account.id);

      const bool due = !claude || claude_read_due(s, now_ms, steady_now);
      if (due && !s.read_in_flight) {
        // Set under the lock before the task starts, so the next cycle cannot start a second read.
        // A force_read that arrives during a running read is not lost: it stays set until a cycle
        // starts the next one.
        s.read_in_flight = true;
        s.force_read = false;
        rt::spawn_detached(e.runtime.executor(), fetch_account_usage(env, data_dir, account));
      }
      // A read started just above puts the check off to a later cycle. The check is wanted after a
      // "not signed in" error, or when an account has data but neither a known email nor a
      // confirmed sign-in.
      if (claude && !s.read_in_flight && !s.check_pending &&
          (s.error == providers::kClaudeNotSignedIn ||
           (!account.email && s.data && s.sign_in != SignIn::signed_in))) {
        s.check_pending = true;
        spawn_account_sign_in_check(env, data_dir, account);
      }

      engine::AccountReading reading;
      reading.id = account.id;
      reading.tool = std::string(tool_name(account.tool));
      reading.email = account.email;
      reading.plan = account.plan;
      if (s.error) reading.error = engine::card_error_text(*s.error);
      if (s.data) {
        // Whole seconds, held at 0 if the clock was set back: ok_at 1,000,000 and now 1,090,500
        // give 90. ageSeconds goes into the reading's copy, not the stored data.
        const std::int64_t age =
            std::max<std::int64_t>(0, (now_ms - static_cast<std::int64_t>(s.ok_at)) / 1000);
        reading.data = *s.data;
        if (claude && reading.data->is_object()) (*reading.data)["ageSeconds"] = age;
        reading.age_s = age;
      }
      part.accounts.push_back(std::move(reading));
    }
  }
  if (part.accounts.empty()) return part;

  std::optional<engine::SignInEntry> claude_entry;
  std::optional<engine::SignInEntry> codex_entry;
  {
    auto cache = e.state.lock_sign_in_cache();
    // Copied before the info check below starts, so what that check finds shows in a later cycle
    // at the earliest.
    claude_entry = cache.value.claude;
    codex_entry = cache.value.codex;
  }
  if (has_claude) {
    providers::CliReaderOptions options;
    options.processes = env.processes;
    (void)providers::start_claude_account_info_check(e, options);
  }
  part.account_default = json::Json{
      {"claude", has_claude ? providers::account_info_json(claude_entry) : json::Json(nullptr)},
      {"codex", has_codex ? providers::account_info_json(codex_entry) : json::Json(nullptr)},
  };
  return part;
}

void force_account_reads(AccountStates& states) {
  auto held = states.lock();
  // Reads nothing itself; the mark takes effect when a cycle next handles the account.
  for (auto& [id, s] : held.value) s.force_read = true;
}

void install_account_hooks(engine::Engine& engine, AccountsEnv env) {
  // Set before the hook copies env, or the hook would keep the caller's engine pointer.
  env.engine = &engine;
  engine.hooks.accounts = [env](engine::Engine&, std::int64_t now_ms, const json::Json& settings) {
    return account_cycle(env, now_ms, settings);
  };
  AccountStates* states = env.states;
  engine.hooks.force_account_reads = [states] { force_account_reads(*states); };
}

}  // namespace aviary::accounts
