/*
 * Drives the utility commands by name through a command fixture and checks two things: the JSON
 * answer or error text, and what the call left behind in the opener, the recorded errors or the
 * stored report language. `ok` returns the value of a command that succeeded, and `rejected`
 * returns the message of one that failed. Tool hooks are set on `fx.app.tools` as lambdas that
 * capture test locals by reference, so changing a local changes what the next command sees. Each
 * fixture starts with no hooks set by the test, which is how the "not available yet" answers are
 * reached.
 */
#include "commands/utility_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_fixture.h"
#include "errreport/recorder.h"
#include "util/text.h"

namespace aviary::commands {
namespace {

using testing::CommandFixture;
using ::testing::ElementsAre;

// An empty `link` still yields the key with an empty value, so the rejected cases below test an
// unknown id and not a missing argument.
std::string what(const char* link) { return json::write(json::Json{{"what", link}}); }

TEST(OpenLink, HandsTheAddressToTheOpener) {
  CommandFixture fx;
  EXPECT_EQ(fx.ok("open_link", what("notifications")), nullptr);
  EXPECT_EQ(fx.ok("open_link", what("github-device")), nullptr);
  EXPECT_EQ(fx.ok("open_link", what("support")), nullptr);
  // `ElementsAre` fixes both order and count: three accepted links must give exactly three opener
  // calls. The support address is checked only by its scheme, so its text can change freely.
  EXPECT_THAT(fx.opener.opened(),
              ElementsAre("settings:notifications", "https://github.com/login/device",
                          ::testing::StartsWith("mailto:")));
  // Ids match exactly. A different case or a trailing space makes an id unknown, even though
  // "website" itself is known.
  for (const char* bad : {"", "Website", "website ", "nope"}) {
    EXPECT_EQ(fx.rejected("open_link", what(bad)), "unknown link") << bad;
  }
  // A known id whose opener fails gives its own message, so the caller can tell a wrong id from a
  // failed launch.
  fx.opener.set_failing(true);
  EXPECT_EQ(fx.rejected("open_link", what("website")), "could not open");
}

// The ids are listed by hand, so an id added to the command is not covered until it is added here
// too.
TEST(OpenLink, EveryBuiltInIdHasAnAddressTheOpenerTakes) {
  for (const char* id : {"website",
                         "support",
                         "ntfy-ios",
                         "ntfy-android",
                         "notifications",
                         "antigravity-terms",
                         "manus-keys",
                         "antigravity-download",
                         "codex-app",
                         "codex-install",
                         "claude-desktop",
                         "claude-install",
                         "grok-install",
                         "openrouter-keys",
                         "deepseek-keys",
                         "kimi-keys",
                         "kimi-keys-cn",
                         "minimax-keys",
                         "minimax-keys-cn",
                         "openai-admin-keys",
                         "anthropic-admin-keys",
                         "gh-install",
                         "copilot-usage",
                         "github-device",
                         "github-authorizations",
                         "kiro-install",
                         "jetbrains-ai"}) {
    auto address = link_address(id);
    // Stops the test before the empty result could be dereferenced below. The ids after the
    // failing one are then not checked.
    ASSERT_TRUE(address) << id;
    const bool known_kind = address->starts_with("https://") || address->starts_with("mailto:") ||
                            *address == kNotificationSettingsUrl;
    EXPECT_TRUE(known_kind) << id << " " << *address;
  }
}

TEST(ErrorReportLang, KeepsOnlyTagCharactersUpToSixteen) {
  // Unwanted characters are dropped, not replaced, so "pt_BR" closes up to "ptBR", and both bytes
  // of the final accented letter vanish. The long input keeps sixteen characters: ten letters, the
  // hyphen and five more letters.
  const std::pair<const char*, const char*> cases[] = {
      {"en-US_x!", "en-USx"},
      {"pt_BR", "ptBR"},
      {"de", "de"},
      {"abcdefghij-klmnopqrstuvwxyz-0123456789-abc", "abcdefghij-klmno"},
      {"___!!!", ""},
      {"", ""},
      {"zh-Hant-TW\xC3\xA9", "zh-Hant-TW"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_report_lang(in), out) << in;

  CommandFixture fx;
  EXPECT_EQ(fx.ok("error_report_lang", R"({"lang":"en-US_x!"})"), nullptr);
  EXPECT_EQ(errreport::reporter_snapshot().lang, "en-USx");
  // A tag with no usable character overwrites the stored "en-USx" with an empty one; the earlier
  // value does not survive.
  EXPECT_EQ(fx.ok("error_report_lang", R"({"lang":"***"})"), nullptr);
  EXPECT_EQ(errreport::reporter_snapshot().lang, "");
}

TEST(ReportJsError, CutsByCharactersAndPicksThePlace) {
  struct Case {
    std::string message;
    std::string stack;
    std::string page;
    std::size_t message_chars;
    std::size_t stack_chars;
    const char* place;
  };
  // Two bytes per character here and four in `bird`, so a limit counted in bytes gives different
  // results from one counted in characters: 2500 of these are 5000 bytes, and 2000 bytes would
  // hold only 1000 of them.
  const std::string e_acute = "\xC3\xA9";
  const std::string bird = "\xF0\x9F\x90\xA6";
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // The leading "a" in the third row shifts each bird by one byte, so a cut at byte 2000 would
  // land inside a sequence (1999 is not a multiple of 4). The same row shows that the page name is
  // case-sensitive: "Strip" falls back to "main", as an empty page does.
  const Case cases[] = {
      {std::string(3000, 'm'), std::string(9000, 's'), "strip", 2000, 8000, "strip"},
      {repeat(e_acute, 2500), repeat(bird, 8001), "main", 2000, 8000, "main"},
      {"a" + repeat(bird, 2100), "short", "Strip", 2000, 5, "main"},
      {"", "", "", 0, 0, "main"},
  };
  CommandFixture fx;
  for (const auto& c : cases) {
    auto args = json::Json{{"message", c.message}, {"stack", c.stack}, {"page", c.page}};
    EXPECT_EQ(fx.ok("report_js_error", json::write(args)), nullptr);
  }
  auto noted = fx.noted();
  // The loop pairs `noted[i]` with `cases[i]`, so it needs one record per report in the order
  // sent. The assertion keeps the index in range.
  ASSERT_EQ(noted.size(), std::size(cases));
  for (std::size_t i = 0; i < noted.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(noted[i].kind, "js");
    // Validity is asserted first because counting characters means little on broken UTF-8.
    ASSERT_TRUE(text::is_valid_utf8(noted[i].message));
    ASSERT_TRUE(text::is_valid_utf8(noted[i].stack));
    EXPECT_EQ(text::scalar_count(noted[i].message), cases[i].message_chars);
    EXPECT_EQ(text::scalar_count(noted[i].stack), cases[i].stack_chars);
    // The kept text must be a plain prefix, so no ellipsis or other marker may be added at the
    // cut.
    EXPECT_TRUE(cases[i].message.starts_with(noted[i].message));
    EXPECT_EQ(noted[i].place, cases[i].place);
  }
}

TEST(UserIdleSeconds, TurnsMillisecondsIntoSecondsAndFailuresIntoZero) {
  // The last row is one past the 32-bit range. Narrowing the milliseconds to 32 bits would turn it
  // into 0 instead of 4294967.296.
  const std::pair<std::uint64_t, double> cases[] = {
      {0, 0},
      {1500, 1.5},
      {61'250, 61.25},
      // The server's 32-bit millisecond clock wraps after about 49.7 days; its difference is
      // still whole up to the last value.
      {0xFFFFFFFFull, 4294967.295},
      {0x100000000ull, 4294967.296},
  };
  CommandFixture fx;
  for (const auto& [ms, seconds] : cases) {
    fx.idle.set_idle(ms);
    EXPECT_DOUBLE_EQ(fx.ok("user_idle_seconds").get<double>(), seconds) << ms;
  }
  // The clock last reported a huge value, so a 0 here also shows that an old reading is not
  // reused. The command still succeeds, so callers cannot tell a failure from a user who is active
  // right now.
  fx.idle.set_failing(true);
  EXPECT_EQ(fx.ok("user_idle_seconds"), 0);
}

TEST(ClaudeLogin, SetsTheWatchThenOpensTheConsole) {
  CommandFixture fx;
  int waiting = 0;
  std::optional<std::filesystem::path> exe;
  std::vector<std::string> opened_args;
  // Counts calls to the started hook. It reaches 1 although the command is then rejected because
  // the other hooks are unset, so the hook must run before they are needed.
  fx.app.tools.claude_login_started = [&] { ++waiting; };
  EXPECT_EQ(fx.rejected("claude_login"), "claude_login is not available yet");
  EXPECT_EQ(waiting, 1);

  // `exe` is read at call time: empty means not installed, and the assignments further down change
  // the answer without setting the hook again.
  fx.app.tools.find_claude_exe = [&] { return exe; };
  fx.app.tools.open_login_console = [&](const std::filesystem::path& program,
                                        const std::vector<std::string>& args) -> Result<void> {
    // The hook's own error text must reach the caller unchanged, as the last check of this test
    // shows.
    if (program == "/bad/claude") return err("could not start a terminal");
    opened_args = args;
    return {};
  };
  EXPECT_EQ(fx.rejected("claude_login"), "Claude Code is not installed");
  EXPECT_EQ(waiting, 2);
  exe = "/opt/claude";
  EXPECT_EQ(fx.ok("claude_login"), nullptr);
  EXPECT_THAT(opened_args, ElementsAre("auth", "login", "--claudeai"));
  exe = "/bad/claude";
  EXPECT_EQ(fx.rejected("claude_login"), "could not start a terminal");
}

TEST(ProviderOpenApp, OpensOnlyAnAbsoluteAntigravityThatExists) {
  CommandFixture fx;
  auto id = [](const char* s) { return json::write(json::Json{{"id", s}}); };
  // The three rejections show the order of the checks: first the id must be known, then it must
  // have an app to open, and only then is the missing candidates hook noticed.
  EXPECT_EQ(fx.rejected("provider_open_app", id("nope")), "unknown source");
  EXPECT_EQ(fx.rejected("provider_open_app", id("codex")), "app not found");
  EXPECT_EQ(fx.rejected("provider_open_app", id("antigravity")),
            "provider_open_app is not available yet");

  // A planted program in the current folder is never chosen through a relative candidate.
  const auto planted = std::filesystem::current_path() / "antigravity-planted-h-c2";
  // The file really exists under the relative name in the list, so the "app not found" below can
  // come only from the path being relative, not from a missing file.
  aviary::testing::write_file(planted, "#!/bin/sh\n");
  const auto installed = fx.root() / "opt" / "antigravity" / "antigravity";
  std::vector<std::filesystem::path> candidates = {"antigravity-planted-h-c2",
                                                   fx.root() / "missing" / "antigravity"};
  fx.app.tools.antigravity_app_candidates = [&] { return candidates; };
  EXPECT_EQ(fx.rejected("provider_open_app", id("antigravity")), "app not found");
  aviary::testing::write_file(installed, "#!/bin/sh\n");
  // The hook returns a copy of this vector on each call, so the new entry is seen by the next
  // command. It comes last, which means the unusable candidates before it must be skipped and not
  // end the search.
  candidates.push_back(installed);
  EXPECT_EQ(fx.ok("provider_open_app", id("antigravity")), nullptr);
  // Exactly one entry: the rejected attempts above never reached the opener.
  EXPECT_THAT(fx.opener.opened(), ElementsAre(installed.string()));
  fx.opener.set_failing(true);
  EXPECT_EQ(fx.rejected("provider_open_app", id("antigravity")), "could not open");
  // The planted file was written to the working directory, not under `fx.root()`, so the test
  // removes it itself. Failed `EXPECT` checks do not stop the test, so this line still runs after
  // one.
  std::filesystem::remove(planted);
}

TEST(Autostart, GetAndSetThroughTheFacility) {
  CommandFixture fx;
  EXPECT_EQ(fx.ok("autostart_get"), false);
  EXPECT_EQ(fx.ok("autostart_set", R"({"on":true})"), nullptr);
  EXPECT_EQ(fx.ok("autostart_get"), true);
  EXPECT_EQ(fx.ok("autostart_set", R"({"on":false})"), nullptr);
  EXPECT_EQ(fx.ok("autostart_get"), false);
  // Reads and writes that succeed leave no error record, so the single record counted below
  // belongs to the failing calls.
  EXPECT_TRUE(fx.noted().empty());

  fx.autostart.set_failing(true);
  // A failed read is answered as "off" instead of being rejected, while a failed write is
  // rejected. Together the two calls leave one record.
  EXPECT_EQ(fx.ok("autostart_get"), false);
  EXPECT_EQ(fx.rejected("autostart_set", R"({"on":true})"), "autostart unavailable");
  ASSERT_EQ(fx.noted().size(), 1u);
  EXPECT_EQ(fx.noted()[0].kind, "autostart");
  EXPECT_EQ(fx.noted()[0].message, "autostart unavailable");
  EXPECT_FALSE(fx.noted()[0].place);
}

}  // namespace
}  // namespace aviary::commands
