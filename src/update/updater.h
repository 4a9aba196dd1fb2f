#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "util/result.h"

namespace aviary::platform {
class Processes;
}

// The per-user updater: a release manifest {version, notes, pub_date, platforms{target: {url,
// signature}}} from one endpoint, packages signed with minisign, and versioned folders beside
// the running one behind a "current" link that the launcher follows.
namespace aviary::update {

inline constexpr std::string_view kTarget = "linux-x86_64";
inline constexpr std::string_view kNoReleaseText =
    "Could not fetch a valid release JSON from the remote";

// How this copy was installed, from where its executable lies.
enum class InstallKind : std::uint8_t {
  per_user,        // <root>/<version>/bin/brimwick-aviary with <root>/current: install.sh's
  system_package,  // under /usr: the system's package manager updates it
  unmanaged,       // a build tree or a copy somewhere else
};

struct Install {
  InstallKind kind = InstallKind::unmanaged;
  std::filesystem::path root;  // per_user: the folder holding the versions and "current"
};

Install locate_install(const std::filesystem::path& executable);

struct UpdaterConfig {
  std::string endpoint;    // the manifest's URL
  std::string public_key;  // minisign public key (file text, its base64, or the key line)
  std::string current_version;
  Install install;
  platform::Processes* processes = nullptr;  // runs tar
  std::string tar_program = "/bin/tar";      // started by path, not looked up
  std::chrono::milliseconds check_timeout{15'000};
  std::chrono::milliseconds download_timeout{600'000};
  std::uint64_t max_package_bytes = 512ull * 1024 * 1024;    // a larger download is refused
  std::uint64_t max_unpacked_bytes = 4 * max_package_bytes;  // the files of a package, in all
};

// Fails when this build has no endpoint or key.
Result<UpdaterConfig> make_updater(UpdaterConfig config);

struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // the minisign signature file, as base64
};

enum class CheckFailure : std::uint8_t {
  none,
  no_platform,  // the manifest holds no build for kTarget
  no_release,   // nothing that reads as a release manifest came back
  other,        // the server could not be reached, or the entry for kTarget is unusable
};

struct CheckOutcome {
  std::optional<Release> update;  // set only when newer than the running version
  CheckFailure failure = CheckFailure::none;
  std::string text;  // the failure's text
};

// The manifest server's answer read against the running version.
CheckOutcome read_release_manifest(long status, std::string_view body,
                                   std::string_view current_version);

asio::awaitable<CheckOutcome> check(const UpdaterConfig& config);

// Downloads and verifies the release, unpacks it beside the running version and switches
// "current" to it. The answer is the program to start in the running one's place.
asio::awaitable<Result<std::filesystem::path>> install_release(const UpdaterConfig& config,
                                                               const Release& release);

}  // namespace aviary::update
