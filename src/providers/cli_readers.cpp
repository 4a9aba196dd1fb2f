#include "providers/cli_readers.h"

#include "engine/triggers.h"
#include "providers/claude_auth.h"
#include "providers/claude_usage.h"
#include "providers/codex_app_server.h"

namespace aviary::providers {

namespace {

using namespace std::chrono_literals;

constexpr auto kInfoCheckLimit = 20s;
constexpr auto kClaudeInfoMaxAge = 1800s;
constexpr auto kCodexNoEmailMaxAge = 300s;
constexpr auto kCodexEmailMaxAge = 1800s;

platform::Processes& processes_of(const CliReaderOptions& options) {
  return options.processes ? *options.processes : platform::system_processes();
}

json::Json text_or_null(const std::optional<std::string>& text) {
  return text ? json::Json(*text) : json::Json(nullptr);
}

}  // namespace

bool codex_account_check_due(const std::optional<engine::SignInEntry>& entry,
                             engine::SteadyTime now) {
  if (!entry) return true;
  const auto age = now - entry->checked_at;
  return entry->email ? age > kCodexEmailMaxAge : age > kCodexNoEmailMaxAge;
}

asio::awaitable<Result<json::Json>> codex_direct_reader(engine::Engine& engine,
                                                        engine::ReadRequest request,
                                                        CliReaderOptions options) {
  bool check = false;
  if (engine.state.accounts_enabled && options.has_codex_account &&
      options.has_codex_account(request.data_dir)) {
    auto held = engine.state.lock_sign_in_cache();
    check = codex_account_check_due(held.value.codex, engine.clock.steady_now());
  }
  CodexReadOptions read;
  read.account_check = check;
  read.processes = &processes_of(options);
  auto answer = co_await fetch_codex_usage(std::move(read));
  if (!answer) co_return Error{answer.error()};
  if (check && (answer->email || answer->plan)) {
    auto held = engine.state.lock_sign_in_cache();
    held.value.codex = engine::SignInEntry{answer->email, answer->plan, engine.clock.steady_now()};
  }
  co_return std::move(answer->rate_limits);
}

void install_cli_readers(engine::Engine& engine, CliReaderOptions options) {
  // The table keeps these functions for the engine's life; each returns a coroutine whose
  // parameters are copies, so nothing it uses dies with a closure.
  engine.readers[engine::kClaude] = [processes = options.processes](engine::Engine& e,
                                                                    engine::ReadRequest) {
    ClaudeRunOptions run;
    run.processes = processes;
    run.clock = &e.clock;
    return fetch_claude_usage_cli(std::nullopt, std::move(run));
  };
  engine.readers[engine::kCodex] = [options](engine::Engine& e, engine::ReadRequest request) {
    return codex_direct_reader(e, std::move(request), options);
  };
  engine.hooks.claude_signed_in = [processes = options.processes](engine::Engine&,
                                                                  std::chrono::milliseconds limit) {
    return claude_signed_in(limit, processes ? *processes : platform::system_processes());
  };
  engine.hooks.claude_lowest_left_pct = [](const json::Json& value) {
    return claude_lowest_left_pct(value);
  };
}

asio::awaitable<void> claude_account_info_check(engine::Engine& engine, CliReaderOptions options) {
  bool web = false;
  try {
    auto auth = co_await claude_auth_status(std::nullopt, kInfoCheckLimit, processes_of(options));
    web = auth && auth->sign_in == ClaudeSignIn::web_account;
    engine::SignInEntry entry{std::nullopt, std::nullopt, engine.clock.steady_now()};
    if (web) {
      entry.email = auth->email;
      entry.plan = auth->plan;
    }
    engine.state.lock_sign_in_cache().value.claude = std::move(entry);
  } catch (...) {
    web = false;  // the entry stays as it was; the next cycle may check again
  }
  // Cleared before the refresh, so that the cycle it starts sees no check running.
  engine.state.claude.info_check_running = false;
  if (web) engine::spawn_refresh(engine);
}

bool start_claude_account_info_check(engine::Engine& engine, CliReaderOptions options) {
  {
    auto held = engine.state.lock_sign_in_cache();
    const auto& entry = held.value.claude;
    if (entry && engine.clock.steady_now() - entry->checked_at <= kClaudeInfoMaxAge) return false;
  }
  if (!find_claude_exe()) return false;
  if (engine.state.claude.info_check_running.exchange(true)) return false;
  rt::spawn_detached(engine.runtime.executor(),
                     claude_account_info_check(engine, std::move(options)));
  return true;
}

json::Json account_info_json(const std::optional<engine::SignInEntry>& entry) {
  if (!entry) return nullptr;
  return json::Json{{"email", text_or_null(entry->email)}, {"plan", text_or_null(entry->plan)}};
}

}  // namespace aviary::providers
