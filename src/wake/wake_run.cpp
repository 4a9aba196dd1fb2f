#include "wake/wake_run.h"

#include <algorithm>

#include <asio/experimental/awaitable_operators.hpp>

#include "wake/classify.h"
#include "wake/command_lines.h"
#include "wake/models.h"

namespace aviary::wake {

namespace {

bool has(const std::vector<StartTarget>& list, StartTarget target) {
  return std::find(list.begin(), list.end(), target) != list.end();
}

asio::awaitable<std::vector<std::string>> antigravity_models(
    const std::vector<StartTarget>& requested, const WakeContext& context) {
  if (!context.antigravity_exe || (!has(requested, StartTarget::antigravity_gemini) &&
                                   !has(requested, StartTarget::antigravity_claude))) {
    co_return std::vector<std::string>{};
  }
  const CliRun listing = co_await spawn_cli(*context.antigravity_exe, kAntigravityListingArgs,
                                            std::nullopt, context.limits.listing);
  const auto* finished = std::get_if<CliFinished>(&listing);
  if (finished == nullptr || finished->code != 0) co_return std::vector<std::string>{};
  co_return parse_model_listing(finished->stdout_text);
}

}  // namespace

asio::awaitable<std::vector<TargetResult>> wake_default_targets(std::vector<StartTarget> requested,
                                                                const WakeContext& context) {
  const auto models = co_await antigravity_models(requested, context);
  const auto gemini =
      antigravity_wake_args(pick_antigravity_model(StartTarget::antigravity_gemini, models));
  const auto claude =
      antigravity_wake_args(pick_antigravity_model(StartTarget::antigravity_claude, models));

  using namespace asio::experimental::awaitable_operators;
  auto [a, b, c, d] = co_await (
      run_wake_attempts(StartTarget::claude_code, requested, context.claude_exe, claude_wake_args(),
                        context.limits) &&
      run_wake_attempts(StartTarget::codex, requested, context.codex_exe, {}, context.limits) &&
      run_wake_attempts(StartTarget::antigravity_gemini, requested, context.antigravity_exe, gemini,
                        context.limits) &&
      run_wake_attempts(StartTarget::antigravity_claude, requested, context.antigravity_exe, claude,
                        context.limits));
  std::vector<TargetResult> results;
  for (auto* r : {&a, &b, &c, &d}) {
    if (!*r) continue;
    if (results.empty()) results.reserve(4);
    results.push_back(std::move(**r));
  }
  co_return results;
}

asio::awaitable<TargetResult> wake_account_target(AccountTarget target,
                                                  const WakeContext& context) {
  const std::string& id = target.first;
  const StartTarget tool = target.second;
  const auto run = std::find_if(context.account_runs.begin(), context.account_runs.end(),
                                [&](const AccountRun& r) { return r.account == id; });
  TargetResult result;
  if (run == context.account_runs.end()) {
    result = not_ready_result(tool);
  } else {
    AccountVariable variable{run->env_var, run->home.string()};
    if (tool == StartTarget::codex) {
      result = co_await run_codex_attempts(run->exe, std::move(variable), context.limits);
    } else {
      const CliRun cli = co_await spawn_cli(run->exe, claude_wake_args(), std::move(variable),
                                            context.limits.wake);
      result = result_from_run(tool, cli);
    }
  }
  result.account = id;
  co_return result;
}

asio::awaitable<std::vector<TargetResult>> wake_target(std::vector<StartTarget> requested,
                                                       std::vector<AccountTarget> accounts,
                                                       const WakeContext& context) {
  std::vector<TargetResult> results;
  if (!requested.empty()) results = co_await wake_default_targets(std::move(requested), context);
  for (auto& account : accounts) {
    results.push_back(co_await wake_account_target(std::move(account), context));
  }
  co_return results;
}

}  // namespace aviary::wake
