// Every store of the data folder (and the autostart entry) through its own writer, over what
// another program or an earlier crash may have left at its names.
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "accounts/accounts_file.h"
#include "commands/command_fixture.h"
#include "engine/caches.h"
#include "phone/phone_commands.h"
#include "phone/phone_store.h"
#include "platform/fake/fake_secrets.h"
#include "platform/linux/desktop.h"
#include "providers/keyed.h"
#include "runtime/identity.h"
#include "support/planted.h"
#include "support/scratch.h"
#include "util/json_write.h"
#include "wake/autostart_files.h"
#include "wake/slot_file.h"

namespace aviary::phone {
namespace {

namespace fs = std::filesystem;
using aviary::testing::read_file;
using aviary::testing::write_file;

// For accounts.json in process 4242 this gives accounts.json.4242.tmp. It has to match the name
// the writer itself uses, or the plant lies where no writer looks and the round proves nothing
// about the temporary file. The phone.json row spells out its own fixed name instead.
std::string pid_temp(const std::string& name) {
  return name + "." + std::to_string(::getpid()) + ".tmp";
}

// One row of the writer test: write() runs after something has been planted for target and temp,
// and target must then hold exactly the expected text.
struct Store {
  std::string name;
  fs::path target;
  fs::path temp;
  std::function<void()> write;
  std::string expected;
};

class DataStores : public ::testing::Test {
 protected:
  DataStores() {
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and GoogleTest
    // does not allow that in a constructor. The body runs after all members are built, so the
    // address of secrets_ is already valid here.
    EXPECT_TRUE(bind_phone_commands(fx_.app, {&secrets_, "http://127.0.0.1:9"}).ok());
  }

  fs::path data() const { return fx_.data_dir(); }
  // The text goes in as a JSON string, so its quotes and line ends are escaped: dark in quotes
  // becomes \"dark\" inside the argument, and the command gets the original text back after
  // parsing.
  std::string text_arg(const std::string& text) {
    return R"({"text":)" + json::write(json::Json(text)) + "}";
  }

  commands::testing::CommandFixture fx_;
  platform::FakeSecrets secrets_;
};

TEST_F(DataStores, NoWriterWritesThroughALinkOrKeepsAStaleMode) {
  fs::create_directories(data());
  Stored phones;
  phones.phones.push_back({"a", "Pixel", 1, {"owl"}, 0, 0, std::nullopt, std::nullopt});
  const std::vector<accounts::Account> accounts_list = {
      {"claude-2", accounts::AccountTool::claude, 1, std::nullopt, std::nullopt}};
  wake::AutoStartState autostart_state;
  const fs::path exe = "/opt/brimwick/bin/brimwick-aviary";
  // This path has to be the one the autostart writer derives from the fixture's paths, since the
  // row plants at it and reads the result from it.
  const fs::path entry =
      fx_.root() / "config" / "autostart" / (std::string(identity::kIdentifier) + ".desktop");
  // This is valid JSON, but its phone has nothing except an id. The phone.json.bad row relies on
  // the store refusing it and keeping this exact text aside.
  const std::string undecodable = "{\"v\":1,\"phones\":[{\"id\":\"a\"}]}";
  const std::string broken = "{broken";
  // The claim's text as a clean folder gets it, from the same key, time and process.
  const std::string slot_key = "daily:2026-01-01";
  const fs::path clean = fx_.root() / "clean";
  // The claim is made in a folder of its own so that data() holds no claim before the loop starts.
  // The key and the time 5 must stay equal to those in the autostart-slot.json row, or the texts
  // differ.
  ASSERT_TRUE(wake::claim_autostart_slot(clean, slot_key, 5).granted);
  const std::string claim = read_file(clean / std::string(wake::kSlotFile));

  // The lambdas capture the locals above by reference, so the rows must not outlive this test. An
  // ASSERT inside a lambda leaves only that lambda; the loop still goes on to check the store.
  const Store stores[] = {
      {"phone.json", data() / "phone.json", data() / "phone.json.tmp",
       [&] { ASSERT_TRUE(write_phone_store(data(), phones).ok()); }, phone_store_text(phones)},
      {"phone.json.bad", data() / "phone.json.bad", data() / pid_temp("phone.json.bad"),
       [&] {
         // In the rows for .bad files the target is the copy kept aside, not the store. Each
         // write() first puts the unreadable store back, because the round before may have
         // replaced or moved it, and then runs an operation that has to set it aside.
         write_file(data() / "phone.json", undecodable);
         fx_.ok("phone_unpair", R"({"id":"a"})");
       },
       undecodable},
      {"settings.json", data() / "settings.json", data() / pid_temp("settings.json"),
       [&] { fx_.ok("settings_write", text_arg(R"({"theme":"dark"})")); }, R"({"theme":"dark"})"},
      {"history.jsonl", data() / "history.jsonl", data() / pid_temp("history.jsonl"),
       [&] { fx_.ok("history_replace", text_arg("{\"a\":1}\n")); }, "{\"a\":1}\n"},
      {"accounts.json", data() / "accounts.json", data() / pid_temp("accounts.json"),
       [&] { ASSERT_TRUE(accounts::write_accounts(data(), accounts_list).ok()); },
       accounts::accounts_text(accounts_list)},
      {"a cache", engine::cache_file_path(data(), "codex"), data() / pid_temp("last-codex.json"),
       [&] {
         // The time 5 and the value x = 1 come back in the expected text as "at" and "data".
         ASSERT_TRUE(engine::store_source_cache(engine::cache_file_path(data(), "codex"),
                                                json::Json{{"x", 1}}, 5)
                         .ok());
       },
       R"({"at":5,"data":{"x":1}})"},
      {"key-hosts.json", data() / "key-hosts.json", data() / pid_temp("key-hosts.json"),
       [&] { providers::set_key_host(data(), "kimi", "cn"); }, R"({"kimi":"cn"})"},
      {"autostart-state.json", data() / "autostart-state.json",
       data() / pid_temp("autostart-state.json"),
       [&] { ASSERT_TRUE(wake::write_autostart_state(data(), autostart_state).ok()); },
       wake::autostart_state_text(autostart_state)},
      {"autostart-slot.json", data() / std::string(wake::kSlotFile),
       data() / pid_temp(std::string(wake::kSlotFile)),
       [&] { ASSERT_TRUE(wake::claim_autostart_slot(data(), slot_key, 5).granted); }, claim},
      {"settings.json.bad", data() / "settings.json.bad", data() / pid_temp("settings.json.bad"),
       [&] {
         // Valid JSON that is not an object: kept aside before the document is replaced.
         write_file(data() / "settings.json", "[1]");
         fx_.ok("provider_visibility_set", R"({"id":"grok","visibility":"hide"})");
       },
       "[1]"},
      {"accounts.json.bad", data() / "accounts.json.bad", data() / pid_temp("accounts.json.bad"),
       [&] {
         // The read alone has to make the copy, so its result does not matter here.
         write_file(data() / "accounts.json", broken);
         (void)accounts::read_accounts(data());
       },
       broken},
      {"key-hosts.json.bad", data() / "key-hosts.json.bad",
       data() / pid_temp("key-hosts.json.bad"),
       [&] {
         write_file(data() / "key-hosts.json", broken);
         providers::set_key_host(data(), "kimi", "cn");
       },
       broken},
      {"the autostart entry", entry, entry.parent_path() / pid_temp(entry.filename().string()),
       [&] { ASSERT_TRUE(platform::make_linux_autostart(*fx_.app.paths, exe)->enable().ok()); },
       platform::autostart_entry_text(exe)},
  };
  for (const auto& store : stores) {
    // Every store meets every plant, and the trace names the pair that failed.
    for (const auto& c : aviary::testing::kPlants) {
      SCOPED_TRACE(store.name + " with " + c.name);
      std::error_code ec;
      // Removing a symbolic link takes away the link and not the file it points to, so each round
      // starts without the last round's target. A target that does not exist is no error, which
      // covers the first round.
      fs::remove(store.target, ec);
      fs::create_directories(store.target.parent_path());
      // A writer that reads the store first (key-hosts.json) keeps the victim's text aside.
      fs::remove(store.target.string() + ".bad", ec);
      // The order matters: plant, write, then check. The plant and the check get the same victim
      // path, which lies outside the data folder.
      aviary::testing::plant(c.plant, store.target, store.temp, fx_.root() / "victim");
      store.write();
      aviary::testing::expect_safe_store(store.target, store.temp, fx_.root() / "victim",
                                         store.expected);
    }
  }
}

// The starter's state read over a FIFO or a folder: the default state at once, nothing changed.
// (The state file's size cap is the starter's own.)
TEST_F(DataStores, TheStartersStateOverAFifoOrAFolderReadsAsTheDefaultAtOnce) {
  const fs::path file = data() / std::string(wake::kStateFile);
  for (const auto& c : aviary::testing::kBlockers) {
    if (c.blocker == aviary::testing::Blocker::oversized) continue;
    SCOPED_TRACE(c.name);
    aviary::testing::put_blocker(c.blocker, file, "{}", 0);
    // Opening a FIFO for reading in the ordinary way waits until some process opens it for
    // writing. Nobody does here, so a reader that opens the file that way would hang instead of
    // giving the default state.
    aviary::testing::expect_prompt(
        file, [&] { EXPECT_EQ(wake::read_autostart_state(data()), wake::AutoStartState{}); });
    // The default state alone is not enough: the reader must also leave the FIFO or folder where
    // it was.
    EXPECT_TRUE(aviary::testing::blocker_intact(c.blocker, file, 0));
  }
}

// The stores without a size cap, read over a FIFO or a folder: each reads as empty at once, and
// nothing is kept aside or put in its place.
TEST_F(DataStores, TheOtherStoresOverAFifoOrAFolderReadAsEmptyAtOnce) {
  // The expectation sits inside read, since each store shows emptiness in its own way.
  struct Reader {
    std::string name;
    fs::path file;
    std::function<void()> read;
  };
  const fs::path cache = engine::cache_file_path(data(), "codex");
  // Empty means an empty object for the settings, an empty text for the history and no value for
  // the cache.
  const Reader readers[] = {
      {"settings.json", data() / "settings.json",
       [&] { EXPECT_EQ(fx_.ok("settings_read"), "{}"); }},
      {"history.jsonl", data() / "history.jsonl",
       [&] { EXPECT_EQ(fx_.ok("history_read"), ""); }},
      {"a cache", cache, [&] { EXPECT_FALSE(engine::recall_source_cache(cache, 5).value); }},
  };
  for (const auto& reader : readers) {
    for (const auto& c : aviary::testing::kBlockers) {
      if (c.blocker == aviary::testing::Blocker::oversized) continue;
      SCOPED_TRACE(reader.name + " over " + c.name);
      aviary::testing::put_blocker(c.blocker, reader.file, "{}", 0);
      aviary::testing::expect_prompt(reader.file, reader.read);
      EXPECT_TRUE(aviary::testing::blocker_intact(c.blocker, reader.file, 0));
      std::error_code ec;
      // A settings.json with unusable content is kept aside as .bad, as the writer test shows; a
      // FIFO or a folder at that name must not be treated like that.
      EXPECT_FALSE(fs::exists(reader.file.string() + ".bad", ec));
    }
  }
}

}  // namespace
}  // namespace aviary::phone
