/*
 * Checks which tools and accounts may be offered for a start, and which count as signed out. The
 * answer is worked out from several sources at once: whether the programs are found, the provider
 * visibility in the settings, the errors the engine holds and the cached readings. The tests
 * change one source at a time on the shared fixture and ask again, so each expectation builds on
 * the state left by the lines before it. The last test carries account readiness on into the plan
 * of start targets.
 */
#include <gtest/gtest.h>

#include "accounts/accounts_file.h"
#include "util/json_read.h"
#include "wake/starter_fixture.h"

namespace aviary::wake {
namespace {

using json::Json;

class Readiness : public testing::StarterHome {
 protected:
  // Asks afresh on each call, so a changed engine error, cache file or tool lookup shows in the
  // next result. The default "{}" stands for settings that hide nothing.
  ToolReadiness tools(const char* settings = "{}") {
    return tool_readiness(env, app.data_dir, Json::parse(settings));
  }
};

TEST_F(Readiness, FiveHourWindowOnlyAsTheInteger300) {
  struct Case {
    const char* data;
    bool passes;
  };
  // The window may stand under primary or secondary, but its length has to be a JSON integer:
  // 300.0 and "300" both fail. A document that is not an object gives false.
  const Case cases[] = {
      {R"({"rateLimits":{"primary":{"windowDurationMins":10080},"secondary":{"windowDurationMins":300}}})",
       true},
      {R"({"rateLimits":{"primary":{"windowDurationMins":300}}})", true},
      {R"({"rateLimits":{"primary":{"windowDurationMins":300.0}}})", false},
      {R"({"rateLimits":{"primary":{"windowDurationMins":"300"}}})", false},
      {R"({"rateLimits":{}})", false},
      {R"([1])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_five_hour_window(*json::parse_strict(c.data)), c.passes) << c.data;
  }
}

TEST_F(Readiness, OffersFollowVisibilitySignInAndReadings) {
  EXPECT_EQ(tools(), ToolReadiness({false, false, true}, false, false));  // no readings yet
  readings();
  EXPECT_EQ(tools(), ToolReadiness({true, true, true}, false, false));
  EXPECT_EQ(tools(R"({"providers":{"claude":"hide","codex":"hide","antigravity":"hide"}})"),
            ToolReadiness({false, false, false}, false, false));
  EXPECT_EQ(tools(R"({"providers":{"claude":"show","codex":"auto"}})"),
            ToolReadiness({true, true, true}, false, false));
  // The Claude error has to match as a whole: "not signed in" withdraws the offer, while the same
  // words after "error: " further down leave it in place. The Codex text beginning with 401 also
  // counts as signed out.
  engine.claude.set_error(std::string("not signed in"));
  engine.set_last_read_error(engine::kCodex, "401: Login required");
  EXPECT_EQ(tools(), ToolReadiness({false, false, true}, true, true));
  engine.claude.set_error(std::string("error: not signed in"));
  EXPECT_EQ(tools().offers.claude_code, true);
  find_tools(false);
  // Codex still holds its 401 error here, but a tool that is not found is reported as neither
  // offered nor signed out.
  EXPECT_EQ(tools(), ToolReadiness({false, false, false}, false, false));
  // A cache file without data, or not JSON, is no reading.
  find_tools(true);
  engine.claude.set_error(std::nullopt);
  data("last-claude.json", R"({"at":1})");
  EXPECT_FALSE(tools().offers.claude_code);
  // It is the presence of the data key that makes a reading; its value may be null.
  data("last-claude.json", R"({"at":1,"data":null})");
  EXPECT_TRUE(tools().offers.claude_code);
}

TEST_F(Readiness, AccountsAndTheirPlan) {
  std::vector<accounts::Account> stored = {{"claude-2", accounts::AccountTool::claude, 1, {}, {}},
                                           {"codex-2", accounts::AccountTool::codex, 1, {}, {}},
                                           {"codex-3", accounts::AccountTool::codex, 1, {}, {}}};
  ASSERT_TRUE(accounts::write_accounts(app.data_dir, stored));
  const Json none = Json::object();
  EXPECT_TRUE(account_readiness(env, app.data_dir, none).empty());  // the switch is off
  engine.accounts_enabled = true;
  {
    // The inner block releases the lock before account_readiness looks at these same values.
    auto held = accounts.lock();
    held.value["claude-2"].data = Json::object();
    held.value["codex-2"].error = "Not logged in";
    held.value["codex-3"].data =
        *json::parse_strict(R"({"rateLimits":{"primary":{"windowDurationMins":300}}})");
  }
  EXPECT_EQ(account_readiness(env, app.data_dir, none),
            (std::vector<AccountReadiness>{
                {"claude-2", true, false}, {"codex-2", false, true}, {"codex-3", true, false}}));
  // Hiding a provider takes its accounts out of the list altogether, where a signed-out account
  // stays in it with its offer set to false.
  EXPECT_EQ(account_readiness(env, app.data_dir, Json::parse(R"({"providers":{"codex":"hide"}})")),
            (std::vector<AccountReadiness>{{"claude-2", true, false}}));
  // codex-2 is signed out and claude-4 is not among the stored accounts, so both fall out of the
  // plan. The repeated codex-3 is kept twice, which is why two equal entries remain.
  const auto plan = plan_start_targets(env, app.data_dir, none,
                                       {{"codex-3", StartTarget::codex},
                                        {"codex-2", StartTarget::codex},
                                        {"claude-4", StartTarget::claude_code},
                                        {"codex-3", StartTarget::codex}});
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].account, "codex-3");
  EXPECT_EQ(plan[0].env_var, "CODEX_HOME");
  EXPECT_EQ(plan[0].home, accounts::account_dir(app.data_dir, "codex-3"));
  EXPECT_EQ(plan[1], plan[0]);
}

}  // namespace
}  // namespace aviary::wake
