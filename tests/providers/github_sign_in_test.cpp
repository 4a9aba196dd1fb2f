/*
 * Tests the GitHub device sign-in from the first code to the stored tokens: a start asks for a
 * code, a background task polls the token endpoint and sets the flow's state, and on success the
 * tokens are stored and the refresh hooks run. SignInFixture ties a loopback GithubPeer, a keyring
 * with a gate and a fake clock to one shared GitHubSignIn. Its generation rises with a new flow, a
 * cancel or a sign-out, so that a replaced task no longer counts. Some tests hold an answer or a
 * keyring write to place a cancel or sign-out exactly in between.
 */
#include "providers/github_sign_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "engine/sources.h"
#include "platform/fake/fake_clock.h"
#include "providers/api_peer.h"
#include "providers/github_peer.h"
#include "util/json_read.h"

namespace aviary::providers {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::GatedSecrets;
using testing::GithubAnswer;
using testing::GithubPeer;
using testing::run_sync;

constexpr std::int64_t kNow = 1773482400000;
const std::string kCodePath = "/web/login/device/code";
const std::string kTokenPath = "/web/login/oauth/access_token";
const std::string kCodes =
    R"({"device_code":"dev-123","user_code":"ABCD-EFGH","expires_in":1800,"interval":5})";
const std::string kTokens =
    R"({"access_token":"gho_new","token_type":"bearer","refresh_token":"ghr_new","expires_in":28800})";

struct SignInFixture {
  rt::Runtime rt{2, 3};
  GithubPeer peer;
  GatedSecrets secrets;
  Keystore store{secrets};
  platform::FakeClock clock{kNow};
  GitHubSignIn state;
  // Atomic because the hooks run on the runtime's threads while the test reads the counts.
  std::atomic<int> cleared{0}, detected{0}, refreshed{0};

  // The env points at the fixture's members, so each call can make a fresh one and they all share
  // the same flow.
  GithubSignInEnv env(std::optional<std::string> id = "Iv1.test") {
    GithubSignInEnv e;
    e.state = &state;
    e.keystore = &store;
    e.blocking = &rt.blocking_pool();
    e.executor = rt.executor();
    e.clock = &clock;
    e.client_id = std::move(id);
    e.bases = peer.client();
    e.second = 2ms;  // a 5 s interval becomes 10 ms
    e.clear_source = [this](std::size_t s) {
      if (s == engine::kCopilot) ++cleared;
    };
    e.detect_sources = [this] { ++detected; };
    e.spawn_refresh = [this] { ++refreshed; };
    return e;
  }
  Json flow() {
    // The poll task changes the flow on another thread, so it is read under the state's lock.
    std::lock_guard lock(state.lock);
    return device_flow_json(state.flow);
  }
  // The flow once it has left "waiting", waiting at most a minute.
  Json settled() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (flow()["state"] == "waiting" && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    return flow();
  }
  Result<std::string> start() { return run_sync(rt, github_device_start(env())); }
  std::optional<std::string> record() {
    // Looks in the fake keyring directly, past the Keystore's cache and the write gate.
    auto e = secrets.inner.entry("Brimwick Aviary GitHub", "copilot-token");
    return e ? std::optional<std::string>(e->secret) : std::nullopt;
  }
};

TEST(GithubDeviceFlow, IntervalsAndExpiry) {
  struct Case {
    std::string answer;
    std::int64_t expires_in;
    std::int64_t interval;
  };
  // Numbers outside the range are clamped, to 60..1800 for the expiry and 5..60 for the interval:
  // an expiry of 10 becomes 60, an interval of 90 becomes 60. Missing, negative, fractional and
  // quoted values take the defaults 900 and 5, so -1 gives 900 and not 60. The largest unsigned
  // 64-bit number must clamp to 1800 and not turn negative on the way.
  for (const auto& c : {Case{R"({"expires_in":10,"interval":2})", 60, 5},
                        Case{R"({"expires_in":7200,"interval":90})", 1800, 60},
                        Case{R"({})", 900, 5}, Case{R"({"expires_in":-1,"interval":-1})", 900, 5},
                        Case{R"({"expires_in":600.5,"interval":7.5})", 900, 5},
                        Case{R"({"expires_in":"600","interval":"7"})", 900, 5},
                        Case{R"({"expires_in":600,"interval":7})", 600, 7},
                        Case{R"({"expires_in":18446744073709551615})", 1800, 5}}) {
    const Json a = Json::parse(c.answer);
    EXPECT_EQ(device_expires_in(a), c.expires_in) << c.answer;
    EXPECT_EQ(device_interval(a), c.interval) << c.answer;
  }
  struct Slow {
    std::int64_t interval;
    std::string answer;
    std::int64_t after;
  };
  // The new interval is the larger of the old one plus 5 and the one in the answer, at most 60. So
  // 10 with an answered 12 gives 15, with 30 gives 30, and 58 + 5 = 63 is cut to 60; a negative
  // answer has no effect.
  for (const auto& c : {Slow{5, R"({"error":"slow_down"})", 10},
                        Slow{10, R"({"error":"slow_down","interval":30})", 30},
                        Slow{10, R"({"error":"slow_down","interval":12})", 15},
                        Slow{58, R"({"error":"slow_down"})", 60},
                        Slow{5, R"({"error":"slow_down","interval":600})", 60},
                        Slow{5, R"({"error":"slow_down","interval":-20})", 10}}) {
    EXPECT_EQ(slowed_interval(c.interval, Json::parse(c.answer)), c.after) << c.answer;
  }
}

TEST(GithubDeviceFlow, OauthErrorCodes) {
  struct Case {
    std::string answer;
    std::optional<std::string> code;
  };
  // A code with capitals or a hyphen, an empty one and one of 41 letters all become unknown, so
  // such text does not reach a message. An error that is not a string, or an answer that is not an
  // object, counts as no code at all.
  for (const auto& c :
       {Case{R"({"error":"slow_down"})", "slow_down"}, Case{R"({"error":"Slow_Down"})", "unknown"},
        Case{R"({"error":"bad-code"})", "unknown"}, Case{R"({"error":""})", "unknown"},
        Case{R"({"error":")" + std::string(41, 'a') + "\"}", "unknown"},
        Case{R"({"error":7})", std::nullopt}, Case{R"({})", std::nullopt},
        Case{R"("error")", std::nullopt}}) {
    EXPECT_EQ(read_oauth_error(Json::parse(c.answer)), c.code) << c.answer;
  }
}

// Without a client id nothing is asked, yet a stored record is still removed on sign-out.
TEST(GithubDeviceFlow, WithoutClientId) {
  SignInFixture fx;
  ASSERT_TRUE(save_github_tokens(fx.store, {"gho_old", {}, {}, {}}));
  EXPECT_EQ(run_sync(fx.rt, github_device_state(fx.env(std::nullopt))).value(),
            R"({"available":false,"flow":{"state":"idle"},"signedIn":false})");
  EXPECT_EQ(run_sync(fx.rt, github_device_start(fx.env(std::nullopt))).error(),
            "GitHub sign-in is not available");
  // Neither the state nor the refused start may reach the network.
  EXPECT_TRUE(fx.peer.seen().empty());
  EXPECT_EQ(run_sync(fx.rt, github_sign_out(fx.env(std::nullopt))).value(), "null");
  EXPECT_FALSE(fx.record());
  EXPECT_EQ(fx.cleared, 1);
  EXPECT_EQ(fx.detected, 1);
  EXPECT_EQ(fx.refreshed, 1);
}

// The reason goes to the page on every poll of the state: it stays short whatever the answer.
TEST(GithubDeviceFlow, AHugeAnswerGivesAShortReason) {
  std::string many = "{";
  // Seven-digit numbers keep all 150000 names the same length, so sorted order is numeric order
  // and k1000000 comes first.
  for (int i = 0; i < 150'000; ++i)
    many += (i ? ",\"k" : "\"k") + std::to_string(1'000'000 + i) + "\":0";
  many += "}";
  SignInFixture fx;
  fx.peer.answer(kCodePath, {{200, R"({"device_code":"d1","user_code":"ABCD","expires_in":900})"}});
  fx.peer.answer(kTokenPath, {{200, many}});
  ASSERT_TRUE(fx.start());
  const std::string why = fx.settled()["why"].get<std::string>();
  EXPECT_TRUE(why.starts_with("github: unexpected answer, fields k1000000,k1000001,")) << why;
  // The ellipsis takes three bytes in UTF-8, and they count towards the 400, which is a limit in
  // bytes.
  EXPECT_TRUE(why.ends_with("…")) << why;
  EXPECT_LE(why.size(), 400u);

  fx.peer.answer(kCodePath, {{200, many}});
  auto refused = fx.start();
  ASSERT_FALSE(refused);
  EXPECT_LE(refused.error().size(), 400u);
}

TEST(GithubDeviceFlow, StartFailuresLeaveTheFlowAlone) {
  SignInFixture fx;
  struct Case {
    GithubAnswer answer;
    std::string text;
  };
  // An error field counts under 200 as well as under 400. A user code of 3 characters or with a
  // space in it is refused, as is a device code of 101 characters.
  for (const auto& c : {
           Case{{400, R"({"error":"incorrect_client_credentials"})"},
                "github: client id not accepted"},
           Case{{400, R"({"error":"device_flow_disabled"})"},
                "github: device flow is off for this app"},
           Case{{200, R"({"error":"Weird-Code"})"}, "github: unknown"},
           Case{{500, "oops"}, "github: HTTP 500"},
           Case{{200, R"({"device_code":"d","user_code":"ABC"})"},
                "github: unexpected answer, fields device_code,user_code"},
           Case{{200, R"({"device_code":"d","user_code":"ABCD EFG"})"},
                "github: unexpected answer, fields device_code,user_code"},
           Case{{200, R"({"device_code":")" + std::string(101, 'd') + R"(","user_code":"ABCD"})"},
                "github: unexpected answer, fields device_code,user_code"},
           Case{{200, "[1]"}, "github: unexpected answer, fields none"},
           Case{{200, "{}", true}, "copilot: could not reach GitHub"},
       }) {
    fx.peer.answer(kCodePath, {c.answer});
    auto r = fx.start();
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().substr(0, c.text.size()), c.text);
    // A failed start must not take a new generation, or it would replace a flow that is still
    // waiting.
    EXPECT_EQ(device_flow_generation(fx.state), 0u);
    EXPECT_EQ(fx.flow()["state"], "idle");
  }
}

TEST(GithubDeviceFlow, SignsInThroughFailuresAndPending) {
  SignInFixture fx;
  fx.peer.answer(kCodePath,
                 {{200, R"({"device_code":"dev-123","user_code":"ABCD-EFGH","expires_in":7200})"}});
  // Two failed POSTs, then pending and slow_down, go on; then the tokens arrive.
  fx.peer.answer(kTokenPath, {{200, "", true},
                              {200, "", true},
                              {400, R"({"error":"authorization_pending"})"},
                              {400, R"({"error":"slow_down"})"},
                              {200, kTokens}});
  // The answered 7200 s are cut to 1800, so expiresAt is kNow + 1800000 ms.
  auto started = fx.start();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(Json::parse(*started),
            Json::parse(R"({"state":"waiting","userCode":"ABCD-EFGH","expiresAt":)" +
                        std::to_string(kNow + 1'800'000) + "}"));
  EXPECT_EQ(fx.peer.seen().at(0).body, "client_id=Iv1.test");
  EXPECT_EQ(fx.settled(), Json::parse(R"({"state":"done"})"));
  const auto record = read_github_tokens(fx.record().value_or(""));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->access_token, "gho_new");
  EXPECT_EQ(record->refresh_token, "ghr_new");
  EXPECT_EQ(fx.peer.seen().at(1).body,
            "client_id=Iv1.test&device_code=dev-123&grant_type=urn%3Aietf%3Aparams%3Aoauth%3A"
            "grant-type%3Adevice_code");
  EXPECT_EQ(fx.peer.count(kTokenPath), 5u);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The flow can say done before the hooks have run. Waiting for refreshed and then reading
  // cleared and detected relies on spawn_refresh being called last.
  while (fx.refreshed == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(fx.cleared, 1);
  EXPECT_EQ(fx.detected, 1);
  EXPECT_EQ(fx.refreshed, 1);
  EXPECT_EQ(run_sync(fx.rt, github_device_state(fx.env())).value(),
            R"({"available":true,"flow":{"state":"done"},"signedIn":true})");
}

TEST(GithubDeviceFlow, PollOutcomes) {
  struct Case {
    std::vector<GithubAnswer> answers;
    std::string flow;
    int expires_in = 1800;
  };
  const GithubAnswer dropped{200, "", true};
  // Three failed requests in a row end the flow, whereas two are survived in the test above. Both
  // spellings of the expiry error give the same state. The peer repeats its last answer, so the
  // pending row polls until the code runs out: 10 s are raised to 60, which at 2 ms a second take
  // about 120 ms.
  for (const auto& c : {
           Case{{dropped, dropped, dropped},
                R"({"state":"failed","why":"copilot: could not reach GitHub"})"},
           Case{{{400, R"({"error":"access_denied"})"}}, R"({"state":"denied"})"},
           Case{{{400, R"({"error":"expired_token"})"}}, R"({"state":"expired"})"},
           Case{{{400, R"({"error":"token_expired"})"}}, R"({"state":"expired"})"},
           Case{{{400, R"({"error":"unsupported_grant_type"})"}},
                R"({"state":"failed","why":"github: unsupported_grant_type"})"},
           Case{{{400, R"({"error":"Bad-One"})"}}, R"({"state":"failed","why":"github: unknown"})"},
           Case{{{200, R"({"token":"x"})"}},
                R"({"state":"failed","why":"github: unexpected answer, fields token"})"},
           Case{{{502, "gateway"}}, R"({"state":"failed","why":"github: HTTP 502"})"},
           // The code runs out while the user still has not approved.
           Case{{{400, R"({"error":"authorization_pending"})"}}, R"({"state":"expired"})", 10},
       }) {
    SignInFixture fx;
    fx.peer.answer(kCodePath, {{200, R"({"device_code":"d1","user_code":"ABCD","expires_in":)" +
                                         std::to_string(c.expires_in) + "}"}});
    fx.peer.answer(kTokenPath, c.answers);
    const auto started = fx.start();
    ASSERT_TRUE(started);
    // expires_in 10 counts as a minute.
    EXPECT_EQ(Json::parse(*started)["expiresAt"], kNow + std::max(c.expires_in, 60) * 1000);
    EXPECT_EQ(fx.settled(), Json::parse(c.flow)) << c.flow;
    EXPECT_FALSE(fx.record());
    EXPECT_EQ(fx.refreshed, 0);
  }
}

TEST(GithubDeviceFlow, SecondStartKeepsAFreshCodeAndReplacesAnOldOne) {
  SignInFixture fx;
  fx.peer.answer(kCodePath,
                 {{200, R"({"device_code":"d1","user_code":"FIRST","expires_in":1800})"},
                  {200, R"({"device_code":"d2","user_code":"SECOND","expires_in":1800})"}});
  fx.peer.answer(kTokenPath, {{400, R"({"error":"authorization_pending"})"}});
  const auto first = fx.start();
  ASSERT_TRUE(first);
  // 1800 - 1760 = 40 s is still enough to hand out the same code without asking GitHub. At 1780
  // the remaining time is too short, and the start asks for a new code.
  fx.clock.advance(1760s);  // 40 s left
  EXPECT_EQ(fx.start().value(), *first);
  EXPECT_EQ(fx.peer.count(kCodePath), 1u);
  fx.clock.advance(20s);  // 20 s left
  const auto second = fx.start();
  ASSERT_TRUE(second);
  EXPECT_EQ(Json::parse(*second)["userCode"], "SECOND");
  EXPECT_EQ(device_flow_generation(fx.state), 2u);
  // Ends the second flow; until now the repeated pending answer has kept it waiting.
  fx.peer.answer(kTokenPath, {{400, R"({"error":"access_denied"})"}});
  EXPECT_EQ(fx.settled()["state"], "denied");
  // The first task stops at its next check: none of its polls follows the replacement's first.
  const auto seen = fx.peer.seen();
  bool second_polled = false;
  for (const auto& s : seen) {
    if (s.path != kTokenPath) continue;
    if (s.body.find("device_code=d2") != std::string::npos) second_polled = true;
    if (second_polled) {
      EXPECT_EQ(s.body.find("device_code=d1"), std::string::npos);
    }
  }
  // Without this the loop would pass on a log with no poll of d2 at all.
  EXPECT_TRUE(second_polled);
}

TEST(GithubDeviceFlow, CancelDuringTheTokenRequestStaysIdle) {
  SignInFixture fx;
  fx.peer.answer(kCodePath, {{200, kCodes}});
  // The last true holds the answer back, so the cancel falls while the token request is under way.
  fx.peer.answer(kTokenPath, {{200, kTokens, false, true}});
  ASSERT_TRUE(fx.start());
  ASSERT_TRUE(fx.peer.wait_for(kTokenPath, 1, true));
  EXPECT_EQ(github_device_cancel(fx.env()).value(), "null");
  EXPECT_EQ(fx.flow()["state"], "idle");
  fx.peer.release();
  // The answer is dropped and nothing is stored.
  EXPECT_EQ(fx.flow()["state"], "idle");
  EXPECT_FALSE(fx.record());
  EXPECT_EQ(fx.refreshed, 0);
}

// A sign-out or cancel that lands while the obtained tokens are being written leaves no record.
TEST(GithubDeviceFlow, SignOutOrCancelDuringTheSaveLeavesNoRecord) {
  for (const bool sign_out : {true, false}) {
    SignInFixture fx;
    fx.peer.answer(kCodePath, {{200, kCodes}});
    fx.peer.answer(kTokenPath, {{200, kTokens}});
    // The gate has to close before the start, as the poll could otherwise store the tokens first.
    fx.secrets.close_gate();
    ASSERT_TRUE(fx.start());
    ASSERT_TRUE(fx.secrets.wait_for_held_write());
    std::future<std::optional<Result<std::string>>> out;
    if (sign_out) {
      // env is a parameter, not a capture: a coroutine keeps its parameters in its own frame,
      // while captures would go with the lambda object.
      auto wrapped =
          [](GithubSignInEnv env) -> asio::awaitable<std::optional<Result<std::string>>> {
        co_return co_await github_sign_out(std::move(env));
      };
      // Runs beside the test, because the sign-out cannot finish while the gate is closed; waiting
      // for it here would never end.
      out = asio::co_spawn(fx.rt.executor(), wrapped(fx.env()), asio::use_future);
    } else {
      ASSERT_EQ(github_device_cancel(fx.env()).value(), "null");
    }
    // The sign-out's reset comes before its delete, which waits for the save.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The start made generation 1, and the sign-out or cancel makes 2. Opening the gate sooner
    // could let the save finish before the interruption, which is a different case.
    while (device_flow_generation(fx.state) != 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    fx.secrets.open_gate();
    ASSERT_TRUE(fx.secrets.wait_for_writes(1));
    if (sign_out) {
      EXPECT_EQ(out.get()->value(), "null");
      EXPECT_EQ(fx.refreshed, 1);  // the sign-out's own
    }
    // The held write has gone through by now, so after a cancel the record may exist for a moment
    // until it is taken out again.
    while (fx.record() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(fx.record()) << (sign_out ? "sign-out" : "cancel");
    EXPECT_EQ(fx.flow()["state"], "idle");
    EXPECT_EQ(fx.refreshed, sign_out ? 1 : 0);
  }
}

TEST(GithubDeviceFlow, SignOutRemovesTheRecordAndAKeyringFailureIsReported) {
  SignInFixture fx;
  ASSERT_TRUE(save_github_tokens(fx.store, {"gho_old", {}, {}, {}}));
  EXPECT_EQ(run_sync(fx.rt, github_device_state(fx.env())).value(),
            R"({"available":true,"flow":{"state":"idle"},"signedIn":true})");
  EXPECT_EQ(run_sync(fx.rt, github_sign_out(fx.env())).value(), "null");
  EXPECT_FALSE(fx.record());
  // The sign-out raises the generation even though no flow was running.
  EXPECT_EQ(device_flow_generation(fx.state), 1u);
  EXPECT_EQ(run_sync(fx.rt, github_device_state(fx.env())).value(),
            R"({"available":true,"flow":{"state":"idle"},"signedIn":false})");
  // A record that cannot be removed must give an error and not the null of success.
  fx.secrets.inner.set_unavailable(true);
  EXPECT_EQ(run_sync(fx.rt, github_sign_out(fx.env())).error(), "GitHub key store unavailable");
}

}  // namespace
}  // namespace aviary::providers
