#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>

namespace aviary::files {
namespace {

namespace fs = std::filesystem;

// Owner-only: the data folder holds account details, and it is per-user anyway.
constexpr mode_t kFileMode = 0600;

std::string reason(int error) { return std::system_category().message(error); }

Error read_error(std::string_view name, std::string_view why) {
  return err("could not read " + std::string(name) + ": " + std::string(why));
}

Error read_error(std::string_view name, int error) { return read_error(name, reason(error)); }

Error write_error(const fs::path& path, int error) {
  return err("could not write " + path.filename().string() + ": " + reason(error));
}

// 0 on success, else the errno value.
int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress and no errno: stop rather than spin
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Linux frees the descriptor even when close() reports EINTR, so that is not a failure.
int close_fd(int fd) { return ::close(fd) == 0 || errno == EINTR ? 0 : errno; }

// Makes the rename itself durable; a failure here loses nothing already written.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Two threads replacing one target share its temporary name; each would remove the other's file
// from under it. Writers of one temporary name take turns (names that share a stripe too).
std::mutex& temp_name_lock(const fs::path& temp) {
  static std::array<std::mutex, 16> stripes;
  return stripes[std::hash<std::string>{}(temp.string()) % stripes.size()];
}

}  // namespace

Result<std::string> read_all(const fs::path& path, std::uint64_t max_bytes) {
  return read_all(path, path.filename().string(), max_bytes);
}

Result<std::string> read_all(const fs::path& path, std::string_view name, std::uint64_t max_bytes) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer, however long that takes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return read_error(name, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return read_error(name, errno);
  if (S_ISDIR(st.st_mode)) return read_error(name, EISDIR);
  if (!S_ISREG(st.st_mode)) return read_error(name, "not a regular file");
  auto too_large = [&] {
    return read_error(name, "larger than " + std::to_string(max_bytes) + " bytes");
  };
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return too_large();
  std::string out;
  if (size > 0) out.reserve(static_cast<std::size_t>(size));
  // A file that grows while we read (or a /proc file, whose size shows as 0) stops at the cap.
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_error(name, errno);
    }
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > max_bytes - out.size()) {
      return too_large();
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<void> replace_atomically(const fs::path& target, std::string_view bytes) {
  if (!target.has_filename()) return write_error(target, EISDIR);
  fs::path temp = target;
  temp.replace_filename(target.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
  return replace_atomically_via(target, temp, bytes);
}

Result<void> replace_atomically_via(const fs::path& target, const fs::path& temp,
                                    std::string_view bytes) {
  std::lock_guard turn(temp_name_lock(temp));
  // A stale file keeps its old mode and a planted link would be written through: the temporary
  // file is always new. A folder there is not ours to remove, and the write fails.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return write_error(target, errno);
  const int fd =
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  // Not ours to remove: whatever sits at the temp path now stays as it was.
  if (fd < 0) return write_error(target, errno);

  // The umask may have narrowed it; the mode must not depend on that.
  int error = ::fchmod(fd, kFileMode) == 0 ? 0 : errno;
  if (error == 0) error = write_fully(fd, bytes);
  // Without the fsync a crash after the rename can leave an empty file under the target name.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  const int close_error = close_fd(fd);
  if (error == 0) error = close_error;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return write_error(target, error);
  }
  sync_folder(target.parent_path());
  return {};
}

Result<void> write_all(const fs::path& path, std::string_view bytes) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return write_error(path, errno);
  int error = write_fully(fd, bytes);
  const int close_error = close_fd(fd);
  if (error == 0) error = close_error;
  if (error != 0) return write_error(path, error);
  return {};
}

Result<int> open_append(const fs::path& path) {
  const std::string name = path.filename().string();
  const int fd = ::open(path.c_str(),
                        O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
  if (fd < 0) return err("could not open " + name + ": " + reason(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return err("could not open " + name + ": not a regular file");
  }
  return fd;
}

Result<bool> keep_aside(const fs::path& bad, std::string_view bytes) {
  if (auto held = read_all(bad, bytes.size()); held && *held == bytes) return false;
  if (auto kept = replace_atomically(bad, bytes); !kept) return Error{kept.error()};
  return true;
}

// Through a temporary file, so a reader of `to` never sees half a copy.
Result<void> copy_over(const fs::path& from, const fs::path& to) {
  auto bytes = read_all(from);
  if (!bytes) return err(bytes.error());
  return replace_atomically(to, *bytes);
}

}  // namespace aviary::files
