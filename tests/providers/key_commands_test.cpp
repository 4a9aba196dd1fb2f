#include "providers/key_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_secrets.h"
#include "providers/api_peer.h"
#include "providers/keyed.h"
#include "support/scratch.h"
#include "util/json_read.h"

namespace aviary::providers {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::ApiPeer;
using testing::read_file;
using testing::run_sync;
using testing::ScratchDir;
using testing::SessionSecrets;
using testing::write_file;

constexpr std::int64_t kNow = 1'768'435'200'000;
constexpr const char* kBullets = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

TEST(KeyText, ValidTokenText) {
  struct Case {
    std::string text;
    bool ok;
  };
  for (const auto& c : {
           Case{"sk-abc_123", true}, Case{std::string(512, 'a'), true},
           Case{std::string(513, 'a'), false}, Case{"", false}, Case{"ab cd", false},
           Case{"ab\tcd", false},
           Case{"ab\xC2\xA0"
                "cd",
                false},  // U+00A0
           Case{"ab\xE3\x80\x80"
                "cd",
                false},  // U+3000
           Case{"ab\xC2\x85"
                "cd",
                false},  // U+0085
           Case{"ab\x7F"
                "cd",
                false},
           Case{"ab\xC2\x9F"
                "cd",
                false},                                                                // U+009F
           Case{std::string("ab\0cd", 5), false}, Case{"\xC3\xA9\xE2\x82\xAC", true},  // é€
           Case{"ab\xFF", false},                                                      // not UTF-8
       }) {
    EXPECT_EQ(valid_token_text(c.text), c.ok) << c.text;
  }
  std::string two_byte;
  for (int i = 0; i < 300; ++i) two_byte += "\xC3\xA9";
  EXPECT_FALSE(valid_token_text(two_byte));  // 300 characters, 600 bytes
}

TEST(KeyText, Masks) {
  EXPECT_EQ(mask_key("abcdefghij"), std::string(kBullets) + "ghij");
  EXPECT_EQ(mask_key("abcdefgh"), kBullets);
  EXPECT_EQ(mask_key("ab"), kBullets);
  // Characters, not bytes: nine characters of which the last four are two bytes each.
  EXPECT_EQ(mask_key("abcde\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"),
            std::string(kBullets) + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(mask_key("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), kBullets);
}

// Records on which thread the keyring is asked.
class WatchedSecrets final : public platform::Secrets {
 public:
  explicit WatchedSecrets(platform::Secrets& inner) : inner_(inner) {}
  Result<std::optional<std::string>> read(const std::string& s, const std::string& a) override {
    note();
    return inner_.read(s, a);
  }
  Result<void> write(const std::string& s, const std::string& a, const std::string& l,
                     const std::string& v) override {
    note();
    return inner_.write(s, a, l, v);
  }
  Result<void> remove(const std::string& s, const std::string& a) override {
    note();
    return inner_.remove(s, a);
  }
  std::vector<std::string> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  void note() {
    std::lock_guard lock(mutex_);
    threads_.push_back(rt::current_thread_name());
  }
  platform::Secrets& inner_;
  std::mutex mutex_;
  std::vector<std::string> threads_;
};

// The commands against the session's real keyring (entries tagged with this process), a
// loopback provider peer and recorded engine hooks.
class KeyCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "no session bus: run inside the test session";
    }
  }
  void TearDown() override {
    for (const auto& e : KEYSTORE_ENTRIES) (void)keystore_delete(store, e);
  }

  KeyCommandEnv env(Keystore* which = nullptr) {
    KeyCommandEnv e;
    e.keystore = which != nullptr ? which : &store;
    e.blocking = &rt.blocking_pool();
    e.clock = &clock;
    e.data_dir = dir.path();
    e.clear_source = [this](std::size_t s) { log("clear " + std::to_string(s)); };
    e.detect_sources = [this] { log("detect on " + rt::current_thread_name()); };
    e.spawn_refresh = [this] { log("refresh"); };
    return e;
  }
  void log(std::string line) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(line));
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(mutex);
    return events;
  }
  // What a fresh start would find in the keyring.
  std::optional<std::string> stored(const KeystoreEntry& e) {
    Keystore fresh(session);
    return keystore_get(fresh, e);
  }
  Result<std::string> save(const std::string& id, const std::string& key) {
    return run_sync(rt, provider_key_save(env(), id, key));
  }

  rt::Runtime rt{1, 2};
  ScratchDir dir;
  SessionSecrets session;
  WatchedSecrets secrets{session};
  Keystore store{secrets};
  platform::FakeClock clock{kNow};
  ApiPeer peer{300ms};
  std::mutex mutex;
  std::vector<std::string> events;
};

const std::vector<std::string> kAfterChange(std::size_t s) {
  return {"clear " + std::to_string(s), "detect on ", "refresh"};
}

TEST_F(KeyCommands, SourcesWithoutKeys) {
  EXPECT_EQ(save("nope", "k").error(), "unknown source");
  EXPECT_EQ(save("codex", "k").error(), "this source has no key");
  EXPECT_EQ(save("x", "k").error(), "this source has no key");
  EXPECT_EQ(run_sync(rt, provider_key_state(env(), "grok")).error(), "this source has no key");
  EXPECT_EQ(run_sync(rt, provider_key_remove(env(), "Kimi")).error(), "unknown source");
  EXPECT_TRUE(peer.seen().empty());
  EXPECT_TRUE(logged().empty());
}

TEST_F(KeyCommands, TextAndPrefixChecksSendNothing) {
  EXPECT_EQ(save("openrouter", std::string(513, 'a')).error(), "OpenRouter key looks wrong");
  EXPECT_EQ(save("deepseek", "sk ab").error(), "DeepSeek key looks wrong");
  EXPECT_EQ(save("manus", " \n ").error(), "Manus key looks wrong");
  EXPECT_EQ(save("openai", "sk-proj-123").error(), "OpenAI key is not an admin key");
  EXPECT_EQ(save("anthropic", "sk-ant-api03-x").error(), "Anthropic key is not an admin key");
  EXPECT_TRUE(peer.seen().empty());
  EXPECT_FALSE(stored(KEYSTORE_ENTRIES[5]).has_value());
}

TEST_F(KeyCommands, KimiSecondRegionTakesTheKey) {
  peer.route("/intl/v1/users/me/balance", {401, "{}"});
  peer.route("/cn/v1/users/me/balance", {200, R"({"data":{"available_balance":1}})"});
  auto reply = save("kimi", "  sk-kimi-0123456789\n");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "\"" + std::string(kBullets) + "6789\"");
  EXPECT_EQ(stored(KEYSTORE_ENTRIES[3]), "sk-kimi-0123456789");  // trimmed, in the keyring
  EXPECT_EQ(read_file(dir / "key-hosts.json"), R"({"kimi":"cn"})");
  EXPECT_EQ(keystore_status(store, 3), 1);
  EXPECT_EQ(logged(), kAfterChange(7));
  for (const auto& t : secrets.threads()) EXPECT_EQ(t.rfind("rt-worker", 0), std::string::npos);

  auto state = run_sync(rt, provider_key_state(env(), "kimi"));
  EXPECT_EQ(*state, R"({"masked":")" + std::string(kBullets) + R"(6789","set":true})");
}

TEST_F(KeyCommands, OtherFailureBeatsARejection) {
  peer.route("/intl/v1/users/me/balance", {401, "{}"});
  peer.route("/cn/v1/users/me/balance", {200, "{}", true});
  write_file(dir / "key-hosts.json", R"({"kimi":"intl"})");
  EXPECT_EQ(save("kimi", "sk-kimi-1").error(), "kimi: timed out");
  EXPECT_FALSE(stored(KEYSTORE_ENTRIES[3]).has_value());
  EXPECT_EQ(read_file(dir / "key-hosts.json"), R"({"kimi":"intl"})");
  EXPECT_TRUE(logged().empty());

  peer.route("/cn/v1/users/me/balance", {401, "{}"});
  EXPECT_EQ(save("kimi", "sk-kimi-1").error(), "Kimi key not accepted");
}

TEST_F(KeyCommands, UnknownShapeStillTakesTheKeyAndSingleHostForgetsTheRegion) {
  write_file(dir / "key-hosts.json", R"({"openrouter":"cn","kimi":"cn"})");
  peer.route("/intl/api/v1/key", {200, R"({"whatever":true})"});
  auto reply = save("openrouter", "sk-or-v1-abcdef");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(stored(KEYSTORE_ENTRIES[1]), "sk-or-v1-abcdef");
  EXPECT_EQ(read_file(dir / "key-hosts.json"), R"({"kimi":"cn"})");
  EXPECT_EQ(logged(), kAfterChange(5));
}

TEST_F(KeyCommands, AdminKeyGoesToTheCostReport) {
  peer.route("/intl/v1/organizations/cost_report", {200, R"({"data":[]})"});
  ASSERT_TRUE(save("anthropic", "sk-ant-admin01-xyz").ok());
  auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "starting_at=2026-01-01T00:00:00Z&bucket_width=1d&limit=31");
  EXPECT_EQ(seen[0].headers.find("x-api-key")->second, "sk-ant-admin01-xyz");
}

TEST_F(KeyCommands, ManusRefusalIsNotStored) {
  const std::string path = "/manus/v2/usage.availableCredits";
  peer.route(path, {200, R"({"ok":false})"});
  EXPECT_EQ(save("manus", "mk-refused-123").error(), "Manus key not accepted");
  EXPECT_FALSE(stored(manus_entry()).has_value());
  EXPECT_TRUE(logged().empty());

  peer.route(path, {200, R"({"ok":false,"error":{"code":"invalid_key"}})"});
  EXPECT_EQ(save("m", "mk-refused-123").error(), "manus: HTTP 200 invalid_key");
  peer.route(path, {401, "{}"});
  EXPECT_EQ(run_sync(rt, manus_key_save(env(), "mk-refused-123")).error(),
            "Manus key not accepted");

  // An answer of unknown shape came from Manus all the same.
  peer.route(path, {200, R"({"balance":{"left":3}})"});
  auto reply = run_sync(rt, manus_key_save(env(), "mk-good-4567"));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(stored(manus_entry()), "mk-good-4567");
  EXPECT_EQ(logged(), kAfterChange(0));
  EXPECT_FALSE(std::filesystem::exists(dir / "key-hosts.json"));
}

TEST_F(KeyCommands, StateOfBlankAndMissingKeys) {
  ASSERT_TRUE(
      session.write(widen_service_name(KEYSTORE_ENTRIES[2].service), "api-key", "DeepSeek", "   ")
          .ok());
  EXPECT_EQ(*run_sync(rt, provider_key_state(env(), "deepseek")), R"({"masked":null,"set":false})");
  EXPECT_EQ(*run_sync(rt, manus_key_state(env())), R"({"masked":null,"set":false})");
  EXPECT_EQ(keystore_status(store, 2), 0);
}

TEST_F(KeyCommands, RemoveRunsOffTheCallerAndClearsEverything) {
  write_file(dir / "key-hosts.json", R"({"deepseek":"intl","kimi":"cn"})");
  // Nothing stored: still a success.
  EXPECT_EQ(*run_sync(rt, provider_key_remove(env(), "deepseek")), "null");
  EXPECT_EQ(read_file(dir / "key-hosts.json"), R"({"kimi":"cn"})");
  EXPECT_EQ(logged(), kAfterChange(6));

  ASSERT_TRUE(keystore_set(store, manus_entry(), "mk-1").ok());
  EXPECT_EQ(*run_sync(rt, manus_key_remove(env())), "null");
  EXPECT_FALSE(stored(manus_entry()).has_value());
  EXPECT_EQ(keystore_status(store, 0), 0);
  const auto threads = secrets.threads();
  ASSERT_FALSE(threads.empty());
  for (const auto& t : threads) EXPECT_EQ(t.rfind("rt-worker", 0), std::string::npos) << t;
}

TEST_F(KeyCommands, KeyringFailuresLeaveEverythingAsItWas) {
  platform::FakeSecrets fake;
  Keystore broken(fake);
  fake.set_unavailable(true);
  write_file(dir / "key-hosts.json", R"({"kimi":"intl"})");
  peer.route("/intl/v1/users/me/balance", {200, R"({"data":{"available_balance":1}})"});
  EXPECT_EQ(run_sync(rt, provider_key_save(env(&broken), "kimi", "sk-k-1")).error(),
            "Kimi key store unavailable");
  EXPECT_EQ(run_sync(rt, provider_key_remove(env(&broken), "kimi")).error(),
            "Kimi key store unavailable");
  EXPECT_EQ(*run_sync(rt, provider_key_state(env(&broken), "kimi")),
            R"({"masked":null,"set":false})");
  EXPECT_EQ(read_file(dir / "key-hosts.json"), R"({"kimi":"intl"})");
  EXPECT_TRUE(logged().empty());
}

}  // namespace
}  // namespace aviary::providers
