/*
 * Checks how a terminal program is found and how a login command is started inside it. The tests
 * steer this through environment variables: PATH and TERMINAL decide which terminal is found, and
 * the FAKE_TERMINAL ones tell the fake terminal where to log and how to behave. The environment
 * belongs to the whole process, so changes are held in guards that put the old value back. The
 * opened program runs on after the call returns, so its files are polled for.
 */
#include "accounts/login_console.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accounts/account_fixture.h"
#include "providers/tool_fixture.h"
#include "support/scratch.h"

namespace aviary::accounts {
namespace {

namespace fs = std::filesystem;
using aviary::testing::EnvGuard;
using aviary::testing::read_file;
using aviary::testing::ScratchDir;
using providers::testing::eventually;
using providers::testing::fakes_dir;
using providers::testing::make_executable;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::nul_split;

class LoginConsole : public ::testing::Test {
 protected:
  fs::path log() const { return scratch_.path() / "terminal.log"; }
  fs::path bin() const { return scratch_.path() / "bin"; }

  ScratchDir scratch_;
  // Built from scratch_, so scratch_ has to stay declared above it: members are initialised in
  // declaration order.
  EnvGuard log_{"FAKE_TERMINAL_LOG", (scratch_.path() / "terminal.log").string()};
  // Unset here so that a value from the surrounding session cannot change the fake. A test that
  // needs one puts its own guard on top, which ends with the test body, before this one.
  EnvGuard run_{"FAKE_TERMINAL_RUN", std::nullopt};
  EnvGuard exit_{"FAKE_TERMINAL_EXIT", std::nullopt};
};

TEST_F(LoginConsole, TakesTheFirstTerminalThatExists) {
  fs::create_directories(bin());
  // The scratch folder becomes the whole PATH, so terminals installed on the machine cannot be
  // found and the first lookup has to come back empty.
  EnvGuard path("PATH", bin().string());
  EnvGuard terminal("TERMINAL", std::nullopt);
  EXPECT_EQ(find_terminal(), std::nullopt);

  // The terminal that should lose is created first, so the result shows the order of the list at
  // work and not the order of creation.
  make_executable(bin() / "xterm", "#!/bin/sh\n");
  make_executable(bin() / "konsole", "#!/bin/sh\n");
  auto found = find_terminal();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, (bin() / "konsole").string());
  EXPECT_EQ(found->run_flag, "-e");

  make_executable(bin() / "gnome-terminal", "#!/bin/sh\n");
  found = find_terminal();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, (bin() / "gnome-terminal").string());
  // The flag that precedes the command depends on the terminal: "--" here, "-e" for konsole.
  EXPECT_EQ(found->run_flag, "--");

  {
    // A bare name in TERMINAL is looked up in PATH and beats the list, though xterm ranks below
    // both others there.
    EnvGuard chosen("TERMINAL", "xterm");
    EXPECT_EQ(find_terminal()->path, (bin() / "xterm").string());
  }
  {
    // A TERMINAL that names nothing runnable falls back to the list.
    EnvGuard chosen("TERMINAL", (bin() / "missing").string());
    EXPECT_EQ(find_terminal()->path, (bin() / "gnome-terminal").string());
  }
}

TEST_F(LoginConsole, WithoutAnyTerminalRejectsClearly) {
  fs::create_directories(bin());
  EnvGuard path("PATH", bin().string());
  EnvGuard terminal("TERMINAL", std::nullopt);
  auto opened = open_login_console("/bin/true", {"login"}, std::nullopt);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), kNoTerminal);
}

// The old console went through a command interpreter that split such paths apart.
TEST_F(LoginConsole, PathsWithShellCharactersReachTheProgramWhole) {
  const fs::path odd = scratch_.path() / "a&b|c^d%e(f)g h;$x`y'z\"";
  const fs::path program = odd / "claude";
  const fs::path got = scratch_.path() / "program-args";
  // The script ends its arguments with NUL, so one holding spaces stays one item, and it writes
  // the .env file last, so that file's existence means the arguments are complete. The outputs lie
  // outside the odd folder because their path stands in single quotes in the script, and the odd
  // name holds such a quote.
  make_executable(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                               got.string() + "'\nprintf '%s' \"$CLAUDE_CONFIG_DIR\" > '" +
                               got.string() + ".env'\n");
  EnvGuard terminal("TERMINAL", fakes_dir() + "/terminal");
  EnvGuard run("FAKE_TERMINAL_RUN", "1");
  const std::string config = (odd / "accounts" / "claude-2").string();

  auto opened = open_login_console(program.string(), {"auth", "login", "--claudeai", "%PATH% & x"},
                                   providers::EnvPair{"CLAUDE_CONFIG_DIR", config});
  ASSERT_TRUE(opened.ok()) << opened.error();
  // The shell creates the .env file before printf fills it. Existence is enough for reading the
  // arguments, but the content needs the second wait at the end.
  ASSERT_TRUE(eventually([&] { return fs::exists(got.string() + ".env"); }));
  EXPECT_THAT(nul_split(read_file(log())),
              ElementsAre(fakes_dir() + "/terminal", "-e", program.string(), "auth", "login",
                          "--claudeai", "%PATH% & x"));
  EXPECT_THAT(nul_split(read_file(got)), ElementsAre("auth", "login", "--claudeai", "%PATH% & x"));
  ASSERT_TRUE(eventually([&] { return read_file(got.string() + ".env") == config; }));
}

TEST_F(LoginConsole, ATerminalThatFailsAtOnceIsReported) {
  EnvGuard terminal("TERMINAL", fakes_dir() + "/terminal");
  EnvGuard code("FAKE_TERMINAL_EXIT", "3");
  auto opened = open_login_console("/bin/true", {}, std::nullopt);
  ASSERT_FALSE(opened.ok());
  // The second "terminal" is the file name of the fake, so the doubled word is expected.
  EXPECT_THAT(opened.error(), HasSubstr("the terminal terminal failed (exit code 3)"));
}

TEST_F(LoginConsole, AVariableIsAddedOnlyWhenGiven) {
  EnvGuard terminal("TERMINAL", fakes_dir() + "/terminal");
  // Removed from this process first, since a child would otherwise inherit it and the empty value
  // below could not be expected.
  EnvGuard inherited("CODEX_HOME", std::nullopt);
  ASSERT_TRUE(open_login_console("/bin/true", {"login"}, std::nullopt).ok());
  ASSERT_TRUE(eventually([&] { return fs::exists(log().string() + ".env"); }));
  EXPECT_THAT(read_file(log().string() + ".env"), HasSubstr("CODEX_HOME=\n"));
  ASSERT_TRUE(
      open_login_console("/bin/true", {"login"}, providers::EnvPair{"CODEX_HOME", "/h/codex-2"})
          .ok());
  // The file is already there from the first call, so the wait has to look for the new content
  // instead of for existence.
  ASSERT_TRUE(eventually([&] {
    return read_file(log().string() + ".env").find("CODEX_HOME=/h/codex-2\n") != std::string::npos;
  }));
}

}  // namespace
}  // namespace aviary::accounts
