#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.h"
#include "util/json_write.h"
#include "util/result.h"

// The JetBrains AI reader: the quota that the IDEs keep in
// <config>/JetBrains/<product><version>/options/AIAssistantQuotaManager2.xml.
namespace aviary::providers {

inline constexpr std::string_view kJetBrainsNotInstalled = "JetBrains AI is not installed";
inline constexpr std::string_view kJetBrainsUnreadable = "jetbrains: could not read the quota file";
inline constexpr std::uintmax_t kJetBrainsMaxFileBytes = 512 * 1024;

struct QuotaFile {
  std::filesystem::path path;
  std::filesystem::file_time_type written;
};

// The regular quota file with the latest last-write time (the first in listing order among equal
// times); none without one. `config_dir` is the XDG config folder.
std::optional<QuotaFile> find_jetbrains_quota_file(const std::filesystem::path& config_dir);
std::optional<QuotaFile> find_jetbrains_quota_file(
    const platform::Paths& paths = platform::system_paths());

// The unescaped value attribute of the first option named `name` in the component
// AIAssistantQuotaManager2; none when it or its value attribute is missing.
std::optional<std::string> read_xml_component_options(std::string_view xml, std::string_view name);

// An ISO-8601 duration in minutes when it is days, hours, minutes and seconds and above 0.
std::optional<double> tariff_minutes(std::string_view duration);

// The reading object of a quota file's text; `file_at` is its last-write time in Unix ms.
Result<json::Json> read_jetbrains_quota_text(std::string_view xml, double file_at);

// Blocking: finds and reads the newest quota file.
Result<json::Json> read_jetbrains_quota(const platform::Paths& paths = platform::system_paths());

}  // namespace aviary::providers
