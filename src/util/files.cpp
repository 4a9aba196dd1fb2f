#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace aviary::files {
namespace {

namespace fs = std::filesystem;

// Owner-only: the data folder holds account details, and it is per-user anyway.
constexpr mode_t kFileMode = 0600;

std::string reason(int error) { return std::system_category().message(error); }

Error read_error(std::string_view name, int error) {
  return err("could not read " + std::string(name) + ": " + reason(error));
}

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

}  // namespace

Result<std::string> read_all(const fs::path& path) {
  return read_all(path, path.filename().string());
}

Result<std::string> read_all(const fs::path& path, std::string_view name) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return read_error(name, errno);
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return read_error(name, error);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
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
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  // Not ours to remove: whatever sits at the temp path stays as it was.
  if (fd < 0) return write_error(target, errno);

  int error = write_fully(fd, bytes);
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
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return write_error(path, errno);
  int error = write_fully(fd, bytes);
  const int close_error = close_fd(fd);
  if (error == 0) error = close_error;
  if (error != 0) return write_error(path, error);
  return {};
}

Result<bool> keep_aside(const fs::path& bad, std::string_view bytes) {
  if (auto held = read_all(bad); held && *held == bytes) return false;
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
