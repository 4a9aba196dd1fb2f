/*
 * Pins how the autostart state is decoded from autostart-state.json in a data folder and how it is
 * written back. The reading tests put raw text, or something other than a regular file, at that
 * path and compare what read_autostart_state returns with an expected AutoStartState. The writing
 * tests fix the exact text, then pass a state through write_autostart_state and read it back, so
 * both directions have to agree on one format. Every test works in a ScratchDir of its own; the
 * rows of a table share one path, so each row has to replace what the row before it left there.
 */
#include "wake/autostart_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "util/files.h"

namespace aviary::wake {
namespace {

using aviary::testing::ScratchDir;

// The stream is a temporary, so it is flushed and closed at the end of the statement and a read
// right after it sees the whole text. Opening truncates, so nothing of a longer earlier row
// remains.
void put(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Each row: the file's text and the state it reads as; an unusable file reads as the default.
TEST(AutoStartStateRead, DecodingTable) {
  using enum StartTarget;
  // The default stands both for a file that was refused and for one that sets nothing, such as {}.
  // One bad field discards the good ones beside it: {"daily":{"count":2},"lastRunDate":null} gives
  // no daily count either.
  const AutoStartState none;
  // Builds the expected state from the default, so a row names just the fields its text sets, and
  // the comparison also proves that the others were left alone.
  auto with = [](auto&& edit) {
    AutoStartState s;
    edit(s);
    return s;
  };
  // The empty members are code, reason, model and account, in that order. The object form and the
  // array form of a result must both read as this value.
  const TargetResult codex_ok{codex, WakeOutcome::ok, {}, {}, {}, {}};
  struct Case {
    std::string text;
    AutoStartState want;
  };
  // Unknown keys are skipped, and names match by exact case: "Count":"x" is no type error because
  // it is not count. A known key given twice in one object refuses the file, even when both values
  // are equal. Integers must be written as integers, so 1.0 and 1e3 are refused.
  const Case cases[] = {
      {"", none},
      {" \n\t", none},
      {"{}", none},
      {"\xEF\xBB\xBF{\"lastStartMs\":5}", none},
      {"{\"lastStartMs\":5} x", none},
      {"{\"lastStartMs\":5}\n", with([](auto& s) { s.last_start_ms = 5; })},
      {R"({"daily":{"count":2}})", with([](auto& s) {
         s.daily = DailyAttempts{"", 2, 0, {}, {}};
       })},
      {R"({"daily":null,"lastRunDate":"2025-07-14"})",
       with([](auto& s) { s.last_run_date = "2025-07-14"; })},
      {R"({"daily":{"count":2},"lastRunDate":null})", none},
      {R"({"lastStartMs":1.5})", none},
      {R"({"lastStartMs":"5"})", none},
      {R"({"lastStartMs":9223372036854775807})",
       with([](auto& s) { s.last_start_ms = INT64_MAX; })},
      {R"({"lastStartMs":9223372036854775808})", none},
      {R"({"lastStartMs":-1})", with([](auto& s) { s.last_start_ms = -1; })},
      {R"({"lastStartMs":1,"lastStartMs":1})", none},
      {R"({"other":{"deep":[1,{"x":null}]},"daily":{"Count":"x","base":true}})",
       with([](auto& s) { s.daily = DailyAttempts{}; })},
      {R"({"daily":{"count":-1}})", none},
      {R"({"daily":{"count":4294967295}})", with([](auto& s) {
         // The count is an unsigned 32-bit number: 4294967295 is its maximum, and the next row,
         // one higher, is refused rather than wrapped to 0.
         s.daily = DailyAttempts{"", 4294967295u, 0, {}, {}};
       })},
      {R"({"daily":{"count":4294967296}})", none},
      {R"({"daily":{"count":1.0}})", none},
      {R"({"daily":{"date":null}})", none},
      {R"({"daily":{"date":5}})", none},
      {R"({"daily":{"retry":["codex","codex"]}})", with([](auto& s) {
         // Repeated targets stay repeated; the retry list is not reduced to a set.
         s.daily = DailyAttempts{"", 0, 0, {codex, codex}, {}};
       })},
      {R"({"daily":{"retry":["claudeCode@claude-2"]}})", none},
      {R"({"daily":{"retry":"codex"}})", none},
      {R"({"daily":{"retry":null}})", none},
      {R"({"daily":{"retry":[{"codex":null}]}})", with([](auto& s) {
         // A target may also be an object with one key whose value is null, so {"codex":null}
         // reads as codex. The results rows below show that another value, or a second key,
         // refuses the file.
         s.daily = DailyAttempts{"", 0, 0, {codex}, {}};
       })},
      {R"({"daily":{"retryAccounts":["claude-2"]}})", with([](auto& s) {
         s.daily = DailyAttempts{"", 0, 0, {}, {"claude-2"}};
       })},
      {R"({"daily":{"retryAccounts":[2]}})", none},
      {R"({"daily":[]})", with([](auto& s) { s.daily = DailyAttempts{}; })},
      {R"({"repeat":[1700000000000,2]})", with([](auto& s) {
         // An object may be given as an array in field order: here base and count, with the fields
         // left off at their defaults. The next row has six elements for five fields and is
         // refused.
         s.repeat = RepeatAttempts{1700000000000, 2, 0, {}, {}};
       })},
      {R"({"repeat":[1,2,3,[],[],6]})", none},
      {R"({"repeat":{"date":"x"}})", with([](auto& s) { s.repeat = RepeatAttempts{}; })},
      {R"({"repeat":5})", none},
      {R"({"last":null})", none},
      {R"({"last":{}})", with([](auto& s) { s.last = LastRun{}; })},
      {R"({"last":[5]})", with([](auto& s) {
         // By position, 5 is the time of the run; results, counted and retry keep their defaults.
         s.last = LastRun{5, {}, false, false};
       })},
      {R"({"last":[5,[],false,false,1]})", none},
      {R"({"last":{"at":1,"at":1}})", none},
      {R"({"last":{"AT":7}})", with([](auto& s) { s.last = LastRun{}; })},
      {R"({"last":{"at":1e3}})", none},
      {R"({"last":{"counted":0}})", none},
      {R"({"last":{"counted":null}})", none},
      {R"({"last":{"results":null}})", none},
      {R"({"last":{"results":{}}})", none},
      {R"({"last":{"results":[{"target":"codex","outcome":"ok"}]}})", with([&](auto& s) {
         s.last = LastRun{0, {codex_ok}, false, false};
       })},
      {R"({"last":{"results":[["codex","ok"]]}})", with([&](auto& s) {
         s.last = LastRun{0, {codex_ok}, false, false};
       })},
      {R"({"last":{"results":[["codex"]]}})", none},
      {R"({"last":{"results":[[]]}})", none},
      {R"({"last":{"results":[["codex","ok",null,null,null,null,7]]}})", none},
      {R"({"last":{"results":[{"outcome":"ok"}]}})", none},
      {R"({"last":{"results":[{"target":"codex"}]}})", none},
      {R"({"last":{"results":[{"target":"codex@codex-2","outcome":"ok"}]}})", none},
      {R"({"last":{"results":[{"target":"Codex","outcome":"ok"}]}})", none},
      {R"({"last":{"results":[{"target":{"codex":1},"outcome":"ok"}]}})", none},
      {R"({"last":{"results":[{"target":{"codex":null,"ok":null},"outcome":"ok"}]}})", none},
      {R"({"last":{"results":[{"target":"codex","outcome":null}]}})", none},
      {R"({"last":{"results":[{"target":"codex","outcome":"ok","reason":"Limit"}]}})", none},
      {R"({"last":{"results":[{"target":"codex","outcome":"ok","model":null,"model":"x"}]}})",
       none},
      {R"({"last":{"results":[{"target":"codex","outcome":"ok","code":2147483648}]}})", none},
      {R"({"last":{"results":[{"target":"codex","outcome":"ok","code":2.0}]}})", none},
      {R"({"last":{"results":[{"target":"codex","outcome":"notReady","code":-2147483648,"reason":"limit","model":"m","account":"codex-2"}]}})",
       with([](auto& s) {
         // The code is a signed 32-bit number, so -2147483648 is kept while 2147483648 in a row
         // above is refused. The account has a member of its own; "codex@codex-2" as a target is
         // refused.
         s.last = LastRun{
             0,
             {{codex, WakeOutcome::not_ready, INT32_MIN, WakeReason::limit, "m", "codex-2"}},
             false,
             false};
       })},
      {R"({"last":{"results":[{"target":"codex","outcome":"ok"},]}})", none},
      {R"(["d",3,null,null,null,"r"])", with([](auto& s) {
         // The whole document may be an array too, in the order in which autostart_state_text
         // writes the keys. The three nulls leave daily, repeat and last without a value.
         s.last_run_date = "d";
         s.last_start_ms = 3;
         s.last_remind_date = "r";
       })},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    put(dir / "autostart-state.json", c.text);
    EXPECT_EQ(read_autostart_state(dir.path()), c.want) << c.text;
  }
  // The last row left a usable file behind, so it has to go before a missing file can be shown to
  // read as the default.
  std::filesystem::remove(dir / "autostart-state.json");
  EXPECT_EQ(read_autostart_state(dir.path()), none);
}

// Anything in the state file's place that is not a regular file of a sane size reads as the
// default state at once, and stays as it is.
TEST(AutoStartStateRead, AFifoAFolderOrAnOversizedFileReadsAsTheDefaultAndIsKept) {
  ScratchDir dir;
  const auto file = dir / "autostart-state.json";
  // The closing brace is left off so that padded can put blanks before it.
  const std::string usable = R"({"lastRunDate":"2025-07-14")";
  // Gives valid JSON of exactly size bytes: the open text, size - length - 1 blanks, then the
  // brace. At the cap and one byte past it the text is equally good, so the size alone decides.
  // The size must exceed the length of usable, or the unsigned subtraction wraps.
  const auto padded = [&usable](std::uint64_t size) {
    return usable + std::string(size - usable.size() - 1, ' ') + "}";
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string want_date;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, ""},
      {"a folder", [&] { std::filesystem::create_directories(file / "x"); }, ""},
      {"a file over the cap", [&] { put(file, padded(kStateFileCap + 1)); }, ""},
      {"a file at the cap", [&] { put(file, padded(kStateFileCap)); }, "2025-07-14"},
  };
  for (const auto& c : cases) {
    // The folder row leaves a child inside, which a plain remove would refuse to delete.
    std::filesystem::remove_all(file);
    c.make();
    const auto type = std::filesystem::symlink_status(file).type();
    // A blocking open of a FIFO for reading waits until a writer comes, and none does here. The
    // bound also catches a read that waits for a while and then gives up.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(read_autostart_state(dir.path()).last_run_date, c.want_date) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << c.what;
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), type) << c.what;
  }
}

TEST(AutoStartStateWrite, FixedOrderAndRoundTrip) {
  EXPECT_EQ(
      autostart_state_text({}),
      R"({"lastRunDate":"","lastStartMs":0,"daily":null,"repeat":null,"last":null,"lastRemindDate":""})");
  AutoStartState s;
  // The values try the awkward parts of the format: a negative start, a retry list with a
  // duplicate, an empty list, and an account with a quote and a backslash that need escaping.
  s.last_run_date = "2025-07-14";
  s.last_start_ms = -3;
  s.daily =
      DailyAttempts{"2025-07-14", 1, 9, {StartTarget::codex, StartTarget::codex}, {"claude-2"}};
  s.repeat = RepeatAttempts{7, 2, 8, {}, {}};
  s.last = LastRun{
      10, {{StartTarget::claude_code, WakeOutcome::exit, 1, {}, {}, "claude-\"2\\"}}, false, true};
  s.last_remind_date = "2025-07-13";
  const std::string text = autostart_state_text(s);
  // Missing values are written in two ways: a top-level block becomes null, as in the text above,
  // while a result's empty reason and model are left out.
  EXPECT_EQ(
      text,
      R"({"lastRunDate":"2025-07-14","lastStartMs":-3,"daily":{"date":"2025-07-14","count":1,"lastMs":9,"retry":["codex","codex"],"retryAccounts":["claude-2"]},"repeat":{"base":7,"count":2,"lastMs":8,"retry":[],"retryAccounts":[]},"last":{"at":10,"results":[{"target":"claudeCode","outcome":"exit","code":1,"account":"claude-\"2\\"}],"counted":false,"retry":true},"lastRemindDate":"2025-07-13"})");
  ScratchDir dir;
  // Two levels are missing, so the write has to create the parent as well.
  const auto folder = dir / "new" / "data";
  ASSERT_TRUE(write_autostart_state(folder, s));
  EXPECT_EQ(read_autostart_state(folder), s);
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "a data folder the starter makes is owner-only";
  // The temporary name carries the process id, so the test can work out the path. After a
  // successful write nothing may remain there.
  EXPECT_FALSE(std::filesystem::exists(
      folder / ("autostart-state.json." + std::to_string(::getpid()) + ".tmp")));
}

TEST(AutoStartStateWrite, AFailedWriteKeepsTheOldFile) {
  ScratchDir dir;
  AutoStartState s;
  s.last_start_ms = 1;
  ASSERT_TRUE(write_autostart_state(dir.path(), s));
  // A folder where the temporary file goes fails the write, for root too.
  std::filesystem::create_directory(
      dir / ("autostart-state.json." + std::to_string(::getpid()) + ".tmp"));
  // The value differs from the one on disk, so reading 1 back proves that the failed write did not
  // touch the old file.
  s.last_start_ms = 2;
  EXPECT_FALSE(write_autostart_state(dir.path(), s));
  EXPECT_EQ(read_autostart_state(dir.path()).last_start_ms, 1);
}

}  // namespace
}  // namespace aviary::wake
