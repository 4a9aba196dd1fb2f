#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace aviary::platform {

// The first known path that exists (a file or a folder), else the first executable file found on
// PATH, folder by folder and within a folder name by name.
std::optional<std::string> find_on_path(const std::vector<std::string>& known_paths,
                                        const std::vector<std::string>& names);

// The first name in the folder that is an existing executable regular file (links followed).
std::optional<std::filesystem::path> first_existing_candidate(
    const std::filesystem::path& folder, const std::vector<std::string>& names);

}  // namespace aviary::platform
