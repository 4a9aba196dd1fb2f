#pragma once

#include <filesystem>
#include <optional>

namespace aviary::platform {

// Where the program keeps and finds things. The Linux implementation reads the environment on
// every call, so a changed HOME or XDG variable is seen at once.
class Paths {
 public:
  virtual ~Paths() = default;
  // HOME when set and not empty, else the passwd entry's home; none when neither gives one.
  virtual std::optional<std::filesystem::path> home() const = 0;
  // The application data folder: $XDG_DATA_HOME/<identifier>. None without a home.
  virtual std::optional<std::filesystem::path> data_dir() const = 0;
  // The folder of poll.log: $XDG_STATE_HOME/<product>/Logs. None without a home.
  virtual std::optional<std::filesystem::path> logs_dir() const = 0;
  // $XDG_CONFIG_HOME, for the autostart entry. None without a home.
  virtual std::optional<std::filesystem::path> config_dir() const = 0;
  // $XDG_RUNTIME_DIR when set, else <cache>/<identifier>/run, else (no home) a folder named with
  // our user id in the temporary folder. Callers make it private (private_dir.h) before use.
  virtual std::filesystem::path runtime_dir() const = 0;
  virtual std::filesystem::path temp_dir() const = 0;
};

Paths& system_paths();

}  // namespace aviary::platform
