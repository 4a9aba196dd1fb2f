#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"

namespace aviary::engine {

// Appends "<unix seconds> <message>\n" to poll.log in the Logs folder. Never fails towards the
// caller: without a home, or when the file cannot be written, the line is lost.
void poll_log(std::string_view message);
void poll_log(const platform::Paths& paths, const platform::Clock& clock,
              std::string_view message);

// The user's home folder as text.
std::optional<std::string> home_dir();

// The first known path that exists (a file or a folder), else the first executable file found on
// PATH, folder by folder and within a folder name by name.
std::optional<std::string> find_on_path(const std::vector<std::string>& known_paths,
                                        const std::vector<std::string>& names);

// The first name in the folder that is an existing executable regular file (links followed).
std::optional<std::filesystem::path> first_existing_candidate(
    const std::filesystem::path& folder, const std::vector<std::string>& names);

}  // namespace aviary::engine
