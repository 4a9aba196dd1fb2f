/*
 * Checks how the Linux folders are worked out from HOME and the XDG variables, with each variable
 * set or unset by a guard for the length of a scope. The guards must be in place before a folder
 * is asked for, since the answer depends on the environment at that moment.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace aviary::platform {
namespace {

using testing::EnvGuard;

TEST(LinuxPaths, FoldersFollowTheXdgVariables) {
  EnvGuard home("HOME", "/home/wren");
  EnvGuard data("XDG_DATA_HOME", "/srv/data");
  EnvGuard state("XDG_STATE_HOME", "/srv/state");
  EnvGuard config("XDG_CONFIG_HOME", "/srv/config");
  EnvGuard runtime("XDG_RUNTIME_DIR", "/run/user/1000");
  auto& p = system_paths();
  EXPECT_EQ(p.home(), std::filesystem::path("/home/wren"));
  EXPECT_EQ(p.data_dir(), std::filesystem::path("/srv/data/com.fenwold.brimwick.aviary"));
  EXPECT_EQ(p.logs_dir(), std::filesystem::path("/srv/state/Brimwick Aviary/Logs"));
  EXPECT_EQ(p.config_dir(), std::filesystem::path("/srv/config"));
  EXPECT_EQ(p.runtime_dir(), std::filesystem::path("/run/user/1000"));
}

TEST(LinuxPaths, UnsetOrRelativeXdgVariablesFallBackToTheHomeDefaults) {
  EnvGuard home("HOME", "/home/wren");
  EnvGuard data("XDG_DATA_HOME", std::nullopt);
  // A relative path and an empty string both count as unset, so neither can place a folder
  // relative to the current directory.
  EnvGuard state("XDG_STATE_HOME", "relative/state");
  EnvGuard config("XDG_CONFIG_HOME", "");
  auto& p = system_paths();
  EXPECT_EQ(p.data_dir(),
            std::filesystem::path("/home/wren/.local/share/com.fenwold.brimwick.aviary"));
  EXPECT_EQ(p.logs_dir(), std::filesystem::path("/home/wren/.local/state/Brimwick Aviary/Logs"));
  EXPECT_EQ(p.config_dir(), std::filesystem::path("/home/wren/.config"));
}

TEST(LinuxPaths, WithoutXdgRuntimeDirTheRuntimeFolderIsOursUnderTheCache) {
  EnvGuard home("HOME", "/home/wren");
  EnvGuard runtime("XDG_RUNTIME_DIR", std::nullopt);
  EnvGuard cache("XDG_CACHE_HOME", std::nullopt);
  auto& p = system_paths();
  EXPECT_EQ(p.runtime_dir(),
            std::filesystem::path("/home/wren/.cache/com.fenwold.brimwick.aviary/run"));
  // The paths object was obtained before this change and still sees it, so the variable is read on
  // each call and not kept.
  EnvGuard own_cache("XDG_CACHE_HOME", "/srv/cache");
  EXPECT_EQ(p.runtime_dir(), std::filesystem::path("/srv/cache/com.fenwold.brimwick.aviary/run"));
}

TEST(LinuxPaths, EmptyOrNonUtf8HomeFallsBackToThePasswdEntry) {
  EnvGuard data("XDG_DATA_HOME", std::nullopt);
  std::optional<std::filesystem::path> from_passwd;
  {
    // The passwd home differs between machines, so the expected value is taken from a lookup with
    // HOME unset. The scope ends the guard before the loop sets its own.
    EnvGuard home("HOME", std::nullopt);
    from_passwd = system_paths().home();
  }
  for (const char* value : {"", "/home/\xff\xfe"}) {
    EnvGuard home("HOME", std::string(value));
    EXPECT_EQ(system_paths().home(), from_passwd) << "HOME=" << value;
  }
}

}  // namespace
}  // namespace aviary::platform
