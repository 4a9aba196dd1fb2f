#include "util/json_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "util/json_read.h"
#include "util/text.h"

namespace aviary::json {

namespace {

// POSIX calls rather than a stream, so the error can give the system's reason.
Result<std::string> read_bytes(const std::filesystem::path& path, const std::string& name) {
  const auto failure = [&name](int code) {
    return err("could not read " + name + ": " + std::generic_category().message(code));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return failure(code);
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Result<Json> read_with(const std::filesystem::path& path, Bom bom,
                       Result<Json> (*parser)(std::string_view)) {
  const std::string name = text::decode_utf8_lossy(path.string());
  auto bytes = read_bytes(path, name);
  if (!bytes) return err(bytes.error());
  std::string_view body = *bytes;
  if (bom == Bom::skip) body = text::skip_boms(body);
  auto value = parser(body);
  if (!value) return err("could not parse " + name + ": " + value.error());
  return value;
}

}  // namespace

Result<Json> read_file(const std::filesystem::path& path, Bom bom) {
  return read_with(path, bom, &parse);
}

Result<Json> read_file_strict(const std::filesystem::path& path, Bom bom) {
  return read_with(path, bom, &parse_strict);
}

}  // namespace aviary::json
