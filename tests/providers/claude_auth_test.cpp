/*
 * Checks how the answer of the claude program's auth status command becomes a sign-in state with
 * an optional email and plan. The table cases feed raw output straight to the parser, without a
 * process. The ClaudeAuthRun cases go through the runtime and a fake program, steered by files put
 * into a temporary tool home before the call. An empty optional stands for "unknown", which is
 * kept apart from a definite signed_out.
 */
#include "providers/claude_auth.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "providers/tool_fixture.h"
#include "util/json_read.h"

namespace aviary::providers {
namespace {

using namespace std::chrono_literals;
using testing::await_on;
using testing::ToolHome;

struct AuthCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::string out;
  // Empty when the output as a whole is unusable; a bad email or plan alone just leaves that field
  // empty.
  std::optional<ClaudeAuth> want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AuthCase.
void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

ClaudeAuth auth(ClaudeSignIn s, std::optional<std::string> email = {},
                std::optional<std::string> plan = {}) {
  return ClaudeAuth{s, std::move(email), std::move(plan)};
}

class ClaudeAuthStatus : public ::testing::TestWithParam<AuthCase> {};

TEST_P(ClaudeAuthStatus, ReadsTheSignInAndKeepsOnlySoundFields) {
  const AuthCase& c = GetParam();
  EXPECT_EQ(parse_claude_auth_status(c.out), c.want);
}

const std::string k254(242, 'a');  // with "@example.com": 254 bytes
const std::string k255(243, 'a');  // 255 bytes

// A bad optional field is dropped without spoiling the sign-in: a 254-byte email is kept, while
// one of 255 bytes still gives web_account but no email. Plans follow the same pattern, with 40
// bytes kept and 41 dropped. Outer blanks are trimmed from an email, inner ones reject it, and
// that includes the two-byte UTF-8 no-break space. The method must match "claude.ai" exactly, else
// it is other_method. A loggedIn that is absent or not a boolean makes the whole answer unknown,
// and false discards even a good email.
INSTANTIATE_TEST_SUITE_P(
    Variants, ClaudeAuthStatus,
    ::testing::Values(
        AuthCase{"only_logged_in", R"({"loggedIn":true})", auth(ClaudeSignIn::other_method)},
        AuthCase{"web_with_padded_email",
                 "\n {\"loggedIn\":true,\"authMethod\":\"claude.ai\","
                 "\"email\":\"  dev@example.com \\t\",\"subscriptionType\":\"max\"} \n",
                 auth(ClaudeSignIn::web_account, "dev@example.com", "max")},
        AuthCase{
            "email_of_254_bytes",
            R"({"loggedIn":true,"authMethod":"claude.ai","email":")" + k254 + R"(@example.com"})",
            auth(ClaudeSignIn::web_account, k254 + "@example.com")},
        AuthCase{
            "email_of_255_bytes",
            R"({"loggedIn":true,"authMethod":"claude.ai","email":")" + k255 + R"(@example.com"})",
            auth(ClaudeSignIn::web_account)},
        AuthCase{"email_without_at",
                 R"({"loggedIn":true,"authMethod":"claude.ai","email":"dev.example.com"})",
                 auth(ClaudeSignIn::web_account)},
        AuthCase{"email_with_inner_space",
                 R"({"loggedIn":true,"authMethod":"claude.ai","email":"dev @example.com"})",
                 auth(ClaudeSignIn::web_account)},
        AuthCase{"email_with_no_break_space",
                 "{\"loggedIn\":true,\"email\":\"dev\xC2\xA0@example.com\"}",
                 auth(ClaudeSignIn::other_method)},
        AuthCase{"plan_of_41_bytes",
                 R"({"loggedIn":true,"subscriptionType":")" + std::string(41, 'p') + R"("})",
                 auth(ClaudeSignIn::other_method)},
        AuthCase{"plan_of_40_bytes",
                 R"({"loggedIn":true,"subscriptionType":")" + std::string(40, 'p') + R"("})",
                 auth(ClaudeSignIn::other_method, std::nullopt, std::string(40, 'p'))},
        AuthCase{"plan_of_spaces", R"({"loggedIn":true,"subscriptionType":"   "})",
                 auth(ClaudeSignIn::other_method)},
        AuthCase{"other_method", R"({"loggedIn":true,"authMethod":"api_key","email":"a@b"})",
                 auth(ClaudeSignIn::other_method, "a@b")},
        AuthCase{"method_not_a_string", R"({"loggedIn":true,"authMethod":9})",
                 auth(ClaudeSignIn::other_method)},
        AuthCase{"method_in_other_case", R"({"loggedIn":true,"authMethod":"Claude.ai"})",
                 auth(ClaudeSignIn::other_method)},
        // What the real program prints when signed out (and exits 1).
        AuthCase{"signed_out_with_email",
                 "{\n  \"loggedIn\": false,\n  \"authMethod\": \"none\",\n  \"email\": "
                 "\"dev@example.com\",\n  \"apiProvider\": \"firstParty\"\n}\n",
                 auth(ClaudeSignIn::signed_out)},
        AuthCase{"logged_in_not_boolean", R"({"loggedIn":"true"})", std::nullopt},
        AuthCase{"no_logged_in", R"({"authMethod":"claude.ai"})", std::nullopt},
        AuthCase{"not_an_object", "[true]", std::nullopt},
        AuthCase{"not_json", "Not logged in. Run claude auth login.", std::nullopt},
        AuthCase{"empty", "", std::nullopt}),
    [](const ::testing::TestParamInfo<AuthCase>& info) { return std::string(info.param.name); });

class ClaudeAuthRun : public ::testing::Test {
 protected:
  ToolHome tools_;
  rt::Runtime rt_{2, 1};
};

TEST_F(ClaudeAuthRun, AsksTheProgramAndReadsItsAnswer) {
  // With no fake-claude-auth file put yet, the fake answers as signed out.
  auto signed_out = await_on(rt_, claude_auth_status(std::nullopt, 20s));
  ASSERT_TRUE(signed_out);
  EXPECT_EQ(signed_out->sign_in, ClaudeSignIn::signed_out);
  EXPECT_EQ(tools_.get("fake-claude-args"), "auth\nstatus\n");

  tools_.put("fake-claude-auth",
             R"({"loggedIn":true,"authMethod":"claude.ai","email":"dev@example.com",)"
             R"("subscriptionType":"pro"})");
  // The extra pair must reach the child's environment, which the fake writes to a file that is
  // checked below.
  auto signed_in =
      await_on(rt_, claude_auth_status(EnvPair{"CLAUDE_CONFIG_DIR", "/accounts/a2"}, 20s));
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(*signed_in, auth(ClaudeSignIn::web_account, "dev@example.com", "pro"));
  EXPECT_NE(tools_.get("fake-claude-env").find("CLAUDE_CONFIG_DIR=/accounts/a2\n"),
            std::string::npos);
  // The short form yields the state alone, read from the same planted answer.
  EXPECT_EQ(await_on(rt_, claude_signed_in(20s)), ClaudeSignIn::web_account);
}

// Neither a greeting in place of JSON nor a missing program may be reported as signed_out. PATH is
// emptied after the first check, because the fake is found through it.
TEST_F(ClaudeAuthRun, AnythingUnusableIsUnknown) {
  tools_.put("fake-claude-auth", "Welcome to Claude Code\n");
  EXPECT_EQ(await_on(rt_, claude_auth_status(std::nullopt, 20s)), std::nullopt);

  aviary::testing::EnvGuard path("PATH", "/nonexistent");
  EXPECT_EQ(await_on(rt_, claude_signed_in(20s)), std::nullopt);
}

TEST_F(ClaudeAuthRun, AProgramThatDoesNotAnswerInTimeIsUnknown) {
  // This place is searched before PATH, so the sleeping script runs instead of the usual fake, and
  // its 300 seconds far outlast the 300ms limit.
  const auto slow = tools_.home() / ".local" / "bin" / "claude";
  testing::make_executable(slow, "#!/bin/sh\nsleep 300\n");
  EXPECT_EQ(await_on(rt_, claude_auth_status(std::nullopt, 300ms)), std::nullopt);
}

}  // namespace
}  // namespace aviary::providers
