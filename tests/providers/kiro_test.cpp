#include "providers/kiro.h"

#include <gtest/gtest.h>

#include "providers/tool_fixture.h"
#include "util/json_read.h"

namespace aviary::providers {
namespace {

using json::Json;
using testing::await_on;
using testing::ToolHome;

constexpr std::int64_t kFeb10 = 1770681600000;  // 2026-02-10T00:00:00Z
constexpr std::int64_t kMar05 = 1772668800000;  // 2026-03-05T00:00:00Z
constexpr std::int64_t kMar01 = 1772323200000;  // 2026-03-01T00:00:00Z
constexpr std::int64_t kMar01Next = 1803859200000;  // 2027-03-01T00:00:00Z

Json read(std::string_view out, std::int64_t now = kFeb10) {
  auto r = read_kiro_output(out, "", now);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : Json();
}

// A --v2 usage table as the program prints it, with colour codes and a title set by OSC.
constexpr const char* kFull =
    "\x1b]0;kiro usage\x07\x1b[1mEstimated Usage\x1b[0m | resets on 2026-03-01 | KIRO PRO\r\n"
    "Plan: KIRO FREE\n"
    "Credits (\x1b[32m375.5\x1b[0m of 1000 covered in plan)\n"
    "\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88 \x1b[1m62\x1b[0m%\n"
    "Bonus credits: 489.999951/500 (expires in 12 days)\n"
    "Overages: Enabled\nCredits used: 3.25\n";

TEST(KiroText, EveryFieldOfAFullAnswer) {
  EXPECT_EQ(json::write(read(kFull)),
            R"({"bonus_days":12,"bonus_limit":500,"bonus_used":489.999951,"gauge_pct":62,"limit":1000,)"
            R"("overage_used":3.25,"plan":"KIRO PRO","resets_at":1772323200000,"used":375.5})");
}

TEST(KiroText, FiguresAndPlans) {
  auto covered = read("Credits (12.5 of 50 covered in plan)");
  EXPECT_EQ(covered["used"], 12.5);
  EXPECT_EQ(covered["limit"], 50);
  EXPECT_EQ(covered["gauge_pct"], nullptr);
  EXPECT_EQ(covered["plan"], nullptr);

  auto gauge = read("\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88 42%\nPlan: KIRO FREE | \xe2\x96\x88\n");
  EXPECT_EQ(gauge["gauge_pct"], 42);
  EXPECT_EQ(gauge["used"], nullptr);
  EXPECT_EQ(gauge["limit"], nullptr);
  EXPECT_EQ(gauge["plan"], "KIRO FREE");

  // A Credits used line counts only with overages enabled.
  EXPECT_EQ(read("\xe2\x96\x88 1%\nCredits used: 9")["overage_used"], nullptr);

  for (const char* text : {"Credits (12.5 of covered)", "Plan: KIRO PRO\n", "nothing at all"}) {
    EXPECT_EQ(read_kiro_output(text, "", kFeb10).error(), "kiro: unexpected answer, fields none")
        << text;
  }
}

TEST(KiroText, ResetDates) {
  const std::string bar = "\xe2\x96\x88 5%\n";
  EXPECT_EQ(read(bar + "resets on 03/01", kFeb10)["resets_at"], kMar01);
  EXPECT_EQ(read(bar + "resets on 03/01", kMar05)["resets_at"], kMar01Next);
  EXPECT_EQ(read(bar + "resets on 02/30", kFeb10)["resets_at"], nullptr);
  EXPECT_EQ(read(bar + "resets on 2026-03-01")["resets_at"], kMar01);
  const int years[] = {2026, 2027};
  EXPECT_EQ(find_year_with_date_after(3, 1, years, kMar01), kMar01Next);  // strictly later
  EXPECT_EQ(find_year_with_date_after(2, 29, years, kFeb10), std::nullopt);
}

TEST(KiroText, StatesWinOverFigures) {
  struct Case {
    const char* out;
    const char* err;
    const char* error;
  };
  for (const Case& c :
       {Case{kFull, "Your LOGIN SESSION HAS EXPIRED", "kiro: not logged in"},
        Case{"", "error: Failed to initialize auth portal", "kiro: not logged in"},
        Case{"Your plan is managed by your admin", "", "kiro: plan managed by admin"},
        Case{"Could not retrieve usage information", "", "kiro: usage not available"}}) {
    EXPECT_EQ(read_kiro_output(c.out, c.err, kFeb10).error(), c.error) << c.err;
  }
}

TEST(KiroRun, RerunsWithoutV2AndPassesTheEnvironment) {
  ToolHome home;
  rt::Runtime rt(1, 1);
  home.put("fake-kiro/v2.err", "error: unexpected argument '--v2' found\n");
  home.put("fake-kiro/plain.out", "Credits (1 of 4 covered)\n");
  auto answer = await_on(rt, fetch_kiro_usage(kFeb10));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["used"], 1);
  EXPECT_EQ(home.get("fake-kiro-args"),
            "chat --no-interactive /usage --v2\nchat --no-interactive /usage\n");
  EXPECT_EQ(home.get("fake-kiro-env"), "NO_COLOR=1 TERM=xterm-256color\nNO_COLOR=1 TERM=xterm-256color\n");

  // A program that knows --v2 runs once.
  home.put("fake-kiro/v2.out", "Credits (2 of 4 covered)\n");
  home.put("fake-kiro/v2.err", "");
  home.put("fake-kiro-args", "");
  ASSERT_TRUE(await_on(rt, fetch_kiro_usage(kFeb10)));
  EXPECT_EQ(home.get("fake-kiro-args"), "chat --no-interactive /usage --v2\n");

  aviary::testing::EnvGuard path("PATH", "/nonexistent");
  EXPECT_EQ(await_on(rt, fetch_kiro_usage(kFeb10)).error(), "Kiro CLI is not installed");
}

}  // namespace
}  // namespace aviary::providers
