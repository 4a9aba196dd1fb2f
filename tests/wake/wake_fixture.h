#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "providers/tool_fixture.h"
#include "support/scratch.h"

namespace aviary::wake::testing {

using aviary::providers::testing::alive;
using aviary::providers::testing::await_on;
using aviary::providers::testing::eventually;
using aviary::providers::testing::fakes_dir;

// What one run of a fake left in $HOME/wake-runs/<tool>.<pid>/.
struct FakeRun {
  std::string tool;
  int pid = 0;
  std::vector<std::string> args;
  std::string env;
  std::string cwd;
  std::filesystem::path dir;

  bool has_env(const std::string& line) const {
    return ("\n" + env).find("\n" + line + "\n") != std::string::npos;
  }
};

// A home with private runtime, cache and state folders, the fakes' run records in it, and the
// poll log.
class WakeHome : public aviary::providers::testing::ToolHome {
 public:
  WakeHome()
      : runtime_(root() / "run"),
        runtime_env_("XDG_RUNTIME_DIR", runtime_.string()),
        cache_env_("XDG_CACHE_HOME", (root() / "cache").string()),
        state_env_("XDG_STATE_HOME", (root() / "state").string()),
        codex_home_env_("CODEX_HOME", std::nullopt),
        claude_dir_env_("CLAUDE_CONFIG_DIR", std::nullopt) {
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
  }

  std::string fake(const std::string& name) const {
    return fakes_dir() + (name == "agy" ? "/wake/" : "/") + name;
  }
  std::filesystem::path runtime() const { return runtime_; }

  // Every run of `tool` so far, oldest first.
  std::vector<FakeRun> runs(const std::string& tool) const {
    std::vector<FakeRun> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(home() / "wake-runs", ec)) {
      const auto name = e.path().filename().string();
      if (!e.is_directory() || !name.starts_with(tool + ".")) continue;
      FakeRun run;
      run.tool = tool;
      run.pid = std::atoi(name.substr(tool.size() + 1).c_str());
      run.dir = e.path();
      const auto args = aviary::testing::read_file(e.path() / "args");
      std::size_t start = 0;
      while (start < args.size()) {
        const auto nl = args.find('\n', start);
        run.args.push_back(args.substr(start, nl - start));
        start = nl + 1;
      }
      run.env = aviary::testing::read_file(e.path() / "env");
      run.cwd = aviary::testing::read_file(e.path() / "cwd");
      if (!run.cwd.empty() && run.cwd.back() == '\n') run.cwd.pop_back();
      out.push_back(std::move(run));
    }
    std::sort(out.begin(), out.end(), [](const FakeRun& a, const FakeRun& b) {
      return std::filesystem::last_write_time(a.dir / "args") <
             std::filesystem::last_write_time(b.dir / "args");
    });
    return out;
  }
  std::size_t run_count() const {
    std::size_t n = 0;
    for (const char* tool : {"claude", "codex", "agy"}) n += runs(tool).size();
    return n;
  }

  std::string poll_log() const {
    auto dir = platform::system_paths().logs_dir();
    return dir ? aviary::testing::read_file(*dir / "poll.log") : std::string();
  }

 private:
  std::filesystem::path runtime_;
  aviary::testing::EnvGuard runtime_env_;
  aviary::testing::EnvGuard cache_env_;
  aviary::testing::EnvGuard state_env_;
  aviary::testing::EnvGuard codex_home_env_;
  aviary::testing::EnvGuard claude_dir_env_;
};

}  // namespace aviary::wake::testing
