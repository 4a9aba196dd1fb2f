#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// What a release package may hold, judged from tar's own listing before anything is unpacked.
namespace aviary::update {

enum class EntryType : std::uint8_t { file, folder, symlink };

struct ArchiveEntry {
  EntryType type = EntryType::file;
  std::string path;  // as stored, without a folder's trailing "/"
  std::uint64_t size = 0;
  std::string link_target;  // symlinks only
};

// The arguments that make GNU tar list an archive in the form read_tar_listing reads: one line
// per entry, every name and link target in C quotes, owners as numbers.
inline constexpr std::string_view kListingOptions[] = {"--list", "--verbose", "--gzip",
                                                       "--quoting-style=c", "--numeric-owner"};

// Reads that listing (run under LC_ALL=C). Any line it cannot read, and any entry that is not a
// regular file, a folder or a symlink (hard links, devices, FIFOs, sockets), is an error.
Result<std::vector<ArchiveEntry>> read_tar_listing(std::string_view listing);

// Accepts the entries only when each lies inside the folder `top` (no absolute names, no "." or
// ".." steps, none reached through a symlink of the archive), no name comes twice, every
// symlink's target stays inside `top`, and the regular files hold at most `max_bytes` in all.
Result<void> check_package_entries(const std::vector<ArchiveEntry>& entries, std::string_view top,
                                   std::uint64_t max_bytes);

}  // namespace aviary::update
