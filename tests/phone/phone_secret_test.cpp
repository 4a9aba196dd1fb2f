/*
 * Checks which keyring entry belongs to a phone id and that forgetting it deletes that entry
 * alone, first against a fake keyring and then against the one of the session. What a call did is
 * judged by reading the entries afterwards.
 */
#include "phone/phone_secret.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/fake/fake_secrets.h"
#include "providers/api_peer.h"

namespace aviary::phone {
namespace {

const std::string kService = "Brimwick Aviary Phone";

TEST(PhoneSecret, EntryNamesAndTheIdsItCannotName) {
  auto entry = phone_secret_entry("Phone-1");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->service, kService);
  EXPECT_EQ(entry->account, "Phone-1");
  EXPECT_EQ(phone_secret_entry("")->account, "");
  // An id with a zero byte has no entry. Cut at that byte it would read as abc, so the entry abc
  // below must survive the call.
  EXPECT_FALSE(phone_secret_entry(std::string("abc\0x", 5)).has_value());

  platform::FakeSecrets secrets;
  ASSERT_TRUE(secrets.write(kService, "abc", "phone", "s").ok());
  forget_phone_secret(secrets, std::string("abc\0x", 5));
  EXPECT_TRUE(secrets.entry(kService, "abc").has_value());
  secrets.set_unavailable(true);
  forget_phone_secret(secrets, "abc");  // a refusing keyring is ignored
  secrets.set_unavailable(false);
  EXPECT_TRUE(secrets.entry(kService, "abc").has_value());
  forget_phone_secret(secrets, "abc");
  EXPECT_FALSE(secrets.entry(kService, "abc").has_value());
}

// The keyring of the private test session, each service tagged with this process.
TEST(PhoneSecret, DeletesOnlyThatPhonesEntryInTheKeyring) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "no session bus: run inside the test session";
  }
  aviary::testing::SessionSecrets secrets;
  forget_phone_secret(secrets, "P");  // nothing there yet
  // Ids that differ in case are separate entries, so deleting P must leave p.
  ASSERT_TRUE(secrets.write(kService, "P", "phone", "upper").ok());
  ASSERT_TRUE(secrets.write(kService, "p", "phone", "lower").ok());
  forget_phone_secret(secrets, "P");
  // The outer value is the call's success, the inner one the entry; none means it is gone.
  EXPECT_EQ(*secrets.read(kService, "P"), std::nullopt);
  EXPECT_EQ(*secrets.read(kService, "p"), std::optional<std::string>("lower"));
  forget_phone_secret(secrets, std::string("p\0x", 3));
  EXPECT_EQ(*secrets.read(kService, "p"), std::optional<std::string>("lower"));
  forget_phone_secret(secrets, "p");
  EXPECT_EQ(*secrets.read(kService, "p"), std::nullopt);
}

}  // namespace
}  // namespace aviary::phone
