#include "platform/poll_log.h"

#include <unistd.h>

#include <system_error>

#include "util/files.h"

namespace aviary::platform {

namespace fs = std::filesystem;

void poll_log(std::string_view message) { poll_log(system_paths(), system_clock(), message); }

void poll_log(const Paths& paths, const Clock& clock, std::string_view message) {
  auto dir = paths.logs_dir();
  if (!dir) return;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  // A link at the log's name is not ours to write through: the line is lost instead.
  auto opened = files::open_append(*dir / "poll.log");
  if (!opened) return;
  const int fd = *opened;
  std::string line = std::to_string(clock.unix_millis() / 1000);
  line += ' ';
  line += message;
  line += '\n';
  // One write per line, so that lines of concurrent callers do not interleave.
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

}  // namespace aviary::platform
