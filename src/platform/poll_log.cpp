#include "platform/poll_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace aviary::platform {

namespace fs = std::filesystem;

void poll_log(std::string_view message) { poll_log(system_paths(), system_clock(), message); }

void poll_log(const Paths& paths, const Clock& clock, std::string_view message) {
  auto dir = paths.logs_dir();
  if (!dir) return;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  // A link at the log's name is not ours to write through: the line is lost instead.
  int fd = ::open((*dir / "poll.log").c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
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
