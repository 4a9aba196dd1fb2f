#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.h"
#include "util/json_write.h"

namespace aviary::engine {

enum class Visibility : std::uint8_t { automatic = 0, show = 1, hide = 2 };

// "auto", "show" or "hide".
std::string_view visibility_text(Visibility v);
// Exactly "auto", "show" or "hide"; anything else is none.
std::optional<Visibility> parse_provider_visibility(std::string_view text);

// The application data folder; the empty path when there is no home to put it in. Not created.
std::filesystem::path app_data_dir(const platform::Paths& paths);
std::filesystem::path app_data_dir();

// The path of a data file, or none when there is no data folder: data files are then not
// written at all (rather than into the current folder), and this is logged once per process.
std::optional<std::filesystem::path> data_file(const std::filesystem::path& data_dir,
                                               std::string_view name);

// settings.json's text, or "{}" when it is missing, blank or broken. A broken file is copied to
// settings.json.bad (and logged) once for each distinct broken content; it is never changed.
std::string read_settings_text(const std::filesystem::path& data_dir);
// The document as JSON; null when it does not parse.
json::Json read_settings(const std::filesystem::path& data_dir);

// The source's visibility from "providers", else for grok the older boolean "grok", else auto.
Visibility provider_visibility(const json::Json& settings, std::string_view source_id);

}  // namespace aviary::engine
