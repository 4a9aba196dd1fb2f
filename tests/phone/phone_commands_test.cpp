/*
 * Checks the phone commands through the command layer: what the state command lists, how pairing
 * calls answer, and how an unpair treats the store file, the keyring, the events and the log
 * together. An unpair takes the phone out of the file first and deletes its key after, so while
 * the file may still hold the phone, the key stays. The unpair answer is false in these tests
 * whatever happened, so they judge the outcome by the bytes on disk, the secrets, the events and
 * the log.
 */
#include "phone/phone_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/args.h"
#include "commands/command_fixture.h"
#include "platform/fake/fake_secrets.h"
#include "support/planted.h"
#include "support/scratch.h"

namespace aviary::phone {
namespace {

namespace fs = std::filesystem;
using aviary::testing::read_file;
using aviary::testing::write_file;

const std::string kService = "Brimwick Aviary Phone";

// The id is written as JSON and may hold quotes; the device goes in as it is, so it must need no
// escaping.
std::string record(const std::string& id, const std::string& device = "Pixel") {
  return R"({"id":)" + json::write(json::Json(id)) + R"(,"device":")" + device +
         R"(","pairedAt":-7,"words":["owl"],"seq":1,"epochAt":2,"lastOk":null,"keep":1})";
}

// A store that a rewrite would change: its unknown key "keep" is dropped by the writer.
std::string store_of(const std::vector<std::string>& ids) {
  std::string out = R"({"v":4,"phones":[)";
  for (std::size_t i = 0; i < ids.size(); ++i)
    out += (i ? "," : "") + record(ids[i], "d" + std::to_string(i));
  return out + "]}";
}

class PhoneCommands : public ::testing::Test {
 protected:
  PhoneCommands() {
    // EXPECT, because ASSERT returns from its function and cannot be used in a constructor.
    EXPECT_TRUE(bind_phone_commands(fx_.app, {&secrets_, "http://127.0.0.1:9"}).ok());
  }

  fs::path file() const { return fx_.data_dir() / "phone.json"; }
  std::string poll_log() const { return read_file(fx_.root() / "logs" / "poll.log"); }
  // Counts just the phone events whose payload is the text null, so one with another payload shows
  // up as a missing event.
  std::size_t phone_events() const {
    auto* sink = static_cast<platform::FakeEventSink*>(fx_.app.events);
    std::size_t n = 0;
    for (const auto& e : sink->named("phone")) n += e.payload == "null" ? 1 : 0;
    return n;
  }
  // The value starts with "key of", which lets a test check that no key text reaches the log.
  void give_secret(const std::string& id) {
    ASSERT_TRUE(secrets_.write(kService, id, "phone", "key of " + id).ok());
  }
  bool has_secret(const std::string& id) const { return secrets_.entry(kService, id).has_value(); }
  // An unreadable file reads as an empty store, so an empty list alone does not prove that phones
  // were removed.
  std::vector<std::string> stored_ids() const {
    std::vector<std::string> ids;
    for (const auto& p : read_phone_store(fx_.data_dir()).phones) ids.push_back(p.id);
    return ids;
  }
  json::Json unpair(const std::string& id) {
    return fx_.ok("phone_unpair", R"({"id":)" + json::write(json::Json(id)) + "}");
  }

  commands::testing::CommandFixture fx_;
  platform::FakeSecrets secrets_;
};

TEST_F(PhoneCommands, StateWithoutAStore) {
  auto a = fx_.call("phone_state");
  ASSERT_TRUE(a && a->ok);
  EXPECT_EQ(a->body,
            R"({"available":false,"max":5,"pairing":null,"phones":[],"removedByPhone":false})");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(PhoneCommands, StateListsEveryStoredPhoneInOrder) {
  // The first record is in array form and the others in object form; the seventh array element,
  // -9, comes out as lastSent. The id b appears twice and is listed twice: the state does not
  // merge duplicates.
  write_file(file(), R"({"v":1,"phones":[["b","Pixel \"7\"",-5,[],1,2,-9,null],)" + record("a") +
                         "," + record("b") + "]}");
  auto a = fx_.call("phone_state");
  ASSERT_TRUE(a && a->ok);
  EXPECT_EQ(
      a->body,
      R"({"available":false,"max":5,"pairing":null,"phones":[)"
      R"({"device":"Pixel \"7\"","id":"b","lastSent":-9,"nextTry":null,"pairedAt":-5,"problem":null,"words":[]},)"
      R"({"device":"Pixel","id":"a","lastSent":null,"nextTry":null,"pairedAt":-7,"problem":null,"words":["owl"]},)"
      R"({"device":"Pixel","id":"b","lastSent":null,"nextTry":null,"pairedAt":-7,"problem":null,"words":["owl"]}],)"
      R"("removedByPhone":false})");
  // An unreadable store lists nothing and is left alone.
  write_file(file(), "\xEF\xBB\xBF" + store_of({"a"}));
  EXPECT_EQ(fx_.ok("phone_state")["phones"], json::Json::array());
  EXPECT_EQ(read_file(file()), "\xEF\xBB\xBF" + store_of({"a"}));
  // Asking for the state sets no copy aside; an unpair does.
  EXPECT_FALSE(fs::exists(fx_.data_dir() / "phone.json.bad"));
}

TEST_F(PhoneCommands, PairingAnswers) {
  EXPECT_EQ(fx_.rejected("phone_pair_start"), "unavailable");
  EXPECT_EQ(fx_.ok("phone_state")["pairing"], nullptr);
  EXPECT_EQ(fx_.rejected("phone_pair_confirm", R"({"matches":true})"), "nothing to confirm");
  EXPECT_EQ(fx_.ok("phone_pair_confirm", R"({"matches":false})"), nullptr);
  EXPECT_EQ(fx_.ok("phone_pair_cancel"), nullptr);
  EXPECT_EQ(fx_.ok("phone_notice_seen"), nullptr);
  EXPECT_EQ(fx_.ok("cats_native_stop"), nullptr);
  // The argument must be a JSON boolean: the text "true" and the number 1 are not converted.
  for (const char* args : {"{}", R"({"matches":"true"})", R"({"matches":1})"}) {
    const std::string text = fx_.rejected("phone_pair_confirm", args);
    EXPECT_EQ(text.rfind("invalid args `matches` for command `phone_pair_confirm`", 0), 0u) << text;
  }
  EXPECT_EQ(phone_events(), 0u);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(PhoneCommands, UnpairRemovesEveryRecordOfTheIdAndThenItsKey) {
  // Two records share the id a. One call removes both, keeps the version at 4 and the order of the
  // rest, and raises one event.
  write_file(file(), store_of({"a", "b", "a", "c"}));
  give_secret("a");
  give_secret("b");
  EXPECT_EQ(unpair("a"), false);
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(read_phone_store(fx_.data_dir()).v, 4u);
  EXPECT_FALSE(has_secret("a"));
  EXPECT_TRUE(has_secret("b"));
  EXPECT_EQ(phone_events(), 1u);
  EXPECT_NE(poll_log().find(" phone: unpaired here (relay told: false)\n"), std::string::npos);

  // The last phone goes, the file stays with an empty list.
  EXPECT_EQ(unpair("b"), false);
  EXPECT_EQ(unpair("c"), false);
  EXPECT_EQ(read_file(file()), "{\n  \"v\": 4,\n  \"phones\": []\n}");
  EXPECT_EQ(phone_events(), 3u);
}

TEST_F(PhoneCommands, UnpairOfAnIdNoPhoneHasChangesNoFile) {
  const std::string before = store_of({"phone-a"});
  write_file(file(), before);
  give_secret("phone-a");
  for (const char* id : {"Phone-a", " phone-a", "phone-a ", "", "phone"}) {
    // None of these equals phone-a exactly: case, spaces and missing characters count. Each gets a
    // key of its own, which the unpair deletes though no phone has the id.
    give_secret(id);
    EXPECT_EQ(unpair(id), false) << id;
    EXPECT_EQ(read_file(file()), before) << "rewritten for '" << id << "'";
    EXPECT_FALSE(has_secret(id)) << "an orphan key is still cleared";
  }
  EXPECT_TRUE(has_secret("phone-a"));
  EXPECT_EQ(phone_events(), 5u);

  // Without a file none is made.
  fs::remove(file());
  EXPECT_EQ(unpair("phone-a"), false);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(PhoneCommands, UnreadableStoreIsKeptAsideOncePerContentAndNeverReplaced) {
  const std::string bad_bom = "\xEF\xBB\xBF" + store_of({"a", "b"});
  // The first record is sound and the second lacks fields, which makes the whole file unreadable,
  // phone a included.
  const std::string bad_record = R"({"v":1,"phones":[)" + record("a") + R"(,{"id":"b"}]})";
  give_secret("a");
  write_file(file(), bad_bom);
  EXPECT_EQ(unpair("a"), false);
  // The same bytes a second time are not logged again. The new content below replaces the copy, so
  // the log ends with two such lines although three calls were made.
  EXPECT_EQ(unpair("a"), false);
  EXPECT_EQ(read_file(file()), bad_bom);
  EXPECT_EQ(read_file(fx_.data_dir() / "phone.json.bad"), bad_bom);
  EXPECT_TRUE(has_secret("a")) << "the phone may still be in the unreadable file";

  write_file(file(), bad_record);
  EXPECT_EQ(unpair("a"), false);
  EXPECT_EQ(read_file(file()), bad_record);
  EXPECT_EQ(read_file(fx_.data_dir() / "phone.json.bad"), bad_record);
  EXPECT_TRUE(has_secret("a"));

  const std::string log = poll_log();
  std::size_t kept = 0;
  for (auto at = log.find("phone.json was not readable; kept as phone.json.bad");
       at != std::string::npos;
       at = log.find("phone.json was not readable; kept as phone.json.bad", at + 1)) {
    ++kept;
  }
  EXPECT_EQ(kept, 2u) << log;
  EXPECT_EQ(log.find("unpaired here"), std::string::npos) << log;
  EXPECT_EQ(phone_events(), 3u);
}

// Not a file to read: phone_state answers the empty store at once, and an unpair keeps the phone,
// its key and whatever stands there.
TEST_F(PhoneCommands, AFifoAFolderOrAnOversizedStoreAnswersAtOnceAndLosesNothing) {
  give_secret("a");
  for (const auto& c : aviary::testing::kBlockers) {
    SCOPED_TRACE(c.name);
    aviary::testing::put_blocker(c.blocker, file(), store_of({"a"}), kMaxPhoneStoreBytes);
    // Opening a FIFO for reading blocks until a writer comes, so a plain open and read would hang
    // here.
    aviary::testing::expect_prompt(file(), [&] {
      auto a = fx_.call("phone_state");
      ASSERT_TRUE(a && a->ok);
      EXPECT_EQ(a->body,
                R"({"available":false,"max":5,"pairing":null,"phones":[],"removedByPhone":false})");
    });
    aviary::testing::expect_prompt(file(), [&] { EXPECT_EQ(unpair("a"), false); });
    EXPECT_TRUE(aviary::testing::blocker_intact(c.blocker, file(), kMaxPhoneStoreBytes));
    EXPECT_TRUE(has_secret("a"));
    EXPECT_FALSE(fs::exists(fx_.data_dir() / "phone.json.bad"));
  }
}

TEST_F(PhoneCommands, FailedWriteKeepsThePhoneAndItsKey) {
  const std::string before = store_of({"a", "b"});
  write_file(file(), before);
  give_secret("a");
  // A folder at the temporary path makes the write fail after the store was read. The phone is
  // then still in the file, so its key must stay.
  fs::create_directories(fx_.data_dir() / "phone.json.tmp");
  EXPECT_EQ(unpair("a"), false);
  EXPECT_EQ(read_file(file()), before);
  EXPECT_TRUE(has_secret("a"));
  const std::string log = poll_log();
  EXPECT_NE(log.find("phone: not unpaired, could not write phone.json: Is a directory"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("unpaired here"), std::string::npos) << log;
  EXPECT_EQ(log.find("key of"), std::string::npos);
  // The event is sent on failure too.
  EXPECT_EQ(phone_events(), 1u);
}

TEST_F(PhoneCommands, UnpairNeedsATextId) {
  // A key for the text 1 is in place, so a number 1 turned into text would be caught deleting it.
  give_secret("1");
  for (const char* args : {"{}", R"({"id":1})", R"({"id":null})"}) {
    const std::string text = fx_.rejected("phone_unpair", args);
    EXPECT_EQ(text.rfind("invalid args `id` for command `phone_unpair`", 0), 0u) << text;
  }
  EXPECT_TRUE(has_secret("1"));
  EXPECT_EQ(phone_events(), 0u);
}

TEST_F(PhoneCommands, ConcurrentUnpairsLoseNoRemoval) {
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back("p" + std::to_string(i));
  write_file(file(), store_of(ids));
  std::vector<std::thread> callers;
  // Six threads remove the even ids, and a removal reads, changes and rewrites the whole file.
  // Unless these run one after another, a call could write back a list read before another's
  // removal and bring that phone back.
  for (int i = 0; i < 12; i += 2)
    callers.emplace_back([this, i] { (void)unpair("p" + std::to_string(i)); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"p1", "p3", "p5", "p7", "p9", "p11"}));
}

}  // namespace
}  // namespace aviary::phone
