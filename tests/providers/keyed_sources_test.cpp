#include "providers/keyed_sources.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/gauges.h"
#include "engine/sources.h"
#include "platform/fake/fake_clock.h"
#include "providers/api_peer.h"
#include "providers/key_commands.h"
#include "providers/keyed.h"
#include "support/scratch.h"

namespace aviary::providers {
namespace {

using testing::ApiPeer;
using testing::run_sync;
using testing::ScratchDir;
using testing::SessionSecrets;

constexpr std::int64_t kNow = 1'768'435'200'000;

TEST(KeyedSources, EntriesBySourceNumber) {
  EXPECT_EQ(key_entry_for_source(engine::kManus), &manus_entry());
  EXPECT_EQ(key_entry_for_source(engine::kKimi), &KEYSTORE_ENTRIES[3]);
  EXPECT_EQ(key_entry_for_source(engine::kAnthropic), &KEYSTORE_ENTRIES[6]);
  for (std::size_t s : {engine::kCodex, engine::kGrok, engine::kCopilot, std::size_t{99}}) {
    EXPECT_EQ(key_entry_for_source(s), nullptr) << s;
  }
  rt::Runtime rt(1, 1);
  EXPECT_EQ(run_sync(rt, fetch_key_source(engine::kGrok, "k", {}, kNow)).error(),
            "grok: no reader");
}

// A saved key is checked with the provider, kept only in the keyring, counts for detection, and
// reads into a card; removing it ends all of that.
TEST(KeyedSources, SaveReadAndRemove) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "no session bus: run inside the test session";
  }
  rt::Runtime rt(1, 2);
  ScratchDir dir;
  SessionSecrets secrets;
  Keystore store(secrets);
  platform::FakeClock clock(kNow);
  ApiPeer peer;
  peer.route("/intl/api/v1/key",
             {200, R"({"data":{"limit":10,"limit_remaining":5.8,"limit_reset":"daily"}})"});
  register_keyed_reading_builders();

  KeyCommandEnv env;
  env.keystore = &store;
  env.blocking = &rt.blocking_pool();
  env.clock = &clock;
  env.data_dir = dir.path();
  std::vector<bool> detected;
  env.detect_sources = [&] {
    detected.push_back(source_key_configured(store, engine::kOpenRouter));
  };

  EXPECT_FALSE(source_key_configured(store, engine::kOpenRouter));  // not read yet
  ASSERT_TRUE(run_sync(rt, provider_key_save(env, "openrouter", "sk-or-v1-0000")).ok());
  EXPECT_EQ(detected, std::vector<bool>{true});

  auto key = keystore_get(store, KEYSTORE_ENTRIES[1]);
  ASSERT_TRUE(key.has_value());
  auto value = run_sync(rt, fetch_key_source(engine::kOpenRouter, *key, dir.path(), kNow));
  ASSERT_TRUE(value.ok()) << value.error();
  auto reading = engine::payload_to_gauges("openrouter", static_cast<double>(kNow), *value);
  ASSERT_TRUE(reading.has_value());
  ASSERT_EQ(reading->windows.size(), 1u);
  EXPECT_EQ(reading->windows[0].left_pct, 58u);
  auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 2u);  // the check on save, then the read
  EXPECT_EQ(seen[1].headers.find("Authorization")->second, "Bearer sk-or-v1-0000");
  // Nothing of the key lands in the data folder.
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path())) {
    EXPECT_EQ(testing::read_file(f.path()).find("sk-or"), std::string::npos) << f.path();
  }

  ASSERT_EQ(*run_sync(rt, provider_key_remove(env, "openrouter")), "null");
  EXPECT_EQ(detected, (std::vector<bool>{true, false}));
  Keystore fresh(secrets);
  EXPECT_FALSE(keystore_get(fresh, KEYSTORE_ENTRIES[1]).has_value());
}

}  // namespace
}  // namespace aviary::providers
