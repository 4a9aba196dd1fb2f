#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace aviary::files {

// The whole file as bytes. The error ("could not read <name>: <reason>") names the file by its
// file name, or by `name` when given.
Result<std::string> read_all(const std::filesystem::path& path);
Result<std::string> read_all(const std::filesystem::path& path, std::string_view name);

// Writes `<name>.<pid>.tmp` beside the target, flushes it to disk, then renames it over the
// target, so a reader sees the old file or the new one, never a part. On any failure the target
// is left as it was and the temporary file is removed.
Result<void> replace_atomically(const std::filesystem::path& target, std::string_view bytes);

// The same with a fixed temporary name (for files whose temporary name others expect).
Result<void> replace_atomically_via(const std::filesystem::path& target,
                                    const std::filesystem::path& temp, std::string_view bytes);

// Plain write in place (truncate then write); for the files that are not replaced atomically.
Result<void> write_all(const std::filesystem::path& path, std::string_view bytes);

// Keeps the bytes of a file we could not read as `bad` (atomically), unless `bad` already holds
// exactly them: one copy per distinct content. True when a copy was written.
Result<bool> keep_aside(const std::filesystem::path& bad, std::string_view bytes);

// Copies `from` over `to`, replacing it.
Result<void> copy_over(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace aviary::files
