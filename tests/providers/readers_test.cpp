#include "providers/readers.h"

#include <limits>

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "util/json_read.h"

namespace aviary::providers {
namespace {

using engine::Reading;
using engine::WindowKind;
using json::Json;

Answer answer(int status, const std::string& body) {
  Answer a;
  a.status = static_cast<std::uint16_t>(status);
  if (auto parsed = json::parse(body)) a.body = std::move(*parsed);
  return a;
}

// 2026-01-15T00:00:00Z
constexpr double kNow = 1'768'435'200'000.0;

// ---- OpenRouter

Reading openrouter(const std::string& data, double now = kNow) {
  auto value = openrouter_answer(answer(200, R"({"data":)" + data + "}"), "intl");
  EXPECT_TRUE(value.ok()) << (value.ok() ? "" : value.error());
  return value.ok() ? *openrouter_reading(*value, now) : Reading{};
}

TEST(OpenRouterReader, WindowPercentAllowsForBinaryFractions) {
  struct Case {
    double limit, remaining;
    std::uint32_t pct;
  };
  for (const Case c :
       {Case{10, 5.8, 58}, Case{3, 1, 33}, Case{10, 2.5, 25}, Case{10, 12, 100}, Case{10, -1, 0}}) {
    const Reading r =
        openrouter(R"({"limit":)" + std::to_string(c.limit) + R"(,"limit_remaining":)" +
                   std::to_string(c.remaining) + R"(,"limit_reset":"  Weekly "})");
    ASSERT_EQ(r.windows.size(), 1u) << c.limit << "/" << c.remaining;
    EXPECT_EQ(r.windows[0].left_pct, c.pct) << c.limit << "/" << c.remaining;
    EXPECT_EQ(r.windows[0].id, "openrouter:key");
    EXPECT_EQ(r.windows[0].group_id, "openrouter:main");
    EXPECT_EQ(r.windows[0].kind, WindowKind::w);
    EXPECT_EQ(r.windows[0].mins, 10080.0);
    EXPECT_EQ(r.detail.empty(), c.remaining > 0);
  }
}

TEST(OpenRouterReader, PeriodsBalancesAndSpend) {
  Reading daily = openrouter(R"({"limit":4,"limit_remaining":1,"limit_reset":"daily","usage":3})");
  ASSERT_EQ(daily.windows.size(), 1u);
  EXPECT_EQ(daily.windows[0].kind, WindowKind::d);
  EXPECT_EQ(daily.windows[0].mins, 1440.0);
  ASSERT_EQ(daily.spend.size(), 1u);
  EXPECT_EQ(daily.spend[0], (engine::Spend{"openrouter:usage", "USD", 3, std::nullopt}));

  Reading monthly = openrouter(
      R"({"limit":4,"limit_remaining":1,"limit_reset":"monthly","budgets":[{"scope":"x"},)"
      R"({"scope":"key_limit","resets_at":"2026-02-01T00:00:00Z"}]})");
  ASSERT_EQ(monthly.windows.size(), 1u);
  EXPECT_EQ(monthly.windows[0].kind, WindowKind::mo);
  EXPECT_EQ(monthly.windows[0].mins, std::nullopt);
  EXPECT_EQ(monthly.windows[0].resets_at, 1'769'904'000'000.0);

  Reading balance = openrouter(R"({"limit":4,"limit_remaining":1.5,"limit_reset":null})");
  EXPECT_TRUE(balance.windows.empty());
  ASSERT_EQ(balance.balances.size(), 1u);
  EXPECT_EQ(balance.balances[0], (engine::Balance{"openrouter:key-left", "USD", "money", 1.5}));

  // No usable limit: only the usage.
  for (const char* data : {R"({"limit":0,"limit_remaining":0,"usage":2})",
                           R"({"limit":null,"limit_remaining":1,"usage":2})", R"({"usage":2})"}) {
    Reading r = openrouter(data);
    EXPECT_TRUE(r.windows.empty() && r.balances.empty() && r.detail.empty()) << data;
    EXPECT_EQ(r.spend.size(), 1u) << data;
  }
}

TEST(OpenRouterReader, PastResetDropsTheWindowButKeepsDepletion) {
  Reading r =
      openrouter(R"({"limit":4,"limit_remaining":0,"limit_reset":"monthly",)"
                 R"("budgets":[{"scope":"key_limit","resets_at":"2026-01-01T00:00:00Z"}]})");
  EXPECT_TRUE(r.windows.empty());
  EXPECT_EQ(r.detail, std::vector<std::string>{"credits_depleted"});
}

TEST(OpenRouterReader, ErrorTexts) {
  EXPECT_EQ(openrouter_answer(answer(401, "{}"), "intl").error(), "OpenRouter key not accepted");
  EXPECT_EQ(openrouter_answer(answer(403, "{}"), "intl").error(), "OpenRouter key not accepted");
  EXPECT_EQ(openrouter_answer(answer(429, R"({"error":{"code":"rate-limit.exceeded!"}})"), "intl")
                .error(),
            "openrouter: HTTP 429 ratelimitexceeded");
  EXPECT_EQ(openrouter_answer(answer(500, "oops"), "intl").error(), "openrouter: HTTP 500");
  EXPECT_EQ(openrouter_answer(answer(200, R"({"data":{"limit":"10"},"x":1})"), "intl").error(),
            "openrouter: unexpected answer, fields data,x / data: limit");
  EXPECT_EQ(openrouter_answer(answer(200, "not json"), "intl").error(),
            "openrouter: unexpected answer, fields none");
}

// ---- DeepSeek

TEST(DeepSeekReader, BalancesInAnswerOrder) {
  auto v = deepseek_answer(
      answer(200,
             R"({"is_available":true,"balance_infos":[)"
             R"({"currency":" usd ","total_balance":"12.50"},)"
             R"({"currency":"CNY","total_balance":3,"granted_balance":"1","topped_up_balance":2},)"
             R"({"currency":"EURO","total_balance":1}]})"),
      "intl");
  ASSERT_TRUE(v.ok()) << v.error();
  Reading r = *deepseek_reading(*v, kNow);
  ASSERT_EQ(r.balances.size(), 2u);
  EXPECT_EQ(r.balances[0], (engine::Balance{"deepseek:USD", "USD", "money", 12.5}));
  EXPECT_EQ(r.balances[1], (engine::Balance{"deepseek:CNY", "CNY", "money", 3}));
  EXPECT_TRUE(r.detail.empty());
  EXPECT_EQ((*v)["balances"][1]["granted"], 1.0);
}

TEST(DeepSeekReader, EmptyAndUnusableLists) {
  auto empty = deepseek_answer(answer(200, R"({"is_available":false,"balance_infos":[]})"), "intl");
  ASSERT_TRUE(empty.ok());
  Reading r = *deepseek_reading(*empty, kNow);
  EXPECT_TRUE(r.balances.empty());
  EXPECT_EQ(r.detail, std::vector<std::string>{"credits_depleted"});

  EXPECT_EQ(deepseek_answer(
                answer(200, R"({"balance_infos":[{"currency":"US","total_balance":1}]})"), "intl")
                .error(),
            "deepseek: unexpected answer, fields balance_infos / balance_infos[0]: "
            "currency,total_balance");
  EXPECT_EQ(deepseek_answer(answer(401, "{}"), "intl").error(), "DeepSeek key not accepted");
  EXPECT_EQ(deepseek_answer(answer(502, R"({"code":"bad gateway"})"), "intl").error(),
            "deepseek: HTTP 502 badgateway");
}

// ---- Kimi

TEST(KimiReader, RegionPicksTheCurrency) {
  const std::string body = R"({"code":0,"data":{"available_balance":0,"cash_balance":1.5}})";
  auto cn = kimi_answer(answer(200, body), "cn");
  ASSERT_TRUE(cn.ok()) << cn.error();
  Reading r = *kimi_reading(*cn, kNow);
  ASSERT_EQ(r.balances.size(), 1u);
  EXPECT_EQ(r.balances[0], (engine::Balance{"kimi:balance", "CNY", "money", 0}));
  EXPECT_EQ(r.detail, std::vector<std::string>{"credits_depleted"});
  EXPECT_EQ((*cn)["voucher"], nullptr);

  auto intl = kimi_answer(answer(200, body), "intl");
  EXPECT_EQ((*intl)["currency"], "USD");
}

TEST(KimiReader, CodesAndErrors) {
  EXPECT_EQ(kimi_answer(answer(200, R"({"code":-5})"), "intl").error(), "kimi: error 5");
  // A code that is not a whole number lets reading go on.
  EXPECT_EQ(kimi_answer(answer(200, R"({"code":5.0})"), "intl").error(),
            "kimi: unexpected answer, fields code");
  EXPECT_EQ(kimi_answer(answer(200, R"({"data":{"available_balance":"4"}})"), "intl").error(),
            "kimi: unexpected answer, fields data / data: available_balance");
  EXPECT_EQ(kimi_answer(answer(401, R"({"code":7})"), "intl").error(), "Kimi key not accepted");
  EXPECT_EQ(kimi_answer(answer(500, R"({"error":{"type":"server_error"}})"), "cn").error(),
            "kimi: HTTP 500 server_error");
}

// ---- MiniMax

TEST(MiniMaxReader, SecondsAndMillisecondsGiveTheSameWindows) {
  const double start_s = 1'768'430'000, end_s = start_s + 5 * 3600;
  for (const double scale : {1.0, 1000.0}) {
    const std::string body =
        R"({"base_resp":{"status_code":0},"current_subscribe_title":" Plus ","model_remains":[)"
        R"({"model_name":"M2","current_interval_remaining_percent":42.7,)"
        R"("current_weekly_remaining_percent":100.4,"start_time":)" +
        std::to_string(start_s * scale) + R"(,"end_time":)" + std::to_string(end_s * scale) +
        R"(,"weekly_end_time":)" + std::to_string((end_s + 86400) * scale) + "}]}";
    auto v = minimax_answer(answer(200, body), "intl");
    ASSERT_TRUE(v.ok()) << v.error();
    Reading r = *minimax_reading(*v, kNow);
    EXPECT_EQ(r.plan, "Plus");
    ASSERT_EQ(r.windows.size(), 2u) << scale;
    EXPECT_EQ(r.windows[0].id, "minimax:M2:5h");
    EXPECT_EQ(r.windows[0].left_pct, 42u);
    EXPECT_EQ(r.windows[0].mins, 300.0);
    EXPECT_EQ(r.windows[0].resets_at, end_s * 1000);
    EXPECT_EQ(r.windows[0].group, "M2");
    EXPECT_EQ(r.windows[1].id, "minimax:M2:w");
    EXPECT_EQ(r.windows[1].left_pct, 100u);
    EXPECT_EQ(r.windows[1].kind, WindowKind::w);
  }
}

TEST(MiniMaxReader, OddTimesNamesAndPastWeeks) {
  auto v = minimax_answer(
      answer(200, R"({"model_remains":[)"
                  R"({"model_name":"General","current_interval_remaining_percent":-3,)"
                  R"("start_time":1768440000,"end_time":1768430000,)"
                  R"("current_weekly_remaining_percent":50,"weekly_end_time":1768000000},)"
                  R"({"model_name":" \u0001 ","current_interval_remaining_percent":5},)"
                  R"({"model_name":"x","current_interval_remaining_percent":5,"end_time":0}]})"),
      "intl");
  ASSERT_TRUE(v.ok()) << v.error();
  Reading r = *minimax_reading(*v, kNow);
  // The General five-hour window ended before now; its week did too.
  ASSERT_EQ(r.windows.size(), 1u);
  EXPECT_EQ(r.windows[0].id, "minimax:x:5h");
  EXPECT_EQ(r.windows[0].mins, 300.0);
  EXPECT_EQ(r.windows[0].resets_at, std::nullopt);

  auto general = minimax_answer(answer(200, R"({"model_remains":[{"model_name":"General",)"
                                            R"("current_interval_remaining_percent":-3}]})"),
                                "intl");
  Reading g = *minimax_reading(*general, kNow);
  ASSERT_EQ(g.windows.size(), 1u);
  EXPECT_EQ(g.windows[0].group_id, "minimax:General");
  EXPECT_EQ(g.windows[0].group, std::nullopt);
  EXPECT_EQ(g.windows[0].left_pct, 0u);
  EXPECT_EQ(g.plan, std::nullopt);
}

TEST(MiniMaxReader, StatusCodes) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  for (const auto& c : {
           Case{200, R"({"base_resp":{"status_code":1004}})", "MiniMax key not accepted"},
           Case{200, R"({"base_resp":{"status_code":2049}})", "MiniMax key not accepted"},
           Case{200, R"({"base_resp":{"status_code":-77}})", "minimax: error 77"},
           Case{200, R"({"base_resp":{"status_code":1004.5}})",
                "minimax: unexpected answer, fields base_resp / base_resp: status_code"},
           Case{403, "{}", "MiniMax key not accepted"},
           Case{503, R"({"base_resp":{"status_code":1}})", "minimax: HTTP 503 1"},
           Case{200, R"({"model_remains":[{"model_name":"a"}]})",
                "minimax: unexpected answer, fields model_remains / model_remains[0]: model_name"},
       }) {
    auto v = minimax_answer(answer(c.status, c.body), "intl");
    ASSERT_FALSE(v.ok()) << c.body;
    EXPECT_EQ(v.error(), c.text) << c.body;
  }
  auto empty =
      minimax_answer(answer(200, R"({"base_resp":{"status_code":0},"model_remains":[]})"), "cn");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, Json::parse(R"({"plan":null,"buckets":[]})"));
}

// ---- Admin cost reports

TEST(CostReports, Queries) {
  EXPECT_EQ(openai_cost_query(static_cast<std::int64_t>(kNow)),
            "?start_time=1767225600&bucket_width=1d&limit=31");
  EXPECT_EQ(anthropic_cost_query(static_cast<std::int64_t>(kNow)),
            "?starting_at=2026-01-01T00:00:00Z&bucket_width=1d&limit=31");
}

TEST(CostReports, OpenAiSumsPerCurrencyInOrder) {
  auto v = openai_costs_answer(
      answer(200,
             R"({"has_more":false,"data":[)"
             R"({"start_time":1767312000,"results":[{"amount":{"value":1.25,"currency":"usd"}}]},)"
             R"({"start_time":1767225600,"results":[{"amount":{"value":"0.75","currency":"USD"}},)"
             R"({"amount":{"value":2,"currency":"EUR"}},{"amount":{"value":1}}]}]})"),
      "intl");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v, Json::parse(R"({"month":"2026-01","costs":[{"currency":"USD","amount":2},)"
                            R"({"currency":"EUR","amount":2}]})"));
  Reading r = *openai_reading(*v, kNow);
  ASSERT_EQ(r.spend.size(), 2u);
  EXPECT_EQ(r.spend[0], (engine::Spend{"openai:month", "USD", 2, WindowKind::mo}));
  EXPECT_EQ(r.spend[1], (engine::Spend{"openai:month:EUR", "EUR", 2, WindowKind::mo}));
}

TEST(CostReports, AnthropicCentsAndRounding) {
  auto v = anthropic_costs_answer(
      answer(200,
             R"({"data":[{"starting_at":"2026-01-01T00:00:00Z","results":[)"
             R"({"amount":"1234.5","currency":"usd"},{"amount":0.0123456,"currency":"GBP"}]}]})"),
      "intl");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)["costs"][0]["amount"], 12.345);
  EXPECT_EQ((*v)["costs"][1]["amount"], 0.0001);

  CostList costs;
  add_cost(costs, "USD", 0.1);
  add_cost(costs, "USD", 0.023456);
  add_cost(costs, "JPY", std::numeric_limits<double>::infinity());
  EXPECT_EQ(
      json::write(build_costs_object("2026-01", costs)),
      R"({"costs":[{"amount":0.1235,"currency":"USD"},{"amount":null,"currency":"JPY"}],"month":"2026-01"})");
  CostList negative;
  add_cost(negative, "USD", -0.00005);
  EXPECT_EQ(build_costs_object("2026-01", negative)["costs"][0]["amount"], -0.0001);
}

TEST(OffsetlessDates, OpenRouterAndAnthropicTakeThemAsUtc) {
  aviary::testing::EnvGuard tz("TZ", "Europe/Berlin");
  auto limits = openrouter_answer(
      answer(200, R"({"data":{"limit":4,"limit_remaining":1,"limit_reset":"monthly","usage":3,)"
                  R"("budgets":[{"scope":"key_limit","resets_at":"2026-02-01T00:00:00"}]}})"),
      "intl");
  ASSERT_TRUE(limits.ok()) << limits.error();
  EXPECT_EQ((*limits)["resets_at"], 1'769'904'000'000.0);  // 2026-02-01T00:00:00Z

  // Midnight of the first in Berlin would be the last hour of December in UTC.
  auto costs = anthropic_costs_answer(
      answer(200, R"({"data":[{"starting_at":"2026-01-01T00:00:00","results":[]}]})"), "intl");
  ASSERT_TRUE(costs.ok()) << costs.error();
  EXPECT_EQ((*costs)["month"], "2026-01");

  // The other sources still read such a time in the local zone.
  EXPECT_EQ(engine::parse_any_date("2026-02-01T00:00:00"), 1'769'904'000'000.0 - 3'600'000);
  EXPECT_EQ(engine::parse_any_date("2026-02-01T00:00:00.5", engine::NoOffset::utc),
            1'769'904'000'500.0);
}

TEST(CostReports, MonthRolloverEmptiesTheReading) {
  auto v = openai_costs_answer(answer(200, R"({"data":[{"start_time":1767225600,"results":[]}]})"),
                               "intl");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, Json::parse(R"({"month":"2026-01","costs":[{"currency":"USD","amount":0}]})"));
  const double last_moment = 1'769'903'999'999.0;  // 2026-01-31T23:59:59.999Z
  EXPECT_EQ(openai_reading(*v, last_moment)->spend.size(), 1u);
  EXPECT_TRUE(openai_reading(*v, last_moment + 1)->spend.empty());
}

TEST(CostReports, ATimeNoClockCanHoldIsNoMonth) {
  const Json value = Json::parse(R"({"month":"2026-01","costs":[{"currency":"USD","amount":1}]})");
  const double inf = std::numeric_limits<double>::infinity();
  for (const double now : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300}) {
    EXPECT_TRUE(openai_reading(value, now)->spend.empty()) << now;
    EXPECT_TRUE(anthropic_reading(value, now)->spend.empty()) << now;
  }
  // Nor an earliest bucket time that large.
  auto huge = openai_costs_answer(answer(200, R"({"data":[{"start_time":1e300,"results":[]}]})"),
                                  "intl");
  ASSERT_TRUE(huge.ok()) << huge.error();
  EXPECT_TRUE((*huge)["month"].is_string());
}

TEST(CostReports, FirstEntryWithoutCurrencyKeepsItsPlace) {
  const Json value =
      Json::parse(R"({"month":"2026-01","costs":[{"amount":1},{"currency":"EUR","amount":"2"}]})");
  Reading r = *anthropic_reading(value, kNow);
  ASSERT_EQ(r.spend.size(), 1u);
  EXPECT_EQ(r.spend[0].id, "anthropic:month:EUR");
}

TEST(CostReports, ErrorTexts) {
  struct Case {
    int status;
    std::string body;
    std::string openai;
    std::string anthropic;
  };
  for (const auto& c : {
           Case{200, R"({"has_more":true,"data":[]})",
                "openai: unexpected answer, more than one page",
                "anthropic: unexpected answer, more than one page"},
           Case{401, R"({"has_more":true})", "OpenAI key not accepted",
                "Anthropic key not accepted"},
           Case{500, R"({"error":{"type":"api_error"}})", "openai: HTTP 500 api_error",
                "anthropic: HTTP 500 api_error"},
           Case{200, R"({"data":[{"results":[{"amount":1}]}]})",
                "openai: unexpected answer, fields data / data[0]: results",
                "anthropic: unexpected answer, fields data / data[0]: results"},
           Case{200, "[1]", "openai: unexpected answer, fields none",
                "anthropic: unexpected answer, fields none"},
       }) {
    EXPECT_EQ(openai_costs_answer(answer(c.status, c.body), "intl").error(), c.openai) << c.body;
    EXPECT_EQ(anthropic_costs_answer(answer(c.status, c.body), "intl").error(), c.anthropic)
        << c.body;
  }
}

}  // namespace
}  // namespace aviary::providers
