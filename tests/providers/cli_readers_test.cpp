/*
 * Drives the codex and claude readers that install_cli_readers puts on an engine, with scripted
 * tools standing in for the real programs. Files put through ToolHome choose what a tool answers,
 * and files read back show what it was sent. The results go two ways: the JSON a read returns, and
 * the state it leaves in the engine, such as the sign-in cache, the running flags and
 * last-claude.json. The tests advance the engine's clock themselves, so the age rules for account
 * checks are met to the second.
 */
#include "providers/cli_readers.h"

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/caches.h"
#include "engine/engine_fixture.h"
#include "providers/claude_usage.h"
#include "providers/tool_fixture.h"
#include "util/json_file.h"
#include "util/json_read.h"

namespace aviary::providers {
namespace {

using namespace std::chrono_literals;
using engine::SignInEntry;
using testing::await_on;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ToolHome;

// The limit depends on the email: 300 s for an entry without one, 1800 s for an entry with one.
// Both comparisons are strict, so an age of exactly the limit is not yet due and one millisecond
// more is. No entry at all is due at once.
TEST(CodexAccountCheckDue, FollowsTheAgeRulesOfTheEntry) {
  const engine::SteadyTime now{std::chrono::hours(10)};
  auto entry = [&](std::optional<std::string> email, std::chrono::milliseconds age) {
    return std::optional<SignInEntry>(SignInEntry{std::move(email), std::nullopt, now - age});
  };
  EXPECT_TRUE(codex_account_check_due(std::nullopt, now));
  EXPECT_FALSE(codex_account_check_due(entry(std::nullopt, 300s), now));  // exactly 300 s
  EXPECT_TRUE(codex_account_check_due(entry(std::nullopt, 300001ms), now));
  EXPECT_FALSE(codex_account_check_due(entry("a@b", 1800s), now));
  EXPECT_TRUE(codex_account_check_due(entry("a@b", 1800001ms), now));
}

TEST(AccountInfoJson, IsNullWithoutAnEntry) {
  EXPECT_EQ(json::write(account_info_json(std::nullopt)), "null");
  EXPECT_EQ(json::write(account_info_json(SignInEntry{"a@b", std::nullopt, {}})),
            R"({"email":"a@b","plan":null})");
}

class CliReaders : public ::testing::Test {
 protected:
  // The members are built before this body runs, in the order they are declared, so tools_ exists
  // before the engine does and is destroyed after it.
  CliReaders() { install_cli_readers(fx_.engine(), options_); }

  Result<json::Json> read(std::size_t s) {
    auto& e = fx_.engine();
    // The slot number both picks the reader and travels in the request. await_on blocks the test
    // until the coroutine has finished.
    return await_on(e.runtime,
                    e.readers[s](e, engine::ReadRequest{s, std::nullopt, fx_.data_dir()}));
  }
  std::optional<SignInEntry> codex_entry() {
    // Returns a copy, so the lock is held just for this statement and the test can compare the
    // entry later without it.
    return fx_.engine().state.lock_sign_in_cache().value.codex;
  }
  std::optional<SignInEntry> claude_entry() {
    return fx_.engine().state.lock_sign_in_cache().value.claude;
  }

  ToolHome tools_;
  CliReaderOptions options_{nullptr, [](const std::filesystem::path&) { return true; }};
  engine::testing::EngineFixture fx_;
};

TEST_F(CliReaders, TheCodexEntryReadsTheLimitsAndChecksTheAccountOnlyWhenDue) {
  // Extra accounts off: the plain read, SignInCache untouched.
  auto plain = read(engine::kCodex);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(plain->contains("rateLimits"));
  EXPECT_THAT(tools_.get("fake-codex-stdin"), Not(HasSubstr("account/read")));
  EXPECT_FALSE(codex_entry());

  fx_.state().accounts_enabled = true;
  ASSERT_TRUE(read(engine::kCodex));
  EXPECT_THAT(tools_.get("fake-codex-stdin"), HasSubstr("account/read"));
  ASSERT_TRUE(codex_entry());
  EXPECT_EQ(codex_entry()->email, "dev@example.com");
  EXPECT_EQ(codex_entry()->plan, "plus");
  EXPECT_EQ(codex_entry()->checked_at, fx_.clock().steady_now());

  // Checked a moment ago: not again.
  fx_.clock().advance(1000s);
  // The entry has an email, so 1000 s is under its 1800 s limit; the next step makes it 1801 s and
  // the account is asked again. The stdin record covers the latest run alone, otherwise the
  // request of the earlier read would still show here.
  ASSERT_TRUE(read(engine::kCodex));
  EXPECT_THAT(tools_.get("fake-codex-stdin"), Not(HasSubstr("account/read")));
  fx_.clock().advance(801s);
  ASSERT_TRUE(read(engine::kCodex));
  EXPECT_THAT(tools_.get("fake-codex-stdin"), HasSubstr("account/read"));
}

TEST_F(CliReaders, TheCodexEntryPassesTheReadersErrorOn) {
  tools_.put("fake-codex-mode", "signed-out");
  fx_.state().accounts_enabled = true;
  auto r = read(engine::kCodex);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "codex: codex account authentication required to read rate limits");
  // A failed read stores no entry, and a missing entry counts as due, so the next read asks for
  // the account again.
  EXPECT_FALSE(codex_entry());
}

TEST_F(CliReaders, TheClaudeEntryAndHooksUseTheProgram) {
  auto usage = read(engine::kClaude);
  ASSERT_TRUE(usage) << usage.error();
  EXPECT_EQ((*usage)["fiveHour"]["used_percentage"], 12);
  // The lowest share left wins: the five-hour window leaves 100 - 12 = 88, the seven-day one 100 -
  // 40 = 60.
  EXPECT_EQ(fx_.engine().hooks.claude_lowest_left_pct(*usage), 60.0);

  auto& e = fx_.engine();
  EXPECT_EQ(await_on(e.runtime, e.hooks.claude_signed_in(e, 20000ms)),
            engine::ClaudeSignIn::signed_out);
}

TEST_F(CliReaders, AGoodClaudeReadIsKeptInLastClaudeJson) {
  // Signed in, so that the cycle the read starts finds nothing to change.
  tools_.put("fake-claude-auth", R"({"loggedIn":true,"authMethod":"claude.ai"})");
  auto& e = fx_.engine();
  // Both values start away from what a good read leaves, so the checks below prove that the task
  // itself cleared the flag and the failure count.
  e.state.claude.read_running = true;
  e.state.claude.fails = 2;
  // The lambda captures nothing and takes the engine as a parameter, because a coroutine's frame
  // keeps its parameters but not the closure, which is a temporary here.
  await_on(e.runtime, [](engine::Engine& en) -> asio::awaitable<bool> {
    co_await engine::read_claude_task(en);
    co_return true;
  }(e));
  EXPECT_FALSE(e.state.claude.read_running);
  EXPECT_EQ(e.state.claude.fails, 0u);
  auto cached = json::read_file(fx_.data_dir() / "last-claude.json");
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ((*cached)["at"], fx_.clock().unix_millis());
  EXPECT_EQ((*cached)["data"]["sevenDay"]["used_percentage"], 40);
}

TEST_F(CliReaders, TheAccountCheckKeepsTheWebSignInsAddressAndPlan) {
  tools_.put("fake-claude-auth",
             R"({"loggedIn":true,"authMethod":"claude.ai","email":" dev@example.com ",)"
             R"("subscriptionType":"max"})");
  auto& e = fx_.engine();
  EXPECT_TRUE(start_claude_account_info_check(e, options_));
  EXPECT_FALSE(start_claude_account_info_check(e, options_));  // one at a time
  // The check runs in the background and the flag drops at its end, so the cache is read after
  // that.
  ASSERT_TRUE(fx_.settle_until([&] { return !e.state.claude.info_check_running; }));
  ASSERT_TRUE(claude_entry());
  EXPECT_EQ(claude_entry()->email, "dev@example.com");
  EXPECT_EQ(claude_entry()->plan, "max");
  EXPECT_EQ(json::write(account_info_json(claude_entry())),
            R"({"email":"dev@example.com","plan":"max"})");

  // Fresh: no new check until 1800 s have passed.
  fx_.clock().advance(1800s);
  EXPECT_FALSE(start_claude_account_info_check(e, options_));
  fx_.clock().advance(1s);
  // This answer still carries an address, but loggedIn is false, so the new entry must have no
  // email.
  tools_.put("fake-claude-auth", R"({"loggedIn":false,"email":"dev@example.com"})");
  EXPECT_TRUE(start_claude_account_info_check(e, options_));
  ASSERT_TRUE(fx_.settle_until([&] { return !e.state.claude.info_check_running; }));
  ASSERT_TRUE(claude_entry());
  EXPECT_EQ(claude_entry()->email, std::nullopt);
  EXPECT_EQ(claude_entry()->checked_at, fx_.clock().steady_now());
}

TEST_F(CliReaders, NoAccountCheckWithoutClaudeCode) {
  aviary::testing::EnvGuard path("PATH", "/nonexistent");
  EXPECT_FALSE(start_claude_account_info_check(fx_.engine(), options_));
  // A flag left set here would block later checks, as a running check refuses a second one.
  EXPECT_FALSE(fx_.state().claude.info_check_running);
}

}  // namespace
}  // namespace aviary::providers
