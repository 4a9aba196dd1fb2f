#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "util/result.h"

namespace aviary::files {

// For files whose size is not ours to choose (a tool's own files, /proc).
inline constexpr std::uint64_t kNoSizeCap = std::numeric_limits<std::uint64_t>::max();

// The whole file as bytes. It is opened without blocking and read only when it is a regular
// file, so a FIFO or a device in its place is an error at once rather than a wait; a file larger
// than `max_bytes` is an error too, and is not read. The error ("could not read <name>:
// <reason>") names the file by its file name, or by `name` when given.
Result<std::string> read_all(const std::filesystem::path& path,
                             std::uint64_t max_bytes = kNoSizeCap);
Result<std::string> read_all(const std::filesystem::path& path, std::string_view name,
                             std::uint64_t max_bytes = kNoSizeCap);

// Writes `<name>.<pid>.tmp` beside the target, flushes it to disk, then renames it over the
// target, so a reader sees the old file or the new one, never a part. On any failure the target
// is left as it was and the temporary file is removed. The result is a regular file of mode 0600,
// also when a link sits at the target (the link is replaced, its target left alone).
Result<void> replace_atomically(const std::filesystem::path& target, std::string_view bytes);

// The same with a fixed temporary name (for files whose temporary name others expect). Whatever
// sits at `temp` (a stale file, a link) is removed first and the file is made anew, never
// written through; a folder there makes the write fail.
Result<void> replace_atomically_via(const std::filesystem::path& target,
                                    const std::filesystem::path& temp, std::string_view bytes);

// Plain write in place (truncate then write); for the files that are not replaced atomically.
// A link at `path` makes it fail rather than write through it.
Result<void> write_all(const std::filesystem::path& path, std::string_view bytes);

// Opens `path` for appending (read and write, made 0600 when new), never through a link and
// never into anything but a regular file: a FIFO in its place would fill and then block us. The
// caller closes the descriptor. The error is "could not open <file name>: <reason>".
Result<int> open_append(const std::filesystem::path& path);

// Keeps the bytes of a file we could not read as `bad` (atomically), unless `bad` already holds
// exactly them: one copy per distinct content. True when a copy was written.
Result<bool> keep_aside(const std::filesystem::path& bad, std::string_view bytes);

// Copies `from` over `to`, replacing it.
Result<void> copy_over(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace aviary::files
