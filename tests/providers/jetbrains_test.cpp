#include "providers/jetbrains.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_paths.h"
#include "support/scratch.h"
#include "util/json_read.h"

namespace aviary::providers {
namespace {

namespace fs = std::filesystem;
using json::Json;
using aviary::testing::ScratchDir;
using aviary::testing::write_file;

// An options file as the IDE writes it: the JSON of each option escaped into its value.
std::string quota_xml(const std::string& info, const std::string& refill = "") {
  auto escape = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '"' ? std::string("&quot;") : std::string(1, c);
    return out;
  };
  std::string xml = "<application>\n  <component name=\"AIAssistantQuotaManager2\">\n"
                    "    <option name=\"quotaInfo\" value=\"" + escape(info) + "\" />\n";
  if (!refill.empty()) xml += "    <option name=\"nextRefill\" value=\"" + escape(refill) + "\" />\n";
  return xml + "  </component>\n</application>\n";
}

TEST(JetBrainsQuota, ReadingOfAMonthlyQuota) {
  auto r = read_jetbrains_quota_text(
      quota_xml(R"({"type":"AI Pro","current":"2500000","maximum":10000000,"until":"2026-04-01T00:00:00Z",
                    "topUpQuota":{"available":725600}})",
                R"({"type":"Known","next":"not a date","tariff":{"duration":"P30D"}})"),
      1773475200000.0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::write(*r),
            R"({"file_at":1773475200000,"left":75,"limit":100,"mins":43200,"resets_at":1775001600000,)"
            R"("topup_left":7.256,"type":"AI Pro","used":25})");
}

TEST(JetBrainsQuota, TariffQuotaGivesTheNumbers) {
  auto r = read_jetbrains_quota_text(
      quota_xml(R"({"type":"Free","current":1,"maximum":2,"tariffQuota":{"current":100000,"maximum":300000,"available":50000},
                    "topUpQuota":{"available":100000}})",
                R"({"type":"Known","next":"2026-05-01T00:00:00Z","duration":"PT1H30M"})"),
      0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["limit"], 3);
  EXPECT_EQ((*r)["used"], 1);
  EXPECT_EQ((*r)["left"], 0.5);
  EXPECT_EQ((*r)["topup_left"], 1);
  EXPECT_EQ((*r)["type"], "Free");
  EXPECT_EQ((*r)["resets_at"], 1777593600000);
  EXPECT_EQ((*r)["mins"], 90);
}

TEST(JetBrainsQuota, UnexpectedShapes) {
  EXPECT_EQ(read_jetbrains_quota_text(quota_xml(R"({"maximum":0,"current":5})"), 0).error(),
            "jetbrains: unexpected answer, fields current,maximum");
  EXPECT_EQ(read_jetbrains_quota_text(quota_xml("not json"), 0).error(),
            "jetbrains: unexpected answer, fields none");
  EXPECT_EQ(read_jetbrains_quota_text("<application/>", 0).error(),
            "jetbrains: unexpected answer, fields none");
  // The first option of the name decides, even without a value.
  const std::string xml =
      "<component name=\"AIAssistantQuotaManager2\"><option name=\"quotaInfo\" />"
      "<option name=\"quotaInfo\" value=\"{&quot;maximum&quot;:1}\" /></component>";
  EXPECT_EQ(read_jetbrains_quota_text(xml, 0).error(), "jetbrains: unexpected answer, fields none");
}

TEST(JetBrainsQuota, EntitiesInValues) {
  const std::string xml =
      "<component x=\"1\" name=\"AIAssistantQuotaManager2\"><option value=\"&quot;a&amp;b&lt;&gt;&apos;"
      "&#x1F600;&#65;&#xD800;&#x110000;&#99999999999;&unknown;\" name=\"x\"/></component>";
  EXPECT_EQ(read_xml_component_options(xml, "x"), "\"a&b<>'\xF0\x9F\x98\x80" "A&unknown;");
  EXPECT_EQ(read_xml_component_options(xml, "X"), std::nullopt);
  EXPECT_EQ(read_xml_component_options("<component name=\"Other\"><option name=\"x\" value=\"1\"/></component>", "x"),
            std::nullopt);
}

TEST(JetBrainsQuota, TariffDurations) {
  struct Case {
    const char* text;
    std::optional<double> mins;
  };
  for (const Case& c : {Case{"P30D", 43200}, Case{"PT1H30M", 90}, Case{"P1DT12H", 2160}, Case{"P1M", std::nullopt},
                        Case{"PT0S", std::nullopt}, Case{"PT90S", 1.5}, Case{"30D", std::nullopt},
                        Case{"PTxH", std::nullopt}, Case{"P1W", std::nullopt}}) {
    EXPECT_EQ(tariff_minutes(c.text), c.mins) << c.text;
  }
}

TEST(JetBrainsFile, NewestRegularFileAndSizeLimit) {
  ScratchDir dir;
  platform::FakePaths paths(dir.path());
  const fs::path root = *paths.config_dir() / "JetBrains";
  EXPECT_EQ(read_jetbrains_quota(paths).error(), "JetBrains AI is not installed");

  const fs::path older = root / "IntelliJIdea2025.3/options/AIAssistantQuotaManager2.xml";
  const fs::path newer = root / "PyCharm2026.1/options/AIAssistantQuotaManager2.xml";
  write_file(older, quota_xml(R"({"maximum":100000})"));
  write_file(newer, quota_xml(R"({"maximum":200000})"));
  fs::create_directories(root / "WebStorm2026.1/options/AIAssistantQuotaManager2.xml");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(older, now - std::chrono::hours(2));
  fs::last_write_time(newer, now - std::chrono::hours(1));
  fs::last_write_time(root / "WebStorm2026.1/options/AIAssistantQuotaManager2.xml", now);
  ASSERT_EQ(find_jetbrains_quota_file(paths)->path, newer);
  auto r = read_jetbrains_quota(paths);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["limit"], 2);
  EXPECT_GT((*r)["file_at"].get<double>(), 1.7e12);

  // Exactly 512 KiB is read; one byte more is refused.
  std::string xml = quota_xml(R"({"maximum":300000})");
  xml += std::string(kJetBrainsMaxFileBytes - xml.size(), ' ');
  write_file(newer, xml);
  ASSERT_EQ(fs::file_size(newer), 524288u);
  EXPECT_EQ((*read_jetbrains_quota(paths))["limit"], 3);
  write_file(newer, xml + " ");
  EXPECT_EQ(read_jetbrains_quota(paths).error(), "jetbrains: unexpected answer, file too large");
  write_file(newer, "\xff\xfe");
  EXPECT_EQ(read_jetbrains_quota(paths).error(), "jetbrains: could not read the quota file");
}

}  // namespace
}  // namespace aviary::providers
