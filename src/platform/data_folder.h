#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.h"
#include "util/json_write.h"

namespace aviary::platform {

// The user's home folder as text.
std::optional<std::string> home_dir();

// The application data folder; the empty path when there is no home to put it in. Not created.
std::filesystem::path app_data_dir(const Paths& paths);
std::filesystem::path app_data_dir();

// Makes the data folder (with its parents) owner-only: 0700 when we make it, narrowed to 0700 when
// it is ours with a wider mode. One reached through a link, or not ours, is used as it is. Never
// fails towards the caller: a folder that could not be made shows in the writes that follow.
void make_data_dir(const std::filesystem::path& data_dir);

// The path of a data file, or none when there is no data folder: data files are then not
// written at all (rather than into the current folder), and this is logged once per process.
std::optional<std::filesystem::path> data_file(const std::filesystem::path& data_dir,
                                               std::string_view name);

// settings.json's text, or "{}" when it is missing, blank or broken. A broken file is copied to
// settings.json.bad (and logged) once for each distinct broken content; it is never changed.
std::string read_settings_text(const std::filesystem::path& data_dir);
// The document as JSON; null when it does not parse.
json::Json read_settings(const std::filesystem::path& data_dir);

}  // namespace aviary::platform
