#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "platform/clock.h"
#include "providers/copilot.h"
#include "providers/keystore.h"
#include "util/json_write.h"
#include "util/result.h"

// The app's own GitHub sign-in: the build's client id, the token record in the keyring, and the
// HTTP client for GitHub's web site and API that the device flow and the Copilot reader use.
namespace aviary::providers {

inline constexpr std::string_view kGithubCouldNotStart = "github: could not start a request";
inline constexpr std::string_view kGithubHostNotAllowed = "github: host not allowed";
inline constexpr std::string_view kGithubUnreachable = "copilot: could not reach GitHub";

// The id after trimming, when it is 1 to 64 ASCII letters, digits, ".", "_" or "-".
std::optional<std::string> configured_client_id(std::string_view raw);
// The build's client id (dev builds: AVIARY_TEST_GITHUB_CLIENT_ID), or none: the route is off.
std::optional<std::string> github_client_id();

// {"access":..,"refresh":..,"expires_at":..,"refresh_expires_at":..}, compact.
std::string write_github_tokens(const GithubTokens& tokens);
// None for text that is not a record; missing optional keys read as null.
std::optional<GithubTokens> read_github_tokens(std::string_view text);

// None without a configured client id, without a stored secret, or for a damaged record.
std::optional<GithubTokens> load_github_tokens(Keystore& store,
                                               const std::optional<std::string>& client_id);
// "GitHub key store unavailable" when the keyring refuses the record.
Result<void> save_github_tokens(Keystore& store, const GithubTokens& tokens);

// Held around every write and delete of the record, so a sign-out's delete and a save never
// interleave. Blocking callers only.
std::mutex& github_store_mutex();

// Both https and without a trailing "/".
struct GithubClient {
  std::string web;
  std::string api;
};

// github.com and its API (dev builds: AVIARY_TEST_GITHUB_WEB and AVIARY_TEST_GITHUB_API).
GithubClient default_github_bases();
Result<GithubClient> github_http_client();

// Only addresses under one of the client's two bases.
Result<void> github_host_allowed(const GithubClient& client, std::string_view address);

// Name and value pairs as an application/x-www-form-urlencoded body, in the given order.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& pairs);

// The status and the JSON body (null when not JSON); the status is not judged.
asio::awaitable<Result<GhReply>> github_api_get(GithubClient client, CopilotQuery what,
                                                std::string access_token);
// The same for a path already built by copilot_billing_path.
asio::awaitable<Result<GhReply>> github_api_get_path(GithubClient client, std::string path,
                                                     std::string access_token);
asio::awaitable<Result<GhReply>> github_post_form(
    GithubClient client, std::string path, std::vector<std::pair<std::string, std::string>> pairs);

// The tokens of an OAuth answer at `now_ms`, or none.
std::optional<GithubTokens> read_github_token_answer(const json::Json& answer, std::int64_t now_ms);

asio::awaitable<Result<GithubTokens>> refresh_github_token(GithubClient client,
                                                           std::string client_id,
                                                           GithubTokens tokens,
                                                           std::int64_t now_ms);

// The Copilot reader's app route over the keyring record and GitHub. A renewed record is saved
// only while a record is still stored, so a sign-out during a read is not undone.
GithubApp make_github_app(Keystore& store, asio::thread_pool& blocking,
                          const platform::Clock& clock, std::optional<std::string> client_id,
                          GithubClient bases);

}  // namespace aviary::providers
