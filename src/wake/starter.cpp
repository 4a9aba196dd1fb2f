/*
 * Works out which tools and accounts can be started, and takes a start request from its text to a
 * JSON reply. A request names either an account or a default tool; both paths check readiness,
 * take a guard against a second start of the same target, await the run, log it, ask for a new
 * usage read and reply. The two guards live in StarterEnv and are separate, so an account and the
 * default login of the same tool do not block each other. Readiness rests on the engine's last
 * errors and readings, the cached files and the executable probes.
 */
#include "wake/starter.h"

#include <algorithm>
#include <utility>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "accounts/accounts_file.h"
#include "engine/settings.h"
#include "platform/data_folder.h"
#include "platform/poll_log.h"
#include "providers/antigravity.h"
#include "providers/claude_usage.h"
#include "providers/codex_app_server.h"
#include "providers/detect.h"
#include "runtime/runtime.h"
#include "util/files.h"
#include "util/finally.h"
#include "util/json_read.h"
#include "wake/autostart_files.h"
#include "wake/schedule.h"

namespace aviary::wake {

namespace {

using json::Json;

// Claude errors are compared with this text exactly, while Codex errors go through
// accounts::matches_not_signed_in.
constexpr std::string_view kNotSignedIn = "not signed in";

bool hidden(const Json& settings, std::string_view id) {
  return engine::provider_visibility(settings, id) == engine::Visibility::hide;
}

// The `data` member is copied out, because the parsed document ends with this function. A missing
// file, bad JSON and a document without the member all give nothing.
std::optional<Json> read_cache_data(const std::filesystem::path& data_dir, std::string_view name) {
  auto bytes = files::read_all(data_dir / name);
  if (!bytes) return std::nullopt;
  auto doc = json::parse(*bytes);
  if (!doc) return std::nullopt;
  const Json* data = json::member(*doc, "data");
  if (data == nullptr) return std::nullopt;
  return *data;
}

bool codex_signed_out_text(const std::optional<std::string>& text) {
  return accounts::matches_not_signed_in(text.value_or(""));
}

}  // namespace

Probes system_probes() {
  Probes p;
  p.claude_exe = [] { return providers::find_claude_exe(); };
  p.codex_installed = [] { return providers::codex_installed(); };
  p.codex_exe = []() -> std::optional<std::string> {
    auto exe = providers::find_codex_exe();
    if (!exe) return std::nullopt;
    return *exe;
  };
  p.antigravity_exe = [] { return providers::antigravity_exe_path(); };
  p.antigravity_installed = [] { return providers::antigravity_installed(); };
  return p;
}

bool has_five_hour_window(const Json& data) {
  for (const char* w :
       {"/rateLimits/primary/windowDurationMins", "/rateLimits/secondary/windowDurationMins"}) {
    const Json::json_pointer ptr(w);
    // The path is tested first because at() throws when a part of it is missing.
    if (!data.is_object() || !data.contains(ptr)) continue;
    const Json& v = data.at(ptr);
    // 300 minutes are five hours. The text "300" and the float 300.0 do not match, and one
    // matching window of the two is enough.
    if (v.is_number_integer() && v.get<std::int64_t>() == 300) return true;
  }
  return false;
}

// A tool that is hidden or not installed keeps both its offer and its signed-out flag false, so it
// is never shown as signed out. Errors other than a missing sign-in do not withdraw an offer by
// themselves.
ToolReadiness tool_readiness(const StarterEnv& env, const std::filesystem::path& data_dir,
                             const Json& settings) {
  ToolReadiness r;
  const auto claude_error = env.engine->claude.error();
  if (!hidden(settings, "claude") && env.probes.claude_exe()) {
    if (claude_error && *claude_error == kNotSignedIn) {
      r.claude_signed_out = true;
    } else {
      // The lock is a temporary that ends with this statement, so the cache file below is not read
      // while it is held.
      bool reading = env.engine->last_claude.lock().reading.value.has_value();
      // The file is read only when there is no reading in memory; then data cached earlier is
      // enough for an offer.
      r.offers.claude_code = reading || read_cache_data(data_dir, "last-claude.json").has_value();
    }
  }
  const auto codex_error = env.engine->last_read_error(engine::kCodex);
  if (!hidden(settings, "codex") && env.probes.codex_installed()) {
    if (codex_signed_out_text(codex_error)) {
      r.codex_signed_out = true;
    } else {
      const auto data = read_cache_data(data_dir, "last-codex.json");
      // Cached data alone is not enough for Codex: it must also show a five-hour window.
      r.offers.codex = data && has_five_hour_window(*data);
    }
  }
  r.offers.antigravity = !hidden(settings, "antigravity") && env.probes.antigravity_exe();
  return r;
}

// Accounts of a hidden tool are left out entirely, while those whose tool is not installed are
// listed with both flags false. Callers can therefore meet an id that has no entry.
std::vector<AccountReadiness> account_readiness(const StarterEnv& env,
                                                const std::filesystem::path& data_dir,
                                                const Json& settings) {
  std::vector<AccountReadiness> out;
  if (!env.engine->accounts_enabled.load()) return out;
  const auto stored = accounts::read_accounts(data_dir);
  // Taken after the accounts file is read, and held through the loop because `state` points into
  // the locked data.
  auto states = env.accounts->lock();
  for (const auto& account : stored) {
    const bool codex = account.tool == accounts::AccountTool::codex;
    if (hidden(settings, codex ? "codex" : "claude")) continue;
    AccountReadiness r{account.id, false, false};
    const auto* state = accounts::find_account_by_id(states.value, account.id);
    const std::string text = state && state->error ? *state->error : std::string();
    const bool installed =
        codex ? env.probes.codex_installed() : env.probes.claude_exe().has_value();
    // Empty on purpose of the order: a missing executable is settled before the error text is
    // looked at, so an old sign-in error does not mark the account as signed out.
    if (!installed) {
    } else if (codex ? accounts::matches_not_signed_in(text) : text == kNotSignedIn) {
      r.signed_out = true;
    } else if (state && state->data) {
      // For a Claude account any data will do; a Codex account needs the five-hour window as well.
      r.ready = !codex || has_five_hour_window(*state->data);
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Readiness is worked out again here. An id that is unknown, not ready or without an executable is
// skipped silently, so the plan can be shorter than the request, or empty.
std::vector<AccountRun> plan_start_targets(const StarterEnv& env,
                                           const std::filesystem::path& data_dir,
                                           const Json& settings,
                                           const std::vector<AccountTarget>& requested) {
  const auto readiness = account_readiness(env, data_dir, settings);
  const auto stored = accounts::read_accounts(data_dir);
  std::vector<AccountRun> out;
  for (const auto& entry : requested) {
    // A named copy: clang 14 cannot capture a structured binding in a lambda.
    const auto& id = entry.first;
    const auto account =
        std::find_if(stored.begin(), stored.end(), [&](const auto& a) { return a.id == id; });
    if (account == stored.end()) continue;
    if (std::none_of(readiness.begin(), readiness.end(),
                     [&](const auto& r) { return r.account == id && r.ready; })) {
      continue;
    }
    const bool codex = account->tool == accounts::AccountTool::codex;
    const auto exe = codex ? env.probes.codex_exe() : env.probes.claude_exe();
    // Being installed and having a path are separate probes for Codex, so a ready account can
    // still end here.
    if (!exe) continue;
    out.push_back({account->id, *exe, std::string(accounts::account_variable(account->tool)),
                   accounts::account_dir(data_dir, account->id)});
  }
  return out;
}

namespace {

// The word goes in unescaped, so it must be plain text without quotes or backslashes; the callers
// pass fixed words.
std::string outcome_reply(std::string_view word) {
  return "{\"outcome\":\"" + std::string(word) + "\"}";
}

// Only the first result is reported, as both callers ask for a single target. Values that are not
// set are written as null.
std::string run_reply(const std::vector<TargetResult>& results) {
  if (results.empty()) return outcome_reply("notReady");
  const auto& r = results.front();
  Json reply = Json::object();
  reply["code"] = r.code ? Json(*r.code) : Json(nullptr);
  reply["model"] = r.model ? Json(*r.model) : Json(nullptr);
  reply["outcome"] = wake_outcome_json(r.outcome);
  reply["reason"] = r.reason ? wake_reason_json(*r.reason) : Json(nullptr);
  return json::write(reply);
}

void report_failures(commands::AppHandle& app, const std::vector<TargetResult>& results,
                     std::string_view name, bool account) {
  for (const auto& r : results) {
    const bool failed = r.outcome == WakeOutcome::exit || r.outcome == WakeOutcome::timeout ||
                        r.outcome == WakeOutcome::no_start;
    // A failure with a known reason is not noted, except for an unsupported model. A failure
    // without a reason is: exit code 1 with no model ends in "code=1 reason=- retried=false".
    if (!failed || (r.reason && *r.reason != WakeReason::model_unsupported)) continue;
    std::string message(name);
    message += account ? "-account " : " ";
    message += wake_code_text(r.outcome);
    message += " code=" + (r.code ? std::to_string(*r.code) : std::string("-"));
    message +=
        " reason=" + (r.reason ? std::string(wake_reason_text(*r.reason)) : std::string("-"));
    message += r.model ? " retried=true" : " retried=false";
    app.note_error("start-now", message, "", std::nullopt);
  }
}

void log_results(std::string prefix, const std::vector<TargetResult>& results) {
  prefix += " results=";
  write_start_results(prefix, results);
  platform::poll_log(prefix);
}

// `id` is taken by value because the coroutine still uses it after it has been suspended.
asio::awaitable<std::string> start_account_target(commands::AppHandle& app, StarterEnv& env,
                                                  std::string id, StartTarget target) {
  const auto settings = platform::read_settings(app.data_dir);
  const auto readiness = account_readiness(env, app.data_dir, settings);
  const auto entry = std::find_if(readiness.begin(), readiness.end(),
                                  [&](const auto& r) { return r.account == id; });
  if (entry == readiness.end()) co_return outcome_reply("notReady");
  if (!entry->ready) co_return outcome_reply(entry->signed_out ? "signedOut" : "notReady");
  {
    // The search and the insertion share one lock, so two requests for the same account cannot
    // both pass. The scope ends before anything is awaited.
    std::lock_guard hold(env.running_accounts_mutex);
    auto& running = env.running_accounts;
    if (std::find(running.begin(), running.end(), id) != running.end()) {
      co_return outcome_reply("busy");
    }
    running.push_back(id);
  }
  std::vector<TargetResult> results;
  {
    // Set up only once our own id is in the list, so a "busy" reply cannot remove the entry of the
    // run that is under way.
    Finally release([&] {
      std::lock_guard hold(env.running_accounts_mutex);
      std::erase(env.running_accounts, id);
    });
    WakeContext context;
    context.limits = env.limits;
    std::vector<AccountTarget> requested{AccountTarget{id, target}};
    context.account_runs = plan_start_targets(env, app.data_dir, settings, requested);
    // The list of default targets is empty, so only the account is asked for.
    results = co_await wake_target(std::vector<StartTarget>{}, std::move(requested), context);
  }
  const std::string name(target_text(target));
  log_results("start-now " + name + "@" + id, results);
  report_failures(app, results, name, true);
  {
    // The flag is set before the refresh is started below, so that refresh can already see it.
    auto states = env.accounts->lock();
    if (auto* state = accounts::find_account_by_id(states.value, id)) state->force_read = true;
  }
  if (app.engine) app.engine->spawn_refresh();
  co_return run_reply(results);
}

}  // namespace

asio::awaitable<std::string> run_start_now(commands::AppHandle& app, StarterEnv& env,
                                           std::string text) {
  if (env.engine->demo_mode.load()) co_return outcome_reply("notReady");
  // Account ids are tried first; any other text must be the name of a default tool.
  if (auto account = parse_target_id(text)) {
    co_return co_await start_account_target(app, env, account->first, account->second);
  }
  const auto target = target_from_name(text);
  if (!target) co_return outcome_reply("notReady");

  const auto settings = platform::read_settings(app.data_dir);
  const auto ready = tool_readiness(env, app.data_dir, settings);
  const char* refusal = nullptr;
  switch (*target) {
    case StartTarget::claude_code:
      if (!ready.offers.claude_code) refusal = ready.claude_signed_out ? "signedOut" : "notReady";
      break;
    case StartTarget::codex:
      if (!ready.offers.codex) refusal = ready.codex_signed_out ? "signedOut" : "notReady";
      break;
    default:
      if (!ready.offers.antigravity) {
        // Consent is looked at only when the tool is offered, so "notReady" goes before
        // "needsConsent".
        refusal = "notReady";
      } else if (!agy_consent(settings)) {
        refusal = "needsConsent";
      }
  }
  if (refusal != nullptr) {
    platform::poll_log("start-now " + text + " refused=" + refusal);
    co_return outcome_reply(refusal);
  }

  // One bit per target: the enum value 1 gives binary 10. Values must stay below 8 to fit the
  // eight-bit mask.
  const auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(*target));
  // fetch_or sets the bit and returns the old mask in one step, so just one of two simultaneous
  // requests finds it clear. The other leaves here without clearing a bit it does not own.
  if ((env.running_targets.fetch_or(bit) & bit) != 0) co_return outcome_reply("busy");
  std::vector<TargetResult> results;
  {
    Finally release([&] { env.running_targets.fetch_and(static_cast<std::uint8_t>(~bit)); });
    WakeContext context;
    context.limits = env.limits;
    // Only the requested tool's executable is looked up.
    if (*target == StartTarget::claude_code) {
      context.claude_exe = env.probes.claude_exe();
    } else if (*target == StartTarget::codex) {
      context.codex_exe = env.probes.codex_exe();
    } else {
      context.antigravity_exe = env.probes.antigravity_exe();
    }
    std::vector<StartTarget> requested{*target};
    results = co_await wake_default_targets(std::move(requested), context);
  }
  log_results("start-now " + text, results);
  report_failures(app, results, text, false);
  // Requested before the refresh is started, for the same reason as an account's forced read.
  if (*target == StartTarget::claude_code) env.engine->claude.read_requested.store(true);
  if (app.engine) app.engine->spawn_refresh();
  co_return run_reply(results);
}

}  // namespace aviary::wake
