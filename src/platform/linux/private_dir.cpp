/*
 * Makes a folder that only the current user can enter, or accepts an existing one after checking
 * its type, owner and mode.
 */
#include "platform/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace aviary::platform {

Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& dir) {
  if (!dir.is_absolute()) return err("not an absolute folder: " + dir.string());
  std::error_code ec;
  // The error is not looked at here, since mkdir fails below if the parent is missing.
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return err("could not make " + dir.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  // lstat does not follow a link, so a symbolic link to a folder is refused.
  if (::lstat(dir.c_str(), &st) != 0) {
    return err("could not look at " + dir.string() + ": " + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    return err(dir.string() + " is not a folder of its own");
  }
  if (st.st_uid != ::geteuid()) return err(dir.string() + " belongs to another user");
  // An existing folder with mode 0755 has 055 left after the mask, so it is narrowed to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return err("could not make " + dir.string() + " private: " + std::strerror(errno));
  }
  return dir;
}

}  // namespace aviary::platform
