/*
 * Exercises GitHub app sign-in from the configured client id through to a Copilot usage read.
 * Tables of cases check the pure parts: client id, stored token record, host check and token
 * answer. The request tests run coroutines to their end with run_sync against a GithubPeer, which
 * gives prepared answers by path and records what it was asked. The app tests join that peer with
 * a Keystore over FakeSecrets and a FakeClock, and they save a record before using the app. Expiry
 * times are absolute milliseconds, while token answers give lifetimes in seconds.
 */
#include "providers/github.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_secrets.h"
#include "providers/api_peer.h"
#include "providers/github_peer.h"
#include "util/json_read.h"

namespace aviary::providers {
namespace {

using json::Json;
using testing::GithubAnswer;
using testing::GithubPeer;
using testing::run_sync;

constexpr std::int64_t kMar14 = 1773482400000;  // 2026-03-14T10:00:00Z
const std::optional<std::string> kId = "Iv1.test";

// Gives run_sync an int to return, since the save itself yields nothing the tests use. The app is
// held by reference and must outlive the run; the tokens are moved into the coroutine.
asio::awaitable<int> saved(const GithubApp& app, GithubTokens tokens) {
  co_await app.save_tokens(std::move(tokens));
  co_return 0;
}

// Looks in the fake store directly instead of through load_github_tokens, so a record that the
// loader rejects still shows up here. An empty result therefore means that no entry exists.
std::optional<std::string> stored_record(platform::FakeSecrets& secrets) {
  auto e = secrets.entry(widen_service_name(github_entry().service), std::string(github_entry().account));
  if (!e) return std::nullopt;
  return e->secret;
}

TEST(GithubClientId, WhatCountsAsConfigured) {
  struct Case {
    std::string raw;
    std::optional<std::string> id;
  };
  // Blanks around the id are trimmed, but one inside it voids the whole id. Letters, digits, dot,
  // underscore and dash pass, while a slash or a non-ASCII byte does not. The length limit is 64:
  // 64 letters are accepted and 65 give no id, not a shortened one.
  for (const auto& c : {Case{"", std::nullopt}, Case{"   ", std::nullopt},
                        Case{"Iv1.ab_c-9", "Iv1.ab_c-9"}, Case{"  Iv1.abc \t", "Iv1.abc"},
                        Case{"Iv1 abc", std::nullopt}, Case{std::string(64, 'a'), std::string(64, 'a')},
                        Case{std::string(65, 'a'), std::nullopt}, Case{"Iv1/abc", std::nullopt},
                        Case{"Iv1\xC3\xA9", std::nullopt}}) {
    EXPECT_EQ(configured_client_id(c.raw), c.id) << c.raw;
  }
  // This build carries no id, so the route is off.
  EXPECT_EQ(github_client_id(), std::nullopt);
}

TEST(GithubTokenRecord, WrittenAndReadBack) {
  // The struct and the JSON order their fields differently: the struct puts each expiry right
  // after its token, the JSON puts both tokens first. A negative expiry such as -5 is written
  // unchanged.
  EXPECT_EQ(write_github_tokens({"gho_a", 1700000000000, "ghr_b", -5}),
            R"({"access":"gho_a","refresh":"ghr_b","expires_at":1700000000000,"refresh_expires_at":-5})");
  // Absent values are written as null rather than left out, so a record has all four keys.
  EXPECT_EQ(write_github_tokens({"gho_a", std::nullopt, std::nullopt, std::nullopt}),
            R"({"access":"gho_a","refresh":null,"expires_at":null,"refresh_expires_at":null})");

  struct Case {
    std::string text;
    std::optional<GithubTokens> tokens;
  };
  // Compares all four fields by hand. A field added to GithubTokens has to be added here too, or a
  // difference in it would go unnoticed.
  const auto same = [](const GithubTokens& a, const GithubTokens& b) {
    return a.access_token == b.access_token && a.refresh_token == b.refresh_token &&
           a.access_expires_ms == b.access_expires_ms && a.refresh_expires_ms == b.refresh_expires_ms;
  };
  // Only the access token is required. A missing or null optional field reads as absent and
  // unknown keys are ignored, but a field of the wrong type rejects the whole record. Expiries
  // must be integers that fit 64 bits: -9223372036854775808 is the lowest value and is read, while
  // 9223372036854775808 is one past the highest and fails, as does 1.5.
  for (const auto& c : {
           Case{R"({"access":"a"})", GithubTokens{"a", std::nullopt, std::nullopt, std::nullopt}},
           Case{R"({"access":"a","refresh":"r","expires_at":5,"refresh_expires_at":null,"x":1})",
                GithubTokens{"a", 5, "r", std::nullopt}},
           Case{R"({"access":"a","expires_at":-9223372036854775808})",
                GithubTokens{"a", INT64_MIN, std::nullopt, std::nullopt}},
           Case{R"({"refresh":"r"})", std::nullopt},
           Case{R"({"access":5})", std::nullopt},
           Case{R"({"access":"a","expires_at":1.5})", std::nullopt},
           Case{R"({"access":"a","expires_at":9223372036854775808})", std::nullopt},
           Case{R"({"access":"a","refresh":7})", std::nullopt},
           Case{R"(["access"])", std::nullopt},
           Case{"not json", std::nullopt},
       }) {
    const auto got = read_github_tokens(c.text);
    // Stops the test on a mismatch, because the comparison below dereferences both optionals once
    // got holds a value.
    ASSERT_EQ(got.has_value(), c.tokens.has_value()) << c.text;
    if (got) {
      EXPECT_TRUE(same(*got, *c.tokens)) << c.text;
    }
  }
}

TEST(GithubTokenRecord, LoadAndSaveThroughTheKeystore) {
  platform::FakeSecrets secrets;
  Keystore store(secrets);
  ASSERT_TRUE(save_github_tokens(store, {"gho_a", 5, std::nullopt, std::nullopt}));
  EXPECT_EQ(stored_record(secrets), R"({"access":"gho_a","refresh":null,"expires_at":5,"refresh_expires_at":null})");
  // The service and account names are spelled out here on purpose of the check: records already
  // stored are found by them, so a changed name would leave those records unread.
  EXPECT_EQ(secrets.entry("Brimwick Aviary GitHub", "copilot-token")->label, "GitHub");
  ASSERT_TRUE(load_github_tokens(store, kId));
  EXPECT_EQ(load_github_tokens(store, kId)->access_token, "gho_a");
  // Without a client id the stored record is never used.
  EXPECT_FALSE(load_github_tokens(store, std::nullopt));

  // A damaged record reads as signed out and stays in the store.
  platform::FakeSecrets damaged;
  (void)damaged.write("Brimwick Aviary GitHub", "copilot-token", "GitHub", "{\"access\":");
  Keystore damaged_store(damaged);
  EXPECT_FALSE(load_github_tokens(damaged_store, kId));
  EXPECT_TRUE(stored_record(damaged));

  platform::FakeSecrets locked;
  locked.set_unavailable(true);
  Keystore locked_store(locked);
  // An unreachable store comes back as an error value, so the caller learns that the tokens were
  // not kept.
  EXPECT_EQ(save_github_tokens(locked_store, {"a", {}, {}, {}}).error(), "GitHub key store unavailable");
}

TEST(GithubClient, HostAllowListAndFormBody) {
  const GithubClient c{"https://github.com", "https://api.github.com"};
  struct Case {
    std::string url;
    bool ok;
  };
  for (const auto& k : {Case{"https://github.com/login/device/code", true},
                        Case{"https://api.github.com/user", true}, Case{"https://github.com", false},
                        Case{"https://github.com.evil.test/x", false},
                        Case{"https://api.github.comx/user", false}, Case{"http://github.com/x", false},
                        Case{"https://evil.test/https://github.com/", false}}) {
    const auto r = github_host_allowed(c, k.url);
    EXPECT_EQ(r.ok(), k.ok) << k.url;
    if (!k.ok) {
      EXPECT_EQ(r.error(), "github: host not allowed");
    }
  }
  // Keys and values are both encoded. A blank becomes a plus sign, and other reserved characters
  // become percent codes byte by byte, so é turns into its two UTF-8 bytes, %C3%A9.
  EXPECT_EQ(form_body({{"client_id", "Iv1.a"}, {"x y", "a&b=c/é"}}),
            "client_id=Iv1.a&x+y=a%26b%3Dc%2F%C3%A9");
}

TEST(GithubClient, ApiGetAgainstTheFakeGithub) {
  rt::Runtime rt(1, 1);
  GithubPeer peer;
  // One peer stands for both hosts, with /api and /web in the path telling which base a request
  // used. The blanks and newline around this body show that they do not disturb the JSON parse.
  peer.answer("/api/user", {{200, "  {\"login\":\"octo\"}\n"}});
  peer.answer("/api/users/octo/settings/billing/ai_credit/usage", {{302, "moved"}});
  // Year, month and login are left empty because the user request has no use for them; the billing
  // request below fills them in.
  auto user = run_sync(rt, github_api_get(peer.client(), {CopilotKind::user, 0, 0, {}}, "gho_tok"));
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->status, 200);
  EXPECT_EQ(user->body, Json::parse(R"({"login":"octo"})"));
  const auto seen = peer.seen().at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.headers.find("Authorization")->second, "Bearer gho_tok");
  EXPECT_EQ(seen.headers.find("Accept")->second, "application/vnd.github+json");
  EXPECT_EQ(seen.headers.find("X-GitHub-Api-Version")->second, "2026-03-10");
  EXPECT_EQ(seen.headers.find("User-Agent")->second, "Brimwick");

  // A redirect comes back as it is; a body that is not JSON reads as null.
  auto moved = run_sync(
      rt, github_api_get(peer.client(), {CopilotKind::ai_credit, 2026, 3, "octo"}, "gho_tok"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_TRUE(moved->body.is_null());
  // The month goes out without a leading zero, so March is 3 and not 03.
  EXPECT_EQ(peer.seen().at(1).query, "year=2026&month=3");

  // Refused before any request: a bad billing path, an address outside the bases.
  EXPECT_EQ(run_sync(rt, github_api_get(peer.client(), {CopilotKind::ai_credit, 2026, 13, "octo"}, "t"))
                .error(),
            "copilot: not asked");
  // Counted just before the two refused posts; an equal count afterwards shows that neither
  // reached the peer.
  const std::size_t asked = peer.seen().size();
  // The path is joined directly to the base, so without a leading slash it would lengthen the base
  // itself. The slash required after a base catches this before anything is sent.
  EXPECT_EQ(run_sync(rt, github_post_form(peer.client(), ".evil.test/x", {})).error(),
            "github: host not allowed");
  // Empty bases must allow nothing. A simple prefix rule would accept /x here, since it does begin
  // with an empty base and a slash.
  EXPECT_EQ(run_sync(rt, github_post_form({"", ""}, "/x", {})).error(), "github: host not allowed");
  EXPECT_EQ(peer.seen().size(), asked);

  // Nothing listens: the request is not sent.
  const GithubClient dead{"http://127.0.0.1:1/web", "http://127.0.0.1:1/api"};
  // These addresses match the client's own bases, so the host check lets them through and the
  // error comes from the failed connection.
  EXPECT_EQ(run_sync(rt, github_api_get(dead, {CopilotKind::user, 0, 0, {}}, "t")).error(),
            "copilot: could not reach GitHub");
  EXPECT_EQ(run_sync(rt, github_post_form(dead, "/login/device/code", {})).error(),
            "copilot: could not reach GitHub");
}

TEST(GithubTokens, ReadingATokenAnswer) {
  struct Case {
    std::string answer;
    std::optional<GithubTokens> tokens;
  };
  constexpr std::int64_t now = 1'000'000;
  // Lifetimes in seconds are added to now in milliseconds: 28800 gives 1,000,000 + 28,800,000 =
  // 29,800,000, and 100 gives 1,100,000. This reader is more lenient than the one for stored
  // records: a zero, negative or fractional lifetime, or an unusable refresh token, is just
  // dropped. The answer fails when the access token is missing, empty or contains a blank, or when
  // token_type is a string other than bearer in any letter case; the number 7 is ignored.
  for (const auto& c : {
           Case{R"({"access_token":"gho_a","token_type":"BEARER","expires_in":28800,
                   "refresh_token":"ghr_b","refresh_token_expires_in":100})",
                GithubTokens{"gho_a", 29'800'000, "ghr_b", 1'100'000}},
           Case{R"({"access_token":"gho_a","token_type":7})",
                GithubTokens{"gho_a", std::nullopt, std::nullopt, std::nullopt}},
           Case{R"({"access_token":"gho_a","expires_in":0,"refresh_token_expires_in":1.5,
                   "refresh_token":"has blank"})",
                GithubTokens{"gho_a", std::nullopt, std::nullopt, std::nullopt}},
           Case{R"({"access_token":"gho_a","expires_in":-3,"refresh_token":5})",
                GithubTokens{"gho_a", std::nullopt, std::nullopt, std::nullopt}},
           Case{R"({"access_token":"gho_a","token_type":"mac"})", std::nullopt},
           Case{R"({"access_token":"gho a"})", std::nullopt},
           Case{R"({"access_token":""})", std::nullopt},
           Case{R"({"error":"authorization_pending"})", std::nullopt},
           Case{R"(["gho_a"])", std::nullopt},
       }) {
    const auto got = read_github_token_answer(Json::parse(c.answer), now);
    ASSERT_EQ(got.has_value(), c.tokens.has_value()) << c.answer;
    if (!got) continue;
    EXPECT_EQ(got->access_token, c.tokens->access_token) << c.answer;
    EXPECT_EQ(got->access_expires_ms, c.tokens->access_expires_ms) << c.answer;
    EXPECT_EQ(got->refresh_token, c.tokens->refresh_token) << c.answer;
    EXPECT_EQ(got->refresh_expires_ms, c.tokens->refresh_expires_ms) << c.answer;
  }
}

TEST(GithubTokens, Refresh) {
  rt::Runtime rt(1, 1);
  GithubPeer peer;
  const std::string token_path = "/web/login/oauth/access_token";
  peer.answer(token_path, {{400, R"({"access_token":"gho_new","refresh_token":"ghr_new","expires_in":60})"}});

  // No refresh token, or one that ran out at now: no request at all.
  for (const GithubTokens& t : {GithubTokens{"a", 1, std::nullopt, std::nullopt},
                                GithubTokens{"a", 1, "ghr_old", kMar14}}) {
    // The second token ends exactly at now, which already counts as expired. Both cases fail
    // locally with the text that a signed-out user gets.
    EXPECT_EQ(run_sync(rt, refresh_github_token(peer.client(), "Iv1.test", t, kMar14)).error(),
              "copilot: app sign-in expired (not signed in)");
  }
  EXPECT_EQ(peer.count(token_path), 0u);

  // The status is not judged: the answer's content decides.
  auto fresh = run_sync(rt, refresh_github_token(peer.client(), "Iv1.test",
                                                 {"a", 1, "ghr_old", std::nullopt}, kMar14));
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->access_token, "gho_new");
  // The new expiry counts from the time passed in, not from the system clock: 60 seconds become
  // 60,000 ms.
  EXPECT_EQ(fresh->access_expires_ms, kMar14 + 60'000);
  const auto seen = peer.seen().at(0);
  EXPECT_EQ(seen.body, "client_id=Iv1.test&grant_type=refresh_token&refresh_token=ghr_old");
  EXPECT_EQ(seen.headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
  EXPECT_EQ(seen.headers.find("Accept")->second, "application/json");

  // A 200 that carries an error instead of a token fails with the same text as the local checks,
  // so callers handle one signed-out case. The refresh token ends 1 ms after now, just past the
  // boundary tested above.
  peer.answer(token_path, {{200, R"({"error":"bad_refresh_token"})"}});
  EXPECT_EQ(run_sync(rt, refresh_github_token(peer.client(), "Iv1.test",
                                              {"a", 1, "ghr_old", kMar14 + 1}, kMar14))
                .error(),
            "copilot: app sign-in expired (not signed in)");
}

// The reader's app route over the real record and the fake GitHub: an access token a few seconds
// from its end is renewed first, the renewed record is stored, and the API is read with it.
TEST(GithubApp, CopilotReadsThroughTheRecordRenewingJustBeforeExpiry) {
  rt::Runtime rt(1, 2);
  GithubPeer peer;
  platform::FakeSecrets secrets;
  Keystore store(secrets);
  platform::FakeClock clock(kMar14);
  // The access token still has 5 seconds left on the fake clock, yet it is renewed before use.
  ASSERT_TRUE(save_github_tokens(store, {"gho_old", kMar14 + 5'000, "ghr_old", std::nullopt}));
  peer.answer("/web/login/oauth/access_token",
              {{200, R"({"access_token":"gho_new","refresh_token":"ghr_new","expires_in":28800})"}});
  peer.answer("/api/user", {{200, R"({"login":"octo"})"}});
  const std::string items =
      R"({"usageItems":[{"product":"Copilot","unitType":"requests","grossQuantity":20,"netQuantity":5}]})";
  // The 404 on the first billing path makes the reader go on to premium_request, whose items fill
  // premium_requests in the result.
  peer.answer("/api/users/octo/settings/billing/ai_credit/usage", {{404, "{}"}});
  peer.answer("/api/users/octo/settings/billing/premium_request/usage", {{200, items}});

  const GithubApp app = make_github_app(store, rt.blocking_pool(), clock, kId, peer.client());
  EXPECT_TRUE(github_app_signed_in(app));
  auto read = run_sync(rt, fetch_copilot_app(app, kMar14));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["month"], "2026-03");
  EXPECT_FALSE((*read)["premium_requests"].is_null());
  const auto seen = peer.seen();
  // The four requests are the renewal, the user lookup that supplies the login octo for the
  // billing paths, and the two billing reads. The renewal has to come first, since the lookup
  // already carries the new token.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].path, "/web/login/oauth/access_token");
  EXPECT_EQ(seen[1].headers.find("Authorization")->second, "Bearer gho_new");
  EXPECT_EQ(load_github_tokens(store, kId)->access_token, "gho_new");
  // 28800 seconds from the fake clock's time, so the stored expiry belongs to the new token and
  // not to the old one.
  EXPECT_EQ(load_github_tokens(store, kId)->access_expires_ms, kMar14 + 28'800'000);

  // Without a client id the same record gives no route.
  const GithubApp off = make_github_app(store, rt.blocking_pool(), clock, std::nullopt, peer.client());
  EXPECT_FALSE(github_app_signed_in(off));
}

// A renewal that finishes after a sign-out must not bring the record back.
TEST(GithubApp, RenewedRecordIsNotStoredAfterSignOut) {
  rt::Runtime rt(1, 2);
  platform::FakeSecrets secrets;
  Keystore store(secrets);
  platform::FakeClock clock(kMar14);
  // The client can stay empty because the test calls save_tokens directly and sends no request.
  const GithubApp app = make_github_app(store, rt.blocking_pool(), clock, kId, {});
  ASSERT_TRUE(save_github_tokens(store, {"a", {}, {}, {}}));
  // With a record present, the save replaces it. This shows that the later save is held back by
  // the missing record and not by a save that never works.
  run_sync(rt, saved(app, {"renewed", {}, {}, {}}));
  EXPECT_EQ(load_github_tokens(store, kId)->access_token, "renewed");
  ASSERT_TRUE(keystore_delete(store, github_entry()));
  run_sync(rt, saved(app, {"late", {}, {}, {}}));
  // Checks the raw store, because a failed load could also mean a damaged record.
  EXPECT_FALSE(stored_record(secrets));
}

}  // namespace
}  // namespace aviary::providers
