/*
 * Feeds settings.json files of many kinds to the settings reader and checks the text or document
 * that comes back, along with the copy and log line that broken content leaves. The Settings
 * fixture gives each test its own folder and sends the log there too, so lines can be counted
 * exactly. The remaining tests need no file of their own: they cover a missing home folder and the
 * rule that turns a document and a source id into a Visibility.
 */
#include "engine/settings.h"

#include <gtest/gtest.h>

#include "platform/data_folder.h"
#include "platform/fake/fake_paths.h"
#include "support/scratch.h"
#include "util/json_read.h"

namespace aviary::engine {
namespace {

using platform::app_data_dir;
using platform::data_file;
using platform::read_settings;
using platform::read_settings_text;
using testing::EnvGuard;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// The UTF-8 form of the byte order mark, U+FEFF.
const std::string kBom = "\xEF\xBB\xBF";

class Settings : public ::testing::Test {
 protected:
  // state_ is built from dir_, so dir_ has to stay declared first: members are initialised in the
  // order of their declaration, and the folder must exist before its path is used.
  Settings() : state_("XDG_STATE_HOME", (dir_ / "state").string()) {}
  void put(const std::string& bytes) { write_file(dir_ / "settings.json", bytes); }
  std::string log() { return read_file(dir_ / "state/Brimwick Aviary/Logs/poll.log"); }
  std::filesystem::path bad() { return dir_ / "settings.json.bad"; }

  ScratchDir dir_;
  EnvGuard state_;
};

TEST_F(Settings, MissingOrBlankFileIsTheEmptyDocument) {
  EXPECT_EQ(read_settings_text(dir_.path()), "{}");
  put(" \n\t\xE3\x80\x80");  // U+3000 is white space too
  EXPECT_EQ(read_settings_text(dir_.path()), "{}");
  EXPECT_FALSE(std::filesystem::exists(bad()));
}

TEST_F(Settings, ValidTextIsReturnedUnchangedWithItsMarks) {
  // Two marks in a row: the text comes back with both, yet read_settings gets past them to the
  // document.
  std::string text = kBom + kBom + R"({"providers":{"kiro":"hide"}})";
  put(text);
  EXPECT_EQ(read_settings_text(dir_.path()), text);
  EXPECT_EQ(provider_visibility(read_settings(dir_.path()), "kiro"), Visibility::hide);
}

TEST_F(Settings, OnlyAByteOrderMarkIsBrokenAndKeptAside) {
  put(kBom);
  EXPECT_EQ(read_settings_text(dir_.path()), "{}");
  // The copy holds the same bytes as the file, so nothing the user wrote is lost.
  EXPECT_EQ(read_file(bad()), kBom);
  EXPECT_NE(log().find("settings.json was not readable; kept as settings.json.bad\n"),
            std::string::npos);
  EXPECT_EQ(read_file(dir_ / "settings.json"), kBom);  // the file itself is left alone
}

TEST_F(Settings, TheSameBrokenContentIsCopiedAndLoggedOnce) {
  put("{\"theme\":");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_settings_text(dir_.path()), "{}");
  // With the copy gone, another read must not bring it back: what counts is that this content was
  // dealt with before, not whether the .bad file exists.
  std::filesystem::remove(bad());
  EXPECT_EQ(read_settings_text(dir_.path()), "{}");
  EXPECT_FALSE(std::filesystem::exists(bad()));
  auto first = log();
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1);

  put("[1,");  // other broken content: copied again
  EXPECT_EQ(read_settings_text(dir_.path()), "{}");
  EXPECT_EQ(read_file(bad()), "[1,");
  auto second = log();
  EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 2);
}

TEST_F(Settings, InvalidUtf8InsideAStringStillParses) {
  put("{\"ntfyTopic\":\"a\xff\"}");
  auto doc = read_settings(dir_.path());
  ASSERT_TRUE(doc.is_object());
  // The stray byte turns into U+FFFD, the replacement character, and the rest of the document
  // stays usable, so it does not count as broken.
  EXPECT_EQ(doc["ntfyTopic"], "a\xEF\xBF\xBD");
  EXPECT_FALSE(std::filesystem::exists(bad()));
}

TEST_F(Settings, ANonObjectDocumentIsReadButGivesDefaults) {
  // Valid JSON of the wrong type is not broken: the text is returned as it stands, and a lookup in
  // it finds nothing and gives the default.
  put("[]");
  EXPECT_EQ(read_settings_text(dir_.path()), "[]");
  EXPECT_EQ(provider_visibility(read_settings(dir_.path()), "codex"), Visibility::automatic);
}

TEST(SettingsNoHome, NoDataFolderReadsDefaultsAndGivesNoDataFile) {
  platform::FakePaths paths("/nonexistent-root");
  paths.set_home_missing(true);
  auto dir = app_data_dir(paths);
  // An empty path means that there is no data folder. data_file answers it with nullopt, since
  // joining the name to an empty path would give a file relative to the working directory.
  EXPECT_TRUE(dir.empty());
  EXPECT_EQ(read_settings_text(dir), "{}");
  EXPECT_EQ(data_file(dir, "accounts.json"), std::nullopt);
  EXPECT_EQ(data_file("/data", "accounts.json"), std::filesystem::path("/data/accounts.json"));
}

TEST(ProviderVisibility, TableOfDocuments) {
  struct Case {
    const char* doc;
    const char* id;
    Visibility want;
  };
  // Only the exact texts "show" and "hide" count; other case, a leading space or another type
  // gives automatic. A top-level "grok": false hides grok alone, and only when providers holds no
  // valid text for it: "show" wins over it, but "Show" is ignored and grok stays hidden.
  const Case cases[] = {
      {R"({"providers":{"kiro":"hide"}})", "kiro", Visibility::hide},
      {R"({"providers":{"kiro":"show"}})", "kiro", Visibility::show},
      {R"({"providers":{"codex":"HIDE"}})", "codex", Visibility::automatic},
      {R"({"providers":{"codex":" show"}})", "codex", Visibility::automatic},
      {R"({"providers":{"codex":"off"}})", "codex", Visibility::automatic},
      {R"({"providers":{"codex":true}})", "codex", Visibility::automatic},
      {R"({"providers":[]})", "codex", Visibility::automatic},
      {R"({"grok":false})", "grok", Visibility::hide},
      {R"({"grok":true})", "grok", Visibility::automatic},
      {R"({"grok":false,"providers":{"grok":"show"}})", "grok", Visibility::show},
      {R"({"grok":false,"providers":{"grok":"Show"}})", "grok", Visibility::hide},
      {R"({"grok":"false"})", "grok", Visibility::automatic},
      {R"({"grok":false})", "kiro", Visibility::automatic},
      {"null", "kiro", Visibility::automatic},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(c.doc);
    ASSERT_TRUE(doc.ok()) << c.doc;
    EXPECT_EQ(provider_visibility(*doc, c.id), c.want) << c.doc << " " << c.id;
  }
}

TEST(ProviderVisibility, TextsRoundTrip) {
  for (auto v : {Visibility::automatic, Visibility::show, Visibility::hide}) {
    // Any new Visibility value belongs in this list too, or its text would go untested.
    EXPECT_EQ(parse_provider_visibility(visibility_text(v)), v);
  }
  EXPECT_EQ(parse_provider_visibility("Auto"), std::nullopt);
}

}  // namespace
}  // namespace aviary::engine
