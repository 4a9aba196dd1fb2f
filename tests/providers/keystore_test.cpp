#include "providers/keystore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/fake/fake_secrets.h"
#include "providers/api_peer.h"

namespace aviary::providers {
namespace {

using testing::SessionSecrets;

// The keyring tests need the private session that scripts/setup.sh starts.
bool have_session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

#define REQUIRE_KEYRING() \
  if (!have_session_bus()) GTEST_SKIP() << "no session bus: run inside the test session"

// An entry of this process only (see SessionSecrets), in the slot of Kimi.
const KeystoreEntry& kimi() { return KEYSTORE_ENTRIES[3]; }

TEST(KeystoreTable, EntriesAndWidening) {
  ASSERT_EQ(KEYSTORE_ENTRIES.size(), 8u);
  for (std::size_t i = 0; i < KEYSTORE_ENTRIES.size(); ++i) EXPECT_EQ(KEYSTORE_ENTRIES[i].slot, i);
  EXPECT_EQ(widen_service_name(manus_entry().service), "Brimwick Aviary Manus");
  EXPECT_EQ(widen_service_name(KEYSTORE_ENTRIES[5].service), "Brimwick Aviary OpenAI Admin");
  EXPECT_EQ(widen_service_name("x Brimwick Brimwick"), "x Brimwick Aviary Brimwick");
  EXPECT_EQ(github_entry().account, "copilot-token");
  EXPECT_EQ(key_store_unavailable_text(github_entry()), "GitHub key store unavailable");
}

TEST(Keystore, ReadWriteDeleteThroughTheCache) {
  REQUIRE_KEYRING();
  SessionSecrets secrets;
  {
    Keystore store(secrets);
    ASSERT_TRUE(keystore_delete(store, kimi()).ok());  // nothing there: still a success
    EXPECT_EQ(keystore_status(store, 3), 0);
    ASSERT_TRUE(keystore_set(store, kimi(), " sk-kimi ").ok());
    EXPECT_EQ(keystore_status(store, 3), 1);
    EXPECT_EQ(keystore_get(store, kimi()), " sk-kimi ");
  }
  // A fresh start finds it in the keyring, blanks and all.
  Keystore fresh(secrets);
  EXPECT_EQ(keystore_status(fresh, 3), 2);
  EXPECT_EQ(keystore_get(fresh, kimi()), " sk-kimi ");
  EXPECT_EQ(keystore_status(fresh, 3), 1);
  ASSERT_TRUE(keystore_delete(fresh, kimi()).ok());
  EXPECT_EQ(keystore_get(fresh, kimi()), std::nullopt);
  Keystore after(secrets);
  EXPECT_EQ(keystore_get(after, kimi()), std::nullopt);
  EXPECT_EQ(keystore_status(after, 3), 0);
}

TEST(Keystore, BlankSecretReadsAsAbsent) {
  REQUIRE_KEYRING();
  SessionSecrets secrets;
  ASSERT_TRUE(secrets.write(widen_service_name(kimi().service), "api-key", "Kimi", "   ").ok());
  Keystore store(secrets);
  EXPECT_EQ(keystore_get(store, kimi()), std::nullopt);
  EXPECT_EQ(keystore_status(store, 3), 0);
  ASSERT_TRUE(secrets.remove(widen_service_name(kimi().service), "api-key").ok());
}

TEST(Keystore, CachedSlotsAreNotReadAgain) {
  platform::FakeSecrets fake;
  Keystore store(fake);
  EXPECT_EQ(keystore_get(store, kimi()), std::nullopt);
  EXPECT_EQ(keystore_get(store, kimi()), std::nullopt);
  EXPECT_EQ(fake.reads(), 1);
  ASSERT_TRUE(keystore_set(store, kimi(), "k").ok());
  EXPECT_EQ(keystore_get(store, kimi()), "k");
  EXPECT_EQ(fake.reads(), 1);
}

TEST(Keystore, UnavailableKeyringKeepsTheSlot) {
  platform::FakeSecrets fake;
  Keystore store(fake);
  ASSERT_TRUE(keystore_set(store, KEYSTORE_ENTRIES[1], "old").ok());
  fake.set_unavailable(true);
  EXPECT_EQ(keystore_set(store, KEYSTORE_ENTRIES[1], "new").error(),
            "OpenRouter key store unavailable");
  EXPECT_EQ(keystore_delete(store, KEYSTORE_ENTRIES[1]).error(),
            "OpenRouter key store unavailable");
  EXPECT_EQ(keystore_get(store, KEYSTORE_ENTRIES[1]), "old");
  // A read that fails stays absent for the run, even once the keyring is back.
  EXPECT_EQ(keystore_get(store, kimi()), std::nullopt);
  fake.set_unavailable(false);
  ASSERT_TRUE(fake.write(widen_service_name(kimi().service), "api-key", "Kimi", "k").ok());
  EXPECT_EQ(keystore_get(store, kimi()), std::nullopt);
}

TEST(Keystore, EntryFormInTheKeyring) {
  REQUIRE_KEYRING();
  // The one test that uses a real entry name; nothing else in the suite touches it.
  const KeystoreEntry& anthropic = KEYSTORE_ENTRIES[6];
  Keystore store(platform::system_secrets());
  ASSERT_TRUE(keystore_set(store, anthropic, "sk-ant-admin-form").ok());

  // What the desktop's own tools see of it.
  std::string listing;
  FILE* tool = ::popen(
      "secret-tool search --all service 'Brimwick Aviary Anthropic Admin' account admin-key 2>&1",
      "r");
  ASSERT_NE(tool, nullptr);
  char buf[512];
  while (std::fgets(buf, sizeof buf, tool) != nullptr) listing += buf;
  ::pclose(tool);
  EXPECT_NE(listing.find("label = Anthropic\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("secret = sk-ant-admin-form\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("attribute.account = admin-key\n"), std::string::npos) << listing;

  ASSERT_TRUE(keystore_delete(store, anthropic).ok());
}

// Without a session bus the keyring cannot be reached. libsecret keeps its connection for the
// life of the process, so this runs in a child of its own.
TEST(KeystoreDeathTest, NoSessionBus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/aviary-bus", 1);
        ::unsetenv("DISPLAY");
        Keystore store(platform::system_secrets());
        const bool read_none = !keystore_get(store, KEYSTORE_ENTRIES[1]).has_value();
        auto set = keystore_set(store, KEYSTORE_ENTRIES[1], "k");
        const bool set_failed = !set.ok() && set.error() == "OpenRouter key store unavailable";
        auto del = keystore_delete(store, KEYSTORE_ENTRIES[2]);
        const bool del_failed = !del.ok() && del.error() == "DeepSeek key store unavailable";
        std::_Exit(read_none && set_failed && del_failed && keystore_status(store, 1) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace aviary::providers
