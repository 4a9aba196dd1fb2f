/*
 * Runs reads through fetch_source_usage on an engine of the test's own: which host a Kimi key is
 * tried on, which sources have no reader there, what the key routes are handed and how missing
 * tools are reported. Bench joins the fakes to a real Engine, and its fetch blocks until the read
 * is done. The last test calls install_local_readers instead and looks at the reader table and the
 * hooks it fills.
 */
#include "providers/fetch.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_event_sink.h"
#include "platform/fake/fake_paths.h"
#include "platform/fake/fake_secrets.h"
#include "providers/api_peer.h"
#include "providers/tool_fixture.h"
#include "util/json_read.h"

namespace aviary::providers {
namespace {

using json::Json;
using testing::await_on;
using testing::ToolHome;
using aviary::testing::ApiPeer;
using aviary::testing::read_file;
using aviary::testing::write_file;
using namespace std::chrono_literals;

constexpr const char* kKimiOk = R"({"code":0,"data":{"available_balance":8}})";
constexpr const char* kIntlKimi = "/intl/v1/users/me/balance";
constexpr const char* kCnKimi = "/cn/v1/users/me/balance";

// An engine of its own over a scratch root; its data folder is <root>/data.
struct Bench {
  ToolHome home;
  rt::Runtime rt{2, 2};
  platform::FakeClock clock{1773482400000};  // 2026-03-14T10:00:00Z
  platform::FakePaths paths{home.root()};
  platform::FakeEventSink events;
  engine::EngineState state;
  // The engine is built from the members above it, so they must stay declared before it; paths and
  // data likewise need home.
  engine::Engine engine{rt, clock, paths, events, state};
  std::filesystem::path data = home.root() / "data";

  Result<Json> fetch(std::size_t s, std::optional<std::string> key = "k",
                     const LocalReaderOptions& options = {}) {
    engine::ReadRequest request{s, std::move(key), data};
    return await_on(rt, fetch_source_usage(engine, std::move(request), options));
  }
};

TEST(FetchDispatch, KimiHostLoop) {
  struct Case {
    const char* name;
    const char* hosts_before;  // key-hosts.json, empty for none
    aviary::testing::Canned intl;
    aviary::testing::Canned cn;
    std::string result;  // the error, or "ok <currency>"
    std::vector<std::string> asked;
    const char* hosts_after;
  };
  // A 401 from the intl host moves on to cn, and the host that accepts the key is stored. An
  // unexpected 200 also stores its host and stops there, so cn is not asked. A timeout stores
  // nothing, so key-hosts.json then reads as empty. With a stored host only that host is asked.
  const std::vector<Case> cases = {
      {"pinned to cn", R"({"kimi":"cn"})", {200, kKimiOk}, {200, kKimiOk}, "ok CNY", {kCnKimi}, R"({"kimi":"cn"})"},
      {"second host answers", "", {401, "{}"}, {200, kKimiOk}, "ok CNY", {kIntlKimi, kCnKimi}, R"({"kimi":"cn"})"},
      {"second host times out", "", {401, "{}"}, {200, "{}", true}, "kimi: timed out", {kIntlKimi, kCnKimi}, ""},
      {"unexpected answer first", "", {200, R"({"code":0,"data":{"x":1}})"}, {200, kKimiOk},
       "kimi: unexpected answer, fields code,data / data: x", {kIntlKimi}, R"({"kimi":"intl"})"},
  };
  for (const Case& c : cases) {
    // A new Bench and peer for each row, so neither a stored host nor a logged path carries over.
    Bench b;
    ApiPeer peer(300ms);
    if (*c.hosts_before) write_file(b.data / "key-hosts.json", c.hosts_before);
    peer.route(kIntlKimi, c.intl);
    peer.route(kCnKimi, c.cn);
    auto r = b.fetch(engine::kKimi);
    EXPECT_EQ(r ? "ok " + (*r)["currency"].get<std::string>() : r.error(), c.result) << c.name;
    EXPECT_EQ(peer.paths(), c.asked) << c.name;
    EXPECT_EQ(read_file(b.data / "key-hosts.json"), c.hosts_after) << c.name;
  }
}

TEST(FetchDispatch, SourcesReadElsewhereHaveNoReader) {
  Bench b;
  // The list needs one element type, hence the explicit std::size_t for the bare number.
  for (const std::size_t s : {engine::kAntigravity, engine::kCodex, engine::kClaude, std::size_t{14}}) {
    EXPECT_EQ(b.fetch(s).error(), "no reader") << s;
  }
}

TEST(FetchDispatch, KeyRoutesGetTheKeyAndTheTime) {
  Bench b;
  LocalReaderOptions o;
  std::vector<std::string> seen;
  // The reader is replaced by one that writes down its arguments. A missing key arrives as an
  // empty string, and the time is the FakeClock's, not the system's.
  o.key_source = [&seen](std::size_t s, std::string key, std::filesystem::path dir,
                         std::int64_t now) -> asio::awaitable<Result<Json>> {
    seen.push_back(std::to_string(s) + " [" + key + "] " + dir.filename().string() + " " +
                   std::to_string(now));
    co_return Json{{"ok", true}};
  };
  ASSERT_TRUE(b.fetch(engine::kManus, std::nullopt, o));
  ASSERT_TRUE(b.fetch(engine::kAnthropic, "sk-ant", o));
  EXPECT_EQ(seen, (std::vector<std::string>{"0 [] data 1773482400000", "10 [sk-ant] data 1773482400000"}));
}

TEST(FetchDispatch, ToolSourcesAndTheirAbsence) {
  Bench b;
  b.home.put("fake-kiro/v2.out", "Credits (1 of 4 covered)\n");
  auto kiro = b.fetch(engine::kKiro);
  ASSERT_TRUE(kiro) << kiro.error();
  // The total of 4, not the 1 before it, becomes the limit.
  EXPECT_EQ((*kiro)["limit"], 4);
  EXPECT_EQ(b.fetch(engine::kJetBrains).error(), "JetBrains AI is not installed");
  write_file(b.home.root() / "config/JetBrains/GoLand2026.1/options/AIAssistantQuotaManager2.xml",
             "<component name=\"AIAssistantQuotaManager2\"><option name=\"quotaInfo\" "
             "value=\"{&quot;maximum&quot;:500000}\"/></component>");
  // The maximum of 500000 in the file comes out as 5, so the reader scales it down by 100000.
  EXPECT_EQ((*b.fetch(engine::kJetBrains))["limit"], 5);

  // From here the fake tools are out of reach; the Kiro read above worked because they were on
  // PATH.
  aviary::testing::EnvGuard path("PATH", "/nonexistent");
  EXPECT_EQ(b.fetch(engine::kGrok).error(), "Grok CLI is not installed");
  EXPECT_EQ(b.fetch(engine::kKiro).error(), "Kiro CLI is not installed");
  EXPECT_EQ(b.fetch(engine::kCopilot).error(), "GitHub CLI is not installed");
}

TEST(FetchDispatch, InstallFillsTheTableAndPresence) {
  Bench b;
  platform::FakeSecrets secrets;
  Keystore store(secrets);
  ASSERT_TRUE(keystore_set(store, manus_entry(), "manus-key"));
  LocalReaderOptions o;
  o.keystore = &store;
  install_local_readers(b.engine, o);
  for (std::size_t s = 0; s < engine::kSourceCount; ++s) {
    // Codex and Claude get no entry from install_local_readers.
    const bool cli_readers = s == engine::kCodex || s == engine::kClaude;
    EXPECT_EQ(static_cast<bool>(b.engine.readers[s]), !cli_readers) << s;
  }
  // ASSERT, because both hooks are called below and an empty one cannot be.
  ASSERT_TRUE(b.engine.hooks.presence && b.engine.hooks.detect_sources);
  const auto manus = b.engine.hooks.presence(engine::kManus);
  EXPECT_TRUE(manus.present);
  EXPECT_EQ(manus.key, "manus-key");
  EXPECT_FALSE(b.engine.hooks.presence(engine::kOpenRouter).present);
  EXPECT_TRUE(b.engine.hooks.presence(engine::kKiro).present);  // the fake on PATH
  EXPECT_FALSE(b.engine.hooks.presence(engine::kJetBrains).present);
  const auto flags = b.engine.hooks.detect_sources();
  EXPECT_TRUE(flags[engine::kManus]);
  EXPECT_TRUE(flags[engine::kKiro]);
  EXPECT_FALSE(flags[engine::kOpenRouter]);
}

}  // namespace
}  // namespace aviary::providers
