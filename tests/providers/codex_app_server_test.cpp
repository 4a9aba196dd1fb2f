/*
 * Reads usage limits and the account from a scripted codex server through fetch_codex_usage, which
 * starts the program, writes JSON lines to it and reads the answers. A file named fake-codex-mode
 * picks how the server behaves, and other files record its process id and what it received. The
 * limits decide whether a read succeeds; the account is an extra with its own deadline. After most
 * kinds of exchange the tests also check that the server process is gone. The last test covers the
 * search for the program and its cached path.
 */
#include "providers/codex_app_server.h"

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/shapes.h"
#include "providers/tool_fixture.h"
#include "util/json_read.h"

namespace aviary::providers {
namespace {

using namespace std::chrono_literals;
using testing::alive;
using testing::await_on;
using testing::eventually;
using ::testing::HasSubstr;
using testing::ToolHome;

// Compared as exact text, so the order of the keys and the lack of blanks matter. The windows are
// in minutes: 300 is five hours and 10080 is seven days.
constexpr const char* kLimits =
    R"({"rateLimits":{"limitId":"codex","planType":"plus",)"
    R"("primary":{"resetsAt":1767225600,"usedPercent":30,"windowDurationMins":300},)"
    R"("secondary":{"resetsAt":1767571200,"usedPercent":36,"windowDurationMins":10080}}})";

class CodexRead : public ::testing::Test {
 protected:
  ToolHome tools_;
  rt::Runtime rt_{2, 1};

  void mode(const std::string& m) { tools_.put("fake-codex-mode", m); }
  Result<CodexAnswer> fetch(CodexReadOptions options = {}) {
    return await_on(rt_, fetch_codex_usage(std::move(options)));
  }
  CodexReadOptions quick(std::chrono::nanoseconds overall, std::chrono::nanoseconds account) {
    CodexReadOptions o;
    o.overall = overall;
    o.account_wait = account;
    return o;
  }
  // The launcher and the server behind it are both gone.
  void expect_server_gone() {
    // The server writes this id itself, so it is the process behind the launcher that is checked,
    // not the direct child.
    const int server = tools_.pid_in("fake-codex-server");
    ASSERT_GT(server, 0);
    EXPECT_TRUE(eventually([&] { return !alive(server); })) << "server " << server;
  }
};

TEST_F(CodexRead, ANormalExchangeGivesTheLimitsAndTheAccount) {
  auto r = fetch();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::write(r->rate_limits), kLimits);
  EXPECT_EQ(r->email, "dev@example.com");  // sent with blanks around it
  EXPECT_EQ(r->plan, "plus");
  // What we wrote, in order; the initialized notice and the limits request went as one write.
  EXPECT_EQ(tools_.get("fake-codex-stdin"),
            R"({"id":0,"method":"initialize","params":{"clientInfo":{"name":"quillondash",)"
            R"("title":"Quillondash","version":"0.1.0"}}})"
            "\n"
            R"({"method":"initialized","params":{}})"
            "\n"
            R"({"id":1,"method":"account/rateLimits/read"})"
            "\n"
            R"({"id":2,"method":"account/read","params":{}})"
            "\n");
  expect_server_gone();
}

TEST_F(CodexRead, TheLimitsWriteIsOneOf81Bytes) {
  // 36 and 43 characters, each with a line break: 37 + 44 = 81.
  EXPECT_EQ(std::string(R"({"method":"initialized","params":{}})"
                        "\n"
                        R"({"id":1,"method":"account/rateLimits/read"})"
                        "\n")
                .size(),
            81u);
  EXPECT_EQ(codex_initialize_line(),
            R"({"id":0,"method":"initialize","params":{"clientInfo":{"name":"quillondash",)"
            R"("title":"Quillondash","version":"0.1.0"}}})");
}

TEST_F(CodexRead, WithoutTheAccountCheckStopsAfterTheLimits) {
  CodexReadOptions o;
  o.account_check = false;
  auto r = fetch(o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::write(r->rate_limits), kLimits);
  EXPECT_EQ(r->email, std::nullopt);
  EXPECT_THAT(tools_.get("fake-codex-stdin"), ::testing::Not(HasSubstr("account/read")));
  expect_server_gone();
}

TEST_F(CodexRead, AnErrorOnTheLimitsRequestIsTheReadsError) {
  mode("rate-error");
  auto r = fetch();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "codex: not logged in");
  expect_server_gone();

  // An error without a message of its own still gives a text to show.
  mode("bare-error");
  r = fetch();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "codex: error");

  // The server's own words go to the card: at most a few hundred characters of them.
  mode("long-error");
  r = fetch();
  ASSERT_FALSE(r);
  // The cut text keeps one place for the ellipsis, so letters and ellipsis together reach
  // kAnswerTextLimit. The limit counts characters: the ellipsis is one of them, though it takes
  // three bytes in UTF-8.
  EXPECT_EQ(r.error(), "codex: " + std::string(engine::kAnswerTextLimit - 1, 'x') + "…");
}

TEST_F(CodexRead, SignedOutReadsAsTheSignInStateItIs) {
  mode("signed-out");  // the shapes codex 0.177 answers without a sign-in
  auto r = fetch();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "codex: codex account authentication required to read rate limits");
}

TEST_F(CodexRead, AnUnansweredAccountRequestEndsAfterItsOwnDeadline) {
  mode("no-account");
  const auto start = std::chrono::steady_clock::now();
  // The limits have arrived by the time the account wait runs out, so the read succeeds with the
  // email and plan left empty.
  auto r = fetch(quick(15s, 300ms));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::write(r->rate_limits), kLimits);
  EXPECT_EQ(r->email, std::nullopt);
  EXPECT_EQ(r->plan, std::nullopt);
  // The lower bound shows that the account answer was waited for, the upper one that its 300 ms
  // ended the read and not the 15 s for the whole exchange.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s);
  expect_server_gone();
}

TEST_F(CodexRead, LogLinesAmongTheAnswersAreSkipped) {
  mode("logs");
  auto r = fetch();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->plan, "plus");
}

TEST_F(CodexRead, AServerThatEndsAtOnceIsClosed) {
  mode("exit");
  auto r = fetch();
  ASSERT_FALSE(r);
  // An ended stream has its own text without a colon; "codex: " leads the messages that the server
  // sends.
  EXPECT_EQ(r.error(), "codex closed");
}

TEST_F(CodexRead, ACodexThatExitsBeforeReadingIsClosedEveryTime) {
  // Too old to know app-server: it leaves before we write, so the write may fail or not.
  testing::make_executable(tools_.home() / ".local/bin/codex", "#!/bin/sh\nexit 2\n");
  // The cache belongs to the process, not to the fixture, and could still name a program from
  // another test. It is cleared again at the end so that this script's path is not carried on.
  clear_codex_path_cache();
  for (int i = 0; i < 50; ++i) {
    auto r = fetch();
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error(), "codex closed") << "run " << i;
  }
  clear_codex_path_cache();
}

TEST_F(CodexRead, AHangTimesOutAndTakesTheWholeGroupWithIt) {
  mode("hang");
  // The overall limit is shorter than the account wait here, so it has to end the read by itself.
  auto r = fetch(quick(1500ms, 3s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "codex timed out");
  expect_server_gone();
}

TEST_F(CodexRead, AnExitDuringAHangEndsTheReadAndLeavesNoProcess) {
  mode("hang");
  auto pending = asio::co_spawn(
      rt_.executor(), testing::as_optional(fetch_codex_usage(quick(60s, 3s))), asio::use_future);
  // Waits until the server behind the launcher has reported its id; a kill before that would leave
  // nothing to check below.
  ASSERT_TRUE(eventually([&] { return tools_.pid_in("fake-codex-server") > 0; }, 20s));
  const int server = tools_.pid_in("fake-codex-server");
  EXPECT_GE(platform::system_processes().kill_read_children(), 1u);
  // The read ends with its child, long before its own deadline.
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  auto r = std::move(*pending.get());
  ASSERT_FALSE(r);
  // The killed child closes its output, so the read sees an ended stream and reports that, not a
  // timeout.
  EXPECT_EQ(r.error(), "codex closed");
  EXPECT_TRUE(eventually([&] { return !alive(server); }));
  // A finished read is no longer counted, so a second call finds no child to kill.
  EXPECT_EQ(platform::system_processes().kill_read_children(), 0u);
}

TEST_F(CodexRead, FindsTheProgramAndKeepsItWhileItsFileExists) {
  clear_codex_path_cache();
  const auto on_path = tools_.root() / "path" / "codex";
  const auto local = tools_.home() / ".local" / "bin" / "codex";
  const auto npm = tools_.root() / "npm" / "bin" / "codex";
  testing::make_executable(on_path, "#!/bin/sh\n");
  // PATH names just this one folder, so a codex installed on the machine cannot be found through
  // it.
  aviary::testing::EnvGuard path("PATH", on_path.parent_path().string());

  EXPECT_EQ(*find_codex_exe(), on_path.string());
  EXPECT_EQ(cached_codex_path(), on_path.string());

  // A known place would win a search, but the cached file is still there.
  testing::make_executable(local, "#!/bin/sh\n");
  testing::make_executable(npm, "#!/bin/sh\n");
  // The cached path is kept as long as its file exists, even though a new search would now give
  // another result.
  EXPECT_EQ(*find_codex_exe(), on_path.string());

  // Once it is gone, the search runs again: home first, then npm's prefix.
  std::filesystem::remove(on_path);
  EXPECT_EQ(*find_codex_exe(), local.string());
  std::filesystem::remove(local);
  EXPECT_EQ(*find_codex_exe(), npm.string());
  std::filesystem::remove(npm);
  // With all three files gone the search fails, but the failure leaves the cached path as it was;
  // the next call sees that its file is missing and searches again.
  auto missing = find_codex_exe();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Codex is not installed");
  EXPECT_EQ(cached_codex_path(), npm.string());  // replaced only by a find
}

}  // namespace
}  // namespace aviary::providers
