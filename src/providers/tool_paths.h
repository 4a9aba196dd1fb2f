#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the users' command-line tools get installed.
namespace aviary::providers {

// npm's global prefix, found the way npm finds it but without running npm: the npm_config_prefix
// (or NPM_CONFIG_PREFIX) variable, else the last "prefix" of ~/.npmrc, else the folder above the
// folder of the node found on PATH. None when none of them gives an absolute folder.
std::optional<std::filesystem::path> npm_global_prefix();

// "<prefix>/bin/<name>" under npm's global prefix, as text; empty when there is no prefix.
std::string npm_global_bin(std::string_view name);

// A version folder name read as its "."-separated numbers; a part that is empty, not a number or
// too large counts as 0. Compared element by element, a prefix being smaller.
std::vector<std::uint64_t> version_parts(std::string_view name);

}  // namespace aviary::providers
