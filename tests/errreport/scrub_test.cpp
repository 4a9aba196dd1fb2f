#include "errreport/scrub.h"

#include <gtest/gtest.h>

#include <functional>

#include "errreport/recorder.h"
#include "support/scratch.h"
#include "util/files.h"

namespace aviary::errreport {
namespace {

using testing::EnvGuard;
using testing::ScratchDir;
using testing::write_file;

const std::string kBom = "\xEF\xBB\xBF";
const std::string kEllipsis = "\xE2\x80\xA6";

struct Row {
  const char* what;
  ScrubInputs inputs;
  std::string text;
  std::string expected;
};

ScrubInputs make(std::string home, std::string user, std::vector<std::string> values, bool mask) {
  ScrubInputs in;
  in.home = std::move(home);
  in.user_name = std::move(user);
  in.stored_values = std::move(values);
  in.mask_numbers = mask;
  return in;
}
ScrubInputs none() { return make("", "", {}, false); }
ScrubInputs masked() { return make("", "", {}, true); }
ScrubInputs home(std::string h) { return make(std::move(h), "", {}, false); }
ScrubInputs user(std::string u) { return make("", std::move(u), {}, false); }
ScrubInputs stored(std::vector<std::string> v) { return make("", "", std::move(v), false); }

void run_rows(const std::vector<Row>& rows) {
  for (const auto& r : rows) {
    EXPECT_EQ(scrub_report_text(r.text, r.inputs), r.expected) << r.what << "\n  input: " << r.text;
  }
}

TEST(ScrubReportText, HomeAndUserFolders) {
  const std::string win_home = R"(C:\Users\alpha beta)";
  run_rows({
      {"home as written", home(win_home), R"(C:\Users\alpha beta\x)", R"(~\x)"},
      {"home with slashes, other case", home(win_home), "c:/users/ALPHA BETA/x", "~/x"},
      {"home doubled inside JSON", home(win_home), R"({"p":"C:\\Users\\alpha beta\\x"})",
       R"({"p":"~\\x"})"},
      {"trailing separators are dropped", home("/home/alpha beta//"),
       "open /HOME/Alpha Beta/notes.txt failed", "open ~/notes.txt failed"},
      {"a home of one byte is ignored", home("x//"), "x/y", "x/y"},
      {"unix user folder", none(), "/home/someone/projects", "~/projects"},
      {"mac user folder ends at a quote", none(), "'/Users/jane's file'", "'~'s file'"},
      {"windows user folder", none(), R"(D:\Users\someone\file)", R"(~\file)"},
      {"windows folder doubled", none(), R"(e:\\users\\someone\\f)", R"(~\\f)"},
      {"not a drive", none(), R"(AB:\Users\someone)", R"(AB:\Users\someone)"},
  });
}

TEST(ScrubReportText, UserNameOnlyAsAWordOfItsOwn) {
  run_rows({
      {"two characters are too short", user("al"), "al is here", "al is here"},
      {"any case, whole words only", user("bob"), "Bob said hi to bobcat and kbob",
       "~ said hi to bobcat and kbob"},
      {"punctuation bounds a word", user("bob"), "bob_x.bob-1 BOB", "~_x.~-1 ~"},
      {"digits bind like letters", user("bob"), "bob2 2bob", "bob2 2bob"},
      {"trimmed, non-ASCII, any case", user(" \xC3\xA9mile "), "\xC3\x89mile's files", "~'s files"},
  });
}

TEST(ScrubReportText, StoredValues) {
  run_rows({
      {"the topic is hidden", stored({"my-topic-42"}), "push to ntfy.sh/my-topic-42 failed",
       "push to ntfy.sh/<secret> failed"},
      {"three characters are too short", stored({"abc"}), "abc def", "abc def"},
      {"the value is trimmed", stored({" padded-topic "}), "x padded-topic y", "x <secret> y"},
      {"letter case must match", stored({"Topic-Name"}), "topic-name", "topic-name"},
      {"inside an address, before the address rule", stored({"zzzz-yyyy"}), "ws://h/zzzz-yyyy/",
       "ws://h/<secret>/"},
      // Removing the query joins "ab" and "&cd" into the stored value; it is hidden again.
      {"joined by a later rule", stored({"ab&cd"}), "ab?token=zz&cd", "<secret>"},
      // Each pass leaves "<secret>zz", which holds "t>zz" again: withheld rather than sent.
      {"completed by a placeholder", stored({"t>zz"}), "x t>zzzzzz", std::string(kWithheld)},
  });
}

TEST(ScrubCliText, StoredValuesPutTogetherByTheCleanUpAreHidden) {
  const ScrubInputs in = stored({"topic-abc"});
  EXPECT_EQ(scrub_cli_text("push topic-\x07"
                           "abc failed",
                           in),
            "push <secret> failed");
  EXPECT_EQ(scrub_cli_text("a\nb", stored({"a | b"})), "<secret>");
  EXPECT_EQ(scrub_cli_text("x\n\ntopic-abc", in), "x | <secret>");
}

TEST(ScrubReportText, AddressesAndQueries) {
  run_rows({
      {"email", none(), "mail jane.doe+x@example.co.uk now", "mail <email> now"},
      {"secure address with a token", none(),
       "GET https://api.example.com/v1/items?token=abc123&x=1 failed",
       "GET https://api.example.com/<path> failed"},
      {"no path stays bare", none(), "see https://example.com.", "see https://example.com."},
      {"scheme keeps its case", none(), "HTTPS://Example.com?x", "HTTPS://Example.com/<path>"},
      {"loopback keeps host, port and path", none(),
       "fetch http://127.0.0.1:8123/api/state?csrf=zz#frag failed",
       "fetch http://127.0.0.1:8123/api/state failed"},
      {"localhost in capitals", none(), "http://LOCALHOST:3000/a/b#top",
       "http://LOCALHOST:3000/a/b"},
      {"IPv6 loopback", none(), "http://[::1]:9/x?y", "http://[::1]:9/x"},
      {"the shell's own pages", none(), "http://aviary.localhost/index.html?x=1",
       "http://aviary.localhost/index.html"},
      {"loopback-looking host", none(), "http://127.0.0.1.evil.com/p?q",
       "http://127.0.0.1.evil.com/<path>"},
      {"user and password dropped", none(), "https://u:p!w@host/x", "https://host/<path>"},
      {"other scheme loses its query", none(), "wss://relay.example.org/socket?auth=1#x",
       "wss://relay.example.org/socket"},
      {"secret parameter", none(), "callback /done?code=abc&state=2", "callback /done&state=2"},
      {"topic parameter", none(), "x?topic=alerts-7", "x"},
  });
  // A password before an e-mail-like host is taken by the e-mail rule.
  std::string out = scrub_report_text("https://jane:hunter22@mail.example.com/inbox", none());
  EXPECT_EQ(out.find("hunter22"), std::string::npos) << out;
}

TEST(ScrubReportText, CredentialsAndTokens) {
  run_rows({
      {"bearer value", none(), "header Bearer abc.def-123 rejected",
       "header Bearer <redacted> rejected"},
      {"short bearer value stays", none(), "Bearer abcde", "Bearer abcde"},
      {"authorization header", none(), "authorization: xyz123 next",
       "authorization: <redacted> next"},
      {"authorization with a bearer", none(), "Authorization: Bearer abcdefgh",
       "Authorization: <redacted> <redacted>"},
      {"api key", none(), "api_key=sk_live_1", "api_key=<redacted>"},
      {"csrf header", none(), "x-codeium-csrf-token: abc", "x-codeium-csrf-token: <redacted>"},
      {"jwt", none(), "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.abc_DEF-123",
       "jwt <jwt>"},
      {"bot token", none(), "send via bot12345:ABCdefGHIjklMNOpqrSTUvwx", "send via bot<token>"},
      {"bare bot token", none(), "id 1234567:ABCdefGHIjklMNOpqrSTUvwx", "id <token>"},
      {"uuid", none(), "run 123e4567-e89b-12d3-a456-426614174000 done", "run <id> done"},
      {"long hex", none(), "sha deadbeefdeadbeef01", "sha <hex>"},
      {"24 letters are a word", none(), "abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx"},
      {"24 mixed characters are a token", none(), "k abcdefghijkl123456789012 z", "k <redacted> z"},
      {"23 mixed characters stay", none(), "abcdefghijkl12345678901", "abcdefghijkl12345678901"},
  });
}

TEST(ScrubReportText, NumbersOnlyWhenMasking) {
  run_rows({
      {"status kept, count and percentage masked", masked(), "HTTP 404 after 3 tries at 42%",
       "HTTP 404 after <n> tries at <n>%"},
      {"versions and times", masked(), "version 1.2.3 at 10:30, os error 5, status 500, code 7",
       "version <n> at <n>, os error 5, status 500, code 7"},
      {"spaced fractional percentage", masked(), "50.5 % done", "<n>% done"},
      {"digits inside words stay", masked(), "utf8 v2", "utf8 v2"},
      {"stack lines keep line and column", none(), "at main.js:12:34 after 3",
       "at main.js:12:34 after 3"},
      {"paths go before numbers", make("/home/user7", "", {}, true),
       "open /home/user7/a1 failed 2 times", "open ~/a1 failed <n> times"},
  });
}

TEST(ScrubReportText, InvalidUtf8IsReplacedNotPassedOn) {
  EXPECT_EQ(scrub_report_text("bad \xFF byte", none()), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(scrub_report_text("", masked()), "");
}

TEST(ScrubReportText, LongTextsAreScrubbedWhole) {
  // Long runs must neither stop a rule half-way nor be passed on unscrubbed.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "1.2.3.4 /home/someone/x ";
  text += "Bearer abcdefgh";
  const std::string out = scrub_report_text(text, masked());
  ASSERT_NE(out, kWithheld);
  EXPECT_EQ(out.find("someone"), std::string::npos);
  EXPECT_EQ(out.find("1.2"), std::string::npos);
  EXPECT_TRUE(out.ends_with("Bearer <redacted>"));
}

TEST(KeepStackFrameLines, KeepsFramesOnly) {
  const std::string stack =
      "Error: boom\n    at f (app.js:1:2)\r\n\tat g\n\nat\nfoo@http://x/app.js:10:20\n"
      "@x:1:2\na b@x:1:2\nfoo@x:1\nnot a frame";
  std::vector<std::string> expected = {"at f (app.js:1:2)", "at g", "foo@http://x/app.js:10:20",
                                       "@x:1:2"};
  EXPECT_EQ(keep_stack_frame_lines(stack), expected);
  EXPECT_TRUE(keep_stack_frame_lines("").empty());
}

class ScrubCliError : public ::testing::Test {
 protected:
  ScrubCliError()
      : home_("HOME", (dir_ / "home").string()),
        state_("XDG_STATE_HOME", (dir_ / "state").string()),
        user_("USER", "tester") {}
  ~ScrubCliError() override { errreport_lock()->data_folder.reset(); }

  ScratchDir dir_;
  EnvGuard home_;
  EnvGuard state_;
  EnvGuard user_;
};

TEST_F(ScrubCliError, OneTrimmedLine) {
  const std::string long_text = "Z" + std::string(600, 'z');
  const std::string exact(600, 'z');
  struct {
    std::string text;
    std::string expected;
  } rows[] = {
      {"\x1b[31m  \x1b[0m \n\t", "(nothing)"},
      {"", "(nothing)"},
      {"  first line  \r\n\n second line ", "first line | second line"},
      {"\x1b[1;31merror:\x1b[0m bad", "error: bad"},
      {"a\x01"
       "b\xC2\x85"
       "c\x7F"
       "d",
       "abcd"},
      {long_text, kEllipsis + std::string(599, 'z')},
      {exact, exact},
      {"see /home/tester/x and tester", "see ~/x and ~"},
      {"version 1.2.3", "version 1.2.3"},  // no number masking here
  };
  for (const auto& r : rows) EXPECT_EQ(scrub_cli_error(r.text), r.expected) << r.text;
}

TEST_F(ScrubCliError, HidesTheHomeFolderAndTheStoredTopic) {
  const auto data = dir_ / "data";
  // A settings.json with a byte-order mark must still give its topic.
  write_file(data / "settings.json", kBom + R"({"ntfyTopic":"alerts-9f3k"})");
  EXPECT_EQ(scrub_cli_error("push alerts-9f3k failed"),
            "push alerts-9f3k failed");  // no folder yet
  errreport_lock()->data_folder = data;
  EXPECT_EQ(scrub_cli_error("push alerts-9f3k failed"), "push <secret> failed");
  const std::string in_home = (dir_ / "home").string() + "/projects/x";
  EXPECT_EQ(scrub_cli_error(in_home), "~/projects/x");
}

// The stored values are read once and again only after settings.json changes: replaced (as the
// app writes it), rewritten in place with another size, removed, or another folder.
TEST_F(ScrubCliError, StoredValuesFollowSettingsChangesWithoutRereading) {
  const auto data = dir_ / "data";
  const auto settings = data / "settings.json";
  const auto topic = [](const std::string& t) { return R"({"ntfyTopic":")" + t + R"("})"; };
  const auto replace = [&](const std::string& bytes) {
    ASSERT_TRUE(files::replace_atomically(settings, bytes).ok());
  };
  write_file(settings, topic("alerts-9f3k"));
  errreport_lock()->data_folder = data;
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string text;
    std::string expected;
    std::uint64_t reads;  // settings.json reads this step
  };
  const std::vector<Step> steps = {
      {"first use", [] {}, "push alerts-9f3k failed", "push <secret> failed", 1},
      {"unchanged", [] {}, "alerts-9f3k again", "<secret> again", 0},
      // Same size: only the new file tells it apart.
      {"replaced", [&] { replace(topic("bells-7q2w0")); }, "alerts-9f3k bells-7q2w0",
       "alerts-9f3k <secret>", 1},
      {"unchanged after replace", [] {}, "bells-7q2w0", "<secret>", 0},
      {"rewritten in place", [&] { write_file(settings, topic("chimes-4x8")); },
       "bells-7q2w0 chimes-4x8", "bells-7q2w0 <secret>", 1},
      {"removed", [&] { std::filesystem::remove(settings); }, "chimes-4x8", "chimes-4x8", 1},
      {"still missing", [] {}, "chimes-4x8", "chimes-4x8", 0},
      {"written again", [&] { replace(topic("drums-1z")); }, "drums-1z", "<secret>", 1},
      {"another folder",
       [&] {
         write_file(dir_ / "other" / "settings.json", topic("drums-1z"));
         errreport_lock()->data_folder = dir_ / "other";
       },
       "drums-1z", "<secret>", 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const std::uint64_t before = scrub_secret_reads();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(scrub_cli_error(step.text), step.expected);
    EXPECT_EQ(scrub_secret_reads() - before, step.reads);
  }
}

TEST(CollectScrubSecrets, OnlyATextTopic) {
  ScratchDir dir;
  EnvGuard state("XDG_STATE_HOME", (dir / "state").string());
  const auto file = dir / "settings.json";
  struct {
    std::string content;
    std::vector<std::string> expected;
  } rows[] = {
      {R"({"ntfyTopic":"abcd1234"})", {"abcd1234"}},
      {kBom + kBom + R"({"ntfyTopic":"abcd1234"})", {"abcd1234"}},
      {R"({"ntfyTopic":5})", {}},
      {R"(["abcd1234"])", {}},
      {R"({"ntfyTopic":)", {}},
  };
  EXPECT_TRUE(collect_scrub_secrets(dir.path()).empty());  // no file
  for (const auto& r : rows) {
    write_file(file, r.content);
    EXPECT_EQ(collect_scrub_secrets(dir.path()), r.expected) << r.content;
  }
}

TEST(CurrentUserName, FirstSetAndValidVariable) {
  EnvGuard user("USER", std::nullopt);
  EnvGuard username("USERNAME", "second");
  EnvGuard logname("LOGNAME", "third");
  EXPECT_EQ(current_user_name(), "second");
  {
    EnvGuard bad("USER", "\xFF\xFE");
    EXPECT_EQ(current_user_name(), "second");
  }
  EnvGuard none1("USERNAME", std::nullopt);
  EXPECT_EQ(current_user_name(), "third");
  EnvGuard none2("LOGNAME", std::nullopt);
  EXPECT_EQ(current_user_name(), "");
}

}  // namespace
}  // namespace aviary::errreport
