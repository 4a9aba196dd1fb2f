/*
 * Works out the user's folders from environment variables, falling back to places under the home
 * folder. Nothing is cached and nothing is created: each call reads the environment anew and
 * returns a path that may not exist. The folders for data, logs and config all go through
 * base_dir(), which yields nothing when neither the variable nor a home is usable, while
 * runtime_dir() and temp_dir() always have an answer.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/identity.h"
#include "util/text.h"

namespace aviary::platform {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // Set but empty counts as unset.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// The XDG rules: a variable counts only when it holds an absolute path.
std::optional<fs::path> xdg_dir(const char* name) {
  auto v = env_text(name);
  if (!v || (*v)[0] != '/') return std::nullopt;
  return fs::path(*v);
}

std::optional<fs::path> passwd_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, hence the fixed size. The strings in entry
  // point into this buffer, so it must live until pw_dir has been copied.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no record, so both are checked.
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  std::string dir = found->pw_dir;
  if (!text::is_valid_utf8(dir)) return std::nullopt;
  return fs::path(dir);
}

class LinuxPaths final : public Paths {
 public:
  std::optional<fs::path> home() const override {
    // Paths go into texts shown and logged, so a home that is not UTF-8 is not used.
    if (auto h = env_text("HOME"); h && text::is_valid_utf8(*h)) return fs::path(*h);
    return passwd_home();
  }

  std::optional<fs::path> data_dir() const override {
    auto base = base_dir("XDG_DATA_HOME", ".local/share");
    if (!base) return std::nullopt;
    return *base / identity::kIdentifier;
  }

  std::optional<fs::path> logs_dir() const override {
    auto base = base_dir("XDG_STATE_HOME", ".local/state");
    if (!base) return std::nullopt;
    return *base / identity::kProductName / "Logs";
  }

  std::optional<fs::path> config_dir() const override {
    return base_dir("XDG_CONFIG_HOME", ".config");
  }

  fs::path runtime_dir() const override {
    if (auto d = xdg_dir("XDG_RUNTIME_DIR")) return *d;
    // Never a fixed name in the shared temporary folder: another user could plant it.
    if (auto cache = base_dir("XDG_CACHE_HOME", ".cache")) return *cache / identity::kIdentifier / "run";
    // Reached only without a usable variable or home; the user id keeps the names of different
    // users apart.
    return temp_dir() / (std::string(identity::kIdentifier) + "-" + std::to_string(::geteuid()));
  }

  fs::path temp_dir() const override {
    if (auto d = xdg_dir("TMPDIR")) return *d;
    return "/tmp";
  }

 private:
  std::optional<fs::path> base_dir(const char* variable, const char* under_home) const {
    // With XDG_DATA_HOME=/srv/x, data_dir() is /srv/x plus the identifier; with the relative value
    // "x" the variable is ignored and .local/share under the home is used.
    if (auto d = xdg_dir(variable)) return d;
    auto h = home();
    if (!h) return std::nullopt;
    return *h / under_home;
  }
};

}  // namespace

Paths& system_paths() {
  static LinuxPaths paths;
  return paths;
}

}  // namespace aviary::platform
