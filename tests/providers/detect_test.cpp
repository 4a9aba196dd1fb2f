/*
 * Checks which sources count as installed, judged from tools on PATH, keys in the keystore and
 * files under a scratch root, and how overlapping detection passes publish their answers. The
 * detect_sources tests put a Keystore over FakeSecrets, add FakePaths, and compare the returned
 * flags. The Codex path cache outlives a single test, so tests that depend on it clear it first.
 */
#include "providers/detect.h"

#include <gtest/gtest.h>

#include <future>

#include "engine/detect.h"
#include "platform/fake/fake_paths.h"
#include "platform/fake/fake_secrets.h"
#include "providers/codex_app_server.h"
#include "providers/tool_fixture.h"

namespace aviary::providers {
namespace {

using testing::ToolHome;

std::vector<std::size_t> found(const engine::InstalledFlags& flags) {
  std::vector<std::size_t> out;
  for (std::size_t s = 0; s < flags.size(); ++s) {
    if (flags[s]) out.push_back(s);
  }
  return out;
}

TEST(Detection, NothingInstalledNothingConfigured) {
  ToolHome home;
  // Set after the ToolHome, which has put its fake tools on PATH.
  aviary::testing::EnvGuard path("PATH", "/nonexistent");
  clear_codex_path_cache();
  platform::FakeSecrets secrets;
  Keystore store(secrets);
  platform::FakePaths paths(home.root());
  EXPECT_EQ(found(detect_sources(store, {}, paths)), std::vector<std::size_t>{});
}

TEST(Detection, ToolsKeysAndQuotaFile) {
  ToolHome home;  // the fake tools are on PATH
  clear_codex_path_cache();
  platform::FakeSecrets secrets;
  Keystore store(secrets);
  platform::FakePaths paths(home.root());
  using namespace engine;
  // found lists indexes in rising order, so this list has to follow the order of the source
  // constants.
  const std::vector<std::size_t> tools = {kCodex, kClaude, kGrok, kCopilot, kKiro};
  EXPECT_EQ(found(detect_sources(store, {}, paths)), tools);

  // A stored OpenRouter key counts only once its cache slot has been read.
  ASSERT_TRUE(secrets.write(widen_service_name(KEYSTORE_ENTRIES[1].service),
                            std::string(KEYSTORE_ENTRIES[1].account), "l", "sk-or-1"));
  // The key was written straight to the keyring, past the Keystore, so the cache does not know it
  // yet, and detection does not read the keyring for it.
  EXPECT_FALSE(detect_sources(store, {}, paths)[kOpenRouter]);
  ASSERT_TRUE(keystore_get(store, KEYSTORE_ENTRIES[1]));
  EXPECT_TRUE(detect_sources(store, {}, paths)[kOpenRouter]);

  // Any IDE folder holding the quota file counts, whatever the file says.
  aviary::testing::write_file(home.root() / "config/JetBrains/Rider2026.1/options/AIAssistantQuotaManager2.xml", "");
  EXPECT_TRUE(detect_sources(store, {}, paths)[kJetBrains]);
}

TEST(Detection, CopilotWithoutTheCli) {
  ToolHome home;
  aviary::testing::EnvGuard path("PATH", "/nonexistent");
  platform::FakeSecrets secrets;
  Keystore store(secrets);
  platform::FakePaths paths(home.root());
  GithubApp app;
  // The record holds no tokens: once there is a client id, its presence alone is enough for the
  // flag.
  ASSERT_TRUE(keystore_set(store, github_entry(), "{}"));
  EXPECT_FALSE(detect_sources(store, app, paths)[engine::kCopilot]);  // no client id
  app.client_id = [] { return std::optional<std::string>("Iv1.x"); };
  EXPECT_TRUE(detect_sources(store, app, paths)[engine::kCopilot]);
  ASSERT_TRUE(keystore_delete(store, github_entry()));
  EXPECT_FALSE(detect_sources(store, app, paths)[engine::kCopilot]);
}

TEST(Detection, CachedCodexPathThatIsGoneFallsBack) {
  ToolHome home;
  aviary::testing::EnvGuard path("PATH", "/nonexistent");
  clear_codex_path_cache();
  testing::make_executable(home.home() / ".local/bin/codex", "#!/bin/sh\n");
  ASSERT_TRUE(find_codex_exe());  // fills the cache
  EXPECT_TRUE(codex_installed());
  std::filesystem::remove(home.home() / ".local/bin/codex");
  // The cached path is checked against the disk again, so a removed file counts as not installed.
  EXPECT_FALSE(codex_installed());
  clear_codex_path_cache();
}

// A pass that started first but finishes last must not put its older answers back.
TEST(Detection, NewerPassWinsWhenPassesOverlap) {
  engine::EngineState state;
  std::promise<void> release_old;
  std::shared_future<void> released = release_old.get_future().share();
  std::promise<void> old_started;
  engine::InstalledFlags stale{};
  engine::InstalledFlags fresh{};
  fresh[engine::kOpenRouter] = true;

  auto old_pass = std::async(std::launch::async, [&] {
    return engine::detect_and_publish(state, [&] {
      old_started.set_value();
      released.wait();
      return stale;
    });
  });
  // The old pass must have begun before the new one starts, or it would not be the older of the
  // two.
  old_started.get_future().wait();
  // EXPECT and not ASSERT: leaving the test before release_old is set would block in the
  // destructor of old_pass, which waits for its thread.
  EXPECT_EQ(engine::detect_and_publish(state, [&] { return fresh; }), fresh);
  release_old.set_value();
  // The late pass returns what stays published, not its own stale flags.
  EXPECT_EQ(old_pass.get(), fresh);
  EXPECT_EQ(*state.lock_detected_sources().value, fresh);

  // A later pass replaces them as usual.
  EXPECT_EQ(engine::detect_and_publish(state, [&] { return stale; }), stale);
  EXPECT_EQ(*state.lock_detected_sources().value, stale);
}

}  // namespace
}  // namespace aviary::providers
