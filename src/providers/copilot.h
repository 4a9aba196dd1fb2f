#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/process.h"
#include "providers/cli_runner.h"
#include "util/json_write.h"
#include "util/result.h"

// The Copilot reader: the month's AI credits and premium requests through the user's own
// GitHub CLI (`gh api --include`), or through the app's own GitHub sign-in.
namespace aviary::providers {

inline constexpr std::string_view kGhNotInstalled = "GitHub CLI is not installed";
inline constexpr std::string_view kCopilotAppNotSetUp = "copilot: GitHub sign-in is not set up";
inline constexpr std::string_view kCopilotAppExpired = "copilot: app sign-in expired (not signed in)";

enum class CopilotKind : std::uint8_t { user, ai_credit, premium_request };

struct CopilotQuery {
  CopilotKind kind = CopilotKind::user;
  std::int32_t year = 0;
  std::uint32_t month = 0;
  std::string login;
};

struct GhReply {
  std::vector<std::string> accepted_scopes;
  std::optional<std::vector<std::string>> granted_scopes;
  json::Json body;  // null when empty or not JSON
  std::uint16_t status = 0;
};

struct UsageSums {
  double gross = 0;
  double discount = 0;
  double net = 0;
};

// /usr/bin/gh, then gh on PATH.
std::optional<std::string> find_gh_cli();

// 1 to 39 ASCII letters, digits and "-", not starting with "-".
bool valid_github_login(std::string_view login);
// "user", or the billing usage path of the login for the month; "copilot: not asked" when the
// login, year (2000 to 2100) or month does not do.
Result<std::string> copilot_billing_path(const CopilotQuery& query);

std::vector<std::string> split_scope_list(std::string_view text);
std::optional<std::string> clean_scope_word(std::string_view text);

// The status line, scope headers and JSON body of `gh api --include` output; none when it does
// not begin with an HTTP status line.
std::optional<GhReply> parse_gh_output(std::string_view out);
// What one finished gh run means: its reply or the route's error text.
Result<GhReply> read_gh_run(const CliResult& run);

asio::awaitable<Result<GhReply>> run_gh_api(
    std::string gh, CopilotQuery query, platform::Processes& processes = platform::system_processes());

Result<std::string> read_gh_login(const GhReply& reply);
// None: the account has no such usage (404, or no counted item).
Result<std::optional<UsageSums>> read_copilot_usage_items(const GhReply& reply,
                                                          std::string_view unit_word);
json::Json copilot_premium_json(const std::optional<UsageSums>& sums);
Result<json::Json> summarize_copilot_usage(const Result<GhReply>& ai, const Result<GhReply>& premium,
                                           const std::string& month);

// The stored record of the app's own GitHub sign-in.
struct GithubTokens {
  std::string access_token;
  std::optional<std::int64_t> access_expires_ms;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> refresh_expires_ms;
};

// The app route's services; the GitHub sign-in fills them. An empty function means the service
// is not there: no client id, no stored tokens, no renewal.
struct GithubApp {
  std::function<std::optional<std::string>()> client_id;
  // Blocking (keyring).
  std::function<std::optional<GithubTokens>()> load_tokens;
  std::function<asio::awaitable<Result<GithubTokens>>(GithubTokens)> refresh_tokens;
  // Stores renewed tokens; the read waits for it and ignores its outcome.
  std::function<asio::awaitable<void>(GithubTokens)> save_tokens;
  // An authorised GET of an API path: the answer's status and body, or an error text.
  std::function<asio::awaitable<Result<GhReply>>(std::string access_token, std::string path)> get;
};

// Whether the app route has a client id and a stored token record. Blocking.
bool github_app_signed_in(const GithubApp& app);

// The app route of one reading, at `now_ms`.
asio::awaitable<Result<json::Json>> fetch_copilot_app(const GithubApp& app, std::int64_t now_ms);

// The GitHub CLI route, then the app route when the CLI is missing or signed out and app tokens
// are stored; "GitHub CLI is not installed" when neither can be taken.
asio::awaitable<Result<json::Json>> fetch_copilot_usage(const GithubApp& app, std::int64_t now_ms,
                                                        bool app_signed_in,
                                                        platform::Processes& processes);

}  // namespace aviary::providers
