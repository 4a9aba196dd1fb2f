#include "accounts/account_commands.h"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accounts/account_fixture.h"
#include "accounts/login_console.h"
#include "commands/account_binding.h"
#include "commands/table.h"
#include "commands/tools_binding.h"
#include "providers/claude_usage.h"
#include "support/planted.h"
#include "util/json_read.h"

namespace aviary::accounts {
namespace {

namespace fs = std::filesystem;
using aviary::testing::EnvGuard;
using aviary::testing::read_file;
using aviary::testing::write_file;
using providers::testing::fakes_dir;
using testing::AccountsFixture;
using testing::acct;
using testing::nul_split;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> ids(const std::vector<Account>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.id);
  return out;
}

class AccountCommands : public ::testing::Test {
 protected:
  Result<std::string> add(const std::string& tool) { return f_.await(account_add(f_.env(), tool)); }
  Result<std::string> remove(const std::string& id, AccountsEnv env) {
    return f_.await(account_remove(env, id));
  }
  Result<std::string> remove(const std::string& id) { return remove(id, f_.env()); }
  json::Json state_reply() {
    auto reply = f_.await(accounts_state(f_.env()));
    EXPECT_TRUE(reply.ok());
    return *json::parse(*reply);
  }
  std::vector<std::string> console() { return nul_split(read_file(f_.terminal_log())); }
  std::string console_env() { return read_file(f_.terminal_log().string() + ".env"); }
  fs::path file() { return f_.data() / "accounts.json"; }
  std::string claude() { return *providers::find_claude_exe(); }
  // No cycle was started: none ran, and none is about to.
  void expect_no_refresh() {
    f_.fx().wait_quiet();
    EXPECT_EQ(f_.fx().snapshots(), 0u);
  }

  AccountsFixture f_;
};

TEST_F(AccountCommands, StateOfNoAccounts) {
  EXPECT_EQ(json::write(state_reply()),
            R"({"defaults":{"claude":null,"codex":null},"installed":{"claude":true,"codex":true},)"
            R"("list":[],"max":3})");
  {
    auto cache = f_.fx().state().lock_sign_in_cache();
    cache.value.claude = engine::SignInEntry{"me@example.com", "max", {}};
    cache.value.codex = engine::SignInEntry{std::nullopt, "plus", {}};
  }
  EnvGuard path("PATH", (f_.tools().root() / "empty").string());
  providers::clear_codex_path_cache();
  EXPECT_EQ(json::write(state_reply()),
            R"({"defaults":{"claude":"me@example.com","codex":null},)"
            R"("installed":{"claude":false,"codex":false},"list":[],"max":3})");
}

TEST_F(AccountCommands, StateDerivesSignedInFromEachAccountsState) {
  f_.store({acct("claude-2", AccountTool::claude, 1, "a@b.c"),
            acct("claude-3", AccountTool::claude), acct("claude-4", AccountTool::claude),
            acct("codex-2", AccountTool::codex, 1, std::nullopt, "plus"),
            acct("codex-3", AccountTool::codex), acct("codex-4", AccountTool::codex)});
  {
    auto held = f_.states().lock();
    held.value["claude-2"].error = "not signed in";
    held.value["claude-3"].error = "Not signed in";
    held.value["claude-4"].data = json::Json::object();
    held.value["codex-2"].error =
        "codex: codex account authentication required to read rate limits";
    held.value["codex-3"];  // known, never read
  }
  const auto list = state_reply()["list"];
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(json::write(list[0]),
            R"({"email":"a@b.c","id":"claude-2","plan":null,"signedIn":false,"tool":"claude"})");
  EXPECT_TRUE(list[1]["signedIn"].is_null());
  EXPECT_EQ(list[2]["signedIn"], true);
  EXPECT_EQ(list[3]["signedIn"], false);
  EXPECT_EQ(list[3]["plan"], "plus");
  EXPECT_TRUE(list[4]["signedIn"].is_null());
  EXPECT_TRUE(list[5]["signedIn"].is_null());
}

TEST_F(AccountCommands, AddFillsTheFirstGapAndOpensItsLogin) {
  EXPECT_EQ(add("Claude").error(), "unknown tool");
  f_.store({acct("claude-2", AccountTool::claude, 1), acct("claude-4", AccountTool::claude, 2)});
  auto reply = add("claude");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, R"({"id":"claude-3"})");

  auto list = read_accounts(f_.data());
  EXPECT_THAT(ids(list), ElementsAre("claude-2", "claude-4", "claude-3"));
  EXPECT_EQ(list[2].added, f_.fx().clock().unix_millis());
  const fs::path folder = account_dir(f_.data(), "claude-3");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_THAT(f_.fx().poll_lines(), Contains("account added claude-3"));
  EXPECT_THAT(console(), ElementsAre(fakes_dir() + "/terminal", "-e", claude(), "auth", "login",
                                     "--claudeai"));
  EXPECT_THAT(console_env(), HasSubstr("CLAUDE_CONFIG_DIR=" + folder.string() + "\n"));
  ASSERT_TRUE(f_.fx().settle_until([&] { return f_.fx().snapshots() > 0; }));

  // Full: nothing is written and no folder is made.
  const std::string before = read_file(file());
  EXPECT_EQ(add("claude").error(), "too many accounts");
  EXPECT_EQ(read_file(file()), before);

  auto codex = add("codex");
  ASSERT_TRUE(codex.ok()) << codex.error();
  EXPECT_EQ(*codex, R"({"id":"codex-2"})");
  EXPECT_THAT(console_env(), HasSubstr("CODEX_HOME=" + account_dir(f_.data(), "codex-2").string()));
  EXPECT_EQ(console().at(3), "login");
}

TEST_F(AccountCommands, AddWithoutTheToolStoresNothing) {
  EnvGuard path("PATH", (f_.tools().root() / "empty").string());
  providers::clear_codex_path_cache();
  EXPECT_EQ(add("claude").error(), "Claude Code is not installed");
  EXPECT_EQ(add("codex").error(), "Codex is not installed");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(f_.data() / "accounts"));
}

TEST_F(AccountCommands, AddWhoseConsoleFailsKeepsTheAccountAndStartsNoRefresh) {
  EnvGuard code("FAKE_TERMINAL_EXIT", "4");
  auto reply = add("codex");
  ASSERT_FALSE(reply.ok());
  EXPECT_THAT(reply.error(), HasSubstr("exit code 4"));
  EXPECT_THAT(ids(read_accounts(f_.data())), ElementsAre("codex-2"));
  EXPECT_TRUE(fs::is_directory(account_dir(f_.data(), "codex-2")));
  expect_no_refresh();
}

TEST_F(AccountCommands, AddWithoutAnyTerminalSaysSo) {
  EnvGuard terminal("TERMINAL", std::nullopt);
  fs::create_directories(f_.tools().root() / "bin");
  fs::create_symlink(claude(), f_.tools().root() / "bin" / "claude");
  EnvGuard path("PATH", (f_.tools().root() / "bin").string());
  EXPECT_EQ(add("claude").error(), kNoTerminal);
  EXPECT_THAT(ids(read_accounts(f_.data())), ElementsAre("claude-2"));
}

// The fault: a broken accounts.json read as empty, and the next add wrote the new account alone.
TEST_F(AccountCommands, AddOverABrokenFileKeepsEveryAccountItHeld) {
  const std::string broken =
      R"({"list":[{"id":"claude-2","tool":"claude","added":1.5,"email":"a@b.c"}, )"
      R"({"id":"codex-4","tool":"codex","added":9}]} trailing)";
  write_file(file(), broken);
  fs::create_directories(account_dir(f_.data(), "codex-2"));  // its record was lost earlier

  // What the page shows meanwhile: every account the file and the folders still name.
  auto shown = state_reply()["list"];
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0]["email"], "a@b.c");

  auto reply = add("claude");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, R"({"id":"claude-3"})");
  auto after = load_accounts(f_.data());
  EXPECT_EQ(after.state, FileState::ok);
  EXPECT_THAT(ids(after.list), ElementsAre("claude-2", "codex-4", "codex-2", "claude-3"));
  EXPECT_EQ(after.list[0].email, "a@b.c");
  EXPECT_EQ(read_file(f_.data() / "accounts.json.bad"), broken);
  EXPECT_THAT(f_.fx().poll_lines(),
              Contains("accounts.json was not readable; kept as accounts.json.bad"));
}

TEST_F(AccountCommands, AddRefusesWhenTheBrokenFileCannotBeKeptAside) {
  write_file(file(), "{");
  fs::create_directories(f_.data() / "accounts.json.bad" / "x");
  auto reply = add("claude");
  ASSERT_FALSE(reply.ok());
  EXPECT_THAT(reply.error(),
              HasSubstr("accounts.json is not readable and could not be kept aside"));
  EXPECT_EQ(read_file(file()), "{");
  EXPECT_FALSE(fs::exists(account_dir(f_.data(), "claude-2")));
}

// Not a file to read: the state answers at once with the accounts the folders name, and a change
// is refused, so nothing in place of the file is replaced or lost.
TEST_F(AccountCommands, AFifoAFolderOrAnOversizedFileAnswersAtOnceAndIsNeverReplaced) {
  fs::create_directories(account_dir(f_.data(), "codex-3"));
  const std::string sound = R"({"list":[{"id":"claude-2","tool":"claude","added":1}]})";
  for (const auto& c : aviary::testing::kBlockers) {
    SCOPED_TRACE(c.name);
    aviary::testing::put_blocker(c.blocker, file(), sound, kMaxAccountsFileBytes);
    aviary::testing::expect_prompt(file(), [&] {
      auto list = state_reply()["list"];
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0]["id"], "codex-3");
    });
    aviary::testing::expect_prompt(file(), [&] {
      auto reply = add("claude");
      ASSERT_FALSE(reply.ok());
      EXPECT_THAT(reply.error(), HasSubstr("accounts.json is not readable"));
    });
    EXPECT_TRUE(aviary::testing::blocker_intact(c.blocker, file(), kMaxAccountsFileBytes));
    EXPECT_FALSE(fs::exists(f_.data() / "accounts.json.bad"));
  }
}

TEST_F(AccountCommands, RemoveSignsOutDeletesAndForgets) {
  f_.store({acct("claude-2", AccountTool::claude, 1), acct("codex-2", AccountTool::codex, 2)});
  write_file(f_.data() / "last-claude-2.json", "{}");
  write_file(account_dir(f_.data(), "claude-2") / "settings.json", "{}");
  f_.states().lock().value["claude-2"].fails = 2;

  EXPECT_EQ(remove("claude-3").error(), "no such account");
  auto reply = remove("claude-2");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "null");
  EXPECT_THAT(ids(read_accounts(f_.data())), ElementsAre("codex-2"));
  EXPECT_FALSE(fs::exists(account_dir(f_.data(), "claude-2")));
  EXPECT_FALSE(fs::exists(f_.data() / "last-claude-2.json"));
  EXPECT_FALSE(f_.has_state("claude-2"));
  EXPECT_EQ(f_.tools().get("fake-claude-args"), "auth\nlogout\n");
  EXPECT_THAT(f_.tools().get("fake-claude-env"),
              HasSubstr("CLAUDE_CONFIG_DIR=" + account_dir(f_.data(), "claude-2").string() + "\n"));
  EXPECT_THAT(f_.fx().poll_lines(), Contains("account removed claude-2"));
  EXPECT_THAT(f_.fx().poll_lines(), Not(Contains(HasSubstr("sign-out did not finish"))));
  ASSERT_TRUE(f_.fx().settle_until([&] { return f_.fx().snapshots() > 0; }));
}

TEST_F(AccountCommands, RemoveOfAFolderDeletedByHandStillForgetsTheAccount) {
  f_.store({acct("codex-3", AccountTool::codex, 1)});
  fs::remove_all(account_dir(f_.data(), "codex-3"));
  write_file(f_.data() / "last-codex-3.json", "{}");
  f_.states().lock().value["codex-3"];
  ASSERT_TRUE(remove("codex-3").ok());
  EXPECT_TRUE(read_accounts(f_.data()).empty());
  EXPECT_FALSE(fs::exists(f_.data() / "last-codex-3.json"));
  EXPECT_FALSE(f_.has_state("codex-3"));
}

TEST_F(AccountCommands, RemoveRefusesAFolderLinkPointingOutside) {
  f_.store({acct("claude-2", AccountTool::claude, 1)});
  const fs::path outside = f_.tools().root() / "precious";
  write_file(outside / "keep.txt", "mine");
  fs::remove_all(account_dir(f_.data(), "claude-2"));
  fs::create_directory_symlink(outside, account_dir(f_.data(), "claude-2"));
  const std::string before = read_file(file());

  EXPECT_EQ(remove("claude-2").error(), "account folder is not Brimwick's");
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(read_file(outside / "keep.txt"), "mine");
  EXPECT_TRUE(fs::is_symlink(account_dir(f_.data(), "claude-2")));
}

TEST_F(AccountCommands, RemoveGoesOnWhenTheSignOutHangs) {
  f_.store({acct("claude-2", AccountTool::claude, 1)});
  f_.put("claude-2", "fake-claude-logout-hang", "");
  AccountsEnv env = f_.env();
  env.sign_out_limit = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(remove("claude-2", env).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_THAT(f_.fx().poll_lines(), Contains("account claude-2: sign-out did not finish"));
  EXPECT_TRUE(read_accounts(f_.data()).empty());
}

TEST_F(AccountCommands, LoginReopensTheConsoleOfAStoredAccount) {
  f_.store({acct("codex-2", AccountTool::codex, 1), acct("claude-2", AccountTool::claude, 1)});
  EXPECT_EQ(f_.await(account_login(f_.env(), "codex-3")).error(), "no such account");

  ASSERT_TRUE(f_.await(account_login(f_.env(), "codex-2")).ok());
  EXPECT_FALSE(f_.has_state("codex-2"));
  EXPECT_THAT(console(),
              ElementsAre(fakes_dir() + "/terminal", "-e", *providers::find_codex_exe(), "login"));
  EXPECT_THAT(console_env(), HasSubstr("CODEX_HOME=" + account_dir(f_.data(), "codex-2").string()));

  f_.states().lock().value["claude-2"].sign_in = SignIn::signed_in;
  auto reply = f_.await(account_login(f_.env(), "claude-2"));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, "null");
  EXPECT_EQ(f_.state("claude-2").sign_in, SignIn::signed_out);
  expect_no_refresh();
}

TEST_F(AccountCommands, CodexLoginOpensTheDefaultSignIn) {
  EnvGuard unset("CODEX_HOME", std::nullopt);
  auto reply = f_.await(codex_login(f_.env()));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_THAT(console(),
              ElementsAre(fakes_dir() + "/terminal", "-e", *providers::find_codex_exe(), "login"));
  EXPECT_THAT(console_env(), HasSubstr("CODEX_HOME=\n"));
  expect_no_refresh();

  EnvGuard path("PATH", (f_.tools().root() / "empty").string());
  providers::clear_codex_path_cache();
  EXPECT_EQ(f_.await(codex_login(f_.env())).error(), "Codex is not installed");
}

TEST_F(AccountCommands, BindingFillsTheFiveRowsAndTheLoginConsole) {
  commands::AppHandle app;
  ASSERT_TRUE(bind_account_commands(app, f_.env()).ok());
  commands::bind_local_tools(app, *f_.env().engine, f_.env().processes);
  for (const char* name :
       {"accounts_state", "account_add", "account_login", "account_remove", "codex_login"}) {
    auto row = commands::find_command(name);
    ASSERT_TRUE(row) << name;
    EXPECT_NE(app.bindings.async_body(*row), nullptr) << name;
  }
  ASSERT_TRUE(app.tools.open_login_console);
  ASSERT_TRUE(app.tools.open_login_console("/bin/true", {"auth", "login", "--claudeai"}).ok());
  EXPECT_THAT(console(), ElementsAre(fakes_dir() + "/terminal", "-e", "/bin/true", "auth", "login",
                                     "--claudeai"));
}

}  // namespace
}  // namespace aviary::accounts
