#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// What the file-reading targets share: a scratch home and data folder of their own per run, so
// that a reader's logs and kept-aside copies never reach the user's.
namespace aviary::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// libFuzzer ends a run without running exit handlers, so a run removes the folders of runs
// whose process is gone instead: each is named after its process id.
inline const std::filesystem::path& scratch_home() {
  static const std::filesystem::path home = [] {
    namespace fs = std::filesystem;
    // Memory-backed where there is one: the readers write, rename and sync files on every input.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? "/dev/shm" : fs::temp_directory_path();
    constexpr std::string_view kPrefix = "aviary-fuzz-";
    for (const auto& entry : fs::directory_iterator(base, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(kPrefix, 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + kPrefix.size(), nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        fs::remove_all(entry.path(), ec);
      }
    }
    const fs::path made = base / (std::string(kPrefix) + std::to_string(::getpid()));
    fs::remove_all(made, ec);
    fs::create_directories(made);
    for (const char* name :
         {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      ::setenv(name, made.c_str(), 1);
    }
    return made;
  }();
  return home;
}

// The data folder inside the scratch home.
inline const std::filesystem::path& scratch_data() {
  static const std::filesystem::path data = [] {
    auto d = scratch_home() / "data";
    std::filesystem::create_directories(d);
    return d;
  }();
  return data;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  check(out.good());
}

// The input as the file `name` of the scratch data folder; gives the input's bytes.
inline std::string_view put_data_file(std::string_view name, const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  write_file(scratch_data() / name, bytes);
  return bytes;
}

// The part of `bytes` before the first NUL, and the rest after it.
inline std::pair<std::string_view, std::string_view> cut_at_nul(std::string_view bytes) {
  const auto cut = bytes.find('\0');
  if (cut == std::string_view::npos) return {bytes, {}};
  return {bytes.substr(0, cut), bytes.substr(cut + 1)};
}

}  // namespace aviary::fuzz
