// The bird world's files in the real embedded table: every key the pages ask for, with its type,
// and every clip the world tables name reachable through room.json and the table itself.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/asset_table.h"
#include "shell/serve.h"
#include "util/json_read.h"

namespace aviary::assets {
namespace {

using json::Json;

const std::vector<std::string> kIsaneClips = {
    "elab", "hiirUle", "kuulatab", "nihkubParemale", "nihkubVasakule", "rahul", "sitSleep",
    "sitSleepIn", "sitWake", "sugamine", "tants", "tukub", "valvab"};
const std::vector<std::string> kEmaneClips = {
    "elab", "haigutab", "hiirUle", "kuulatab", "loeb", "rahul", "sitSleep", "sitSleepIn",
    "sitWake", "sugamine", "tants", "valvab"};

struct Key {
  std::string key;
  std::string type;
};

std::vector<Key> world_keys() {
  std::vector<Key> keys = {
      {"/worlds-room/room.json", "application/json"},
      {"/worlds-room/world.json", "application/json"},
      {"/worlds-room/sheets/isane.json", "application/json"},
      {"/worlds-room/sheets/emane.json", "application/json"},
      {"/worlds-room/1-oks/isane/engine.json", "application/json"},
      {"/worlds-room/1-oks/isane/sprite.json", "application/json"},
      {"/worlds-room/1-oks/emane/engine.json", "application/json"},
      {"/worlds-room/1-oks/emane/sprite.json", "application/json"},
      {"/worlds/velutarn-maailm/manifest.json", "application/json"},
      {"/worlds/velutarn-maailm/backdrop.webp", "image/webp"},
      {"/worlds/velutarn-maailm/talveaed/backdrop.webp", "image/webp"},
      {"/worlds/velutarn-maailm/talveaed/fern.webp", "image/webp"},
      {"/worlds/velutarn-maailm/talveaed/lamp.webp", "image/webp"},
      {"/worlds/velutarn-maailm/talveaed/lamp-lit.webp", "image/webp"},
      {"/worlds/velutarn-maailm/talveaed/perch-front.webp", "image/webp"},
  };
  for (const auto& [bird, clips] : {std::pair{"isane", &kIsaneClips}, std::pair{"emane", &kEmaneClips}}) {
    for (const auto& clip : *clips) {
      keys.push_back({"/worlds-room/1-oks/" + std::string(bird) + "/" + clip + ".webm", "video/webm"});
      keys.push_back({"/worlds-sounds/" + std::string(bird) + "/" + clip + ".m4a", "audio/mp4"});
    }
  }
  return keys;
}

std::string served(std::string_view key) {
  auto answer = serve(embedded(), key);
  EXPECT_TRUE(answer) << key;
  return answer ? answer->bytes : std::string();
}

Json served_json(std::string_view key) {
  auto parsed = json::parse(served(key));
  EXPECT_TRUE(parsed) << key;
  return parsed ? *parsed : Json();
}

bool starts_with(const std::string& bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && bytes.compare(at, magic.size(), magic) == 0;
}

TEST(WorldAssets, EveryKeyIsServedWithItsTypeAndItsFormat) {
  std::vector<Key> keys = world_keys();
#ifdef AVIARY_PAGES_EMBEDDED
  for (Key page : std::vector<Key>{{"/index.html", "text/html"},
                                   {"/strip.html", "text/html"},
                                   {"/main.js", "text/javascript"},
                                   {"/strip.js", "text/javascript"},
                                   {"/app.css", "text/css"}}) {
    keys.push_back(page);
  }
  // Nothing else rides along (review sheets, the generator's hash record).
  EXPECT_EQ(embedded().slots.size(), keys.size());
#endif
  ASSERT_EQ(world_keys().size(), 65u);
  for (const auto& [key, type] : keys) {
    SCOPED_TRACE(key);
    auto answer = serve(embedded(), key);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->content_type, type);
    const std::string& b = answer->bytes;
    ASSERT_FALSE(b.empty());
    if (type == "video/webm") {
      EXPECT_TRUE(starts_with(b, "\x1a\x45\xdf\xa3"));  // EBML
    } else if (type == "image/webp") {
      EXPECT_TRUE(starts_with(b, "RIFF") && starts_with(b, "WEBP", 8));
    } else if (type == "audio/mp4") {
      EXPECT_TRUE(starts_with(b, "ftyp", 4));
    } else if (type == "application/json") {
      EXPECT_TRUE(json::parse(b)) << "not JSON";
    }
  }
}

TEST(WorldAssets, TheBirdsShareTheirDozeSounds) {
  for (std::string clip : {"sitSleepIn", "sitSleep"}) {
    SCOPED_TRACE(clip);
    std::string isane = "/worlds-sounds/isane/" + clip + ".m4a";
    std::string emane = "/worlds-sounds/emane/" + clip + ".m4a";
    EXPECT_EQ(served(isane), served(emane));
    // One stored block for the two keys.
    const Entry* a = find(embedded(), isane);
    const Entry* b = find(embedded(), emane);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->data, b->data);
  }
  // Their other sounds are their own.
  EXPECT_NE(served("/worlds-sounds/isane/rahul.m4a"), served("/worlds-sounds/emane/rahul.m4a"));
}

// The room loader leaves out, without a word, a clip whose file is not listed in room.json; a
// misspelt name in a table or a file missing from the list would make a clip vanish unnoticed.
TEST(WorldAssets, EveryClipTheTablesNameResolvesToAListedFileAndAnAsset) {
  Json room = served_json("/worlds-room/room.json");
  Json world = served_json("/worlds-room/world.json");
  ASSERT_TRUE(room["files"].is_array());
  std::set<std::string> listed;
  for (const auto& f : room["files"]) listed.insert(f.get<std::string>());
  EXPECT_EQ(listed.size(), room["files"].size()) << "a file listed twice";
  for (const auto& f : listed) EXPECT_NE(find(embedded(), "/worlds-room/" + f), nullptr) << f;
  ASSERT_EQ(room["roots"], Json::array({"1-oks"}));

  // Per bird: the clips its sprite.json offers, each through a listed file and an embedded asset.
  std::map<std::string, std::set<std::string>> clips;
  const Json& order = world["actors"]["order"];
  ASSERT_EQ(order, Json::array({"isane", "emane"}));
  for (const auto& b : order) {
    std::string bird = b.get<std::string>();
    Json sprite = served_json("/worlds-room/1-oks/" + bird + "/sprite.json");
    Json engine = served_json("/worlds-room/1-oks/" + bird + "/engine.json");
    Json sheet = served_json("/worlds-room/sheets/" + bird + ".json");
    ASSERT_TRUE(sprite["clips"].is_object()) << bird;
    for (const auto& [name, clip] : sprite["clips"].items()) {
      SCOPED_TRACE(bird + "/" + name);
      std::string file = "1-oks/" + bird + "/" + clip["vp9"].get<std::string>();
      EXPECT_TRUE(listed.count(file));
      EXPECT_NE(find(embedded(), "/worlds-room/" + file), nullptr);
      EXPECT_NE(find(embedded(), "/worlds-sounds/" + bird + "/" + name + ".m4a"), nullptr);
      // Measured, and its root travel as long as the clip.
      EXPECT_EQ(sheet["tables"][name].size(), clip["frames"].get<std::size_t>());
      EXPECT_EQ(engine["clips"][name]["rootPx"].size(), clip["frames"].get<std::size_t>());
      for (const auto& [next, join] : clip["joins"].items()) {
        EXPECT_TRUE(sprite["clips"].contains(next)) << "joins into " << next;
      }
      clips[bird].insert(name);
    }
    EXPECT_EQ(clips[bird].size(), bird == "isane" ? kIsaneClips.size() : kEmaneClips.size());
  }
  // Every listed clip file belongs to a sprite entry.
  for (const auto& f : listed) {
    if (f.size() < 5 || f.substr(f.size() - 5) != ".webm") continue;
    auto slash = f.rfind('/');
    std::string bird = f.substr(6, slash - 6);
    EXPECT_TRUE(clips[bird].count(f.substr(slash + 1, f.size() - slash - 6))) << f;
  }

  const Json& engine = world["engine"];
  auto each_name = [](const Json& v, auto&& fn) {
    if (v.is_array()) {
      for (const auto& n : v) fn(n.get<std::string>());
    } else if (v.is_object()) {
      for (const auto& [k, _] : v.items()) fn(k);
    }
  };
  // Lists that belong to one bird must name that bird's own clips.
  for (const char* table : {"restClips", "breaths", "clickLadder", "resetActions", "selfJoins"}) {
    for (const auto& [bird, names] : engine[table].items()) {
      each_name(names, [&](const std::string& n) {
        EXPECT_TRUE(clips[bird].count(n)) << table << ": " << bird << "/" << n;
      });
    }
  }
  for (const auto& [bird, moods] : engine["moodPrefs"].items()) {
    for (const auto& [mood, names] : moods.items()) {
      each_name(names, [&](const std::string& n) {
        EXPECT_TRUE(clips[bird].count(n)) << "moodPrefs: " << bird << "/" << mood << "/" << n;
      });
    }
  }
  // Shared lists (and the sidesteps, which only isane has) must name a clip of some bird.
  auto some_bird_has = [&](const std::string& n) {
    return clips["isane"].count(n) > 0 || clips["emane"].count(n) > 0;
  };
  for (const char* table : {"dozeNames", "special", "onlyInMoods", "rareGapS"}) {
    each_name(engine[table], [&](const std::string& n) { EXPECT_TRUE(some_bird_has(n)) << table << ": " << n; });
  }
  for (const auto& [bird, names] : engine["sidestep"].items()) {
    each_name(names, [&](const std::string& n) { EXPECT_TRUE(some_bird_has(n)) << "sidestep: " << n; });
  }
  // Both birds can doze: the three doze clips are each bird's own.
  for (const auto& [bird, names] : clips) {
    each_name(engine["dozeNames"], [&](const std::string& n) { EXPECT_TRUE(names.count(n)) << bird << "/" << n; });
  }
}

}  // namespace
}  // namespace aviary::assets
