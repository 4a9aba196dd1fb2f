#include "providers/manus.h"

#include <gtest/gtest.h>

#include "providers/api_peer.h"
#include "util/json_read.h"

namespace aviary::providers {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::ApiPeer;
using testing::run_sync;

Answer answer(int status, const std::string& body) {
  Answer a;
  a.status = static_cast<std::uint16_t>(status);
  if (auto parsed = json::parse(body)) a.body = std::move(*parsed);
  return a;
}

TEST(ManusAnswer, CreditFieldsInSnakeCase) {
  ManusRead r = read_manus_answer(
      answer(200, R"({"ok":true,"data":{"totalCredits":120,"nextRefreshTime":1767225600123,)"
                  R"("refreshInterval":"Monthly","refresh_credits":"7.5","maxRefreshCredits":"x",)"
                  R"("currentPeriodEnd":"2026-02-01T00:00:00Z","somethingElse":1}})"));
  ASSERT_TRUE(r.value.ok()) << r.value.error();
  EXPECT_EQ(*r.value,
            Json::parse(R"({"total_credits":120,"next_refresh_time":1767225600,)"
                        R"("refresh_interval":"monthly","refresh_credits":7.5,)"
                        R"("max_refresh_credits":null,"current_period_end":1769904000})"));
  EXPECT_FALSE(r.refused);
}

TEST(ManusAnswer, CreditObjectChoiceAndTimes) {
  // "result" is taken when "data" is not an object; the answer itself when none is.
  ManusRead result = read_manus_answer(
      answer(200, R"({"data":[1],"result":{"periodicCredits":3,"nextRefreshTime":"bad"}})"));
  ASSERT_TRUE(result.value.ok());
  EXPECT_EQ(*result.value, Json::parse(R"({"periodic_credits":3,"next_refresh_time":0})"));
  ManusRead top = read_manus_answer(answer(200, R"({"refreshCredits":5,"refreshInterval":7})"));
  ASSERT_TRUE(top.value.ok());
  EXPECT_EQ(*top.value, Json::parse(R"({"refresh_credits":5,"refresh_interval":""})"));
}

TEST(ManusAnswer, Rejections) {
  struct Case {
    int status;
    std::string body;
    std::string text;
    bool refused;
  };
  for (const auto& c : {
           Case{401, R"({"data":{"totalCredits":1}})", "Manus key not accepted", true},
           Case{200, R"({"data":{"freeCredits":4}})",
                "manus: unexpected answer, fields data / data: freeCredits", false},
           // The first present of the three is not a number.
           Case{200, R"({"data":{"totalCredits":"many","refreshCredits":5}})",
                "manus: unexpected answer, fields data / data: refreshCredits,totalCredits", false},
           Case{200, R"({"ok":false,"data":{"totalCredits":1},"error":{"code":"invalid_key"}})",
                "manus: HTTP 200 invalid_key", true},
           Case{200, R"({"ok":false})", "manus: unexpected answer, fields ok", true},
           Case{404, R"({"error":{"code":42}})", "manus: HTTP 404", false},
           Case{200, "<html>", "manus: unexpected answer, fields none", false},
       }) {
    ManusRead r = read_manus_answer(answer(c.status, c.body));
    ASSERT_FALSE(r.value.ok()) << c.body;
    EXPECT_EQ(r.value.error(), c.text) << c.body;
    EXPECT_EQ(r.refused, c.refused) << c.body;
  }
  // Any status is accepted while credits are there.
  EXPECT_TRUE(read_manus_answer(answer(500, R"({"data":{"totalCredits":9}})")).value.ok());
}

TEST(ManusFetch, SendsOnlyTheKeyHeader) {
  rt::Runtime rt(1, 1);
  ApiPeer peer;
  peer.route("/manus/v2/usage.availableCredits", {200, R"({"data":{"totalCredits":1}})"});
  auto value = run_sync(rt, fetch_manus_usage("mk-123"));
  ASSERT_TRUE(value.ok()) << value.error();
  auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.find("x-manus-api-key")->second, "mk-123");
  EXPECT_EQ(seen[0].headers.count("Authorization"), 0u);
}

TEST(ManusFetch, TransportFailuresOpenWithTheSourceId) {
  rt::Runtime rt(1, 1);
  {
    ApiPeer peer(150ms);
    peer.route("/manus/v2/usage.availableCredits", {200, "{}", true});
    auto value = run_sync(rt, fetch_manus_usage("mk-secret-1"));
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().rfind("manus: ", 0), 0u) << value.error();
    EXPECT_EQ(value.error().find("mk-secret-1"), std::string::npos);
  }
  set_api_target({"http://127.0.0.1:9", 2s});
  auto refused = run_sync(rt, fetch_manus_usage("k"));
  set_api_target({});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("manus: ", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace aviary::providers
