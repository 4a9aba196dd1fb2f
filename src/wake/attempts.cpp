#include "wake/attempts.h"

#include <algorithm>

#include "wake/classify.h"
#include "wake/command_lines.h"
#include "wake/models.h"

namespace aviary::wake {

asio::awaitable<TargetResult> run_codex_attempts(std::string exe,
                                                 std::optional<AccountVariable> account,
                                                 WakeLimits limits) {
  const CliRun first = co_await spawn_cli(exe, codex_first_wake_args(), account, limits.wake);
  const auto* finished = std::get_if<CliFinished>(&first);
  if (finished == nullptr || finished->code == 0)
    co_return result_from_run(StartTarget::codex, first);
  const std::string text = combined_text(*finished);
  if (classify_wake_output(text) != WakeReason::model_unsupported) {
    co_return result_from_run(StartTarget::codex, first);
  }
  const auto refused = refused_model_name(text);

  const CliRun listing = co_await spawn_cli(exe, kCodexListingArgs, account, limits.listing);
  std::vector<std::string> models;
  if (const auto* listed = std::get_if<CliFinished>(&listing); listed && listed->code == 0) {
    models = parse_codex_models(listed->stdout_text);
  }
  const auto model = pick_codex_model(models, refused);
  if (!model) co_return result_from_run(StartTarget::codex, first);

  const CliRun retry = co_await spawn_cli(exe, codex_wake_args(*model), account, limits.wake);
  TargetResult result = result_from_run(StartTarget::codex, retry);
  result.model = *model;
  if (result.outcome != WakeOutcome::exit || !result.reason) {
    result.reason = WakeReason::model_unsupported;
  }
  co_return result;
}

asio::awaitable<std::optional<TargetResult>> run_wake_attempts(StartTarget target,
                                                               std::vector<StartTarget> requested,
                                                               std::optional<std::string> exe,
                                                               std::vector<std::string> args,
                                                               WakeLimits limits) {
  if (std::find(requested.begin(), requested.end(), target) == requested.end()) {
    co_return std::nullopt;
  }
  if (!exe) co_return not_ready_result(target);
  if (target == StartTarget::codex) {
    co_return co_await run_codex_attempts(std::move(*exe), std::nullopt, limits);
  }
  const CliRun run =
      co_await spawn_cli(std::move(*exe), std::move(args), std::nullopt, limits.wake);
  co_return result_from_run(target, run);
}

}  // namespace aviary::wake
