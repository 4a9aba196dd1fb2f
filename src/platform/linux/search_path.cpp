/*
 * Finds a program by trying the given full paths first, then the folders in PATH from left to
 * right. The first hit ends the search, so folder order outranks name order: with names {a, b}, a
 * `b` in the first folder beats an `a` in the second.
 */
#include "platform/search_path.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "util/text.h"

namespace aviary::platform {

namespace fs = std::filesystem;

std::optional<fs::path> first_existing_candidate(const fs::path& folder,
                                                 const std::vector<std::string>& names) {
  for (const auto& name : names) {
    fs::path candidate = folder / name;
    std::error_code ec;
    // The error_code form turns a missing or unreadable entry into "no match" instead of an
    // exception. Folders usually carry the execute bit too, so access() alone would accept them.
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
    // Without a colon, substr(0, npos) takes all that is left, so the last folder is still
    // searched before the break.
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

}  // namespace aviary::platform
