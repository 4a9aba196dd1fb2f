/*
 * Checks the commands that store settings and history, set provider visibility, flip engine
 * switches and show notifications. Most tests send commands by name through a fresh
 * CommandFixture, then compare the reply with the bytes on disk and with the calls its recording
 * engine took down. The kill test works differently: it runs this binary again as a child, which
 * finds its folder through an environment variable and reports over descriptor 3, and checks the
 * file after each kill.
 */
#include "commands/settings_commands.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_fixture.h"
#include "engine/sources.h"
#include "util/json_read.h"

// POSIX leaves it to the program to declare this; the kill test copies it to build the child's
// environment.
extern char** environ;

namespace aviary::commands {
namespace {

using aviary::testing::read_file;
using aviary::testing::write_file;
using testing::CommandFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds an argument object with one text value. Going through the JSON writer escapes quotes and
// line feeds, so a settings document can itself travel as a string.
std::string text_args(std::string_view key, std::string_view value) {
  json::Json args = json::Json::object();
  args[std::string(key)] = std::string(value);
  return json::write(args);
}

TEST(SettingsWrite, WritesAnyJsonTextUnchangedAndRejectsTheRest) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Any single JSON value passes, not just an object, and its spacing is kept. Refused are empty
  // text, a cut-off value, two values in a row and a leading byte order mark, although
  // provider_visibility_set does read past such a mark in an existing file.
  const Case cases[] = {
      {R"({"lang":"de","providers":{"grok":"hide"}})", true},
      {"[1,2,3]", true},
      {"42", true},
      {"  {\"spaced\" : true }\n", true},
      {"", false},
      {"{", false},
      {"{} {}", false},
      {"\xEF\xBB\xBF{}", false},
  };
  CommandFixture fx;
  const auto file = fx.data_dir() / "settings.json";
  const std::string old = R"({"old":1})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Put back for each case, so a refused text must leave exactly this document behind.
    write_file(file, old);
    auto answer = fx.call("settings_write", text_args("text", c.text));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, c.ok) << answer->body;
    EXPECT_EQ(read_file(file), c.ok ? c.text : old);
  }
  // No temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(fx.data_dir())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_THAT(names, ElementsAre("settings.json"));
}

TEST(SettingsWrite, CreatesTheDataFolderAndRefusesWithoutOne) {
  CommandFixture fx;
  // The fixture has not made the folder, so the write below has to.
  ASSERT_FALSE(std::filesystem::exists(fx.data_dir()));
  EXPECT_EQ(fx.ok("settings_write", text_args("text", "{}")), nullptr);
  EXPECT_EQ(read_file(fx.data_dir() / "settings.json"), "{}");

  // A file where the folder should be.
  fx.app.data_dir = fx.root() / "blocked" / "data";
  // The parent of the data folder is now a regular file, so creating the folder fails whatever
  // rights the test runs with.
  write_file(fx.root() / "blocked", "x");
  EXPECT_THAT(fx.rejected("settings_write", text_args("text", "{}")),
              HasSubstr("could not create the data folder"));

  // No home: nothing lands in the current folder.
  fx.app.data_dir.clear();
  EXPECT_THAT(fx.rejected("settings_write", text_args("text", "{}")), HasSubstr("no data folder"));
  // An empty folder path joined with the file name would give this relative path.
  EXPECT_FALSE(std::filesystem::exists("settings.json"));
}

TEST(SettingsRead, GivesTheTextOrAnEmptyDocument) {
  CommandFixture fx;
  EXPECT_EQ(fx.ok("settings_read"), "{}");
  write_file(fx.data_dir() / "settings.json", R"({"a": 1})");
  EXPECT_EQ(fx.ok("settings_read"), R"({"a": 1})");
  // Broken text is answered with the empty document and copied to settings.json.bad. It is a copy
  // and not a move: settings.json keeps the same bytes.
  write_file(fx.data_dir() / "settings.json", "{broken");
  EXPECT_EQ(fx.ok("settings_read"), "{}");
  EXPECT_EQ(read_file(fx.data_dir() / "settings.json.bad"), "{broken");
  EXPECT_EQ(read_file(fx.data_dir() / "settings.json"), "{broken");
}

// The writer child of the kill test: this binary run again with AVIARY_SETTINGS_WRITER set to a
// folder. It writes the documents a.json and b.json of that folder to its settings.json in turn,
// forever, and writes one byte to descriptor 3 before each write.
TEST(SettingsWriteChild, Writer) {
  const char* dir = std::getenv("AVIARY_SETTINGS_WRITER");
  // In a normal run the variable is unset, and the endless loop below must not start.
  if (dir == nullptr) GTEST_SKIP() << "runs only as the child of the kill test";
  AppHandle app;
  app.data_dir = dir;
  const ArgSpec spec{"text", ArgType::text};
  std::vector<Args> docs;
  for (const char* name : {"a.json", "b.json"}) {
    // Both documents are parsed once, before the loop, so that the loop spends its time on
    // writing.
    auto args = read_args("settings_write", std::span(&spec, 1),
                          text_args("text", read_file(app.data_dir / name)));
    ASSERT_TRUE(args.ok());
    docs.push_back(*args);
  }
  // Even rounds write a.json and odd rounds b.json, so each write replaces a document of another
  // size. The byte goes out first, which tells the parent that a write is about to begin.
  for (std::size_t i = 0;; ++i) {
    if (::write(3, "x", 1) != 1) return;
    (void)cmd_settings_write(app, docs[i % 2]);
  }
}

// A child writes two documents in turn and is killed in the middle of a write: as soon as the
// folder shows one under way (a temporary file, or settings.json not of a whole document's
// size). The file must always hold one whole document. On tmpfs, so that the kill is not held up
// by a disk flush.
TEST(SettingsWrite, SurvivesAKillInTheMiddleOfWriting) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The process id keeps test runs at the same time out of each other's folder.
  const auto dir = fs::path("/dev/shm") / ("aviary-kill-" + std::to_string(::getpid()));
  fs::create_directories(dir, ec);
  if (ec) GTEST_SKIP() << "no /dev/shm";
  // Removes the folder on every return, also when an ASSERT leaves the test early. The error_code
  // form keeps remove_all from throwing out of the destructor.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{dir};

  // The two sizes differ, 65536 and 98304 bytes of padding plus 22 bytes around it, so a size that
  // matches neither shows a partly written file. The bulk also makes a write last long enough to
  // be caught.
  const std::string doc_a = R"({"which":"a","pad":")" + std::string(64 << 10, 'a') + "\"}";
  const std::string doc_b = R"({"which":"b","pad":")" + std::string(96 << 10, 'b') + "\"}";
  write_file(dir / "a.json", doc_a);
  write_file(dir / "b.json", doc_b);
  const auto file = dir / "settings.json";
  // The file starts out whole, so the check also holds if a kill comes before the first write has
  // finished.
  write_file(file, doc_a);
  // True while a write is under way, whether it goes to a temporary file beside settings.json or
  // into the file itself. A failed size lookup is not counted as a sign.
  auto writing = [&] {
    std::error_code size_ec;
    const auto size = fs::file_size(file, size_ec);
    if (!size_ec && size != doc_a.size() && size != doc_b.size()) return true;
    for (const auto& e : fs::directory_iterator(dir, size_ec)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("settings.json.") && name.ends_with(".tmp")) return true;
    }
    return false;
  };

  // The link names the running binary, so the child is the same build as this test.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back("AVIARY_SETTINGS_WRITER=" + dir.string());
  // The pointers are taken only after env_text has its last entry, because a growing vector moves
  // its strings and would leave them dangling. Both this list and argv must end in a null pointer.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=SettingsWriteChild.Writer";
  char* argv[] = {const_cast<char*>(exe.c_str()), filter.data(), nullptr};

  int caught = 0;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    int marks[2];
    ASSERT_EQ(::pipe(marks), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end first: it may itself be descriptor 3.
    posix_spawn_file_actions_addclose(&actions, marks[0]);
    // Were the close to come after this, and the read end were descriptor 3, it would close the
    // write end just placed there.
    posix_spawn_file_actions_adddup2(&actions, marks[1], 3);
    // Keeps the child's own test report out of this run's output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(marks[1]);
    char mark = 0;
    // Waits until the child is about to write. The parent has closed its copy of the write end, so
    // a child that dies early makes this return 0 instead of hanging.
    ASSERT_EQ(::read(marks[0], &mark, 1), 1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool seen = false;
    // Spins without sleeping, since a whole write could pass during a sleep. After three seconds
    // the child is killed anyway, and the round does not count as caught.
    while (!(seen = writing()) && std::chrono::steady_clock::now() < give_up) {
    }
    ::kill(pid, SIGKILL);
    caught += seen ? 1 : 0;
    int status = 0;
    // Once the child is reaped it can write no more, so the file read below is in its final state.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(marks[0]);
    const std::string now = read_file(file);
    ASSERT_TRUE(now == doc_a || now == doc_b) << now.size() << " bytes";
  }
  // Most kills must have hit a write under way, or the test proves little.
  EXPECT_GE(caught, 40);
}

TEST(History, AppendsLinesAndReadsThemBack) {
  CommandFixture fx;
  // No file yet reads as an empty history, not as a failure.
  EXPECT_EQ(fx.ok("history_read"), "");
  EXPECT_EQ(fx.ok("history_append", text_args("line", "a")), nullptr);
  EXPECT_EQ(fx.ok("history_append", text_args("line", "b")), nullptr);
  EXPECT_EQ(read_file(fx.data_dir() / "history.jsonl"), "a\nb\n");
  // Several points joined by line feeds get one line feed at the end.
  EXPECT_EQ(fx.ok("history_append", text_args("line", "c\nd")), nullptr);
  EXPECT_EQ(fx.ok("history_read"), "a\nb\nc\nd\n");

  EXPECT_EQ(fx.ok("history_replace", text_args("text", "x\n")), nullptr);
  EXPECT_EQ(fx.ok("history_read"), "x\n");
  EXPECT_EQ(fx.ok("history_replace", text_args("text", "")), nullptr);
  EXPECT_EQ(fx.ok("history_read"), "");
}

TEST(History, ATornLastLineIsSkippedAndNotGluedToTheNextAppend) {
  CommandFixture fx;
  const auto file = fx.data_dir() / "history.jsonl";
  const std::string good = R"({"at":1,"id":"c:5h","left":50})"
                           "\n";
  // A crash cut the last append short, in the middle of a two-byte character.
  write_file(file, good + "{\"at\":2,\"id\":\"\xC3");
  // The torn end is neither valid UTF-8 nor a whole JSON value, so only the good line comes back.
  EXPECT_EQ(fx.ok("history_read"), good);

  // The append sees that the file does not end in a line feed and puts one in first. Without it
  // the new point would be joined to the torn line and lost along with it.
  EXPECT_EQ(fx.ok("history_append", text_args("line", R"({"at":3})")), nullptr);
  EXPECT_EQ(read_file(file), good + "{\"at\":2,\"id\":\"\xC3\n{\"at\":3}\n");
  // The torn line is now a middle line: it alone is skipped, and the 90 days around it stay.
  EXPECT_EQ(fx.ok("history_read"), good + "{\"at\":3}\n");

  // A whole last line that lost only its line feed is kept.
  write_file(file, good + R"({"at":4})");
  EXPECT_EQ(fx.ok("history_read"), good + "{\"at\":4}\n");

  // Bad UTF-8 in a whole line still gives the empty text.
  write_file(file, "\xFF\xFE\n");
  EXPECT_EQ(fx.ok("history_read"), "");
}

TEST(History, ReadableHistoryTable) {
  struct Case {
    std::string_view text;
    std::string_view kept;
  };
  // A line ended by a line feed is checked only for UTF-8, which is why a bare a is kept. A last
  // line without one must also be a whole JSON value, and then gets its line feed. In the eighth
  // row the lone \xC3 goes together with its line feed, leaving "a\nb\n".
  const Case cases[] = {
      {"", ""},
      {"abc", ""},  // torn: not a whole JSON value
      {"a\n", "a\n"},
      {"a\nb", "a\n"},
      {"a\n\n", "a\n\n"},
      {"a\n{\"at\":1}", "a\n{\"at\":1}\n"},
      {"a\n{\"at\":", "a\n"},
      {"a\n\xC3\nb\n", "a\nb\n"},
      {"\xE2\x82\n\xE2\x82\xAC\n", "\xE2\x82\xAC\n"},
      {"a\n\"\xC3\"", "a\n"},  // whole JSON but not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readable_history(c.text), c.kept) << c.text;
  }
}

TEST(History, FailuresAreRejectedWithTheSystemText) {
  CommandFixture fx;
  // A folder in the place of the file makes opening it for writing fail, even with full rights.
  std::filesystem::create_directories(fx.data_dir() / "history.jsonl");
  EXPECT_THAT(fx.rejected("history_append", text_args("line", "a")),
              HasSubstr("could not open history.jsonl"));
  EXPECT_THAT(fx.rejected("history_replace", text_args("text", "a\n")),
              HasSubstr("could not write history.jsonl"));
  EXPECT_EQ(fx.ok("history_read"), "");

  // history_replace does not make the folder.
  CommandFixture fresh;
  // The data folder does not exist here, a case in which history_append succeeds by creating it.
  EXPECT_THAT(fresh.rejected("history_replace", text_args("text", "a\n")),
              HasSubstr("could not write history.jsonl"));
}

// An append never writes through a link, nor into a FIFO (whose buffer would fill and block).
TEST(History, AppendRefusesALinkAndAFifo) {
  CommandFixture fx;
  const auto file = fx.data_dir() / "history.jsonl";
  std::filesystem::create_directories(fx.data_dir());
  // The text in the link's target would change if the append followed the link.
  write_file(fx.root() / "victim", "kept");
  std::filesystem::create_symlink(fx.root() / "victim", file);
  EXPECT_THAT(fx.rejected("history_append", text_args("line", "a")),
              HasSubstr("could not open history.jsonl"));
  EXPECT_EQ(read_file(fx.root() / "victim"), "kept");

  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // Nobody has the other end of the FIFO open, so a plain blocking open would wait here for good.
  EXPECT_EQ(fx.rejected("history_append", text_args("line", "a")),
            "could not open history.jsonl: not a regular file");
  // And history_read gives the empty history at once.
  EXPECT_EQ(fx.ok("history_read"), "");
}

// Puts both values in unchecked, so that tests can also pass names the command must refuse.
std::string visibility_args(const char* id, const char* visibility) {
  return json::write(json::Json{{"id", id}, {"visibility", visibility}});
}

TEST(ProviderVisibility, SetsTheDocumentSlotsAndFlags) {
  struct Case {
    const char* id;
    const char* visibility;
    const char* before;  // settings.json, or null for none
    const char* after;
    const char* reply;
    std::vector<std::string> engine_calls;
  };
  // Other keys of the document survive, as lang does in the first row, but a providers value that
  // is not an object is replaced, as is a document that does not parse. Grok also has a flag of
  // its own at the top level: hide writes false and show writes true. The reply is the whole
  // providers object, so the third row returns the older grok entry too.
  const Case cases[] = {
      {"grok",
       "hide",
       R"({"lang":"de"})",
       R"({"grok":false,"lang":"de","providers":{"grok":"hide"}})",
       R"({"grok":"hide"})",
       {"clear 4", "spawn detached"}},
      {"grok",
       "show",
       nullptr,
       R"({"grok":true,"providers":{"grok":"show"}})",
       R"({"grok":"show"})",
       {"force 4", "spawn detached"}},
      {"claude",
       "show",
       R"({"providers":{"grok":"auto"}})",
       R"({"providers":{"claude":"show","grok":"auto"}})",
       R"({"claude":"show","grok":"auto"})",
       {"force read", "spawn detached"}},
      {"claude",
       "hide",
       R"({"providers":"junk"})",
       R"({"providers":{"claude":"hide"}})",
       R"({"claude":"hide"})",
       {"spawn detached"}},
      {"kiro",
       "auto",
       "\xEF\xBB\xBF{\"z\":1}",
       R"({"providers":{"kiro":"auto"},"z":1})",
       R"({"kiro":"auto"})",
       {"force 12", "spawn detached"}},
      {"codex",
       "hide",
       "{broken",
       R"({"providers":{"codex":"hide"}})",
       R"({"codex":"hide"})",
       {"spawn detached"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.visibility);
    // A new fixture for each row, so no file or recorded call carries over.
    CommandFixture fx;
    const auto file = fx.data_dir() / "settings.json";
    if (c.before) write_file(file, c.before);
    EXPECT_EQ(json::write(fx.ok("provider_visibility_set", visibility_args(c.id, c.visibility))),
              c.reply);
    EXPECT_EQ(read_file(file), c.after);
    EXPECT_EQ(fx.engine.calls(), c.engine_calls);
  }
}

TEST(ProviderVisibility, RejectsBeforeTouchingAnything) {
  CommandFixture fx;
  const auto file = fx.data_dir() / "settings.json";
  write_file(file, R"({"keep":true})");
  // Names are matched with exact case. When both are wrong the source is reported, as the next
  // check shows, and the short card id g is not taken as a source name.
  EXPECT_EQ(fx.rejected("provider_visibility_set", visibility_args("grok", "Hide")),
            "unknown visibility");
  EXPECT_EQ(fx.rejected("provider_visibility_set", visibility_args("Grok", "Hide")),
            "unknown source");
  EXPECT_EQ(fx.rejected("provider_visibility_set", visibility_args("g", "hide")), "unknown source");
  EXPECT_EQ(read_file(file), R"({"keep":true})");
  EXPECT_TRUE(fx.engine.calls().empty());
}

TEST(ProviderVisibility, KeepsADocumentThatIsNotAnObjectAsBad) {
  CommandFixture fx;
  const auto file = fx.data_dir() / "settings.json";
  // The array is not searched for settings: lang is not carried over, and the old text lives on
  // only in the .bad copy.
  write_file(file, R"([{"lang":"de"}])");
  EXPECT_EQ(json::write(fx.ok("provider_visibility_set", visibility_args("grok", "hide"))),
            R"({"grok":"hide"})");
  EXPECT_EQ(read_file(file), R"({"grok":false,"providers":{"grok":"hide"}})");
  EXPECT_EQ(read_file(fx.data_dir() / "settings.json.bad"), R"([{"lang":"de"}])");
}

TEST(ProviderVisibility, AFailedWriteChangesNoSlotAndStartsNoCycle) {
  CommandFixture fx;
  // The write to disk comes before the calls to the engine, so when it fails the engine has been
  // asked for nothing.
  std::filesystem::create_directories(fx.data_dir() / "settings.json");
  EXPECT_THAT(fx.rejected("provider_visibility_set", visibility_args("grok", "hide")),
              HasSubstr("settings.json"));
  EXPECT_TRUE(fx.engine.calls().empty());
}

TEST(EngineSwitches, GrokSetAccountsEnableAndAck) {
  CommandFixture fx;
  EXPECT_EQ(fx.ok("grok_set", R"({"on":true})"), nullptr);
  EXPECT_EQ(fx.ok("grok_set", R"({"on":false})"), nullptr);
  EXPECT_EQ(fx.engine.calls(), (std::vector<std::string>{"force 4", "spawn", "clear 4", "spawn"}));

  fx.engine.clear();
  // Accounts start out off, so this changes nothing and starts no cycle. Of the two switches to on
  // below, only the first is a change, hence a single spawn; switching off again clears the flag
  // without a spawn.
  EXPECT_EQ(fx.ok("accounts_enable", R"({"on":false})"), nullptr);
  EXPECT_TRUE(fx.engine.calls().empty());
  EXPECT_EQ(fx.ok("accounts_enable", R"({"on":true})"), nullptr);
  EXPECT_EQ(fx.ok("accounts_enable", R"({"on":true})"), nullptr);
  EXPECT_EQ(fx.engine.calls(), std::vector<std::string>{"spawn"});
  EXPECT_TRUE(fx.engine.accounts);
  EXPECT_EQ(fx.ok("accounts_enable", R"({"on":false})"), nullptr);
  EXPECT_FALSE(fx.engine.accounts);
  EXPECT_EQ(fx.engine.calls(), std::vector<std::string>{"spawn"});

  // Too large for 32 bits, so a narrowed value would show.
  EXPECT_EQ(fx.ok("ack", R"({"at":1700000000123})"), nullptr);
  EXPECT_EQ(fx.engine.last_ack, 1700000000123);
}

TEST(Notify, ShowsOrRecordsTheFailureAndAlwaysAnswersNull) {
  CommandFixture fx;
  EXPECT_EQ(fx.ok("notify", R"({"title":"T","body":"B"})"), nullptr);
  ASSERT_EQ(fx.notifier.shown().size(), 1u);
  EXPECT_EQ(fx.notifier.shown()[0], std::make_pair(std::string("T"), std::string("B")));
  EXPECT_TRUE(fx.noted().empty());

  // A notification that cannot be shown is not an error to the caller: the answer stays null and
  // the failure goes into the notes, with no stack and no place.
  fx.notifier.set_failing(true);
  EXPECT_EQ(fx.ok("notify", R"({"title":"T","body":"B"})"), nullptr);
  ASSERT_EQ(fx.noted().size(), 1u);
  EXPECT_EQ(fx.noted()[0].kind, "notify");
  EXPECT_EQ(fx.noted()[0].message, "notifications unavailable");
  EXPECT_EQ(fx.noted()[0].stack, "");
  EXPECT_FALSE(fx.noted()[0].place);

  // The server's refusal arrives after the answer, and is recorded the same way.
  fx.notifier.set_failing(false);
  EXPECT_EQ(fx.ok("notify", R"({"title":"T","body":"B"})"), nullptr);
  fx.notifier.fail_later("notifications unavailable: no server");
  // The notes are not cleared in between, so the late failure is the second entry.
  ASSERT_EQ(fx.noted().size(), 2u);
  EXPECT_EQ(fx.noted()[1].kind, "notify");
  EXPECT_EQ(fx.noted()[1].message, "notifications unavailable: no server");
}

}  // namespace
}  // namespace aviary::commands
