#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "runtime/runtime.h"
#include "support/eventually.h"
#include "support/scratch.h"

namespace aviary::providers::testing {

using namespace std::chrono_literals;

inline std::string fakes_dir() { return AVIARY_TEST_FAKES; }
inline std::string script(const std::string& name) {
  return std::string(AVIARY_TEST_SCRIPTS) + "/" + name;
}

// co_spawn needs a default-constructible result; Result has none.
template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> op) {
  co_return co_await std::move(op);
}

template <class T>
T await_on(rt::Runtime& rt, asio::awaitable<T> op) {
  return std::move(
      *asio::co_spawn(rt.executor(), as_optional(std::move(op)), asio::use_future).get());
}

// A home of its own with the fake tools first on PATH and no npm prefix to stumble on.
class ToolHome {
 public:
  ToolHome()
      : home_(scratch_.path() / "home"),
        home_env_("HOME", home_.string()),
        path_env_("PATH", fakes_dir() + ":/usr/bin:/bin"),
        npm_lower_("npm_config_prefix", std::nullopt),
        npm_upper_("NPM_CONFIG_PREFIX", (scratch_.path() / "npm").string()),
        xdg_data_("XDG_DATA_HOME", (home_ / ".local" / "share").string()) {
    std::filesystem::create_directories(home_);
  }

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path root() const { return scratch_.path(); }

  void put(const std::string& name, const std::string& text) {
    aviary::testing::write_file(home_ / name, text);
  }
  std::string get(const std::string& name) const {
    return aviary::testing::read_file(home_ / name);
  }
  // A pid the fake left in a file; 0 when it has not written one.
  int pid_in(const std::string& name) const {
    std::ifstream in(home_ / name);
    int pid = 0;
    in >> pid;
    return pid;
  }

 private:
  aviary::testing::ScratchDir scratch_;
  std::filesystem::path home_;
  aviary::testing::EnvGuard home_env_;
  aviary::testing::EnvGuard path_env_;
  aviary::testing::EnvGuard npm_lower_;
  aviary::testing::EnvGuard npm_upper_;
  aviary::testing::EnvGuard xdg_data_;
};

// Alive and not a zombie. An orphan is reaped by whoever adopted it, so a zombie counts as dead.
inline bool alive(int pid) {
  if (pid <= 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  auto paren = line.rfind(')');
  if (paren == std::string::npos || paren + 2 >= line.size()) return false;
  const char state = line[paren + 2];
  return state != 'Z' && state != 'X';
}

// SIGKILL is delivered at once, but the dying takes a moment.
using aviary::testing::eventually;

inline void make_executable(const std::filesystem::path& p, const std::string& body) {
  aviary::testing::write_file(p, body);
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

}  // namespace aviary::providers::testing
