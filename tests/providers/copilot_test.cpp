/*
 * Drives the Copilot reader from the bottom up: the text of one gh run becomes a reply or an
 * error, billing items are summed, the two sums are joined into a summary, and whole reads run
 * over a scripted gh and a scripted GitHub app. In both routes the user request comes first,
 * because its login is part of the billing paths, then the AI credits, then the premium requests.
 * The fake gh takes its answers from files in the ToolHome and logs its arguments there;
 * FakeGithub logs its calls in memory.
 */
#include "providers/copilot.h"

#include <gtest/gtest.h>

#include "providers/tool_fixture.h"
#include "util/json_read.h"

namespace aviary::providers {
namespace {

using json::Json;
using testing::await_on;
using testing::ToolHome;

constexpr std::int64_t kMar14 = 1773482400000;  // 2026-03-14T10:00:00Z

// Quantities come as numbers or numeric strings, and a quantity an item lacks adds nothing. Asked
// for credit, the first three items count: gross 200 + 12.5 + 1 = 213.5 and net 50 + 1 = 51. The
// linux minutes stay out, the lone discount of 5 does not reach the total of 150, and the string
// at the end is passed over without an error.
const char* kUsage = R"({"usageItems":[
  {"product":"Copilot","sku":"x","unitType":"requests","grossQuantity":"200","discountQuantity":150,"netQuantity":50},
  {"product":"Actions","sku":"copilot_premium_request","grossQuantity":12.5},
  {"product":"Actions","sku":"linux","unitType":"AI-Credits","grossQuantity":1,"netQuantity":1},
  {"product":"Actions","sku":"linux","unitType":"minutes","grossQuantity":999},
  {"product":"Copilot","discountQuantity":5},
  "junk"]})";

TEST(CopilotGh, WhatARunMeans) {
  struct Case {
    std::string out;
    std::string err;
    std::optional<std::int32_t> code;
    std::string result;  // "status <n>" for a reply, else the error
  };
  const std::string ok = "HTTP/2.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"login\":\"octo\"}";
  // Exit code 4 wins over a complete 200 reply, while exit code 1 with a readable head leaves the
  // status to decide. A scope is named when stderr suggests one with -s, or when the granted
  // scopes do not cover the accepted ones: repo does not cover read:user, but user does. Without
  // the granted header, or with a suggested word that is not a plain scope, the bare status
  // remains.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF\xEF\xBB\xBFHTTP/2.0 200\n\n{}", "", 0, "status 200"},
      {"HTTP/1.1 +404 Not Found\nX-OAuth-Scopes: repo\nX-Accepted-OAuth-Scopes: read:user\n\n{}", "", 1,
       "copilot: needs scope read:user"},
      {ok, "", 4, "copilot: gh is not logged in"},
      {"HTTP/2.0 401 Unauthorized\n\n{}", "", 1, "copilot: gh is not logged in"},
      {"", "To get started with GitHub CLI, please run:  gh auth login", 1, "copilot: gh is not logged in"},
      {"HTTP/2.0 403\n\n{}", "try: gh auth refresh -h github.com -s user", 1, "copilot: needs scope user"},
      {"HTTP/2.0 403\n\n{}", "gh auth refresh -s \"Bad Scope\"", 1, "status 403"},
      {"HTTP/2.0 404\nx-oauth-scopes: repo, read:org\nx-accepted-oauth-scopes: user, READ\n\n{}", "", 1,
       "copilot: needs scope user"},
      {"HTTP/2.0 404\nX-OAuth-Scopes: user\nx-accepted-oauth-scopes: read:user\n\n{}", "", 1, "status 404"},
      {"HTTP/2.0 403\nx-accepted-oauth-scopes: user\n\n{}", "", 1, "status 403"},
      {"not an http head", "something else", 1, "copilot: gh failed (1)"},
      {"HTTP/2.0 999999\n\n", "", std::nullopt, "copilot: gh failed"},
      {"HTTP/", "", 2, "copilot: gh failed (2)"},
  };
  for (const Case& c : cases) {
    CliResult run{c.out, c.err, c.code};
    auto r = read_gh_run(run);
    EXPECT_EQ(r ? "status " + std::to_string(r->status) : r.error(), c.result) << c.out;
  }
}

TEST(CopilotGh, HeadAndBody) {
  // A header that comes twice keeps its last value, so gist replaces repo and read:org. Empty
  // entries in a scope list are dropped, and a line without a colon is skipped.
  auto reply = parse_gh_output("HTTP/2.0 200 OK\r\nX-OAuth-Scopes: repo, read:org\r\nx-oauth-scopes: gist\r\n"
                               "X-Accepted-OAuth-Scopes: ,user,\r\nno colon line\r\n\r\n  {\"a\":1}  \n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->granted_scopes, (std::vector<std::string>{"gist"}));
  EXPECT_EQ(reply->accepted_scopes, (std::vector<std::string>{"user"}));
  EXPECT_EQ(reply->body, Json::parse(R"({"a":1})"));
  auto no_body = parse_gh_output("HTTP/2.0 204\nX-OAuth-Scopes: repo");
  ASSERT_TRUE(no_body);
  EXPECT_EQ(no_body->body, nullptr);
  EXPECT_EQ(no_body->granted_scopes, (std::vector<std::string>{"repo"}));
  // A body that is not JSON becomes null and does not fail the reply, whereas a lower-case http
  // prefix in the head does.
  EXPECT_EQ(parse_gh_output("HTTP/2.0 200\n\nnot json")->body, nullptr);
  EXPECT_FALSE(parse_gh_output("http/2.0 200\n\n{}"));
  EXPECT_EQ(clean_scope_word("  \"read:user\" "), "read:user");
  EXPECT_EQ(clean_scope_word("Repo"), std::nullopt);
}

TEST(CopilotUsage, ItemsAndSummary) {
  GhReply usage{{}, std::nullopt, Json::parse(kUsage), 200};
  auto credit = read_copilot_usage_items(usage, "credit");
  // Two layers: the outer result fails on a bad reply, and the inner optional is empty when a good
  // reply has no item to count, as with the empty usageItems list below.
  ASSERT_TRUE(credit);
  ASSERT_TRUE(*credit);
  EXPECT_EQ((*credit)->gross, 213.5);
  EXPECT_EQ((*credit)->discount, 150);
  EXPECT_EQ((*credit)->net, 51);

  const GhReply missing{{}, std::nullopt, Json::object(), 404};
  const GhReply denied{{}, std::nullopt, Json::parse(R"({"error":{"code":"denied!"}})"), 403};
  const GhReply bare_denied{{}, std::nullopt, nullptr, 403};
  const GhReply odd{{}, std::nullopt, Json::parse(R"({"items":[{"a":1}]})"), 200};
  // The server's code is cut down before it goes into the message, so denied! shows as denied;
  // with a null body the status stands alone.
  EXPECT_EQ(read_copilot_usage_items(denied, "credit").error(), "copilot: HTTP 403 denied");
  EXPECT_EQ(read_copilot_usage_items(bare_denied, "credit").error(), "copilot: HTTP 403");
  EXPECT_EQ(read_copilot_usage_items(odd, "credit").error(),
            "copilot: unexpected answer, fields items / items[0]: a");
  EXPECT_FALSE(*read_copilot_usage_items({{}, std::nullopt, Json::parse(R"({"usageItems":[]})"), 200}, "x"));

  // Two 404 replies mean there is no personal billing. When the premium read failed but the AI
  // credits have usage, the summary stands and that part is null. A 404 beside a failed read
  // reports the failure, and a 403 on the AI credits is an error even with good premium usage.
  EXPECT_EQ(summarize_copilot_usage(missing, missing, "2026-03").error(), "copilot: no personal Copilot billing");
  EXPECT_EQ(json::write(*summarize_copilot_usage(usage, err("copilot: gh timed out"), "2026-03")),
            R"({"ai_credits":{"billed":51,"included":150,"used":213.5},"month":"2026-03","premium_requests":null})");
  EXPECT_EQ(summarize_copilot_usage(missing, err("copilot: gh timed out"), "2026-03").error(),
            "copilot: gh timed out");
  EXPECT_EQ(summarize_copilot_usage(denied, usage, "2026-03").error(), "copilot: HTTP 403 denied");
}

TEST(CopilotQueries, BillingPaths) {
  EXPECT_EQ(*copilot_billing_path({CopilotKind::user, 0, 0, ""}), "user");
  EXPECT_EQ(*copilot_billing_path({CopilotKind::ai_credit, 2026, 3, "octo-cat"}),
            "users/octo-cat/settings/billing/ai_credit/usage?year=2026&month=3");
  // One bad part is enough to refuse the path: the month, the year, or a login with a leading
  // hyphen, with slashes and dots, or of 40 characters. The login goes into the URL path, so an
  // unchecked one could change which endpoint is asked.
  for (const CopilotQuery& q : {CopilotQuery{CopilotKind::premium_request, 2026, 13, "octo"},
                                CopilotQuery{CopilotKind::premium_request, 1999, 1, "octo"},
                                CopilotQuery{CopilotKind::premium_request, 2026, 1, "-octo"},
                                CopilotQuery{CopilotKind::premium_request, 2026, 1, "a/../b"},
                                CopilotQuery{CopilotKind::premium_request, 2026, 1, std::string(40, 'a')}}) {
    EXPECT_EQ(copilot_billing_path(q).error(), "copilot: not asked") << q.login;
  }
}

// All three files are written on each call, so a route scripted again does not keep the exit code
// or stderr of its earlier script.
void answer(ToolHome& home, const std::string& route, const std::string& out, int code = 0,
            const std::string& err_text = "") {
  home.put("fake-gh/" + route + ".out", out);
  home.put("fake-gh/" + route + ".err", err_text);
  home.put("fake-gh/" + route + ".code", std::to_string(code));
}

TEST(CopilotRoute, ThroughTheGitHubCli) {
  ToolHome home;
  rt::Runtime rt(1, 1);
  answer(home, "user", "HTTP/2.0 200 OK\n\n{\"login\":\"octo\"}");
  answer(home, "ai", std::string("HTTP/2.0 200 OK\n\n") + kUsage);
  answer(home, "premium", "HTTP/2.0 404 Not Found\n\n{}");
  auto r = await_on(rt, fetch_copilot_usage({}, kMar14, false, platform::system_processes()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["month"], "2026-03");
  EXPECT_EQ((*r)["premium_requests"], nullptr);
  // The log holds one line per gh run, in order. The octo in the billing paths comes from the
  // first reply, the year and month from kMar14.
  EXPECT_EQ(home.get("fake-gh-args"),
            "api --method GET --include -H Accept: application/vnd.github+json -H X-GitHub-Api-Version: 2026-03-10 user\n"
            "api --method GET --include -H Accept: application/vnd.github+json -H X-GitHub-Api-Version: 2026-03-10 "
            "users/octo/settings/billing/ai_credit/usage?year=2026&month=3\n"
            "api --method GET --include -H Accept: application/vnd.github+json -H X-GitHub-Api-Version: 2026-03-10 "
            "users/octo/settings/billing/premium_request/usage?year=2026&month=3\n");
  EXPECT_EQ(home.get("fake-gh-env").substr(0, home.get("fake-gh-env").find('\n')),
            "GH_PROMPT_DISABLED=1 GH_NO_UPDATE_NOTIFIER=1 NO_COLOR=1 GH_PAGER=[] GH_SPINNER_DISABLED=1");

  // A scope error on the AI credits ends the read before the premium requests.
  home.put("fake-gh-args", "");
  answer(home, "ai", "", 1, "run: gh auth refresh -s user");
  EXPECT_EQ(await_on(rt, fetch_copilot_usage({}, kMar14, false, platform::system_processes())).error(),
            "copilot: needs scope user");
  const std::string runs = home.get("fake-gh-args");
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 2);

  // A login that is not a GitHub login is an unexpected answer.
  answer(home, "user", "HTTP/2.0 200 OK\n\n{\"login\":\"../x\",\"id\":1}");
  // The login is checked before it can become part of a billing path.
  EXPECT_EQ(await_on(rt, fetch_copilot_usage({}, kMar14, false, platform::system_processes())).error(),
            "copilot: unexpected answer, fields id,login");
}

// The app route's services as a test sets them.
struct FakeGithub {
  std::vector<std::string> calls;
  int unauthorized_left = 0;
  GithubTokens stored{"old", std::nullopt, "renew", std::nullopt};
  std::optional<GithubTokens> saved;

  // The callbacks hold this, so the FakeGithub must stay in place and outlive the app and the
  // reads made with it.
  GithubApp app() {
    GithubApp a;
    a.client_id = [] { return std::optional<std::string>("Iv1.test"); };
    a.load_tokens = [this] { return std::optional<GithubTokens>(stored); };
    a.refresh_tokens = [this](GithubTokens t) -> asio::awaitable<Result<GithubTokens>> {
      calls.push_back("refresh " + t.access_token);
      co_return GithubTokens{"new", std::nullopt, "renew2", std::nullopt};
    };
    a.save_tokens = [this](GithubTokens t) -> asio::awaitable<void> {
      saved = t;
      co_return;
    };
    a.get = [this](std::string token, std::string path) -> asio::awaitable<Result<GhReply>> {
      calls.push_back(token + " " + path);
      if (unauthorized_left > 0) {
        --unauthorized_left;
        co_return GhReply{{}, std::nullopt, nullptr, 401};
      }
      if (path == "user") co_return GhReply{{}, std::nullopt, Json::parse(R"({"login":"octo"})"), 200};
      co_return GhReply{{}, std::nullopt, Json::parse(kUsage), 200};
    };
    return a;
  }
};

TEST(CopilotRoute, AppRouteRenewsOnceOn401) {
  rt::Runtime rt(1, 1);
  FakeGithub gh;
  gh.unauthorized_left = 1;
  const GithubApp app = gh.app();
  auto r = await_on(rt, fetch_copilot_app(app, kMar14));
  ASSERT_TRUE(r) << r.error();
  // The refused user request is repeated with the new token, which then serves both billing reads.
  // It comes from the renewal itself, as load_tokens would still give old.
  EXPECT_EQ(gh.calls, (std::vector<std::string>{
                          "old user", "refresh old", "new user",
                          "new users/octo/settings/billing/ai_credit/usage?year=2026&month=3",
                          "new users/octo/settings/billing/premium_request/usage?year=2026&month=3"}));
  ASSERT_TRUE(gh.saved);
  EXPECT_EQ(gh.saved->access_token, "new");

  FakeGithub again;
  // Five refusals would outlast several renewals, but one renewal followed by another 401 ends the
  // read.
  again.unauthorized_left = 5;
  const GithubApp app2 = again.app();
  EXPECT_EQ(await_on(rt, fetch_copilot_app(app2, kMar14)).error(), "copilot: app sign-in expired (not signed in)");

  // An access token that expires within a minute is renewed first.
  FakeGithub soon;
  // 59 s is inside the minute, and no 401 is scripted, so the expiry alone causes the renewal.
  soon.stored.access_expires_ms = kMar14 + 59'000;
  const GithubApp app3 = soon.app();
  ASSERT_TRUE(await_on(rt, fetch_copilot_app(app3, kMar14)));
  EXPECT_EQ(soon.calls[0], "refresh old");

  GithubApp unset;
  EXPECT_EQ(await_on(rt, fetch_copilot_app(unset, kMar14)).error(), "copilot: GitHub sign-in is not set up");
  EXPECT_FALSE(github_app_signed_in(unset));
  EXPECT_TRUE(github_app_signed_in(app));
}

TEST(CopilotRoute, ChoiceBetweenCliAndApp) {
  ToolHome home;
  rt::Runtime rt(1, 1);
  FakeGithub gh;
  const GithubApp app = gh.app();
  answer(home, "user", "", 4);
  // Signed out of gh, app tokens stored: the app route answers.
  ASSERT_TRUE(await_on(rt, fetch_copilot_usage(app, kMar14, true, platform::system_processes())));
  EXPECT_EQ(gh.calls.size(), 3u);
  // Without app tokens the CLI's sign-in error stands.
  EXPECT_EQ(await_on(rt, fetch_copilot_usage(app, kMar14, false, platform::system_processes())).error(),
            "copilot: gh is not logged in");
  // With gh not to be found the error is a different one, but stored app tokens still let the app
  // route answer.
  aviary::testing::EnvGuard path("PATH", "/nonexistent");
  EXPECT_EQ(await_on(rt, fetch_copilot_usage(app, kMar14, false, platform::system_processes())).error(),
            "GitHub CLI is not installed");
  EXPECT_TRUE(await_on(rt, fetch_copilot_usage(app, kMar14, true, platform::system_processes())));
}

}  // namespace
}  // namespace aviary::providers
