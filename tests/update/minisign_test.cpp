#include "update/minisign.h"

#include <gtest/gtest.h>

#include <string>

#include "update/update_fixture.h"

namespace aviary::update {
namespace {

using testing::base64;
using testing::fixture;

const std::string& kGood = testing::kNewPackage;

TEST(VerifyMinisign, AcceptsBothSignatureFormsAndGivesTheTrustedComment) {
  const std::string package = fixture(kGood);
  const std::string key = fixture("test.pub");
  for (const char* sig : {"good.minisig", "legacy.minisig"}) {
    auto comment = verify_minisign(package, fixture(sig), key);
    ASSERT_TRUE(comment.ok()) << sig << ": " << comment.error();
    EXPECT_EQ(*comment, "version:1.0.1 file:" + kGood) << sig;
  }
}

TEST(VerifyMinisign, TakesKeyAndSignatureAsFilesTheirBase64OrTheKeyLine) {
  const std::string package = fixture(kGood);
  const std::string key = fixture("test.pub");
  const std::string key_line = key.substr(key.find('\n') + 1);
  const std::string sig = fixture("good.minisig");
  EXPECT_TRUE(verify_minisign(package, base64(sig), base64(key)).ok());
  EXPECT_TRUE(verify_minisign(package, sig, key_line).ok());
}

TEST(VerifyMinisign, RefusesWhatTheKeyDidNotSign) {
  const std::string package = fixture(kGood);
  std::string altered = package;
  altered[altered.size() / 2] ^= 0x01;
  const std::string key = fixture("test.pub");
  struct Case {
    const char* what;
    std::string file;
    std::string sig;
    std::string want;
  };
  const Case cases[] = {
      {"altered package, prehashed", altered, fixture("good.minisig"), "does not match"},
      {"altered package, legacy", altered, fixture("legacy.minisig"), "does not match"},
      {"other key", package, fixture("wrong-key.minisig"), "different key"},
      {"edited trusted comment", fixture(testing::kOldPackage),
       fixture("edited-comment.minisig"), "trusted comment was altered"},
      {"signature of another file", package, fixture("old.minisig"), "does not match"},
      {"not a signature", package, "hello", "not a minisign signature"},
      {"empty", package, "", "not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto r = verify_minisign(c.file, c.sig, key);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.error().find(c.want), std::string::npos) << c.what << ": " << r.error();
  }
  auto bad_key = verify_minisign(package, fixture("good.minisig"), "RWQ=");
  ASSERT_FALSE(bad_key.ok());
  EXPECT_NE(bad_key.error().find("not a minisign public key"), std::string::npos);
}

TEST(CommentField, FindsOneFieldByExactName) {
  EXPECT_EQ(comment_field("version:1.0.1 file:a.tar.gz", "version"), "1.0.1");
  EXPECT_EQ(comment_field("file:a.tar.gz version:1.0.1", "version"), "1.0.1");
  EXPECT_EQ(comment_field("timestamp:1 file:a", "version"), "");
  EXPECT_EQ(comment_field("versions:2.0.0 version:1.0.1", "version"), "1.0.1");
  EXPECT_EQ(comment_field("", "version"), "");
}

}  // namespace
}  // namespace aviary::update
