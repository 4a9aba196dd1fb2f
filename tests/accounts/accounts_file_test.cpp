/*
 * Covers accounts.json and the account folders beside it, from strict parsing of text up to
 * loading, rewriting and recovery on disk. The first tests work on strings and lists alone; those
 * on the fixture use a scratch folder and collect log lines. Parsing refuses a whole file for one
 * fault, so loading has a second path: it keeps the broken text as accounts.json.bad and rebuilds
 * the list from usable records and from folder names. Identity updates go through that same load,
 * and the tests check when they may rewrite the file and when they must leave it alone.
 */
#include "accounts/accounts_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scratch.h"

namespace aviary::accounts {
namespace {

namespace fs = std::filesystem;
using aviary::testing::read_file;
using aviary::testing::write_file;
using ::testing::ElementsAre;

// The default of 0 for the added time matches what the parser gives a record without that key, so
// a short call here equals a minimal parsed record.
Account acct(std::string id, AccountTool tool, std::int64_t added = 0,
             std::optional<std::string> email = std::nullopt,
             std::optional<std::string> plan = std::nullopt) {
  return Account{std::move(id), tool, added, std::move(email), std::move(plan)};
}

// Keeps the list's order, so comparing its result also checks the order of the accounts.
std::vector<std::string> ids(const std::vector<Account>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.id);
  return out;
}

// One input text and its expected outcome; the expected ids are compared only when the text should
// parse.
struct ParseCase {
  const char* name;
  std::string text;
  bool ok;
  std::vector<std::string> ids;
};

TEST(ParseAccounts, ReadsValidFormsAndRejectsTheWholeFileOnAnyFault) {
  // Some cases sit right at a limit. 2.0 is refused although it is a whole number, since the time
  // must be written as an integer, and 9223372036854775808 is one more than a signed 64-bit value
  // can hold. Null counts as absent for email and plan but is a fault for added. In the array form
  // the root holds the list as its single element, and a record's values go by position: id, tool,
  // added, email, plan.
  const ParseCase cases[] = {
      {"object", R"({"list":[{"id":"claude-2","tool":"claude","added":5}]})", true, {"claude-2"}},
      {"byte order marks",
       "\xEF\xBB\xBF\xEF\xBB\xBF{\"list\":[{\"id\":\"codex-2\",\"tool\":\"codex\"}]}",
       true,
       {"codex-2"}},
      {"blank after", "{\"list\":[]}  \n", true, {}},
      {"empty object", "{}", true, {}},
      {"other keys only", R"({"other":1,"list2":[]})", true, {}},
      {"other keys in a record",
       R"({"list":[{"id":"claude-2","tool":"claude","x":[1],"email":null,"plan":null}]})",
       true,
       {"claude-2"}},
      {"array form",
       R"([[["claude-3","claude",7,"a@b.c","max"],["codex-2","codex"]]])",
       true,
       {"claude-3", "codex-2"}},
      {"empty root array", "[]", true, {}},
      {"record as mixed forms",
       R"({"list":[["codex-4","codex",1],{"id":"claude-2","tool":"claude"}]})",
       true,
       {"codex-4", "claude-2"}},
      {"added 1.5", R"({"list":[{"id":"claude-2","tool":"claude","added":1.5}]})", false, {}},
      {"added 2.0", R"({"list":[{"id":"claude-2","tool":"claude","added":2.0}]})", false, {}},
      {"added too large",
       R"({"list":[{"id":"claude-2","tool":"claude","added":9223372036854775808}]})",
       false,
       {}},
      {"added null", R"({"list":[{"id":"claude-2","tool":"claude","added":null}]})", false, {}},
      {"tool Claude", R"({"list":[{"id":"claude-2","tool":"Claude"}]})", false, {}},
      {"tool missing", R"({"list":[{"id":"claude-2"}]})", false, {}},
      {"id a number", R"({"list":[{"id":2,"tool":"claude"}]})", false, {}},
      {"email a number", R"({"list":[{"id":"claude-2","tool":"claude","email":3}]})", false, {}},
      {"list an object", R"({"list":{}})", false, {}},
      {"duplicate key in a record",
       R"({"list":[{"id":"claude-2","id":"claude-3","tool":"claude"}]})",
       false,
       {}},
      {"duplicate list", R"({"list":[],"list":[]})", false, {}},
      {"trailing text", R"({"list":[]}x)", false, {}},
      {"second document", R"({"list":[]}{})", false, {}},
      {"root array of two", R"([[],[]])", false, {}},
      {"record array too long", R"([[["claude-2","claude",1,null,null,1]]])", false, {}},
      {"not json", "list: claude-2", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_accounts(c.text);
    // This has to stop the test on a mismatch, because the list is read below on the strength of
    // it. The error text is asked for only when parsing failed.
    ASSERT_EQ(parsed.ok(), c.ok) << (parsed.ok() ? "" : parsed.error());
    if (c.ok) {
      EXPECT_EQ(ids(*parsed), c.ids);
    }
  }
}

// The positions map to the fields in order; the second half shows that absent fields become 0 and
// empty optionals, not faults.
TEST(ParseAccounts, ArrayFormKeepsEveryField) {
  auto parsed = parse_accounts(R"([[["claude-3","claude",7,"a@b.c","max"]]])");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->at(0), (Account{"claude-3", AccountTool::claude, 7, "a@b.c", "max"}));
  auto bare = parse_accounts(R"({"list":[{"id":"claude-2","tool":"claude"}]})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->at(0), (Account{"claude-2", AccountTool::claude, 0, std::nullopt, std::nullopt}));
}

TEST(FilterAccounts, DropsBadIdsForeignPrefixesAndRepeats) {
  // Seven entries go in and two stay. claude-5, codex-1 and claude-22 are outside the numbers 2 to
  // 4, claude-3 carries the other tool, and the second codex-2 is a repeat. The added time of 1
  // checked below proves that the first of the two repeats wins.
  std::vector<Account> list = {
      acct("claude-5", AccountTool::claude),  acct("codex-1", AccountTool::codex),
      acct("claude-22", AccountTool::claude), acct("claude-3", AccountTool::codex),
      acct("codex-2", AccountTool::codex, 1), acct("codex-2", AccountTool::codex, 2),
      acct("claude-4", AccountTool::claude),
  };
  auto kept = filter_accounts(list);
  EXPECT_THAT(ids(kept), ElementsAre("codex-2", "claude-4"));
  EXPECT_EQ(kept[0].added, 1);
}

TEST(AccountIds, OnlyTwoToFourOfEitherTool) {
  for (const char* id : {"claude-2", "claude-3", "claude-4", "codex-2", "codex-3", "codex-4"}) {
    EXPECT_TRUE(account_id_is_valid(id)) << id;
  }
  // The match covers the whole text: claude-10 must not pass for its prefix, nor an id with a
  // trailing blank or a capital letter. This matters because ids become folder names.
  for (const char* id : {"claude-1", "claude-5", "claude-10", "Claude-2", "claude-", "claude",
                         "codex-0", "grok-2", "", "-2", "claude-2 "}) {
    EXPECT_FALSE(account_id_is_valid(id)) << id;
  }
  EXPECT_EQ(tool_from_name("claude"), AccountTool::claude);
  EXPECT_EQ(tool_from_name("Codex"), std::nullopt);
  EXPECT_EQ(account_dir("/d", "codex-3"), fs::path("/d/accounts/codex-3"));
}

class AccountsFolder : public ::testing::Test {
 protected:
  // A level below the scratch folder, so that a test can start with no data folder and see it
  // created.
  fs::path dir() const { return scratch_.path() / "data"; }
  fs::path file() const { return dir() / "accounts.json"; }
  // The callback captures this fixture, so the lines it collects are there for the test to count
  // after the call.
  AccountsLog log() {
    return [this](std::string_view line) { lines_.emplace_back(line); };
  }

  aviary::testing::ScratchDir scratch_;
  std::vector<std::string> lines_;
};

TEST_F(AccountsFolder, WritesKeysInFieldOrderAndCreatesTheFolder) {
  ASSERT_FALSE(fs::exists(dir()));
  // The long added time does not fit in 32 bits, so a narrowing anywhere on the way to the file or
  // back would show. The first account has no email or plan, and the expected text leaves those
  // keys out instead of writing null.
  std::vector<Account> list = {acct("claude-2", AccountTool::claude, 1767225600000),
                               acct("codex-3", AccountTool::codex, 3, "x@y.z", "plus")};
  ASSERT_TRUE(write_accounts(dir(), list).ok());
  EXPECT_EQ(read_file(file()),
            R"({"list":[{"id":"claude-2","tool":"claude","added":1767225600000},)"
            R"({"id":"codex-3","tool":"codex","added":3,"email":"x@y.z","plan":"plus"}]})");
  EXPECT_EQ(read_accounts(dir(), log()), list);
  EXPECT_FALSE(fs::exists(dir() / "accounts.json.bad"));
}

TEST_F(AccountsFolder, MissingFileReadsEmptyWithoutAnyCopy) {
  // A missing file is a state of its own, apart from a broken one: there is nothing to keep aside
  // and nothing to report.
  auto load = load_accounts(dir(), log());
  EXPECT_EQ(load.state, FileState::missing);
  EXPECT_TRUE(load.list.empty());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(AccountsFolder, IdentityUpdateThatChangesNothingLeavesTheFileUntouched) {
  ASSERT_TRUE(
      write_accounts(dir(), {acct("codex-2", AccountTool::codex, 1, "a@b.c", "plus")}).ok());
  const auto before = fs::last_write_time(file());
  // Holds the file's text, for the comparison after the updates.
  const auto inode_before = read_file(file());
  // A rewrite would go through a new file renamed over the old; make any change of time visible.
  fs::last_write_time(file(), before - std::chrono::hours(1));
  // Read back instead of computed, since the file system may store times in coarser steps than the
  // value set.
  const auto marked = fs::last_write_time(file());

  // Three updates with nothing to write: equal values, no values at all, and an id that is not in
  // the list.
  update_account_identity(dir(), "codex-2", std::string("a@b.c"), std::string("plus"), log());
  update_account_identity(dir(), "codex-2", std::nullopt, std::nullopt, log());
  update_account_identity(dir(), "codex-4", std::string("z@z.z"), std::nullopt, log());
  EXPECT_EQ(fs::last_write_time(file()), marked);
  EXPECT_EQ(read_file(file()), inode_before);

  // An empty optional means leave the field as it is, so the plan goes from plus to pro while the
  // email stays.
  update_account_identity(dir(), "codex-2", std::nullopt, std::string("pro"), log());
  auto list = read_accounts(dir(), log());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].email, "a@b.c");
  EXPECT_EQ(list[0].plan, "pro");
}

// The fault: a broken file used to read as no accounts, and the next write dropped them all.
TEST_F(AccountsFolder, BrokenFileIsKeptAsideAndItsAccountsRecovered) {
  // Only the 1.5 in the first record is at fault. Strict parsing refuses the whole text for it,
  // yet recovery can still take both records.
  const std::string broken =
      R"({"list":[{"id":"claude-2","tool":"claude","added":1.5,"email":"a@b.c"},)"
      R"({"id":"codex-3","tool":"codex","added":4,"plan":"pro"}]})";
  write_file(file(), broken);
  fs::create_directories(account_dir(dir(), "claude-4"));
  fs::create_directories(account_dir(dir(), "claude-9"));  // not an account id

  auto load = load_accounts(dir(), log());
  EXPECT_EQ(load.state, FileState::recovered);
  EXPECT_FALSE(load.keep_aside_error);
  // The records come first, in file order, and then claude-4, which is known only by its folder.
  // claude-9 is left out because its number is outside the valid range.
  EXPECT_THAT(ids(load.list), ElementsAre("claude-2", "codex-3", "claude-4"));
  EXPECT_EQ(load.list[1].plan, "pro");
  EXPECT_EQ(read_file(dir() / "accounts.json.bad"), broken);
  EXPECT_EQ(read_file(file()), broken);  // the file itself stays until a change rewrites it
  EXPECT_THAT(lines_, ElementsAre("accounts.json was not readable; kept as accounts.json.bad"));

  // Seen again: no second copy, no second line.
  (void)read_accounts(dir(), log());
  // The copy already holds the same text, so reading the broken file repeatedly does not fill the
  // log.
  EXPECT_EQ(lines_.size(), 1u);

  // An identity update now writes a sound file that still holds every account.
  update_account_identity(dir(), "codex-3", std::string("c@d.e"), std::nullopt, log());
  // The account found only by its folder is now a record in the file too, so the load reports ok
  // and needs no recovery.
  auto after = load_accounts(dir(), log());
  EXPECT_EQ(after.state, FileState::ok);
  EXPECT_THAT(ids(after.list), ElementsAre("claude-2", "codex-3", "claude-4"));
  EXPECT_EQ(read_file(dir() / "accounts.json.bad"), broken);
}

TEST_F(AccountsFolder, UnparsableFileRecoversTheAccountFolders) {
  // The text breaks off inside a record, so the accounts can come only from the folders. With no
  // tool named anywhere, it has to follow from the id: codex-2 gives codex.
  write_file(file(), "{\"list\":[{\"id\":\"codex-2\",");
  fs::create_directories(account_dir(dir(), "codex-2"));
  fs::create_directories(account_dir(dir(), "claude-3"));
  auto load = load_accounts(dir(), log());
  EXPECT_EQ(load.state, FileState::recovered);
  EXPECT_THAT(ids(load.list), ElementsAre("claude-3", "codex-2"));
  EXPECT_EQ(load.list[1].tool, AccountTool::codex);
}

TEST_F(AccountsFolder, ANewBrokenContentReplacesAnOlderCopy) {
  write_file(file(), "{");
  (void)read_accounts(dir(), log());
  // Different broken text counts as a new case: it replaces the copy and logs a second line,
  // unlike a repeated read of the same text.
  write_file(file(), "[");
  (void)read_accounts(dir(), log());
  EXPECT_EQ(read_file(dir() / "accounts.json.bad"), "[");
  EXPECT_EQ(lines_.size(), 2u);
}

TEST_F(AccountsFolder, IdentityUpdateNeverReplacesABrokenFileItCouldNotKeepAside) {
  write_file(file(), "{");
  fs::create_directories(account_dir(dir(), "codex-2"));
  // A folder in the way of the copy makes keeping it aside fail.
  fs::create_directories(dir() / "accounts.json.bad" / "x");
  auto load = load_accounts(dir(), log());
  EXPECT_TRUE(load.keep_aside_error);
  // The folder codex-2 makes this an account that recovery can find, so the update would have a
  // change to write. It must hold back, because the file is the only place where the broken text
  // still exists.
  update_account_identity(dir(), "codex-2", std::string("a@b.c"), std::nullopt, log());
  EXPECT_EQ(read_file(file()), "{");
}

// Gives the permission bits without the file type, or 0 when stat fails, which cannot be mistaken
// for the expected 0700. It follows links, so a link shows its target's mode.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// An account's folder holds its tool's sign-in: only we may enter it, whatever the umask.
TEST_F(AccountsFolder, AccountFoldersAreOwnerOnly) {
  // With this mask a plainly created folder would get 0755, so the 0700 found below must have been
  // set on purpose, on each of the three levels.
  const mode_t old = ::umask(022);
  auto made = make_account_dir(dir(), "claude-2");
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(*made, account_dir(dir(), "claude-2"));
  for (const fs::path& p : {dir(), dir() / "accounts", *made}) EXPECT_EQ(mode_of(p), 0700u) << p;

  // Made by an earlier version with the umask's mode: narrowed; a link is left alone.
  for (const char* id : {"claude-3", "codex-2"}) {
    fs::create_directories(account_dir(dir(), id));
    fs::permissions(account_dir(dir(), id), fs::perms(0755));
  }
  // The call above left this folder at 0700, so it is widened again to give the narrowing
  // something to do.
  fs::permissions(dir() / "accounts", fs::perms(0755));
  fs::create_directory(scratch_.path() / "elsewhere");
  fs::permissions(scratch_.path() / "elsewhere", fs::perms(0755));
  // The link bears a valid account id, so its name alone gives no reason to skip it. Following it
  // would change the mode of a folder outside the data folder.
  fs::create_directory_symlink(scratch_.path() / "elsewhere", account_dir(dir(), "codex-3"));
  narrow_account_dirs(dir());
  for (const char* id : {"claude-3", "codex-2"}) {
    EXPECT_EQ(mode_of(account_dir(dir(), id)), 0700u) << id;
  }
  EXPECT_EQ(mode_of(dir() / "accounts"), 0700u);
  EXPECT_EQ(mode_of(scratch_.path() / "elsewhere"), 0755u);

  // A link in place of a folder is refused, not followed.
  auto linked = make_account_dir(dir(), "codex-3");
  ASSERT_FALSE(linked.ok());
  EXPECT_THAT(linked.error(), ::testing::HasSubstr("is not a folder of its own"));
  ::umask(old);
}

}  // namespace
}  // namespace aviary::accounts
