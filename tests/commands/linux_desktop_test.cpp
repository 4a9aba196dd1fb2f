/*
 * Checks the Linux opener, start at login and idle time against real processes and files. For the
 * opener tests a scratch folder is the whole PATH, so a helper exists only once a test puts it
 * there. Helpers run on after the opener has answered, so the tests poll for the record a helper
 * writes or for its line in the poll log, which XDG_STATE_HOME moves into the scratch folder. The
 * autostart tests read and edit a desktop entry below a fake configuration folder.
 */
#include "platform/linux/desktop.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_paths.h"
#include "runtime/identity.h"
#include "support/eventually.h"
#include "support/fd_list.h"
#include "support/scratch.h"

namespace aviary::platform {
namespace {

using aviary::testing::EnvGuard;
using aviary::testing::read_file;
using aviary::testing::ScratchDir;
using aviary::testing::write_file;
using ::testing::HasSubstr;

// A folder for PATH holding `name`: a script that writes its arguments, one per line and then
// "end", to the file named by AVIARY_OPENED and exits with AVIARY_OPEN_EXIT (0 when unset). Only
// shell builtins, since PATH holds nothing else.
void fake_tool(const std::filesystem::path& bin, const std::string& name) {
  const auto path = bin / name;
  // The arguments and "end" share one redirection, and "end" comes last, so a reader that sees it
  // knows the record is complete.
  write_file(path,
             "#!/bin/sh\n"
             "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo end; } > \"$AVIARY_OPENED\"\n"
             "echo 'no handler here' >&2\n"
             "exit \"${AVIARY_OPEN_EXIT:-0}\"\n");
  ::chmod(path.c_str(), 0755);
}

// The helper runs on its own; its record shows up shortly after.
std::string wait_for(const std::filesystem::path& file) {
  for (int i = 0; i < 3000; ++i) {
    std::string text = read_file(file);
    // Cuts off the four characters of "end\n". A helper run without arguments therefore gives an
    // empty text, which stays distinct from "<no record>".
    if (text.ends_with("end\n")) return text.substr(0, text.size() - 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return "<no record>";
}

// The file's text once it holds a whole line; waits up to a minute for it.
std::string first_line_of(const std::filesystem::path& file) {
  std::string text;
  // Stops at the first newline and not at the first content, so a half-written line is not taken
  // for the whole.
  for (int i = 0; i < 60000 && text.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    text = read_file(file);
  }
  return text;
}

class LinuxOpenerTest : public ::testing::Test {
 protected:
  // The guards start out empty because the values they set depend on folders that SetUp works out.
  LinuxOpenerTest()
      : path_(nullptr, std::nullopt),
        opened_(nullptr, std::nullopt),
        exit_(nullptr, std::nullopt) {}
  void SetUp() override {
    bin_ = scratch_ / "bin";
    std::filesystem::create_directories(bin_);
    record_ = scratch_ / "opened";
    path_.emplace("PATH", bin_.string());
    opened_.emplace("AVIARY_OPENED", record_.string());
    exit_.emplace("AVIARY_OPEN_EXIT", std::nullopt);
    opener_ = make_linux_opener(system_processes());
  }

  // Holds an environment guard that can be set late and replaced within a test.
  struct Env {
    Env(std::nullptr_t, std::nullopt_t) {}
    // Suppose a variable was unset, the old guard set it to "a" and the new one wants "3". Without
    // the reset, the new guard would save "a" and set "3", and then the old guard's destruction
    // would unset the variable again, losing the "3".
    void emplace(const char* name, std::optional<std::string> v) {
      guard.reset();  // the old guard restores first, then the new one saves
      guard = std::make_unique<EnvGuard>(name, std::move(v));
    }
    std::unique_ptr<EnvGuard> guard;
  };

  // Declared first and so destroyed last, after the guards have put the environment back.
  ScratchDir scratch_;
  std::filesystem::path bin_;
  std::filesystem::path record_;
  Env path_;
  Env opened_;
  Env exit_;
  std::unique_ptr<Opener> opener_;
};

TEST_F(LinuxOpenerTest, HandsLinksToXdgOpenAsOneArgument) {
  fake_tool(bin_, "xdg-open");
  // Has a space, an ampersand and a command substitution. A shell on the way would split the link
  // or create the file in /tmp, while the record has to show it whole on one line.
  const std::string link = "https://example.test/a b?x=1&y=$(touch /tmp/h-c2-pwned)";
  ASSERT_TRUE(opener_->open_url(link).ok());
  EXPECT_EQ(wait_for(record_), link + "\n");
  EXPECT_FALSE(std::filesystem::exists("/tmp/h-c2-pwned"));

  // The old record has to go first, or wait_for would find it complete and return the previous
  // link at once.
  std::filesystem::remove(record_);
  ASSERT_TRUE(opener_->open_url("mailto:support@example.test").ok());
  EXPECT_EQ(wait_for(record_), "mailto:support@example.test\n");
}

// The helper lists its own descriptors: none of ours (the web engine's among them) reaches it.
TEST_F(LinuxOpenerTest, TheHelperGetsOnlyTheStandardStreams) {
  aviary::testing::LeakyDescriptors leaks;
  ASSERT_TRUE(leaks.ok());
  // The listing program is linked under the name the opener looks for in PATH, so it is started
  // just as the real helper would be, and it reports to the file named by AVIARY_FD_LIST.
  std::filesystem::create_symlink(AVIARY_LIST_FDS, bin_ / "xdg-open");
  const auto report = scratch_ / "fds";
  EnvGuard to("AVIARY_FD_LIST", report.string());
  ASSERT_TRUE(opener_->open_url("https://example.test").ok());
  ASSERT_TRUE(aviary::testing::eventually([&] { return std::filesystem::exists(report); },
                                          std::chrono::seconds(60)));
  const auto seen = aviary::testing::parse_fd_list(read_file(report));
  EXPECT_EQ(seen.fds, aviary::testing::kStdioOnly) << seen.text;
}

TEST_F(LinuxOpenerTest, RefusesOtherKindsOfLinksWithoutRunningAnything) {
  fake_tool(bin_, "xdg-open");
  // "--help" would reach xdg-open as an option instead of a link. A file: link is refused too,
  // although a plain absolute path is opened.
  for (const char* bad : {"--help", "file:///etc/passwd", "javascript:alert(1)", "", "ftp://x"}) {
    auto opened = opener_->open_url(bad);
    ASSERT_FALSE(opened.ok()) << bad;
    EXPECT_THAT(opened.error(), HasSubstr("links of this kind are not opened")) << bad;
  }
  // A helper started by mistake would write its record a little later, so checking at once would
  // prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::filesystem::exists(record_));
}

TEST_F(LinuxOpenerTest, ReportsAMissingOrFailingHelper) {
  // The folder is still empty. The same opener finds the tool further down, so the search takes
  // place when a link is opened and not when the opener is made.
  auto missing = opener_->open_url("https://example.test");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error(), HasSubstr("xdg-open was not found"));

  // A helper's failure shows only when it exits, after the answer: the poll log has it.
  fake_tool(bin_, "xdg-open");
  exit_.emplace("AVIARY_OPEN_EXIT", "3");
  // Gives the log a fresh place, so that its first line is the one this test causes.
  EnvGuard state("XDG_STATE_HOME", (scratch_ / "state").string());
  ASSERT_TRUE(opener_->open_url("https://example.test").ok());
  const auto log = scratch_ / "state" / identity::kProductName / "Logs" / "poll.log";
  const std::string logged = first_line_of(log);
  EXPECT_THAT(logged, HasSubstr(" could not open with xdg-open (exit code 3)\n"));
}

TEST_F(LinuxOpenerTest, AnswersAtOnceWhileTheHelperIsStillRunning) {
  EnvGuard state("XDG_STATE_HOME", (scratch_ / "state").string());
  const auto path = bin_ / "xdg-open";
  const auto pid_file = scratch_ / "helper-pid";
  // exec replaces the shell but keeps its process id, so the id written to the file is that of the
  // sleeping process. sleep needs its full path because PATH holds nothing but the scratch folder.
  write_file(path, "#!/bin/sh\necho $$ > \"" + pid_file.string() + "\"\nexec /bin/sleep 30\n");
  ::chmod(path.c_str(), 0755);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(opener_->open_url("https://example.test").ok());
  // The helper sleeps for 30 seconds, so an opener that waited for it to exit would miss this
  // limit by far.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));

  // The helper lives on by itself; the test ends it by its id.
  int pid = 0;
  for (int i = 0; i < 60000 && pid == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string text = read_file(pid_file);
    // Converts only a whole line: a partial read of "1234\n" could give 12, the id of some other
    // process.
    if (text.ends_with("\n")) pid = std::stoi(text);
  }
  // Has to stop the test at 0, because kill with an id of 0 signals the caller's own process
  // group.
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::getsid(pid), pid);  // a session of its own
  ::kill(pid, SIGKILL);
  // Its reaping thread reports the end; the test waits for it, so that the thread is done before
  // the process exits.
  const auto log = scratch_ / "state" / identity::kProductName / "Logs" / "poll.log";
  const std::string logged = first_line_of(log);
  EXPECT_THAT(logged, HasSubstr(" could not open with xdg-open (signal 9)\n"));
}

TEST_F(LinuxOpenerTest, StartsAnExecutableAndOpensOtherFiles) {
  const auto app = scratch_ / "apps" / "antigravity";
  fake_tool(scratch_ / "apps", "antigravity");
  // An executable path is run itself, without arguments, hence the empty record. xdg-open is not
  // in the folder yet, so it cannot have written this.
  ASSERT_TRUE(opener_->open_url(app.string()).ok());
  EXPECT_EQ(wait_for(record_), "");

  std::filesystem::remove(record_);
  fake_tool(bin_, "xdg-open");
  // Has no execute permission, so the path is handed to xdg-open instead of being run.
  const auto doc = scratch_ / "notes.txt";
  write_file(doc, "x");
  ASSERT_TRUE(opener_->open_url(doc.string()).ok());
  EXPECT_EQ(wait_for(record_), doc.string() + "\n");

  std::filesystem::remove(record_);
  ASSERT_TRUE(opener_->reveal(doc).ok());
  // Revealing a file opens the folder that contains it.
  EXPECT_EQ(wait_for(record_), scratch_.path().string() + "\n");
  EXPECT_FALSE(opener_->reveal("relative/notes.txt").ok());
}

TEST_F(LinuxOpenerTest, OpensTheDesktopsNotificationSettings) {
  // Not a link to pass on: the opener looks for a settings program itself and gives it the page's
  // own name as the argument.
  auto none = opener_->open_url("settings:notifications");
  ASSERT_FALSE(none.ok());
  EXPECT_THAT(none.error(), HasSubstr("no notification settings app"));
  fake_tool(bin_, "systemsettings");
  ASSERT_TRUE(opener_->open_url("settings:notifications").ok());
  EXPECT_EQ(wait_for(record_), "kcm_notifications\n");
}

TEST(LinuxAutostart, WritesChecksAndRemovesTheEntry) {
  ScratchDir scratch;
  FakePaths paths(scratch.path());
  const std::filesystem::path exe = "/opt/Brimwick Aviary/brimwick-aviary";
  auto autostart = make_linux_autostart(paths, exe);
  const auto entry = *paths.config_dir() / "autostart" / "com.fenwold.brimwick.aviary.desktop";

  // A missing entry means switched off and is not an error, so success and value are checked
  // separately.
  ASSERT_TRUE(autostart->is_enabled().ok());
  EXPECT_FALSE(*autostart->is_enabled());
  ASSERT_TRUE(autostart->enable().ok());
  EXPECT_TRUE(*autostart->is_enabled());
  EXPECT_EQ(read_file(entry),
            "[Desktop Entry]\nType=Application\nName=Brimwick Aviary\n"
            "Exec=\"/opt/Brimwick Aviary/brimwick-aviary\"\nIcon=brimwick-aviary\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // Switched off in the desktop's own settings.
  write_file(entry, read_file(entry) + "Hidden=true\n");
  // The entry still exists and still says X-GNOME-Autostart-enabled=true, but Hidden=true wins.
  EXPECT_FALSE(*autostart->is_enabled());
  ASSERT_TRUE(autostart->disable().ok());
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Disabling what is already gone counts as success.
  EXPECT_TRUE(autostart->disable().ok());
}

TEST(LinuxAutostart, AnEnabledEntryFollowsTheProgramWhenItMoves) {
  ScratchDir scratch;
  FakePaths paths(scratch.path());
  const auto entry = *paths.config_dir() / "autostart" / "com.fenwold.brimwick.aviary.desktop";
  // Nothing to keep in step while start at login is off.
  ASSERT_TRUE(make_linux_autostart(paths, "/opt/old/brimwick-aviary")->keep_in_step().ok());
  EXPECT_FALSE(std::filesystem::exists(entry));

  ASSERT_TRUE(make_linux_autostart(paths, "/opt/old/brimwick-aviary")->enable().ok());
  // Writing the same text again would still move this time, so keep_in_step has to compare before
  // it writes.
  const auto mtime = std::filesystem::last_write_time(entry);
  ASSERT_TRUE(make_linux_autostart(paths, "/opt/old/brimwick-aviary")->keep_in_step().ok());
  EXPECT_EQ(std::filesystem::last_write_time(entry), mtime)
      << "an entry already right is left alone";

  // A new object with another path stands for the program after a move. What it knows of the
  // earlier state comes from the entry file. This path has no space and so is written without
  // quotes.
  ASSERT_TRUE(make_linux_autostart(paths, "/opt/new/brimwick-aviary")->keep_in_step().ok());
  EXPECT_THAT(read_file(entry), HasSubstr("Exec=/opt/new/brimwick-aviary\n"));

  // Switched off in the desktop's settings: the user's choice stays.
  write_file(entry, read_file(entry) + "Hidden=true\n");
  const std::string off = read_file(entry);
  ASSERT_TRUE(make_linux_autostart(paths, "/opt/third/brimwick-aviary")->keep_in_step().ok());
  // The whole text is compared, so the Exec line has to keep the path below /opt/new as well.
  EXPECT_EQ(read_file(entry), off);
}

TEST(LinuxAutostart, TheTargetIsTheInstalledLauncherWhenThereIsOne) {
  const std::filesystem::path build = "/src/aviary/build/dev/src/shell/brimwick-aviary";
  const std::filesystem::path home = "/home/wren";
  const std::filesystem::path user = "/home/wren/.local/bin/brimwick-aviary";
  const std::filesystem::path package = "/usr/bin/brimwick-aviary";
  struct Case {
    const char* name;
    // The paths that count as runnable; the predicate below looks here instead of at the file
    // system.
    std::vector<std::filesystem::path> programs;
    std::optional<std::filesystem::path> home;
    std::filesystem::path want;
  };
  // The per-user launcher wins over the package's. Without a home folder its path cannot be
  // formed, so it is passed over even though it is listed, and the running program itself is the
  // answer.
  const Case cases[] = {
      {"nothing installed", {}, home, build},
      {"per-user launcher", {user, package}, home, user},
      {"package only", {package}, home, package},
      {"no home", {user}, std::nullopt, build},
  };
  for (const auto& c : cases) {
    auto is_program = [&](const std::filesystem::path& p) {
      return std::find(c.programs.begin(), c.programs.end(), p) != c.programs.end();
    };
    EXPECT_EQ(autostart_target(build, c.home, is_program), c.want) << c.name;
  }
}

TEST(LinuxAutostart, QuotesTheExecLineAndRefusesPathsItCannotHold) {
  // A percent sign is doubled, since a single one starts a field code in an Exec line. Quotes,
  // dollar signs and backslashes need a quoted path and are escaped twice, once for the quoting
  // and once for the entry's string format: one backslash becomes two and then four, and a dollar
  // sign ends up with two backslashes before it.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/brimwick-aviary", "Exec=/usr/bin/brimwick-aviary\n"},
      {"/opt/100%/aviary", "Exec=/opt/100%%/aviary\n"},
      {"/opt/a\"b$c/aviary", "Exec=\"/opt/a\\\\\"b\\\\$c/aviary\"\n"},
      {"/opt/back\\slash/aviary", "Exec=\"/opt/back\\\\\\\\slash/aviary\"\n"},
  };
  for (const auto& [exe, line] : cases) {
    EXPECT_THAT(autostart_entry_text(exe), HasSubstr(line)) << exe;
  }

  ScratchDir scratch;
  FakePaths paths(scratch.path());
  EXPECT_FALSE(make_linux_autostart(paths, "relative/aviary")->enable().ok());
  // A line break would end the Exec line early and turn the rest of the path into a line of its
  // own.
  EXPECT_FALSE(make_linux_autostart(paths, "/opt/new\nline")->enable().ok());
  paths.set_home_missing(true);
  auto no_home = make_linux_autostart(paths, "/usr/bin/aviary");
  EXPECT_FALSE(no_home->enable().ok());
  // Without a home folder there is no place to look, so the answer is an error and not "off".
  EXPECT_FALSE(no_home->is_enabled().ok());
}

TEST(LinuxIdle, AsksTheXServerOrFails) {
  {
    // The inner block puts DISPLAY back before the check below reads it.
    EnvGuard no_display("DISPLAY", std::nullopt);
    auto idle = make_linux_idle();
    auto ms = idle->idle_millis();
    ASSERT_FALSE(ms.ok());
    EXPECT_EQ(ms.error(), "no X display");
  }
  // Comes after the part that needs no X server, so that part runs in any session.
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X server in this session";
  auto idle = make_linux_idle();
  auto first = idle->idle_millis();
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = idle->idle_millis();
  ASSERT_TRUE(second.ok());
  // The limit is 2 to the power of 32 milliseconds, about 49.7 days. A small negative number
  // turned into a 64-bit unsigned one would lie far above it.
  EXPECT_LT(*first, 0x100000000ull);
}

}  // namespace
}  // namespace aviary::platform
