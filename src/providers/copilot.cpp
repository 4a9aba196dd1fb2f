/*
 * Reads one month of Copilot usage from GitHub's billing endpoints and shapes it as a single JSON
 * object. Two routes make the same requests: the gh command through run_cli, and the callbacks in
 * GithubApp with stored tokens. Each asks for the user first, because the login is part of the two
 * billing paths, and both end in summarize_copilot_usage. fetch_copilot_usage picks the route: gh
 * first, the app when gh is absent or its read ends in a sign-in error. Failures travel as error
 * texts, and those texts also steer the change of route.
 */
#include "providers/copilot.h"

#include <cmath>

#include "engine/cards.h"
#include "engine/readings.h"
#include "engine/shapes.h"
#include "platform/search_path.h"
#include "util/json_read.h"
#include "util/text.h"
#include "util/time.h"

namespace aviary::providers {

namespace {

using text::ascii_lower;

using namespace std::chrono_literals;

// A token with less than this left is renewed before the first request, so that it does not run
// out between the requests of one read. One with 59,999 ms left is renewed; one with exactly
// 60,000 ms is not.
constexpr std::int64_t kRenewMarginMs = 60'000;

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The code point at `i` of valid UTF-8 and its length in bytes.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
  // The lead byte gives the length and the first bits, and each following byte adds six. For C2 A0
  // the length is 2 and the value (0x02 << 6) | 0x20 = 0xA0, the no-break space.
  const auto b = static_cast<unsigned char>(s[i]);
  len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text is shortened to what is there, so the loop below
  // stays inside the view.
  if (i + len > s.size()) len = s.size() - i;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// Words split at Unicode white space.
std::vector<std::string_view> unicode_words(std::string_view s) {
  // The words are views into `s`, so its text must outlive them. `start` is npos between words,
  // which is why a run of blanks gives no empty word.
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    const bool blank = text::is_white_space(code_point_at(s, i, len));
    if (blank && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// Accepts an optional plus sign and up to five digits, a length at which `v` cannot overflow.
// "+200" gives 200, while "70000" passes the length test and fails the range test.
std::optional<std::uint16_t> status_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 5) return std::nullopt;
  std::uint32_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Takes one line off the front of `rest`; without a newline it takes everything and leaves `rest`
// empty. Carriage returns are stripped so that the "\r\n" line after the headers compares as
// empty.
std::string_view next_line(std::string_view& rest) {
  const auto nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The scope "user" includes its narrower ones: granted "user" satisfies "user:email" and
// "read:user". The reverse does not hold, and other scopes must match exactly.
bool scope_granted(const std::string& accepted, const std::vector<std::string>& granted) {
  for (const std::string& g : granted) {
    if (g == accepted) return true;
    if (g == "user" && (accepted.starts_with("user:") || accepted == "read:user")) return true;
  }
  return false;
}

// A missing or non-text field gives an empty string, which then matches none of the words searched
// for. Lower case makes "Copilot" and "copilot" the same.
std::string field_text(const json::Json& item, std::string_view key) {
  if (!item.is_object()) return {};
  const auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return {};
  return ascii_lower(it->get_ref<const std::string&>());
}

// JSON has no notation for infinity or NaN, and a sum of doubles can reach either.
json::Json finite_or_null(double v) {
  return std::isfinite(v) ? json::Json(v) : json::Json(nullptr);
}

struct YearMonth {
  std::int32_t year;
  std::uint32_t month;
};

// The month asked for is the UTC one: at 23:30 on 31 January in a zone five hours behind UTC, this
// already gives February.
YearMonth utc_year_month(std::int64_t now_ms) {
  const timeutil::CivilDate d = timeutil::utc_date(now_ms);
  return {static_cast<std::int32_t>(d.year), d.month};
}

// The class comes from the error's wording, so rewording a "copilot: ..." text can change whether
// fetch_copilot_usage turns to the app.
bool sign_in_class(const std::string& error) {
  return engine::classify_error_state(error) == engine::ErrorClass::sign_in;
}

}  // namespace

std::optional<std::string> find_gh_cli() { return platform::find_on_path({"/usr/bin/gh"}, {"gh"}); }

// The login goes unescaped into a request path, so only letters, digits and hyphens pass; a '/',
// '?' or '&' would change what is requested.
bool valid_github_login(std::string_view login) {
  if (login.empty() || login.size() > 39 || login.front() == '-') return false;
  for (const char c : login) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// For the user kind the other fields are ignored, so callers may leave them at zero. An ai_credit
// query for octocat, 2025 and 3 gives
// "users/octocat/settings/billing/ai_credit/usage?year=2025&month=3"; the month is not padded.
Result<std::string> copilot_billing_path(const CopilotQuery& q) {
  if (q.kind == CopilotKind::user) return std::string("user");
  if (!valid_github_login(q.login) || q.year < 2000 || q.year > 2100 || q.month < 1 ||
      q.month > 12) {
    return err("copilot: not asked");
  }
  const char* what = q.kind == CopilotKind::ai_credit ? "ai_credit" : "premium_request";
  return "users/" + q.login + "/settings/billing/" + what +
         "/usage?year=" + std::to_string(q.year) + "&month=" + std::to_string(q.month);
}

// Empty pieces are dropped: "repo, ,user" gives "repo" and "user". A blank text gives an empty
// list.
std::vector<std::string> split_scope_list(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view piece = text::trim_white_space(text.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// The word ends up in an error text, so it is stripped of quotes, cut to 40 characters and then
// refused whole if anything but a-z, ':' or '_' remains. "\"read:user\"" becomes read:user; "Repo"
// gives none.
std::optional<std::string> clean_scope_word(std::string_view text) {
  std::string_view s = text::trim_white_space(text);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  s = text::cut_scalars(s, 40);
  if (s.empty()) return std::nullopt;
  for (const char c : s) {
    if (!((c >= 'a' && c <= 'z') || c == ':' || c == '_')) return std::nullopt;
  }
  return std::string(s);
}

// Expects what gh prints with --include: status line, headers, blank line, body. Only an
// unreadable status line makes it return none; a body that does not parse becomes null and the
// status is kept.
std::optional<GhReply> parse_gh_output(std::string_view out) {
  std::string_view rest = text::skip_boms(out);
  const std::string_view status_line = next_line(rest);
  if (status_line.size() < 5 || !status_line.starts_with("HTTP/")) return std::nullopt;
  const auto words = unicode_words(status_line);
  if (words.size() < 2) return std::nullopt;
  // In "HTTP/2.0 200 OK" the second word is the status.
  const auto status = status_number(words[1]);
  if (!status) return std::nullopt;
  GhReply reply;
  reply.status = *status;
  bool blank_seen = false;
  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    if (line.empty()) {
      blank_seen = true;
      break;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = ascii_lower(text::trim_white_space(line.substr(0, colon)));
    const std::string_view value = line.substr(colon + 1);
    if (name == "x-accepted-oauth-scopes") reply.accepted_scopes = split_scope_list(value);
    // Set only when the header was sent, so that a token granted no scopes (an empty list) differs
    // from an answer that says nothing about scopes.
    if (name == "x-oauth-scopes") reply.granted_scopes = split_scope_list(value);
  }
  // Without the blank line the output ended among the headers, and there is no body to read.
  const std::string_view body = blank_seen ? text::trim_white_space(rest) : std::string_view();
  auto parsed = json::parse(body);
  reply.body = parsed ? std::move(*parsed) : json::Json(nullptr);
  return reply;
}

// The tests run from the most specific cause to the least: signed out, a scope named by gh, a
// scope worked out from the headers. A reply with another HTTP error is returned as a value, and
// the caller judges its status.
Result<GhReply> read_gh_run(const CliResult& run) {
  const Error signed_out = err("copilot: gh is not logged in");
  std::optional<GhReply> reply = parse_gh_output(run.stdout_text);
  // gh exits with 4 when a command needs authentication.
  if (run.code == 4) return signed_out;
  // When a reply was parsed its status decides alone; the hint in the error output counts only
  // without one.
  if (reply ? reply->status == 401 : run.stderr_text.find("gh auth login") != std::string::npos) {
    return signed_out;
  }
  // gh can suggest a command such as "gh auth refresh -h github.com -s user"; the word after the
  // first -s becomes "copilot: needs scope user".
  if (const auto hint = run.stderr_text.find("gh auth refresh"); hint != std::string::npos) {
    const auto words = unicode_words(std::string_view(run.stderr_text).substr(hint));
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] != "-s") continue;
      if (auto scope = clean_scope_word(words[i + 1])) return err("copilot: needs scope " + *scope);
      break;
    }
  }
  // The accepted scopes are alternatives, so one granted scope is enough. Accepted "user" with
  // granted "repo, gist" reports the scope user; with "user" granted, the 403 or 404 has another
  // cause and goes to the caller.
  if (reply && reply->granted_scopes && (reply->status == 403 || reply->status == 404) &&
      !reply->accepted_scopes.empty()) {
    bool any_granted = false;
    for (const std::string& a : reply->accepted_scopes) {
      any_granted = any_granted || scope_granted(a, *reply->granted_scopes);
    }
    if (!any_granted) {
      for (const std::string& a : reply->accepted_scopes) {
        if (auto scope = clean_scope_word(a)) return err("copilot: needs scope " + *scope);
      }
    }
  }
  if (reply) return std::move(*reply);
  std::string failed = "copilot: gh failed";
  if (run.code) failed += " (" + std::to_string(*run.code) + ")";
  return err(failed);
}

asio::awaitable<Result<GhReply>> run_gh_api(std::string gh, CopilotQuery query,
                                            platform::Processes& processes) {
  auto path = copilot_billing_path(query);
  if (!path) co_return Error{path.error()};
  CliRequest request;
  // The limit holds for one gh run, and a full read makes three in turn, so it can take up to a
  // minute.
  request.timeout = 20s;
  request.program = std::move(gh);
  // --include is what puts the status line and headers into the output; parse_gh_output returns
  // none without them.
  request.args = {"api",
                  "--method",
                  "GET",
                  "--include",
                  "-H",
                  "Accept: application/vnd.github+json",
                  "-H",
                  "X-GitHub-Api-Version: 2026-03-10",
                  std::move(*path)};
  // gh runs unattended with no standard input, so a prompt could not be answered, and notices,
  // colours or a spinner would mix with the output that is searched for hints.
  request.env = {{"GH_PROMPT_DISABLED", "1"},
                 {"GH_NO_UPDATE_NOTIFIER", "1"},
                 {"NO_COLOR", "1"},
                 {"GH_PAGER", ""},
                 {"GH_SPINNER_DISABLED", "1"}};
  request.label = "copilot: gh";
  auto run = co_await run_cli(std::move(request), processes);
  if (!run) co_return Error{run.error()};
  co_return read_gh_run(*run);
}

Result<std::string> read_gh_login(const GhReply& reply) {
  if (reply.status != 200) return err("copilot: HTTP " + std::to_string(reply.status));
  if (reply.body.is_object()) {
    const auto it = reply.body.find("login");
    if (it != reply.body.end() && it->is_string() &&
        valid_github_login(it->get_ref<const std::string&>())) {
      return it->get<std::string>();
    }
  }
  return err("copilot: unexpected answer, fields " + engine::json_shape_text(reply.body));
}

// There are three outcomes: an error, an empty value when there is no Copilot billing to show, and
// the sums. A 404 counts as the empty value so that the other billing kind can still be shown.
Result<std::optional<UsageSums>> read_copilot_usage_items(const GhReply& reply,
                                                          std::string_view unit_word) {
  if (reply.status == 404) return std::optional<UsageSums>();
  if (reply.status != 200) {
    // When the answer holds no error text, the trim removes the space left behind the status.
    std::string text =
        "copilot: HTTP " + std::to_string(reply.status) + " " + engine::api_error_text(reply.body);
    return err(std::string(trim_ascii(text)));
  }
  const json::Json* items = nullptr;
  if (reply.body.is_object()) {
    const auto it = reply.body.find("usageItems");
    if (it != reply.body.end() && it->is_array()) items = &*it;
  }
  if (items == nullptr) {
    return err("copilot: unexpected answer, fields " + engine::json_shape_text(reply.body));
  }
  std::optional<UsageSums> sums;
  for (const json::Json& item : *items) {
    // One matching field is enough. `unit_word` is compared with lowercased text, so it must be
    // lower case itself.
    const bool copilot = field_text(item, "product").find("copilot") != std::string::npos ||
                         field_text(item, "sku").find("copilot") != std::string::npos ||
                         field_text(item, "unitType").find(unit_word) != std::string::npos;
    if (!copilot) continue;
    const json::Json* fields = item.is_object() ? &item : nullptr;
    const auto get = [&](std::string_view key) -> std::optional<double> {
      if (fields == nullptr) return std::nullopt;
      const auto it = fields->find(key);
      return it == fields->end() ? std::nullopt : engine::value_as_f64(&*it);
    };
    const auto gross = get("grossQuantity");
    // An item without a gross quantity is skipped whole, so its discount and net never enter the
    // sums alone.
    if (!gross) continue;
    // Created at the first counted item, which keeps a usage of zero apart from no usage items at
    // all.
    if (!sums) sums = UsageSums{};
    sums->gross += *gross;
    sums->discount += get("discountQuantity").value_or(0);
    sums->net += get("netQuantity").value_or(0);
  }
  return sums;
}

// Items with gross 300, discount 300, net 0 and gross 50, discount 0, net 50 give used 350,
// included 300 and billed 50.
json::Json copilot_premium_json(const std::optional<UsageSums>& sums) {
  if (!sums) return nullptr;
  return json::Json{{"billed", finite_or_null(sums->net)},
                    {"included", finite_or_null(sums->discount)},
                    {"used", finite_or_null(sums->gross)}};
}

// The two reads are not equal in weight: a failed credit read fails the whole summary, while a
// failed premium read is dropped, leaving null, if there are credits to show.
Result<json::Json> summarize_copilot_usage(const Result<GhReply>& ai,
                                           const Result<GhReply>& premium,
                                           const std::string& month) {
  const auto read = [](const Result<GhReply>& r,
                       std::string_view word) -> Result<std::optional<UsageSums>> {
    if (!r) return Error{r.error()};
    return read_copilot_usage_items(*r, word);
  };
  const auto credit = read(ai, "credit");
  const auto request = read(premium, "request");
  if (!credit) return Error{credit.error()};
  if (!request) {
    if (!*credit) return Error{request.error()};
    return json::Json{{"ai_credits", copilot_premium_json(*credit)},
                      {"month", month},
                      {"premium_requests", nullptr}};
  }
  if (!*credit && !*request) return err("copilot: no personal Copilot billing");
  return json::Json{{"ai_credits", copilot_premium_json(*credit)},
                    {"month", month},
                    {"premium_requests", copilot_premium_json(*request)}};
}

// Looks only for the presence of tokens, not at their expiry; expired ones come to light in
// fetch_copilot_app.
bool github_app_signed_in(const GithubApp& app) {
  if (!app.client_id || !app.client_id() || !app.load_tokens) return false;
  return app.load_tokens().has_value();
}

asio::awaitable<Result<json::Json>> fetch_copilot_app(const GithubApp& app, std::int64_t now_ms) {
  if (!app.client_id || !app.client_id()) co_return err(std::string(kCopilotAppNotSetUp));
  std::optional<GithubTokens> tokens = app.load_tokens ? app.load_tokens() : std::nullopt;
  if (!tokens || !app.get) co_return err(std::string(kCopilotAppExpired));
  // Allows one renewal per call, which also bounds the loop below to two passes: a 401 after a
  // renewal ends the read as expired.
  bool renewed = false;
  // Captures the locals by reference, which holds because each call is awaited at once, while this
  // coroutine's frame is alive.
  const auto renew = [&]() -> asio::awaitable<Result<void>> {
    if (!app.refresh_tokens) co_return err(std::string(kCopilotAppExpired));
    GithubTokens current = *tokens;
    auto fresh = co_await app.refresh_tokens(std::move(current));
    if (!fresh) co_return Error{fresh.error()};
    tokens = std::move(*fresh);
    renewed = true;
    // A renewal can replace the refresh token too, so the new tokens are handed over for saving
    // before any further request.
    if (app.save_tokens) {
      GithubTokens keep = *tokens;
      co_await app.save_tokens(std::move(keep));
    }
    co_return Result<void>();
  };
  if (tokens->access_expires_ms && *tokens->access_expires_ms - now_ms < kRenewMarginMs) {
    auto done = co_await renew();
    if (!done) co_return Error{done.error()};
  }
  const YearMonth ym = utc_year_month(now_ms);
  for (;;) {
    bool unauthorized = false;
    std::string token = tokens->access_token;
    std::string user_path = "user";
    auto user = co_await app.get(std::move(token), std::move(user_path));
    std::optional<Result<json::Json>> result;
    if (!user) {
      result = Error{user.error()};
    } else if (user->status == 401) {
      unauthorized = true;
    } else if (auto login = read_gh_login(*user); !login) {
      result = Error{login.error()};
    } else {
      std::vector<Result<GhReply>> billing;
      for (const CopilotKind kind : {CopilotKind::ai_credit, CopilotKind::premium_request}) {
        auto path = copilot_billing_path({kind, ym.year, ym.month, *login});
        if (!path) {
          // The error takes the place of the answer, so that index 0 stays the credits and index 1
          // the premium requests.
          billing.emplace_back(Error{path.error()});
          continue;
        }
        std::string billing_token = tokens->access_token;
        auto got = co_await app.get(std::move(billing_token), std::move(*path));
        if (got && got->status == 401) unauthorized = true;
        billing.push_back(std::move(got));
      }
      // A 401 on either billing request discards the whole pass, and the next one starts again
      // from the user request with the renewed token.
      if (!unauthorized) {
        result = summarize_copilot_usage(billing[0], billing[1], engine::month_key(now_ms));
      }
    }
    if (!unauthorized) co_return std::move(*result);
    // A refresh token without a known expiry is taken as still usable.
    const bool can_renew = !renewed && tokens->refresh_token &&
                           (!tokens->refresh_expires_ms || *tokens->refresh_expires_ms > now_ms);
    if (!can_renew) co_return err(std::string(kCopilotAppExpired));
    auto done = co_await renew();
    if (!done) co_return Error{done.error()};
  }
}

asio::awaitable<Result<json::Json>> fetch_copilot_usage(const GithubApp& app, std::int64_t now_ms,
                                                        bool app_signed_in,
                                                        platform::Processes& processes) {
  auto gh = find_gh_cli();
  if (!gh) {
    if (app_signed_in) co_return co_await fetch_copilot_app(app, now_ms);
    co_return err(std::string(kGhNotInstalled));
  }
  Result<json::Json> result = err("copilot: not read");
  // Arguments are named: g++ 12 mishandles temporaries inside co_await expressions.
  CopilotQuery user_query{CopilotKind::user, 0, 0, {}};
  std::string program = *gh;
  auto user = co_await run_gh_api(std::move(program), std::move(user_query), processes);
  std::optional<Result<std::string>> login;
  if (!user) {
    result = Error{user.error()};
  } else if (login.emplace(read_gh_login(*user)); !*login) {
    result = Error{login->error()};
  } else {
    const YearMonth ym = utc_year_month(now_ms);
    CopilotQuery ai_query{CopilotKind::ai_credit, ym.year, ym.month, **login};
    program = *gh;
    auto ai = co_await run_gh_api(std::move(program), std::move(ai_query), processes);
    // summarize_copilot_usage would return this error whatever the premium read gave, so the third
    // gh run is spared.
    if (!ai && sign_in_class(ai.error())) {
      result = Error{ai.error()};
    } else {
      CopilotQuery premium_query{CopilotKind::premium_request, ym.year, ym.month, **login};
      program = *gh;
      auto premium = co_await run_gh_api(std::move(program), std::move(premium_query), processes);
      result = summarize_copilot_usage(ai, premium, engine::month_key(now_ms));
    }
  }
  // Only a sign-in error moves on to the app, whose outcome then replaces that of gh, even if it
  // is an error. Other gh errors are returned as they are.
  if (!result && app_signed_in && sign_in_class(result.error())) {
    co_return co_await fetch_copilot_app(app, now_ms);
  }
  co_return result;
}

}  // namespace aviary::providers
