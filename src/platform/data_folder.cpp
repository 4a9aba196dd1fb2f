/*
 * Locates and creates the application data folder, builds file paths in it and reads
 * settings.json. An empty path stands for a missing home: creation does nothing, data_file gives
 * none and the settings text is "{}". The settings readers report no failure to the caller, and
 * what was already logged or copied is remembered in function statics for the life of the process.
 */
#include "platform/data_folder.h"

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/poll_log.h"
#include "platform/private_dir.h"
#include "util/files.h"
#include "util/json_read.h"
#include "util/text.h"

namespace aviary::platform {

namespace fs = std::filesystem;

std::optional<std::string> home_dir() {
  auto h = system_paths().home();
  if (!h) return std::nullopt;
  return h->string();
}

fs::path app_data_dir(const Paths& paths) { return paths.data_dir().value_or(fs::path{}); }

fs::path app_data_dir() { return app_data_dir(system_paths()); }

void make_data_dir(const fs::path& data_dir) {
  if (data_dir.empty()) return;
  if (ensure_private_dir(data_dir)) return;
  // A relative folder, or one behind a link: made (or found) all the same.
  std::error_code ec;
  // This overload puts file system errors in ec instead of throwing, and ec is deliberately not
  // looked at.
  fs::create_directories(data_dir, ec);
}

std::optional<fs::path> data_file(const fs::path& data_dir, std::string_view name) {
  if (data_dir.empty()) {
    static std::once_flag logged;
    std::call_once(logged, [] {
      std::fputs("brimwick-aviary: no home folder found; data files are not written\n", stderr);
      poll_log("no home folder found; data files are not written");
    });
    return std::nullopt;
  }
  return data_dir / name;
}

namespace {

// The last broken content seen per folder, so that a file that stays broken is copied and
// logged once rather than on every read.
bool first_sight_of_broken(const fs::path& dir, const std::string& bytes) {
  static std::mutex mutex;
  static std::map<std::string, std::size_t> last_broken;
  std::size_t hash = std::hash<std::string>{}(bytes);
  std::lock_guard lock(mutex);
  // try_emplace leaves an existing entry alone, so it->second still holds the previous hash for
  // the comparison below.
  auto [it, inserted] = last_broken.try_emplace(dir.string(), hash);
  if (inserted) return true;
  if (it->second == hash) return false;
  it->second = hash;
  return true;
}

}  // namespace

std::string read_settings_text(const fs::path& data_dir) {
  if (data_dir.empty()) return "{}";
  fs::path file = data_dir / "settings.json";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return "{}";
  auto bytes = files::read_all(file);
  if (!bytes) return "{}";
  std::string text = text::decode_utf8_lossy(*bytes);
  // Blank text returns before the parse, so it is not treated as broken and no copy is made.
  if (text::is_blank(text)) return "{}";
  // The marks are skipped for the check only; the returned text still has them, which is why
  // read_settings skips them again.
  if (json::parse(text::skip_boms(text))) return text;
  if (first_sight_of_broken(data_dir, *bytes)) {
    (void)files::copy_over(file, data_dir / "settings.json.bad");
    poll_log("settings.json was not readable; kept as settings.json.bad");
  }
  return "{}";
}

json::Json read_settings(const fs::path& data_dir) {
  auto parsed = json::parse(text::skip_boms(read_settings_text(data_dir)));
  if (!parsed) return nullptr;
  return std::move(*parsed);
}

}  // namespace aviary::platform
