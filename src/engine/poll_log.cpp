/*
 * Writes lines to the poll log and finds executables for the engine. Nothing is kept between
 * calls: each log line opens, appends to and closes the file, and each search looks at the disk
 * again. find_on_path tries fixed paths first and then hands each PATH folder to
 * first_existing_candidate.
 */
#include "engine/poll_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "util/text.h"

namespace aviary::engine {

namespace fs = std::filesystem;

void poll_log(std::string_view message) {
  poll_log(platform::system_paths(), platform::system_clock(), message);
}

void poll_log(const platform::Paths& paths, const platform::Clock& clock,
              std::string_view message) {
  auto dir = paths.logs_dir();
  if (!dir) return;
  std::error_code ec;
  // An error here is not looked at, since the open below fails as well when the folder is missing.
  fs::create_directories(*dir, ec);
  int fd = ::open((*dir / "poll.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = std::to_string(clock.unix_millis() / 1000);
  line += ' ';
  line += message;
  line += '\n';
  // One write per line, so that lines of concurrent callers do not interleave.
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

std::optional<std::string> home_dir() {
  auto h = platform::system_paths().home();
  if (!h) return std::nullopt;
  return h->string();
}

std::optional<fs::path> first_existing_candidate(const fs::path& folder,
                                                 const std::vector<std::string>& names) {
  for (const auto& name : names) {
    fs::path candidate = folder / name;
    std::error_code ec;
    // The file type is tested too, because a folder normally passes the X_OK test.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_on_path(const std::vector<std::string>& known_paths,
                                        const std::vector<std::string>& names) {
  for (const auto& known : known_paths) {
    std::error_code ec;
    if (!known.empty() && fs::exists(known, ec)) return known;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    // Without a further colon the count is npos, which takes the whole rest. "/usr/bin:/bin" gives
    // "/usr/bin", then "/bin", and the loop ends after that last entry.
    std::string_view folder = rest.substr(0, colon);
    // Empty and relative entries name the current folder; a tool is never taken from there.
    if (!folder.empty() && folder.front() == '/') {
      if (auto hit = first_existing_candidate(fs::path(folder), names)) {
        return text::decode_utf8_lossy(hit->string());
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace aviary::engine
