#include "update/version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace aviary::update {
namespace {

TEST(CompareVersions, OrdersReleasesNumerically) {
  struct Case {
    std::string_view a, b;
    std::optional<int> want;
  };
  const Case cases[] = {
      {"1.0.1", "1.0.0", 1},        {"1.0.0", "1.0.0", 0},       {"0.9.0", "1.0.0", -1},
      {"1.10.0", "1.9.0", 1},       {"v1.0.1", "1.0.1", 0},      {"2.0.0", "10.0.0", -1},
      {"1.0.1-rc.1", "1.0.1", -1},  {"1.0.1", "1.0.1-rc.1", 1},  {"1.0.1-rc.2", "1.0.1-rc.1", 1},
      {"1.0", "1.0.0", std::nullopt}, {"1.0.0.1", "1.0.0", std::nullopt},
      {"", "1.0.0", std::nullopt},  {"1.x.0", "1.0.0", std::nullopt},
      {"01.0.0", "1.0.0", std::nullopt}, {"1.0.0-", "1.0.0", std::nullopt},
      {"-1.0.0", "1.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace aviary::update
