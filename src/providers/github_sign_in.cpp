/*
 * Runs the device sign-in from the request for a code to the stored tokens. github_device_start
 * publishes a waiting flow and spawns poll_device_flow, which asks for the tokens at intervals,
 * saves them through store_obtained and writes the final state. The generation in GitHubSignIn
 * ties these together: a new code, a cancel or a sign-out raises it, and a poll that finds a
 * different number stops without touching the flow. Keystore work runs on the blocking pool, where
 * state.lock may be taken while github_store_mutex is held, but not the other way round.
 */
#include "providers/github_sign_in.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "engine/shapes.h"
#include "engine/sources.h"
#include "providers/key_commands.h"
#include "runtime/runtime.h"

namespace aviary::providers {

namespace {

constexpr std::string_view kNotAvailable = "GitHub sign-in is not available";
constexpr std::string_view kStoreUnavailable = "GitHub key store unavailable";
constexpr std::string_view kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

// A whole number of seconds that is not negative; none for fractions, texts and negatives.
std::optional<std::int64_t> whole_seconds(const json::Json& answer, const char* key) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find(key);
  if (it == answer.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    // Capped while still unsigned, because a value above INT64_MAX would turn negative in the
    // cast: 2^64 - 1 becomes 2147483647, not -1.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT32_MAX));
  }
  const auto n = it->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return n;
}

bool valid_user_code(std::string_view code) {
  if (code.size() < 4 || code.size() > 16) return false;
  return std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string unexpected_answer(const json::Json& answer) {
  return "github: unexpected answer, fields " + engine::json_shape_text(answer);
}

DeviceFlowState ended(FlowKind kind, std::string why = {}) {
  DeviceFlowState s;
  s.kind = kind;
  s.why = std::move(why);
  return s;
}

enum class SaveOutcome : std::uint8_t { stored, dropped, failed };

// The save and the generation checks hold the store lock, which a sign-out's delete also takes:
// a cancel or sign-out that lands during the save never leaves the record behind.
SaveOutcome store_obtained(GitHubSignIn& state, Keystore& keys, const GithubTokens& tokens,
                           std::uint64_t generation) {
  std::lock_guard store(github_store_mutex());
  if (device_flow_generation(state) != generation) return SaveOutcome::dropped;
  if (!save_github_tokens(keys, tokens)) return SaveOutcome::failed;
  // A cancel raises the generation without taking the store lock, so it can land while the save
  // runs. If the poll belongs to generation 7 and the current one is now 8, the record just
  // written is deleted again before the lock is released.
  if (device_flow_generation(state) != generation) {
    (void)keystore_delete(keys, github_entry());
    return SaveOutcome::dropped;
  }
  return SaveOutcome::stored;
}

// Detection again, then one refresh cycle without waiting.
asio::awaitable<void> reread_copilot(const GithubSignInEnv& env) {
  if (env.clear_source) env.clear_source(engine::kCopilot);
  if (env.detect_sources) {
    try {
      std::function<void()> detect = env.detect_sources;
      co_await rt::on_blocking(*env.blocking, std::move(detect));
    } catch (const std::exception&) {
      // The refresh below still runs; the cycle's own detection catches up.
    }
  }
  if (env.spawn_refresh) env.spawn_refresh();
}

// What one poll needs from its start. The two times are in GitHub's seconds and are scaled by
// env.second; generation is the number published together with the user code.
struct PollPlan {
  std::string device_code;
  std::int64_t expires_in = 900;
  std::int64_t interval = 5;
  std::uint64_t generation = 0;
};

// Runs detached, so it owns copies of env and plan. Once outcome is set, continue ends the loop at
// its condition; a plain co_return is for a flow that has been replaced and leaves the state to
// its new owner.
asio::awaitable<void> poll_device_flow(GithubSignInEnv env, PollPlan plan) {
  GitHubSignIn& state = *env.state;
  const auto deadline = std::chrono::steady_clock::now() + env.second * plan.expires_in;
  std::int64_t interval = plan.interval;
  int failures = 0;
  std::optional<DeviceFlowState> outcome;
  while (!outcome) {
    // The wait comes before the first request too. Generation and deadline are checked after it,
    // so no request goes out for a flow that was replaced or ran out during the sleep.
    co_await rt::sleep_for(env.second * interval);
    if (device_flow_generation(state) != plan.generation) co_return;
    if (std::chrono::steady_clock::now() >= deadline) {
      outcome = ended(FlowKind::expired);
      continue;
    }
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"client_id", env.client_id.value_or("")},
        {"device_code", plan.device_code},
        {"grant_type", std::string(kDeviceGrant)}};
    GithubClient client = env.bases;
    std::string path = "/login/oauth/access_token";
    auto answer = co_await github_post_form(std::move(client), std::move(path), std::move(pairs));
    // The request suspends as well, so the generation may have changed meanwhile; tokens of a
    // replaced flow are discarded here.
    if (device_flow_generation(state) != plan.generation) co_return;
    if (!answer) {
      // Only failures in a row count: two are retried after the usual interval, the third ends the
      // flow with its error text, and a reply resets the count.
      if (++failures >= 3) outcome = ended(FlowKind::failed, answer.error());
      continue;
    }
    failures = 0;
    if (auto tokens = read_github_token_answer(answer->body, env.clock->unix_millis())) {
      SaveOutcome saved = SaveOutcome::failed;
      try {
        Keystore* keys = env.keystore;
        GitHubSignIn* shared = env.state;
        const std::uint64_t generation = plan.generation;
        auto save = [shared, keys, generation, obtained = std::move(*tokens)] {
          return store_obtained(*shared, *keys, obtained, generation);
        };
        saved = co_await rt::on_blocking(*env.blocking, std::move(save));
      } catch (const std::exception&) {
        saved = SaveOutcome::failed;
      }
      if (saved == SaveOutcome::dropped) co_return;
      outcome = saved == SaveOutcome::stored ? ended(FlowKind::done)
                                             : ended(FlowKind::failed, "key store");
      continue;
    }
    const auto code = read_oauth_error(answer->body);
    if (!code) {
      // A reply with neither tokens nor an error code ends the flow at once. A 502 with an HTML
      // body, for example, has a null JSON body and gives "github: HTTP 502".
      outcome = ended(FlowKind::failed, answer->status == 200
                                            ? unexpected_answer(answer->body)
                                            : "github: HTTP " + std::to_string(answer->status));
    } else if (*code == "authorization_pending") {
      continue;
    } else if (*code == "slow_down") {
      interval = slowed_interval(interval, answer->body);
    } else if (*code == "expired_token" || *code == "token_expired") {
      outcome = ended(FlowKind::expired);
    } else if (*code == "access_denied") {
      outcome = ended(FlowKind::denied);
    } else {
      outcome = ended(FlowKind::failed, "github: " + *code);
    }
  }
  bool written = false;
  {
    std::lock_guard lock(state.lock);
    // The comparison and the write share one lock, so a cancel cannot fall between them and be
    // overwritten. The lock's scope ends before the reread below suspends.
    if (state.generation == plan.generation) {
      state.flow = *outcome;
      written = true;
    }
  }
  if (written && outcome->kind == FlowKind::done) {
    GithubSignInEnv after = env;
    co_await reread_copilot(after);
  }
}

std::string start_error(const std::string& code) {
  if (code == "incorrect_client_credentials") return "github: client id not accepted";
  if (code == "device_flow_disabled") return "github: device flow is off for this app";
  return "github: " + code;
}

}  // namespace

json::Json device_flow_json(const DeviceFlowState& flow) {
  switch (flow.kind) {
    case FlowKind::idle:
      return {{"state", "idle"}};
    case FlowKind::waiting:
      return {{"state", "waiting"}, {"userCode", flow.user_code}, {"expiresAt", flow.expires_at}};
    case FlowKind::done:
      return {{"state", "done"}};
    case FlowKind::denied:
      return {{"state", "denied"}};
    case FlowKind::expired:
      return {{"state", "expired"}};
    case FlowKind::failed:
      return {{"state", "failed"}, {"why", flow.why}};
  }
  return {{"state", "idle"}};
}

GitHubSignIn& github_sign_in() {
  static GitHubSignIn state;
  return state;
}

// Raising the number does not wake a sleeping poll; the poll notices at its next check after the
// sleep or request. Stored tokens are left alone.
void reset_github_flow(GitHubSignIn& state) {
  std::lock_guard lock(state.lock);
  ++state.generation;
  state.flow = DeviceFlowState{};
}

std::uint64_t device_flow_generation(GitHubSignIn& state) {
  std::lock_guard lock(state.lock);
  return state.generation;
}

std::optional<std::string> read_oauth_error(const json::Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find("error");
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  const auto& code = it->get_ref<const std::string&>();
  const bool plain = !code.empty() && code.size() <= 40 &&
                     std::all_of(code.begin(), code.end(),
                                 [](char c) { return c == '_' || (c >= 'a' && c <= 'z'); });
  // Codes end up in error texts, so slow_down passes unchanged while a code with spaces, capitals
  // or digits becomes unknown.
  return plain ? code : std::string("unknown");
}

std::int64_t device_expires_in(const json::Json& answer) {
  const auto n = whole_seconds(answer, "expires_in");
  // A negative or fractional value gives the default, not the lower bound: -1 yields 900, 0 yields
  // 60, 5000 yields 1800.
  return n ? std::clamp<std::int64_t>(*n, 60, 1800) : 900;
}

std::int64_t device_interval(const json::Json& answer) {
  const auto n = whole_seconds(answer, "interval");
  return n ? std::clamp<std::int64_t>(*n, 5, 60) : 5;
}

std::int64_t slowed_interval(std::int64_t interval, const json::Json& answer) {
  const std::int64_t asked = whole_seconds(answer, "interval").value_or(0);
  // Adds five seconds or takes a longer interval that GitHub names: 5 becomes 10, or 15 when the
  // answer asks for 15, and 58 stops at 60.
  return std::min<std::int64_t>(60, std::max(interval + 5, asked));
}

Result<DeviceCodeAnswer> read_device_code_answer(long status, const json::Json& body) {
  if (auto code = read_oauth_error(body)) return err(start_error(*code));
  if (status != 200) return err("github: HTTP " + std::to_string(status));
  if (!body.is_object()) return err(unexpected_answer(body));
  const auto device = body.find("device_code");
  const auto user = body.find("user_code");
  // The end checks stand before the dereferences and rely on short-circuit order. Both codes must
  // be usable, since the device code is sent with each poll and the user code is shown.
  if (device == body.end() || !device->is_string() || user == body.end() || !user->is_string() ||
      !valid_token_text(device->get_ref<const std::string&>()) ||
      device->get_ref<const std::string&>().size() > 100 ||
      !valid_user_code(user->get_ref<const std::string&>())) {
    return err(unexpected_answer(body));
  }
  return DeviceCodeAnswer{device->get<std::string>(), user->get<std::string>(),
                          device_expires_in(body), device_interval(body)};
}

asio::awaitable<Result<std::string>> github_device_state(GithubSignInEnv env) {
  const json::Json idle = device_flow_json({});
  if (!env.client_id) {
    co_return json::write(json::Json{{"available", false}, {"signedIn", false}, {"flow", idle}});
  }
  bool signed_in = false;
  try {
    Keystore* keys = env.keystore;
    std::optional<std::string> id = env.client_id;
    // signedIn means that a readable record is stored, not that its token still works; expiry is
    // not checked. An exception from this job reads as signed out.
    auto ask = [keys, id] { return load_github_tokens(*keys, id).has_value(); };
    signed_in = co_await rt::on_blocking(*env.blocking, std::move(ask));
  } catch (const std::exception&) {
    signed_in = false;
  }
  DeviceFlowState flow;
  {
    std::lock_guard lock(env.state->lock);
    flow = env.state->flow;
  }
  co_return json::write(
      json::Json{{"available", true}, {"signedIn", signed_in}, {"flow", device_flow_json(flow)}});
}

asio::awaitable<Result<std::string>> github_device_start(GithubSignInEnv env) {
  if (!env.client_id) co_return err(std::string(kNotAvailable));
  const std::int64_t now = env.clock->unix_millis();
  {
    std::lock_guard lock(env.state->lock);
    const DeviceFlowState& flow = env.state->flow;
    // A repeated start gets the same code back while more than 30 seconds remain, and no second
    // poll is spawned. With exactly 30,000 ms left a new code is requested.
    if (flow.kind == FlowKind::waiting && flow.expires_at - now > 30'000) {
      co_return json::write(device_flow_json(flow));
    }
  }
  std::vector<std::pair<std::string, std::string>> pairs = {{"client_id", *env.client_id}};
  GithubClient client = env.bases;
  std::string path = "/login/device/code";
  auto answer = co_await github_post_form(std::move(client), std::move(path), std::move(pairs));
  if (!answer) co_return Error{answer.error()};
  auto device = read_device_code_answer(answer->status, answer->body);
  if (!device) co_return Error{device.error()};
  PollPlan plan;
  plan.device_code = std::move(device->device_code);
  plan.expires_in = device->expires_in;
  plan.interval = device->interval;
  DeviceFlowState flow;
  {
    std::lock_guard lock(env.state->lock);
    // Retires the poll of an earlier start. Number and flow change under one lock, so
    // plan.generation belongs to the published code. With a lifetime of 900 seconds the expiry is
    // now + 900,000.
    ++env.state->generation;
    env.state->flow.kind = FlowKind::waiting;
    env.state->flow.user_code = std::move(device->user_code);
    env.state->flow.expires_at = now + plan.expires_in * 1000;
    env.state->flow.why.clear();
    plan.generation = env.state->generation;
    flow = env.state->flow;
  }
  rt::spawn_detached(env.executor, poll_device_flow(env, std::move(plan)));
  co_return json::write(device_flow_json(flow));
}

Result<std::string> github_device_cancel(const GithubSignInEnv& env) {
  reset_github_flow(*env.state);
  return std::string("null");
}

asio::awaitable<Result<std::string>> github_sign_out(GithubSignInEnv env) {
  Result<void> removed = err(std::string(kStoreUnavailable));
  try {
    GitHubSignIn* state = env.state;
    Keystore* keys = env.keystore;
    // The record goes even without a client id: a build without one must not keep a token.
    auto remove = [state, keys] {
      // The reset must come before the delete: a save that gets the store lock later then sees the
      // new generation and writes nothing, and one that got it earlier is removed here. state.lock
      // is free again before the store lock is taken, so this cannot deadlock with store_obtained.
      reset_github_flow(*state);
      std::lock_guard store(github_store_mutex());
      return keystore_delete(*keys, github_entry());
    };
    removed = co_await rt::on_blocking(*env.blocking, std::move(remove));
  } catch (const std::exception&) {
    removed = err(std::string(kStoreUnavailable));
  }
  if (!removed) co_return err(std::string(kStoreUnavailable));
  co_await reread_copilot(env);
  co_return std::string("null");
}

}  // namespace aviary::providers
