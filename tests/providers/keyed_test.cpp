#include "providers/keyed.h"

#include <gtest/gtest.h>

#include "engine/gauges.h"
#include "providers/api_peer.h"
#include "support/planted.h"
#include "support/scratch.h"
#include "util/json_read.h"

namespace aviary::providers {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::ApiPeer;
using testing::Canned;
using testing::read_file;
using testing::run_sync;
using testing::ScratchDir;
using testing::write_file;

constexpr std::int64_t kNow = 1'768'435'200'000;  // 2026-01-15T00:00:00Z
constexpr const char* kKimiOk = R"({"code":0,"data":{"available_balance":8}})";
constexpr const char* kIntlKimi = "/intl/v1/users/me/balance";
constexpr const char* kCnKimi = "/cn/v1/users/me/balance";

const KeyedProvider& row(std::string_view id) { return *keyed_provider_by_id(id); }

Json hosts_file(const ScratchDir& dir) {
  auto parsed = json::parse(read_file(dir / "key-hosts.json"));
  return parsed ? *parsed : Json();
}

TEST(KeyedTable, RowsInOrderWithTheirEntries) {
  std::vector<std::string> ids;
  for (const auto& r : KEYED_PROVIDERS) ids.emplace_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"openrouter", "deepseek", "kimi", "minimax", "openai",
                                           "anthropic"}));
  for (std::size_t s = 5; s <= 10; ++s) {
    const KeyedProvider* r = keyed_provider_for_source(s);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->credential->slot, s - 4);
  }
  EXPECT_EQ(keyed_provider_for_source(0), nullptr);
  EXPECT_EQ(keyed_provider_by_id("Kimi"), nullptr);
  EXPECT_EQ(row("openai").prefixes[0].size(), 9u);
  EXPECT_EQ(row("anthropic").prefixes[0].size(), 12u);
}

TEST(KeyedTable, ProductionAddressesAreHttps) {
  set_api_target({});
  for (const auto& r : KEYED_PROVIDERS) {
    for (const auto& req : keyed_request_urls(r, kNow)) {
      EXPECT_EQ(req.url.rfind("https://", 0), 0u) << req.url;
    }
  }
  auto anthropic = keyed_request_urls(row("anthropic"), kNow);
  ASSERT_EQ(anthropic.size(), 1u);
  EXPECT_EQ(anthropic[0].url,
            "https://api.anthropic.com/v1/organizations/cost_report"
            "?starting_at=2026-01-01T00:00:00Z&bucket_width=1d&limit=31");
  auto kimi = keyed_request_urls(row("kimi"), kNow);
  ASSERT_EQ(kimi.size(), 2u);
  EXPECT_EQ(kimi[0].region, "intl");
  EXPECT_EQ(kimi[1].region, "cn");
}

TEST(KeyedTable, BuildersReachTheEngine) {
  register_keyed_reading_builders();
  auto r = engine::payload_to_gauges("kimi", static_cast<double>(kNow),
                                     Json::parse(R"({"available":3,"currency":"USD"})"));
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->balances.size(), 1u);
  EXPECT_EQ(r->balances[0].id, "kimi:balance");
}

TEST(KeyedRequest, HeadersOfBearerAndKeyHeaderRows) {
  rt::Runtime rt(1, 1);
  ApiPeer peer;
  peer.route("/intl/api/v1/key", {200, R"({"data":{"usage":1}})"});
  peer.route("/intl/v1/organizations/cost_report", {200, R"({"data":[]})"});
  ASSERT_TRUE(run_sync(rt, send_keyed_request(row("openrouter"), peer.base() + "/intl/api/v1/key",
                                              "sk-or-1"))
                  .ok());
  ASSERT_TRUE(run_sync(rt, send_keyed_request(row("anthropic"),
                                              peer.base() + "/intl/v1/organizations/cost_report",
                                              "sk-ant-admin-2"))
                  .ok());
  auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers.find("Authorization")->second, "Bearer sk-or-1");
  EXPECT_EQ(seen[0].headers.find("Accept")->second, "application/json");
  EXPECT_EQ(seen[1].headers.count("Authorization"), 0u);
  EXPECT_EQ(seen[1].headers.find("x-api-key")->second, "sk-ant-admin-2");
  EXPECT_EQ(seen[1].headers.find("anthropic-version")->second, "2023-06-01");
}

TEST(KeyedRequest, AnswersAndTransportTexts) {
  rt::Runtime rt(1, 1);
  ApiPeer peer(150ms);
  peer.route("/intl/user/balance", {418, "not json"});
  peer.route("/intl/slow", {200, "{}", true});
  auto teapot =
      run_sync(rt, send_keyed_request(row("deepseek"), peer.base() + "/intl/user/balance", "k"));
  ASSERT_TRUE(teapot.ok());
  EXPECT_EQ(teapot->status, 418);
  EXPECT_TRUE(teapot->body.is_null());

  auto slow = run_sync(rt, send_keyed_request(row("deepseek"), peer.base() + "/intl/slow", "k"));
  EXPECT_EQ(slow.error(), "deepseek: timed out");
  auto closed = run_sync(rt, send_keyed_request(row("deepseek"), "http://127.0.0.1:9/x", "k"));
  EXPECT_EQ(closed.error(), "deepseek: could not connect");
  // A key that would start a header line of its own is never sent.
  auto injected = run_sync(
      rt,
      send_keyed_request(row("deepseek"), peer.base() + "/intl/user/balance", "k\r\nX-Evil: 1"));
  EXPECT_EQ(injected.error(), "deepseek: could not start a request");
  EXPECT_EQ(peer.seen().size(), 2u);
}

// ---- the host loop

TEST(KeyedFetch, SecondRegionAnswersAndIsRemembered) {
  rt::Runtime rt(1, 1);
  ScratchDir dir;
  ApiPeer peer;
  peer.route(kIntlKimi, {401, "{}"});
  peer.route(kCnKimi, {200, kKimiOk});
  auto v = run_sync(rt, fetch_keyed_usage(row("kimi"), "k", dir.path(), kNow));
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)["currency"], "CNY");
  EXPECT_EQ(read_file(dir / "key-hosts.json"), R"({"kimi":"cn"})");

  // Pinned now: only cn is asked.
  auto again = run_sync(rt, fetch_keyed_usage(row("kimi"), "k", dir.path(), kNow));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(peer.paths(), (std::vector<std::string>{kIntlKimi, kCnKimi, kCnKimi}));
}

TEST(KeyedFetch, PinnedRegionThatTimesOutIsTheAnswer) {
  rt::Runtime rt(1, 1);
  ScratchDir dir;
  write_file(dir / "key-hosts.json", R"({"kimi":"cn"})");
  ApiPeer peer(150ms);
  peer.route(kIntlKimi, {200, kKimiOk});
  peer.route(kCnKimi, {200, "{}", true});
  auto v = run_sync(rt, fetch_keyed_usage(row("kimi"), "k", dir.path(), kNow));
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "kimi: timed out");
  EXPECT_EQ(peer.paths(), std::vector<std::string>{kCnKimi});
}

TEST(KeyedFetch, FailurePrecedence) {
  struct Case {
    std::string row;
    Canned intl;
    Canned cn;
    std::string text;
  };
  const std::string mm = R"({"base_resp":{"status_code":1004}})";
  for (const auto& c : {
           Case{"minimax", {200, "{}", true}, {401, "{}"}, "minimax: timed out"},
           Case{"kimi", {401, "{}"}, {401, "{}"}, "Kimi key not accepted"},
           Case{"minimax", {200, mm}, {200, mm}, "MiniMax key not accepted"},
           Case{"kimi", {401, "{}"}, {500, R"({"code":"busy"})"}, "kimi: HTTP 500 busy"},
           Case{"kimi", {200, R"({"code":3})"}, {401, "{}"}, "kimi: error 3"},
       }) {
    rt::Runtime rt(1, 1);
    ScratchDir dir;
    ApiPeer peer(150ms);
    const KeyedProvider& r = row(c.row);
    peer.route("/intl" + std::string(r.hosts[0].path), c.intl);
    peer.route("/cn" + std::string(r.hosts[1].path), c.cn);
    auto v = run_sync(rt, fetch_keyed_usage(r, "k", dir.path(), kNow));
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error(), c.text);
    EXPECT_EQ(peer.seen().size(), 2u) << c.text;
    EXPECT_FALSE(std::filesystem::exists(dir / "key-hosts.json")) << c.text;
  }
}

TEST(KeyedFetch, UnexpectedAnswerEndsTheLoopAndIsRemembered) {
  rt::Runtime rt(1, 1);
  ScratchDir dir;
  ApiPeer peer;
  peer.route(kIntlKimi, {200, R"({"balance":1})"});
  peer.route(kCnKimi, {200, kKimiOk});
  auto v = run_sync(rt, fetch_keyed_usage(row("kimi"), "k", dir.path(), kNow));
  EXPECT_EQ(v.error(), "kimi: unexpected answer, fields balance");
  EXPECT_EQ(peer.paths(), std::vector<std::string>{kIntlKimi});
  EXPECT_EQ(hosts_file(dir), Json::parse(R"({"kimi":"intl"})"));
}

TEST(KeyedFetch, RememberedRegionsThatDoNotApply) {
  rt::Runtime rt(1, 1);
  ScratchDir dir;
  // cn for a one-host row and a number for kimi: neither pins anything.
  write_file(dir / "key-hosts.json", R"({"openrouter":"cn","kimi":7})");
  ApiPeer peer;
  peer.route("/intl/api/v1/key", {200, R"({"data":{"usage":2}})"});
  peer.route(kIntlKimi, {401, "{}"});
  peer.route(kCnKimi, {200, kKimiOk});
  ASSERT_TRUE(run_sync(rt, fetch_keyed_usage(row("openrouter"), "k", dir.path(), kNow)).ok());
  EXPECT_EQ(read_file(dir / "key-hosts.json"), R"({"openrouter":"cn","kimi":7})");
  ASSERT_TRUE(run_sync(rt, fetch_keyed_usage(row("kimi"), "k", dir.path(), kNow)).ok());
  EXPECT_EQ(peer.paths(), (std::vector<std::string>{"/intl/api/v1/key", kIntlKimi, kCnKimi}));
  EXPECT_EQ(hosts_file(dir), Json::parse(R"({"openrouter":"cn","kimi":"cn"})"));
}

TEST(KeyedFetch, CostQueryGoesWithTheRequest) {
  rt::Runtime rt(1, 1);
  ScratchDir dir;
  ApiPeer peer;
  peer.route("/intl/v1/organization/costs", {200, R"({"data":[{"start_time":1767225600}]})"});
  auto v = run_sync(rt, fetch_keyed_usage(row("openai"), "sk-admin-x", dir.path(), kNow));
  ASSERT_TRUE(v.ok()) << v.error();
  auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "start_time=1767225600&bucket_width=1d&limit=31");
}

// ---- key-hosts.json

TEST(KeyHosts, BrokenFileIsKeptAsideBeforeItIsReplaced) {
  ScratchDir dir;
  write_file(dir / "key-hosts.json", "{not json");
  EXPECT_EQ(read_key_hosts(dir.path()), Json::object());
  EXPECT_EQ(read_file(dir / "key-hosts.json"), "{not json");  // reading changes nothing
  set_key_host(dir.path(), "minimax", "intl");
  EXPECT_EQ(read_file(dir / "key-hosts.json.bad"), "{not json");
  EXPECT_EQ(read_file(dir / "key-hosts.json"), R"({"minimax":"intl"})");
}

// Not a file to read: no region is remembered, and a new one is not written over it.
TEST(KeyHosts, AFifoAFolderOrAnOversizedFileIsReadAsNoneAndNeverReplaced) {
  ScratchDir dir;
  const auto file = dir / "key-hosts.json";
  for (const auto& c : aviary::testing::kBlockers) {
    SCOPED_TRACE(c.name);
    aviary::testing::put_blocker(c.blocker, file, R"({"kimi":"cn"})", kMaxKeyHostsBytes);
    aviary::testing::expect_prompt(file, [&] {
      EXPECT_EQ(read_key_hosts(dir.path()), Json::object());
      set_key_host(dir.path(), "minimax", "intl");
    });
    EXPECT_TRUE(aviary::testing::blocker_intact(c.blocker, file, kMaxKeyHostsBytes));
    EXPECT_FALSE(std::filesystem::exists(dir / "key-hosts.json.bad"));
  }
}

TEST(KeyHosts, SetRemoveAndMissingFolder) {
  ScratchDir dir;
  const auto nested = dir.path() / "a" / "b";
  set_key_host(nested, "kimi", "cn");
  set_key_host(nested, "minimax", "intl");
  EXPECT_EQ(read_file(nested / "key-hosts.json"), R"({"kimi":"cn","minimax":"intl"})");
  set_key_host(nested, "kimi", std::nullopt);
  EXPECT_EQ(read_key_hosts(nested), Json::parse(R"({"minimax":"intl"})"));
  write_file(dir / "key-hosts.json", "[1,2]");
  EXPECT_EQ(read_key_hosts(dir.path()), Json::object());
  // Without a data folder nothing is written anywhere.
  set_key_host({}, "kimi", "cn");
  EXPECT_FALSE(std::filesystem::exists("key-hosts.json"));
}

// ---- shared texts

TEST(KeyedTexts, CurrencyCodes) {
  EXPECT_EQ(currency_code(nullptr), std::nullopt);
  for (const auto& [in, out] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{{R"(" usd ")", "USD"},
                                                                       {R"("Eur")", "EUR"},
                                                                       {R"("us")", std::nullopt},
                                                                       {R"("usdt")", std::nullopt},
                                                                       {R"("u$d")", std::nullopt},
                                                                       {"840", std::nullopt}}) {
    const Json v = Json::parse(in);
    EXPECT_EQ(currency_code(&v), out) << in;
  }
}

TEST(KeyedTexts, HttpFailureTrimsAnEmptyCode) {
  Answer a;
  a.status = 500;
  EXPECT_EQ(http_failure_text("kimi", a), "kimi: HTTP 500");
  a.body = Json::parse(R"({"error":{"code":"rate-limit.exceeded!"}})");
  EXPECT_EQ(http_failure_text("kimi", a), "kimi: HTTP 500 ratelimitexceeded");
  EXPECT_EQ(keyed_unexpected_text("kimi", Json::parse(R"({"z":{"b":1,"a":2},"y":[{"q":1}]})")),
            "kimi: unexpected answer, fields y,z / y[0]: q");
}

}  // namespace
}  // namespace aviary::providers
