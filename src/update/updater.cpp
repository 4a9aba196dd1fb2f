#include "update/updater.h"

#include <unistd.h>

#include <atomic>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/process.h"
#include "providers/http.h"
#include "update/minisign.h"
#include "update/package_archive.h"
#include "update/version.h"
#include "util/files.h"
#include "util/json_read.h"

namespace aviary::update {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kExecutable = "brimwick-aviary";
constexpr std::string_view kCurrent = "current";
constexpr std::string_view kStagingPrefix = ".staging-";
// tar's listing of a package: more is refused as too many entries.
constexpr std::size_t kMaxListingBytes = 16u * 1024 * 1024;
constexpr auto kTarTimeout = std::chrono::minutes(2);

std::string string_member(const json::Json& object, std::string_view key) {
  const auto* v = json::member(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// The manifest is not signed, so where it sends us is checked, on curl's own reading of the
// address: https, or plain http only to the loopback literal (local test servers), and no user
// info, which a text check would take for the host.
std::optional<http::UrlParts> acceptable_url(const std::string& url) {
  auto parts = http::parse_url(url);
  if (!parts || parts->user_info) return std::nullopt;
  if (parts->scheme == "https" || (parts->scheme == "http" && parts->host == "127.0.0.1")) {
    return parts;
  }
  return std::nullopt;
}

// A version that names a folder: digits, dots, letters and dashes only.
bool safe_folder_name(std::string_view v) {
  if (v.empty() || v.front() == '.' || v.front() == '-') return false;
  for (char c : v) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Leftovers of an install that was stopped part way; never the running version.
void remove_staging_leftovers(const fs::path& root) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (entry.path().filename().string().rfind(kStagingPrefix, 0) == 0) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
}

Result<void> switch_current(const fs::path& root, const std::string& version) {
  const fs::path next = root / (std::string(kStagingPrefix) + "link-" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove(next, ec);
  fs::create_directory_symlink(version, next, ec);
  if (ec) return err("could not make the new version's link: " + ec.message());
  // rename() over the old link is the one atomic step: "current" names either version, never none.
  fs::rename(next, root / kCurrent, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(next, ignored);
    return err("could not switch to the new version: " + ec.message());
  }
  return {};
}

}  // namespace

Install locate_install(const fs::path& executable) {
  Install out;
  if (executable.empty()) return out;
  const fs::path bin = executable.parent_path();
  const fs::path version_dir = bin.parent_path();
  const fs::path root = version_dir.parent_path();
  std::error_code ec;
  if (executable.filename() == kExecutable && bin.filename() == "bin" &&
      root.filename() == kExecutable && fs::is_symlink(root / kCurrent, ec)) {
    out.kind = InstallKind::per_user;
    out.root = root;
    return out;
  }
  if (executable.string().rfind("/usr/", 0) == 0) out.kind = InstallKind::system_package;
  return out;
}

Result<UpdaterConfig> make_updater(UpdaterConfig config) {
  if (config.endpoint.empty() || config.public_key.empty()) {
    return err("updates are not configured in this build");
  }
  return config;
}

CheckOutcome read_release_manifest(long status, std::string_view body,
                                   std::string_view current_version) {
  CheckOutcome out;
  auto manifest = json::parse(body);
  const bool valid = status == 200 && manifest && manifest->is_object() &&
                     compare_versions(string_member(*manifest, "version"), "0.0.0").has_value() &&
                     json::object_member(*manifest, "platforms") != nullptr;
  if (!valid) {
    out.failure = CheckFailure::no_release;
    out.text = std::string(kNoReleaseText);
    return out;
  }
  const auto* entry = json::object_member(json::object_member(*manifest, "platforms"), kTarget);
  if (entry == nullptr) {
    out.failure = CheckFailure::no_platform;
    out.text = "the release has no build for " + std::string(kTarget);
    return out;
  }
  Release r{string_member(*manifest, "version"), string_member(*manifest, "notes"),
            string_member(*manifest, "pub_date"), string_member(*entry, "url"),
            string_member(*entry, "signature")};
  if (r.url.empty() || r.signature.empty()) {
    out.failure = CheckFailure::other;
    out.text = "the release's " + std::string(kTarget) + " entry lacks its url or signature";
    return out;
  }
  const auto order = compare_versions(r.version, current_version);
  if (order && *order > 0) out.update = std::move(r);
  return out;
}

asio::awaitable<CheckOutcome> check(const UpdaterConfig& config) {
  http::Request request;
  request.url = config.endpoint;
  request.timeout = config.check_timeout;
  request.follow_redirects = true;
  request.headers.emplace_back("Accept", "application/json");
  const http::Response response = co_await http::send(std::move(request));
  if (!response.ok()) {
    CheckOutcome out;
    out.failure = CheckFailure::other;
    out.text = "Could not reach the update server: " + response.description;
    co_return out;
  }
  co_return read_release_manifest(response.status, response.body, config.current_version);
}

namespace {

std::string tar_failure(const Result<platform::RunOutcome>& ran) {
  const std::string why = !ran ? ran.error() : ran->timed_out ? "tar took too long" : ran->err.head;
  return why.empty() ? std::string() : ": " + why;
}

// Whatever modes the package gives, nothing unpacked is writable by others, set-id or sticky:
// at most 0755, and folders stay the owner's to enter and remove.
Result<void> narrow_modes(const fs::path& tree) {
  constexpr auto kAllowed = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tree, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(st)) continue;
    auto mode = st.permissions() & kAllowed;
    if (fs::is_directory(st)) {
      mode |= fs::perms::owner_all;
    } else if (!fs::is_regular_file(st)) {
      return err("the unpacked package holds a special file");
    }
    fs::permissions(it->path(), mode, fs::perm_options::replace, ec);
  }
  if (ec) return err("could not set the unpacked package's modes: " + ec.message());
  return {};
}

// Lists the package first and unpacks it only when it holds nothing but regular files, folders
// and symlinks inside `top`, within the size cap; tar runs as the user, restoring no owner and no
// mode beyond what narrow_modes then allows.
asio::awaitable<Result<void>> unpack(const UpdaterConfig& config, const fs::path& package,
                                     const fs::path& into, const std::string& top) {
  platform::RunRequest list;
  list.spec.argv = {config.tar_program};
  list.spec.argv.insert(list.spec.argv.end(), std::begin(kListingOptions),
                        std::end(kListingOptions));
  list.spec.argv.insert(list.spec.argv.end(), {"--file", package.string()});
  list.spec.add = {{"LC_ALL", "C"}};
  list.spec.end_with_us = true;  // a tar left behind by a killed app would go on alone
  list.timeout = kTarTimeout;
  list.out_limits.head_bytes = kMaxListingBytes;
  const auto listed = co_await config.processes->run(std::move(list));
  if (!listed || listed->timed_out || listed->status.code != 0) {
    co_return err("could not list the update's package" + tar_failure(listed));
  }
  if (listed->out.total > listed->out.head.size())
    co_return err("the package has too many entries");
  auto entries = read_tar_listing(listed->out.head);
  if (!entries) co_return Error{entries.error()};
  if (auto fits = check_package_entries(*entries, top, config.max_unpacked_bytes); !fits) {
    co_return Error{fits.error()};
  }

  platform::RunRequest extract;
  extract.spec.argv = {config.tar_program, "--extract",       "--gzip",
                       "--file",           package.string(),  "--directory",
                       into.string(),      "--no-same-owner", "--no-same-permissions"};
  extract.spec.add = {{"LC_ALL", "C"}};
  extract.spec.end_with_us = true;
  extract.timeout = kTarTimeout;
  const auto ran = co_await config.processes->run(std::move(extract));
  if (!ran || ran->timed_out || ran->status.code != 0) {
    co_return err("could not unpack the update" + tar_failure(ran));
  }
  co_return narrow_modes(into);
}

asio::awaitable<Result<fs::path>> install_unlocked(const UpdaterConfig& config,
                                                   const Release& release) {
  if (config.install.kind != InstallKind::per_user) {
    co_return err("this copy was not installed per user, so it cannot update itself");
  }
  const auto address = acceptable_url(release.url);
  if (!address) co_return err("the release's package address is not an https address");

  http::Request request;
  request.url = address->url;
  request.protocols = address->scheme;
  request.timeout = config.download_timeout;
  request.follow_redirects = true;
  request.max_body_bytes = static_cast<std::size_t>(config.max_package_bytes);
  const http::Response response = co_await http::send(std::move(request));
  if (!response.ok()) co_return err("could not download the update: " + response.description);
  if (response.status != 200) {
    co_return err("could not download the update: HTTP " + std::to_string(response.status));
  }

  auto comment = verify_minisign(response.body, release.signature, config.public_key);
  if (!comment) co_return Error{comment.error()};
  // The manifest's version is not signed; the trusted comment's is, and only it counts.
  const std::string version = comment_field(*comment, "version");
  const auto order = compare_versions(version, config.current_version);
  if (!order) co_return err("the signed package names no version");
  if (*order <= 0) {
    co_return err("the signed package is version " + version + ", not newer than " +
                  config.current_version);
  }
  if (version != release.version) {
    co_return err("the signed package is version " + version + ", not the release's " +
                  release.version);
  }
  if (!safe_folder_name(version)) co_return err("the signed version is not a folder name");

  const fs::path& root = config.install.root;
  remove_staging_leftovers(root);
  const fs::path staging =
      root / (std::string(kStagingPrefix) + version + "-" + std::to_string(getpid()));
  std::error_code ec;
  fs::create_directories(staging / "unpacked", ec);
  // Only we reach into the staging folder while the package is unpacked and checked.
  if (!ec) fs::permissions(staging, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) co_return err("could not make a folder for the update: " + ec.message());
  const fs::path package = staging / "package.tar.gz";
  if (auto w = files::write_all(package, response.body); !w) co_return Error{w.error()};

  const std::string top = std::string(kExecutable) + "-" + version;
  if (auto unpacked = co_await unpack(config, package, staging / "unpacked", top); !unpacked) {
    fs::remove_all(staging, ec);
    co_return Error{unpacked.error()};
  }

  const fs::path unpacked = staging / "unpacked" / top;
  const fs::path program = unpacked / "bin" / kExecutable;
  if (!fs::is_regular_file(program, ec) || access(program.c_str(), X_OK) != 0) {
    fs::remove_all(staging, ec);
    co_return err("the package does not hold " + top + "/bin/" + std::string(kExecutable));
  }
  // A folder of this version from an earlier try is not running (it is newer than us): replace it.
  const fs::path target = root / version;
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::rename(target, staging / "replaced", ec);
    if (ec) {
      fs::remove_all(staging, ec);
      co_return err("could not replace the earlier copy of " + version);
    }
  }
  fs::rename(unpacked, target, ec);
  if (ec) {
    const std::string why = ec.message();
    fs::remove_all(staging, ec);
    co_return err("could not put the update in place: " + why);
  }
  auto switched = switch_current(root, version);
  fs::remove_all(staging, ec);
  if (!switched) co_return Error{switched.error()};
  co_return root / kCurrent / "bin" / kExecutable;
}

}  // namespace

asio::awaitable<Result<fs::path>> install_release(const UpdaterConfig& config,
                                                  const Release& release) {
  // A second install at the same time would clear the first one's staging folder as a leftover.
  static std::atomic<bool> busy{false};
  if (busy.exchange(true)) co_return err("an update is already being installed");
  struct Unbusy {
    ~Unbusy() { busy = false; }
  } unbusy;
  co_return co_await install_unlocked(config, release);
}

}  // namespace aviary::update
