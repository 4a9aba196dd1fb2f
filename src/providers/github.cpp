/*
 * Turns GitHub's OAuth and API replies into token records, keeps one record in the keystore, and
 * sends the requests that use it. Requests share one path: a URL is built from a base,
 * github_host_allowed checks it, github_request sets the common options, and reply_of reduces the
 * response to a status and a JSON body. read_github_token_answer turns relative lifetimes into
 * absolute milliseconds, the form that write_github_tokens and read_github_tokens carry.
 * make_github_app ties these steps to a keystore, a thread pool and a clock.
 */
#include "providers/github.h"

#include <cstdlib>

#include "providers/http.h"
#include "providers/key_commands.h"
#include "runtime/runtime.h"
#include "util/json_read.h"
#include "util/text.h"

#ifndef AVIARY_GITHUB_CLIENT_ID
#define AVIARY_GITHUB_CLIENT_ID ""
#endif

namespace aviary::providers {

namespace {

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

#ifdef AVIARY_TEST_API_OVERRIDE
// Builds made for end-to-end tests only.
std::optional<std::string> test_setting(const char* name) {
  if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return std::string(v);
  return std::nullopt;
}
#endif

// Keeps two cases apart: a missing or null key is a plain none, while a wrong type or a value
// above INT64_MAX also sets bad. The flag is never cleared here, so one flag can serve several
// calls.
std::optional<std::int64_t> optional_time(const json::Json& record, const char* key, bool& bad) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) {
    bad = true;
    return std::nullopt;
  }
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX) {
    bad = true;
    return std::nullopt;
  }
  return it->get<std::int64_t>();
}

// A positive whole number of seconds from now, or null.
std::optional<std::int64_t> expiry_from(const json::Json& answer, const char* key,
                                        std::int64_t now_ms) {
  const auto it = answer.find(key);
  if (it == answer.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    // The limit is divided instead of multiplying n first, so for a now_ms of zero or more neither
    // the product nor the sum overflows. With now_ms 1,000,000 and 28,800 seconds the result is
    // 1,000,000 + 28,800,000 = 29,800,000.
    if (n == 0 || n > static_cast<std::uint64_t>((INT64_MAX - now_ms) / 1000)) return std::nullopt;
    return now_ms + static_cast<std::int64_t>(n) * 1000;
  }
  const auto n = it->get<std::int64_t>();
  if (n <= 0 || n > (INT64_MAX - now_ms) / 1000) return std::nullopt;
  return now_ms + n * 1000;
}

std::optional<std::string> token_text(const json::Json& answer, const char* key) {
  const auto it = answer.find(key);
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (!valid_token_text(s)) return std::nullopt;
  return s;
}

http::Request github_request(std::string method, std::string url) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = http::kDefaultTimeout;
  // A redirect comes back as an ordinary reply instead of being followed, because
  // github_host_allowed has checked only this one URL.
  r.follow_redirects = false;
  r.headers.emplace_back("User-Agent", "Brimwick");
  return r;
}

// A renewed record replaces the stored one only while one is stored.
asio::awaitable<void> save_renewed(Keystore* keys, asio::thread_pool* pool, GithubTokens tokens) {
  auto save = [keys, tokens = std::move(tokens)] {
    // The lookup and the save share one lock, so a delete cannot fall between them. The lock lives
    // wholly inside the pool job, not across the co_await, and a failed save is ignored.
    std::lock_guard lock(github_store_mutex());
    if (keystore_get(*keys, github_entry())) (void)save_github_tokens(*keys, tokens);
  };
  co_await rt::on_blocking(*pool, std::move(save));
}

GhReply reply_of(const http::Response& response) {
  GhReply reply;
  reply.status = static_cast<std::uint16_t>(response.status);
  // A body that does not parse is no error: it becomes JSON null, which the token and error
  // readers treat as carrying nothing, and the status stays available.
  auto parsed = json::parse(text::trim_white_space(response.body));
  reply.body = parsed ? std::move(*parsed) : json::Json(nullptr);
  return reply;
}

}  // namespace

std::optional<std::string> configured_client_id(std::string_view raw) {
  const std::string_view id = text::trim_white_space(raw);
  if (id.empty() || id.size() > 64) return std::nullopt;
  for (const char c : id) {
    if (!id_char(c)) return std::nullopt;
  }
  return std::string(id);
}

std::optional<std::string> github_client_id() {
#ifdef AVIARY_TEST_API_OVERRIDE
  if (auto id = test_setting("AVIARY_TEST_GITHUB_CLIENT_ID")) return configured_client_id(*id);
#endif
  return configured_client_id(AVIARY_GITHUB_CLIENT_ID);
}

std::string write_github_tokens(const GithubTokens& tokens) {
  json::OrderedJson record = json::OrderedJson::object();
  record["access"] = tokens.access_token;
  record["refresh"] = tokens.refresh_token ? json::OrderedJson(*tokens.refresh_token) : nullptr;
  record["expires_at"] =
      tokens.access_expires_ms ? json::OrderedJson(*tokens.access_expires_ms) : nullptr;
  record["refresh_expires_at"] =
      tokens.refresh_expires_ms ? json::OrderedJson(*tokens.refresh_expires_ms) : nullptr;
  return json::write(record);
}

std::optional<GithubTokens> read_github_tokens(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Json& record = *parsed;
  // The access token is the one value a record cannot do without. The others may be absent, but a
  // wrong type rejects the whole record instead of passing as "no refresh token" or "no expiry".
  const auto access = record.find("access");
  if (access == record.end() || !access->is_string()) return std::nullopt;
  GithubTokens tokens;
  tokens.access_token = access->get<std::string>();
  if (const auto refresh = record.find("refresh"); refresh != record.end() && !refresh->is_null()) {
    if (!refresh->is_string()) return std::nullopt;
    tokens.refresh_token = refresh->get<std::string>();
  }
  bool bad = false;
  tokens.access_expires_ms = optional_time(record, "expires_at", bad);
  tokens.refresh_expires_ms = optional_time(record, "refresh_expires_at", bad);
  if (bad) return std::nullopt;
  return tokens;
}

std::optional<GithubTokens> load_github_tokens(Keystore& store,
                                               const std::optional<std::string>& client_id) {
  if (!client_id) return std::nullopt;
  auto text = keystore_get(store, github_entry());
  if (!text) return std::nullopt;
  return read_github_tokens(*text);
}

// Callers hold github_store_mutex already, as save_renewed and store_obtained do. Taking it in
// here would lock a non-recursive mutex twice on one thread.
Result<void> save_github_tokens(Keystore& store, const GithubTokens& tokens) {
  return keystore_set(store, github_entry(), write_github_tokens(tokens));
}

std::mutex& github_store_mutex() {
  static std::mutex m;
  return m;
}

GithubClient default_github_bases() {
  GithubClient c{"https://github.com", "https://api.github.com"};
#ifdef AVIARY_TEST_API_OVERRIDE
  if (auto web = test_setting("AVIARY_TEST_GITHUB_WEB")) c.web = *web;
  if (auto api = test_setting("AVIARY_TEST_GITHUB_API")) c.api = *api;
#endif
  return c;
}

Result<GithubClient> github_http_client() { return default_github_bases(); }

Result<void> github_host_allowed(const GithubClient& client, std::string_view address) {
  for (const std::string* base : {&client.web, &client.api}) {
    // The base must be followed by a slash, because a prefix match alone would also accept a
    // longer host name, such as the base followed by .example/x. The bare base is refused too, and
    // an empty base is skipped since every address starts with an empty text.
    if (!base->empty() && address.size() > base->size() && address.starts_with(*base) &&
        address[base->size()] == '/') {
      return {};
    }
  }
  return err(std::string(kGithubHostNotAllowed));
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  const auto encode = [&out](std::string_view s) {
    for (const char ch : s) {
      // Without the unsigned cast a byte above 0x7F could be negative where char is signed, and c
      // >> 4 would index before the hex table.
      const auto c = static_cast<unsigned char>(ch);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '*') {
        out += ch;
      } else if (c == ' ') {
        out += '+';
      } else {
        // The high half of the byte comes first: a colon is 0x3A, so hex[3] and hex[10] give %3A.
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0xF];
      }
    }
  };
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    encode(name);
    out += '=';
    encode(value);
  }
  return out;
}

asio::awaitable<Result<GhReply>> github_api_get(GithubClient client, CopilotQuery what,
                                                std::string access_token) {
  auto path = copilot_billing_path(what);
  if (!path) co_return Error{path.error()};
  co_return co_await github_api_get_path(std::move(client), std::move(*path),
                                         std::move(access_token));
}

asio::awaitable<Result<GhReply>> github_api_get_path(GithubClient client, std::string path,
                                                     std::string access_token) {
  // The slash is added here, so path comes without a leading one, unlike the path given to
  // github_post_form.
  std::string url = client.api + "/" + path;
  if (auto allowed = github_host_allowed(client, url); !allowed) co_return Error{allowed.error()};
  http::Request request = github_request("GET", std::move(url));
  request.authorization = "Bearer " + access_token;
  request.headers.emplace_back("Accept", "application/vnd.github+json");
  request.headers.emplace_back("X-GitHub-Api-Version", "2026-03-10");
  const http::Response response = co_await http::send(std::move(request));
  if (!response.ok()) co_return err(std::string(kGithubUnreachable));
  co_return reply_of(response);
}

asio::awaitable<Result<GhReply>> github_post_form(
    GithubClient client, std::string path, std::vector<std::pair<std::string, std::string>> pairs) {
  // A path without its leading slash would run into the host name, and the check below would then
  // refuse it.
  std::string url = client.web + path;
  if (auto allowed = github_host_allowed(client, url); !allowed) co_return Error{allowed.error()};
  http::Request request = github_request("POST", std::move(url));
  request.headers.emplace_back("Accept", "application/json");
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = form_body(pairs);
  const http::Response response = co_await http::send(std::move(request));
  if (!response.ok()) co_return err(std::string(kGithubUnreachable));
  co_return reply_of(response);
}

std::optional<GithubTokens> read_github_token_answer(const json::Json& answer,
                                                     std::int64_t now_ms) {
  if (!answer.is_object()) return std::nullopt;
  auto access = token_text(answer, "access_token");
  if (!access) return std::nullopt;
  // A missing or non-text token_type is accepted; a text must be bearer in any letter case, so
  // Bearer passes.
  if (const auto type = answer.find("token_type"); type != answer.end() && type->is_string()) {
    if (text::ascii_lower(type->get_ref<const std::string&>()) != "bearer") {
      return std::nullopt;
    }
  }
  GithubTokens tokens;
  tokens.access_token = std::move(*access);
  // Only the access token is required. An unusable refresh token or lifetime becomes none, and the
  // record is still returned.
  tokens.refresh_token = token_text(answer, "refresh_token");
  tokens.access_expires_ms = expiry_from(answer, "expires_in", now_ms);
  tokens.refresh_expires_ms = expiry_from(answer, "refresh_token_expires_in", now_ms);
  return tokens;
}

asio::awaitable<Result<GithubTokens>> refresh_github_token(GithubClient client,
                                                           std::string client_id,
                                                           GithubTokens tokens,
                                                           std::int64_t now_ms) {
  const Error expired = err(std::string(kCopilotAppExpired));
  // An unknown refresh expiry does not block the attempt. A known one counts as over at the exact
  // millisecond, and then no request is sent.
  if (!tokens.refresh_token ||
      (tokens.refresh_expires_ms && now_ms >= *tokens.refresh_expires_ms)) {
    co_return expired;
  }
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"client_id", std::move(client_id)},
      {"grant_type", "refresh_token"},
      {"refresh_token", *tokens.refresh_token}};
  std::string path = "/login/oauth/access_token";
  auto answer = co_await github_post_form(std::move(client), std::move(path), std::move(pairs));
  if (!answer) co_return Error{answer.error()};
  auto fresh = read_github_token_answer(answer->body, now_ms);
  if (!fresh) co_return expired;
  co_return std::move(*fresh);
}

// The app keeps plain pointers to store, blocking and clock, so these must outlive it and its
// running calls; the client id and bases are copied. The coroutines its lambdas start take their
// arguments by value, so a running call does not depend on the lambda.
GithubApp make_github_app(Keystore& store, asio::thread_pool& blocking,
                          const platform::Clock& clock, std::optional<std::string> client_id,
                          GithubClient bases) {
  GithubApp app;
  app.client_id = [client_id] { return client_id; };
  Keystore* keys = &store;
  asio::thread_pool* pool = &blocking;
  const platform::Clock* time = &clock;
  app.load_tokens = [keys, client_id] { return load_github_tokens(*keys, client_id); };
  app.refresh_tokens = [bases, client_id, time](GithubTokens tokens) {
    return refresh_github_token(bases, client_id.value_or(""), std::move(tokens),
                                time->unix_millis());
  };
  app.save_tokens = [keys, pool](GithubTokens tokens) {
    return save_renewed(keys, pool, std::move(tokens));
  };
  app.get = [bases](std::string access_token, std::string path) {
    // The two strings change places here: get takes the token first, github_api_get_path takes the
    // path first. A mix-up would still compile and put the token in the URL.
    return github_api_get_path(bases, std::move(path), std::move(access_token));
  };
  return app;
}

}  // namespace aviary::providers
