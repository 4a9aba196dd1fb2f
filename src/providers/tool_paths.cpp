/*
 * Works out where npm puts global tools and splits version folder names into numbers. The prefix
 * search tries the environment, then the user's npmrc, then the location of node, and stops at the
 * first source that gives an absolute folder. Text from the first two passes through
 * absolute_folder, so quotes and a leading tilde are treated alike in both.
 */
#include "providers/tool_paths.h"

#include <charconv>
#include <cstdlib>

#include "platform/data_folder.h"
#include "platform/search_path.h"
#include "util/files.h"
#include "util/text.h"

namespace aviary::providers {

namespace {

namespace fs = std::filesystem;

// Trims, strips one pair of matching quotes, then expands the tilde: with home /home/u, "~/npm"
// gives /home/u/npm. The order matters, since a quoted tilde is seen only once the quotes are
// gone. Relative paths and forms like ~other give none.
std::optional<fs::path> absolute_folder(std::string_view text) {
  text = text::trim_white_space(text);
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  std::string value(text);
  if (value == "~" || value.rfind("~/", 0) == 0) {
    auto home = platform::home_dir();
    if (!home) return std::nullopt;
    value = *home + value.substr(1);
  }
  if (value.empty() || value.front() != '/') return std::nullopt;
  return fs::path(value).lexically_normal();
}

std::optional<fs::path> prefix_from_npmrc() {
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  auto text = files::read_all(fs::path(*home) / ".npmrc");
  if (!text) return std::nullopt;
  std::optional<fs::path> found;
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = text::trim_white_space(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (text::trim_white_space(line.substr(0, eq)) != "prefix") continue;
    // A later key overrides an earlier one, as in any ini file.
    if (auto folder = absolute_folder(line.substr(eq + 1))) found = folder;
  }
  return found;
}

std::optional<fs::path> prefix_from_node() {
  auto node = platform::find_on_path({}, {"node", "nodejs"});
  if (!node) return std::nullopt;
  std::error_code ec;
  // Links are resolved first, so a /usr/bin/node that points to /opt/node/bin/node gives /opt/node
  // and not /usr.
  fs::path real = fs::canonical(*node, ec);
  if (ec) return std::nullopt;
  // npm's default: the folder that holds node's bin folder.
  fs::path prefix = real.parent_path().parent_path();
  if (prefix.empty() || !prefix.is_absolute()) return std::nullopt;
  return prefix;
}

}  // namespace

std::optional<fs::path> npm_global_prefix() {
  for (const char* name : {"npm_config_prefix", "NPM_CONFIG_PREFIX"}) {
    if (const char* value = std::getenv(name)) {
      // An unusable value falls through to the next source instead of ending the search.
      if (auto folder = absolute_folder(value)) return folder;
    }
  }
  if (auto folder = prefix_from_npmrc()) return folder;
  return prefix_from_node();
}

std::string npm_global_bin(std::string_view name) {
  auto prefix = npm_global_prefix();
  if (!prefix) return {};
  return text::decode_utf8_lossy((*prefix / "bin" / std::string(name)).string());
}

std::vector<std::uint64_t> version_parts(std::string_view name) {
  std::vector<std::uint64_t> parts;
  while (true) {
    auto dot = name.find('.');
    std::string_view part = name.substr(0, dot);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first non-digit, so a partly numeric part is reset: "1.10.3-rc"
    // gives 1, 10, 0. Each part adds an element, and an empty name gives a single 0.
    if (ec != std::errc() || end != part.data() + part.size() || part.empty()) value = 0;
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  return parts;
}

}  // namespace aviary::providers
