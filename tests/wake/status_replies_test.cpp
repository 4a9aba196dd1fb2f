#include <gtest/gtest.h>

#include "commands/table.h"
#include "wake/autostart_files.h"
#include "wake/berlin.h"
#include "wake/starter.h"

namespace aviary::wake {
namespace {

using json::Json;
using testing::Berlin;
using testing::berlin_ms;

using Snapshot = ReadinessCache::Snapshot;

Json doc(const char* text) { return Json::parse(text); }

TEST(StartNowStateReply, WordsConsentAndAccounts) {
  Snapshot r;
  r.tools = {{true, false, true}, true, true};
  r.accounts = {{"codex-2", false, true}, {"claude-2", true, false}, {"claude-3", false, false}};
  EXPECT_EQ(start_now_state_reply(false, doc(R"({"autoStart":{"agyConsent":true}})"), r),
            R"({"accounts":{"claude-2":"ready","claude-3":"no","codex-2":"signedOut"},)"
            R"("agyConsent":true,"antigravity":"ready","claudeCode":"ready","codex":"signedOut"})");
  EXPECT_EQ(start_now_state_reply(true, doc(R"({"autoStart":{"agyConsent":1}})"), r),
            R"({"agyConsent":false,"antigravity":"no","claudeCode":"no","codex":"no"})");
  EXPECT_EQ(start_now_state_reply(false, doc("{}"), {}),
            R"({"agyConsent":false,"antigravity":"no","claudeCode":"no","codex":"no"})");
}

class AutostartStateReply : public Berlin {};

TEST_F(AutostartStateReply, OffScheduleStillReportsOffersPerDayAndLast) {
  AutoStartState state;
  state.last = LastRun{
      5,
      {{StartTarget::codex, WakeOutcome::ok, {}, {}, {}, {}},
       {StartTarget::claude_code, WakeOutcome::exit, 1, WakeReason::limit, "m", "claude-2"}},
      true,
      false};
  Snapshot r;
  r.tools.offers = {true, false, false};
  r.accounts = {{"claude-2", true, false}};
  EXPECT_EQ(autostart_state_reply(doc(R"({"autoStart":{"interval":"0:30"}})"), state, r, 42),
            R"({"last":{"at":5,"counted":true,"results":[{"outcome":"ok","target":"codex"},)"
            R"({"account":"claude-2","code":1,"model":"m","outcome":"exit","reason":"limit",)"
            R"("target":"claudeCode"}],"retry":false},"next":null,"nextRemind":null,"now":42,)"
            R"("offers":{"accounts":{"claude-2":true},"antigravity":false,"claudeCode":true,)"
            R"("codex":false},"perDay":4})");
  EXPECT_EQ(autostart_state_reply(doc(R"({"autoStart":{"interval":"24:00"}})"), {}, {}, 42),
            R"({"last":null,"next":null,"nextRemind":null,"now":42,)"
            R"("offers":{"antigravity":false,"claudeCode":false,"codex":false},"perDay":1})");
}

TEST_F(AutostartStateReply, NextAndNextRemind) {
  const Json on = doc(R"({"autoStart":{"on":true,"targets":["codex","antigravityGemini"]}})");
  auto next_of = [&](const AutoStartState& s, std::int64_t now) {
    return Json::parse(autostart_state_reply(on, s, {}, now));
  };
  const std::int64_t eight = berlin_ms(2025, 7, 14, 8, 0);
  auto reply = next_of({}, eight);
  EXPECT_EQ(reply["next"], eight);
  EXPECT_EQ(reply["nextRemind"], eight);
  // 06:00: today's 07:00 for both.
  reply = next_of({}, berlin_ms(2025, 7, 14, 6, 0));
  EXPECT_EQ(reply["next"], berlin_ms(2025, 7, 14, 7, 0));
  EXPECT_EQ(reply["nextRemind"], berlin_ms(2025, 7, 14, 7, 0));
  // Done today: tomorrow's start.
  AutoStartState done;
  done.last_run_date = "2025-07-14";
  done.last_remind_date = "2025-07-14";
  reply = next_of(done, eight);
  EXPECT_EQ(reply["next"], berlin_ms(2025, 7, 15, 7, 0));
  EXPECT_EQ(reply["nextRemind"], berlin_ms(2025, 7, 15, 7, 0));
  // A retry waits out its gap; a used-up slot waits for tomorrow.
  AutoStartState retry;
  retry.daily = DailyAttempts{"2025-07-14", 2, eight - 10 * 60'000, {}, {}};
  EXPECT_EQ(next_of(retry, eight)["next"], eight + 20 * 60'000);
  retry.daily->count = 3;
  EXPECT_EQ(next_of(retry, eight)["next"], berlin_ms(2025, 7, 15, 7, 0));
  // Only Antigravity in remind mode: nothing to start, a reminder to give.
  reply = Json::parse(autostart_state_reply(
      doc(R"({"autoStart":{"on":true,"targets":["antigravityClaude"]}})"), {}, {}, eight));
  EXPECT_TRUE(reply["next"].is_null());
  EXPECT_EQ(reply["nextRemind"], eight);
}

TEST_F(AutostartStateReply, RepeatNextFitsBeforeTheNextDailyStart) {
  const Json on =
      doc(R"({"autoStart":{"on":true,"repeat":true,"interval":"5:01","targets":["codex"]}})");
  AutoStartState s;
  s.last_run_date = "2025-07-14";
  const std::int64_t now = berlin_ms(2025, 7, 14, 12, 0);
  s.last_start_ms = now - 2 * 3'600'000;
  EXPECT_EQ(Json::parse(autostart_state_reply(on, s, {}, now))["next"],
            s.last_start_ms + 301 * 60'000);
  // 22:00 start: another 5:01 would pass tomorrow's 07:00.
  s.last_start_ms = berlin_ms(2025, 7, 14, 22, 0);
  EXPECT_EQ(Json::parse(autostart_state_reply(on, s, {}, berlin_ms(2025, 7, 14, 23, 0)))["next"],
            berlin_ms(2025, 7, 15, 7, 0));
}

TEST(StarterCommands, TakeThePlaceOfTheirNotAvailableAnswers) {
  engine::EngineState engine;
  accounts::AccountStates accounts;
  StarterEnv env;
  env.engine = &engine;
  env.accounts = &accounts;
  commands::AppHandle app;
  ASSERT_TRUE(bind_starter_commands(app, env));
  EXPECT_NE(app.bindings.sync_body(*commands::find_command("autostart_state")), nullptr);
  for (const char* name : {"start_now_state", "start_now"}) {
    EXPECT_NE(app.bindings.async_body(*commands::find_command(name)), nullptr) << name;
  }
}

}  // namespace
}  // namespace aviary::wake
