/*
 * Exercises the Grok usage read, from single request lines up to a full exchange with a fake
 * command-line tool. The pure parts are the request lines, error texts, billing reader and stderr
 * tail. The exchange tests use ToolHome, whose fake-grok-mode file picks how the tool behaves and
 * whose other files show what it received. Waits supplies the exchange's sleep and log hooks, so a
 * limit of many seconds can run out quickly while the requested length is still checked.
 */
#include "providers/grok.h"

#include <gtest/gtest.h>

#include <mutex>

#include "providers/tool_fixture.h"
#include "util/json_read.h"

namespace aviary::providers {
namespace {

using json::Json;
using testing::alive;
using testing::await_on;
using testing::eventually;
using testing::ToolHome;
using namespace std::chrono_literals;

TEST(GrokLines, TheTwoRequestsAndNoOther) {
  // Each request is a single line of JSON ended by a newline. The exchange test compares the
  // tool's whole input with these same two lines.
  EXPECT_EQ(*grok_request_line(1, "initialize"),
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":{},)"
            R"("clientInfo":{"name":"brimwick","version":"1.0.42"},"protocolVersion":1}})"
            "\n");
  EXPECT_EQ(*grok_request_line(2, "_x.ai/billing"),
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"_x.ai/billing\",\"params\":{}}\n");
  // Methods outside the allowed ones give an error instead of a line, so the request cannot be
  // written to the tool.
  EXPECT_EQ(grok_request_line(3, "session/new").error(), "grok: method session/new is not allowed");
}

TEST(GrokErrors, TextsOfErrorAnswers) {
  const std::string long_message = std::string(150, 'a') + "\nline\r\n" + std::string(150, 'b');
  struct Case {
    Json error;
    std::string text;
  };
  // Sign-in wording in the message or in data wins over the code, so -32601 with "Not logged in"
  // is still a sign-in error. Only an integer -32601 means a missing method; -32601.0 falls
  // through to the message. Control characters are removed before the cut to 120 characters: 118
  // letters, a newline, U+0085 and xyz leave the 118 letters plus xy. A blank or missing message,
  // or an error that is no object, reads as "error".
  const std::vector<Case> cases = {
      {{{"code", -32000}, {"message", "Unauthorized"}}, "grok: not signed in"},
      {{{"message", "failed"}, {"data", "run `grok login` to continue"}}, "grok: not signed in"},
      {{{"code", -32601}, {"message", "Not logged in"}}, "grok: not signed in"},
      {{{"code", -32601}, {"message", "Method not found"}}, "grok: format changed, method not found"},
      {{{"code", -32601.0}, {"message", "x"}}, "grok: x"},
      {{{"code", 1}, {"message", long_message}}, "grok: " + std::string(150, 'a').substr(0, 120)},
      {{{"code", 1}, {"message", std::string(118, 'a') + "\n\u0085xyz"}},
       "grok: " + std::string(118, 'a') + "xy"},
      {{{"code", 1}, {"message", "  "}}, "grok: error"},
      {{{"code", 1}}, "grok: error"},
      {Json("plain text"), "grok: error"},
  };
  for (const Case& c : cases) EXPECT_EQ(grok_error_text(c.error), c.text) << c.error.dump();
}

// The top argument is raw JSON text placed after the config value, so it must begin with a comma
// when it is not empty.
Json billing(std::string_view config, std::string_view top = "") {
  return Json::parse("{\"config\":" + std::string(config) + std::string(top) + "}");
}

TEST(GrokBilling, PeriodTable) {
  struct Case {
    std::string period_json;
    std::string period;
  };
  const std::string day = "86400", week = "604800";
  // A specific type decides by itself, even with a one-second span, and an unfamiliar one gives
  // its lowercased ending, such as quarter. With no type or an unspecified one the length decides:
  // 605800 - 1000 = 604800 seconds is 7 days, so weekly, and 2592000 is 30 days, so monthly. The
  // match has some slack, as 90000 seconds (25 hours) is daily, but 10 days fits nothing. Without
  // a start there is no length to judge.
  const std::vector<Case> cases = {
      {R"({"type":"USAGE_PERIOD_TYPE_MONTHLY","start":0,"end":1})", "monthly"},
      {R"({"type":"USAGE_PERIOD_TYPE_UNSPECIFIED","start":1000,"end":605800})", "weekly"},
      {R"({"type":"USAGE_PERIOD_TYPE_UNSPECIFIED","start":0,"end":2592000})", "monthly"},
      {R"({"type":"USAGE_PERIOD_TYPE_UNSPECIFIED","start":0,"end":864000})", "unknown"},
      {R"({"type":"USAGE_PERIOD_TYPE_QUARTER","start":0,"end":1})", "quarter"},
      {R"({"start":0,"end":90000})", "daily"},
      {R"({"start":"2026-03-09T00:00:00Z","end":"2026-03-16T00:00:00Z"})", "weekly"},
      {R"({"end":604800})", "unknown"},
  };
  for (const Case& c : cases) {
    auto r = read_grok_billing(billing(R"({"creditUsagePercent":5,"currentPeriod":)" + c.period_json + "}"));
    ASSERT_TRUE(r) << c.period_json << " " << r.error();
    EXPECT_EQ((*r)["period"], c.period) << c.period_json;
  }
}

TEST(GrokBilling, AnswerObject) {
  // Numbers may come wrapped in a val object or as text with blanks. The period end is given in
  // milliseconds and is brought to seconds, which leaves a 7-day span.
  auto r = read_grok_billing(billing(
      R"({"creditUsagePercent":{"val":" 120 "},"billingPeriodStart":1773014400,
          "billingPeriodEnd":1773619200000,"onDemandCap":"12.5","onDemandUsed":0,
          "prepaidBalance":true,"isUnifiedBillingUser":false})",
      R"(,"subscriptionTier":"Super\u0007Grok","subscription_tier":7)"));
  ASSERT_TRUE(r) << r.error();
  // The 120 percent is capped at 100, and a boolean balance reads as null. The tier is null
  // because subscription_tier is present with a number, and the reader does not fall back to the
  // usable subscriptionTier.
  EXPECT_EQ(json::write(*r),
            R"({"onDemandCap":12.5,"onDemandUsed":0,"period":"weekly","periodEnd":1773619200,)"
            R"("periodStart":1773014400,"prepaidBalance":null,"tier":null,"unified":false,"usedPercent":100})");

  auto from_used = read_grok_billing(billing(R"({"used":5,"monthlyLimit":20,"billingPeriodEnd":9})",
                                             R"(,"subscriptionTier":"Super\u0007Grok")"));
  ASSERT_TRUE(from_used);
  // Without a percentage field it is worked out from the amounts: 5 of 20 is 25. The control
  // character in the tier is dropped, not replaced by a blank.
  EXPECT_EQ((*from_used)["usedPercent"], 25);
  EXPECT_EQ((*from_used)["tier"], "SuperGrok");
  // A limit of 0 gives no percentage, and without a period end the shape has changed.
  EXPECT_EQ(read_grok_billing(billing(R"({"used":5,"monthlyLimit":0})", R"(,"tier":1)")).error(),
            "grok: format changed, fields config,tier / config: monthlyLimit,used");
  // The error lists field names without their values. A config that is no object adds no second
  // list, and an answer that is no object gives "none".
  EXPECT_EQ(read_grok_billing(Json::parse(R"({"config":[1]})")).error(),
            "grok: format changed, fields config");
  EXPECT_EQ(read_grok_billing(nullptr).error(), "grok: format changed, fields none");
}

TEST(GrokTail, KeepsTheLast16KiB) {
  StderrTail tail;
  tail.append("FIRST");
  // This one piece is larger than the whole limit, so the tail has to trim inside an append and
  // not merely drop earlier pieces.
  tail.append(std::string(100 * 1024, 'e'));
  tail.append("LAST");
  const std::string text = tail.text();
  EXPECT_EQ(text.size(), kGrokStderrTail);
  EXPECT_EQ(text.substr(text.size() - 4), "LAST");
  EXPECT_EQ(text.find("FIRST"), std::string::npos);
}

// Waits for the exchange's limits on a test clock: each wait is recorded and lasts `real`.
struct Waits {
  // Guards asked and log, because the hooks can run on the runtime's threads.
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::duration> asked;
  std::vector<std::string> log;
  // Long enough that a limit does not run out in tests where the tool answers or closes at once.
  std::chrono::milliseconds real{10s};
  std::atomic<bool> first_start{false};

  // The hooks and first_start point back into this object, so it must outlive the exchange that
  // uses the options.
  GrokOptions options() {
    GrokOptions o;
    o.first_start = &first_start;
    o.sleep = [this](std::chrono::steady_clock::duration d) -> asio::awaitable<void> {
      {
        // The inner block releases the lock before the wait. Held across co_await, it would block
        // the log hook and might be released on another thread.
        std::lock_guard hold(mutex);
        asked.push_back(d);
      }
      co_await rt::sleep_for(real);
    };
    o.log = [this](std::string_view line) {
      std::lock_guard hold(mutex);
      log.emplace_back(line);
    };
    return o;
  }
};

TEST(GrokExchange, SkipsNoiseAndReadsTheBilling) {
  ToolHome home;
  rt::Runtime rt(2, 1);
  Waits waits;
  auto answer = await_on(rt, fetch_grok_usage(waits.options()));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::write(*answer),
            R"({"onDemandCap":null,"onDemandUsed":0,"period":"weekly","periodEnd":1773619200,)"
            R"("periodStart":1773014400,"prepaidBalance":null,"tier":"Premium","unified":true,"usedPercent":37.5})");
  EXPECT_EQ(home.get("fake-grok-stdin"),
            *grok_request_line(1, "initialize") + *grok_request_line(2, "_x.ai/billing"));
  EXPECT_EQ(home.get("fake-grok-args"), "--no-auto-update\nagent\n--no-leader\nstdio\n");
  EXPECT_EQ(home.get("fake-grok-cwd"), std::filesystem::temp_directory_path().string() + "\n");
  // The tool's end is polled for, since the process may still be going away when the answer is
  // returned.
  EXPECT_TRUE(eventually([&] { return !alive(home.pid_in("fake-grok-pid")); }));
  EXPECT_TRUE(waits.log.empty());
}

TEST(GrokExchange, ErrorAnswers) {
  ToolHome home;
  rt::Runtime rt(2, 1);
  struct Case {
    const char* mode;
    const char* error;
    bool logged;
  };
  for (const Case& c : {Case{"unauthorized", "grok: not signed in", true},
                        Case{"login-data", "grok: not signed in", true},
                        Case{"no-method", "grok: format changed, method not found", false},
                        Case{"close", "grok closed before answering", true}}) {
    home.put("fake-grok-mode", c.mode);
    // A new object for each case keeps one case's log line from being counted in the next.
    Waits waits;
    auto answer = await_on(rt, fetch_grok_usage(waits.options()));
    ASSERT_FALSE(answer) << c.mode;
    EXPECT_EQ(answer.error(), c.error) << c.mode;
    ASSERT_EQ(waits.log.size(), c.logged ? 1u : 0u) << c.mode;
    if (c.logged) {
      // rfind with position 0 tests for a prefix; the quoted stderr text that follows is checked
      // separately.
      EXPECT_EQ(waits.log[0].rfind(std::string("grok-read failed: ") + c.error + "; stderr=\"", 0), 0u)
          << waits.log[0];
      EXPECT_NE(waits.log[0].find("grok agent starting"), std::string::npos) << waits.log[0];
    }
  }
}

TEST(GrokExchange, ChattyHangTimesOutWithTheTailAndLongerFirstLimit) {
  ToolHome home;
  rt::Runtime rt(2, 1);
  home.put("fake-grok-mode", "noisy-hang");
  Waits waits;
  // The exchange asks for its normal limit, but the wait ends after 300 ms, so the hang is cut
  // short.
  waits.real = 300ms;
  auto answer = await_on(rt, fetch_grok_usage(waits.options()));
  EXPECT_EQ(answer.error(), "grok timed out (initialize)");
  EXPECT_TRUE(eventually([&] { return !alive(home.pid_in("fake-grok-pid")); }));
  ASSERT_EQ(waits.log.size(), 1u);
  const std::string& line = waits.log[0];
  // The scrubbed line keeps the end of the tail; the first line was dropped from the tail.
  EXPECT_EQ(line.rfind("grok-read failed: grok timed out (initialize); stderr=\"", 0), 0u) << line;
  EXPECT_NE(line.find("eeee"), std::string::npos);
  EXPECT_NE(line.find("LAST-LINE"), std::string::npos) << line;
  EXPECT_EQ(line.find("FIRST-LINE"), std::string::npos);

  home.put("fake-grok-mode", "billing-hang");
  waits.real = 1500ms;  // the initialize answer comes at once; the billing one never
  auto second = await_on(rt, fetch_grok_usage(waits.options()));
  EXPECT_EQ(second.error(), "grok timed out (billing)");
  // The same Waits serves both runs, so first_start carries over: the first initialize gets 30
  // seconds, the second 15, and the billing request 4. The first run adds no billing wait because
  // it never got past initialize.
  EXPECT_EQ(waits.asked, (std::vector<std::chrono::steady_clock::duration>{30s, 15s, 4s}));
}

TEST(GrokExchange, NotInstalled) {
  ToolHome home;
  // Hides any Grok tool installed on the machine that runs the test.
  aviary::testing::EnvGuard path("PATH", "/nonexistent");
  rt::Runtime rt(1, 1);
  EXPECT_EQ(await_on(rt, fetch_grok_usage()).error(), "Grok CLI is not installed");
  // With PATH still useless, the tool is found in the home directory's .grok/bin, and the earlier
  // miss is not remembered.
  testing::make_executable(home.home() / ".grok/bin/grok", "#!/bin/sh\n");
  EXPECT_EQ(find_grok_cli(), (home.home() / ".grok/bin/grok").string());
}

}  // namespace
}  // namespace aviary::providers
