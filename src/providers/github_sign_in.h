#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "platform/clock.h"
#include "providers/github.h"
#include "providers/keystore.h"
#include "util/json_write.h"
#include "util/result.h"

// The GitHub device-flow sign-in: a user code to enter on GitHub's device page, and a poll task
// that waits for the approval and stores the tokens as the app's GitHub record.
namespace aviary::providers {

enum class FlowKind : std::uint8_t { idle, waiting, done, denied, expired, failed };

struct DeviceFlowState {
  FlowKind kind = FlowKind::idle;
  std::string user_code;        // waiting
  std::int64_t expires_at = 0;  // waiting, Unix ms
  std::string why;              // failed
};

json::Json device_flow_json(const DeviceFlowState& flow);

// The process-wide sign-in; the lock is held only to read or change these two fields.
struct GitHubSignIn {
  std::mutex lock;
  std::uint64_t generation = 0;
  DeviceFlowState flow;
};

GitHubSignIn& github_sign_in();

// Generation plus one, flow idle.
void reset_github_flow(GitHubSignIn& state);
std::uint64_t device_flow_generation(GitHubSignIn& state);

// The OAuth error code of an answer: none without a text "error"; "unknown" for a code that is
// not 1 to 40 of "_" and a to z.
std::optional<std::string> read_oauth_error(const json::Json& answer);

// expires_in clamped to 60..1800 s (900 when absent); interval to 5..60 s (5 when absent).
std::int64_t device_expires_in(const json::Json& answer);
std::int64_t device_interval(const json::Json& answer);
// The interval after a slow_down answer.
std::int64_t slowed_interval(std::int64_t interval, const json::Json& answer);

struct DeviceCodeAnswer {
  std::string device_code;
  std::string user_code;
  std::int64_t expires_in = 900;  // seconds, clamped as device_expires_in does
  std::int64_t interval = 5;
};

// GitHub's answer to the device-code request. The error is the text the start rejects with.
Result<DeviceCodeAnswer> read_device_code_answer(long status, const json::Json& body);

// What the commands reach; copied into each call, every pointer valid for the program's life.
struct GithubSignInEnv {
  GitHubSignIn* state = nullptr;
  Keystore* keystore = nullptr;
  asio::thread_pool* blocking = nullptr;
  asio::any_io_executor executor;  // where the poll task runs
  const platform::Clock* clock = nullptr;
  std::optional<std::string> client_id;
  GithubClient bases;
  // The length of one of GitHub's seconds; tests shorten it.
  std::chrono::steady_clock::duration second = std::chrono::seconds(1);
  std::function<void(std::size_t source)> clear_source;
  std::function<void()> detect_sources;  // blocking
  std::function<void()> spawn_refresh;
};

// Each replies JSON text or fails with its error text.
asio::awaitable<Result<std::string>> github_device_state(GithubSignInEnv env);
asio::awaitable<Result<std::string>> github_device_start(GithubSignInEnv env);
Result<std::string> github_device_cancel(const GithubSignInEnv& env);
asio::awaitable<Result<std::string>> github_sign_out(GithubSignInEnv env);

}  // namespace aviary::providers
