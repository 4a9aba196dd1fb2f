#include "accounts/account_reads.h"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "accounts/account_fixture.h"
#include "errreport/recorder.h"
#include "util/finally.h"
#include "util/json_read.h"

namespace aviary::accounts {
namespace {

namespace fs = std::filesystem;
using aviary::testing::read_file;
using aviary::testing::write_file;
using testing::AccountsFixture;
using testing::acct;
using ::testing::Contains;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

const Account kClaude2 = acct("claude-2", AccountTool::claude, 1);
const Account kCodex3 = acct("codex-3", AccountTool::codex, 2);

constexpr const char* kWebAuth =
    R"({"loggedIn":true,"authMethod":"claude.ai","email":"two@example.com","subscriptionType":"max"})";

json::Json file_json(const fs::path& p) { return *json::parse(read_file(p)); }

json::Json account_entry(const json::Json& snapshot, const std::string& id) {
  for (const auto& a : snapshot.value("accounts", json::Json::array())) {
    if (a["id"] == id) return a;
  }
  return nullptr;
}

class AccountReads : public ::testing::Test {
 protected:
  AccountsFixture f_;
};

TEST_F(AccountReads, EachAccountIsReadWithItsOwnFolder) {
  f_.store({kClaude2, kCodex3});
  f_.put("claude-2", "fake-claude-result", "Current session: 70% used");
  f_.put("codex-3", "fake-codex-mode", "echo-home");
  f_.put("claude-2", "fake-claude-auth", kWebAuth);

  f_.fx().run_cycle();
  ASSERT_TRUE(f_.until([&] { return f_.state("claude-2").data && f_.state("codex-3").data; }));
  ASSERT_TRUE(f_.idle("claude-2") && f_.idle("codex-3"));

  const auto claude = *f_.state("claude-2").data;
  EXPECT_EQ(claude["fiveHour"]["used_percentage"], 70);
  EXPECT_EQ(f_.tools().get("fake-claude-mode"), "");  // the default sign-in was not touched
  const auto codex = *f_.state("codex-3").data;
  EXPECT_EQ(codex["codexHome"], account_dir(f_.data(), "codex-3").string());

  const auto now = f_.fx().clock().unix_millis();
  const auto cache = file_json(f_.data() / "last-codex-3.json");
  EXPECT_EQ(cache["at"], now);
  EXPECT_EQ(cache["data"], codex);
  EXPECT_EQ(file_json(f_.data() / "last-claude-2.json")["data"], claude);

  // The Codex answer's account lands in accounts.json.
  ASSERT_TRUE(f_.until([&] { return read_accounts(f_.data()).at(1).email.has_value(); }));
  auto list = read_accounts(f_.data());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].email, "codex-3@example.com");
  EXPECT_EQ(list[1].plan, "pro");

  // The snapshot lists both, the Claude Code reading with its age.
  f_.fx().clock().advance(5s);
  f_.fx().run_cycle();
  // A request that meets a cycle started by the reads above is folded and returns at once; the
  // cycle that serves it has run once the gate is free.
  ASSERT_TRUE(f_.until([&] { return !f_.fx().busy(); }));
  const auto snap = f_.fx().last_snapshot();
  const auto c2 = account_entry(snap, "claude-2");
  ASSERT_TRUE(c2.is_object()) << snap.dump();
  EXPECT_EQ(c2["tool"], "claude");
  EXPECT_EQ(c2["ageS"], 5);
  EXPECT_EQ(c2["data"]["ageSeconds"], 5);
  const auto x3 = account_entry(snap, "codex-3");
  EXPECT_EQ(x3["email"], "codex-3@example.com");
  EXPECT_FALSE(x3["data"].contains("ageSeconds"));
  EXPECT_TRUE(snap.contains("accountDefault"));
}

TEST_F(AccountReads, ASecondReadWithTheSameIdentityDoesNotRewriteTheFile) {
  f_.store({kCodex3});
  f_.put("codex-3", "fake-codex-mode", "echo-home");
  f_.fx().run_cycle();
  ASSERT_TRUE(f_.until([&] { return f_.state("codex-3").data.has_value(); }));
  ASSERT_TRUE(f_.until([&] { return read_accounts(f_.data()).at(0).email.has_value(); }));
  f_.settle();
  ASSERT_EQ(read_accounts(f_.data()).at(0).email, "codex-3@example.com");
  const fs::path file = f_.data() / "accounts.json";
  fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
  const auto marked = fs::last_write_time(file);

  f_.fx().clock().advance(1s);
  const auto now = static_cast<std::uint64_t>(f_.fx().clock().unix_millis());
  f_.fx().run_cycle();
  ASSERT_TRUE(f_.until([&] { return f_.state("codex-3").ok_at == now; }));
  f_.settle();
  EXPECT_EQ(fs::last_write_time(file), marked);
}

// An account's failure text is scrubbed where its reading is made (the snapshot writer sends it
// as it is): here the stored topic is a word of the tool's message.
TEST_F(AccountReads, AFailureReachesTheSnapshotScrubbed) {
  f_.fx().write_settings(json::Json{{"ntfyTopic", "authentication"}});
  errreport::errreport_lock()->data_folder = f_.data();
  const Finally forget([] { errreport::errreport_lock()->data_folder.reset(); });
  f_.store({kCodex3});
  f_.put("codex-3", "fake-codex-mode", "signed-out");
  f_.fx().run_cycle();
  ASSERT_TRUE(f_.until([&] { return f_.state("codex-3").fails == 1; }));
  f_.settle();
  ASSERT_THAT(f_.state("codex-3").error, ::testing::Optional(HasSubstr("authentication")));
  f_.fx().clock().advance(1s);
  f_.fx().run_cycle();
  f_.settle();
  const json::Json accounts = f_.fx().last_snapshot().at("accounts");
  ASSERT_EQ(accounts.size(), 1u);
  const std::string error = accounts[0].at("error").get<std::string>();
  EXPECT_THAT(error, HasSubstr("<secret> required"));
  EXPECT_EQ(error.find("authentication"), std::string::npos) << error;
}

TEST_F(AccountReads, AFailedReadKeepsTheOldReadingAndCountsTheFailure) {
  f_.store({kCodex3});
  f_.fx().run_cycle();
  ASSERT_TRUE(f_.until([&] { return f_.state("codex-3").data.has_value(); }));
  f_.settle();
  const auto good = f_.state("codex-3");

  f_.put("codex-3", "fake-codex-mode", "signed-out");
  f_.fx().clock().advance(1s);
  const auto snapshots = f_.fx().snapshots();
  f_.fx().run_cycle();
  ASSERT_TRUE(f_.until([&] { return f_.state("codex-3").fails == 1; }));
  f_.settle();
  const auto failed = f_.state("codex-3");
  EXPECT_EQ(failed.data, good.data);
  EXPECT_EQ(failed.ok_at, good.ok_at);
  ASSERT_TRUE(failed.error);
  EXPECT_THAT(*failed.error, HasSubstr("authentication required"));
  EXPECT_TRUE(failed.failed_at);
  EXPECT_THAT(f_.fx().poll_lines(), Contains(HasSubstr("account codex-3=err fails=1 ")));
  EXPECT_THAT(f_.fx().notes(), Contains(HasSubstr("codex-account-read|")));
  EXPECT_EQ(file_json(f_.data() / "last-codex-3.json")["data"], *good.data);
  // A failure starts no cycle of its own.
  EXPECT_EQ(f_.fx().snapshots(), snapshots + 1);

  // The first good read after it starts one; the next good one does not.
  f_.put("codex-3", "fake-codex-mode", "normal");
  f_.fx().clock().advance(1s);
  f_.fx().run_cycle();
  ASSERT_TRUE(
      f_.until([&] { return f_.state("codex-3").fails == 0 && !f_.state("codex-3").error; }));
  f_.settle();
  EXPECT_GE(f_.fx().snapshots(), snapshots + 3);
  const auto settled = f_.fx().snapshots();
  f_.fx().clock().advance(1s);
  f_.fx().run_cycle();
  f_.settle();
  EXPECT_EQ(f_.fx().snapshots(), settled + 1);
}

TEST_F(AccountReads, CacheFilesAreLoadedOnceAndOnlyWithAnIntegerTime) {
  // With an e-mail known, a Claude Code account that reads fine gets no sign-in check.
  f_.store({acct("claude-2", AccountTool::claude, 1, "two@example.com"),
            acct("claude-3", AccountTool::claude, 1)});
  const auto now = f_.fx().clock().unix_millis();
  write_file(
      f_.data() / "last-claude-2.json",
      R"({"at":)" + std::to_string(now - 60000) + R"(,"data":{"fiveHour":{"used_percentage":1}}})");
  write_file(f_.data() / "last-claude-3.json", R"({"at":1.5,"data":{"x":1}})");
  // Fresh from its cache, claude-2 is not read; claude-3 has no reading, so it is.
  f_.put("claude-3", "fake-claude-mode", "not-json");
  f_.fx().run_cycle();
  ASSERT_TRUE(f_.idle("claude-3"));
  const auto two = f_.state("claude-2");
  EXPECT_TRUE(two.cache_loaded);
  EXPECT_EQ(two.ok_at, static_cast<std::uint64_t>(now - 60000));
  EXPECT_EQ((*two.data)["fiveHour"]["used_percentage"], 1);
  EXPECT_FALSE(fs::exists(account_dir(f_.data(), "claude-2") / "fake-claude-args"));
  ASSERT_TRUE(f_.until([&] { return f_.state("claude-3").fails == 1; }));
  EXPECT_FALSE(f_.state("claude-3").data);
  EXPECT_TRUE(fs::exists(account_dir(f_.data(), "claude-3") / "fake-claude-args"));
  // The snapshot shows the cached reading with its age.
  const auto entry = account_entry(f_.fx().last_snapshot(), "claude-2");
  EXPECT_EQ(entry["ageS"], 60);
}

// Signed out, then signed in from the console: the check resets the back-off and reads at once.
TEST_F(AccountReads, ASignInForcesAReadInsideTheBackOff) {
  f_.store({kClaude2});
  f_.put("claude-2", "fake-claude-mode", "signed-out");
  f_.fx().run_cycle();
  ASSERT_TRUE(f_.until([&] { return f_.state("claude-2").fails == 1; }));
  ASSERT_TRUE(f_.idle("claude-2"));
  EXPECT_EQ(f_.state("claude-2").error, "not signed in");

  // Inside the 60 s back-off: no read, but a sign-in check, which still finds it signed out.
  f_.fx().clock().advance(1s);
  f_.fx().run_cycle();
  ASSERT_TRUE(f_.idle("claude-2"));
  EXPECT_EQ(f_.state("claude-2").sign_in, SignIn::signed_out);
  EXPECT_EQ(f_.state("claude-2").fails, 1u);

  // Status 1 (signed in another way) is signed out for us and forces nothing.
  f_.put("claude-2", "fake-claude-auth", R"({"loggedIn":true,"authMethod":"console"})");
  f_.fx().clock().advance(1s);
  f_.fx().run_cycle();
  ASSERT_TRUE(f_.idle("claude-2"));
  EXPECT_EQ(f_.state("claude-2").sign_in, SignIn::signed_out);
  EXPECT_FALSE(f_.state("claude-2").force_read);
  EXPECT_EQ(f_.state("claude-2").fails, 1u);

  // The web sign-in: logged, the back-off reset, a read forced and a cycle started.
  f_.put("claude-2", "fake-claude-auth", kWebAuth);
  f_.put("claude-2", "fake-claude-mode", "limits");
  f_.fx().clock().advance(1s);
  f_.fx().run_cycle();
  ASSERT_TRUE(f_.until([&] { return f_.state("claude-2").data.has_value(); }));
  ASSERT_TRUE(f_.idle("claude-2"));
  EXPECT_THAT(f_.fx().poll_lines(), Contains("account claude-2: signed in, reading now"));
  EXPECT_EQ(f_.state("claude-2").fails, 0u);
  EXPECT_FALSE(f_.state("claude-2").error);
  EXPECT_EQ(read_accounts(f_.data()).at(0).email, "two@example.com");
  EXPECT_EQ(read_accounts(f_.data()).at(0).plan, "max");
}

TEST_F(AccountReads, CodexAccountsGetNoSignInCheck) {
  f_.store({kCodex3});
  f_.put("codex-3", "fake-codex-mode", "signed-out");
  f_.put("codex-3", "fake-claude-auth", kWebAuth);
  for (int i = 0; i < 3; ++i) {
    f_.fx().run_cycle();
    ASSERT_TRUE(f_.idle("codex-3"));
    f_.fx().clock().advance(1s);
  }
  EXPECT_EQ(f_.state("codex-3").sign_in, SignIn::unchecked);
  EXPECT_FALSE(fs::exists(account_dir(f_.data(), "codex-3") / "fake-claude-args"));
}

TEST_F(AccountReads, SwitchedOffOrHiddenAccountsAreNeitherReadNorListed) {
  f_.store({kClaude2, kCodex3});
  f_.fx().state().accounts_enabled = false;
  f_.fx().run_cycle();
  EXPECT_FALSE(f_.has_state("claude-2") || f_.has_state("codex-3"));
  auto snap = f_.fx().last_snapshot();
  EXPECT_FALSE(snap.contains("accounts"));
  EXPECT_TRUE(snap["accountDefault"].is_null());

  f_.fx().state().accounts_enabled = true;
  f_.fx().hide({"claude"});
  f_.fx().run_cycle();
  ASSERT_TRUE(f_.idle("codex-3"));
  EXPECT_FALSE(f_.has_state("claude-2"));
  snap = f_.fx().last_snapshot();
  EXPECT_TRUE(account_entry(snap, "claude-2").is_null());
  EXPECT_TRUE(account_entry(snap, "codex-3").is_object());
  EXPECT_FALSE(fs::exists(account_dir(f_.data(), "claude-2") / "fake-claude-args"));
}

TEST_F(AccountReads, TheRefreshCommandForcesEveryAccount) {
  f_.store({acct("claude-2", AccountTool::claude, 1, "two@example.com")});
  f_.fx().run_cycle();
  ASSERT_TRUE(f_.until([&] { return f_.state("claude-2").data.has_value(); }));
  f_.settle();
  fs::remove(account_dir(f_.data(), "claude-2") / "fake-claude-args");
  f_.fx().run_cycle();  // fresh: not read
  ASSERT_TRUE(f_.idle("claude-2"));
  EXPECT_FALSE(fs::exists(account_dir(f_.data(), "claude-2") / "fake-claude-args"));
  ASSERT_TRUE(f_.fx().engine().hooks.force_account_reads);
  f_.fx().engine().hooks.force_account_reads();
  f_.fx().run_cycle();
  ASSERT_TRUE(f_.until(
      [&] { return fs::exists(account_dir(f_.data(), "claude-2") / "fake-claude-args"); }));
  ASSERT_TRUE(f_.idle("claude-2"));
  EXPECT_FALSE(f_.state("claude-2").force_read);
}

// The fault: only the task's last step cleared the flags, so a task that ended any other way
// blocked its account for the life of the process.
TEST_F(AccountReads, FlagsAreClearedWhenATaskEndsEarly) {
  f_.store({kClaude2});
  {
    auto held = f_.states().lock();
    held.value["claude-2"].read_in_flight = true;
    held.value["claude-2"].check_pending = true;
  }
  // A read and a check whose frames are destroyed while they wait on the tool, as happens to
  // tasks still parked when the runtime stops.
  f_.put("claude-2", "fake-claude-mode", "hang");
  {
    asio::io_context io;
    asio::co_spawn(io, fetch_account_usage(f_.env(), f_.data(), kClaude2), asio::detached);
    for (int i = 0; i < 3000 && !fs::exists(f_.tools().home() / "fake-claude-pid"); ++i) {
      io.run_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(fs::exists(f_.tools().home() / "fake-claude-pid"));
    EXPECT_TRUE(f_.state("claude-2").read_in_flight);
  }
  EXPECT_FALSE(f_.state("claude-2").read_in_flight);
  EXPECT_TRUE(f_.state("claude-2").check_pending);

  // A check that cannot be made (the program is gone) and a read that fails both clear theirs.
  aviary::testing::EnvGuard no_path("PATH", (f_.tools().root() / "empty").string());
  providers::clear_codex_path_cache();
  f_.await(check_account_sign_in(f_.env(), f_.data(), kClaude2));
  EXPECT_FALSE(f_.state("claude-2").check_pending);
  f_.await(fetch_account_usage(f_.env(), f_.data(), kClaude2));
  EXPECT_FALSE(f_.state("claude-2").read_in_flight);
  EXPECT_EQ(f_.state("claude-2").error, "Claude Code is not installed");
}

}  // namespace
}  // namespace aviary::accounts
